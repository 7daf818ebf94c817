// A barcode scanner is a keyboard that types a whole code and Enter within a
// few milliseconds. The model tells such a burst from a person typing: each
// character within SCAN_GAP_MS of the last, at least SCAN_MIN_CHARS of them,
// then Enter just as fast. A person's keys are never taken: the fastest
// typist leaves 60 ms or more between keys, and a run broken by a slow key, a
// control key or a modifier starts over.
import { useEffect, useRef } from "react";

export const SCAN_GAP_MS = 35;
export const SCAN_MIN_CHARS = 4;

// Boxes that take scans themselves (the item box, a serial box) carry this
// attribute; a burst typed into one is left to it. The rail's filter carries
// it too: what is typed there, however fast, is looking for a screen.
export const SCAN_BOX_ATTRIBUTE = "data-takes-scans";

export interface ScanKey {
  key: string;
  // Milliseconds, any clock that only moves forward.
  at: number;
  // Ctrl, Alt or Meta held (Shift is how a scanner types capitals).
  command?: boolean;
}

export interface ScanRun {
  chars: string;
  last: number | null;
}

export const NO_RUN: ScanRun = { chars: "", last: null };

export interface ScanStep {
  run: ScanRun;
  // This key began a new run (the place to remember what the field held).
  started: boolean;
  // The code of a finished burst, on its Enter.
  scan: string | null;
}

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

export function scanStep(run: ScanRun, k: ScanKey): ScanStep {
  if (MODIFIERS.has(k.key)) return { run, started: false, scan: null };
  const quick = run.last !== null && k.at - run.last <= SCAN_GAP_MS;
  if (k.key === "Enter" && !k.command) {
    const scan = quick && run.chars.length >= SCAN_MIN_CHARS ? run.chars : null;
    return { run: NO_RUN, started: false, scan };
  }
  if (k.key.length === 1 && !k.command) {
    if (quick && run.chars !== "") return { run: { chars: run.chars + k.key, last: k.at }, started: false, scan: null };
    return { run: { chars: k.key, last: k.at }, started: true, scan: null };
  }
  return { run: NO_RUN, started: false, scan: null };
}

// The bursts found in a sequence of keys, in order.
export function scansIn(keys: readonly ScanKey[]): string[] {
  let run = NO_RUN;
  const out: string[] = [];
  for (const k of keys) {
    const step = scanStep(run, k);
    run = step.run;
    if (step.scan !== null) out.push(step.scan);
  }
  return out;
}

type TextBox = HTMLInputElement | HTMLTextAreaElement;

function isTextBox(el: Element | null): el is TextBox {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && el.type !== "checkbox" && el.type !== "radio");
}

// Puts a box back as it was, telling React (which watches the value it set).
function restore(el: TextBox, value: string, start: number | null, end: number | null) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  try {
    if (start !== null && end !== null) el.setSelectionRange(start, end);
  } catch {
    // Some input types have no selection.
  }
}

// Listens on the whole document for a scanner's burst while the focus is
// anywhere but a box that takes scans, and hands the code to `onScan`. The
// burst's characters have already landed in the focused box by the time its
// Enter tells it apart from typing; that box is put back as it was before the
// burst, and the Enter goes no further (no form is submitted, no button
// pressed). Keys are timed by when the browser took them, not when they are
// handled: a person's keys queued behind a slow redraw arrive together and
// must not pass for a burst. `clock` stands in for that time in tests.
export function useScannerBurst(onScan: (code: string) => void, clock?: () => number) {
  const handler = useRef(onScan);
  handler.current = onScan;
  const now = useRef(clock);
  now.current = clock;

  useEffect(() => {
    let run = NO_RUN;
    let before: { el: TextBox; value: string; start: number | null; end: number | null } | null = null;
    const onKeyDown = (e: KeyboardEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest(`[${SCAN_BOX_ATTRIBUTE}]`)) {
        run = NO_RUN;
        return;
      }
      const at = now.current ? now.current() : e.timeStamp;
      const step = scanStep(run, { key: e.key, at, command: e.ctrlKey || e.altKey || e.metaKey });
      run = step.run;
      if (step.started) {
        const el = document.activeElement;
        before = isTextBox(el) ? { el, value: el.value, start: el.selectionStart, end: el.selectionEnd } : null;
      }
      if (step.scan === null) return;
      e.preventDefault();
      e.stopPropagation();
      const was = before;
      before = null;
      if (was && was.el.isConnected && was.el.value !== was.value) restore(was.el, was.value, was.start, was.end);
      handler.current(step.scan);
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, []);
}
