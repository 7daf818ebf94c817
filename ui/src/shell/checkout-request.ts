// A framed service page asks the main window for the payment checkout, which
// needs a top-level window. Only the service may ask, and only the checkout
// is ever opened; anything else is ignored without a reply.

export const OPEN_WINDOW = "kovo:open-window";
export const OPEN_WINDOW_OK = "kovo:open-window:ok";

// The origins a request may come from: the service's HTTPS origin with and
// without "www.", and the configured origin as it is (a loopback http origin
// in development and tests).
export function serviceOrigins(serviceOrigin: string): ReadonlySet<string> {
  const origins = new Set<string>();
  let url: URL;
  try {
    url = new URL(serviceOrigin);
  } catch {
    return origins;
  }
  origins.add(url.origin);
  if (url.protocol === "https:") {
    const bare = url.hostname.replace(/^www\./, "");
    const port = url.port === "" ? "" : `:${url.port}`;
    origins.add(`https://${bare}${port}`);
    origins.add(`https://www.${bare}${port}`);
  }
  return origins;
}

// The checkout address to open for a window message, or null to ignore it.
export function checkoutUrlOf(data: unknown, senderOrigin: string, serviceOrigin: string, checkoutOrigin: string): string | null {
  if (data === null || typeof data !== "object") return null;
  const { type, url } = data as Record<string, unknown>;
  if (type !== OPEN_WINDOW || typeof url !== "string") return null;
  if (!serviceOrigins(serviceOrigin).has(senderOrigin)) return null;
  const checkout = checkoutOrigin.replace(/\/+$/, "");
  if (checkout === "" || !url.startsWith(`${checkout}/`)) return null;
  return url;
}

// Listens for checkout requests while a framed page is on show; gives the
// function that stops listening. The reply goes to the asking frame, addressed
// to its origin, once the window has been asked for.
export function listenForCheckout(
  win: Window,
  origins: { serviceOrigin: string; checkoutOrigin: string },
  openCheckout: (url: string) => Promise<void>,
): () => void {
  const onMessage = (e: MessageEvent) => {
    const url = checkoutUrlOf(e.data, e.origin, origins.serviceOrigin, origins.checkoutOrigin);
    if (url === null) return;
    const sender = e.source;
    const senderOrigin = e.origin;
    void openCheckout(url).then(() => {
      try {
        (sender as Window | null)?.postMessage({ type: OPEN_WINDOW_OK }, senderOrigin);
      } catch {
        // the frame has gone (or navigated elsewhere) meanwhile: nobody to tell
      }
    });
  };
  win.addEventListener("message", onMessage);
  return () => win.removeEventListener("message", onMessage);
}
