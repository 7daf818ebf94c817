// The stock screen as a counter uses it: a physical count of one godown made
// with the line down, one item counted, then hidden by the search while a
// second is counted; both lines go in the one queued count, and once the
// line is back the stock list shows the figures the counts made.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack } from "./harness.mjs";
import { filterRail, openByKeyboard, railItem, screenshot, setLine, signedInTill } from "./journey.mjs";

describe("the stock screen", () => {
  const stack = new Stack();
  let page;
  let log;
  let till;
  let standin;

  before(async () => {
    till = await signedInTill(stack);
    ({ page, log, standin } = till);
  });

  after(() => stack.closeAll());

  const sheet = () => page.getByRole("region", { name: "Physical count" });
  const sheetRows = () => sheet().locator(".stock-sheet tbody tr");
  const stockRows = () => page.locator(".stock-table tbody tr:not(.spacer)");
  // "12 pcs" → 12
  const figure = (text) => Number(text.trim().split(/\s+/)[0]);

  test("a count made offline, one line hidden by the search, applies both lines once the line is back", async () => {
    // Ctrl+K, the filter, and the rail's entry by keyboard.
    await filterRail(page, "stock on hand");
    await openByKeyboard(page, railItem(page, "Stock on hand"));
    await page.getByRole("heading", { name: "Stock", level: 1 }).waitFor();
    await stockRows().first().waitFor();

    const count = page.getByRole("button", { name: "Physical count" });
    assert.equal(await count.isDisabled(), true);
    assert.equal(await count.getAttribute("title"), "Choose a godown to count in");
    await page.getByLabel("Godown").selectOption({ label: "Main Shop" });
    await page.waitForFunction(() => !document.querySelector(".stock-bar button")?.disabled);
    assert.equal(await count.getAttribute("title"), "Count what is physically on the shelf");

    await setLine(till, false);

    await count.press("Enter");
    await sheetRows().first().waitFor();
    // Two items of the sheet, and what the system says of each.
    const pick = async (i) => {
      const cells = sheetRows().nth(i).locator("td");
      const item = await cells.nth(0).evaluate((td) => td.firstChild.textContent);
      return { name: item, system: figure(await cells.nth(1).textContent()) };
    };
    const first = await pick(0);
    // One that stays above 0 when counted one short, so the godown still lists it.
    let second = await pick(1);
    for (let i = 2; second.system < 2; i++) second = await pick(i);
    assert.notEqual(first.name, second.name);

    // The Find item box has the focus; Tab past Reason and Notes to the first Counted box.
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.labels?.[0]?.textContent);
    assert.equal(await focused(), "Find item");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
    assert.equal(await focused(), `Counted ${first.name}`);
    const difference = (name) => sheet().locator("tr", { has: page.getByLabel(`Counted ${name}`, { exact: true }) }).locator("td").nth(3);
    // A minus typed stays and is refused in words, never counted as 5.
    await page.keyboard.type("-5");
    assert.equal(await difference(first.name).textContent(), "A count cannot be below 0.");
    await page.getByText(`A count cannot be below 0; mend ${first.name} to save.`, { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: /^Save count/ }).isDisabled(), true);
    await screenshot(page, "stock-count-below-zero.png");
    // A count no godown holds, as the core would refuse it.
    await page.keyboard.press("Control+a");
    await page.keyboard.type("99999999999");
    assert.equal(await difference(first.name).textContent(), "A count must be at most 1,00,00,000.");
    await page.getByText(`A count must be at most 1,00,00,000; mend ${first.name} to save.`, { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: /^Save count/ }).isDisabled(), true);
    await screenshot(page, "stock-count-past-bound.png");
    await page.keyboard.press("Control+a");
    await page.keyboard.type(String(first.system + 2));
    assert.equal(await difference(first.name).textContent(), "+2");

    // The search hides the first item; its count stays and will be saved.
    await page.getByLabel("Find item").fill(second.name);
    await page.waitForFunction((name) => {
      const names = [...document.querySelectorAll(".stock-sheet tbody tr td:first-child")].map((td) => td.firstChild?.textContent);
      return names.length > 0 && !names.includes(name);
    }, first.name);
    const secondBox = page.getByLabel(`Counted ${second.name}`, { exact: true });
    await secondBox.focus();
    const counted = second.system - 1;
    await page.keyboard.type(String(counted));
    const save = page.getByRole("button", { name: /^Save count/ });
    assert.equal(await save.textContent(), "Save count (2 lines, 1 not shown)");
    await page.getByText(`Counted but not shown by the search, and saved with the rest: ${first.name}.`).waitFor();
    await page.getByLabel("Notes").fill("Shelf check");

    const viewport = page.viewportSize();
    await page.setViewportSize({ width: viewport.width, height: 1000 });
    await screenshot(page, "stock.png");
    await page.setViewportSize(viewport);

    await save.click();
    const banner = page.getByText("2 lines saved on this computer. They will apply when the internet is back.");
    await banner.waitFor();
    assert.match(await banner.getAttribute("class"), /\bbanner warn\b/);
    assert.equal(await sheet().count(), 0);
    await page.getByTestId("queue-pill").getByText("1 waiting to sync", { exact: true }).waitFor();

    await setLine(till, true, { settled: true });
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();

    // One op, applied once.
    const answer = await fetch(`${standin.origin}/__admin/counters`, { headers: { "X-Admin-Key": standin.adminKey } });
    assert.equal(answer.status, 200);
    const counters = await answer.json();
    assert.deepEqual(Object.values(counters.applied), [1]);

    // Both lines moved the godown's stock: the list, read again after the sync, says so.
    const onHand = async (name) => {
      await page.getByLabel("Search", { exact: true }).fill(name);
      const row = stockRows().filter({ has: page.locator("td:first-child", { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });
      await row.first().waitFor();
      return figure(await row.first().locator("td").nth(3).textContent());
    };
    const expectFigure = async (name, want) => {
      const deadline = Date.now() + 15000;
      let got;
      while (Date.now() < deadline) {
        got = await onHand(name);
        if (got === want) return;
        await page.waitForTimeout(300);
      }
      assert.equal(got, want, `${name} on hand`);
    };
    await expectFigure(first.name, first.system + 2);
    await expectFigure(second.name, counted);
  });

  test("one item counted with the line up reads in the singular", async () => {
    // The list still searched down to the second item of the count above.
    const shown = await stockRows().count();
    assert.equal(shown, 1, "the search shows the one item, so the total must read in the singular");
    const items = await page.locator(".stock-totals > span").first().textContent();
    assert.equal(items, shown === 1 ? "1 item" : `${shown} items`);

    await page.getByRole("button", { name: "Physical count" }).press("Enter");
    await sheetRows().first().waitFor();
    const name = await sheetRows().first().locator("td").first().evaluate((td) => td.firstChild.textContent);
    const system = figure(await sheetRows().first().locator("td").nth(1).textContent());
    await page.getByLabel(`Counted ${name}`, { exact: true }).focus();
    await page.keyboard.type(String(system + 1));
    const save = page.getByRole("button", { name: /^Save count/ });
    assert.equal(await save.textContent(), "Save count (1 line)");
    await save.press("Enter");
    const banner = page.getByText("1 line counted.", { exact: true });
    await banner.waitFor({ timeout: 15000 });
    assert.match(await banner.getAttribute("class"), /\bbanner ok\b/);
    await screenshot(page, "stock-one-line.png");
  });
});
