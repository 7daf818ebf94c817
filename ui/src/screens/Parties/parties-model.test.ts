import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import {
  DAYS_WRONG,
  EMAIL_WRONG,
  LIMIT_BELOW_ZERO,
  LIMIT_NOT_NUMBER,
  NAME_MISSING,
  NEEDS_GSTIN,
  OPENING_NOT_NUMBER,
  REFUSED,
  SAVED,
  SAVED_HERE,
  SAVE_FAILED,
  canSave,
  comboGstinHint,
  customerInput,
  formErrors,
  formHints,
  newCombo,
  newParty,
  saveFailure,
  saveOutcome,
  typedText,
  withCombo,
  withComboField,
  withField,
  withoutCombo,
  type PartyField,
  type PartyForm,
} from "./parties-model";
import { boundCases, expectedHints, type BoundCase } from "../../testing/vectors";

const form = (change: Partial<PartyForm> = {}): PartyForm => ({ ...newParty(), customerName: "Asha Traders", ...change });

describe("typing", () => {
  it.each<[Parameters<typeof typedText>[0], string, string]>([
    ["gstin", "27abcde1234f1z5", "27ABCDE1234F1Z5"],
    ["gstin", "27abcde1234f1z5xyz", "27ABCDE1234F1Z5"],
    ["billToGstin", "29aaacb1234c1zq99", "29AAACB1234C1ZQ"],
    ["pan", "abcde1234fgh", "ABCDE1234F"],
    ["pincode", "302 013", "302013"],
    ["pincode", "PIN 3020134", "302013"],
    ["pincode", "abc", ""],
    ["customerName", "  asha  traders ", "  asha  traders "],
    ["email", "Asha@Example.IN", "Asha@Example.IN"],
    ["openingBalance", "-1,000", "-1,000"],
  ])("%s typed %j keeps %j", (field, typed, kept) => {
    expect(typedText(field, typed)).toBe(kept);
  });

  it("the form starts empty with 30 credit days and applies the rules to its boxes and combinations", () => {
    const start = newParty();
    expect(start).toMatchObject({ customerName: "", gstType: "UNREGISTERED", creditDays: "30", combos: [] });
    let f = withField(start, "gstin", "27abcde1234f1z5");
    f = withComboField(withCombo(withCombo(f)), 1, "billToGstin", "07aaaaa0000a1z5");
    expect(f.gstin).toBe("27ABCDE1234F1Z5");
    expect(f.combos.map((c) => c.billToGstin)).toEqual(["", "07AAAAA0000A1Z5"]);
    expect(withoutCombo(f, 0).combos).toEqual([f.combos[1]]);
    // A new form is never the last one's: the combinations list is its own.
    withCombo(start);
    expect(newParty().combos).toEqual([]);
  });
});

