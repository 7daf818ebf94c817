/*
 * Lists, downloads and deletes the files the service holds for one document, one request per call
 * and nothing kept locally. Listing checks the owner first, then turns each entry of the answer
 * into a DocFile through a checking reader, so a single bad entry fails the whole list. The ids it
 * yields are what download and delete take.
 */
#include "core/records/server_files.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "core/net/query.h"
#include "core/records/answer_reader.h"

namespace kovo {

namespace {

DocFile fileOf(const nlohmann::json& j) {
  const AnswerReader r{"list of files"};
  r.object(j, "file");
  DocFile f;
  f.id = r.text(j, "id");
  f.label = r.text(j, "label");
  f.fileName = r.text(j, "fileName");
  f.mimeType = r.text(j, "mimeType");
  // Read as a floating-point number and cut to whole bytes below. Zero passes; a negative size
  // fails under this field's name.
  const double size = r.number(j, "fileSize");
  if (size < 0) r.fail("fileSize");
  f.fileSize = static_cast<std::int64_t>(size);
  f.uploadedAt = r.text(j, "uploadedAt");
  return f;
}

// An id from the service goes as one path segment, whatever it holds.
std::string filePath(const std::string& id) {
  if (id.empty()) throw std::invalid_argument{"No file named."};
  return "/documents/" + pathSegment(id);
}

}  // namespace

void to_json(nlohmann::json& j, const DocFile& f) {
  j = nlohmann::json{{"id", f.id},       {"label", f.label},       {"fileName", f.fileName},
                     {"mimeType", f.mimeType}, {"fileSize", f.fileSize}, {"uploadedAt", f.uploadedAt}};
}

bool isDocOwnerType(const std::string& ownerType) {
  return std::find(DOC_OWNER_TYPES.begin(), DOC_OWNER_TYPES.end(), ownerType) != DOC_OWNER_TYPES.end();
}

asio::awaitable<std::vector<DocFile>> listServerFiles(ApiClient& api, std::string ownerType, std::string ownerId) {
  // An asio awaitable starts suspended, so this refusal and the next reach the caller when it
  // awaits, not when it makes the call.
  if (!isDocOwnerType(ownerType)) throw std::invalid_argument{"Not an owner type of the till's files: " + ownerType};
  if (ownerId.empty()) throw std::runtime_error{"Not on the server yet."};
  std::string path = "/documents?" + formEncode({{"ownerType", ownerType}, {"ownerId", ownerId}});
  const nlohmann::json answer = co_await api.get(std::move(path));
  if (!answer.is_array()) AnswerReader{"list of files"}.fail("list");
  std::vector<DocFile> files;
  for (const auto& item : answer) files.push_back(fileOf(item));
  co_return files;
}

asio::awaitable<FileBytes> downloadServerFile(ApiClient& api, std::string id) {
  std::string path = filePath(id) + "/download";
  co_return co_await api.fetchBytes(std::move(path));
}

asio::awaitable<void> deleteServerFile(ApiClient& api, std::string id) {
  std::string path = filePath(id);
  co_await api.del(std::move(path));
}

}  // namespace kovo
