// The page a component test draws on: a few turns to let loaders answer, a
// table box given a till's height, and a till drawn and settled in one call.
import { act, cleanup } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import type { Session } from "../bridge/gen";
import { fakeTill, renderTill, type FakeTill, type Handlers } from "./fake-till";

// The loader tells the page on a later turn; wait a few.
export const settle = (turns = 3) =>
  act(async () => {
    for (let i = 0; i < turns; i++) await new Promise((done) => setTimeout(done, 0));
  });

// The test page lays nothing out: the box with class `tableClass` is given
// the height of about sixteen rows, so the list draws what a till would show.
// Console logging is silenced and the page is cleared after each test.
export function tableOfTillHeight(tableClass: string, opts: { restoreMocks?: boolean } = {}) {
  const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    Object.defineProperty(HTMLElement.prototype, "clientHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains(tableClass) ? 600 : 0;
      },
    });
  });
  afterEach(() => {
    cleanup();
    if (opts.restoreMocks) vi.restoreAllMocks();
    if (clientHeight) Object.defineProperty(HTMLElement.prototype, "clientHeight", clientHeight);
  });
}

// A till answering `handlers`, `page` drawn in it, and the loaders settled.
export async function drawTill(session: Session, handlers: Handlers, page: ReactNode, turns = 3): Promise<FakeTill> {
  const till = fakeTill(session, handlers);
  renderTill(till, page);
  await settle(turns);
  return till;
}
