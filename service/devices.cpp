// Device registration: an id and an invoice series of its own for each till.
#include "service/standin.h"

namespace kovo::standin {

namespace {

// The n-th series in the order A…Z, 0…9, AA, AB, …: 1 to 4 upper-case letters or digits.
std::string seriesFor(std::int64_t n) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  // The series count in base 36 without a zero digit, so n is first made 1-based and each round
  // takes one off before the remainder. n = 0 gives "A"; n = 36 becomes 37, then 36, writes A,
  // leaves 1 and writes another A: "AA".
  ++n;
  while (n > 0) {
    --n;
    out.insert(out.begin(), alphabet[static_cast<std::size_t>(n % 36)]);
    n /= 36;
  }
  // One to four characters make 36 + 1,296 + 46,656 + 1,679,616 = 1,727,604 series, so n =
  // 1,727,603 is the last that passes.
  if (out.size() > 4) throw ApiError{409, "The company has no invoice series left to give."};
  return out;
}

}  // namespace

void registerDevices(Api& api) {
  Store& store = api.ctx().store;
  api.post("/sync/devices", [&store](const httplib::Request&, httplib::Response&, const Caller& caller,
                                      const json& body) {
    const auto wanted = optText(body, "deviceId");
    const std::string label = optText(body, "label").value_or("");
    const std::string platform = optText(body, "platform").value_or("");
    return store.run([&](SqliteConnection& db) {
      return db.withTransaction([&] {
        const std::string now = nowIso();
        // A known id keeps its series, while label and platform are overwritten, with empty text
        // when the request leaves them out. An unknown id is not stored: the answer carries a new
        // one, which the till has to use from then on.
        if (wanted && !wanted->empty()) {
          // Only an id issued to this company is re-asserted; any other gets a fresh registration.
          auto known = db.getFirst("SELECT id, series_code FROM devices WHERE id = ? AND company_id = ?;",
                                   {*wanted, caller.companyId});
          if (known) {
            db.run("UPDATE devices SET label = ?, platform = ?, last_seen_at = ? WHERE id = ?;",
                   {label, platform, now, *wanted});
            return json{{"deviceId", *known->text("id")}, {"seriesCode", *known->text("series_code")},
                        {"label", label}, {"platform", platform}, {"companyId", caller.companyId}};
          }
        }
        // The count is only where the search starts; the query in the loop decides. With A, B and
        // D on record n starts at 3, D is taken, and the till gets E.
        auto count = db.getFirst("SELECT count(*) AS n FROM devices WHERE company_id = ?;", {caller.companyId});
        std::int64_t n = count->integer("n").value_or(0);
        std::string series;
        for (;; ++n) {
          series = seriesFor(n);
          if (!db.getFirst("SELECT 1 FROM devices WHERE company_id = ? AND series_code = ?;",
                           {caller.companyId, series}))
            break;
        }
        const std::string id = randomId("dev_");
        db.run(
            "INSERT INTO devices (id, company_id, series_code, label, platform, created_at, last_seen_at) VALUES (?, "
            "?, ?, ?, ?, ?, ?);",
            {id, caller.companyId, series, label, platform, now, now});
        return json{{"deviceId", id}, {"seriesCode", series}, {"label", label}, {"platform", platform},
                    {"companyId", caller.companyId}};
      });
    });
  });
}

}  // namespace kovo::standin
