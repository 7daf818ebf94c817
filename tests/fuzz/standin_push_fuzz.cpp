// The stand-in service's POST /sync/push body, from the bytes on the wire to
// the answer it sends, over the demo company's seeded data (items item-0001…,
// customers cust-0001…, godowns gd-main, gd-back).
//
// Invariants: a body that is not a JSON object, or lacks the device or the
// list of ops, is refused whole with an ApiError; otherwise the answer holds
// one result per op, in order, each applied or replayed with a record id, or
// refused with the service's own words (never the catch-all of an internal
// failure); an op refused leaves no record of having been applied, one
// applied leaves exactly one; the answer can be sent (dumps as JSON).
#include <httplib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "service/standin.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kovo;
using standin::json;

struct Service {
  Service() : store{(dir.path() / "standin.db").string()} {
    store.run([](SqliteConnection& db) {
      standin::migrate(db);
      standin::seed(db, "demo", "fuzz-password");
      db.run("INSERT INTO devices (id, company_id, series_code, label, platform, created_at, last_seen_at) VALUES "
             "('dev-1', 'co-demo', 'A1', 'Till', 'linux', '2026-12-15T06:30:00.000Z', '2026-12-15T06:30:00.000Z');");
      return 0;
    });
  }
  fuzz::ScratchDir dir;
  standin::Store store;
  standin::Faults faults;
  standin::Caller caller{"usr-owner", "co-demo", "Ganesh Kulkarni", "OWNER"};
};

std::int64_t appliedCount(Service& s, const std::string& requestId) {
  return s.store.run([&](SqliteConnection& db) {
    return *db.getFirst("SELECT COUNT(*) AS n FROM applied_ops WHERE company_id = 'co-demo' AND request_id = ?;",
                        {requestId})
                ->integer("n");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service s;
  httplib::Request req;
  req.body = std::string{fuzz::bytesOf(data, size)};

  json body;
  try {
    body = standin::parseBody(req);
  } catch (const ApiError& e) {
    FUZZ_CHECK(e.status() == 400);
    return 0;
  }
  // The request ids already applied before this push (a repeat is replayed).
  std::map<std::string, std::int64_t> before;
  const auto ops = body.find("ops");
  if (ops != body.end() && ops->is_array())
    for (const json& op : *ops)
      if (op.is_object() && op.contains("requestId") && op["requestId"].is_string())
        before[op["requestId"].get<std::string>()] = appliedCount(s, op["requestId"].get<std::string>());

  json answer;
  try {
    answer = standin::pushOps(standin::Ctx{s.store, s.faults}, s.caller, body);
  } catch (const ApiError& e) {
    FUZZ_CHECK(e.status() == 400 || e.status() == 404 || e.status() == 413);
    FUZZ_CHECK(!std::string{e.what()}.empty());
    return 0;
  }
  FUZZ_CHECK(ops != body.end() && ops->is_array());
  (void)answer.dump();  // what sendJson writes: throws on text that is not UTF-8
  FUZZ_CHECK(answer.is_object() && answer.contains("results") && answer["results"].is_array());
  const json& results = answer["results"];
  std::set<std::string> appliedNow;
  FUZZ_CHECK(results.size() == ops->size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const json& r = results[i];
    const json& op = (*ops)[i];
    FUZZ_CHECK(r.is_object() && r.contains("status") && r["status"].is_string());
    const std::string status = r["status"].get<std::string>();
    FUZZ_CHECK(r.contains("requestId"));
    if (op.is_object() && op.contains("requestId") && op["requestId"].is_string() &&
        !op["requestId"].get<std::string>().empty())
      FUZZ_CHECK(r["requestId"] == op["requestId"]);
    if (status == "refused") {
      FUZZ_CHECK(r.contains("error") && r["error"].is_string() && !r["error"].get<std::string>().empty());
      FUZZ_CHECK(r["error"].get<std::string>().rfind("The service could not apply", 0) != 0);
    } else {
      FUZZ_CHECK(status == "applied" || status == "replayed");
      FUZZ_CHECK(r.contains("recordId") && r["recordId"].is_string());
      appliedNow.insert(r["requestId"].get<std::string>());
    }
  }
  // Refusals left nothing behind: an id is recorded once if it was applied
  // before or by this push, else not at all.
  for (const auto& [id, count] : before) FUZZ_CHECK(appliedCount(s, id) == (count > 0 || appliedNow.contains(id) ? 1 : 0));
  return 0;
}
