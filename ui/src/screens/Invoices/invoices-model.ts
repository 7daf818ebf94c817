// The invoices screen's rules: the Show choices, the header's words, a bill's
// status pill, dates and amounts as shown, the opened bill's lines and its
// PDF button. No React here.
import type { InvoiceLine, InvoiceRow } from "../../bridge/gen";
import { errorWords } from "../../data";
import { counted, isPastDue, localDate, money, todayIso } from "../../format";

export const LIST_LIMIT = 300;

export const SHOW_CHOICES = [
  { label: "Everything", status: "" },
  { label: "Outstanding", status: "UNPAID" },
  { label: "Overdue", status: "OVERDUE" },
  { label: "Paid", status: "PAID" },
] as const;
export type ShowStatus = (typeof SHOW_CHOICES)[number]["status"];

export const EMPTY_LIST = "Nothing here yet. Bills appear once this computer has synced at least once.";
export const NO_BILLS_YET = "No bill on this computer yet. A bill issued here is listed once it has synced.";
export const LOADING_LINES = "Loading lines…";
export const NO_LINES = "The lines of this bill have not reached this computer yet — sync once and they appear.";
export const PDF_OFFLINE =
  "The PDF is drawn by the server, so it needs a connection. The lines below are on this computer.";
export const PDF_FAILED = "Could not fetch the PDF.";
export const NEEDS_CONNECTION = "Needs a connection";
export const PDF_UNDRAWN = "This PDF could not be drawn here. Save PDF keeps a copy.";

const SHOWN_AS: Record<ShowStatus, string> = { "": "bill", UNPAID: "outstanding bill", OVERDUE: "overdue bill", PAID: "paid bill" };

// The table's text with no rows. Before the first sync the mirror is empty
// whatever was asked; after it, nothing matched the search or the Show choice.
export function emptyText(search: string, status: ShowStatus, lastSyncAt: string | null): string {
  if (lastSyncAt === null) return EMPTY_LIST;
  const needle = search.trim();
  if (needle !== "") return `No ${SHOWN_AS[status]} matches “${needle}”.`;
  return status === "" ? NO_BILLS_YET : `No ${SHOWN_AS[status]} on this computer.`;
}

export const countText = (n: number): string => `${counted(n, "bill")} on this computer`;

// "{billed} billed · {due} due", the billed figure drawn in bold.
export function totalsText(billed: number, due: number): { billed: string; rest: string } {
  return { billed: money(billed), rest: ` billed · ${money(due)} due` };
}

// Owed past its due date, on this computer's calendar: the due date's local
// day is before today's while money is still owed.
export function isOverdue(row: Pick<InvoiceRow, "amountDue" | "dueDate">, today: string = todayIso()): boolean {
  return row.amountDue > 0 && isPastDue(row.dueDate, today);
}

export interface Pill {
  text: string;
  tone: "bad" | "plain";
}

// Red "Overdue" for a bill owed past its date, else the stored status as it comes.
export function statusPill(row: Pick<InvoiceRow, "amountDue" | "dueDate" | "status">, today: string = todayIso()): Pill {
  return isOverdue(row, today) ? { text: "Overdue", tone: "bad" } : { text: row.status, tone: "plain" };
}

// Under "Overdue" the core answers by its own day; only the bills overdue on
// this computer's calendar are kept, so that every listed bill wears the
// "Overdue" pill.
export function shownRows(rows: readonly InvoiceRow[], status: ShowStatus, today: string = todayIso()): readonly InvoiceRow[] {
  return status === "OVERDUE" ? rows.filter((r) => isOverdue(r, today)) : rows;
}

export const dateText = (at: string | null | undefined): string => localDate(at);
export const dueText = (amountDue: number): string => (amountDue > 0 ? money(amountDue) : "—");

// "{date} · {customer} · " under the number in the opened bill's head.
export const panelSubhead = (row: Pick<InvoiceRow, "invoiceDate" | "customerName">): string =>
  `${dateText(row.invoiceDate)} · ${row.customerName} · `;

export const lineName = (line: Pick<InvoiceLine, "name">): string => (line.name.trim() === "" ? "Item" : line.name);

// What the lines area shows: a failed read counts as no lines.
export type LinesView = { show: "loading"; text: string } | { show: "none"; text: string } | { show: "lines"; lines: readonly InvoiceLine[] };
export function linesView(lines: readonly InvoiceLine[] | undefined, failed: boolean): LinesView {
  if (failed) return { show: "none", text: NO_LINES };
  if (lines === undefined) return { show: "loading", text: LOADING_LINES };
  return lines.length === 0 ? { show: "none", text: NO_LINES } : { show: "lines", lines };
}

export interface PdfButton {
  text: string;
  disabled: boolean;
  title?: string;
}

// Before the PDF is fetched; once it is, "Save PDF" takes the button's place.
export function pdfButton(online: boolean, fetching: boolean): PdfButton {
  if (fetching) return { text: "Fetching…", disabled: true };
  if (!online) return { text: "PDF needs internet", disabled: true, title: NEEDS_CONNECTION };
  return { text: "Download PDF", disabled: false };
}

// The amber text for a fetch that failed.
export function pdfErrorText(error: unknown): string {
  const words = errorWords(error, PDF_FAILED);
  return words.kind === "OfflineError" ? PDF_OFFLINE : words.text;
}

export const pdfFileName = (invoiceNumber: string): string => `${invoiceNumber}.pdf`;

// Up and Down move between rows, Home and End to the ends; null for any other key.
export function rowStep(key: string, at: number, length: number): number | null {
  if (length === 0) return null;
  switch (key) {
    case "ArrowDown":
      return Math.min(length - 1, at + 1);
    case "ArrowUp":
      return Math.max(0, at - 1);
    case "Home":
      return 0;
    case "End":
      return length - 1;
    default:
      return null;
  }
}
