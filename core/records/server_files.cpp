#include "core/records/server_files.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "core/net/query.h"

namespace kovo {

namespace {

[[noreturn]] void unreadable(const char* field) {
  throw std::runtime_error{std::string{"The server's list of files could not be read ("} + field + ")."};
}

std::string textOf(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || !it->is_string()) unreadable(field);
  return it->get<std::string>();
}

DocFile fileOf(const nlohmann::json& j) {
  if (!j.is_object()) unreadable("file");
  DocFile f;
  f.id = textOf(j, "id");
  f.label = textOf(j, "label");
  f.fileName = textOf(j, "fileName");
  f.mimeType = textOf(j, "mimeType");
  const auto size = j.find("fileSize");
  if (size == j.end() || !size->is_number() || size->get<double>() < 0) unreadable("fileSize");
  f.fileSize = size->get<std::int64_t>();
  f.uploadedAt = textOf(j, "uploadedAt");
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
  if (!isDocOwnerType(ownerType)) throw std::invalid_argument{"Not an owner type of the till's files: " + ownerType};
  if (ownerId.empty()) throw std::runtime_error{"Not on the server yet."};
  std::string path = "/documents?" + formEncode({{"ownerType", ownerType}, {"ownerId", ownerId}});
  const nlohmann::json answer = co_await api.get(std::move(path));
  if (!answer.is_array()) unreadable("list");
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
