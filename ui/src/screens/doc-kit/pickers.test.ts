import { describe, expect, it } from "vitest";
import type { OpenOrder, SerialUnit } from "../../bridge/gen";
import { editCell, rowFor, textForValue } from "./numcell";
import { addSerial, keptText, moveHighlight, orderHitLine, orderHits, orderPickable, orderStatusText, serialSuggestions } from "./pickers";

describe("a number cell's edit", () => {
  it.each<[string, string, number | undefined, string, number]>([
    ["thousands separators dropped", "1,250.5", undefined, "1250.5", 1250.5],
    ["no minus sign", "-3", undefined, "3", 3],
    ["two points read as 0, shown as typed", "1.2.3", undefined, "1.2.3", 0],
    ["over the maximum is the maximum, shown", "150", 100, "100", 100],
    ["at the maximum stays", "100", 100, "100", 100],
    ["a trailing point stays on screen", "1.", undefined, "1.", 1],
    ["a lone point is 0 and stays", ".", undefined, ".", 0],
    ["empty is 0 and stays empty", "", undefined, "", 0],
    ["letters and spaces go", " 1 2a ", undefined, "12", 12],
    ["leading zeros stay while typed", "007", undefined, "007", 7],
    ["a fraction over the maximum", "99.5", 99, "99", 99],
  ])("%s: %j", (_, typed, max, text, value) => {
    expect(editCell(typed, max)).toEqual({ text, value });
  });

  it.each<[string, string, string, number]>([
    ["a minus kept", "-5", "-5", -5],
    ["a minus alone is 0 and stays", "-", "-", 0],
    ["a minus after digits goes", "5-", "5", 5],
    ["a minus after a space in front", " -2.5", "-2.5", -2.5],
  ])("a signed cell: %s", (_, typed, text, value) => expect(editCell(typed, undefined, true)).toEqual({ text, value }));

  it.each<[string, string, number, string]>([
    ["text standing for the value stays", "1.", 1, "1."],
    ["empty text stands for 0", "", 0, ""],
    ["a value changed from outside replaces it", "1.", 2, "2"],
    ["a fraction is written plainly", "3", 12.5, "12.5"],
    ["two points give way to a real value", "1.2.3", 4, "4"],
  ])("%s", (_, shown, value, text) => {
    expect(textForValue(shown, value)).toBe(text);
  });

  it.each<[string, number, number | null]>([
    ["ArrowDown", 0, 1],
    ["ArrowDown", 4, 5],
    ["ArrowUp", 3, 2],
    ["ArrowUp", 0, null],
    ["Enter", 2, null],
    ["ArrowLeft", 2, null],
  ])("%s from row %i goes to %s", (key, row, to) => {
    expect(rowFor(key, row)).toBe(to);
  });
});

const order = (n: number, o: Partial<OpenOrder> = {}): OpenOrder => ({
  id: `so-${n}`,
  orderNumber: `SO-2026-${String(n).padStart(3, "0")}`,
  orderDate: "2026-12-01T06:30:00.000Z",
  status: "CONFIRMED",
  customerId: `c-${n}`,
  customerName: "",
  phone: null,
  totalAmount: 0,
  ...o,
});

describe("the sale-order picker", () => {
  const orders = [
    order(12, { customerName: "Ravi Traders", phone: "98200 11111" }),
    order(11, { customerName: "Asha Rao", phone: null, status: "DRAFT" }),
    order(10, { customerName: "Meera Stores", phone: "98200 22222", status: "PARTLY_DELIVERED" }),
  ];

  it.each<[string, string, string[]]>([
    ["blank text lists all, in the order given", "  ", ["so-12", "so-11", "so-10"]],
    ["number, ignoring case", "so-2026-011", ["so-11"]],
    ["customer name, ignoring case, trimmed", "  meera ", ["so-10"]],
    ["phone", "22222", ["so-10"]],
    ["a phone spaced as stored", "98200", ["so-12", "so-10"]],
    ["nothing", "zzz", []],
  ])("%s", (_, text, ids) => {
    expect(orderHits(orders, text).map((o) => o.id)).toEqual(ids);
  });

  it("shows at most 15, the first ones", () => {
    const many = Array.from({ length: 40 }, (_, i) => order(100 - i, { customerName: "Ravi" }));
    expect(orderHits(many, "ravi").map((o) => o.id)).toEqual(many.slice(0, 15).map((o) => o.id));
    expect(orderHits(many, "")).toHaveLength(15);
  });

  it.each<[string, boolean, string]>([
    ["DRAFT", false, "draft — submit it first"],
    ["CONFIRMED", true, "confirmed"],
    ["PARTLY_DELIVERED", true, "partly delivered"],
    ["IN_PROGRESS_NOW", true, "in progress now"],
    ["draft", true, "draft"],
  ])("status %s: pickable %s, reads %j", (status, pickable, text) => {
    expect(orderPickable(order(1, { status }))).toBe(pickable);
    expect(orderStatusText(order(1, { status }))).toBe(text);
  });

  it.each<[string, Partial<OpenOrder>, string]>([
    ["all present", { customerName: "Ravi", phone: "98200" }, "Ravi · 98200 · 2026-12-01"],
    ["no phone", { customerName: "Ravi" }, "Ravi · 2026-12-01"],
    ["only the date", {}, "2026-12-01"],
  ])("a hit's line with %s", (_, o, line) => {
    expect(orderHitLine(order(1, o))).toBe(line);
  });

  it.each<[number, number, number, number]>([
    [0, 1, 3, 1],
    [2, 1, 3, 2],
    [0, -1, 3, 0],
    [2, -1, 3, 1],
    [0, 1, 0, 0],
  ])("highlight %i moved %i among %i is %i", (at, step, count, to) => {
    expect(moveHighlight(at, step, count)).toBe(to);
  });
});

