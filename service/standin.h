// kovo-standin's internals: the store on its own thread, the HTTP plumbing
// shared by every area (auth, devices, push, pull, admin), and the seeds.
// Each area is one .cpp file that registers its routes on an Api.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app/loop.h"
#include "core/net/errors.h"
#include "core/store/connection.h"

namespace kovo::standin {

using json = nlohmann::json;

// A refusal, answered as its status with `{"error": message}`: the same
// record the till's client turns such an answer back into.
using ApiError = kovo::ApiError;

// ISO 8601 UTC with milliseconds, now and `days` from now.
std::string nowIso();
std::string isoDaysFromNow(double days);
// A random identifier: `prefix` followed by 32 hex digits from libsodium.
std::string randomId(const std::string& prefix);
// Lower-case hex of the BLAKE2b hash of `text` (tokens and keys are kept only as hashes).
std::string hashHex(const std::string& text);
// Equal texts, compared in constant time over their hashes.
bool secretEquals(const std::string& a, const std::string& b);

// The service's SQLite file, owned by one dedicated thread: every statement
// runs there through run(), so handlers on the HTTP pool never touch the
// connection directly and a transaction is never interleaved.
class Store {
 public:
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  template <class F>
  auto run(F fn) {
    return loop_.call([this, &fn] { return fn(*conn_); });
  }

 private:
  AppLoop loop_;
  std::unique_ptr<SqliteConnection> conn_;
};

// Creates the service's tables when missing (idempotent).
void migrate(SqliteConnection& db);
std::optional<std::string> getMeta(SqliteConnection& db, const std::string& key);
void setMeta(SqliteConnection& db, const std::string& key, const std::string& value);

// --- Mirrored records -------------------------------------------------------
// The service keeps each pulled entity in a table of the mirror's name with
// the mirror's columns (from ENTITIES), plus `company_id` and `extra` (JSON of
// the fields only the service knows). Every write goes through putRow or
// deleteRow, which also record the change in the log the pull reads.

// The row as the pull serves it (service field names), or nullopt.
std::optional<json> getRow(SqliteConnection& db, const std::string& entity, const std::string& id,
                           const std::string& companyId);
// The same record written straight onto `out` as JSON text (the pull's hot
// path: no tree is built). False, and `out` untouched, when there is none.
bool appendRowJson(std::string& out, SqliteConnection& db, const std::string& entity, const std::string& id,
                   const std::string& companyId);
// `text` as a JSON string literal.
void appendJsonString(std::string& out, std::string_view text);
// Inserts or replaces the row (fields absent from `row` become null), sets
// `updatedAt`, and logs the change. `docDate` marks rows the pull serves only
// while recent (invoices, sale orders and their lines).
void putRow(SqliteConnection& db, const std::string& entity, const std::string& companyId, const json& row,
            const json& extra = json::object(), const std::optional<std::string>& docDate = std::nullopt);
// The seeds' way in: the rows putRow would write, as plain inserts into
// tables that hold none of them yet, gathered into multi-row statements per
// table, each row's change logged in the order the rows were put. Rows reach
// the tables a batch at a time: flush() before anything reads or changes
// them, and at the end (rows left unflushed are dropped).
class SeedWriter {
 public:
  explicit SeedWriter(SqliteConnection& db);
  ~SeedWriter();
  SeedWriter(const SeedWriter&) = delete;
  SeedWriter& operator=(const SeedWriter&) = delete;

  // Values in the entity's column order (id first, as fieldsOf counts); `extra` is JSON text.
  void put(const std::string& entity, const std::string& companyId, std::vector<SqlValue> values,
           std::string extra = "{}", const std::optional<std::string>& docDate = std::nullopt);
  void flush();

 private:
  struct Table;
  SqliteConnection& db_;
  std::unique_ptr<Table> log_;
  std::unordered_map<std::string, std::unique_ptr<Table>> tables_;
  std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds> stampedAt_{};
  std::string stamp_;
};
// Soft-deletes where the entity has `deletedAt`, otherwise removes the row; the pull reports both as deletions.
void deleteRow(SqliteConnection& db, const std::string& entity, const std::string& companyId, const std::string& id);
// The row's `extra` JSON, or an empty object.
json getExtra(SqliteConnection& db, const std::string& entity, const std::string& id);
// An entity's fields by name, each at its index in the entity's column order (id is 0).
using FieldIndex = std::unordered_map<std::string, std::size_t>;
const FieldIndex& fieldsOf(const std::string& entity);

// --- Faults and counters for tests ----------------------------------------
struct StatusRule {
  std::string prefix;
  int status;
  std::string body;
  std::string contentType;
};

class Faults {
 public:
  void setLatency(const std::string& prefix, int ms);
  void setHealth(bool up);
  bool healthUp();
  void setStatus(StatusRule rule);
  void setRefusal(const std::string& opGlob, const std::string& error);
  void addHang(const std::string& prefix);
  void addDrop(const std::string& prefix);
  // The real answer's headers and first half, then nothing until cleared.
  void addStall(const std::string& prefix);
  // An answer whose body never ends, optionally under a Content-Length far
  // past any bound; it streams until the caller drops the connection or a clear.
  struct Endless {
    int status = 200;
    bool declareLength = false;
  };
  void addEndless(const std::string& prefix, Endless how);
  void resetDevice(const std::string& deviceId);
  bool takeDeviceReset(const std::string& deviceId);
  void clear();
  // Releases every held request for good (the server is stopping).
  void shutdown();

