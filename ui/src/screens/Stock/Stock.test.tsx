import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { SaveResult, StockCountInput, StockSummaryRow } from "../../bridge/gen";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle, tableOfTillHeight } from "../../testing/page";
import { stockRow, stockSummaryRow } from "../../testing/rows";
import { Stock } from "./Stock";

tableOfTillHeight("stock-table");

const GODOWNS = [
  { id: "g1", name: "Main shop", isDefault: true, items: 3, quantity: 20 },
  { id: "g2", name: "Back store", isDefault: false, items: 1, quantity: 5 },
];

const summary = (name: string, change: Partial<StockSummaryRow> = {}): StockSummaryRow =>
  stockSummaryRow({ productId: `p-${name}`, name, quantity: 4, costPrice: 10, value: 40, ...change });

// The godown's sheet: the search narrows it by name.
const SHEET = [stockRow("Adaptor", 10, { sku: "AD-1" }), stockRow("Battery", 8), stockRow("Phone", 3, { trackSerial: true })];

type Save = (p: { count: StockCountInput; replaces?: string }) => unknown;

async function draw(save: Save = () => null, extra: Handlers = {}, stock: () => StockSummaryRow[] = () => [summary("Adaptor")]) {
  return drawTill(
    SIGNED_IN,
    {
      "queries.listGodowns": (() => GODOWNS) as never,
      "queries.stockInGodown": (() => stock()) as never,
      "queries.countableInGodown": ((p: { query?: string }) =>
        SHEET.filter((r) => r.name.toLowerCase().includes((p.query ?? "").toLowerCase()))) as never,
      "records.saveStockCount": save as never,
      ...extra,
    },
    <Stock />,
  );
}

const countButton = () => screen.getByRole("button", { name: /^(Physical count|Cancel count)$/ }) as HTMLButtonElement;
const saveButton = () => screen.getByRole("button", { name: /^(Save count|Saving…)/ }) as HTMLButtonElement;
const box = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const choice = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
const type = (label: string, value: string) => fireEvent.change(box(label), { target: { value } });

async function openCount() {
  fireEvent.change(box("Godown"), { target: { value: "g1" } });
  await settle();
  fireEvent.click(countButton());
  await settle();
  return screen.getByRole("region", { name: "Physical count" });
}

describe("the stock list", () => {
  it("reads every godown at first; a godown is chosen to count in", async () => {
    const till = await draw(undefined, {}, () => [
      summary("Adaptor", { sku: "AD-1", category: "Power", quantity: 2, unit: "pcs", low: true, value: 1234.5 }),
      summary("Rice", { quantity: 12.5, unit: "kg", value: 500 }),
    ]);
    expect([...choice("Godown").options].map((o) => o.textContent)).toEqual(["All godowns", "Main shop", "Back store"]);
    expect(till.callsOf("queries.stockInGodown")).toEqual([{ godownId: null, query: "", limit: 5000 }]);
    expect(screen.getByText("2 items")).toBeTruthy();
    expect(screen.getByText("₹1,734.50 at cost").tagName).toBe("STRONG");
    const rows = within(screen.getByRole("region", { name: "Stock on hand" })).getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell").map((c) => c.textContent))).toEqual([
      ["Adaptor", "AD-1", "Power", "2 pcs", "₹1,234.50"],
      ["Rice", "—", "—", "12.5 kg", "₹500.00"],
    ]);
    expect(within(rows[0]!).getByText("2 pcs").className).toContain("low-stock");
    expect(within(rows[1]!).getByText("kg", { exact: false }).className).toBe("muted");

    expect(countButton().disabled).toBe(true);
    expect(countButton().title).toBe("Choose a godown to count in");
    fireEvent.change(box("Godown"), { target: { value: "g1" } });
    await settle();
    expect(till.callsOf("queries.stockInGodown").at(-1)).toEqual({ godownId: "g1", query: "", limit: 5000 });
    expect(countButton().disabled).toBe(false);
    expect(countButton().title).toBe("Count what is physically on the shelf");
  });

  it("says Nothing to show with no rows", async () => {
    await draw(undefined, {}, () => []);
    expect(screen.getByText("Nothing to show.")).toBeTruthy();
  });
});

