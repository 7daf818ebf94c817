// A labelled control: the label above, the error under it. The label names
// the control for screen readers; an error is announced with it.
import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from "react";

export interface FieldProps {
  label: ReactNode;
  error?: string | null | undefined;
  // One control (input, select, textarea); it gets the id and the error's description.
  children: ReactElement<{ id?: string; "aria-invalid"?: boolean; "aria-describedby"?: string }>;
  className?: string;
}

export function Field({ label, error, children, className }: FieldProps) {
  const id = useId();
  const errorId = `${id}-error`;
  const control = isValidElement(children)
    ? cloneElement(children, {
        id: children.props.id ?? id,
        ...(error ? { "aria-invalid": true, "aria-describedby": errorId } : {}),
      })
    : children;
  return (
    <div className={`field${error ? " has-error" : ""}${className ? ` ${className}` : ""}`}>
      <label htmlFor={children.props.id ?? id}>{label}</label>
      {control}
      {error ? (
        <span id={errorId} className="field-error" role="alert">
          {error}
        </span>
      ) : null}
    </div>
  );
}
