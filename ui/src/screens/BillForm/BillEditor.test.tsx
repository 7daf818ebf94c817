import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { ChallanDetail, CustomerCredit, GodownRow, IssuedBill, LocalDraft, OpenOrder, OrderLineRow, Session } from "../../bridge/gen";
import { NavProvider } from "../../shell/nav";
import type { NavApi, NavGuard } from "../../shell/nav-model";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle } from "../../testing/page";
import { RAVI, RICE } from "../../testing/rows";
import { todayIso } from "../doc-kit";
import { BillEditor } from "./BillEditor";
import { BillForm } from "./BillForm";
import type { IssuedRef } from "./types";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(cleanup);

const SHOP: GodownRow = { id: "g1", name: "Shop", isDefault: true, items: 0, quantity: 0 };
const NO_CREDIT: CustomerCredit = { creditLimit: null, creditDays: null, outstanding: null, email: null };
const ISSUED: IssuedBill = { requestId: "req-1", invoiceNumber: "INV-2026-A1-0008", repeated: false, save: { accepted: true, queuedOnly: true, requestId: "req-1" } };

// A signed-in till with one godown, the catalogue's rice and Ravi Traders.
function till(over: Handlers = {}): Handlers {
  return {
    "queries.listGodowns": (() => [SHOP]) as never,
    "queries.listSalespersons": (() => []) as never,
    "docLocal.openOrdersForChallan": (() => []) as never,
    "docLocal.listLocalDrafts": (() => []) as never,
    "numbering.canBillOffline": (() => true) as never,
    "numbering.preview": (() => "INV-2026-A1-0008") as never,
    "docLocal.stockByGodown": (() => ({ [RICE.id]: { g1: 50 } })) as never,
    "docLocal.customerCredit": (() => NO_CREDIT) as never,
    "queries.searchCustomers": (() => [RAVI]) as never,
    "queries.searchProducts": (() => [RICE]) as never,
    "queries.productByCode": ((p: { code: string }) => (p.code === RICE.barcode ? RICE : null)) as never,
    "records.issueInvoice": (() => ISSUED) as never,
    ...over,
  };
}

async function drawEditor(handlers: Handlers = till(), session: Session = SIGNED_IN, nav?: NavApi) {
  const onIssued = vi.fn<(issued: IssuedRef) => void>();
  const page = <BillEditor initial={null} onIssued={onIssued} />;
  const t = await drawTill(session, handlers, nav ? <NavProvider value={nav}>{page}</NavProvider> : page);
  return { till: t, onIssued };
}

const keys = (key: string, mods: { ctrlKey?: boolean } = {}, target: Element | Window = document.activeElement ?? document.body) =>
  act(async () => {
    fireEvent.keyDown(target, { key, ...mods });
  });

async function typeIn(box: HTMLElement, text: string) {
  await act(async () => {
    fireEvent.change(box, { target: { value: text } });
  });
}

const customerBox = () => screen.getByPlaceholderText("Search name, phone or GSTIN…");
const itemBox = () => screen.getByRole("combobox", { name: "Add item" });

// By keyboard: the customer's hit picked with Enter, then the rice's barcode and Enter.
async function fillBill() {
  await typeIn(customerBox(), "ravi");
  await screen.findByRole("option", { name: /Ravi Traders/ });
  await keys("Enter", {}, customerBox());
  await screen.findByText("Ravi Traders", { selector: ".customer-name" });
  await typeIn(itemBox(), RICE.barcode!);
  await keys("Enter", {}, itemBox());
  await screen.findByText("Basmati Rice 5 kg", { selector: ".line-name" });
  await settle();
}

const grandTotal = () => screen.getByTestId("grand-total").textContent;
const issueButton = () => screen.getByRole("button", { name: /^Save & issue|^Issuing…$/ }) as HTMLButtonElement;

