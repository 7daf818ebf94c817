// The rules every document form shares: today's date and who may write or
// delete. Plain functions, drawn by the kit's components and the forms.

// Today's local date lives with the other date helpers; the forms take it from here.
export { todayIso } from "../../format";

// The signed-in user's role as stored at sign-in, compared exactly; no role
// stored may create documents but never delete or cancel them.
export type Role = string | null;

const NO_WRITE: ReadonlySet<string> = new Set(["VIEWER", "DELIVERY_PERSON"]);
const MAY_DELETE: ReadonlySet<string> = new Set(["OWNER", "ADMIN", "SUPER_ADMIN"]);

export const canWriteRole = (role: Role): boolean => !role || !NO_WRITE.has(role);
export const canDeleteRole = (role: Role): boolean => !!role && MAY_DELETE.has(role);
