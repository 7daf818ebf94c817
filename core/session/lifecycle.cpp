#include "core/session/lifecycle.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "core/net/query.h"

namespace kovo {

namespace {

// The document types and verbs the till's panels use; anything else would
// let a caller steer the request to another path of the API.
constexpr std::array<std::string_view, 4> DOCTYPES{"sales-invoice", "sales-order", "delivery-note", "purchase-receipt"};
constexpr std::array<std::string_view, 4> VERBS{"submit", "cancel", "amend", "discard"};

std::string documentPath(const std::string& doctype, const std::optional<std::string>& id) {
  if (std::find(DOCTYPES.begin(), DOCTYPES.end(), doctype) == DOCTYPES.end())
    throw std::invalid_argument{"Unknown document type: " + doctype};
  if (!id || id->empty()) throw std::runtime_error{"Not on the server yet."};
  return "/doc/" + doctype + "/" + pathSegment(*id);
}

}  // namespace

asio::awaitable<nlohmann::json> lifecycleState(ApiClient& api, std::string doctype, std::optional<std::string> id) {
  std::string path = documentPath(doctype, id) + "/state";
  co_return co_await api.get(std::move(path));
}

asio::awaitable<nlohmann::json> lifecycleRun(ApiClient& api, std::string doctype, std::optional<std::string> id,
                                             std::string verb, std::optional<std::string> reason) {
  std::string path = documentPath(doctype, id);
  if (std::find(VERBS.begin(), VERBS.end(), verb) == VERBS.end())
    throw std::invalid_argument{"Unknown document action: " + verb};
  path += "/" + verb;
  nlohmann::json body = nlohmann::json::object();
  if (reason) body["reason"] = *reason;
  co_return co_await api.post(std::move(path), std::move(body));
}

}  // namespace kovo
