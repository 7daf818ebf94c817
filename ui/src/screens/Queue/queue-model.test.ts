import { describe, expect, it } from "vitest";
import type { OutboxItem, Session, SkippedNumbers } from "../../bridge/gen";
import { SESSION_AT_START } from "../../session";
import {
  opLabel,
  payloadText,
  progressLine,
  queueRow,
  reference,
  setAsideQuestion,
  setAsideRow,
  skippedText,
  statePill,
  statusCard,
} from "./queue-model";

const NOW = Date.parse("2026-03-10T12:00:00Z");

const item = (change: Partial<OutboxItem> = {}): OutboxItem => ({
  requestId: "r-1",
  op: "payment.create",
  payload: "{}",
  createdAt: "2026-03-10T11:55:00Z",
  attempts: 0,
  lastError: null,
  status: "pending",
  ...change,
});

describe("an entry's plain name", () => {
  it.each([
    ["invoice.create", "Bill"],
    ["customer.create", "Customer"],
    ["item.create", "Item"],
    ["payment.create", "Payment received"],
    ["stock.count", "Stock count"],
    ["quotation.create", "Quotation"],
    ["saleorder.create", "Sale order"],
    ["challan.create", "Delivery challan"],
    ["lead.create", "Lead"],
    ["lead.activity.create", "Lead activity"],
    ["purchase.receipt.create", "purchase.receipt.create"],
    // Not fooled by names every object has.
    ["constructor", "constructor"],
    ["toString", "toString"],
  ])("%s is shown as %s", (op, label) => {
    expect(opLabel(op)).toBe(label);
  });
});

describe("an entry's reference", () => {
  it.each([
    ["a bill's number before its customer", `{"invoiceNumber":"A1-0042","customerName":"Ravi"}`, "A1-0042"],
    ["a customer's name", `{"customerName":"Asha Traders","phone":"98"}`, "Asha Traders"],
    ["an item's name", `{"name":"USB cable","sku":"U1"}`, "USB cable"],
    ["a stock count's reason", `{"godownId":"g1","reason":"Month end"}`, "Month end"],
    ["a present empty text counts", `{"invoiceNumber":"","customerName":"Ravi"}`, ""],
    ["a null field is skipped", `{"invoiceNumber":null,"customerName":"Ravi"}`, "Ravi"],
    ["a number as text", `{"invoiceNumber":42}`, "42"],
    ["a payment has none", `{"customerId":"c1","amount":500,"invoiceId":"i1"}`, ""],
    ["damaged text", `{"customerName":"Ra`, ""],
    ["empty text", ``, ""],
    ["JSON that is a list", `["A1-0042"]`, ""],
    ["JSON that is a bare text", `"Ravi"`, ""],
    ["JSON null", `null`, ""],
  ])("%s", (_, payload, expected) => {
    expect(reference(payload)).toBe(expected);
  });
});

describe("an entry's state", () => {
  it.each<[string, Partial<OutboxItem>, ReturnType<typeof statePill>]>([
    ["never tried", { status: "pending", attempts: 0, lastError: null }, { text: "Waiting", tone: "warn" }],
    ["refused fewer times than the limit", { status: "pending", attempts: 3, lastError: "Stock short" }, { text: "Waiting — refused: Stock short", tone: "warn", title: "Stock short" }],
    ["tried again with a blank reason", { status: "pending", attempts: 1, lastError: " " }, { text: "Waiting", tone: "warn" }],
    ["parked with the service's reason", { status: "failed", attempts: 5, lastError: "Serial S1 already sold" }, { text: "Stuck — Serial S1 already sold", tone: "bad", title: "Serial S1 already sold" }],
    ["parked without a reason", { status: "failed", attempts: 5, lastError: null }, { text: "Stuck — refused", tone: "bad", title: "refused" }],
    ["parked with a blank reason", { status: "failed", attempts: 5, lastError: "  " }, { text: "Stuck — refused", tone: "bad", title: "refused" }],
  ])("%s", (_, change, pill) => {
    expect(statePill(item(change))).toEqual(pill);
  });

  it("a row names, dates and counts the entry", () => {
    expect(queueRow(item({ op: "invoice.create", payload: `{"invoiceNumber":"A1-7"}`, attempts: 4, createdAt: "2026-03-10T09:00:00Z" }), NOW)).toEqual({
      requestId: "r-1",
      what: "Bill",
      reference: "A1-7",
      made: "3 hr ago",
      tries: "4",
      state: { text: "Waiting", tone: "warn" },
      stuck: false,
      correctable: false,
    });
  });

  // Only a bill the office has refused goes back to the form to be corrected.
  it.each<[string, Partial<OutboxItem>, boolean]>([
    ["a bill parked after its last try", { op: "invoice.create", status: "failed", attempts: 5, lastError: "Unknown customer c-1." }, true],
    ["a bill refused once, still waiting", { op: "invoice.create", attempts: 1, lastError: "DC-2026-0042 is already billed as INV-1." }, true],
    ["a bill never answered for", { op: "invoice.create", attempts: 0, lastError: null }, false],
    ["a refused payment", { op: "payment.create", status: "failed", attempts: 5, lastError: "Already paid." }, false],
  ])("correctable: %s", (_, change, correctable) => {
    expect(queueRow(item(change), NOW).correctable).toBe(correctable);
  });
});

