// The issued bill's rules: its sync chip and banners, the figures it shows,
// the action row, the linked documents and activity, and what a WhatsApp
// answer leads to. No React here.
import type { AuditRow, DocSyncState, InvoiceDetail, LifecycleState, WhatsAppSend } from "../../bridge/gen";
import { errorWords, withFullStop } from "../../data";
import { localDate, localDateTime, money, roundMoney } from "../../format";
import { lifecycleCan } from "../../status";
import { canDeleteRole, canWriteRole, type Role } from "../doc-kit/basics";
import type { IssuedRef } from "./types";

// How often the view reads where the bill has got to.
export const FOLLOW_MS = 2000;

export type Tone = "ok" | "warn" | "bad";

export interface Message {
  kind: "ok" | "bad";
  text: string;
}

// --- Where the bill is ----------------------------------------------------

// The bill's id on the service, once it has landed there with one.
export function recordIdOf(state: DocSyncState): string | null {
  return state.state === "synced" && state.recordId ? state.recordId : null;
}

// The service's refusal the queue holds for the bill, if any: parked, or
// refused on a push since it was issued (the issue answers before the push).
function queuedRefusal(state: DocSyncState): string | null {
  if (state.state === "stuck") return state.error;
  return state.state === "pending" ? state.error : null;
}

// Refused by the service: parked after its last attempt, refused on a push
// since, or during the save's own wait.
export const isRefused = (state: DocSyncState, ref: Pick<IssuedRef, "refused">): boolean =>
  state.state !== "synced" && (state.state === "stuck" || queuedRefusal(state) !== null || ref.refused !== null);

export function syncChip(state: DocSyncState, ref: Pick<IssuedRef, "refused">): { text: string; tone: Tone } {
  if (state.state === "synced") return { text: "Synced", tone: "ok" };
  if (isRefused(state, ref)) return { text: "Refused — see Sync", tone: "bad" };
  if (state.state === "pending") return { text: "Waiting for sync", tone: "warn" };
  return { text: "Saved locally", tone: "warn" };
}

// A bill the office refused and that is still queued here can be corrected
// and sent again under its number: refused within the save's wait, parked,
// or refused at least once by a later push.
export const canCorrect = (state: DocSyncState, ref: Pick<IssuedRef, "refused">): boolean =>
  isRefused(state, ref) || (state.state === "pending" && state.attempts > 0);

export const CORRECT_LABEL = "Correct and send again (Ctrl+E)";

// The red banner of a refused bill, or null.
export function refusedBanner(state: DocSyncState, ref: Pick<IssuedRef, "refused" | "invoiceNumber">): string | null {
  if (!isRefused(state, ref)) return null;
  const reason = queuedRefusal(state) || ref.refused || "Refused by the server";
  return `The server refused this bill: ${withFullStop(reason)} The number ${ref.invoiceNumber} stays used — fix it from the Sync screen.`;
}

// What the session says of the way to the office: the line, a push on its
// way, a sync running, and when a failed sync is tried again.
export interface Sending {
  online: boolean;
  pushing: boolean;
  syncing: boolean;
  nextRetryAt: string | null;
}

// The amber banner of a bill still on its way, or null. "Sending now" only
// while a push is on its way; after a failure, when the next try is due.
export function waitingBanner(state: DocSyncState, ref: Pick<IssuedRef, "refused">, s: Sending, now: number): string | null {
  if (state.state === "synced" || isRefused(state, ref)) return null;
  const saved = "Issued and saved on this computer";
  if (!s.online) return `${saved}. It reaches the office when the internet is back; the number never changes and it is never sent twice.`;
  if (s.pushing) return `${saved} — sending now.`;
  const retryAt = s.nextRetryAt === null ? NaN : Date.parse(s.nextRetryAt);
  if (!Number.isNaN(retryAt)) {
    const seconds = Math.max(1, Math.ceil((retryAt - now) / 1000));
    return `${saved} — the office did not answer; trying again in ${seconds} s.`;
  }
  if (s.syncing) return `${saved} — it goes as soon as the sync under way ends.`;
  return `${saved} — it goes with the next sync.`;
}

// What the service recorded when a bill made offline landed, or null.
export function conflictsBanner(detail: InvoiceDetail | null | undefined): string | null {
  const conflicts = detail?.syncConflicts ?? [];
  return conflicts.length === 0 ? null : `Recorded when it landed: ${conflicts.map((c) => c.detail).join(" ")}`;
}

// The red message of a detail that could not be read.
export function detailFailureText(error: unknown): string {
  const words = errorWords(error, "Could not read the bill from the server.");
  return words.kind === "OfflineError" ? "Offline — the bill detail shows when the line is back." : words.text;
}

// --- Figures --------------------------------------------------------------

export const I_STATUS: Readonly<Record<string, string>> = {
  DRAFT: "Draft",
  SENT: "Unpaid",
  PARTIALLY_PAID: "Partly paid",
  PAID: "Paid",
  OVERDUE: "Overdue",
  CANCELLED: "Cancelled",
};

