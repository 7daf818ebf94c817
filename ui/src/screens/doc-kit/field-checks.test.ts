// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { countFault, gstinCheckCharacter, gstinFault, nameFault, phoneDigits, phoneFault, pincodeFault, typingHint, type FieldFault } from "./field-checks";

// The case table the core's tests run too, so the form's hint is the core's refusal.
const TABLE = JSON.parse(readFileSync(new URL("../../../../tests/vectors/party_fields.json", import.meta.url), "utf8")) as Record<string, unknown>;

interface Case {
  text?: string;
  times?: number;
  value?: number;
  fault?: string;
  shortOnly?: boolean;
  sends?: string;
}

function section(name: string): Case[] {
  const cases = TABLE[name];
  // An empty section would let its test pass without checking anything.
  if (!Array.isArray(cases) || cases.length === 0) throw new Error(`no cases under ${name}`);
  return cases as Case[];
}

const textOf = (c: Case): string => (c.text ?? "").repeat(c.times ?? 1);
const expected = (c: Case): FieldFault | null => (c.fault === undefined ? null : { text: c.fault, shortOnly: c.shortOnly ?? false });

describe("the party field checks agree with the core's", () => {
  const checks: [string, (text: string) => FieldFault | null][] = [
    ["gstin", gstinFault],
    ["phone", phoneFault],
    ["pincode", pincodeFault],
    ["name", nameFault],
  ];
  for (const [name, check] of checks) {
    it.each(section(name).map((c) => [JSON.stringify(c).slice(0, 80), c] as const))(`${name}: %s`, (_, c) => {
      expect(check(textOf(c))).toEqual(expected(c));
      if (c.sends !== undefined) expect(phoneDigits(textOf(c))).toBe(c.sends);
    });
  }
  it.each(section("count").map((c) => [c.value, c] as const))("count %d", (_, c) => expect(countFault(c.value ?? NaN)).toEqual(expected(c)));

  it("the check character changes with any one of the first 14 characters", () => {
    const first14 = "27ABCDE1234F1Z";
    expect(gstinCheckCharacter(first14)).toBe("0");
    for (let i = 0; i < 14; i++) {
      const changed = first14.slice(0, i) + (first14.charAt(i) === "A" ? "B" : "A") + first14.slice(i + 1);
      expect(gstinCheckCharacter(changed)).not.toBe("0");
    }
  });
});

describe("a hint while typing", () => {
  it.each([
    ["a short GSTIN while the box has the focus", gstinFault("27ABCDE"), true, undefined],
    ["a short GSTIN once the box is left", gstinFault("27ABCDE"), false, "A GSTIN has 15 characters; this one has 7."],
    ["a wrong state code at once", gstinFault("99"), true, "A GSTIN starts with the two-digit code of a state; “99” is not one."],
    ["a wrong check character at once", gstinFault("27ABCDE1234F1Z5"), true, "The last character of this GSTIN does not fit the rest: look for a mistyped character."],
    ["a long name at once", nameFault("x".repeat(101)), true, "A name can be at most 100 characters; this one has 101."],
    ["nothing wrong", phoneFault("98765 43210"), true, undefined],
  ])("%s", (_, found, typing, hint) => expect(typingHint(found, typing)).toBe(hint));
});
