// The main window's document: what it shows at each stage of start-up — the
// database opening, the boot-error screen, the sign-in screen, then the shell.
import { Login } from "./screens/Login";
import { useTill } from "./session";
import { BootError } from "./shell/BootError";
import { Shell } from "./shell/Shell";
import { startupStage } from "./shell/shell-model";

export function App() {
  const { session, sessionError, info, infoError } = useTill();
  switch (startupStage(session, info !== null || infoError !== null)) {
    case "opening":
      return (
        <div className="centred-page">
          <p className="muted">Opening the local database…</p>
          {/* The bridge itself failed: say so rather than wait for ever. */}
          {sessionError !== null && (
            <p className="banner bad" role="alert">
              {sessionError}
            </p>
          )}
        </div>
      );
    case "bootError":
      return <BootError bootError={session.bootError ?? ""} dbPath={info?.dbPath ?? null} version={info?.version ?? null} />;
    case "signIn":
      return <Login />;
    case "shell":
      return <Shell />;
  }
}
