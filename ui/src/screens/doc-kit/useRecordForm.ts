// The saving half of a form that adds one record (a party, an item): the
// boxes by field, the errors found before sending and the field a failure
// names, one save at a time, a refused save's request id sent as `replaces`
// with the next, and nothing done once the form has gone.
import { useEffect, useRef, useState } from "react";
import type { SaveResult } from "../../bridge/gen";
import { replacesAfter, type SaveFailure, type SaveOutcome } from "./form";
import type { RecordFormProps } from "./RecordList";

export interface RecordFormRules<Form, Field extends string> {
  start: () => Form;
  firstField: Field; // takes the focus when the form opens
  withField: (form: Form, field: Field, value: string) => Form;
  canSave: (form: Form, busy: boolean) => boolean;
  errorsOf: (form: Form) => Partial<Record<Field, string>>;
  // What the boxes say before Save is pressed, given the box being typed in.
  hintsOf?: (form: Form, typingIn: Field | null) => Partial<Record<Field, string>>;
  send: (form: Form, replaces: string | undefined) => Promise<SaveResult>;
  outcome: (result: SaveResult) => SaveOutcome;
  failure: (error: unknown) => SaveFailure<Field>;
}

export function useRecordForm<Form, Field extends string>(
  rules: RecordFormRules<Form, Field>,
  { busy, setBusy, onSaved }: Pick<RecordFormProps, "busy" | "setBusy" | "onSaved">,
) {
  const [form, setForm] = useState<Form>(rules.start);
  const [banner, setBanner] = useState<string | null>(null);
  const [errors, setErrors] = useState<Partial<Record<Field, string>>>({});
  const [typingIn, setTypingIn] = useState<Field | null>(null);
  // The request id of this form's refused save, which the next save replaces.
  const replaces = useRef<string | undefined>(undefined);
  // Set and tested with nothing between, so a second Enter sends nothing.
  const inFlight = useRef(false);
  const shown = useRef(true);
  const boxes = useRef(new Map<Field, HTMLElement>());

  useEffect(() => {
    shown.current = true;
    boxes.current.get(rules.firstField)?.focus();
    return () => {
      shown.current = false;
    };
    // The first field is focused once, when the form opens.
  }, []);

  const box = (field: Field) => (el: HTMLElement | null) => {
    if (el) boxes.current.set(field, el);
    else boxes.current.delete(field);
  };
  const forget = (field: Field) =>
    setErrors((all) => {
      const { [field]: _, ...rest } = all;
      return rest as Partial<Record<Field, string>>;
    });
  const type = (field: Field, value: string) => {
    setForm((f) => rules.withField(f, field, value));
    forget(field);
  };
  const text = (field: Field) => ({
    ref: box(field),
    value: (form as Record<Field, string>)[field],
    onChange: (e: { target: { value: string } }) => type(field, e.target.value),
    onFocus: () => setTypingIn(field),
    onBlur: () => setTypingIn((f) => (f === field ? null : f)),
  });
  // A fault found on Save stands until its box is typed in again.
  const said = { ...rules.hintsOf?.(form, typingIn), ...errors };

  const enabled = rules.canSave(form, busy);

  const save = async () => {
    if (inFlight.current || !rules.canSave(form, false)) return;
    const found = rules.errorsOf(form);
    const first = Object.keys(found)[0] as Field | undefined;
    if (first) {
      setErrors(found);
      boxes.current.get(first)?.focus();
      return;
    }
    inFlight.current = true;
    setBusy(true);
    setBanner(null);
    setErrors({});
    try {
      const result = await rules.send(form, replaces.current);
      replaces.current = replacesAfter(result);
      if (!shown.current) return;
      const outcome = rules.outcome(result);
      if (outcome.kind === "refused") setBanner(outcome.text);
      else onSaved({ tone: outcome.tone, text: outcome.text });
    } catch (e) {
      if (!shown.current) return;
      const failure = rules.failure(e);
      setBanner(failure.text);
      if (failure.field) {
        setErrors({ [failure.field]: failure.text } as Partial<Record<Field, string>>);
        boxes.current.get(failure.field)?.focus();
      }
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  return { form, setForm, banner, errors: said, forget, box, type, text, enabled, save };
}
