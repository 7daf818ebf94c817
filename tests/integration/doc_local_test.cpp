// Files waiting for their documents, and purchase orders remembered for
// receiving offline, against the real stand-in.
#include "core/records/doc_local.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/records/payloads.h"
#include "core/records/server_files.h"
#include "core/sync/engine.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

using nlohmann::json;

class DocLocalOnlineTest : public testing::StandinSuite {
 protected:
  // As if the push had already recorded what the request became.
  void synced(const std::string& requestId, const std::string& recordId) {
    till.db().run("INSERT INTO synced_refs (request_id, op, record_id, number, synced_at) VALUES (?, ?, ?, ?, ?);",
                  {requestId, "saleorder.create", recordId, "SO-00001", till.clock.nowIso()});
  }
  void queueFiles(const std::string& requestId, int n) {
    for (int i = 1; i <= n; ++i)
      queueAttachment(till.db(), till.clock, requestId, "SALE_ORDER",
                      {"scan-" + std::to_string(i) + ".pdf", "application/pdf", "%PDF page " + std::to_string(i)});
  }
  json filesOn(const std::string& ownerType, const std::string& ownerId) {
    return till.run(till.api->get("/documents?ownerType=" + ownerType + "&ownerId=" + ownerId));
  }
  std::int64_t flush() { return till.run(sender.flushPendingAttachments()); }

  OpenPoList openPos(bool online) { return till.run(openPurchaseOrders(till.database, *till.api, till.clock, online)); }
  std::optional<PoForGrn> po(const std::string& id, bool online) {
    return till.run(purchaseOrderForGrn(till.database, *till.api, till.clock, id, online));
  }
  std::vector<std::string> numbers(const OpenPoList& list) {
    std::vector<std::string> out;
    for (const OpenPo& p : list.rows) out.push_back(p.orderNumber);
    return out;
  }
  std::string queueReceipt(const std::string& purchaseOrderId, double quantity) {
    const json payload{
        {"supplierId", "sup-001"},
        {"receiptDate", "2026-12-15T06:30:00.000Z"},
        {"purchaseOrderId", purchaseOrderId},
        {"godownId", "gd-main"},
        {"items", {{{"productId", "item-0021"}, {"quantity", quantity}, {"rate", 150}, {"gstRate", 18}}}}};
    return enqueue(till.db(), till.clock, "purchase.receipt.create", payload);
  }

  AttachmentSender sender{till.database, *till.api};
};

TEST_F(DocLocalOnlineTest, FilesGoOnceTheirDocumentHasSyncedTenAtATime) {
  const json order{{"customerId", "cust-0002"},
                   {"orderDate", "2026-12-15T06:30:00.000Z"},
                   {"items", {{{"productId", "item-0031"}, {"quantity", 2}, {"rate", 100}, {"gstRate", 18}}}}};
  const std::string requestId = enqueue(till.db(), till.clock, "saleorder.create", order);
  queueFiles(requestId, 12);
  EXPECT_EQ(flush(), 0);  // the order is still only in the queue
  EXPECT_EQ(listPendingAttachments(till.db(), requestId).size(), 12u);

  ASSERT_FALSE(till.sync(device).error);
  const DocSyncState state = docSyncState(till.db(), requestId);
  ASSERT_EQ(state.state, DocSyncState::State::Synced);
  EXPECT_EQ(flush(), 10);
  EXPECT_EQ(listPendingAttachments(till.db(), requestId).size(), 2u);
  EXPECT_EQ(flush(), 2);
  EXPECT_TRUE(listPendingAttachments(till.db(), requestId).empty());
  EXPECT_EQ(flush(), 0);

  std::map<std::string, std::size_t> sizes;
  for (const json& f : filesOn("SALE_ORDER", *state.recordId)) {
    sizes[f["fileName"].get<std::string>()] = f["fileSize"].get<std::size_t>();
    EXPECT_EQ(f["label"], f["fileName"]);
    EXPECT_EQ(f["category"], "Sale Order");
    EXPECT_EQ(f["mimeType"], "application/pdf");
  }
  ASSERT_EQ(sizes.size(), 12u);  // each file once
  EXPECT_EQ(sizes["scan-1.pdf"], std::string{"%PDF page 1"}.size());
  EXPECT_EQ(sizes["scan-12.pdf"], std::string{"%PDF page 12"}.size());
}

