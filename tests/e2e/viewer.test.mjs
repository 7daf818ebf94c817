// The file viewer in real Chromium: a page bundling the till's own Viewer
// (built here from fixtures/viewer-page) shows a PDF drawn by pdf.js into a
// canvas, and offers an HTML file whose script would mark the window for
// download only, never running it.

import assert from "node:assert/strict";
import { readFile, readdir } from "node:fs/promises";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";
import { ConsoleLog, ROOT, Stack, launchBrowser, startServe, tempDir } from "./harness.mjs";
import { screenshot } from "./journey.mjs";

const FIXTURE = join(ROOT, "tests/e2e/fixtures/viewer-page");
const UI_MODULES = join(ROOT, "ui/node_modules");

// A one-page PDF: a filled blue box and a line of text.
function tinyPdf() {
  const content = "0.23 0.27 0.72 rg 30 30 240 90 re f 0 0 0 rg BT /F1 20 Tf 30 150 Td (Kovo test PDF) Tj ET";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) pdf += `${String(at).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, "latin1");
}

const HTML_FILE = Buffer.from("<!doctype html><html><body><h1>Quote</h1><script>window.__ran = 1; parent.__ran = 1;</script></body></html>");

const FILES = { "doc.pdf": tinyPdf(), "page.html": HTML_FILE };

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// The page's build and the test's files, from loopback.
function serve(stack, dist) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path.startsWith("/files/")) {
      const body = FILES[path.slice("/files/".length)];
      res.writeHead(body ? 200 : 404, { "Content-Type": "application/octet-stream" });
      return res.end(body ?? "");
    }
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "X-Content-Type-Options": "nosniff" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  stack.defer(() => new Promise((done) => server.close(done)));
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)));
}

async function buildPage(outDir) {
  const { build } = await import(pathToFileURL(join(UI_MODULES, "vite/dist/node/index.js")).href);
  const { default: react } = await import(pathToFileURL(join(UI_MODULES, "@vitejs/plugin-react/dist/index.js")).href);
  await build({
    root: FIXTURE,
    configFile: false,
    logLevel: "warn",
    plugins: [react()],
    // The page lives outside the UI's folder: its own imports resolve to the UI's packages.
    resolve: { alias: { react: join(UI_MODULES, "react"), "react-dom": join(UI_MODULES, "react-dom") } },
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022" },
  });
}

describe("the file viewer in Chromium", () => {
  const stack = new Stack();
  let origin;
  let context;

  before(async () => {
    const dist = await tempDir(stack, "kovo-e2e-viewer-");
    await buildPage(dist);
    origin = await serve(stack, dist);
    context = await launchBrowser(stack);
  });
  after(() => stack.closeAll());

  async function open(query) {
    const page = await context.newPage();
    const log = new ConsoleLog(page);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${origin}/?${new URLSearchParams(query)}`);
    return { page, log, errors };
  }

  const nothingFramed = (page) => page.evaluate(() => document.querySelectorAll("iframe, object, embed, frame, [srcdoc]").length);

  it("draws a PDF into a canvas with pdf.js's worker", async () => {
    const { page, log, errors } = await open({ file: "doc.pdf", name: "doc.pdf", type: "application/pdf", stored: "application/pdf" });
    await page.waitForSelector('.viewer-pages[data-state="drawn"] canvas', { timeout: 20000 });
    const inked = await page.evaluate(() => {
      const canvas = document.querySelector(".viewer-pages canvas");
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200)) count++;
      return { count, total: data.length / 4 };
    });
    // The blue box covers about a third of the page.
    assert.ok(inked.count > inked.total / 10, `too few drawn pixels: ${JSON.stringify(inked)}`);
    assert.equal(await nothingFramed(page), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Close");
    // A real worker, not pdf.js's fallback on the page's own thread.
    assert.ok(!log.lines.some((l) => /fake worker/i.test(l.text)), log.lines.map((l) => l.text).join("\n"));
    assert.deepEqual(errors, []);

    await screenshot(page, "viewer-pdf.png");

    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => window.__closed), true);
    await page.close();
  });

  it("offers an HTML file for download only and never runs its script", async () => {
    const { page, errors } = await open({ file: "page.html", name: "page.html", type: "text/html", stored: "text/html" });
    await page.getByText("This kind of file is not shown here. Use Download to save it and open it.").waitFor();
    // Time for anything loaded to have run.
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await nothingFramed(page), 0);
    assert.equal(await page.locator("img, canvas").count(), 0);
    assert.equal(await page.evaluate(() => document.body.innerHTML.includes("__ran")), false);
    await screenshot(page, "viewer-html.png");

    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download" }).click()]);
    assert.equal(download.suggestedFilename(), "page.html");
    assert.deepEqual(await readFile(await download.path()), HTML_FILE);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(page.url().startsWith(origin), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("refuses a file that claims to be a PDF but is a page", async () => {
    const { page } = await open({ file: "page.html", name: "quote.pdf", type: "application/pdf", stored: "application/pdf" });
    await page.getByText("This file is not a PDF.").waitFor();
    assert.equal(await page.locator("canvas").count(), 0);
    assert.equal(await nothingFramed(page), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.close();
  });
});

// The packed document serves pdf.js's worker as a script, so that a module
// worker starts from it in `kovo serve` (the window's own scheme serves the
// same packed table).
describe("pdf.js's worker under kovo serve", () => {
  const stack = new Stack();
  after(() => stack.closeAll());

  it("starts as a module worker from the served document", async () => {
    const worker = (await readdir(join(ROOT, "ui/dist/assets"))).find((f) => /^pdf\.worker\.min-.*\.mjs$/.test(f));
    assert.ok(worker, "the UI build holds pdf.js's worker");
    // Nothing here needs the service: the address is never asked.
    const serve = await startServe(stack, "http://127.0.0.1:9");
    const context = await launchBrowser(stack);
    const page = await context.newPage();
    await page.goto(serve.url);
    const served = await page.evaluate(async (path) => (await fetch(path)).headers.get("content-type"), `/assets/${worker}`);
    assert.match(served, /^text\/javascript/);
    // pdf.js's worker says "ready" once it runs.
    const started = await page.evaluate(
      (path) =>
        new Promise((resolve) => {
          const w = new Worker(path, { type: "module" });
          w.onmessage = (e) => e.data?.action === "ready" && resolve("ready");
          w.onerror = () => resolve("refused");
          setTimeout(() => resolve("silent"), 10000);
        }),
      `/assets/${worker}`,
    );
    assert.equal(started, "ready");
  });
});
