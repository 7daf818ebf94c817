import { act, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { OutboxItem, Session, SetAsideItem } from "../../bridge/gen";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle as settleTurns, tableOfTillHeight } from "../../testing/page";
import { NavProvider } from "../../shell/nav";
import type { NavApi } from "../../shell/nav-model";
import { Queue } from "./Queue";
import { EMPTY_TEXT, NO_FORM, STUCK_BANNER } from "./queue-model";

tableOfTillHeight("queue-table", { restoreMocks: true });

const settle = () => settleTurns(4);

const entry = (id: string, change: Partial<OutboxItem> = {}): OutboxItem => ({
  requestId: id,
  op: "payment.create",
  payload: "{}",
  createdAt: new Date(Date.now() - 10 * 60_000).toISOString(),
  attempts: 0,
  lastError: null,
  status: "pending",
  ...change,
});

const STUCK_BILL = entry("r-bill", {
  op: "invoice.create",
  payload: `{"invoiceNumber":"A1-0042","customerName":"Ravi"}`,
  attempts: 5,
  lastError: "Serial S1 already sold",
  status: "failed",
});
const DAMAGED = entry("r-damaged", {
  op: "customer.create",
  payload: `{"customerName":"Ra`,
  attempts: 5,
  lastError: "This entry is damaged on this computer and cannot be sent.",
  status: "failed",
});
const WAITING = entry("r-pay", { attempts: 2, lastError: "Busy" });

async function draw(session: Partial<Session>, rows: () => OutboxItem[], extra: Handlers = {}, archive: () => SetAsideItem[] = () => []) {
  return drawTill(
    { ...SIGNED_IN, ...session },
    { "queue.list": (() => rows()) as never, "queue.listSetAside": (() => archive()) as never, ...extra },
    <Queue />,
    4,
  );
}

const cells = () =>
  screen
    .queryAllByRole("row")
    .slice(1)
    .map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));

describe("the outbox", () => {
  it("says why the bill numbers jumped when the counter passed over numbers already used", async () => {
    await draw({}, () => [], {
      "numbering.skipped": () => ({ first: "INV-2027-A1-0004", last: "INV-2027-A1-0006", next: "INV-2027-A1-0007", at: "2027-01-05T06:00:00.000Z", where: "office" }),
    });
    expect(screen.getByTestId("numbers-skipped").textContent).toBe(
      "Numbers INV-2027-A1-0004 to 0006 were already used by this computer's bills at the office, so on 05-01-2027 the next bill took 0007.",
    );
  });

  it("with nothing waiting says so and offers no retry", async () => {
    await draw({}, () => []);
    expect(screen.getByText(EMPTY_TEXT)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Retry/ })).toBeNull();
    expect(screen.queryByText(STUCK_BANNER)).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.queryByTestId("numbers-skipped")).toBeNull();
  });

  it("lists every entry in the order the core gives, a damaged one included, and retries the stuck ones", async () => {
    const till = await draw({ queue: { pending: 1, failed: 2, oldest: null } }, () => [STUCK_BILL, DAMAGED, WAITING], {
      "session.retryQueue": () => 2,
    });
    expect(cells()).toEqual([
      ["Bill", "A1-0042", "10 min ago", "5", "Stuck — Serial S1 already sold", "CorrectSet aside"],
      ["Customer", "", "10 min ago", "5", "Stuck — This entry is damaged on this computer and cannot be sent.", "Set aside"],
      ["Payment received", "", "10 min ago", "2", "Waiting — refused: Busy", ""],
    ]);
    expect(screen.getByText("Stuck — Serial S1 already sold").title).toBe("Serial S1 already sold");
    expect(screen.getByText(STUCK_BANNER)).toBeTruthy();

    await act(async () => screen.getByRole("button", { name: "Retry 2 stuck" }).click());
    expect(till.callsOf("session.retryQueue")).toHaveLength(1);
  });

  it("reads the entries again when the queue counts move", async () => {
    let rows = [STUCK_BILL];
    const till = await draw({ queue: { pending: 0, failed: 1, oldest: null } }, () => rows);
    expect(cells()).toHaveLength(1);
    rows = [];
    await act(async () => till.push({ queue: { pending: 0, failed: 0, oldest: null } }));
    await settle();
    expect(screen.getByText(EMPTY_TEXT)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Retry/ })).toBeNull();
  });

  it("draws only the rows in view of thousands", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => entry(`r-${i}`, { payload: `{"name":"Item ${i}"}`, op: "item.create" }));
    await draw({ queue: { pending: 5000, failed: 0, oldest: null } }, () => many);
    const drawn = cells();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(60);
    expect(drawn[0]![1]).toBe("Item 0");
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("5001");
  });
});

