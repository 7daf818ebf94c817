// The status vocabulary and the lifecycle pieces the saved-document panels draw.
export { statusToneOf, statusClass, normaliseStatus, type StatusTone, type StatusChipClass } from "./tone";
export {
  LIFECYCLE_OFFLINE,
  lifecycleCan,
  lifecycleBlocked,
  blockerNoteText,
  type LifecycleDoctype,
  type LifecycleVerb,
  type LifecycleState,
  type LifecycleResult,
  type LifecycleBody,
  type RunVerb,
} from "./lifecycle";
export { BlockerNote, type BlockerNoteProps } from "./BlockerNote";
export { StatusChip } from "./StatusChip";
export { ReasonDialog, REASON_MAX, type ReasonDialogProps } from "./ReasonDialog";
export { useCancelDialog, type CancelDialogConfig, type CancelLifecycle } from "./useCancelDialog";
export { ModalCard, type ModalCardProps } from "./ModalCard";
export { PromptDialog, usePrompt, type PromptDialogProps, type PromptOptions } from "./PromptDialog";
export { useLifecycle, NOT_ON_SERVER, type Lifecycle } from "./useLifecycle";
