// The administration console's members: accounts, the audit log, backup and
// restore. Each passes its call through with the session's connection; the
// console writes its own log line for a failure under its tab's target, so
// these add none (a backup's password must never reach a line anyway).

import type { AuditOptions } from "../rest/restApi";
import type { CreateUserRequest, UpdateUserRequest } from "../rest/wire";
import type { FacadeContext } from "./context";

export function adminMembers({ rest, store }: FacadeContext) {
  const c = () => store.connection();
  return {
    listUsers: () => rest.listUsers(c()),
    createUser: (body: CreateUserRequest) => rest.createUser(c(), body),
    updateUser: (userId: string, patch: UpdateUserRequest) => rest.updateUser(c(), userId, patch),
    deactivateUser: (userId: string) => rest.deactivateUser(c(), userId),
    listAudit: (options: AuditOptions = {}) => rest.listAudit(c(), options),
    /** The encrypted backup as the server sent it. */
    createBackup: (password: string) => rest.createBackup(c(), password),
    restoreBackup: (file: Blob, password: string) => rest.restoreBackup(c(), file, password),
  };
}
