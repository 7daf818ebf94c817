// The signed-in shell: the rail, the top bar and the screen for the current
// path — a till screen, or the service's page framed edge to edge. It opens on
// the bill form every time it is drawn.
import { useMemo } from "react";
import { NATIVE_SCREENS, type NativeScreens } from "../screens/native";
import { useTill } from "../session";
import { useConfirm } from "./ConfirmDialog";
import { NavProvider, useShellNav } from "./nav";
import { routeFor, type NavArg, type Native } from "./nav-model";
import { Rail } from "./Rail";
import { TopBar } from "./TopBar";
import { WebFrame } from "./WebFrame";
import { WindowsProvider, createWindows } from "./windows";

// The challan form is drawn afresh for each order it is opened from.
function screenKey(screen: Native, arg: NavArg | null): string {
  return screen === "challan" ? `challan:${arg?.fromOrder ?? ""}` : screen;
}

export function Shell({ screens = NATIVE_SCREENS }: { screens?: NativeScreens }) {
  const { client, session, info } = useTill();
  const { ask, dialog } = useConfirm();
  const nav = useShellNav(ask);
  const windows = useMemo(() => (info === null ? null : createWindows(client, info)), [client, info]);
  const route = routeFor(nav.path);
  const Screen = route.kind === "native" ? screens[route.screen] : null;

  return (
    <WindowsProvider value={windows}>
      <NavProvider value={nav.api}>
        <div className="shell">
          <Rail path={nav.path} go={nav.api.go} queue={session.queue} companyName={session.companyName} version={info?.version ?? null} />
          <div className="shell-main">
            <TopBar info={info} windows={windows} />
            {route.kind === "native" && Screen ? (
              <main className="screen">
                <Screen key={screenKey(route.screen, nav.arg)} />
              </main>
            ) : (
              <main className="screen framed">
                <WebFrame path={nav.path} />
              </main>
            )}
          </div>
        </div>
        {dialog}
      </NavProvider>
    </WindowsProvider>
  );
}
