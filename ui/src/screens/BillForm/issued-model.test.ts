import { describe, expect, it } from "vitest";
import type { AuditRow, DocSyncState, InvoiceDetail, LifecycleState } from "../../bridge/gen";
import { BridgeError } from "../../bridge/client";
import {
  CORRECT_LABEL,
  actionRow,
  activityView,
  canCorrect,
  conflictsBanner,
  creditNotePath,
  customerEmail,
  detailFailureText,
  figures,
  fullBillPath,
  linkedView,
  recordIdOf,
  refusedBanner,
  statusLabel,
  submitText,
  amendedText,
  syncChip,
  waitingBanner,
  whatsappOutcome,
  type ActionButton,
  type ActionInput,
} from "./issued-model";

const LOCAL: DocSyncState = { state: "local" };
const PENDING: DocSyncState = { state: "pending", attempts: 2, error: null };
// Refused on a push after the issue had answered: it goes again, but the office said no.
const REFUSED_SINCE: DocSyncState = { state: "pending", attempts: 1, error: "Invoice number already used" };
const STUCK: DocSyncState = { state: "stuck", error: "Customer not found" };
const STUCK_SILENT: DocSyncState = { state: "stuck", error: null };
const SYNCED: DocSyncState = { state: "synced", recordId: "inv-9", number: "INV-2026-A1-0007", syncedAt: "2026-12-16T05:00:00.000Z" };
const SYNCED_NO_ID: DocSyncState = { state: "synced", recordId: null, number: null, syncedAt: "2026-12-16T05:00:00.000Z" };

const ref = (refused: string | null = null) => ({ refused, invoiceNumber: "INV-2026-A1-0007", total: 1180, paid: 0 });

const detailOf = (over: Partial<InvoiceDetail> = {}): InvoiceDetail => ({
  id: "inv-9",
  invoiceNumber: "INV-2026-A1-0007",
  status: "SENT",
  totalAmount: 1180,
  amountPaid: 0,
  amountDue: 1180,
  dueDate: null,
  saleOrderId: null,
  deliveryChallanId: null,
  customer: null,
  payments: [],
  salesReturns: [],
  syncConflicts: [],
  ...over,
});

