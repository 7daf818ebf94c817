import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { InvoiceRow } from "../../bridge/gen";
import {
  EMPTY_LIST,
  LOADING_LINES,
  NO_BILLS_YET,
  NO_LINES,
  NEEDS_CONNECTION,
  PDF_FAILED,
  PDF_OFFLINE,
  SHOW_CHOICES,
  countText,
  dateText,
  dueText,
  emptyText,
  isOverdue,
  lineName,
  linesView,
  panelSubhead,
  pdfButton,
  pdfErrorText,
  pdfFileName,
  rowStep,
  shownRows,
  statusPill,
  totalsText,
} from "./invoices-model";

const bill = (change: Partial<InvoiceRow> = {}): InvoiceRow => ({
  id: "inv-1",
  invoiceNumber: "SI-00001",
  invoiceDate: "2026-12-10T06:30:00.000Z",
  dueDate: "2026-12-15",
  customerName: "Asha Traders",
  status: "SENT",
  totalAmount: 1180,
  amountPaid: 0,
  amountDue: 1180,
  isOverdue: false,
  overdueDays: 0,
  customerId: "c-1",
  notes: null,
  ...change,
});

describe("the header and the Show choices", () => {
  it("offers the four choices with the statuses the core filters by", () => {
    expect(SHOW_CHOICES.map((c) => [c.label, c.status])).toEqual([
      ["Everything", ""],
      ["Outstanding", "UNPAID"],
      ["Overdue", "OVERDUE"],
      ["Paid", "PAID"],
    ]);
  });

  it.each([
    [0, 0, 0, "0 bills on this computer", "₹0.00", " billed · ₹0.00 due"],
    [1, 250, 0, "1 bill on this computer", "₹250.00", " billed · ₹0.00 due"],
    [1480, 1234567.891, 2500.5, "1,480 bills on this computer", "₹12,34,567.89", " billed · ₹2,500.50 due"],
  ])("%i bills, %d billed, %d due", (n, billed, due, counted, bold, rest) => {
    expect(countText(n)).toBe(counted);
    expect(totalsText(billed, due)).toEqual({ billed: bold, rest });
  });
});

describe("overdue on this computer's calendar", () => {
  // India: an instant before 05:30 local is still the previous UTC day.
  it.each([
    ["due yesterday, money owed", bill({ dueDate: "2026-12-15" }), "2026-12-16", true],
    ["due today", bill({ dueDate: "2026-12-16" }), "2026-12-16", false],
    ["due yesterday, fully paid", bill({ dueDate: "2026-12-15", amountDue: 0, status: "PAID" }), "2026-12-16", false],
    ["no due date", bill({ dueDate: "" }), "2026-12-16", false],
    // 20:00 UTC on the 15th is 01:30 on the 16th in India: due today, not yesterday.
    ["due instant whose UTC day is the day before", bill({ dueDate: "2026-12-15T20:00:00.000Z" }), "2026-12-16", false],
    // The core's own flag (a UTC reading) is not what decides.
    ["core flag set but not past due here", bill({ dueDate: "2026-12-16", isOverdue: true }), "2026-12-16", false],
  ])("%s: %s", (_, row, today, overdue) => {
    expect(isOverdue(row, today)).toBe(overdue);
    expect(statusPill(row, today)).toEqual(overdue ? { text: "Overdue", tone: "bad" } : { text: row.status, tone: "plain" });
  });

  it("keeps the stored status as it comes in the plain pill", () => {
    expect(statusPill(bill({ status: "PARTIALLY_PAID", dueDate: "2027-01-01" }), "2026-12-16")).toEqual({
      text: "PARTIALLY_PAID",
      tone: "plain",
    });
  });

  it("under Overdue keeps only the bills overdue here; other choices keep every row read", () => {
    const rows = [
      bill({ id: "a", dueDate: "2026-12-14" }),
      bill({ id: "b", dueDate: "2026-12-15T20:00:00.000Z" }),
      bill({ id: "c", dueDate: "2026-12-01", amountDue: 0 }),
    ];
    expect(shownRows(rows, "OVERDUE", "2026-12-16").map((r) => r.id)).toEqual(["a"]);
    expect(shownRows(rows, "", "2026-12-16")).toBe(rows);
    expect(shownRows(rows, "UNPAID", "2026-12-16")).toBe(rows);
  });
});

