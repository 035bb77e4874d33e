// The web UI's files, carried in the program as brotli streams, and how a request finds one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale {

struct EmbeddedAsset {
  std::string_view key;       // its path, beginning with "/"
  const unsigned char* data;  // one brotli stream holding the whole file
  std::size_t size;
};

// The table built into the program from the UI build (library brimvale_assets).
std::span<const EmbeddedAsset> embedded_assets();

// Finds the asset for a request path: the key itself, else the key + ".html", the key +
// "/index.html", and finally the page "/index.html"; each fallback is a debug-level log record.
// None only when the table has no page.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The MIME type served for a key, by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view key);

// Decompresses one brotli stream. None when the data is not a whole, valid stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace brimvale