describe("the status card", () => {
  const session = (change: Partial<Session>) => ({ ...SESSION_AT_START, online: true, seriesCode: "A1", ...change });

  it.each<[string, Partial<Session>, Partial<ReturnType<typeof statusCard>>]>([
    [
      "online, synced, nothing stuck",
      { lastSyncAt: "2026-03-10T11:56:00Z" },
      { connection: "Online", lastSync: "4 min ago", series: "A1", syncLabel: "Sync now", syncDisabled: false, retryLabel: null },
    ],
    [
      "offline, never synced, no series, entries stuck",
      { online: false, lastSyncAt: null, seriesCode: null, queue: { pending: 2, failed: 3, oldest: null } },
      { connection: "No connection to the server", lastSync: "never", series: null, syncLabel: "Sync now", syncDisabled: true, retryLabel: "Retry 3 stuck" },
    ],
    ["syncing", { syncing: true }, { syncLabel: "Syncing…", syncDisabled: true }],
    ["waiting entries alone offer no retry", { queue: { pending: 7, failed: 0, oldest: null } }, { retryLabel: null }],
    ["a blank series is none", { seriesCode: "" }, { series: null }],
    ["thousands stuck, grouped", { queue: { pending: 0, failed: 12000, oldest: null } }, { retryLabel: "Retry 12,000 stuck" }],
  ])("%s", (_, change, expected) => {
    expect(statusCard(session(change), NOW)).toMatchObject(expected);
  });
});

describe("numbers the counter passed over", () => {
  it.each<[string, SkippedNumbers | null, string | null]>([
    ["never", null, null],
    [
      "bills the office holds, after a restored copy",
      { first: "INV-2027-A1-0004", last: "INV-2027-A1-0006", next: "INV-2027-A1-0007", at: "2027-01-04T19:00:00.000Z", where: "office" },
      "Numbers INV-2027-A1-0004 to 0006 were already used by this computer's bills at the office, so on 05-01-2027 the next bill took 0007.",
    ],
    [
      "one bill still queued here, past four digits",
      { first: "INV-2027-A1-10000", last: "INV-2027-A1-10000", next: "INV-2027-A1-10001", at: "2027-01-05T06:00:00.000Z", where: "queue" },
      "Number INV-2027-A1-10000 was already on a bill still waiting on this computer, so on 05-01-2027 the next bill took 10001.",
    ],
  ])("%s", (_, skipped, expected) => {
    expect(skippedText(skipped)).toBe(expected);
  });
});

describe("a pull's progress", () => {
  it.each<[string, Pick<Session, "syncing" | "syncProgress">, string | null]>([
    ["items", { syncing: true, syncProgress: { rows: 12400, pages: 3, entity: "products" } }, "Receiving items from the office… 12,400 rows so far"],
    ["one row of stock", { syncing: true, syncProgress: { rows: 1, pages: 1, entity: "stock_balances" } }, "Receiving stock from the office… 1 row so far"],
    ["an entity with no plain name", { syncing: true, syncProgress: { rows: 5, pages: 1, entity: "price_lists" } }, "Receiving price lists from the office… 5 rows so far"],
    ["no entity named yet", { syncing: true, syncProgress: { rows: 0, pages: 0, entity: "" } }, "Receiving changes from the office… 0 rows so far"],
    ["pushing, nothing pulled yet", { syncing: true, syncProgress: null }, null],
    ["a progress left over once the sync ended", { syncing: false, syncProgress: { rows: 9, pages: 1, entity: "products" } }, null],
  ])("%s", (_, s, expected) => {
    expect(progressLine(s)).toBe(expected);
  });
});

describe("setting an entry aside", () => {
  it.each([
    [
      "names the entry by its label and reference",
      item({ op: "invoice.create", payload: `{"invoiceNumber":"A1-0042"}`, createdAt: "2026-03-08T12:00:00Z" }),
      "Set aside the Bill A1-0042 made 2 days ago? It will no longer be sent; it stays on this computer under “Set aside on this computer”.",
    ],
    [
      "an entry with no reference is named by its label",
      item({ op: "payment.create", payload: `{"amount":500}`, createdAt: "2026-03-10T11:59:30Z" }),
      "Set aside the Payment received made just now? It will no longer be sent; it stays on this computer under “Set aside on this computer”.",
    ],
  ])("%s", (_, entry, question) => {
    expect(setAsideQuestion(entry, NOW)).toBe(question);
  });

  it.each([
    ["JSON laid out", `{"name":"USB","qty":[1,2]}`, `{\n  "name": "USB",\n  "qty": [\n    1,\n    2\n  ]\n}`],
    ["damaged text as stored", `{"name":"US`, `{"name":"US`],
  ])("an entry's text for copying: %s", (_, payload, text) => {
    expect(payloadText(payload)).toBe(text);
  });

  it("an entry set aside keeps its reason, its reference and its text", () => {
    const row = setAsideRow(
      {
        requestId: "r-9",
        op: "stock.count",
        payload: `{"reason":"Audit"}`,
        createdAt: "2026-03-10T11:00:00Z",
        attempts: 5,
        lastError: null,
        setAsideAt: "2026-03-10T11:58:00Z",
      },
      NOW,
    );
    expect(row).toMatchObject({ what: "Stock count", reference: "Audit", reason: "refused", made: "1 hr ago", payload: `{\n  "reason": "Audit"\n}` });
    // Shown on this computer's calendar (the tests run on India's).
    expect(row.setAside).toBe("2026-03-10 17:28");
  });
});
