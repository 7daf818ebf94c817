// The rules of a document's files: the size limit and its words, the lines
// the lists show, safe names to save under, and how (whether) the till shows
// a file's content. Plain functions, drawn by the kit's file components.
import type { DocFile } from "../../bridge/gen";
import { localDate } from "../../format";

// The service's own cap on one upload; a larger file is refused before it is queued.
export const MAX_ATTACHMENT_BYTES = 15 * 1024 * 1024;

export const sizeKb = (bytes: number): number => Math.round(bytes / 1024);
export const overLimitText = (name: string): string => `${name} is over 15 MB.`;
export const attachmentLine = (name: string, bytes: number): string => `${name} · ${sizeKb(bytes)} KB`;
export const serverFileLine = (f: DocFile): string => `${f.label} · ${sizeKb(f.fileSize)} KB · ${localDate(f.uploadedAt)}`;

// A content type without its parameters, lower case: "image/PNG; x=1" → "image/png".
export function baseType(type: string | null | undefined): string {
  return (type ?? "").split(";")[0]!.trim().toLowerCase();
}

// Whether a list offers "Preview" for a file of this type (the viewer still
// decides, from the bytes, whether it shows anything).
export function previewable(type: string | null | undefined): boolean {
  const t = baseType(type);
  return t.startsWith("image/") || t === "application/pdf";
}

// Files in the order given, those over the limit left out; `refusal` holds
// one "{name} is over 15 MB." per file left out, or null when none was.
export function splitBySize<F extends { name: string; size: number }>(files: readonly F[]): { kept: F[]; refusal: string | null } {
  const kept: F[] = [];
  const refused: string[] = [];
  for (const f of files) {
    if (f.size > MAX_ATTACHMENT_BYTES) refused.push(overLimitText(f.name));
    else kept.push(f);
  }
  return { kept, refusal: refused.length ? refused.join(" ") : null };
}

// The name a server file is saved and shown under.
export const serverFileName = (f: Pick<DocFile, "fileName" | "label">): string => (f.fileName !== "" ? f.fileName : f.label);

// The type of fetched bytes: the answer's, else the stored one. The client
// reports an answer that named no type as application/octet-stream.
export function fetchedType(answer: string | null | undefined, stored: string): string {
  const t = baseType(answer);
  return t === "" || t === "application/octet-stream" ? stored : (answer as string);
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
const MAX_NAME = 180;

// A name that can only be a plain file name on any system: the last part of
// a path, without control characters or those Windows forbids, no leading or
// trailing dots or spaces, never a device name, never empty.
export function safeFileName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? "";
  // eslint-disable-next-line no-control-regex
  let safe = last.replace(/[\u0000-\u001f\u007f<>:"|?*]/g, "").replace(/^[\s.]+|[\s.]+$/g, "");
  if (RESERVED.test(safe)) safe = `_${safe}`;
  if (safe.length > MAX_NAME) {
    const dot = safe.lastIndexOf(".");
    const ext = dot > 0 && safe.length - dot <= 12 ? safe.slice(dot) : "";
    safe = safe.slice(0, MAX_NAME - ext.length) + ext;
  }
  return safe === "" ? "file" : safe;
}

// --- Showing a file --------------------------------------------------------
// A file from the service or from a customer must never run inside the till,
// whose document holds the bridge. A picture is shown only as an <img> of
// bytes that really are a raster picture, typed by what they are; a PDF is
// only drawn by pdf.js into canvases; everything else is offered for download.

export type PictureType = "image/png" | "image/jpeg" | "image/gif" | "image/webp" | "image/bmp";
const PICTURE_TYPES: ReadonlySet<string> = new Set<PictureType>(["image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"]);
const PDF = "application/pdf";

// How many leading bytes the decision reads.
export const SNIFF_BYTES = 32;

const startsWith = (b: Uint8Array, sig: readonly number[], at = 0) => sig.every((v, i) => b[at + i] === v);
const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const u32le = (b: Uint8Array, at: number) => ((b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16)) >>> 0) + b[at + 3]! * 2 ** 24;

// The raster picture the bytes begin as, or null.
export function sniffPicture(b: Uint8Array): PictureType | null {
  if (startsWith(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (startsWith(b, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (startsWith(b, ascii("GIF87a")) || startsWith(b, ascii("GIF89a"))) return "image/gif";
  if (startsWith(b, ascii("RIFF")) && startsWith(b, ascii("WEBP"), 8)) return "image/webp";
  // "BM" alone is too common a start: the info header's size must be one BMP uses.
  if (b.length >= 18 && startsWith(b, ascii("BM")) && [12, 40, 52, 56, 64, 108, 124].includes(u32le(b, 14))) return "image/bmp";
  return null;
}

export const isPdfBytes = (b: Uint8Array): boolean => startsWith(b, ascii("%PDF-"));

export const VIEW_WORDS = {
  other: "This kind of file is not shown here. Use Download to save it and open it.",
  unclear: "This file's type is not clear, so it is not shown here. Use Download to save it.",
  notPicture: "This file is not the picture it claims to be.",
  notPdf: "This file is not a PDF.",
} as const;

export type ViewPlan =
  | { show: "picture"; type: PictureType }
  | { show: "pdf" }
  | { show: "nothing"; why: keyof typeof VIEW_WORDS; text: string };

const nothing = (why: keyof typeof VIEW_WORDS): ViewPlan => ({ show: "nothing", why, text: VIEW_WORDS[why] });
const family = (t: string) => (t === PDF ? "pdf" : t.startsWith("image/") ? "image" : "other");

// `declared` is the type the bytes came with (the download's answer, or a
// chosen file's), `stored` the type the service keeps for the file (absent
// for a file chosen on this computer), `head` the first bytes.
export function viewPlan(declared: string | null | undefined, stored: string | null | undefined, head: Uint8Array): ViewPlan {
  const d = baseType(declared);
  const s = stored == null ? d : baseType(stored);
  const fd = family(d);
  if (fd !== family(s)) return nothing("unclear");
  if (fd === "pdf") return isPdfBytes(head) ? { show: "pdf" } : nothing("notPdf");
  if (fd === "image") {
    // SVG can carry script: never drawn, whatever its bytes.
    if (d === "image/svg+xml" || s === "image/svg+xml") return nothing("other");
    const sniffed = sniffPicture(head);
    if (sniffed) return { show: "picture", type: sniffed };
    // A claim of a kind the till can draw, with other bytes, is a false claim;
    // a picture kind it cannot draw (TIFF, HEIC, …) is only not shown.
    return PICTURE_TYPES.has(d) || PICTURE_TYPES.has(s) ? nothing("notPicture") : nothing("other");
  }
  return nothing("other");
}

// --- Bytes and Base64 -------------------------------------------------------

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) text += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(text);
}

export function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}
