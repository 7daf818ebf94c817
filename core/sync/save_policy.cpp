#include "core/sync/save_policy.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "core/app/signal.h"

namespace kovo {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<SaveResult> runSavePolicy(bool online, SaveDeps deps) {
  SaveResult result;
  result.requestId = deps.enqueue();  // queued first: survives a crash mid-save
  if (!online) {
    result.accepted = result.queuedOnly = true;
    co_return result;
  }

  // The sync runs on its own, so the wait losing the race never cancels it.
  auto ex = co_await asio::this_coro::executor;
  auto ended = std::make_shared<Signal>(ex);
  asio::co_spawn(
      ex,
      [sync = deps.sync, ended]() -> asio::awaitable<void> {
        try {
          co_await sync();
        } catch (...) {
          // A failed sync still ends the wait; the outbox says what happened.
        }
        ended->fire();
      },
      asio::detached);
  if (deps.waitMs <= Millis{0}) {
    result.accepted = result.queuedOnly = true;
    co_return result;
  }
  const auto first = co_await (ended->wait() || deps.clock->sleepFor(deps.waitMs));
  if (first.index() == 1) {
    result.accepted = result.queuedOnly = true;
    co_return result;
  }

  const OutboxOutcome outcome = deps.outboxOutcome(result.requestId);
  if (outcome.done) {
    result.accepted = true;
  } else if (!outcome.parked && outcome.attempts == 0) {
    // The push never reached this op (no connection, or another sync was
    // running): it is safe on this computer, not refused.
    result.accepted = result.queuedOnly = true;
  } else {
    result.error = outcome.error;
    result.parked = outcome.parked;
  }
  co_return result;
}

asio::awaitable<SaveResult> saveQueuedWith(SqliteConnection& db, Clock& clock, std::function<std::string()> enqueue,
                                           SaveOptions options) {
  SaveDeps deps{
      .enqueue = std::move(enqueue),
      .outboxOutcome = [&](const std::string& id) { return outboxOutcome(db, id); },
      .sync = std::move(options.sync),
      .clock = &clock,
      .waitMs = options.waitMs,
  };
  co_return co_await runSavePolicy(options.online, std::move(deps));
}

asio::awaitable<SaveResult> saveQueuedWithId(SqliteConnection& db, Clock& clock, std::string op, nlohmann::json payload,
                                             SaveOptions options) {
  auto queue = [&db, &clock, op = std::move(op), payload = std::move(payload)] { return enqueue(db, clock, op, payload); };
  co_return co_await saveQueuedWith(db, clock, std::move(queue), std::move(options));
}

void to_json(nlohmann::json& j, const SaveResult& r) {
  j = {{"accepted", r.accepted}, {"queuedOnly", r.queuedOnly}, {"requestId", r.requestId}};
  if (!r.accepted) {
    j["error"] = r.error ? nlohmann::json(*r.error) : nlohmann::json(nullptr);
    j["parked"] = r.parked;
  }
}

}  // namespace kovo
