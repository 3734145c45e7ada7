#!/usr/bin/env python3
"""Power cuts, emulated: the server runs on an ext4 file system in a loop
device whose backing file sits on a reflink-capable XFS image. A cut is
`cp --reflink=always` of that backing file while the server writes: the copy
holds what the disk had received at that moment and nothing the kernel still
kept in memory. The copy is then mounted (ext4 replays its journal), served
by a fresh server and checked:
  - the server starts; server.db passes `integrity_check` and
    `foreign_key_check`; rows, full-text rows, body files and blobs agree and
    no file is left that no one can use (the crash harness's checks);
  - every write acknowledged before the cut began is there with its exact
    content: created notes (title and body), edits (a version at least the
    acknowledged one, its title and body of one version);
  - every imported note is whole (its words, its attachment) or absent;
  - bytes whose blob the cut may have cut short upload again and download
    whole.

This is lenient in one way: writes the device received but was never told
to flush are in the copy too (a real disk may lose them). What it finds lost
is lost by the server's own order of writes and flushes.

Root only (loop devices, mount), with mkfs.xfs (xfsprogs) and mkfs.ext4.
Usage (from the repository root, after a build):
  sudo bench/crash/power_cut.py [--server build/server/velmora-server] [--cuts 8] [--writers 8]
      [--import-notes 3000] [--work DIR]
Prints per cut the acknowledged writes checked and what was lost; exit
status 1 when anything acknowledged was lost or a check failed.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_crash as crash  # noqa: E402


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


class LoopMount:
    """A file system image attached to a loop device and mounted."""

    def __init__(self, image, mount_point):
        self.mount_point = Path(mount_point)
        self.mount_point.mkdir(parents=True, exist_ok=True)
        self.device = run("losetup", "--find", "--show", str(image))
        try:
            run("mount", self.device, str(self.mount_point))
        except subprocess.CalledProcessError:
            run("losetup", "-d", self.device)
            raise

    def close(self):
        subprocess.run(["umount", str(self.mount_point)], check=False)
        subprocess.run(["losetup", "-d", self.device], check=False)


def make_image(path, size_mb, mkfs):
    with open(path, "wb") as image:
        image.truncate(size_mb << 20)
    run(*mkfs, str(path))


def enex_attachment_bytes(notes, seed=0):
    """The attachment bytes crash.write_enex gives note i (every fifth)."""
    rng = random.Random(seed)
    return {i: rng.randbytes(2048) for i in range(notes) if i % 5 == 0}


class Load:
    """Creates and edits from `writers` clients and one ENEX import; keeps
    what was acknowledged, each with the moment its reply came."""

    def __init__(self, server, token, docket, writers, export):
        self.server, self.token, self.docket = server, token, docket
        self.created = []  # (acknowledged at, id, title, body)
        self.edited = []  # (acknowledged at, id, version)
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.write, args=(n,)) for n in range(writers)]
        self.threads.append(threading.Thread(target=self.import_export, args=(export,)))
        self.import_done_at = None  # when the import answered 200

    def write(self, writer):
        count = 0
        own = []
        while not self.stop.is_set():
            count += 1
            if own and count % 2 == 0:
                note_id, version = own[-1][0], own[-1][1] + 1
                status, _ = self.server.request("PATCH", f"/api/notes/{note_id}", self.token,
                                                {"title": f"v{version}", "body": f"later words v{version}"}, timeout=10)
                if status != 200:
                    continue
                own[-1] = (note_id, version)
                self.edited.append((time.monotonic(), note_id, version))
                continue
            title, body = f"Cut note {writer}-{count}", f"body of {writer}-{count} " + "x" * (count % 500)
            status, payload = self.server.request("POST", "/api/notes", self.token,
                                                  {"notebook_id": self.docket, "title": title, "body": body}, timeout=10)
            if status != 200:
                continue
            note_id = json.loads(payload)["id"]
            self.created.append((time.monotonic(), note_id, title, body))
            # Every fifth note is edited from then on (titles "vN").
            if count % 5 == 1:
                status, _ = self.server.request("PATCH", f"/api/notes/{note_id}", self.token,
                                                {"title": "v0", "body": "first words v0"}, timeout=10)
                if status == 200:
                    own.append((note_id, 0))
                    self.edited.append((time.monotonic(), note_id, 0))

    def import_export(self, export):
        status, _ = crash.curl_form(self.server, self.token, "/api/admin/import-enex?job_id=power-cut",
                                    [f"file=@{export};type=application/xml", "notebook_name=Crash import"], 600)
        if status == 200:
            self.import_done_at = time.monotonic()

    def start(self):
        for thread in self.threads:
            thread.start()

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=crash.WAIT)


def check_cut(binary, data_dir, load, cut_at, import_notes, attachments):
    """The checks of one cut's copy; (writes checked, lost, notes imported)."""
    crash.restart_and_check(binary, data_dir)
    db = crash.open_db(data_dir)
    try:
        notes = {row[0]: row[1:] for row in db.execute("SELECT id, title, body_path FROM notes")}
        imported = db.execute("SELECT n.title, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) "
                              "FROM notes n WHERE n.title LIKE 'Crash import %'").fetchall()
    finally:
        db.close()
    checked, lost = 0, []
    latest_edit = {}
    for at, note_id, version in load.edited:
        if at < cut_at:
            latest_edit[note_id] = max(version, latest_edit.get(note_id, -1))
    for at, note_id, title, body in load.created:
        if at >= cut_at:
            continue
        checked += 1
        if note_id not in notes:
            lost.append(f"created note {note_id}")
        elif note_id not in latest_edit:
            found_title, body_path = notes[note_id]
            found_body = (data_dir / "notes" / body_path).read_text()
            if (found_title, found_body) != (title, body) and not found_title.startswith("v"):
                lost.append(f"created note {note_id}: other content")
    for note_id, version in latest_edit.items():
        checked += 1
        if note_id not in notes:
            lost.append(f"edited note {note_id}")
            continue
        found_title, body_path = notes[note_id]
        found_body = (data_dir / "notes" / body_path).read_text()
        if not found_title.startswith("v") or int(found_title[1:]) < version:
            lost.append(f"edit v{version} of note {note_id} (found {found_title!r})")
        elif found_body != ("first words v0" if found_title == "v0" else f"later words {found_title}"):
            lost.append(f"note {note_id}: title {found_title} with another body")
    for title, count in imported:
        number = int(title.rsplit(" ", 1)[1])
        if count != (1 if number % 5 == 0 else 0):
            lost.append(f"imported {title!r} with {count} attachments")
    if load.import_done_at is not None and load.import_done_at < cut_at and len(imported) != import_notes:
        lost.append(f"acknowledged import has {len(imported)} of {import_notes} notes")
    # Bytes the import had not committed yet may have left a blob cut short
    # under their hash name: uploading them again must store them whole.
    present = {int(title.rsplit(" ", 1)[1]) for title, _ in imported}
    missing = [i for i in attachments if i not in present][:3]
    if missing:
        server = crash.Server(binary, data_dir)
        if not server.wait_listening():
            server.kill()
            raise crash.Fault("no start for the second uploads")
        try:
            token = server.login("cut@clinic.test")
            some_note = next(iter(notes))
            for i in missing:
                path = data_dir.parent / f"again-{i}.bin"
                path.write_bytes(attachments[i])
                status, reply = crash.curl_form(server, token, f"/api/notes/{some_note}/attachments",
                                                [f"file=@{path};type=application/pdf"], 60)
                path.unlink()
                checked += 1
                if status != 200:
                    lost.append(f"upload again of attachment {i}: {status}")
                    continue
                status, payload = server.request("GET", f"/api/attachments/{reply['id']}", token)
                if payload != attachments[i]:
                    lost.append(f"upload again of attachment {i} downloads {len(payload)} bytes")
        finally:
            server.stop()
    return checked, lost, len(imported)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default="build/server/velmora-server")
    parser.add_argument("--cuts", type=int, default=8)
    parser.add_argument("--writers", type=int, default=8)
    parser.add_argument("--import-notes", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    if os.geteuid() != 0 or not shutil.which("mkfs.xfs") or not shutil.which("losetup"):
        print("needs root, losetup and mkfs.xfs (xfsprogs): skipped")
        return 77
    binary = str(Path(args.server).resolve())
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="velmora-power-cut-"))
    work.mkdir(parents=True, exist_ok=True)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    mounts = []
    totals = {"cuts": 0, "checked": 0, "lost": 0, "faults": 0}
    started = time.monotonic()
    try:
        make_image(work / "xfs.img", 8192, ["mkfs.xfs", "-q", "-m", "reflink=1"])
        xfs = LoopMount(work / "xfs.img", work / "xfs")
        mounts.append(xfs)
        make_image(xfs.mount_point / "disk.img", 3072, ["mkfs.ext4", "-q", "-F"])
        disk = LoopMount(xfs.mount_point / "disk.img", work / "disk")
        mounts.append(disk)
        data_dir = disk.mount_point / "data"
        server, token, docket = crash.start_with_docket(binary, data_dir, "cut@clinic.test")
        export = work / "export.enex"
        crash.write_enex(export, args.import_notes)
        attachments = enex_attachment_bytes(args.import_notes)
        load = Load(server, token, docket, args.writers, export)
        load.start()
        print(f"{'cut':>4} {'at s':>6} {'acknowledged checked':>21} {'lost':>5} {'imported notes':>15}  what was lost")
        for cut in range(args.cuts):
            time.sleep(rng.uniform(0.5, 3.0))
            cut_at = time.monotonic()
            image = xfs.mount_point / f"cut-{cut}.img"
            run("cp", "--reflink=always", str(xfs.mount_point / "disk.img"), str(image))
            copy = LoopMount(image, work / f"cut-{cut}")
            try:
                checked, lost, imported = check_cut(binary, copy.mount_point / "data", load, cut_at, args.import_notes, attachments)
            except crash.Fault as fault:
                checked, lost, imported = 0, [f"check failed: {fault}"], 0
                totals["faults"] += 1
            finally:
                copy.close()
                image.unlink()
            totals["cuts"] += 1
            totals["checked"] += checked
            totals["lost"] += len(lost)
            print(f"{cut:>4} {cut_at - started:>6.1f} {checked:>21} {len(lost):>5} {imported:>15}  {'; '.join(lost[:3])}", flush=True)
        load.finish()
        server.kill()
    finally:
        for mount in reversed(mounts):
            mount.close()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print(f"cuts {totals['cuts']}, acknowledged writes checked {totals['checked']}, lost {totals['lost']}, "
          f"failed checks {totals['faults']}, seed {seed}, {time.monotonic() - started:.0f} s")
    return 1 if totals["lost"] or totals["faults"] else 0


if __name__ == "__main__":
    sys.exit(main())
