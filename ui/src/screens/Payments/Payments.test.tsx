import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DocSyncState, DueInvoice, InvoiceRow, PaymentInput, SaveResult } from "../../bridge/gen";
import { todayIso } from "../../format";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle as settleTurns } from "../../testing/page";
import { dueInvoice, invoiceRow } from "../../testing/rows";
import { Payments } from "./Payments";

beforeEach(() => vi.spyOn(console, "log").mockImplementation(() => {}));
afterEach(cleanup);

const bill = (number: string, change: Partial<DueInvoice> = {}): DueInvoice =>
  dueInvoice({ id: `id-${number}`, invoiceNumber: number, customerPhone: "9876512345", ...change });

const mirrorRow = (b: DueInvoice, change: Partial<InvoiceRow> = {}): InvoiceRow =>
  invoiceRow({
    id: b.id,
    invoiceNumber: b.invoiceNumber,
    invoiceDate: b.invoiceDate,
    dueDate: b.dueDate ?? "",
    customerName: b.customerName,
    totalAmount: b.totalAmount,
    amountPaid: b.amountPaid,
    amountDue: b.amountDue,
    ...change,
  });

const settle = () => settleTurns(4);

async function draw(handlers: Handlers, online = true) {
  return drawTill(
    { ...SIGNED_IN, online },
    {
      "docLocal.queuedPaymentsByInvoice": (() => ({})) as never,
      "docLocal.docSyncState": (() => ({ state: "local" })) as never,
      ...handlers,
    },
    <Payments />,
    4,
  );
}

const bodyRows = () => screen.queryAllByRole("row").slice(1);
const cells = (row: HTMLElement) => within(row).getAllByRole("cell").map((c) => c.textContent);
const search = () => screen.getByPlaceholderText("Invoice number, customer name or phone") as HTMLInputElement;
const amountBox = () => screen.getByLabelText("Amount received *") as HTMLInputElement;
const panel = () => screen.queryByRole("region", { name: /^INV-/ });
const receiveButton = () => screen.getByRole("button", { name: /^(Receive ₹|Saving…)/ }) as HTMLButtonElement;

describe("the unpaid bills", () => {
  it("online: the office's list, with payments queued here taken off and a covered bill gone", async () => {
    const till = await draw({
      "invoices.searchDue": (() => [bill("INV-1"), bill("INV-2", { amountDue: 300, amountPaid: 700 }), bill("INV-3")]) as never,
      "docLocal.queuedPaymentsByInvoice": (() => ({ "id-INV-1": 400, "id-INV-2": 300 })) as never,
    });
    expect(screen.getByText("Payment Received")).toBeTruthy();
    expect(screen.getByText("Outstanding bills from the office")).toBeTruthy();
    expect(screen.getAllByRole("columnheader").map((c) => c.textContent)).toEqual(["Invoice", "Customer", "Date", "Total", "Paid", "Balance due", "Receive"]);
    expect(bodyRows().map(cells)).toEqual([
      ["INV-1", "Asha Traders9876512345", "2026-12-01", "₹1,000.00", "₹400.00", "₹600.00", "Receive"],
      ["INV-3", "Asha Traders9876512345", "2026-12-01", "₹1,000.00", "₹0.00", "₹1,000.00", "Receive"],
    ]);
    expect(screen.getByText("2 unpaid bills")).toBeTruthy();
    expect(screen.getByText("₹1,600.00")).toBeTruthy();
    expect(till.callsOf("invoices.searchDue")).toEqual([{ q: "" }]);
    expect(document.activeElement).toBe(search());
  });

  it("offline: the mirror's bills, drafts left out, the same queued payments taken off", async () => {
    const one = bill("INV-1", { dueDate: "2020-01-31" });
    const till = await draw(
      {
        "queries.listInvoices": (() => [mirrorRow(one), mirrorRow(bill("INV-D"), { status: "DRAFT" }), mirrorRow(bill("INV-2", { amountDue: 300 }))]) as never,
        "docLocal.queuedPaymentsByInvoice": (() => ({ "id-INV-1": 400, "id-INV-2": 300 })) as never,
      },
      false,
    );
    expect(screen.getByText("Offline — bills on this computer, as of the last sync")).toBeTruthy();
    expect(bodyRows().map(cells)).toEqual([["INV-1", "Asha Traders", "2026-12-01", "₹1,000.00", "₹400.00", "₹600.00", "Receive"]]);
    // Past its due date: the balance in a red pill saying when it was due.
    expect(screen.getByTitle("Due 2020-01-31").textContent).toBe("₹600.00");
    expect(till.callsOf("queries.listInvoices")).toEqual([{ q: "", status: "UNPAID", limit: 200 }]);
    expect(till.callsOf("invoices.searchDue")).toEqual([]);
  });

  it("falls back to the mirror when the office cannot answer, and says so when nothing is there", async () => {
    await draw({
      "invoices.searchDue": (() => {
        throw new Error("The service did not answer in time.");
      }) as never,
      "queries.listInvoices": (() => []) as never,
    });
    expect(screen.getByText("Offline — bills on this computer, as of the last sync")).toBeTruthy();
    expect(screen.getByText("Nothing outstanding — every bill is paid. (Offline: only bills from the last 90 days are on this computer.)")).toBeTruthy();
  });

  it("reads again with the line back", async () => {
    const till = await draw({ "queries.listInvoices": (() => [mirrorRow(bill("INV-1"))]) as never, "invoices.searchDue": (() => [bill("INV-9")]) as never }, false);
    expect(bodyRows().map((r) => cells(r)[0])).toEqual(["INV-1"]);
    act(() => till.push({ online: true }));
    await settle();
    expect(bodyRows().map((r) => cells(r)[0])).toEqual(["INV-9"]);
  });
});