  int latencyFor(const std::string& path);
  std::optional<StatusRule> statusFor(const std::string& path);
  std::optional<std::string> refusalFor(const std::string& op);
  bool hangs(const std::string& path);
  bool drops(const std::string& path);
  bool stalls(const std::string& path);
  // How the path streams without end, when it does.
  std::optional<Endless> endlessFor(const std::string& path);
  // Blocks until the faults are cleared or the server stops.
  void holdUntilReleased();

  void countApplied(const std::string& requestId);
  void countPush() { ++pushRequests_; }
  void countPull() { ++pullRequests_; }
  void countStall() { ++stalledAnswers_; }
  // Endless answers being streamed right now.
  void endlessBegan() { ++endlessStreaming_; }
  void endlessEnded() { --endlessStreaming_; }
  json counters();

 private:
  bool matches(const std::vector<std::string>& prefixes, const std::string& path);

  std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  bool healthUp_ = true;
  std::vector<std::pair<std::string, int>> latency_;
  std::vector<StatusRule> statuses_;
  std::vector<std::pair<std::string, std::string>> refusals_;
  std::vector<std::string> hangs_;
  std::vector<std::string> drops_;
  std::vector<std::string> stalls_;
  std::vector<std::pair<std::string, Endless>> endless_;
  std::vector<std::string> resetDevices_;
  std::map<std::string, int> applied_;
  std::atomic<int> pushRequests_{0};
  std::atomic<int> pullRequests_{0};
  std::atomic<int> stalledAnswers_{0};
  std::atomic<int> endlessStreaming_{0};
};

// --- HTTP plumbing ----------------------------------------------------------
inline constexpr const char* API = "/api/v1";

struct Caller {
  std::string userId;
  std::string companyId;
  std::string name;
  std::string role;
};

struct Ctx {
  Store& store;
  Faults& faults;
};

using JsonHandler = std::function<json(const httplib::Request&, httplib::Response&, const Caller&, const json& body)>;
using PublicHandler = std::function<json(const httplib::Request&, httplib::Response&, const json& body)>;

// A file answered as it is stored: its bytes under its own content type,
// offered for saving under `fileName` (when given).
struct Bytes {
  std::string content;
  std::string contentType;
  std::optional<std::string> fileName;
};
using BytesHandler = std::function<Bytes(const httplib::Request&, httplib::Response&, const Caller&)>;

// Registers JSON routes under /api/v1: the body is parsed (400 when it is not
// JSON), an ApiError becomes its status with `{"error"}`, anything else a 500
// with a generic error; `authed` routes resolve the bearer token (or the
// session cookie) first and answer 401 without one that is valid.
class Api {
 public:
  Api(httplib::Server& server, Ctx ctx) : server_{server}, ctx_{ctx} {}
  void get(const std::string& path, JsonHandler handler) { add("GET", path, std::move(handler)); }
  void post(const std::string& path, JsonHandler handler) { add("POST", path, std::move(handler)); }
  void put(const std::string& path, JsonHandler handler) { add("PUT", path, std::move(handler)); }
  void patch(const std::string& path, JsonHandler handler) { add("PATCH", path, std::move(handler)); }
  // A handler that answers nothing (null) gives 204.
  void del(const std::string& path, JsonHandler handler) { add("DELETE", path, std::move(handler)); }
  // An authed GET answered with bytes, not JSON; refusals are JSON as everywhere.
  void getBytes(const std::string& path, BytesHandler handler);
  void publicGet(const std::string& path, PublicHandler handler) { addPublic("GET", path, std::move(handler)); }
  void publicPost(const std::string& path, PublicHandler handler) { addPublic("POST", path, std::move(handler)); }
  Ctx& ctx() { return ctx_; }

