import { describe, expect, it } from "vitest";
import { canDeleteRole, canWriteRole, todayIso } from ".";

describe("roles", () => {
  it.each([
    [null, true, false],
    ["", true, false],
    ["VIEWER", false, false],
    ["DELIVERY_PERSON", false, false],
    ["ADMIN", true, true],
    ["OWNER", true, true],
    ["SUPER_ADMIN", true, true],
    ["SALES", true, false],
    ["admin", true, false],
    ["viewer", true, false],
  ])("%s may write %s, delete %s", (role, write, del) => {
    expect(canWriteRole(role)).toBe(write);
    expect(canDeleteRole(role)).toBe(del);
  });
});

describe("todayIso", () => {
  it("is the local calendar date, padded", () => {
    // 01:00 local on 5 March: the local date, whatever UTC says.
    expect(todayIso(new Date(2027, 2, 5, 1, 0))).toBe("2027-03-05");
    expect(todayIso(new Date(987, 11, 31, 23, 59))).toBe("0987-12-31");
  });
});
