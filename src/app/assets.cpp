// Lookup, MIME types and decompression of the embedded web UI files.
#include "app/assets.hpp"

#include <array>
#include <brotli/decode.h>
#include <string>
#include <utility>

#include "log/log.hpp"

namespace brimvale {
namespace {

// Target of the debug records written while find_asset falls back.
constexpr std::string_view shell_target = "brimvale::assets";

// Linear scan for an exact key match; the first match wins, and nullptr means no entry has that
// key.
const EmbeddedAsset* lookup(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const auto& asset : table) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

}  // namespace

// For the path "settings", the key is "/settings", then "/settings.html", "/settings/index.html"
// and finally "/index.html". A debug record is written before each fallback is tried, even when
// that fallback then succeeds.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  std::string key;
  if (!path.starts_with('/')) key += '/';
  key += path;
  if (auto* found = lookup(table, key)) return found;

  std::string html = key + ".html";
  log::debug(shell_target, "Asset `{}` not found; fallback to {}.html", key, key);
  if (auto* found = lookup(table, html)) return found;

  std::string index = key + "/index.html";
  log::debug(shell_target, "Asset `{}` not found; fallback to {}/index.html", key, key);
  if (auto* found = lookup(table, index)) return found;

  log::debug(shell_target, "Asset `{}` not found; fallback to index.html", key);
  return lookup(table, "/index.html");
}

// Matching is by suffix and case-sensitive, so "A.HTML" gets the default type. No extension in the
// table is a suffix of another, so the order does not change the result.
std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : types) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

// Decodes into a reused 64 KiB buffer, appending each filled part to the output, and loops while
// the decoder asks for more output room. A result of needing more input (a truncated stream), an
// error, or bytes left after the stream's end all give none.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result;
  do {
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace brimvale
