import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { AuditRow, DocFile, DocSyncState, InvoiceDetail, LifecycleState, PendingAttachment, Session } from "../../bridge/gen";
import { NavProvider } from "../../shell/nav";
import type { NavApi } from "../../shell/nav-model";
import { WindowsProvider, type Windows } from "../../shell/windows";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle } from "../../testing/page";
import { lifecycleState } from "../../testing/rows";
import { bytesToBase64 } from "../doc-kit";
import { IssuedBill } from "./IssuedBill";
import type { BState, IssuedRef } from "./types";

const drawPdf = vi.hoisted(() => vi.fn());
vi.mock("../doc-kit/pdf-pages", () => ({ drawPdf }));

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  drawPdf.mockImplementation((_bytes: Uint8Array, into: HTMLElement) => {
    into.appendChild(document.createElement("canvas"));
    return { done: Promise.resolve(1), cancel: () => {} };
  });
});
afterEach(cleanup);

const NUMBER = "INV-2026-A1-0007";
const SNAPSHOT = { draftId: "draft-1", lines: [] } as unknown as BState;
const ISSUED: IssuedRef = {
  requestId: "req-7",
  invoiceNumber: NUMBER,
  customerName: "Ravi Traders",
  total: 1180,
  paid: 500,
  snapshot: SNAPSHOT,
  refused: null,
};

const SYNCED: DocSyncState = { state: "synced", recordId: "inv-9", number: NUMBER, syncedAt: "2026-12-16T05:00:00.000Z" };

const detailOf = (over: Partial<InvoiceDetail> = {}): InvoiceDetail => ({
  id: "inv-9",
  invoiceNumber: NUMBER,
  status: "PARTIALLY_PAID",
  totalAmount: 1180.4,
  amountPaid: 500,
  amountDue: 680.4,
  dueDate: "2027-01-15",
  saleOrderId: "so-3",
  deliveryChallanId: null,
  customer: { customerName: "Ravi Traders", email: null, phone: "9876500000" },
  payments: [{ id: "p1", paymentNumber: "PAY-1", amount: 500, paymentDate: "2026-12-15T19:00:00.000Z", mode: "CASH" }],
  salesReturns: [],
  syncConflicts: [],
  ...over,
});

const lifecycleOf = (over: Partial<LifecycleState> = {}): LifecycleState => lifecycleState({ id: "inv-9", name: NUMBER, status: "PARTIALLY_PAID", ...over });

const AUDIT: AuditRow[] = [
  { id: "a1", userName: "Asha Rao", action: "PAYMENT_RECORDED", createdAt: "2026-12-15T19:00:00.000Z" },
  { id: "a2", userName: null, action: "CREATED_OFFLINE", createdAt: "2026-12-15T18:10:00.000Z" },
];
const FILES: DocFile[] = [{ id: "f1", label: "Signed copy", fileName: "signed.pdf", mimeType: "application/pdf", fileSize: 2048, uploadedAt: "2026-12-16T05:00:00.000Z" }];
const PDF_BYTES = new TextEncoder().encode("%PDF-1.4\n1 0 obj\n");

// A bill that has landed, with the service answering for it.
const landed = (over: Handlers = {}): Handlers => ({
  "docLocal.docSyncState": (() => SYNCED) as never,
  "invoices.detail": (() => detailOf()) as never,
  "invoices.audit": (() => AUDIT) as never,
  "files.list": (() => FILES) as never,
  "lifecycle.state": (() => lifecycleOf()) as never,
  ...over,
});

