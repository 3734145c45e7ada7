// The clinic's staff for the workspace tests: the harness starts a server with
// one administrator, and this module adds the others through the admin API.

import type { Page } from "playwright-core";
import { beforeAll } from "vitest";

import { restApi } from "../../src/services/rest/restApi";
import type { ServerConnection } from "../../src/services/rest/apiRequest";
import type { Notebook } from "../../src/services/rest/wire";
import { defaultAdmin, type RunningServer } from "./server";
import { useServer } from "./testServer";
import { serverToken, signInOnPage } from "./session";

export type StaffRole = "admin" | "doctor" | "nurse" | "intake";

export interface ClinicUser {
  id: string;
  email: string;
  password: string;
  displayName: string;
  role: StaffRole;
  /** Through the sign-in screen of a page that shows it. */
  signIn(page: Page): Promise<void>;
  /** A session token for the test's own requests. */
  token(): Promise<string>;
}

export interface Clinic {
  admin: ClinicUser;
  dana: ClinicUser;
  dora: ClinicUser;
  nora: ClinicUser;
  ivan: ClinicUser;
}

const STAFF: { key: Exclude<keyof Clinic, "admin">; displayName: string; role: StaffRole }[] = [
  { key: "dana", displayName: "Dana Doctor", role: "doctor" },
  { key: "dora", displayName: "Dora Doctor", role: "doctor" },
  { key: "nora", displayName: "Nora Nurse", role: "nurse" },
  { key: "ivan", displayName: "Ivan Intake", role: "intake" },
];

function clinicUser(server: RunningServer, fields: Omit<ClinicUser, "signIn" | "token">): ClinicUser {
  const credentials = { email: fields.email, password: fields.password };
  return {
    ...fields,
    signIn: (page) => signInOnPage(page, credentials),
    token: () => serverToken(server.baseUrl, credentials),
  };
}

/** Creates the fixture users (once per server) and answers them with the administrator. */
export async function createClinic(server: RunningServer): Promise<Clinic> {
  const adminToken = await serverToken(server.baseUrl);
  const me = await fetch(`${server.baseUrl}/api/auth/me`, { headers: { authorization: `Bearer ${adminToken}` } });
  if (!me.ok) throw new Error(`me as the administrator: ${me.status}`);
  const adminUser = (await me.json()) as { id: string; display_name: string };
  const clinic: Partial<Clinic> = {
    admin: clinicUser(server, { id: adminUser.id, ...defaultAdmin, displayName: adminUser.display_name, role: "admin" }),
  };
  for (const { key, displayName, role } of STAFF) {
    const email = `${key}@clinic.test`;
    const password = `${key}-password-1`;
    const reply = await fetch(`${server.baseUrl}/api/admin/users`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${adminToken}` },
      body: JSON.stringify({ email, display_name: displayName, role, password }),
    });
    if (!reply.ok) throw new Error(`create ${role} ${email}: ${reply.status} ${await reply.text()}`);
    const created = (await reply.json()) as { id: string };
    clinic[key] = clinicUser(server, { id: created.id, email, password, displayName, role });
  }
  return clinic as Clinic;
}

/** A server with the clinic's staff for one test file: started before its tests, stopped after. */
export interface ClinicServer {
  /** Read inside a test: the server and the staff exist from the file's first test on. */
  readonly server: RunningServer;
  readonly clinic: Clinic;
  /** The user's connection for the test's own requests. */
  connection(user: ClinicUser): Promise<ServerConnection>;
  /** A private docket of the user's holding the given notes; answers it, the notes' ids in order, and the connection. */
  notebookWith(
    user: ClinicUser,
    name: string,
    notes: { title: string; body?: string }[],
  ): Promise<{ notebook: Notebook; ids: string[]; c: ServerConnection }>;
}

export function useClinicServer(): ClinicServer {
  const started = useServer();
  let clinic: Clinic | undefined;
  beforeAll(async () => {
    clinic = await createClinic(started.server);
  });
  const staff: ClinicServer = {
    get server() {
      return started.server;
    },
    get clinic() {
      return clinic ?? fail("the clinic");
    },
    connection: async (user) => ({ baseUrl: staff.server.baseUrl, token: await user.token() }),
    notebookWith: async (user, name, notes) => {
      const c = await staff.connection(user);
      const notebook = await restApi.createNotebook(c, { name, is_shared: false });
      const ids: string[] = [];
      for (const note of notes) ids.push((await restApi.createNote(c, { notebook_id: notebook.id, title: note.title, body: note.body ?? "", tags: [] })).id);
      return { notebook, ids, c };
    },
  };
  return staff;
}

function fail(what: string): never {
  throw new Error(`useClinicServer: ${what} is not ready (read it inside a test)`);
}
