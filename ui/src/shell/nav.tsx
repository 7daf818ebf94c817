// How screens move between screens and protect unsaved work (`useNav`), and
// the shell's side of it: the current path and argument, the one guard slot,
// the leave question and the page-unload check.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { LEAVE_QUESTION, START_PATH, mustAskToLeave, type NavApi, type NavArg, type NavGuard } from "./nav-model";

// Outside the shell (the sign-in screen) the interface exists and does nothing.
const NO_NAV: NavApi = { go: () => {}, arg: null, setGuard: () => {} };

const NavContext = createContext<NavApi>(NO_NAV);
export const NavProvider = NavContext.Provider;

// What a screen receives. A form registers its guard from an effect (and
// clears it when it closes); the slot is emptied on every move to another path.
export function useNav(): NavApi {
  return useContext(NavContext);
}

export interface ShellNav {
  readonly path: string;
  readonly arg: NavArg | null;
  // Counts the moves made (to the path on show too): the shell puts the focus
  // in the screen after each.
  readonly moves: number;
  readonly api: NavApi;
}

// The shell's navigation state. `ask` puts the leave question to the user.
export function useShellNav(ask: (question: string) => Promise<boolean>, win: Window = window): ShellNav {
  const [where, setWhere] = useState<{ path: string; arg: NavArg | null; moves: number }>({ path: START_PATH, arg: null, moves: 0 });
  // Read by moves made from handlers drawn before the last move.
  const current = useRef(where.path);
  const guard = useRef<NavGuard | null>(null);

  const go = useCallback(
    async (path: string, arg?: NavArg | null) => {
      if (mustAskToLeave(current.current, path, guard.current) && !(await ask(LEAVE_QUESTION))) return;
      // The screen on show keeps its guard when it stays on show; a new one
      // registers its own when it is drawn.
      if (path !== current.current) guard.current = null;
      current.current = path;
      setWhere((was) => ({ path, arg: arg ?? null, moves: was.moves + 1 }));
    },
    [ask],
  );

  // Reloading or leaving the document with work in hand makes the web view ask.
  useEffect(() => {
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      if (guard.current === null || guard.current()) return;
      e.preventDefault();
      e.returnValue = "";
    };
    win.addEventListener("beforeunload", onBeforeUnload);
    return () => win.removeEventListener("beforeunload", onBeforeUnload);
  }, [win]);

  const api = useMemo<NavApi>(
    () => ({
      go: (path, arg) => void go(path, arg),
      arg: where.arg,
      setGuard: (g) => {
        guard.current = g;
      },
    }),
    [go, where.arg],
  );
  return { path: where.path, arg: where.arg, moves: where.moves, api };
}