describe("searching", () => {
  const byText = (q: string) => (q === "" ? [bill("INV-1")] : q === "ravi" ? [bill("INV-7", { customerName: "Ravi Stores" })] : [bill("INV-7"), bill("INV-8")]);

  it("reads 250 ms after the last change, not on every key", async () => {
    const till = await draw({ "invoices.searchDue": ((p: { q: string }) => byText(p.q)) as never });
    fireEvent.change(search(), { target: { value: "ra" } });
    fireEvent.change(search(), { target: { value: "ravi " } });
    await act(async () => new Promise((r) => setTimeout(r, 100)));
    expect(till.callsOf("invoices.searchDue")).toEqual([{ q: "" }]);
    await act(async () => new Promise((r) => setTimeout(r, 300)));
    expect(till.callsOf("invoices.searchDue")).toEqual([{ q: "" }, { q: "ravi" }]);
    await settle();
    expect(bodyRows().map((r) => cells(r)[0])).toEqual(["INV-7"]);
  });

  it("Enter while the re-read waits runs that search first, and picks its only bill, never the last search's", async () => {
    await draw({ "invoices.searchDue": ((p: { q: string }) => byText(p.q)) as never });
    // One bill is listed for the empty box; the typed text has its own.
    expect(bodyRows().map((r) => cells(r)[0])).toEqual(["INV-1"]);
    fireEvent.change(search(), { target: { value: "ravi" } });
    fireEvent.keyDown(search(), { key: "Enter" });
    await settle();
    expect(panel()?.querySelector("h2")?.textContent).toBe("INV-7");
    expect(screen.getByText("Ravi Stores · 2026-12-01")).toBeTruthy();
  });

  it("Enter with two bills listed for the text picks nothing", async () => {
    await draw({ "invoices.searchDue": ((p: { q: string }) => byText(p.q)) as never });
    fireEvent.change(search(), { target: { value: "INV" } });
    fireEvent.keyDown(search(), { key: "Enter" });
    await settle();
    expect(bodyRows()).toHaveLength(2);
    expect(panel()).toBeNull();
    expect(screen.getByText("Pick a bill on the left to receive a payment against it.")).toBeTruthy();
  });

  it("says when nothing matches", async () => {
    await draw({ "invoices.searchDue": ((p: { q: string }) => (p.q === "" ? [bill("INV-1")] : [])) as never });
    fireEvent.change(search(), { target: { value: " zzz " } });
    fireEvent.keyDown(search(), { key: "Enter" });
    await settle();
    expect(screen.getByText("No unpaid bill matches “zzz”.")).toBeTruthy();
  });
});