export const statusLabel = (status: string): string => I_STATUS[status] ?? status;

export interface Figures {
  status: string;
  total: number;
  paid: number;
  balance: number;
  // The due date, shown while money is owed on a bill that has one.
  due: string | null;
}

// The service's figures once known (they carry its round-off), else the form's.
export function figures(ref: Pick<IssuedRef, "total" | "paid">, detail: InvoiceDetail | null | undefined): Figures {
  if (detail) {
    const due = detail.dueDate && detail.amountDue > 0 ? localDate(detail.dueDate) || detail.dueDate.slice(0, 10) : null;
    return { status: detail.status, total: detail.totalAmount, paid: detail.amountPaid, balance: detail.amountDue, due };
  }
  const status = ref.paid >= ref.total ? "PAID" : ref.paid > 0 ? "PARTIALLY_PAID" : "SENT";
  return { status, total: ref.total, paid: ref.paid, balance: roundMoney(ref.total - ref.paid), due: null };
}

// --- The action row -------------------------------------------------------

export type ActionKey = "correct" | "pdf" | "email" | "whatsapp" | "submit" | "payment" | "credit" | "duplicate" | "full" | "amend" | "cancel";

export interface ActionButton {
  key: ActionKey;
  label: string;
  style: "primary" | "secondary" | "danger";
  disabled: boolean;
  title?: string;
}

export interface ActionInput {
  // The bill was refused and can be sent again corrected.
  correctable?: boolean;
  online: boolean;
  onServer: boolean;
  // The action of this row in progress, if any.
  busy: ActionKey | null;
  role: Role;
  status: string;
  balance: number;
  lifecycle: LifecycleState | null;
}

// Why the service's actions cannot run now, or null when they can.
export function onlineReason(online: boolean, onServer: boolean): string | null {
  if (!online) return "Needs the internet";
  if (!onServer) return "Available once the bill reaches the server";
  return null;
}

export function actionRow(a: ActionInput): ActionButton[] {
  const reason = onlineReason(a.online, a.onServer);
  const busy = a.busy !== null;
  const write = canWriteRole(a.role);
  const live = a.status !== "CANCELLED" && a.status !== "DRAFT";
  const withReason = (extraDisabled: boolean): Pick<ActionButton, "disabled" | "title"> =>
    reason !== null ? { disabled: true, title: reason } : { disabled: extraDisabled };
  const rows: ActionButton[] = [];

  // Works offline: the corrected bill waits in the queue like any other.
  if (write && a.correctable) rows.push({ key: "correct", label: CORRECT_LABEL, style: "primary", disabled: busy });
  rows.push({ key: "pdf", label: a.busy === "pdf" ? "Preparing…" : "Print / PDF (Ctrl+P)", style: "primary", ...withReason(busy) });
  rows.push({ key: "email", label: "Email", style: "secondary", ...withReason(busy) });
  rows.push({ key: "whatsapp", label: "WhatsApp", style: "secondary", ...withReason(busy) });
  if (write && lifecycleCan(a.lifecycle, "submit"))
    rows.push({ key: "submit", label: a.busy === "submit" ? "Submitting…" : "Submit", style: "primary", ...withReason(busy) });
  if (write && a.balance > 0 && live)
    rows.push({ key: "payment", label: "Record payment", style: "secondary", disabled: reason !== null, title: reason ?? "Works offline from Payment In too" });
  if (write && a.status !== "CANCELLED") rows.push({ key: "credit", label: "Credit note", style: "secondary", ...withReason(false) });
  rows.push({ key: "duplicate", label: "Duplicate", style: "secondary", disabled: false });
  rows.push({ key: "full", label: "Open full bill ↗", style: "secondary", ...withReason(false) });
  if (write && lifecycleCan(a.lifecycle, "amend"))
    rows.push({ key: "amend", label: a.busy === "amend" ? "Amending…" : "Amend", style: "secondary", ...withReason(busy) });
  if (canDeleteRole(a.role) && live) {
    // A known state that does not offer a cancel says why in the service's words.
    const refused = a.lifecycle !== null && !lifecycleCan(a.lifecycle, "cancel");
    const title = reason ?? (refused && a.lifecycle?.cancelBlockedBy ? a.lifecycle.cancelBlockedBy : undefined);
    rows.push({
      key: "cancel",
      label: a.busy === "cancel" ? "Cancelling…" : "Cancel bill",
      style: "danger",
      disabled: reason !== null || busy || refused,
      ...(title !== undefined ? { title } : {}),
    });
  }
  return rows;
}

// --- Service answers ------------------------------------------------------

export const emailedText = (address: string): string => `Emailed to ${address}.`;

// The customer's e-mail from the detail, when it has one.
export function customerEmail(detail: InvoiceDetail | null | undefined): string | null {
  const email = detail?.customer?.email?.trim() ?? "";
  return email === "" ? null : email;
}

