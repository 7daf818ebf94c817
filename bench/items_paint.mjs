// The items list's first paint in headless Chromium, on a till whose mirror
// was synced from a stand-in seeded `scale:{items}` (100 000 items by default).
//
//   items_first_paint_p50_ms / _p99_ms
//     From the click on the rail's "Item Details" entry (the shell already
//     loaded, the loader's cache empty: each run loads the page afresh) until
//     the frame after the items table holds its 500-row answer
//     (aria-rowcount 501) with its first screen of rows drawn (as many body
//     rows as the table's box shows, 37 px each). Taken in the page with
//     performance.now(), a MutationObserver for the rows and
//     requestAnimationFrame + a message for the frame. One warm-up run is
//     not counted. Window 1440×900.
//
// KOVO_BENCH_ITEMS sizes the seed; KOVO_BENCH_STANDIN keeps the seeded
// stand-in and KOVO_BENCH_MIRROR the till's synced data folder (as
// `items-paint-till` inside it) for later runs; KOVO_BENCH_RUNS (15) sets the
// counted runs.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { randomBytes } from "node:crypto";
import { ConsoleLog, STANDIN_BIN, Stack, launchBrowser, startServe, tempDir } from "../tests/e2e/harness.mjs";

const ITEMS = Number(process.env.KOVO_BENCH_ITEMS || 100000);
const RUNS = Number(process.env.KOVO_BENCH_RUNS || 15);
const PASSWORD = "test-pass-1";
const ROW_HEIGHT = 37;
const SYNC_TIMEOUT_MS = 30 * 60_000;

function figure(name, value, unit) {
  console.log(`figure ${name} ${value.toFixed(2)} ${unit}`);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The stand-in seeded `scale:{ITEMS}`: seeding takes a while, so it is given
// as long as a first sync.
async function startScaleStandin(stack, data) {
  const adminKey = randomBytes(16).toString("hex");
  const args = ["--port", "0", "--data", data, "--seed", `scale:${ITEMS}`, "--demo-password", PASSWORD, "--admin-key", adminKey];
  const child = spawn(STANDIN_BIN, args, { stdio: ["ignore", "pipe", "pipe"] });
  stack.defer(
    () =>
      new Promise((done) => {
        if (child.exitCode !== null || child.signalCode !== null) return done();
        child.once("exit", () => done());
        child.kill("SIGTERM");
      }),
  );
  child.stderr.on("data", (chunk) => process.stderr.write(`[kovo-standin] ${chunk}`));
  const origin = await new Promise((resolveOrigin, reject) => {
    const timer = setTimeout(() => reject(new Error("the stand-in did not start")), SYNC_TIMEOUT_MS);
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = line.match(/^kovo-standin listening on (http:\/\/127\.0\.0\.1:\d+)$/);
      if (!match) return;
      clearTimeout(timer);
      resolveOrigin(match[1]);
    });
    child.once("exit", (code) => reject(new Error(`the stand-in ended (${code})`)));
  });
  return origin;
}

// Runs in the page: clicks the rail's entry and waits for the first screen of
// the 500-row list and the frame after it; gives the time in ms.
async function timeFirstPaint(rowHeight) {
  const rail = document.querySelector('nav[aria-label="Modules"]');
  const entry = [...rail.querySelectorAll(".rail-item")].find((el) => el.querySelector(".rail-label")?.textContent === "Item Details");
  if (!entry) throw new Error("no Item Details entry in the rail");
  const drawn = () => {
    const box = document.querySelector(".items-table");
    if (!box || box.querySelector("table")?.getAttribute("aria-rowcount") !== "501") return false;
    const rows = box.querySelectorAll("tbody tr:not(.spacer)").length;
    const head = box.querySelector("thead")?.getBoundingClientRect().height ?? 0;
    return rows >= Math.min(500, Math.ceil((box.clientHeight - head) / rowHeight));
  };
  return new Promise((resolveTime, reject) => {
    let start = 0;
    const timer = setTimeout(() => reject(new Error("the items list was not drawn within 30 s")), 30000);
    const afterFrame = () =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolveTime(performance.now() - start);
        channel.port2.postMessage(null);
      });
    const observer = new MutationObserver(() => {
      if (!drawn()) return;
      observer.disconnect();
      clearTimeout(timer);
      afterFrame();
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-rowcount"] });
    start = performance.now();
    entry.click();
  });
}

const stack = new Stack();
try {
  const standinData = process.env.KOVO_BENCH_STANDIN || (await tempDir(stack, "kovo-bench-standin-"));
  const origin = await startScaleStandin(stack, standinData);
  const keep = process.env.KOVO_BENCH_MIRROR;
  let tillData;
  if (keep) {
    tillData = join(keep, "items-paint-till");
    await mkdir(tillData, { recursive: true });
  } else tillData = await tempDir(stack, "kovo-bench-till-");
  const reused = existsSync(join(tillData, "kovo.db"));

  const browser = await launchBrowser(stack);
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  const log = new ConsoleLog(page);
  const serve = await startServe(stack, origin, { dataDir: tillData });
  await page.goto(serve.url);

  // Signed in already when the kept folder's session still holds; else sign in.
  const signIn = page.getByRole("heading", { name: "Sign in to Kovo" });
  const rail = page.getByRole("navigation", { name: "Modules" });
  await Promise.race([signIn.waitFor({ timeout: 60000 }), rail.waitFor({ timeout: 60000 })]);
  if (await signIn.isVisible()) {
    await log.waitForSession((s) => s.online === true, { timeoutMs: 60000 });
    await page.getByLabel("Email or phone number").fill("owner@demo.test");
    await page.getByLabel("Password").fill(PASSWORD);
    await page.getByLabel("Password").press("Enter");
    await rail.waitFor({ timeout: 60000 });
  }
  const syncStart = performance.now();
  // The first sync pulls until the service has nothing more; a kept mirror only catches up.
  await log.waitForSession((s) => s.lastSyncAt !== null && !s.syncing && s.online, { timeoutMs: SYNC_TIMEOUT_MS });
  console.error(`[items_paint] mirror ${reused ? "reused" : "synced"} in ${((performance.now() - syncStart) / 1000).toFixed(1)} s`);

  const times = [];
  for (let run = 0; run <= RUNS; run++) {
    // A fresh page away from the items (a reload, since going to the same
    // address with its #key would not load it again): the shell loads, the
    // list's read is not cached.
    if (run > 0) {
      await rail.locator(".rail-entry", { has: page.locator(".rail-label", { hasText: /^Parties$/ }) }).click();
      await page.getByRole("heading", { name: "Parties", level: 1 }).waitFor();
      await page.reload();
    }
    await rail.waitFor({ timeout: 60000 });
    if (await page.locator(".items-table").count()) throw new Error("the items screen is already on show");
    await page.locator(".rail-entry", { has: page.locator(".rail-label", { hasText: /^Items$/ }) }).evaluate((group) => {
      if (group.getAttribute("aria-expanded") !== "true") group.click();
    });
    await page.locator(".rail-item", { hasText: "Item Details" }).first().waitFor();
    const ms = await page.evaluate(timeFirstPaint, ROW_HEIGHT);
    if (run > 0) times.push(ms);
  }
  times.sort((a, b) => a - b);
  figure("items_first_paint_p50_ms", percentile(times, 50), "ms");
  figure("items_first_paint_p99_ms", percentile(times, 99), "ms");
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await stack.closeAll();
}
