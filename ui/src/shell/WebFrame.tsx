// A module of the service's web app, framed in the main area with the session
// handed over. The address comes from the core (the /native hand-over with the
// token in the fragment), so this page never holds the token itself. Online
// only; while it is on show a framed page may ask for the payment checkout.
import { useEffect } from "react";
import { errorWords, useLoad } from "../data";
import { useTill } from "../session";
import { listenForCheckout } from "./checkout-request";
import { useWindows } from "./windows";

export const FRAME_ALLOW = "clipboard-read; clipboard-write; camera; microphone; geolocation";
export const OFFLINE_HEADING = "This screen needs the internet";
export const OFFLINE_TEXT =
  "It is part of the web app, which runs on the server. Bills, orders, challans, receipts, parties, items and stock work here without a connection — the rest opens when it is back.";

export function WebFrame({ path }: { path: string }) {
  const { client, session, info } = useTill();
  const windows = useWindows();
  // Built afresh for every path; an answer for a path no longer on show is dropped.
  const built = useLoad(["web.frameAddress", path], () => client.bridge.web.frameAddress({ path }), { once: true });
  const address = session.online ? (built.data ?? null) : null;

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
  if (built.error)
    return (
      <div className="centred-page">
        <p className="banner bad" role="alert">
          {`Could not open this page: ${errorWords(built.error, "unknown error").text}`}
        </p>
      </div>
    );
  if (address === null) return <p className="centred-page muted">Opening…</p>;
  return <iframe key={address} className="web-frame" title={path} src={address} allow={FRAME_ALLOW} />;
}
