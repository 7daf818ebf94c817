// The windows that open beside the main one, found again by label: the full
// web app, the payment checkout and the download page. The main window never
// navigates away (it holds the database and the sync timer). A window that
// cannot be opened is a console line, never a message at the counter.
import { createContext, useContext } from "react";
import type { BridgeClient } from "../bridge/client";
import type { AppInfo } from "../bridge/gen";

export interface WindowSpec {
  readonly label: string;
  readonly url: string;
  readonly title: string;
  readonly width: number;
  readonly height: number;
}

// The host's windows by label: the native host's through the bridge, or the
// browser's own in serve mode.
export interface LabelledWindows {
  exists(label: string): Promise<boolean>;
  bringForward(label: string): Promise<void>;
  close(label: string): Promise<void>;
  open(spec: WindowSpec): Promise<void>;
}

export function bridgeWindows(client: BridgeClient): LabelledWindows {
  const w = client.bridge.window;
  return {
    exists: (label) => w.find({ label }),
    bringForward: async (label) => {
      await w.show({ label });
      await w.focus({ label });
    },
    close: async (label) => void (await w.close({ label })),
    open: async (spec) => void (await w.open({ ...spec, resizable: true, centred: true })),
  };
}

// In a browser the handle window.open gives is the only way back to a window,
// so one is kept per label. The opened page keeps its opener: a browser lets
// a page close (and so replace) only a window it is still the opener of.
export function browserWindows(win: Window): LabelledWindows {
  const handles = new Map<string, Window>();
  const live = (label: string) => {
    const handle = handles.get(label);
    if (handle && !handle.closed) return handle;
    handles.delete(label);
    return null;
  };
  return {
    exists: async (label) => live(label) !== null,
    bringForward: async (label) => live(label)?.focus(),
    close: async (label) => {
      live(label)?.close();
      handles.delete(label);
    },
    open: async (spec) => {
      const opened = win.open(spec.url, spec.label, `popup,width=${spec.width},height=${spec.height}`);
      if (!opened) throw new Error("The browser did not open the window.");
      handles.set(spec.label, opened);
    },
  };
}

export interface Windows {
  // The full web app: brought forward when open, else opened.
  openFullKovo(): Promise<void>;
  // The download page of a newer release: brought forward when open, else opened.
  openDownload(): Promise<void>;
  // A checkout address asked for by a framed page: any earlier checkout window is replaced.
  openCheckout(url: string): Promise<void>;
  // For other screens' windows: one that is reused, one that is replaced.
  openReusing(spec: WindowSpec, failureMessage: string): Promise<void>;
  openReplacing(spec: WindowSpec, failureMessage: string): Promise<void>;
}

const withoutSlash = (origin: string) => origin.replace(/\/+$/, "");

export function fullAppUrl(serviceOrigin: string): string {
  return `${withoutSlash(serviceOrigin)}/dashboard`;
}

export function downloadPageUrl(serviceOrigin: string): string {
  return `${withoutSlash(serviceOrigin)}/get/windows`;
}

export function makeWindows(host: LabelledWindows, serviceOrigin: string): Windows {
  const fail = (message: string, e: unknown) => console.error(message, e instanceof Error ? e.message : e);

  const openReusing = async (spec: WindowSpec, failureMessage: string) => {
    try {
      if (await host.exists(spec.label)) return await host.bringForward(spec.label);
      await host.open(spec);
    } catch (e) {
      fail(failureMessage, e);
    }
  };

  const openReplacing = async (spec: WindowSpec, failureMessage: string) => {
    try {
      if (await host.exists(spec.label)) await host.close(spec.label);
    } catch {
      // a window that would not close is replaced all the same
    }
    try {
      await host.open(spec);
    } catch (e) {
      fail(failureMessage, e);
    }
  };

  return {
    openFullKovo: () =>
      openReusing({ label: "full", url: fullAppUrl(serviceOrigin), title: "Kovo", width: 1440, height: 900 }, "Could not open the full app window"),
    openDownload: () =>
      openReusing(
        { label: "update", url: downloadPageUrl(serviceOrigin), title: "Update Kovo", width: 900, height: 700 },
        "Could not open the download window",
      ),
    openCheckout: (url) =>
      openReplacing({ label: "checkout", url, title: "Pay — Velmar Central", width: 560, height: 820 }, "Could not open the checkout window"),
    openReusing,
    openReplacing,
  };
}

// The windows of this till: the browser's own in serve mode, the host's otherwise.
export function createWindows(client: BridgeClient, info: AppInfo, win: Window = window): Windows {
  return makeWindows(info.mode === "serve" ? browserWindows(win) : bridgeWindows(client), info.serviceOrigin);
}

// The shell's windows, for the screens that open one; null before app.info has answered.
const WindowsContext = createContext<Windows | null>(null);
export const WindowsProvider = WindowsContext.Provider;
export function useWindows(): Windows | null {
  return useContext(WindowsContext);
}
