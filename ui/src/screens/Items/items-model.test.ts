import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { HsnRow } from "../../bridge/gen";
import {
  GST_ABOVE_100,
  NAME_MISSING,
  REFUSED,
  SAVED,
  SAVED_HERE,
  belowZero,
  canSave,
  formErrors,
  formHints,
  hsnChoices,
  itemInput,
  newItem,
  notNumber,
  saveFailure,
  saveOutcome,
  unitChoices,
  withHsnCode,
  type ItemForm,
} from "./items-model";
import { boundCases, expectedHints, type BoundCase } from "../../testing/vectors";

const form = (change: Partial<ItemForm> = {}): ItemForm => ({ ...newItem(), name: "USB cable", ...change });
const hsn = (code: string, gstRate: number | null, description: string | null = null): HsnRow => ({
  id: `h-${code}`,
  code,
  gstRate,
  description,
  kind: "HSN",
});

describe("the choices", () => {
  it("units: PCS first sending no unit, then symbol — name, or the name alone", () => {
    expect(
      unitChoices([
        { id: "u1", name: "Box", symbol: "BOX" },
        { id: "u2", name: "Dozen", symbol: null },
        { id: "u3", name: "Kilogram", symbol: " " },
      ]).map(({ value, label }) => [value, label]),
    ).toEqual([
      ["", "PCS"],
      ["BOX", "BOX — Box"],
      ["Dozen", "Dozen"],
      ["Kilogram", "Kilogram"],
    ]);
  });

  it("HSN/SAC codes: — first, then the code with its rate and description when it has them", () => {
    expect(
      hsnChoices([hsn("8544", 18, "Insulated wire"), hsn("9985", null, "Support services"), hsn("0401", 0), hsn("8517", 12.5)]).map(
        ({ value, label }) => [value, label],
      ),
    ).toEqual([
      ["", "—"],
      ["8544", "8544 · 18% — Insulated wire"],
      ["9985", "9985 — Support services"],
      ["0401", "0401 · 0%"],
      ["8517", "8517 · 12.5%"],
    ]);
  });
});

describe("an HSN code fills GST % only while it is empty", () => {
  const codes = [hsn("8517", 12), hsn("9985", null), hsn("0401", 0)];
  it.each([
    ["an empty box takes the code's rate", "", "8517", "12"],
    ["a box of spaces counts as empty", "  ", "8517", "12"],
    ["a typed 5 is left alone", "5", "8517", "5"],
    ["a typed 0 is left alone", "0", "8517", "0"],
    ["a code without a rate fills nothing", "", "9985", ""],
    ["a 0 % code fills 0", "", "0401", "0"],
    ["none fills nothing", "", "", ""],
  ])("%s", (_, typed, code, taxRate) => {
    const next = withHsnCode(form({ taxRate: typed }), code, codes);
    expect(next.hsnCode).toBe(code);
    expect(next.taxRate.trim()).toBe(taxRate);
  });

  it("a second code does not overwrite the rate the first one filled", () => {
    const first = withHsnCode(form(), "8517", [...codes, hsn("8544", 18)]);
    expect(withHsnCode(first, "8544", [...codes, hsn("8544", 18)]).taxRate).toBe("12");
  });
});

describe("what the name box says while typed in", () => {
  it.each<[string, string, Record<string, string>]>([
    ["a name of 100 characters", "x".repeat(100), {}],
    ["one over", "x".repeat(101), { name: "A name can be at most 100 characters; this one has 101." }],
    ["blank (the button says it)", "", {}],
  ])("%s", (_, name, hints) => expect(formHints({ ...newItem(), name })).toEqual(hints));
});

describe("figures past their bounds, as the core refuses them", () => {
  it.each(boundCases<BoundCase & { item: Partial<ItemForm> }>("items"))("%s", (_, c) => {
    expect(formHints(form(c.item))).toEqual(expectedHints(c));
    expect(formErrors(form(c.item))).toEqual(expectedHints(c));
  });
});

