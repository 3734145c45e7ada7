#!/usr/bin/env python3
"""Crash harness: kills the real server in the middle of its writes and checks
what it finds on disk when it starts again.

Per cycle: a fresh data folder, the server started on it, a change driven
through the API, the server killed with SIGKILL -- at the n-th chosen system
call (`strace --inject=<calls>:signal=KILL:when=n`, strace attached just before
the change) or, in the long run, at a random moment -- then started again and
checked:
  - it starts at all; server.db passes `integrity_check` and
    `foreign_key_check`;
  - every note's row, its full-text row, its body file and its audit rows
    agree: all of the change or none of it, and all of it when the change was
    acknowledged (2xx);
  - no file is left that no one can use (temporary body and blob files,
    unreferenced body versions, restore stages and journals);
  - a restore gave the old data or the new, never a mix and never none; the
    restore's own recovery is killed too and run again.

Paths:
  edit             PATCH of a note's title and body (killed at fsync, fdatasync
                   and unlink: the body file's flush, the commit, the old
                   version's removal)
  restore          POST /api/admin/restore onto a fresh server (killed at
                   rename, fsync and unlink: the swap, the journal, the new
                   database's journal mode change)
  restore-recovery the restore killed, then its recovery at start-up killed at
                   each rename, then a clean start
  upload           attachment uploads (killed at fsync and rename: the blob's
                   flush, its rename to its hash name, the media folder's
                   flush, the commit); afterwards the same bytes are uploaded
                   again and must download whole
  import           an ENEX import of notes with attachments (killed at
                   syncfs, the flush of a group's files, and at the group's
                   commit): every note whole or absent, all of them when the
                   import answered
  backup           a backup while two editors change notes and an attachment
                   is deleted (killed at the n-th rename or unlink, whoever
                   makes it); a backup that answered is restored on a fresh
                   server and checked like the data folder
  backup-delete    a backup held at its file reads (each open delayed by strace)
                   while a docket of 20 notes is deleted: a backup that
                   answered restores with every body whole, or it failed
                   cleanly (an error reply, no work file left)
  flush-eio        EIO injected at the flush of the database log after a
                   group's commits: once (the flush is tried again: 200 and
                   kept), or for good (503 for the change, which is kept; later
                   changes refused); a create retried after the restart with
                   its idempotency key makes no second note
  import-retry     an ENEX import killed at its final flush (or, in the long
                   run, at random), then the same upload sent again after the
                   restart: every note once, the retry answered 200
  edit-random      (long run) edits from several clients killed at random moments
  upload-random    (long run) uploads of 1 KB to 50 MB from four clients killed
                   at random moments
  import-random    (long run) imports of 3,000 notes killed at random moments
  backup-random    (long run) backups beside editors killed at random moments
  backup-delete-random, import-retry-random
                   (long run) the two paths above with random delays

Usage (from the repository root, after a build):
  bench/crash/run_crash.py --short      # the few chosen cycles the test suite runs
  bench/crash/run_crash.py --cycles 50  # the long run: chosen cycles plus 50 random ones
  options: --server build/server/velmora-server --work DIR --keep (keep failing folders)
           --paths edit,restore,upload,import,backup,flush (the paths to run; backup and
           import include backup-delete and import-retry, flush is flush-eio)

Exit status: 0 when every check held, 1 when a fault was found, 77 when strace
cannot attach here (the test suite then counts the test as skipped).
"""

import argparse
import base64
import hashlib
import json
import math
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from server_process import ServerProcess  # noqa: E402

PASSWORD = "admin password"
BACKUP_PASSWORD = "crash harness backup password"
WAIT = 30  # seconds: every wait has this bound


class Fault(Exception):
    pass


