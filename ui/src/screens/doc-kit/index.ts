// The form parts the till's document screens share.
export { todayIso, canWriteRole, canDeleteRole, type Role } from "./basics";
export { Field, type FieldProps } from "./Field";
export { Row } from "./Row";
export { NumCell, type NumCellProps } from "./NumCell";
export { cleanNumText, cellValue, editCell, textForValue } from "./numcell";
export { Collapsible, type CollapsibleProps } from "./Collapsible";
export { OrderPicker, type OrderPickerProps } from "./OrderPicker";
export { SerialPicker, type SerialPickerProps } from "./SerialPicker";
export { DraftsMenu, type DraftsMenuProps } from "./DraftsMenu";
export { CopyIcon, TrashIcon } from "./icons";
export { ORDER_HITS, SERIAL_SUGGESTIONS, ORDER_LIST_CLOSE_MS, orderHits, orderPickable, addSerial, serialSuggestions, keptText } from "./pickers";
export { CustomerPicker, type CustomerPickerProps } from "./CustomerPicker";
export { overCreditLimit, creditBox, CUSTOMER_HITS } from "./customer";
export { QuickCustomer, type QuickCustomerProps } from "./QuickCustomer";
export { ItemPicker, type ItemPickerProps } from "./ItemPicker";
export { ITEM_HITS } from "./item";
export { useScannerBurst, scanStep, scansIn, SCAN_BOX_ATTRIBUTE, SCAN_GAP_MS, SCAN_MIN_CHARS, type ScanKey } from "./scanner";
export {
  MAX_ATTACHMENT_BYTES,
  sizeKb,
  safeFileName,
  previewable,
  viewPlan,
  sniffPicture,
  bytesToBase64,
  base64ToBytes,
  VIEW_WORDS,
  type ViewPlan,
  type PictureType,
} from "./files";
export { saveFileAs } from "./saveFile";
export { DropZone } from "./DropZone";
export { Attachments, attachmentFile, DEFAULT_ATTACHMENT_HINT, type AttachmentsProps } from "./Attachments";
export { Viewer, type ViewerProps } from "./Viewer";
export { ServerFiles } from "./ServerFiles";
export { DeleteDoc } from "./DeleteDoc";
export { AddToServer, type AddToServerProps } from "./AddToServer";
export { isNumberText, replacesAfter, withReplaces, formKeys } from "./form";
export { VirtualTable, type VirtualTableProps } from "./VirtualTable";
export { RecordList, type RecordFormProps, type RecordListProps, type SaveOutcomeBanner } from "./RecordList";
export { usePdfPages, type PdfDrawState } from "./usePdfPages";
export { useRecordForm, type RecordFormRules } from "./useRecordForm";
