import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { HsnRow, ItemInput, ProductRow, SavedRecord, UnitRow } from "../../bridge/gen";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle, tableOfTillHeight } from "../../testing/page";
import { productRow } from "../../testing/rows";
import { Items } from "./Items";
import { NO_ITEMS, REFUSED, SAVED, SAVED_HERE, belowZero } from "./items-model";

tableOfTillHeight("items-table");

const product = (name: string, change: Partial<ProductRow> = {}): ProductRow => productRow({ id: `id-${name}`, name, ...change });
const UNITS: UnitRow[] = [{ id: "u1", name: "Box", symbol: "BOX" }];
const CODES: HsnRow[] = [{ id: "h1", code: "8517", description: "Phones", gstRate: 12, kind: "HSN" }];

async function draw(rows: () => ProductRow[], save: (p: { item: ItemInput; replaces?: string }) => unknown, extra: Handlers = {}) {
  return drawTill(
    SIGNED_IN,
    {
      "queries.searchProducts": (() => rows()) as never,
      "queries.listUnits": (() => UNITS) as never,
      "queries.listHsnCodes": (() => CODES) as never,
      "records.saveItem": save as never,
      ...extra,
    },
    <Items />,
  );
}

const bodyRows = () => screen.queryAllByRole("row").slice(1);
const cells = (row: HTMLElement) => within(row).getAllByRole("cell").map((c) => c.textContent);
async function openForm() {
  fireEvent.click(screen.getByRole("button", { name: "Add item" }));
  await settle();
  return screen.getByRole("form", { name: "New item" });
}
const box = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(box(label), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: /^(Save item|Saving…)$/ }) as HTMLButtonElement;
const sentItems = (till: Awaited<ReturnType<typeof draw>>) => till.callsOf("records.saveItem") as { item: ItemInput; replaces?: string }[];

describe("the item list", () => {
  it("shows name with the serial pill, code, price, GST and stock (a red pill at 0 or less)", async () => {
    const till = await draw(
      () => [
        product("Redmi 13C", { sku: "RM-13C", sellingPrice: 9999, taxRate: 18, stockQuantity: 4, unit: "PCS", trackSerial: true }),
        product("Rice 5 kg", { sellingPrice: 450.5, taxRate: 5, stockQuantity: 0 }),
        product("Cable", { sellingPrice: 120, taxRate: 12.5, stockQuantity: -2.5 }),
        product("Fitting", { sellingPrice: 300, taxRate: 18, stockQuantity: 0, isService: true }),
      ],
      () => null,
    );
    expect(till.callsOf("queries.searchProducts")).toEqual([{ query: "", limit: 500 }]);
    expect(screen.getByRole("heading", { name: "Items" })).toBeTruthy();
    expect((screen.getByLabelText("Search") as HTMLInputElement).placeholder).toBe("Name or code");
    expect(screen.getAllByRole("columnheader").map((c) => c.textContent)).toEqual(["Name", "Code", "Price", "GST %", "In stock"]);
    const [phone, rice, cable, fitting] = bodyRows();
    expect(cells(phone!)).toEqual(["Redmi 13Cserial-tracked", "RM-13C", "₹9,999.00", "18", "4 PCS"]);
    expect(within(phone!).getByText("PCS", { exact: false }).className).toBe("muted");
    expect(cells(rice!)).toEqual(["Rice 5 kg", "—", "₹450.50", "5", "0"]);
    expect(within(rice!).getByText("0").className).toBe("pill items-out");
    expect(within(cable!).getByText("-2.5").className).toBe("pill items-out");
    expect(cells(cable!)[3]).toBe("12.5");
    // A service holds no stock: never the sold-out pill.
    expect(cells(fitting!)[4]).toBe("service");
    expect(within(fitting!).queryByText("0")).toBeNull();
  });

  it("draws only the rows in view of 500", async () => {
    await draw(() => Array.from({ length: 500 }, (_, i) => product(`Item ${String(i).padStart(3, "0")}`)), () => null);
    const drawn = bodyRows();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(60);
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("501");
  });

  it("says so when this computer holds none", async () => {
    await draw(() => [], () => null);
    expect(screen.getByText(NO_ITEMS)).toBeTruthy();
  });
});

