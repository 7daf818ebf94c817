// What the sync screen says about the outbox: each waiting entry named, dated
// and counted, the connection card, and the entries set aside on this
// computer. Plain functions over the bridge's records; the components only draw.
import type { OutboxItem, SetAsideItem, Session, SkippedNumbers } from "../../bridge/gen";
import { ago, count, localDateTime, shownDate } from "../../format";

export const OP_LABEL: Readonly<Record<string, string>> = {
  "invoice.create": "Bill",
  "customer.create": "Customer",
  "item.create": "Item",
  "payment.create": "Payment received",
  "stock.count": "Stock count",
  "quotation.create": "Quotation",
  "saleorder.create": "Sale order",
  "challan.create": "Delivery challan",
  "lead.create": "Lead",
  "lead.activity.create": "Lead activity",
};

// An op this till has no plain name for is shown as the op itself.
export function opLabel(op: string): string {
  return Object.hasOwn(OP_LABEL, op) ? OP_LABEL[op]! : op;
}

// Why the bill numbers jumped, when the counter passed over numbers this
// computer had used already (a restored copy, a reset); null when it never did.
export function skippedText(skipped: SkippedNumbers | null | undefined): string | null {
  if (!skipped) return null;
  const sequence = (number: string) => number.slice(number.lastIndexOf("-") + 1);
  const one = skipped.first === skipped.last;
  const which = one ? `Number ${skipped.first} was` : `Numbers ${skipped.first} to ${sequence(skipped.last)} were`;
  const where = skipped.where === "office" ? "used by this computer's bills at the office" : `on ${one ? "a bill" : "bills"} still waiting on this computer`;
  return `${which} already ${where}, so on ${shownDate(skipped.at)} the next bill took ${sequence(skipped.next)}.`;
}

const REFERENCE_FIELDS = ["invoiceNumber", "customerName", "name", "reason"] as const;

// The payload read as an object, or null when it is not one (damaged text,
// or JSON that is a list or a bare value).
function payloadObject(payload: string): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(payload);
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// The first of the bill number, customer name, name and reason the payload
// carries, as text. A present empty text counts (and gives ""); a missing or
// null field does not. A payload that cannot be read has no reference, and
// its row is listed all the same.
export function reference(payload: string): string {
  const obj = payloadObject(payload);
  if (obj === null) return "";
  for (const field of REFERENCE_FIELDS) {
    if (!Object.hasOwn(obj, field)) continue;
    const value = obj[field];
    if (value === null || value === undefined) continue;
    return typeof value === "string" ? value : typeof value === "object" ? JSON.stringify(value) : String(value);
  }
  return "";
}

export type Tone = "ok" | "warn" | "bad";

export interface Pill {
  text: string;
  tone: Tone;
  // The hover text: the service's reason for a stuck entry.
  title?: string;
}

// What the service said, or "refused" when it said nothing.
export function reasonOf(lastError: string | null): string {
  return lastError !== null && lastError.trim() !== "" ? lastError : "refused";
}

export function statePill(item: Pick<OutboxItem, "status" | "lastError" | "attempts">): Pill {
  if (item.status === "failed") {
    const reason = reasonOf(item.lastError);
    return { text: `Stuck — ${reason}`, tone: "bad", title: reason };
  }
  // Refused but tried again: the reason is what tells a cashier to correct it.
  if (item.attempts > 0 && item.lastError !== null && item.lastError.trim() !== "") {
    return { text: `Waiting — refused: ${item.lastError}`, tone: "warn", title: item.lastError };
  }
  return { text: "Waiting", tone: "warn" };
}

export interface QueueRow {
  requestId: string;
  what: string;
  reference: string;
  made: string;
  tries: string;
  state: Pill;
  stuck: boolean;
  // A bill the office refused, still here: it can be corrected on the bill
  // form and sent again under its own number.
  correctable: boolean;
}

export function queueRow(item: OutboxItem, now: number): QueueRow {
  return {
    requestId: item.requestId,
    what: opLabel(item.op),
    reference: reference(item.payload),
    made: ago(item.createdAt, now),
    tries: count(item.attempts),
    state: statePill(item),
    stuck: item.status === "failed",
    correctable: item.op === "invoice.create" && (item.status === "failed" || (item.attempts > 0 && item.lastError !== null)),
  };
}

