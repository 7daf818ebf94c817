// GET /sync/pull: the company's change log paged after a cursor.
//
// Every write logs (entity, id) with a new sequence number, replacing the
// record's older entry, so a page never repeats a record and a cursor is just
// the last sequence number served. Tombstones are kept for RETAIN_DAYS; a
// cursor from before the oldest pruned tombstone could miss a deletion, so it
// is answered with a reset, as is a cursor the service never issued.
#include "core/store/entities.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

constexpr int RETAIN_DAYS = 30;
constexpr const char* FLOOR_KEY = "log.floor";

std::optional<std::int64_t> parseCursor(const std::string& text) {
  if (text.size() < 2 || text[0] != 'c' || text.size() > 20) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

std::string cursorText(std::int64_t seq) { return "c" + std::to_string(seq); }

std::int64_t lastSeq(SqliteConnection& db) {
  auto row = db.getFirst("SELECT seq FROM sqlite_sequence WHERE name = 'change_log';");
  return row ? row->integer("seq").value_or(0) : 0;
}

}  // namespace

// Drops tombstones older than the retention and raises the log's floor past them.
void pruneChangeLog(SqliteConnection& db) {
  db.withTransaction([&] {
    const std::string cutoff = isoDaysFromNow(-RETAIN_DAYS);
    auto top = db.getFirst("SELECT max(seq) AS seq FROM change_log WHERE deleted_at IS NOT NULL AND deleted_at < ?;",
                           {cutoff});
    if (!top || top->isNull("seq")) return;
    db.run("DELETE FROM change_log WHERE deleted_at IS NOT NULL AND deleted_at < ?;", {cutoff});
    const std::int64_t floor = std::max<std::int64_t>(std::stoll(getMeta(db, FLOOR_KEY).value_or("0")),
                                                      *top->integer("seq"));
    setMeta(db, FLOOR_KEY, std::to_string(floor));
  });
}

void registerPull(Api& api) {
  Ctx ctx = api.ctx();
  api.get("/sync/pull", [ctx](const httplib::Request& req, httplib::Response& res, const Caller& caller, const json&) {
    ctx.faults.countPull();
    const std::string deviceId = req.get_param_value("deviceId");
    if (deviceId.empty()) throw ApiError{400, "The query parameter deviceId is required."};
    const bool hasSince = req.has_param("since");
    const std::string since = req.get_param_value("since");
    // One read transaction per page: a consistent snapshot, and one lock rather than one per row.
    return ctx.store.run([&](SqliteConnection& db) { return db.withTransaction([&] {
      if (!db.getFirst("SELECT 1 FROM devices WHERE id = ? AND company_id = ?;", {deviceId, caller.companyId}))
        throw ApiError{404, "This device is not registered with your company. Register it again."};
      const bool forced = ctx.faults.takeDeviceReset(deviceId);
      std::int64_t start = 0;
      bool reset = false;
      if (forced) {
        reset = true;
      } else if (hasSince) {
        const auto seq = parseCursor(since);
        const std::int64_t floor = std::stoll(getMeta(db, FLOOR_KEY).value_or("0"));
        if (!seq || *seq > lastSeq(db) || *seq < floor)
          reset = true;
        else
          start = *seq;
      }
      const std::string cutoff = isoDaysFromNow(-INVOICE_WINDOW_DAYS);
      auto log = db.getAll(
          "SELECT seq, entity, row_id, deleted_at FROM change_log WHERE company_id = ? AND seq > ? AND "
          "(doc_date IS NULL OR doc_date >= ? OR deleted_at IS NOT NULL) ORDER BY seq LIMIT ?;",
          {caller.companyId, start, cutoff, std::int64_t{PAGE_ROWS + 1}});
      const bool more = log.size() > static_cast<std::size_t>(PAGE_ROWS);
      if (more) log.pop_back();
      // Written as text rather than built as a tree: a page is hundreds of rows, and this is the hot path.
      std::map<std::string, std::string> lists;
      for (const EntityDef& def : ENTITIES()) lists[def.entity];
      std::int64_t cursor = start;
      for (const Row& entry : log) {
        cursor = *entry.integer("seq");
        std::string& list = lists[*entry.text("entity")];
        const std::size_t mark = list.size();
        if (!list.empty()) list += ',';
        if (auto deletedAt = entry.text("deleted_at")) {
          list += "{\"id\":";
          appendJsonString(list, *entry.text("row_id"));
          list += ",\"deletedAt\":";
          appendJsonString(list, *deletedAt);
          list += '}';
        } else if (!appendRowJson(list, db, *entry.text("entity"), *entry.text("row_id"), caller.companyId)) {
          list.resize(mark);
        }
      }
      std::string body = "{\"cursor\":";
      appendJsonString(body, cursorText(cursor));
      body += ",\"entities\":{";
      bool first = true;
      for (const auto& [entity, list] : lists) {
        if (!first) body += ',';
        first = false;
        appendJsonString(body, entity);
        body += ":[" + list + "]";
      }
      body += "},\"reset\":";
      body += reset ? "true" : "false";
      body += ",\"more\":";
      body += more ? "true" : "false";
      body += '}';
      res.status = 200;
      res.set_content(std::move(body), "application/json");
      return json(nullptr);
    }); });
  });
}

}  // namespace kovo::standin
