// The documents of one op still in the outbox: what somebody looks for when
// a save seems to have gone nowhere. Re-read after every save and on sync.
import type { QueuedDocRow } from "../../bridge/gen";
import { stillHereRow } from "./still-here";

export function StillHere({ rows, noun }: { rows: readonly QueuedDocRow[] | undefined; noun: string }) {
  if (!rows || rows.length === 0) return null;
  return (
    <section className="card still-here" aria-labelledby="still-here-heading">
      <h2 id="still-here-heading">On this computer</h2>
      <p className="muted">Not in the office yet. They go up on the next sync and get their number then.</p>
      <table className="still-here-table">
        <thead>
          <tr>
            <th scope="col">Customer</th>
            <th scope="col" className="num">
              Items
            </th>
            <th scope="col" className="num">
              Value
            </th>
            <th scope="col">Saved</th>
            <th scope="col">State</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const v = stillHereRow(r);
            return (
              <tr key={r.requestId}>
                <td>{v.customer}</td>
                <td className="num">{v.items}</td>
                <td className="num">{v.value}</td>
                <td>{v.saved}</td>
                <td>
                  {v.stuck ? (
                    <span className="stuck" title={v.error ?? undefined}>
                      Stuck — see Sync
                    </span>
                  ) : (
                    <span className="muted">Waiting</span>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <p className="muted">A {noun} disappears from this list once the office has it.</p>
    </section>
  );
}
