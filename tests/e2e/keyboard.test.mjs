// The shell by keyboard in a browser at 1366 × 768 against `kovo serve` and
// the stand-in: the focus in the bill's customer box after sign-in, the skip
// link, F6 round the regions, the rail's one Tab stop and arrows, the filter's
// shop words with Enter and Escape, and a framed page holding the focus. Then a
// counter shift without the mouse: sign in, bill from the rail's filter, sign out.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, callBridge } from "./harness.mjs";
import { PERSON_MS, checkA11y, openTill, rail, screenshot, signedInTill } from "./journey.mjs";

const CUSTOMER_BOX = "Search name, phone or GSTIN…";

describe("the shell by keyboard", () => {
  const stack = new Stack();
  let page;

  before(async () => {
    ({ page } = await signedInTill(stack, { viewport: { width: 1366, height: 768 } }));
  });
  after(() => stack.closeAll());

  // What has the focus, and which region it is in.
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const region = el.closest("nav") ? "rail" : el.closest("header") ? "topbar" : el.closest("main") ? "screen" : "none";
      return { tag: el.tagName, region, placeholder: el.getAttribute("placeholder"), label: el.getAttribute("aria-label"), text: el.textContent.trim() };
    });
  const inCustomerBox = async () => assert.equal((await focused()).placeholder, CUSTOMER_BOX);
  const searchBox = () => rail(page).getByRole("searchbox", { name: "Search menu" });
  const until = async (check) => {
    for (let i = 0; ; i++) {
      try {
        return await check();
      } catch (e) {
        if (i >= 40) throw e;
        await page.waitForTimeout(100);
      }
    }
  };

  test("after sign-in the focus is in the bill's customer box, not on the page", async () => {
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    await until(inCustomerBox);
  });

  test("F6 and Shift+F6 move round rail, top bar and screen", async () => {
    const seen = [];
    for (const key of ["F6", "F6", "F6", "Shift+F6", "Shift+F6"]) {
      await page.keyboard.press(key);
      const now = await focused();
      seen.push(now.region === "rail" ? `rail ${now.label}` : now.region);
    }
    assert.deepEqual(seen, ["rail Search menu", "topbar", "screen", "topbar", "rail Search menu"]);
    await page.keyboard.press("Escape");
    await inCustomerBox();
  });

  test("the skip link comes before the rail, shows when reached, and goes to the screen", async () => {
    await page.keyboard.press("Control+K");
    await page.keyboard.press("Shift+Tab");
    const link = page.getByRole("link", { name: "Skip to the screen" });
    assert.equal(await link.evaluate((el) => el === document.activeElement), true);
    const box = await link.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 768, `the link is on screen: ${JSON.stringify(box)}`);
    await page.keyboard.press("Enter");
    await inCustomerBox();
  });

  test("the rail is one Tab stop walked with the arrows; Sign out is a few Tabs from the search", async () => {
    await page.keyboard.press("Control+K");
    await page.keyboard.press("Tab");
    assert.equal((await focused()).text, "POSofflineWorks offline");
    await page.keyboard.press("ArrowDown");
    assert.equal((await focused()).text, "Counter Shifts");
    await page.keyboard.press("Home");
    const home = await focused();
    assert.equal(home.text, "1Home");
    // The first row's ring is drawn inside it, where the list's scrolling cannot cut it off.
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineOffset), "-2px");

    await page.keyboard.press("Control+K");
    let tabs = 0;
    while ((await focused()).text !== "Sign out") {
      assert.ok(++tabs <= 12, `Sign out within 12 Tabs of the search box (at ${JSON.stringify(await focused())})`);
      await page.keyboard.press("Tab");
    }
    // From the top bar the next region is the screen.
    await page.keyboard.press("F6");
    await inCustomerBox();
  });

  test("the filter: Enter opens the first match, 'bill' finds POS, Escape goes back to the screen", async () => {
    await page.keyboard.press("Control+K");
    await page.keyboard.type("parties", { delay: PERSON_MS });
    await page.keyboard.press("Enter");
    await rail(page).locator('[aria-current="page"]', { hasText: "Parties" }).waitFor();
    assert.equal(await searchBox().inputValue(), "");
    await until(async () => assert.equal((await focused()).region, "screen"));
    assert.equal((await focused()).tag, "INPUT");

    await page.keyboard.press("Control+K");
    await page.keyboard.type("bill", { delay: PERSON_MS });
    const pos = rail(page).locator(".rail-item.match");
    assert.equal(await pos.locator(".rail-label").textContent(), "POS");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "New Bill" }).waitFor();
    await until(inCustomerBox);
    assert.equal(await searchBox().inputValue(), "");

    await page.keyboard.press("Control+K");
    await page.keyboard.type("queue", { delay: PERSON_MS });
    await page.keyboard.press("Enter");
    assert.equal(await rail(page).locator('[aria-current="page"] .rail-label').textContent(), "Sync");

    await page.keyboard.press("Control+K");
    await page.keyboard.type("zzz", { delay: PERSON_MS });
    await rail(page).getByText("No matches").waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await searchBox().inputValue(), "");
    assert.equal((await focused()).region, "screen");
  });

  test("a framed page takes the focus and shows a ring round it", async () => {
    // In a browser the framed page (another origin) then keeps its keys; the
    // till's own window takes Ctrl+K and F6 before the page (the window tests).
    await page.keyboard.press("Control+K");
    await page.keyboard.type("home", { delay: PERSON_MS });
    await page.keyboard.press("Enter");
    await page.frameLocator('iframe[title="/dashboard"]').getByText("Signed in as").waitFor();
    await until(async () => assert.equal((await focused()).tag, "IFRAME"));
    const ring = await page.evaluate(() => getComputedStyle(document.querySelector("main"), "::after").borderTopWidth);
    assert.equal(ring, "3px");
  });
});

