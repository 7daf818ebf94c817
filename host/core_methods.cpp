#include "host/core_methods.h"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "core/app/base64.h"
#include "core/app/json_bounds.h"
#include "core/app/text.h"
#include "core/app/validation.h"
#include "core/records/bill_sources.h"
#include "core/records/doc_local.h"
#include "core/records/numbering.h"
#include "core/records/payloads.h"
#include "core/records/queries.h"
#include "core/records/server_files.h"
#include "core/records/service_invoices.h"
#include "core/session/issue.h"
#include "core/session/lifecycle.h"
#include "core/session/web_frame.h"
#include "core/store/database.h"
#include "core/sync/ops.h"

namespace kovo::host {

namespace {

using Handler = BridgeRegistry::Handler;

[[noreturn]] void wrongType(const char* name) {
  throw std::invalid_argument{std::string{"Parameter "} + name + " has the wrong type."};
}

template <class T>
T required(const Json& params, const char* name) {
  if (!params.is_object() || !params.contains(name) || params[name].is_null())
    throw std::invalid_argument{std::string{"Missing parameter: "} + name + "."};
  // A whole number must be one, and fit: the JSON library would truncate a
  // fraction and convert a number past T with undefined results.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (const auto n = wholeNumber<T>(params[name])) return *n;
    wrongType(name);
  } else {
    try {
      return params[name].get<T>();
    } catch (const Json::exception&) {
      wrongType(name);
    }
  }
}

// Only absence is forgiven: a missing key or null gives nullopt, but a value of the wrong type
// still throws through required. So {"limit": null} falls back to the caller's default, while
// {"limit": "ten"} is refused.
template <class T>
std::optional<T> optional(const Json& params, const char* name) {
  if (!params.is_object() || !params.contains(name) || params[name].is_null()) return std::nullopt;
  return required<T>(params, name);
}

// A search without a query runs with the empty string instead of failing.
std::string queryOf(const Json& params) { return optional<std::string>(params, "query").value_or(""); }

// Plain reads and writes of the database: run at once on the loop.
Handler atOnce(std::function<Json(const Json&)> body) {
  // The coroutine reads body through the lambda object, not from its own frame, so the Handler
  // must stay alive until the call has finished. Params is taken by value for the same reason: it
  // then lives in the coroutine's frame. The body has no way to suspend, so whatever it does holds
  // up the loop until it returns.
  return [body = std::move(body)](Json params) -> asio::awaitable<Json> { co_return body(params); };
}

// The two Json types keep their objects in different containers, so the payload is carried across
// as text. The dump throws if a string is not valid UTF-8, which stops such a payload before it
// reaches the session.
Json fromOrdered(const nlohmann::ordered_json& payload) { return Json::parse(payload.dump()); }

// Turns a file handed over as JSON into raw bytes. The name and the Base64 text are required,
// while the type may be missing and then stays empty for the receiver to deal with.
AttachmentFile attachmentFrom(const Json& file) {
  AttachmentFile out;
  out.name = required<std::string>(file, "name");
  out.type = optional<std::string>(file, "type");
  auto bytes = base64Decode(required<std::string>(file, "base64"));
  if (!bytes) throw std::invalid_argument{"The file's data is not Base64."};
  out.bytes = std::move(*bytes);
  return out;
}

// Builds the parts of a multipart form in the order they were given; an empty array gives an empty
// form. The presence of the base64 key alone decides what a part is, so {"name": "note", "value":
// "x"} becomes a text field with data x, and a part with base64 becomes a file.
std::vector<FormPart> formFrom(const Json& parts) {
  if (!parts.is_array()) throw std::invalid_argument{"Parameter form has the wrong type."};
  std::vector<FormPart> out;
  for (const auto& part : parts) {
    FormPart p;
    p.name = required<std::string>(part, "name");
    // A base64 key set to null still takes this branch and is then refused as missing, so a file
    // whose data was lost is not sent as an empty text field. A file part must also carry a
    // fileName.
    if (part.contains("base64")) {
      auto bytes = base64Decode(required<std::string>(part, "base64"));
      if (!bytes) throw std::invalid_argument{"The file's data is not Base64."};
      p.data = std::move(*bytes);
      p.fileName = required<std::string>(part, "fileName");
      p.contentType = optional<std::string>(part, "contentType");
    } else {
      // A text field with no value is sent as an empty string, but a value that is not a string is
      // refused, so numbers must arrive already written as text.
      p.data = optional<std::string>(part, "value").value_or("");
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The window operations run on the window thread; the coroutine waits on the
// app loop for the backend's answer.
asio::awaitable<WindowResult> onWindowThread(WindowHost& windows, WindowHost::Verb verb, WindowSpec spec) {
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [&windows, verb, spec = std::move(spec), executor](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    windows.perform(verb, std::move(spec), [shared, executor](WindowResult result) {
      asio::post(executor, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(WindowResult)>(std::move(initiate),
                                                                                             asio::use_awaitable);
}

// Both an unset windowHost function and one that returns null mean there is no window host, and
// both throw. It is asked on each call and not at registration, so a host that appears later is
// still found.
WindowHost& windowsOf(CoreServices& s) {
  WindowHost* windows = s.windowHost ? s.windowHost() : nullptr;
  if (windows == nullptr) throw std::runtime_error{"This till has no window of its own; the browser opens windows."};
  return *windows;
}

// Makes the handler for one window verb. Open reads the whole spec, while the other verbs use just
// the label to say which window is meant and leave the rest of the spec at its defaults.
Handler windowVerb(CoreServices& s, WindowHost::Verb verb) {
  return [&s, verb](Json params) -> asio::awaitable<Json> {
    WindowSpec spec;
    spec.label = required<std::string>(params, "label");
    if (verb == WindowHost::Verb::Open) {
      spec.url = required<std::string>(params, "url");
      spec.title = required<std::string>(params, "title");
      spec.width = required<int>(params, "width");
      spec.height = required<int>(params, "height");
      spec.resizable = optional<bool>(params, "resizable").value_or(true);
      spec.centred = optional<bool>(params, "centred").value_or(true);
    }
    // The parameters are read before the host is looked up, so a bad call gets its parameter error
    // even where there is no window host.
    WindowHost& windows = windowsOf(s);
    const WindowResult result = co_await onWindowThread(windows, verb, std::move(spec));
    // A failure comes back as text in the result, since it happened on the other thread, and is
    // turned into an exception here on the loop.
    if (result.error) throw std::runtime_error{*result.error};
    // Find is the one verb with an answer of its own, true or false. The others give Json{}, which
    // is null.
    if (verb == WindowHost::Verb::Find) co_return Json(result.exists);
    co_return Json{};
  };
}

// The refused op a form's corrected save takes the place of, when it names one.
std::optional<std::string> replacesOf(const Json& params) { return optional<std::string>(params, "replaces"); }

// Common end of the record saves: converts the built payload, waits for the session to take it and
// returns the SaveResult as Json. The strings and the payload come in by value because the
// coroutine may outlive the caller's own variables.
asio::awaitable<Json> saved(Session& session, std::string op, nlohmann::ordered_json payload,
                            std::optional<std::string> replaces) {
  Json body = fromOrdered(payload);
  const SaveResult result = co_await session.save(std::move(op), std::move(body), std::move(replaces));
  co_return Json(result);
}

// A customer or item: the id the payload carries (minted when the form had
// none), so the screen can refer to it before the queue drains.
asio::awaitable<Json> savedRecord(Session& session, std::string op, nlohmann::ordered_json payload,
                                  std::optional<std::string> replaces) {
  // The id must be copied out before the payload is moved into saved on the next line. A payload
  // without an id throws here, before anything has been given to the session.
  const std::string id = payload.at("id").get<std::string>();
  Json result = co_await saved(session, std::move(op), std::move(payload), std::move(replaces));
  co_return Json{{"id", id}, {"save", std::move(result)}};
}

void registerSession(BridgeRegistry& r, CoreServices& s) {
  r.add("app.info", atOnce([&s](const Json&) {
          const auto dataDir = s.config.dataDir;
          return Json{{"version", KOVO_VERSION},
                      {"serviceOrigin", s.config.serviceOrigin},
                      {"checkoutOrigin", s.config.checkoutOrigin},
                      {"dataDir", dataDir.string()},
                      {"dbPath", (dataDir / DB_FILENAME).string()},
                      {"mode", s.mode}};
        }));
  r.add("session.get", atOnce([&s](const Json&) { return Json(s.session.state()); }));
  // Both parameters are read before the wait, so a missing password is refused without a sign-in
  // being tried. The answer is null; the resulting state is read with session.get.
  r.add("session.signIn", [&s](Json p) -> asio::awaitable<Json> {
    auto identifier = required<std::string>(p, "identifier");
    auto password = required<std::string>(p, "password");
    co_await s.session.signIn(std::move(identifier), std::move(password));
    co_return Json{};
  });
  r.add("session.signOut", atOnce([&s](const Json&) {
          s.session.signOut();
          return Json{};
        }));
  r.add("session.sync", [&s](Json) -> asio::awaitable<Json> {
    co_await s.session.sync();
    co_return Json{};
  });
  // The general way to queue an op, with a payload the caller has built itself, where the records
  // methods build theirs from typed input. The op name is checked first, then bills are turned
  // away, then the payload must be an object; the session is not touched until all three have
  // passed.
  r.add("session.save", [&s](Json p) -> asio::awaitable<Json> {
    auto op = required<std::string>(p, "op");
    if (!ops::isQueueable(op)) throw std::invalid_argument{"Not an op this till queues: " + op};
    // A bill's number is minted in the same step that queues it, never handed in.
    if (op == ops::invoiceCreate) throw std::invalid_argument{"Bills are issued with records.issueInvoice."};
    Json payload = required<Json>(p, "payload");
    if (!payload.is_object()) throw std::invalid_argument{"Parameter payload has the wrong type."};
    auto replaces = replacesOf(p);
    const SaveResult result = co_await s.session.save(std::move(op), std::move(payload), std::move(replaces));
    co_return Json(result);
  });
  // The number is answered as a bare Json number. Parentheses matter in Json(n) here and
  // elsewhere, since braces around a single value can be read as a one-element array.
  r.add("session.retryQueue", [&s](Json) -> asio::awaitable<Json> {
    const std::int64_t n = co_await s.session.retryQueue();
    co_return Json(n);
  });
  r.add("queue.list", atOnce([&s](const Json&) { return Json(listOutbox(s.database.getDb())); }));
  r.add("queue.setAside", atOnce([&s](const Json& p) {
          s.session.setAside(required<std::string>(p, "requestId"));
          return Json{};
        }));
  r.add("queue.listSetAside", atOnce([&s](const Json&) { return Json(listSetAside(s.database.getDb())); }));
  r.add("session.refreshQueue", atOnce([&s](const Json&) {
          s.session.refreshQueue();
          return Json{};
        }));
}

void registerQueries(BridgeRegistry& r, CoreServices& s) {
  // Asks the database for its connection on each call, so no handler holds on to a connection that
  // was fetched at registration.
  auto db = [&s]() -> SqliteConnection& { return s.database.getDb(); };
  // The default of 50 stands in only for a missing or null limit; a limit of 0 is passed on as 0.
  r.add("queries.searchProducts", atOnce([db](const Json& p) {
          return Json(searchProducts(db(), queryOf(p), optional<std::int64_t>(p, "limit").value_or(50)));
        }));
  // A code with no match is an ordinary answer, null, and not an error, so the caller must check
  // for it.
  r.add("queries.productByCode", atOnce([db](const Json& p) {
          const auto row = productByCode(db(), required<std::string>(p, "code"));
          return row ? Json(*row) : Json{};
        }));
  r.add("queries.searchCustomers", atOnce([db](const Json& p) {
          return Json(searchCustomers(db(), queryOf(p), optional<std::int64_t>(p, "limit").value_or(50)));
        }));
  r.add("queries.listSalespersons", atOnce([db](const Json&) { return Json(listSalespersons(db())); }));
  r.add("queries.searchSuppliers", atOnce([db](const Json& p) {
          return Json(searchSuppliers(db(), queryOf(p), optional<std::int64_t>(p, "limit").value_or(50)));
        }));
  r.add("queries.listUnits", atOnce([db](const Json&) { return Json(listUnits(db())); }));
  r.add("queries.listHsnCodes", atOnce([db](const Json&) { return Json(listHsnCodes(db())); }));
  r.add("queries.listGodowns", atOnce([db](const Json&) { return Json(listGodowns(db())); }));
  // The godown may be left out here and then goes through as nullopt, whereas countableInGodown
  // insists on one. The default limits differ as well: 5000 rows here and 60 there.
  r.add("queries.stockInGodown", atOnce([db](const Json& p) {
          return Json(stockInGodown(db(), optional<std::string>(p, "godownId"), queryOf(p),
                                    optional<std::int64_t>(p, "limit").value_or(5000)));
        }));
  r.add("queries.countableInGodown", atOnce([db](const Json& p) {
          return Json(countableInGodown(db(), required<std::string>(p, "godownId"), queryOf(p),
                                        optional<std::int64_t>(p, "limit").value_or(60)));
        }));
  r.add("queries.listInvoices", atOnce([db, &s](const Json& p) {
          InvoiceListOpts opts;
          opts.q = optional<std::string>(p, "q").value_or("");
          opts.status = optional<std::string>(p, "status").value_or("");
          // The fallback is the limit InvoiceListOpts already holds, so that default is kept in
          // one place.
          opts.limit = optional<std::int64_t>(p, "limit").value_or(opts.limit);
          return Json(listInvoices(db(), s.clock, opts));
        }));
  r.add("queries.invoiceLines",
        atOnce([db](const Json& p) { return Json(invoiceLines(db(), required<std::string>(p, "invoiceId"))); }));
  r.add("queries.invoiceTotals", atOnce([db](const Json&) { return Json(invoiceTotals(db())); }));
  r.add("queries.listQueuedDocuments", atOnce([db](const Json& p) {
          return Json(listQueuedDocuments(db(), required<std::string>(p, "op"),
                                          optional<std::int64_t>(p, "limit").value_or(20)));
        }));
  r.add("queries.listSaleOrderLines", atOnce([db](const Json& p) {
          return Json(listSaleOrderLines(db(), required<std::string>(p, "saleOrderId")));
        }));
}

void registerNumbering(BridgeRegistry& r, CoreServices& s) {
  r.add("numbering.canBillOffline",
        atOnce([&s](const Json&) { return Json(canBillOffline(s.session.state().seriesCode)); }));
  // Spends a number without a bill: only for this computer's own series.
  r.add("numbering.next", atOnce([&s](const Json& p) {
          const auto series = required<std::string>(p, "seriesCode");
          if (series != s.session.state().seriesCode)
            throw std::invalid_argument{"Only this computer's own series is numbered here."};
          return Json(nextInvoiceNumber(s.database, s.clock, series));
        }));
  r.add("numbering.preview", atOnce([&s](const Json&) {
          const auto& series = s.session.state().seriesCode;
          if (!canBillOffline(series)) return Json{};
          return Json(previewInvoiceNumber(s.database, s.clock, *series));
        }));
  r.add("numbering.skipped", atOnce([&s](const Json&) {
          const auto skipped = lastSkippedNumbers(s.database);
          return skipped ? Json(*skipped) : Json{};
        }));
}

void registerRecords(BridgeRegistry& r, CoreServices& s) {
  r.add("records.billTotals",
        atOnce([](const Json& p) { return Json(billTotals(required<InvoiceInput>(p, "bill"))); }));
  r.add("records.issueInvoice", [&s](Json p) -> asio::awaitable<Json> {
    IssueRequest request;
    request.bill = required<InvoiceInput>(p, "bill");
    request.clientKey = required<std::string>(p, "clientKey");
    if (const auto files = optional<Json>(p, "files")) {
      if (!files->is_array()) throw std::invalid_argument{"Parameter files has the wrong type."};
      for (const Json& file : *files) request.files.push_back(attachmentFrom(file));
    }
    request.form = optional<Json>(p, "form");
    const IssuedBill bill = co_await issueInvoice(s.session, s.database, s.clock, std::move(request));
    co_return Json(bill);
  });
  r.add("records.correctInvoice", [&s](Json p) -> asio::awaitable<Json> {
    CorrectionRequest request;
    request.requestId = required<std::string>(p, "requestId");
    request.bill = required<InvoiceInput>(p, "bill");
    request.form = optional<Json>(p, "form");
    const IssuedBill bill = co_await correctInvoice(s.session, s.database, s.clock, std::move(request));
    co_return Json(bill);
  });
  r.add("records.issuedForm", atOnce([&s](const Json& p) {
          const auto form = issuedForm(s.database.getDb(), required<std::string>(p, "requestId"));
          return form ? *form : Json{};
        }));
  r.add("records.savePayment", [&s](Json p) -> asio::awaitable<Json> {
    auto payload = buildPaymentPayload(required<PaymentInput>(p, "payment"), s.clock);
    auto replaces = replacesOf(p);
    co_return co_await saved(s.session, ops::paymentCreate, std::move(payload), std::move(replaces));
  });
  r.add("records.saveCustomer", [&s](Json p) -> asio::awaitable<Json> {
    auto payload = buildCustomerPayload(required<CustomerInput>(p, "customer"));
    auto replaces = replacesOf(p);
    co_return co_await savedRecord(s.session, ops::customerCreate, std::move(payload), std::move(replaces));
  });
  r.add("records.saveQuickCustomer", [&s](Json p) -> asio::awaitable<Json> {
    auto payload = buildQuickCustomerPayload(required<QuickCustomerInput>(p, "customer"));
    auto replaces = replacesOf(p);
    co_return co_await savedRecord(s.session, ops::customerCreate, std::move(payload), std::move(replaces));
  });
  r.add("records.saveItem", [&s](Json p) -> asio::awaitable<Json> {
    auto payload = buildItemPayload(required<ItemInput>(p, "item"));
    auto replaces = replacesOf(p);
    co_return co_await savedRecord(s.session, ops::itemCreate, std::move(payload), std::move(replaces));
  });
  r.add("records.saveStockCount", [&s](Json p) -> asio::awaitable<Json> {
    auto payload = buildStockCountPayload(required<StockCountInput>(p, "count"), s.clock);
    auto replaces = replacesOf(p);
    co_return co_await saved(s.session, ops::stockCount, std::move(payload), std::move(replaces));
  });
  r.add("records.saveReceipt", [&s](Json p) -> asio::awaitable<Json> {
    auto payload = buildReceiptPayload(required<ReceiptInput>(p, "receipt"), s.clock);
    auto replaces = replacesOf(p);
    co_return co_await saved(s.session, ops::receiptCreate, std::move(payload), std::move(replaces));
  });
  r.add("records.saveDoc", [&s](Json p) -> asio::awaitable<Json> {
    const DocOp op = docOpFromName(required<std::string>(p, "op"));
    auto payload = buildDocPayload(op, required<DocInput>(p, "doc"), s.clock);
    auto replaces = replacesOf(p);
    co_return co_await saved(s.session, std::string{docOpName(op)}, std::move(payload), std::move(replaces));
  });
}

void registerDocLocal(BridgeRegistry& r, CoreServices& s) {
  auto db = [&s]() -> SqliteConnection& { return s.database.getDb(); };
  r.add("docLocal.stockByGodown", atOnce([db](const Json& p) {
          return Json(stockByGodown(db(), required<std::vector<std::string>>(p, "productIds")));
        }));
  r.add("docLocal.customerCredit",
        atOnce([db](const Json& p) { return Json(customerCredit(db(), required<std::string>(p, "customerId"))); }));
  r.add("docLocal.docSyncState",
        atOnce([db](const Json& p) { return Json(docSyncState(db(), required<std::string>(p, "requestId"))); }));
  r.add(
      "docLocal.inStockSerials", atOnce([db](const Json& p) {
        return Json(inStockSerials(db(), required<std::string>(p, "productId"), optional<std::string>(p, "godownId")));
      }));
  r.add("docLocal.queuedAgainstOrder", atOnce([db](const Json& p) {
          return Json(queuedAgainstOrder(db(), required<std::string>(p, "saleOrderId")));
        }));
  r.add("docLocal.openOrdersForChallan", atOnce([db](const Json&) { return Json(openOrdersForChallan(db())); }));
  r.add("docLocal.productsByIds", atOnce([db](const Json& p) {
          return Json(productsByIds(db(), required<std::vector<std::string>>(p, "ids")));
        }));
  r.add("docLocal.queuedPaymentsByInvoice", atOnce([db](const Json&) { return Json(queuedPaymentsByInvoice(db())); }));
  r.add("docLocal.saveLocalDraft", atOnce([db, &s](const Json& p) {
          const Json data = p.is_object() && p.contains("data") ? p["data"] : Json{};
          saveLocalDraft(db(), s.clock, required<std::string>(p, "kind"), required<std::string>(p, "id"),
                         required<std::string>(p, "title"), data);
          return Json{};
        }));
  r.add("docLocal.listLocalDrafts",
        atOnce([db](const Json& p) { return Json(listLocalDrafts(db(), required<std::string>(p, "kind"))); }));
  r.add("docLocal.deleteLocalDraft", atOnce([db](const Json& p) {
          deleteLocalDraft(db(), required<std::string>(p, "id"));
          return Json{};
        }));
  r.add("docLocal.cachedFulfilment", atOnce([&s](const Json& p) {
          const auto cached = cachedFulfilment(s.database, required<std::string>(p, "saleOrderId"));
          return cached ? Json(*cached) : Json{};
        }));
  r.add("docLocal.saveFulfilment", atOnce([&s](const Json& p) {
          saveFulfilment(s.database, required<std::string>(p, "saleOrderId"),
                         required<OrderFulfilment>(p, "fulfilment"));
          return Json{};
        }));
  r.add("docLocal.recentTransporters", atOnce([&s](const Json&) { return Json(recentTransporters(s.database)); }));
  r.add("docLocal.rememberTransporter", atOnce([&s](const Json& p) {
          rememberTransporter(s.database, required<std::string>(p, "name"));
          return Json{};
        }));
  r.add("docLocal.queueAttachment", atOnce([db, &s](const Json& p) {
          queueAttachment(db(), s.clock, required<std::string>(p, "requestId"), required<std::string>(p, "ownerType"),
                          attachmentFrom(required<Json>(p, "file")));
          return Json{};
        }));
  r.add("docLocal.listPendingAttachments", atOnce([db](const Json& p) {
          return Json(listPendingAttachments(db(), required<std::string>(p, "requestId")));
        }));
  r.add("docLocal.uploadAttachment", [&s](Json p) -> asio::awaitable<Json> {
    auto ownerType = required<std::string>(p, "ownerType");
    auto ownerId = required<std::string>(p, "ownerId");
    AttachmentFile file = attachmentFrom(required<Json>(p, "file"));
    if (static_cast<std::int64_t>(file.bytes.size()) > MAX_ATTACHMENT_BYTES)
      throw std::invalid_argument{"This file is larger than 15 MB and cannot be attached."};
    co_await uploadAttachment(s.api, std::move(ownerType), std::move(ownerId), std::move(file.name),
                              std::move(file.bytes), std::move(file.type));
    co_return Json{};
  });
  r.add("docLocal.flushPendingAttachments", [&s](Json) -> asio::awaitable<Json> {
    const std::int64_t sent = co_await s.session.attachments().flushPendingAttachments();
    co_return Json(sent);
  });
  r.add("docLocal.openPurchaseOrders", [&s](Json) -> asio::awaitable<Json> {
    const bool online = s.session.state().online;
    const OpenPoList list = co_await openPurchaseOrders(s.database, s.api, s.clock, online);
    co_return Json(list);
  });
  r.add("docLocal.purchaseOrderForGrn", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "purchaseOrderId");
    const bool online = s.session.state().online;
    const auto po = co_await purchaseOrderForGrn(s.database, s.api, s.clock, std::move(id), online);
    co_return po ? Json(*po) : Json{};
  });
}

void registerOnline(BridgeRegistry& r, CoreServices& s) {
  // Built here so the token never has to be handed to the document by itself.
  r.add("web.frameAddress", atOnce([&s](const Json& p) {
          const auto path = required<std::string>(p, "path");
          if (!path.starts_with("/")) throw std::invalid_argument{"A web screen's path starts with /."};
          return Json(frameAddress(s.api.getBaseUrl(), s.api.getToken(), path));
        }));
  // The doctype is read first, so leaving it out is an error even for a document without an id,
  // which otherwise gets null with no request made.
  r.add("lifecycle.state", [&s](Json p) -> asio::awaitable<Json> {
    auto doctype = required<std::string>(p, "doctype");
    auto id = optional<std::string>(p, "id");
    // A document only in the outbox has no state on the service: nothing to ask.
    if (!id || id->empty()) co_return Json{};
    co_return co_await lifecycleState(s.api, std::move(doctype), std::move(id));
  });
  // Unlike lifecycle.state, a missing id does not end the call: it is passed on as nullopt, and so
  // is a missing reason.
  r.add("lifecycle.run", [&s](Json p) -> asio::awaitable<Json> {
    auto doctype = required<std::string>(p, "doctype");
    auto id = optional<std::string>(p, "id");
    auto verb = required<std::string>(p, "verb");
    auto reason = optional<std::string>(p, "reason");
    co_return co_await lifecycleRun(s.api, std::move(doctype), std::move(id), std::move(verb), std::move(reason));
  });
  r.add("files.list", [&s](Json p) -> asio::awaitable<Json> {
    auto ownerType = required<std::string>(p, "ownerType");
    auto ownerId = required<std::string>(p, "ownerId");
    const std::vector<DocFile> files = co_await listServerFiles(s.api, std::move(ownerType), std::move(ownerId));
    co_return Json(files);
  });
  // JSON strings hold text, not raw bytes, so the file travels as Base64 beside its content type.
  // The PDF and fetchBytes methods answer in the same shape.
  r.add("files.download", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    const FileBytes file = co_await downloadServerFile(s.api, std::move(id));
    co_return Json{{"base64", base64Encode(file.bytes)}, {"contentType", file.contentType}};
  });
  r.add("invoices.searchDue", [&s](Json p) -> asio::awaitable<Json> {
    auto q = required<std::string>(p, "q");
    const std::vector<DueInvoice> due = co_await searchDueInvoices(s.api, std::move(q));
    co_return Json(due);
  });
  r.add("invoices.pdf", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    const FileBytes file = co_await invoicePdf(s.api, std::move(id));
    co_return Json{{"base64", base64Encode(file.bytes)}, {"contentType", file.contentType}};
  });
  r.add("invoices.detail", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    co_return Json(co_await invoiceDetail(s.api, std::move(id)));
  });
  r.add("invoices.audit", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    const std::vector<AuditRow> rows = co_await invoiceAudit(s.api, std::move(id));
    co_return Json(rows);
  });
  r.add("invoices.sendEmail", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    auto to = optional<std::string>(p, "to");
    co_await sendInvoiceEmail(s.api, std::move(id), std::move(to));
    co_return Json{};
  });
  r.add("invoices.whatsapp", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    co_return Json(co_await sendInvoiceWhatsApp(s.api, std::move(id)));
  });
  r.add("orders.invoiced", [&s](Json p) -> asio::awaitable<Json> {
    auto saleOrderId = required<std::string>(p, "saleOrderId");
    co_return Json(co_await orderInvoiced(s.api, std::move(saleOrderId)));
  });
  r.add("challans.find", [&s](Json p) -> asio::awaitable<Json> {
    auto number = required<std::string>(p, "number");
    const auto challan = co_await findChallan(s.api, std::move(number));
    co_return challan ? Json(*challan) : Json{};
  });
  r.add("files.delete", [&s](Json p) -> asio::awaitable<Json> {
    auto id = required<std::string>(p, "id");
    co_await deleteServerFile(s.api, std::move(id));
    co_return Json{};
  });
  // Makes the handler for one HTTP method, so the five api calls share the same path check and
  // body rule. The method name is copied into each handler, since the parameter is gone once
  // withBody returns.
  auto withBody = [&s](std::string method) -> Handler {
    return [&s, method](Json p) -> asio::awaitable<Json> {
      auto path = required<std::string>(p, "path");
      checkApiPath(path);
      std::optional<Json> body;
      // A missing body and a null body both go out as no body at all, so a caller cannot send a
      // literal JSON null. Other values, including false, 0 and an empty object, are sent.
      if (p.contains("body") && !p["body"].is_null()) body = p["body"];
      co_return co_await s.api.request(method, std::move(path), std::move(body));
    };
  };
  r.add("api.get", withBody("GET"));
  r.add("api.post", withBody("POST"));
  r.add("api.put", withBody("PUT"));
  r.add("api.patch", withBody("PATCH"));
  r.add("api.del", withBody("DELETE"));
  r.add("api.fetchBytes", [&s](Json p) -> asio::awaitable<Json> {
    auto path = required<std::string>(p, "path");
    checkApiPath(path);
    const FileBytes file = co_await s.api.fetchBytes(std::move(path));
    co_return Json{{"base64", base64Encode(file.bytes)}, {"contentType", file.contentType}};
  });
  // The path is checked before the form is decoded, so a refused path costs no decoding of files.
  r.add("api.uploadForm", [&s](Json p) -> asio::awaitable<Json> {
    auto path = required<std::string>(p, "path");
    checkApiPath(path);
    auto form = formFrom(required<Json>(p, "form"));
    co_return co_await s.api.uploadForm(std::move(path), std::move(form));
  });
}