describe("receiving a payment", () => {
  const ok = (requestId: string, queuedOnly = true): SaveResult => ({ accepted: true, queuedOnly, requestId });

  async function open(save: (p: { payment: PaymentInput; replaces?: string }) => unknown, extra: Handlers = {}, online = true) {
    const rows = [bill("INV-1", { totalAmount: 1000, amountPaid: 666.67, amountDue: 333.33 })];
    const till = await draw(
      { "invoices.searchDue": (() => rows) as never, "queries.listInvoices": (() => rows.map((r) => mirrorRow(r))) as never, "records.savePayment": save as never, ...extra },
      online,
    );
    // By keyboard: the row takes Enter.
    const row = bodyRows()[0]!;
    row.focus();
    fireEvent.keyDown(row, { key: "Enter" });
    return till;
  }

  it("starts at the full balance, focused; Half and Full; the strip follows the amount", async () => {
    await open(() => null);
    expect(row0Selected()).toBe(true);
    expect(amountBox().value).toBe("333.33");
    expect(document.activeElement).toBe(amountBox());
    expect(screen.getByText("Fully paid")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Half" }));
    expect(amountBox().value).toBe("166.67");
    expect(screen.getByText("Remaining after this").parentElement!.textContent).toBe("Remaining after this₹166.66");
    expect(screen.getByText("A part payment — the rest stays due on the bill.")).toBeTruthy();
    fireEvent.change(amountBox(), { target: { value: "₹400" } });
    expect(amountBox().value).toBe("400");
    expect(screen.getByText("Over by").parentElement!.textContent).toBe("Over by₹66.67");
    expect(receiveButton().textContent).toBe("Receive ₹400.00");
    fireEvent.click(screen.getByRole("button", { name: "Full ₹333.33" }));
    expect(amountBox().value).toBe("333.33");
    fireEvent.change(amountBox(), { target: { value: "" } });
    expect(receiveButton().disabled).toBe(true);
  });

  const row0Selected = () => bodyRows()[0]!.getAttribute("aria-selected") === "true";

  it("offline: says so on the button; Ctrl+Enter records today's cash payment and the done panel follows it", async () => {
    let state: DocSyncState = { state: "local" };
    const till = await open(() => ok("req-1"), { "docLocal.docSyncState": (() => state) as never }, false);
    expect(receiveButton().textContent).toBe("Receive ₹333.33 (offline)");
    fireEvent.change(screen.getByLabelText("Reference / Txn no. (optional)"), { target: { value: "  " } });
    fireEvent.change(screen.getByLabelText("Notes (optional)"), { target: { value: " paid at the counter " } });
    fireEvent.keyDown(amountBox(), { key: "Enter", ctrlKey: true });
    await settle();
    expect(till.callsOf("records.savePayment")).toEqual([
      { payment: { invoiceId: "id-INV-1", amount: 333.33, mode: "CASH", paymentDate: todayIso(), notes: "paid at the counter" } },
    ]);
    const done = screen.getByRole("region", { name: "Payment recorded" });
    expect(within(done).getByText("₹333.33 received against INV-1.")).toBeTruthy();
    expect(within(done).getByText("Paid now").parentElement!.textContent).toBe("Paid now₹1,000.00");
    expect(within(done).getByText("Fully paid")).toBeTruthy();
    expect(within(done).getByText("Saved locally — goes to the office when online")).toBeTruthy();
    expect(panel()).toBeNull();
    // The chip follows the request: read again every 2 s and when a sync lands.
    state = { state: "synced", recordId: "pay-9", number: "RCPT-0042", syncedAt: "2026-12-15T10:00:00Z" };
    act(() => till.push({ lastSyncAt: "2026-12-15T10:00:00Z" }));
    await within(done).findByText("Synced · RCPT-0042");
    expect(till.callsOf("docLocal.docSyncState")).toContainEqual({ requestId: "req-1" });
    // Receive another: back to the search box, the list read again.
    const reads = till.callsOf("queries.listInvoices").length;
    fireEvent.click(within(done).getByRole("button", { name: "Receive another" }));
    await settle();
    expect(screen.queryByRole("region", { name: "Payment recorded" })).toBeNull();
    expect(document.activeElement).toBe(search());
    expect(till.callsOf("queries.listInvoices").length).toBeGreaterThan(reads);
  });

  it("polls the chip every 2 s while the done panel shows", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let state: DocSyncState = { state: "local" };
      await open(() => ok("req-2", true), { "docLocal.docSyncState": (() => state) as never });
      fireEvent.click(receiveButton());
      await settle();
      expect(screen.getByText("Saved locally — goes to the office when online")).toBeTruthy();
      state = { state: "stuck", error: "The bill is fully paid." };
      await act(async () => vi.advanceTimersByTimeAsync(2100));
      expect(screen.getByText("Refused — see Sync").getAttribute("title")).toBe("The bill is fully paid.");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a refusal keeps the panel with the service's words; the next save replaces the refused op; an accepted one ends it", async () => {
    const answers: SaveResult[] = [
      { accepted: false, queuedOnly: false, requestId: "req-A", error: "The payment of ₹333.33 is more than the balance of ₹0.00 due on INV-1." },
      { accepted: false, queuedOnly: false, requestId: "req-A", error: null },
      ok("req-A", false),
    ];
    const till = await open(() => answers.shift());
    fireEvent.click(receiveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The payment of ₹333.33 is more than the balance of ₹0.00 due on INV-1.");
    expect(panel()).not.toBeNull();
    fireEvent.change(amountBox(), { target: { value: "100" } });
    fireEvent.click(receiveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The server refused this payment.");
    fireEvent.click(receiveButton());
    await settle();
    const saves = till.callsOf("records.savePayment") as { payment: PaymentInput; replaces?: string }[];
    expect(saves.map((s) => [s.payment.amount, s.replaces])).toEqual([
      [333.33, undefined],
      [100, "req-A"],
      [100, "req-A"],
    ]);
    expect(screen.getByText("₹100.00 received against INV-1.")).toBeTruthy();
    expect(panel()).toBeNull();
  });

  it("a failure says why and keeps the panel; an emptied date is the core's to word", async () => {
    const till = await open(() => {
      throw Object.assign(new Error("Enter the payment date as a calendar date."), { kind: "ValidationError", field: "paymentDate" });
    });
    fireEvent.change(screen.getByLabelText("Payment date"), { target: { value: "" } });
    fireEvent.click(receiveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Enter the payment date as a calendar date.");
    expect((till.callsOf("records.savePayment")[0] as { payment: PaymentInput }).payment.paymentDate).toBe("");
    expect(panel()).not.toBeNull();
  });

  it("an over-payment is asked about: Cancel records nothing, OK records it", async () => {
    const till = await open(() => ok("req-3"));
    fireEvent.change(amountBox(), { target: { value: "333.34" } });
    fireEvent.click(receiveButton());
    const question = await screen.findByRole("alertdialog");
    expect(question.textContent).toContain(
      "₹333.34 is more than the ₹333.33 due. The office will refuse an over-payment if the bill is already settled. Record anyway?",
    );
    // Escape answers the question, not the panel.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(panel()).not.toBeNull();
    expect(till.callsOf("records.savePayment")).toEqual([]);
    fireEvent.click(receiveButton());
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "OK" }));
    await settle();
    expect(till.callsOf("records.savePayment")).toHaveLength(1);
    expect(screen.getByText("₹333.34 received against INV-1.")).toBeTruthy();
  });

  it("0.004 over is no over-payment and is recorded without a question", async () => {
    const till = await open(() => ok("req-4"));
    fireEvent.change(amountBox(), { target: { value: "333.334" } });
    fireEvent.keyDown(amountBox(), { key: "Enter", ctrlKey: true });
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(till.callsOf("records.savePayment")).toHaveLength(1);
  });

  it("Esc unpicks the bill and Cancel does too; the mode changes the reference's words", async () => {
    await open(() => null);
    fireEvent.change(screen.getByLabelText("Mode"), { target: { value: "CHEQUE" } });
    expect((screen.getByLabelText("Reference / Txn no.") as HTMLInputElement).placeholder).toBe("Cheque no.");
    fireEvent.keyDown(amountBox(), { key: "Escape" });
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(search());
    fireEvent.click(screen.getByRole("button", { name: "Receive INV-1" }));
    expect(panel()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(panel()).toBeNull();
  });

  it("the amount of nothing is not recorded", async () => {
    const till = await open(() => ok("r"));
    fireEvent.change(amountBox(), { target: { value: "0" } });
    fireEvent.keyDown(amountBox(), { key: "Enter", ctrlKey: true });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Enter the amount received.");
    expect(till.callsOf("records.savePayment")).toEqual([]);
    await waitFor(() => expect(panel()).not.toBeNull());
  });
});
