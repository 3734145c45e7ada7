import { useEffect, useState } from "react";

import { applyTheme, readTheme, storeTheme, type Theme } from "../../services/preferences";
import { themeToggleTitle } from "./settingsMessages";

/** Holds its own copy of the theme; the workspace's menu keeps another and is not told. */
export function ThemeToggle() {
  const [theme, setTheme] = useState<Theme>(() => {
    const initial = readTheme();
    applyTheme(initial);
    return initial;
  });
  useEffect(() => {
    applyTheme(theme);
    storeTheme(theme);
  }, [theme]);
  const title = themeToggleTitle(theme);
  return (
    <button
      type="button"
      className="settings-theme-btn"
      title={title}
      aria-label={title}
      onClick={() => setTheme((current) => (current === "dark" ? "light" : "dark"))}
    >
      {theme === "dark" ? "☀" : "☾"}
    </button>
  );
}
