// What the window shows at each stage of start-up, and the words and tones of
// the top bar, as plain functions.
import type { QueueStatus, Session } from "../bridge/gen";
import { count } from "../format";

export type Stage = "opening" | "bootError" | "signIn" | "shell";

// In this order: the boot error comes before the sign-in check, because
// without a database there is nothing to sign in to. `infoSettled` is whether
// app.info has answered (or failed): the boot-error screen and the shell show
// what it gives.
export function startupStage(session: Pick<Session, "ready" | "bootError" | "signedIn">, infoSettled: boolean): Stage {
  if (!session.ready || !infoSettled) return "opening";
  if (session.bootError !== null) return "bootError";
  if (!session.signedIn) return "signIn";
  return "shell";
}

export type Tone = "ok" | "warn" | "bad";

// Shown always, so that "nothing is owed" is something a counter can see.
export function queuePill(queue: Pick<QueueStatus, "pending" | "failed">): { text: string; tone: Tone } {
  const owed = queue.pending + queue.failed;
  if (queue.failed > 0) return { text: `${queue.failed} stuck`, tone: "bad" };
  if (owed > 0) return { text: `${owed} waiting to sync`, tone: "warn" };
  return { text: "All synced", tone: "ok" };
}

// What the bar says while a sync runs: the rows a pull has written so far
// (the service sends no total, so there is no percentage), else a plain word.
export function syncActivity(session: Pick<Session, "syncing" | "syncProgress">): string | null {
  if (!session.syncing) return null;
  if (session.syncProgress === null) return "syncing…";
  return `Syncing… ${count(session.syncProgress.rows)} rows`;
}

// The first letters of the first two words, upper-cased.
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? "")
    .join("")
    .toUpperCase();
}

export const NOT_REGISTERED = "Not registered — connect once to bill offline";
export const SIGN_OUT_FAILED = "Could not sign out.";
