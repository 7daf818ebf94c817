// The lifecycle of one document on a saved-document panel: what the service
// says may happen to it next, and its verbs. The state is read when the
// panel opens and again whenever the document type, the id, the line or a
// watched value (the document's status, its amount paid, the id of a
// document made from it) changes, and after every verb but an amend (the
// panel moves to the new document). Nothing is read without an id (the
// document is still only in the outbox) or while offline, and a failed read
// is silent: the panel then offers nothing from the service.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useRef, useState } from "react";
import { BridgeError } from "../bridge/client";
import { useLoad } from "../data";
import { useBridge } from "../session";
import { lifecycleBlocked, lifecycleCan, type LifecycleBody, type LifecycleDoctype, type LifecycleResult, type LifecycleState, type LifecycleVerb } from "./lifecycle";

export const NOT_ON_SERVER = "Not on the server yet.";

export interface Lifecycle {
  state: LifecycleState | null;
  busy: LifecycleVerb | null;
  refresh: () => Promise<LifecycleState | null>;
  // Settles with the service's result, or fails with its own words.
  run: (verb: LifecycleVerb, body?: LifecycleBody) => Promise<LifecycleResult>;
  can: (verb: LifecycleVerb) => boolean;
  blocked: boolean;
}

export function useLifecycle(doctype: LifecycleDoctype, id: string | null | undefined, online: boolean, watch: readonly unknown[] = []): Lifecycle {
  const { bridge } = useBridge();
  const client = useQueryClient();
  const docId = id && id !== "" ? id : null;
  const enabled = docId !== null && online;
  const key = ["lifecycle.state", doctype, docId, online, ...watch] as const;
  // Read on its own triggers only: a sync landing says nothing new about a
  // document on the server, and each read is a call over the line.
  const loaded = useLoad(key, () => bridge.lifecycle.state({ doctype, id: docId }), { enabled, once: true });
  // A failed re-read drops the last state too: a verb offered from a stale
  // answer could be one the service would now refuse.
  const state = enabled && !loaded.error ? (loaded.data ?? null) : null;

  const [busy, setBusy] = useState<LifecycleVerb | null>(null);
  const running = useRef(0);

  // What the latest drawing reads, for a verb that ends after the panel moved on.
  const latest = useRef({ key: key as readonly unknown[], enabled });
  latest.current = { key, enabled };

  const refresh = useCallback(async (): Promise<LifecycleState | null> => {
    const { key: now, enabled: on } = latest.current;
    if (!on) return null;
    try {
      await client.refetchQueries({ queryKey: now, exact: true }, { throwOnError: true });
      return client.getQueryData<LifecycleState | null>(now) ?? null;
    } catch {
      return null;
    }
  }, [client]);

  const run = useCallback(
    async (verb: LifecycleVerb, body: LifecycleBody = {}): Promise<LifecycleResult> => {
      if (docId === null) throw new BridgeError("Error", NOT_ON_SERVER);
      const mine = ++running.current;
      setBusy(verb);
      try {
        const result = await bridge.lifecycle.run({ doctype, id: docId, verb, ...(body.reason !== undefined ? { reason: body.reason } : {}) });
        if (verb !== "amend") await refresh();
        return result;
      } finally {
        if (running.current === mine) setBusy(null);
      }
    },
    [bridge, doctype, docId, refresh],
  );

  const can = useCallback((verb: LifecycleVerb) => lifecycleCan(state, verb), [state]);
  return { state, busy, refresh, run, can, blocked: lifecycleBlocked(state) };
}
