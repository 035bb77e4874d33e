// Embedded assets: lookup with its fallbacks, MIME types and decompression.
#include "app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace brimvale {
namespace {

// The buffer gets the encoder's worst-case size plus slack. size goes in as the capacity and comes
// back as the bytes written, which the resize keeps.
std::vector<unsigned char> pack(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// assets point into data's byte buffers, so lookups are valid only while the Table lives.
struct Table {
  std::vector<std::vector<unsigned char>> data;
  std::vector<EmbeddedAsset> assets;
  explicit Table(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    for (auto& [key, text] : files) data.push_back(pack(text));
    std::size_t i = 0;
    for (auto& [key, text] : files) {
      assets.push_back({key, data[i].data(), data[i].size()});
      ++i;
    }
  }
};

TEST(Assets, FindWithFallbacks) {
  // The cases cover an exact key, an added ".html", a folder's "index.html", and a fallback to
  // "/index.html" for any other path, including "/". They also show that a leading slash is
  // optional.
  Table table({{"/index.html", "page"},
               {"/assets/index-abc.js", "js"},
               {"/about.html", "about"},
               {"/docs/index.html", "docs"}});
  struct Case {
    const char* name;
    const char* path;
    const char* key;
  } cases[] = {
      {"exact", "/assets/index-abc.js", "/assets/index-abc.js"},
      {"html suffix", "/about", "/about.html"},
      {"folder index", "/docs", "/docs/index.html"},
      {"client route gets the page", "/players", "/index.html"},
      {"root gets the page", "/", "/index.html"},
      {"no leading slash", "assets/index-abc.js", "/assets/index-abc.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EmbeddedAsset* found = find_asset(table.assets, c.path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, c.key);
  }
  // Without "/index.html" there is no fallback, and an unknown path finds nothing.
  Table no_page({{"/app.js", "x"}});
  EXPECT_EQ(find_asset(no_page.assets, "/players"), nullptr);
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-1.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-1.css"), "text/css");
  EXPECT_EQ(mime_type_for("/icon-192.png"), "image/png");
  EXPECT_EQ(mime_type_for("/manifest.webmanifest"), "application/manifest+json");
  // A path with no known extension gets the generic binary type.
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

TEST(Assets, DecompressWholeStreamsOnly) {
  // The 300000 bytes have every seventh one set to a letter, so the stream spans far more than a
  // single short run.
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  auto packed = pack(big);
  EXPECT_EQ(brotli_decompress(packed.data(), packed.size()), big);
  // Half of a valid stream fails instead of returning what was decoded so far.
  EXPECT_FALSE(brotli_decompress(packed.data(), packed.size() / 2));  // cut short
  // Bytes that are not a Brotli stream are refused.
  const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
}

}  // namespace
}  // namespace brimvale
