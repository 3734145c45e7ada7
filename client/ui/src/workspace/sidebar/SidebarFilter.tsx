// The filter field over dockets and tags, with its clear button while it holds text.

export function SidebarFilter({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return (
    <div className="sidebar-search">
      <input
        type="text"
        placeholder="Filter dockets & tags…"
        aria-label="Filter sidebar"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== "" && (
        <button type="button" className="sidebar-search-clear" title="Clear filter" aria-label="Clear filter" onClick={() => onChange("")}>
          ×
        </button>
      )}
    </div>
  );
}
