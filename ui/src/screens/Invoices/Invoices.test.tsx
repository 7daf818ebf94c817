import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { FileBytes, InvoiceLine, InvoiceRow, InvoiceTotals } from "../../bridge/gen";
import { NavProvider } from "../../shell/nav";
import type { NavApi } from "../../shell/nav-model";
import { SIGNED_IN, fakeTill, renderTill, type Handlers } from "../../testing/fake-till";
import { bytesToBase64 } from "../doc-kit";
import { EMPTY_LIST, LOADING_LINES, NEEDS_CONNECTION, NO_LINES, PDF_FAILED, PDF_OFFLINE } from "./invoices-model";
import { Invoices } from "./Invoices";

// pdf.js does not run in the test page: the drawing is stood in for, so the
// tests see what is drawn, for which bytes, and when it is stopped.
const drawing = vi.hoisted(() => ({ drawn: [] as Uint8Array[], cancelled: 0 }));
vi.mock("../doc-kit/pdf-pages", () => ({
  drawPdf(bytes: Uint8Array, into: HTMLElement) {
    drawing.drawn.push(bytes);
    const canvas = document.createElement("canvas");
    canvas.setAttribute("aria-label", "Page 1 of 1");
    into.appendChild(canvas);
    return { done: Promise.resolve(1), cancel: () => void drawing.cancelled++ };
  },
}));
const saved = vi.hoisted(() => [] as { name: string; bytes: Uint8Array }[]);
vi.mock("../doc-kit/saveFile", () => ({
  saveFileAs: (name: string, bytes: Uint8Array) => void saved.push({ name, bytes }),
}));

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  drawing.drawn = [];
  drawing.cancelled = 0;
  saved.length = 0;
});
afterEach(cleanup);

// Tests run on India's calendar; today is fixed so the overdue pill is known.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-12-16T04:00:00.000Z")); // 09:30 on the 16th in India
});
afterEach(() => vi.useRealTimers());

const bill = (n: number, change: Partial<InvoiceRow> = {}): InvoiceRow => ({
  id: `inv-${n}`,
  invoiceNumber: `SI-0000${n}`,
  invoiceDate: "2026-12-10T06:30:00.000Z",
  dueDate: "2026-12-25",
  customerName: `Customer ${n}`,
  status: "SENT",
  totalAmount: 1180,
  amountPaid: 0,
  amountDue: 1180,
  isOverdue: false,
  overdueDays: 0,
  customerId: `c-${n}`,
  notes: null,
  ...change,
});
const TOTALS: InvoiceTotals = { count: 480, billed: 1234567.5, due: 20500 };
const PDF = new TextEncoder().encode("%PDF-1.4\n% a bill\n");
const pdfAnswer = (bytes: Uint8Array = PDF): FileBytes => ({ base64: bytesToBase64(bytes), contentType: "application/pdf" });

const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
  });

async function draw(rows: () => InvoiceRow[], extra: Handlers = {}, session = SIGNED_IN) {
  const till = fakeTill(session, {
    "queries.listInvoices": (() => rows()) as never,
    "queries.invoiceTotals": (() => TOTALS) as never,
    "queries.invoiceLines": (() => []) as never,
    ...extra,
  });
  const go = vi.fn();
  const nav: NavApi = { go, arg: null, setGuard: () => {} };
  renderTill(
    till,
    <NavProvider value={nav}>
      <Invoices />
    </NavProvider>,
  );
  await settle();
  return { till, go };
}

const bodyRows = () => within(screen.getByRole("table", { name: "Bills" })).getAllByRole("row").slice(1);
const numbers = () => bodyRows().map((r) => within(r).getAllByRole("cell")[0]!.textContent);
const totalsLine = () => [...document.querySelectorAll(".invoices-totals > span")].map((s) => s.textContent);
const panel = () => screen.queryByRole("region", { name: /^Bill / });
const pdfButton = () => within(panel()!).getByRole("button", { name: /PDF|Fetching/ }) as HTMLButtonElement;

