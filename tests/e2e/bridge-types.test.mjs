// Every core bridge method, called over serve mode's bridge against the real
// stand-in, answers exactly its declared type in bridge/methods.json: the
// C++ replies and the generated TypeScript client cannot drift apart. A
// method added to the declaration without an input here fails the test.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { checkValue, declarationNode, parseType } from "../../tools/bridge_types.mjs";
import { ROOT, Stack, adminCall, startServe, startStandin } from "./harness.mjs";

const schema = JSON.parse(readFileSync(join(ROOT, "bridge/methods.json"), "utf8"));
const types = schema.types;

// Methods not called here, each with the reason.
const EXEMPT = {
  "session.signOut": "ends the session every later call needs (and is refused while anything is queued)",
  "window.open": "needs the native window; serve mode has none",
  "window.find": "needs the native window; serve mode has none",
  "window.show": "needs the native window; serve mode has none",
  "window.focus": "needs the native window; serve mode has none",
  "window.close": "needs the native window; serve mode has none",
};

const PNG_BASE64 = Buffer.from("\x89PNG\r\n\x1a\n drift").toString("base64");
const today = new Date().toISOString().slice(0, 10);
const line = { productId: "item-0031", quantity: 1, rate: 100, discountPercent: 0, gstRate: 18 };
const bill = { customerId: "cust-0004", lines: [line], invoiceType: "CASH" };

