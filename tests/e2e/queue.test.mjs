// The sync screen as the owner uses it: entries the service keeps refusing
// are parked and shown stuck with the service's reason, an entry damaged on
// this computer is listed all the same, sign-out is refused while anything is
// owed, and each stuck entry set aside leaves the queue for the list of
// entries kept on this computer, after which sign-out goes through.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall, callBridge, launchBrowser, startServe, startStandin, tempDir } from "./harness.mjs";
import { openPage, railEntry, screenshot } from "./journey.mjs";

const REASON = "A customer with this phone number already exists.";
const DAMAGED = "This entry is damaged on this computer and cannot be sent.";
const run = promisify(execFile);

describe("the sync screen", () => {
  const stack = new Stack();
  let standin;
  let context;
  let page;
  let log;

  const open = async (url) => {
    ({ page, log } = await openPage(context, url));
    // A till restarted on its data folder keeps its sign-in; a fresh one asks.
    const first = await log.waitForSession((s) => s.ready === true && s.online === true);
    if (!first.signedIn) {
      await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
      await page.getByLabel("Email or phone number").fill("owner@demo.test");
      await page.getByLabel("Password").fill(standin.password);
      await page.getByLabel("Password").press("Enter");
    }
    await page.getByRole("navigation", { name: "Modules" }).waitFor();
  };

  const call = async (method, params = {}) => {
    const reply = await callBridge(page, method, params);
    assert.equal(reply.error, undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };

  const bodyRows = () => page.locator(".queue-table tbody tr:not(.spacer)");
  const rowOf = (what, reference) =>
    bodyRows().filter({ has: page.locator("td:nth-child(1)", { hasText: new RegExp(`^${what}$`) }) }).filter({
      has: page.locator("td:nth-child(2)", { hasText: new RegExp(`^${reference}$`) }),
    });

  let serve;
  let data;
  before(async () => {
    standin = await startStandin(stack);
    data = await tempDir(stack, "kovo-e2e-queue-");
    serve = await startServe(stack, standin.origin, { dataDir: data });
    context = await launchBrowser(stack);
    await open(serve.url);
    await log.waitForSession((s) => s.lastSyncAt !== null && !s.syncing);
  });

  after(() => stack.closeAll());

  test("refused entries park as stuck, a damaged one is listed, sign-out waits until each is set aside", async () => {
    await adminCall(standin, "refuse-ops", { op: "customer.create", error: REASON });
    for (const [customerName, phone] of [
      ["Kiran Stores", "9000011111"],
      ["Lakshmi Traders", "9000022222"],
    ]) {
      await call("records.saveCustomer", { customer: { customerName, phone } });
    }
    // Each sync sends a waiting entry once; the fifth refusal parks it.
    for (let i = 0; i < 12; i++) {
      const rows = await call("queue.list");
      if (rows.length === 2 && rows.every((r) => r.status === "failed")) break;
      await call("session.sync");
    }
    const parked = await call("queue.list");
    assert.deepEqual(
      parked.map((r) => [r.op, r.status, r.attempts, r.lastError]),
      [
        ["customer.create", "failed", 5, REASON],
        ["customer.create", "failed", 5, REASON],
      ],
    );

    // An entry damaged on disk, written while the till is stopped.
    const { dbPath } = await call("app.info");
    await page.close();
    await new Promise((done) => {
      serve.child.once("exit", done);
      serve.child.kill("SIGTERM");
    });
    const writtenAt = new Date().toISOString();
    await run("sqlite3", [
      dbPath,
      `INSERT INTO outbox (request_id, op, payload, created_at, attempts, status) VALUES ('damaged-1', 'item.create', '{"name":"Half-writ', '${writtenAt}', 0, 'pending');`,
    ]);
    serve = await startServe(stack, standin.origin, { dataDir: data });
    await open(serve.url);

    // Signing out now would lose three entries: the till refuses.
    await page.getByRole("banner").getByRole("button", { name: "Sign out" }).click();
    const refusal = page.getByRole("banner").getByRole("alert");
    await refusal.getByText(/^3 unsynced entries would be lost\./).waitFor();

    await railEntry(page, "Sync").click();
    await page.getByRole("heading", { name: "Sync", level: 1 }).waitFor();
    // A sync parks the damaged entry at once: it can never be sent.
    const now = await log.waitForSession((s) => s.online && !s.syncing);
    if (now.queue.failed < 3) await page.getByRole("button", { name: "Sync now" }).click();
    await log.waitForSession((s) => s.queue.failed === 3 && !s.syncing, { timeoutMs: 30000 });

    const kiran = rowOf("Customer", "Kiran Stores");
    await kiran.getByText(`Stuck — ${REASON}`, { exact: true }).waitFor();
    const [what, reference, made, tries, state, action] = await kiran.locator("td").allTextContents();
    assert.deepEqual([what, reference, tries, state, action], ["Customer", "Kiran Stores", "5", `Stuck — ${REASON}`, "Set aside"]);
    assert.match(made, /^(just now|\d+ min ago)$/);
    assert.equal(await kiran.locator(".chip").getAttribute("title"), REASON);
    const damaged = rowOf("Item", "");
    await damaged.getByText(`Stuck — ${DAMAGED}`, { exact: true }).waitFor();
    assert.deepEqual(
      (await bodyRows().locator("td:nth-child(2)").allTextContents()),
      ["Kiran Stores", "Lakshmi Traders", ""],
      "oldest first",
    );
    await page.getByText("Retry 3 stuck", { exact: true }).waitFor();
    await page.getByText(/^A stuck entry was refused by the server five times/).waitFor();

    // By keyboard: the row's button, the question naming the entry, then OK.
    await kiran.getByRole("button", { name: "Set aside Customer Kiran Stores" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog");
    await dialog
      .getByText(
        /^Set aside the Customer Kiran Stores made (just now|\d+ min ago)\? It will no longer be sent; it stays on this computer under “Set aside on this computer”\.$/,
      )
      .waitFor();
    await dialog.getByRole("button", { name: "OK" }).click();
    await kiran.waitFor({ state: "detached" });
    const kept = page.getByRole("region", { name: "Set aside on this computer" });
    const kiranKept = kept.getByRole("listitem").filter({ hasText: "Customer Kiran Stores" });
    await kiranKept.getByText(`Reason: ${REASON}`).waitFor();
    await kiranKept.getByRole("button", { name: "Show the entry" }).click();
    const text = await kiranKept.getByRole("textbox").inputValue();
    assert.equal(JSON.parse(text).customerName, "Kiran Stores");
    assert.match(text, /\n {2}"customerName": "Kiran Stores"/, "laid out for reading");
    await log.waitForSession((s) => s.queue.failed === 2);
    await page.getByText("Retry 2 stuck", { exact: true }).waitFor();

    await screenshot(page, "queue.png", { fullPage: true });

    for (const name of ["Set aside Customer Lakshmi Traders", "Set aside Item"]) {
      await page.getByRole("button", { name, exact: true }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "OK" }).click();
      await page.getByRole("alertdialog").waitFor({ state: "detached" });
    }
    await page.getByText("Nothing waiting. Everything entered on this computer has reached the office.").waitFor();
    assert.equal(await page.getByRole("button", { name: /^Retry/ }).count(), 0);
    assert.equal(await kept.getByRole("listitem").count(), 3);
    // The damaged entry is kept exactly as it was stored.
    const damagedKept = kept.getByRole("listitem").filter({ hasText: `Reason: ${DAMAGED}` });
    await damagedKept.getByRole("button", { name: "Show the entry" }).click();
    assert.equal(await damagedKept.getByRole("textbox").inputValue(), '{"name":"Half-writ');
    await page.getByRole("banner").getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
  });
});
