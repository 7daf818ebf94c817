// The shell with the line pulled, in Chromium at 1366 × 768 against `kovo serve`
// and the stand-in: the offline strip within a second of the first request that
// finds no line and gone within about a second of its return, sign-out asking
// first while offline, the sign-in screen's one banner, and the top bar kept to
// one row with every chip shown at 1366 and 1920.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall } from "./harness.mjs";
import { SCREENS_DIR, checkA11y, openTill, rail, railEntry, screenshot, signIn, signedInTill } from "./journey.mjs";

const STRIP = "No internet — bills are kept on this computer and sent when the line is back";
const OFFLINE_WARNING = "This computer cannot reach the server. Signing in needs a connection, once.";
const SIGN_IN_OFFLINE = "No connection. Sign in once with internet — after that this computer works offline.";
const SIGN_OUT_QUESTION =
  "This computer is offline. Signing back in needs the internet, so no one can bill here until the line is back. Sign out?";
const NOT_REGISTERED = "Not registered — connect once to bill offline";

// Pulls the plug as the till meets it: the health check fails and the sync's
// requests lose their connection mid-answer.
async function pullPlug(standin) {
  await adminCall(standin, "health", { up: false });
  await adminCall(standin, "drop", { path: "/api/v1/sync" });
}

describe("the line pulled at 1366 × 768", () => {
  const stack = new Stack();
  let till;
  let page;

  before(async () => {
    till = await signedInTill(stack, { viewport: { width: 1366, height: 768 } });
    ({ page } = till);
  });
  after(() => stack.closeAll());

  const strip = () => page.getByTestId("offline-strip");

  test("the strip shows within a second of the first failed request and goes within about a second of the line's return", async () => {
    await railEntry(page, "Sync").click();
    await page.getByRole("heading", { name: "Sync", level: 1 }).waitFor();
    assert.equal(await strip().count(), 0);

    await pullPlug(till.standin);
    const pulled = performance.now();
    await page.getByRole("button", { name: "Sync now" }).click();
    await strip().waitFor({ timeout: 5000 });
    const shownMs = performance.now() - pulled;
    console.log(`offline strip shown ${shownMs.toFixed(0)} ms after the plug was pulled (a sync's request the first to fail)`);
    assert.ok(shownMs < 1000, `the strip took ${shownMs.toFixed(0)} ms`);
    assert.equal(await strip().textContent(), STRIP);
    await page.getByRole("banner").getByText("Working offline", { exact: true }).waitFor();
    await checkA11y(page, "the line pulled");
    await screenshot(page, "offline-shell-1366.png");

    await adminCall(till.standin, "clear");
    const back = performance.now();
    await strip().waitFor({ state: "detached", timeout: 5000 });
    const goneMs = performance.now() - back;
    console.log(`offline strip gone ${goneMs.toFixed(0)} ms after the line came back`);
    // The offline probe steps every second: about a second at worst.
    assert.ok(goneMs < 1500, `the strip stayed ${goneMs.toFixed(0)} ms`);
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
  });

  test("offline, sign-out asks first; the sign-in screen then shows one banner, and the line's return clears it", async () => {
    await pullPlug(till.standin);
    await page.getByRole("button", { name: "Sync now" }).click();
    await strip().waitFor({ timeout: 5000 });

    const signOut = page.getByRole("banner").getByRole("button", { name: "Sign out" });
    await signOut.click();
    const dialog = page.getByRole("alertdialog");
    assert.equal(await dialog.locator(".modal-question").textContent(), SIGN_OUT_QUESTION);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await rail(page).waitFor();

    await signOut.click();
    await dialog.getByRole("button", { name: "OK" }).click();
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    const banners = page.locator(".signin .banner");
    assert.deepEqual(await banners.allTextContents(), [OFFLINE_WARNING]);

    await page.getByLabel("Email or phone number").fill("owner@demo.test");
    await page.getByLabel("Password").fill(till.standin.password);
    // Sign-in is sent without the sync's drop: make it fail as a dead line would.
    await adminCall(till.standin, "drop", { path: "/api/v1/auth" });
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("alert").getByText(SIGN_IN_OFFLINE).waitFor();
    assert.deepEqual(await banners.allTextContents(), [SIGN_IN_OFFLINE]);

    await adminCall(till.standin, "clear");
    await banners.first().waitFor({ state: "detached", timeout: 5000 });
    await page.getByRole("button", { name: "Sign in" }).click();
    await rail(page).waitFor();
  });
});

describe("the top bar with every chip shown", () => {
  const stack = new Stack();
  let page;

  before(async () => {
    // A newer release is out and the registration is refused: the update pill
    // and the not-registered chip join the connection, last sync and queue.
    const till = await openTill(stack, {
      viewport: { width: 1366, height: 768 },
      beforeServe: async (standin) => {
        await adminCall(standin, "release", { version: "99.0.0" });
        await adminCall(standin, "status", { path: "/api/v1/sync/devices", status: 500 });
      },
    });
    ({ page } = till);
    await signIn(till);
    await rail(page).waitFor();
    await page.getByRole("button", { name: "Update to 99.0.0 ↓" }).waitFor();
    await page.getByTestId("not-registered").waitFor();
  });
  after(() => stack.closeAll());

  // Where each of the bar's parts sits, and which of its own children is last.
  const layout = () =>
    page.getByRole("banner").evaluate((bar) => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, text: el.textContent.trim() };
      };
      const shown = (els) => [...els].filter((el) => el.getClientRects().length > 0);
      const own = shown(bar.children).map(box);
      const parts = shown(bar.querySelectorAll(":scope > *, .topbar-status > *")).map(box);
      return { bar: box(bar), parts, own, user: box(bar.querySelector(".user")) };
    });

  for (const viewport of [
    { width: 1366, height: 768 },
    { width: 1920, height: 1080 },
  ]) {
    test(`one row at ${viewport.width} × ${viewport.height}, the user and Sign out at the right`, async () => {
      await page.setViewportSize(viewport);
      const { bar, parts, own, user } = await layout();
      const texts = parts.map((p) => p.text);
      for (const text of ["Update to 99.0.0 ↓", "Online", "Last sync never", "Not synced yet", NOT_REGISTERED, "Full Kovo ↗", "Sign out"])
        assert.ok(texts.includes(text), `${text} is in the bar: ${JSON.stringify(texts)}`);
      // One row: every part overlaps every other vertically, and the bar is one control high.
      const top = Math.max(...parts.map((p) => p.top));
      const bottom = Math.min(...parts.map((p) => p.bottom));
      assert.ok(top < bottom, `parts on more than one row: ${JSON.stringify(parts)}`);
      assert.ok(bar.bottom - bar.top <= 52, `the bar is ${bar.bottom - bar.top} px high`);
      const last = own[own.length - 1];
      assert.equal(last.text, "Sign out");
      assert.ok(bar.right - last.right <= 20, "Sign out sits at the right edge");
      assert.ok(user.right <= last.left && last.left - user.right < 40, "the user sits beside Sign out");

      await mkdir(SCREENS_DIR, { recursive: true });
      const path = join(SCREENS_DIR, `topbar-${viewport.width}.png`);
      await page.getByRole("banner").screenshot({ path });
      console.log(`screenshot: ${path}`);
      await checkA11y(page, `the top bar at ${viewport.width}`);
    });
  }
});