describe("the serial picker", () => {
  const units: SerialUnit[] = [
    { serial: "SN-A1", imei: "356938035643809" },
    { serial: "SN-A2", imei: "356938035643817" },
    { serial: "SN-B1", imei: null },
  ];
  const notHere = (code: string) => `${code} is not in stock here as far as this computer knows — the office checks it on sync.`;

  it.each<[string, string[], number, string, ReturnType<typeof addSerial>]>([
    ["a blank code does nothing", [], 2, "   ", { kind: "blank" }],
    ["a serial in stock", [], 2, " SN-A2 ", { kind: "added", chosen: ["SN-A2"], warning: null }],
    ["an IMEI scan adds its unit's serial", ["SN-B1"], 2, "356938035643809", { kind: "added", chosen: ["SN-B1", "SN-A1"], warning: null }],
    ["the same unit again by IMEI", ["SN-A1"], 2, "356938035643809", { kind: "refused", message: "SN-A1 is already on this line." }],
    ["the same serial again", ["SN-A1"], 2, "SN-A1", { kind: "refused", message: "SN-A1 is already on this line." }],
    ["one too many", ["SN-A1", "SN-A2"], 2, "SN-B1", { kind: "refused", message: "Only 2 needed." }],
    ["a duplicate is named before the count", ["SN-A1"], 1, "SN-A1", { kind: "refused", message: "SN-A1 is already on this line." }],
    ["a code not in stock is added with the warning", [], 1, " X-99 ", { kind: "added", chosen: ["X-99"], warning: notHere("X-99") }],
    ["a serial's case must match", [], 1, "sn-a1", { kind: "added", chosen: ["sn-a1"], warning: notHere("sn-a1") }],
  ])("%s", (_, chosen, needed, code, outcome) => {
    expect(addSerial(units, chosen, needed, code)).toEqual(outcome);
  });

  it("an IMEI of null never matches a unit", () => {
    expect(addSerial([{ serial: "S", imei: null }], [], 1, "null")).toMatchObject({ kind: "added", warning: notHere("null") });
  });

  it.each<[string, string[], string, string[]]>([
    ["all units not chosen", ["SN-A1"], "", ["SN-A2", "SN-B1"]],
    ["narrowed by serial, ignoring case", [], " a ", ["SN-A1", "SN-A2"]],
    ["narrowed by IMEI", [], "643817", ["SN-A2"]],
    ["nothing matches", [], "zzz", []],
  ])("suggestions: %s", (_, chosen, text, serials) => {
    expect(serialSuggestions(units, chosen, text).map((u) => u.serial)).toEqual(serials);
  });

  it("suggests at most 8", () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ serial: `S${i}`, imei: null }));
    expect(serialSuggestions(many, ["S0"], "").map((u) => u.serial)).toEqual(["S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"]);
  });
});

describe("the drafts menu", () => {
  it.each<[string, string]>([
    ["2026-12-16T10:00:00.000Z", "kept 16/12/2026, 3:30:00 pm"],
    ["2027-01-02T18:45:09.000Z", "kept 3/1/2027, 12:15:09 am"],
    ["not a time", "kept not a time"],
  ])("%s reads %j in India", (updatedAt, text) => {
    expect(keptText({ updatedAt }, "Asia/Kolkata")).toBe(text);
  });
});
