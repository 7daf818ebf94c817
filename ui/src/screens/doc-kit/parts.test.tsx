import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { LocalDraft, OpenOrder, SerialUnit } from "../../bridge/gen";
import { SIGNED_IN, fakeTill, renderTill } from "../../testing/fake-till";
import { Collapsible, DraftsMenu, NumCell, OrderPicker, SerialPicker } from ".";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("NumCell", () => {
  // A form's grid: two columns on three rows, the middle row without a rate.
  function Grid({ onChange = () => {} }: { onChange?: (row: number, col: number, v: number) => void }) {
    const [qty, setQty] = useState([1, 2, 3]);
    return (
      <table data-num-grid>
        <tbody>
          {qty.map((q, row) => (
            <tr key={row}>
              <td>
                <NumCell
                  aria-label={`qty ${row}`}
                  value={q}
                  row={row}
                  col={0}
                  max={100}
                  onChange={(v) => {
                    onChange(row, 0, v);
                    setQty((all) => all.map((x, i) => (i === row ? v : x)));
                  }}
                />
              </td>
              <td>{row !== 1 ? <NumCell aria-label={`rate ${row}`} value={10} row={row} col={1} onChange={(v) => onChange(row, 1, v)} /> : null}</td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  const cell = (name: string) => screen.getByLabelText(name) as HTMLInputElement;

  it.each<[string, string, string[]]>([
    ["Down goes to the same column on the next row", "qty 0", ["ArrowDown", "qty 1"]],
    ["Up goes back", "qty 2", ["ArrowUp", "qty 1", "ArrowUp", "qty 0"]],
    ["Down on the last row stays", "qty 2", ["ArrowDown", "qty 2"]],
    ["Up on the first row stays", "rate 0", ["ArrowUp", "rate 0"]],
    ["a row without that column stops it", "rate 0", ["ArrowDown", "rate 0"]],
    ["Enter is left to the form", "qty 0", ["Enter", "qty 0"]],
  ])("%s", (_, start, moves) => {
    render(<Grid />);
    cell(start).focus();
    for (let i = 0; i < moves.length; i += 2) {
      const key = moves[i]!;
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      document.activeElement!.dispatchEvent(event);
      expect(document.activeElement).toBe(cell(moves[i + 1]!));
      // A key that moved nothing is left to the browser and the form.
      expect(event.defaultPrevented).toBe(start !== moves[i + 1] || i > 0);
    }
  });

  it("selects its whole text on focus, so typing replaces it", () => {
    render(<Grid />);
    cell("qty 1").focus();
    expect([cell("qty 1").selectionStart, cell("qty 1").selectionEnd]).toEqual([0, 1]);
  });

  it("hands on what was typed as a number and shows what stands for it", () => {
    const changes = vi.fn();
    render(<Grid onChange={changes} />);
    const qty = cell("qty 0");
    fireEvent.change(qty, { target: { value: "1,2.5" } });
    expect(qty.value).toBe("12.5");
    fireEvent.change(qty, { target: { value: "1." } });
    expect(qty.value).toBe("1.");
    fireEvent.change(qty, { target: { value: "150" } });
    expect(qty.value).toBe("100");
    fireEvent.change(qty, { target: { value: "-3" } });
    expect(qty.value).toBe("3");
    expect(changes.mock.calls.map((c) => c[2])).toEqual([12.5, 1, 100, 3]);
  });

  it("shows a value changed by the form", () => {
    function Reset() {
      const [v, setV] = useState(4);
      return (
        <>
          <NumCell aria-label="qty" value={v} row={0} col={0} onChange={setV} />
          <button onClick={() => setV(9)}>reset</button>
        </>
      );
    }
    render(<Reset />);
    fireEvent.change(cell("qty"), { target: { value: "4." } });
    expect(cell("qty").value).toBe("4.");
    fireEvent.click(screen.getByText("reset"));
    expect(cell("qty").value).toBe("9");
  });
});

describe("Collapsible", () => {
  it.each<[boolean, boolean, string, boolean]>([
    [true, true, "▾ Notes", false],
    [false, true, "▸ Notesadded", true],
    [false, false, "▸ Notes", false],
  ])("open %s, filled %s", (open, filled, header, pill) => {
    const toggle = vi.fn();
    render(
      <Collapsible title="Notes" open={open} filled={filled} onToggle={toggle}>
        <textarea aria-label="notes" />
      </Collapsible>,
    );
    const head = screen.getByRole("button");
    expect(head.textContent).toBe(header);
    expect(head.getAttribute("aria-expanded")).toBe(String(open));
    expect(head.querySelector(".pill") !== null).toBe(pill);
    expect(screen.queryByLabelText("notes") !== null).toBe(open);
    fireEvent.click(head);
    expect(toggle).toHaveBeenCalledTimes(1);
  });
});

const order = (n: number, o: Partial<OpenOrder> = {}): OpenOrder => ({
  id: `so-${n}`,
  orderNumber: `SO-${n}`,
  orderDate: "2026-12-01T06:30:00.000Z",
  status: "CONFIRMED",
  customerId: "c",
  customerName: "Ravi Traders",
  phone: "98200 11111",
  totalAmount: 0,
  ...o,
});

describe("OrderPicker", () => {
  const ORDERS = [order(3, { status: "DRAFT", customerName: "Asha Rao" }), order(2, { status: "PARTLY_DELIVERED" }), order(1)];
  function Form({ orders = ORDERS, onPick }: { orders?: OpenOrder[]; onPick?: (o: OpenOrder | null) => void }) {
    const [chosen, setChosen] = useState<OpenOrder | null>(null);
    return (
      <OrderPicker
        orders={orders}
        chosen={chosen}
        onPick={(o) => {
          onPick?.(o);
          setChosen(o);
        }}
      />
    );
  }
  const box = () => screen.getByRole("combobox") as HTMLInputElement;
  const hits = () => screen.queryAllByRole("option").map((o) => o.textContent);
  const key = (k: string) => fireEvent.keyDown(box(), { key: k });

  it("offers the open orders when its box takes the focus; a draft is marked and not pickable", () => {
    const pick = vi.fn();
    render(<Form onPick={pick} />);
    expect(screen.getByText("(optional — leave blank for a direct dispatch)")).toBeTruthy();
    expect(box().placeholder).toBe("Search SO number, customer or phone…");
    fireEvent.focus(box());
    expect(hits()).toEqual([
      "SO-3Asha Rao · 98200 11111 · 2026-12-01draft — submit it first",
      "SO-2Ravi Traders · 98200 11111 · 2026-12-01partly delivered",
      "SO-1Ravi Traders · 98200 11111 · 2026-12-01confirmed",
    ]);
    // Enter on the highlighted draft does nothing; a click on it neither.
    key("Enter");
    fireEvent.click(screen.getAllByRole("option")[0]!);
    expect(pick).not.toHaveBeenCalled();
    expect(hits()).toHaveLength(3);
    // Down, Down, Down: the last hit, never past it.
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    key("Enter");
    expect(pick).toHaveBeenCalledWith(ORDERS[2]);
    expect(screen.getByText("SO-1")).toBeTruthy();
    expect(screen.getByText("· Ravi Traders · 2026-12-01")).toBeTruthy();
  });

  it("picks a hit by click, and 'Direct dispatch instead' gives none and an empty box back", () => {
    const pick = vi.fn();
    render(<Form onPick={pick} />);
    fireEvent.change(box(), { target: { value: "so-2" } });
    expect(hits()).toHaveLength(1);
    fireEvent.click(screen.getByRole("option"));
    expect(pick).toHaveBeenLastCalledWith(ORDERS[1]);
    fireEvent.click(screen.getByRole("button", { name: "Direct dispatch instead" }));
    expect(pick).toHaveBeenLastCalledWith(null);
    expect(box().value).toBe("");
    expect(document.activeElement).toBe(box());
  });

  it("says when nothing matches, and when there is nothing on this computer", () => {
    const { unmount } = render(<Form />);
    fireEvent.change(box(), { target: { value: "zzz" } });
    expect(screen.getByText("No open order matches. Orders from the last 90 days arrive with each sync.")).toBeTruthy();
    unmount();
    render(<Form orders={[]} />);
    expect(box().placeholder).toBe("No open orders on this computer");
  });

  it("closes 150 ms after the box loses the focus, and on Escape", () => {
    vi.useFakeTimers();
    render(<Form />);
    fireEvent.focus(box());
    fireEvent.blur(box());
    act(() => vi.advanceTimersByTime(140));
    expect(hits()).toHaveLength(3);
    act(() => vi.advanceTimersByTime(10));
    expect(hits()).toHaveLength(0);
    fireEvent.change(box(), { target: { value: "so" } });
    expect(hits()).toHaveLength(3);
    key("Escape");
    expect(hits()).toHaveLength(0);
  });
});

describe("SerialPicker", () => {
  const STOCK: Record<string, SerialUnit[]> = {
    "p1|g1": [
      { serial: "SN-A1", imei: "356938035643809" },
      { serial: "SN-A2", imei: "356938035643817" },
    ],
    "p1|null": [{ serial: "SN-Z9", imei: null }],
  };
  function Line({ productId = "p1", godownId = "g1", needed = 2 }: { productId?: string; godownId?: string; needed?: number }) {
    const [chosen, setChosen] = useState<string[]>([]);
    return <SerialPicker productId={productId} godownId={godownId} needed={needed} chosen={chosen} onChange={setChosen} />;
  }
  const entry = () => screen.queryByPlaceholderText("Scan or type, Enter") as HTMLInputElement | null;
  const scan = (code: string) => {
    fireEvent.change(entry()!, { target: { value: code } });
    fireEvent.keyDown(entry()!, { key: "Enter" });
  };
  const suggestions = () => screen.queryAllByRole("button", { name: /^\+ / }).map((b) => b.textContent);

  it("takes an IMEI scan as its unit, refuses it twice, keeps a code not in stock with a warning, and closes when full", async () => {
    const till = fakeTill(SIGNED_IN, {
      "docLocal.inStockSerials": ({ productId, godownId }: { productId: string; godownId?: string | null }) => STOCK[`${productId}|${godownId ?? null}`] ?? [],
    });
    renderTill(till, <Line />);
    await waitFor(() => expect(suggestions()).toEqual(["+ SN-A1", "+ SN-A2"]));
    expect(screen.getByText("Serial / IMEI 0/2:")).toBeTruthy();
    scan("356938035643809");
    expect(screen.getByText("Serial / IMEI 1/2:")).toBeTruthy();
    expect(screen.getByText("SN-A1")).toBeTruthy();
    expect(entry()!.value).toBe("");
    expect(suggestions()).toEqual(["+ SN-A2"]);
    scan("SN-A1");
    expect(screen.getByRole("alert").textContent).toBe("SN-A1 is already on this line.");
    scan("  X-77 ");
    expect(screen.getByRole("status").textContent).toBe("X-77 is not in stock here as far as this computer knows — the office checks it on sync.");
    expect(screen.getByText("Serial / IMEI 2/2:")).toBeTruthy();
    expect(entry()).toBeNull();
    expect(suggestions()).toEqual([]);
    // Removing one brings the box back with the focus in it.
    fireEvent.click(screen.getByRole("button", { name: "Remove X-77" }));
    await waitFor(() => expect(document.activeElement).toBe(entry()));
    fireEvent.click(screen.getByRole("button", { name: "+ SN-A2" }));
    expect(screen.getByText("Serial / IMEI 2/2:")).toBeTruthy();
    // A unit in stock clears the last message.
    expect(screen.queryByRole("status")).toBeNull();
    expect(till.callsOf("docLocal.inStockSerials")).toEqual([{ productId: "p1", godownId: "g1" }]);
  });

  it("reads again for another godown, and offers nothing when the read fails", async () => {
    const till = fakeTill(SIGNED_IN, {
      "docLocal.inStockSerials": ({ productId, godownId }: { productId: string; godownId?: string | null }) => {
        if (productId === "p2") throw new BridgeError("LocalDbError", "database is locked");
        return STOCK[`${productId}|${godownId ?? null}`] ?? [];
      },
    });
    const view = renderTill(till, <Line />);
    await waitFor(() => expect(suggestions()).toEqual(["+ SN-A1", "+ SN-A2"]));
    view.show(<Line godownId="" />);
    await waitFor(() => expect(suggestions()).toEqual(["+ SN-Z9"]));
    view.show(<Line productId="p2" godownId="" />);
    await waitFor(() => expect(till.callsOf("docLocal.inStockSerials")).toHaveLength(3));
    await act(async () => {});
    expect(suggestions()).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    // Any code can still be typed.
    scan("SN-Z9");
    expect(screen.getByText("SN-Z9")).toBeTruthy();
  });
});

describe("DraftsMenu", () => {
  const DRAFTS: LocalDraft[] = [
    { id: "d2", kind: "bill", title: "Ravi Traders · 3 items", updatedAt: "2026-12-16T10:00:00.000Z", data: "{}" },
    { id: "d1", kind: "bill", title: "Walk-in · 1 item", updatedAt: "2026-12-15T08:00:00.000Z", data: "{}" },
  ];
  function Menu({ onOpen = () => {}, onDelete = () => {} }: { onOpen?: (d: LocalDraft) => void; onDelete?: (id: string) => void }) {
    const [drafts, setDrafts] = useState(DRAFTS);
    return (
      <DraftsMenu
        drafts={drafts}
        onOpen={onOpen}
        onDelete={(id) => {
          onDelete(id);
          setDrafts((all) => all.filter((d) => d.id !== id));
        }}
      />
    );
  }
  const toggle = () => screen.getByRole("button", { name: /^Drafts · / });

  it("lists the drafts newest first with when each was kept, opens one and closes", () => {
    const open = vi.fn();
    render(<Menu onOpen={open} />);
    expect(toggle().textContent).toBe("Drafts · 2 ▾");
    fireEvent.click(toggle());
    const list = screen.getByRole("list", { name: "Drafts" });
    const rows = within(list).getAllByRole("listitem");
    expect(rows.map((r) => r.querySelector(".draft-open > span")?.textContent)).toEqual(["Ravi Traders · 3 items", "Walk-in · 1 item"]);
    expect(rows[0]!.querySelector(".muted")?.textContent).toBe(`kept ${new Date(DRAFTS[0]!.updatedAt).toLocaleString("en-IN")}`);
    // Keys: the first draft has the focus; Down moves to the next, never past the last.
    const openers = list.querySelectorAll<HTMLButtonElement>(".draft-open");
    expect(document.activeElement).toBe(openers[0]);
    fireEvent.keyDown(openers[0]!, { key: "ArrowDown" });
    fireEvent.keyDown(openers[1]!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(openers[1]);
    fireEvent.click(openers[1]!);
    expect(open).toHaveBeenCalledWith(DRAFTS[1]);
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("Escape closes the list and gives the focus back to its button", () => {
    render(<Menu />);
    fireEvent.click(toggle());
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("list")).toBeNull();
    expect(document.activeElement).toBe(toggle());
  });

  it.each<[string, boolean]>([
    ["OK throws the draft away", true],
    ["Cancel keeps it", false],
  ])("the trash button asks first: %s", async (_, yes) => {
    const del = vi.fn();
    render(<Menu onDelete={del} />);
    fireEvent.click(toggle());
    const trash = screen.getByRole("button", { name: "Throw away Ravi Traders · 3 items" });
    expect(trash.title).toBe("Throw away");
    fireEvent.click(trash);
    const question = screen.getByRole("alertdialog");
    expect(question.textContent).toContain("Throw this draft away?");
    fireEvent.click(within(question).getByRole("button", { name: yes ? "OK" : "Cancel" }));
    await act(async () => {});
    expect(del.mock.calls).toEqual(yes ? [["d2"]] : []);
    expect(screen.getAllByRole("listitem")).toHaveLength(yes ? 1 : 2);
  });
});
