/*
 * Asks the service for a document's state or runs a verb on it, and rebuilds the answer field by
 * field before handing it on. Both entry points get their path from documentPath, which refuses
 * bad input before a request is made, and both pass the answer through a shaping function. The
 * small readers below share one way to fail: unreadable throws, naming the field. Keys that are
 * not copied explicitly never reach the caller.
 */
#include "core/session/lifecycle.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "core/net/query.h"

namespace kovo {

namespace {

// Anything outside these lists would let a caller steer the request to
// another path of the API.
constexpr auto& DOCTYPES = LIFECYCLE_DOCTYPES;
constexpr auto& VERBS = LIFECYCLE_VERBS;

// The type is checked before the id, so an unknown type is reported as such even when the id is
// missing too. The type can be joined unencoded because it equals a listed name; the id can hold
// anything and is encoded.
std::string documentPath(const std::string& doctype, const std::optional<std::string>& id) {
  if (std::find(DOCTYPES.begin(), DOCTYPES.end(), doctype) == DOCTYPES.end())
    throw std::invalid_argument{"Unknown document type: " + doctype};
  if (!id || id->empty()) throw std::runtime_error{"Not on the server yet."};
  return "/doc/" + doctype + "/" + pathSegment(*id);
}

// The service's answers are passed on in the shape the panels are typed
// against: the declared fields only, each checked, so an answer that lost or
// retyped a field fails here (the panel then offers nothing) instead of
// drawing a wrong button.
[[noreturn]] void unreadable(const char* field) {
  throw std::runtime_error{std::string{"The server's answer about this document could not be read ("} + field + ")."};
}

nlohmann::json textField(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || !it->is_string()) unreadable(field);
  return *it;
}

// A missing key and an explicit null both come out as null, so the key is present in the output
// either way. Any other non-text value still fails.
nlohmann::json textOrNull(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!it->is_string()) unreadable(field);
  return *it;
}

// The type is tested before the value is read, so a text "1" or a fractional 1.0 is refused, as is
// any integer outside 0 to 2.
nlohmann::json docstatusOf(const nlohmann::json& j) {
  const auto it = j.find("docstatus");
  if (it == j.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 2)
    unreadable("docstatus");
  return it->get<std::int64_t>();
}

// Missing or null becomes an empty list, but one item that is not text fails the whole field
// instead of being dropped.
nlohmann::json textList(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || it->is_null()) return nlohmann::json::array();
  if (!it->is_array()) unreadable(field);
  for (const auto& item : *it)
    if (!item.is_string()) unreadable(field);
  return *it;
}

// Unlike textOrNull, leaves the key out of the result when it is missing or null, so the reader
// can tell "not said" from a value. The flag chooses which type is demanded: true for a boolean,
// false for text.
void optionalField(nlohmann::json& out, const nlohmann::json& j, const char* field, bool boolean) {
  const auto it = j.find(field);
  if (it == j.end() || it->is_null()) return;
  if (boolean ? !it->is_boolean() : !it->is_string()) unreadable(field);
  out[field] = *it;
}

nlohmann::json shapedState(const nlohmann::json& j) {
  if (!j.is_object()) unreadable("state");
  // Keeps the service's order. For example, ["submit", "print", "cancel"] becomes ["submit",
  // "cancel"], while a number in the list still throws through textList.
  nlohmann::json actions = nlohmann::json::array();
  // A verb the till has no button for is left out rather than offered.
  for (const auto& verb : textList(j, "actions"))
    if (std::find(VERBS.begin(), VERBS.end(), verb.get<std::string>()) != VERBS.end()) actions.push_back(verb);
  nlohmann::json out{{"id", textField(j, "id")},
                     {"name", textOrNull(j, "name")},
                     {"status", textOrNull(j, "status")},
                     {"docstatus", docstatusOf(j)},
                     {"amendedFrom", textOrNull(j, "amendedFrom")},
                     {"actions", std::move(actions)},
                     {"cancelBlockedBy", textOrNull(j, "cancelBlockedBy")},
                     {"blockers", textList(j, "blockers")},
                     {"periodClosed", textOrNull(j, "periodClosed")}};
  optionalField(out, j, "reasonRequired", true);
  // The presence test comes first because textList would turn a missing list into an empty one,
  // and this key is to stay absent when the service did not send it.
  if (j.contains("cancelWarnings") && !j["cancelWarnings"].is_null()) out["cancelWarnings"] = textList(j, "cancelWarnings");
  return out;
}

// Reads a smaller set of fields than the state: id and docstatus are required, name and status may
// be null, and the two approval fields appear only when sent.
nlohmann::json shapedResult(const nlohmann::json& j) {
  if (!j.is_object()) unreadable("result");
  nlohmann::json out{{"id", textField(j, "id")},
                     {"name", textOrNull(j, "name")},
                     {"docstatus", docstatusOf(j)},
                     {"status", textOrNull(j, "status")}};
  optionalField(out, j, "pendingApproval", true);
  optionalField(out, j, "approvalMessage", false);
  return out;
}

}  // namespace

asio::awaitable<nlohmann::json> lifecycleState(ApiClient& api, std::string doctype, std::optional<std::string> id) {
  std::string path = documentPath(doctype, id) + "/state";
  const nlohmann::json answer = co_await api.get(std::move(path));
  co_return shapedState(answer);
}

asio::awaitable<nlohmann::json> lifecycleRun(ApiClient& api, std::string doctype, std::optional<std::string> id,
                                             std::string verb, std::optional<std::string> reason) {
  std::string path = documentPath(doctype, id);
  // Checked before it joins the path, so an unknown verb never causes a request. A listed one is
  // appended as it stands, giving for instance "/doc/sales-order/7/cancel" for id 7.
  if (std::find(VERBS.begin(), VERBS.end(), verb) == VERBS.end())
    throw std::invalid_argument{"Unknown document action: " + verb};
  path += "/" + verb;
  nlohmann::json body = nlohmann::json::object();
  // Only an absent reason is left out; an empty string counts as given and is sent.
  if (reason) body["reason"] = *reason;
  const nlohmann::json answer = co_await api.post(std::move(path), std::move(body));
  co_return shapedResult(answer);
}

}  // namespace kovo