// In the order they run; `params` may read what earlier calls left in `ctx`.
// `error` names the kind of failure a call is expected to answer with (its
// reply is then checked as an error record).
const CASES = [
  ["app.info", {}],
  ["session.get", {}],
  ["session.sync", {}],
  ["session.refreshQueue", {}],
  ["queue.list", {}],
  ["queue.setAside", (ctx) => ({ requestId: ctx.stuckRequestId })],
  ["queue.listSetAside", {}],
  ["queries.searchProducts", { query: "a", limit: 5 }],
  ["queries.productByCode", { code: "ITEM-0031" }],
  ["queries.searchCustomers", { query: "a", limit: 5 }],
  ["queries.listSalespersons", {}],
  ["queries.searchSuppliers", { query: "", limit: 5 }],
  ["queries.listUnits", {}],
  ["queries.listHsnCodes", {}],
  ["queries.listGodowns", {}],
  ["queries.stockInGodown", { godownId: "gd-main", limit: 5 }],
  ["queries.countableInGodown", { godownId: "gd-main", limit: 5 }],
  ["queries.listInvoices", { limit: 5 }],
  ["queries.invoiceLines", (ctx) => ({ invoiceId: ctx.invoiceId })],
  ["queries.invoiceTotals", {}],
  ["queries.listSaleOrderLines", { saleOrderId: "so-0001" }],
  ["numbering.canBillOffline", {}],
  ["numbering.preview", {}],
  ["numbering.skipped", {}],
  ["numbering.next", (ctx) => ({ seriesCode: ctx.seriesCode })],
  ["records.billTotals", { bill }],
  ["records.issueInvoice", { bill, clientKey: randomUUID(), files: [{ name: "slip.png", type: "image/png", base64: PNG_BASE64 }], form: { draftId: "drift" } }],
  ["records.issuedForm", (ctx) => ({ requestId: ctx.billRequestId })],
  // The bill was taken, or waits unrefused: either way there is nothing to correct.
  ["records.correctInvoice", (ctx) => ({ requestId: ctx.billRequestId, bill }), { error: "ValidationError" }],
  ["records.savePayment", (ctx) => ({ payment: { invoiceId: ctx.invoiceId, amount: 1, paymentDate: today } })],
  ["records.saveCustomer", { customer: { customerName: "Drift Traders", phone: "9800000001", creditLimit: "5000" } }],
  ["records.saveQuickCustomer", { customer: { customerName: "Drift Quick", gstin: "27AAAAA0000A1Z2" } }],
  ["records.saveItem", { item: { name: "Drift item", sellingPrice: 10, taxRate: 18 } }],
  ["records.saveStockCount", { count: { godownId: "gd-main", lines: [{ productId: "item-0031", countedQty: 5, countedAgainstQty: 5 }] } }],
  ["records.saveReceipt", { receipt: { supplierId: "sup-001", receiptDate: today, godownId: "gd-main", lines: [{ productId: "item-0031", received: 1, rate: 50 }] } }],
  ["records.saveDoc", { op: "quotation.create", doc: { customerId: "cust-0004", lines: [line], docDate: today, taxInclusive: false } }],
  ["session.save", { op: "customer.create", payload: { id: randomUUID(), customerName: "Drift Saved" } }],
  ["queries.listQueuedDocuments", { op: "quotation.create", limit: 5 }],
  ["session.retryQueue", {}],
  ["docLocal.stockByGodown", { productIds: ["item-0031", "item-0032"] }],
  ["docLocal.customerCredit", { customerId: "cust-0004" }],
  ["docLocal.docSyncState", (ctx) => ({ requestId: ctx.billRequestId })],
  ["docLocal.inStockSerials", { productId: "item-0031", godownId: null }],
  ["docLocal.queuedAgainstOrder", { saleOrderId: "so-0001" }],
  ["docLocal.openOrdersForChallan", {}],
  ["docLocal.productsByIds", { ids: ["item-0031"] }],
  ["docLocal.queuedPaymentsByInvoice", {}],
  ["docLocal.saveLocalDraft", { kind: "grn", id: "draft-1", title: "Drift draft", data: { lines: [1, 2] } }],
  ["docLocal.listLocalDrafts", { kind: "grn" }],
  ["docLocal.deleteLocalDraft", { id: "draft-1" }],
  ["docLocal.saveFulfilment", { saleOrderId: "so-0001", fulfilment: { at: new Date().toISOString(), shippingAddress: null, delivered: { "item-0031": 1 } } }],
  ["docLocal.cachedFulfilment", { saleOrderId: "so-0001" }],
  ["docLocal.rememberTransporter", { name: "Drift Roadways" }],
  ["docLocal.recentTransporters", {}],
  ["docLocal.queueAttachment", { requestId: "req-drift", ownerType: "SALE_ORDER", file: { name: "po.png", type: "image/png", base64: PNG_BASE64 } }],
  ["docLocal.listPendingAttachments", { requestId: "req-drift" }],
  ["docLocal.uploadAttachment", { ownerType: "SALE_ORDER", ownerId: "so-0001", file: { name: "pod.png", type: "image/png", base64: PNG_BASE64 } }],
  ["docLocal.flushPendingAttachments", {}],
  ["docLocal.openPurchaseOrders", {}],
  ["docLocal.purchaseOrderForGrn", { purchaseOrderId: "po-00001" }],
  ["web.frameAddress", { path: "/dashboard" }],
  ["files.list", { ownerType: "SALE_ORDER", ownerId: "so-0001" }],
  ["files.download", (ctx) => ({ id: ctx.fileId })],
  ["invoices.searchDue", { q: " patil " }],
  ["invoices.pdf", { id: "inv-000460" }],
  ["invoices.detail", (ctx) => ({ id: ctx.billRecordId })],
  ["invoices.sendEmail", (ctx) => ({ id: ctx.billRecordId, to: " drift@buyer.test " })],
  ["invoices.whatsapp", (ctx) => ({ id: ctx.billRecordId })],
  ["invoices.audit", (ctx) => ({ id: ctx.billRecordId })],
  ["orders.invoiced", { saleOrderId: "so-0001" }],
  ["challans.find", (ctx) => ({ number: ctx.challanNumber })],
  ["api.get", { path: "/auth/me" }],
  ["api.post", { path: "/sync/devices", body: { label: "Windows till", platform: "windows" } }],
  ["api.put", { path: "/company", body: {} }, { error: "ApiError" }],
  ["api.patch", { path: "/company", body: {} }, { error: "ApiError" }],
  ["api.fetchBytes", (ctx) => ({ path: `/documents/${ctx.fileId}/download` })],
  ["api.uploadForm", { path: "/documents", form: [{ name: "ownerType", value: "SALE_ORDER" }, { name: "ownerId", value: "so-0001" }, { name: "file", fileName: "extra.png", contentType: "image/png", base64: PNG_BASE64 }] }],
  ["api.del", (ctx) => ({ path: `/documents/${ctx.extraFileId}` })],
  ["files.delete", (ctx) => ({ id: ctx.fileId })],
  ["lifecycle.state", (ctx) => ({ doctype: "sales-invoice", id: ctx.billRecordId })],
  ["lifecycle.run", (ctx) => ({ doctype: "sales-invoice", id: ctx.billRecordId, verb: "cancel", reason: "Drift check" })],
];

