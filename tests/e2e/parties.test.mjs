// The parties screen as a counter uses it, by keyboard: a customer added with
// the line down is listed first as not synced and reaches the service when
// the line is back; a customer the service refuses keeps the form filled with
// the service's words.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack } from "./harness.mjs";
import { filterRail, openByKeyboard, railEntry, screenshot, setLine, signedInTill } from "./journey.mjs";
const SAVED_HERE = "Saved on this computer and shown below as not synced. It reaches the server when the internet is back.";

describe("the parties screen", () => {
  const stack = new Stack();
  let page;
  let log;
  let till;

  before(async () => {
    till = await signedInTill(stack);
    ({ page, log } = till);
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
    await setLine(till, false);

    // Ctrl+K, the filter, and the rail's entry by keyboard.
    await filterRail(page, "parties");
    await openByKeyboard(page, railEntry(page, "Parties"));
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
    await page.keyboard.type("27aapfm1234k1z2");
    const gstin = page.getByLabel("GSTIN *");
    assert.equal(await gstin.inputValue(), "27AAPFM1234K1Z2");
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
    assert.deepEqual(await firstRowCells(), ["Meera Textiles · not synced", "9000042424", "27AAPFM1234K1Z2", "Pune"]);
    assert.equal(await bodyRows().first().locator("td .muted").textContent(), " · not synced");

    // The list with the queued party under a fresh form: what the counter sees.
    await page.keyboard.press("Enter");
    await page.getByRole("form", { name: "New customer" }).waitFor();
    await page.keyboard.type("Walk-in Sunil");
    // The screen scrolls inside the shell: a taller window shows form, banner and list at once.
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: viewport.width, height: 1150 });
    await screenshot(page, "parties.png");
    await page.setViewportSize(viewport);
    await page.keyboard.press("Escape");
    await page.getByRole("form").waitFor({ state: "detached" });
    assert.equal(await focused(), "Add customer");

    await setLine(till, true, { settled: true });
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
    await page.getByLabel("Search", { exact: true }).fill("9000042424");
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll(".parties-table tbody tr:not(.spacer)");
      return rows.length === 1 && rows[0].querySelector("td")?.textContent === "Meera Textiles";
    });
    assert.deepEqual(await firstRowCells(), ["Meera Textiles", "9000042424", "27AAPFM1234K1Z2", "Pune"]);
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