describe("a shift without the mouse", () => {
  const stack = new Stack();
  let till;
  let page;
  after(() => stack.closeAll());

  const focusedText = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
  const ask = async (method, params) => {
    const reply = await callBridge(page, method, params);
    assert.ok(reply.result !== undefined, `${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };

  test("sign in, bill an item from the rail's filter, issue it, sign out: keys only, every state accessible", async () => {
    till = await openTill(stack, { viewport: { width: 1366, height: 768 } });
    page = till.page;
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await till.log.waitForSession((s) => s.online === true);
    await checkA11y(page, "the sign-in screen");
    // The identifier box has the focus; Tab reaches the password and Enter signs in.
    await page.keyboard.type("owner@demo.test");
    await page.keyboard.press("Tab");
    await page.keyboard.type(till.standin.password);
    await page.keyboard.press("Enter");
    await rail(page).waitFor();
    await till.log.waitForSession((s) => s.lastSyncAt !== null && !s.syncing, { timeoutMs: 60000 });
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();

    // A customer and an item with stock in the mirror, found by what a cashier would type.
    const customers = await ask("queries.searchCustomers", { query: "", limit: 5000 });
    const customer = customers.find((c) => customers.filter((o) => o.name.toLowerCase().includes(c.name.toLowerCase())).length === 1);
    const items = await ask("queries.searchProducts", { query: "a", limit: 400 });
    const item = items.find(
      (p) => !p.isService && !p.trackSerial && p.stockQuantity > 5 && items.filter((o) => o.name.toLowerCase().includes(p.name.toLowerCase())).length === 1,
    );
    assert.ok(customer && item);

    // Away and back through the filter, as a cashier returning to the counter.
    await page.keyboard.press("Control+K");
    await page.keyboard.type("parties", { delay: PERSON_MS });
    await page.keyboard.press("Enter");
    await rail(page).locator('[aria-current="page"]', { hasText: "Parties" }).waitFor();
    await checkA11y(page, "Parties opened from the filter");
    await page.keyboard.press("Control+K");
    await page.keyboard.type("bill", { delay: PERSON_MS });
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "New Bill" }).waitFor();

    // The customer box has the focus: type, Enter picks the first hit, the focus moves to the items.
    await page.getByPlaceholder(CUSTOMER_BOX).waitFor();
    await page.waitForFunction((ph) => document.activeElement?.getAttribute("placeholder") === ph, CUSTOMER_BOX);
    await page.keyboard.type(customer.name, { delay: PERSON_MS });
    await page.getByRole("option", { name: new RegExp(customer.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Add item");
    await page.keyboard.type(item.name, { delay: PERSON_MS });
    await page.getByRole("option", { name: new RegExp(item.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.locator(".bill-items .line-name", { hasText: item.name }).waitFor();
    await checkA11y(page, "a bill with a customer and a line");

    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { level: 1 }).filter({ hasText: /^INV-/ }).waitFor();
    await page.getByText("Synced", { exact: true }).waitFor({ timeout: 20000 });
    await screenshot(page, "keyboard-issued.png");

    // Sign out: F6 to the top bar, then Tab to the button.
    await page.keyboard.press("F6");
    await page.keyboard.press("F6");
    for (let i = 0; i < 15 && (await focusedText()) !== "Sign out"; i++) await page.keyboard.press("Tab");
    assert.equal(await focusedText(), "Sign out");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await checkA11y(page, "signed out");
  });
});

