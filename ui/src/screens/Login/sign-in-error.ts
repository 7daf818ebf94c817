// The words of a failed sign-in, by kind: each needs a different action from
// the person at the counter.
export const SIGN_IN_OFFLINE = "No connection. Sign in once with internet — after that this computer works offline.";
export const SIGN_IN_REFUSED = "That email/phone or password is not right.";
export const SIGN_IN_FAILED = "Could not sign in.";

export function signInErrorText(e: unknown): string {
  const { kind, status, message } = (e !== null && typeof e === "object" ? e : {}) as { kind?: unknown; status?: unknown; message?: unknown };
  if (kind === "OfflineError") return SIGN_IN_OFFLINE;
  if (kind === "ApiError" && status === 401) return SIGN_IN_REFUSED;
  if (typeof message === "string" && message !== "") return message;
  return SIGN_IN_FAILED;
}
