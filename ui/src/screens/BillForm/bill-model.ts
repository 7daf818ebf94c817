// The bill form's rules as plain functions over its working record: lines and
// the merge rule, stock per warehouse and shortfalls, the live totals and the
// amount paid now, the customer's effects, billing from a sale order or a
// delivery challan, the checks before issuing, drafts, the bill handed to the
// core, and what each key does. The components only draw and dispatch.
import type {
  ChallanDetail,
  CustomerCredit,
  CustomerRow,
  GodownRow,
  InvoiceInput,
  IssuedBill,
  NumberBox,
  OpenOrder,
  OrderLineRow,
  ProductBrief,
  ProductRow,
} from "../../bridge/gen";
import { MAX_GRAND_TOTAL, MAX_PAID, atMost, lineBoundProblems, lineMath, money, qty, roundMoney, withinBound, type FieldProblem } from "../../format";
import { pricedFromItem, type StockMap } from "../doc-kit/item";
import { cellValue, cleanNumText } from "../doc-kit/numcell";
import type { BLine, BState, IssuedRef, PayMode } from "./types";
import { PAY_MODES } from "./types";

export const newKey = (): string => crypto.randomUUID();

// ---- the empty bill ----------------------------------------------------------

export function emptyBill(today: string, godownId = ""): BState {
  return {
    draftId: newKey(),
    invoiceType: "CASH",
    invoiceDate: today,
    dueDate: "",
    source: null,
    customer: null,
    salespersonId: "",
    placeOfSupply: "",
    ewayBillNo: "",
    taxInclusive: false,
    godownId,
    billingAddress: "",
    billingGstin: "",
    sameShipping: true,
    shippingAddress: "",
    lines: [],
    notes: "",
    terms: "",
    payMode: "CASH",
    paid: null,
  };
}

// The warehouse a new bill starts on: the one marked default, else the first.
export function defaultGodownOf(godowns: readonly GodownRow[]): string {
  return (godowns.find((g) => g.isDefault) ?? godowns[0])?.id ?? "";
}

// Work the form would lose: a customer, a line or an attached file.
export const hasWork = (s: Pick<BState, "customer" | "lines">, fileCount: number): boolean =>
  s.customer !== null || s.lines.length > 0 || fileCount > 0;

// ---- lines -------------------------------------------------------------------

export function lineFromProduct(p: ProductRow): BLine {
  return {
    key: newKey(),
    ...pricedFromItem(p),
    trackSerial: p.trackSerial,
    serials: [],
    godownId: "",
    stockTotal: p.stockQuantity ?? 0,
    locked: false,
  };
}

// The same item again is one more on its first plain line; a serial-tracked
// item gets a line per add (each unit needs its own serial picked), and a
// line from a challan is what went out, so it is never added to.
export function addProduct(s: BState, p: ProductRow): BState {
  const at = s.lines.findIndex((l) => l.productId === p.id && !l.trackSerial && !l.locked);
  if (at < 0) return { ...s, lines: [...s.lines, lineFromProduct(p)] };
  return { ...s, lines: s.lines.map((l, i) => (i === at ? { ...l, quantity: l.quantity + 1 } : l)) };
}

export function duplicateLine(s: BState, key: string): BState {
  const at = s.lines.findIndex((l) => l.key === key);
  const line = s.lines[at];
  if (!line || line.locked) return s;
  const copy: BLine = { ...line, key: newKey(), serials: [] };
  return { ...s, lines: [...s.lines.slice(0, at + 1), copy, ...s.lines.slice(at + 1)] };
}

export const removeLine = (s: BState, key: string): BState => ({ ...s, lines: s.lines.filter((l) => l.key !== key) });

export type LineChange = Partial<Pick<BLine, "quantity" | "rate" | "discountPercent" | "gstRate" | "serials">>;

// A locked line keeps the quantity and serials that went out on its challan.
export function editLine(s: BState, key: string, change: LineChange): BState {
  return {
    ...s,
    lines: s.lines.map((l) => {
      if (l.key !== key) return l;
      if (l.locked) {
        const { quantity: _q, serials: _s, ...allowed } = change;
        return { ...l, ...allowed };
      }
      return { ...l, ...change };
    }),
  };
}

