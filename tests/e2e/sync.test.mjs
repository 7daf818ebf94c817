// A large account's first sync as the counter sees it: the top bar counts the
// rows written so far while the pull runs, and the count goes when it ends.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Stack, adminCall } from "./harness.mjs";
import { openTill, screenshot, signIn } from "./journey.mjs";

describe("a first sync of a large account", () => {
  const stack = new Stack();
  let standin;
  let page;
  let log;
  let till;

  before(async () => {
    // More pages than one cycle takes, each slowed a little so the count can be watched.
    till = await openTill(stack, {
      seed: "scale:8000",
      beforeServe: (s) => adminCall(s, "latency", { path: "/api/v1/sync/pull", ms: 40 }),
    });
    ({ standin, page, log } = till);
  });

  after(() => stack.closeAll());

  test("the top bar counts the rows pulled, growing, and clears when the pull ends", async () => {
    await signIn(till);

    const activity = page.getByTestId("sync-activity");
    const rowsShown = async () => {
      const text = (await activity.textContent()) ?? "";
      const m = /^Syncing… ([\d,]+) rows$/.exec(text);
      return m ? Number(m[1].replaceAll(",", "")) : null;
    };
    await activity.getByText(/^Syncing… [\d,]+ rows$/).waitFor({ timeout: 60000 });
    const first = await rowsShown();
    await screenshot(page, "first-sync.png");

    // Grows past one cycle's 30,000 rows within the same sync, in Indian grouping.
    await activity.getByText(/^Syncing… (\d{1,2},)?\d{1,2},\d{3} rows$/).waitFor({ timeout: 60000 });
    let later = first;
    for (let i = 0; i < 600 && (later === null || later <= 30000); i++) {
      await page.waitForTimeout(100);
      later = (await rowsShown()) ?? later;
    }
    assert.ok(first !== null && later > first, `the count grew (${first} → ${later})`);
    assert.ok(later > 30000, `one sync carried on past a cycle (${later})`);

    await activity.waitFor({ state: "detached", timeout: 180000 });
    await page.getByRole("banner").getByText("Last sync just now").waitFor();
    await page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
  });
});