TEST_F(DocLocalOnlineTest, ARefusedUploadIsKeptWithTheServicesWordsAndDoesNotStopTheOthers) {
  synced("req-gone", "so-9999");  // the service has no such order
  synced("req-ok", "so-0001");
  queueFiles("req-gone", 1);
  queueFiles("req-ok", 1);
  EXPECT_EQ(flush(), 1);
  EXPECT_EQ(filesOn("SALE_ORDER", "so-0001").size(), 1u);
  const auto kept = listPendingAttachments(till.db(), "req-gone");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].lastError, "There is no such record to attach the file to.");

  // Tried again at the next flush, and the error is replaced by the newer one.
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/documents"}, {"status", 503}, {"body", R"({"error":"Storage is full."})"}});
  EXPECT_EQ(flush(), 0);
  EXPECT_EQ(listPendingAttachments(till.db(), "req-gone")[0].lastError, "Storage is full.");
}

// A saved document's server files through the core: listed, fetched as
// stored, deleted; owner and file ids never leave their place in the request.
TEST_F(DocLocalOnlineTest, ServerFilesAreListedFetchedAndDeletedWithTheirIdsEncoded) {
  // The suite's service is shared: files other tests attached to the order stay listed before ours.
  const std::size_t before = till.run(listServerFiles(*till.api, "SALE_ORDER", "so-0001")).size();
  const std::string pdf = std::string("%PDF\0\x01\xfe", 7) + "body";
  till.run(uploadAttachment(*till.api, "SALE_ORDER", "so-0001", "scan.pdf", pdf, "application/pdf"));
  till.run(uploadAttachment(*till.api, "SALE_ORDER", "so-0001", "photo.jpg", "jpeg", "image/jpeg"));

  std::vector<DocFile> files = till.run(listServerFiles(*till.api, "SALE_ORDER", "so-0001"));
  ASSERT_EQ(files.size(), before + 2);
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(files[0].fileName, "scan.pdf");
  EXPECT_EQ(files[0].label, "scan.pdf");
  EXPECT_EQ(files[0].mimeType, "application/pdf");
  EXPECT_EQ(files[0].fileSize, static_cast<std::int64_t>(pdf.size()));
  EXPECT_FALSE(files[0].uploadedAt.empty());

  const FileBytes bytes = till.run(downloadServerFile(*till.api, files[0].id));
  EXPECT_EQ(bytes.bytes, pdf);
  EXPECT_EQ(bytes.contentType, "application/pdf");

  till.run(deleteServerFile(*till.api, files[0].id));
  std::vector<DocFile> left = till.run(listServerFiles(*till.api, "SALE_ORDER", "so-0001"));
  ASSERT_EQ(left.size(), before + 1);
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(left[0].fileName, "photo.jpg");

  const auto apiStatus = [&](auto call) {
    try {
      till.run(call());
    } catch (const ApiError& e) {
      return e.status();
    }
    return 0;
  };
  // A deleted file, and ids that would climb to another file or route, are no file at all.
  EXPECT_EQ(apiStatus([&] { return deleteServerFile(*till.api, files[0].id); }), 404);
  for (const std::string& odd : {"../documents/" + left[0].id, left[0].id + "/download", std::string{".."},
                                 left[0].id + "?x=1"}) {
    SCOPED_TRACE(odd);
    EXPECT_EQ(apiStatus([&] { return downloadServerFile(*till.api, odd); }), 404);
    EXPECT_EQ(apiStatus([&] { return deleteServerFile(*till.api, odd); }), 404);
  }
  ASSERT_EQ(till.run(listServerFiles(*till.api, "SALE_ORDER", "so-0001")).size(), before + 1);
  // An owner id with query characters stays one value of the query.
  EXPECT_TRUE(till.run(listServerFiles(*till.api, "SALE_ORDER", "so-0001&ownerType=INVOICE")).empty());
  EXPECT_THROW(till.run(listServerFiles(*till.api, "QUOTATION", "so-0001")), std::invalid_argument);
}

