// The text colour popover: the nine swatches set the colour, "×" unsets it;
// each choice closes the popover.

import type { Editor } from "@tiptap/core";

import { EDITOR_TEXT } from "./editorText";
import { TEXT_COLOURS } from "./schema/palettes";

export function ColorPopover({ editor, onClose }: { editor: Editor; onClose: () => void }) {
  const choose = (colour: string | null) => {
    const chain = editor.chain().focus();
    // The colour is the text style's only property here. Unsetting just the
    // colour would leave an empty style on the text typed next (a bare <span>).
    void (colour === null ? chain.unsetColor().unsetMark("textStyle") : chain.setColor(colour)).run();
    onClose();
  };
  return (
    <div className="popover" role="dialog" aria-label="Text color">
      <div className="swatches">
        {TEXT_COLOURS.map((colour) => (
          <button key={colour} type="button" title={colour} aria-label={colour} style={{ background: colour }} onClick={() => choose(colour)} />
        ))}
        <button type="button" className="clear" title={EDITOR_TEXT.reset} aria-label={EDITOR_TEXT.reset} onClick={() => choose(null)}>
          ×
        </button>
      </div>
    </div>
  );
}
