// The bill at the counter, in real Chromium against `kovo serve` and the
// stand-in, the way a cashier works it: with the line down a new customer is
// added, one item is scanned while the focus is on a button and a phone while
// it is nowhere, the phone's IMEI is picked, part is paid, the shortfall
// question is answered and the bill is issued with its number; the line comes
// back and the bill turns Synced and opens as a PDF. Then a bill the service
// refuses (Ctrl+Enter pressed twice makes one bill), one issued while the
// service fails its sync (it says when it tries again, and lands once the
// service recovers), a draft kept, the form cleared, the draft opened again
// and the leave question; and the largest bill the till takes, shown whole at
// 1366 × 768, then a quantity past its bound, marked as it is typed and never
// issued.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall, callBridge } from "./harness.mjs";
import { PERSON_MS, screenshot, setLine, signedInTill, syncIdle } from "./journey.mjs";

const NUMBER = /^INV-\d{4}-[A-Z0-9]+-\d{4,}$/;
const DRAFT_KEPT = "Draft kept on this computer. It takes no invoice number until you issue it.";
const LEAVE = "This form has changes that are not saved. Leave and lose them?";

describe("a bill at the counter", () => {
  const stack = new Stack();
  let till;
  let page;
  let godown;
  let plain; // an item with a barcode, stock in the default godown, no serials
  let other; // another such item, for the bills after the first has taken all of the plain one
  let phone; // a serial-tracked item with a barcode and a unit in stock there
  let unit; // that unit
  let customer; // a customer of the mirror with a name of its own

  const ask = async (method, params) => {
    const reply = await callBridge(page, method, params);
    assert.ok(reply.result !== undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };
  const queuedBills = async () => (await ask("queue.list", {})).filter((r) => r.op === "invoice.create");
  const lines = () => page.locator(".bill-items tbody .line-name");

  // A new bill for `who` with one `item` scanned onto it, typed as a cashier does.
  const newBillFor = async (who, item) => {
    await page.getByRole("button", { name: "+ New bill" }).click();
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    // A new bill puts the focus in its customer box; typing starts once it is there.
    await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder") === "Search name, phone or GSTIN…");
    await page.keyboard.type(who.name, { delay: PERSON_MS });
    await page.getByRole("option", { name: new RegExp(who.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.locator(".customer-name", { hasText: who.name }).waitFor();
    await page.getByRole("combobox", { name: "Add item" }).focus();
    await scan(item.barcode);
    await lines().filter({ hasText: item.name }).waitFor();
  };

  // A scanner: the whole code and Enter with no pause between keys, wherever the focus is.
  const scan = async (code) => {
    await page.keyboard.type(code, { delay: 0 });
    await page.keyboard.press("Enter");
  };

  before(async () => {
    till = await signedInTill(stack, { viewport: { width: 1366, height: 900 }, syncTimeoutMs: 60000 });
    ({ page } = till);
    const godowns = await ask("queries.listGodowns", {});
    godown = godowns.find((g) => g.isDefault) ?? godowns[0];
    const products = [];
    for (const letter of "aeiou") products.push(...(await ask("queries.searchProducts", { query: letter, limit: 400 })));
    const byId = new Map(products.map((p) => [p.id, p]));
    const stock = await ask("docLocal.stockByGodown", { productIds: [...byId.keys()] });
    const inGodown = (p) => stock[p.id]?.[godown.id] ?? 0;
    const goods = [...byId.values()].filter((p) => !p.isService && !p.trackSerial && p.barcode && inGodown(p) >= 2 && p.sellingPrice > 0);
    [plain, other] = goods;
    for (const p of byId.values()) {
      if (!p.trackSerial || !p.barcode || inGodown(p) < 1) continue;
      const units = await ask("docLocal.inStockSerials", { productId: p.id, godownId: godown.id });
      if (units.length > 0) {
        phone = p;
        unit = units[0];
        break;
      }
    }
    assert.ok(plain && other && phone && unit, "two plain items and a phone with a unit in the default godown");
    plain.inGodown = inGodown(plain);
    const customers = await ask("queries.searchCustomers", { query: "", limit: 5000 });
    customer = customers.find((c) => customers.filter((o) => o.name.toLowerCase().includes(c.name.toLowerCase())).length === 1);
    assert.ok(customer);
  });

  after(() => stack.closeAll());

  test("offline: a new customer, two scans, an IMEI, part paid, the shortfall accepted, issued with its number", async () => {
    // The till opens on the bill.
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    await setLine(till, false, { from: till.log.lines.length });
    await page.getByRole("button", { name: "Save & issue (offline)" }).waitFor();

    await page.getByRole("button", { name: "+ New customer" }).click();
    await page.getByRole("heading", { name: "New customer" }).waitFor();
    await page.getByLabel("Name *").fill("Counter Walk-in Traders");
    await page.getByLabel("Phone").fill("9822012345");
    await page.getByRole("button", { name: "Add customer" }).click();
    await page.getByRole("heading", { name: "New customer" }).waitFor({ state: "detached" });
    await page.getByText("Counter Walk-in Traders").first().waitFor();

    // The focus on a button: the burst is a scan, and Enter does not press the button.
    await page.getByRole("button", { name: "Save draft" }).focus();
    await scan(plain.barcode);
    await lines().filter({ hasText: plain.name }).waitFor();
    await page.getByText(DRAFT_KEPT).waitFor({ state: "detached", timeout: 500 }).catch(() => assert.fail("the scan's Enter kept a draft"));

    // The focus nowhere: the burst still lands on the bill.
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await scan(phone.barcode);
    await lines().filter({ hasText: phone.name }).waitFor();
    assert.deepEqual(await lines().allTextContents(), [plain.name, phone.name]);
    await page.getByLabel("E-way bill no. (optional)").fill("EWB1");

    // The phone needs its IMEI: typed at a person's pace into the serial box.
    const serialBox = page.getByLabel("Serial or IMEI");
    await serialBox.focus();
    await page.keyboard.type(unit.imei ?? unit.serial, { delay: 60 });
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: `Remove ${unit.serial}` }).or(page.getByRole("button", { name: `Remove ${unit.imei}` })).first().waitFor();

    // More of the plain item than the godown holds: the shortfall question comes.
    const qty = page.getByLabel("Qty, line 1");
    await qty.fill(String(plain.inGodown + 1));
    await page.getByText(/Shortage/).first().waitFor();

    const paid = page.getByLabel("Paid now");
    await paid.fill("500");
    await page.getByText("A payment of ₹500.00 is recorded with the bill.").waitFor();
    await screenshot(page, "bill-form.png", { fullPage: true });

    await qty.focus();
    await page.keyboard.press("Control+Enter");
    const question = page.getByRole("alertdialog");
    await question.getByText(/Issue anyway\?/).waitFor();
    assert.match(await question.textContent(), new RegExp(`• ${plain.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}: billing`));
    await question.getByRole("button", { name: "OK" }).click();

    const title = page.getByRole("heading", { level: 1 });
    await title.filter({ hasText: NUMBER }).waitFor();
    const number = (await title.textContent()).trim();
    await page.getByText("Saved locally", { exact: true }).waitFor();
    await page.getByText(/It reaches the office when the internet is back; the number never changes and it is never sent twice\./).waitFor();
    assert.equal(await page.getByRole("button", { name: /Print \/ PDF/ }).getAttribute("title"), "Needs the internet");
    await page.getByText("Shows once the bill reaches the server.").waitFor();
    await screenshot(page, "bill-issued-offline.png", { fullPage: true });

    const queued = await queuedBills();
    assert.equal(queued.length, 1);
    const payload = JSON.parse(queued[0].payload);
    assert.equal(payload.invoiceNumber, number);
    assert.equal(payload.counterPaymentMode, "CASH");
    assert.equal(payload.counterPaymentAmount, 500);
    assert.equal(payload.ewayBillNo, "EWB1");
    assert.deepEqual(
      payload.items.map((i) => [i.productId, i.quantity, i.serialNumbers ?? null]),
      [
        [plain.id, plain.inGodown + 1, null],
        [phone.id, 1, [unit.serial]],
      ],
    );

    // The line comes back: the customer and the bill go, the view turns Synced and the PDF opens.
    await setLine(till, true, { settled: true, from: till.log.lines.length });
    await page.getByText("Synced", { exact: true }).waitFor({ timeout: 15000 });
    await page.getByRole("region", { name: "Linked documents" }).getByText(number).waitFor({ timeout: 15000 });
    await page.keyboard.press("Control+P");
    const viewer = page.getByRole("dialog");
    await viewer.locator("canvas").first().waitFor({ timeout: 20000 });
    await screenshot(page, "bill-pdf.png");
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    await screenshot(page, "bill-issued-synced.png", { fullPage: true });
  });

  test("a bill the service refuses: Ctrl+Enter twice makes one bill, shown as refused with its number kept", async () => {
    await adminCall(till.standin, "refuse-ops", { op: "invoice.create", error: "The customer's GSTIN does not match the state" });
    try {
      await newBillFor(customer, other);
      const before = (await queuedBills()).length;
      // No sync under way: the issue's own push meets the refusal, and the view hears of it once that push ends.
      await syncIdle(page);

      await page.keyboard.press("Control+Enter");
      await page.keyboard.press("Control+Enter");
      await page.getByText("Refused — see Sync", { exact: true }).waitFor({ timeout: 20000 });
      const number = (await page.getByRole("heading", { level: 1 }).textContent()).trim();
      assert.match(number, NUMBER);
      await page.getByText(`The server refused this bill: The customer's GSTIN does not match the state. The number ${number} stays used — fix it from the Sync screen.`).waitFor();
      const after = await queuedBills();
      assert.equal(after.length, before + 1, "one bill queued for two presses");
      assert.equal(after.filter((r) => JSON.parse(r.payload).invoiceNumber === number).length, 1);
      await screenshot(page, "bill-refused.png", { fullPage: true });
    } finally {
      await adminCall(till.standin, "clear", {});
    }
  });

  test("a bill issued while the service fails its sync says when it tries again, and lands soon after it recovers", async () => {
    await adminCall(till.standin, "status", { path: "/api/v1/sync/", status: 503, body: JSON.stringify({ error: "The service is busy." }) });
    let cleared = false;
    try {
      await newBillFor(customer, other);
      await syncIdle(page);
      await page.keyboard.press("Control+Enter");
      await page.getByRole("heading", { level: 1 }).filter({ hasText: NUMBER }).waitFor();
      await page.getByText(/^Issued and saved on this computer — the office did not answer; trying again in \d+ s\.$/).waitFor({ timeout: 15000 });
      assert.equal((await ask("session.get", {})).online, true, "a failing sync is not a dead line");
      await screenshot(page, "bill-retrying.png", { fullPage: true });

      await adminCall(till.standin, "clear", {});
      cleared = true;
      await page.getByText("Synced", { exact: true }).waitFor({ timeout: 70000 });
    } finally {
      if (!cleared) await adminCall(till.standin, "clear", {});
    }
  });

  test("a draft kept and opened again; leaving a half-filled bill asks first", async () => {
    await page.getByRole("button", { name: "+ New bill" }).click();
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    await page.getByRole("combobox", { name: "Add item" }).focus();
    await scan(other.barcode);
    await lines().filter({ hasText: other.name }).waitFor();
    await page.keyboard.press("Control+S");
    await page.getByText(DRAFT_KEPT).waitFor();

    // Esc asks before clearing; the kept draft stays.
    await page.getByLabel("Qty, line 1").focus();
    await page.keyboard.press("Escape");
    await page.getByRole("alertdialog").getByText("Discard this bill? A kept draft stays in Drafts.").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "OK" }).click();
    await page.getByText("No items added yet — search or scan above.").waitFor();

    await page.getByRole("button", { name: /^Drafts · \d+/ }).click();
    await page.getByRole("list", { name: "Drafts" }).getByRole("button", { name: /No customer · 1 item/ }).first().click();
    await lines().filter({ hasText: other.name }).waitFor();

    await page.getByRole("navigation", { name: "Modules" }).locator(".rail-entry", { has: page.locator(".rail-label", { hasText: /^Parties$/ }) }).click();
    const leave = page.getByRole("alertdialog");
    await leave.getByText(LEAVE).waitFor();
    await leave.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    assert.deepEqual(await lines().allTextContents(), [other.name]);
  });

  test("the largest bill fits its Total card at 1366 × 768; a quantity past its bound is marked and not issued", async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    try {
      await page.getByPlaceholder("Search name, phone or GSTIN…").focus();
      await page.keyboard.type(customer.name, { delay: PERSON_MS });
      await page.getByRole("option", { name: new RegExp(customer.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
      await page.keyboard.press("Enter");
      await page.locator(".customer-name", { hasText: customer.name }).waitFor();
      await page.getByLabel("Tax %, line 1").fill("0");
      await page.getByLabel("Rate, line 1").fill("100000000");
      await page.getByLabel("Qty, line 1").fill("10");
      const total = page.getByTestId("grand-total");
      await total.filter({ hasText: "₹1,00,00,00,000.00" }).waitFor();
      await screenshot(page, "bill-largest-total.png");
      const card = await page.locator(".bill-total").boundingBox();
      const figure = await total.boundingBox();
      assert.ok(card && figure, "the Total card and its grand total are drawn");
      assert.ok(figure.x >= card.x && figure.x + figure.width <= card.x + card.width, "the grand total stays inside its card");
      assert.ok(card.x + card.width <= 1366, "the card stays inside the window");
      assert.equal(await total.evaluate((el) => el.scrollWidth <= el.clientWidth), true, "nothing of the figure is cut off");

      const before = (await queuedBills()).length;
      await page.getByLabel("Qty, line 1").fill("99999999999");
      await page.getByText("Quantity on line 1 must be at most 10,00,000.").waitFor();
      await page.getByText("The bill's total must be at most ₹1,00,00,00,000.").waitFor();
      await screenshot(page, "bill-quantity-past-bound.png");
      await page.keyboard.press("Control+Enter");
      await page.getByText("Fix the marked fields to issue the bill.").waitFor();
      assert.equal((await queuedBills()).length, before, "nothing issued");
    } finally {
      await page.setViewportSize({ width: 1366, height: 900 });
    }
  });
});
