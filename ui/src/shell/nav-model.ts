// The rail and the routing of the shell as plain data and functions: which
// paths open the till's own screens, the rail's list with the till's two
// entries added, and what the rail shows for a path, an open group and a
// filter. The components only draw what these return.

import { WEB_NAV, type WebNavEntry, type WebNavItem } from "./web-nav";

// The till's own screens.
export type Native =
  | "bill"
  | "quotation"
  | "saleorder"
  | "challan"
  | "invoices"
  | "payments"
  | "grn"
  | "parties"
  | "items"
  | "stock"
  | "queue";

// Web paths that open a native screen instead of the web page. These are the
// screens of the ops the service accepts while the line is down.
export const NATIVE: Readonly<Record<string, Native>> = {
  "/pos": "bill",
  "/invoices": "invoices",
  "/quotations": "quotation",
  "/sale-orders": "saleorder",
  "/delivery-challans": "challan",
  "/payments-in": "payments",
  "/purchase-receipts": "grn",
  "/parties": "parties",
  "/products": "items",
};

// Paths only the till has; they are never sent to the service.
export const STOCK_PATH = "/__stock";
export const QUEUE_PATH = "/__queue";
export const TILL_ONLY: Readonly<Record<string, Native>> = {
  [STOCK_PATH]: "stock",
  [QUEUE_PATH]: "queue",
};

// Where a signed-in till opens: the bill form.
export const START_PATH = "/pos";

// The native screen of a path, or null. Only the exact path counts: a query
// or a further segment (`/invoices?fromOrder=…`, `/invoices/{id}`) is the web page.
export function nativeFor(path: string): Native | null {
  if (Object.hasOwn(NATIVE, path)) return NATIVE[path] ?? null;
  if (Object.hasOwn(TILL_ONLY, path)) return TILL_ONLY[path] ?? null;
  return null;
}

// What the main area shows for a path: a native screen, or the framed web page.
export type Route = { readonly kind: "native"; readonly screen: Native } | { readonly kind: "web"; readonly path: string };

export function routeFor(path: string): Route {
  const screen = nativeFor(path);
  return screen !== null ? { kind: "native", screen } : { kind: "web", path };
}

// A native screen works with the line down; every other page needs the service.
export function worksOffline(path: string | null): boolean {
  return path !== null && nativeFor(path) !== null;
}

const ITEMS_LABEL = "Items";

// The rail's list: the web app's tree, with "Stock on hand" as the last
// sub-item of "Items" and "Sync" as the last top-level entry.
export function buildNav(web: readonly WebNavEntry[]): readonly WebNavEntry[] {
  const stock: WebNavItem = { label: "Stock on hand", href: STOCK_PATH, section: null, secondary: false, advanced: false };
  const sync: WebNavEntry = { label: "Sync", href: QUEUE_PATH, advanced: false };
  const nav = web.map((entry) =>
    entry.label === ITEMS_LABEL ? { ...entry, items: [...(entry.items ?? []), stock] } : entry,
  );
  return [...nav, sync];
}

export const NAV: readonly WebNavEntry[] = buildNav(WEB_NAV);

// --- What the rail shows ------------------------------------------------------

export interface RailState {
  // The path on show.
  readonly path: string;
  // The label of the one open group, or null.
  readonly openGroup: string | null;
  // The search box's text as typed.
  readonly search: string;
}

export type RailLine =
  | { readonly kind: "heading"; readonly text: string }
  | {
      readonly kind: "item";
      readonly label: string;
      readonly href: string;
      readonly offline: boolean;
      readonly current: boolean;
    };

export interface RailLeaf {
  readonly kind: "leaf";
  // The entry's place in the full list; a filter never renumbers.
  readonly number: number;
  readonly label: string;
  readonly href: string | null;
  readonly offline: boolean;
  readonly current: boolean;
}

export interface RailGroup {
  readonly kind: "group";
  readonly number: number;
  readonly label: string;
  readonly href: string | null;
  readonly open: boolean;
  readonly current: boolean;
  // The sub-items on show, each run of one section under its heading; empty when closed.
  readonly lines: readonly RailLine[];
}

export type RailRow = RailLeaf | RailGroup;

// What the rail says when the filter hides every entry.
export const NO_MATCHES = "No matches";

