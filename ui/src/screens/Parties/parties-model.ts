// The parties screen's rules: the add form as typed text, what typing may put
// in each box, what stops a save, what the core is handed, and what the
// counter is told afterwards. The core builds and trims the `customer.create`
// payload; this file only decides what the form lets through.
import type { CustomerInput, SaveResult } from "../../bridge/gen";
import { CREDIT_LIMIT, MAX_CREDIT_DAYS, OPENING_BALANCE } from "../../format";
import { figureBoxFault, gstinFault, nameFault, optionalFault, phoneFault, pincodeFault, typingHint, type FieldFault } from "../doc-kit/field-checks";
import { isNumberText, saveFailureOf, saveOutcomeOf, type SaveFailure as FormSaveFailure, type SaveOutcome } from "../doc-kit/form";

export type GstType = "UNREGISTERED" | "REGISTERED" | "COMPOSITION" | "CONSUMER";

export const GST_TYPES: readonly { value: GstType; label: string }[] = [
  { value: "UNREGISTERED", label: "Unregistered" },
  { value: "REGISTERED", label: "Registered" },
  { value: "COMPOSITION", label: "Composition" },
  { value: "CONSUMER", label: "Consumer" },
];

export interface ComboForm {
  name: string;
  billTo: string;
  billToGstin: string;
  shipTo: string;
  shipToStateCode: string;
}

export interface PartyForm {
  customerName: string;
  contactPerson: string;
  phone: string;
  email: string;
  gstType: GstType;
  gstin: string;
  pan: string;
  city: string;
  stateCode: string;
  pincode: string;
  billingAddress: string;
  shippingAddress: string;
  openingBalance: string;
  creditLimit: string;
  creditDays: string;
  combos: ComboForm[];
}

export type PartyField = Exclude<keyof PartyForm, "combos" | "gstType">;
export type ComboField = keyof ComboForm;

export const NEW_PARTY: Readonly<PartyForm> = Object.freeze({
  customerName: "",
  contactPerson: "",
  phone: "",
  email: "",
  gstType: "UNREGISTERED",
  gstin: "",
  pan: "",
  city: "",
  stateCode: "",
  pincode: "",
  billingAddress: "",
  shippingAddress: "",
  openingBalance: "",
  creditLimit: "",
  creditDays: "30",
  combos: [],
});

export const newParty = (): PartyForm => ({ ...NEW_PARTY, combos: [] });
export const newCombo = (): ComboForm => ({ name: "", billTo: "", billToGstin: "", shipTo: "", shipToStateCode: "" });

// What a box keeps of what was typed or pasted into it.
export function typedText(field: PartyField | ComboField, value: string): string {
  switch (field) {
    case "gstin":
    case "billToGstin":
      return value.toUpperCase().slice(0, 15);
    case "pan":
      return value.toUpperCase().slice(0, 10);
    case "pincode":
      return value.replace(/\D+/g, "").slice(0, 6);
    default:
      return value;
  }
}

export function withField(form: PartyForm, field: PartyField, value: string): PartyForm {
  return { ...form, [field]: typedText(field, value) };
}

export function withGstType(form: PartyForm, gstType: GstType): PartyForm {
  return { ...form, gstType };
}

export function withComboField(form: PartyForm, index: number, field: ComboField, value: string): PartyForm {
  return { ...form, combos: form.combos.map((c, i) => (i === index ? { ...c, [field]: typedText(field, value) } : c)) };
}

export const withCombo = (form: PartyForm): PartyForm => ({ ...form, combos: [...form.combos, newCombo()] });
export const withoutCombo = (form: PartyForm, index: number): PartyForm => ({
  ...form,
  combos: form.combos.filter((_, i) => i !== index),
});

export const isRegistered = (gstType: string): boolean => gstType === "REGISTERED" || gstType === "COMPOSITION";

export const needsGstin = (form: PartyForm): boolean => isRegistered(form.gstType) && form.gstin.trim() === "";

export const NEEDS_GSTIN = "A registered party needs its GSTIN.";
export const NAME_MISSING = "Enter the customer name.";
export const EMAIL_WRONG = "Enter a full e-mail address, such as name@example.com.";
export const OPENING_NOT_NUMBER = "Enter the opening balance as a number, or leave it blank.";
export const LIMIT_NOT_NUMBER = "Enter the credit limit as a number, or leave it blank for no limit.";
export const LIMIT_BELOW_ZERO = "The credit limit cannot be below 0.";
export const DAYS_WRONG = `Credit days are a whole number from 0 to ${MAX_CREDIT_DAYS}.`;

const WHOLE = /^\d+$/;
const EMAIL = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;

export type FormErrors = Partial<Record<PartyField, string>>;

// The boxes the core checks too, each fault as the core words it, in the
// form's order.
function checkedFaults(form: PartyForm): Partial<Record<PartyField, FieldFault>> {
  const faults: Partial<Record<PartyField, FieldFault>> = {};
  const found: [PartyField, FieldFault | null][] = [
    ["customerName", nameFault(form.customerName)],
    ["phone", optionalFault(form.phone, phoneFault)],
    ["gstin", optionalFault(form.gstin, gstinFault)],
    ["pincode", optionalFault(form.pincode, pincodeFault)],
    ["openingBalance", figureBoxFault(form.openingBalance, OPENING_BALANCE)],
    ["creditLimit", figureBoxFault(form.creditLimit, CREDIT_LIMIT)],
  ];
  for (const [field, fault] of found) if (fault) faults[field] = fault;
  return faults;
}

