// The bill form in headless Chromium against `kovo serve` and the demo stand-in.
//
//   bill_keystroke_to_total_p99_ms (and _p50)
//     A bill of 100 lines (kept as a draft and opened from the drafts menu);
//     from a key typed into the quantity of line 50 (the event's own time, so
//     a wait before the page takes the key counts) until the frame after the
//     grand total shows the new figure. Keys alternate between a digit and
//     Backspace, so every one changes the total. KOVO_BENCH_KEYS (60) counted,
//     after 10 not counted.
//
//   bill_keystroke_to_new_total_p99_ms (and _p50)
//     The same keys, until the new total is in the page (not yet drawn): the
//     page's own work on the key before the frame that draws it.
//
//   keystroke_paint_floor_p99_ms (and _p50)
//     The first figure's measure on a bare page (one box, one figure changed
//     on every key), in the same browser: what any page pays for a key and a
//     frame on this machine at this moment.
//
//   bill_issue_click_to_number_ms (p50 and p99)
//     With the line down: from Ctrl+Enter on a two-line bill with a customer
//     until the frame after the issued view's title shows the minted number.
//     Each run opens a fresh draft; KOVO_BENCH_RUNS (15) counted, after one
//     not counted. Items in stock are used, so no shortfall question comes.
//
// Window 1366×768.

import { randomUUID } from "node:crypto";
import { ConsoleLog, Stack, adminCall, callBridge, launchBrowser, startServe, startStandin } from "../tests/e2e/harness.mjs";

const KEYS = Number(process.env.KOVO_BENCH_KEYS || 60);
const RUNS = Number(process.env.KOVO_BENCH_RUNS || 15);
const WARM_KEYS = 10;

