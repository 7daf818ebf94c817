// The steps the browser journeys share: a till (the stand-in, `kovo serve`
// against it, Chromium on its page), signing in, the rail, the line taken
// down and up, and screenshots kept under the build folder.

import { mkdir } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { BUILD_DIR, ConsoleLog, ROOT, adminCall, callBridge, launchBrowser, startServe, startStandin } from "./harness.mjs";

const { AxeBuilder } = createRequire(join(ROOT, "ui/package.json"))("@axe-core/playwright");

export const SCREENS_DIR = join(BUILD_DIR, "e2e-screens");
// The probe runs every 20 s; a change of line shows within one round and a margin.
export const PROBE_WAIT_MS = 45000;
// The gap between keys typed as a person types. On the bill form a run of keys
// each within a few tens of milliseconds and ending in Enter is a barcode
// scanner's, and the form takes it as a scan, whichever box has the focus.
export const PERSON_MS = 80;

// A new page on `url`, its console collected and its errors printed.
export async function openPage(context, url, { viewport } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const log = new ConsoleLog(page);
  page.on("pageerror", (e) => console.error("[page error]", e));
  await page.goto(url);
  return { page, log };
}

// The stand-in (with `seed`), `kovo serve` on a fresh data folder and a page on
// it, not yet signed in. `beforeServe(standin)` runs before the till starts.
export async function openTill(stack, { seed, viewport, dataDir, beforeServe } = {}) {
  const standin = await startStandin(stack, seed ? { seed } : undefined);
  if (beforeServe) await beforeServe(standin);
  const serve = await startServe(stack, standin.origin, { dataDir });
  const context = await launchBrowser(stack);
  const { page, log } = await openPage(context, serve.url, { viewport });
  return { standin, serve, context, page, log };
}

// The sign-in form, once the till is online, with the demo owner; submitted
// with Enter in the password box, or with the button when `button` is set.
export async function signIn({ page, log, standin }, { button = false } = {}) {
  await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
  await log.waitForSession((s) => s.online === true);
  await page.getByLabel("Email or phone number").fill("owner@demo.test");
  await page.getByLabel("Password").fill(standin.password);
  if (button) await page.getByRole("button", { name: "Sign in" }).click();
  else await page.getByLabel("Password").press("Enter");
}

// A till signed in with its first sync done; `session` is the record that
// said so. `shell` waits for the rail first, `allSynced` for the queue pill.
export async function signedInTill(
  stack,
  { viewport, button = false, shell = true, allSynced = true, syncTimeoutMs } = {},
) {
  const till = await openTill(stack, { viewport });
  await signIn(till, { button });
  if (shell) await rail(till.page).waitFor();
  till.session = await till.log.waitForSession(
    (s) => s.lastSyncAt !== null && !s.syncing,
    syncTimeoutMs === undefined ? {} : { timeoutMs: syncTimeoutMs },
  );
  if (allSynced) await till.page.getByTestId("queue-pill").getByText("All synced", { exact: true }).waitFor();
  return till;
}

export const rail = (page) => page.getByRole("navigation", { name: "Modules" });
const labelled = (page, label) => ({ has: page.locator(".rail-label", { hasText: new RegExp(`^${label}$`) }) });
// A screen's entry on the rail, and a group (or a screen that has no group) by its label.
export const railItem = (page, label) => rail(page).locator(".rail-item", labelled(page, label));
export const railEntry = (page, label) => rail(page).locator(".rail-entry", labelled(page, label));

// Opens `item` under `group` with the mouse, unfolding the group if need be.
export async function openScreen(page, group, item) {
  const entry = railEntry(page, group);
  if ((await entry.getAttribute("aria-expanded")) !== "true") await entry.click();
  await railItem(page, item).click();
}

// Opens a rail entry by keyboard: focused, then Enter.
export async function openByKeyboard(page, entry) {
  await entry.focus();
  await page.keyboard.press("Enter");
}

// Ctrl+K from the top bar, then `text` typed into the rail's filter.
export async function filterRail(page, text) {
  await page.getByRole("banner").click();
  await page.keyboard.press("Control+K");
  await page.keyboard.type(text);
}

// Takes the stand-in's line down or up, then (unless `wait` is false) waits
// for the till to see it; `settled` also waits for an empty queue and no sync
// running, `from` skips the console lines logged before it.
export async function setLine({ standin, log }, up, { wait = true, settled = false, from } = {}) {
  await adminCall(standin, "health", { up });
  if (!wait) return null;
  const test = settled ? (s) => s.online === up && s.queue.pending === 0 && !s.syncing : (s) => s.online === up;
  return log.waitForSession(test, { from, timeoutMs: PROBE_WAIT_MS });
}

// Returns once no sync runs, as the session says now (the console's records
// may be older); a sync still running after `timeoutMs` fails the step.
export async function syncIdle(page, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const reply = await callBridge(page, "session.get", {});
    if (reply.result && !reply.result.syncing) return;
    if (Date.now() > deadline) throw new Error(`a sync was still running after ${timeoutMs} ms`);
    await page.waitForTimeout(100);
  }
}

// Saves a picture of the page as `name` under SCREENS_DIR and prints where.
// A state worth a picture is a state to hold to WCAG: axe-core checks it first.
export async function screenshot(page, name, options = {}) {
  await checkA11y(page, name);
  await mkdir(SCREENS_DIR, { recursive: true });
  const path = join(SCREENS_DIR, name);
  await page.screenshot({ path, ...options });
  console.log(`screenshot: ${path}`);
  return path;
}

// The WCAG 2.1 A and AA rules axe-core checks. Framed pages of the service are
// the service's own documents and are not ours to judge.
const WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// Fails with every violation axe-core finds in the page as it stands, named
// with `state` (what the journey had just done).
export async function checkA11y(page, state) {
  const { violations } = await new AxeBuilder({ page }).withTags(WCAG).exclude("iframe").analyze();
  if (violations.length === 0) return;
  const lines = violations.map(
    (v) => `${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `    ${n.target.join(" ")} — ${n.failureSummary?.split("\n").join(" ")}`).join("\n")}`,
  );
  throw new Error(`accessibility violations after ${state}:\n  ${lines.join("\n  ")}`);
}
