// Where the keyboard's focus goes in the shell: into the screen after every
// move (a screen names its field with `data-autofocus`, else its first field
// takes it), and round the three regions — rail, top bar, screen — with F6.

// A screen marks the control that should take the focus when it opens.
export const AUTOFOCUS_ATTRIBUTE = "data-autofocus";

// How long a screen that draws its fields late (after a read) is waited for.
export const SETTLE_MS = 3000;

const FIELDS = ["input", "select", "textarea"]
  .map((tag) => `${tag}:not([disabled]):not([readonly]):not([tabindex="-1"]):not([type="hidden"])`)
  .join(", ");

function shown(el: Element): boolean {
  return el.closest("[hidden], [inert], [aria-hidden='true']") === null;
}

// The control a screen's focus goes to: its marked one, else its first field
// (a read-only box or one taken out of the Tab order is not one), else a
// framed page; null when it has none yet.
export function screenTarget(root: ParentNode): HTMLElement | null {
  for (const selector of [`[${AUTOFOCUS_ATTRIBUTE}]`, FIELDS, "iframe"]) {
    const found = [...root.querySelectorAll<HTMLElement>(selector)].find(shown);
    if (found) return found;
  }
  return null;
}

// Puts the focus in the screen drawn in `root`, unless the screen has already
// placed it there itself. Until the screen has a field the screen itself holds
// the focus (never the page's body), and its field takes it as soon as one is
// drawn — unless the person has moved the focus meanwhile. Gives the stop.
export function focusScreen(root: HTMLElement, settleMs = SETTLE_MS): () => void {
  const doc = root.ownerDocument;
  const placed = () => {
    const active = doc.activeElement;
    if (active !== null && active !== root && root.contains(active)) return true;
    const target = screenTarget(root);
    if (target === null) return false;
    target.focus();
    return doc.activeElement === target;
  };
  if (placed()) return () => {};
  root.focus({ preventScroll: true });
  const view = doc.defaultView ?? window;
  const observer = new view.MutationObserver(() => {
    if (doc.activeElement !== root || placed()) stop();
  });
  const timer = view.setTimeout(() => stop(), settleMs);
  function stop() {
    observer.disconnect();
    view.clearTimeout(timer);
  }
  observer.observe(root, { childList: true, subtree: true });
  return stop;
}

export type Region = "rail" | "topbar" | "screen";
export const REGIONS: readonly Region[] = ["rail", "topbar", "screen"];

// The region F6 (forward) or Shift+F6 moves to from `from`; from outside them
// all, forward starts at the rail and backward at the screen.
export function nextRegion(from: Region | null, backward: boolean): Region {
  const at = from === null ? (backward ? REGIONS.length : -1) : REGIONS.indexOf(from);
  const step = backward ? -1 : 1;
  return REGIONS[(at + step + REGIONS.length) % REGIONS.length]!;
}

const CONTROLS =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, [tabindex]';

// The first control of a region that Tab would reach.
export function firstControl(root: ParentNode): HTMLElement | null {
  return [...root.querySelectorAll<HTMLElement>(CONTROLS)].find((el) => shown(el) && el.getAttribute("tabindex") !== "-1") ?? null;
}
