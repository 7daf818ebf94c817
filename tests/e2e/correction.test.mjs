// A bill the office refuses, corrected the way a cashier does it, keyboard
// only: from the issued view (Ctrl+E) the bill opens on the form as it was
// issued, its number and date fixed; the rate is mended and Ctrl+Enter sends
// it again; it lands under the same number, once. Then the same from the
// Sync screen's "Correct" on a refused bill.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall, callBridge } from "./harness.mjs";
import { PERSON_MS, rail, screenshot, signedInTill, syncIdle } from "./journey.mjs";

const FLOOR = "The rate of an item on this bill is below its floor price.";

describe("a refused bill corrected under its own number", () => {
  const stack = new Stack();
  let till;
  let page;
  let item; // an item with a barcode and stock in the default godown
  let customer;

  const ask = async (method, params = {}) => {
    const reply = await callBridge(page, method, params);
    assert.ok(reply.result !== undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };
  const queuedBills = async () => (await ask("queue.list")).filter((r) => r.op === "invoice.create");
  const officeBills = async (number) => (await ask("api.get", { path: `/invoices/search?limit=200&q=${encodeURIComponent(number)}` })).filter((b) => b.invoiceNumber === number);
  const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "");
  const heading = async () => (await page.getByRole("heading", { level: 1 }).textContent()).trim();

  // A bill of one item at `rate`, issued with Ctrl+Enter while the office refuses bills: its number.
  const issueRefused = async (rate) => {
    await adminCall(till.standin, "refuse-ops", { op: "invoice.create", error: FLOOR });
    await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder") === "Search name, phone or GSTIN…");
    await page.keyboard.type(customer.name, { delay: PERSON_MS });
    await page.getByRole("option", { name: new RegExp(customer.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.locator(".customer-name", { hasText: customer.name }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Add item");
    await page.keyboard.type(item.barcode, { delay: 0 });
    await page.keyboard.press("Enter");
    await page.getByLabel("Rate, line 1").waitFor();
    await page.getByLabel("Rate, line 1").focus();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(String(rate), { delay: PERSON_MS });
    await syncIdle(page);
    await page.keyboard.press("Control+Enter");
    await page.getByText("Refused — see Sync", { exact: true }).waitFor({ timeout: 20000 });
    return heading();
  };

  // On the form reopened for `number`: the rate mended, the fault gone, sent again.
  const correctAndSend = async (number, rate) => {
    await page.getByRole("heading", { name: `Correct ${number}` }).waitFor();
    assert.equal(await page.getByLabel("Invoice no.").inputValue(), number);
    await page.getByLabel("Rate, line 1").focus();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(String(rate), { delay: PERSON_MS });
    await adminCall(till.standin, "clear", {});
    await syncIdle(page);
    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { name: number, level: 1 }).waitFor();
    await page.getByText("Synced", { exact: true }).waitFor({ timeout: 30000 });
  };

  before(async () => {
    till = await signedInTill(stack, { viewport: { width: 1366, height: 768 }, syncTimeoutMs: 60000 });
    ({ page } = till);
    const godowns = await ask("queries.listGodowns");
    const godown = godowns.find((g) => g.isDefault) ?? godowns[0];
    const products = await ask("queries.searchProducts", { query: "a", limit: 400 });
    const stock = await ask("docLocal.stockByGodown", { productIds: products.map((p) => p.id) });
    item = products.find((p) => !p.isService && !p.trackSerial && p.barcode && (stock[p.id]?.[godown.id] ?? 0) >= 4 && p.sellingPrice > 0);
    const customers = await ask("queries.searchCustomers", { query: "", limit: 5000 });
    customer = customers.find((c) => customers.filter((o) => o.name.toLowerCase().includes(c.name.toLowerCase())).length === 1);
    assert.ok(item && customer, "an item in stock with a barcode, and a customer of a name of its own");
  });

  after(() => stack.closeAll());

  test("from the issued view: Ctrl+E, the rate mended, Ctrl+Enter; one bill at the office under the number", async () => {
    const number = await issueRefused(1);
    const before = await ask("numbering.preview");
    const correct = page.getByRole("button", { name: "Correct and send again (Ctrl+E)" });
    await correct.waitFor();
    await screenshot(page, "correction-refused.png", { fullPage: true });

    await page.keyboard.press("Control+E");
    await page.getByRole("heading", { name: `Correct ${number}` }).waitFor();
    // The bill is back as issued, the focus in the form, never on the page's body.
    assert.ok(await page.locator(".bill-items tbody .line-name", { hasText: item.name }).count());
    assert.notEqual(await page.evaluate(() => document.activeElement?.tagName), "BODY");
    assert.equal(await page.getByLabel("Invoice date").getAttribute("readonly"), "");
    await page.getByRole("button", { name: "Send again" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Save draft" }).count(), 0);
    await screenshot(page, "correction-form.png", { fullPage: true });

    await correctAndSend(number, item.sellingPrice);
    await screenshot(page, "correction-synced.png", { fullPage: true });
    assert.equal((await queuedBills()).length, 0);
    const landed = await officeBills(number);
    assert.equal(landed.length, 1, "one bill at the office under the number");
    // The correction took no number: the next bill's is the one shown before it.
    assert.equal(await ask("numbering.preview"), before);
  });

  test("from Sync: the refused bill's Correct opens the form, and it lands under its number", async () => {
    await page.getByRole("button", { name: "+ New bill" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    const number = await issueRefused(1);

    await page.keyboard.press("Control+K");
    await page.keyboard.type("queue", { delay: PERSON_MS });
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Sync", level: 1 }).waitFor();
    assert.equal(await rail(page).locator('[aria-current="page"] .rail-label').textContent(), "Sync");
    const correct = page.getByRole("button", { name: `Correct Bill ${number}` });
    await correct.waitFor();
    await screenshot(page, "correction-sync.png", { fullPage: true });
    // Tab from the table's region to the row's button, as a person would.
    await page.getByRole("region", { name: "Entries waiting to sync" }).focus();
    for (let i = 0; i < 10 && (await focusedLabel()) !== `Correct Bill ${number}`; i++) await page.keyboard.press("Tab");
    assert.equal(await focusedLabel(), `Correct Bill ${number}`);
    await page.keyboard.press("Enter");

    await correctAndSend(number, item.sellingPrice);
    assert.equal((await queuedBills()).length, 0);
    assert.equal((await officeBills(number)).length, 1);
  });
});
