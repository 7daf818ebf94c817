// The form parts the till's document screens share.
export { todayIso, canWriteRole, canDeleteRole, type Role } from "./basics";
export { Field, type FieldProps } from "./Field";
export { Row } from "./Row";