// What later calls need from earlier replies.
function learn(ctx, method, result) {
  if (method === "session.get") ctx.seriesCode = result.seriesCode;
  if (method === "records.issueInvoice") ctx.billRequestId = result.requestId;
  if (method === "files.list") ctx.fileId = result[0]?.id;
  if (method === "api.uploadForm") ctx.extraFileId = result?.id;
  if (method === "challans.find") ctx.challanFound = result !== null;
}

const ERROR_RECORD = parseType('{ kind: "OfflineError" | "ApiError" | "LocalDbError" | "ValidationError" | "Error"; message: string; status?: number; field?: string }');

describe("bridge replies match their declared types", () => {
  const stack = new Stack();
  let call;
  let standin;

  before(async () => {
    standin = await startStandin(stack);
    const serve = await startServe(stack, standin.origin);
    const url = new URL(serve.url);
    const key = new URLSearchParams(url.hash.slice(1)).get("key");
    let id = 0;
    call = async (method, params) => {
      const response = await fetch(new URL("/bridge", url), {
        method: "POST",
        headers: { "X-Kovo-Key": key, "Content-Type": "application/json" },
        body: JSON.stringify({ id: ++id, method, params }),
      });
      assert.equal(response.status, 200, `${method}: HTTP ${response.status}`);
      return response.json();
    };
    const signIn = await call("session.signIn", { identifier: "owner@demo.test", password: standin.password });
    assert.deepEqual(signIn, { id, result: null });
  });

  after(() => stack.closeAll());

  test("every declared method has an input here or a reason not to", () => {
    const covered = new Set([...CASES.map(([m]) => m), ...Object.keys(EXEMPT), "session.signIn"]);
    const missing = Object.keys(schema.methods).filter((m) => !covered.has(m));
    assert.deepEqual(missing, [], "declared methods with no input in this test");
    const undeclared = [...covered].filter((m) => !(m in schema.methods));
    assert.deepEqual(undeclared, [], "inputs for methods nobody declared");
    assert.equal(new Set(CASES.map(([m]) => m)).size, CASES.length, "a method listed twice");
  });

  test("each reply is its declared type, field for field", async () => {
    const ctx = {};
    // The bills of the demo shop, and one issued here and pushed, for the calls that name them.
    const invoices = await call("queries.listInvoices", { limit: 1 });
    ctx.invoiceId = invoices.result[0].id;
    // A payment the service refuses until it parks, for the queue's own calls.
    await adminCall(standin, "refuse-ops", { op: "payment.create", error: "Drift refusal" });
    const refused = await call("records.savePayment", { payment: { invoiceId: ctx.invoiceId, amount: 1, paymentDate: today } });
    ctx.stuckRequestId = refused.result.requestId;
    for (let i = 0; i < 100; i++) {
      const queued = (await call("queue.list", {})).result;
      if (queued.find((item) => item.requestId === ctx.stuckRequestId)?.status === "failed") break;
      await call("session.sync", {});
      await sleep(20);
    }
    await adminCall(standin, "clear", {});
    // A challan on the service, for the call that finds one by its number.
    const challan = await call("records.saveDoc", { op: "challan.create", doc: { customerId: "cust-0004", lines: [line], submit: true } });
    for (let i = 0; i < 50 && !ctx.challanNumber; i++) {
      const state = (await call("docLocal.docSyncState", { requestId: challan.result.requestId })).result;
      if (state?.state === "synced") ctx.challanNumber = state.number;
      else {
        await call("session.sync", {});
        await sleep(100);
      }
    }
    assert.ok(ctx.challanNumber, "the challan never reached the service");
    const failures = [];
    for (const [method, paramsOf, { error } = {}] of CASES) {
      const params = typeof paramsOf === "function" ? paramsOf(ctx) : paramsOf;
      const declared = schema.methods[method];
      // The input must be what the client's types allow, or the table proves nothing.
      const inputProblems = checkValue(params, declarationNode(declared.params), types, "params");
      if (inputProblems.length) failures.push(`${method}: its input here is not its declared params: ${inputProblems.join("; ")}`);
      const reply = await call(method, params);
      if (error) {
        if (!reply.error) failures.push(`${method}: expected a ${error}, got ${JSON.stringify(reply).slice(0, 200)}`);
        else {
          const problems = checkValue(reply.error, ERROR_RECORD, types, "error");
          if (problems.length || reply.error.kind !== error) failures.push(`${method}: ${JSON.stringify(reply.error)} ${problems.join("; ")}`);
        }
        continue;
      }
      if (reply.error) {
        failures.push(`${method}: failed: ${JSON.stringify(reply.error)}`);
        continue;
      }
      const problems = checkValue(reply.result, parseType(declared.result), types, "result");
      if (problems.length) failures.push(`${method} (${declared.result}):\n    ${problems.join("\n    ")}`);
      learn(ctx, method, reply.result);
      if (method === "docLocal.docSyncState") {
        // The bill reaches the service with the next sync; later calls need its record id.
        for (let i = 0; i < 50 && !ctx.billRecordId; i++) {
          await call("session.sync", {});
          const state = (await call("docLocal.docSyncState", params)).result;
          if (state?.state === "synced") ctx.billRecordId = state.recordId;
          else await sleep(100);
        }
        assert.ok(ctx.billRecordId, "the issued bill never synced");
      }
    }
    assert.deepEqual(failures, []);
    assert.ok(ctx.challanFound, "challans.find answered null, so its record went unchecked");
  });

  test("the session event carries the declared record", async () => {
    const reply = await call("session.get", {});
    assert.deepEqual(checkValue(reply.result, parseType(schema.events.session), types), []);
    assert.equal(reply.result.userRole, "OWNER");
  });
});