describe("what stops a save", () => {
  it.each<[string, Partial<ItemForm>, Record<string, string>]>([
    ["a blank name", { name: "  " }, { name: NAME_MISSING }],
    ["a name of 500 characters", { name: "x".repeat(500) }, { name: "A name can be at most 100 characters; this one has 500." }],
    ["a name of 100 characters", { name: "x".repeat(100) }, {}],
    ["a negative selling price", { sellingPrice: "-1" }, { sellingPrice: belowZero("the selling price") }],
    ["a negative opening stock", { openingStock: "-0.5" }, { openingStock: belowZero("the opening stock") }],
    ["GST above 100", { taxRate: "100.5" }, { taxRate: GST_ABOVE_100 }],
    ["negative GST", { taxRate: "-5" }, { taxRate: belowZero("GST %") }],
    ["text that is no number", { mrp: "1,000", costPrice: "abc" }, { costPrice: notNumber("the cost price"), mrp: notNumber("the MRP") }],
    ["a commission rate that is no number, with a type", { commissionType: "FIXED", commissionRate: "2%" }, { commissionRate: notNumber("the commission rate") }],
  ])("%s", (_, change, errors) => {
    expect(formErrors(form(change))).toEqual(errors);
  });

  it.each<[string, Partial<ItemForm>]>([
    ["decimals, 0 and 100 everywhere", { sellingPrice: "0", costPrice: "42.50", taxRate: "100", mrp: ".5", reorderLevel: "0", discountValue: "2.5" }],
    ["a plus sign and spaces", { sellingPrice: " +5 ", conversionRate: "12 " }],
    ["blank boxes", {}],
    ["a commission rate left in a box that is off", { commissionType: "", commissionRate: "-3" }],
  ])("%s pass", (_, change) => {
    expect(formErrors(form(change))).toEqual({});
  });

  it("names the message of each number box so the counter can tell which is wrong", () => {
    expect(belowZero("the selling price")).toBe("The selling price cannot be below 0.");
    expect(notNumber("the MRP")).toBe("Enter the MRP as a number, or leave it blank.");
  });

  it.each([
    ["", false, false],
    ["  ", false, false],
    ["Cable", false, true],
    ["Cable", true, false],
  ])("the button with name %j, busy %s: %s", (name, busy, enabled) => {
    expect(canSave(form({ name }), busy)).toBe(enabled);
  });
});

describe("what the core is handed", () => {
  it("every box as typed, ticks as they are, the discount type with it", () => {
    expect(
      itemInput(
        form({
          name: " USB cable ",
          sku: "USB-1M",
          unit: "BOX",
          hsnCode: "8544",
          sellingPrice: "0",
          taxRate: "18",
          openingStock: "0",
          discountValue: "5",
          discountType: "FLAT",
          commissionType: "PERCENTAGE",
          commissionRate: "2.5",
          trackSerial: true,
        }),
      ),
    ).toEqual({
      name: " USB cable ",
      sku: "USB-1M",
      unit: "BOX",
      hsnCode: "8544",
      // A price of 0 goes as typed (the core sends it); an opening stock of 0 too (the core drops it).
      sellingPrice: "0",
      costPrice: "",
      taxRate: "18",
      category: "",
      brand: "",
      barcode: "",
      secondaryUnit: "",
      conversionRate: "",
      mrp: "",
      reorderLevel: "",
      description: "",
      openingStock: "0",
      discountValue: "5",
      discountType: "FLAT",
      commissionType: "PERCENTAGE",
      commissionRate: "2.5",
      trackSerial: true,
      isService: false,
    });
  });

  it("PCS sends no unit, and a commission rate without a type goes as none", () => {
    const input = itemInput(form({ unit: unitChoices([])[0]!.value, commissionType: "", commissionRate: "3" }));
    expect(input.unit).toBe("");
    expect([input.commissionType, input.commissionRate]).toEqual([null, null]);
  });
});

describe("after a save", () => {
  it.each([
    ["queued only", { accepted: true, queuedOnly: true, error: null }, { kind: "accepted", tone: "warn", text: SAVED_HERE }],
    ["applied", { accepted: true, queuedOnly: false, error: null }, { kind: "accepted", tone: "ok", text: SAVED }],
    ["refused in the service's words", { accepted: false, queuedOnly: false, error: "SKU already exists." }, { kind: "refused", text: "SKU already exists." }],
    ["refused without words", { accepted: false, queuedOnly: false, error: " " }, { kind: "refused", text: REFUSED }],
  ])("%s", (_, result, outcome) => {
    expect(saveOutcome({ requestId: "r1", ...result })).toEqual(outcome);
  });

  it.each<[string, unknown, { text: string; field?: string }]>([
    ["a field of the form", new BridgeError("ValidationError", "Enter the item name.", undefined, "name"), { text: "Enter the item name.", field: "name" }],
    ["a field the form does not have", new BridgeError("ValidationError", "Bad id.", undefined, "id"), { text: "Bad id." }],
    ["no words at all", new Error(""), { text: "Could not save." }],
  ])("a failure naming %s", (_, error, failure) => {
    expect(saveFailure(error)).toEqual(failure);
  });
});
