import { SETTINGS_TEXT } from "./settingsMessages";
import { ThemeToggle } from "./ThemeToggle";

export function AppearanceSection() {
  return (
    <section className="settings-section">
      <h3>{SETTINGS_TEXT.appearance}</h3>
      <div className="settings-row">
        {SETTINGS_TEXT.theme}
        <ThemeToggle />
      </div>
      <p className="muted">{SETTINGS_TEXT.themeHint}</p>
    </section>
  );
}