async function draw(handlers: Handlers, opts: { session?: Partial<Session>; issued?: Partial<IssuedRef> } = {}) {
  const go = vi.fn();
  const nav: NavApi = { go, arg: null, setGuard: () => {} };
  const openReplacing = vi.fn(async () => {});
  const windows = { openReplacing } as unknown as Windows;
  const onNew = vi.fn();
  const onDuplicate = vi.fn();
  const onCorrect = vi.fn();
  const till = await drawTill(
    { ...SIGNED_IN, ...opts.session },
    {
      "docLocal.docSyncState": (() => ({ state: "local" })) as never,
      "docLocal.listPendingAttachments": (() => []) as never,
      ...handlers,
    },
    <NavProvider value={nav}>
      <WindowsProvider value={windows}>
        <IssuedBill issued={{ ...ISSUED, ...opts.issued }} onNew={onNew} onDuplicate={onDuplicate} onCorrect={onCorrect} />
      </WindowsProvider>
    </NavProvider>,
    6,
  );
  return { till, go, openReplacing, onNew, onDuplicate, onCorrect };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const card = (name: string) => screen.getByRole("region", { name });
const figure = (name: string) => {
  const term = within(document.querySelector(".issued-summary") as HTMLElement).getByText(name);
  return term.nextElementSibling as HTMLElement;
};
const ctrlP = () => fireEvent.keyDown(window, { key: "p", ctrlKey: true });
const banners = () => Array.from(document.querySelectorAll(".banner"), (b) => b.textContent);

describe("a bill issued with the line down", () => {
  const WAITING: PendingAttachment[] = [
    { id: "w1", requestId: "req-7", fileName: "po.jpg", mimeType: "image/jpeg", bytes: 1200, lastError: null },
    { id: "w2", requestId: "req-7", fileName: "map.png", mimeType: "image/png", bytes: 900, lastError: "File type refused" },
  ];

  it("is saved locally, says when it will go, and offers nothing that needs the service", async () => {
    const { till } = await draw({ "docLocal.listPendingAttachments": (() => WAITING) as never }, { session: { online: false } });

    expect(screen.getByRole("heading", { name: NUMBER })).toBeTruthy();
    expect(screen.getByText("Saved locally").className).toBe("chip warn");
    expect(screen.getByText("Partly paid")).toBeTruthy();
    expect(banners()).toEqual([
      "Issued and saved on this computer. It reaches the office when the internet is back; the number never changes and it is never sent twice.",
    ]);
    // The form's own figures.
    expect([figure("Customer"), figure("Total"), figure("Paid"), figure("Balance")].map((d) => d.textContent)).toEqual([
      "Ravi Traders",
      "₹1,180.00",
      "₹500.00",
      "₹680.00",
    ]);
    expect(figure("Balance").className).toContain("issued-owed");

    const row = Array.from(document.querySelectorAll(".issued-actions button")) as HTMLButtonElement[];
    expect(row.map((b) => [b.textContent, b.disabled, b.title])).toEqual([
      ["Print / PDF (Ctrl+P)", true, "Needs the internet"],
      ["Email", true, "Needs the internet"],
      ["WhatsApp", true, "Needs the internet"],
      ["Record payment", true, "Needs the internet"],
      ["Credit note", true, "Needs the internet"],
      ["Duplicate", false, ""],
      ["Open full bill ↗", true, "Needs the internet"],
      ["Cancel bill", true, "Needs the internet"],
    ]);
    expect(within(card("Linked documents")).getByText("Shows once the bill reaches the server.")).toBeTruthy();
    expect(within(card("Activity")).getByText("—")).toBeTruthy();
    expect(card("Attachments").textContent).toBe("Attachmentspo.jpguploads with the billmap.pngnot sent: File type refused");
    // Nothing was asked of the service.
    expect(till.calls.map((c) => c.method).filter((m) => m.startsWith("invoices.") || m.startsWith("files.") || m.startsWith("lifecycle."))).toEqual([]);
    expect(till.callsOf("docLocal.docSyncState")).toEqual([{ requestId: "req-7" }]);
  });

  it("online and waiting: sending now while the push runs, and the actions wait for the bill to land", async () => {
    await draw({ "docLocal.docSyncState": (() => ({ state: "pending", attempts: 1, error: null })) as never }, { session: { pushing: true, syncing: true } });
    expect(screen.getByText("Waiting for sync")).toBeTruthy();
    expect(banners()).toEqual(["Issued and saved on this computer — sending now."]);
    expect(button("Email").title).toBe("Available once the bill reaches the server");
    expect(within(card("Attachments")).getByText("None.")).toBeTruthy();
  });

  it("after a failed push, says when the next try is due rather than sending now", async () => {
    await draw({}, { session: { nextRetryAt: new Date(Date.now() + 8000).toISOString() } });
    expect(banners()).toEqual([expect.stringMatching(/^Issued and saved on this computer — the office did not answer; trying again in [78] s\.$/)]);
  });

  it("shows a refusal as soon as the push that met it ends, without waiting for the next poll", async () => {
    let state: DocSyncState = { state: "local" };
    const { till } = await draw({ "docLocal.docSyncState": (() => state) as never }, { session: { pushing: true, syncing: true } });
    expect(banners()).toEqual(["Issued and saved on this computer — sending now."]);

    // Refused: the queue counts do not move, only the push ends.
    state = { state: "pending", attempts: 1, error: "Invoice number already used" };
    act(() => till.push({ pushing: false }));
    await settle(6);
    expect(screen.getByText("Refused — see Sync").className).toBe("chip bad");
    expect(banners()).toEqual([
      `The server refused this bill: Invoice number already used. The number ${NUMBER} stays used — fix it from the Sync screen. Open Sync`,
    ]);
  });

  it("turns Synced and reads the office's view at once when a sync lands, without waiting for the next poll", async () => {
    let state: DocSyncState = { state: "local" };
    const { till } = await draw({ ...landed(), "docLocal.docSyncState": (() => state) as never });
    expect(screen.getByText("Saved locally")).toBeTruthy();
    expect(till.callsOf("invoices.detail")).toEqual([]);

    state = SYNCED;
    act(() => till.push({ lastSyncAt: "2026-12-16T05:00:01.000Z", queue: { pending: 0, failed: 0, oldest: null } }));
    await settle(6);
    expect(screen.getByText("Synced").className).toBe("chip ok");
    expect(till.callsOf("invoices.detail")).toEqual([{ id: "inv-9" }]);
    expect(till.callsOf("files.list")).toEqual([{ ownerType: "INVOICE", ownerId: "inv-9" }]);
    expect(banners()).toEqual([]);
  });
});

describe("a bill on the server", () => {
  it("shows the office's figures, linked documents and activity", async () => {
    const { till, go } = await draw(
      landed({ "invoices.detail": (() => detailOf({ syncConflicts: [{ kind: "STOCK", detail: "Rice went 2 below zero." }] })) as never }),
    );
    expect(screen.getByText("Synced")).toBeTruthy();
    expect(screen.getByText("Partly paid").className).toBe("chip warn");
    expect(banners()).toEqual(["Recorded when it landed: Rice went 2 below zero."]);
    expect([figure("Total"), figure("Paid"), figure("Balance"), figure("Due")].map((d) => d.textContent)).toEqual([
      "₹1,180.40",
      "₹500.00",
      "₹680.40",
      "2027-01-15",
    ]);

    const linked = card("Linked documents");
    expect(Array.from(linked.querySelectorAll("dd"), (d) => d.textContent)).toEqual(["open", "—", NUMBER, "₹500.00 cash · 2026-12-16", "—"]);
    fireEvent.click(within(linked).getByRole("button", { name: "open" }));
    expect(go).toHaveBeenLastCalledWith("/sale-orders/so-3");

    expect(Array.from(card("Activity").querySelectorAll("li"), (li) => li.textContent)).toEqual([
      "payment recordedAsha Rao · 2026-12-16 00:30",
      "created offline— · 2026-12-15 23:40",
    ]);
    expect(within(card("Attachments")).getByText("Signed copy · 2 KB · 2026-12-16")).toBeTruthy();
    expect(within(card("Attachments")).getByText("Drop files to attach, or click to choose")).toBeTruthy();

    const row = Array.from(document.querySelectorAll(".issued-actions button"), (b) => b.textContent);
    expect(row).toEqual(["Print / PDF (Ctrl+P)", "Email", "WhatsApp", "Record payment", "Credit note", "Duplicate", "Open full bill ↗", "Amend", "Cancel bill"]);
    fireEvent.click(button("Record payment"));
    expect(go).toHaveBeenLastCalledWith("/payments-in");
    fireEvent.click(button("Credit note"));
    expect(go).toHaveBeenLastCalledWith("/sales-returns/new?invoice=inv-9");
    fireEvent.click(button("Open full bill ↗"));
    expect(go).toHaveBeenLastCalledWith("/invoices/inv-9");
    expect(till.callsOf("lifecycle.state")).toContainEqual({ doctype: "sales-invoice", id: "inv-9" });
  });

  it("a detail the line could not fetch says so; audit and files that fail are simply empty", async () => {
    await draw(
      landed({
        "invoices.detail": (() => {
          throw new BridgeError("OfflineError", "The office server could not be reached.");
        }) as never,
      }),
    );
    expect(screen.getByRole("alert").textContent).toBe("Offline — the bill detail shows when the line is back.");
    // The form's figures stay.
    expect(figure("Total").textContent).toBe("₹1,180.00");

    cleanup();
    await draw(
      landed({
        "invoices.audit": (() => {
          throw new BridgeError("ApiError", "Forbidden");
        }) as never,
        "files.list": (() => ({ not: "a list" })) as never,
      }),
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(within(card("Activity")).getByText("No changes recorded yet.")).toBeTruthy();
    expect(within(card("Attachments")).queryByText(/Signed copy/)).toBeNull();
  });

  it("offline once landed: the lifecycle note, and the office's last answer stays", async () => {
    const { till } = await draw(landed());
    act(() => till.push({ online: false }));
    await settle();
    expect(screen.getByText("Needs the internet — submit, cancel and amend are decided by the office server.")).toBeTruthy();
    expect(figure("Total").textContent).toBe("₹1,180.40");
    expect(button("Email").title).toBe("Needs the internet");
    expect(within(card("Attachments")).queryByText("Drop files to attach, or click to choose")).toBeNull();

    act(() => till.push({ online: true }));
    await settle(6);
    expect(till.callsOf("invoices.detail")).toHaveLength(2);
  });

  it("files uploaded after the sync: the office's list is read again when the waiting count changes", async () => {
    let waiting: PendingAttachment[] = [{ id: "w1", requestId: "req-7", fileName: "po.jpg", mimeType: "image/jpeg", bytes: 1200, lastError: null }];
    const { till } = await draw(landed({ "docLocal.listPendingAttachments": (() => waiting) as never }));
    const before = till.callsOf("files.list").length;
    waiting = [];
    act(() => till.push({ lastSyncAt: "2026-12-16T05:01:00.000Z" }));
    await settle(6);
    expect(till.callsOf("files.list").length).toBe(before + 1);
    expect(within(card("Attachments")).queryByText("po.jpg")).toBeNull();
  });
});

describe("a refused bill", () => {
  it.each([
    ["refused during the save's wait", { "docLocal.docSyncState": (() => ({ state: "local" })) as never }, "GSTIN invalid", "GSTIN invalid"],
    ["parked after its last attempt", { "docLocal.docSyncState": (() => ({ state: "stuck", error: "Customer not found" })) as never }, null, "Customer not found"],
  ])("%s: red chip, the reason and the number, and the way to Sync", async (_, handlers, refused, reason) => {
    const { go } = await draw(handlers as Handlers, { issued: { refused } });
    expect(screen.getByText("Refused — see Sync").className).toBe("chip bad");
    expect(banners()).toEqual([
      `The server refused this bill: ${reason}. The number ${NUMBER} stays used — fix it from the Sync screen. Open Sync`,
    ]);
    fireEvent.click(button("Open Sync"));
    expect(go).toHaveBeenCalledWith("/__queue");
  });
});

describe("the PDF", () => {
  it("Ctrl+P before the bill has its id on the server does nothing", async () => {
    const { till } = await draw({ "invoices.pdf": (() => ({ base64: bytesToBase64(PDF_BYTES), contentType: "application/pdf" })) as never });
    // The key is left to the page: there is nothing of the bill's to print yet.
    expect(ctrlP()).toBe(true);
    await settle();
    expect(till.callsOf("invoices.pdf")).toEqual([]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Ctrl+P and Cmd+P open it over the screen; Download PDF saves it under the number; Escape and a click outside close it", async () => {
    const saved: string[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:kovo/1");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      saved.push(this.download);
    });
    const { till } = await draw(landed({ "invoices.pdf": (() => ({ base64: bytesToBase64(PDF_BYTES), contentType: "application/pdf" })) as never }));

    const pressed = fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    expect(pressed).toBe(false); // the browser's own print is suppressed
    await settle();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText(NUMBER).tagName).toBe("STRONG");
    expect(within(dialog).getByRole("region", { name: "Invoice PDF" }).querySelector("canvas")).not.toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Download PDF" }));
    expect(saved).toEqual([`${NUMBER}.pdf`]);
    fireEvent.keyDown(within(dialog).getByRole("button", { name: "Close" }), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.keyDown(window, { key: "P", metaKey: true });
    await settle();
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(till.callsOf("invoices.pdf")).toEqual([{ id: "inv-9" }, { id: "inv-9" }]);
    // Each action reads the office's view again.
    expect(till.callsOf("invoices.detail")).toHaveLength(3);
  });

  it("Ctrl+P with the line down ends in the connection's own words", async () => {
    await draw(
      landed({
        "invoices.pdf": (() => {
          throw new BridgeError("OfflineError", "No connection to the office server.");
        }) as never,
      }),
    );
    ctrlP();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("No connection to the office server.");
  });

  it("an answer that is not a PDF is never shown as the bill", async () => {
    await draw(landed({ "invoices.pdf": (() => ({ base64: bytesToBase64(new TextEncoder().encode("<html>oops</html>")), contentType: "text/html" })) as never }));
    fireEvent.click(button("Print / PDF (Ctrl+P)"));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Could not fetch the PDF.");
  });

  it("one action at a time: while the PDF is prepared the other service actions wait", async () => {
    let answer: (value: unknown) => void = () => {};
    const { till } = await draw(landed({ "invoices.pdf": (() => new Promise((done) => (answer = done))) as never }));
    fireEvent.click(button("Print / PDF (Ctrl+P)"));
    await settle();
    expect(button("Preparing…").disabled).toBe(true);
    expect([button("Email").disabled, button("WhatsApp").disabled, button("Cancel bill").disabled, button("Amend").disabled]).toEqual([true, true, true, true]);
    ctrlP();
    fireEvent.click(button("Email"));
    await settle();
    expect(till.callsOf("invoices.pdf")).toHaveLength(1);
    await act(async () => answer({ base64: bytesToBase64(PDF_BYTES), contentType: "application/pdf" }));
    await settle();
    expect(button("Email").disabled).toBe(false);
  });
});

describe("e-mail", () => {
  const prompt = () => screen.getByRole("dialog");

  it("asks for an address when the customer has none; cancelled, nothing is sent and nothing is said", async () => {
    const { till } = await draw(landed({ "invoices.sendEmail": (() => null) as never }));
    fireEvent.click(button("Email"));
    await settle();
    expect(within(prompt()).getByText("Email the invoice to:")).toBeTruthy();
    fireEvent.click(within(prompt()).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(till.callsOf("invoices.sendEmail")).toEqual([]);
    expect(banners()).toEqual([]);

    fireEvent.click(button("Email"));
    await settle();
    fireEvent.click(within(prompt()).getByRole("button", { name: "Send" }));
    await settle();
    expect(till.callsOf("invoices.sendEmail")).toEqual([]);
  });

  it("sends to a typed address with it, and to the customer's own without one", async () => {
    const { till } = await draw(landed({ "invoices.sendEmail": (() => null) as never }));
    fireEvent.click(button("Email"));
    await settle();
    fireEvent.change(within(prompt()).getByRole("textbox"), { target: { value: "  accounts@ravi.in " } });
    fireEvent.click(within(prompt()).getByRole("button", { name: "Send" }));
    await settle();
    expect(till.callsOf("invoices.sendEmail")).toEqual([{ id: "inv-9", to: "accounts@ravi.in" }]);
    expect(screen.getByRole("status").textContent).toBe("Emailed to accounts@ravi.in.");

    cleanup();
    const second = await draw(
      landed({
        "invoices.detail": (() => detailOf({ customer: { customerName: "Ravi Traders", email: "ravi@example.in", phone: null } })) as never,
        "invoices.sendEmail": (() => {
          throw new BridgeError("ApiError", "Mail server refused the address");
        }) as never,
      }),
    );
    fireEvent.click(button("Email"));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(second.till.callsOf("invoices.sendEmail")).toEqual([{ id: "inv-9" }]);
    expect(screen.getByRole("alert").textContent).toBe("Mail server refused the address");
  });
});

describe("WhatsApp", () => {
  it.each([
    ["a script address", "javascript:alert(1)"],
    ["plain http", "http://wa.me/919876500000"],
  ])("refuses %s: a red message and no window", async (_, waUrl) => {
    const { openReplacing } = await draw(landed({ "invoices.whatsapp": (() => ({ sent: false, waUrl })) as never }));
    fireEvent.click(button("WhatsApp"));
    await settle();
    expect(openReplacing).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("WhatsApp sent back an address that is not safe to open.");
  });

  it("opens an https link in the whatsapp window, replacing any open one", async () => {
    const { openReplacing } = await draw(landed({ "invoices.whatsapp": (() => ({ sent: false, waUrl: "https://wa.me/919876500000?text=Bill" })) as never }));
    fireEvent.click(button("WhatsApp"));
    await settle();
    expect(openReplacing).toHaveBeenCalledWith(
      { label: "whatsapp", url: "https://wa.me/919876500000?text=Bill", title: "WhatsApp", width: 1000, height: 760 },
      expect.any(String),
    );
    expect(screen.getByRole("status").textContent).toBe("WhatsApp opened with the bill link — press Send there.");
  });

  it("sent by the company's own WhatsApp: says so and opens nothing", async () => {
    const { openReplacing } = await draw(landed({ "invoices.whatsapp": (() => ({ sent: true, waUrl: null })) as never }));
    fireEvent.click(button("WhatsApp"));
    await settle();
    expect(openReplacing).not.toHaveBeenCalled();
    expect(screen.getByRole("status").textContent).toBe("Sent on WhatsApp.");
  });
});

describe("the lifecycle", () => {
  it("submit: the approval the service asks for, in its words", async () => {
    const { till } = await draw(
      landed({
        "invoices.detail": (() => detailOf({ status: "DRAFT" })) as never,
        "lifecycle.state": (() => lifecycleOf({ docstatus: 0, actions: ["submit", "discard"] })) as never,
        "lifecycle.run": (() => ({ id: "inv-9", name: NUMBER, docstatus: 0, status: "DRAFT", pendingApproval: true })) as never,
      }),
    );
    expect(screen.getByText("Draft — not yet issued. No payment can be recorded against it until it is submitted.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Record payment" })).toBeNull();
    fireEvent.click(button("Submit"));
    await settle();
    expect(till.callsOf("lifecycle.run")).toEqual([{ doctype: "sales-invoice", id: "inv-9", verb: "submit" }]);
    expect(screen.getByRole("status").textContent).toBe("Sent for approval.");
  });

  it("amend: asks first, then opens the corrected copy in the full bill", async () => {
    const { till, go } = await draw(landed({ "lifecycle.run": (() => ({ id: "inv-10", name: null, docstatus: 0, status: "DRAFT" })) as never }));
    fireEvent.click(button("Amend"));
    await settle();
    const question = screen.getByRole("alertdialog");
    expect(question.textContent).toContain(
      `Amend ${NUMBER}? A corrected copy is opened as a new draft, numbered from this one. This bill stays cancelled.`,
    );
    fireEvent.click(within(question).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(till.callsOf("lifecycle.run")).toEqual([]);

    fireEvent.click(button("Amend"));
    await settle();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" }));
    await settle();
    expect(till.callsOf("lifecycle.run")).toEqual([{ doctype: "sales-invoice", id: "inv-9", verb: "amend" }]);
    expect(go).toHaveBeenCalledWith("/invoices/inv-10");
    expect(screen.getByRole("status").textContent).toBe("The corrected copy is a draft — check it and submit it in the full bill.");
  });

  it("cancel: the dialog's words, then the service's verdict", async () => {
    let refuse = false;
    const { till } = await draw(
      landed({
        "lifecycle.state": (() => lifecycleOf({ reasonRequired: true })) as never,
        "lifecycle.run": (() => {
          if (refuse) throw new BridgeError("ApiError", "The period is closed.");
          return { id: "inv-9", name: NUMBER, docstatus: 2, status: "CANCELLED" };
        }) as never,
      }),
    );
    fireEvent.click(button("Cancel bill"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText(`Cancel bill ${NUMBER}?`)).toBeTruthy();
    expect(within(dialog).getByText("Stock goes back and the amount due is cleared. It stays on record as cancelled, under its number.")).toBeTruthy();
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: " Wrong customer " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel bill" }));
    await settle(6);
    expect(till.callsOf("lifecycle.run")).toEqual([{ doctype: "sales-invoice", id: "inv-9", verb: "cancel", reason: "Wrong customer" }]);
    expect(screen.getByRole("status").textContent).toBe("The bill is cancelled.");
    expect(till.callsOf("invoices.detail")).toHaveLength(2);

    refuse = true;
    fireEvent.click(button("Cancel bill"));
    fireEvent.change(within(screen.getByRole("dialog")).getByRole("textbox"), { target: { value: "Again" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel bill" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The period is closed.");
  });
});

describe("leaving the bill", () => {
  it("+ New bill and Duplicate hand back to the editor, Duplicate with the bill as issued", async () => {
    const { onNew, onDuplicate } = await draw({}, { session: { online: false } });
    fireEvent.click(button("Duplicate"));
    expect(onDuplicate).toHaveBeenCalledWith(SNAPSHOT);
    fireEvent.click(button("+ New bill"));
    expect(onNew).toHaveBeenCalledTimes(1);
  });

  it("stops following the bill when it closes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { till } = await draw({});
      const reads = () => till.callsOf("docLocal.docSyncState").length;
      await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
      const whileShown = reads();
      expect(whileShown).toBeGreaterThanOrEqual(2);
      cleanup();
      await act(async () => void (await vi.advanceTimersByTimeAsync(6000)));
      expect(reads()).toBe(whileShown);
    } finally {
      vi.useRealTimers();
    }
  });
});

// Keeps the fixtures honest: a waiting-files read that fails shows none.
describe("a failed local read", () => {
  it("keeps the last sync state and shows no waiting files", async () => {
    let fail = false;
    const { till } = await draw({
      "docLocal.docSyncState": (() => {
        if (fail) throw new BridgeError("LocalDbError", "database is locked");
        return { state: "pending", attempts: 2, error: null };
      }) as never,
      "docLocal.listPendingAttachments": (() => {
        if (fail) throw new BridgeError("LocalDbError", "database is locked");
        return [{ id: "w1", requestId: "req-7", fileName: "po.jpg", mimeType: "image/jpeg", bytes: 1200, lastError: null }];
      }) as never,
    });
    expect(within(card("Attachments")).getByText("po.jpg")).toBeTruthy();
    fail = true;
    act(() => till.push({ queue: { pending: 1, failed: 0, oldest: null } }));
    await settle(6);
    await waitFor(() => expect(within(card("Attachments")).queryByText("po.jpg")).toBeNull());
    expect(screen.getByText("Waiting for sync")).toBeTruthy();
  });
});
