// The words of a failed sign-in, by kind: each needs a different action from
// the person at the counter.
export const SIGN_IN_OFFLINE = "No connection. Sign in once with internet — after that this computer works offline.";
export const SIGN_IN_REFUSED = "That email/phone or password is not right.";
export const SIGN_IN_FAILED = "Could not sign in.";
export const OFFLINE_WARNING = "This computer cannot reach the server. Signing in needs a connection, once.";

// A failed sign-in as the screen keeps it: its words, and whether it was the
// line (which the line coming back answers).
export interface SignInFailure {
  readonly text: string;
  readonly offline: boolean;
}

export function signInFailure(e: unknown): SignInFailure {
  const kind = e !== null && typeof e === "object" ? (e as { kind?: unknown }).kind : undefined;
  return { text: signInErrorText(e), offline: kind === "OfflineError" };
}

// One banner at a time: a failure says more than the warning, except a
// connection failure once the line is back, which no longer holds.
export function signInBanner(online: boolean, failure: SignInFailure | null): { text: string; tone: "warn" | "bad" } | null {
  if (failure !== null && !(failure.offline && online)) return { text: failure.text, tone: "bad" };
  if (!online) return { text: OFFLINE_WARNING, tone: "warn" };
  return null;
}

export function signInErrorText(e: unknown): string {
  const { kind, status, message } = (e !== null && typeof e === "object" ? e : {}) as { kind?: unknown; status?: unknown; message?: unknown };
  if (kind === "OfflineError") return SIGN_IN_OFFLINE;
  if (kind === "ApiError" && status === 401) return SIGN_IN_REFUSED;
  if (typeof message === "string" && message !== "") return message;
  return SIGN_IN_FAILED;
}
