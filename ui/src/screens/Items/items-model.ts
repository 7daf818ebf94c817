// The items screen's rules: the add form as typed text, the unit and HSN/SAC
// choices, the GST rate an HSN code fills in, what stops a save, what the
// core is handed, and what the counter is told afterwards. The core builds
// the `item.create` payload (trims, leaves out what is blank, reads the
// figures, mints the id, drops a zero opening stock and a rate without its
// commission type); this file only decides what the form lets through.
import type { HsnRow, ItemInput, SaveResult, UnitRow } from "../../bridge/gen";
import {
  CONVERSION_RATE,
  COST_PRICE,
  FIXED_COMMISSION,
  FLAT_DISCOUNT,
  MAX_PERCENT,
  MRP,
  OPENING_STOCK,
  PERCENT_COMMISSION,
  PERCENT_DISCOUNT,
  REORDER_LEVEL,
  SELLING_PRICE,
  type FigureBound,
} from "../../format";
import { figureBoxFault, nameFault, typingHint } from "../doc-kit/field-checks";
import { isNumberText, saveFailureOf, saveOutcomeOf, type SaveFailure as FormSaveFailure, type SaveOutcome } from "../doc-kit/form";

export type DiscountType = "PERCENT" | "FLAT";
export type CommissionType = "" | "PERCENTAGE" | "FIXED";

export interface ItemForm {
  name: string;
  sku: string;
  unit: string;
  hsnCode: string;
  sellingPrice: string;
  costPrice: string;
  taxRate: string;
  category: string;
  brand: string;
  barcode: string;
  secondaryUnit: string;
  conversionRate: string;
  mrp: string;
  reorderLevel: string;
  description: string;
  openingStock: string;
  discountValue: string;
  discountType: DiscountType;
  commissionType: CommissionType;
  commissionRate: string;
  trackSerial: boolean;
  isService: boolean;
}

export type TextField = Exclude<keyof ItemForm, "discountType" | "commissionType" | "trackSerial" | "isService">;

export const NEW_ITEM: Readonly<ItemForm> = Object.freeze({
  name: "",
  sku: "",
  unit: "",
  hsnCode: "",
  sellingPrice: "",
  costPrice: "",
  taxRate: "",
  category: "",
  brand: "",
  barcode: "",
  secondaryUnit: "",
  conversionRate: "",
  mrp: "",
  reorderLevel: "",
  description: "",
  openingStock: "",
  discountValue: "",
  discountType: "PERCENT",
  commissionType: "",
  commissionRate: "",
  trackSerial: false,
  isService: false,
});

export const newItem = (): ItemForm => ({ ...NEW_ITEM });

export const DISCOUNT_TYPES: readonly { value: DiscountType; label: string }[] = [
  { value: "PERCENT", label: "Percent" },
  { value: "FLAT", label: "Flat ₹" },
];

export const COMMISSION_TYPES: readonly { value: CommissionType; label: string }[] = [
  { value: "", label: "None" },
  { value: "PERCENTAGE", label: "Percent of sale" },
  { value: "FIXED", label: "Fixed ₹ per unit" },
];

export interface Choice {
  // Keys the option; two units may send the same text.
  key: string;
  value: string;
  label: string;
}

const named = (text: string | null | undefined): string | null => (text && text.trim() !== "" ? text.trim() : null);

// The unit choice: "PCS" first, sending no unit (the service's own default),
// then every unit sending its symbol, or its name when it has none.
export function unitChoices(units: readonly UnitRow[]): Choice[] {
  return [
    { key: "", value: "", label: "PCS" },
    ...units.map((u) => {
      const symbol = named(u.symbol);
      return { key: u.id, value: symbol ?? u.name, label: symbol ? `${symbol} — ${u.name}` : u.name };
    }),
  ];
}

// The HSN/SAC choice: "—" for none, then every code with its rate and description when it has them.
export function hsnChoices(codes: readonly HsnRow[]): Choice[] {
  return [
    { key: "", value: "", label: "—" },
    ...codes.map((h) => {
      const rate = h.gstRate !== null && Number.isFinite(h.gstRate) ? ` · ${h.gstRate}%` : "";
      const description = named(h.description);
      return { key: h.id, value: h.code, label: `${h.code}${rate}${description ? ` — ${description}` : ""}` };
    }),
  ];
}

export function withField(form: ItemForm, field: TextField, value: string): ItemForm {
  return { ...form, [field]: value };
}

// Choosing a code that carries a rate fills "GST %" only while it is empty,
// so a rate the user typed (or an earlier code filled) is never overwritten.
export function withHsnCode(form: ItemForm, code: string, codes: readonly HsnRow[]): ItemForm {
  const rate = codes.find((h) => h.code === code)?.gstRate;
  const fill = form.taxRate.trim() === "" && rate !== null && rate !== undefined && Number.isFinite(rate);
  return { ...form, hsnCode: code, ...(fill ? { taxRate: String(rate) } : {}) };
}

export const NAME_MISSING = "Enter the item name.";
export const GST_ABOVE_100 = "GST % cannot be above 100.";

// The number boxes, in the form's order, with how the sentences name each.
export const NUMBER_FIELDS: readonly { field: TextField; noun: string }[] = [
  { field: "sellingPrice", noun: "the selling price" },
  { field: "costPrice", noun: "the cost price" },
  { field: "taxRate", noun: "GST %" },
  { field: "mrp", noun: "the MRP" },
  { field: "openingStock", noun: "the opening stock" },
  { field: "reorderLevel", noun: "the reorder level" },
  { field: "conversionRate", noun: "the conversion rate" },
  { field: "discountValue", noun: "the discount" },
  { field: "commissionRate", noun: "the commission rate" },
];