describe("the bill form", () => {
  it("a cash bill by keyboard: issued with the bill as typed under its form's key, and handed to the issued view", async () => {
    const { till: t, onIssued } = await drawEditor();
    expect(screen.getByDisplayValue("INV-2026-A1-0008")).toBeTruthy();
    expect(issueButton().disabled).toBe(true);
    await fillBill();
    await typeIn(screen.getByLabelText("Qty, line 1"), "3");
    expect(grandTotal()).toBe("₹417.72");
    expect((screen.getByLabelText("Paid now") as HTMLInputElement).value).toBe("417.72");
    await typeIn(screen.getByLabelText("Paid now"), "400");
    expect(screen.getByText("A payment of ₹400.00 is recorded with the bill.")).toBeTruthy();
    expect(issueButton().disabled).toBe(false);

    await keys("Enter", { ctrlKey: true });
    const calls = t.callsOf("records.issueInvoice") as { bill: Record<string, unknown>; clientKey: string; files: unknown[] }[];
    expect(calls).toHaveLength(1);
    const [call] = calls;
    expect(call!.files).toEqual([]);
    expect(call!.bill).toMatchObject({
      invoiceType: "CASH",
      invoiceDate: todayIso(),
      customerId: "cust-0001",
      placeOfSupply: "27",
      godownId: "g1",
      taxInclusive: false,
      payMode: "CASH",
      paid: 400,
      lines: [{ productId: "item-0001", quantity: 3, rate: 118, discountPercent: 0, gstRate: 18, locked: false }],
    });
    const issued = onIssued.mock.calls[0]![0];
    expect(issued).toMatchObject({ requestId: "req-1", invoiceNumber: "INV-2026-A1-0008", customerName: "Ravi Traders", total: 417.72, paid: 400, refused: null });
    expect(call!.clientKey).toBe(issued.snapshot.draftId);
  });

  it("Ctrl+Enter twice while the first issue runs makes one call", async () => {
    let answer: (b: IssuedBill) => void = () => {};
    const { till: t, onIssued } = await drawEditor(till({ "records.issueInvoice": (() => new Promise<IssuedBill>((done) => (answer = done))) as never }));
    await fillBill();
    await keys("Enter", { ctrlKey: true });
    expect(issueButton().textContent).toBe("Issuing…");
    await keys("Enter", { ctrlKey: true });
    await act(async () => fireEvent.click(issueButton()));
    await act(async () => answer(ISSUED));
    expect(t.callsOf("records.issueInvoice")).toHaveLength(1);
    expect(onIssued).toHaveBeenCalledTimes(1);
  });

  it("the queue moving while the issue runs re-reads none of the form's lists; a refused issue reads them again", async () => {
    let refuse: (e: Error) => void = () => {};
    const issue = () => new Promise<IssuedBill>((_, fail) => (refuse = fail));
    const { till: t } = await drawEditor(till({ "records.issueInvoice": issue as never }));
    await fillBill();
    const LISTS = ["queries.listGodowns", "docLocal.listLocalDrafts", "numbering.preview", "docLocal.stockByGodown"] as const;
    const reads = () => LISTS.map((m) => t.callsOf(m).length);
    const before = reads();
    await keys("Enter", { ctrlKey: true });
    await act(async () => t.push({ queue: { pending: 1, failed: 0, oldest: null } }));
    await settle();
    expect(reads()).toEqual(before);
    await act(async () => refuse(new BridgeError("Error", "Could not save the bill.")));
    await settle();
    reads().forEach((n, i) => expect(n).toBeGreaterThan(before[i]!));
  });

  it("nothing chosen: the red banner and each message under its field, and nothing is issued", async () => {
    const { till: t } = await drawEditor();
    await keys("Enter", { ctrlKey: true });
    expect(screen.getByText("Fix the marked fields to issue the bill.").className).toBe("banner bad");
    expect(screen.getByText("Choose the customer — a GST invoice needs one.")).toBeTruthy();
    expect(screen.getByText("Add at least one item.")).toBeTruthy();
    expect(t.callsOf("records.issueInvoice")).toEqual([]);
    // Choosing the customer takes its message away.
    await fillBill();
    expect(screen.queryByText("Choose the customer — a GST invoice needs one.")).toBeNull();
  });

  it("a refusal the core names on a line is shown under that line's cell; the form keeps the bill", async () => {
    const { onIssued } = await drawEditor(
      till({
        "records.issueInvoice": (() => {
          throw new BridgeError("ValidationError", "Quantity above zero.", undefined, "lines.0.quantity");
        }) as never,
      }),
    );
    await fillBill();
    await act(async () => fireEvent.click(issueButton()));
    const cell = screen.getByLabelText("Qty, line 1").closest("td")!;
    expect(within(cell).getByRole("alert").textContent).toBe("Quantity above zero.");
    expect(screen.getByText("Fix the marked fields to issue the bill.")).toBeTruthy();
    expect(onIssued).not.toHaveBeenCalled();
  });

  it("a failure with no field is said in the banner", async () => {
    await drawEditor(
      till({
        "records.issueInvoice": (() => {
          throw new BridgeError("Error", "This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears.");
        }) as never,
      }),
    );
    await fillBill();
    await act(async () => fireEvent.click(issueButton()));
    expect(screen.getByRole("alert").textContent).toBe("This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears.");
    expect(issueButton().disabled).toBe(false);
  });

  it("a shortfall is asked about: declined issues nothing, accepted issues the bill", async () => {
    const { till: t } = await drawEditor(till({ "docLocal.stockByGodown": (() => ({ [RICE.id]: { g1: 0.5 } })) as never }));
    await fillBill();
    expect(screen.getByText("Available 0.5 · Requested 1 · Shortage 0.5")).toBeTruthy();
    await keys("Enter", { ctrlKey: true });
    const question = screen.getByRole("alertdialog");
    expect(question.textContent).toContain("• Basmati Rice 5 kg: billing 1, 0.5 in stock");
    expect(question.textContent).toContain("The bill will take stock below zero; the office records the shortfall on it. Issue anyway?");
    await act(async () => fireEvent.click(within(question).getByRole("button", { name: "Cancel" })));
    expect(t.callsOf("records.issueInvoice")).toEqual([]);
    expect(issueButton().disabled).toBe(false);

    await act(async () => fireEvent.click(issueButton()));
    await act(async () => fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" })));
    expect(t.callsOf("records.issueInvoice")).toHaveLength(1);
  });

  it("a draft is kept under its id, and opened again over a fresh bill", async () => {
    let drafts: LocalDraft[] = [];
    const { till: t } = await drawEditor(
      till({
        "docLocal.listLocalDrafts": (() => drafts) as never,
        "docLocal.saveLocalDraft": ((p: { id: string; title: string; data: unknown }) => {
          drafts = [{ id: p.id, kind: "bill", title: p.title, updatedAt: "2026-12-14T06:00:00.000Z", data: JSON.stringify(p.data) }];
          return null;
        }) as never,
      }),
    );
    await keys("s", { ctrlKey: true });
    expect(screen.getByText("Nothing to keep yet.")).toBeTruthy();

    await fillBill();
    await keys("s", { ctrlKey: true });
    await settle();
    const [saved] = t.callsOf("docLocal.saveLocalDraft") as { kind: string; id: string; title: string }[];
    expect(saved).toMatchObject({ kind: "bill", title: "Ravi Traders · 1 item · ₹139.24" });
    expect(screen.getByText("Draft kept on this computer. It takes no invoice number until you issue it.").className).toBe("banner ok");

    // Esc asks first; the kept draft stays.
    await keys("Escape", {}, document.body);
    await act(async () => fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" })));
    expect(screen.getByText("No items added yet — search or scan above.")).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Drafts · 1/ })));
    await act(async () => fireEvent.click(screen.getByText("Ravi Traders · 1 item · ₹139.24")));
    expect(await screen.findByText("Basmati Rice 5 kg", { selector: ".line-name" })).toBeTruthy();
    expect(screen.getByText("Ravi Traders", { selector: ".customer-name" })).toBeTruthy();
    // Issued, it carries the draft's id as its key (the core ends that draft).
    await keys("Enter", { ctrlKey: true });
    expect((t.callsOf("records.issueInvoice")[0] as { clientKey: string }).clientKey).toBe(saved!.id);
  });

  it("Esc asks before discarding: Cancel keeps the bill, and leaving the screen is guarded while work is in hand", async () => {
    let guard: NavGuard | null = null;
    const nav: NavApi = { go: () => {}, arg: null, setGuard: (g) => (guard = g) };
    await drawEditor(till(), SIGNED_IN, nav);
    expect(guard!()).toBe(true);
    await fillBill();
    expect(guard!()).toBe(false);
    await keys("Escape", {}, screen.getByLabelText("Qty, line 1"));
    const question = screen.getByRole("alertdialog");
    expect(question.textContent).toContain("Discard this bill? A kept draft stays in Drafts.");
    await act(async () => fireEvent.click(within(question).getByRole("button", { name: "Cancel" })));
    expect(screen.getByText("Basmati Rice 5 kg", { selector: ".line-name" })).toBeTruthy();
    // Esc in the item search clears the search and leaves the bill alone.
    await typeIn(itemBox(), "dal");
    await keys("Escape", {}, itemBox());
    expect((itemBox() as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("Enter moves to the next field; the quantity cell's Enter goes on to the rate", async () => {
    await drawEditor();
    await fillBill();
    const qtyCell = screen.getByLabelText("Qty, line 1");
    qtyCell.focus();
    await keys("Enter", {}, qtyCell);
    expect(document.activeElement).toBe(screen.getByLabelText("Rate, line 1"));
  });

  it("a scanner's burst in the customer box adds the item and puts the box back; slow typing is typing", async () => {
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const { till: t } = await drawEditor();
    const box = customerBox() as HTMLInputElement;
    await typeIn(box, "ra");
    box.focus();
    const typeKeys = async (text: string, gap: number) => {
      for (const key of text) {
        now += gap;
        fireEvent.keyDown(box, { key });
        fireEvent.change(box, { target: { value: box.value + key } });
      }
      now += gap;
      await keys("Enter", {}, box);
      await settle();
    };
    await typeKeys(RICE.barcode!, 5);
    expect(t.callsOf("queries.productByCode")).toEqual([{ code: RICE.barcode }]);
    expect(await screen.findByText("Basmati Rice 5 kg", { selector: ".line-name" })).toBeTruthy();
    expect(box.value).toBe("ra");

    // A code nobody knows says so.
    await typeIn(box, "");
    await typeKeys("99999999", 5);
    expect(screen.getByText("No item with the code 99999999.")).toBeTruthy();

    // Typed at a person's pace, the keys are the box's: its Enter picks the customer.
    await typeIn(box, "");
    await typeKeys("ravi", 150);
    expect(t.callsOf("queries.productByCode")).toHaveLength(2);
    expect(screen.getAllByText("Basmati Rice 5 kg", { selector: ".line-name" })).toHaveLength(1);
    expect(screen.getByText("Ravi Traders", { selector: ".customer-name" })).toBeTruthy();
  });

  it("a computer with no series says so and cannot issue", async () => {
    await drawEditor(till({ "numbering.canBillOffline": (() => false) as never }), { ...SIGNED_IN, seriesCode: null });
    expect(screen.getByDisplayValue("Not registered yet")).toBeTruthy();
    expect(
      screen.getByText("This computer is not registered with the server yet, so it cannot issue invoice numbers. Connect to the internet once and this clears."),
    ).toBeTruthy();
    await fillBill();
    expect(issueButton().disabled).toBe(true);
    await keys("Enter", { ctrlKey: true });
    expect(screen.getByText("This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears.")).toBeTruthy();
  });
});

describe("billing from an order or a challan", () => {
  const ORDER: OpenOrder = { id: "so-1", orderNumber: "SO-2026-0009", orderDate: "2026-12-01", status: "CONFIRMED", customerId: "cust-0001", customerName: "Ravi Traders", phone: null, totalAmount: 0 };
  const ORDER_LINES: OrderLineRow[] = [
    { productId: RICE.id, productName: "Rice", quantity: 5, rate: 110, gstRate: 5 },
    { productId: RICE.id, productName: "Rice", quantity: 3, rate: 110, gstRate: 5 },
  ];
  const orderTill = (invoiced: Handlers[keyof Handlers]) =>
    till({
      "docLocal.openOrdersForChallan": (() => [ORDER, { ...ORDER, id: "so-2", orderNumber: "SO-DRAFT", status: "DRAFT" }]) as never,
      "queries.listSaleOrderLines": (() => ORDER_LINES) as never,
      "docLocal.productsByIds": (() => ({})) as never,
      "orders.invoiced": invoiced,
    });

  async function pickOrder() {
    await act(async () => fireEvent.change(screen.getByLabelText("Bill from (optional)"), { target: { value: "order" } }));
    const box = screen.getByPlaceholderText("Search SO number, customer or phone…");
    await act(async () => fireEvent.focus(box));
    expect(screen.queryByText("SO-DRAFT")).toBeNull();
    await act(async () => fireEvent.mouseDown(screen.getByText("SO-2026-0009")));
    await act(async () => fireEvent.click(screen.getByText("SO-2026-0009")));
    await settle();
  }

  it("what is already billed is taken off the first lines", async () => {
    await drawEditor(orderTill((() => ({ billingAddress: "Lane 1", shippingAddress: null, invoiced: { [RICE.id]: 6 } })) as never));
    await pickOrder();
    expect(screen.getAllByText("Rice", { selector: ".line-name" })).toHaveLength(1);
    expect((screen.getByLabelText("Qty, line 1") as HTMLInputElement).value).toBe("2");
    expect(screen.getByRole("group", { name: "Customer (from SO-2026-0009)" })).toBeTruthy();
  });

  it("online, a check of what is billed that fails says so and offers the full order", async () => {
    await drawEditor(
      orderTill((() => {
        throw new BridgeError("ApiError", "Internal error", 500);
      }) as never),
    );
    await pickOrder();
    expect(screen.getByText("Could not check what is already billed on SO-2026-0009 — quantities are the full order; lower any already billed.").className).toBe("banner warn");
    expect(screen.getAllByLabelText(/^Qty, line/).map((b) => (b as HTMLInputElement).value)).toEqual(["5", "3"]);
  });

  const CHALLAN: ChallanDetail = {
    id: "dc-1",
    challanNumber: "DC-2026-0042",
    status: "DISPATCHED",
    invoiceNumber: null,
    saleOrderId: null,
    customerId: "cust-0001",
    customer: { name: "Ravi Traders", phone: null, billingAddress: "Lane 1", gstin: null },
    deliveryAddress: null,
    godownId: "g1",
    items: [{ productId: RICE.id, productName: "Basmati Rice 5 kg", sku: null, unit: "BAG", quantity: 4, rate: null, gstRate: null, hsnCode: null, trackSerial: false, serials: [] }],
  };

  async function loadChallan(text: string) {
    await act(async () => fireEvent.change(screen.getByLabelText("Bill from (optional)"), { target: { value: "challan" } }));
    await typeIn(screen.getByLabelText("Delivery challan number"), text);
    await keys("Enter", {}, screen.getByLabelText("Delivery challan number"));
    await settle();
  }

  it.each<[string, ChallanDetail | null, string]>([
    ["not found", null, "No challan dc-9."],
    ["already billed", { ...CHALLAN, invoiceNumber: "INV-2026-A1-0003" }, "DC-2026-0042 is already billed as INV-2026-A1-0003."],
    ["cancelled", { ...CHALLAN, status: "CANCELLED" }, "DC-2026-0042 is cancelled."],
  ])("a challan %s loads nothing and says why", async (_, found, text) => {
    await drawEditor(till({ "challans.find": (() => found) as never }));
    await loadChallan("dc-9");
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByText("No items added yet — search or scan above.")).toBeTruthy();
  });

  it("a challan's code scanned into its box loads the challan, not an item", async () => {
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const { till: t } = await drawEditor(till({ "challans.find": (() => CHALLAN) as never, "docLocal.productsByIds": (() => ({})) as never }));
    await act(async () => fireEvent.change(screen.getByLabelText("Bill from (optional)"), { target: { value: "challan" } }));
    const box = screen.getByLabelText("Delivery challan number") as HTMLInputElement;
    box.focus();
    for (const key of "DC-2026-0042") {
      now += 5;
      fireEvent.keyDown(box, { key });
      fireEvent.change(box, { target: { value: box.value + key } });
    }
    now += 5;
    await keys("Enter", {}, box);
    await settle();
    expect(t.callsOf("queries.productByCode")).toEqual([]);
    expect(t.callsOf("challans.find")).toEqual([{ number: "DC-2026-0042" }]);
    expect(screen.getByRole("group", { name: "Delivery challan" }).textContent).toContain("DC-2026-0042");
  });

  it("offline the challan choice says it needs the internet and Load stays off", async () => {
    await drawEditor(till(), { ...SIGNED_IN, online: false });
    expect(screen.getByRole("option", { name: "A delivery challan (needs internet)" })).toBeTruthy();
    await act(async () => fireEvent.change(screen.getByLabelText("Bill from (optional)"), { target: { value: "challan" } }));
    await typeIn(screen.getByLabelText("Delivery challan number"), "DC-2026-0042");
    expect((screen.getByRole("button", { name: "Load" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a challan's line carries what went out; with no price anywhere it is stopped under its rate", async () => {
    const { till: t } = await drawEditor(till({ "challans.find": (() => CHALLAN) as never, "docLocal.productsByIds": (() => ({})) as never }));
    await loadChallan("DC-2026-0042");
    expect(screen.getByText("From DC-2026-0042: the quantities and serials that went out. Rates and discounts can be changed.")).toBeTruthy();
    expect(screen.getByLabelText("Qty, line 1").tagName).toBe("SPAN");
    expect(screen.queryByRole("button", { name: "Duplicate line 1" })).toBeNull();
    await keys("Enter", { ctrlKey: true });
    const cell = screen.getByLabelText("Rate, line 1").closest("td")!;
    expect(within(cell).getByRole("alert").textContent).toBe("Rate above zero — the challan carried none.");
    expect(t.callsOf("records.issueInvoice")).toEqual([]);
    await typeIn(screen.getByLabelText("Rate, line 1"), "95");
    await keys("Enter", { ctrlKey: true });
    await waitFor(() => expect(t.callsOf("records.issueInvoice")).toHaveLength(1));
    expect((t.callsOf("records.issueInvoice")[0] as { bill: Record<string, unknown> }).bill).toMatchObject({
      source: { kind: "challan", id: "dc-1" },
      lines: [{ quantity: 4, rate: 95, locked: true }],
    });
  });
});

describe("the screen", () => {
  it("shows the issued view once the bill is issued, and + New bill brings an empty editor", async () => {
    await drawTill(
      SIGNED_IN,
      till({
        "docLocal.docSyncState": (() => ({ state: "local" })) as never,
        "docLocal.listPendingAttachments": (() => []) as never,
      }),
      <BillForm />,
    );
    await fillBill();
    await keys("Enter", { ctrlKey: true });
    await settle();
    expect(screen.getByRole("heading", { name: "INV-2026-A1-0008" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "+ New bill" })));
    expect(screen.getByRole("heading", { name: "New Bill" })).toBeTruthy();
    expect(screen.getByText("No items added yet — search or scan above.")).toBeTruthy();
  });

  it("a bill refused in its wait is corrected from its issued view under its own number, never issued again", async () => {
    const refused: IssuedBill = { ...ISSUED, save: { accepted: false, queuedOnly: false, error: "Unknown customer cust-0001.", parked: false, requestId: "req-1" } };
    const t = await drawTill(
      SIGNED_IN,
      till({
        "records.issueInvoice": (() => refused) as never,
        "records.correctInvoice": (() => ISSUED) as never,
        "docLocal.docSyncState": (() => ({ state: "pending", attempts: 1 })) as never,
        "docLocal.listPendingAttachments": (() => []) as never,
      }),
      <BillForm />,
    );
    await fillBill();
    await keys("Enter", { ctrlKey: true });
    await settle();
    expect(screen.getByText("Refused — see Sync")).toBeTruthy();
    await keys("e", { ctrlKey: true }, window);
    await settle();
    expect(screen.getByRole("heading", { name: "Correct INV-2026-A1-0008" })).toBeTruthy();
    expect(screen.getByDisplayValue("INV-2026-A1-0008")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Save draft" })).toBeNull();
    await typeIn(screen.getByLabelText("Qty, line 1"), "2");
    await keys("Enter", { ctrlKey: true });
    await settle();
    const calls = t.callsOf("records.correctInvoice") as { requestId: string; bill: Record<string, unknown>; form: Record<string, unknown> }[];
    expect(calls).toHaveLength(1);
    expect(calls[0]!.requestId).toBe("req-1");
    expect(calls[0]!.bill).toMatchObject({ customerId: "cust-0001", lines: [{ productId: "item-0001", quantity: 2 }] });
    expect(calls[0]!.form).toMatchObject({ customer: { id: "cust-0001" } });
    expect(t.callsOf("records.issueInvoice")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "INV-2026-A1-0008" })).toBeTruthy();
  });
});
