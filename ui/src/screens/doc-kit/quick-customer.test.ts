import { describe, expect, it } from "vitest";
import { EMPTY_QUICK_FORM, createdCustomer, quickFieldOf, quickFormError, quickHints, typeGstin, type QuickField, type QuickForm } from "./quick-customer";

const form = (f: Partial<QuickForm>): QuickForm => ({ ...EMPTY_QUICK_FORM, ...f });

describe("typing the GSTIN", () => {
  it.each<[string, string, string, string, string]>([
    ["upper-cased as typed", "", "27aabcu", "27AABCU", "27"],
    ["no state chosen: 27 chooses Maharashtra", "", "27", "27", "27"],
    ["Gujarat chosen first stays", "24", "27AABCU9603R1ZM", "27AABCU9603R1ZM", "24"],
    ["one digit seeds nothing yet", "", "2", "2", ""],
    ["letters first seed nothing", "", "x9abc", "X9ABC", ""],
    ["cut at 15 characters", "", "27aabcu9603r1zm99", "27AABCU9603R1ZM", "27"],
    ["a code not in the state list is still the GSTIN's", "", "26ABC", "26ABC", "26"],
  ])("%s", (_, stateBefore, typed, gstin, stateAfter) => {
    const after = typeGstin(form({ stateCode: stateBefore, name: "Ravi" }), typed);
    expect(after).toEqual(form({ name: "Ravi", gstin, stateCode: stateAfter }));
  });

  it("once seeded, the state is chosen: a changed GSTIN leaves it", () => {
    const seeded = typeGstin(form({}), "27");
    expect(typeGstin(seeded, "29ABC").stateCode).toBe("27");
  });
});

describe("adding", () => {
  it.each<[string, string, boolean]>([
    ["blank", "", true],
    ["spaces", "   ", true],
    ["a name", " Ravi ", false],
  ])("a %s name", (_, name, refused) => {
    expect(quickFormError(form({ name }))).toEqual(refused ? { text: "Enter the customer name.", field: "name" } : null);
  });

  // The core's own checks, first fault first (the shared case table holds the rest).
  it.each<[string, Partial<QuickForm>, object | null]>([
    ["a phone of five digits", { phone: "98765", gstin: "27ABCDE1234F1Z5" }, { text: "Enter a 10-digit mobile number, or a landline number with its STD code.", field: "phone" }],
    ["a GSTIN whose check character is wrong", { gstin: "27ABCDE1234F1Z5" }, { text: "The last character of this GSTIN does not fit the rest: look for a mistyped character.", field: "gstin" }],
    ["a name of 500 characters", { name: "x".repeat(500) }, { text: "A name can be at most 100 characters; this one has 500.", field: "name" }],
    ["a phone with +91 and a right GSTIN", { phone: "+91 98765 43210", gstin: "27abcde1234f1z0" }, null],
  ])("%s", (_, f, error) => expect(quickFormError(form({ name: "Ravi", ...f }))).toEqual(error));

  it.each<[string, Partial<QuickForm>, QuickField | null, object]>([
    ["a GSTIN half typed in its box", { gstin: "27AB" }, "gstin", {}],
    ["a GSTIN half typed, once left", { gstin: "27AB" }, "city", { gstin: "A GSTIN has 15 characters; this one has 4." }],
    ["a wrong check character at once", { gstin: "27ABCDE1234F1Z5" }, "gstin", { gstin: "The last character of this GSTIN does not fit the rest: look for a mistyped character." }],
  ])("%s", (_, f, typingIn, hints) => expect(quickHints(form({ name: "Ravi", ...f }), typingIn)).toEqual(hints));

  it.each<[string, Partial<QuickForm>, boolean, object]>([
    [
      "queued only: trimmed, upper-cased, the phone as its ten digits, pending",
      { name: " Ravi Stores ", phone: " 98450 22222 ", gstin: " 29abcde1234f1zw ", stateCode: "29", city: " Bengaluru ", billingAddress: " 4 Brigade Rd\n " },
      true,
      { name: "Ravi Stores", phone: "9845022222", gstin: "29ABCDE1234F1ZW", stateCode: "29", city: "Bengaluru", billingAddress: "4 Brigade Rd", pending: true },
    ],
    [
      "applied: blanks are null, not pending",
      { name: "B", phone: "  ", city: "" },
      false,
      { name: "B", phone: null, gstin: null, stateCode: null, city: null, billingAddress: null, pending: false },
    ],
    [
      "state cleared after seeding: the GSTIN's, as the payload sends",
      { name: "C", gstin: "27AAB", stateCode: "" },
      true,
      { gstin: "27AAB", stateCode: "27" },
    ],
  ])("%s", (_, f, queuedOnly, expected) => {
    const row = createdCustomer("cust-1", form(f), { queuedOnly });
    expect(row).toMatchObject({ id: "cust-1", addressCombos: [], outstanding: null, ...expected });
  });

  it.each<[string | undefined, string | null]>([
    ["customerName", "name"],
    ["gstin", "gstin"],
    ["state", "stateCode"],
    ["creditLimit", null],
    [undefined, null],
  ])("the core's field %j marks %j", (field, mine) => {
    expect(quickFieldOf(field)).toBe(mine);
  });
});
