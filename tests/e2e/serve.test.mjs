// The document in a real browser against `kovo serve` and the stand-in: the
// session record arrives, the bridge answers, and a sign-in made on the page
// reaches it live as a pushed event.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ConsoleLog, Stack, launchBrowser, startServe, startStandin } from "./harness.mjs";

describe("kovo serve in a browser", () => {
  const stack = new Stack();
  let standin;
  let serve;
  let page;
  let log;

  before(async () => {
    standin = await startStandin(stack);
    serve = await startServe(stack, standin.origin);
    const browser = await launchBrowser(stack);
    page = await browser.newPage();
    log = new ConsoleLog(page);
    page.on("pageerror", (e) => console.error("[page error]", e));
    await page.goto(serve.url);
  });

  after(() => stack.closeAll());

  test("the page shows the session record, signed out, and app.info's answer", async () => {
    const session = await log.waitForSession((s) => s.ready === true);
    assert.equal(session.signedIn, false);
    assert.equal(session.bootError, null);
    await log.waitFor((t) => /^\[kovo\] bridge ok \d+(\.\d+)?$/.test(t), { what: "bridge ok line" });

    assert.equal(await page.getByTestId("ready").textContent(), "yes");
    assert.equal(await page.getByTestId("signed-in").textContent(), "no");
    assert.equal(await page.getByTestId("mode").textContent(), "serve");
    assert.equal(await page.getByTestId("data-dir").textContent(), serve.dataDir);
    assert.match(await page.getByTestId("version").textContent(), /^\d+\.\d+\.\d+$/);
    // The key has left the address bar.
    assert.ok(!page.url().includes("key="), page.url());
    assert.equal(await page.title(), "Quellor");
  });

  test("a refused sign-in shows the service's words; a good one flips the record live", async () => {
    await page.getByLabel("E-mail or phone").fill("owner@demo.test");
    await page.getByLabel("Password").fill("not-the-password");
    await page.getByRole("button", { name: "Sign in" }).click();
    const refusal = page.getByRole("alert");
    await refusal.waitFor();
    assert.notEqual((await refusal.textContent()).trim(), "");
    assert.equal(await page.getByTestId("signed-in").textContent(), "no");

    const from = log.lines.length;
    await page.getByLabel("Password").fill(standin.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    // The page reads the session only once, at start: this record was pushed.
    const session = await log.waitForSession((s) => s.signedIn === true && s.companyName !== null, { from });
    assert.equal(session.companyName, "Shree Ganesh Mobiles & General Stores");
    await page.getByTestId("company").filter({ hasText: "Shree Ganesh" }).waitFor();
    assert.equal(await page.getByTestId("signed-in").textContent(), "yes");
    assert.ok(session.userName, "the record names the user");
  });

  test("a reload keeps working with the key kept by the tab", async () => {
    const from = log.lines.length;
    await page.reload();
    const session = await log.waitForSession((s) => s.ready === true, { from });
    assert.equal(session.signedIn, true);
    await log.waitFor((t) => t.startsWith("[kovo] bridge ok"), { from, what: "bridge ok line after reload" });
  });
});
