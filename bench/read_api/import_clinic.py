#!/usr/bin/env python3
"""A clinic data folder made the way a clinic makes one: ENEX exports
imported through the real server's upload route into a fresh data folder,
with the bench.json that bench/read_api/run_bench.py reads (session tokens
of an administrator, a doctor and a nurse, sample note and attachment ids)
and the searches to time on it, picked from the imported words.

The generated clinic (generate_clinic) writes its rows straight into the
file; this one goes through the import (its bodies, its full-text rows as the
import writes them, its own segments), so a search measured on it is what a
clinic that came from Evernote sees.

  bench/read_api/import_clinic.py DATA_DIR (--enex FILE ... | --generate-notes N)
      [--server build/server/velmora-server] [--generator build/bench/enex/velmora_enex_generate]
      [--text-only] [--size-mib M] [--seed S] [--cpus LIST]

--generate-notes N writes an export of N notes with bench/enex's generator
(attachments unless --text-only; the file is then about --size-mib MiB).
Every search picked is one-, two- or three-word, plain ASCII words of three
letters or more, chosen by how many notes hold them: the most common words
(every note or nearly), words in about a tenth of the notes, and words in
about a hundredth.
"""

import argparse
import json
import random
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from server_process import ServerProcess  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
ADMIN_EMAIL = "bench-admin@clinic.test"
PASSWORD = "bench password 1"
STAFF = [("doctor", "bench-doctor@clinic.test", "Bench Doctor"), ("nurse", "bench-nurse@clinic.test", "Bench Nurse")]
# A large export is one upload; the route answers when the import is done.
IMPORT_SECONDS = 3600


class Server(ServerProcess):
    def __init__(self, binary, data_dir, cpus=None, bootstrap=False):
        args = ["--bootstrap-admin-email", ADMIN_EMAIL, "--bootstrap-admin-password", PASSWORD] if bootstrap else []
        super().__init__(binary, data_dir, args=args, wrap=["taskset", "-c", cpus] if cpus else [])
        self.started()

    def request(self, method, path, body=None, token=None, timeout=60):
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["content-type"] = "application/json"
        if token:
            headers["authorization"] = "Bearer " + token
        request = urllib.request.Request(self.url(path), data=data, headers=headers, method=method)
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def login(self, email):
        return self.request("POST", "/api/auth/login", {"email": email, "password": PASSWORD})["token"]


def upload(server, token, path, notebook):
    job_id = "bench-clinic-%d-%d" % (int(time.time()), random.randrange(1 << 30))
    result = subprocess.run(
        ["curl", "-s", "-S", "--max-time", str(IMPORT_SECONDS), "-w", "\n%{http_code}", "-H", "authorization: Bearer " + token,
         "-F", "file=@%s;type=application/xml" % path, "-F", "notebook_name=" + notebook,
         server.url("/api/admin/import-enex?job_id=" + job_id)], capture_output=True, text=True)
    body, _, status = result.stdout.rpartition("\n")
    if result.returncode != 0 or status != "200":
        raise RuntimeError("import of %s: curl %d, HTTP %s: %s %s" % (path, result.returncode, status, body[:300], result.stderr.strip()))
    return json.loads(body) if body else {}


def pick_searches(data_dir, notes):
    """Three bands of words by the notes that hold them (most common, about a
    tenth, about a hundredth); per band one one-word, one two-word and one
    three-word search that finds notes, in the order the benchmark prints
    them."""
    # The words are read from the body files the rows name (the full-text
    # index keeps no text, and Python's SQLite is too old to open it): the
    # text split where the index's tokenizer splits it (at every character
    # that is not a letter or a digit), and of its tokens those of three
    # ASCII letters or more, lower-cased, each with the notes that hold it.
    # Letters inside a longer token (an attachment link's hex name) are no
    # word the index knows. A word a note holds is found by the route's
    # prefix search of its stem, so every search picked finds notes.
    connection = sqlite3.connect("file:%s?mode=ro" % (Path(data_dir) / "server.db"), uri=True)
    try:
        paths = [path for (path,) in connection.execute("SELECT body_path FROM notes WHERE is_deleted = 0")]
    finally:
        connection.close()
    holders = {}
    for number, path in enumerate(paths):
        text = (Path(data_dir) / "notes" / path).read_text(encoding="utf-8", errors="replace").lower()
        for word in set(token for token in re.findall(r"[^\W_]+", text) if len(token) >= 3 and token.isascii() and token.isalpha()):
            holders.setdefault(word, set()).add(number)
    if not holders:
        raise RuntimeError("no words to search for in %s" % data_dir)

    def finds_notes(words):
        return bool(set.intersection(*(holders[word] for word in words)))

    def band(share):
        target = share * notes
        return [word for word, _ in sorted(holders.items(), key=lambda item: (abs(len(item[1]) - target), item[0]))]

    searches = []
    for share in (1.0, 0.1, 0.01):
        candidates = band(share)
        words = [candidates[0]]
        searches.append(words[0])
        for _ in range(2):
            # The next word of the band that still finds notes beside the
            # words already chosen.
            following = next((word for word in candidates[1:200] if word not in words and finds_notes(words + [word])), None)
            if following is None:
                break
            words.append(following)
            searches.append(" ".join(words))
    return searches