describe("where the bill is", () => {
  it.each([
    ["local", LOCAL, null, "Saved locally", "warn"],
    ["tried once", PENDING, null, "Waiting for sync", "warn"],
    ["parked", STUCK, null, "Refused — see Sync", "bad"],
    ["refused in its wait, still only here", LOCAL, "GSTIN invalid", "Refused — see Sync", "bad"],
    ["refused in its wait, retried since", PENDING, "GSTIN invalid", "Refused — see Sync", "bad"],
    ["refused on a push after the issue answered", REFUSED_SINCE, null, "Refused — see Sync", "bad"],
    ["refused once but fixed from Sync and landed", SYNCED, "GSTIN invalid", "Synced", "ok"],
    ["landed", SYNCED, null, "Synced", "ok"],
  ] as const)("chip: %s", (_, state, refused, text, tone) => {
    expect(syncChip(state, ref(refused))).toEqual({ text, tone });
  });

  it.each([
    ["never tried", LOCAL, null, false],
    ["refused in its wait", LOCAL, "Unknown customer c-1.", true],
    ["refused by a later push, still waiting", PENDING, null, true],
    ["parked", STUCK, null, true],
    ["refused once, then landed", SYNCED, "Unknown customer c-1.", false],
  ] as const)("can be corrected: %s", (_, state, refused, expected) => {
    expect(canCorrect(state, ref(refused))).toBe(expected);
  });

  it("is on the server only once synced with a record id", () => {
    expect([LOCAL, PENDING, STUCK, SYNCED_NO_ID, SYNCED].map(recordIdOf)).toEqual([null, null, null, null, "inv-9"]);
  });

  it.each([
    ["the queue's last error when parked", STUCK, "GSTIN invalid", "Customer not found"],
    ["the save's words when refused in its wait", LOCAL, "GSTIN invalid", "GSTIN invalid"],
    ["the push's words when refused after the issue answered", REFUSED_SINCE, null, "Invoice number already used"],
    ["the save's words when parked without an error", STUCK_SILENT, "GSTIN invalid", "GSTIN invalid"],
    ["a plain reason when neither said anything", STUCK_SILENT, null, "Refused by the server"],
  ] as const)("refused banner carries %s", (_, state, refused, reason) => {
    expect(refusedBanner(state, ref(refused))).toBe(
      `The server refused this bill: ${reason}. The number INV-2026-A1-0007 stays used — fix it from the Sync screen.`,
    );
  });

  it("refused banner ends the server's sentence once", () => {
    expect(refusedBanner(LOCAL, ref("Quantity must be above 0."))).toBe(
      "The server refused this bill: Quantity must be above 0. The number INV-2026-A1-0007 stays used — fix it from the Sync screen.",
    );
  });

  it.each([
    ["landed", SYNCED, "GSTIN invalid"],
    ["on its way", PENDING, null],
  ] as const)("no refused banner when %s", (_, state, refused) => {
    expect(refusedBanner(state, ref(refused))).toBeNull();
  });

  const NOW = Date.parse("2026-12-16T05:00:00.000Z");
  const quiet = { online: true, pushing: false, syncing: false, nextRetryAt: null };
  it.each([
    ["offline", { ...quiet, online: false, nextRetryAt: "2026-12-16T05:00:08.000Z" },
      "Issued and saved on this computer. It reaches the office when the internet is back; the number never changes and it is never sent twice."],
    ["a push on its way", { ...quiet, pushing: true, syncing: true }, "Issued and saved on this computer — sending now."],
    ["a failed sync tried again in 8 s", { ...quiet, nextRetryAt: "2026-12-16T05:00:07.400Z" },
      "Issued and saved on this computer — the office did not answer; trying again in 8 s."],
    ["a try due this moment", { ...quiet, nextRetryAt: "2026-12-16T04:59:59.000Z" },
      "Issued and saved on this computer — the office did not answer; trying again in 1 s."],
    ["a sync pulling", { ...quiet, syncing: true }, "Issued and saved on this computer — it goes as soon as the sync under way ends."],
    ["nothing running", quiet, "Issued and saved on this computer — it goes with the next sync."],
  ] as const)("waiting banner: %s", (_, sending, words) => {
    expect(waitingBanner(LOCAL, ref(), sending, NOW)).toBe(words);
  });

  it("no waiting banner once refused or landed", () => {
    const sending = { ...quiet, pushing: true };
    expect(waitingBanner(STUCK, ref(), sending, NOW)).toBeNull();
    expect(waitingBanner(REFUSED_SINCE, ref(), sending, NOW)).toBeNull();
    expect(waitingBanner(LOCAL, ref("Refused"), { ...quiet, online: false }, NOW)).toBeNull();
    expect(waitingBanner(SYNCED, ref(), sending, NOW)).toBeNull();
  });

  it("conflicts banner joins what the service recorded", () => {
    expect(conflictsBanner(null)).toBeNull();
    expect(conflictsBanner(detailOf())).toBeNull();
    const detail = detailOf({
      syncConflicts: [
        { kind: "STOCK", detail: "Rice went 2 below zero in Main." },
        { kind: "PRICE", detail: "Price differs from the list." },
      ],
    });
    expect(conflictsBanner(detail)).toBe("Recorded when it landed: Rice went 2 below zero in Main. Price differs from the list.");
  });

  it("a detail that could not be read: the offline sentence, else the service's words", () => {
    expect(detailFailureText(new BridgeError("OfflineError", "The office server could not be reached."))).toBe(
      "Offline — the bill detail shows when the line is back.",
    );
    expect(detailFailureText(new BridgeError("ApiError", "Invoice not found"))).toBe("Invoice not found");
  });
});

describe("figures", () => {
  it.each([
    ["paid in full", 1180, 1180, "PAID", 0],
    ["paid more than the total", 1000, 1200, "PAID", -200],
    ["part paid", 1180, 500.55, "PARTIALLY_PAID", 679.45],
    ["nothing paid", 1180, 0, "SENT", 1180],
    // 100.1 − 33.37 in floating point is 66.72999…
    ["a balance rounded to paise", 100.1, 33.37, "PARTIALLY_PAID", 66.73],
  ] as const)("before the detail: %s", (_, total, paid, status, balance) => {
    expect(figures({ total, paid }, null)).toEqual({ status, total, paid, balance, due: null });
  });

  it("the service's figures win once known, its round-off included", () => {
    const detail = detailOf({ status: "PARTIALLY_PAID", totalAmount: 1180, amountPaid: 500, amountDue: 680, dueDate: "2026-12-31" });
    expect(figures({ total: 1179.6, paid: 500 }, detail)).toEqual({ status: "PARTIALLY_PAID", total: 1180, paid: 500, balance: 680, due: "2026-12-31" });
  });

  it.each([
    ["a plain date", "2027-01-15", 100, "2027-01-15"],
    // Midnight in India is 18:30 the evening before in UTC.
    ["an instant, on this computer's calendar", "2027-01-14T18:30:00.000Z", 100, "2027-01-15"],
    ["nothing owed", "2027-01-15", 0, null],
    ["no due date", null, 100, null],
  ] as const)("due: %s", (_, dueDate, amountDue, due) => {
    expect(figures({ total: 0, paid: 0 }, detailOf({ dueDate, amountDue })).due).toBe(due);
  });

  it.each([
    ["SENT", "Unpaid"],
    ["PARTIALLY_PAID", "Partly paid"],
    ["OVERDUE", "Overdue"],
    ["CANCELLED", "Cancelled"],
    ["ON_HOLD", "ON_HOLD"],
  ])("status %s reads %s", (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });
});