// The search text as it is matched: trimmed and lower-cased.
export function normalizeFilter(search: string): string {
  return search.trim().toLowerCase();
}

function shownItems(entry: WebNavEntry): readonly WebNavItem[] {
  return (entry.items ?? []).filter((item) => !item.secondary);
}

// The shop's own words for the till's screens, found by the filter beside the
// rail's labels (which stay as the web app words them): a cashier types "bill",
// not "POS". A word is found from its start.
export const SEARCH_WORDS: Readonly<Record<string, readonly string[]>> = {
  [START_PATH]: ["bill", "billing"],
  [QUEUE_PATH]: ["queue", "sync"],
  [STOCK_PATH]: ["stock"],
};

function wordMatches(href: string | null, filter: string): boolean {
  if (href === null || !Object.hasOwn(SEARCH_WORDS, href)) return false;
  return (SEARCH_WORDS[href] ?? []).some((word) => word.startsWith(filter));
}

function itemMatches(item: WebNavItem, filter: string): boolean {
  return (
    item.label.toLowerCase().includes(filter) ||
    (item.section?.toLowerCase().includes(filter) ?? false) ||
    wordMatches(item.href, filter)
  );
}

function linesOf(items: readonly WebNavItem[], path: string): RailLine[] {
  const lines: RailLine[] = [];
  let section: string | null = null;
  for (const item of items) {
    if (item.section !== null && item.section !== section) lines.push({ kind: "heading", text: item.section });
    section = item.section;
    lines.push({ kind: "item", label: item.label, href: item.href, offline: worksOffline(item.href), current: item.href === path });
  }
  return lines;
}

// The rows of the rail, in order, without the entries the filter hides.
export function railRows(nav: readonly WebNavEntry[], state: RailState): RailRow[] {
  const filter = normalizeFilter(state.search);
  const rows: RailRow[] = [];
  nav.forEach((entry, index) => {
    const number = index + 1;
    const labelMatches = entry.label.toLowerCase().includes(filter);
    const shown = shownItems(entry);
    if (shown.length === 0) {
      if (filter !== "" && !labelMatches && !wordMatches(entry.href, filter)) return;
      const current = entry.href === state.path;
      rows.push({ kind: "leaf", number, label: entry.label, href: entry.href, offline: worksOffline(entry.href), current });
      return;
    }
    if (filter !== "") {
      const matching = shown.filter((item) => itemMatches(item, filter));
      if (matching.length === 0 && !labelMatches) return;
      const current = entry.href === state.path;
      rows.push({ kind: "group", number, label: entry.label, href: entry.href, open: true, current, lines: linesOf(matching, state.path) });
      return;
    }
    const open = state.openGroup === entry.label;
    const ownCurrent = entry.href === state.path;
    const current = open ? ownCurrent : ownCurrent || shown.some((item) => item.href === state.path);
    rows.push({ kind: "group", number, label: entry.label, href: entry.href, open, current, lines: open ? linesOf(shown, state.path) : [] });
  });
  return rows;
}

// --- The rail by keyboard ------------------------------------------------------

// Each button on show has a key: "{number}" for an entry, "{number} {href}" for
// a sub-item (the same path may sit in two groups, never twice in one).
export function entryKey(row: RailRow): string {
  return String(row.number);
}

export function itemKey(group: RailGroup, href: string): string {
  return `${group.number} ${href}`;
}

// The keys of the buttons on show, top to bottom: the order the arrow keys walk.
export function railKeys(rows: readonly RailRow[]): string[] {
  const keys: string[] = [];
  for (const row of rows) {
    keys.push(entryKey(row));
    if (row.kind === "group") for (const line of row.lines) if (line.kind === "item") keys.push(itemKey(row, line.href));
  }
  return keys;
}

// The rail is one Tab stop: the button last reached by the arrows while it is
// on show, else the current one, else the first.
export function tabStop(keys: readonly string[], reached: string | null, rows: readonly RailRow[]): string | null {
  if (reached !== null && keys.includes(reached)) return reached;
  for (const row of rows) {
    if (row.kind === "group") {
      const line = row.lines.find((l) => l.kind === "item" && l.current);
      if (line?.kind === "item") return itemKey(row, line.href);
    }
    if (row.current) return entryKey(row);
  }
  return keys[0] ?? null;
}

export type RailArrow = "ArrowDown" | "ArrowUp" | "Home" | "End";

