// The invoices screen as a counter uses it: opened from the rail, a customer
// searched, the overdue bills shown, a bill opened by keyboard with its
// lines, its PDF fetched from the service, drawn in the page and saved under
// its number; with the line down the PDF button says it needs the internet.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack } from "./harness.mjs";
import { openByKeyboard, railItem, screenshot, setLine, signedInTill } from "./journey.mjs";

describe("the invoices screen", () => {
  const stack = new Stack();
  let page;
  let log;
  let till;

  before(async () => {
    till = await signedInTill(stack);
    ({ page, log } = till);
  });

  after(() => stack.closeAll());

  const bills = () => page.getByRole("table", { name: "Bills" }).locator("tbody tr");
  const column = (n) => bills().locator(`td:nth-child(${n})`).allTextContents();
  const panel = () => page.getByRole("region", { name: /^Bill / });

  test("a customer's overdue bill opened by keyboard, its lines and its PDF, then the line down", async () => {
    // From the rail: Sale › Sale Invoices, by keyboard.
    await openByKeyboard(page, railItem(page, "Sale Invoices"));
    await page.getByRole("heading", { name: "Invoices", level: 1 }).waitFor();
    await bills().first().waitFor();
    const totals = await page.locator(".invoices-totals > span").allTextContents();
    assert.match(totals[0], /^\d[\d,]* bills on this computer$/);
    assert.match(totals[1], /^₹[\d,]+\.\d\d billed · ₹[\d,]+\.\d\d due$/);
    assert.equal(await bills().count(), 300, "the 300 newest of the demo's bills");

    // A customer by part of the name, in lower case.
    const customer = (await column(3))[0];
    const needle = customer.slice(0, Math.min(6, customer.length)).toLowerCase();
    await page.getByLabel("Search", { exact: true }).fill(needle);
    await page.waitForFunction(
      (n) => {
        const cells = [...document.querySelectorAll('table[aria-label="Bills"] tbody tr td:nth-child(3)')];
        return cells.length > 0 && cells.length < 300 && cells.every((c) => c.textContent.toLowerCase().includes(n));
      },
      needle,
    );

    // Overdue only: every row wears the red pill. If this customer owes
    // nothing overdue, the search is widened to every customer.
    await page.getByLabel("Show").selectOption({ label: "Overdue" });
    await page.waitForFunction(() => {
      const pills = [...document.querySelectorAll('table[aria-label="Bills"] tbody tr td:nth-child(4)')];
      return pills.every((p) => p.textContent === "Overdue") && (pills.length > 0 || document.querySelector(".invoices-empty"));
    });
    if ((await bills().count()) === 0) {
      await page.getByLabel("Search", { exact: true }).fill("");
      await bills().first().waitFor();
    }
    for (const pill of await column(4)) assert.equal(pill, "Overdue");
    assert.equal(await bills().first().locator(".chip").getAttribute("class"), "chip bad");

    // Tab from Show lands on the first bill; Enter opens it and the PDF button takes the focus.
    await page.getByLabel("Show").focus();
    await page.keyboard.press("Tab");
    const number = (await column(1))[0];
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "TR");
    await page.keyboard.press("Enter");
    await panel().waitFor();
    assert.equal(await panel().getAttribute("aria-label"), `Bill ${number}`);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Download PDF");
    const lines = panel().getByRole("table", { name: "Lines" }).locator("tbody tr");
    await lines.first().waitFor();
    const first = await lines.first().locator("td").allTextContents();
    assert.equal(first[0], "1");
    assert.match(first[3], /^₹[\d,]+\.\d\d$/);
    const figures = await panel().locator("dt").allTextContents();
    assert.deepEqual(figures, ["Total", "Paid", "Due"]);

    // The PDF from the service, drawn into canvases (no frame), saved under the bill's number.
    await page.keyboard.press("Enter");
    const pdf = page.getByRole("region", { name: `${number} PDF` });
    await pdf.locator("canvas").first().waitFor({ timeout: 30000 });
    await page.waitForFunction(() => document.querySelector(".bill-pdf-pages")?.dataset.state === "drawn");
    assert.equal(await page.locator("iframe, object, embed").count(), 0);
    // The focus came back to the button, now "Save PDF": Enter saves.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Save PDF");
    const download = page.waitForEvent("download");
    await page.keyboard.press("Enter");
    assert.equal((await download).suggestedFilename(), `${number}.pdf`);

    const viewport = page.viewportSize();
    await page.setViewportSize({ width: viewport.width, height: 1100 });
    await screenshot(page, "invoices.png");
    await page.setViewportSize(viewport);

    // Escape closes the panel and the row has the focus again.
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "TR");

    // The line down: the list and the lines still work; the PDF needs the internet.
    await setLine(till, false);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await panel().waitFor();
    const button = panel().getByRole("button", { name: "PDF needs internet" });
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.getAttribute("title"), "Needs a connection");
    await lines.first().waitFor();
    await setLine(till, true, { wait: false });
  });

  // A till that has synced and lists nothing has found no match: it does not
  // say it has never synced.
  test("a search that finds nothing says so by its words", async () => {
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    await page.getByLabel("Search", { exact: true }).focus();
    await page.keyboard.press("ControlOrMeta+a");
    await page.keyboard.type("zz no such bill");
    await page.locator(".invoices-empty").getByText("No overdue bill matches “zz no such bill”.", { exact: true }).waitFor();
    await page.keyboard.press("Tab");
    assert.equal(await page.getByLabel("Show").evaluate((e) => e === document.activeElement), true);
    await page.keyboard.press("Home");
    await page.locator(".invoices-empty").getByText("No bill matches “zz no such bill”.", { exact: true }).waitFor();
    assert.equal(await bills().count(), 0);
    await screenshot(page, "invoices-no-match.png");
  });
});
