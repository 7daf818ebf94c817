// The sign-in screen. Signing in is the one thing the till cannot do offline,
// so it says so up front. On success the session reports itself signed in and
// the shell replaces this screen; on failure the fields keep what was typed.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useSession } from "../../session";
import { signInBanner, signInFailure, type SignInFailure } from "./sign-in-error";

export { OFFLINE_WARNING } from "./sign-in-error";

export function Login() {
  const { online, signIn } = useSession();
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SignInFailure | null>(null);
  // Set and tested with nothing in between, so a second Enter in the same
  // moment sends nothing.
  const inFlight = useRef(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (inFlight.current || identifier === "" || password === "") return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    try {
      await signIn(identifier, password);
    } catch (err) {
      // A failure after the shell has switched away is not this screen's.
      if (shown.current) setError(signInFailure(err));
    } finally {
      inFlight.current = false;
      if (shown.current) setBusy(false);
    }
  };

  // A connection failure is answered once the line is back: it goes, and a
  // later drop shows the warning again rather than the old failure.
  useEffect(() => {
    if (online) setError((e) => (e?.offline ? null : e));
  }, [online]);
  const banner = signInBanner(online, error);

  return (
    <div className="centred-page">
      <form className="card narrow signin" onSubmit={(e) => void submit(e)}>
        <h1>Sign in to Kovo</h1>
        {/* Always in the page, so a change of line is announced. */}
        <div className="signin-banner" role="status" aria-live="polite">
          {banner?.tone === "warn" && <p className="banner warn">{banner.text}</p>}
        </div>
        {banner?.tone === "bad" && (
          <p className="banner bad" role="alert">
            {banner.text}
          </p>
        )}
        <label>
          <span>Email or phone number</span>
          <input
            name="identifier"
            type="text"
            inputMode="email"
            autoComplete="username"
            autoFocus
            required
            value={identifier}
            onChange={(e) => setIdentifier(e.target.value)}
          />
        </label>
        <label>
          <span>Password</span>
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <button type="submit" className="primary wide" disabled={busy}>
          {busy ? "Signing in…" : "Sign in"}
        </button>
      </form>
    </div>
  );
}
