// Counter journeys through the shell, each on its own till and stand-in: what a
// signed-in till shows, the rail's filter, the framed report's address, the
// frame giving way while the line is down, who may ask for the checkout, the
// release check at the same version, and sign-out refused while work is owed.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ConsoleLog, adminCall, callBridge, KOVO_BIN, Stack, launchBrowser, startProcess, startStandin, tempDir } from "./harness.mjs";
import { checkA11y, railEntry, screenshot } from "./journey.mjs";

const COMPANY = "Shree Ganesh Mobiles & General Stores";
const NOT_REGISTERED = "Not registered — connect once to bill offline";
const OFFLINE_HEADING = "This screen needs the internet";
// The probe runs every 20 s; a change of line shows within one round and a margin.
const PROBE_WAIT_MS = 45000;


// A stand-in, `kovo serve` against it (the stand-in serving the checkout too)
// and a browser tab on the till, signed out.
async function openTill(stack) {
  const standin = await startStandin(stack);
  const data = await tempDir(stack, "kovo-e2e-journey-");
  const args = ["serve", "--port", "0", "--data-dir", data, "--service-origin", standin.origin, "--checkout-origin", standin.origin];
  const { match } = await startProcess(stack, "kovo serve", KOVO_BIN, args, /^(http:\/\/127\.0\.0\.1:\d+\/#key=[A-Za-z0-9_-]+)$/);
  const context = await launchBrowser(stack);
  const page = await context.newPage();
  const log = new ConsoleLog(page);
  page.on("pageerror", (e) => console.error("[page error]", e));
  await page.goto(match[1]);

  const admin = (path, body) => adminCall(standin, path, body);

  const rail = () => page.getByRole("navigation", { name: "Modules" });

  const signIn = async () => {
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await page.getByLabel("Email or phone number").fill("owner@demo.test");
    await page.getByLabel("Password").fill(standin.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await rail().waitFor();
  };

  const ask = (method, params = {}) => callBridge(page, method, params);

  return { standin, context, page, log, admin, rail, signIn, ask };
}

describe("a signed-in till", () => {
  const stack = new Stack();
  let till;

  before(async () => {
    till = await openTill(stack);
    const { page, log } = till;
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await log.waitForSession((s) => s.online === true);
    await page.getByText("This computer cannot reach the server").waitFor({ state: "detached" });
    await screenshot(page, "sign-in.png");
    await till.signIn();
  });

  after(() => stack.closeAll());

  const frameOf = (path) => till.page.locator(`iframe[title="${path}"]`);
  // A top-level entry of the rail by its exact label.
  const railEntry = (label) =>
    till.rail().locator(".rail-entry", { has: till.page.locator(".rail-label", { hasText: new RegExp(`^${label}$`) }) });

  test("after sign-in: POS under Sale is current and works offline, the company is in the foot, synced and registered", async () => {
    const { page, log, rail } = till;
    const sale = rail().locator(".rail-list > li", { has: page.locator(".rail-entry .rail-label", { hasText: /^Sale$/ }) });
    assert.equal(await railEntry("Sale").getAttribute("aria-expanded"), "true");
    const pos = sale.locator(".rail-item", { has: page.locator(".rail-label", { hasText: /^POS$/ }) });
    assert.equal(await pos.getAttribute("aria-current"), "page");
    // The mark reads "offline" and says, to a hover and to a screen reader, that it means works offline.
    const mark = pos.locator(".offline-mark");
    assert.equal(await mark.locator('[aria-hidden="true"]').textContent(), "offline");
    assert.equal(await mark.getAttribute("title"), "Works offline");
    assert.equal(await mark.locator(".sr-only").textContent(), "Works offline");
    assert.equal(await rail().locator(".rail-company").textContent(), COMPANY);

    await log.waitForSession((s) => s.seriesCode !== null && s.lastSyncAt !== null && !s.syncing);
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
    await page.getByText(NOT_REGISTERED).waitFor({ state: "detached" });

    await screenshot(page, "shell.png");
  });

  test("the rail filter 'gstr' leaves only Reports, open on its GST returns; Ctrl+K reaches the search box", async () => {
    const { page, rail } = till;
    const search = rail().getByRole("searchbox", { name: "Search menu" });
    await page.getByRole("banner").click();
    await page.keyboard.press("Control+K");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Search menu");

    await page.keyboard.type("gstr");
    const entries = rail().locator(".rail-list > li");
    await entries.nth(1).waitFor({ state: "detached" });
    assert.equal(await entries.count(), 1);
    const reports = entries.first().locator(".rail-entry");
    assert.equal(await reports.locator(".rail-label").textContent(), "Reports");
    assert.equal(await reports.getAttribute("aria-expanded"), "true");
    const lines = await entries.first().locator(".rail-sub > li").allTextContents();
    assert.deepEqual(lines, ["GST", "GSTR-1", "GSTR-2", "GSTR-3B", "GSTR-9"]);
    assert.equal(await entries.first().locator(".rail-heading").textContent(), "GST");

    await search.fill("");
    await rail().getByRole("button", { name: /Sync/ }).waitFor();
  });

  test("a framed page is addressed through the hand-over with its whole path, and lands there signed in", async () => {
    const { page, rail, standin } = till;
    await rail().getByRole("searchbox", { name: "Search menu" }).fill("");
    const cases = [
      { open: ["Reports", "GSTR-1"], path: "/reports/gst/gstr1", next: "%2Freports%2Fgst%2Fgstr1" },
      { open: ["Setup", "Settings"], path: "/setup?section=settings", next: "%2Fsetup%3Fsection%3Dsettings" },
    ];
    for (const { open, path, next } of cases) {
      const [group, item] = open;
      const groupButton = railEntry(group);
      if ((await groupButton.getAttribute("aria-expanded")) !== "true") await groupButton.click();
      await rail().locator(".rail-item", { has: page.locator(".rail-label", { hasText: new RegExp(`^${item}$`) }) }).click();

      const iframe = frameOf(path);
      await iframe.waitFor();
      const src = await iframe.getAttribute("src");
      const prefix = `${standin.origin}/native?next=${next}#nt=`;
      // The token itself is a secret: only its shape is checked, never printed.
      assert.ok(src.startsWith(prefix), `${path}: the frame's address does not start with ${prefix}`);
      assert.match(src.slice(prefix.length), /^[A-Za-z0-9%._~-]+$/, `${path}: the token part is empty or not encoded`);

      const framed = page.frameLocator(`iframe[title="${path}"]`);
      await framed.getByText("Signed in as").waitFor();
      assert.equal(await framed.locator("#path").textContent(), path);
      const frame = page.frames().find((f) => f !== page.mainFrame() && f.url().startsWith(`${standin.origin}/`));
      assert.equal(frame.url(), `${standin.origin}${path}`, "the token has left the framed page's address");
    }
  });

  test("only the service's own origin may ask for the checkout: one window and a reply, else nothing", async () => {
    const { page, context, rail, standin } = till;
    await rail().getByRole("searchbox", { name: "Search menu" }).fill("");
    await rail().getByRole("button", { name: /Home/ }).click();
    await page.frameLocator('iframe[title="/dashboard"]').getByText("Signed in as").waitFor();
    const framed = page.frames().find((f) => f !== page.mainFrame() && f.url().startsWith(`${standin.origin}/`));
    assert.ok(framed, "the framed page");

    // Counts the windows the shell asks the browser for, and notes each
    // request as it reaches the main window (after the shell's own listener).
    await page.evaluate(() => {
      const open = window.open.bind(window);
      window.__opened = 0;
      window.open = (...args) => {
        window.__opened += 1;
        return open(...args);
      };
      window.__asked = [];
      window.addEventListener("message", (e) => {
        if (e.data?.type === "kovo:open-window") window.__asked.push(e.origin);
      });
    });
    const checkout = `${standin.origin}/checkout/demo`;
    const requestPage = (origin) => `${origin}/test/checkout-request?url=${encodeURIComponent(checkout)}`;
    const other = standin.origin.replace("127.0.0.1", "localhost");
    assert.notEqual(other, standin.origin);

    const cases = [
      { from: standin.origin, opens: 1, reply: "Checkout opened" },
      { from: other, opens: 0, reply: "No reply yet" },
    ];
    for (const { from, opens, reply } of cases) {
      await framed.goto(requestPage(from));
      const before = await page.evaluate(() => ({ opened: window.__opened, asked: window.__asked.length }));
      const windows = [];
      const onPage = (p) => windows.push(p);
      context.on("page", onPage);
      await framed.getByRole("button", { name: "Pay now" }).click();
      await page.waitForFunction((n) => window.__asked.length > n, before.asked);
      if (opens > 0) await framed.getByText(reply).waitFor();
      const opened = await page.evaluate((n) => window.__opened - n, before.opened);
      assert.equal(opened, opens, `windows opened for a request from ${from}`);
      if (opens > 0) {
        while (windows.length < opens) await context.waitForEvent("page");
        await windows[0].waitForLoadState();
        assert.equal(windows[0].url(), checkout);
      }
      context.off("page", onPage);
      assert.equal(windows.length, opens, `checkout windows for a request from ${from}`);
      assert.equal(await framed.locator("#reply").textContent(), reply);
      for (const w of windows) await w.close();
    }
  });

  test("the release check at the running version shows no update pill", async () => {
    const { page, rail, admin, standin } = till;
    const version = (await rail().locator(".pill").textContent()).replace(/^v/, "");
    await admin("release", { version });
    const checked = page.waitForResponse((r) => r.url().startsWith(`${standin.origin}/api/v1/app-releases`));
    await page.reload();
    const response = await checked;
    assert.equal((await response.json()).windows.version, version);
    await rail().waitFor();
    await page.getByTestId("queue-pill").waitFor();
    // Let the answer reach the bar before looking.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.getByRole("button", { name: /^Update to / }).count(), 0);
  });
});

describe("a framed page while the line is down", () => {
  const stack = new Stack();
  let till;

  before(async () => {
    till = await openTill(stack);
    await till.signIn();
  });

  after(() => stack.closeAll());

  test("the frame gives way to the offline card when the probe finds the service gone, and comes back with it", async () => {
    const { page, rail, admin } = till;
    await rail().getByRole("button", { name: /Home/ }).click();
    const framed = page.frameLocator('iframe[title="/dashboard"]');
    await framed.getByText("Signed in as").waitFor();

    await admin("health", { up: false });
    await page.getByRole("heading", { name: OFFLINE_HEADING }).waitFor({ timeout: PROBE_WAIT_MS });
    await page.getByRole("banner").getByText("Working offline", { exact: true }).waitFor();
    assert.equal(await page.locator("iframe").count(), 0);

    await admin("health", { up: true });
    await framed.getByText("Signed in as").waitFor({ timeout: PROBE_WAIT_MS });
    assert.equal(await framed.locator("#path").textContent(), "/dashboard");
    assert.equal(await page.getByRole("heading", { name: OFFLINE_HEADING }).count(), 0);
  });
});

describe("signing out with work still owed", () => {
  const stack = new Stack();
  let till;

  before(async () => {
    till = await openTill(stack);
    await till.signIn();
  });

  after(() => stack.closeAll());

  test("one queued entry refuses sign-out with the count and keeps the till signed in", async () => {
    const { page, log, rail, admin, ask } = till;
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
    await admin("health", { up: false });
    await log.waitForSession((s) => s.online === false, { timeoutMs: PROBE_WAIT_MS });

    const saved = await ask("records.saveQuickCustomer", { customer: { customerName: "Walk-in Ravi", phone: "9876512345" } });
    assert.ok(saved.result, `the save was refused: ${JSON.stringify(saved.error)}`);
    await page.getByTestId("queue-pill").getByText("1 waiting to sync", { exact: true }).waitFor();

    await page.getByRole("button", { name: "Sign out" }).click();
    const refusal = page.getByRole("banner").getByRole("alert");
    await refusal.waitFor();
    assert.equal(await refusal.textContent(), "1 unsynced entry would be lost. Connect to the internet and let the queue empty first.");
    assert.match(await refusal.getAttribute("class"), /\bbad\b/);
    await rail().waitFor();
    assert.equal(await page.getByRole("heading", { name: "Sign in to Kovo" }).count(), 0);
  });

  test("by keyboard at 1366 × 768 the refusal reads whole and follows the queue down to gone", async () => {
    const { page, log, admin, ask } = till;
    await page.setViewportSize({ width: 1366, height: 768 });
    const bar = page.getByRole("banner");
    const refusal = bar.getByRole("alert");
    const lost = (n) => `${n} unsynced ${n === 1 ? "entry" : "entries"} would be lost. Connect to the internet and let the queue empty first.`;

    // A second entry queued offline: the refusal still showing counts it.
    const item = await ask("records.saveItem", { item: { name: "Loose Jaggery 1kg", sellingPrice: 60, taxRate: 0 } });
    assert.ok(item.result, `the save was refused: ${JSON.stringify(item.error)}`);
    await refusal.getByText(lost(2), { exact: true }).waitFor();

    // Pressed again by keyboard: refused again, in the same words.
    const signOut = bar.getByRole("button", { name: "Sign out" });
    await signOut.focus();
    await page.keyboard.press("Enter");
    await refusal.getByText(lost(2), { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Sign out");
    // Whole: nothing cut, inside the bar, and the bar no taller than its one row.
    const fit = await refusal.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const header = el.closest("header").getBoundingClientRect();
      return {
        clipped: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight,
        inside: box.top >= header.top && box.bottom <= header.bottom && box.right <= window.innerWidth,
        barHeight: header.height,
      };
    });
    assert.deepEqual({ ...fit, barHeight: undefined }, { clipped: false, inside: true, barHeight: undefined });
    await screenshot(page, "sign-out-refused.png", { clip: { x: 0, y: 0, width: 1366, height: 120 } });

    // The line back: the customer goes, the item is refused and stays owed.
    await admin("refuse-ops", { op: "item.*", error: "Item master is locked." });
    await admin("health", { up: true });
    await log.waitForSession((s) => s.online && !s.syncing && s.queue.pending + s.queue.failed === 1, { timeoutMs: PROBE_WAIT_MS });
    await refusal.getByText(lost(1), { exact: true }).waitFor();
    await checkA11y(page, "the refusal counting one entry");

    // Let through and sent again from the Sync screen, by keyboard: nothing owed, the refusal gone.
    await admin("clear");
    await railEntry(page, "Sync").focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Sync now" }).focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor({ timeout: 30000 });
    assert.equal(await refusal.count(), 0);
    // The two lines fitted the bar's own height: it is no shorter without them.
    assert.equal(await bar.evaluate((el) => el.getBoundingClientRect().height), fit.barHeight);
    await checkA11y(page, "the queue emptied");
  });
});