// Serials picked in one warehouse are not in another.
export const setLineGodown = (s: BState, key: string, godownId: string): BState => ({
  ...s,
  lines: s.lines.map((l) => (l.key === key ? { ...l, godownId, serials: [] } : l)),
});

// The sorted item ids on the lines: the stock read is keyed by this set.
export const productIdsOf = (lines: readonly BLine[]): string[] => [...new Set(lines.map((l) => l.productId))].sort();

// ---- stock per warehouse -----------------------------------------------------

// product id → (godown id → quantity).
export type { StockMap };

export const fromChallan = (s: Pick<BState, "source">): boolean => s.source?.kind === "challan";

const SHORT_BY = 0.000000001;

// What the line's warehouse holds of its item. With several warehouses an item
// the map knows but not in this one has none there; with one warehouse (or an
// item the map does not know) the item's total as the line was added.
export function availableOf(line: Pick<BLine, "productId" | "godownId" | "stockTotal">, billGodown: string, stock: StockMap | undefined, several: boolean): number {
  const where = line.godownId || billGodown;
  const rows = stock?.[line.productId];
  if (rows) {
    const there = rows[where];
    if (typeof there === "number") return there;
    if (several) return 0;
  }
  return line.stockTotal;
}

export interface Shortfall {
  line: BLine;
  available: number;
}

export function shortfallOf(s: BState, line: BLine, stock: StockMap | undefined, several: boolean): Shortfall | null {
  if (fromChallan(s) || line.isService) return null;
  const available = availableOf(line, s.godownId, stock, several);
  return line.quantity - available > SHORT_BY ? { line, available } : null;
}

export function shortfalls(s: BState, stock: StockMap | undefined, several: boolean): Shortfall[] {
  return s.lines.map((l) => shortfallOf(s, l, stock, several)).filter((f): f is Shortfall => f !== null);
}

// The Available cell's hover text: every warehouse holding a row for the item.
export function stockHint(productId: string, stock: StockMap | undefined, godowns: readonly GodownRow[]): string {
  const rows = stock?.[productId];
  if (!rows) return "";
  return Object.entries(rows)
    .map(([id, q]) => `${godowns.find((g) => g.id === id)?.name ?? "Default"}: ${qty(q)}`)
    .join("\n");
}

// The question put before a bill takes stock below zero.
export function shortageQuestion(short: readonly Shortfall[]): string {
  const lines = short.map((f) => `• ${f.line.name}: billing ${qty(f.line.quantity)}, ${qty(f.available)} in stock`);
  return `${lines.join("\n")}\n\nThe bill will take stock below zero; the office records the shortfall on it. Issue anyway?`;
}

// ---- totals and the amount paid now -----------------------------------------

export interface TotalsInput {
  invoiceType?: string;
  taxInclusive?: boolean;
  paid?: NumberBox;
  lines?: readonly { quantity: number; rate?: number; discountPercent?: number; gstRate?: number }[];
}

export interface BillTotals {
  gross: number;
  discount: number;
  taxable: number;
  tax: number;
  exempt: number; // the taxable value of nil-rated lines
  total: number; // taxable + tax, unrounded
  grandTotal: number;
  paidNow: number;
  balanceDue: number;
}

const NUMBER_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A number box as the core reads it: blank is no value, text that is no number is 0.
function boxValue(box: NumberBox | undefined): number | null {
  if (box === null || box === undefined) return null;
  if (typeof box === "number") return box;
  const typed = box.trim();
  if (typed === "") return null;
  return NUMBER_TEXT.test(typed) ? Number(typed) : 0;
}

// Sums unrounded; the grand total, the amount paid now and the balance to the
// paisa. The amount paid is what was typed, else all of a cash bill and none of
// a credit bill, held between 0 and the grand total.
export function billTotals(bill: TotalsInput): BillTotals {
  let gross = 0;
  let discount = 0;
  let taxable = 0;
  let tax = 0;
  let exempt = 0;
  for (const line of bill.lines ?? []) {
    const gstRate = line.gstRate ?? 0;
    const a = lineMath({ quantity: line.quantity, rate: line.rate ?? 0, discountPercent: line.discountPercent ?? 0, gstRate }, bill.taxInclusive ?? false);
    gross += a.gross;
    discount += a.discAmt;
    taxable += a.net;
    tax += a.taxAmt;
    if (gstRate === 0) exempt += a.net;
  }
  const total = taxable + tax;
  const grandTotal = roundMoney(total);
  const typed = boxValue(bill.paid);
  const asked = typed ?? ((bill.invoiceType ?? "CASH") === "CREDIT" ? 0 : grandTotal);
  const paidNow = roundMoney(Math.max(0, Math.min(asked, grandTotal)));
  return { gross, discount, taxable, tax, exempt, total, grandTotal, paidNow, balanceDue: roundMoney(grandTotal - paidNow) };
}