 private:
  void add(const std::string& method, const std::string& path, JsonHandler handler);
  void addPublic(const std::string& method, const std::string& path, PublicHandler handler);
  httplib::Server& server_;
  Ctx ctx_;
};

void sendJson(httplib::Response& res, int status, const json& body);
// A JSON route's body: {} when empty; ApiError 400 when it is not a JSON
// object of a sane depth.
json parseBody(const httplib::Request& req);
// Answers `{"error": message}` with the status.
void sendError(httplib::Response& res, int status, const std::string& message);

// Field readers for request bodies: they refuse (400) a missing or mistyped field.
std::string requireText(const json& body, const std::string& field);
std::optional<std::string> optText(const json& body, const std::string& field);
double requireNumber(const json& body, const std::string& field);
// The segments of the path after `prefix` (which ends in "/") as the client
// sent them, each decoded on its own, so an id holding "/" or ".." (sent
// encoded) stays one segment; empty when the path does not start so.
std::vector<std::string> segmentsAfter(const httplib::Request& req, const std::string& prefix);
std::optional<double> optNumber(const json& body, const std::string& field);

// --- Areas ------------------------------------------------------------------
struct AuthSettings {
  std::string cookieName = "kovo_session";
};
void registerAuth(Api& api);
void registerDevices(Api& api);
void registerPush(Api& api);
// POST /sync/push's answer to a body already parsed: one result per op.
json pushOps(Ctx ctx, const Caller& caller, const json& body);
void registerPull(Api& api);
void registerPurchases(Api& api);
void registerDocuments(Api& api);
void registerLifecycle(Api& api);
// GET /invoices/search (the unpaid bills), /invoices/{id}, its /audit and
// /pdf; POST /send-email and /whatsapp/send-bill/{id}.
void registerInvoices(Api& api);
// GET /sale-orders/{id}, /delivery-challans and /delivery-challans/{id}.
void registerOrders(Api& api);
void registerAdmin(httplib::Server& server, Ctx ctx, const std::string& adminKey);
// The web pages: /native hand-over, module pages, /dashboard, /get/windows,
// the release manifest (offering `version` until the admin control moves it),
// a stand-in checkout and its test page. Register last: it answers every
// other GET outside /api/ and /__admin/.
void registerPages(httplib::Server& server, Api& api, const std::string& version);
void setReleaseVersion(Store& store, const std::string& version);
// Applies the test faults (latency, status, hang, drop) before routing.
void installFaultHooks(httplib::Server& server, Faults& faults);

// Resolves a bearer token or session cookie to its user; throws ApiError 401.
Caller authenticate(Store& store, const httplib::Request& req);
// A password hash in libsodium's string form.
std::string hashPassword(const std::string& password);

// --- Seeds ------------------------------------------------------------------
struct SeedResult {
  std::string what;
  double seconds = 0;
  std::size_t rows = 0;
};
// Seeds a fresh store: "demo" or "scale:N". Throws std::invalid_argument for another name.
SeedResult seed(SqliteConnection& db, const std::string& name, const std::string& password);

// Drops deletions older than the log keeps; cursors from before them are then reset.
void pruneChangeLog(SqliteConnection& db);

// The next number of a company's series of `kind`, e.g. "QT-00001".
std::string nextNumber(SqliteConnection& db, const std::string& companyId, const std::string& kind,
                       const std::string& prefix);

// --- Stock, balances and bills, shared by the push and the lifecycle ---------
// "₹1234.50", as refusals and warnings quote amounts.
std::string money(double v);
// Moves stock of one item in one godown and keeps the item's company-wide
// total; gives the balance before. Throws ApiError 422 for an unknown item.
double moveStock(SqliteConnection& db, const std::string& companyId, const std::string& productId,
                 const std::string& godownId, double delta);
void addOutstanding(SqliteConnection& db, const std::string& companyId, const std::string& customerId, double delta);
// PAID, PARTIALLY_PAID or SENT for an issued bill.
std::string invoiceStatus(double total, double paid);

// --- Bills' activity and the challans they bill --------------------------------
// Adds an entry to the bill's activity: `action` (CREATED, PAYMENT_RECORDED,
// SUBMITTED, …) done now by `userName`.
void auditInvoice(SqliteConnection& db, const std::string& companyId, const std::string& invoiceId,
                  const std::string& userName, const std::string& action);
// Marks the challan as billed by the bill (its `invoiceNumber` is then the
// bill's). Refused with `status` when the challan is unknown, cancelled, or
// already billed by another bill.
void billChallan(SqliteConnection& db, const std::string& companyId, const std::string& challanId,
                 const std::string& invoiceId, const std::string& invoiceNumber, int status);
// Frees the challan of a cancelled or deleted bill, when that bill is the one it names.
void unbillChallan(SqliteConnection& db, const std::string& companyId, const std::string& challanId,
                   const std::string& invoiceId);

// --- Purchase orders ---------------------------------------------------------
// A goods receipt against an order raises its lines' received quantities by
// the accepted `quantities` (product id, quantity) and moves its status on.
// Throws ApiError 422 for an order the company does not have or has cancelled.
void receiveAgainstOrder(SqliteConnection& db, const std::string& companyId, const std::string& purchaseOrderId,
                         const std::vector<std::pair<std::string, double>>& quantities);
// The undoing of a receipt against an order: lowers its lines' received
// quantities (latest lines first, never below 0) and moves its status back.
// An order that is no longer there is left alone.
void returnAgainstOrder(SqliteConnection& db, const std::string& companyId, const std::string& purchaseOrderId,
                        const std::vector<std::pair<std::string, double>>& quantities);
// The demo company's purchase orders, in each open and closed status.
std::size_t seedPurchaseOrders(SqliteConnection& db, const std::string& companyId);

// --- The pull's page --------------------------------------------------------
inline constexpr int PAGE_ROWS = 500;
inline constexpr int INVOICE_WINDOW_DAYS = 90;

}  // namespace kovo::standin