// The checker itself must see what this test is for: a field missing, one
// not declared, a wrong type.
describe("the type checker", () => {
  const node = parseType("DocFile[]");
  const file = { id: "d1", label: "Scan", fileName: "scan.pdf", mimeType: "application/pdf", fileSize: 10, uploadedAt: "2026-12-16T00:00:00.000Z" };
  test("finds every kind of drift", () => {
    const cases = [
      ["fits", [file], []],
      ["missing", [{ ...file, fileSize: undefined }].map((f) => JSON.parse(JSON.stringify(f))), ["$[0].fileSize: missing"]],
      ["extra", [{ ...file, size: 10 }], ["$[0].size: not declared"]],
      ["wrong type", [{ ...file, fileSize: "10" }], ['$[0].fileSize: "10" is not a number']],
      ["not a list", { data: [file] }, ["$: an object is not a list"]],
    ];
    for (const [name, value, expected] of cases) assert.deepEqual(checkValue(value, node, types), expected, name);
    const state = parseType("LifecycleState | null");
    assert.deepEqual(checkValue(null, state, types), []);
    assert.ok(checkValue({ id: "x", docstatus: 3 }, state, types).length > 0);
    assert.deepEqual(checkValue({ a: 1 }, parseType("Record<string, number>"), types), []);
    assert.deepEqual(checkValue({ a: "1" }, parseType("Record<string, number>"), types), ['$["a"]: "1" is not a number']);
  });
});
