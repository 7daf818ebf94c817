// A large account's first sync as the counter sees it: the top bar counts the
// rows written so far while the pull runs, and the count goes when it ends.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { BUILD_DIR, ConsoleLog, adminCall, KOVO_BIN, Stack, launchBrowser, startProcess, startStandin, tempDir } from "./harness.mjs";

const SCREENS_DIR = join(BUILD_DIR, "e2e-screens");

describe("a first sync of a large account", () => {
  const stack = new Stack();
  let standin;
  let page;
  let log;

  before(async () => {
    // More pages than one cycle takes, each slowed a little so the count can be watched.
    standin = await startStandin(stack, { seed: "scale:8000" });
    await adminCall(standin, "latency", { path: "/api/v1/sync/pull", ms: 40 });
    const data = await tempDir(stack, "kovo-e2e-sync-");
    const args = ["serve", "--port", "0", "--data-dir", data, "--service-origin", standin.origin];
    const { match } = await startProcess(stack, "kovo serve", KOVO_BIN, args, /^(http:\/\/127\.0\.0\.1:\d+\/#key=[A-Za-z0-9_-]+)$/);
    const context = await launchBrowser(stack);
    page = await context.newPage();
    log = new ConsoleLog(page);
    page.on("pageerror", (e) => console.error("[page error]", e));
    await page.goto(match[1]);
    await mkdir(SCREENS_DIR, { recursive: true });
  });

  after(() => stack.closeAll());

  test("the top bar counts the rows pulled, growing, and clears when the pull ends", async () => {
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await log.waitForSession((s) => s.online === true);
    await page.getByLabel("Email or phone number").fill("owner@demo.test");
    await page.getByLabel("Password").fill(standin.password);
    await page.getByLabel("Password").press("Enter");

    const activity = page.getByTestId("sync-activity");
    const rowsShown = async () => {
      const text = (await activity.textContent()) ?? "";
      const m = /^Syncing… ([\d,]+) rows$/.exec(text);
      return m ? Number(m[1].replaceAll(",", "")) : null;
    };
    await activity.getByText(/^Syncing… [\d,]+ rows$/).waitFor({ timeout: 60000 });
    const first = await rowsShown();
    const shot = join(SCREENS_DIR, "first-sync.png");
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot}`);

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