describe("what stops a save", () => {
  it.each<[string, Partial<PartyForm>, Record<string, string>]>([
    ["a plain party", {}, {}],
    ["a blank name", { customerName: "   " }, { customerName: NAME_MISSING }],
    ["a registered party without its GSTIN", { gstType: "REGISTERED", gstin: " " }, { gstin: NEEDS_GSTIN }],
    ["a composition dealer without its GSTIN", { gstType: "COMPOSITION" }, { gstin: NEEDS_GSTIN }],
    ["a registered party with its GSTIN", { gstType: "REGISTERED", gstin: "27ABCDE1234F1Z0" }, {}],
    // The core's own checks, worded as the core words them (the shared case table holds the rest).
    ["a GSTIN whose check character is wrong", { gstin: "27ABCDE1234F1Z5" }, { gstin: "The last character of this GSTIN does not fit the rest: look for a mistyped character." }],
    ["a phone of five digits", { phone: "98765" }, { phone: "Enter a 10-digit mobile number, or a landline number with its STD code." }],
    ["a PIN code of two digits", { pincode: "30" }, { pincode: "A PIN code is six digits, the first not 0." }],
    ["a name of 500 characters", { customerName: "x".repeat(500) }, { customerName: "A name can be at most 100 characters; this one has 500." }],
    ["a consumer without a GSTIN", { gstType: "CONSUMER" }, {}],
    ["an e-mail without a domain", { email: "asha@" }, { email: EMAIL_WRONG }],
    ["an e-mail without a dot in the domain", { email: "asha@example" }, { email: EMAIL_WRONG }],
    ["an e-mail with a space", { email: "asha rao@example.in" }, { email: EMAIL_WRONG }],
    ["a well-formed e-mail, spaces around", { email: " asha.rao@mail.example.in " }, {}],
    ["an opening balance with a comma", { openingBalance: "1,000" }, { openingBalance: OPENING_NOT_NUMBER }],
    ["a negative opening balance with decimals", { openingBalance: "-250.50" }, {}],
    ["a credit limit below 0", { creditLimit: "-1" }, { creditLimit: LIMIT_BELOW_ZERO }],
    ["a credit limit that is not a number", { creditLimit: "5k" }, { creditLimit: LIMIT_NOT_NUMBER }],
    ["a credit limit of 0", { creditLimit: "0" }, {}],
    ["a credit limit with decimals", { creditLimit: " 5000.75 " }, {}],
    ["no credit limit", { creditLimit: "  " }, {}],
    ["credit days with decimals", { creditDays: "30.5" }, { creditDays: DAYS_WRONG }],
    ["credit days above 365", { creditDays: "366" }, { creditDays: DAYS_WRONG }],
    ["credit days below 0", { creditDays: "-1" }, { creditDays: DAYS_WRONG }],
    ["credit days that are words", { creditDays: "thirty" }, { creditDays: DAYS_WRONG }],
    ["credit days of 0", { creditDays: "0" }, {}],
    ["credit days of 365", { creditDays: "365" }, {}],
    ["credit days emptied", { creditDays: "" }, {}],
    [
      "several faults at once",
      { customerName: "", gstType: "REGISTERED", email: "x", creditDays: "400" },
      { customerName: NAME_MISSING, gstin: NEEDS_GSTIN, email: EMAIL_WRONG, creditDays: DAYS_WRONG },
    ],
  ])("%s", (_, change, errors) => {
    expect(formErrors(form(change))).toEqual(errors);
  });

  it.each<[string, Partial<PartyForm>, boolean, boolean]>([
    ["a named party", {}, false, true],
    ["while saving", {}, true, false],
    ["a blank name", { customerName: " " }, false, false],
    ["registered without a GSTIN", { gstType: "REGISTERED" }, false, false],
    ["registered with one", { gstType: "REGISTERED", gstin: "27ABCDE1234F1Z0" }, false, true],
    // Pointed out when pressed, not by a dead button.
    ["a malformed e-mail", { email: "asha@" }, false, true],
  ])("Save customer with %s: enabled %s", (_, change, busy, enabled) => {
    expect(canSave(form(change), busy)).toBe(enabled);
  });
});

describe("what the boxes say while typed in", () => {
  it.each<[string, Partial<PartyForm>, PartyField | null, Record<string, string>]>([
    ["a GSTIN half typed, in its box", { gstin: "27ABCDE" }, "gstin", {}],
    ["a GSTIN half typed, once left", { gstin: "27ABCDE" }, "phone", { gstin: "A GSTIN has 15 characters; this one has 7." }],
    ["a state code no state has, at once", { gstin: "99" }, "gstin", { gstin: "A GSTIN starts with the two-digit code of a state; “99” is not one." }],
    ["a phone with a letter, at once", { phone: "98x" }, "phone", { phone: "A phone number holds only digits, spaces and hyphens, with +91 in front if you like." }],
    ["a PIN code starting with 0, at once", { pincode: "0" }, "pincode", { pincode: "A PIN code is six digits, the first not 0." }],
    ["a name one too long, at once", { customerName: "x".repeat(101) }, "customerName", { customerName: "A name can be at most 100 characters; this one has 101." }],
    ["a registered party's missing GSTIN", { gstType: "REGISTERED" }, null, { gstin: NEEDS_GSTIN }],
    ["nothing typed", {}, null, {}],
  ])("%s", (_, change, typingIn, hints) => expect(formHints(form(change), typingIn)).toEqual(hints));

  it.each<[string, string | undefined]>([
    ["", undefined],
    ["27ABCDE", undefined],
    ["27ABCDE1234F1Z5", "The last character of this GSTIN does not fit the rest: look for a mistyped character."],
  ])("a combination's GSTIN %j says %j", (gstin, hint) => expect(comboGstinHint({ ...newCombo(), billToGstin: gstin })).toBe(hint));
});

