import { describe, expect, it } from "vitest";
import { canDeleteRole, canWriteRole } from ".";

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
