import { describe, expect, it } from "vitest";
import type { ProductRow } from "../../bridge/gen";
import { enterPick, findForEnter, hitFigures, onHand, type ItemLookup, type ShownHits } from "./item";

const item = (id: string, more: Partial<ProductRow> = {}): ProductRow => ({
  id, name: id, sku: null, unit: null, sellingPrice: 0, taxRate: 0, stockQuantity: 0, trackSerial: false, hsnCode: null, category: null, mrp: null, isService: false, barcode: null, ...more,
});

const CABLE = item("cable", { name: "USB cable", sku: "USB-1M", barcode: "8901234567890" });
const ABC = item("abc", { name: "ABC adaptor", sku: "ABC-01" });
const ABCX = item("abcx", { name: "ABC adaptor XL", sku: "ABC-01X" });
const CODE_AS_SKU = item("sku-code", { name: "Odd item", sku: "8901234567890" });

describe("Enter's pick among the rows", () => {
  it.each<[string, ProductRow[], string, number, ProductRow | null]>([
    ["abc-01 picks SKU ABC-01 over the highlighted hit", [ABCX, ABC], "abc-01", 0, ABC],
    ["a barcode picks its item", [ABC, CABLE], " 8901234567890 ", 0, CABLE],
    ["the first row whose barcode or SKU names it", [CODE_AS_SKU, CABLE], "8901234567890", 1, CODE_AS_SKU],
    ["a barcode is matched exactly, not ignoring case", [item("b", { barcode: "AB12" }), ABC], "ab12", 1, ABC],
    ["no exact row: the highlighted", [ABC, ABCX, CABLE], "adaptor", 1, ABCX],
    ["no exact row, highlight past the rows: nothing", [ABC], "adaptor", 3, null],
    ["blank adds nothing", [ABC], "   ", 0, null],
    ["no rows: nothing", [], "abc-01", 0, null],
  ])("%s", (_, rows, text, highlighted, pick) => {
    expect(enterPick(rows, text, highlighted)).toBe(pick);
  });
});

describe("what Enter adds", () => {
  const never = new Promise<never>(() => {});
  const lookup = (byCode: Record<string, ProductRow>, searched: Record<string, ProductRow[]> | "never" | "fails"): ItemLookup & { asked: string[] } => {
    const asked: string[] = [];
    return {
      asked,
      byCode: async (code) => (asked.push(`code:${code}`), byCode[code] ?? null),
      search: (needle) => {
        asked.push(`search:${needle}`);
        if (searched === "never") return never;
        if (searched === "fails") return Promise.reject(new Error("locked"));
        return Promise.resolve(searched[needle] ?? []);
      },
    };
  };

  it.each<[string, string, ShownHits | null, ReturnType<typeof lookup>, ProductRow | null, string[]]>([
    [
      "a scan before any hit is on show: the exact look-up, no search",
      "8901234567890",
      null,
      lookup({ "8901234567890": CABLE }, "never"),
      CABLE,
      ["code:8901234567890"],
    ],
    [
      "hits for an earlier text on show are never added for the scan",
      "8901234567890",
      { needle: "89", rows: [ABC], highlighted: 0 },
      lookup({ "8901234567890": CABLE }, "never"),
      CABLE,
      ["code:8901234567890"],
    ],
    [
      "hits for the text on show with an exact row: no read at all",
      "abc-01",
      { needle: "abc-01", rows: [ABCX, ABC], highlighted: 0 },
      lookup({}, "never"),
      ABC,
      [],
    ],
    [
      "hits on show without an exact row: the look-up, then the highlighted hit",
      "adaptor",
      { needle: "adaptor", rows: [ABC, ABCX], highlighted: 1 },
      lookup({}, "never"),
      ABCX,
      ["code:adaptor"],
    ],
    [
      "an exact item beyond the hits on show wins over the highlight",
      "ABC-01",
      { needle: "ABC-01", rows: [ABCX], highlighted: 0 },
      lookup({ "ABC-01": ABC }, "never"),
      ABC,
      ["code:ABC-01"],
    ],
    [
      "no exact item and nothing on show: a fresh search's first hit",
      "adap",
      null,
      lookup({}, { adap: [ABCX, ABC] }),
      ABCX,
      ["code:adap", "search:adap"],
    ],
    ["nothing anywhere", "zzzz", null, lookup({}, {}), null, ["code:zzzz", "search:zzzz"]],
    ["a failed search adds nothing", "zzzz", null, lookup({}, "fails"), null, ["code:zzzz", "search:zzzz"]],
    ["blank reads nothing", "  ", null, lookup({}, "never"), null, []],
  ])("%s", async (_, text, shown, l, pick, asked) => {
    expect(await findForEnter(text, shown, l)).toBe(pick);
    expect(l.asked).toEqual(asked);
  });

  it("a failed exact look-up falls back to the search", async () => {
    const l: ItemLookup = { byCode: () => Promise.reject(new Error("locked")), search: async () => [ABC] };
    expect(await findForEnter("abc", null, l)).toBe(ABC);
  });
});

describe("what a hit shows", () => {
  const stock = { abc: { g1: 4, g2: 0 }, cable: { g2: 7 } };
  it.each<[string, ProductRow, string, typeof stock | undefined, string, string, string, "ok" | "bad" | null]>([
    ["the godown's balance", item("abc", { sku: "ABC-01", unit: "PCS", sellingPrice: 250, stockQuantity: 40 }), "g1", stock, "ABC-01 · PCS", "₹250.00", "4 in stock", "ok"],
    ["none in the godown is red", item("abc", { stockQuantity: 40 }), "g2", stock, "", "₹0.00", "0 in stock", "bad"],
    ["no balance row there: the total stock", item("cable", { unit: "M", stockQuantity: 12.5 }), "g1", stock, "M", "₹0.00", "12.5 in stock", "ok"],
    ["no godown: the total stock", item("abc", { stockQuantity: 40 }), "", stock, "", "₹0.00", "40 in stock", "ok"],
    ["stock not read: the total", item("abc", { stockQuantity: -2 }), "g1", undefined, "", "₹0.00", "-2 in stock", "bad"],
    ["a service", item("fit", { isService: true, sellingPrice: 99.5, stockQuantity: 0 }), "g1", stock, "", "₹99.50", "service", null],
  ])("%s", (_, row, godown, map, details, price, stockText, tone) => {
    expect(hitFigures(row, godown, map)).toEqual({ details, price, stock: stockText, tone });
  });

  it("reads the godown's figure only for a number", () => {
    expect(onHand(item("x", { stockQuantity: 3 }), "g1", { x: { g1: Number.NaN } })).toBe(3);
  });
});
