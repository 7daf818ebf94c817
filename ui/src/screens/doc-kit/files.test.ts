import { describe, expect, it } from "vitest";
import {
  MAX_ATTACHMENT_BYTES,
  attachmentLine,
  base64ToBytes,
  bytesToBase64,
  fetchedType,
  previewable,
  safeFileName,
  serverFileLine,
  sniffPicture,
  splitBySize,
  viewPlan,
  VIEW_WORDS,
} from "./files";

const text = (s: string) => new TextEncoder().encode(s);
const bytes = (...b: number[]) => new Uint8Array(b);

const PNG = bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13);
const JPEG = bytes(0xff, 0xd8, 0xff, 0xe0, 0, 16);
const GIF = text("GIF89a\x01\x00\x01\x00");
const WEBP = text("RIFF\x10\x00\x00\x00WEBPVP8 ");
const BMP = (() => {
  const b = new Uint8Array(30);
  b.set(text("BM"));
  b[14] = 40; // BITMAPINFOHEADER
  return b;
})();
const PDF = text("%PDF-1.7\n%\xe2\xe3");
const HTML = text("<html><script>window.__ran=1</script></html>");
const SVG = text('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');

describe("sniffPicture", () => {
  it.each([
    ["PNG", PNG, "image/png"],
    ["JPEG", JPEG, "image/jpeg"],
    ["GIF", GIF, "image/gif"],
    ["WebP", WEBP, "image/webp"],
    ["BMP", BMP, "image/bmp"],
    ["HTML", HTML, null],
    ["PDF", PDF, null],
    ["SVG", SVG, null],
    ["text starting BM", text("BMW service bill, 12 March"), null],
    ["RIFF that is a WAV", text("RIFF\x10\x00\x00\x00WAVEfmt "), null],
    ["empty", bytes(), null],
    ["half a PNG signature", PNG.subarray(0, 4), null],
  ])("%s", (_, head, type) => expect(sniffPicture(head)).toBe(type));
});

describe("viewPlan: what the viewer shows", () => {
  it.each([
    // declared, stored, bytes → plan
    ["an HTML page with a script", "text/html", "text/html", HTML, { show: "nothing", why: "other" }],
    ["an SVG, even stored as a picture", "image/svg+xml", "image/svg+xml", SVG, { show: "nothing", why: "other" }],
    ["an SVG claim over PNG bytes", "image/svg+xml", "image/png", PNG, { show: "nothing", why: "other" }],
    ["a PDF claim over HTML bytes", "application/pdf", "application/pdf", HTML, { show: "nothing", why: "notPdf" }],
    ["a picture claim over HTML bytes", "image/png", "image/png", HTML, { show: "nothing", why: "notPicture" }],
    ["a JPEG claim over SVG bytes", "image/jpeg", "image/jpeg", SVG, { show: "nothing", why: "notPicture" }],
    ["served as HTML, stored as a picture", "text/html", "image/png", PNG, { show: "nothing", why: "unclear" }],
    ["served as a picture, stored as HTML", "image/png", "text/html", PNG, { show: "nothing", why: "unclear" }],
    ["served as a PDF, stored as a picture", "application/pdf", "image/png", PDF, { show: "nothing", why: "unclear" }],
    ["a TIFF (a picture kind not drawn here)", "image/tiff", "image/tiff", text("II*\x00"), { show: "nothing", why: "other" }],
    ["a spreadsheet", "application/vnd.ms-excel", "application/vnd.ms-excel", text("\xd0\xcf\x11\xe0"), { show: "nothing", why: "other" }],
    ["a PNG", "image/png", "image/png", PNG, { show: "picture", type: "image/png" }],
    ["a JPEG named as PNG: drawn as what it is", "image/png", "image/png", JPEG, { show: "picture", type: "image/jpeg" }],
    ["a WebP with type parameters and capitals", "Image/WEBP; q=1", "image/webp", WEBP, { show: "picture", type: "image/webp" }],
    ["a GIF chosen here (no stored type)", "image/gif", undefined, GIF, { show: "picture", type: "image/gif" }],
    ["a BMP", "image/bmp", "image/bmp", BMP, { show: "picture", type: "image/bmp" }],
    ["a PDF", "application/pdf", "application/pdf", PDF, { show: "pdf" }],
    ["a PDF chosen here", "application/pdf", null, PDF, { show: "pdf" }],
  ])("%s", (_, declared, stored, head, expected) => {
    expect(viewPlan(declared, stored, head)).toMatchObject(expected);
  });

  it("words every refusal with its own sentence", () => {
    expect(viewPlan("image/png", "image/png", HTML)).toEqual({ show: "nothing", why: "notPicture", text: "This file is not the picture it claims to be." });
    expect(viewPlan("application/pdf", "application/pdf", HTML)).toEqual({ show: "nothing", why: "notPdf", text: "This file is not a PDF." });
    expect(new Set(Object.values(VIEW_WORDS)).size).toBe(Object.keys(VIEW_WORDS).length);
  });
});