describe("the action row", () => {
  const state = (over: Partial<LifecycleState> = {}): LifecycleState => ({
    id: "inv-9",
    name: "INV-2026-A1-0007",
    status: "SENT",
    docstatus: 1,
    amendedFrom: null,
    actions: ["cancel"],
    cancelBlockedBy: null,
    blockers: [],
    periodClosed: null,
    ...over,
  });
  const input = (over: Partial<ActionInput> = {}): ActionInput => ({
    online: true,
    onServer: true,
    busy: null,
    role: "OWNER",
    status: "SENT",
    balance: 1180,
    lifecycle: state(),
    ...over,
  });
  // Each button as "label", then "×" when disabled, then "(hover text)".
  const show = (rows: ActionButton[]) => rows.map((b) => `${b.label}${b.disabled ? " ×" : ""}${b.title ? ` (${b.title})` : ""}`);

  it.each([
    [
      "offline: every service action says it needs the internet; Duplicate still works",
      input({ online: false, onServer: false, lifecycle: null }),
      [
        "Print / PDF (Ctrl+P) × (Needs the internet)",
        "Email × (Needs the internet)",
        "WhatsApp × (Needs the internet)",
        "Record payment × (Needs the internet)",
        "Credit note × (Needs the internet)",
        "Duplicate",
        "Open full bill ↗ × (Needs the internet)",
        "Cancel bill × (Needs the internet)",
      ],
    ],
    [
      "online, not landed yet",
      input({ onServer: false, lifecycle: null }),
      [
        "Print / PDF (Ctrl+P) × (Available once the bill reaches the server)",
        "Email × (Available once the bill reaches the server)",
        "WhatsApp × (Available once the bill reaches the server)",
        "Record payment × (Available once the bill reaches the server)",
        "Credit note × (Available once the bill reaches the server)",
        "Duplicate",
        "Open full bill ↗ × (Available once the bill reaches the server)",
        "Cancel bill × (Available once the bill reaches the server)",
      ],
    ],
    [
      "landed, the PDF in progress: the other service actions wait, the navigations do not",
      input({ busy: "pdf" }),
      [
        "Preparing… ×",
        "Email ×",
        "WhatsApp ×",
        "Record payment (Works offline from Payment In too)",
        "Credit note",
        "Duplicate",
        "Open full bill ↗",
        "Cancel bill ×",
      ],
    ],
    [
      "the service offers submit and amend",
      input({ lifecycle: state({ actions: ["submit", "amend", "cancel"] }) }),
      [
        "Print / PDF (Ctrl+P)",
        "Email",
        "WhatsApp",
        "Submit",
        "Record payment (Works offline from Payment In too)",
        "Credit note",
        "Duplicate",
        "Open full bill ↗",
        "Amend",
        "Cancel bill",
      ],
    ],
    [
      "a cancel the service refuses, with its reason as the hover text",
      input({ lifecycle: state({ actions: [], cancelBlockedBy: "A payment is recorded against it." }) }),
      [
        "Print / PDF (Ctrl+P)",
        "Email",
        "WhatsApp",
        "Record payment (Works offline from Payment In too)",
        "Credit note",
        "Duplicate",
        "Open full bill ↗",
        "Cancel bill × (A payment is recorded against it.)",
      ],
    ],
    [
      "a viewer: nothing that writes, no cancel",
      input({ role: "VIEWER", lifecycle: state({ actions: ["submit", "amend", "cancel"] }) }),
      ["Print / PDF (Ctrl+P)", "Email", "WhatsApp", "Duplicate", "Open full bill ↗"],
    ],
    [
      "no role stored: may write, never cancel",
      input({ role: null }),
      ["Print / PDF (Ctrl+P)", "Email", "WhatsApp", "Record payment (Works offline from Payment In too)", "Credit note", "Duplicate", "Open full bill ↗"],
    ],
    [
      "a cancelled bill: no payment, credit note or cancel",
      input({ status: "CANCELLED", balance: 0, lifecycle: state({ docstatus: 2, actions: ["amend"] }) }),
      ["Print / PDF (Ctrl+P)", "Email", "WhatsApp", "Duplicate", "Open full bill ↗", "Amend"],
    ],
    [
      "a draft: a credit note but no payment and no cancel",
      input({ status: "DRAFT", lifecycle: null }),
      ["Print / PDF (Ctrl+P)", "Email", "WhatsApp", "Credit note", "Duplicate", "Open full bill ↗"],
    ],
    [
      "paid in full: no payment to record; the cancel runs",
      input({ status: "PAID", balance: 0, busy: "cancel" }),
      ["Print / PDF (Ctrl+P) ×", "Email ×", "WhatsApp ×", "Credit note", "Duplicate", "Open full bill ↗", "Cancelling… ×"],
    ],
  ])("%s", (_, given, expected) => {
    expect(show(actionRow(given))).toEqual(expected);
  });

  it("a refused bill offers its correction first, offline too, to a role that may write", () => {
    expect(show(actionRow(input({ correctable: true, online: false, onServer: false, lifecycle: null })))[0]).toBe(CORRECT_LABEL);
    expect(show(actionRow(input({ correctable: true, busy: "pdf" })))[0]).toBe(`${CORRECT_LABEL} ×`);
    expect(actionRow(input({ correctable: true, role: "VIEWER" })).map((b) => b.key)).not.toContain("correct");
  });

  it("submit and amend say so while they run", () => {
    const offers = state({ actions: ["submit", "amend"] });
    expect(show(actionRow(input({ busy: "submit", lifecycle: offers }))).filter((t) => /Submit|Amend/.test(t))).toEqual(["Submitting… ×", "Amend ×"]);
    expect(show(actionRow(input({ busy: "amend", lifecycle: offers }))).filter((t) => /Submit|Amend/.test(t))).toEqual(["Submit ×", "Amending… ×"]);
  });
});

