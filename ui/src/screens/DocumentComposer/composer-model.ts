// The quotation composer's rules as plain functions over its state: adding
// and editing lines, the place of supply following the customer, why Save
// cannot be pressed, the document handed to the core, and what a save's
// outcome shows. The screen only draws and dispatches.
import type { CustomerRow, DocInput, DocOpName, ProductRow, SaveResult } from "../../bridge/gen";
import { errorWords, withFullStop } from "../../data";
import { isInterState } from "../../format";
import { pricedFromItem } from "../doc-kit/item";
import { lineFieldOf, type DocLine } from "../doc-parts";

// What the composer writes. One record configures the screen's op and words.
export interface DocKind {
  op: DocOpName; // one the service applies late, so it works offline
  title: string;
  noun: string; // mid-sentence
  priced: boolean;
  untilLabel: string;
}

export const QUOTATION: DocKind = {
  op: "quotation.create",
  title: "New quotation",
  noun: "quotation",
  priced: true,
  untilLabel: "Valid until",
};

export const dateLabel = (kind: DocKind): string => `${kind.noun.charAt(0).toUpperCase()}${kind.noun.slice(1)} date`;
export const saveLabel = (kind: DocKind): string => `Save ${kind.noun}`;

export type ResultTone = "ok" | "queued" | "bad";
export interface ComposerResult {
  tone: ResultTone;
  text: string;
}

// A field the last failed save named, drawn on that field.
export interface Fault {
  field: string;
  text: string;
}

export interface ComposerState {
  customer: CustomerRow | null;
  lines: DocLine[];
  notes: string;
  docDate: string; // YYYY-MM-DD, or empty
  untilDate: string; // YYYY-MM-DD, or empty
  placeOfSupply: string; // two-digit code, or empty
  taxInclusive: boolean;
  terms: string;
  busy: boolean;
  result: ComposerResult | null;
  fault: Fault | null;
  // The request id of the last save when the service refused it: the next
  // save replaces that op instead of queueing a second one.
  replaces: string | null;
}

export function startState(today: string): ComposerState {
  return {
    customer: null,
    lines: [],
    notes: "",
    docDate: today,
    untilDate: "",
    placeOfSupply: "",
    taxInclusive: false,
    terms: "",
    busy: false,
    result: null,
    fault: null,
    replaces: null,
  };
}

export function lineFromProduct(p: ProductRow): DocLine {
  return { ...pricedFromItem(p), remarks: "", onHand: p.stockQuantity ?? 0, mrp: p.mrp ?? null };
}

// Scanning an item twice means two of it: the same item adds to its line.
export function addItem(s: ComposerState, p: ProductRow): ComposerState {
  const at = s.lines.findIndex((l) => l.productId === p.id);
  if (at < 0) return { ...s, lines: [...s.lines, lineFromProduct(p)] };
  return { ...s, lines: s.lines.map((l, i) => (i === at ? { ...l, quantity: l.quantity + 1 } : l)) };
}

// A fault the core named goes once that field is edited.
const clearFault = (s: ComposerState, field: string): Fault | null => (s.fault?.field === field ? null : s.fault);

export function editLine(s: ComposerState, index: number, change: Partial<DocLine>): ComposerState {
  const [field] = Object.keys(change);
  return {
    ...s,
    lines: s.lines.map((l, i) => (i === index ? { ...l, ...change } : l)),
    fault: field ? clearFault(s, `lines.${index}.${field}`) : s.fault,
  };
}

export function removeLine(s: ComposerState, index: number): ComposerState {
  // Indexes after the removed line move up, so a fault on a line no longer points anywhere sure.
  return { ...s, lines: s.lines.filter((_, i) => i !== index), fault: lineFieldOf(s.fault?.field) ? null : s.fault };
}

// The place of supply follows the chosen customer's state; clearing the
// customer leaves it as it was (it may have been set by hand).
export function chooseCustomer(s: ComposerState, customer: CustomerRow | null): ComposerState {
  const place = customer?.stateCode ? customer.stateCode : s.placeOfSupply;
  return { ...s, customer, placeOfSupply: place, fault: clearFault(s, "customerId") };
}