// Where an arrow key goes from `from`; null above the first button (the
// search box is there). The list does not wrap.
export function arrowTarget(keys: readonly string[], from: string, key: RailArrow): string | null {
  const at = keys.indexOf(from);
  if (keys.length === 0) return null;
  switch (key) {
    case "Home":
      return keys[0] ?? null;
    case "End":
      return keys[keys.length - 1] ?? null;
    case "ArrowDown":
      return keys[Math.min(at + 1, keys.length - 1)] ?? null;
    case "ArrowUp":
      return at <= 0 ? null : (keys[at - 1] ?? null);
  }
}

// What Enter in the filter opens: the best page on show, the first in the
// rail's order among equals. Best is a page named exactly so or found by the
// shop's words ("bill" opens POS, not a report about billed items), then one
// whose label holds the filter, then one found by its section's heading.
// Null with no filter or no page on show.
export function firstMatch(rows: readonly RailRow[], search: string): { readonly key: string; readonly press: RailPress } | null {
  const filter = normalizeFilter(search);
  if (filter === "") return null;
  const rank = (label: string, href: string | null) => {
    const text = label.toLowerCase();
    if (text === filter || wordMatches(href, filter)) return 0;
    return text.includes(filter) ? 1 : 2;
  };
  let best: { key: string; press: RailPress; rank: number } | null = null;
  const consider = (key: string, press: RailPress, r: number) => {
    if (best === null || r < best.rank) best = { key, press, rank: r };
  };
  for (const row of rows) {
    if (row.kind === "leaf") {
      if (row.href !== null) consider(entryKey(row), pressLeaf(row), rank(row.label, row.href));
      continue;
    }
    if (row.href !== null && row.label.toLowerCase().includes(filter))
      consider(entryKey(row), { go: row.href, openGroup: row.label }, rank(row.label, row.href));
    for (const line of row.lines)
      if (line.kind === "item") consider(itemKey(row, line.href), pressItem(row, line.href), rank(line.label, line.href));
  }
  if (best === null) return null;
  const { key, press } = best;
  return { key, press };
}

// --- Pressing the rail --------------------------------------------------------

// What a press does: the path to move to (null: stay) and the open group after it.
export interface RailPress {
  readonly go: string | null;
  readonly openGroup: string | null;
}

// A leaf moves to its page and closes the open group.
export function pressLeaf(row: RailLeaf): RailPress {
  return { go: row.href, openGroup: null };
}

// A closed group with a page of its own moves to it first; then the group
// toggles. Opening one group closes the other.
export function pressGroup(row: RailGroup, openGroup: string | null): RailPress {
  const wasOpen = openGroup === row.label;
  return { go: !wasOpen ? row.href : null, openGroup: wasOpen ? null : row.label };
}

// A sub-item moves to its page; its group stays open (also once a filter is cleared).
export function pressItem(group: RailGroup, href: string): RailPress {
  return { go: href, openGroup: group.label };
}

// The count badge of the "Sync" entry: pending plus failed outbox rows, red
// when any failed; null when nothing is owed.
export function syncBadge(queue: { readonly pending: number; readonly failed: number }): { count: number; bad: boolean } | null {
  const count = queue.pending + queue.failed;
  return count > 0 ? { count, bad: queue.failed > 0 } : null;
}

// --- Moving between screens -----------------------------------------------------

// The argument a native screen is opened with; it travels beside the path, never in it.
export type NavArg = Readonly<Record<string, string>>;

// Returns true when it is safe to leave the screen on show.
export type NavGuard = () => boolean;

// What a screen receives to move between screens and to protect unsaved work.
// Outside the shell (the sign-in screen) the same interface does nothing.
export interface NavApi {
  // Move to a path: a native path with an optional argument, or any web path, which is framed.
  go(path: string, arg?: NavArg | null): void;
  // The argument the current screen was opened with, or null.
  readonly arg: NavArg | null;
  // Register the check of the screen on show, or clear it with null.
  setGuard(guard: NavGuard | null): void;
}

export const LEAVE_QUESTION = "This form has changes that are not saved. Leave and lose them?";

// Whether moving from `current` to `next` must ask before losing work. Moving to
// the path already on show never asks.
export function mustAskToLeave(current: string, next: string, guard: NavGuard | null): boolean {
  return next !== current && guard !== null && !guard();
}
