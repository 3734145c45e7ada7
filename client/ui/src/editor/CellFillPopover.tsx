// The cell fill popover: thirteen swatches ("transparent" removes the fill),
// a custom colour that applies every value as it is picked, and "Clear fill".

import type { Editor } from "@tiptap/core";

import { EDITOR_TEXT } from "./editorText";
import { applyCellFill } from "./schema/applyCellFill";
import { CELL_FILLS, NO_FILL } from "./schema/palettes";

export function CellFillPopover({ editor, onClose }: { editor: Editor; onClose: () => void }) {
  const fill = (colour: string | null, close: boolean) => {
    applyCellFill(editor, colour);
    if (close) onClose();
  };
  return (
    <div className="popover" role="dialog" aria-label="Cell color">
      <div className="swatches">
        {CELL_FILLS.map((colour) =>
          colour === NO_FILL ? (
            <button
              key={colour}
              type="button"
              className="clear no-fill"
              title={EDITOR_TEXT.removeFill}
              aria-label={EDITOR_TEXT.removeFill}
              onClick={() => fill(null, true)}
            />
          ) : (
            <button key={colour} type="button" title={colour} aria-label={colour} style={{ background: colour }} onClick={() => fill(colour, true)} />
          ),
        )}
      </div>
      <label className="popover-custom">
        {EDITOR_TEXT.custom} <input type="color" onInput={(event) => fill((event.target as HTMLInputElement).value, false)} />
      </label>
      <div className="popover-actions">
        <button type="button" className="ghost" onClick={() => fill(null, true)}>
          {EDITOR_TEXT.clearFill}
        </button>
      </div>
    </div>
  );
}
