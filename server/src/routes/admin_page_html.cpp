/*
 * Supplies the admin page as one text with its script inline, which talks to the server through
 * fetch calls to the /api routes. On load the script asks /api/meta without a token to fill the
 * status card, and unhides the admin-only cards if sessionStorage already holds a token. Signing
 * in posts the email and password, turns away a user whose role is not admin, and otherwise keeps
 * the reply's token both in the script's variable and in sessionStorage. Backup and restore send
 * that variable as a Bearer header, so one of these two steps must have set it first.
 */
#include "routes/page_texts.hpp"

namespace velmora::pages {

namespace {

// Everything the server or the user supplies reaches the page through
// textContent, never as markup: a reply text must not be able to inject HTML
// into a page that holds an admin token.
//
// The token lives in sessionStorage so that closing the tab forgets it.
constexpr std::string_view admin_page_source = R"html(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Velmora Admin</title>
  <link rel="stylesheet" href="/admin/style.css">
</head>
<body>
  <header class="topbar">
    <div class="brand"><span class="dot"></span>Velmora Admin</div>
    <span id="status">checking…</span>
  </header>

  <main>
    <section class="card">
      <h2>Server status</h2>
      <dl>
        <dt>Version</dt><dd id="version">—</dd>
        <dt>Users</dt><dd id="userCount">—</dd>
        <dt>Listening</dt><dd id="listening">—</dd>
        <dt>Bootstrap admin needed?</dt><dd id="bootstrap">—</dd>
      </dl>
    </section>

    <section class="card">
      <h2>Sign in</h2>
      <p class="note">Admin actions (backup, restore, view audit log) require the clinic admin password.</p>
      <form id="loginForm">
        <label>Email <input id="email" name="email" type="email" autocomplete="username" required></label>
        <label>Password <input id="password" name="password" type="password" autocomplete="current-password" required></label>
        <button type="submit">Sign in</button>
      </form>
      <p id="loginError" class="error"></p>
    </section>

    <section id="actions" class="card admin-only" hidden>
      <h2>Backups</h2>
      <p class="note">A backup bundles every user account, notebook, note, attachment, ACL and audit row into one encrypted file. Restore it on a fresh server to move to new hardware; passwords keep working.</p>
      <form id="backupForm">
        <label>Backup password <input id="backupPassword" name="password" type="password" minlength="8" required placeholder="≥ 8 chars" autocomplete="new-password"></label>
        <button type="submit">Create encrypted backup…</button>
      </form>
      <p id="backupResult" class="result"></p>
    </section>

    <section id="restoreCard" class="card admin-only" hidden>
      <h2>Restore from backup</h2>
      <p class="warning">Destructive: only for a fresh server with no users. The restore replaces the data directory, and the server must be restarted afterwards.</p>
      <form id="restoreForm">
        <label>Backup file <input id="restoreFile" name="file" type="file" accept=".vmbak" required></label>
        <label>Backup password <input id="restorePassword" name="password" type="password" required autocomplete="off"></label>
        <button type="submit">Restore</button>
      </form>
      <p id="restoreResult" class="result"></p>
    </section>

    <section id="auditCard" class="card admin-only" hidden>
      <h2>Recent audit entries</h2>
      <table id="auditTable">
        <thead><tr><th>Time</th><th>Actor</th><th>Action</th><th>Details</th></tr></thead>
        <tbody></tbody>
      </table>
    </section>
  </main>

  <script>
  (function () {
    "use strict";

    var TOKEN_KEY = "velmora-admin-token";
    var DEFAULT_BACKUP_NAME = "velmora-backup.vmbak";
    var token = sessionStorage.getItem(TOKEN_KEY);

    function byId(id) {
      return document.getElementById(id);
    }

    function setText(id, text) {
      byId(id).textContent = text;
    }

    function setStatus(text, className) {
      var status = byId("status");
      status.textContent = text;
      status.className = className;
    }

    function showAdminCards() {
      document.querySelectorAll(".admin-only").forEach(function (card) {
        card.hidden = false;
      });
    }

    // The parsed body, or null when it is not JSON.
    async function readJson(response) {
      try {
        return await response.json();
      } catch (e) {
        return null;
      }
    }

    // The `error` member of an error reply, or "" when there is none.
    function errorOf(body) {
      return body && typeof body.error === "string" ? body.error : "";
    }

    // The quoted filename parameter of a content-disposition header.
    function fileNameOf(disposition) {
      var match = /(?:^|;)\s*filename="([^"]*)"/i.exec(disposition || "");
      return match && match[1] ? match[1] : "";
    }

    function authorization() {
      return "Bearer " + token;
    }