export const NO_FORM = "This bill's form is not kept on this computer, so it cannot be corrected here.";
export const CORRECT_FAILED = "Could not open the bill to correct it.";

export const EMPTY_TEXT = "Nothing waiting. Everything entered on this computer has reached the office.";
export const STUCK_BANNER =
  "A stuck entry was refused by the server five times — usually because the world moved on while this computer was offline (stock sold elsewhere, a serial number already gone). Retrying will not change that on its own; the reason above says what to fix.";
export const LIST_FAILED = "Could not read the entries waiting on this computer.";
export const SET_ASIDE_LIST_FAILED = "Could not read the entries set aside on this computer.";
export const SET_ASIDE_FAILED = "Could not set this entry aside.";
export const RETRY_FAILED = "Could not put the stuck entries back in the queue.";
export const SYNC_FAILED = "Could not sync.";
export const SET_ASIDE_TITLE = "Set aside on this computer";

export interface StatusCard {
  connection: string;
  online: boolean;
  lastSync: string;
  // The series code, or null for the red "not registered" pill.
  series: string | null;
  syncLabel: string;
  syncDisabled: boolean;
  // "Retry {n} stuck", only while entries are stuck.
  retryLabel: string | null;
}

export function statusCard(
  s: Pick<Session, "online" | "lastSyncAt" | "seriesCode" | "syncing" | "queue">,
  now: number,
): StatusCard {
  return {
    connection: s.online ? "Online" : "No connection to the server",
    online: s.online,
    lastSync: ago(s.lastSyncAt, now),
    series: s.seriesCode !== null && s.seriesCode !== "" ? s.seriesCode : null,
    syncLabel: s.syncing ? "Syncing…" : "Sync now",
    syncDisabled: !s.online || s.syncing,
    retryLabel: s.queue.failed > 0 ? `Retry ${count(s.queue.failed)} stuck` : null,
  };
}

// The pull's entities in the shop's words.
const ENTITY_WORDS: Readonly<Record<string, string>> = {
  products: "items",
  customers: "customers",
  salespersons: "salespersons",
  suppliers: "suppliers",
  godowns: "godowns",
  stock_balances: "stock",
  serial_units: "serial numbers",
  units_of_measure: "units",
  hsn_codes: "HSN codes",
  invoices: "bills",
  customer_balances: "customer balances",
  sale_orders: "sale orders",
  sale_order_items: "sale order lines",
  invoice_items: "bill lines",
};

// What a running pull has written so far (the service sends no total, so a
// count and no percentage); nothing while no pull is under way.
export function progressLine(s: Pick<Session, "syncing" | "syncProgress">): string | null {
  if (!s.syncing || s.syncProgress === null) return null;
  const { rows, entity } = s.syncProgress;
  const what = entity === "" ? "changes" : (ENTITY_WORDS[entity] ?? entity.replace(/_/g, " "));
  return `Receiving ${what} from the office… ${count(rows)} ${rows === 1 ? "row" : "rows"} so far`;
}

// The question asked before a stuck entry is set aside: it names the entry.
export function setAsideQuestion(item: OutboxItem, now: number): string {
  const ref = reference(item.payload);
  const named = ref === "" ? opLabel(item.op) : `${opLabel(item.op)} ${ref}`;
  return `Set aside the ${named} made ${ago(item.createdAt, now)}? It will no longer be sent; it stays on this computer under “${SET_ASIDE_TITLE}”.`;
}

// An entry's text for reading and copying: laid out when it is JSON, as
// stored when it is not (a damaged entry is shown exactly as it is).
export function payloadText(payload: string): string {
  try {
    return JSON.stringify(JSON.parse(payload), null, 2);
  } catch {
    return payload;
  }
}

export interface SetAsideRow {
  requestId: string;
  what: string;
  reference: string;
  reason: string;
  made: string;
  // The local date and time it was set aside.
  setAside: string;
  payload: string;
}

export function setAsideRow(item: SetAsideItem, now: number): SetAsideRow {
  return {
    requestId: item.requestId,
    what: opLabel(item.op),
    reference: reference(item.payload),
    reason: reasonOf(item.lastError),
    made: ago(item.createdAt, now),
    setAside: localDateTime(item.setAsideAt),
    payload: payloadText(item.payload),
  };
}
