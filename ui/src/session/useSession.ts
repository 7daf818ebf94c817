// The session record, live: subscribed to the core's events before the first
// read, so a change made while the read is in flight is never lost.
import { useEffect, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import type { Session } from "../bridge/gen";

export interface SessionView {
  session: Session | null;
  // Why the first read failed, when it did.
  error: string | null;
}

export function followSession(client: BridgeClient, onSession: (s: Session) => void, onError: (e: unknown) => void) {
  let eventsHeard = 0;
  let stopped = false;
  const unsubscribe = client.on("session", (s) => {
    eventsHeard++;
    if (!stopped) onSession(s);
  });
  const read = (reportFailure: boolean) => {
    const heardBefore = eventsHeard;
    client.bridge.session
      .get()
      .then((s) => {
        // Once an event has arrived during the read, events alone are current:
        // any change after it comes as another event, and the answer may be older.
        if (!stopped && eventsHeard === heardBefore) onSession(s);
      })
      .catch((e: unknown) => {
        if (!stopped && reportFailure) onError(e);
      });
  };
  void client.eventsReady.then(() => read(true));
  const stopReconnect = client.onReconnect(() => read(false));
  return () => {
    stopped = true;
    unsubscribe();
    stopReconnect();
  };
}

export function useSession(client: BridgeClient): SessionView {
  // The record as each change reaches this page; tests and the native smoke
  // run read these lines from the console.
  const [view, setView] = useState<SessionView>({ session: null, error: null });
  useEffect(
    () =>
      followSession(
        client,
        (session) => {
          console.log(`[kovo] session ${JSON.stringify(session)}`);
          setView({ session, error: null });
        },
        (e) => setView((v) => ({ ...v, error: e instanceof Error ? e.message : String(e) })),
      ),
    [client],
  );
  return view;
}
