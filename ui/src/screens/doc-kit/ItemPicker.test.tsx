import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProductRow } from "../../bridge/gen";
import { SIGNED_IN, fakeTill, renderTill, type Handlers } from "../../testing/fake-till";
import { ItemPicker } from ".";

afterEach(cleanup);

const item = (id: string, more: Partial<ProductRow> = {}): ProductRow => ({
  id, name: id, sku: null, unit: null, sellingPrice: 0, taxRate: 0, stockQuantity: 0, trackSerial: false, hsnCode: null, category: null, mrp: null, isService: false, barcode: null, ...more,
});

const CABLE = item("cable", { name: "USB cable", sku: "USB-1M", unit: "PCS", barcode: "8901234567890", sellingPrice: 149, stockQuantity: 30 });
const ABC = item("abc", { name: "ABC adaptor", sku: "ABC-01", sellingPrice: 250, stockQuantity: 9 });
const ABCX = item("abcx", { name: "ABC adaptor XL", sku: "ABC-01X", sellingPrice: 300, stockQuantity: 2 });

// The form's side: its own box ref, and a "▦ Scan barcode" button that focuses it.
function Form({ onAdd, godownId = "" }: { onAdd: (p: ProductRow) => void; godownId?: string }) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" onClick={() => (ref.current?.focus(), ref.current?.select())}>
        ▦ Scan barcode
      </button>
      <ItemPicker inputRef={ref} onAdd={onAdd} godownId={godownId} />
    </>
  );
}

function draw(handlers: Handlers, godownId = "") {
  const onAdd = vi.fn();
  const till = fakeTill(SIGNED_IN, handlers);
  renderTill(till, <Form onAdd={onAdd} godownId={godownId} />);
  return { till, onAdd };
}

const box = () => screen.getByPlaceholderText("Search item name, SKU or barcode… (Enter adds)") as HTMLInputElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const hitNames = () => screen.queryAllByRole("option").map((o) => o.querySelector(".picker-hit-main > span")?.textContent);

describe("ItemPicker", () => {
  it("a scanned code and Enter add the right item while the search never answers", async () => {
    const { till, onAdd } = draw({
      "queries.searchProducts": () => new Promise(() => {}),
      "queries.productByCode": ({ code }: { code: string }) => (code === "8901234567890" ? CABLE : null),
    });
    fireEvent.click(screen.getByRole("button", { name: "▦ Scan barcode" }));
    expect(document.activeElement).toBe(box());
    // A scanner's keys land one by one, each a search that never answers.
    for (let i = 1; i <= 13; i++) type("8901234567890".slice(0, i));
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(box().value).toBe("");
    await waitFor(() => expect(onAdd).toHaveBeenCalledWith(CABLE));
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("status").textContent).toBe("Added USB cable");
    expect(document.activeElement).toBe(box());
    expect(till.callsOf("queries.productByCode")).toEqual([{ code: "8901234567890" }]);
  });

  it("Enter with abc-01 adds SKU ABC-01 although another hit is highlighted, and empties the list", async () => {
    const { onAdd } = draw({ "queries.searchProducts": () => [ABCX, ABC], "queries.productByCode": () => null });
    type("abc-01");
    await screen.findAllByRole("option");
    expect(screen.getAllByRole("option")[0]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(onAdd).toHaveBeenCalledWith(ABC));
    expect(box().value).toBe("");
    expect(screen.queryAllByRole("option")).toEqual([]);
  });

  it("Enter without an exact item adds the highlighted hit; blank Enter adds nothing", async () => {
    const { onAdd, till } = draw({ "queries.searchProducts": () => [ABC, ABCX, CABLE], "queries.productByCode": () => null });
    fireEvent.keyDown(box(), { key: "Enter" });
    type("adaptor");
    await screen.findAllByRole("option");
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp"]) fireEvent.keyDown(box(), { key });
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(onAdd).toHaveBeenCalledWith(ABCX));
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(till.callsOf("queries.productByCode")).toEqual([{ code: "adaptor" }]);
  });

  it("a click adds the hit and leaves the text and the list for the next click", async () => {
    const { onAdd } = draw({ "queries.searchProducts": () => [ABC, ABCX], "queries.productByCode": () => null });
    type("abc");
    await screen.findAllByRole("option");
    fireEvent.click(screen.getAllByRole("option")[1]!);
    fireEvent.click(screen.getAllByRole("option")[0]!);
    expect(onAdd.mock.calls.map(([p]) => p)).toEqual([ABCX, ABC]);
    expect(box().value).toBe("abc");
    expect(hitNames()).toEqual(["ABC adaptor", "ABC adaptor XL"]);
    expect(screen.getByRole("status").textContent).toBe("Added ABC adaptor");
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(""), { timeout: 2500 });
  });

  it("a text nothing matches stays in the box after Enter", async () => {
    const { onAdd } = draw({ "queries.searchProducts": () => [], "queries.productByCode": () => null });
    type("zzzz");
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(box().value).toBe("zzzz"));
    expect(onAdd).not.toHaveBeenCalled();
    fireEvent.keyDown(box(), { key: "Escape" });
    expect(box().value).toBe("");
  });

  it("shows each hit's stock in the godown, or its total stock when the godown has no row for it", async () => {
    const service = item("fit", { name: "Fitting", isService: true, sellingPrice: 99 });
    const { till } = draw(
      {
        "queries.searchProducts": () => [ABC, CABLE, service],
        "docLocal.stockByGodown": () => ({ abc: { g1: 0, g2: 4 }, cable: { g2: 12 } }),
      },
      "g1",
    );
    type("a");
    await waitFor(() => expect(screen.getAllByRole("option")[0]!.textContent).toContain("0 in stock"));
    const [abc, cable, fit] = screen.getAllByRole("option");
    expect(abc!.textContent).toContain("₹250.00 · 0 in stock");
    expect(abc!.querySelector(".stock-bad")).toBeTruthy();
    expect(cable!.textContent).toContain("USB-1M · PCS");
    expect(cable!.textContent).toContain("₹149.00 · 30 in stock");
    expect(fit!.textContent).toContain("₹99.00 · service");
    expect(till.callsOf("docLocal.stockByGodown")).toEqual([{ productIds: ["abc", "cable", "fit"] }]);
  });

  it("adds scans in the order they were made", async () => {
    let slow!: (p: ProductRow) => void;
    const { onAdd } = draw({
      "queries.searchProducts": () => new Promise(() => {}),
      "queries.productByCode": ({ code }: { code: string }) => (code === "ABC-01" ? new Promise<ProductRow>((r) => (slow = r)) : CABLE),
    });
    type("ABC-01");
    fireEvent.keyDown(box(), { key: "Enter" });
    type("8901234567890");
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(slow).toBeTypeOf("function"));
    await act(async () => slow(ABC));
    await waitFor(() => expect(onAdd).toHaveBeenCalledTimes(2));
    expect(onAdd.mock.calls.map(([p]) => p)).toEqual([ABC, CABLE]);
  });
});
