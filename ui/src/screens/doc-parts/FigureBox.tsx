// A number box of the line table: typed text is kept while it reads as the
// value (so "1." stays on screen), only digits and one decimal point count,
// and the whole text is selected on focus so typing replaces it.
import { useEffect, useState } from "react";

export interface FigureBoxProps {
  value: number;
  row: number;
  col: number;
  max?: number | undefined;
  label: string;
  onChange: (value: number) => void;
}

export function readFigure(text: string, max?: number): { text: string; value: number } {
  const kept = text.replace(/[^0-9.]/g, "");
  const n = kept === "" ? 0 : Number(kept);
  const value = Number.isFinite(n) ? (max !== undefined ? Math.min(n, max) : n) : 0;
  return { text: kept, value };
}

export function FigureBox({ value, row, col, max, label, onChange }: FigureBoxProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => {
    // A number typed above the maximum is shown as the maximum.
    setText((t) => (readFigure(t).value === value ? t : String(value)));
  }, [value]);
  return (
    <input
      className="num figure-box"
      inputMode="decimal"
      aria-label={label}
      data-row={row}
      data-col={col}
      value={text}
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => {
        const read = readFigure(e.target.value, max);
        setText(read.text);
        onChange(read.value);
      }}
      onKeyDown={(e) => {
        if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
        const next = e.currentTarget
          .closest("table")
          ?.querySelector<HTMLInputElement>(`input[data-row="${row + (e.key === "ArrowDown" ? 1 : -1)}"][data-col="${col}"]`);
        if (!next) return;
        e.preventDefault();
        next.focus();
      }}
    />
  );
}
