import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { DueInvoice, InvoiceRow } from "../../bridge/gen";
import {
  MODES,
  amountFault,
  amountOf,
  canReceive,
  cleanAmount,
  countLine,
  doneFigures,
  dueRows,
  emptyText,
  halfAmount,
  isOverPayment,
  newReceive,
  overPaymentQuestion,
  overdueHint,
  paymentInput,
  readDue,
  receiveLabel,
  referenceLabel,
  referencePlaceholder,
  saveFailure,
  saveOutcome,
  strip,
  syncChip,
  totalDue,
  type Due,
  type DueReads,
  type Mode,
} from "./payments-model";
import { dueInvoice, invoiceRow } from "../../testing/rows";
import { boundCases, expectedHints, type BoundCase } from "../../testing/vectors";

const due = (change: Partial<Due> = {}): Due => dueInvoice(change);

const office = (change: Partial<DueInvoice> = {}): DueInvoice => ({ ...due(), customerPhone: "9876512345", ...change });

const mirror = (change: Partial<InvoiceRow> = {}): InvoiceRow => invoiceRow({ customerId: "c1", ...change });

describe("the unpaid bills", () => {
  it.each([
    ["no queued payment leaves the bill as it is", {}, { amountPaid: 0, amountDue: 1000 }],
    ["₹400 queued: paid +400, ₹600 due", { "inv-1": 400 }, { amountPaid: 400, amountDue: 600 }],
    ["sums are rounded half up", { "inv-1": 0.005 }, { amountPaid: 0.01, amountDue: 1000 }],
    ["and carry no float dust", { "inv-1": 0.1 }, { amountPaid: 0.1, amountDue: 999.9 }],
    ["a payment queued for another bill changes nothing", { "inv-2": 400 }, { amountPaid: 0, amountDue: 1000 }],
  ])("%s", (_, queued, figures) => {
    expect(dueRows([due()], queued)).toEqual([due(figures)]);
  });

  it.each([
    ["covered exactly", 1000],
    ["covered and more (never below 0)", 1200],
    ["within half a paisa", 999.996],
  ])("a bill its queued payments have %s is dropped", (_, queued) => {
    expect(dueRows([due(), due({ id: "inv-2" })], { "inv-1": queued }).map((r) => r.id)).toEqual(["inv-2"]);
  });

  const reads = (over: Partial<DueReads> = {}): DueReads => ({
    queued: async () => ({ "inv-1": 400 }),
    office: async () => [office()],
    mirror: async () => [mirror()],
    ...over,
  });

  it("online, the office's list with the phone, adjusted; the query is the one asked", async () => {
    const asked: string[] = [];
    const list = await readDue(reads({ office: async (q) => (asked.push(q), [office()]) }), true, "asha");
    expect(asked).toEqual(["asha"]);
    expect(list).toEqual({ query: "asha", source: "office", rows: [due({ customerPhone: "9876512345", amountPaid: 400, amountDue: 600 })] });
  });

  it.each([
    ["offline", false, async () => [office()]],
    ["the office refuses", true, async () => Promise.reject(new BridgeError("ApiError", "Forbidden"))],
    ["the line drops on the way", true, async () => Promise.reject(new BridgeError("OfflineError", "No internet connection."))],
  ] as const)("%s: the mirror's bills, drafts dropped, a blank due date as none", async (_, online, officeRead) => {
    const list = await readDue(
      reads({
        office: officeRead,
        mirror: async () => [mirror(), mirror({ id: "d1", status: "DRAFT" }), mirror({ id: "inv-3", dueDate: "2026-12-10" })],
      }),
      online,
      "",
    );
    expect(list.source).toBe("local");
    expect(list.rows).toEqual([due({ amountPaid: 400, amountDue: 600 }), due({ id: "inv-3", dueDate: "2026-12-10" })]);
  });

  it("a failed read of the queue counts as nothing queued; a failed mirror as no bills", async () => {
    const list = await readDue(reads({ queued: async () => Promise.reject(new Error("busy")) }), true, "");
    expect(list.rows[0]).toMatchObject({ amountPaid: 0, amountDue: 1000 });
    const none = await readDue(reads({ mirror: async () => Promise.reject(new Error("locked")) }), false, "");
    expect(none).toEqual({ query: "", source: "local", rows: [] });
  });

  it.each([
    ["", "office", "Nothing outstanding — every bill is paid."],
    ["", "local", "Nothing outstanding — every bill is paid. (Offline: only bills from the last 90 days are on this computer.)"],
    ["asha", "office", "No unpaid bill matches “asha”."],
    ["asha", "local", "No unpaid bill matches “asha”. (Offline: only bills from the last 90 days are on this computer.)"],
  ] as const)("nothing listed for %j from %s", (query, source, text) => {
    expect(emptyText(query, source)).toBe(text);
  });

  it.each([
    [1, "1 unpaid bill"],
    [2, "2 unpaid bills"],
    [199, "199 unpaid bills"],
    [200, "200 unpaid bills (first 200 — search to narrow)"],
  ])("%i rows: %s", (n, text) => expect(countLine(n)).toBe(text));

  it("the total due is the sum of the listed balances, rounded", () => {
    expect(totalDue([due({ amountDue: 0.1 }), due({ amountDue: 0.2 }), due({ amountDue: 100.05 })])).toBe(100.35);
  });

  it.each([
    ["no due date", null, null],
    ["due yesterday", "2026-12-14", "Due 2026-12-14"],
    ["due today", "2026-12-15", null],
    // 20:00 UTC on the 14th is already the 15th in India: not yet past due.
    ["an instant that is today locally", "2026-12-14T20:00:00.000Z", null],
    ["an instant that was yesterday locally", "2026-12-14T10:00:00.000Z", "Due 2026-12-14"],
  ])("overdue: %s", (_, dueDate, hint) => {
    expect(overdueHint(due({ dueDate }), "2026-12-15")).toBe(hint);
  });
});