describe("linked documents", () => {
  it("before the detail: waiting for it, or for the bill to land", () => {
    expect(linkedView(null, true)).toEqual({ kind: "note", text: "Loading…" });
    expect(linkedView(null, false)).toEqual({ kind: "note", text: "Shows once the bill reaches the server." });
  });

  it("five rows from the detail, payment days on this computer's calendar", () => {
    const view = linkedView(
      detailOf({
        saleOrderId: "so/1",
        payments: [
          // 00:30 on the 16th in India.
          { id: "p1", paymentNumber: "PAY-1", amount: 500, paymentDate: "2026-12-15T19:00:00.000Z", mode: "UPI" },
          { id: "p2", paymentNumber: null, amount: 1250.5, paymentDate: "2026-12-20", mode: null },
        ],
        salesReturns: [
          { id: "r1", returnNumber: "SR-4", creditNoteNumber: "CN-4", totalAmount: 118, status: "APPROVED" },
          { id: "r2", returnNumber: "SR-5", creditNoteNumber: null, totalAmount: 59, status: "DRAFT" },
        ],
      }),
      true,
    );
    expect(view).toEqual({
      kind: "rows",
      rows: [
        { label: "Sale order", value: { kind: "link", path: "/sale-orders/so%2F1" } },
        { label: "Delivery challan", value: { kind: "text", text: "—" } },
        { label: "Sales invoice", value: { kind: "number", text: "INV-2026-A1-0007" } },
        { label: "Payments", value: { kind: "text", text: "₹500.00 upi · 2026-12-16, ₹1,250.50 · 2026-12-20" } },
        { label: "Credit notes", value: { kind: "text", text: "CN-4 ₹118.00, SR-5 ₹59.00" } },
      ],
    });
  });

  it("nothing linked reads — on every row but the bill's own", () => {
    const view = linkedView(detailOf({ deliveryChallanId: "dc-3" }), true);
    expect(view.kind === "rows" && view.rows.map((r) => r.value)).toEqual([
      { kind: "text", text: "—" },
      { kind: "link", path: "/delivery-challans/dc-3" },
      { kind: "number", text: "INV-2026-A1-0007" },
      { kind: "text", text: "—" },
      { kind: "text", text: "—" },
    ]);
  });

  it("ids go into framed addresses as one segment or one query value", () => {
    expect(fullBillPath("a/b?c")).toBe("/invoices/a%2Fb%3Fc");
    expect(creditNotePath("x&invoice=y")).toBe("/sales-returns/new?invoice=x%26invoice%3Dy");
  });
});

