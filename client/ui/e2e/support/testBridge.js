// Test adapter for the shell's channel, injected into every page of an e2e test
// with context.addInitScript. Never imported by src/ and never packed.
// Chromium has no window.webkit of its own, so this one is the only bridge the
// page can find. Every call is recorded in window.__bridgeCalls; answers come
// from the table below, which a test can override (window.__bridgeConfig set
// before this script, or window.__bridge at run time). Failures reject with an
// Error carrying the text, as WebKitGTK's channel does.
(() => {
  const config = window.__bridgeConfig || {};
  const calls = [];
  const answers = Object.assign(
    {
      log_frontend: null,
      log_file_path: "/tmp/velmora-test/velmora.log",
      open_log_directory: null,
      pdf_export_available: true,
      "dialog.open": "/tmp/velmora-test/import.enex",
      "dialog.save": "/tmp/velmora-test/export.md",
      "opener.open_url": null,
      "opener.open_path": null,
      "notification.is_permission_granted": true,
      "notification.notify": null,
      open_attachment_in_default_app: "/tmp/velmora/attachment.bin",
    },
    config.answers || {},
  );
  const failures = Object.assign({}, config.failures || {});
  let enex = config.enex || null;
  // Fixtures keyed by path; a path without one gets the single fixture above.
  const enexByPath = Object.assign({}, config.enexByPath || {});
  const fixtureFor = (path) => (Object.prototype.hasOwnProperty.call(enexByPath, path) ? enexByPath[path] : enex);

  const countAttachments = (notes) => notes.reduce((sum, note) => sum + (note.attachments || []).length, 0);
  const enexBytes = (path) => {
    const fixture = fixtureFor(path);
    return fixture ? new TextEncoder().encode(fixture.text).length : 0;
  };

  async function uploadEnex({ server_url, bearer_token, job_id, file_path }) {
    const enex = fixtureFor(file_path);
    if (!enex) throw new Error("test adapter: no ENEX fixture was given");
    const form = new FormData();
    form.append("file", new Blob([enex.text], { type: "application/xml" }), enex.filename || "fixture.enex");
    // As the native upload does: no trailing "/", and only letters, digits and "-" of the job id.
    const url = server_url.replace(/\/+$/, "") + "/api/admin/import-enex?job_id=" + (job_id || "").replace(/[^A-Za-z0-9-]/g, "");
    const reply = await fetch(url, { method: "POST", headers: { authorization: "Bearer " + bearer_token }, body: form });
    const text = await reply.text();
    if (!reply.ok) throw new Error("upload to " + url + ": " + reply.status + " " + text);
    return JSON.parse(text);
  }

  const computed = {
    stat_file_size: (args) => enexBytes(args.path),
    pdf_from_html: (args) => ({ destination: args.dest, kind: "pdf" }),
    export_note_markdown: (args) => ({ destination: args.dest, kind: "markdown" }),
    export_notebook_markdown: (args) => ({
      destination: args.destDir,
      kind: "markdown_folder",
      notes_exported: args.notebook.notes.length,
      attachments_copied: countAttachments(args.notebook.notes),
    }),
    export_vault_markdown: (args) => {
      const notes = args.vault.notebooks.flatMap((notebook) => notebook.notes);
      return { destination: args.destDir, notes_exported: notes.length, attachments_copied: countAttachments(notes) };
    },
    upload_enex_file: (args) => uploadEnex(args.args),
  };

  async function answer(cmd, args) {
    if (Object.prototype.hasOwnProperty.call(failures, cmd)) throw new Error(failures[cmd]);
    if (Object.prototype.hasOwnProperty.call(answers, cmd)) return answers[cmd];
    if (Object.prototype.hasOwnProperty.call(computed, cmd)) return computed[cmd](args);
    throw new Error("command " + cmd + " not found");
  }

  window.__bridgeCalls = calls;
  window.__bridge = {
    setAnswer: (cmd, value) => void (answers[cmd] = value),
    setFailure: (cmd, text) => void (failures[cmd] = text),
    clearFailure: (cmd) => void delete failures[cmd],
    setEnexFixture: (fixture) => void (enex = fixture),
    setEnexFixtureFor: (path, fixture) => void (enexByPath[path] = fixture),
  };
  window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          return answer(message.cmd, message.args || {});
        },
      },
    },
  };
})();
