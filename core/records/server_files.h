// The files already attached to a document on the service: listed, fetched
// and deleted online only (a saved document's panel). Uploading is
// doc_local's, since a file may wait on this computer for its document.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/api.h"

namespace kovo {

// One file as the service lists it.
struct DocFile {
  std::string id;
  std::string label;
  std::string fileName;
  std::string mimeType;
  std::int64_t fileSize = 0;
  std::string uploadedAt;
};
void to_json(nlohmann::json& j, const DocFile& f);

// The owner types whose server files the till's panels show.
inline constexpr std::array<std::string_view, 4> DOC_OWNER_TYPES{"SALE_ORDER", "DELIVERY_CHALLAN", "PURCHASE_RECEIPT",
                                                                 "INVOICE"};
bool isDocOwnerType(const std::string& ownerType);

// GET /documents?ownerType=&ownerId= (both encoded). An owner type outside the
// list is std::invalid_argument before any request; an answer that is not a
// list of files is std::runtime_error.
asio::awaitable<std::vector<DocFile>> listServerFiles(ApiClient& api, std::string ownerType, std::string ownerId);
// GET /documents/{id}/download: the bytes and their content type.
asio::awaitable<FileBytes> downloadServerFile(ApiClient& api, std::string id);
// DELETE /documents/{id}.
asio::awaitable<void> deleteServerFile(ApiClient& api, std::string id);

}  // namespace kovo
