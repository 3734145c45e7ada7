// What the edit dialog sends: only the fields that changed. Nothing changed
// means no request at all.

import { MIN_PASSWORD_LENGTH, type AdminUser, type Role, type UpdateUserRequest } from "../../../services/rest/wire";
import { USERS_TEXT } from "../adminMessages";

export interface EditForm {
  displayName: string;
  role: Role;
  password: string;
}

export function userPatch(user: AdminUser, form: EditForm): { patch: UpdateUserRequest } | { error: string } {
  if (form.password !== "" && form.password.length < MIN_PASSWORD_LENGTH) return { error: USERS_TEXT.editPasswordShort };
  const patch: UpdateUserRequest = {};
  const name = form.displayName.trim();
  if (name !== user.display_name.trim()) patch.display_name = name;
  if (form.role !== user.role) patch.role = form.role;
  if (form.password !== "") patch.password = form.password;
  return { patch };
}

export function isEmptyPatch(patch: UpdateUserRequest): boolean {
  return Object.keys(patch).length === 0;
}