describe("the receive panel", () => {
  it("starts at the full balance, in cash, dated today", () => {
    expect(newReceive(due({ amountDue: 333.33 }), "2026-12-15")).toEqual({ amount: "333.33", mode: "CASH", date: "2026-12-15", reference: "", notes: "" });
  });

  it("lists the modes in their order", () => {
    expect(MODES.map((m) => `${m.value}:${m.label}`)).toEqual([
      "CASH:Cash", "UPI:UPI", "BANK_TRANSFER:Bank transfer", "CARD:Card", "CHEQUE:Cheque", "NEFT:NEFT", "RTGS:RTGS", "IMPS:IMPS",
    ]);
  });

  it.each([
    ["₹1,250.50", "1250.50", 1250.5],
    ["-50", "50", 50],
    ["12.345", "12.345", 12.35],
    ["1.005", "1.005", 1.01],
    ["", "", 0],
    [".", ".", 0],
    ["1.2.3", "1.2.3", 1.2],
  ])("typed %j keeps %j and counts %d", (typed, kept, amount) => {
    expect(cleanAmount(typed)).toBe(kept);
    expect(amountOf(cleanAmount(typed))).toBe(amount);
  });

  it.each([
    [333.33, "166.67"],
    [1000, "500"],
    [0.01, "0.01"],
    [0.03, "0.02"],
  ])("Half of %d is %s (halves up)", (balance, half) => expect(halfAmount(due({ amountDue: balance }))).toBe(half));

  it.each([
    [1000, 400, { label: "Remaining after this", tone: "warn", note: "A part payment — the rest stays due on the bill.", value: 600 }],
    [1000, 1000, { label: "Fully paid", tone: "ok", note: "This settles the bill.", value: 0 }],
    [1000, 1000.004, { label: "Fully paid", tone: "ok", note: "This settles the bill.", value: 0 }],
    [1000, 999.996, { label: "Fully paid", tone: "ok", note: "This settles the bill.", value: 0 }],
    [1000, 1000.01, { label: "Over by", tone: "warn", note: "More than is due.", value: 0.01 }],
    [1000, 1250, { label: "Over by", tone: "warn", note: "More than is due.", value: 250 }],
    [1000, 0, { label: "Remaining after this", tone: "warn", note: "A part payment — the rest stays due on the bill.", value: 1000 }],
  ])("due %d, paying %d", (balance, amount, expected) => expect(strip(balance, amount)).toEqual(expected));

  it.each([
    [1000.004, false],
    [1000.005, false],
    [1000.01, true],
    [999, false],
  ])("%d against ₹1,000 is an over-payment: %s", (amount, over) => expect(isOverPayment(1000, amount)).toBe(over));

  it("asks about an over-payment in money", () => {
    expect(overPaymentQuestion(1250, 1000)).toBe(
      "₹1,250.00 is more than the ₹1,000.00 due. The office will refuse an over-payment if the bill is already settled. Record anyway?",
    );
  });

  it.each([
    ["CASH", "Reference / Txn no. (optional)", "Optional"],
    ["CARD", "Reference / Txn no. (optional)", "UTR / transaction no."],
    ["CHEQUE", "Reference / Txn no.", "Cheque no."],
    ["UPI", "Reference / Txn no.", "UTR / transaction no."],
    ["NEFT", "Reference / Txn no.", "UTR / transaction no."],
  ] as const)("%s: label %j, placeholder %j", (mode: Mode, label, placeholder) => {
    expect(referenceLabel(mode)).toBe(label);
    expect(referencePlaceholder(mode)).toBe(placeholder);
  });

  it.each([
    [600, true, false, "Receive ₹600.00"],
    [600, false, false, "Receive ₹600.00 (offline)"],
    [600, false, true, "Saving…"],
  ])("the button for %d (online %s, busy %s)", (amount, online, busy, text) => expect(receiveLabel(amount, online, busy)).toBe(text));

  it("hands the core the rounded amount, the day as picked, and only the texts that are there, trimmed", () => {
    const form = { amount: "166.665", mode: "UPI" as const, date: "2026-12-14", reference: "   ", notes: " Half now " };
    expect(paymentInput(due(), form)).toEqual({ invoiceId: "inv-1", amount: 166.67, mode: "UPI", paymentDate: "2026-12-14", notes: "Half now" });
    expect(paymentInput(due(), { ...form, reference: " 004512 ", notes: "" })).toEqual({
      invoiceId: "inv-1", amount: 166.67, mode: "UPI", paymentDate: "2026-12-14", referenceNumber: "004512",
    });
  });

  it.each([
    ["refused in the service's words", { accepted: false, queuedOnly: false, requestId: "r1", error: "The payment of ₹10.00 is more than the balance." }, { kind: "refused", text: "The payment of ₹10.00 is more than the balance.", requestId: "r1" }],
    ["refused without words", { accepted: false, queuedOnly: false, requestId: "r1", error: " " }, { kind: "refused", text: "The server refused this payment.", requestId: "r1" }],
    ["applied", { accepted: true, queuedOnly: false, requestId: "r2" }, { kind: "done", payment: { bill: due(), amount: 400, requestId: "r2", queuedOnly: false } }],
    ["queued", { accepted: true, queuedOnly: true, requestId: "r3" }, { kind: "done", payment: { bill: due(), amount: 400, requestId: "r3", queuedOnly: true } }],
  ])("a save %s", (_, result, outcome) => expect(saveOutcome(due(), 400, result)).toEqual(outcome));

  it("a failed save says why, or that it could not", () => {
    expect(saveFailure(new BridgeError("ValidationError", "Enter the payment date as a calendar date.", undefined, "paymentDate"))).toBe(
      "Enter the payment date as a calendar date.",
    );
    expect(saveFailure(new Error(""))).toBe("Could not record the payment.");
  });
});

