// What the service says may happen next to one document the till created,
// and the note shown while the line is down. The calls themselves go through
// the bridge; these are the records they carry and the flags read from them.

// The records are the bridge's, declared once beside the core's handlers.
import type { LifecycleResult, LifecycleState, LifecycleVerb } from "../bridge/gen";
export type { LifecycleDoctype, LifecycleResult, LifecycleState, LifecycleVerb } from "../bridge/gen";

// The body a verb is posted with: a cancel may carry a reason, anything else
// an empty object.
export interface LifecycleBody {
  reason?: string;
}

export type RunVerb = (verb: LifecycleVerb, body?: LifecycleBody) => Promise<LifecycleResult>;

export const LIFECYCLE_OFFLINE = "Needs the internet — submit, cancel and amend are decided by the office server.";

// Whether the service allows `verb` right now; never without a state.
export const lifecycleCan = (state: LifecycleState | null | undefined, verb: LifecycleVerb): boolean =>
  !!state && state.actions.includes(verb);

// A cancel is refused right now and the service said why. A cancelled
// document is never blocked, whatever its stale blocker says.
export const lifecycleBlocked = (state: LifecycleState | null | undefined): boolean =>
  !!state && state.docstatus !== 2 && !state.actions.includes("cancel") && !!state.cancelBlockedBy;

// The text of the note under a panel's actions, or null when there is nothing
// to say. A closed period equal to the blocker is said once.
export function blockerNoteText(state: LifecycleState | null | undefined): string | null {
  if (!state) return null;
  const blocker = state.docstatus === 2 ? "" : (state.cancelBlockedBy ?? "");
  const period = state.periodClosed && state.periodClosed !== blocker ? state.periodClosed : "";
  const text = [blocker, period].filter((t) => t !== "").join(" ");
  return text === "" ? null : text;
}