describe("figures past their bounds, as the core refuses them", () => {
  it.each(boundCases<BoundCase & { customer: Partial<PartyForm> }>("customers"))("%s", (_, c) => {
    expect(formHints(form(c.customer), null)).toEqual(expectedHints(c));
    expect(formErrors(form(c.customer))).toEqual(expectedHints(c));
  });

  it("says credit days past their bound as they are typed; the core would send fewer", () => {
    expect(formHints(form({ creditDays: "366" }), "creditDays")).toEqual({ creditDays: DAYS_WRONG });
    expect(formHints(form({ creditDays: "36" }), "creditDays")).toEqual({});
  });
});

describe("what the core is handed", () => {
  it("every box as typed, the GST type, the figures as text and each combination", () => {
    let f = form({
      customerName: " Asha Traders ",
      gstType: "REGISTERED",
      gstin: "27ABCDE1234F1Z0",
      stateCode: "27",
      shippingAddress: "Plot 4, Chakan",
      openingBalance: "-250.5",
    });
    f = withComboField(withCombo(f), 0, "name", "HO");
    f = withCombo(f);
    expect(customerInput(f)).toEqual({
      customerName: " Asha Traders ",
      contactPerson: "",
      phone: "",
      email: "",
      gstType: "REGISTERED",
      gstin: "27ABCDE1234F1Z0",
      pan: "",
      city: "",
      stateCode: "27",
      pincode: "",
      billingAddress: "",
      shippingAddress: "Plot 4, Chakan",
      openingBalance: "-250.5",
      creditLimit: "",
      creditDays: "30",
      // The core keeps the named one and drops the blank one.
      addressCombos: [
        { name: "HO", billTo: "", billToGstin: "", shipTo: "", shipToStateCode: "" },
        { name: "", billTo: "", billToGstin: "", shipTo: "", shipToStateCode: "" },
      ],
    });
  });

  it.each([
    ["left at 30", "30", "30"],
    ["emptied", "", ""],
    ["changed", "45", "45"],
  ])("credit days %s go as %j (the core sends a blank box as nothing)", (_, days, sent) => {
    expect(customerInput(form({ creditDays: days })).creditDays).toBe(sent);
  });

  it("never sends an id: the core mints a new one for each save", () => {
    expect(customerInput(form())).not.toHaveProperty("id");
  });
});

describe("after Save", () => {
  it.each<[string, { accepted: boolean; queuedOnly: boolean; error?: string | null }, ReturnType<typeof saveOutcome>]>([
    ["queued only", { accepted: true, queuedOnly: true }, { kind: "accepted", tone: "warn", text: SAVED_HERE }],
    ["applied", { accepted: true, queuedOnly: false }, { kind: "accepted", tone: "ok", text: SAVED }],
    ["refused in the service's words", { accepted: false, queuedOnly: false, error: "The GSTIN 27AB must be 15 characters." }, { kind: "refused", text: "The GSTIN 27AB must be 15 characters." }],
    ["refused without words", { accepted: false, queuedOnly: false, error: null }, { kind: "refused", text: REFUSED }],
    ["refused with blank words", { accepted: false, queuedOnly: false, error: "  " }, { kind: "refused", text: REFUSED }],
  ])("%s", (_, result, outcome) => {
    expect(saveOutcome({ requestId: "r1", ...result })).toEqual(outcome);
  });

  it.each<[string, unknown, ReturnType<typeof saveFailure>]>([
    ["a field the form has", new BridgeError("ValidationError", "Enter the customer name.", undefined, "customerName"), { text: "Enter the customer name.", field: "customerName" }],
    ["a field the form does not have", new BridgeError("ValidationError", "Bad combo.", undefined, "addressCombos[0].name"), { text: "Bad combo." }],
    ["the local database", new BridgeError("LocalDbError", "disk I/O error"), { text: "disk I/O error" }],
    ["no words at all", new Error(""), { text: SAVE_FAILED }],
  ])("a thrown failure: %s", (_, error, failure) => {
    expect(saveFailure(error)).toEqual(failure);
  });
});
