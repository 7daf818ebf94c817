// The document kit's customer and item pickers in real Chromium against
// `kovo serve` and the stand-in, drawn on the quotation screen: a customer
// found by part of the GSTIN (the name search cannot match it), the card and
// "Change", a new customer added with the line down (it comes back marked not
// synced), and the item hits with their prices and stock.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, callBridge } from "./harness.mjs";
import { openScreen, screenshot, setLine, signedInTill } from "./journey.mjs";


describe("the document kit's pickers", () => {
  const stack = new Stack();
  let page;
  let log;
  let standin;
  let till;
  let byGstin;
  let code;
  let item;

  const ask = async (method, params) => {
    const reply = await callBridge(page, method, params);
    assert.ok(reply.result !== undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };

  before(async () => {
    till = await signedInTill(stack, {
      viewport: { width: 1440, height: 1000 },
      button: true,
      shell: false,
      allSynced: false,
      syncTimeoutMs: 60000,
    });
    ({ page, log, standin } = till);

    // A customer with a GSTIN, and a piece of it (past the state code) that no
    // customer's name or phone holds and no other GSTIN holds either.
    const customers = await ask("queries.searchCustomers", { query: "", limit: 5000 });
    for (const c of customers.filter((c) => c.gstin && c.gstin.length >= 10)) {
      const piece = c.gstin.slice(2, 10);
      const elsewhere = customers.filter(
        (o) => o.name.toLowerCase().includes(piece.toLowerCase()) || (o.phone ?? "").includes(piece) || (o.id !== c.id && (o.gstin ?? "").toUpperCase().includes(piece)),
      );
      if (elsewhere.length === 0) {
        byGstin = c;
        code = piece.toLowerCase();
        break;
      }
    }
    assert.ok(byGstin, "a customer with a GSTIN piece of its own");
    const products = await ask("queries.searchProducts", { query: "", limit: 400 });
    item = products.find((p) => !p.isService && p.name.length >= 4);
    assert.ok(item, "an item");
  });

  after(() => stack.closeAll());

  const customerBox = () => page.getByPlaceholder("Search name, phone or GSTIN…");

  test("a customer by part of the GSTIN, its card, and Change back to the search", async () => {
    await openScreen(page, "CRM", "Quotation");
    await page.getByRole("heading", { name: "New quotation" }).waitFor();

    await customerBox().focus();
    await page.keyboard.type(code);
    const hits = page.getByRole("listbox", { name: "Customers" }).getByRole("option");
    const hit = hits.filter({ hasText: byGstin.name });
    await hit.waitFor();
    assert.equal(await hits.count(), 1);
    assert.match(await hit.textContent(), new RegExp(byGstin.gstin));
    await screenshot(page, "pickers-customer-hits.png");

    await page.keyboard.press("Enter");
    await page.locator(".customer-name", { hasText: byGstin.name }).waitFor();
    await page.getByText(`GSTIN ${byGstin.gstin}`, { exact: false }).waitFor();
    await page.getByRole("button", { name: "Change" }).click();
    await customerBox().waitFor();
    assert.equal(await customerBox().inputValue(), "");
    assert.equal(await customerBox().evaluate((el) => el === document.activeElement), true);
  });

  test("a new customer added with the line down comes back not synced", async () => {
    await setLine(till, false);
    await customerBox().focus();
    await page.keyboard.type("Zebra Crossing Traders");
    await page.getByText("No customer matches.").waitFor();
    await page.getByRole("button", { name: "+ New customer" }).click();
    const dialog = page.getByRole("dialog", { name: "New customer" });
    await dialog.waitFor();
    // The name box has the focus.
    await page.keyboard.type("Zebra Crossing Traders");
    await dialog.getByLabel("GSTIN").fill("27zzzzz1234z1zc");
    assert.equal(await dialog.getByLabel("GSTIN").inputValue(), "27ZZZZZ1234Z1ZC");
    assert.equal(await dialog.getByLabel("State").inputValue(), "27");
    await dialog.getByLabel("City").fill("Nashik");
    await screenshot(page, "pickers-quick-customer.png");
    await dialog.getByRole("button", { name: "Add customer" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".customer-name", { hasText: "Zebra Crossing Traders" }).waitFor();
    await page.getByText("new · not synced").waitFor();
    await page.getByText("27ZZZZZ1234Z1ZC", { exact: false }).waitFor();
    await setLine(till, true);
  });

  test("item hits show the price and stock; Enter adds the highlighted one", async () => {
    const box = page.getByRole("combobox", { name: "Add item" });
    await box.focus();
    await page.keyboard.type(item.name.slice(0, 4));
    const hits = page.getByRole("listbox", { name: "Items" }).getByRole("option");
    await hits.first().waitFor();
    const first = await hits.first().textContent();
    assert.match(first, /₹[\d,]+\.\d{2} · (service|-?[\d.]+ in stock)/);
    await screenshot(page, "pickers-item-hits.png");
    await page.keyboard.press("Enter");
    await page.getByText(/^Added /).waitFor();
    assert.equal(await box.inputValue(), "");
    assert.equal(await box.evaluate((el) => el === document.activeElement), true);
  });
});
