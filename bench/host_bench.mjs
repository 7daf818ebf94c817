// The host in serve mode, seen from a page in headless Chromium:
//   start_to_first_event_ms  spawning `kovo serve` → the page holding its first session record
//   bridge_roundtrip_p50_ms / _p99_ms  1000 sequential app.info calls from the page
//   idle_rss_mb  the kovo process's resident memory after a few seconds idle
// The browser is started first, so its launch is not counted.

import { readFile } from "node:fs/promises";
import { ConsoleLog, Stack, launchBrowser, sessionOf, startServe, startStandin } from "../tests/e2e/harness.mjs";

const CALLS = 1000;
const WARMUP = 50;
const IDLE_MS = 5000;

function figure(name, value, unit) {
  console.log(`figure ${name} ${value.toFixed(2)} ${unit}`);
}

async function rssMb(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const kb = Number(status.match(/^VmRSS:\s+(\d+)\s+kB$/m)?.[1]);
  if (!Number.isFinite(kb)) throw new Error(`no VmRSS for ${pid}`);
  return kb / 1024;
}

// Where the document keeps its serve-mode key (KEY_STORAGE in ui/src/bridge/client.ts).
const KEY_STORAGE = "kovo.bridgeKey";

// Runs in the page: sequential calls of app.info sent the way the document's
// serve transport sends them; gives each round trip in ms.
async function timeCalls([n, storageKey]) {
  const key = sessionStorage.getItem(storageKey);
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    const response = await fetch("/bridge", {
      method: "POST",
      headers: { "X-Kovo-Key": key, "Content-Type": "application/json" },
      body: JSON.stringify({ id: i + 1, method: "app.info", params: {} }),
    });
    const reply = await response.json();
    if (!reply || !("result" in reply)) throw new Error(`call ${i} failed: ${JSON.stringify(reply)}`);
    times.push(performance.now() - t);
  }
  return times;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const stack = new Stack();
try {
  const standin = await startStandin(stack);
  const browser = await launchBrowser(stack);
  const page = await browser.newPage();
  const log = new ConsoleLog(page);

  const serve = await startServe(stack, standin.origin);
  await page.goto(serve.url);
  const first = await log.waitFor((t) => sessionOf(t) !== null, { what: "first session record" });
  figure("start_to_first_event_ms", first.at - serve.spawnedAt, "ms");
  await log.waitFor((t) => t.startsWith("[kovo] bridge ok"), { what: "bridge ok line" });

  await page.evaluate(timeCalls, [WARMUP, KEY_STORAGE]);
  const times = (await page.evaluate(timeCalls, [CALLS, KEY_STORAGE])).sort((a, b) => a - b);
  figure("bridge_roundtrip_p50_ms", percentile(times, 50), "ms");
  figure("bridge_roundtrip_p99_ms", percentile(times, 99), "ms");

  await new Promise((r) => setTimeout(r, IDLE_MS));
  figure("idle_rss_mb", await rssMb(serve.pid), "MB");
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await stack.closeAll();
}