export const lineAmount = (line: BLine, inclusive: boolean): number => lineMath(line, inclusive).total;

// Figures past what a shop can mean, in the order the core refuses them: each
// line's quantity and rate, the grand total, the amount typed as paid.
export function billBoundProblems(bill: TotalsInput): FieldProblem[] {
  const out = (bill.lines ?? []).flatMap((line, i) => lineBoundProblems(i, line));
  if (!withinBound(billTotals(bill).grandTotal, MAX_GRAND_TOTAL)) {
    out.push({ field: "grandTotal", message: atMost("The bill's total", MAX_GRAND_TOTAL, true) });
  }
  const paid = boxValue(bill.paid);
  if (paid !== null && !withinBound(paid, MAX_PAID)) out.push({ field: "paid", message: atMost("Paid now", MAX_PAID, true) });
  return out;
}

// "Paid now" typed: only digits and points stay; the number they make (0 when
// none) is the amount.
export function typePaid(raw: string): { text: string; paid: number } {
  const text = cleanNumText(raw);
  return { text, paid: cellValue(text) };
}

// What the "Paid now" box shows: the computed amount while nothing is typed,
// else the text typed (or the amount itself when the text no longer stands for it).
export function paidBoxText(paid: number | null, paidNow: number, typed: string): string {
  if (paid === null) return paidNow.toFixed(2);
  return cellValue(typed) === paid ? typed : String(paid);
}

// Changing the bill's type starts the amount paid again from its rule.
export const setInvoiceType = (s: BState, invoiceType: BState["invoiceType"]): BState => ({ ...s, invoiceType, paid: null });

export const payModeLabel = (mode: PayMode): string => PAY_MODES.find((m) => m.value === mode)?.label ?? mode;

// ---- the customer ------------------------------------------------------------

// What follows a change of customer at once: the place of supply from the
// customer's state (when it has one), the billing address from the customer
// unless one is typed, and the customer's GSTIN as the bill's.
export function customerSteps(s: BState): BState {
  const c = s.customer;
  return {
    ...s,
    placeOfSupply: c?.stateCode ? c.stateCode : s.placeOfSupply,
    billingAddress: s.billingAddress !== "" ? s.billingAddress : (c?.billingAddress ?? ""),
    billingGstin: c?.gstin ?? "",
  };
}

// A pick in the customer picker (or its "Change"): the addresses and the due
// date belong to the customer before.
export function pickCustomer(s: BState, customer: CustomerRow | null): BState {
  return customerSteps({ ...s, customer, billingAddress: "", shippingAddress: "", dueDate: "", sameShipping: true });
}

// A customer just added in the quick dialog, with the address typed there.
export const takeNewCustomer = (s: BState, customer: CustomerRow): BState =>
  customerSteps({ ...s, customer, billingAddress: customer.billingAddress ?? "" });

// A calendar day plus some days, on the calendar (no clock, no time zone).
export function addDays(day: string, days: number): string {
  const [y, m, d] = day.split("-").map(Number);
  const at = new Date(Date.UTC(y ?? 1970, (m ?? 1) - 1, (d ?? 1) + days));
  return at.toISOString().slice(0, 10);
}

// The customer's credit has arrived: a bill with no due date gets the invoice
// date plus the customer's credit days.
export function dueFromCredit(s: BState, credit: CustomerCredit, today: string): BState {
  const days = credit.creditDays ?? 0;
  if (s.dueDate !== "" || !(days > 0)) return s;
  return { ...s, dueDate: addDays(s.invoiceDate || today, days) };
}

// The muted line under a fixed customer's name.
export function customerFacts(c: Pick<CustomerRow, "phone" | "gstin" | "city">): string {
  return [c.phone, c.gstin, c.city].filter((p): p is string => !!p && p.trim() !== "").join(" · ") || "—";
}

