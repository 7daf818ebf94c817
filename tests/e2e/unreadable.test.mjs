// A push the service answers with something the till cannot read (a proxy's
// page where the results should be) is a sync error on the Sync screen, though
// the pull after it went well; the entry waits, charged with no refusal, and
// goes at the next sync once the service answers properly.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall, callBridge } from "./harness.mjs";
import { railEntry, screenshot, signedInTill } from "./journey.mjs";

const UNREADABLE = "The server's sync answer could not be read.";

describe("an unreadable push answer", () => {
  const stack = new Stack();
  let till;

  before(async () => {
    till = await signedInTill(stack);
  });

  after(() => stack.closeAll());

  test("shows as the sync's error on the Sync screen and the entry waits uncharged", async () => {
    const { page, log, standin } = till;
    await adminCall(standin, "status", {
      path: "/api/v1/sync/push",
      status: 200,
      body: "<html><body>Welcome to the lounge Wi-Fi</body></html>",
      contentType: "text/html",
    });
    const saved = await callBridge(page, "records.saveCustomer", {
      customer: { customerName: "Proxy Page Traders", phone: "9000033333" },
    });
    assert.equal(saved.error, undefined, JSON.stringify(saved.error));
    const failed = await log.waitForSession((s) => s.syncError === UNREADABLE && !s.syncing);
    assert.equal(failed.queue.pending, 1);

    await railEntry(page, "Sync").click();
    await page.getByRole("heading", { name: "Sync", level: 1 }).waitFor();
    await page.locator(".banner.bad", { hasText: UNREADABLE }).waitFor();
    const row = page.locator(".queue-table tbody tr:not(.spacer)", { hasText: "Proxy Page Traders" });
    const [what, , , tries, state] = await row.locator("td").allTextContents();
    assert.deepEqual([what, tries, state], ["Customer", "0", "Waiting"]);
    await screenshot(page, "sync-unreadable-push.png");

    await adminCall(standin, "clear", {});
    await page.getByRole("button", { name: "Sync now" }).click();
    await page.getByText("Nothing waiting. Everything entered on this computer has reached the office.").waitFor();
    // The queue empties as the push is answered; the error goes when the sync ends.
    await page.locator(".banner.bad", { hasText: UNREADABLE }).waitFor({ state: "detached" });
  });
});
