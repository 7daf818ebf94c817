import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { BridgeError } from "../bridge/client";
import type { CustomerRow } from "../bridge/gen";
import { useBridge } from "../session";
import { SIGNED_IN, fakeTill, renderTill } from "../testing/fake-till";
import { errorWords, refusalText, useLoad, withFullStop } from ".";

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const row = (name: string): CustomerRow => ({
  id: name, name, phone: null, gstin: null, city: null, stateCode: null, billingAddress: null, addressCombos: [], pending: false, outstanding: null,
});

function Names({ query, once = false }: { query: string; once?: boolean }) {
  const { bridge } = useBridge();
  const list = useLoad(["customers", query], () => bridge.queries.searchCustomers({ query }), { keepLast: true, once });
  if (list.error) return <p>{errorWords(list.error, "Could not read.").text}</p>;
  return <p>{list.data ? list.data.map((c) => c.name).join(",") || "none" : "…"}</p>;
}

describe("useLoad", () => {
  it("draws the answer for the text on show, whatever order the answers land in", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<CustomerRow[]>>>();
    const till = fakeTill(SIGNED_IN, {
      "queries.searchCustomers": ({ query }: { query: string }) => {
        const d = deferred<CustomerRow[]>();
        answers.set(query, d);
        return d.promise;
      },
    });
    const view = renderTill(till, <Names query="a" />);
    view.show(<Names query="as" />);
    await waitFor(() => expect(answers.has("as")).toBe(true));
    await act(async () => answers.get("as")!.resolve([row("Asha")]));
    await act(async () => answers.get("a")!.resolve([row("Anil"), row("Asha")]));
    await screen.findByText("Asha");
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByText("Asha")).toBeTruthy();
  });

  it("reads again when a sync lands or the queue moves, and forgets another company's answers", async () => {
    let served: CustomerRow[] | Promise<CustomerRow[]> = [row("Asha")];
    const till = fakeTill(SIGNED_IN, { "queries.searchCustomers": () => served });
    renderTill(till, <Names query="" />);
    await screen.findByText("Asha");
    served = [row("Asha"), row("Ravi")];
    act(() => till.push({ lastSyncAt: "2026-12-16T10:00:00Z" }));
    await screen.findByText("Asha,Ravi");
    served = [row("Asha"), row("Ravi"), row("Zoya")];
    act(() => till.push({ queue: { pending: 1, failed: 0, oldest: null } }));
    await screen.findByText("Asha,Ravi,Zoya");
    // Another company: nothing of the last one is drawn while its first read runs.
    const next = deferred<CustomerRow[]>();
    served = next.promise;
    act(() => till.push({ companyName: "Other Traders" }));
    await screen.findByText("…");
    await act(async () => next.resolve([row("Meera")]));
    await screen.findByText("Meera");
  });

  it("leaves a read made once alone when the session moves", async () => {
    let reads = 0;
    const till = fakeTill(SIGNED_IN, { "queries.searchCustomers": () => (reads++, [row("Asha")]) });
    renderTill(till, <Names query="" once />);
    await screen.findByText("Asha");
    act(() => till.push({ lastSyncAt: "2026-12-16T10:00:00Z" }));
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(reads).toBe(1);
  });

  it("reads again every so often when asked to, and stops once off screen", async () => {
    let reads = 0;
    const till = fakeTill(SIGNED_IN, { "queries.searchCustomers": () => [row(`Read ${++reads}`)] });
    function Polled() {
      const { bridge } = useBridge();
      const list = useLoad(["polled"], () => bridge.queries.searchCustomers({ query: "" }), { every: 30 });
      return <p>{list.data?.[0]?.name ?? "…"}</p>;
    }
    const view = renderTill(till, <Polled />);
    await screen.findByText("Read 3", undefined, { timeout: 1000 });
    view.show(<p>gone</p>);
    const seen = reads;
    await act(async () => new Promise((r) => setTimeout(r, 100)));
    expect(reads).toBe(seen);
  });

  it("shows a failure in the core's words, or the screen's own when it has none", async () => {
    const till = fakeTill(SIGNED_IN, {
      "queries.searchCustomers": ({ query }: { query: string }) => {
        throw query === "x" ? new BridgeError("LocalDbError", "The local database is busy.") : new BridgeError("Error", "");
      },
    });
    const view = renderTill(till, <Names query="x" />);
    await screen.findByText("The local database is busy.");
    view.show(<Names query="y" />);
    await screen.findByText("Could not read.");
  });
});

describe("error words", () => {
  it.each([
    [new BridgeError("ValidationError", "Enter the customer name.", undefined, "customerName"), { text: "Enter the customer name.", field: "customerName", kind: "ValidationError" }],
    [new BridgeError("OfflineError", "No internet connection."), { text: "No internet connection.", kind: "OfflineError" }],
    [{ kind: "ApiError", message: "  " }, { text: "Could not save.", kind: "ApiError" }],
    ["disk full", { text: "disk full", kind: "Error" }],
    [null, { text: "Could not save.", kind: "Error" }],
  ])("%s", (error, words) => expect(errorWords(error, "Could not save.")).toEqual(words));

  it("a refusal reads the service's words, or the screen's", () => {
    expect(refusalText({ error: "GSTIN is invalid" }, "The server refused this customer.")).toBe("GSTIN is invalid");
    expect(refusalText({ error: null }, "The server refused this customer.")).toBe("The server refused this customer.");
  });

  it.each([
    ["Quantity must be above 0", "Quantity must be above 0."],
    ["Quantity must be above 0.", "Quantity must be above 0."],
    ["Quantity must be above 0.  ", "Quantity must be above 0."],
    ["Is the GSTIN right?", "Is the GSTIN right?"],
    ["Customer not found!", "Customer not found!"],
  ])("quoted words end with one full stop: %j", (words, sentence) => expect(withFullStop(words)).toBe(sentence));
});