const daysPastBound = (typed: string): boolean => isNumberText(typed) && Number(typed) > MAX_CREDIT_DAYS;

// What the boxes say while they are typed in: a fault typing more cannot
// mend at once (a figure past its bound among them), one that is only too
// short once the box is left, and a registered party's missing GSTIN always.
export function formHints(form: PartyForm, typingIn: PartyField | null): FormErrors {
  const hints: FormErrors = {};
  for (const [field, fault] of Object.entries(checkedFaults(form)) as [PartyField, FieldFault][]) {
    const hint = typingHint(fault, field === typingIn);
    if (hint !== undefined) hints[field] = hint;
  }
  if (needsGstin(form)) hints.gstin = NEEDS_GSTIN;
  // The core holds days past the bound at it; the form says so rather than send fewer than typed.
  if (daysPastBound(form.creditDays)) hints.creditDays = DAYS_WRONG;
  return hints;
}

// A named combination's GSTIN hint while typed; the core refuses it on save.
export const comboGstinHint = (combo: ComboForm): string | undefined => typingHint(optionalFault(combo.billToGstin, gstinFault), true);

// Every box that stops the save, with the sentence shown under it, in the
// form's order; empty when the form may be sent.
export function formErrors(form: PartyForm): FormErrors {
  const errors: FormErrors = {};
  const checked = checkedFaults(form);
  if (form.customerName.trim() === "") errors.customerName = NAME_MISSING;
  else if (checked.customerName) errors.customerName = checked.customerName.text;
  if (checked.phone) errors.phone = checked.phone.text;
  if (needsGstin(form)) errors.gstin = NEEDS_GSTIN;
  else if (checked.gstin) errors.gstin = checked.gstin.text;
  const email = form.email.trim();
  if (email !== "" && !EMAIL.test(email)) errors.email = EMAIL_WRONG;
  if (checked.pincode) errors.pincode = checked.pincode.text;
  // A figure the core could not read would go as 0: a typed "1,000" lost.
  const opening = form.openingBalance.trim();
  if (opening !== "" && !isNumberText(opening)) errors.openingBalance = OPENING_NOT_NUMBER;
  else if (checked.openingBalance) errors.openingBalance = checked.openingBalance.text;
  const limit = form.creditLimit.trim();
  if (limit !== "") {
    if (!isNumberText(limit)) errors.creditLimit = LIMIT_NOT_NUMBER;
    else if (Number(limit) < 0) errors.creditLimit = LIMIT_BELOW_ZERO;
    else if (checked.creditLimit) errors.creditLimit = checked.creditLimit.text;
  }
  const days = form.creditDays.trim();
  if (days !== "" && (!WHOLE.test(days) || daysPastBound(days))) errors.creditDays = DAYS_WRONG;
  return errors;
}

// The button: off while saving, with no name, and for a registered party
// without its GSTIN. Other faults are pointed out when it is pressed.
export const canSave = (form: PartyForm, busy: boolean): boolean =>
  !busy && form.customerName.trim() !== "" && !needsGstin(form);

// What `records.saveCustomer` is handed: the boxes as typed. The core trims,
// upper-cases, leaves out what is blank, reads the figures, mints the id and
// drops combinations without a name.
export function customerInput(form: PartyForm): CustomerInput {
  return {
    customerName: form.customerName,
    contactPerson: form.contactPerson,
    phone: form.phone,
    email: form.email,
    gstType: form.gstType,
    gstin: form.gstin,
    pan: form.pan,
    city: form.city,
    stateCode: form.stateCode,
    pincode: form.pincode,
    billingAddress: form.billingAddress,
    shippingAddress: form.shippingAddress,
    openingBalance: form.openingBalance,
    creditLimit: form.creditLimit,
    creditDays: form.creditDays,
    addressCombos: form.combos.map((c) => ({ ...c })),
  };
}

export const SAVED_HERE = "Saved on this computer and shown below as not synced. It reaches the server when the internet is back.";
export const SAVED = "Customer saved.";
export const REFUSED = "The server refused this customer.";
export const SAVE_FAILED = "Could not save.";

export type { SaveOutcome };

export const saveOutcome = (result: SaveResult): SaveOutcome => saveOutcomeOf(result, { savedHere: SAVED_HERE, saved: SAVED, refused: REFUSED });

export type SaveFailure = FormSaveFailure<PartyField>;

const FIELDS: ReadonlySet<string> = new Set<PartyField>([
  "customerName",
  "contactPerson",
  "phone",
  "email",
  "gstin",
  "pan",
  "city",
  "stateCode",
  "pincode",
  "billingAddress",
  "shippingAddress",
  "openingBalance",
  "creditLimit",
  "creditDays",
]);

export const saveFailure = (error: unknown): SaveFailure => saveFailureOf<PartyField>(error, SAVE_FAILED, FIELDS);

// A list cell: "—" for nothing.
export const cell = (value: string | null | undefined): string => (value && value.trim() !== "" ? value : "—");
