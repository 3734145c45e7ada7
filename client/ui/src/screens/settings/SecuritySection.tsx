import { useState } from "react";

import { DEFAULT_IDLE_LOCK_MINUTES, IDLE_LOCK_CHOICES, readIdleLockMinutes, setIdleLockMinutes } from "../../services/preferences";
import { idleChoiceLabel, SETTINGS_TEXT } from "./settingsMessages";

export function SecuritySection() {
  const [minutes, setMinutes] = useState(readIdleLockMinutes);

  const choose = (text: string) => {
    const value = parseInt(text, 10);
    if (Number.isNaN(value)) return;
    setMinutes(value);
    // The event this fires makes the shell restart its idle count.
    setIdleLockMinutes(value);
  };

  return (
    <section className="settings-section">
      <h3>{SETTINGS_TEXT.security}</h3>
      <label className="settings-row">
        {SETTINGS_TEXT.idleLock}
        <select value={minutes} onChange={(e) => choose(e.target.value)}>
          {IDLE_LOCK_CHOICES.map((choice) => (
            <option key={choice} value={choice}>
              {idleChoiceLabel(choice, DEFAULT_IDLE_LOCK_MINUTES)}
            </option>
          ))}
        </select>
      </label>
      <p className="muted">{SETTINGS_TEXT.idleHint}</p>
    </section>
  );
}