def build_clinic(binary, data_dir, exports, cpus=None, seed=1):
    data_dir = Path(data_dir)
    if data_dir.exists() and any(data_dir.iterdir()):
        raise RuntimeError("%s is not empty: an imported clinic starts from a fresh data folder" % data_dir)
    server = Server(binary, data_dir, cpus, bootstrap=True)
    try:
        admin = server.login(ADMIN_EMAIL)
        for role, email, name in STAFF:
            server.request("POST", "/api/admin/users", {"email": email, "display_name": name, "role": role, "password": PASSWORD}, admin)
        tokens = {"admin": admin}
        for role, email, _ in STAFF:
            tokens[role] = server.login(email)
        started = time.time()
        for index, path in enumerate(exports):
            upload(server, admin, path, "Imported %d" % (index + 1))
        seconds = time.time() - started
    finally:
        server.stop()
    connection = sqlite3.connect("file:%s?mode=ro" % (data_dir / "server.db"), uri=True)
    try:
        notes = [row[0] for row in connection.execute("SELECT id FROM notes WHERE is_deleted = 0 ORDER BY id")]
        attachments = [row[0] for row in connection.execute("SELECT id FROM attachments ORDER BY id")]
    finally:
        connection.close()
    if not notes:
        raise RuntimeError("the import stored no notes")
    chooser = random.Random(seed)
    bench = {
        "tokens": {role: token for role, token in tokens.items()},
        "admin_token": tokens["admin"], "doctor_token": tokens["doctor"], "nurse_token": tokens["nurse"],
        "note_ids": [chooser.choice(notes) for _ in range(2000)],
        "attachment_ids": [chooser.choice(attachments) for _ in range(min(500, len(attachments)))],
        "searches": pick_searches(data_dir, len(notes)),
        "imported": {"exports": [str(path) for path in exports], "notes": len(notes), "attachments": len(attachments), "seconds": round(seconds, 1)},
    }
    (data_dir / "bench.json").write_text(json.dumps(bench) + "\n")
    print("imported %d notes, %d attachments in %.1f s; searches: %s" % (len(notes), len(attachments), seconds, ", ".join(bench["searches"])),
          file=sys.stderr)
    return bench


def generate_export(generator, path, notes, text_only, size_mib, seed):
    command = [str(generator), "--notes", str(notes)] + (["--text-only"] if text_only else []) + [str(path), str(size_mib), str(seed)]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data_dir", type=Path)
    parser.add_argument("--enex", type=Path, nargs="+", default=[], help="exports to import, each into a docket of its own")
    parser.add_argument("--generate-notes", type=int, default=0, help="write an export of this many notes with the generator instead")
    parser.add_argument("--text-only", action="store_true")
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--server", type=Path, default=REPO / "build" / "server" / "velmora-server")
    parser.add_argument("--generator", type=Path, default=REPO / "build" / "bench" / "enex" / "velmora_enex_generate")
    parser.add_argument("--cpus", default=None, help="taskset list for the server while it imports")
    options = parser.parse_args()
    if bool(options.enex) == bool(options.generate_notes):
        parser.error("give either --enex or --generate-notes")
    with tempfile.TemporaryDirectory() as scratch:
        exports = options.enex or [generate_export(options.generator, Path(scratch) / "clinic.enex", options.generate_notes, options.text_only,
                                                   options.size_mib, options.seed)]
        build_clinic(options.server.resolve(), options.data_dir.resolve(), [path.resolve() for path in exports], options.cpus, options.seed)


if __name__ == "__main__":
    main()