// The customer of an order or a challan: the local one with that id among
// those found by name, else a record made from what the document carries.
export function customerOf(found: readonly CustomerRow[], id: string, bare: Pick<CustomerRow, "name" | "phone"> & Partial<CustomerRow>): CustomerRow {
  return (
    found.find((c) => c.id === id) ?? {
      id,
      name: bare.name,
      phone: bare.phone,
      gstin: bare.gstin ?? null,
      city: null,
      stateCode: null,
      billingAddress: bare.billingAddress ?? null,
      addressCombos: [],
      pending: false,
      outstanding: null,
    }
  );
}

// ---- the header --------------------------------------------------------------

export const EWAY_HINT_FROM = 50000;

export const ewayPlaceholder = (grandTotal: number, interState: boolean | null): string =>
  grandTotal >= EWAY_HINT_FROM && interState === true ? "Usually needed above ₹50,000 inter-state" : "Optional";

export type BillFrom = "none" | "order" | "challan";

// A bill made from nothing keeps its customer but none of the lines the order
// or challan gave it.
export function clearSource(s: BState): BState {
  return s.source ? { ...s, source: null, lines: [] } : s;
}

// ---- billing from a sale order ----------------------------------------------

// One line per order line with something left to bill. An item's invoiced
// quantity is used up against its first lines first.
export function orderLines(lines: readonly OrderLineRow[], invoiced: Readonly<Record<string, number>> | null, products: Readonly<Record<string, ProductBrief>>): BLine[] {
  const left = new Map(Object.entries(invoiced ?? {}));
  const out: BLine[] = [];
  for (const ol of lines) {
    const billed = left.get(ol.productId) ?? 0;
    const remaining = Math.max(0, ol.quantity - billed);
    left.set(ol.productId, Math.max(0, billed - ol.quantity));
    if (!(remaining > 0)) continue;
    const p = products[ol.productId];
    out.push({
      key: newKey(),
      productId: ol.productId,
      name: p?.name || ol.productName,
      sku: p?.sku ?? null,
      unit: p?.unit ?? null,
      quantity: remaining,
      rate: ol.rate,
      discountPercent: 0,
      gstRate: ol.gstRate,
      hsnCode: "",
      isService: p?.isService ?? false,
      trackSerial: p?.trackSerial ?? false,
      serials: [],
      godownId: "",
      stockTotal: p?.stock ?? 0,
      locked: false,
    });
  }
  return out;
}

// What the service said of the order: its invoiced quantities read, the line
// down, or a read that failed while online.
export type InvoicedCheck = "checked" | "offline" | "failed";

export interface Banner {
  kind: "ok" | "warn" | "bad";
  text: string;
}

export function orderBanner(orderNumber: string, linesLeft: number, check: InvoicedCheck): Banner | null {
  if (check === "offline") return { kind: "warn", text: "Offline: quantities are the full order — lower any already billed." };
  // Never offer the full order as if nothing had been billed without saying so.
  if (check === "failed")
    return { kind: "warn", text: `Could not check what is already billed on ${orderNumber} — quantities are the full order; lower any already billed.` };
  if (linesLeft === 0) return { kind: "warn", text: `Everything on ${orderNumber} has already been billed.` };
  return null;
}

export interface OrderBasis {
  order: Pick<OpenOrder, "id" | "orderNumber" | "orderDate">;
  customer: CustomerRow;
  lines: BLine[];
  billingAddress: string | null;
  shippingAddress: string | null;
}

export function billFromOrder(s: BState, b: OrderBasis): BState {
  const next: BState = {
    ...s,
    source: { kind: "order", id: b.order.id, number: b.order.orderNumber, date: b.order.orderDate },
    customer: b.customer,
    lines: b.lines,
    billingAddress: b.billingAddress ?? "",
    sameShipping: !b.shippingAddress,
    shippingAddress: b.shippingAddress ?? "",
  };
  return s.customer?.id === b.customer.id ? next : customerSteps(next);
}

// ---- billing from a delivery challan ----------------------------------------

export function challanRefusal(ch: Pick<ChallanDetail, "challanNumber" | "invoiceNumber" | "status">): string | null {
  if (ch.invoiceNumber) return `${ch.challanNumber} is already billed as ${ch.invoiceNumber}.`;
  if (ch.status === "CANCELLED") return `${ch.challanNumber} is cancelled.`;
  return null;
}

