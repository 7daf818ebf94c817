import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { QueuedDocRow, SaveResult } from "../../bridge/gen";
import { SIGNED_IN, fakeTill, renderTill } from "../../testing/fake-till";
import { RAVI, RICE } from "../../testing/rows";
import { todayIso } from "../doc-kit";
import { Quotation } from "../Documents";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(cleanup);

const WAITING: QueuedDocRow = {
  requestId: "r1",
  customerName: "Ravi Traders",
  lineCount: 1,
  total: 118,
  createdAt: "2026-10-01T09:15:00.000Z",
  status: "pending",
  error: null,
};

// A till whose save answers `answer` and whose queue holds `queue()` at each read.
function draw(answer: () => SaveResult | Promise<SaveResult>, queue: () => QueuedDocRow[] = () => []) {
  const till = fakeTill(SIGNED_IN, {
    "queries.searchCustomers": (() => [RAVI]) as never,
    "queries.searchProducts": (() => [RICE]) as never,
    "queries.productByCode": ((p: { code: string }) => (p.code === RICE.barcode ? RICE : null)) as never,
    "docLocal.stockByGodown": (() => ({})) as never,
    "queries.listQueuedDocuments": (() => queue()) as never,
    "records.saveDoc": (() => answer()) as never,
  });
  renderTill(till, <Quotation />);
  return till;
}

async function typeIn(box: HTMLElement, text: string) {
  await act(async () => {
    fireEvent.change(box, { target: { value: text } });
  });
}

async function fillQuotation() {
  // By keyboard: the hit is highlighted as it lands and Enter picks it.
  const customerBox = screen.getByPlaceholderText("Search name, phone or GSTIN…");
  await typeIn(customerBox, "ravi");
  await screen.findByRole("option", { name: /Ravi Traders/ });
  await act(async () => {
    fireEvent.keyDown(customerBox, { key: "Enter" });
  });
  await screen.findByText("Ravi Traders", { selector: ".customer-name" });
  // A scanner's code and Enter, before any search has answered.
  const itemBox = screen.getByRole("combobox", { name: "Add item" });
  await typeIn(itemBox, RICE.barcode!);
  await act(async () => {
    fireEvent.keyDown(itemBox, { key: "Enter" });
  });
  await screen.findByText("Basmati Rice 5 kg", { selector: ".line-name" });
}

const saveButton = () => screen.getByRole("button", { name: /^Save quotation$|^Saving…$/ }) as HTMLButtonElement;