TEST_F(DocLocalOnlineTest, OverlappingFlushesSendEachFileOnce) {
  using namespace asio::experimental::awaitable_operators;
  synced("req-slow", "so-0002");
  queueFiles("req-slow", 3);
  standin->admin("POST", "/__admin/latency", {{"path", "/api/v1/documents"}, {"ms", 300}});
  auto first = sender.flushPendingAttachments();
  auto second = sender.flushPendingAttachments();
  const auto [a, b] = till.run(std::move(first) && std::move(second));
  EXPECT_EQ(a + b, 3);
  EXPECT_EQ(filesOn("SALE_ORDER", "so-0002").size(), 3u);
  EXPECT_TRUE(listPendingAttachments(till.db(), "req-slow").empty());
}

TEST_F(DocLocalOnlineTest, OpenPurchaseOrdersFromBothStatusesAndTheCopyKeptHere) {
  // Never asked online, or a kept copy that cannot be read: nothing to show.
  for (const char* kept : {"", "{not json", "[]"}) {
    if (*kept) till.database.setMeta("grn.openPos", std::string{kept});
    const OpenPoList none = openPos(false);
    EXPECT_TRUE(none.rows.empty()) << kept;
    EXPECT_FALSE(none.at) << kept;
  }

  const OpenPoList both = openPos(true);
  // Newest first; the received order is not open.
  EXPECT_EQ(numbers(both), (std::vector<std::string>{"PO-00003", "PO-00001", "PO-00005", "PO-00002"}));
  EXPECT_EQ(both.at, till.clock.nowIso());
  const OpenPo& first = both.rows[1];
  EXPECT_EQ(first.id, "po-00001");
  EXPECT_EQ(first.supplierId, "sup-001");
  EXPECT_EQ(first.supplierName, "Metro Mobile Distributors");
  EXPECT_EQ(first.status, "ORDERED");
  EXPECT_EQ(first.orderDate.size(), 24u);
  EXPECT_TRUE(first.expectedDate);
  EXPECT_GT(first.grandTotal, 0);
  EXPECT_EQ(json(openPos(false)), json(both));

  // One of the two refused: the other's orders are given and kept.
  till.clock.advance(std::chrono::minutes{5});
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/purchase-orders?status=PARTIALLY_RECEIVED"}, {"status", 500}, {"body", "{}"}});
  const OpenPoList one = openPos(true);
  EXPECT_EQ(numbers(one), (std::vector<std::string>{"PO-00003", "PO-00001"}));
  EXPECT_EQ(one.at, till.clock.nowIso());
  EXPECT_EQ(json(openPos(false)), json(one));

  // Neither answered: the kept list, unchanged.
  till.clock.advance(std::chrono::minutes{5});
  standin->admin("POST", "/__admin/status", {{"path", "/api/v1/purchase-orders"}, {"status", 503}, {"body", "{}"}});
  EXPECT_EQ(json(openPos(true)), json(one));
}