// A challan serial entry may carry more after a colon; the serial is what comes before.
export const cutSerial = (entry: string): string => entry.split(":")[0] ?? "";

// A challan item carried its price when it has a rate above zero; goods sent on
// a challan often carry none, and then the order's line or the item's own
// price is taken. A line left at 0 is stopped before issuing.
export function challanLines(ch: Pick<ChallanDetail, "items">, orderLines: readonly OrderLineRow[], products: Readonly<Record<string, ProductBrief>>): BLine[] {
  return ch.items.map((it) => {
    const ol = orderLines.find((l) => l.productId === it.productId);
    const p = products[it.productId];
    const carried = it.rate !== null && it.rate > 0;
    const rate = carried ? (it.rate ?? 0) : (ol?.rate ?? p?.sellingPrice ?? 0);
    const gstRate = carried && it.gstRate !== null ? it.gstRate : (ol?.gstRate ?? p?.taxRate ?? it.gstRate ?? 0);
    return {
      key: newKey(),
      productId: it.productId,
      name: it.productName,
      sku: it.sku,
      unit: it.unit,
      quantity: it.quantity,
      rate,
      discountPercent: 0,
      gstRate,
      hsnCode: it.hsnCode ?? "",
      isService: false,
      trackSerial: it.trackSerial,
      serials: it.serials.map(cutSerial),
      godownId: "",
      stockTotal: it.quantity,
      locked: true,
    };
  });
}

// Whether any challan item came without a price (so the order and the items are read).
export const challanNeedsPrices = (ch: Pick<ChallanDetail, "items">): boolean => ch.items.some((it) => !(it.rate !== null && it.rate > 0) || it.gstRate === null);

export function billFromChallan(s: BState, ch: ChallanDetail, customer: CustomerRow, lines: BLine[]): BState {
  return {
    ...s,
    source: { kind: "challan", id: ch.id, number: ch.challanNumber },
    customer,
    godownId: ch.godownId ?? s.godownId,
    billingAddress: ch.customer.billingAddress ?? "",
    sameShipping: !ch.deliveryAddress,
    shippingAddress: ch.deliveryAddress ?? "",
    lines,
  };
}

// ---- checks before issuing ---------------------------------------------------

export interface LineErrors {
  quantity?: string;
  serials?: string;
  rate?: string;
  discountPercent?: string;
  gstRate?: string;
}

// The messages under the fields, lines by their key (indexes move when a line goes).
export interface BillErrors {
  customer?: string;
  items?: string;
  dueDate?: string;
  total?: string; // the grand total past its bound
  paid?: string; // the amount typed as paid past its bound
  lines: Readonly<Record<string, LineErrors>>;
}

export const NO_ERRORS: BillErrors = { lines: {} };

export const hasErrors = (e: BillErrors): boolean =>
  !!(e.customer || e.items || e.dueDate || e.total || e.paid || Object.keys(e.lines).length > 0);

// The errors with the bound problems of the bill as it stands, shown as the
// figures are typed; a line field's own message stays first, while the
// total's and the payment's marks always follow the bill as it stands.
// Unchanged (the same object) when nothing moves, so the line rows stay memoised.
export function withBoundHints(e: BillErrors, s: BState): BillErrors {
  let out: BillErrors = e.total || e.paid ? { ...e, total: undefined, paid: undefined } : e;
  const problems = billBoundProblems(s);
  for (const p of problems) {
    const marked = errorsFromField(s, p.field, p.message);
    if (!marked) continue;
    const lines = { ...out.lines };
    for (const [key, le] of Object.entries(marked.lines)) lines[key] = { ...le, ...lines[key] };
    out = { ...out, total: out.total ?? marked.total, paid: out.paid ?? marked.paid, lines };
  }
  return out;
}

const serialText = (quantity: number, picked: number): string =>
  `Pick ${quantity} serial/IMEI number${quantity === 1 ? "" : "s"} (${picked} picked).`;

