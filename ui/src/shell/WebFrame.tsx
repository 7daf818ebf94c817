// A module of the service's web app, framed in the main area with the session
// handed over. The address comes from the core (the /native hand-over with the
// token in the fragment), so this page never holds the token itself. Online
// only; while it is on show a framed page may ask for the payment checkout.
import { useEffect, useState } from "react";
import { useTill } from "../session";
import { listenForCheckout } from "./checkout-request";
import { useWindows } from "./windows";

export const FRAME_ALLOW = "clipboard-read; clipboard-write; camera; microphone; geolocation";
export const OFFLINE_HEADING = "This screen needs the internet";
export const OFFLINE_TEXT =
  "It is part of the web app, which runs on the server. Bills, orders, challans, receipts, parties, items and stock work here without a connection — the rest opens when it is back.";

interface Address {
  readonly path: string;
  readonly address: string | null;
  readonly error: string | null;
}

export function WebFrame({ path }: { path: string }) {
  const { client, session, info } = useTill();
  const windows = useWindows();
  const [built, setBuilt] = useState<Address>({ path, address: null, error: null });

  useEffect(() => {
    let live = true;
    setBuilt({ path, address: null, error: null });
    client.bridge.web.frameAddress({ path }).then(
      (address) => live && setBuilt({ path, address, error: null }),
      (e: unknown) => live && setBuilt({ path, address: null, error: e instanceof Error ? e.message : String(e) }),
    );
    // A result for a path no longer on show is dropped.
    return () => {
      live = false;
    };
  }, [client, path]);

  const current = built.path === path ? built : null;
  const address = session.online ? (current?.address ?? null) : null;

  useEffect(() => {
    if (address === null || info === null || windows === null) return;
    return listenForCheckout(window, info, windows.openCheckout);
  }, [address, info, windows]);

  if (!session.online)
    return (
      <div className="centred-page">
        <section className="card narrow">
          <h2>{OFFLINE_HEADING}</h2>
          <p>{OFFLINE_TEXT}</p>
        </section>
      </div>
    );
  if (current?.error)
    return (
      <div className="centred-page">
        <p className="banner bad" role="alert">
          {`Could not open this page: ${current.error}`}
        </p>
      </div>
    );
  if (address === null) return <p className="centred-page muted">Opening…</p>;
  return <iframe key={address} className="web-frame" title={path} src={address} allow={FRAME_ALLOW} />;
}