    async function loadMeta() {
      var response;
      var meta;
      try {
        response = await fetch("/api/meta");
        meta = await response.json();
      } catch (e) {
        setStatus("offline", "err");
        return;
      }
      if (!response.ok) {
        setStatus("error: " + (errorOf(meta) || response.statusText || String(response.status)), "err");
        return;
      }
      setText("version", String(meta.version));
      setText("userCount", String(meta.user_count));
      setText("bootstrap", meta.needs_bootstrap ? "yes" : "no");
      setText("listening", window.location.host);
      setStatus("online", "ok");
    }

    byId("loginForm").addEventListener("submit", async function (event) {
      event.preventDefault();
      setText("loginError", "");
      var response;
      try {
        response = await fetch("/api/auth/login", {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ email: byId("email").value, password: byId("password").value })
        });
      } catch (e) {
        setText("loginError", "login failed");
        return;
      }
      var body = await readJson(response);
      if (!response.ok) {
        setText("loginError", errorOf(body) || response.statusText || "login failed");
        return;
      }
      if (!body || !body.user || body.user.role !== "admin") {
        setText("loginError", "only admin users can use this dashboard");
        return;
      }
      token = body.token;
      sessionStorage.setItem(TOKEN_KEY, token);
      showAdminCards();
    });

    byId("backupForm").addEventListener("submit", async function (event) {
      event.preventDefault();
      setText("backupResult", "Building backup…");
      var response;
      try {
        response = await fetch("/api/admin/backup", {
          method: "POST",
          headers: { "content-type": "application/json", "authorization": authorization() },
          body: JSON.stringify({ password: byId("backupPassword").value })
        });
      } catch (e) {
        setText("backupResult", "Error: backup failed");
        return;
      }
      if (!response.ok) {
        var body = await readJson(response);
        setText("backupResult", "Error: " + (errorOf(body) || response.statusText || "backup failed"));
        return;
      }
      var file = await response.blob();
      var name = fileNameOf(response.headers.get("content-disposition")) || DEFAULT_BACKUP_NAME;
      var url = URL.createObjectURL(file);
      var link = document.createElement("a");
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      // Revoking at once can cancel the download in some browsers.
      setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
      setText("backupResult", "Saved " + name + " (" + file.size.toLocaleString() + " bytes).");
    });

    byId("restoreForm").addEventListener("submit", async function (event) {
      event.preventDefault();
      var file = byId("restoreFile").files[0];
      if (!file) {
        return;
      }
      setText("restoreResult", "Restoring…");
      var form = new FormData();
      form.append("file", file);
      form.append("password", byId("restorePassword").value);
      var response;
      try {
        response = await fetch("/api/admin/restore", {
          method: "POST",
          headers: { "authorization": authorization() },
          body: form
        });
      } catch (e) {
        setText("restoreResult", "Error: restore failed");
        return;
      }
      var body = await readJson(response);
      if (!response.ok) {
        setText("restoreResult", "Error: " + (errorOf(body) || "restore failed"));
        return;
      }
      var restored = (body && body.restored) || {};
      setText("restoreResult", "Restored " + restored.user_count + " users, " + restored.notebook_count
        + " notebooks, " + restored.note_count + " notes. Restart the server now.");
    });

    loadMeta();
    if (token) {
      showAdminCards();
    }
  })();
  </script>
</body>
</html>
)html";

} // namespace

// The script looks elements up by id and sits at the end of the body, so the markup above it
// exists by the time it runs. An id changed in the markup alone, such as loginForm, makes byId
// return null; the addEventListener call then throws and the rest of the script, loadMeta
// included, does not run. A new card for admins needs both the class admin-only and the hidden
// attribute, because showAdminCards selects by the class and clears hidden. The restore request
// sets no content-type: the browser adds the multipart one with its boundary, which a hand-written
// header would lack.
std::string_view admin_page_html()
{
    // Built on the first call and then kept; C++ guards the initialisation of a local static, so
    // several threads may make that first call together. The source needs its html delimiter,
    // since the pattern in fileNameOf holds a closing parenthesis followed by a quote, which would
    // end a plain raw string. That pattern accepts only a quoted name: from attachment;
    // filename="a.vmbak" it takes a.vmbak, while an unquoted or empty name gives "" and the
    // download is saved as velmora-backup.vmbak.
    static std::string const page = with_crlf_line_ends(admin_page_source);
    // The view points into the static string, so callers may hold it until static objects are
    // destroyed at exit; a view of a non-static local would dangle on return. Error texts in the
    // page fall back in steps: for a failed /api/meta reply with status 503, a JSON body without
    // an error string and an empty status text, the top bar shows "error: 503". A body that is not
    // JSON shows "offline" instead, because parsing it throws.
    return page;
}

} // namespace velmora::pages
