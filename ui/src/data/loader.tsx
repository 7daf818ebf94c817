// The one way a screen reads data through the bridge. TanStack Query keeps one
// answer per key: a read whose key is no longer the screen's (a search text
// typed past) never lands on it, loading and failure are tracked alike
// everywhere, and a screen shown again draws its last answer at once while it
// reads afresh. Every read is local or already worded by the core, so nothing
// is retried; what the mirror holds changes with a sync or a save, so every
// read is done again when the session's last sync or queue counts move.
import { QueryClient, QueryClientProvider, keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { useSession } from "../session";

export function createLoaderClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, refetchOnWindowFocus: false, refetchOnReconnect: false, staleTime: 0, gcTime: 5 * 60_000 },
      mutations: { retry: false },
    },
  });
}

// What moves the mirror or the queue: a change of any of these re-reads every
// loaded list. Signing out, or another company or user signing in, forgets
// every answer and draws the screens afresh, so nothing read for the last one
// is ever drawn for the next, not even while the first read runs.
function ownerOf(s: { signedIn: boolean; companyName: string | null; userName: string | null }): string {
  return s.signedIn ? `${s.companyName ?? ""}|${s.userName ?? ""}` : "";
}

function Freshness({ client, children }: { client: QueryClient; children: ReactNode }) {
  const session = useSession();
  const owner = ownerOf(session);
  const changes = `${session.lastSyncAt ?? ""}|${session.queue.pending}|${session.queue.failed}`;
  const seen = useRef({ owner, changes, generation: 0 });
  // Decided while drawing, so not one frame shows the last owner's answers.
  // Signing in from nothing forgets nothing: a signed-out till reads no records.
  if (seen.current.owner !== owner) {
    if (seen.current.owner !== "") {
      client.clear();
      seen.current.generation++;
    }
    seen.current.owner = owner;
  }
  useEffect(() => {
    if (seen.current.changes === changes) return;
    seen.current.changes = changes;
    void client.invalidateQueries({ predicate: (q) => q.meta?.once !== true });
  }, [client, changes]);
  return <Fragment key={seen.current.generation}>{children}</Fragment>;
}

// Inside the session holder: it follows the session's record.
export function LoaderProvider({ children, client }: { children: ReactNode; client?: QueryClient }) {
  const [own] = useState(() => client ?? createLoaderClient());
  return (
    <QueryClientProvider client={own}>
      <Freshness client={own}>{children}</Freshness>
    </QueryClientProvider>
  );
}

export interface Loaded<T> {
  // The answer for the current key; while a new key loads, the last key's
  // answer when `keepLast` was asked for (a list does not blink on each key).
  data: T | undefined;
  loading: boolean;
  error: unknown;
  // Reads again now, whatever is cached.
  reload: () => void;
}

export interface LoadOptions {
  // False holds the read (an empty search box, a picker not open).
  enabled?: boolean;
  keepLast?: boolean;
  // Read once each time it is shown, never again behind the screen's back and
  // never kept once off screen (a framed page's address: a new one reloads
  // the page).
  once?: boolean;
  // Reads again every so many milliseconds while shown (following something
  // the core changes on its own, such as a queued save's way to the office).
  every?: number;
}

// `key` names the read and everything it depends on; `read` must use nothing
// the key does not name.
export function useLoad<T>(key: readonly unknown[], read: () => Promise<T>, options: LoadOptions = {}): Loaded<T> {
  const q = useQuery({
    queryKey: key,
    queryFn: read,
    enabled: options.enabled ?? true,
    placeholderData: options.keepLast ? keepPreviousData : undefined,
    refetchInterval: options.every !== undefined && options.every > 0 ? options.every : false,
    ...(options.once ? { meta: { once: true }, gcTime: 0, staleTime: Infinity } : {}),
  });
  return { data: q.data, loading: q.isFetching, error: q.error, reload: () => void q.refetch() };
}

// Reads every loaded list again, for a screen that has just saved.
export function useReloadAll(): () => void {
  const client = useQueryClient();
  return () => void client.invalidateQueries();
}