describe("dates, amounts and lines as shown", () => {
  it.each([
    ["an instant late in the UTC day is the next local day", "2026-12-15T20:00:00.000Z", "2026-12-16"],
    ["an instant at noon local", "2026-12-10T06:30:00.000Z", "2026-12-10"],
    ["a plain date stays", "2026-12-10", "2026-12-10"],
    ["nothing", "", ""],
  ])("date: %s", (_, at, shown) => expect(dateText(at)).toBe(shown));

  it.each([
    [0, "—"],
    [-5, "—"],
    [0.004, "₹0.00"],
    [1500.5, "₹1,500.50"],
  ])("due %d shows %s", (due, shown) => expect(dueText(due)).toBe(shown));

  it("heads the panel with the local date and the customer", () => {
    expect(panelSubhead(bill({ invoiceDate: "2026-12-15T19:00:00.000Z" }))).toBe("2026-12-16 · Asha Traders · ");
  });

  it.each([
    ["Charger 20W", "Charger 20W"],
    ["", "Item"],
    ["   ", "Item"],
  ])("a line named %j shows %j", (name, shown) => expect(lineName({ name })).toBe(shown));

  it.each([
    ["not read yet", undefined, false, { show: "loading", text: LOADING_LINES }],
    ["read, none", [], false, { show: "none", text: NO_LINES }],
    ["the read failed", undefined, true, { show: "none", text: NO_LINES }],
  ] as const)("lines %s", (_, lines, failed, view) => expect(linesView(lines, failed)).toEqual(view));

  it("lists the lines it read", () => {
    const lines = [{ name: "Charger", quantity: 2, unit_price: 500, total_amount: 1180 }];
    expect(linesView(lines, false)).toEqual({ show: "lines", lines });
  });
});

describe("the PDF", () => {
  it.each([
    ["online", true, false, { text: "Download PDF", disabled: false }],
    ["offline", false, false, { text: "PDF needs internet", disabled: true, title: NEEDS_CONNECTION }],
    ["fetching", true, true, { text: "Fetching…", disabled: true }],
  ])("the button %s", (_, online, fetching, button) => expect(pdfButton(online, fetching)).toEqual(button));

  it.each([
    ["the line is down", new BridgeError("OfflineError", "The server could not be reached."), PDF_OFFLINE],
    ["the service refused, in its words", new BridgeError("ApiError", "Invoice not found.", 404), "Invoice not found."],
    ["a failure with no words", new Error(""), PDF_FAILED],
    ["something thrown that is no error", undefined, PDF_FAILED],
  ])("a fetch that fails because %s", (_, error, text) => expect(pdfErrorText(error)).toBe(text));

  it("is saved under the bill's number", () => expect(pdfFileName("INV-2026-A1-0042")).toBe("INV-2026-A1-0042.pdf"));
});

describe("moving between rows", () => {
  it.each([
    ["ArrowDown", 0, 3, 1],
    ["ArrowDown", 2, 3, 2],
    ["ArrowUp", 1, 3, 0],
    ["ArrowUp", 0, 3, 0],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["a", 1, 3, null],
    ["ArrowDown", 0, 0, null],
  ])("%s from row %i of %i goes to %s", (key, at, length, next) => expect(rowStep(key, at, length)).toBe(next));
});

describe("the table's text with no rows", () => {
  const SYNCED = "2026-12-16T03:55:00.000Z";
  it.each<[string, string, "" | "UNPAID" | "OVERDUE" | "PAID", string | null, string]>([
    ["never synced", "", "", null, EMPTY_LIST],
    ["never synced, searching", "ravi", "UNPAID", null, EMPTY_LIST],
    ["synced, a search that finds nothing", "  ravi ", "", SYNCED, "No bill matches “ravi”."],
    ["synced, a search under Outstanding", "SI-9", "UNPAID", SYNCED, "No outstanding bill matches “SI-9”."],
    ["synced, nothing overdue", "", "OVERDUE", SYNCED, "No overdue bill on this computer."],
    ["synced, nothing paid", "", "PAID", SYNCED, "No paid bill on this computer."],
    ["synced, a blank search and no bills at all", "   ", "", SYNCED, NO_BILLS_YET],
  ])("%s", (_, search, status, lastSyncAt, text) => {
    expect(emptyText(search, status, lastSyncAt)).toBe(text);
  });
});