TEST_F(DocLocalOnlineTest, APurchaseOrderOnlineIsKeptAndOfflineCountsQueuedReceipts) {
  EXPECT_FALSE(po("po-00001", false));  // never opened online here
  till.database.setMeta("grn.po.po-00001", std::string{"{\"lines\": ["});
  EXPECT_FALSE(po("po-00001", false));

  const auto online = po("po-00001", true);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->orderNumber, "PO-00001");
  EXPECT_EQ(online->supplierId, "sup-001");
  EXPECT_EQ(online->supplierName, "Metro Mobile Distributors");
  EXPECT_EQ(online->supplierStateCode, "27");
  EXPECT_EQ(online->status, "ORDERED");
  EXPECT_EQ(online->godownId, "gd-main");
  EXPECT_EQ(online->at, till.clock.nowIso());
  ASSERT_EQ(online->lines.size(), 2u);
  const PoLine& charger = online->lines[1];
  EXPECT_EQ(charger.productId, "item-0021");
  EXPECT_FALSE(charger.name.empty());
  EXPECT_TRUE(charger.sku);
  EXPECT_EQ(charger.unit, "PCS");
  EXPECT_EQ(charger.ordered, 10);
  EXPECT_EQ(charger.received, 0);
  EXPECT_EQ(charger.pending, 10);
  EXPECT_GT(charger.rate, 0);
  EXPECT_EQ(charger.gstRate, 18);

  struct Case {
    double queued;  // in total, on receipts still in the queue
    double received;
    double pending;
  };
  std::vector<std::string> queuedIds;
  for (const Case& c : std::vector<Case>{{4, 4, 6}, {12, 12, 0}}) {
    SCOPED_TRACE(c.queued);
    queuedIds.push_back(queueReceipt("po-00001", c.queued - (queuedIds.empty() ? 0 : 4)));
    for (bool isOnline : {false, true}) {
      const auto adjusted = po("po-00001", isOnline);
      ASSERT_TRUE(adjusted);
      EXPECT_EQ(adjusted->lines[1].received, c.received);
      EXPECT_EQ(adjusted->lines[1].pending, c.pending);
      EXPECT_EQ(adjusted->lines[0].pending, 5);  // nothing queued for the phone
    }
    // The copy kept here holds the service's own figures.
    const auto kept = json::parse(*till.database.getMeta("grn.po.po-00001"));
    EXPECT_EQ(kept["lines"][1]["pending"], 10);
  }
  queueReceipt("po-00002", 7);  // another order's receipt does not count here
  EXPECT_EQ(po("po-00001", false)->lines[1].pending, 0);

  // Once the receipts reach the service its figures say so, and nothing is taken off twice.
  ASSERT_FALSE(till.sync(device).error);
  ASSERT_EQ(till.count("outbox"), 0);
  const auto after = po("po-00001", true);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, "PARTIALLY_RECEIVED");
  EXPECT_EQ(after->lines[1].received, 12);
  EXPECT_EQ(after->lines[1].pending, 0);
  EXPECT_EQ(after->lines[0].pending, 5);
}

TEST_F(DocLocalOnlineTest, AnOrderIdStaysOneSegmentOfThePath) {
  // Unencoded, the dots would be squashed away and another order's detail read and kept under this id.
  EXPECT_FALSE(po("../purchase-orders/po-00001", true));
  EXPECT_FALSE(till.database.getMeta("grn.po.../purchase-orders/po-00001"));
  ASSERT_TRUE(po("po-00001", true));
}

// The service resets this till's cursor in the very cycle whose push landed a
// bill: what the bill became must outlive the wipe, or its file waits for ever
// and the bill reads as never sent.
TEST_F(DocLocalOnlineTest, AResetInTheCycleThatLandedABillKeepsWhatItBecame) {
  ASSERT_FALSE(till.sync(device).error);  // a cursor is held, so the reset wipes
  const auto product = till.db().getFirst(
      "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 ORDER BY id LIMIT 1;");
  ASSERT_TRUE(product);
  InvoiceInput bill;
  bill.customerId = "cust-0001";
  bill.godownId = "gd-main";
  BillLineInput line;
  line.productId = *product->text("id");
  line.quantity = 1;
  line.rate = 100;
  line.gstRate = 18;
  bill.lines.push_back(line);
  const std::string number = "INV-2026-R1-0007";
  const std::string requestId =
      enqueue(till.db(), till.clock, "invoice.create", json::parse(buildInvoicePayload(bill, number, till.clock).dump()));
  queueAttachment(till.db(), till.clock, requestId, "INVOICE", {"signed-copy.pdf", "application/pdf", "%PDF signed"});
  standin->admin("POST", "/__admin/reset-device", {{"deviceId", device}});

  const SyncOutcome outcome = till.sync(device);
  EXPECT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(outcome.pushed, 1);
  EXPECT_TRUE(outcome.reset);
  const DocSyncState state = docSyncState(till.db(), requestId);
  EXPECT_EQ(state.state, DocSyncState::State::Synced);
  EXPECT_EQ(state.number, number);
  ASSERT_TRUE(state.recordId);
  EXPECT_EQ(flush(), 1);
  EXPECT_EQ(till.count("pending_attachments"), 0);
  EXPECT_EQ(filesOn("INVOICE", *state.recordId).size(), 1u);
}

}  // namespace
}  // namespace kovo