export function submitText(result: { pendingApproval?: boolean; approvalMessage?: string }): string {
  if (result.pendingApproval) return result.approvalMessage?.trim() ? result.approvalMessage : "Sent for approval.";
  return "The bill is issued.";
}

export const amendQuestion = (invoiceNumber: string): string =>
  `Amend ${invoiceNumber}? A corrected copy is opened as a new draft, numbered from this one. This bill stays cancelled.`;

export const amendedText = (name: string | null): string => `${name || "The corrected copy"} is a draft — check it and submit it in the full bill.`;

export const CANCEL_BODY = "Stock goes back and the amount due is cleared. It stays on record as cancelled, under its number.";

export const UNSAFE_WHATSAPP = "WhatsApp sent back an address that is not safe to open.";

export type WhatsAppOutcome = { kind: "sent" } | { kind: "open"; url: string } | { kind: "unsafe" } | { kind: "nothing" };

// The service sent the bill itself, or handed back a link to open. Only an
// https address is ever opened: anything else (a script address, a local
// file, plain http) is refused.
export function whatsappOutcome(answer: Partial<WhatsAppSend> | null | undefined): WhatsAppOutcome {
  if (answer?.sent === true) return { kind: "sent" };
  const raw = typeof answer?.waUrl === "string" ? answer.waUrl.trim() : "";
  if (raw === "") return { kind: "nothing" };
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return { kind: "unsafe" };
  }
  return url.protocol === "https:" ? { kind: "open", url: url.href } : { kind: "unsafe" };
}

export const WHATSAPP_WINDOW = { label: "whatsapp", title: "WhatsApp", width: 1000, height: 760 } as const;

// --- Framed pages of the service --------------------------------------------

// Ids go into the address as one segment or one query value, whatever they hold.
const seg = (id: string) => encodeURIComponent(id);
export const fullBillPath = (id: string): string => `/invoices/${seg(id)}`;
export const creditNotePath = (id: string): string => `/sales-returns/new?invoice=${seg(id)}`;
export const saleOrderPath = (id: string): string => `/sale-orders/${seg(id)}`;
export const challanPath = (id: string): string => `/delivery-challans/${seg(id)}`;

// --- Linked documents -----------------------------------------------------

export type LinkedValue = { kind: "link"; path: string } | { kind: "text"; text: string } | { kind: "number"; text: string };
export interface LinkedRow {
  label: string;
  value: LinkedValue;
}
export type LinkedView = { kind: "note"; text: string } | { kind: "rows"; rows: LinkedRow[] };

export function linkedView(detail: InvoiceDetail | null | undefined, onServer: boolean): LinkedView {
  if (!detail) return { kind: "note", text: onServer ? "Loading…" : "Shows once the bill reaches the server." };
  const none: LinkedValue = { kind: "text", text: "—" };
  const joined = (parts: string[]): LinkedValue => (parts.length === 0 ? none : { kind: "text", text: parts.join(", ") });
  return {
    kind: "rows",
    rows: [
      { label: "Sale order", value: detail.saleOrderId ? { kind: "link", path: saleOrderPath(detail.saleOrderId) } : none },
      { label: "Delivery challan", value: detail.deliveryChallanId ? { kind: "link", path: challanPath(detail.deliveryChallanId) } : none },
      { label: "Sales invoice", value: { kind: "number", text: detail.invoiceNumber } },
      {
        label: "Payments",
        // The payment's day on this computer's calendar, not an instant's UTC day.
        value: joined(detail.payments.map((p) => `${money(p.amount)}${p.mode ? ` ${p.mode.toLowerCase()}` : ""} · ${localDate(p.paymentDate) || p.paymentDate.slice(0, 10)}`)),
      },
      {
        label: "Credit notes",
        value: joined(detail.salesReturns.map((r) => `${r.creditNoteNumber || r.returnNumber || ""} ${money(r.totalAmount)}`.trim())),
      },
    ],
  };
}

// --- Activity -------------------------------------------------------------

export const ACTIVITY_ROWS = 12;

export type ActivityView = { kind: "note"; text: string } | { kind: "rows"; rows: { id: string; action: string; who: string }[] };

export function activityView(audit: readonly AuditRow[] | null | undefined, detailKnown: boolean): ActivityView {
  if (!audit || audit.length === 0) return { kind: "note", text: detailKnown ? "No changes recorded yet." : "—" };
  return {
    kind: "rows",
    rows: audit.slice(0, ACTIVITY_ROWS).map((r) => ({
      id: r.id,
      action: r.action.replaceAll("_", " ").toLowerCase(),
      who: `${r.userName || "—"} · ${localDateTime(r.createdAt) || r.createdAt}`,
    })),
  };
}

// --- Files still waiting --------------------------------------------------

export const waitingFileNote = (lastError: string | null): string => (lastError ? `not sent: ${lastError}` : "uploads with the bill");
