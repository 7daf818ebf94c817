// Small icons drawn, not typed: an emoji or symbol font may be missing on the
// till, and a missing glyph prints as an empty box.

export function TrashIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M6 1h4a1 1 0 0 1 1 1v1h3v1.5H2V3h3V2a1 1 0 0 1 1-1Zm0.5 1.5V3h3v-.5h-3ZM3.2 5.5h9.6l-.7 8.6A1 1 0 0 1 11.1 15H4.9a1 1 0 0 1-1-.9L3.2 5.5Zm2.6 1.5.3 6h1.2l-.2-6H5.8Zm3.2 0-.2 6h1.2l.3-6H9Z"
      />
    </svg>
  );
}

// Two overlapping sheets: a copy.
export function CopyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M5 1h8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1h-2v-1.5h1.5v-7h-7V4H3V2a1 1 0 0 1 1-1Zm-3 4h8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H2a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1Zm.5 1.5v7h7v-7h-7Z"
      />
    </svg>
  );
}
