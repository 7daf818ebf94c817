// The item picker's rules: what a hit shows, which item Enter adds, and how
// Enter finds it when the search has not answered yet (a scanner types a
// whole code and Enter faster than any search lands). Plain functions;
// ItemPicker draws them.
import type { ProductRow } from "../../bridge/gen";
import { money, qty } from "../../format";

export const ITEM_HITS = 12;

// What a new line takes from the item it is made from: one of it at the
// item's selling price and tax rate, under its HSN/SAC code, no discount.
export function pricedFromItem(p: ProductRow) {
  return {
    productId: p.id,
    name: p.name,
    sku: p.sku,
    unit: p.unit,
    quantity: 1,
    rate: p.sellingPrice ?? 0,
    discountPercent: 0,
    gstRate: p.taxRate ?? 0,
    hsnCode: p.hsnCode ?? "",
    isService: p.isService,
  };
}
export const ADDED_FLASH_MS = 1200;

// product id → (godown id → quantity), as the local stock read gives it.
export type StockMap = Readonly<Record<string, Readonly<Record<string, number>>>>;

// On hand in the picker's godown when the mirror has a balance row for the
// item there; otherwise the item's company-wide stock.
export function onHand(row: Pick<ProductRow, "id" | "stockQuantity">, godownId: string, stock: StockMap | undefined): number {
  if (godownId !== "") {
    const there = stock?.[row.id]?.[godownId];
    if (typeof there === "number" && Number.isFinite(there)) return there;
  }
  return row.stockQuantity;
}

export interface HitFigures {
  details: string;
  price: string;
  stock: string;
  // Green when some is on hand, red otherwise; none for a service.
  tone: "ok" | "bad" | null;
}

export function hitFigures(row: ProductRow, godownId: string, stock: StockMap | undefined): HitFigures {
  const details = [row.sku, row.unit].filter((p): p is string => !!p && p.trim() !== "").join(" · ");
  const price = money(row.sellingPrice ?? 0);
  if (row.isService) return { details, price, stock: "service", tone: null };
  const have = onHand(row, godownId, stock);
  return { details, price, stock: `${qty(have)} in stock`, tone: have > 0 ? "ok" : "bad" };
}

// The first row the typed text names exactly: its barcode as typed, or its
// SKU ignoring case.
export function exactRow(rows: readonly ProductRow[], text: string): ProductRow | null {
  const code = text.trim();
  if (code === "") return null;
  const lower = code.toLowerCase();
  return rows.find((r) => r.barcode === code || (r.sku !== null && r.sku.toLowerCase() === lower)) ?? null;
}

// Enter's pick among rows: the exact row, else the highlighted one, else none.
export function enterPick(rows: readonly ProductRow[], text: string, highlighted: number): ProductRow | null {
  if (text.trim() === "") return null;
  return exactRow(rows, text) ?? rows[highlighted] ?? null;
}

export interface ItemLookup {
  // The active item whose barcode is the code, or whose SKU is it ignoring case.
  byCode: (code: string) => Promise<ProductRow | null>;
  search: (needle: string, limit: number) => Promise<ProductRow[]>;
}

// The hits on show and the text they were found for.
export interface ShownHits {
  needle: string;
  rows: readonly ProductRow[];
  highlighted: number;
}

// What Enter adds. Hits on show count only when they were found for the text
// now in the box: hits for an earlier, shorter text must never be added in
// place of the code just scanned. Without them the exact look-up answers
// first (one index probe), and only then a fresh search; nothing here waits
// for the search the box started while the text was typed. A failed read
// counts as no row.
export async function findForEnter(text: string, shown: ShownHits | null, lookup: ItemLookup): Promise<ProductRow | null> {
  const needle = text.trim();
  if (needle === "") return null;
  const byCode = () => lookup.byCode(needle).catch(() => null);
  if (shown && shown.needle === needle && shown.rows.length > 0) {
    return exactRow(shown.rows, needle) ?? (await byCode()) ?? shown.rows[shown.highlighted] ?? null;
  }
  const exact = await byCode();
  if (exact) return exact;
  const rows = await lookup.search(needle, ITEM_HITS).catch(() => [] as ProductRow[]);
  return enterPick(rows, needle, 0);
}
