// What the browser journeys share: the stand-in service, `kovo serve` against
// it, and Debian's Chromium driven by playwright-core. Binaries come from the
// build folder unless the environment names them:
//   KOVO_BUILD_DIR (default build/), KOVO_BIN, KOVO_STANDIN_BIN, KOVO_CHROMIUM.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// playwright-core is installed with the document's packages.
const { chromium } = createRequire(join(ROOT, "ui/package.json"))("playwright-core");

export const BUILD_DIR = process.env.KOVO_BUILD_DIR ?? join(ROOT, "build");
export const KOVO_BIN = process.env.KOVO_BIN ?? join(BUILD_DIR, "host/kovo");
export const STANDIN_BIN = process.env.KOVO_STANDIN_BIN ?? join(BUILD_DIR, "service/kovo-standin");
export const CHROMIUM = process.env.KOVO_CHROMIUM ?? "/usr/bin/chromium";

// The closed network here refuses Chromium's own background traffic.
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

const START_TIMEOUT_MS = 20000;

// Cleanups run in reverse order by `closeAll`.
export class Stack {
  #cleanups = [];
  defer(fn) {
    this.#cleanups.push(fn);
  }
  async closeAll() {
    while (this.#cleanups.length) {
      try {
        await this.#cleanups.pop()();
      } catch (e) {
        console.error("cleanup failed:", e);
      }
    }
  }
}

export async function tempDir(stack, prefix) {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  stack.defer(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

// Ends a child with SIGTERM (SIGKILL after a grace period) and waits for it.
function stopper(child, name) {
  return () =>
    new Promise((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      const kill = setTimeout(() => {
        console.error(`${name} ignored SIGTERM; killing it`);
        child.kill("SIGKILL");
      }, 5000);
      child.once("exit", () => {
        clearTimeout(kill);
        done();
      });
      child.kill("SIGTERM");
    });
}

// Spawns `bin` and waits for a stdout line matching `pattern`; gives the child
// and the match. Its stderr is passed through so failures explain themselves.
export function startProcess(stack, name, bin, args, pattern, { env } = {}) {
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "pipe"], env: env ?? process.env });
  stack.defer(stopper(child, name));
  child.stderr.on("data", (chunk) => process.stderr.write(`[${name}] ${chunk}`));
  return new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} printed no ${pattern} within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
    const lines = createInterface({ input: child.stdout });
    const onLine = (line) => {
      const match = line.match(pattern);
      if (!match) return;
      clearTimeout(timer);
      lines.off("line", onLine);
      lines.on("line", () => {}); // keep draining
      resolvePromise({ child, match });
    };
    lines.on("line", onLine);
    child.once("error", (e) => {
      clearTimeout(timer);
      reject(new Error(`${name} (${bin}) could not start: ${e.message}`));
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${name} ended (${signal ?? code}) before printing ${pattern}`));
    });
  });
}

// The stand-in with the demo shop (or `seed`, such as "scale:8000"); gives its
// origin and the demo password.
export async function startStandin(stack, { seed = "demo" } = {}) {
  const data = await tempDir(stack, "kovo-e2e-standin-");
  const password = randomBytes(12).toString("hex");
  const adminKey = randomBytes(16).toString("hex");
  const { match } = await startProcess(
    stack,
    "kovo-standin",
    STANDIN_BIN,
    ["--port", "0", "--data", data, "--seed", seed, "--demo-password", password, "--admin-key", adminKey],
    /^kovo-standin listening on (http:\/\/127\.0\.0\.1:\d+)$/,
  );
  return { origin: match[1], password, adminKey };
}

// `kovo serve` on a fresh data folder; gives the address it printed (with its
// key). `open` asks it to open the browser (the desktop's opener, found on
// `env`'s PATH).
export async function startServe(stack, serviceOrigin, { dataDir, open = false, env } = {}) {
  const data = dataDir ?? (await tempDir(stack, "kovo-e2e-data-"));
  const args = ["serve", "--port", "0", "--data-dir", data, "--service-origin", serviceOrigin];
  if (open) args.push("--open");
  const spawnedAt = performance.now();
  const started = startProcess(stack, "kovo serve", KOVO_BIN, args, /^(http:\/\/127\.0\.0\.1:\d+\/#key=[A-Za-z0-9_-]+)$/, {
    env,
  });
  const { child, match } = await started;
  return { url: match[1], dataDir: data, pid: child.pid, child, spawnedAt };
}

export async function launchBrowser(stack) {
  const profile = await tempDir(stack, "kovo-e2e-chromium-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  stack.defer(() => context.close());
  return context;
}

// Collects a page's console lines and waits for one that matches.
export class ConsoleLog {
  lines = [];
  #waiters = new Set();

  constructor(page) {
    page.on("console", (msg) => {
      const entry = { text: msg.text(), at: performance.now() };
      this.lines.push(entry);
      for (const waiter of this.#waiters) waiter(entry);
    });
  }

  // The first line (from index `from` on) for which `test(text)` is truthy.
  waitFor(test, { from = 0, timeoutMs = 15000, what = "a console line" } = {}) {
    const found = this.lines.slice(from).find((e) => test(e.text));
    if (found) return Promise.resolve(found);
    return new Promise((resolvePromise, reject) => {
      const waiter = (entry) => {
        if (!test(entry.text)) return;
        clearTimeout(timer);
        this.#waiters.delete(waiter);
        resolvePromise(entry);
      };
      const timer = setTimeout(() => {
        this.#waiters.delete(waiter);
        reject(new Error(`no ${what} within ${timeoutMs} ms; console had:\n${this.lines.map((e) => e.text).join("\n")}`));
      }, timeoutMs);
      this.#waiters.add(waiter);
    });
  }

  // The next session record the page logs for which `test(session)` holds.
  waitForSession(test, options = {}) {
    return this.waitFor((text) => {
      const session = sessionOf(text);
      return session !== null && test(session);
    }, { what: "matching session record", ...options }).then((e) => sessionOf(e.text));
  }
}

export function sessionOf(text) {
  const prefix = "[kovo] session ";
  if (!text.startsWith(prefix)) return null;
  try {
    return JSON.parse(text.slice(prefix.length));
  } catch {
    return null;
  }
}

// Asks the till from inside the page, with the key the page kept; gives the reply.
export function callBridge(page, method, params = {}) {
  return page.evaluate(
    async ([m, p]) => {
      const response = await fetch("/bridge", {
        method: "POST",
        headers: { "X-Kovo-Key": sessionStorage.getItem("kovo.bridgeKey") ?? "", "Content-Type": "application/json" },
        body: JSON.stringify({ id: 1, method: m, params: p }),
      });
      return response.json();
    },
    [method, params],
  );
}

// One of the stand-in's admin controls (health, release, …); throws unless it answers 200.
export async function adminCall(standin, path, body) {
  const response = await fetch(`${standin.origin}/__admin/${path}`, {
    method: "POST",
    headers: { "X-Admin-Key": standin.adminKey, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (response.status !== 200) throw new Error(`admin ${path} answered ${response.status}`);
}
