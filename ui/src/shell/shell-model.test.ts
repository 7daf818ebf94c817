import { describe, expect, it } from "vitest";
import type { Session } from "../bridge/gen";
import {
  NOT_REGISTERED,
  OFFLINE_STRIP,
  OFFLINE_UNREGISTERED,
  SIGN_OUT_FAILED,
  barStatus,
  offlineStrip,
  signOutNote,
  signOutRefusal,
  type BarStatus,
} from "./shell-model";

const NOW = Date.parse("2026-12-16T10:00:00.000Z");
const FIVE_MIN_AGO = "2026-12-16T09:55:00.000Z";

type State = Pick<Session, "online" | "lastSyncAt" | "queue" | "syncing" | "syncProgress" | "seriesCode">;
const SETTLED: State = {
  online: true,
  lastSyncAt: FIVE_MIN_AGO,
  queue: { pending: 0, failed: 0, oldest: null },
  syncing: false,
  syncProgress: null,
  seriesCode: "A1",
};
const queue = (pending: number, failed: number) => ({ pending, failed, oldest: null });

// What a person reads across the bar, in order, with each chip's tone.
function words(s: BarStatus): string[] {
  return [
    s.connection && `${s.connection.text} (${s.connection.tone})`,
    s.lastSync,
    s.queue && `${s.queue.text} (${s.queue.tone})`,
    s.activity,
    s.notRegistered && `${s.notRegistered.text} (${s.notRegistered.tone})`,
  ].filter((w): w is string => w !== null);
}

describe("the top bar's chips by state", () => {
  it.each<[string, Partial<State>, string[]]>([
    ["online, synced, nothing owed", {}, ["Online (ok)", "Last sync 5 min ago", "All synced (ok)"]],
    // Right after sign-in: nothing has been pulled, so nothing is "All synced".
    [
      "the first sync running",
      { lastSyncAt: null, syncing: true },
      ["Online (ok)", "Last sync never", "Not synced yet (plain)", "syncing…"],
    ],
    ["never synced, not syncing", { lastSyncAt: null }, ["Online (ok)", "Last sync never", "Not synced yet (plain)"]],
    [
      "a later sync running with nothing owed",
      { syncing: true },
      ["Online (ok)", "Last sync 5 min ago", "Nothing waiting (plain)", "syncing…"],
    ],
    [
      "a pull writing pages",
      { syncing: true, syncProgress: { rows: 412300, pages: 825, entity: "products" } },
      ["Online (ok)", "Last sync 5 min ago", "Nothing waiting (plain)", "Syncing… 4,12,300 rows"],
    ],
    [
      "a pull's first page of one row",
      { syncing: true, syncProgress: { rows: 1, pages: 1, entity: "units" } },
      ["Online (ok)", "Last sync 5 min ago", "Nothing waiting (plain)", "Syncing… 1 row"],
    ],
    ["3 pending and 1 failed", { queue: queue(3, 1) }, ["Online (ok)", "Last sync 5 min ago", "1 stuck (bad)"]],
    ["3 pending, never synced", { queue: queue(3, 0), lastSyncAt: null }, ["Online (ok)", "Last sync never", "3 waiting to sync (warn)"]],
    [
      "offline with bills waiting",
      { online: false, queue: queue(2, 0) },
      ["Working offline (warn)", "Last sync 5 min ago", "2 waiting to sync (warn)"],
    ],
    [
      "online without a series",
      { seriesCode: null, lastSyncAt: null },
      ["Online (ok)", "Last sync never", "Not synced yet (plain)", `${NOT_REGISTERED} (bad)`],
    ],
    // Offline and never registered: the strip says it in one sentence; the bar adds nothing.
    ["offline without a series", { online: false, seriesCode: null, lastSyncAt: null }, []],
    [
      "offline without a series, a customer queued",
      { online: false, seriesCode: null, lastSyncAt: null, queue: queue(1, 0) },
      ["1 waiting to sync (warn)"],
    ],
  ])("%s", (_, change, expected) => {
    expect(words(barStatus({ ...SETTLED, ...change }, NOW))).toEqual(expected);
  });
});

describe("the offline strip", () => {
  it.each<[string, Partial<State>, string | null]>([
    ["online", {}, null],
    ["online without a series", { seriesCode: null }, null],
    ["offline, nothing waiting", { online: false }, OFFLINE_STRIP],
    ["offline, bills waiting", { online: false, queue: queue(3, 0) }, `${OFFLINE_STRIP} · 3 waiting`],
    // Stuck entries are not sent when the line returns; they are the queue screen's to retry.
    ["offline, one waiting and two stuck", { online: false, queue: queue(1, 2) }, `${OFFLINE_STRIP} · 1 waiting`],
    ["offline, many waiting", { online: false, queue: queue(1200, 0) }, `${OFFLINE_STRIP} · 1,200 waiting`],
    ["offline without a series", { online: false, seriesCode: null }, OFFLINE_UNREGISTERED],
  ])("%s", (_, change, expected) => {
    expect(offlineStrip({ ...SETTLED, ...change })).toBe(expected);
  });
});

describe("a refused sign-out beside the button", () => {
  const LOST = "would be lost. Connect to the internet and let the queue empty first.";
  const owedRefusal = signOutRefusal(new Error(`2 unsynced entries ${LOST}`), queue(2, 0));
  it.each<[string, ReturnType<typeof signOutRefusal> | null, ReturnType<typeof queue>, string | null]>([
    ["nothing refused", null, queue(2, 0), null],
    ["refused with two waiting", owedRefusal, queue(2, 0), `2 unsynced entries ${LOST}`],
    ["one sent since", owedRefusal, queue(1, 0), `1 unsynced entry ${LOST}`],
    ["one waiting and one stuck", owedRefusal, queue(1, 1), `2 unsynced entries ${LOST}`],
    ["only a stuck one left", owedRefusal, queue(0, 1), `1 unsynced entry ${LOST}`],
    ["many owed, grouped", owedRefusal, queue(1200, 34), `1,234 unsynced entries ${LOST}`],
    ["the queue emptied", owedRefusal, queue(0, 0), null],
    // Refused with nothing owed: some other failure, in its own words whatever the queue does.
    ["a failure of its own", signOutRefusal(new Error("database is locked"), queue(0, 0)), queue(3, 0), "database is locked"],
    ["a failure without words", signOutRefusal("no words", queue(0, 0)), queue(0, 0), SIGN_OUT_FAILED],
  ])("%s", (_, refusal, now, shown) => {
    expect(signOutNote(refusal, now)).toBe(shown);
  });
});
