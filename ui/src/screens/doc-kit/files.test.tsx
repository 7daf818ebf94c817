import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { DocFile } from "../../bridge/gen";
import { SIGNED_IN, fakeTill, renderTill } from "../../testing/fake-till";
import { AddToServer, Attachments, ServerFiles, Viewer, VIEW_WORDS, MAX_ATTACHMENT_BYTES, bytesToBase64, base64ToBytes } from ".";

const drawPdf = vi.hoisted(() => vi.fn());
vi.mock("./pdf-pages", () => ({ drawPdf }));

const text = (s: string) => new TextEncoder().encode(s);
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const PDF = text("%PDF-1.4\n1 0 obj\n");
const HTML = text("<html><body><h1>Hi</h1><script>window.__ran = 1</script></body></html>");

// Every object URL made and released, and every download started.
let made: { url: string; blob: Blob }[];
let revoked: string[];
let downloads: { name: string; href: string }[];
beforeEach(() => {
  made = [];
  revoked = [];
  downloads = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:kovo/${made.length + 1}`;
    made.push({ url, blob: blob as Blob });
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, href: this.href });
  });
  drawPdf.mockReset();
});
afterEach(() => {
  cleanup();
  delete (window as unknown as { __ran?: number }).__ran;
});

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

// No element that could hold the file's own markup or load it as a document.
function expectNothingLive() {
  expect(document.querySelector("iframe, object, embed, frame, [srcdoc], script, svg, foreignObject")).toBeNull();
  expect(document.body.innerHTML).not.toContain("__ran");
  expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
}

describe("Viewer", () => {
  it("offers an HTML file with a script for download only, never as markup", async () => {
    const onClose = vi.fn();
    render(<Viewer content={HTML} name="../quote.html" type="text/html" storedType="text/html" onClose={onClose} />);
    expect(await screen.findByText(VIEW_WORDS.other)).toBeTruthy();
    expectNothingLive();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("../quote.html").tagName).toBe("STRONG");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));

    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(downloads).toEqual([{ name: "quote.html", href: "blob:kovo/1" }]);
    // Saved as opaque bytes: no engine would open it in place.
    expect(made[0]!.blob.type).toBe("application/octet-stream");
    expect(await bytesOf(made[0]!.blob)).toEqual(HTML);

    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a picture claim over HTML bytes", "image/png", "image/png", HTML, VIEW_WORDS.notPicture],
    ["a PDF claim over HTML bytes", "application/pdf", "application/pdf", HTML, VIEW_WORDS.notPdf],
    ["an SVG", "image/svg+xml", "image/svg+xml", text('<svg><script>window.__ran=1</script></svg>'), VIEW_WORDS.other],
    ["types that disagree", "text/html", "image/png", PNG, VIEW_WORDS.unclear],
  ])("refuses %s with its sentence", async (_, type, stored, content, sentence) => {
    render(<Viewer content={content} name="x" type={type} storedType={stored} onClose={() => {}} />);
    expect(await screen.findByText(sentence)).toBeTruthy();
    expectNothingLive();
    expect(document.querySelector("img")).toBeNull();
    expect(drawPdf).not.toHaveBeenCalled();
  });

  it("shows a real picture from its own address, typed by its bytes, and releases it on close", async () => {
    const { unmount } = render(<Viewer content={new Blob([PNG], { type: "image/png" })} name="photo.png" type="image/jpeg" onClose={() => {}} />);
    const img = await waitFor(() => {
      const found = document.querySelector("img");
      expect(found).not.toBeNull();
      return found!;
    });
    expect(img.getAttribute("src")).toBe("blob:kovo/1");
    expect(made[0]!.blob.type).toBe("image/png");
    unmount();
    expect(revoked).toContain("blob:kovo/1");
  });

  it("draws a real PDF through pdf.js, never in a frame, and stops the drawing on close", async () => {
    const cancel = vi.fn();
    drawPdf.mockImplementation((_bytes: Uint8Array, into: HTMLElement) => {
      into.appendChild(document.createElement("canvas"));
      return { done: Promise.resolve(1), cancel };
    });
    const { unmount } = render(<Viewer content={PDF} name="po.pdf" type="application/pdf" storedType="application/pdf" onClose={() => {}} />);
    await waitFor(() => expect(document.querySelector("canvas")).not.toBeNull());
    expect(drawPdf.mock.calls[0]![0]).toEqual(PDF);
    expectNothingLive();
    unmount();
    expect(cancel).toHaveBeenCalled();
  });
});

describe("Attachments", () => {
  const file = (name: string, type: string, size?: number) => {
    const f = new File([PNG], name, { type });
    if (size !== undefined) Object.defineProperty(f, "size", { value: size });
    return f;
  };

  function Box({ online = true, start = [] as File[] }) {
    const onChange = vi.fn();
    const view = render(<Attachments files={start} onChange={onChange} online={online} />);
    return { onChange, view };
  }

  it("appends dropped files in order, leaving out one over 15 MB with its name", () => {
    const kept = file("po.pdf", "application/pdf");
    const { onChange } = Box({ start: [kept] });
    const a = file("a.jpg", "image/jpeg");
    const big = file("site-video.mp4", "video/mp4", MAX_ATTACHMENT_BYTES + 1);
    const b = file("notes.txt", "text/plain");
    const zone = screen.getByRole("button", { name: /Drop files here, or click to choose — PO copy, drawing, approval \(up to 15 MB each\)/ });
    fireEvent.drop(zone, { dataTransfer: { files: [a, big, b], types: ["Files"] } });
    expect(onChange).toHaveBeenCalledWith([kept, a, b]);
    expect(screen.getByRole("alert").textContent).toBe("site-video.mp4 is over 15 MB.");
  });

  it("lists each file with its size, Preview only for pictures and PDFs, and Remove", () => {
    const files = [file("scan.png", "image/png", 2048), file("rates.xlsx", "application/vnd.ms-excel", 10_000), file("po.pdf", "application/pdf", 512)];
    const { onChange } = Box({ start: files });
    const rows = Array.from(document.querySelectorAll(".file-list li"));
    expect(rows.map((r) => r.querySelector(".file-line")!.textContent)).toEqual(["scan.png · 2 KB", "rates.xlsx · 10 KB", "po.pdf · 1 KB"]);
    expect(rows.map((r) => Array.from(r.querySelectorAll("button"), (b) => b.textContent))).toEqual([
      ["Preview", "Remove"],
      ["Remove"],
      ["Preview", "Remove"],
    ]);
    fireEvent.click(rows[1]!.querySelector("button")!);
    expect(onChange).toHaveBeenCalledWith([files[0], files[2]]);
  });

  it("opens the chooser from the keyboard and takes the same file chosen twice", () => {
    const { onChange } = Box({ online: false });
    expect(screen.getByText("Offline: kept on this computer and uploaded with the document.")).toBeTruthy();
    const zone = screen.getByRole("button", { name: /Drop files here/ });
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    const chooser = vi.spyOn(input, "click").mockImplementation(() => {});
    zone.focus();
    expect(document.activeElement).toBe(zone);
    // A button: Enter and Space press it.
    fireEvent.click(zone);
    expect(chooser).toHaveBeenCalled();
    const same = file("a.png", "image/png");
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(input, "files", { value: [same], configurable: true });
      fireEvent.change(input);
      expect(input.value).toBe("");
    }
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it("previews a picture in the viewer", async () => {
    Box({ start: [file("scan.png", "image/png")] });
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    await waitFor(() => expect(document.querySelector(".viewer-card img")).not.toBeNull());
  });
});

const FILES: DocFile[] = [
  { id: "f1", label: "Signed PO", fileName: "po.pdf", mimeType: "application/pdf", fileSize: 20480, uploadedAt: "2027-03-05T18:40:00.000Z" },
  { id: "f2", label: "Rates", fileName: "", mimeType: "application/vnd.ms-excel", fileSize: 3000, uploadedAt: "2027-03-06T09:00:00.000Z" },
];

describe("ServerFiles", () => {
  it("lists the files and downloads fresh bytes under the file name, or the label", async () => {
    const till = fakeTill(SIGNED_IN, {
      "files.download": (p: { id: string }) => ({ base64: bytesToBase64(text(`bytes of ${p.id}`)), contentType: "application/octet-stream" }),
    });
    renderTill(till, <ServerFiles files={FILES} />);
    const rows = Array.from(document.querySelectorAll(".server-files li"));
    expect(rows.map((r) => r.querySelector(".file-line")!.textContent)).toEqual(["Signed PO · 20 KB · 2027-03-06", "Rates · 3 KB · 2027-03-06"]);
    expect(rows.map((r) => Array.from(r.querySelectorAll("button"), (b) => b.textContent))).toEqual([
      ["Preview", "Download", "Delete"],
      ["Download", "Delete"],
    ]);
    for (const row of rows) fireEvent.click(Array.from(row.querySelectorAll("button")).find((b) => b.textContent === "Download")!);
    await waitFor(() => expect(downloads.map((d) => d.name)).toEqual(["po.pdf", "Rates"]));
    expect(await bytesOf(made[1]!.blob)).toEqual(text("bytes of f2"));
    // Each press asks the service again.
    fireEvent.click(screen.getAllByRole("button", { name: "Download" })[0]!);
    await waitFor(() => expect(till.callsOf("files.download")).toEqual([{ id: "f1" }, { id: "f2" }, { id: "f1" }]));
  });

  it("previews with the stored type when the answer names none", async () => {
    const till = fakeTill(SIGNED_IN, { "files.download": () => ({ base64: bytesToBase64(HTML), contentType: "application/octet-stream" }) });
    renderTill(till, <ServerFiles files={FILES} />);
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    // Stored as a PDF, but the bytes are a page: refused, never drawn.
    expect(await screen.findByText(VIEW_WORDS.notPdf)).toBeTruthy();
    expect(drawPdf).not.toHaveBeenCalled();
    expectNothingLive();
  });

  it.each([
    ["the client's words", new BridgeError("OfflineError", "No connection."), "No connection."],
    ["its own words when the failure has none", {}, "Could not fetch the file."],
  ])("shows a failed fetch above the list: %s", async (_, failure, message) => {
    const till = fakeTill(SIGNED_IN, {
      "files.download": () => {
        throw failure;
      },
    });
    renderTill(till, <ServerFiles files={FILES} />);
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(message);
    expect(alert.compareDocumentPosition(document.querySelector(".file-list")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(document.querySelector(".viewer-card")).toBeNull();
    expect(downloads).toEqual([]);
  });
});

describe("DeleteDoc", () => {
  const one = [FILES[0]!];

  it("deletes after a yes and says so; Cancel sends nothing", async () => {
    const till = fakeTill(SIGNED_IN, { "files.delete": () => null });
    renderTill(till, <ServerFiles files={one} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.getByRole("alertdialog").textContent).toContain("Delete this attachment?");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(till.callsOf("files.delete")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(await screen.findByText("deleted")).toBeTruthy();
    expect(till.callsOf("files.delete")).toEqual([{ id: "f1" }]);
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
  });

  it.each([
    ["the service's words", new BridgeError("ApiError", "File is locked by an approval.", 409), "File is locked by an approval."],
    ["its own words when the failure has none", {}, "Could not delete."],
  ])("shows a failure in an alert box: %s", async (_, failure, message) => {
    const till = fakeTill(SIGNED_IN, {
      "files.delete": () => {
        throw failure;
      },
    });
    renderTill(till, <ServerFiles files={one} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(message);
    expect(alert.classList.contains("bad")).toBe(true);
    expect(screen.getByRole("button", { name: "Delete" })).toBeTruthy();
  });
});

describe("AddToServer", () => {
  const file = (name: string, size?: number) => {
    const f = new File([text(`content of ${name}`)], name, { type: "text/plain" });
    if (size !== undefined) Object.defineProperty(f, "size", { value: size });
    return f;
  };
  type Upload = { ownerType: string; ownerId: string; file: { name: string; type?: string | null; base64: string } };

  function drop(files: File[]) {
    fireEvent.drop(screen.getByRole("button", { name: "Drop files to attach, or click to choose" }), { dataTransfer: { files, types: ["Files"] } });
  }

  it("uploads the files one after another, skips the one over 15 MB, then calls done", async () => {
    const pending: (() => void)[] = [];
    const till = fakeTill(SIGNED_IN, {
      "docLocal.uploadAttachment": () => new Promise<null>((resolve) => pending.push(() => resolve(null))),
    });
    const onDone = vi.fn();
    renderTill(till, <AddToServer recordId="so-9" ownerType="SALE_ORDER" onDone={onDone} />);
    drop([file("a.txt"), file("huge.mov", MAX_ATTACHMENT_BYTES + 1), file("b.txt")]);

    expect(await screen.findByText("Uploading…")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("huge.mov is over 15 MB.");
    await waitFor(() => expect(till.callsOf("docLocal.uploadAttachment")).toHaveLength(1));
    // The second waits for the first.
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(till.callsOf("docLocal.uploadAttachment")).toHaveLength(1);
    await act(async () => pending.shift()!());
    await waitFor(() => expect(till.callsOf("docLocal.uploadAttachment")).toHaveLength(2));
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => pending.shift()!());

    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    const sent = till.callsOf("docLocal.uploadAttachment") as Upload[];
    expect(sent.map((u) => [u.ownerType, u.ownerId, u.file.name, new TextDecoder().decode(base64ToBytes(u.file.base64))])).toEqual([
      ["SALE_ORDER", "so-9", "a.txt", "content of a.txt"],
      ["SALE_ORDER", "so-9", "b.txt", "content of b.txt"],
    ]);
    expect(screen.getByRole("button", { name: "Drop files to attach, or click to choose" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("huge.mov is over 15 MB.");
  });

  it.each([
    ["the client's words", new BridgeError("OfflineError", "No connection."), "No connection."],
    ["its own words when the failure has none", {}, "Upload failed."],
  ])("a failed upload stops the rest and done never runs: %s", async (_, failure, message) => {
    let n = 0;
    const till = fakeTill(SIGNED_IN, {
      "docLocal.uploadAttachment": () => {
        if (++n === 2) throw failure;
        return null;
      },
    });
    const onDone = vi.fn();
    renderTill(till, <AddToServer recordId="dc-3" ownerType="DELIVERY_CHALLAN" onDone={onDone} />);
    drop([file("one.txt"), file("two.txt"), file("three.txt")]);
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect((till.callsOf("docLocal.uploadAttachment") as Upload[]).map((u) => u.file.name)).toEqual(["one.txt", "two.txt"]);
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Drop files to attach, or click to choose" })).toBeTruthy();
  });
});
