// The state-of-supply picker: its value is always the two-digit code.
import { Field } from "../doc-kit";
import { STATE_OPTIONS, statePill } from "./model";

export function StateOfSupply({ code, onChange, interState }: { code: string; onChange: (code: string) => void; interState: boolean | null }) {
  const pill = statePill(interState);
  return (
    <Field
      className="state-of-supply"
      label={
        <>
          State of Supply{" "}
          {pill ? <span className={`pill state-pill ${pill.tone}`}>{pill.text}</span> : null}
        </>
      }
    >
      <select aria-label="State of Supply" value={code} onChange={(e) => onChange(e.target.value)}>
        {STATE_OPTIONS.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Field>
  );
}
