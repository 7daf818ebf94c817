// The payments-in screen's rules: which bills are listed as unpaid and with
// what balance, what the receive panel counts and says, what the core is
// handed for a `payment.create`, and what the counter is told afterwards.
// Payments still queued on this computer are taken off the balances shown, so
// the same receipt is not entered twice; once the service has applied one it
// has left the outbox and is in the service's or the mirror's own figures.
// One the office refused is not (the core leaves it out of the queued sums):
// the bill stays owed, and listed, until the payment is mended.
import type { DocSyncState, DueInvoice, InvoiceRow, PaymentInput, SaveResult } from "../../bridge/gen";
import { errorWords, refusalText } from "../../data";
import { PAYMENT_AMOUNT, figureFault, isPastDue, localDate, money, roundMoney } from "../../format";

// One unpaid bill as the screen lists it.
export interface Due {
  id: string;
  invoiceNumber: string;
  customerName: string;
  customerPhone: string | null; // only the service's list has it
  invoiceDate: string;
  dueDate: string | null;
  totalAmount: number;
  amountPaid: number; // including payments still queued here
  amountDue: number; // less payments still queued here, never below 0
}

export type Source = "office" | "local";

export const LIST_LIMIT = 200;
export const SEARCH_WAIT_MS = 250;
export const SYNC_POLL_MS = 2000;
// Amounts closer than this are the same money.
const TOLERANCE = 0.005;

export type Mode = "CASH" | "UPI" | "BANK_TRANSFER" | "CARD" | "CHEQUE" | "NEFT" | "RTGS" | "IMPS";

export const MODES: readonly { value: Mode; label: string }[] = [
  { value: "CASH", label: "Cash" },
  { value: "UPI", label: "UPI" },
  { value: "BANK_TRANSFER", label: "Bank transfer" },
  { value: "CARD", label: "Card" },
  { value: "CHEQUE", label: "Cheque" },
  { value: "NEFT", label: "NEFT" },
  { value: "RTGS", label: "RTGS" },
  { value: "IMPS", label: "IMPS" },
];

// ---- the unpaid bills ------------------------------------------------------

// A bill with the payments queued against it here taken into account.
export function withQueued(due: Due, queued: Readonly<Record<string, number>>): Due {
  const amount = queued[due.id];
  if (!amount) return due;
  return {
    ...due,
    amountPaid: roundMoney(due.amountPaid + amount),
    amountDue: roundMoney(Math.max(0, due.amountDue - amount)),
  };
}

// Adjusted, and only the bills that still have money due.
export function dueRows(rows: readonly Due[], queued: Readonly<Record<string, number>>): Due[] {
  return rows.map((r) => withQueued(r, queued)).filter((r) => r.amountDue > TOLERANCE);
}

export function fromService(row: DueInvoice): Due {
  return { ...row, customerPhone: row.customerPhone && row.customerPhone.trim() !== "" ? row.customerPhone : null };
}

export function fromMirror(row: InvoiceRow): Due {
  return {
    id: row.id,
    invoiceNumber: row.invoiceNumber,
    customerName: row.customerName,
    customerPhone: null,
    invoiceDate: row.invoiceDate,
    dueDate: row.dueDate && row.dueDate.trim() !== "" ? row.dueDate : null,
    totalAmount: row.totalAmount,
    amountPaid: row.amountPaid,
    amountDue: row.amountDue,
  };
}

export interface DueList {
  // The trimmed search text these rows answer.
  query: string;
  source: Source;
  rows: Due[];
}

// The reads the list is made of; the screen hands the bridge's.
export interface DueReads {
  queued: () => Promise<Record<string, number>>;
  office: (q: string) => Promise<DueInvoice[]>;
  mirror: (q: string) => Promise<InvoiceRow[]>;
}

// The service's list while online; otherwise, or when the service cannot
// answer, the mirror's (the last 90 days as of the last sync). A failed read
// of the queue or the mirror counts as none.
export async function readDue(reads: DueReads, online: boolean, query: string): Promise<DueList> {
  const queued = await reads.queued().catch(() => ({}));
  if (online) {
    try {
      const rows = await reads.office(query);
      return { query, source: "office", rows: dueRows(rows.map(fromService), queued) };
    } catch {
      // Offline after all, timed out or refused: the mirror answers.
    }
  }
  const rows = await reads.mirror(query).catch((): InvoiceRow[] => []);
  // A draft is not issued and takes no payment.
  const issued = rows.filter((r) => r.status !== "DRAFT").map(fromMirror);
  return { query, source: "local", rows: dueRows(issued, queued) };
}

export const headNote = (source: Source): string =>
  source === "office" ? "Outstanding bills from the office" : "Offline — bills on this computer, as of the last sync";

export function emptyText(query: string, source: Source): string {
  const base = query !== "" ? `No unpaid bill matches “${query}”.` : "Nothing outstanding — every bill is paid.";
  return source === "local" ? `${base} (Offline: only bills from the last 90 days are on this computer.)` : base;
}

export function countLine(n: number): string {
  return `${n} unpaid bill${n === 1 ? "" : "s"}${n === LIST_LIMIT ? " (first 200 — search to narrow)" : ""}`;
}

export const totalDue = (rows: readonly Due[]): number => roundMoney(rows.reduce((sum, r) => sum + r.amountDue, 0));

// The red pill's hover text when the bill is past its due date on this
// computer's calendar, else null.
export function overdueHint(due: Due, today?: string): string | null {
  return isPastDue(due.dueDate, today) ? `Due ${localDate(due.dueDate)}` : null;
}

// ---- the receive panel -----------------------------------------------------

export interface ReceiveForm {
  amount: string; // as typed
  mode: Mode;
  date: string; // "YYYY-MM-DD", local calendar
  reference: string;
  notes: string;
}

