// The "▸"/"▾" button before a sidebar heading.

export function SectionToggle({ collapsed, noun, onToggle }: { collapsed: boolean; noun: string; onToggle: () => void }) {
  const label = `${collapsed ? "Expand" : "Collapse"} ${noun}`;
  return (
    <button type="button" className="section-collapse" title={label} aria-label={label} aria-expanded={!collapsed} onClick={onToggle}>
      {collapsed ? "▸" : "▾"}
    </button>
  );
}