class Server(ServerProcess):
    def __init__(self, binary, data_dir, email=None, wrap=None):
        self.data_dir = Path(data_dir)
        self.data_dir.parent.mkdir(parents=True, exist_ok=True)
        args = ["--bootstrap-admin-email", email, "--bootstrap-admin-password", PASSWORD] if email else []
        # A group of its own: killing a server started under strace must end
        # the traced server too, not only strace (which would leave it running).
        super().__init__(binary, data_dir, self.data_dir.parent / (self.data_dir.name + f"-{time.monotonic_ns()}.log"),
                         args=args, wrap=wrap or [], new_session=True)

    def wait_listening(self):
        return super().wait_listening(timeout=WAIT, poll=0.02)

    def pid(self):
        return self.process.pid

    def kill(self):
        super().kill(timeout=WAIT)

    def stop(self):
        super().stop(grace=WAIT)

    def request(self, method, path, token=None, body=None, timeout=WAIT, headers=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method)
        req.add_header("content-type", "application/json")
        for name, value in (headers or {}).items():
            req.add_header(name, value)
        if token:
            req.add_header("authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                payload = reply.read()
                return reply.status, payload
        except urllib.error.HTTPError as error:
            return error.code, error.read()
        except (urllib.error.URLError, ConnectionError, TimeoutError, OSError):
            return None, b""

    def login(self, email):
        status, payload = self.request("POST", "/api/auth/login", body={"email": email, "password": PASSWORD})
        if status != 200:
            raise Fault(f"login of {email} answered {status}")
        return json.loads(payload)["token"]


def attach_strace(pid, inject, data_dir):
    """strace on every thread of `pid`, killing it at the chosen call; returns
    once attached, or None when strace cannot attach here. "@wal" at the end
    of `inject` counts only the calls on the database's WAL."""
    log = tempfile.NamedTemporaryFile("w+", prefix="velmora-crash-strace-", delete=False)
    only = []
    if inject.endswith("@wal"):
        inject = inject[:-len("@wal")]
        only = ["-P", str(data_dir / "server.db-wal")]
    tracer = subprocess.Popen(["strace", "-f", "-o", "/dev/null", "-e", "trace=" + inject.split(":")[0], *only,
                               "--inject=" + inject, "-p", str(pid)], stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.time() + WAIT
    while time.time() < deadline:
        text = Path(log.name).read_text(errors="replace")
        if "attached" in text:
            time.sleep(0.3)  # every thread
            return tracer
        if tracer.poll() is not None:
            return None
        time.sleep(0.02)
    tracer.kill()
    return None


def wait_dead(server, seconds):
    try:
        server.process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def end_tracer(tracer):
    if tracer and tracer.poll() is None:
        tracer.send_signal(signal.SIGINT)  # detaches
        try:
            tracer.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            tracer.kill()


# ---- checks on the data folder of a stopped server ----

def open_db(data_dir):
    return sqlite3.connect(f"file:{data_dir / 'server.db'}?mode=ro", uri=True)


def check_database(data_dir):
    db = open_db(data_dir)
    try:
        integrity = db.execute("PRAGMA integrity_check").fetchall()
        if integrity != [("ok",)]:
            raise Fault(f"integrity_check: {integrity[:3]}")
        foreign = db.execute("PRAGMA foreign_key_check").fetchall()
        if foreign:
            raise Fault(f"foreign_key_check: {foreign[:3]}")
    finally:
        db.close()


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check_files(data_dir):
    """Row, full-text row and body file agree for every note; no file is left
    that no row names. The full-text index keeps no text: every note has its
    index row (its per-row sizes in notes_fts_docsize, a plain table that an
    older SQLite reads too) and none is left without a note; the preview the
    same transaction wrote is the start of the file the row names."""
    db = open_db(data_dir)
    try:
        rows = db.execute("SELECT n.id, n.body_path, n.preview, d.id FROM notes n "
                          "LEFT JOIN notes_fts_docsize d ON d.id = n.rowid").fetchall()
        orphans = db.execute("SELECT COUNT(*) FROM notes_fts_docsize WHERE id NOT IN (SELECT rowid FROM notes)").fetchone()[0]
        attachments = {hash_ for (hash_,) in db.execute("SELECT rel_path FROM attachments")}
    finally:
        db.close()
    if orphans:
        raise Fault(f"{orphans} full-text rows without their note")
    named = set()
    for note_id, body_path, preview, indexed in rows:
        path = data_dir / "notes" / body_path
        body = path.read_text(encoding="utf-8") if path.exists() else None
        if body is None:
            raise Fault(f"note {note_id}: body file {body_path} missing")
        if indexed is None or preview != body[:300]:
            raise Fault(f"note {note_id}: full-text row or preview does not match the row and its file")
        named.add(body_path)
    leftovers = sorted(p.name for p in (data_dir / "notes").iterdir() if p.name not in named) if (data_dir / "notes").exists() else []
    if leftovers:
        raise Fault(f"files in notes/ no row names: {leftovers[:5]}")
    media = sorted(p.name for p in (data_dir / "media").iterdir()) if (data_dir / "media").exists() else []
    stray = [name for name in media if name.startswith(".tmp-")]
    if stray:
        raise Fault(f"temporary blob files left: {stray[:5]}")
    missing = [name for name in attachments if name not in media]
    if missing:
        raise Fault(f"attachments without their blob: {missing[:5]}")
    for name in attachments:
        if re.fullmatch(r"[0-9a-f]{64}", name) and sha256_file(data_dir / "media" / name) != name:
            raise Fault(f"blob {name[:12]}… does not hold the content its name says")
    transient = [p.name for p in data_dir.iterdir() if p.name.startswith((".restore-", ".backup-"))]
    if transient:
        raise Fault(f"restore or backup work files left: {transient}")
    imports = list((data_dir / ".imports").iterdir()) if (data_dir / ".imports").exists() else []
    if imports:
        raise Fault(f"spooled import uploads left: {len(imports)}")


def restart_and_check(binary, data_dir):
    server = Server(binary, data_dir)
    if not server.wait_listening():
        server.kill()
        raise Fault("the server does not start again: " + server.log_path.read_text(errors="replace")[-400:])
    server.stop()
    check_database(data_dir)
    check_files(data_dir)


# ---- paths ----

def note_state(data_dir, note_id):
    db = open_db(data_dir)
    try:
        title, body_path = db.execute("SELECT title, body_path FROM notes WHERE id = ?", (note_id,)).fetchone()
        updates = db.execute("SELECT COUNT(*) FROM audit_log WHERE action = 'note.update' AND note_id = ?", (note_id,)).fetchone()[0]
    finally:
        db.close()
    return title, (data_dir / "notes" / body_path).read_text(), updates


def edit_cycle(binary, root, inject, random_delay=None, writers=1):
    data_dir = root / "data"
    server = Server(binary, data_dir, "crash@clinic.test")
    if not server.wait_listening():
        raise Fault("first start failed")
    token = server.login("crash@clinic.test")
    _, created = server.request("POST", "/api/notebooks", token, {"name": "Crash docket"})
    docket = json.loads(created)["id"]
    note_ids = []
    for i in range(writers):
        _, note = server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "v0", "body": "first words v0"})
        note_ids.append(json.loads(note)["id"])

    tracer = None
    if inject:
        tracer = attach_strace(server.pid(), inject, data_dir)
        if tracer is None:
            server.kill()
            raise SystemExit(77)
    acknowledged = {}
    versions = {note_id: 0 for note_id in note_ids}

    def edit(note_id):
        while True:
            version = versions[note_id] + 1
            status, _ = server.request("PATCH", f"/api/notes/{note_id}", token,
                                       {"title": f"v{version}", "body": f"later words v{version}"}, timeout=10)
            if status != 200:
                return
            versions[note_id] = version
            acknowledged[note_id] = version
            if inject:
                return

    threads = [threading.Thread(target=edit, args=(note_id,)) for note_id in note_ids]
    for thread in threads:
        thread.start()
    if random_delay is not None:
        time.sleep(random_delay)
    else:
        wait_dead(server, 3)  # when the chosen call does not come, killed after the edit
    server.kill()
    end_tracer(tracer)
    for thread in threads:
        thread.join(timeout=WAIT)
    restart_and_check(binary, data_dir)
    check_edited_notes(data_dir, note_ids, acknowledged)