export const amountText = (value: number): string => String(roundMoney(value));

export function newReceive(bill: Due, today: string): ReceiveForm {
  return { amount: amountText(bill.amountDue), mode: "CASH", date: today, reference: "", notes: "" };
}

// Typing keeps only digits and decimal points.
export const cleanAmount = (typed: string): string => typed.replace(/[^0-9.]/g, "");

// The amount counted: the rounded number the text makes, 0 when none.
export function amountOf(text: string): number {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) && n > 0 ? roundMoney(n) : 0;
}

// An amount the core would refuse, in its words, said under the box as it is
// typed; null when it can be sent.
export const amountFault = (amount: number): string | null => figureFault(amount, PAYMENT_AMOUNT);

// The Receive button: an amount above 0 that the core would take.
export const canReceive = (amount: number): boolean => amount > 0 && amountFault(amount) === null;

export const fullAmount = (bill: Due): string => amountText(bill.amountDue);
export const halfAmount = (bill: Due): string => amountText(roundMoney(bill.amountDue / 2));

export type StripTone = "warn" | "ok";

export interface Strip {
  label: string;
  tone: StripTone;
  note: string;
  value: number; // the money shown: how far from the balance due
}

export function strip(balanceDue: number, amount: number): Strip {
  const remaining = roundMoney(balanceDue - amount);
  const value = Math.abs(remaining);
  if (remaining > TOLERANCE) return { label: "Remaining after this", tone: "warn", note: "A part payment — the rest stays due on the bill.", value };
  // A warning, not good news: the office may refuse an over-payment.
  if (amount - balanceDue > TOLERANCE) return { label: "Over by", tone: "warn", note: "More than is due.", value };
  return { label: "Fully paid", tone: "ok", note: "This settles the bill.", value };
}

export const isOverPayment = (balanceDue: number, amount: number): boolean => amount - balanceDue > TOLERANCE;

export function overPaymentQuestion(amount: number, balanceDue: number): string {
  return `${money(amount)} is more than the ${money(balanceDue)} due. The office will refuse an over-payment if the bill is already settled. Record anyway?`;
}

export const referenceLabel = (mode: Mode): string =>
  mode === "CASH" || mode === "CARD" ? "Reference / Txn no. (optional)" : "Reference / Txn no.";

export const referencePlaceholder = (mode: Mode): string =>
  mode === "CHEQUE" ? "Cheque no." : mode === "CASH" ? "Optional" : "UTR / transaction no.";

export function receiveLabel(amount: number, online: boolean, busy: boolean): string {
  if (busy) return "Saving…";
  return `Receive ${money(amount)}${online ? "" : " (offline)"}`;
}

export const NO_AMOUNT = "Enter the amount received.";
export const REFUSED = "The server refused this payment.";
export const FAILED = "Could not record the payment.";

// What the core is handed. It dates the payment: a day that is today becomes
// the moment of recording, any other day 12:00 local time on it (so it reads
// back as itself in India); a blank or unreadable day is refused in its words.
export function paymentInput(bill: Due, form: ReceiveForm): PaymentInput {
  const input: PaymentInput = { invoiceId: bill.id, amount: amountOf(form.amount), mode: form.mode, paymentDate: form.date.trim() };
  const reference = form.reference.trim();
  const notes = form.notes.trim();
  if (reference !== "") input.referenceNumber = reference;
  if (notes !== "") input.notes = notes;
  return input;
}

export interface Payment {
  bill: Due;
  amount: number;
  requestId: string;
  queuedOnly: boolean;
}

export type SaveOutcome = { kind: "refused"; text: string; requestId: string } | { kind: "done"; payment: Payment };

export function saveOutcome(bill: Due, amount: number, result: SaveResult): SaveOutcome {
  if (!result.accepted) return { kind: "refused", text: refusalText(result, REFUSED), requestId: result.requestId };
  return { kind: "done", payment: { bill, amount, requestId: result.requestId, queuedOnly: result.queuedOnly } };
}

export const saveFailure = (error: unknown): string => errorWords(error, FAILED).text;

// ---- the done panel --------------------------------------------------------

export interface DoneFigures {
  banner: string;
  billTotal: number;
  paidNow: number;
  balance: { label: "Balance due" | "Fully paid"; tone: StripTone; value: number };
}

export function doneFigures(p: Payment): DoneFigures {
  const left = roundMoney(Math.max(0, p.bill.amountDue - p.amount));
  return {
    banner: `${money(p.amount)} received against ${p.bill.invoiceNumber}.`,
    billTotal: p.bill.totalAmount,
    paidNow: roundMoney(p.bill.amountPaid + p.amount),
    balance: left > 0 ? { label: "Balance due", tone: "warn", value: left } : { label: "Fully paid", tone: "ok", value: 0 },
  };
}

// Where the payment stands before the first read of its way to the office.
export const firstSyncState = (p: Payment): DocSyncState => (p.queuedOnly ? { state: "local" } : { state: "synced", recordId: null, number: null, syncedAt: "" });

export interface Chip {
  text: string;
  tone: "ok" | "warn" | "bad";
  hint?: string;
}

export function syncChip(s: DocSyncState): Chip {
  switch (s.state) {
    case "synced":
      return { text: s.number ? `Synced · ${s.number}` : "Synced", tone: "ok" };
    case "stuck":
      return s.error ? { text: "Refused — see Sync", tone: "bad", hint: s.error } : { text: "Refused — see Sync", tone: "bad" };
    case "pending":
      return { text: "Waiting for sync — goes to the office when online", tone: "warn" };
    case "local":
      return { text: "Saved locally — goes to the office when online", tone: "warn" };
  }
}