function figure(name, value, unit) {
  console.log(`figure ${name} ${value.toFixed(2)} ${unit}`);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Runs in the page: arms a watch on `selector` and resolves, after the next
// frame, with the time since the next keydown's own time stamp once the
// element's text passes `done` (a string: differs from it; a RegExp: matches),
// and with the time until that text was in the page (`changed`).
function armWatch([selector, doneSource, differsFrom]) {
  return new Promise((resolveTime, reject) => {
    let keyAt = null;
    const onKey = (e) => {
      if (keyAt === null) keyAt = e.timeStamp;
    };
    document.addEventListener("keydown", onKey, { capture: true });
    const done = doneSource === null ? (t) => t !== differsFrom : (t) => new RegExp(doneSource).test(t);
    const timer = setTimeout(() => reject(new Error(`${selector} did not change within 20 s`)), 20000);
    const finish = () => {
      observer.disconnect();
      clearTimeout(timer);
      document.removeEventListener("keydown", onKey, { capture: true });
      const changed = performance.now() - keyAt;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolveTime({ painted: performance.now() - keyAt, changed });
        channel.port2.postMessage(null);
      });
    };
    const observer = new MutationObserver(() => {
      const el = document.querySelector(selector);
      if (keyAt !== null && el && done(el.textContent ?? "")) finish();
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    window.__kovoWatchArmed = true;
  });
}

// Types into the focused box, a digit and a Backspace by turns so that every
// key changes the watched figure; each key's times, sorted.
async function typeKeys(page) {
  const painted = [];
  const changed = [];
  for (let k = 0; k < WARM_KEYS + KEYS; k++) {
    const before = await page.getByTestId("grand-total").textContent();
    const timing = page.evaluate(armWatch, ['[data-testid="grand-total"]', null, before]);
    await page.waitForFunction(() => window.__kovoWatchArmed === true);
    await page.evaluate(() => (window.__kovoWatchArmed = false));
    await page.keyboard.press(k % 2 === 0 ? "2" : "Backspace");
    const times = await timing;
    if (k < WARM_KEYS) continue;
    painted.push(times.painted);
    changed.push(times.changed);
  }
  const order = (a, b) => a - b;
  return { painted: painted.sort(order), changed: changed.sort(order) };
}

const stack = new Stack();
try {
  const standin = await startStandin(stack);
  const serve = await startServe(stack, standin.origin);
  const browser = await launchBrowser(stack);
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  const log = new ConsoleLog(page);
  // Reloading over a half-filled bill asks before leaving; the bench says yes.
  page.on("dialog", (d) => void d.accept());
  await page.goto(serve.url);
  await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor({ timeout: 60000 });
  await log.waitForSession((s) => s.online === true, { timeoutMs: 60000 });
  await page.getByLabel("Email or phone number").fill("owner@demo.test");
  await page.getByLabel("Password").fill(standin.password);
  await page.getByLabel("Password").press("Enter");
  await log.waitForSession((s) => s.lastSyncAt !== null && !s.syncing, { timeoutMs: 120000 });

  const ask = async (method, params) => {
    const reply = await callBridge(page, method, params);
    if (reply.result === undefined) throw new Error(`${method}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };
  const products = [];
  for (const letter of "aeiou") products.push(...(await ask("queries.searchProducts", { query: letter, limit: 400 })));
  const unique = [...new Map(products.filter((p) => !p.trackSerial).map((p) => [p.id, p])).values()];
  const godowns = await ask("queries.listGodowns", {});
  const godown = godowns.find((g) => g.isDefault) ?? godowns[0];
  const stock = await ask("docLocal.stockByGodown", { productIds: unique.map((p) => p.id) });
  const [customer] = await ask("queries.searchCustomers", { query: "", limit: 1 });
  const lineOf = (p) => ({
    key: randomUUID(),
    productId: p.id,
    name: p.name,
    sku: p.sku,
    unit: p.unit,
    quantity: 1,
    rate: p.sellingPrice,
    discountPercent: 0,
    gstRate: p.taxRate,
    hsnCode: p.hsnCode ?? "",
    isService: p.isService,
    trackSerial: false,
    serials: [],
    godownId: "",
    stockTotal: p.stockQuantity,
    locked: false,
  });
  const keepDraft = async (title, lines) => {
    const id = randomUUID();
    const data = { draftId: id, customer, godownId: godown.id, lines };
    await ask("docLocal.saveLocalDraft", { kind: "bill", id, title, data });
    return title;
  };
  // Opens a kept draft from the menu on a fresh editor.
  const openDraft = async (title) => {
    await page.reload();
    await page.getByRole("heading", { name: "New Bill" }).waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: /^Drafts · \d+/ }).click();
    await page.getByRole("list", { name: "Drafts" }).getByRole("button", { name: new RegExp(`^${title} `) }).click();
  };

  // ---- a keystroke on a bill of 100 lines ----
  if (unique.length < 100) throw new Error(`only ${unique.length} items to bill`);
  await openDraft(await keepDraft("Bench 100 lines ·", unique.slice(0, 100).map(lineOf)));
  const qty = page.getByLabel("Qty, line 50");
  await qty.waitFor();
  await qty.click();
  await page.keyboard.press("End");
  const bill = await typeKeys(page);
  figure("bill_keystroke_to_total_p50_ms", percentile(bill.painted, 50), "ms");
  figure("bill_keystroke_to_total_p99_ms", percentile(bill.painted, 99), "ms");
  figure("bill_keystroke_to_new_total_p50_ms", percentile(bill.changed, 50), "ms");
  figure("bill_keystroke_to_new_total_p99_ms", percentile(bill.changed, 99), "ms");

  const bare = await browser.newPage();
  await bare.setViewportSize({ width: 1366, height: 768 });
  await bare.setContent(
    '<input aria-label="box" value="1"><p data-testid="grand-total">1</p>' +
      '<script>document.querySelector("input").oninput = (e) => (document.querySelector("p").textContent = e.target.value);</script>',
  );
  await bare.getByLabel("box").click();
  await bare.keyboard.press("End");
  const floor = await typeKeys(bare);
  await bare.close();
  figure("keystroke_paint_floor_p50_ms", percentile(floor.painted, 50), "ms");
  figure("keystroke_paint_floor_p99_ms", percentile(floor.painted, 99), "ms");

  // ---- issuing with the line down ----
  await adminCall(standin, "health", { up: false });
  const from = log.lines.length;
  await log.waitForSession((s) => s.online === false, { from, timeoutMs: 60000 });
  const inStock = unique.filter((p) => p.isService || (stock[p.id]?.[godown.id] ?? 0) >= RUNS + 5);
  if (inStock.length < 2) throw new Error("two items with stock for every run are needed");
  const issueTimes = [];
  for (let run = 0; run <= RUNS; run++) {
    const title = await keepDraft(`Bench issue ${run} ·`, inStock.slice(0, 2).map(lineOf));
    await openDraft(title);
    await page.getByRole("button", { name: "Save & issue (offline)" }).waitFor();
    await page.getByLabel("Qty, line 1").focus();
    const timing = page.evaluate(armWatch, ["h1", "^INV-", null]);
    await page.waitForFunction(() => window.__kovoWatchArmed === true);
    await page.evaluate(() => (window.__kovoWatchArmed = false));
    await page.keyboard.press("Control+Enter");
    const { painted } = await timing;
    if (run > 0) issueTimes.push(painted);
  }
  issueTimes.sort((a, b) => a - b);
  figure("bill_issue_click_to_number_p50_ms", percentile(issueTimes, 50), "ms");
  figure("bill_issue_click_to_number_ms", percentile(issueTimes, 99), "ms");
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await stack.closeAll();
}
