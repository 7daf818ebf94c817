// The quotation composer at the counter, in real Chromium against `kovo serve`
// and the stand-in: a customer chosen by keyboard, one item scanned (its
// barcode and Enter typed as fast as a scanner does) and one found by name,
// the tax split following the state of supply, then saved with the line down
// (kept on this computer, listed as waiting) and with it up (in the office).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, callBridge } from "./harness.mjs";
import { openScreen, screenshot, setLine, signedInTill } from "./journey.mjs";

const QUEUED = "The quotation is saved on this computer. It reaches the office, and gets its number, when the internet is back.";
const APPLIED = "The quotation is in the office. This window keeps no copy of a synced document — open the full app to see it.";

// A record whose name no other record's name or phone contains, so typing it
// leaves it the first hit.
const unique = (rows, name, others = rows) =>
  others.filter((o) => o.name.toLowerCase().includes(name.toLowerCase()) || (o.phone ?? "").includes(name)).length === 1;

describe("a quotation written at the counter", () => {
  const stack = new Stack();
  let page;
  let log;
  let standin;
  let till;
  let customer;
  let scanned;
  let named;

  const ask = async (method, params) => {
    const reply = await callBridge(page, method, params);
    assert.ok(reply.result !== undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };

  before(async () => {
    till = await signedInTill(stack, {
      viewport: { width: 1440, height: 1250 },
      button: true,
      shell: false,
      allSynced: false,
      syncTimeoutMs: 60000,
    });
    ({ page, log, standin } = till);
    assert.equal(till.session.companyStateCode, "27", "the demo shop is in Maharashtra");

    // From the mirror the till has just pulled: a customer in the shop's own
    // state, an item with a barcode, and another found by its name.
    const customers = await ask("queries.searchCustomers", { query: "", limit: 5000 });
    customer = customers.find((c) => c.stateCode === "27" && unique(customers, c.name));
    assert.ok(customer, "a customer in 27 with a name of its own");
    const products = [];
    for (const letter of "aeiou") products.push(...(await ask("queries.searchProducts", { query: letter, limit: 400 })));
    const goods = products.filter((p) => !p.isService && p.barcode);
    scanned = goods[0];
    named = goods.find((p) => p.id !== scanned.id && products.filter((o) => o.name.toLowerCase().includes(p.name.toLowerCase())).every((o) => o.id === p.id));
    assert.ok(scanned && named, "two items with barcodes, one with a name of its own");
  });

  after(() => stack.closeAll());

  const lineNames = () => page.locator(".line-table tbody .line-name").allTextContents();
  const totals = async () =>
    Object.fromEntries(
      await page
        .getByLabel("Totals")
        .locator(".totals-row")
        .evaluateAll((rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent])),
    );
  const rupees = (text) => Number(text.replace(/[₹,]/g, ""));

  async function chooseCustomer() {
    const box = page.getByPlaceholder("Search name, phone or GSTIN…");
    await box.focus();
    await page.keyboard.type(customer.name);
    await page.getByRole("option", { name: new RegExp(customer.name) }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.locator(".customer-name", { hasText: customer.name }).waitFor();
  }

  async function scan(item) {
    await page.getByRole("combobox", { name: "Add item" }).focus();
    // A scanner: the whole code and Enter with no pause between keys.
    await page.keyboard.type(item.barcode, { delay: 0 });
    await page.keyboard.press("Enter");
  }

  test("opens from the rail; a customer by keyboard, a scanned item and one by name; the split follows the state of supply", async () => {
    await openScreen(page, "CRM", "Quotation");
    await page.getByRole("heading", { name: "New quotation" }).waitFor();
    await page.getByText("Choose a customer to save.").waitFor();

    await chooseCustomer();
    assert.equal(await page.getByLabel("State of Supply").inputValue(), "27");
    // Focus went on to the item box: the scanner's burst lands there.
    await scan(scanned);
    await page.locator(".line-table .line-name", { hasText: scanned.name }).waitFor();

    await page.keyboard.type(named.name);
    await page.getByRole("option", { name: new RegExp(named.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.locator(".line-table .line-name", { hasText: named.name }).waitFor();
    assert.deepEqual(await lineNames(), [scanned.name, named.name]);

    await page.getByText("Intra-state · CGST + SGST").waitFor();
    const intra = await totals();
    assert.deepEqual(Object.keys(intra), ["Subtotal", "CGST", "SGST", "Total"]);
    const gross = scanned.sellingPrice + named.sellingPrice;
    const tax = (scanned.sellingPrice * scanned.taxRate + named.sellingPrice * named.taxRate) / 100;
    assert.ok(Math.abs(rupees(intra.Subtotal) - gross) < 0.006, `subtotal ${intra.Subtotal} for ${gross}`);
    assert.ok(Math.abs(rupees(intra.Total) - (gross + tax)) < 0.006, `total ${intra.Total} for ${gross + tax}`);
    assert.equal(intra.CGST, intra.SGST);
    await screenshot(page, "quotation.png", { fullPage: true });

    await page.getByLabel("State of Supply").selectOption("24");
    await page.getByText("Inter-state · IGST").waitFor();
    const inter = await totals();
    assert.deepEqual(Object.keys(inter), ["Subtotal", "IGST", "Total"]);
    assert.equal(inter.Total, intra.Total);
    assert.ok(Math.abs(rupees(inter.IGST) - tax) < 0.006, `IGST ${inter.IGST} for ${tax}`);
  });

  test("saved with the line down: kept on this computer and listed as waiting; with it up: in the office", async () => {
    await setLine(till, false);
    await page.keyboard.press("Control+S");
    await page.getByText(QUEUED).waitFor();
    assert.deepEqual(await lineNames(), []);
    const list = page.getByRole("region", { name: "On this computer" });
    const row = list.locator("tbody tr");
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    const cells = await row.first().locator("td").allTextContents();
    assert.equal(cells[0], customer.name);
    assert.equal(cells[1], "2");
    assert.equal(cells[4], "Waiting");
    assert.match(cells[3], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    await screenshot(page, "quotation-queued.png");

    // The line comes back: the next sync takes it to the office and it leaves the list.
    await setLine(till, true);
    await list.waitFor({ state: "detached", timeout: 30000 });

    await chooseCustomer();
    await scan(scanned);
    await page.locator(".line-table .line-name", { hasText: scanned.name }).waitFor();
    await page.getByRole("button", { name: "Save quotation" }).click();
    await page.getByText(APPLIED).waitFor({ timeout: 20000 });
    assert.equal(await page.getByText(APPLIED).getAttribute("class"), "banner ok");
    assert.equal(await list.count(), 0);
  });
});
