import { describe, expect, it } from "vitest";
import { EMPTY_QUICK_FORM, createdCustomer, quickFieldOf, quickFormError, typeGstin, type QuickForm } from "./quick-customer";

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

  it.each<[string, Partial<QuickForm>, boolean, object]>([
    [
      "queued only: trimmed, upper-cased, pending",
      { name: " Ravi Stores ", phone: " 98450 22222 ", gstin: " 29abcde1234f1z5 ", stateCode: "29", city: " Bengaluru ", billingAddress: " 4 Brigade Rd\n " },
      true,
      { name: "Ravi Stores", phone: "98450 22222", gstin: "29ABCDE1234F1Z5", stateCode: "29", city: "Bengaluru", billingAddress: "4 Brigade Rd", pending: true },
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
