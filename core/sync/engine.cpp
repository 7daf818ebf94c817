#include "core/sync/engine.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/app/json_bounds.h"
#include "core/app/signal.h"
#include "core/net/query.h"
#include "core/store/entities.h"
#include "core/store/search_tables.h"
#include "core/sync/page_reader.h"

namespace kovo {

namespace {

// The oldest pending rows after the last one this cycle has read: each op
// goes at most once a cycle, so one refusal cannot count twice against it.
const std::string SELECT_BATCH =
    "SELECT rowid AS seq, request_id, op, payload, attempts, created_at FROM outbox WHERE status = 'pending' "
    "AND (created_at > ?1 OR (created_at = ?1 AND rowid > ?2)) ORDER BY created_at ASC, rowid ASC LIMIT ?3;";
const std::string DELETE_OP = "DELETE FROM outbox WHERE request_id = ?;";
const std::string RECORD_REF =
    "INSERT OR REPLACE INTO synced_refs (request_id, op, record_id, number, synced_at) VALUES (?, ?, ?, ?, ?);";
const std::string REFUSE_OP = "UPDATE outbox SET attempts = ?, last_error = ?, status = ? WHERE request_id = ?;";
const std::string UNREADABLE = "This entry is damaged on this computer and cannot be sent.";

// How a value from the service is stored: null, 1/0, a number, or text
// (structured values as their JSON text).
SqlValue toSql(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return nullptr;
    case nlohmann::json::value_t::boolean:
      return std::int64_t{v.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      // Past 64 signed bits: its digits, never a wrapped negative (nor a
      // double, which a text column would store with digits lost).
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return v.dump();
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    default:
      return v.dump();
  }
}

SqlValue field(const nlohmann::json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() ? SqlValue{nullptr} : toSql(*it);
}

std::string pullPath(const std::string& deviceId, const std::optional<std::string>& cursor) {
  std::vector<std::pair<std::string, std::string>> query{{"deviceId", deviceId}};
  if (cursor) query.emplace_back("since", *cursor);
  return "/sync/pull?" + formEncode(query);
}

// A page's body read into rows once, by whichever thread has it first: the
// transport's, as soon as the body is in, or the loop's, when the transport
// answered at the head (a 204) and handed nothing over.
struct PageText {
  std::once_flag once;
  PulledPage page;
  std::exception_ptr error;
  void read(const std::string& body) noexcept {
    std::call_once(once, [&] {
      try {
        page = readPulledPage(body);
      } catch (...) {
        error = std::current_exception();
      }
    });
  }
};

std::function<void(int, const std::string&)> readOnArrival(std::shared_ptr<PageText> text) {
  return [text = std::move(text)](int status, const std::string& body) {
    if (status >= 200 && status <= 299) text->read(body);
  };
}

std::string messageOf(const std::exception& e, const char* fallback) {
  const std::string m = e.what();
  return m.empty() ? fallback : m;
}

}  // namespace

void to_json(nlohmann::json& j, const SyncOutcome& o) {
  j = {{"pushed", o.pushed}, {"pushFailed", o.pushFailed}, {"pulled", o.pulled}, {"reset", o.reset}, {"more", o.more}};
  if (o.error) j["error"] = *o.error;
}

void to_json(nlohmann::json& j, const SyncProgress& p) {
  j = {{"rows", p.rows}, {"pages", p.pages}, {"entity", p.entity}};
}

asio::awaitable<SyncOutcome> SyncEngine::runSync(std::string deviceId) {
  SyncOutcome outcome;
  // The cycle belongs to the company signed in when it started: a page or a
  // batch asked for under one company is never written under another.
  const std::optional<std::string> company = database_.getMeta(META.companyId);
  try {
    const PushCounts push = co_await drainOutbox(deviceId, company);
    outcome.pushed = push.pushed;
    outcome.pushFailed = push.failed;
  } catch (const std::exception& e) {
    outcome.error = messageOf(e, "Push failed.");
  } catch (...) {
    outcome.error = "Push failed.";
  }
  try {
    const PullCounts pull = co_await pullChanges(deviceId, company);
    outcome.pulled = pull.rows;
    outcome.reset = pull.reset;
    outcome.more = pull.more;
    database_.setMeta(META.lastSyncAt, clock_.nowIso());
  } catch (const std::exception& e) {
    outcome.error = messageOf(e, "Pull failed.");
  } catch (...) {
    outcome.error = "Pull failed.";
  }
  co_return outcome;
}

SyncEngine::Batch SyncEngine::readBatch(const BatchStart& after) {
  SqliteConnection& db = database_.getDb();
  Batch batch;
  const std::vector<Row> rows = db.getAll(SELECT_BATCH, {after.createdAt, after.rowid, std::int64_t{BATCH}});
  batch.size = std::ssize(rows);
  if (!rows.empty()) {
    batch.next.createdAt = rows.back().text("created_at").value_or("");
    batch.next.rowid = rows.back().integer("seq").value_or(0);
  }
  std::vector<std::string> unreadable;
  for (const Row& row : rows) {
    const std::string id = *row.text("request_id");
    auto payload = parseBounded(row.text("payload").value_or(""));
    if (payload.is_discarded()) {
      unreadable.push_back(id);
      continue;
    }
    batch.sent.emplace(id, Batch::Sent{*row.text("op"), row.integer("attempts").value_or(0)});
    batch.ops.push_back({{"requestId", id}, {"op", *row.text("op")}, {"payload", std::move(payload)}});
  }
  // A damaged row can never be sent; parking it keeps it visible without
  // letting it block the rows behind it.
  if (!unreadable.empty()) {
    db.withTransaction([&] {
      for (const auto& id : unreadable) db.run(REFUSE_OP, {std::int64_t{MAX_ATTEMPTS}, UNREADABLE, "failed", id});
    });
  }
  batch.unreadable = std::ssize(unreadable);
  return batch;
}

std::int64_t SyncEngine::recordResults(Batch& batch, const nlohmann::json& answer, std::int64_t& refused) {
  const auto results = answer.is_object() ? answer.find("results") : answer.end();
  if (!answer.is_object() || results == answer.end() || !results->is_array()) return 0;
  SqliteConnection& db = database_.getDb();
  const std::string now = clock_.nowIso();
  std::int64_t applied = 0;
  db.withTransaction([&] {
    for (const nlohmann::json& r : *results) {
      if (!r.is_object() || !r.contains("requestId") || !r["requestId"].is_string()) continue;
      const auto it = batch.sent.find(r["requestId"].get<std::string>());
      if (it == batch.sent.end() || it->second.answered) continue;  // not ours to change
      it->second.answered = true;
      // A status that is not text is no success; read as such, it cannot
      // throw and undo the batch's other results with it.
      const auto statusField = r.find("status");
      const std::string status =
          statusField != r.end() && statusField->is_string() ? statusField->get<std::string>() : "";
      if (status == "applied" || status == "replayed") {
        db.run(DELETE_OP, {it->first});
        db.run(RECORD_REF, {it->first, it->second.op, field(r, "recordId"), field(r, "number"), now});
        ++applied;
      } else {
        const std::int64_t attempts = it->second.attempts + 1;
        const auto error = r.find("error");
        const std::string text = error != r.end() && error->is_string() && !error->get<std::string>().empty()
                                     ? error->get<std::string>()
                                     : "Unknown error";
        db.run(REFUSE_OP, {attempts, text, attempts >= MAX_ATTEMPTS ? "failed" : "pending", it->first});
        ++refused;
      }
    }
  });
  return applied;
}

// Kept free of braced lists and locals with array members: GCC 12 miscompiles
// some of those inside coroutines, so the synchronous work lives in helpers.
asio::awaitable<SyncEngine::PushCounts> SyncEngine::drainOutbox(std::string deviceId,
                                                                std::optional<std::string> company) {
  PushCounts counts;
  BatchStart after;
  for (;;) {
    checkCompany(company);
    Batch batch = readBatch(after);
    after = batch.next;
    counts.failed += batch.unreadable;
    if (batch.size == 0) break;
    if (batch.ops.empty()) {
      if (batch.size < BATCH) break;
      continue;
    }
    nlohmann::json body = nlohmann::json::object();
    body["deviceId"] = deviceId;
    body["ops"] = std::move(batch.ops);
    std::string path = "/sync/push";
    for (const auto& [id, sent] : batch.sent) sending_.insert(id);
    nlohmann::json answer;
    try {
      answer = co_await api_.post(std::move(path), std::move(body));
    } catch (...) {
      sending_.clear();
      throw;
    }
    sending_.clear();
    const std::int64_t applied = recordResults(batch, answer, counts.failed);
    counts.pushed += applied;
    if (applied == 0 || batch.size < BATCH) break;
  }
  co_return counts;
}

// A page request running on its own, so the next page can travel and be
// parsed while this one is written: the body is read on the transport's
// thread as it arrives, since the loop is busy writing until it is needed.
struct SyncEngine::PageFetch {
  explicit PageFetch(asio::any_io_executor ex) : done{std::move(ex)} {}
  Signal done;
  PulledPage page;
  std::exception_ptr error;
};

asio::awaitable<std::shared_ptr<SyncEngine::PageFetch>> SyncEngine::startFetch(std::string path) {
  auto ex = co_await asio::this_coro::executor;
  auto fetch = std::make_shared<PageFetch>(ex);
  asio::co_spawn(
      ex,
      [this, fetch, path = std::move(path)]() mutable -> asio::awaitable<void> {
        try {
          auto text = std::make_shared<PageText>();
          const std::string body = co_await api_.getText(std::move(path), readOnArrival(text));
          text->read(body);
          if (text->error) std::rethrow_exception(text->error);
          fetch->page = std::move(text->page);
        } catch (...) {
          fetch->error = std::current_exception();
        }
        fetch->done.fire();
      },
      asio::detached);
  co_return fetch;
}

asio::awaitable<SyncEngine::PullCounts> SyncEngine::pullChanges(std::string deviceId,
                                                                std::optional<std::string> company) {
  PullCounts counts;
  SyncProgress progress;
  std::optional<std::string> sent = database_.getMeta(META.syncCursor);
  // No cursor: the mirror is filled from nothing, without the search triggers.
  bool fromNothing = !sent;
  auto fetch = co_await startFetch(pullPath(deviceId, sent));
  for (int page = 0; page < MAX_PAGES; ++page) {
    co_await fetch->done.wait();
    if (fetch->error) std::rethrow_exception(fetch->error);
    const PulledPage pulled = std::move(fetch->page);
    const std::int64_t rows = pulled.rows();

    // The answer names where it ends, so the next page is asked for before
    // this one is written; it is only used once this page has committed.
    const bool more = pulled.more && rows > 0;
    if (more && page + 1 < MAX_PAGES) fetch = co_await startFetch(pullPath(deviceId, pulled.cursor));

    co_await letCheckpointCatchUp();
    const bool wipe = pulled.reset && sent && !counts.reset;
    writePage(pulled, wipe, fromNothing || wipe, company);
    fromNothing = false;
    counts.reset = counts.reset || pulled.reset;
    counts.rows += rows;
    sent = pulled.cursor;
    if (progress_) {
      progress.rows = counts.rows;
      progress.pages = page + 1;
      if (!pulled.entities.empty()) progress.entity = pulled.entities.back().table->table;
      progress_(progress);
    }
    if (!more) {
      co_await buildSearchIndex(company);
      co_return counts;
    }
  }
  counts.more = true;
  co_return counts;
}

asio::awaitable<void> SyncEngine::letCheckpointCatchUp() {
  Checkpointer* checkpointer = database_.checkpointer();
  if (!checkpointer || !checkpointer->behind()) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto caughtUp = std::make_shared<Signal>(ex);
  checkpointer->afterNextRun([ex, caughtUp] { asio::post(ex, [caughtUp] { caughtUp->fire(); }); });
  co_await caughtUp->wait();
}

asio::awaitable<void> SyncEngine::buildSearchIndex(std::optional<std::string> company) {
  SqliteConnection& db = database_.getDb();
  if (searchIndexReady(db)) co_return;
  SearchIndexBuild build{db, SEARCH_BUILD_ROWS, SEARCH_BUILD_STEP};
  auto ex = co_await asio::this_coro::executor;
  try {
    for (;;) {
      checkCompany(company);
      // The steps write the log as fast as the pages did.
      co_await letCheckpointCatchUp();
      if (!build.step()) break;
      co_await asio::post(ex, asio::use_awaitable);
    }
  } catch (const CompanyChangedError&) {
    throw;
  } catch (const std::exception& e) {
    // The pull itself is whole; the searches read the plain statements
    // until a later pull's end or the next start builds the index.
    database_.warn("the search index was not built: " + describeDbError(e));
  }
}

void SyncEngine::checkCompany(const std::optional<std::string>& company) {
  if (database_.getMeta(META.companyId) != company) throw CompanyChangedError{};
}

void SyncEngine::writePage(const PulledPage& page, bool wipeFirst, bool fromNothing,
                           const std::optional<std::string>& company) {
  SqliteConnection& db = database_.getDb();
  db.withTransaction([&] {
    checkCompany(company);
    // The wipe, the page and its cursor commit together: a crash leaves the
    // whole page with its cursor, or neither.
    if (wipeFirst) database_.resetLocalData();
    if (fromNothing) dropSearchTriggers(db);
    for (const PulledEntity& entity : page.entities) {
      for (const PulledRow& row : entity.rows) {
        if (row.deleted)
          db.run(entity.table->deleteSql, {row.values.front()});
        else
          db.run(entity.table->upsertSql, row.values);
      }
    }
    database_.setMeta(META.syncCursor, page.cursor);
  });
}

}  // namespace kovo