describe("the status card", () => {
  it("offline: Sync now is disabled, the retry still runs", async () => {
    const till = await draw({ online: false, queue: { pending: 0, failed: 1, oldest: null } }, () => [STUCK_BILL], {
      "session.retryQueue": () => 1,
    });
    expect(screen.getByTestId("queue-connection").textContent).toBe("No connection to the server");
    expect((screen.getByRole("button", { name: "Sync now" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => screen.getByRole("button", { name: "Retry 1 stuck" }).click());
    expect(till.callsOf("session.retryQueue")).toHaveLength(1);
  });

  it("starts a sync, says Syncing… with the pull's progress while it runs, and shows the session's sync error", async () => {
    const till = await draw({ seriesCode: null }, () => [], { "session.sync": () => null });
    expect(screen.getByText("not registered").className).toBe("chip bad");
    await act(async () => screen.getByRole("button", { name: "Sync now" }).click());
    expect(till.callsOf("session.sync")).toHaveLength(1);

    await act(async () => till.push({ syncing: true, syncProgress: { rows: 12400, pages: 3, entity: "products" } }));
    expect((screen.getByRole("button", { name: "Syncing…" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("sync-progress").textContent).toBe("Receiving items from the office… 12,400 rows so far");

    await act(async () => till.push({ syncing: false, syncProgress: null, syncError: "Pull failed." }));
    expect(screen.queryByTestId("sync-progress")).toBeNull();
    expect(screen.getByText("Pull failed.").className).toBe("banner bad");
  });
});

describe("setting a stuck entry aside", () => {
  const archived: SetAsideItem = {
    requestId: STUCK_BILL.requestId,
    op: STUCK_BILL.op,
    payload: STUCK_BILL.payload,
    createdAt: STUCK_BILL.createdAt,
    attempts: 5,
    lastError: STUCK_BILL.lastError,
    setAsideAt: new Date().toISOString(),
  };

  it("asks first, naming the entry; Cancel sends nothing, OK sets it aside and lists it below", async () => {
    let rows = [STUCK_BILL, WAITING];
    let archive: SetAsideItem[] = [];
    const till = await draw(
      { queue: { pending: 1, failed: 1, oldest: null } },
      () => rows,
      {
        "queue.setAside": ((p: { requestId: string }) => {
          rows = rows.filter((r) => r.requestId !== p.requestId);
          archive = [archived];
          return null;
        }) as never,
      },
      () => archive,
    );
    const button = screen.getByRole("button", { name: "Set aside Bill A1-0042" });
    await act(async () => button.click());
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain(
      "Set aside the Bill A1-0042 made 10 min ago? It will no longer be sent; it stays on this computer under “Set aside on this computer”.",
    );
    await act(async () => within(dialog).getByRole("button", { name: "Cancel" }).click());
    expect(till.callsOf("queue.setAside")).toEqual([]);

    await act(async () => button.click());
    await act(async () => within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" }).click());
    await settle();
    expect(till.callsOf("queue.setAside")).toEqual([{ requestId: "r-bill" }]);
    expect(cells().map((c) => c[0])).toEqual(["Payment received"]);

    const section = screen.getByRole("region", { name: "Set aside on this computer" });
    expect(within(section).getByText("Bill A1-0042")).toBeTruthy();
    expect(within(section).getByText("Reason: Serial S1 already sold")).toBeTruthy();
  });

  it("shows the core's refusal in its words", async () => {
    await draw({ queue: { pending: 0, failed: 1, oldest: null } }, () => [STUCK_BILL], {
      "queue.setAside": () => {
        throw new BridgeError("Error", "This entry has already reached the office.");
      },
    });
    await act(async () => screen.getByRole("button", { name: "Set aside Bill A1-0042" }).click());
    await act(async () => within(screen.getByRole("alertdialog")).getByRole("button", { name: "OK" }).click());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("This entry has already reached the office.");
    expect(cells()).toHaveLength(1);
  });

  it.each([
    ["a viewer", "VIEWER"],
    ["a salesperson", "SALES"],
    ["a user with no role stored", null],
  ])("is not offered to %s", async (_, role) => {
    await draw({ userRole: role, queue: { pending: 0, failed: 1, oldest: null } }, () => [STUCK_BILL]);
    expect(cells()).toHaveLength(1);
    expect(screen.queryByRole("button", { name: /Set aside/ })).toBeNull();
  });

  it("an entry set aside is copied as laid-out text, or selected for Ctrl+C where the clipboard is closed", async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await draw({}, () => [], {}, () => [archived, { ...archived, requestId: "r-2", op: "customer.create", payload: "{broken" }]);
    const section = screen.getByRole("region", { name: "Set aside on this computer" });

    await act(async () => within(section).getByRole("button", { name: "Copy Bill A1-0042" }).click());
    expect(writeText).toHaveBeenCalledWith(`{\n  "invoiceNumber": "A1-0042",\n  "customerName": "Ravi"\n}`);
    expect(within(section).getByText("Copied.")).toBeTruthy();

    writeText.mockRejectedValue(new Error("denied"));
    await act(async () => within(section).getByRole("button", { name: "Copy Customer" }).click());
    await act(async () => new Promise<void>((done) => requestAnimationFrame(() => done())));
    const box = within(section).getByRole("textbox", { name: "The entry Customer as stored" }) as HTMLTextAreaElement;
    expect(box.value).toBe("{broken");
    expect(document.activeElement).toBe(box);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, "{broken".length]);
    expect(within(section).getByText("Selected — press Ctrl+C to copy.")).toBeTruthy();
    Reflect.deleteProperty(navigator, "clipboard");
  });
});

describe("a refused bill", () => {
  const drawWith = async (form: unknown) => {
    const go = vi.fn();
    const nav: NavApi = { go, arg: null, setGuard: () => {} };
    const till = await drawTill(
      { ...SIGNED_IN, queue: { pending: 0, failed: 1, oldest: null } },
      { "queue.list": (() => [STUCK_BILL]) as never, "queue.listSetAside": (() => []) as never, "records.issuedForm": (() => form) as never },
      <NavProvider value={nav}>
        <Queue />
      </NavProvider>,
      4,
    );
    await act(async () => screen.getByRole("button", { name: "Correct Bill A1-0042" }).click());
    await settle();
    return { go, till };
  };

  it("opens on the bill form as it was issued, to be sent again under its number", async () => {
    const { go, till } = await drawWith({ draftId: "d-1", customer: null, lines: [] });
    expect(till.callsOf("records.issuedForm")).toEqual([{ requestId: "r-bill" }]);
    expect(go).toHaveBeenCalledWith("/pos", { correct: "r-bill", number: "A1-0042" });
  });

  it("says so when this computer kept no form for it", async () => {
    const { go } = await drawWith(null);
    expect(go).not.toHaveBeenCalled();
    expect(screen.getByText(NO_FORM)).toBeTruthy();
  });
});