describe("activity", () => {
  const row = (i: number, over: Partial<AuditRow> = {}): AuditRow => ({
    id: `a${i}`,
    userName: "Asha Rao",
    action: "PAYMENT_RECORDED",
    createdAt: "2026-12-16T06:00:00.000Z",
    ...over,
  });

  it("with no rows: — until the detail is known, then says nothing was recorded", () => {
    expect(activityView(null, false)).toEqual({ kind: "note", text: "—" });
    expect(activityView([], true)).toEqual({ kind: "note", text: "No changes recorded yet." });
  });

  it("the first twelve, in words, with who and when on this computer's clock", () => {
    const rows = [
      // 00:30 on the 16th in India: never shown as the 15th.
      row(0, { action: "INVOICE_CREATED_OFFLINE", userName: null, createdAt: "2026-12-15T19:00:00.000Z" }),
      ...Array.from({ length: 12 }, (_, i) => row(i + 1)),
    ];
    const view = activityView(rows, true);
    if (view.kind !== "rows") throw new Error("rows expected");
    expect(view.rows).toHaveLength(12);
    expect(view.rows[0]).toEqual({ id: "a0", action: "invoice created offline", who: "— · 2026-12-16 00:30" });
    expect(view.rows[1]).toEqual({ id: "a1", action: "payment recorded", who: "Asha Rao · 2026-12-16 11:30" });
    expect(view.rows.at(-1)?.id).toBe("a11");
  });
});

describe("answers from the service", () => {
  it.each([
    ["sent by the company's WhatsApp", { sent: true, waUrl: "https://wa.me/919876500000" }, { kind: "sent" }],
    ["an https link", { sent: false, waUrl: "https://wa.me/919876500000?text=Bill%20INV-7" }, { kind: "open", url: "https://wa.me/919876500000?text=Bill%20INV-7" }],
    ["an https link in capitals", { sent: false, waUrl: " HTTPS://WA.ME/91987 " }, { kind: "open", url: "https://wa.me/91987" }],
    ["plain http", { sent: false, waUrl: "http://wa.me/919876500000" }, { kind: "unsafe" }],
    ["a script address", { sent: false, waUrl: "javascript:alert(document.cookie)" }, { kind: "unsafe" }],
    ["a local file", { sent: false, waUrl: "file:///etc/passwd" }, { kind: "unsafe" }],
    ["a data address", { sent: false, waUrl: "data:text/html,<script>1</script>" }, { kind: "unsafe" }],
    ["not an address", { sent: false, waUrl: "wa.me/919876500000" }, { kind: "unsafe" }],
    ["neither", { sent: false, waUrl: null }, { kind: "nothing" }],
    ["an empty link", { sent: false, waUrl: "  " }, { kind: "nothing" }],
  ] as const)("WhatsApp: %s", (_, answer, outcome) => {
    expect(whatsappOutcome(answer)).toEqual(outcome);
  });

  it("the customer's e-mail only when it has one", () => {
    expect(customerEmail(detailOf({ customer: { customerName: "Ravi", email: " ravi@example.in ", phone: null } }))).toBe("ravi@example.in");
    expect(customerEmail(detailOf({ customer: { customerName: "Ravi", email: "  ", phone: null } }))).toBeNull();
    expect(customerEmail(detailOf())).toBeNull();
  });

  it("submit and amend in words", () => {
    expect(submitText({})).toBe("The bill is issued.");
    expect(submitText({ pendingApproval: true, approvalMessage: "Waiting for the owner." })).toBe("Waiting for the owner.");
    expect(submitText({ pendingApproval: true })).toBe("Sent for approval.");
    expect(amendedText("INV-2026-A1-0007-1")).toBe("INV-2026-A1-0007-1 is a draft — check it and submit it in the full bill.");
    expect(amendedText(null)).toBe("The corrected copy is a draft — check it and submit it in the full bill.");
  });
});