describe("the quotation composer", () => {
  it("says why Save cannot be pressed, and the totals follow the customer's state and the tax choice", async () => {
    draw(() => ({ accepted: true, queuedOnly: true, requestId: "r" }));
    await act(async () => {});
    expect(screen.getByRole("heading", { name: "New quotation" })).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByText("Choose a customer to save.")).toBeTruthy();
    expect(screen.getByText("No items yet.")).toBeTruthy();

    await fillQuotation();
    expect((screen.getByLabelText("State of Supply") as HTMLSelectElement).value).toBe("27");
    const totals = () => screen.getByLabelText("Totals").textContent;
    // The company is in 27 too: split in halves.
    expect(totals()).toBe("Subtotal₹118.00CGST₹10.62SGST₹10.62Total₹139.24");
    expect(screen.getByText("Intra-state · CGST + SGST")).toBeTruthy();

    await act(async () => fireEvent.change(screen.getByLabelText("State of Supply"), { target: { value: "24" } }));
    expect(totals()).toBe("Subtotal₹118.00IGST₹21.24Total₹139.24");
    expect(screen.getByText("Inter-state · IGST")).toBeTruthy();

    await act(async () => fireEvent.change(screen.getByLabelText("Tax"), { target: { value: "inclusive" } }));
    expect(totals()).toBe("Subtotal₹100.00IGST₹18.00Total₹118.00");
    expect(saveButton().disabled).toBe(false);
  });

  it("a queued save shows its banner, empties the form and re-reads the list", async () => {
    let queue: QueuedDocRow[] = [];
    const till = draw(
      () => {
        queue = [WAITING];
        return { accepted: true, queuedOnly: true, requestId: "r1" };
      },
      () => queue,
    );
    await fillQuotation();
    await act(async () => fireEvent.change(screen.getByLabelText("Quotation date"), { target: { value: "2026-09-01" } }));
    await act(async () => fireEvent.keyDown(window, { key: "s", ctrlKey: true }));

    expect(till.callsOf("records.saveDoc")).toEqual([
      {
        op: "quotation.create",
        doc: {
          customerId: "cust-0001",
          lines: [{ productId: "item-0001", quantity: 1, rate: 118, discountPercent: 0, gstRate: 18, hsnCode: "1006", remarks: "" }],
          notes: "",
          docDate: "2026-09-01",
          taxInclusive: false,
          termsAndConditions: "",
          placeOfSupply: "27",
        },
      },
    ]);
    const banner = screen.getByText(
      "The quotation is saved on this computer. It reaches the office, and gets its number, when the internet is back.",
    );
    expect(banner.className).toBe("banner warn");
    expect(screen.getByText("No items yet.")).toBeTruthy();
    expect((screen.getByPlaceholderText("Search name, phone or GSTIN…") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("Quotation date") as HTMLInputElement).value).toBe(todayIso());
    const list = await screen.findByRole("region", { name: "On this computer" });
    expect(within(list).getByText("Waiting")).toBeTruthy();
    expect(within(list).getByText("2026-10-01 14:45")).toBeTruthy();
  });

  it.each<[string, () => SaveResult, string]>([
    ["refused", () => ({ accepted: false, queuedOnly: false, requestId: "r", error: "Customer not found" }), "Refused: Customer not found. See the Sync tab."],
    [
      "a failed save",
      () => {
        throw new BridgeError("LocalDbError", "database is locked");
      },
      "database is locked",
    ],
  ])("%s keeps everything typed", async (_, answer, text) => {
    draw(answer);
    await fillQuotation();
    await act(async () => fireEvent.change(screen.getByPlaceholderText("Printed under the document"), { target: { value: "50% advance" } }));
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByText("Basmati Rice 5 kg", { selector: ".line-name" })).toBeTruthy();
    expect((screen.getByPlaceholderText("Printed under the document") as HTMLTextAreaElement).value).toBe("50% advance");
    expect(saveButton().disabled).toBe(false);
  });

  it("the save after a refusal replaces the refused op; once one is accepted the next form queues afresh", async () => {
    const answers: SaveResult[] = [
      { accepted: false, queuedOnly: false, requestId: "r9", error: "Customer not found" },
      { accepted: true, queuedOnly: true, requestId: "r9" },
      { accepted: true, queuedOnly: true, requestId: "r10" },
    ];
    const till = draw(() => answers.shift()!);
    await fillQuotation();
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByRole("alert").textContent).toBe("Refused: Customer not found. See the Sync tab.");
    await act(async () => fireEvent.click(saveButton()));
    await fillQuotation();
    await act(async () => fireEvent.click(saveButton()));
    expect(till.callsOf("records.saveDoc").map((p) => (p as { replaces?: string }).replaces)).toEqual([undefined, "r9", undefined]);
  });

  it("a figure the core refuses is shown on its line; a valid-until before the date is refused before saving", async () => {
    const till = draw(() => {
      throw new BridgeError("ValidationError", "GST must be between 0 and 100.", undefined, "lines.0.gstRate");
    });
    await fillQuotation();
    await act(async () => fireEvent.change(screen.getByLabelText("Valid until"), { target: { value: "2000-01-01" } }));
    expect(screen.getAllByText("Valid until cannot be before the quotation date.").length).toBeGreaterThan(0);
    expect(saveButton().disabled).toBe(true);
    await act(async () => fireEvent.keyDown(window, { key: "s", ctrlKey: true }));
    expect(till.callsOf("records.saveDoc")).toEqual([]);

    await act(async () => fireEvent.change(screen.getByLabelText("Valid until"), { target: { value: "" } }));
    await act(async () => fireEvent.click(saveButton()));
    const cell = screen.getByLabelText("Tax %, line 1").closest("td")!;
    expect(within(cell).getByRole("alert").textContent).toBe("GST must be between 0 and 100.");
  });

  it("typed figures are held (a minus sign dropped, a percent capped at 100); more than on hand warns", async () => {
    draw(() => ({ accepted: true, queuedOnly: true, requestId: "r" }));
    await fillQuotation();
    await typeIn(screen.getByLabelText("Qty, line 1"), "-3");
    await typeIn(screen.getByLabelText("Disc %, line 1"), "150");
    expect((screen.getByLabelText("Qty, line 1") as HTMLInputElement).value).toBe("3");
    expect((screen.getByLabelText("Disc %, line 1") as HTMLInputElement).value).toBe("100");
    expect(screen.queryByText("only 12 on hand at last sync")).toBeNull();
    await typeIn(screen.getByLabelText("Qty, line 1"), "15");
    expect(screen.getByText("only 12 on hand at last sync")).toBeTruthy();
  });
});
