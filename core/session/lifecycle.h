// The lifecycle client: what the service allows next for one document the
// till created, and running those verbs. Every verb needs the line; none is
// ever queued.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/api.h"

namespace kovo {

// The document types and verbs the till's panels use.
inline constexpr std::array<std::string_view, 4> LIFECYCLE_DOCTYPES{"sales-invoice", "sales-order", "delivery-note",
                                                                    "purchase-receipt"};
inline constexpr std::array<std::string_view, 4> LIFECYCLE_VERBS{"submit", "cancel", "amend", "discard"};

inline constexpr const char* LIFECYCLE_OFFLINE =
    "Needs the internet \u2014 submit, cancel and amend are decided by the office server.";

// The document's state as the service sends it, reduced to the declared
// fields (a missing or mistyped one is a std::runtime_error). Throws std::runtime_error
// "Not on the server yet." without an id, std::invalid_argument for a
// document type the till does not use.
asio::awaitable<nlohmann::json> lifecycleState(ApiClient& api, std::string doctype, std::optional<std::string> id);
// Runs `verb`; the body carries `reason` when one is given, else it is an
// empty object. Gives the service's result, shaped as the state is; a
// refusal is its ApiError.
asio::awaitable<nlohmann::json> lifecycleRun(ApiClient& api, std::string doctype, std::optional<std::string> id,
                                             std::string verb, std::optional<std::string> reason);

}  // namespace kovo
