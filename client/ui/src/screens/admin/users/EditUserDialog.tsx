import { useState, type FormEvent } from "react";

import { MIN_PASSWORD_LENGTH, type AdminUser, type Role } from "../../../services/rest/wire";
import { LabelledInput } from "../../LabelledInput";
import { useServices } from "../../../shared/services";
import { editTitle, USERS_TEXT } from "../adminMessages";
import { useEscapeKey } from "../../../shared/useEscapeKey";
import { RoleSelect, savingFailed, UserDialogFrame } from "./UserDialogFrame";
import { useFormStep } from "../../../shared/useFormStep";
import { isEmptyPatch, userPatch } from "./userPatch";

export interface EditUserDialogProps {
  user: AdminUser;
  onCancel: () => void;
  onSaved: () => void;
}

export function EditUserDialog({ user, onCancel, onSaved }: EditUserDialogProps) {
  const { api, logger } = useServices();
  const [displayName, setDisplayName] = useState(user.display_name);
  const [role, setRole] = useState<Role>(user.role);
  const [password, setPassword] = useState("");
  const step = useFormStep();
  const { busy, setError, run } = step;
  useEscapeKey(() => {
    if (!busy) onCancel();
  });

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const checked = userPatch(user, { displayName, role, password });
    if ("error" in checked) {
      setError(checked.error);
      return;
    }
    if (isEmptyPatch(checked.patch)) {
      onCancel();
      return;
    }
    await run(
      async () => {
        await api.updateUser(user.id, checked.patch);
        onSaved();
      },
      savingFailed(logger, "AdminOverlay.users.edit"),
    );
  }

  return (
    <UserDialogFrame title={editTitle(user.email)} step={step} labels={[USERS_TEXT.saveChanges, USERS_TEXT.saving]} onCancel={onCancel} onSubmit={submit}>
      <LabelledInput label={USERS_TEXT.displayName} type="text" required autoFocus value={displayName} onValue={setDisplayName} />
      <RoleSelect value={role} onChange={setRole} />
      <p className="muted">{USERS_TEXT.roleHint}</p>
      <LabelledInput
        label={USERS_TEXT.resetPassword}
        type="password"
        autoComplete="new-password"
        placeholder={USERS_TEXT.resetPlaceholder}
        minLength={password === "" ? undefined : MIN_PASSWORD_LENGTH}
        value={password}
        onValue={setPassword}
      />
      <p className="muted">{USERS_TEXT.resetHint}</p>
    </UserDialogFrame>
  );
}
