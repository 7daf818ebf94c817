// The signed-in shell: the rail, the top bar and the screen for the current
// path — a till screen, or the service's page framed edge to edge. It opens on
// the bill form every time it is drawn, with the focus in the screen.
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { ShellKey } from "../bridge/gen";
import { NATIVE_SCREENS, type NativeScreens } from "../screens/native";
import { useTill } from "../session";
import { useConfirm } from "./ConfirmDialog";
import { firstControl, focusScreen, nextRegion, screenTarget, type Region } from "./focus";
import { NavProvider, useShellNav } from "./nav";
import { OfflineStrip } from "./OfflineStrip";
import { routeFor, type NavArg, type Native } from "./nav-model";
import { Rail } from "./Rail";
import { TopBar } from "./TopBar";
import { WebFrame } from "./WebFrame";
import { WindowsProvider, createWindows } from "./windows";

export const SKIP_LINK = "Skip to the screen";

// The challan form is drawn afresh for each order it is opened from.
function screenKey(screen: Native, arg: NavArg | null): string {
  return screen === "challan" ? `challan:${arg?.fromOrder ?? ""}` : screen;
}

// The shell's own key of a key press, or null.
function shellKeyOf(e: KeyboardEvent): ShellKey | null {
  if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") return "search";
  if (e.key === "F6" && !e.ctrlKey && !e.altKey && !e.metaKey) return e.shiftKey ? "previousRegion" : "nextRegion";
  return null;
}

// Ctrl+K and F6 from anywhere in the document, and from the till's window,
// whose host takes them before the web view and sends them as events: there
// they work with the focus inside a framed page too. In a browser (serve mode)
// a framed page of another origin keeps its keys, as any page in a frame does.
function useShellKeys(act: (key: ShellKey) => void) {
  const { client } = useTill();
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const key = shellKeyOf(e);
      if (key === null) return;
      e.preventDefault();
      act(key);
    };
    window.addEventListener("keydown", onKeyDown);
    const unsubscribe = client.on("shellKey", act);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      unsubscribe();
    };
  }, [client, act]);
}

export function Shell({ screens = NATIVE_SCREENS }: { screens?: NativeScreens }) {
  const { client, session, info } = useTill();
  const { ask, dialog } = useConfirm();
  const nav = useShellNav(ask);
  const windows = useMemo(() => (info === null ? null : createWindows(client, info)), [client, info]);
  const route = routeFor(nav.path);
  const Screen = route.kind === "native" ? screens[route.screen] : null;
  const framed = route.kind !== "native" || !Screen;

  const shell = useRef<HTMLDivElement>(null);
  const main = useRef<HTMLElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  // The control each region last had, so that F6 comes back to it.
  const last = useRef(new Map<Region, HTMLElement>());

  // After sign-in and after every move the screen has the focus, not the body.
  useEffect(() => {
    if (main.current) return focusScreen(main.current);
  }, [nav.moves]);

  const regionRoot = useCallback((region: Region): HTMLElement | null => {
    if (region === "screen") return main.current;
    const selector = region === "rail" ? ":scope > .rail" : ":scope > .shell-main > header";
    return shell.current?.querySelector<HTMLElement>(selector) ?? null;
  }, []);

  const regionOf = useCallback(
    (el: Element | null): Region | null => {
      for (const region of ["rail", "topbar", "screen"] as const) if (el && regionRoot(region)?.contains(el)) return region;
      return null;
    },
    [regionRoot],
  );

  const focusRegion = useCallback(
    (region: Region) => {
      const root = regionRoot(region);
      if (!root) return;
      const kept = last.current.get(region);
      const fallback =
        region === "rail" ? searchBox.current : region === "topbar" ? firstControl(root) : (screenTarget(root) ?? root);
      (kept?.isConnected && root.contains(kept) ? kept : (fallback ?? root)).focus();
    },
    [regionRoot],
  );

  const toScreen = useCallback(() => focusRegion("screen"), [focusRegion]);

  useShellKeys(
    useCallback(
      (key: ShellKey) => {
        // A question on show keeps the keyboard.
        if (document.querySelector('[aria-modal="true"]')) return;
        if (key === "search") {
          searchBox.current?.focus();
          searchBox.current?.select();
          return;
        }
        focusRegion(nextRegion(regionOf(document.activeElement), key === "previousRegion"));
      },
      [focusRegion, regionOf],
    ),
  );

  return (
    <WindowsProvider value={windows}>
      <NavProvider value={nav.api}>
        <div
          className="shell"
          ref={shell}
          onFocus={(e) => {
            const region = regionOf(e.target);
            if (region !== null && e.target !== regionRoot(region)) last.current.set(region, e.target);
          }}
        >
          <a
            className="skip-link"
            href="#screen"
            onClick={(e) => {
              e.preventDefault();
              toScreen();
            }}
          >
            {SKIP_LINK}
          </a>
          <Rail
            path={nav.path}
            go={nav.api.go}
            queue={session.queue}
            companyName={session.companyName}
            version={info?.version ?? null}
            searchBox={searchBox}
            toScreen={toScreen}
          />
          <div className="shell-main">
            <TopBar info={info} windows={windows} />
            <OfflineStrip />
            <main id="screen" ref={main} tabIndex={-1} className={framed ? "screen framed" : "screen"}>
              {route.kind === "native" && Screen ? <Screen key={screenKey(route.screen, nav.arg)} /> : <WebFrame path={nav.path} />}
            </main>
          </div>
        </div>
        {dialog}
      </NavProvider>
    </WindowsProvider>
  );
}
