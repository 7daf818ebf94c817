// Follows the session record: subscribed to the core's events before the first
// read, so a change made while the read is in flight is never lost. The
// holder (SessionProvider) is the one user; screens use its hooks.
import type { BridgeClient } from "../bridge/client";
import type { Session } from "../bridge/gen";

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
