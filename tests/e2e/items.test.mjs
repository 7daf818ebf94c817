// The items screen as a counter uses it: an item added with the line down is
// saved on this computer but not listed; once the line is back and a sync has
// pushed it and pulled it into the mirror, it is listed like any other. What
// cannot be right is refused in words before anything is queued.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack } from "./harness.mjs";
import { openScreen, screenshot, setLine, signedInTill } from "./journey.mjs";
const SAVED_HERE = "Saved on this computer. It will appear in the list once the internet is back.";
const NO_ITEMS = "No items on this computer. If this is a new install, wait for the first sync to finish.";
const NAME = "Tempered Glass 6.5 inch";

describe("the items screen", () => {
  const stack = new Stack();
  let page;
  let log;
  let till;

  before(async () => {
    till = await signedInTill(stack, { syncTimeoutMs: 60000 });
    ({ page, log } = till);
  });

  after(() => stack.closeAll());

  const bodyRows = () => page.locator(".items-table tbody tr:not(.spacer)");
  const search = () => page.getByLabel("Search", { exact: true });

  test("an item added offline is not listed until a sync has pushed it and pulled it back", async () => {
    await openScreen(page, "Items", "Item Details");
    await page.getByRole("heading", { name: "Items", level: 1 }).waitFor();
    await bodyRows().first().waitFor();
    assert.deepEqual(await page.locator(".items-table thead th").allTextContents(), ["Name", "Code", "Price", "GST %", "In stock"]);

    await setLine(till, false);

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

    await setLine(till, true, { settled: true });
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
    await screenshot(page, "items.png");
    await page.setViewportSize(viewport);
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });
  });

  test("a name past 100 characters and a negative opening stock are refused in words, by keyboard", async () => {
    await page.getByRole("button", { name: "Add item" }).press("Enter");
    const form = page.getByRole("form", { name: "New item" });
    await form.waitFor();
    const hint = (label) => form.locator(".field", { has: page.getByLabel(label, { exact: true }) }).locator(".field-error");
    // Said as typed: typing more cannot mend it.
    await page.keyboard.type("x".repeat(101));
    await hint("Name").getByText("A name can be at most 100 characters; this one has 101.", { exact: true }).waitFor();
    // A price no shop means: said as it is typed.
    await page.getByLabel("Selling price").focus();
    await page.keyboard.type("99999999999");
    await hint("Selling price").getByText("Selling price must be at most ₹10,00,00,000.", { exact: true }).waitFor();
    await page.getByLabel("Opening Stock").fill("-5");
    await page.getByLabel("Opening Stock").press("Enter");
    // On save: nothing sent, each box says why, the first takes the focus.
    await hint("Opening Stock").getByText("The opening stock cannot be below 0.", { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.labels?.[0]?.textContent), "Name");
    await screenshot(page, "items-refused-fields.png", { fullPage: true });
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });
  });
});
