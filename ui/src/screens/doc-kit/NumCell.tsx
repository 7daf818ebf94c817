// One number cell of a form's line grid. It keeps its own text so that a
// half-typed "1." stays on screen, hands the form a number on every edit, and
// moves like a spreadsheet: Down and Up go to the same column on the next or
// previous row. Cells find each other by `data-row`/`data-col` inside the
// closest element marked `data-num-grid` (else the form, else the page).
// Enter is the form's: the cell passes it to `onKeyDown` untouched. A cell
// that may stand empty (a count not yet made) is told so with `blank`, and
// reads the text it is handed beside the value.
import { useEffect, useRef, useState, type InputHTMLAttributes, type KeyboardEvent } from "react";
import { editCell, plainText, rowFor, textForValue } from "./numcell";

export interface NumCellProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type" | "max"> {
  value: number;
  row: number; // the line's place on screen, from 0
  col: number; // fixed by the form for this column
  max?: number;
  // Nothing typed: the cell shows no figure rather than 0.
  blank?: boolean;
  // A leading minus is kept, for the form to refuse in words.
  signed?: boolean;
  onChange: (value: number, text: string) => void;
}

function gridOf(cell: HTMLElement): ParentNode {
  return cell.closest("[data-num-grid]") ?? cell.closest("form") ?? cell.ownerDocument;
}

export function NumCell({ value, row, col, max, blank = false, signed = false, onChange, onKeyDown, onFocus, onMouseUp, className, ...rest }: NumCellProps) {
  const [text, setText] = useState(() => (blank ? "" : plainText(value)));
  const justFocused = useRef(false);

  // A value changed from outside (another cell, a recalculation, a reset)
  // replaces the text unless the text already stands for it.
  useEffect(() => {
    setText((shown) => (blank ? "" : textForValue(shown, value)));
  }, [value, blank]);

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    onKeyDown?.(e);
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const target = rowFor(e.key, row);
    if (target === null) return;
    const next = gridOf(e.currentTarget).querySelector<HTMLInputElement>(`input[data-row="${target}"][data-col="${col}"]`);
    if (!next || next.disabled) return;
    e.preventDefault();
    next.focus();
  };

  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      autoComplete="off"
      className={`num-cell${className ? ` ${className}` : ""}`}
      data-row={row}
      data-col={col}
      value={text}
      onChange={(e) => {
        const edit = editCell(e.target.value, max, signed);
        setText(edit.text);
        onChange(edit.value, edit.text);
      }}
      onFocus={(e) => {
        e.currentTarget.select();
        justFocused.current = true;
        onFocus?.(e);
      }}
      // The click that focused the cell would otherwise drop the selection.
      onMouseUp={(e) => {
        if (justFocused.current) e.preventDefault();
        justFocused.current = false;
        onMouseUp?.(e);
      }}
      onBlur={(e) => {
        justFocused.current = false;
        rest.onBlur?.(e);
      }}
      onKeyDown={onKey}
    />
  );
}
