// The document in a real browser against `kovo serve` and the stand-in: the
// session record arrives, the bridge answers, and a sign-in made on the page
// reaches it live as a pushed event.

import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { ConsoleLog, Stack, callBridge, launchBrowser, startServe, startStandin, tempDir } from "./harness.mjs";

describe("kovo serve in a browser", () => {
  const stack = new Stack();
  let standin;
  let serve;
  let browser;
  let page;
  let log;

  before(async () => {
    standin = await startStandin(stack);
    serve = await startServe(stack, standin.origin);
    browser = await launchBrowser(stack);
    page = await browser.newPage();
    log = new ConsoleLog(page);
    page.on("pageerror", (e) => console.error("[page error]", e));
    await page.goto(serve.url);
  });

  after(() => stack.closeAll());

  const callFromPage = (method, params = {}) => callBridge(page, method, params);

  test("the page holds the session record, signed out, and the bridge answers", async () => {
    const session = await log.waitForSession((s) => s.ready === true);
    assert.equal(session.signedIn, false);
    assert.equal(session.bootError, null);
    await log.waitFor((t) => /^\[kovo\] bridge ok \d+(\.\d+)?$/.test(t), { what: "bridge ok line" });
    assert.equal(await page.title(), "Quellor");

    // The key has left the address bar and stayed with the tab.
    assert.ok(!page.url().includes("key="), page.url());
    const reply = await callFromPage("app.info");
    assert.equal(reply.result.mode, "serve");
    assert.equal(reply.result.dataDir, serve.dataDir);
    assert.equal(reply.result.serviceOrigin, standin.origin);
    assert.match(reply.result.version, /^\d+\.\d+\.\d+$/);
  });

  test("a refused sign-in shows the service's words; a good one flips the record live", async () => {
    // Whatever the sign-in screen looks like: one text box, one password box.
    const identifier = page.locator("form input:not([type=password])").first();
    const password = page.locator("form input[type=password]");
    await identifier.fill("owner@demo.test");
    await password.fill("not-the-password");
    await password.press("Enter");
    const refusal = page.getByRole("alert");
    await refusal.waitFor();
    assert.notEqual((await refusal.textContent()).trim(), "");
    assert.equal(await password.count(), 1, "still on the sign-in form");

    const from = log.lines.length;
    await password.fill(standin.password);
    await password.press("Enter");
    // The page reads the session only at start (and after a lost stream):
    // this record was pushed to it.
    const session = await log.waitForSession((s) => s.signedIn === true && s.companyName !== null, { from });
    assert.equal(session.companyName, "Shree Ganesh Mobiles & General Stores");
    assert.ok(session.userName, "the record names the user");
    await password.waitFor({ state: "detached" });
  });

  test("a reload keeps working with the key kept by the tab", async () => {
    const from = log.lines.length;
    await page.reload();
    const session = await log.waitForSession((s) => s.ready === true, { from });
    assert.equal(session.signedIn, true);
    await log.waitFor((t) => t.startsWith("[kovo] bridge ok"), { from, what: "bridge ok line after reload" });
  });

  test("--open hands the browser a one-time code, never the key, and the code works once", async () => {
    // The desktop's opener, as another local user sees it: its arguments.
    const bin = await tempDir(stack, "kovo-e2e-opener-");
    const opened = join(bin, "opened");
    await writeFile(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`, { mode: 0o755 });
    const served = await startServe(stack, standin.origin, {
      open: true,
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
    });
    const key = served.url.slice(served.url.indexOf("#key=") + 5);
    let address = "";
    for (let i = 0; i < 100 && address === ""; i++) {
      address = await readFile(opened, "utf8").catch(() => "");
      if (address === "") await sleep(50);
    }
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/#code=[A-Za-z0-9_-]+$/);
    assert.ok(!address.includes(key), "the opener's arguments hold the key");

    // The browser trades the code for the key and the page works.
    const opener = await browser.newPage();
    const openerLog = new ConsoleLog(opener);
    await opener.goto(address);
    await openerLog.waitFor((t) => t.startsWith("[kovo] bridge ok"), { what: "bridge ok line" });
    assert.ok(!opener.url().includes("code="), opener.url());

    // Spent: the same address gets no key again.
    const code = address.slice(address.indexOf("#code=") + 6);
    const again = await fetch(new URL("/exchange", address), { method: "POST", body: code });
    assert.equal(again.status, 403);
    await opener.close();
  });
});