describe("an amount past its bound, as the core refuses it", () => {
  // The box keeps digits and points, so a typed amount reaches the panel as text.
  it.each(boundCases<BoundCase & { amount: number }>("payments"))("%s", (_, c) => {
    const amount = amountOf(String(c.amount));
    const fault = amountFault(amount);
    expect(fault === null ? {} : { amount: fault }).toEqual(expectedHints(c));
    expect(canReceive(amount)).toBe(c.field === null);
  });
});

describe("the done panel", () => {
  it.each([
    ["a part payment", 400, { billTotal: 1000, paidNow: 500, balance: { label: "Balance due", tone: "warn", value: 500 } }],
    ["the rest", 900, { billTotal: 1000, paidNow: 1000, balance: { label: "Fully paid", tone: "ok", value: 0 } }],
    ["more than due", 950, { billTotal: 1000, paidNow: 1050, balance: { label: "Fully paid", tone: "ok", value: 0 } }],
  ])("%s", (_, amount, figures) => {
    const f = doneFigures({ bill: due({ amountPaid: 100, amountDue: 900 }), amount, requestId: "r", queuedOnly: true });
    expect(f).toEqual({ banner: `${amount === 400 ? "₹400.00" : amount === 900 ? "₹900.00" : "₹950.00"} received against INV-2026-A1-0007.`, ...figures });
  });

  it.each([
    [{ state: "synced", recordId: "p1", number: "RCPT-0042", syncedAt: "x" }, { text: "Synced · RCPT-0042", tone: "ok" }],
    [{ state: "synced", recordId: null, number: null, syncedAt: "x" }, { text: "Synced", tone: "ok" }],
    [{ state: "stuck", error: "The bill is fully paid." }, { text: "Refused — see Sync", tone: "bad", hint: "The bill is fully paid." }],
    [{ state: "pending", attempts: 2, error: null }, { text: "Waiting for sync — goes to the office when online", tone: "warn" }],
    [{ state: "local" }, { text: "Saved locally — goes to the office when online", tone: "warn" }],
  ] as const)("sync chip for %j", (state, chip) => expect(syncChip(state)).toEqual(chip));
});
