// The save policy: what a screen may tell the user after pressing Save. The op
// is queued first, always; online, a sync is started and the screen waits for
// it at most SAVE_WAIT_MS, never cancelling it.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/clock.h"
#include "core/store/connection.h"
#include "core/sync/outbox.h"

namespace kovo {

inline constexpr Millis SAVE_WAIT_MS{12000};

struct SaveResult {
  bool accepted = false;
  bool queuedOnly = false;
  std::optional<std::string> error;  // only when not accepted: the row's last refusal
  bool parked = false;
  std::string requestId;
};

struct SaveDeps {
  // Stores the op (in one transaction with whatever must land with it) and
  // gives its request id.
  std::function<std::string()> enqueue;
  std::function<OutboxOutcome(const std::string& requestId)> outboxOutcome;
  // Runs one sync and ends, successfully or not; must not throw.
  std::function<asio::awaitable<void>()> sync;
  Clock* clock = nullptr;
  // Zero: answer as soon as the op is stored, the sync started behind it.
  Millis waitMs = SAVE_WAIT_MS;
};

asio::awaitable<SaveResult> runSavePolicy(bool online, SaveDeps deps);

struct SaveOptions {
  bool online = false;
  std::function<asio::awaitable<void>()> sync;
  Millis waitMs = SAVE_WAIT_MS;
};

// The policy over the real outbox of `db`; the result carries the request id.
asio::awaitable<SaveResult> saveQueuedWithId(SqliteConnection& db, Clock& clock, std::string op, nlohmann::json payload,
                                             SaveOptions options);
// The same, with the op stored by `enqueue` (a bill, with its number and files).
asio::awaitable<SaveResult> saveQueuedWith(SqliteConnection& db, Clock& clock, std::function<std::string()> enqueue,
                                           SaveOptions options);

void to_json(nlohmann::json& j, const SaveResult& r);

}  // namespace kovo
