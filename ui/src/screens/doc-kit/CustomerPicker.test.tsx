import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CustomerCredit, CustomerRow } from "../../bridge/gen";
import { SIGNED_IN, fakeTill, renderTill } from "../../testing/fake-till";
import { CustomerPicker, overCreditLimit } from ".";

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const customer = (name: string, more: Partial<CustomerRow> = {}): CustomerRow => ({
  id: name, name, phone: null, gstin: null, city: null, stateCode: null, billingAddress: null, addressCombos: [], pending: false, outstanding: null, ...more,
});

// A form's use of the picker: it keeps the choice and works out the over-limit flag.
function Form({ credit = null, total = 0, onNew = () => {}, first = null }: { credit?: CustomerCredit | null; total?: number; onNew?: (t?: string) => void; first?: CustomerRow | null }) {
  const [chosen, setChosen] = useState<CustomerRow | null>(first);
  return (
    <>
      <CustomerPicker customer={chosen} onPick={setChosen} onNewCustomer={onNew} credit={credit} total={total} overLimit={overCreditLimit(credit, total)} />
      <output data-testid="chosen">{chosen?.name ?? "none"}</output>
    </>
  );
}

const box = () => screen.getByPlaceholderText("Search name, phone or GSTIN…") as HTMLInputElement;
const hitNames = () => screen.queryAllByRole("option").map((o) => o.querySelector(".picker-hit-main > span")?.textContent);
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });

describe("CustomerPicker", () => {
  it("draws only the hits of the text in the box, whatever order the searches land in", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<CustomerRow[]>>>();
    const till = fakeTill(SIGNED_IN, {
      "queries.searchCustomers": ({ query }: { query: string; limit: number }) => {
        const d = deferred<CustomerRow[]>();
        answers.set(query, d);
        return d.promise;
      },
    });
    renderTill(till, <Form />);
    expect(document.activeElement).toBe(box());
    type("r");
    type("ra");
    await waitFor(() => expect(answers.has("ra")).toBe(true));
    await act(async () => answers.get("ra")!.resolve([customer("Ravi Stores")]));
    await act(async () => answers.get("r")!.resolve([customer("Rohan"), customer("Ravi Stores"), customer("Rekha")]));
    await screen.findByRole("option");
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(hitNames()).toEqual(["Ravi Stores"]);
    expect(till.callsOf("queries.searchCustomers")).toEqual([
      { query: "r", limit: 20 },
      { query: "ra", limit: 20 },
    ]);
  });

  it("finds a customer by part of the GSTIN when no name or phone holds it", async () => {
    const everyone = [
      customer("Green Shelf", { gstin: "29ABCDE1234F1Z5" }),
      customer("Shop Corner", { gstin: "27AABCU9603R1ZM", city: "Pune", outstanding: 1200 }),
    ];
    const till = fakeTill(SIGNED_IN, {
      "queries.searchCustomers": ({ query }: { query: string }) => (query === "" ? everyone : []),
    });
    renderTill(till, <Form />);
    type("27aab");
    await screen.findByRole("option");
    expect(hitNames()).toEqual(["Shop Corner"]);
    expect(screen.getByRole("option").textContent).toContain("27AABCU9603R1ZM · Pune");
    expect(screen.getByRole("option").textContent).toContain("₹1,200.00 due");
    expect(till.callsOf("queries.searchCustomers")).toEqual([
      { query: "27aab", limit: 20 },
      { query: "", limit: 5000 },
    ]);
  });

  it("moves the highlight with Down and Up within the hits, picks it with Enter, and Escape empties the box", async () => {
    const till = fakeTill(SIGNED_IN, {
      "queries.searchCustomers": () => [customer("Asha"), customer("Anil"), customer("Arun")],
    });
    renderTill(till, <Form />);
    type("a");
    await screen.findAllByRole("option");
    const selected = () => screen.getAllByRole("option").findIndex((o) => o.getAttribute("aria-selected") === "true");
    expect(selected()).toBe(0);
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown"]) fireEvent.keyDown(box(), { key });
    expect(selected()).toBe(2);
    expect(box().getAttribute("aria-activedescendant")).toBe(screen.getAllByRole("option")[2]!.id);
    fireEvent.keyDown(box(), { key: "ArrowUp" });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(screen.getByTestId("chosen").textContent).toBe("Anil");
    // The card replaces the search; Change brings it back, empty and focused.
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    expect(screen.getByTestId("chosen").textContent).toBe("none");
    expect(box().value).toBe("");
    expect(document.activeElement).toBe(box());
    type("a");
    await screen.findAllByRole("option");
    fireEvent.keyDown(box(), { key: "Escape" });
    expect(box().value).toBe("");
    expect(screen.queryAllByRole("option")).toEqual([]);
  });

  it("offers to add the customer when nothing matches", async () => {
    const onNew = vi.fn();
    const till = fakeTill(SIGNED_IN, { "queries.searchCustomers": () => [] });
    renderTill(till, <Form onNew={onNew} />);
    type(" Meera Traders ");
    await screen.findByText("No customer matches.", { exact: false });
    fireEvent.click(screen.getByRole("button", { name: "Add “Meera Traders”" }));
    expect(onNew).toHaveBeenLastCalledWith("Meera Traders");
    fireEvent.click(screen.getByRole("button", { name: "+ New customer" }));
    expect(onNew).toHaveBeenLastCalledWith();
    // A text that is not code-like never reads every customer.
    expect(till.callsOf("queries.searchCustomers")).toEqual([{ query: "Meera Traders", limit: 20 }]);
  });

  it("shows the chosen customer's card: not-synced pill, details and the credit box over the limit", () => {
    const till = fakeTill(SIGNED_IN, {});
    const chosen = customer("Shop Corner", { pending: true, phone: "98450 22222", gstin: "27AABCU9603R1ZM", city: "Pune" });
    renderTill(till, <Form first={chosen} credit={{ creditLimit: 50000, creditDays: 30, outstanding: 45000, email: null }} total={6000} />);
    expect(screen.getByText("new · not synced")).toBeTruthy();
    expect(screen.getByText("98450 22222 · GSTIN 27AABCU9603R1ZM · Pune")).toBeTruthy();
    expect(screen.getByText("Outstanding ₹45,000.00")).toBeTruthy();
    expect(screen.getByText("Credit limit ₹50,000.00 · 30 days")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("This order takes them to ₹51,000.00, over the limit");
  });
});