describe("adding an item", () => {
  it("reads the units and codes when it opens; PCS sends no unit; a code fills an empty GST %, never a typed one", async () => {
    const till = await draw(() => [], () => ({ id: "i1", save: { accepted: true, queuedOnly: true, requestId: "r1" } }));
    expect(till.callsOf("queries.listUnits")).toEqual([]);
    await openForm();
    expect(document.activeElement).toBe(box("Name"));
    expect(till.callsOf("queries.listUnits")).toEqual([{}]);
    expect(till.callsOf("queries.listHsnCodes")).toEqual([{}]);
    expect([...(box("Unit") as unknown as HTMLSelectElement).options].map((o) => o.text)).toEqual(["PCS", "BOX — Box"]);
    expect([...(box("HSN / SAC") as unknown as HTMLSelectElement).options].map((o) => o.text)).toEqual(["—", "8517 · 12% — Phones"]);
    expect(box("Commission Rate").disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);

    type("Name", "Redmi 13C");
    type("GST %", "5");
    type("HSN / SAC", "8517");
    expect(box("GST %").value).toBe("5");
    type("GST %", "");
    type("HSN / SAC", "");
    type("HSN / SAC", "8517");
    expect(box("GST %").value).toBe("12");
    type("Selling price", "0");
    type("Opening Stock", "0");
    fireEvent.click(screen.getByLabelText("Track serial / IMEI"));
    // Enter in a one-line box saves.
    fireEvent.keyDown(box("Selling price"), { key: "Enter" });
    await settle();
    expect(sentItems(till)).toEqual([
      {
        item: expect.objectContaining({
          name: "Redmi 13C",
          unit: "",
          hsnCode: "8517",
          taxRate: "12",
          sellingPrice: "0",
          openingStock: "0",
          commissionType: null,
          trackSerial: true,
          isService: false,
        }),
      },
    ]);
  });

  it("with no units or codes pulled yet, both are text boxes", async () => {
    await draw(() => [], () => null, { "queries.listUnits": (() => []) as never, "queries.listHsnCodes": (() => {
      throw new BridgeError("LocalDbError", "database is locked");
    }) as never });
    await openForm();
    expect(box("Unit").tagName).toBe("INPUT");
    expect(box("Unit").placeholder).toBe("PCS");
    expect(box("HSN / SAC").tagName).toBe("INPUT");
  });

  it("points out a negative figure when Save is pressed, sends nothing, and Escape discards the form", async () => {
    const till = await draw(() => [], () => null);
    await openForm();
    type("Name", "Cable");
    type("MRP", "-10");
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByText(belowZero("the MRP"))).toBeTruthy();
    expect(box("MRP").getAttribute("aria-invalid")).toBe("true");
    expect(document.activeElement).toBe(box("MRP"));
    expect(sentItems(till)).toEqual([]);
    fireEvent.keyDown(box("MRP"), { key: "Escape" });
    expect(screen.queryByRole("form")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Add item" }));
  });

  it.each([
    ["offline: saved on this computer", { accepted: true, queuedOnly: true }, "warn", SAVED_HERE],
    ["online: the service applied it", { accepted: true, queuedOnly: false }, "ok", SAVED],
  ])("%s — the form empties and closes, the list is read again", async (_, save, tone, text) => {
    let answer!: (r: SavedRecord) => void;
    const till = await draw(() => [], () => new Promise((done) => (answer = done)));
    await openForm();
    type("Name", "Cable");
    fireEvent.click(screen.getByLabelText("This is a service"));
    fireEvent.click(saveButton());
    await settle();
    expect(saveButton().textContent).toBe("Saving…");
    fireEvent.keyDown(box("Name"), { key: "Enter" });
    expect(sentItems(till)).toHaveLength(1);
    const reads = till.callsOf("queries.searchProducts").length;
    await act(async () => answer({ id: "i-1", save: { requestId: "r1", ...save } }));
    await settle();
    expect(screen.queryByRole("form")).toBeNull();
    expect(screen.getByText(text).className).toBe(`banner ${tone}`);
    expect(till.callsOf("queries.searchProducts").length).toBeGreaterThan(reads);
    await openForm();
    expect(box("Name").value).toBe("");
    expect((screen.getByLabelText("This is a service") as HTMLInputElement).checked).toBe(false);
  });

  it("a refusal keeps the form; the next save replaces the refused op, and an accepted one stops replacing", async () => {
    const answers: SavedRecord["save"][] = [
      { accepted: false, queuedOnly: false, requestId: "r1", error: "An item with this SKU already exists." },
      { accepted: false, queuedOnly: false, requestId: "r1", error: null },
      { accepted: true, queuedOnly: true, requestId: "r1" },
      { accepted: true, queuedOnly: true, requestId: "r2" },
    ];
    const till = await draw(() => [], () => ({ id: "i-1", save: answers.shift()! }));
    await openForm();
    type("Name", "Cable");
    type("Item code", "C-1");
    for (const words of ["An item with this SKU already exists.", REFUSED]) {
      fireEvent.click(saveButton());
      await settle();
      const banner = within(screen.getByRole("form")).getByRole("alert");
      expect([banner.textContent, banner.className]).toEqual([words, "banner bad"]);
      expect([box("Name").value, box("Item code").value]).toEqual(["Cable", "C-1"]);
    }
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByText(SAVED_HERE)).toBeTruthy();
    await openForm();
    type("Name", "Charger");
    fireEvent.click(saveButton());
    await settle();
    expect(sentItems(till).map((p) => p.replaces)).toEqual([undefined, "r1", "r1", undefined]);
  });

  it("a thrown failure is said on the form and marks the field the core named", async () => {
    let failure: unknown = new BridgeError("ValidationError", "Enter the item name.", undefined, "name");
    await draw(() => [], () => {
      throw failure;
    });
    await openForm();
    type("Name", "Cable");
    fireEvent.click(saveButton());
    await settle();
    expect(within(screen.getByRole("form")).getAllByText("Enter the item name.").map((e) => e.className)).toEqual(["banner bad", "field-error"]);
    expect(document.activeElement).toBe(box("Name"));
    failure = new Error("");
    fireEvent.click(saveButton());
    await settle();
    expect(within(screen.getByRole("form")).getByText("Could not save.").className).toBe("banner bad");
  });
});
