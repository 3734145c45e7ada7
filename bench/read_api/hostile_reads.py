#!/usr/bin/env python3
"""Reads a hostile signed-in user can make costly, measured beside what the
rest of the clinic feels meanwhile. Each binary gets a fresh data directory.

1. Search of a note that repeats one word (--repeats times "patient "; the
   attack used 300,000, a 2.4 MB note) among --costly-notes notes at the
   bound of FTS5's own excerpt: --searches searches at once, each by a user
   of its own (one user's newer search replaces his older one), each timed
   against the server's search deadline plus 0.5 s, while another user calls
   GET /api/auth/me in a loop; its p50, p99 and max are printed beside the
   searches' times, with the server's peak resident memory. Searches that
   take longer than --search-timeout are abandoned by their client.
3. ENEX import of one note with --enex-attachments attachments of 4 bytes
   each (distinct), while another user edits a note in a loop: the edits'
   p50, p99 and max beside the import's time (the writer is held at most
   about 250 ms at a time).
2. GET /api/intake/pending with --forms pending forms of --form-keys keys and
   about --form-bytes bytes each (the server's bound: 2,000 keys, 256 KiB):
   time of each of --list-runs reads and the reply's size.

Usage (from the repository root):
  bench/read_api/hostile_reads.py --server build/server/velmora-server [--compare OLDER-BINARY]
      [--repeats N] [--searches N] [--search-timeout S] [--forms N] [--form-keys N] [--form-bytes N]
      [--enex-attachments N] [--skip-search] [--skip-intake] [--skip-enex]
"""

import argparse
import base64
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_bench import Server  # noqa: E402  (the one bench server runner)

ADMIN_EMAIL = "bench@clinic.test"
PASSWORD = "bench password"


def call(port, method, path, token=None, body=None, timeout=600):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {}
    if token:
        headers["Authorization"] = "Bearer " + token
    if body is not None:
        headers["Content-Type"] = "application/json"
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, data


def sign_in(port, email, password):
    status, data = call(port, "POST", "/api/auth/login", body=json.dumps({"email": email, "password": password}))
    if status != 200:
        raise RuntimeError("sign-in failed: %d %s" % (status, data[:200]))
    return json.loads(data)["token"]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


# The server's search deadline (`default_search_deadline` in
# server/src/routes/api_read/search.hpp), in seconds.
SEARCH_DEADLINE = 5.0


def add_user(port, admin, email, role="doctor"):
    status, data = call(port, "POST", "/api/admin/users", admin,
                        json.dumps({"email": email, "display_name": email.split("@")[0], "role": role, "password": PASSWORD}))
    assert status == 200, data
    return sign_in(port, email, PASSWORD)


def measure_search(port, admin, options):
    add_user(port, admin, "nurse@clinic.test", "nurse")
    doctor = add_user(port, admin, "doc@clinic.test")
    searchers = [add_user(port, admin, "searcher%d@clinic.test" % i) for i in range(options.searches)]
    status, data = call(port, "POST", "/api/notebooks", admin, json.dumps({"name": "Ward", "is_shared": True}))
    assert status == 200, data
    docket = json.loads(data)["id"]
    body = "patient " * options.repeats
    status, data = call(port, "POST", "/api/notes", admin, json.dumps({"notebook_id": docket, "title": "Repeated", "body": body}))
    assert status == 200, data[:200]
    # Notes at the bound of FTS5's own excerpt, as costly as it gets there.
    costly = "a. " * 9900 + "patient " * 100
    for i in range(options.costly_notes):
        status, data = call(port, "POST", "/api/notes", admin, json.dumps({"notebook_id": docket, "title": "Visit %d" % i, "body": costly}))
        assert status == 200, data[:200]

    stop = threading.Event()
    me_latencies = []

    def me_loop():
        while not stop.is_set():
            started = time.perf_counter()
            status, _ = call(port, "GET", "/api/auth/me", doctor, timeout=120)
            me_latencies.append((time.perf_counter() - started) * 1000.0)
            if status != 200:
                me_latencies.append(float("inf"))
            time.sleep(0.01)

    search_results = []

    def one_search(token):
        started = time.perf_counter()
        try:
            status, _ = call(port, "GET", "/api/search?q=patient&limit=500", token, timeout=options.search_timeout)
        except (TimeoutError, OSError):
            status = "abandoned"
        search_results.append((status, time.perf_counter() - started))

    watcher = threading.Thread(target=me_loop)
    watcher.start()
    time.sleep(0.5)
    searches = [threading.Thread(target=one_search, args=(token,)) for token in searchers]
    started = time.perf_counter()
    for thread in searches:
        thread.start()
    for thread in searches:
        thread.join()
    wall = time.perf_counter() - started
    # What the others feel right after the searches ended (abandoned ones may run on).
    time.sleep(1.0)
    stop.set()
    watcher.join()
    return search_results, wall, me_latencies


def enex_with_attachments(path, count):
    """One note with `count` distinct 4-byte attachments."""
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">\n'
                  '<en-export><note><title>Scans</title><content><![CDATA[<?xml version="1.0" encoding="UTF-8"?>'
                  '<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note>scans</en-note>]]></content>')
        for i in range(count):
            data = base64.b64encode(i.to_bytes(4, "big")).decode()
            out.write('<resource><data encoding="base64">%s</data><mime>application/octet-stream</mime></resource>' % data)
        out.write("</note></en-export>\n")