describe("the list", () => {
  it("draws each bill's row, the header totals over the whole mirror, and New invoice goes to the bill form", async () => {
    const { till, go } = await draw(() => [
      bill(3, { invoiceDate: "2026-12-15T20:00:00.000Z", dueDate: "2026-12-15", amountDue: 500, amountPaid: 680, status: "PARTIALLY_PAID" }),
      bill(2, { status: "PARTIALLY_PAID", amountDue: 200, amountPaid: 980 }),
      bill(1, { status: "PAID", amountDue: 0, amountPaid: 1180, dueDate: "2026-12-01" }),
    ]);
    expect(till.callsOf("queries.listInvoices")).toEqual([{ q: "", status: "", limit: 300 }]);
    expect(totalsLine()).toEqual(["480 bills on this computer", "₹12,34,567.50 billed · ₹20,500.00 due"]);
    expect(screen.getByText("₹12,34,567.50").tagName).toBe("STRONG");
    expect(within(screen.getByRole("table")).getAllByRole("columnheader").map((c) => c.textContent)).toEqual([
      "Number",
      "Date",
      "Customer",
      "Status",
      "Total",
      "Due",
      "Open",
    ]);
    const cells = bodyRows().map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));
    expect(cells).toEqual([
      // Stamped 01:30 on the 16th in India; due on the 15th and still owed: overdue.
      ["SI-00003", "2026-12-16", "Customer 3", "Overdue", "₹1,180.00", "₹500.00", "Open ›"],
      ["SI-00002", "2026-12-10", "Customer 2", "PARTIALLY_PAID", "₹1,180.00", "₹200.00", "Open ›"],
      ["SI-00001", "2026-12-10", "Customer 1", "PAID", "₹1,180.00", "—", "Open ›"],
    ]);
    expect(within(bodyRows()[0]!).getByText("Overdue").className).toBe("chip bad");
    expect(within(bodyRows()[1]!).getByText("PARTIALLY_PAID").className).toBe("chip plain");

    fireEvent.click(screen.getByRole("button", { name: "+ New invoice" }));
    expect(go).toHaveBeenCalledWith("/pos");
  });

  it("with an empty mirror or a failed read: the synced-once text and zero totals", async () => {
    await draw(() => [], { "queries.invoiceTotals": (() => ({ count: 0, billed: 0, due: 0 })) as never });
    expect(screen.getByText(EMPTY_LIST)).toBeTruthy();
    expect(totalsLine()).toEqual(["0 bills on this computer", "₹0.00 billed · ₹0.00 due"]);
    cleanup();
    await draw(
      () => {
        throw new BridgeError("LocalDbError", "database is locked");
      },
      {
        "queries.invoiceTotals": (() => {
          throw new BridgeError("LocalDbError", "database is locked");
        }) as never,
      },
    );
    expect(screen.getByText(EMPTY_LIST)).toBeTruthy();
    expect(totalsLine()).toEqual(["0 bills on this computer", "₹0.00 billed · ₹0.00 due"]);
  });

  it("searches and filters; an answer for an older search is never drawn", async () => {
    const waiting = new Map<string, (rows: InvoiceRow[]) => void>();
    const { till } = await draw(() => [], {
      "queries.listInvoices": ((p: { q: string; status: string }) =>
        p.q === "" && p.status === "" ? [bill(9)] : new Promise((done) => waiting.set(`${p.q}|${p.status}`, done))) as never,
    });
    expect(numbers()).toEqual(["SI-00009"]);
    const search = screen.getByLabelText("Search") as HTMLInputElement;
    expect(search.placeholder).toBe("Number or customer");
    fireEvent.change(search, { target: { value: "as" } });
    fireEvent.change(search, { target: { value: "asha" } });
    await act(async () => waiting.get("asha|")!([bill(4, { customerName: "Asha Traders" })]));
    await settle();
    expect(numbers()).toEqual(["SI-00004"]);
    await act(async () => waiting.get("as|")!([bill(5), bill(4)]));
    await settle();
    expect(numbers()).toEqual(["SI-00004"]);

    const show = screen.getByLabelText("Show") as HTMLSelectElement;
    expect([...show.options].map((o) => o.textContent)).toEqual(["Everything", "Outstanding", "Overdue", "Paid"]);
    fireEvent.change(show, { target: { value: "OVERDUE" } });
    expect(till.callsOf("queries.listInvoices").at(-1)).toEqual({ q: "asha", status: "OVERDUE", limit: 300 });
    // The core read its day as the UTC one: a bill not past due here is not listed under Overdue.
    await act(async () =>
      waiting.get("asha|OVERDUE")!([bill(4, { dueDate: "2026-12-10" }), bill(6, { dueDate: "2026-12-16", isOverdue: true })]),
    );
    await settle();
    expect(numbers()).toEqual(["SI-00004"]);
  });

  it("reads again when a sync lands", async () => {
    let rows = [bill(1)];
    const { till } = await draw(() => rows);
    rows = [bill(2), bill(1)];
    act(() => till.push({ lastSyncAt: "2026-12-16T04:10:00.000Z" }));
    await settle();
    expect(numbers()).toEqual(["SI-00002", "SI-00001"]);
  });
});

