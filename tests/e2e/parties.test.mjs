// The parties screen as a counter uses it, by keyboard: a customer added with
// the line down is listed first as not synced and reaches the service when
// the line is back; a customer the service refuses keeps the form filled with
// the service's words.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { BUILD_DIR, ConsoleLog, adminCall, KOVO_BIN, Stack, launchBrowser, startProcess, startStandin, tempDir } from "./harness.mjs";

const SCREENS_DIR = join(BUILD_DIR, "e2e-screens");
// The probe runs every 20 s; a change of line shows within one round and a margin.
const PROBE_WAIT_MS = 45000;
const SAVED_HERE = "Saved on this computer and shown below as not synced. It reaches the server when the internet is back.";

describe("the parties screen", () => {
  const stack = new Stack();
  let page;
  let log;
  let admin;

  before(async () => {
    const standin = await startStandin(stack);
    admin = (path, body) => adminCall(standin, path, body);
    const data = await tempDir(stack, "kovo-e2e-parties-");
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
    await log.waitForSession((s) => s.lastSyncAt !== null && !s.syncing);
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
  });

  after(() => stack.closeAll());

  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el?.labels?.[0]?.textContent ?? el?.getAttribute("aria-label") ?? el?.textContent ?? null;
    });
  const bodyRows = () => page.locator(".parties-table tbody tr:not(.spacer)");
  const firstRowCells = () => bodyRows().first().locator("td").allTextContents();

  test("a customer added offline is listed first as not synced, and from the mirror once the line is back", async () => {
    await admin("health", { up: false });
    await log.waitForSession((s) => s.online === false, { timeoutMs: PROBE_WAIT_MS });

    // Ctrl+K, the filter, and the rail's entry by keyboard.
    await page.getByRole("banner").click();
    await page.keyboard.press("Control+K");
    await page.keyboard.type("parties");
    const entry = page
      .getByRole("navigation", { name: "Modules" })
      .locator(".rail-entry", { has: page.locator(".rail-label", { hasText: /^Parties$/ }) });
    await entry.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Parties", level: 1 }).waitFor();
    await bodyRows().first().waitFor();

    // From the search box: Tab to "Add customer", Enter opens the form on Name.
    await page.getByLabel("Search", { exact: true }).focus();
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Add customer");
    await page.keyboard.press("Enter");
    await page.getByRole("form", { name: "New customer" }).waitFor();
    assert.equal(await focused(), "Name");

    await page.keyboard.type("Meera Textiles");
    await page.keyboard.press("Tab");
    await page.keyboard.type("9000042424");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "GST Type");
    await page.keyboard.press("ArrowDown");
    await page.getByText("A registered party needs its GSTIN.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Save customer" }).isDisabled(), true);
    await page.keyboard.press("Tab");
    await page.keyboard.type("27aapfm1234k1zq");
    const gstin = page.getByLabel("GSTIN *");
    assert.equal(await gstin.inputValue(), "27AAPFM1234K1ZQ");
    await page.getByText("A registered party needs its GSTIN.").waitFor({ state: "detached" });
    await page.getByLabel("City").focus();
    await page.keyboard.type("Pune");
    await page.keyboard.press("Enter");

    const banner = page.getByText(SAVED_HERE);
    await banner.waitFor();
    assert.match(await banner.getAttribute("class"), /\bbanner warn\b/);
    assert.equal(await page.getByRole("form").count(), 0);
    assert.equal(await focused(), "Add customer");
    await page.getByTestId("queue-pill").getByText("1 waiting to sync", { exact: true }).waitFor();
    assert.deepEqual(await firstRowCells(), ["Meera Textiles · not synced", "9000042424", "27AAPFM1234K1ZQ", "Pune"]);
    assert.equal(await bodyRows().first().locator("td .muted").textContent(), " · not synced");

    // The list with the queued party under a fresh form: what the counter sees.
    await page.keyboard.press("Enter");
    await page.getByRole("form", { name: "New customer" }).waitFor();
    await page.keyboard.type("Walk-in Sunil");
    // The screen scrolls inside the shell: a taller window shows form, banner and list at once.
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: viewport.width, height: 1150 });
    const shot = join(SCREENS_DIR, "parties.png");
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot}`);
    await page.setViewportSize(viewport);
    await page.keyboard.press("Escape");
    await page.getByRole("form").waitFor({ state: "detached" });
    assert.equal(await focused(), "Add customer");

    await admin("health", { up: true });
    await log.waitForSession((s) => s.online === true && s.queue.pending === 0 && !s.syncing, { timeoutMs: PROBE_WAIT_MS });
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
    await page.getByLabel("Search", { exact: true }).fill("9000042424");
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll(".parties-table tbody tr:not(.spacer)");
      return rows.length === 1 && rows[0].querySelector("td")?.textContent === "Meera Textiles";
    });
    assert.deepEqual(await firstRowCells(), ["Meera Textiles", "9000042424", "27AAPFM1234K1ZQ", "Pune"]);
    await page.getByLabel("Search", { exact: true }).fill("");
  });

  test("a customer the service refuses keeps the form filled, with the service's words", async () => {
    await page.getByRole("button", { name: "Add customer" }).press("Enter");
    await page.getByRole("form", { name: "New customer" }).waitFor();
    await page.keyboard.type("Short Code Traders");
    await page.getByLabel("GST Type").selectOption("REGISTERED");
    await page.getByLabel("GSTIN *").focus();
    await page.keyboard.type("27abc");
    await page.keyboard.press("Enter");

    const refusal = page.getByRole("form").getByRole("alert");
    await refusal.waitFor({ timeout: 20000 });
    assert.match(await refusal.textContent(), /The GSTIN 27ABC must be 15 characters\./);
    assert.match(await refusal.getAttribute("class"), /\bbanner bad\b/);
    assert.equal(await page.getByLabel("Name").inputValue(), "Short Code Traders");
    assert.equal(await page.getByLabel("GSTIN *").inputValue(), "27ABC");
    assert.equal(await page.getByRole("button", { name: "Save customer" }).isEnabled(), true);
  });
});
