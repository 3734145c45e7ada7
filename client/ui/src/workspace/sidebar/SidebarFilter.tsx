// The filter field over dockets and tags, with its clear button while it holds text.
// The field keeps its own text; the columns follow in the same commit (see
// the sidebar).

import { useState } from "react";

export function SidebarFilter({ onChange }: { onChange: (text: string) => void }) {
  const [text, setText] = useState("");
  const change = (next: string) => {
    setText(next);
    onChange(next);
  };
  return (
    <div className="sidebar-search">
      <input
        type="text"
        placeholder="Filter dockets & tags…"
        aria-label="Filter sidebar"
        value={text}
        onChange={(event) => change(event.target.value)}
      />
      {text !== "" && (
        <button type="button" className="sidebar-search-clear" title="Clear filter" aria-label="Clear filter" onClick={() => change("")}>
          ×
        </button>
      )}
    </div>
  );
}
