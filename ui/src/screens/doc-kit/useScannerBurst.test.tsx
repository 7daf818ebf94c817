import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SCAN_BOX_ATTRIBUTE, useScannerBurst } from ".";

afterEach(cleanup);

let now = 0;

function Page({ onScan, onEnter }: { onScan: (code: string) => void; onEnter: () => void }) {
  const [notes, setNotes] = useState("paid by ");
  useScannerBurst(onScan, () => now);
  return (
    <>
      <input aria-label="Notes" value={notes} onChange={(e) => setNotes(e.target.value)} onKeyDown={(e) => e.key === "Enter" && onEnter()} />
      <input aria-label="Item box" {...{ [SCAN_BOX_ATTRIBUTE]: "" }} onKeyDown={(e) => e.key === "Enter" && onEnter()} />
    </>
  );
}

// Each key goes down and, as the browser would, lands in the box.
function keys(box: HTMLInputElement, text: string, gap: number) {
  for (const key of text) {
    now += gap;
    fireEvent.keyDown(box, { key });
    fireEvent.change(box, { target: { value: box.value + key } });
  }
  now += gap;
  fireEvent.keyDown(box, { key: "Enter" });
}

describe("useScannerBurst", () => {
  it.each<[string, string, number, string | null, string]>([
    ["a scanner's burst in the notes: handed on, the notes put back, the Enter stopped", "Notes", 6, "8901234567890", "paid by "],
    ["a person typing in the notes keeps every key and the Enter", "Notes", 140, null, "paid by UPI-2231"],
    ["a burst in the item box is the box's own", "Item box", 6, null, "8901234567890"],
  ])("%s", (_, label, gap, scanned, left) => {
    now = 10_000;
    const onScan = vi.fn();
    const onEnter = vi.fn();
    render(<Page onScan={onScan} onEnter={onEnter} />);
    const box = screen.getByLabelText(label) as HTMLInputElement;
    box.focus();
    keys(box, scanned ?? (label === "Notes" ? "UPI-2231" : "8901234567890"), gap);
    expect(onScan.mock.calls).toEqual(scanned ? [[scanned]] : []);
    expect(onEnter).toHaveBeenCalledTimes(scanned ? 0 : 1);
    expect(box.value).toBe(left);
  });
});