describe("opening a bill", () => {
  it("by Enter on a focused row; Up and Down move between rows; Escape closes and gives the row back its focus", async () => {
    const lines: Record<string, InvoiceLine[]> = {
      "inv-2": [
        { name: "Charger 20W", quantity: 2, unit_price: 500, total_amount: 1180 },
        { name: "", quantity: 1.5, unit_price: null, total_amount: null },
      ],
    };
    await draw(() => [bill(1), bill(2, { amountPaid: 180, amountDue: 1000 }), bill(3)], {
      "queries.invoiceLines": ((p: { invoiceId: string }) => lines[p.invoiceId] ?? []) as never,
    });
    const [first, second] = bodyRows();
    expect(bodyRows().map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    first!.focus();
    fireEvent.keyDown(first!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(second);
    fireEvent.keyDown(second!, { key: "Enter" });
    await settle();

    const open = panel()!;
    expect(open.getAttribute("aria-label")).toBe("Bill SI-00002");
    expect(within(open).getByRole("heading", { name: "SI-00002" })).toBeTruthy();
    expect(within(open).getByText("2026-12-10 · Customer 2 ·", { exact: false })).toBeTruthy();
    expect(second!.getAttribute("aria-current")).toBe("true");
    expect(document.activeElement).toBe(pdfButton());
    expect([...open.querySelectorAll("dt")].map((d) => `${d.textContent} ${d.nextElementSibling!.textContent}`)).toEqual([
      "Total ₹1,180.00",
      "Paid ₹180.00",
      "Due ₹1,000.00",
    ]);
    const lineCells = within(within(open).getByRole("table", { name: "Lines" }))
      .getAllByRole("row")
      .map((r) => within(r).queryAllByRole("cell").map((c) => c.textContent));
    expect(lineCells.slice(1)).toEqual([
      ["1", "Charger 20W", "2", "₹500.00", "₹1,180.00"],
      ["2", "Item", "1.5", "₹0.00", "₹0.00"],
    ]);

    fireEvent.keyDown(pdfButton(), { key: "Escape" });
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(second);
  });

  it("by click; another row replaces it; lines not yet read, not pulled, and a failed read", async () => {
    const answers = new Map<string, (lines: InvoiceLine[]) => void>();
    await draw(() => [bill(1), bill(2), bill(3)], {
      "queries.invoiceLines": ((p: { invoiceId: string }) => {
        if (p.invoiceId === "inv-3") throw new BridgeError("LocalDbError", "disk I/O error");
        return new Promise((done) => answers.set(p.invoiceId, done));
      }) as never,
    });
    fireEvent.click(bodyRows()[0]!);
    await settle();
    expect(within(panel()!).getByText(LOADING_LINES)).toBeTruthy();
    // A click leaves the focus where it was: nothing in the panel takes it.
    expect(panel()!.contains(document.activeElement)).toBe(false);
    await act(async () => answers.get("inv-1")!([]));
    await settle();
    expect(within(panel()!).getByText(NO_LINES)).toBeTruthy();

    fireEvent.click(bodyRows()[2]!);
    await settle();
    expect(panel()!.getAttribute("aria-label")).toBe("Bill SI-00003");
    expect(within(panel()!).getByText(NO_LINES)).toBeTruthy();
    expect(bodyRows().map((r) => r.getAttribute("aria-current"))).toEqual([null, null, "true"]);

    fireEvent.click(within(panel()!).getByRole("button", { name: "Close" }));
    expect(panel()).toBeNull();
  });
});

describe("the PDF of an opened bill", () => {
  async function openFirst(extra: Handlers, session = SIGNED_IN) {
    const drawn = await draw(() => [bill(1, { invoiceNumber: "INV-2026-A1-0042" }), bill(2)], extra, session);
    fireEvent.click(bodyRows()[0]!);
    await settle();
    return drawn;
  }

  it("online: fetched, drawn inline, saved under the bill's number; still saved after the line drops; released on close", async () => {
    let answer!: (bytes: FileBytes) => void;
    const { till } = await openFirst({ "invoices.pdf": (() => new Promise((done) => (answer = done))) as never });
    expect(pdfButton().textContent).toBe("Download PDF");
    fireEvent.click(pdfButton());
    expect(pdfButton().textContent).toBe("Fetching…");
    expect(pdfButton().disabled).toBe(true);
    expect(till.callsOf("invoices.pdf")).toEqual([{ id: "inv-1" }]);
    await act(async () => answer(pdfAnswer()));
    await settle();

    const pages = screen.getByRole("region", { name: "INV-2026-A1-0042 PDF" });
    expect(within(pages).getByLabelText("Page 1 of 1").tagName).toBe("CANVAS");
    expect(drawing.drawn).toEqual([PDF]);
    expect(document.querySelector("iframe, object, embed")).toBeNull();
    fireEvent.click(within(panel()!).getByRole("button", { name: "Save PDF" }));
    expect(saved).toEqual([{ name: "INV-2026-A1-0042.pdf", bytes: PDF }]);

    act(() => till.push({ online: false }));
    await settle();
    expect(within(panel()!).getByRole("button", { name: "Save PDF" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "INV-2026-A1-0042 PDF" })).toBeTruthy();

    // Another bill: the drawing is stopped and its canvases go.
    fireEvent.click(bodyRows()[1]!);
    await settle();
    expect(drawing.cancelled).toBe(1);
    expect(document.querySelector("canvas")).toBeNull();
    expect(within(panel()!).queryByRole("button", { name: "Save PDF" })).toBeNull();
  });

  it("offline: the button is disabled with its hover text, and turns back once the line is up", async () => {
    const { till } = await openFirst({}, { ...SIGNED_IN, online: false });
    expect(pdfButton().textContent).toBe("PDF needs internet");
    expect(pdfButton().disabled).toBe(true);
    expect(pdfButton().title).toBe(NEEDS_CONNECTION);
    act(() => till.push({ online: true }));
    expect(pdfButton().textContent).toBe("Download PDF");
    expect(pdfButton().disabled).toBe(false);
    expect(pdfButton().title).toBe("");
  });

  it.each([
    ["finds the service unreachable", () => Promise.reject(new BridgeError("OfflineError", "The server could not be reached.")), PDF_OFFLINE],
    ["is refused with the service's words", () => Promise.reject(new BridgeError("ApiError", "Invoice not found.", 404)), "Invoice not found."],
    ["answers with something that is no PDF", () => pdfAnswer(new TextEncoder().encode("<html>error</html>")), PDF_FAILED],
  ])("a fetch that %s shows an amber text and draws nothing; the lines stay", async (_, pdf, text) => {
    await openFirst({
      "invoices.pdf": pdf as never,
      "queries.invoiceLines": (() => [{ name: "Charger", quantity: 1, unit_price: 1000, total_amount: 1180 }]) as never,
    });
    fireEvent.click(pdfButton());
    await settle();
    const banner = within(panel()!).getByRole("alert");
    expect(banner.textContent).toBe(text);
    expect(banner.className).toBe("banner warn");
    expect(drawing.drawn).toEqual([]);
    expect(within(panel()!).getByText("Charger")).toBeTruthy();
    expect(pdfButton().textContent).toBe("Download PDF");
    expect(pdfButton().disabled).toBe(false);
  });

  it("an answer that arrives after the bill was closed is dropped", async () => {
    let answer!: (bytes: FileBytes) => void;
    await openFirst({ "invoices.pdf": (() => new Promise((done) => (answer = done))) as never });
    fireEvent.click(pdfButton());
    fireEvent.click(within(panel()!).getByRole("button", { name: "Close" }));
    fireEvent.click(bodyRows()[0]!);
    await settle();
    await act(async () => answer(pdfAnswer()));
    await settle();
    expect(drawing.drawn).toEqual([]);
    expect(pdfButton().textContent).toBe("Download PDF");
  });
});
