// The rules of the sale-order picker, the serial picker and the drafts menu,
// apart from their drawing.
import type { LocalDraft, OpenOrder, SerialUnit } from "../../bridge/gen";
import { localDate } from "../../format";

export const ORDER_HITS = 15;
export const SERIAL_SUGGESTIONS = 8;
// Long enough for a click on a hit to land before the list goes.
export const ORDER_LIST_CLOSE_MS = 150;

// A highlight moved by Down (+1) or Up (-1), never past either end.
export function moveHighlight(index: number, step: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(count - 1, Math.max(0, index + step));
}

// --- Sale-order picker ---------------------------------------------------

// Number or customer name containing the text ignoring case, or a phone
// containing it; every order for a blank text. The list's order is kept.
export function orderHits(orders: readonly OpenOrder[], text: string): OpenOrder[] {
  const needle = text.trim().toLowerCase();
  const hits =
    needle === ""
      ? orders
      : orders.filter(
          (o) => o.orderNumber.toLowerCase().includes(needle) || o.customerName.toLowerCase().includes(needle) || (o.phone ?? "").toLowerCase().includes(needle),
        );
  return hits.slice(0, ORDER_HITS);
}

// A draft order has to be submitted before anything can go against it.
export const orderPickable = (order: OpenOrder): boolean => order.status !== "DRAFT";

export const orderStatusText = (order: OpenOrder): string =>
  orderPickable(order) ? order.status.toLowerCase().replace(/_/g, " ") : "draft — submit it first";

const dateOf = (iso: string): string => localDate(iso);

// The muted line under a hit: the present ones of customer, phone and date.
export const orderHitLine = (order: OpenOrder): string =>
  [order.customerName, order.phone ?? "", dateOf(order.orderDate)].filter((part) => part.trim() !== "").join(" · ");

// The muted part beside the chosen order's number.
export const chosenOrderLine = (order: OpenOrder): string => `· ${order.customerName} · ${dateOf(order.orderDate)}`;

export const orderPlaceholder = (count: number): string => (count > 0 ? "Search SO number, customer or phone…" : "No open orders on this computer");

export const NO_ORDER_MATCH = "No open order matches. Orders from the last 90 days arrive with each sync.";

// --- Serial picker -------------------------------------------------------

// Units in stock not yet on the line, narrowed to those whose serial or IMEI
// holds the typed text (ignoring case), at most eight.
export function serialSuggestions(units: readonly SerialUnit[], chosen: readonly string[], text: string): SerialUnit[] {
  const needle = text.trim().toLowerCase();
  const taken = new Set(chosen);
  return units
    .filter((u) => !taken.has(u.serial))
    .filter((u) => needle === "" || u.serial.toLowerCase().includes(needle) || (u.imei ?? "").toLowerCase().includes(needle))
    .slice(0, SERIAL_SUGGESTIONS);
}

export type SerialAdd =
  | { kind: "blank" }
  | { kind: "refused"; message: string }
  // `warning` is null when the code was a unit in stock here.
  | { kind: "added"; chosen: string[]; warning: string | null };

// One scanned, typed or picked code. An IMEI scan adds its unit's serial; a
// code this computer does not know in stock is added all the same, with a
// warning, because the mirror may be behind the shelf.
export function addSerial(units: readonly SerialUnit[], chosen: readonly string[], needed: number, raw: string): SerialAdd {
  const code = raw.trim();
  if (code === "") return { kind: "blank" };
  const unit = units.find((u) => u.serial === code || (u.imei !== null && u.imei === code));
  const serial = unit ? unit.serial : code;
  if (chosen.includes(serial)) return { kind: "refused", message: `${serial} is already on this line.` };
  if (chosen.length >= needed) return { kind: "refused", message: `Only ${needed} needed.` };
  return {
    kind: "added",
    chosen: [...chosen, serial],
    warning: unit ? null : `${code} is not in stock here as far as this computer knows — the office checks it on sync.`,
  };
}

// --- Drafts menu ---------------------------------------------------------

// "kept" and when, in the Indian date-and-time form on this computer's clock.
export function keptText(draft: Pick<LocalDraft, "updatedAt">, timeZone?: string): string {
  const at = new Date(draft.updatedAt);
  const when = Number.isNaN(at.getTime()) ? draft.updatedAt : at.toLocaleString("en-IN", timeZone ? { timeZone } : undefined);
  return `kept ${when}`;
}
