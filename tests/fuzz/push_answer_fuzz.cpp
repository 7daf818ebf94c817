// The service's answer to a push, read by a real sync cycle against a queue of
// three ops (request ids req-a, req-b, req-c; req-c one refusal from parked).
//
// Input: one byte choosing the HTTP status, then the answer's body.
//
// Invariants: the cycle never throws; a 2xx answer changes exactly the ops it
// names in a well-formed `results` entry (an object whose requestId is text),
// each by its first such entry: "applied" or "replayed" deletes the op and
// records what it became, anything else is one more refusal with the entry's
// error text (or "Unknown error"), parking the op at the fifth; the counts
// reported are those; every other op is left as it was. A 2xx answer with no
// list of results changes nothing and is the cycle's error. A refusal of the
// whole push changes nothing and reports the service's own words.
#include <map>
#include <string>

#include "core/app/json_bounds.h"
#include "core/net/api.h"
#include "core/sync/engine.h"
#include "tests/fuzz/sync_world.h"

namespace {

using namespace kovo;
using nlohmann::json;

constexpr int STATUSES[] = {200, 200, 200, 200, 201, 204, 400, 401, 409, 422, 500, 503};

struct Op {
  const char* id;
  std::int64_t attempts;
};
constexpr Op OPS[] = {{"req-a", 0}, {"req-b", 2}, {"req-c", 4}};

using World = fuzz::SyncWorld;

struct Verdict {
  bool applied = false;
  std::string error;
};

std::optional<std::string> nonEmptyText(const json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static World w;
  SqliteConnection& db = w.database.getDb();
  db.exec("DELETE FROM outbox; DELETE FROM synced_refs;");
  for (const Op& op : OPS)
    db.run("INSERT INTO outbox (request_id, op, payload, created_at, attempts) VALUES (?, 'customer.create', ?, ?, ?);",
           {op.id, R"({"id":"c-)" + std::string{op.id} + R"(","customerName":"Asha"})",
            std::string{"2026-12-15T06:30:00.00"} + std::to_string(&op - OPS) + "Z", op.attempts});

  const int status = STATUSES[data[0] % std::size(STATUSES)];
  const std::string body{fuzz::bytesOf(data + 1, size - 1)};
  w.transport->answer = [&](const HttpRequest& r) -> fuzz::Canned {
    if (r.url.find("/sync/push") != std::string::npos) return {status, body};
    return {200, R"({"cursor":"c1","entities":{}})"};
  };
  SyncOutcome outcome;
  try {
    outcome = fuzz::runToEnd(w.io, w.engine->runSync("dev-1"));
  } catch (...) {
    FUZZ_CHECK(!"runSync threw");
  }

  // What the answer says, read from the same tree the client builds.
  const bool ok = status >= 200 && status < 300;
  json answer = parseBounded(body);
  if (answer.is_discarded() || body.empty()) answer = nullptr;
  std::map<std::string, Verdict> verdicts;
  const bool listed = answer.is_object() && answer.contains("results") && answer["results"].is_array();
  if (ok && listed) {
    for (const json& r : answer["results"]) {
      if (!r.is_object() || !r.contains("requestId") || !r["requestId"].is_string()) continue;
      const std::string id = r["requestId"].get<std::string>();
      if (id != "req-a" && id != "req-b" && id != "req-c") continue;
      if (verdicts.contains(id)) continue;
      const auto st = r.find("status");
      const std::string s = st != r.end() && st->is_string() ? st->get<std::string>() : "";
      verdicts[id] = {s == "applied" || s == "replayed", nonEmptyText(r, "error").value_or("Unknown error")};
    }
  }

  std::int64_t applied = 0, refused = 0;
  for (const Op& op : OPS) {
    const auto row = db.getFirst("SELECT attempts, last_error, status FROM outbox WHERE request_id = ?;", {op.id});
    const auto ref = db.getFirst("SELECT op FROM synced_refs WHERE request_id = ?;", {op.id});
    const auto v = verdicts.find(op.id);
    if (v == verdicts.end()) {  // untouched
      FUZZ_CHECK(row && !ref);
      FUZZ_CHECK(row->integer("attempts") == op.attempts);
      FUZZ_CHECK(!row->text("last_error"));
      FUZZ_CHECK(row->text("status") == "pending");
    } else if (v->second.applied) {
      ++applied;
      FUZZ_CHECK(!row && ref);
      FUZZ_CHECK(ref->text("op") == "customer.create");
    } else {
      ++refused;
      FUZZ_CHECK(row && !ref);
      FUZZ_CHECK(row->integer("attempts") == op.attempts + 1);
      FUZZ_CHECK(row->text("last_error") == v->second.error);
      FUZZ_CHECK(row->text("status") == (op.attempts + 1 >= MAX_ATTEMPTS ? "failed" : "pending"));
    }
  }
  FUZZ_CHECK(outcome.pushed == applied);
  FUZZ_CHECK(outcome.pushFailed == refused);
  if (ok && listed) {
    FUZZ_CHECK(!outcome.error);
  } else if (ok) {
    FUZZ_CHECK(outcome.error == PUSH_ANSWER.unreadable);
  } else {
    const std::string words = nonEmptyText(answer.is_object() ? answer : json::object(), "error")
                                  .value_or(nonEmptyText(answer.is_object() ? answer : json::object(), "message")
                                                .value_or("Request failed (" + std::to_string(status) + ")"));
    FUZZ_CHECK(outcome.error == words);
  }
  return 0;
}
