export { DocumentComposer } from "./DocumentComposer";
export { QUOTATION, type DocKind } from "./composer-model";