describe("the type of fetched bytes", () => {
  it.each([
    ["image/png", "image/jpeg", "image/png"],
    ["application/octet-stream", "application/pdf", "application/pdf"],
    ["", "image/png", "image/png"],
    [null, "image/png", "image/png"],
    ["text/html; charset=utf-8", "image/png", "text/html; charset=utf-8"],
  ])("answer %s, stored %s → %s", (answer, stored, type) => expect(fetchedType(answer, stored)).toBe(type));
});

describe("sizes and lines", () => {
  it.each([
    [0, "0"],
    [511, "0"],
    [512, "1"],
    [1536, "2"],
    [MAX_ATTACHMENT_BYTES, "15360"],
  ])("%d bytes → %s KB", (size, kb) => expect(attachmentLine("po.pdf", size)).toBe(`po.pdf · ${kb} KB`));

  it("lists a server file with its label, size and upload date", () => {
    const f = { id: "f1", label: "Signed PO", fileName: "po.pdf", mimeType: "application/pdf", fileSize: 20480, uploadedAt: "2027-03-05T18:40:00.000Z" };
    // 18:40 UTC on the 5th is 00:10 on the 6th in India: the local day is shown.
    expect(serverFileLine(f)).toBe("Signed PO · 20 KB · 2027-03-06");
  });

  it.each([
    ["image/png", true],
    ["image/svg+xml", true],
    ["application/pdf", true],
    ["Application/PDF; x=1", true],
    ["text/html", false],
    ["", false],
  ])("Preview offered for %s: %s", (type, offered) => expect(previewable(type)).toBe(offered));
});

describe("splitBySize", () => {
  const file = (name: string, size: number) => ({ name, size });
  it("keeps the order, leaves out every file over 15 MB and names each", () => {
    const files = [file("a.pdf", 10), file("big.mov", MAX_ATTACHMENT_BYTES + 1), file("b.jpg", MAX_ATTACHMENT_BYTES), file("huge.zip", 16 * 1024 * 1024)];
    expect(splitBySize(files)).toEqual({
      kept: [files[0], files[2]],
      refusal: "big.mov is over 15 MB. huge.zip is over 15 MB.",
    });
  });
  it("says nothing when every file fits", () => {
    expect(splitBySize([file("a", 1)]).refusal).toBeNull();
  });
});

describe("safeFileName", () => {
  it.each([
    ["invoice.pdf", "invoice.pdf"],
    ["../../etc/passwd", "passwd"],
    ["C:\\Users\\till\\AppData\\evil.exe", "evil.exe"],
    ["dir/sub\\name.txt", "name.txt"],
    ['a<b>c:d"e|f?g*h.png', "abcdefgh.png"],
    ["tab\there\u0000.txt", "tabhere.txt"],
    ["  .hidden.  ", "hidden"],
    ["..", "file"],
    ["", "file"],
    ["/", "file"],
    ["CON", "_CON"],
    ["nul.txt", "_nul.txt"],
    ["COM1.log", "_COM1.log"],
    ["console.log", "console.log"],
    ["Bill № 12 — ₹500.pdf", "Bill № 12 — ₹500.pdf"],
  ])("%j → %j", (name, safe) => expect(safeFileName(name)).toBe(safe));

  it("shortens a very long name and keeps its extension", () => {
    const safe = safeFileName(`${"x".repeat(400)}.pdf`);
    expect(safe.length).toBe(180);
    expect(safe.endsWith("x.pdf")).toBe(true);
  });
});

describe("Base64", () => {
  it("round-trips every byte value, across the encoder's chunks", () => {
    const all = new Uint8Array(0x8000 * 2 + 3).map((_, i) => (i * 7) % 256);
    expect(base64ToBytes(bytesToBase64(all))).toEqual(all);
    expect(bytesToBase64(text("Kovo"))).toBe("S292bw==");
  });
});
