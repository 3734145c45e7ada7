import { useState, type FormEvent } from "react";

import { MIN_PASSWORD_LENGTH, type Role } from "../../../services/rest/wire";
import { LabelledInput, NewPasswordInput } from "../../LabelledInput";
import { useServices } from "../../../shared/services";
import { USERS_TEXT } from "../adminMessages";
import { useEscapeKey } from "../../../shared/useEscapeKey";
import { RoleSelect, savingFailed, UserDialogFrame } from "./UserDialogFrame";
import { useFormStep } from "../../../shared/useFormStep";

export function AddUserDialog({ onCancel, onCreated }: { onCancel: () => void; onCreated: () => void }) {
  const { api, logger } = useServices();
  const [email, setEmail] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [role, setRole] = useState<Role>("doctor");
  const [password, setPassword] = useState("");
  const step = useFormStep();
  const { busy, setError, run } = step;
  useEscapeKey(() => {
    if (!busy) onCancel();
  });

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    if (password.length < MIN_PASSWORD_LENGTH) {
      setError(USERS_TEXT.initialPasswordShort);
      return;
    }
    await run(
      async () => {
        await api.createUser({ email: email.trim(), display_name: displayName.trim(), role, password });
        onCreated();
      },
      savingFailed(logger, "AdminOverlay.users.create"),
    );
  }

  // No "prompted to change on first sign-in" hint: nothing in the system asks for it.
  return (
    <UserDialogFrame title={USERS_TEXT.addTitle} step={step} labels={[USERS_TEXT.createUser, USERS_TEXT.creating]} onCancel={onCancel} onSubmit={submit}>
      <LabelledInput label={USERS_TEXT.email} type="email" required autoFocus value={email} onValue={setEmail} />
      <LabelledInput label={USERS_TEXT.displayName} type="text" required value={displayName} onValue={setDisplayName} />
      <RoleSelect value={role} onChange={setRole} />
      <NewPasswordInput
        label={USERS_TEXT.initialPassword}
        value={password}
        onValue={setPassword}
      />
    </UserDialogFrame>
  );
}
