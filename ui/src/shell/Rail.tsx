// The rail: the lockup, the menu search (Ctrl+K), the numbered module list of
// the web app with the till's own entries, and whose till this is. What it
// shows comes from the rail model; this only draws it and routes presses and
// keys. The list is one Tab stop; the arrow keys walk the buttons on show.
import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import icon from "../assets/icon.png";
import { SCAN_BOX_ATTRIBUTE } from "../screens/doc-kit/scanner";
import type { QueueStatus } from "../bridge/gen";
import {
  NAV,
  NO_MATCHES,
  QUEUE_PATH,
  arrowTarget,
  entryKey,
  firstMatch,
  itemKey,
  normalizeFilter,
  pressGroup,
  pressItem,
  pressLeaf,
  railKeys,
  railRows,
  syncBadge,
  tabStop,
  type RailArrow,
  type RailGroup,
  type RailPress,
} from "./nav-model";

export const SEARCH_PLACEHOLDER = "Search menu…  Ctrl+K";
export const OFFLINE_MEANING = "Works offline";

export interface RailProps {
  readonly path: string;
  readonly go: (path: string) => void;
  readonly queue: Pick<QueueStatus, "pending" | "failed">;
  readonly companyName: string | null;
  readonly version: string | null;
  // The search box, for Ctrl+K wherever the focus is.
  readonly searchBox: RefObject<HTMLInputElement | null>;
  // Gives the focus back to the screen on show.
  readonly toScreen: () => void;
}

// The mark reads "offline"; what it means ("works offline", not "unavailable")
// is its hover text and what a screen reader says.
function OfflineMark() {
  return (
    <span className="offline-mark" title={OFFLINE_MEANING}>
      <span aria-hidden="true">offline</span>
      <span className="sr-only">{OFFLINE_MEANING}</span>
    </span>
  );
}

// The group that lists a path, so the rail opens showing where the till is.
function groupListing(path: string): string | null {
  return NAV.find((entry) => entry.items?.some((item) => !item.secondary && item.href === path))?.label ?? null;
}

const ARROWS: ReadonlySet<string> = new Set<RailArrow>(["ArrowDown", "ArrowUp", "Home", "End"]);

export function Rail({ path, go, queue, companyName, version, searchBox, toScreen }: RailProps) {
  const [openGroup, setOpenGroup] = useState<string | null>(() => groupListing(path));
  const [search, setSearch] = useState("");
  // The button the arrows last reached, which holds the rail's Tab stop.
  const [reached, setReached] = useState<string | null>(null);
  const list = useRef<HTMLUListElement>(null);

  // Keep the screen on show in sight: POS sits far down the Sale group.
  useEffect(() => {
    const current = list.current?.querySelector<HTMLElement>('[aria-current="page"]');
    current?.scrollIntoView?.({ block: "nearest" });
  }, [path, openGroup]);

  // A move, from here or from a screen, clears the filter.
  useEffect(() => setSearch(""), [path]);

  const apply = (press: RailPress) => {
    setOpenGroup(press.openGroup);
    if (press.go === null) return;
    setSearch("");
    setReached(null);
    go(press.go);
  };

  const rows = railRows(NAV, { path, openGroup, search });
  const keys = railKeys(rows);
  const stop = tabStop(keys, reached, rows);
  const match = firstMatch(rows, search);
  const badge = syncBadge(queue);
  const filtering = normalizeFilter(search) !== "";

  const focusKey = (key: string) => {
    setReached(key);
    list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.focus();
  };

  const onListKey = (e: KeyboardEvent<HTMLUListElement>) => {
    if (!ARROWS.has(e.key) || e.altKey || e.ctrlKey || e.metaKey) return;
    const from = e.target instanceof HTMLElement ? e.target.dataset.key : undefined;
    if (from === undefined) return;
    e.preventDefault();
    const to = arrowTarget(keys, from, e.key as RailArrow);
    if (to === null) searchBox.current?.focus();
    else focusKey(to);
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if (match) apply(match.press);
    } else if (e.key === "Escape") {
      e.preventDefault();
      setSearch("");
      toScreen();
    } else if (e.key === "ArrowDown" && keys.length > 0) {
      e.preventDefault();
      focusKey(match?.key ?? keys[0]!);
    }
  };

  const button = (key: string, current: boolean, base: string) => ({
    type: "button" as const,
    "data-key": key,
    tabIndex: key === stop ? 0 : -1,
    className: [base, current ? "current" : "", filtering && match?.key === key ? "match" : ""].filter(Boolean).join(" "),
    "aria-current": current ? ("page" as const) : undefined,
  });

  const subList = (group: RailGroup) =>
    group.lines.length > 0 && (
      <ul className="rail-sub">
        {group.lines.map((line, i) =>
          line.kind === "heading" ? (
            <li key={i} className="rail-heading">
              {line.text}
            </li>
          ) : (
            <li key={i}>
              <button {...button(itemKey(group, line.href), line.current, "rail-item")} onClick={() => apply(pressItem(group, line.href))}>
                <span className="rail-label">{line.label}</span>
                {line.offline && <OfflineMark />}
              </button>
            </li>
          ),
        )}
      </ul>
    );

  return (
    <nav className="rail" aria-label="Modules">
      <div className="rail-lockup">
        <img src={icon} alt="" width={34} height={34} />
        <div>
          <div className="rail-name">Kovo</div>
          <div className="rail-tagline">by Quellor · works offline</div>
        </div>
      </div>
      <input
        ref={searchBox}
        className="rail-search"
        type="search"
        aria-label="Search menu"
        {...{ [SCAN_BOX_ATTRIBUTE]: "" }}
        placeholder={SEARCH_PLACEHOLDER}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={onSearchKey}
      />
      {filtering && rows.length === 0 && (
        <p className="rail-empty" role="status">
          {NO_MATCHES}
        </p>
      )}
      <ul className="rail-list" ref={list} onKeyDown={onListKey}>
        {rows.map((row) =>
          row.kind === "leaf" ? (
            <li key={row.number}>
              <button {...button(entryKey(row), row.current, "rail-entry")} onClick={() => apply(pressLeaf(row))}>
                <span className="rail-number">{row.number}</span>
                <span className="rail-label">{row.label}</span>
                {row.offline && <OfflineMark />}
                {row.href === QUEUE_PATH && badge && (
                  <span className={badge.bad ? "rail-badge bad" : "rail-badge"} aria-label={`${badge.count} not synced`}>
                    {badge.count}
                  </span>
                )}
              </button>
            </li>
          ) : (
            <li key={row.number}>
              <button
                {...button(entryKey(row), row.current, "rail-entry")}
                aria-expanded={row.open}
                onClick={() => apply(pressGroup(row, openGroup))}
              >
                <span className="rail-number">{row.number}</span>
                <span className="rail-label">{row.label}</span>
                <span className="rail-chevron" aria-hidden="true">
                  {row.open ? "▾" : "▸"}
                </span>
              </button>
              {row.open && subList(row)}
            </li>
          ),
        )}
      </ul>
      <div className="rail-foot">
        {/* Cut short when long: focusable, with the whole name for the mouse and for a screen reader. */}
        <span className="rail-company" role="note" tabIndex={0} title={companyName ?? undefined} aria-label={companyName ?? "Kovo"}>
          {companyName ?? "Kovo"}
        </span>
        {version !== null && <span className="pill">{`v${version}`}</span>}
      </div>
    </nav>
  );
}
