import { describe, expect, it } from "vitest";
import { figureBounds } from "../testing/vectors";
import { MAX_CREDIT_DAYS, MAX_GRAND_TOTAL, MAX_LINE_QUANTITY, MAX_PAID, MAX_PARTY_MONEY, MAX_PERCENT, MAX_RATE, MAX_STOCK_QUANTITY, OPENING_BALANCE, OPENING_STOCK, figureFault } from "./bounds";

describe("the bounds of a form's figures", () => {
  it("are the core's, as the shared table holds them", () => {
    expect(figureBounds).toEqual({
      lineQuantity: MAX_LINE_QUANTITY,
      rate: MAX_RATE,
      grandTotal: MAX_GRAND_TOTAL,
      paid: MAX_PAID,
      partyMoney: MAX_PARTY_MONEY,
      creditDays: MAX_CREDIT_DAYS,
      stockQuantity: MAX_STOCK_QUANTITY,
      percent: MAX_PERCENT,
    });
  });

  // The forms' own cases are in the table; these are what no box can type.
  it.each<[string, number, string | null]>([
    ["infinity", Infinity, "Opening stock must be at most 1,00,00,000."],
    ["not a number", NaN, "Opening stock must be at most 1,00,00,000."],
    ["-1e308 is bounded by its size", -1e308, "Opening stock must be at most 1,00,00,000."],
    ["the bound below zero", -MAX_STOCK_QUANTITY, null],
  ])("%s", (_, value, words) => expect(figureFault(value, OPENING_STOCK)).toBe(words));

  it("names both ends for a figure of either sign", () => {
    expect(figureFault(-Infinity, OPENING_BALANCE)).toBe("Opening balance must be between −₹1,00,00,00,000 and ₹1,00,00,00,000.");
    expect(figureFault(-MAX_PARTY_MONEY, OPENING_BALANCE)).toBeNull();
  });
});
