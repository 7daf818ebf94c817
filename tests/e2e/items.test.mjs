// The items screen as a counter uses it: an item added with the line down is
// saved on this computer but not listed; once the line is back and a sync has
// pushed it and pulled it into the mirror, it is listed like any other.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { BUILD_DIR, ConsoleLog, adminCall, KOVO_BIN, Stack, launchBrowser, startProcess, startStandin, tempDir } from "./harness.mjs";

const SCREENS_DIR = join(BUILD_DIR, "e2e-screens");
// The probe runs every 20 s; a change of line shows within one round and a margin.
const PROBE_WAIT_MS = 45000;
const SAVED_HERE = "Saved on this computer. It will appear in the list once the internet is back.";
const NO_ITEMS = "No items on this computer. If this is a new install, wait for the first sync to finish.";
const NAME = "Tempered Glass 6.5 inch";

describe("the items screen", () => {
  const stack = new Stack();
  let page;
  let log;
  let admin;

  before(async () => {
    const standin = await startStandin(stack);
    admin = (path, body) => adminCall(standin, path, body);
    const data = await tempDir(stack, "kovo-e2e-items-");
    const args = ["serve", "--port", "0", "--data-dir", data, "--service-origin", standin.origin];
    const { match } = await startProcess(stack, "kovo serve", KOVO_BIN, args, /^(http:\/\/127\.0\.0\.1:\d+\/#key=[A-Za-z0-9_-]+)$/);
    const context = await launchBrowser(stack);
    page = await context.newPage();
    log = new ConsoleLog(page);
    page.on("pageerror", (e) => console.error("[page error]", e));
    await page.goto(match[1]);
    await mkdir(SCREENS_DIR, { recursive: true });

    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await log.waitForSession((s) => s.online === true);
    await page.getByLabel("Email or phone number").fill("owner@demo.test");
    await page.getByLabel("Password").fill(standin.password);
    await page.getByLabel("Password").press("Enter");
    await page.getByRole("navigation", { name: "Modules" }).waitFor();
    await log.waitForSession((s) => s.lastSyncAt !== null && !s.syncing, { timeoutMs: 60000 });
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
  });

  after(() => stack.closeAll());

  const rail = () => page.getByRole("navigation", { name: "Modules" });
  const bodyRows = () => page.locator(".items-table tbody tr:not(.spacer)");
  const search = () => page.getByLabel("Search", { exact: true });

  test("an item added offline is not listed until a sync has pushed it and pulled it back", async () => {
    const group = rail().locator(".rail-entry", { has: page.locator(".rail-label", { hasText: /^Items$/ }) });
    if ((await group.getAttribute("aria-expanded")) !== "true") await group.click();
    await rail().locator(".rail-item", { has: page.locator(".rail-label", { hasText: /^Item Details$/ }) }).click();
    await page.getByRole("heading", { name: "Items", level: 1 }).waitFor();
    await bodyRows().first().waitFor();
    assert.deepEqual(await page.locator(".items-table thead th").allTextContents(), ["Name", "Code", "Price", "GST %", "In stock"]);

    await admin("health", { up: false });
    await log.waitForSession((s) => s.online === false, { timeoutMs: PROBE_WAIT_MS });

    await page.getByRole("button", { name: "Add item" }).press("Enter");
    const form = page.getByRole("form", { name: "New item" });
    await form.waitFor();
    await page.keyboard.type(NAME);
    await page.getByLabel("Item code").fill("TG-65");
    // The demo company's units and codes, read when the form opened.
    const units = await page.getByLabel("Unit").locator("option").allTextContents();
    assert.equal(units[0], "PCS");
    assert.ok(units.length > 1, "the company's units are offered");
    const hsn = page.getByLabel("HSN / SAC");
    const coded = (await hsn.locator("option").allTextContents()).find((t) => / · \d+(\.\d+)?%/.test(t));
    assert.ok(coded, "a code with a GST rate");
    await hsn.selectOption({ label: coded });
    assert.equal(await page.getByLabel("GST %").inputValue(), coded.match(/ · (\d+(?:\.\d+)?)%/)[1]);
    await page.getByLabel("Selling price").fill("249");
    await page.getByLabel("Opening Stock").fill("12");
    await page.getByLabel("Opening Stock").press("Enter");

    const banner = page.getByText(SAVED_HERE);
    await banner.waitFor();
    assert.match(await banner.getAttribute("class"), /\bbanner warn\b/);
    assert.equal(await form.count(), 0);
    await page.getByTestId("queue-pill").getByText("1 waiting to sync", { exact: true }).waitFor();
    await search().fill(NAME);
    await page.getByText(NO_ITEMS).waitFor();

    await admin("health", { up: true });
    await log.waitForSession((s) => s.online === true && s.queue.pending === 0 && !s.syncing, { timeoutMs: PROBE_WAIT_MS });
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
    await bodyRows().first().waitFor();
    const cells = await bodyRows().first().locator("td").allTextContents();
    assert.deepEqual(cells.slice(0, 3), [NAME, "TG-65", "₹249.00"]);
    assert.match(cells[4], /^12\b/);

    // The list with a fresh form over it: what the counter sees.
    await search().fill("");
    await page.getByRole("button", { name: "Add item" }).click();
    await form.waitFor();
    await page.keyboard.type("Phone cover");
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: 1440, height: 1150 });
    const shot = join(SCREENS_DIR, "items.png");
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot}`);
    await page.setViewportSize(viewport);
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });
  });
});
