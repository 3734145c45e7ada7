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
3. Fair readers: --list-readers parallel loops of GET /api/notes/recent?limit=500
   from one nurse for --attack-seconds, while a doctor calls GET /api/auth/me
   in a loop, then GET /api/notes/recent?limit=20 (from a process of its own,
   so the loops' threads do not slow the measuring one); p50 and p99 quiet
   and under the loops, and their ratio.
4. Fair sign-in: --bad-signers parallel loops of failed sign-ins for an
   unknown e-mail for --attack-seconds, while a real user signs in again and
   again; the real sign-in's p50 and p99 quiet and under the loops, the
   ratio, and how the failed attempts were answered (401, 429).
5. Sockets: one user opens --sockets WebSockets; how many the server keeps
   open, and /health's latency for another client meanwhile.

Usage (from the repository root):
  bench/read_api/hostile_reads.py --server build/server/velmora-server [--compare OLDER-BINARY]
      [--repeats N] [--searches N] [--search-timeout S] [--forms N] [--form-keys N] [--form-bytes N]
      [--enex-attachments N] [--skip-search] [--skip-intake] [--skip-enex]
"""

import argparse
import base64
import http.client
import json
import multiprocessing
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


def call(port, method, path, token=None, body=None, timeout=600, source="127.0.0.1"):
    # Another loopback source address is another client address to the server's limits.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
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


def sign_in(port, email, password, source="127.0.0.1"):
    status, data = call(port, "POST", "/api/auth/login", body=json.dumps({"email": email, "password": password}), source=source)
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


def latency_loop(stop, latencies, action):
    while not stop.is_set():
        started = time.perf_counter()
        ok = action()
        latencies.append((time.perf_counter() - started) * 1000.0 if ok else float("inf"))
        time.sleep(0.01)


def measured_in_child(stop, sender, measure):
    latencies = []
    latency_loop(stop, latencies, measure)
    sender.send(latencies)
    sender.close()


def quiet_then_under(measure, attack, seconds):
    """p50/p99 of `measure` for `seconds` alone, then beside `attack` threads.
    The measuring loop runs in a process of its own (forked), so the attack
    threads' turns on this interpreter's lock never count as server time."""
    figures = []
    context = multiprocessing.get_context("fork")
    for attackers in (0, len(attack)):
        stop = context.Event()
        receiver, sender = context.Pipe(duplex=False)
        watcher = context.Process(target=measured_in_child, args=(stop, sender, measure))
        threads = [threading.Thread(target=one, args=(stop,)) for one in attack[:attackers]]
        for thread in threads:
            thread.start()
        time.sleep(0.3 if attackers else 0)
        watcher.start()
        sender.close()
        time.sleep(seconds)
        stop.set()
        latencies = receiver.recv() if receiver.poll(120) else []
        watcher.join(timeout=120)
        for thread in threads:
            thread.join()
        finite = [value for value in latencies if value != float("inf")]
        figures.append((percentile(finite, 0.5) if finite else float("nan"), percentile(finite, 0.99) if finite else float("nan"),
                        len(finite), len(latencies) - len(finite)))
    return figures


def print_quiet_under(name, figures):
    (quiet50, quiet99, quiet_n, quiet_failed), (under50, under99, under_n, under_failed) = figures
    print("  %s quiet: p50 %.1f ms, p99 %.1f ms (%d calls, %d failed)" % (name, quiet50, quiet99, quiet_n, quiet_failed))
    print("  %s under: p50 %.1f ms, p99 %.1f ms (%d calls, %d failed); p99 ratio %.2f" %
          (name, under50, under99, under_n, under_failed, under99 / quiet99 if quiet99 else float("nan")))


def add_user(port, admin, email, role):
    status, data = call(port, "POST", "/api/admin/users", admin,
                        json.dumps({"email": email, "display_name": email.split("@")[0], "role": role, "password": PASSWORD}))
    assert status == 200, data


def measure_fair_readers(port, admin, options):
    add_user(port, admin, "reader-nurse@clinic.test", "nurse")
    add_user(port, admin, "reader-doc@clinic.test", "doctor")
    nurse = sign_in(port, "reader-nurse@clinic.test", PASSWORD)
    doctor = sign_in(port, "reader-doc@clinic.test", PASSWORD)
    status, data = call(port, "POST", "/api/notebooks", admin, json.dumps({"name": "Readers ward", "is_shared": True}))
    assert status == 200, data
    docket = json.loads(data)["id"]
    for index in range(options.list_notes):
        status, data = call(port, "POST", "/api/notes", admin,
                            json.dumps({"notebook_id": docket, "title": "Visit %d" % index, "body": "seen " * 200}))
        assert status == 200, data[:200]

    def list_loop(stop):
        while not stop.is_set():
            call(port, "GET", "/api/notes/recent?limit=500", nurse, timeout=120)

    def me():
        return call(port, "GET", "/api/auth/me", doctor, timeout=120)[0] == 200

    # Another user's own list read needs one of the readers the loops want.
    def doctor_list():
        return call(port, "GET", "/api/notes/recent?limit=20", doctor, timeout=120)[0] == 200

    return (quiet_then_under(me, [list_loop] * options.list_readers, options.attack_seconds),
            quiet_then_under(doctor_list, [list_loop] * options.list_readers, options.attack_seconds))


def measure_fair_sign_in(port, admin, options):
    add_user(port, admin, "real@clinic.test", "doctor")
    answers = {}
    lock = threading.Lock()

    def bad_loop(stop):
        while not stop.is_set():
            status, _ = call(port, "POST", "/api/auth/login", body=json.dumps({"email": "nobody@clinic.test", "password": "guess"}), timeout=120)
            with lock:
                answers[status] = answers.get(status, 0) + 1

    # The real user signs in from another address than the attacker's.
    def real():
        return call(port, "POST", "/api/auth/login", body=json.dumps({"email": "real@clinic.test", "password": PASSWORD}), timeout=120,
                    source="127.0.0.2")[0] == 200

    return quiet_then_under(real, [bad_loop] * options.bad_signers, options.attack_seconds), answers


def open_socket(port, token):
    import socket
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    connection.sendall(("GET /api/realtime?token=%s HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" % token).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        if not chunk:
            break
        head += chunk
    return connection, head.startswith(b"HTTP/1.1 101")


def measure_sockets(port, admin, options):
    add_user(port, admin, "sockets@clinic.test", "nurse")
    # From an address the failed sign-ins above did not use.
    token = sign_in(port, "sockets@clinic.test", PASSWORD, source="127.0.0.3")
    sockets = []
    upgraded = 0
    started = time.perf_counter()
    for _ in range(options.sockets):
        try:
            connection, ok = open_socket(port, token)
        except OSError:
            break
        upgraded += ok
        sockets.append(connection)
    opened_in = time.perf_counter() - started
    health = []
    for _ in range(50):
        begun = time.perf_counter()
        status, _ = call(port, "GET", "/health", timeout=30)
        health.append((time.perf_counter() - begun) * 1000.0 if status == 200 else float("inf"))
    time.sleep(1.0)
    # A socket the server ended holds its close frame (code 1000 and the
    # reason) or has reached the end of its stream.
    still_open = 0
    for connection in sockets:
        connection.setblocking(False)
        data = b""
        ended = False
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    ended = True
                    break
                data += chunk
        except BlockingIOError:
            pass
        except OSError:
            ended = True
        still_open += not (ended or b"\x03\xe8too many connections" in data)
    for connection in sockets:
        connection.close()
    return upgraded, still_open, opened_in, health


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
    parser.add_argument("--attack-seconds", type=float, default=5.0)
    parser.add_argument("--list-readers", type=int, default=64)
    parser.add_argument("--list-notes", type=int, default=500)
    parser.add_argument("--bad-signers", type=int, default=64)
    parser.add_argument("--sockets", type=int, default=1000)
    parser.add_argument("--skip-fairness", action="store_true")
    parser.add_argument("--skip-sockets", action="store_true")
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
                if not options.skip_fairness:
                    print("fair readers: %d loops of /api/notes/recent?limit=500 (%d notes) from one nurse:" %
                          (options.list_readers, options.list_notes))
                    me_figures, list_figures = measure_fair_readers(server.port, admin, options)
                    print_quiet_under("/api/auth/me", me_figures)
                    print_quiet_under("another user's /api/notes/recent?limit=20", list_figures)
                    figures, answers = measure_fair_sign_in(server.port, admin, options)
                    print("fair sign-in: %d loops of failed sign-ins for an unknown e-mail:" % options.bad_signers)
                    print_quiet_under("real sign-in", figures)
                    print("  failed attempts answered: %s" % ", ".join("%s x%d" % item for item in sorted(answers.items())))
                if not options.skip_sockets:
                    upgraded, still_open, opened_in, health = measure_sockets(server.port, admin, options)
                    finite = [value for value in health if value != float("inf")]
                    print("sockets: one user asked for %d: %d upgraded in %.1f s, %d still open; /health meanwhile p50 %.1f ms, p99 %.1f ms, failed %d" %
                          (options.sockets, upgraded, opened_in, still_open, percentile(finite, 0.5) if finite else float("nan"),
                           percentile(finite, 0.99) if finite else float("nan"), len(health) - len(finite)))
            finally:
                server.stop()


if __name__ == "__main__":
    main()
