// The document's files, compiled in Brotli-compressed (tools/pack_assets
// writes the table from ui/dist at build time).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kovo::host {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-{hash}.js", …
  std::string_view mime;
  std::string_view brotli;  // the compressed bytes
  std::size_t size = 0;     // the size once decompressed
};

std::span<const Asset> embeddedAssets();
// "/" is "/index.html". Null when there is no such file.
const Asset* findAsset(std::string_view path);
// The file's bytes. Throws std::runtime_error when the data is corrupt.
std::string decompress(const Asset& asset);

}  // namespace kovo::host