export function validateBill(s: BState, today: string): BillErrors {
  const e: Omit<BillErrors, "lines"> & { lines: Record<string, LineErrors> } = { lines: {} };
  if (!s.customer) e.customer = "Choose the customer — a GST invoice needs one.";
  if (s.lines.length === 0) e.items = "Add at least one item.";
  if (s.invoiceType === "CREDIT" && s.dueDate !== "" && s.dueDate < (s.invoiceDate || today)) e.dueDate = "Due date is before the invoice date.";
  const bounds = billBoundProblems(s);
  const boundOf = (field: string): string | undefined => bounds.find((p) => p.field === field)?.message;
  s.lines.forEach((l, i) => {
    const le: LineErrors = {};
    const serialTracked = l.trackSerial && !l.locked;
    const quantityBound = boundOf(`lines.${i}.quantity`);
    if (!(l.quantity > 0)) le.quantity = "Quantity above zero.";
    else if (quantityBound) le.quantity = quantityBound;
    else if (serialTracked && !Number.isInteger(l.quantity)) le.quantity = "Whole units for a serial-tracked item.";
    else if (serialTracked && l.serials.length !== l.quantity) le.serials = serialText(l.quantity, l.serials.length);
    if (l.locked && !(l.rate > 0)) le.rate = "Rate above zero — the challan carried none.";
    else if (boundOf(`lines.${i}.rate`)) le.rate = boundOf(`lines.${i}.rate`);
    if (Object.keys(le).length > 0) e.lines[l.key] = le;
  });
  e.total = boundOf("grandTotal");
  e.paid = boundOf("paid");
  return e;
}

const LINE_FIELDS: ReadonlySet<string> = new Set(["quantity", "serials", "rate", "discountPercent", "gstRate"]);

// A field the core named in its refusal ("customerId", "lines.2.quantity",
// "lines[2].quantity"), as the form's errors; null when it is none of the form's.
export function errorsFromField(s: BState, field: string | undefined, text: string): BillErrors | null {
  if (!field) return null;
  const f = field.replace(/\[(\d+)\]/g, ".$1");
  if (f === "customerId") return { ...NO_ERRORS, customer: text };
  if (f === "lines") return { ...NO_ERRORS, items: text };
  if (f === "dueDate") return { ...NO_ERRORS, dueDate: text };
  if (f === "grandTotal") return { ...NO_ERRORS, total: text };
  if (f === "paid") return { ...NO_ERRORS, paid: text };
  const m = /^lines\.(\d+)\.(\w+)$/.exec(f);
  const line = m ? s.lines[Number(m[1])] : undefined;
  if (!m || !line || !LINE_FIELDS.has(m[2] ?? "")) return null;
  return { lines: { [line.key]: { [m[2] as keyof LineErrors]: text } } };
}

// Editing a field takes its message away.
export function clearLineError(e: BillErrors, key: string, fields: readonly (keyof LineErrors)[]): BillErrors {
  const le = e.lines[key];
  if (!le || !fields.some((f) => le[f])) return e;
  const rest: LineErrors = { ...le };
  for (const f of fields) delete rest[f];
  const lines = { ...e.lines };
  if (Object.keys(rest).length > 0) lines[key] = rest;
  else delete lines[key];
  return { ...e, lines };
}

// ---- drafts ------------------------------------------------------------------