const capital = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);
export const notNumber = (noun: string): string => `Enter ${noun} as a number, or leave it blank.`;
export const belowZero = (noun: string): string => `${capital(noun)} cannot be below 0.`;

export type FormErrors = Partial<Record<TextField, string>>;

// The bound the core holds a number box to; a discount or commission is
// bounded as a percentage or as money by its type, and a commission rate
// without a type is not sent, so not bounded.
function boundOf(form: ItemForm, field: TextField): FigureBound | null {
  switch (field) {
    case "sellingPrice":
      return SELLING_PRICE;
    case "costPrice":
      return COST_PRICE;
    case "taxRate":
      return { what: "GST %", max: MAX_PERCENT };
    case "mrp":
      return MRP;
    case "openingStock":
      return OPENING_STOCK;
    case "reorderLevel":
      return REORDER_LEVEL;
    case "conversionRate":
      return CONVERSION_RATE;
    case "discountValue":
      return form.discountType === "FLAT" ? FLAT_DISCOUNT : PERCENT_DISCOUNT;
    case "commissionRate":
      return form.commissionType === "" ? null : form.commissionType === "FIXED" ? FIXED_COMMISSION : PERCENT_COMMISSION;
    default:
      return null;
  }
}

// A figure past its bound, as the core words it; null within it, blank or not a number.
function figureWrong(form: ItemForm, field: TextField): string | null {
  const bound = boundOf(form, field);
  const past = bound && figureBoxFault(form[field], bound);
  if (!past) return null;
  return field === "taxRate" ? GST_ABOVE_100 : past.text;
}

// Every box that stops the save, with the sentence shown under it, in the
// form's order; empty when the form may be sent. The commission rate is not
// read while no commission type is chosen: it is not sent then.
export function formErrors(form: ItemForm): FormErrors {
  const errors: FormErrors = {};
  const longName = nameFault(form.name);
  if (form.name.trim() === "") errors.name = NAME_MISSING;
  else if (longName) errors.name = longName.text;
  for (const { field, noun } of NUMBER_FIELDS) {
    if (field === "commissionRate" && form.commissionType === "") continue;
    const text = form[field].trim();
    if (text === "") continue;
    if (!isNumberText(text)) errors[field] = notNumber(noun);
    else if (Number(text) < 0) errors[field] = belowZero(noun);
    else {
      const past = figureWrong(form, field);
      if (past) errors[field] = past;
    }
  }
  return errors;
}

// Said while typed, as the core would refuse it: a name over the bound, and
// any figure past its own.
export function formHints(form: ItemForm): FormErrors {
  const hints: FormErrors = {};
  const name = typingHint(nameFault(form.name), true);
  if (name !== undefined) hints.name = name;
  for (const { field } of NUMBER_FIELDS) {
    const past = figureWrong(form, field);
    if (past) hints[field] = past;
  }
  return hints;
}

// The button: off while saving and while the name is blank. Other faults are
// pointed out when it is pressed.
export const canSave = (form: ItemForm, busy: boolean): boolean => !busy && form.name.trim() !== "";

// What `records.saveItem` is handed: the boxes as typed (the core trims them
// and reads the figures), no commission type for "None", the ticks as they are.
export function itemInput(form: ItemForm): ItemInput {
  return {
    name: form.name,
    sku: form.sku,
    unit: form.unit,
    hsnCode: form.hsnCode,
    sellingPrice: form.sellingPrice,
    costPrice: form.costPrice,
    taxRate: form.taxRate,
    category: form.category,
    brand: form.brand,
    barcode: form.barcode,
    secondaryUnit: form.secondaryUnit,
    conversionRate: form.conversionRate,
    mrp: form.mrp,
    reorderLevel: form.reorderLevel,
    description: form.description,
    openingStock: form.openingStock,
    discountValue: form.discountValue,
    discountType: form.discountType,
    commissionType: form.commissionType === "" ? null : form.commissionType,
    commissionRate: form.commissionType === "" ? null : form.commissionRate,
    trackSerial: form.trackSerial,
    isService: form.isService,
  };
}

export const SAVED_HERE = "Saved on this computer. It will appear in the list once the internet is back.";
export const SAVED = "Item saved.";
export const REFUSED = "The server refused this item.";
export const SAVE_FAILED = "Could not save.";
export const NO_ITEMS = "No items on this computer. If this is a new install, wait for the first sync to finish.";

export type { SaveOutcome };

export const saveOutcome = (result: SaveResult): SaveOutcome => saveOutcomeOf(result, { savedHere: SAVED_HERE, saved: SAVED, refused: REFUSED });

export type SaveFailure = FormSaveFailure<TextField>;

const FIELDS: ReadonlySet<string> = new Set<string>(
  Object.keys(NEW_ITEM).filter((k) => typeof NEW_ITEM[k as keyof ItemForm] === "string" && k !== "discountType" && k !== "commissionType"),
);

export const saveFailure = (error: unknown): SaveFailure => saveFailureOf<TextField>(error, SAVE_FAILED, FIELDS);

// The "In stock" cell: a red pill at 0 or below, else the quantity and the unit.
export const stockIsOut = (quantity: number): boolean => !(quantity > 0);

// A list cell: "—" for nothing.
export const cell = (value: string | null | undefined): string => (value && value.trim() !== "" ? value : "—");
