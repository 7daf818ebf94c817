// The rail's "Quotations": the composer configured for a quotation.
import { DocumentComposer, QUOTATION } from "../DocumentComposer";

export function Quotation() {
  return <DocumentComposer kind={QUOTATION} />;
}
