// The rail: the lockup, the menu search (Ctrl+K), the numbered module list of
// the web app with the till's own entries, and whose till this is. What it
// shows comes from the rail model; this only draws it and routes presses.
import { useEffect, useRef, useState } from "react";
import icon from "../assets/icon.png";
import type { QueueStatus } from "../bridge/gen";
import { NAV, QUEUE_PATH, pressGroup, pressItem, pressLeaf, railRows, syncBadge, type RailGroup, type RailPress } from "./nav-model";

export const SEARCH_PLACEHOLDER = "Search menu…  Ctrl+K";

export interface RailProps {
  readonly path: string;
  readonly go: (path: string) => void;
  readonly queue: Pick<QueueStatus, "pending" | "failed">;
  readonly companyName: string | null;
  readonly version: string | null;
}

function OfflineMark() {
  return (
    <span className="offline-mark" title="Works offline">
      offline
    </span>
  );
}

// The group that lists a path, so the rail opens showing where the till is.
function groupListing(path: string): string | null {
  return NAV.find((entry) => entry.items?.some((item) => !item.secondary && item.href === path))?.label ?? null;
}

export function Rail({ path, go, queue, companyName, version }: RailProps) {
  const [openGroup, setOpenGroup] = useState<string | null>(() => groupListing(path));
  const [search, setSearch] = useState("");
  const searchBox = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  // Keep the screen on show in sight: POS sits far down the Sale group.
  useEffect(() => {
    const current = list.current?.querySelector<HTMLElement>('[aria-current="page"]');
    current?.scrollIntoView?.({ block: "nearest" });
  }, [path, openGroup]);

  // Ctrl+K (Cmd+K) from anywhere in the window, as on the web.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "k") return;
      e.preventDefault();
      searchBox.current?.focus();
      searchBox.current?.select();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const apply = (press: RailPress) => {
    setOpenGroup(press.openGroup);
    if (press.go !== null) go(press.go);
  };

  const rows = railRows(NAV, { path, openGroup, search });
  const badge = syncBadge(queue);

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
              <button
                type="button"
                className={line.current ? "rail-item current" : "rail-item"}
                aria-current={line.current ? "page" : undefined}
                onClick={() => apply(pressItem(group, line.href))}
              >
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
        placeholder={SEARCH_PLACEHOLDER}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <ul className="rail-list" ref={list}>
        {rows.map((row) =>
          row.kind === "leaf" ? (
            <li key={row.number}>
              <button
                type="button"
                className={row.current ? "rail-entry current" : "rail-entry"}
                aria-current={row.current ? "page" : undefined}
                onClick={() => apply(pressLeaf(row))}
              >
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
                type="button"
                className={row.current ? "rail-entry current" : "rail-entry"}
                aria-current={row.current ? "page" : undefined}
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
        <span className="rail-company" title={companyName ?? undefined}>
          {companyName ?? "Kovo"}
        </span>
        {version !== null && <span className="pill">{`v${version}`}</span>}
      </div>
    </nav>
  );
}
