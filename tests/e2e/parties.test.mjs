// The parties screen as a counter uses it, by keyboard: a customer added with
// the line down is listed first as not synced and reaches the service when
// the line is back; fields that cannot be right are refused in words as typed
// and on save; a customer the service refuses keeps the form filled with the
// service's words.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall, callBridge } from "./harness.mjs";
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

  test("fields that cannot be right are refused in words as typed and on save, by keyboard", async () => {
    const queued = async () => (await callBridge(page, "queue.list", {})).result.filter((r) => r.op === "customer.create").length;
    const before = await queued();
    await page.getByRole("button", { name: "Add customer" }).press("Enter");
    const form = page.getByRole("form", { name: "New customer" });
    await form.waitFor();
    const hint = (label) => form.locator(".field", { has: page.getByLabel(label, { exact: true }) }).locator(".field-error");

    // A name past 100 characters says so at once (pasted, as a long name usually is).
    await page.getByLabel("Name").fill(`${"Shree Mahalakshmi Traders ".repeat(20)}`.trim());
    assert.equal(await hint("Name").textContent(), "A name can be at most 100 characters; this one has 519.");
    // A phone of five digits: said once the box is left, not at every key.
    await page.keyboard.press("Tab");
    await page.keyboard.type("98765");
    assert.equal(await hint("Phone Number").count(), 0);
    await page.keyboard.press("Tab");
    await hint("Phone Number").getByText("Enter a 10-digit mobile number, or a landline number with its STD code.", { exact: true }).waitFor();
    // A GSTIN whose check character is wrong: said as it is typed.
    await page.keyboard.press("Tab");
    await page.keyboard.type("27aapfm1234k1z5");
    await hint("GSTIN").getByText("The last character of this GSTIN does not fit the rest: look for a mistyped character.", { exact: true }).waitFor();
    await page.getByLabel("PIN Code").focus();
    await page.keyboard.type("30");
    await page.keyboard.press("Tab");
    await hint("PIN Code").getByText("A PIN code is six digits, the first not 0.", { exact: true }).waitFor();
    // A figure no shop means: said as it is typed.
    await page.getByLabel("Credit Limit (₹)").focus();
    await page.keyboard.type("99999999999");
    await hint("Credit Limit (₹)").getByText("Credit limit must be at most ₹1,00,00,00,000.", { exact: true }).waitFor();
    await screenshot(page, "parties-refused-fields.png", { fullPage: true });

    // Enter saves nothing: the first box at fault takes the focus.
    await page.getByLabel("City").focus();
    await page.keyboard.press("Enter");
    assert.equal(await focused(), "Name");
    assert.equal(await queued(), before);

    // Mended, it saves, the phone as its ten digits.
    await page.getByLabel("Name").fill("Shree Mahalakshmi Traders");
    await page.getByLabel("Phone Number").fill("+91 98765-43210");
    await page.getByLabel("GSTIN").fill("27aapfm1234k1z2");
    await page.getByLabel("PIN Code").fill("302013");
    await page.getByLabel("Credit Limit (₹)").fill("50000");
    await page.getByLabel("City").focus();
    await page.keyboard.press("Enter");
    await page.getByRole("form", { name: "New customer" }).waitFor({ state: "detached", timeout: 20000 });
    await page.getByLabel("Search", { exact: true }).fill("Shree Mahalakshmi Traders");
    await page.locator(".parties-table td", { hasText: "Shree Mahalakshmi Traders" }).first().waitFor();
    assert.equal(await page.locator(".parties-table tr", { hasText: "Shree Mahalakshmi Traders" }).first().locator("td").nth(1).textContent(), "9876543210");
    await page.getByLabel("Search", { exact: true }).fill("");
  });

  test("a customer the service refuses keeps the form filled, with the service's words", async () => {
    await adminCall(till.standin, "refuse-ops", { op: "customer.create", error: "A customer with this GSTIN already exists." });
    await page.getByRole("button", { name: "Add customer" }).press("Enter");
    await page.getByRole("form", { name: "New customer" }).waitFor();
    await page.keyboard.type("Short Code Traders");
    await page.getByLabel("GST Type").selectOption("REGISTERED");
    await page.getByLabel("GSTIN *").focus();
    await page.keyboard.type("27abcde1234f1z0");
    await page.keyboard.press("Enter");

    const refusal = page.getByRole("form").getByRole("alert");
    await refusal.waitFor({ timeout: 20000 });
    assert.match(await refusal.textContent(), /A customer with this GSTIN already exists\./);
    assert.match(await refusal.getAttribute("class"), /\bbanner bad\b/);
    assert.equal(await page.getByLabel("Name").inputValue(), "Short Code Traders");
    assert.equal(await page.getByLabel("GSTIN *").inputValue(), "27ABCDE1234F1Z0");
    assert.equal(await page.getByRole("button", { name: "Save customer" }).isEnabled(), true);
    await adminCall(till.standin, "clear", {});
  });
});
