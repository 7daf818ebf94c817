// What the window shows at each stage of start-up, and the words and tones of
// the top bar, as plain functions.
import type { QueueStatus, Session } from "../bridge/gen";
import { ago, count, counted } from "../format";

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

export type Tone = "ok" | "warn" | "bad" | "plain";

export interface Chip {
  readonly text: string;
  readonly tone: Tone;
}

export const NOT_SYNCED_YET = "Not synced yet";
export const NOTHING_WAITING = "Nothing waiting";

// Shown always, so that "nothing is owed" is something a counter can see. It
// claims "All synced" only once a sync has completed here and none is running:
// before the first sync the mirror is empty, whatever the queue says.
export function queuePill(
  queue: Pick<QueueStatus, "pending" | "failed">,
  sync: Pick<Session, "lastSyncAt" | "syncing">,
): Chip {
  const owed = queue.pending + queue.failed;
  if (queue.failed > 0) return { text: `${queue.failed} stuck`, tone: "bad" };
  if (owed > 0) return { text: `${owed} waiting to sync`, tone: "warn" };
  if (sync.lastSyncAt === null) return { text: NOT_SYNCED_YET, tone: "plain" };
  if (sync.syncing) return { text: NOTHING_WAITING, tone: "plain" };
  return { text: "All synced", tone: "ok" };
}

export const NOT_REGISTERED = "Not registered — connect once to bill offline";
export const OFFLINE_UNREGISTERED = "Offline and not registered yet — connect once to start issuing bills";
export const OFFLINE_STRIP = "No internet — bills are kept on this computer and sent when the line is back";

type BarSession = Pick<Session, "online" | "lastSyncAt" | "queue" | "syncing" | "syncProgress" | "seriesCode">;

// The bar's status chips, in their fixed order; a chip that is null is not
// drawn. A till offline that has never registered says so once, in the strip
// under the bar, instead of four chips that each tell part of it.
export interface BarStatus {
  readonly connection: Chip | null;
  readonly lastSync: string | null;
  readonly queue: Chip | null;
  readonly activity: string | null;
  readonly notRegistered: Chip | null;
}

export function barStatus(session: BarSession, now: number): BarStatus {
  const queue = queuePill(session.queue, session);
  const activity = syncActivity(session);
  if (!session.online && session.seriesCode === null) {
    const owed = session.queue.pending + session.queue.failed > 0;
    return { connection: null, lastSync: null, queue: owed ? queue : null, activity, notRegistered: null };
  }
  return {
    connection: session.online ? { text: "Online", tone: "ok" } : { text: "Working offline", tone: "warn" },
    lastSync: `Last sync ${ago(session.lastSyncAt, now)}`,
    queue,
    activity,
    notRegistered: session.seriesCode === null ? { text: NOT_REGISTERED, tone: "bad" } : null,
  };
}

// The strip under the bar while offline, with the entries that go when the line is back.
export function offlineStrip(session: Pick<Session, "online" | "seriesCode" | "queue">): string | null {
  if (session.online) return null;
  const text = session.seriesCode === null ? OFFLINE_UNREGISTERED : OFFLINE_STRIP;
  return session.queue.pending > 0 ? `${text} · ${count(session.queue.pending)} waiting` : text;
}

export const SIGN_OUT_OFFLINE_QUESTION =
  "This computer is offline. Signing back in needs the internet, so no one can bill here until the line is back. Sign out?";

// What the bar says while a sync runs: the rows a pull has written so far
// (the service sends no total, so there is no percentage), else a plain word.
export function syncActivity(session: Pick<Session, "syncing" | "syncProgress">): string | null {
  if (!session.syncing) return null;
  if (session.syncProgress === null) return "syncing…";
  return `Syncing… ${counted(session.syncProgress.rows, "row")}`;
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

export const SIGN_OUT_FAILED = "Could not sign out.";

// A refused sign-out, kept until the next press. Refused for work still owed,
// its words follow the queue, so they never name entries already sent; any
// other failure keeps its own words.
export type SignOutRefusal = { readonly owed: true } | { readonly owed: false; readonly text: string };

type Owed = Pick<QueueStatus, "pending" | "failed">;
const owedOf = (queue: Owed): number => queue.pending + queue.failed;

// The core refuses exactly while the queue owes anything; the record's counts
// at the moment of the answer tell which refusal this was.
export function signOutRefusal(error: unknown, queue: Owed): SignOutRefusal {
  if (owedOf(queue) > 0) return { owed: true };
  return { owed: false, text: error instanceof Error && error.message !== "" ? error.message : SIGN_OUT_FAILED };
}

const unsyncedWork = (n: number): string =>
  `${counted(n, "unsynced entry", "unsynced entries")} would be lost. Connect to the internet and let the queue empty first.`;

// What the bar shows beside "Sign out"; null when there is nothing to show,
// and for a refusal for owed work once the queue has emptied.
export function signOutNote(refusal: SignOutRefusal | null, queue: Owed): string | null {
  if (refusal === null) return null;
  if (!refusal.owed) return refusal.text;
  return owedOf(queue) > 0 ? unsyncedWork(owedOf(queue)) : null;
}
