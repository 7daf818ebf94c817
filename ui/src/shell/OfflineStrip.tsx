// The full-width strip under the top bar while the service cannot be reached:
// a chip alone is too easy to miss at a busy counter. The live region stays in
// the page, so a screen reader hears the strip come and go.
import { useSession } from "../session";
import { offlineStrip } from "./shell-model";

export function OfflineStrip() {
  const session = useSession();
  const text = offlineStrip(session);
  return (
    <div className="offline-strip-region" role="status" aria-live="polite">
      {text !== null && (
        <p className="offline-strip" data-testid="offline-strip">
          {text}
        </p>
      )}
    </div>
  );
}
