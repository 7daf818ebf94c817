// The note under a panel's lifecycle actions: why a cancel is refused and
// whether the document's period is closed, in the service's words; or, while
// the line is down for a document that is on the service, that the verbs need
// the internet.
import { LIFECYCLE_OFFLINE, blockerNoteText, type LifecycleState } from "./lifecycle";

export interface BlockerNoteProps {
  state: LifecycleState | null | undefined;
  // The line is down and the document is on the service: the service cannot
  // be asked, so the note says so in place of any blocker.
  offline?: boolean;
}

export function BlockerNote({ state, offline = false }: BlockerNoteProps) {
  if (offline) return <p className="lifecycle-note">{LIFECYCLE_OFFLINE}</p>;
  const text = blockerNoteText(state);
  if (text === null) return null;
  return (
    <div className="banner warn" role="note">
      {text}
    </div>
  );
}
