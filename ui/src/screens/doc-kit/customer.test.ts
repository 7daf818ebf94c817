import { describe, expect, it } from "vitest";
import type { CustomerCredit, CustomerRow } from "../../bridge/gen";
import { cardDetails, creditBox, dueText, findCustomers, gstinMatches, gstinNeedle, hitDetails, moveHighlight, overCreditLimit } from "./customer";

const customer = (name: string, more: Partial<CustomerRow> = {}): CustomerRow => ({
  id: name, name, phone: null, gstin: null, city: null, stateCode: null, billingAddress: null, addressCombos: [], pending: false, outstanding: null, ...more,
});

const credit = (c: Partial<CustomerCredit>): CustomerCredit => ({ creditLimit: null, creditDays: null, outstanding: null, email: null, ...c });

describe("the GSTIN look-up", () => {
  it.each<[string, string | null]>([
    ["27aab", "27AAB"],
    ["27AABCU9603R1ZN", "27AABCU9603R1ZN"],
    ["abcd", "ABCD"],
    ["27a", null], // three characters
    ["27 aab", null], // a space
    ["27AABCU9603R1ZN1", null], // sixteen
    ["27-AAB", null],
    ["", null],
  ])("%j looks for %j", (needle, code) => {
    expect(gstinNeedle(needle)).toBe(code);
  });

  it("keeps, in the order read, at most the limit of those whose GSTIN holds the code", () => {
    const rows = [
      customer("A", { gstin: "27AABCU9603R1ZN" }),
      customer("B", { gstin: null }),
      customer("C", { gstin: "29ABCDE1234F1Z5" }),
      customer("D", { gstin: "27aabzz0000a1z1" }), // stored in lower case
      customer("E", { gstin: "0927AAB" }),
    ];
    expect(gstinMatches(rows, "27AAB").map((c) => c.name)).toEqual(["A", "D", "E"]);
    expect(gstinMatches(rows, "27AAB", 2).map((c) => c.name)).toEqual(["A", "D"]);
  });

  it.each<[string, string, Record<string, CustomerRow[]>, string[], [string, number][]]>([
    ["a name hit: no scan", "ravi", { ravi: [customer("Ravi")] }, ["Ravi"], [["ravi", 20]]],
    [
      "nothing by name for a code: the scan",
      " 27aab ",
      { "": [customer("X", { gstin: "29X" }), customer("Y", { gstin: "27AABQQ" })] },
      ["Y"],
      [["27aab", 20], ["", 5000]],
    ],
    ["nothing for a text with a space: no scan", "27 aab", {}, [], [["27 aab", 20]]],
    ["nothing for three characters: no scan", "27a", {}, [], [["27a", 20]]],
    ["blank: no read at all", "  ", {}, [], []],
  ])("%s", async (_, text, answers, names, asked) => {
    const calls: [string, number][] = [];
    const rows = await findCustomers(text, {
      search: async (query, limit) => {
        calls.push([query, limit]);
        return answers[query] ?? [];
      },
    });
    expect(rows.map((c) => c.name)).toEqual(names);
    expect(calls).toEqual(asked);
  });
});

describe("the over-limit rule", () => {
  it.each<[string, CustomerCredit | null, number, boolean]>([
    ["no credit read", null, 1000, false],
    ["no limit", credit({ creditLimit: 0, outstanding: 90000 }), 1000, false],
    ["limit missing", credit({ outstanding: 90000 }), 1000, false],
    ["over: 45 000 + 6 000 > 50 000", credit({ creditLimit: 50000, outstanding: 45000 }), 6000, true],
    ["exactly at the limit", credit({ creditLimit: 50000, outstanding: 45000 }), 5000, false],
    ["outstanding unknown counts as 0", credit({ creditLimit: 5000 }), 5000.01, true],
  ])("%s", (_, c, total, over) => {
    expect(overCreditLimit(c, total)).toBe(over);
  });
});

describe("the credit box", () => {
  it.each<[string, CustomerCredit, number, boolean, [string, string, string | null]]>([
    [
      "over the limit",
      credit({ creditLimit: 50000, outstanding: 45000, creditDays: 30 }),
      6000,
      true,
      ["Outstanding ₹45,000.00", "Credit limit ₹50,000.00 · 30 days", "This order takes them to ₹51,000.00, over the limit"],
    ],
    ["nothing known", credit({}), 6000, false, ["Outstanding —", "Credit limit none", null]],
    ["zero limit, zero days", credit({ creditLimit: 0, creditDays: 0, outstanding: 0 }), 0, false, ["Outstanding ₹0.00", "Credit limit none", null]],
    ["days without a limit", credit({ creditDays: 15 }), 0, false, ["Outstanding —", "Credit limit none · 15 days", null]],
    ["one credit day", credit({ creditDays: 1 }), 0, false, ["Outstanding —", "Credit limit none · 1 day", null]],
    ["unknown outstanding over the limit", credit({ creditLimit: 1000 }), 1500, true, ["Outstanding —", "Credit limit ₹1,000.00", "This order takes them to ₹1,500.00, over the limit"]],
  ])("%s", (_, c, total, over, [outstanding, limit, warning]) => {
    expect(creditBox(c, total, over)).toEqual({ outstanding, limit, warning });
  });
  it("names the bill on a bill", () => {
    expect(creditBox(credit({ creditLimit: 50000, outstanding: 45000 }), 6000, true, "bill").warning).toBe("This bill takes them to ₹51,000.00, over the limit");
  });
});

describe("what a customer shows", () => {
  it.each<[Partial<CustomerRow>, string, string]>([
    [{ phone: "98450 22222", gstin: "29ABCDE1234F1Z5", city: "Bengaluru" }, "98450 22222 · 29ABCDE1234F1Z5 · Bengaluru", "98450 22222 · GSTIN 29ABCDE1234F1Z5 · Bengaluru"],
    [{ gstin: "29ABCDE1234F1Z5" }, "29ABCDE1234F1Z5", "GSTIN 29ABCDE1234F1Z5"],
    [{ phone: "9845", city: "  " }, "9845", "9845"],
    [{}, "", "—"],
  ])("%j", (fields, hit, card) => {
    expect(hitDetails(customer("A", fields))).toBe(hit);
    expect(cardDetails(customer("A", fields))).toBe(card);
  });

  it.each<[number | null, string | null]>([
    [null, null],
    [0, null],
    [1250.5, "₹1,250.50 due"],
    [-200, "₹-200.00 due"],
  ])("outstanding %j: %j", (outstanding, text) => {
    expect(dueText(outstanding)).toBe(text);
  });
});

describe("the highlight", () => {
  it.each<[number, number, 1 | -1, number]>([
    [0, 3, 1, 1],
    [2, 3, 1, 2], // never past the last
    [0, 3, -1, 0], // never above the first
    [2, 3, -1, 1],
    [0, 0, 1, 0],
  ])("from %i of %i by %i: %i", (from, count, step, to) => {
    expect(moveHighlight(from, count, step)).toBe(to);
  });
});