export function draftTitle(s: Pick<BState, "customer" | "lines">, grandTotal: number): string {
  const n = s.lines.length;
  return `${s.customer?.name ?? "No customer"} · ${n} item${n === 1 ? "" : "s"} · ${money(grandTotal)}`;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A kept draft back as the working record; null when its text is not a bill.
// Fields a draft lacks take the empty bill's values.
export function parseDraft(data: string, today: string): BState | null {
  let raw: unknown;
  try {
    raw = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isObject(raw) || typeof raw.draftId !== "string" || raw.draftId === "" || !Array.isArray(raw.lines)) return null;
  if (!raw.lines.every((l) => isObject(l) && typeof l.productId === "string" && typeof l.quantity === "number")) return null;
  const { customer, source } = raw;
  if (customer != null && !(isObject(customer) && typeof customer.id === "string" && typeof customer.name === "string")) return null;
  if (source != null && !(isObject(source) && (source.kind === "order" || source.kind === "challan") && typeof source.id === "string")) return null;
  const base = emptyBill(today);
  const lines = (raw.lines as Record<string, unknown>[]).map((l) => ({ ...lineDefaults(), ...l }) as BLine);
  return { ...base, ...(raw as Partial<BState>), lines };
}

function lineDefaults(): BLine {
  return {
    key: newKey(),
    productId: "",
    name: "",
    sku: null,
    unit: null,
    quantity: 0,
    rate: 0,
    discountPercent: 0,
    gstRate: 0,
    hsnCode: "",
    isService: false,
    trackSerial: false,
    serials: [],
    godownId: "",
    stockTotal: 0,
    locked: false,
  };
}

// ---- issuing -----------------------------------------------------------------

// The bill as the core takes it: it builds the payload, the totals and the
// checks itself, and mints the number in the same step.
export function invoiceInputOf(s: BState): InvoiceInput {
  return {
    invoiceType: s.invoiceType,
    invoiceDate: s.invoiceDate,
    dueDate: s.dueDate === "" ? null : s.dueDate,
    source: s.source ? { kind: s.source.kind, id: s.source.id, number: s.source.number, date: s.source.date ?? null } : null,
    customerId: s.customer?.id ?? "",
    salespersonId: s.salespersonId || null,
    placeOfSupply: s.placeOfSupply || null,
    ewayBillNo: s.ewayBillNo,
    taxInclusive: s.taxInclusive,
    godownId: s.godownId || null,
    billingAddress: s.billingAddress,
    billingGstin: s.billingGstin,
    sameShipping: s.sameShipping,
    shippingAddress: s.shippingAddress,
    lines: s.lines.map((l) => ({
      productId: l.productId,
      quantity: l.quantity,
      rate: l.rate,
      discountPercent: l.discountPercent,
      gstRate: l.gstRate,
      hsnCode: l.hsnCode,
      trackSerial: l.trackSerial,
      serials: l.serials,
      godownId: l.godownId || null,
      locked: l.locked,
    })),
    notes: s.notes,
    terms: s.terms,
    payMode: s.payMode,
    paid: s.paid,
  };
}

// What the issued view is handed. A bill only queued (the line down) is not
// refused; one the service refused within the wait carries its words.
export function issuedRefOf(s: BState, issued: IssuedBill, totals: Pick<BillTotals, "grandTotal" | "paidNow">): IssuedRef {
  const save = issued.save;
  const refused = save.accepted || save.queuedOnly ? null : save.error && save.error.trim() !== "" ? save.error : "Refused by the server";
  return {
    requestId: issued.requestId,
    invoiceNumber: issued.invoiceNumber,
    customerName: s.customer?.name ?? "",
    total: totals.grandTotal,
    paid: totals.paidNow,
    snapshot: s,
    refused,
  };
}

// "Duplicate" of an issued bill: the same customer and items as a new bill of
// today, made from nothing, nothing paid typed, every line its own and open.
export function duplicateOf(snapshot: BState, today: string): BState {
  return {
    ...snapshot,
    draftId: newKey(),
    invoiceDate: today,
    source: null,
    paid: null,
    lines: snapshot.lines.map((l) => ({ ...l, key: newKey(), serials: [], locked: false })),
  };
}

// ---- keys --------------------------------------------------------------------

export interface KeyPress {
  key: string;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  alt: boolean;
  composing?: boolean;
}

// Where the focus is: what kind of control, and whether inside a picker
// (customer, item, order, drafts: they keep their own Escape and Enter), the
// serial box (its Enter adds a serial), the form elsewhere, or off the form.
export type FocusKind = "text" | "multiline" | "choice" | "tick" | "button" | "other";
export interface FocusPlace {
  kind: FocusKind;
  within: "picker" | "serials" | "form" | "outside";
  modalOpen: boolean;
}

export type KeyAction = "saveDraft" | "issue" | "cancel" | "nextField" | null;

export function keyAction(k: KeyPress, at: FocusPlace): KeyAction {
  if (at.modalOpen) return null;
  const command = k.ctrl || k.meta;
  if (command && !k.alt && k.key.toLowerCase() === "s") return "saveDraft";
  if (command && k.key === "Enter") return "issue";
  // A box off the form (the rail's search) keeps its own Escape; with the focus nowhere it is the form's.
  if (k.key === "Escape" && !command && !k.alt) return at.within === "picker" || (at.within === "outside" && at.kind !== "other") ? null : "cancel";
  if (k.key === "Enter" && !command && !k.shift && !k.alt && !k.composing && at.within === "form" && (at.kind === "text" || at.kind === "choice")) return "nextField";
  return null;
}