def check_edited_notes(data_dir, note_ids, acknowledged, audit=True):
    """Each edited note's title version matches its body (and its count of
    update audit rows); no acknowledged version is lost."""
    for note_id in note_ids:
        title, body, updates = note_state(data_dir, note_id)
        version = int(title[1:])
        if body != ("first words v0" if version == 0 else f"later words v{version}"):
            raise Fault(f"note {note_id}: title v{version} with the body {body!r}")
        if audit and updates != version:
            raise Fault(f"note {note_id}: title v{version} with {updates} update audit rows")
        if version < acknowledged.get(note_id, 0):
            raise Fault(f"note {note_id}: acknowledged v{acknowledged[note_id]} lost (found v{version})")


def start_with_docket(binary, data_dir, email, docket_name="Crash docket"):
    server = Server(binary, data_dir, email)
    if not server.wait_listening():
        raise Fault("first start failed")
    token = server.login(email)
    _, created = server.request("POST", "/api/notebooks", token, {"name": docket_name})
    return server, token, json.loads(created)["id"]


def curl_form(server, token, path, fields, timeout):
    """A multipart POST through curl; (status or None, parsed JSON or None)."""
    command = ["curl", "-s", "-w", "\n%{http_code}", "--max-time", str(timeout), f"http://127.0.0.1:{server.port}{path}",
               "-H", f"authorization: Bearer {token}"]
    for field in fields:
        command += ["-F", field]
    done = subprocess.run(command, capture_output=True, text=True, errors="replace")
    body, _, status = done.stdout.rpartition("\n")
    try:
        return int(status), json.loads(body) if status == "200" else None
    except ValueError:
        return None, None


def write_random_file(path, size, rng):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            count = min(left, 1 << 20)
            out.write(rng.randbytes(count))
            left -= count


def upload_cycle(binary, root, inject, sizes, random_delay=None, writers=1, seed=0):
    data_dir = root / "data"
    server, token, docket = start_with_docket(binary, data_dir, "crash@clinic.test")
    _, note = server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "Scans", "body": "scans"})
    note_id = json.loads(note)["id"]
    rng = random.Random(seed)
    files = []
    for index, size in enumerate(sizes):
        path = root / f"upload-{index}.bin"
        write_random_file(path, size, rng)
        files.append(path)

    tracer = None
    if inject:
        tracer = attach_strace(server.pid(), inject, data_dir)
        if tracer is None:
            server.kill()
            raise SystemExit(77)
    acknowledged = {}  # attachment id -> (hash, file)

    def send(paths):
        for path in paths:
            status, reply = curl_form(server, token, f"/api/notes/{note_id}/attachments",
                                      [f"file=@{path};type=application/octet-stream"], 60)
            if status != 200:
                return
            acknowledged[reply["id"]] = (reply["hash"], path)

    threads = [threading.Thread(target=send, args=(files[i::writers],)) for i in range(writers)]
    for thread in threads:
        thread.start()
    if random_delay is not None:
        time.sleep(random_delay)
    else:
        wait_dead(server, 3)
    server.kill()
    end_tracer(tracer)
    for thread in threads:
        thread.join(timeout=WAIT)
    restart_and_check(binary, data_dir)
    db = open_db(data_dir)
    try:
        rows = dict(db.execute("SELECT id, rel_path FROM attachments"))
    finally:
        db.close()
    for attachment_id, (digest, path) in acknowledged.items():
        if rows.get(attachment_id) != digest:
            raise Fault(f"acknowledged attachment {attachment_id} ({path.stat().st_size} bytes) lost")
    # The same bytes again: whatever the kill left under their hash name, the
    # new upload must download whole.
    server = Server(binary, data_dir)
    if not server.wait_listening():
        server.kill()
        raise Fault("the server does not start for the second upload")
    try:
        token = server.login("crash@clinic.test")
        status, reply = curl_form(server, token, f"/api/notes/{note_id}/attachments", [f"file=@{files[0]};type=application/octet-stream"], 60)
        if status != 200:
            raise Fault(f"the second upload answered {status}")
        status, payload = server.request("GET", f"/api/attachments/{reply['id']}", token, timeout=60)
        if status != 200 or payload != files[0].read_bytes():
            raise Fault(f"the second upload downloads {len(payload)} bytes of {files[0].stat().st_size} (status {status})")
    finally:
        server.stop()
    check_files(data_dir)


