// Payments in as the counter uses it, by keyboard: a payment taken with the
// line down lowers the bill's balance at once and reaches the office when the
// line is back; a payment the office refuses (more than the bill's balance)
// leaves the bill findable with all it owes, is corrected and saved again,
// and the office applies it exactly once.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, callBridge } from "./harness.mjs";
import { openByKeyboard, railItem, screenshot, setLine, signedInTill } from "./journey.mjs";

// "₹1,234.50" → 1234.5
const rupees = (text) => Number(text.replace(/[₹,\s]/g, ""));
const round2 = (n) => Math.round(n * 100) / 100;
const moneyText = (n) => `₹${n.toLocaleString("en-IN", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

describe("the payments-in screen", () => {
  const stack = new Stack();
  let standin;
  let page;
  let log;
  let till;

  before(async () => {
    till = await signedInTill(stack, { allSynced: false });
    ({ page, log, standin } = till);
  });

  after(() => stack.closeAll());

  const call = async (method, params = {}) => {
    const reply = await callBridge(page, method, params);
    assert.equal(reply.error, undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };
  const focusedLabel = () => page.evaluate(() => document.activeElement?.labels?.[0]?.textContent ?? document.activeElement?.getAttribute("placeholder") ?? null);
  const search = () => page.getByPlaceholder("Invoice number, customer name or phone");
  const rows = () => page.locator(".payments-table tbody tr");
  const rowOf = (number) => rows().filter({ has: page.locator("td:first-child", { hasText: new RegExp(`^${number}$`) }) });
  const panel = () => page.locator(".payments-receive");
  const done = () => page.getByRole("region", { name: "Payment recorded" });
  // Waits until the list shows the bill `number` with `left` still due.
  const balanceShown = (number, left) =>
    page.waitForFunction(
      ([n, l]) =>
        [...document.querySelectorAll(".payments-table tbody tr")].some(
          (tr) => tr.querySelector("td")?.textContent === n && tr.querySelectorAll("td")[5]?.textContent === l,
        ),
      [number, moneyText(left)],
    );

  // A bill with at least ₹10 due, by its number and balance.
  const someBill = async (skip = []) => {
    await rows().first().waitFor();
    for (const row of await rows().all()) {
      const [number, , , , , balance] = await row.locator("td").allTextContents();
      if (!skip.includes(number) && rupees(balance) >= 10) return { number, balance: rupees(balance) };
    }
    throw new Error("no unpaid bill with ₹10 due in the demo shop");
  };

  test("a payment taken offline lowers the balance at once and reaches the office when the line is back", async () => {
    const down = log.lines.length;
    await setLine(till, false, { from: down });

    // From the rail: Sale › Payment-In, by keyboard.
    await openByKeyboard(page, railItem(page, "Payment-In"));
    await page.getByRole("heading", { name: "Payment Received", level: 1 }).waitFor();
    await page.getByText("Offline — bills on this computer, as of the last sync", { exact: true }).waitFor();
    assert.equal(await focusedLabel(), "Invoice number, customer name or phone");

    const bill = await someBill();
    // The row by keyboard: focus it and Enter; the amount box opens on the balance.
    await rowOf(bill.number).focus();
    await page.keyboard.press("Enter");
    await panel().getByRole("heading", { name: bill.number }).waitFor();
    assert.equal(await focusedLabel(), "Amount received *");
    assert.equal(rupees(await page.getByLabel("Amount received *").inputValue()), bill.balance);
    // An amount no bill takes is said under the box as it is typed, and Receive waits.
    await page.keyboard.press("Control+a");
    await page.keyboard.type("99999999999");
    await panel().getByText("Amount received must be at most ₹1,00,00,00,000.", { exact: true }).waitFor();
    assert.equal(await panel().getByRole("button", { name: /^Receive / }).isDisabled(), true);
    await screenshot(page, "payments-amount-past-bound.png");
    await panel().getByRole("button", { name: "Half" }).click();
    const half = Number(await page.getByLabel("Amount received *").inputValue());
    assert.ok(half > 0 && half < bill.balance);
    await panel().getByText("Remaining after this").waitFor();
    await page.getByLabel("Mode").selectOption("UPI");
    await page.getByLabel("Reference / Txn no.", { exact: true }).fill("UTR 5512 0042");
    await panel().getByRole("button", { name: `Receive ${moneyText(half)} (offline)` }).waitFor();

    const viewport = page.viewportSize();
    await page.setViewportSize({ width: Math.max(viewport.width, 1400), height: 900 });
    await screenshot(page, "payments.png");
    await page.setViewportSize(viewport);

    await page.getByLabel("Amount received *").focus();
    await page.keyboard.press("Control+Enter");
    await done().getByText(`${moneyText(half)} received against ${bill.number}.`, { exact: true }).waitFor();
    await done().getByText("Saved locally — goes to the office when online", { exact: true }).waitFor();
    // The list is read again at once: the queued payment is off the balance.
    await balanceShown(bill.number, round2(bill.balance - half));

    const up = log.lines.length;
    await setLine(till, true, { settled: true, from: up });
    await done().getByText(/^Synced · RCPT-/).waitFor({ timeout: 10000 });
    // Applied, out of the outbox and in the office's own list: counted once.
    await page.getByText("Outstanding bills from the office", { exact: true }).waitFor();
    await balanceShown(bill.number, round2(bill.balance - half));

    await done().getByRole("button", { name: "Receive another" }).press("Enter");
    await done().waitFor({ state: "detached" });
    assert.equal(await focusedLabel(), "Invoice number, customer name or phone");
  });

  test("a payment the office refuses is corrected and saved again, and applied exactly once", async () => {
    const bill = await someBill();
    // Found by its number: Enter picks the only bill listed.
    await search().fill(bill.number);
    await search().press("Enter");
    await panel().getByRole("heading", { name: bill.number }).waitFor();

    // More than is due: asked first, then refused by the office within the wait.
    const over = round2(bill.balance + 100);
    await page.getByLabel("Amount received *").fill(String(over));
    // Over by is a warning, not good news.
    await panel().locator(".payments-strip.warn", { hasText: "Over by" }).waitFor();
    await page.keyboard.press("Control+Enter");
    const question = page.getByRole("alertdialog");
    await question.getByText(`${moneyText(over)} is more than the ${moneyText(bill.balance)} due.`, { exact: false }).waitFor();
    await question.getByRole("button", { name: "OK" }).click();
    const refusal = panel().getByRole("alert");
    await refusal.waitFor({ timeout: 20000 });
    assert.match(await refusal.textContent(), /more than the balance/);
    const refused = (await call("queue.list")).filter((r) => r.op === "payment.create");
    assert.equal(refused.length, 1);
    const requestId = refused[0].requestId;

    // The refused payment will not reach the bill, so the bill is still found
    // with all it owes. The list shows its last answer until a new one lands,
    // so it is first emptied by a search for nothing, then read afresh.
    await search().fill("no such bill zzz");
    await page.locator(".payments-empty", { hasText: "No unpaid bill matches" }).waitFor();
    await search().fill(bill.number.slice(1));
    await balanceShown(bill.number, bill.balance);
    await screenshot(page, "payments-refused.png");
    await search().fill(bill.number);

    // Corrected: the balance exactly, saved again.
    await page.getByLabel("Amount received *").fill(String(bill.balance));
    await panel().getByText("Fully paid").waitFor();
    await page.keyboard.press("Control+Enter");
    await done().getByText(`${moneyText(bill.balance)} received against ${bill.number}.`, { exact: true }).waitFor({ timeout: 20000 });
    await done().getByText(/^Synced/).waitFor({ timeout: 10000 });

    assert.deepEqual((await call("queue.list")).filter((r) => r.op === "payment.create"), [], "no second payment waits in the outbox");
    const answer = await fetch(`${standin.origin}/__admin/counters`, { headers: { "X-Admin-Key": standin.adminKey } });
    const counters = await answer.json();
    assert.equal(counters.applied[requestId], 1);
    // Settled: the bill leaves the list.
    await search().fill("");
    await rowOf(bill.number).waitFor({ state: "detached" });
  });
});
