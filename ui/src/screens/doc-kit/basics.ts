// The rules every document form shares: today's date and who may write or
// delete. Plain functions, drawn by the kit's components and the forms.

// Today on this computer's calendar (never UTC: a bill made at 01:00 in
// India is today's, not yesterday's).
export function todayIso(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${String(now.getFullYear()).padStart(4, "0")}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// The signed-in user's role as stored at sign-in, compared exactly; no role
// stored may create documents but never delete or cancel them.
export type Role = string | null;

const NO_WRITE: ReadonlySet<string> = new Set(["VIEWER", "DELIVERY_PERSON"]);
const MAY_DELETE: ReadonlySet<string> = new Set(["OWNER", "ADMIN", "SUPER_ADMIN"]);

export const canWriteRole = (role: Role): boolean => !role || !NO_WRITE.has(role);
export const canDeleteRole = (role: Role): boolean => !!role && MAY_DELETE.has(role);