def write_enex(path, notes, attachment_every=5, seed=0):
    """`notes` notes titled "Crash import NNNNN", each with its marker word;
    every `attachment_every`-th one with an attachment of its own bytes."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<en-export>\n')
        for i in range(notes):
            out.write(f"<note><title>Crash import {i:05d}</title><content><![CDATA[<en-note><div>marker{i:05d} "
                      f"seen in clinic</div></en-note>]]></content><created>20240102T030405Z</created>")
            if attachment_every and i % attachment_every == 0:
                data = base64.b64encode(rng.randbytes(2048)).decode()
                out.write(f'<resource><data encoding="base64">{data}</data><mime>application/pdf</mime>'
                          f"<resource-attributes><file-name>scan{i}.pdf</file-name></resource-attributes></resource>")
            out.write("</note>\n")
        out.write("</en-export>\n")


def import_cycle(binary, root, inject, notes, random_delay=None):
    data_dir = root / "data"
    server = Server(binary, data_dir, "crash@clinic.test")
    if not server.wait_listening():
        raise Fault("first start failed")
    token = server.login("crash@clinic.test")
    export = root / "export.enex"
    write_enex(export, notes)
    tracer = None
    if inject:
        tracer = attach_strace(server.pid(), inject, data_dir)
        if tracer is None:
            server.kill()
            raise SystemExit(77)
    outcome = {}

    def run_import():
        outcome["status"], outcome["reply"] = curl_form(server, token, "/api/admin/import-enex?job_id=crash-import",
                                                        [f"file=@{export};type=application/xml", "notebook_name=Crash import"], 120)

    thread = threading.Thread(target=run_import)
    thread.start()
    if random_delay is not None:
        time.sleep(random_delay)
    else:
        wait_dead(server, 5)
    server.kill()
    end_tracer(tracer)
    thread.join(timeout=WAIT)
    restart_and_check(binary, data_dir)
    db = open_db(data_dir)
    try:
        rows = db.execute("SELECT n.id, n.title, n.body_path, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) "
                          "FROM notes n WHERE n.title LIKE 'Crash import %'").fetchall()
    finally:
        db.close()
    for note_id, title, body_path, attachments in rows:
        number = int(title.rsplit(" ", 1)[1])
        body = (data_dir / "notes" / body_path).read_text()
        if f"marker{number:05d}" not in body:
            raise Fault(f"imported note {title!r}: its body lacks its words ({len(body)} bytes)")
        if attachments != (1 if number % 5 == 0 else 0):
            raise Fault(f"imported note {title!r}: {attachments} attachments")
    if outcome.get("status") == 200 and len(rows) != notes:
        raise Fault(f"an acknowledged import of {notes} notes left {len(rows)}")
    return len(rows)


def restore_into_fresh(binary, root, archive):
    """Restores `archive` onto a fresh server; its data folder, stopped."""
    data_dir = root / "restored"
    server = Server(binary, data_dir, "target@clinic.test")
    if not server.wait_listening():
        raise Fault("restore target did not start")
    token = server.login("target@clinic.test")
    status, _ = curl_form(server, token, "/api/admin/restore", [f"file=@{archive}", f"password={BACKUP_PASSWORD}"], 60)
    server.stop()
    if status != 200:
        raise Fault(f"restoring the backup answered {status}")
    return data_dir


def backup_cycle(binary, root, inject, random_delay=None):
    data_dir = root / "data"
    server, token, docket = start_with_docket(binary, data_dir, "crash@clinic.test")
    note_ids = []
    for _ in range(2):
        _, note = server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "v0", "body": "first words v0"})
        note_ids.append(json.loads(note)["id"])
    scans = []
    for index in range(2):
        path = root / f"scan-{index}.bin"
        write_random_file(path, 4096, random.Random(index))
        status, reply = curl_form(server, token, f"/api/notes/{note_ids[0]}/attachments", [f"file=@{path};type=application/pdf"], WAIT)
        if status != 200:
            raise Fault(f"scan upload answered {status}")
        scans.append(reply["id"])

    tracer = None
    if inject:
        tracer = attach_strace(server.pid(), inject, data_dir)
        if tracer is None:
            server.kill()
            raise SystemExit(77)
    acknowledged = {}
    versions = {note_id: 0 for note_id in note_ids}
    stop = threading.Event()

    def edit(note_id):
        while not stop.is_set():
            version = versions[note_id] + 1
            status, _ = server.request("PATCH", f"/api/notes/{note_id}", token,
                                       {"title": f"v{version}", "body": f"later words v{version}"}, timeout=10)
            if status != 200:
                return
            versions[note_id] = version
            acknowledged[note_id] = version

    editors = [threading.Thread(target=edit, args=(note_id,)) for note_id in note_ids]
    for editor in editors:
        editor.start()
    deleter = threading.Thread(target=lambda: (time.sleep(0.05), server.request("DELETE", f"/api/attachments/{scans[0]}", token)))
    deleter.start()
    status, archive = server.request("POST", "/api/admin/backup", token, {"password": BACKUP_PASSWORD}, timeout=20)
    if random_delay is not None:
        time.sleep(random_delay)
    elif status == 200:
        time.sleep(0.2)  # the chosen call did not come during the backup: the editors go on a little
    else:
        wait_dead(server, 3)
    server.kill()
    stop.set()
    end_tracer(tracer)
    for thread in editors + [deleter]:
        thread.join(timeout=WAIT)
    restart_and_check(binary, data_dir)
    check_edited_notes(data_dir, note_ids, acknowledged)
    if status != 200:
        return "killed"
    path = root / "backup.vmbak"
    path.write_bytes(archive)
    restored = restore_into_fresh(binary, root, path)
    check_database(restored)
    check_files(restored)
    # A snapshot of one moment: each note's title and body of one version
    # (its audit rows may be of a later moment than the folder walk's).
    check_edited_notes(restored, note_ids, {}, audit=False)
    return "restored"


def backup_delete_cycle(binary, root, delay):
    """A backup whose file reads are slowed while a docket of 20 notes is
    deleted `delay` seconds after it started: answered whole, or failed
    cleanly."""
    data_dir = root / "data"
    server, token, kept = start_with_docket(binary, data_dir, "crash@clinic.test", "Kept docket")
    _, created = server.request("POST", "/api/notebooks", token, {"name": "Doomed docket"})
    doomed = json.loads(created)["id"]
    for i in range(3):
        server.request("POST", "/api/notes", token, {"notebook_id": kept, "title": f"kept {i}", "body": f"kept words {i}"})
    for i in range(20):
        server.request("POST", "/api/notes", token, {"notebook_id": doomed, "title": f"doomed {i}", "body": f"doomed words {i}"})
    # Every open waits a little: the backup, which opens each file it
    # archives, is still reading bodies when the deletion comes.
    tracer = attach_strace(server.pid(), "openat:delay_enter=3000", data_dir)
    if tracer is None:
        server.kill()
        raise SystemExit(77)
    outcome = {}

    def backup():
        outcome["status"], outcome["archive"] = server.request("POST", "/api/admin/backup", token, {"password": BACKUP_PASSWORD})

    thread = threading.Thread(target=backup)
    thread.start()
    time.sleep(delay)
    status, _ = server.request("DELETE", f"/api/notebooks/{doomed}", token)
    thread.join(timeout=WAIT * 2)
    end_tracer(tracer)
    if status != 200:
        raise Fault(f"the docket deletion answered {status}")
    server.stop()
    check_database(data_dir)
    check_files(data_dir)
    if outcome.get("status") == 200:
        path = root / "backup.vmbak"
        path.write_bytes(outcome["archive"])
        restored = restore_into_fresh(binary, root, path)
        check_database(restored)
        check_files(restored)
        db = open_db(restored)
        try:
            rows = db.execute("SELECT title, body_path FROM notes WHERE title GLOB 'kept *' OR title GLOB 'doomed *'").fetchall()
        finally:
            db.close()
        for title, body_path in rows:
            body = (restored / "notes" / body_path).read_text()
            if body != title.replace(" ", " words ", 1):
                raise Fault(f"restored note {title!r} has the body {body!r}")
        doomed_left = sum(1 for title, _ in rows if title.startswith("doomed"))
        if doomed_left not in (0, 20):
            raise Fault(f"the backup holds {doomed_left} of the deleted docket's 20 notes")
        return "whole"
    if outcome.get("status") in (None, 200) or outcome["status"] < 500:
        raise Fault(f"the backup answered {outcome.get('status')}")
    return "refused"


def flush_eio_cycle(binary, root, lasting):
    """EIO at the flush of the database log while a note is edited and one
    created: once (tried again, so 200) or for good (503, the change kept, no
    later change taken); then a restart, and the create sent again with its
    key makes no second note."""
    data_dir = root / "data"
    server, token, docket = start_with_docket(binary, data_dir, "crash@clinic.test")
    _, note = server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "v0", "body": "first words v0"})
    note_id = json.loads(note)["id"]
    when = "1+" if lasting else "1"
    tracer = attach_strace(server.pid(), f"fsync,fdatasync:error=EIO:when={when}@wal", data_dir)
    if tracer is None:
        server.kill()
        raise SystemExit(77)
    status, payload = server.request("PATCH", f"/api/notes/{note_id}", token, {"title": "v1", "body": "later words v1"})
    key = {"idempotency-key": "crash-create-1"}
    created, _ = server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "Keyed", "body": "keyed words"},
                                headers=key)
    after, after_payload = server.request("PATCH", f"/api/notes/{note_id}", token, {"title": "v2", "body": "later words v2"})
    end_tracer(tracer)
    if status == 500 or created == 500:
        raise Fault(f"a failed flush answered 500 (edit {status}, create {created}): {payload[:200]!r}")
    expected = 503 if lasting else 200
    if status != expected or created != expected:
        raise Fault(f"the edit answered {status} and the create {created}, not {expected}")
    if lasting and (after != 503 or b"restarted" not in after_payload):
        raise Fault(f"a change after the failed flush answered {after}: {after_payload[:200]!r}")
    server.kill()
    restart_and_check(binary, data_dir)
    title, body, _ = note_state(data_dir, note_id)
    # Acknowledged (200) changes are all there; a 503's change may or may not
    # be; a refused change never is.
    allowed = ("v0", "v1") if lasting else ("v2",)
    if title not in allowed or body != ("first words v0" if title == "v0" else f"later words {title}"):
        raise Fault(f"the edited note reads {title!r} / {body!r}")
    server = Server(binary, data_dir)
    if not server.wait_listening():
        server.kill()
        raise Fault("the server does not start for the retried create")
    try:
        token = server.login("crash@clinic.test")
        again, _ = server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "Keyed", "body": "keyed words"},
                                  headers=key)
        if again != 200:
            raise Fault(f"the retried create answered {again}")
    finally:
        server.stop()
    db = open_db(data_dir)
    try:
        keyed = db.execute("SELECT COUNT(*) FROM notes WHERE title = 'Keyed'").fetchone()[0]
    finally:
        db.close()
    if keyed != 1:
        raise Fault(f"a create and its keyed retry made {keyed} notes")
    return "not durable" if lasting else "flushed again"


def import_retry_cycle(binary, root, inject, notes, random_delay=None):
    """An import killed (at the chosen call or a random moment), then the same
    upload again after the restart: each note once, the retry answered."""
    import_cycle(binary, root, inject, notes, random_delay=random_delay)
    data_dir = root / "data"
    server = Server(binary, data_dir)
    if not server.wait_listening():
        server.kill()
        raise Fault("the server does not start for the retried import")
    try:
        token = server.login("crash@clinic.test")
        status, reply = curl_form(server, token, "/api/admin/import-enex?job_id=crash-retry",
                                  [f"file=@{root / 'export.enex'};type=application/xml", "notebook_name=Crash import"], 300)
    finally:
        server.stop()
    if status != 200:
        raise Fault(f"the retried import answered {status}")
    check_database(data_dir)
    check_files(data_dir)
    db = open_db(data_dir)
    try:
        titles = [title for (title,) in db.execute("SELECT title FROM notes WHERE title LIKE 'Crash import %'")]
        empty = db.execute("SELECT COUNT(*) FROM notebooks b WHERE NOT EXISTS (SELECT 1 FROM notes n WHERE n.notebook_id = b.id) "
                           "AND b.name LIKE 'Crash import%'").fetchone()[0]
        dockets = db.execute("SELECT COUNT(*) FROM notebooks WHERE name LIKE 'Crash import%'").fetchone()[0]
    finally:
        db.close()
    if len(titles) != notes or len(set(titles)) != notes:
        raise Fault(f"after the retry {len(titles)} imported notes ({len(set(titles))} distinct) of {notes}")
    if reply.get("notes_imported") != notes:
        raise Fault(f"the retry reports {reply.get('notes_imported')} notes imported of {notes}")
    if empty or dockets != 1:
        raise Fault(f"after the retry {dockets} import dockets, {empty} of them empty")
    return len(titles)


def make_backup(binary, root):
    data_dir = root / "source"
    server = Server(binary, data_dir, "source@clinic.test")
    if not server.wait_listening():
        raise Fault("source server did not start")
    token = server.login("source@clinic.test")
    _, created = server.request("POST", "/api/notebooks", token, {"name": "Restored docket"})
    docket = json.loads(created)["id"]
    server.request("POST", "/api/notes", token, {"notebook_id": docket, "title": "Restored note", "body": "restored words"})
    status, archive = server.request("POST", "/api/admin/backup", token, {"password": BACKUP_PASSWORD})
    server.stop()
    if status != 200:
        raise Fault(f"backup answered {status}")
    path = root / "backup.vmbak"
    path.write_bytes(archive)
    return path


def restore_outcome(data_dir):
    db = open_db(data_dir)
    try:
        emails = {email for (email,) in db.execute("SELECT email FROM users")}
        titles = {title for (title,) in db.execute("SELECT title FROM notes")}
    finally:
        db.close()
    if emails == {"target@clinic.test"} and not titles:
        return "old"
    if emails == {"source@clinic.test"} and "Restored note" in titles:
        return "new"
    raise Fault(f"neither the old data nor the new: users {sorted(emails)}, notes {sorted(titles)}")


def restore_cycle(binary, root, archive, inject, recovery_inject=None):
    data_dir = root / "data"
    server = Server(binary, data_dir, "target@clinic.test")
    if not server.wait_listening():
        raise Fault("first start failed")
    token = server.login("target@clinic.test")
    tracer = attach_strace(server.pid(), inject, data_dir)
    if tracer is None:
        server.kill()
        raise SystemExit(77)
    curl = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                           f"http://127.0.0.1:{server.port}/api/admin/restore", "-H", f"authorization: Bearer {token}",
                           "-F", f"file=@{archive}", "-F", f"password={BACKUP_PASSWORD}"], capture_output=True, text=True)
    acknowledged = curl.stdout.strip() == "200"
    wait_dead(server, 5)
    server.kill()
    end_tracer(tracer)
    if recovery_inject:
        # The recovery at start-up, killed at the chosen call, twice.
        for _ in range(2):
            recovering = Server(binary, data_dir, wrap=["strace", "-f", "-o", "/dev/null", "-e", "trace=" + recovery_inject.split(":")[0],
                                                        "--inject=" + recovery_inject])
            recovering.wait_listening()
            recovering.kill()
    restart_and_check(binary, data_dir)
    outcome = restore_outcome(data_dir)
    if acknowledged and outcome != "new":
        raise Fault("an acknowledged restore is gone")
    return outcome


# ---- runs ----

def chosen_cycles(short):
    """The system calls where faults were found, as (path, inject, recovery
    inject); the short run keeps one or two of each kind."""
    rename = "rename,renameat,renameat2:signal=KILL:when={}"
    flush = "fsync,fdatasync:signal=KILL:when={}"
    unlink = "unlink,unlinkat:signal=KILL:when={}"
    # An edit: the body file's flush (1), its folder's (2), the commit (3);
    # a rename of a body file over another (none today); the old version's
    # removal after the commit.
    cycles = [("edit", flush.format(n), None) for n in ((1, 3) if short else (1, 2, 3, 4))]
    if not short:
        cycles.append(("edit", rename.format(1), None))
    cycles.append(("edit", unlink.format(1), None))
    # The commit's first write to the WAL: any body file change before it
    # must not show.
    cycles.append(("edit", "pwrite64:signal=KILL:when=1@wal", None))
    # A restore: the unpacked files are renamed into the stage (two), then
    # the swap's renames; the fifth and sixth flush come while the new
    # database takes the WAL journal mode; the first unlink is its journal's.
    cycles += [("restore", flush.format(n), None) for n in (5, 6)]
    cycles += [("restore", rename.format(n), None) for n in ((4,) if short else (3, 4, 5, 6, 7, 8, 9, 10))]
    if not short:
        cycles.append(("restore", unlink.format(1), None))
    # The restore killed after the new database and notes moved in, then its
    # recovery killed at its first renames (twice), then a clean start.
    cycles += [("restore-recovery", rename.format(10), rename.format(n)) for n in ((2,) if short else (1, 2, 3, 4, 5))]
    # An upload: the blob's flush (1), its rename to its hash name, the
    # media folder's flush (2), the commit's flush of the log.
    cycles += [("upload", flush.format(n), None) for n in ((1,) if short else (1, 2))]
    cycles.append(("upload", rename.format(1), None))
    cycles.append(("upload", "fsync,fdatasync:signal=KILL:when=1@wal", None))
    # An import of three groups: the flush of a group's files (syncfs) and
    # the commit of the second group.
    syncfs = "syncfs:signal=KILL:when={}"
    cycles += [("import", syncfs.format(n), None) for n in ((2,) if short else (1, 2, 3))]
    cycles += [("import", f"fsync,fdatasync:signal=KILL:when={n}@wal", None) for n in ((2,) if short else (1, 2, 3))]
    if not short:
        cycles += [("import", unlink.format(1), None), ("import", rename.format(1), None)]
    # A backup beside two editors and a deletion: the n-th removal or rename,
    # the backup's own (work files, the archive's rename) or an editor's.
    cycles += [("backup", unlink.format(n), None) for n in ((2,) if short else (1, 2, 3, 5, 8))]
    if not short:
        cycles += [("backup", rename.format(n), None) for n in (1, 2, 3, 5, 8)]
    # A docket deleted while a backup reads its files, early and late.
    cycles += [("backup-delete", None, delay) for delay in ((0.05,) if short else (0.02, 0.05, 0.1, 0.2))]
    # EIO at the log's flush for good (and, in the long run, once).
    cycles += [("flush-eio", None, lasting) for lasting in ((True,) if short else (False, True))]
    # An import of one group killed at its final flush (the second syncfs:
    # the group's, then the one after the run), and in pass 2 (the first),
    # then sent again.
    cycles += [("import-retry", syncfs.format(n), None) for n in ((2,) if short else (1, 2))]
    if not short:
        cycles.append(("import-retry", "fsync,fdatasync:signal=KILL:when=3@wal", None))
    return cycles


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default="build/server/velmora-server")
    parser.add_argument("--short", action="store_true", help="only the chosen system calls (the test suite's run)")
    parser.add_argument("--cycles", type=int, default=20, help="random-moment cycles of the long run")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=None)
    parser.add_argument("--keep", action="store_true", help="keep the data folders of failing cycles")
    parser.add_argument("--paths", default="edit,restore,upload,import,backup,flush",
                        help="the paths to run, comma-separated (restore includes restore-recovery)")
    args = parser.parse_args()
    paths = set(args.paths.split(","))
    if shutil.which("strace") is None:
        print("strace not found: skipped")
        return 77
    binary = str(Path(args.server).resolve())
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="velmora-crash-"))
    work.mkdir(parents=True, exist_ok=True)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    started = time.time()
    archive = make_backup(binary, work / "backup")
    plan = [(path, inject, recovery, None) for path, inject, recovery in chosen_cycles(args.short)]
    if not args.short:
        # Random cycles, the paths in turn; the delays span each path's work.
        spans = {"edit-random": (0.05, 1.5), "upload-random": (0.05, 3.0), "import-random": (0.2, 6.0), "backup-random": (0.05, 1.5),
                 "backup-delete-random": (0.0, 0.3), "import-retry-random": (0.2, 6.0)}
        kinds = [kind for kind in spans if kind.split("-")[0] in paths]
        plan += [(kinds[i % len(kinds)], None, None, rng.uniform(*spans[kinds[i % len(kinds)]])) for i in range(args.cycles)] if kinds else []
    plan = [step for step in plan if step[0].split("-")[0] in paths]
    faults = 0
    outcomes = {}
    for index, (path, inject, recovery, delay) in enumerate(plan):
        root = work / f"cycle-{index}"
        root.mkdir()
        label = f"{path} {inject or (f'random {delay:.2f}s' if delay is not None else recovery)}" + (
            f" / recovery {recovery}" if recovery and path.startswith("restore") else "")
        try:
            if path == "edit":
                edit_cycle(binary, root, inject)
            elif path == "edit-random":
                edit_cycle(binary, root, None, random_delay=delay, writers=8)
            elif path == "upload":
                upload_cycle(binary, root, inject, [1 << 20] if args.short else [50 << 20 if "rename" in inject else 1 << 20], seed=index)
            elif path == "upload-random":
                sizes = [int(math.exp(rng.uniform(math.log(1024), math.log(50 << 20)))) for _ in range(8)]
                upload_cycle(binary, root, None, sizes, random_delay=delay, writers=4, seed=index)
            elif path == "backup-delete":
                outcome = backup_delete_cycle(binary, root, recovery)
                outcomes["backup-delete " + outcome] = outcomes.get("backup-delete " + outcome, 0) + 1
            elif path == "backup-delete-random":
                outcome = backup_delete_cycle(binary, root, delay)
                outcomes["backup-delete " + outcome] = outcomes.get("backup-delete " + outcome, 0) + 1
            elif path == "flush-eio":
                outcome = flush_eio_cycle(binary, root, recovery)
                outcomes["flush " + outcome] = outcomes.get("flush " + outcome, 0) + 1
            elif path == "import-retry":
                import_retry_cycle(binary, root, inject, 50)
            elif path == "import-retry-random":
                import_retry_cycle(binary, root, None, 3000, random_delay=delay)
            elif path in ("import", "import-random"):
                kept = import_cycle(binary, root, inject, 250 if inject else 3000, random_delay=delay)
                outcomes["imported notes kept"] = outcomes.get("imported notes kept", 0) + kept
            elif path in ("backup", "backup-random"):
                outcome = backup_cycle(binary, root, inject, random_delay=delay)
                outcomes["backups " + outcome] = outcomes.get("backups " + outcome, 0) + 1
            else:
                outcome = restore_cycle(binary, root, archive, inject, recovery)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
            print(f"ok     {label}", flush=True)
            shutil.rmtree(root, ignore_errors=True)
        except Fault as fault:
            faults += 1
            print(f"FAULT  {label}: {fault}" + (f" (kept in {root})" if args.keep else ""), flush=True)
            if not args.keep:
                shutil.rmtree(root, ignore_errors=True)
    extra = "".join(f", {name} {count}" for name, count in sorted(outcomes.items()) if name not in ("old", "new"))
    print(f"cycles {len(plan)}, faults {faults}, restores ended old/new {outcomes.get('old', 0)}/{outcomes.get('new', 0)}{extra}, "
          f"seed {seed}, {time.time() - started:.1f} s")
    if not args.work and not (args.keep and faults):
        shutil.rmtree(work, ignore_errors=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
