// The shell in a real browser against `kovo serve` and the stand-in: sign-in,
// the rail and top bar, a framed web module with the session handed over, a
// checkout asked for by a framed page, the full app window and the release pill.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ConsoleLog, KOVO_BIN, adminCall, Stack, launchBrowser, startProcess, startStandin, tempDir } from "./harness.mjs";
import { checkA11y } from "./journey.mjs";

describe("the shell in a browser", () => {
  const stack = new Stack();
  let standin;
  let context;
  let page;
  let log;

  before(async () => {
    standin = await startStandin(stack);
    const data = await tempDir(stack, "kovo-e2e-shell-");
    // The stand-in serves the checkout too, so a framed page can ask for it.
    const args = ["serve", "--port", "0", "--data-dir", data, "--service-origin", standin.origin, "--checkout-origin", standin.origin];
    const { match } = await startProcess(stack, "kovo serve", KOVO_BIN, args, /^(http:\/\/127\.0\.0\.1:\d+\/#key=[A-Za-z0-9_-]+)$/);
    context = await launchBrowser(stack);
    page = await context.newPage();
    log = new ConsoleLog(page);
    page.on("pageerror", (e) => console.error("[page error]", e));
    await page.goto(match[1]);
  });

  after(() => stack.closeAll());

  const admin = (path, body) => adminCall(standin, path, body);

  const rail = () => page.getByRole("navigation", { name: "Modules" });
  const frame = (title) => page.frameLocator(`iframe[title="${title}"]`);

  test("sign-in: the offline warning goes once the probe finds the service; a wrong password keeps the identifier", async () => {
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    await log.waitForSession((s) => s.online === true);
    await page.getByText("This computer cannot reach the server").waitFor({ state: "detached" });

    await page.getByLabel("Email or phone number").fill("owner@demo.test");
    await page.getByLabel("Password").fill("not-the-password");
    await page.getByLabel("Password").press("Enter");
    const refusal = page.getByRole("alert");
    await refusal.waitFor();
    assert.equal(await refusal.textContent(), "That email/phone or password is not right.");
    assert.equal(await page.getByLabel("Email or phone number").inputValue(), "owner@demo.test");
    await checkA11y(page, "a refused sign-in");

    await page.getByLabel("Password").fill(standin.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await rail().waitFor();
  });

  test("the signed-in shell opens on the bill form with the company, the version and the connection", async () => {
    const pos = rail().getByRole("button", { name: /POS/ });
    assert.equal(await pos.getAttribute("aria-current"), "page");
    await page.getByRole("heading", { name: "Bill" }).waitFor();
    await rail().getByText("Shree Ganesh Mobiles & General Stores").waitFor();
    assert.match(await rail().locator(".pill").textContent(), /^v\d+\.\d+\.\d+$/);
    await page.getByRole("banner").getByText("Online", { exact: true }).waitFor();
    await page.getByTestId("queue-pill").getByText("All synced").waitFor();
    await checkA11y(page, "the signed-in shell");
  });

  test("a web module is framed with the session handed over", async () => {
    await rail().getByRole("button", { name: /Home/ }).click();
    const home = frame("/dashboard");
    await home.getByText("Signed in as").waitFor();
    assert.equal(await home.locator("#path").textContent(), "/dashboard");
  });

  test("a framed page's checkout request opens the checkout window, replacing the last one", async () => {
    const home = page.frames().find((f) => f.url().startsWith(`${standin.origin}/`) && f !== page.mainFrame());
    assert.ok(home, "the framed page");
    const checkout = `${standin.origin}/checkout/demo`;
    await home.goto(`${standin.origin}/test/checkout-request?url=${encodeURIComponent(checkout)}`);

    const first = context.waitForEvent("page");
    await home.getByRole("button", { name: "Pay now" }).click();
    const firstWindow = await first;
    await home.getByText("Checkout opened").waitFor();
    await firstWindow.waitForLoadState();
    assert.equal(firstWindow.url(), checkout);

    const second = context.waitForEvent("page");
    const firstClosed = firstWindow.waitForEvent("close");
    await home.getByRole("button", { name: "Pay now" }).click();
    const secondWindow = await second;
    await firstClosed;
    assert.equal(secondWindow.url(), checkout);
    await secondWindow.close();

    // An address outside the checkout origin opens nothing and gets no reply.
    await home.goto(`${standin.origin}/test/checkout-request?url=${encodeURIComponent("https://elsewhere.example/pay")}`);
    const pagesBefore = context.pages().length;
    await home.getByRole("button", { name: "Pay now" }).click();
    await page.waitForTimeout(500);
    assert.equal(context.pages().length, pagesBefore);
    assert.equal(await home.locator("#reply").textContent(), "No reply yet");
  });

  test("Full Kovo opens the web app once and brings it forward after", async () => {
    const opened = context.waitForEvent("page");
    await page.getByRole("button", { name: "Full Kovo ↗" }).click();
    const full = await opened;
    await full.waitForLoadState();
    assert.equal(full.url(), `${standin.origin}/dashboard`);
    const pagesBefore = context.pages().length;
    await page.getByRole("button", { name: "Full Kovo ↗" }).click();
    await page.waitForTimeout(300);
    assert.equal(context.pages().length, pagesBefore);
    await full.close();
  });

  test("a newer release shows the update pill, which opens the download page", async () => {
    await admin("release", { version: "99.0.0" });
    // The check runs when the shell is drawn.
    await page.reload();
    const pill = page.getByRole("button", { name: "Update to 99.0.0 ↓" });
    await pill.waitFor();
    assert.match(await pill.getAttribute("title"), /^Version 99\.0\.0 is out\. This is \d+\.\d+\.\d+\.$/);
    await checkA11y(page, "the update pill shown");
    const opened = context.waitForEvent("page");
    await pill.click();
    const download = await opened;
    await download.waitForLoadState();
    assert.equal(download.url(), `${standin.origin}/get/windows`);
    await download.close();
  });

  test("signing out with nothing queued goes back to the sign-in screen", async () => {
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Sign in to Kovo" }).waitFor();
    assert.equal(await page.getByLabel("Email or phone number").inputValue(), "");
  });
});
