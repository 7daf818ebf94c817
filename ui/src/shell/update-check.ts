// Whether a newer release of the till is out. The release manifest on the
// service's origin is the only source of truth; an unreachable or unreadable
// manifest is not the till's problem and shows nothing.

export interface UpdateInfo {
  readonly version: string;
}

// How often the top bar asks again while the shell stays up.
export const UPDATE_CHECK_MS = 60 * 60 * 1000;

// A version part as a number: its leading digits, 0 when it has none.
function partValue(part: string | undefined): number {
  const digits = /^\d+/.exec(part ?? "");
  return digits ? Number(digits[0]) : 0;
}

// True when `latest` is newer than `current`, part by part; a missing part counts as 0.
export function isNewer(latest: string, current: string): boolean {
  const a = latest.split(".");
  const b = current.split(".");
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = partValue(a[i]);
    const y = partValue(b[i]);
    if (x !== y) return x > y;
  }
  return false;
}

export function manifestUrl(serviceOrigin: string, now: number): string {
  return `${serviceOrigin.replace(/\/+$/, "")}/api/v1/app-releases?t=${now}`;
}

type Fetch = (url: string, init: RequestInit) => Promise<Response>;

// The newer release, or null. The document's own request: no token, no
// client header, no cookies, nothing cached.
export async function checkForUpdate(
  serviceOrigin: string,
  currentVersion: string,
  fetchImpl: Fetch = (url, init) => fetch(url, init),
  now: () => number = Date.now,
): Promise<UpdateInfo | null> {
  try {
    const response = await fetchImpl(manifestUrl(serviceOrigin, now()), { cache: "no-store", credentials: "omit" });
    if (response.status < 200 || response.status > 299) return null;
    const body: unknown = await response.json();
    const windows = body !== null && typeof body === "object" ? (body as Record<string, unknown>).windows : undefined;
    const version = windows !== null && typeof windows === "object" ? (windows as Record<string, unknown>).version : undefined;
    if (typeof version !== "string" || version === "" || !isNewer(version, currentVersion)) return null;
    return { version };
  } catch {
    return null;
  }
}