def measure_enex(port, admin, options, work):
    status, data = call(port, "POST", "/api/notebooks", admin, json.dumps({"name": "Edits"}))
    assert status == 200, data
    docket = json.loads(data)["id"]
    status, data = call(port, "POST", "/api/notes", admin, json.dumps({"notebook_id": docket, "title": "Edited", "body": "x"}))
    assert status == 200, data
    note = json.loads(data)["id"]
    path = work / "scans.enex"
    enex_with_attachments(path, options.enex_attachments)

    stop = threading.Event()
    edits = []

    def edit_loop():
        n = 0
        while not stop.is_set():
            n += 1
            started = time.perf_counter()
            status, _ = call(port, "PATCH", "/api/notes/" + note, admin, json.dumps({"body": "edit %d" % n}), timeout=300)
            edits.append(((time.perf_counter() - started) * 1000.0, started))
            if status != 200:
                print("  edit refused: %d" % status)
            time.sleep(0.01)

    editor = threading.Thread(target=edit_loop)
    editor.start()
    time.sleep(1.0)
    started = time.perf_counter()
    reply = subprocess.run(["curl", "-sS", "-w", "\n%{http_code}", "-H", "authorization: Bearer " + admin,
                            "-F", "file=@%s;type=application/xml" % path, "http://127.0.0.1:%d/api/admin/import-enex" % port],
                           check=True, capture_output=True, text=True).stdout
    ended = time.perf_counter()
    time.sleep(0.5)
    stop.set()
    editor.join()
    body, code = reply.rsplit("\n", 1)
    during = [ms for ms, at in edits if started <= at <= ended]
    return code, body, ended - started, during


def measure_intake(port, admin, options):
    value = "v" * max(1, options.form_bytes // options.form_keys - 16)
    form = {"k%05d" % i: value for i in range(options.form_keys)}
    body = json.dumps({"data": form})
    accepted = 0
    for _ in range(options.forms):
        status, data = call(port, "POST", "/api/intake/submit", admin, body)
        if status == 200:
            accepted += 1
        else:
            print("  submit refused: %d %s" % (status, data[:120].decode(errors="replace")))
            break
    times = []
    size = 0
    for _ in range(options.list_runs):
        started = time.perf_counter()
        status, data = call(port, "GET", "/api/intake/pending", admin)
        times.append(time.perf_counter() - started)
        assert status == 200, data[:200]
        size = len(data)
    return accepted, len(body), times, size


def resident_mib(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", type=Path, required=True)
    parser.add_argument("--compare", type=Path, default=None, help="an older velmora-server measured first, the same way")
    parser.add_argument("--repeats", type=int, default=300000)
    parser.add_argument("--searches", type=int, default=16)
    parser.add_argument("--costly-notes", type=int, default=200)
    parser.add_argument("--search-timeout", type=float, default=60.0)
    parser.add_argument("--forms", type=int, default=200)
    parser.add_argument("--form-keys", type=int, default=2000)
    parser.add_argument("--form-bytes", type=int, default=250 * 1000)
    parser.add_argument("--list-runs", type=int, default=3)
    parser.add_argument("--skip-search", action="store_true")
    parser.add_argument("--skip-intake", action="store_true")
    parser.add_argument("--enex-attachments", type=int, default=100000)
    parser.add_argument("--skip-enex", action="store_true")
    options = parser.parse_args()

    binaries = ([("before", options.compare.resolve())] if options.compare else []) + [("after", options.server.resolve())]
    for label, binary in binaries:
        print("==== %s: %s" % (label, binary))
        with tempfile.TemporaryDirectory(prefix="velmora-hostile-") as work:
            work = Path(work)
            server = Server(binary, work / "data", work / "server.log",
                            extra_args=["--bootstrap-admin-email", ADMIN_EMAIL, "--bootstrap-admin-password", PASSWORD])
            try:
                admin = sign_in(server.port, ADMIN_EMAIL, PASSWORD)
                if not options.skip_search:
                    results, wall, me = measure_search(server.port, admin, options)
                    finite = [value for value in me if value != float("inf")]
                    print("search of a note repeating one word %d times (%.1f MB) among %d costly notes, %d users at once:"
                          % (options.repeats, options.repeats * 8 / 1e6, options.costly_notes, options.searches))
                    for status, seconds in sorted(results, key=lambda r: r[1]):
                        print("  search: %s in %.2f s" % (status, seconds))
                    slowest = max(seconds for _, seconds in results)
                    print("  slowest answer %.2f s; target <= deadline + 0.5 = %.1f s: %s"
                          % (slowest, SEARCH_DEADLINE + 0.5, "yes" if slowest <= SEARCH_DEADLINE + 0.5 else "NO"))
                    print("  all searches done in %.2f s; server peak resident %.0f MiB" % (wall, resident_mib(server.process.pid)))
                    if finite:
                        print("  /api/auth/me beside them: %d calls, p50 %.1f ms, p99 %.1f ms, max %.1f ms, failed %d" %
                              (len(finite), percentile(finite, 0.5), percentile(finite, 0.99), max(finite), len(me) - len(finite)))
                if not options.skip_enex:
                    code, body, seconds, during = measure_enex(server.port, admin, options, work)
                    print("ENEX import of one note with %d attachments of 4 bytes: %s in %.2f s" % (options.enex_attachments, code, seconds))
                    if code != "200":
                        print("  " + body[:300])
                    if during:
                        print("  note edits beside it: %d, p50 %.1f ms, p99 %.1f ms, max %.1f ms" %
                              (len(during), percentile(during, 0.5), percentile(during, 0.99), max(during)))
                if not options.skip_intake:
                    accepted, form_size, times, size = measure_intake(server.port, admin, options)
                    print("intake: %d forms of %d keys, %d bytes each accepted" % (accepted, options.form_keys, form_size))
                    print("  GET /api/intake/pending: %s s (reply %.1f MB), server peak resident %.0f MiB" %
                          (", ".join("%.2f" % t for t in times), size / 1e6, resident_mib(server.process.pid)))
            finally:
                server.stop()


if __name__ == "__main__":
    main()