describe("the physical count", () => {
  it("leaves serial-tracked items out and shows the difference of each count", async () => {
    const till = await draw();
    const panel = await openCount();
    expect(countButton().textContent).toBe("Cancel count");
    expect(till.callsOf("queries.countableInGodown")).toEqual([{ godownId: "g1", query: "", limit: 60 }]);
    expect(within(panel).queryByText("Phone")).toBeNull();
    expect([...choice("Reason").options].map((o) => o.textContent)).toEqual([
      "stock take",
      "reconciliation",
      "damage",
      "theft loss",
      "expiry",
      "correction",
      "other",
    ]);
    const difference = (name: string) => within(within(panel).getByText(name).closest("tr")!).getAllByRole("cell")[3]!.textContent;
    expect(difference("Adaptor")).toBe("—");
    expect(saveButton().disabled).toBe(true);

    // A minus typed stays on show and is refused in words, never saved as 12.
    type("Counted Adaptor", "-12");
    expect(box("Counted Adaptor").value).toBe("-12");
    expect(difference("Adaptor")).toBe("A count cannot be below 0.");
    expect(box("Counted Adaptor").getAttribute("aria-invalid")).toBe("true");
    expect(within(panel).getByRole("alert").textContent).toBe("A count cannot be below 0; mend Adaptor to save.");
    expect(saveButton().disabled).toBe(true);
    type("Counted Adaptor", "12");
    expect(difference("Adaptor")).toBe("+2");
    type("Counted Battery", "8");
    expect(difference("Battery")).toBe("matches");
    expect(saveButton().textContent).toBe("Save count (2 lines)");
    type("Counted Battery", "");
    expect(difference("Battery")).toBe("—");
    expect(saveButton().textContent).toBe("Save count (1 line)");

    // Down moves to the next row's box.
    box("Counted Adaptor").focus();
    fireEvent.keyDown(box("Counted Adaptor"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(box("Counted Battery"));
  });

  it("keeps and saves a count the search hides, and says so", async () => {
    let saved: { count: StockCountInput; replaces?: string } | undefined;
    await draw((p) => {
      saved = p;
      return { accepted: true, queuedOnly: true, requestId: "r-1" } satisfies SaveResult;
    });
    await openCount();
    type("Counted Adaptor", "12");
    type("Find item", "batt");
    await settle();
    expect(screen.queryByLabelText("Counted Adaptor")).toBeNull();
    type("Counted Battery", "6");
    expect(saveButton().textContent).toBe("Save count (2 lines, 1 not shown)");
    expect(screen.getByText("Counted but not shown by the search, and saved with the rest: Adaptor.")).toBeTruthy();

    // Brought back by the search, the count is there as typed.
    type("Find item", "");
    await settle();
    expect(box("Counted Adaptor").value).toBe("12");
    type("Find item", "batt");
    await settle();
    type("Reason", "DAMAGE");
    type("Notes", " after the rain ");
    fireEvent.click(saveButton());
    await settle();
    expect(saved).toEqual({
      count: {
        reason: "DAMAGE",
        godownId: "g1",
        notes: "after the rain",
        lines: [
          { productId: "p-Battery", countedQty: 6, countedAgainstQty: 8 },
          { productId: "p-Adaptor", countedQty: 12, countedAgainstQty: 10 },
        ],
      },
    });
    expect(screen.queryByRole("region", { name: "Physical count" })).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("2 lines saved on this computer. They will apply when the internet is back.");
    expect(screen.getByRole("status").className).toBe("banner warn");
  });

  it("a refusal keeps the counts, and the next save replaces the refused one; an accepted save closes the panel", async () => {
    const answers: SaveResult[] = [
      { accepted: false, queuedOnly: false, requestId: "r-1", error: "Count refused: godown is locked." },
      { accepted: false, queuedOnly: false, requestId: "r-1", error: null },
      { accepted: true, queuedOnly: false, requestId: "r-1" },
    ];
    const till = await draw(() => answers.shift());
    await openCount();
    type("Counted Adaptor", "9");
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Count refused: godown is locked.");
    expect(box("Counted Adaptor").value).toBe("9");

    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The server refused this count.");
    fireEvent.click(saveButton());
    await settle();
    expect(till.callsOf("records.saveStockCount").map((p) => (p as { replaces?: string }).replaces)).toEqual([undefined, "r-1", "r-1"]);
    expect(screen.getByRole("status").textContent).toBe("1 line counted.");
    expect(screen.getByRole("status").className).toBe("banner ok");
    expect(document.activeElement).toBe(countButton());

    // A new count starts afresh: nothing to replace.
    await act(async () => fireEvent.click(countButton()));
    await settle();
    type("Counted Battery", "1");
    answers.push({ accepted: true, queuedOnly: false, requestId: "r-2" });
    fireEvent.click(saveButton());
    await settle();
    expect((till.callsOf("records.saveStockCount").at(-1) as { replaces?: string }).replaces).toBeUndefined();
  });

  it("a failure keeps the counts with its words, or its own", async () => {
    const failures = [new BridgeError("LocalDbError", "The disk is full."), new BridgeError("Error", "")];
    await draw(() => {
      throw failures.shift();
    });
    await openCount();
    type("Counted Adaptor", "9");
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The disk is full.");
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Could not save the count.");
    expect(box("Counted Adaptor").value).toBe("9");
  });

  it("sends one save however often it is pressed while saving", async () => {
    let answer!: (r: SaveResult) => void;
    const till = await draw(() => new Promise((done) => (answer = done)));
    await openCount();
    type("Counted Adaptor", "9");
    fireEvent.click(saveButton());
    fireEvent.click(saveButton());
    expect(saveButton().textContent).toBe("Saving…");
    expect(saveButton().disabled).toBe(true);
    await act(async () => answer({ accepted: true, queuedOnly: true, requestId: "r-1" }));
    await settle();
    expect(till.callsOf("records.saveStockCount")).toHaveLength(1);
  });

  it("Escape closes the panel at once with nothing typed, and asks first otherwise", async () => {
    await draw();
    await openCount();
    fireEvent.keyDown(box("Find item"), { key: "Escape" });
    expect(screen.queryByRole("region", { name: "Physical count" })).toBeNull();

    fireEvent.click(countButton());
    await settle();
    type("Counted Battery", "3");
    fireEvent.keyDown(box("Counted Battery"), { key: "Escape" });
    await settle();
    const question = screen.getByRole("alertdialog");
    fireEvent.click(within(question).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(box("Counted Battery").value).toBe("3");

    fireEvent.keyDown(box("Counted Battery"), { key: "Escape" });
    await settle();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" }));
    await settle();
    expect(screen.queryByRole("region", { name: "Physical count" })).toBeNull();
    fireEvent.click(countButton());
    await settle();
    expect(box("Counted Battery").value).toBe("");
  });

  it("asks before a change of godown throws counts away", async () => {
    const till = await draw();
    await openCount();
    type("Counted Battery", "3");
    fireEvent.change(box("Godown"), { target: { value: "g2" } });
    await settle();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(box("Godown").value).toBe("g1");
    expect(box("Counted Battery").value).toBe("3");

    fireEvent.change(box("Godown"), { target: { value: "g2" } });
    await settle();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" }));
    await settle();
    expect(box("Godown").value).toBe("g2");
    expect(till.callsOf("queries.countableInGodown").at(-1)).toEqual({ godownId: "g2", query: "", limit: 60 });
    expect(box("Counted Battery").value).toBe("");
  });

  it("says so when nothing is countable", async () => {
    await draw(undefined, { "queries.countableInGodown": (() => [stockRow("Phone", 3, { trackSerial: true })]) as never });
    await openCount();
    expect(screen.getByText("Nothing countable here. Serial-tracked items are counted by scanning, not by quantity.")).toBeTruthy();
  });
});
