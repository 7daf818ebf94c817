// Names as long as the forms allow (100 characters), at 1366 × 768: every
// place that shows one — the lists, the pickers, the bill's header and lines,
// the issued bill, the payments, invoices and stock lists and the count sheet
// — shows it whole (wrapped) or cut with an
// ellipsis and the whole name on hover, and the page never scrolls sideways.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, callBridge } from "./harness.mjs";
import { PERSON_MS, openScreen, railEntry, screenshot, signedInTill } from "./journey.mjs";

const NUMBER = /^INV-\d{4}-[A-Z0-9]+-\d{4,}$/;
const pad = (text) => (text + " ").repeat(10).slice(0, 100).trimEnd().padEnd(100, "x");
const CUSTOMER = pad("Shree Mahalakshmi Wholesale Cloth Merchants and General Suppliers of Kothrud Pune");
const ITEM = pad("Stainless Steel Double Walled Vacuum Insulated Water Bottle with Carry Loop 1000 ml");

describe("long names", () => {
  const stack = new Stack();
  let page;

  const ask = async (method, params) => {
    const reply = await callBridge(page, method, params);
    assert.ok(reply.result !== undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };

  // Every element whose own text holds the start of `name`, and how it is
  // shown: whole (it fits its box, wrapped or not), cut with an ellipsis and
  // the whole name in a title on it or above it, or cut without a word.
  const howShown = (name) =>
    page.evaluate((full) => {
      const start = full.slice(0, 24);
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.includes(start)) continue;
        let el = node.parentElement;
        if (!el || el.closest("[hidden], .sr-only") || el.getClientRects().length === 0) continue;
        // An inline element is measured by the block that lays it out.
        while (el.parentElement && getComputedStyle(el).display === "inline") el = el.parentElement;
        const style = getComputedStyle(el);
        // Cut by the card, list or table it sits in counts as cut.
        const frame = el.closest(".card, [role=listbox], [role=dialog], table")?.getBoundingClientRect();
        const inFrame = !frame || el.getBoundingClientRect().right <= frame.right + 1;
        const fits = inFrame && el.scrollWidth <= el.clientWidth + 1;
        const titled = el.closest(`[title]`)?.getAttribute("title")?.includes(full) ?? false;
        const how = fits ? "whole" : inFrame && style.textOverflow === "ellipsis" && titled ? "ellipsis" : "cut";
        out.push({ how, at: `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}` });
      }
      return out;
    }, name);

  const expectShown = async (name, where) => {
    const shown = await howShown(name);
    assert.ok(shown.length > 0, `${where}: the name is not on the page`);
    const cut = shown.filter((s) => s.how === "cut");
    assert.deepEqual(cut, [], `${where}: a name cut without an ellipsis and its whole text on hover`);
    const sideways = await page.evaluate(() => document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth);
    assert.ok(sideways <= 0, `${where}: the page scrolls sideways by ${sideways}px`);
  };

  before(async () => {
    ({ page } = await signedInTill(stack, { viewport: { width: 1366, height: 768 }, syncTimeoutMs: 60000 }));
    // Online, each save's own sync takes it to the office and pulls it back.
    const customer = await ask("records.saveCustomer", { customer: { customerName: CUSTOMER, phone: "9822033333", city: "Pune", stateCode: "27" } });
    assert.equal(customer.save.accepted, true);
    const item = await ask("records.saveItem", { item: { name: ITEM, sellingPrice: "450", taxRate: "18", openingStock: "5" } });
    assert.equal(item.save.accepted, true);
  });

  after(() => stack.closeAll());

  test("in the lists", async () => {
    await railEntry(page, "Parties").click();
    await page.getByLabel("Search", { exact: true }).fill(CUSTOMER.slice(0, 30));
    await page.locator(".parties-table td", { hasText: CUSTOMER.slice(0, 30) }).first().waitFor();
    await expectShown(CUSTOMER, "Parties");
    await openScreen(page, "Items", "Item Details");
    await page.getByLabel("Search", { exact: true }).fill(ITEM.slice(0, 30));
    await page.locator(".items-table td", { hasText: ITEM.slice(0, 30) }).first().waitFor();
    await expectShown(ITEM, "Items");
  });

  test("on the bill, in the pickers, the header and the lines, and on the issued bill", async () => {
    await openScreen(page, "Sale", "POS");
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    const customerBox = page.getByPlaceholder("Search name, phone or GSTIN…");
    await customerBox.focus();
    // At a person's pace: a burst and Enter would be a scanned code.
    await page.keyboard.type(CUSTOMER.slice(0, 30), { delay: PERSON_MS });
    const customerHit = page.getByRole("listbox", { name: "Customers" }).getByRole("option").filter({ hasText: CUSTOMER.slice(0, 30) });
    await customerHit.waitFor();
    await expectShown(CUSTOMER, "the customer picker's hits");
    await page.keyboard.press("Enter");
    await page.locator(".customer-name", { hasText: CUSTOMER.slice(0, 30) }).waitFor();

    const itemBox = page.getByRole("combobox", { name: "Add item" });
    await itemBox.focus();
    await page.keyboard.type(ITEM.slice(0, 30), { delay: PERSON_MS });
    await page.getByRole("listbox", { name: "Items" }).getByRole("option").filter({ hasText: ITEM.slice(0, 30) }).waitFor();
    await expectShown(ITEM, "the item picker's hits");
    await page.keyboard.press("Enter");
    await page.locator(".line-name", { hasText: ITEM.slice(0, 30) }).waitFor();
    await expectShown(CUSTOMER, "the bill's header");
    await expectShown(ITEM, "the bill's lines");
    await screenshot(page, "long-names-bill.png");

    // Nothing paid now, so the bill is owed and the payments list has it.
    await page.getByLabel("Paid now").fill("0");
    await page.keyboard.press("Control+Enter");
    const title = page.getByRole("heading", { level: 1 });
    await title.filter({ hasText: NUMBER }).waitFor({ timeout: 20000 });
    await page.getByText("Synced", { exact: true }).waitFor({ timeout: 20000 });
    await expectShown(CUSTOMER, "the issued bill");
    await screenshot(page, "long-names-issued.png");
  });

  test("on the payments list", async () => {
    await openScreen(page, "Sale", "Payment-In");
    await page.getByPlaceholder("Invoice number, customer name or phone").fill(CUSTOMER.slice(0, 30));
    await page.locator(".payments-table td", { hasText: CUSTOMER.slice(0, 30) }).first().waitFor({ timeout: 20000 });
    await expectShown(CUSTOMER, "Payments in");
    await screenshot(page, "long-names-payments.png");
  });

  test("on the invoices list, the stock list and the count sheet", async () => {
    await openScreen(page, "Sale", "Sale Invoices");
    await page.getByLabel("Search", { exact: true }).fill(CUSTOMER.slice(0, 30));
    await page.locator(".invoices-table td", { hasText: CUSTOMER.slice(0, 30) }).first().waitFor({ timeout: 20000 });
    await expectShown(CUSTOMER, "Sale invoices");
    await openScreen(page, "Items", "Stock on hand");
    await page.getByLabel("Godown").selectOption({ label: "Main Shop" });
    await page.getByLabel("Search", { exact: true }).fill(ITEM.slice(0, 30));
    await page.locator(".stock-table td", { hasText: ITEM.slice(0, 30) }).first().waitFor();
    await expectShown(ITEM, "Stock");
    await page.getByRole("button", { name: "Physical count" }).press("Enter");
    await page.getByLabel("Find item").fill(ITEM.slice(0, 30));
    await page.locator(".stock-sheet td", { hasText: ITEM.slice(0, 30) }).first().waitFor();
    await expectShown(ITEM, "the count sheet");
    await screenshot(page, "long-names-count.png");
  });
});
