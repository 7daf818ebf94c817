// The quick "New customer" dialog's rules: the fields as typed, the GSTIN
// seeding the state, what is sent and the customer handed back to the form.
// The core builds and checks the op's payload from the input; this only
// gathers what was typed.
import type { CustomerRow, QuickCustomerInput, SaveResult } from "../../bridge/gen";
import { gstinFault, nameFault, optionalFault, phoneDigits, phoneFault, typingHint, type FieldFault } from "./field-checks";

export const GSTIN_MAX = 15;

export interface QuickForm {
  name: string;
  phone: string;
  gstin: string;
  stateCode: string;
  city: string;
  billingAddress: string;
}

export type QuickField = keyof QuickForm;

export const EMPTY_QUICK_FORM: QuickForm = { name: "", phone: "", gstin: "", stateCode: "", city: "", billingAddress: "" };

// The state a GSTIN names: its first two characters, when they are digits.
export function gstinState(gstin: string): string | null {
  const lead = gstin.trim().slice(0, 2);
  return /^[0-9]{2}$/.test(lead) ? lead : null;
}

// The GSTIN as typed: upper case, at most 15 characters; while no state is
// chosen, one that begins with two digits chooses that state.
export function typeGstin(form: QuickForm, typed: string): QuickForm {
  const gstin = typed.toUpperCase().slice(0, GSTIN_MAX);
  const seeded = form.stateCode === "" ? gstinState(gstin) : null;
  return { ...form, gstin, ...(seeded ? { stateCode: seeded } : {}) };
}

const trimmedOrNull = (s: string): string | null => (s.trim() === "" ? null : s.trim());

// The boxes the core checks too, in the dialog's order.
const checked = (form: QuickForm): [QuickField, FieldFault | null][] => [
  ["name", nameFault(form.name)],
  ["phone", optionalFault(form.phone, phoneFault)],
  ["gstin", optionalFault(form.gstin, gstinFault)],
];

// The dialog's first error before anything is sent, or null.
export function quickFormError(form: QuickForm): { text: string; field: QuickField } | null {
  if (form.name.trim() === "") return { text: "Enter the customer name.", field: "name" };
  for (const [field, fault] of checked(form)) if (fault) return { text: fault.text, field };
  return null;
}

// What the boxes say while typed in (a fault only too short waits until its box is left).
export function quickHints(form: QuickForm, typingIn: QuickField | null): Partial<Record<QuickField, string>> {
  const hints: Partial<Record<QuickField, string>> = {};
  for (const [field, fault] of checked(form)) {
    const hint = typingHint(fault, field === typingIn);
    if (hint !== undefined) hints[field] = hint;
  }
  return hints;
}

// What the core turns into the op's payload (it mints the id and trims).
export function quickCustomerInput(form: QuickForm): QuickCustomerInput {
  return {
    customerName: form.name,
    phone: form.phone,
    gstin: form.gstin,
    stateCode: form.stateCode,
    city: form.city,
    billingAddress: form.billingAddress,
  };
}

// The customer as the form takes it once the save is accepted: what was sent,
// so still pending when it is only queued. The state follows the GSTIN as the
// payload's does when none was chosen.
export function createdCustomer(id: string, form: QuickForm, save: Pick<SaveResult, "queuedOnly">): CustomerRow {
  const gstin = trimmedOrNull(form.gstin)?.toUpperCase() ?? null;
  return {
    id,
    name: form.name.trim(),
    // As the core sends it.
    phone: trimmedOrNull(form.phone) && phoneDigits(form.phone),
    gstin,
    city: trimmedOrNull(form.city),
    stateCode: trimmedOrNull(form.stateCode) ?? (gstin ? gstinState(gstin) : null),
    billingAddress: trimmedOrNull(form.billingAddress),
    addressCombos: [],
    pending: save.queuedOnly,
    outstanding: null,
  };
}

// The dialog field a core ValidationError names.
export function quickFieldOf(field: string | undefined): QuickField | null {
  switch (field) {
    case "customerName":
      return "name";
    case "phone":
    case "gstin":
    case "stateCode":
    case "city":
    case "billingAddress":
      return field;
    case "state":
      return "stateCode";
    default:
      return null;
  }
}