void registerWindows(BridgeRegistry& r, CoreServices& s) {
  r.add("window.open", windowVerb(s, WindowHost::Verb::Open));
  r.add("window.find", windowVerb(s, WindowHost::Verb::Find));
  r.add("window.show", windowVerb(s, WindowHost::Verb::Show));
  r.add("window.focus", windowVerb(s, WindowHost::Verb::Focus));
  r.add("window.close", windowVerb(s, WindowHost::Verb::Close));
}

}  // namespace

// Throws ValidationError unless the path stays under the service's API, and returns silently
// otherwise. The api methods call it before they hand a path to the API client, and a new method
// that takes a path from its caller must do the same.
void checkApiPath(const std::string& path) {
  const auto refuse = [] { throw ValidationError{"path", "Not a path under the service's API."}; };
  // The path must start with exactly one slash. A URL reference that begins with two is read as
  // naming another host, so //other/x would not be a path at all.
  if (path.empty() || path[0] != '/' || path.starts_with("//")) refuse();
  // What a URL cannot hold as it is (blanks, controls, other scripts) is the
  // caller's mistake, not a line that is down.
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses the space and everything below it, DEL and every byte above it, and a few printable
    // characters. The # is among them because it would cut the rest off as a fragment. The percent
    // sign and the question mark pass, so %20 and a query string can be used.
    if (byte <= 0x20 || byte >= 0x7f || std::string_view{"\\#\"<>`{}|^"}.find(c) != std::string_view::npos) refuse();
  }
  // Dot segments (plain or percent-encoded) would be resolved before sending
  // and leave the API base.
  const std::string_view route{path.data(), std::min(path.find('?'), path.size())};
  // Starts after the leading slash. The route stops at the first question mark, so dots in a
  // query, as in /a?next=../b, are left alone.
  std::size_t start = 1;
  // The comparison includes the end so that a trailing slash yields one last empty segment, which
  // is allowed. Each pass moves start beyond the slash it found, or beyond the end of the route,
  // which ends the loop.
  while (start <= route.size()) {
    const std::size_t end = std::min(route.find('/', start), route.size());
    std::string segment{route.substr(start, end - start)};
    // Decodes every encoded dot, in either letter case, before comparing. The segment %2E%2e
    // becomes .%2e and then .., which is refused, while v1%2e2 becomes v1.2 and passes. Each
    // replacement shortens the segment by two characters, so the loop ends.
    for (std::size_t at; (at = asciiLower(segment).find("%2e")) != std::string::npos;) segment.replace(at, 3, ".");
    if (segment == "." || segment == "..") refuse();
    start = end + 1;
  }
}

// Only registers: the services are first used when a handler is called, so parts of them may still
// be set up after this returns. A new method belongs in the group whose services it uses.
void registerCoreMethods(BridgeRegistry& registry, CoreServices& services) {
  registerSession(registry, services);
  registerQueries(registry, services);
  registerNumbering(registry, services);
  registerRecords(registry, services);
  registerDocLocal(registry, services);
  registerOnline(registry, services);
  registerWindows(registry, services);
}

}  // namespace kovo::host
