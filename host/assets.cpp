/*
 * Finds a compiled-in document file by exact path, scanning the table in order, and unpacks it
 * into memory on request.
 */
#include "host/assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace kovo::host {

const Asset* findAsset(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const Asset& asset : embeddedAssets())
    if (asset.path == path) return &asset;
  return nullptr;
}

std::string decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  const auto result =
      BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A short result counts as damage too: size went in as the buffer's capacity and came out as the
  // bytes written.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    throw std::runtime_error{"The embedded file " + std::string{asset.path} + " is damaged."};
  return out;
}

}  // namespace kovo::host