export function setDates(s: ComposerState, change: { docDate?: string; untilDate?: string }): ComposerState {
  const dateFault = s.fault?.field === "docDate" || s.fault?.field === "untilDate";
  return { ...s, ...change, fault: dateFault ? null : s.fault };
}

export const interStateOf = (companyStateCode: string | null, s: Pick<ComposerState, "placeOfSupply">): boolean | null =>
  isInterState(companyStateCode, s.placeOfSupply);

const DAY = /^\d{4}-\d{2}-\d{2}$/;

// A second date before the document's own makes a quotation that expired
// before it was written; refused here, naming the field, as the core does.
export function untilError(s: Pick<ComposerState, "docDate" | "untilDate">, kind: DocKind): string | null {
  if (!DAY.test(s.docDate) || !DAY.test(s.untilDate) || s.untilDate >= s.docDate) return null;
  return `${kind.untilLabel} cannot be before the ${kind.noun} date.`;
}

// Why Save cannot be pressed, said under the button; null when it can.
export function saveBlocker(s: ComposerState, kind: DocKind): string | null {
  if (!s.customer) return "Choose a customer to save.";
  if (s.lines.length === 0) return "Add at least one item.";
  return untilError(s, kind);
}

// The document as the core's payload builder takes it.
export function docInput(s: ComposerState): DocInput {
  if (!s.customer) throw new Error("no customer chosen");
  const doc: DocInput = {
    customerId: s.customer.id,
    lines: s.lines.map((l) => ({
      productId: l.productId,
      quantity: l.quantity,
      rate: l.rate,
      discountPercent: l.discountPercent,
      gstRate: l.gstRate,
      hsnCode: l.hsnCode,
      remarks: l.remarks,
    })),
    notes: s.notes,
    docDate: s.docDate,
    taxInclusive: s.taxInclusive,
    termsAndConditions: s.terms,
  };
  if (s.untilDate !== "") doc.untilDate = s.untilDate;
  if (s.placeOfSupply !== "") doc.placeOfSupply = s.placeOfSupply;
  return doc;
}

export type SaveOutcome = { kind: "result"; result: SaveResult } | { kind: "thrown"; error: unknown };

export function resultOf(outcome: SaveOutcome, kind: DocKind): ComposerResult {
  if (outcome.kind === "thrown") return { tone: "bad", text: errorWords(outcome.error, `Could not save the ${kind.noun}.`).text };
  const r = outcome.result;
  if (!r.accepted) {
    const words = r.error && r.error.trim() !== "" ? r.error : "unknown error";
    return { tone: "bad", text: `Refused: ${withFullStop(words)} See the Sync tab.` };
  }
  if (r.queuedOnly)
    return {
      tone: "queued",
      text: `The ${kind.noun} is saved on this computer. It reaches the office, and gets its number, when the internet is back.`,
    };
  return {
    tone: "ok",
    text: `The ${kind.noun} is in the office. This window keeps no copy of a synced document — open the full app to see it.`,
  };
}

export function startSave(s: ComposerState): ComposerState {
  return { ...s, busy: true, result: null, fault: null };
}

// An accepted save empties the form (the date back to today) and keeps the
// banner on show; anything else keeps what was typed.
export function settle(s: ComposerState, outcome: SaveOutcome, kind: DocKind, today: string): ComposerState {
  const result = resultOf(outcome, kind);
  if (outcome.kind === "result" && outcome.result.accepted) return { ...startState(today), result };
  let fault: Fault | null = null;
  if (outcome.kind === "thrown") {
    const w = errorWords(outcome.error, result.text);
    if (w.field) fault = { field: w.field.replace(/\[(\d+)\]/g, ".$1"), text: w.text };
  }
  // A failure that never reached the queue leaves the refused op to replace as it was.
  const replaces = outcome.kind === "result" ? outcome.result.requestId : s.replaces;
  return { ...s, busy: false, result, fault, replaces };
}
