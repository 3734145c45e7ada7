#!/usr/bin/env python3
"""What one hostile signed-in user (or one file) costs the rest of the clinic.

Each attack below runs against a fresh data directory while a doctor works
as usual from a workstation of his own (127.0.0.2): GET /api/auth/me, his
recent notes (limit 20), one of his notes, an edit of it (and, beside the
failed sign-ins, his own sign-in), each call in a loop of its own, in a
process of its own, on one kept-alive connection as the desktop client
keeps them. Every attack is measured in paired rounds: a quiet window, then
the same window with the attack running, --rounds times in turn, so a
machine that grows busier or quieter during the run moves both sides
alike. The figures are pooled over the rounds: p50 and p99 quiet and under
the attack, their p99 ratio (the goal: within 3x) and the smallest and
largest ratio of a single round.

The server, the attackers and the measuring doctor run on separate
processors (--server-cpus, --attack-cpus, --measure-cpus; by default the
first half of the processors this script may use, all but the last of the
rest, and the last), so the attackers' own work never counts as the
server's time; where they must share one (two processors), the attackers
run at the lowest priority (nice 19). The load average is printed beside every attack. The server
runs with its own limits (one client address: 8 requests in hand).

Attacks (--attacks picks some, in this order):
  search   --searchers users search "patient" over a note repeating it
           --repeats times and --costly-notes notes at the bound of the
           excerpt, each user one search at a time, again and again.
  enex     ENEX imports of one note with --enex-attachments attachments of
           4 bytes each, one after the other.
  intake   --intake-readers loops of GET /api/intake/pending from one nurse
           over --forms pending forms of --form-keys keys and about
           --form-bytes bytes each (the server's bound is 500 forms).
  readers  --list-readers loops of GET /api/notes/recent?limit=500 from one
           nurse over --list-notes notes.
  signin   --bad-signers loops of failed sign-ins for an unknown e-mail.
  sockets  one user opens --sockets WebSockets and holds them.
  chat     one user sends chat messages as fast as his socket takes them
           while --history-readers loops read his chat history.
  history  --history-readers loops of GET /api/chat/history?limit=1000 from
           one nurse over --chat-messages all-staff messages she sent (the
           time of one such read is printed first, quiet).
  purge    --chat-messages all-staff messages past their 48 hours, then
           one history read (which starts the retention purge) at the start
           of the attacked window; one round, --purge-seconds long (the
           server purges at most once a minute).
  fairsearch --fair-searchers users each loop the costly search of the
           search attack while the doctor also searches his own notes (his
           search p99 against the goal of 1 s is printed).
  lockout  a colleague's workstation (its own address) loops wrong
           passwords for a doctor's e-mail while that doctor signs in from
           his own.
Then, outside the paired rounds: a note body of --big-body-mib MiB saved
into a note (refused by its length), a new note with a body at the
server's bound (8 MiB of clinic text: words, letters past ASCII, lines)
and an edit of it with another such body (time, status and the server's
resident memory before, at its peak during the request and after, the
peak's growth and what stays as multiples of the body; the goal: a peak
of at most 2x), and --session-logins sign-ins of one user (how many
sessions stay live). Just the bodies, before and after:
  hostile_reads.py --server B --compare OLDER --attacks "" --session-logins 0
What the attackers got back (by status, and their slowest answer) is
printed too: for the searches, the slowest answer against the search
deadline plus 0.5 s; for the sockets, how many the server kept.

Usage (from the repository root):
  taskset -c 2-7 bench/read_api/hostile_reads.py --server build/server/velmora-server [--compare OLDER-BINARY]
      [--attacks search,enex,...] [--rounds N] [--seconds S]
      [--server-cpus LIST] [--attack-cpus LIST] [--measure-cpus LIST]
"""

import argparse
import base64
import http.client
import json
import multiprocessing
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import sqlite3
import threading
import time
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_bench import Server  # noqa: E402  (the one bench server runner)

ADMIN_EMAIL = "bench@clinic.test"
PASSWORD = "bench password"
DOCTOR_EMAIL = "doctor@clinic.test"
# The doctor whose sign-ins are measured: an account of its own, as each
# sign-in opens a session and a user keeps only his newest ten.
SIGNER_EMAIL = "signer@clinic.test"
# The doctor signs in from an address no attacker uses (the sign-in limits
# are kept per address).
DOCTOR_SOURCE = "127.0.0.2"
# The server's search deadline (`default_search_deadline` in
# server/src/routes/api_read/search.hpp), in seconds.
SEARCH_DEADLINE = 5.0
ATTACKS = ["search", "enex", "intake", "readers", "signin", "sockets", "chat", "history", "purge", "fairsearch", "lockout"]
# The server's note body bound (`max_note_body_bytes`, server/src/core/text_bounds.hpp).
NOTE_BODY_BOUND = 8 * 1024 * 1024
COLLEAGUE_SOURCE = "127.0.0.5"


# ---- HTTP ----

def call(port, method, path, token=None, body=None, timeout=120, source="127.0.0.1", content_type="application/json"):
    # Another loopback source address is another client address to the server's limits.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    headers = {}
    if token:
        headers["Authorization"] = "Bearer " + token
    if body is not None:
        headers["Content-Type"] = content_type
    try:
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        return response.status, data
    finally:
        connection.close()


class Client:
    """One kept-alive connection, as the desktop client keeps its own: a
    loop that connected anew for every call would time the kernel's search
    for a free local port (tens of thousands of closed connections wait out
    their TIME_WAIT on one machine), not the server. A connection the server
    closed is opened again for the next call."""

    def __init__(self, port, token=None, source="127.0.0.1", timeout=120):
        self.port, self.token, self.source, self.timeout = port, token, source, timeout
        self.connection = None

    def call(self, method, path, body=None):
        headers = {"Authorization": "Bearer " + self.token} if self.token else {}
        if body is not None:
            headers["Content-Type"] = "application/json"
        for attempt in (0, 1):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout,
                                                             source_address=(self.source, 0))
            try:
                self.connection.request(method, path, body=body, headers=headers)
                response = self.connection.getresponse()
                data = response.read()
                if response.will_close:
                    self.close()
                return response.status, data
            except (http.client.HTTPException, ConnectionError):
                # Closed by the server between two calls: once more on a new one.
                self.close()
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def sign_in(port, email, password=PASSWORD, source="127.0.0.1"):
    status, data = call(port, "POST", "/api/auth/login", body=json.dumps({"email": email, "password": password}), source=source)
    if status != 200:
        raise RuntimeError("sign-in failed: %d %s" % (status, data[:200]))
    return json.loads(data)["token"]


def add_user(port, admin, email, role):
    status, data = call(port, "POST", "/api/admin/users", admin,
                        json.dumps({"email": email, "display_name": email.split("@")[0], "role": role, "password": PASSWORD}))
    assert status == 200, data


def new_docket(port, token, name, shared=True):
    status, data = call(port, "POST", "/api/notebooks", token, json.dumps({"name": name, "is_shared": shared}))
    assert status == 200, data
    return json.loads(data)["id"]


def new_note(port, token, docket, title, body):
    status, data = call(port, "POST", "/api/notes", token, json.dumps({"notebook_id": docket, "title": title, "body": body}))
    assert status == 200, data[:200]
    return json.loads(data)["id"]


# ---- figures ----

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def parse_cpu_list(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            low, high = part.split("-")
            cpus.update(range(int(low), int(high) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def cpu_text(cpus):
    return ",".join(str(cpu) for cpu in sorted(cpus))


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


# ---- the doctor, measured in processes of his own ----

class Doctor:
    """The other user: his token, his note, and the calls he makes."""

    def __init__(self, port, token, note):
        self.port, self.token, self.note = port, token, note

    def probes(self, with_sign_in, with_search=False):
        """(name, make) pairs: make() gives the call, with a connection of
        its own, in the process that runs it. His workstation has an address
        of its own, as in a clinic."""
        port, token, note = self.port, self.token, self.note

        def me():
            client = Client(port, token, DOCTOR_SOURCE)
            return lambda: client.call("GET", "/api/auth/me")[0] == 200

        def recent():
            client = Client(port, token, DOCTOR_SOURCE)
            return lambda: client.call("GET", "/api/notes/recent?limit=20")[0] == 200

        def read_note():
            client = Client(port, token, DOCTOR_SOURCE)
            return lambda: client.call("GET", "/api/notes/" + note)[0] == 200

        def edit_note():
            client = Client(port, token, DOCTOR_SOURCE)
            return lambda: client.call("PATCH", "/api/notes/" + note, json.dumps({"body": "visit at %.6f" % time.time()}))[0] == 200

        def own_sign_in():
            client = Client(port, None, DOCTOR_SOURCE)
            body = json.dumps({"email": SIGNER_EMAIL, "password": PASSWORD})
            return lambda: client.call("POST", "/api/auth/login", body)[0] == 200

        def own_search():
            client = Client(port, token, DOCTOR_SOURCE, timeout=60)
            return lambda: client.call("GET", "/api/search?q=visit&limit=20")[0] == 200

        probes = [("GET /api/auth/me", me), ("GET /api/notes/recent?limit=20", recent), ("GET /api/notes/:id", read_note),
                  ("PATCH /api/notes/:id", edit_note)]
        if with_search:
            probes.append(("GET /api/search (his own)", own_search))
        if with_sign_in:
            probes.append(("POST /api/auth/login (his own)", own_sign_in))
        return probes


def doctor_loop(make_probe, cpus, stop, sender):
    """Calls the probe again and again until `stop`; sends [ms or None]."""
    os.sched_setaffinity(0, cpus)
    probe = make_probe()
    times = []
    while not stop.is_set():
        started = time.perf_counter()
        try:
            ok = probe()
        except (OSError, http.client.HTTPException):
            ok = False
        times.append((time.perf_counter() - started) * 1000.0 if ok else None)
    sender.send(times)
    sender.close()


# ---- attackers, in processes of their own ----

def attacker_process(attack, threads, cpus, stop, sender):
    """Runs `threads` threads of `attack(stop, record)` until `stop`; sends
    how the server answered them: {status: count} and the slowest answer.
    The attackers run at the lowest priority: on a machine with few
    processors they may share one with the measured doctor, and a clinic's
    attacker sits at a computer of his own, so the time his client spends
    must not count against the server. (The server still gets every request
    the attacker can send: the doctor mostly waits on the server.)"""
    os.sched_setaffinity(0, cpus)
    os.nice(19)
    lock = threading.Lock()
    answers = {}
    slowest = [0.0]

    def record(status, seconds):
        with lock:
            answers[status] = answers.get(status, 0) + 1
            slowest[0] = max(slowest[0], seconds)

    def run(index):
        try:
            attack(index, stop, record)
        except Exception as error:  # an attacker that fails is counted, not fatal
            record("error: %s" % type(error).__name__, 0.0)

    workers = [threading.Thread(target=run, args=(index,)) for index in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    sender.send((answers, slowest[0]))
    sender.close()


class Attack:
    """One attack: `run(index, stop, record)` in `threads` threads spread over
    up to `processes` processes; `settle()` waits after it stops (work the
    server still does for it, such as an abandoned search)."""

    def __init__(self, name, title, run, threads, processes=1, with_sign_in=False, settle=1.0, with_search=False, rounds=None,
                 seconds=None):
        self.name, self.title, self.run = name, title, run
        self.threads, self.processes = threads, min(processes, threads)
        self.with_sign_in, self.settle, self.with_search = with_sign_in, settle, with_search
        # A fixed number of rounds and window length of its own (the purge: once).
        self.rounds, self.seconds = rounds, seconds


def timed_loop(stop, record, request):
    """Calls `request()` (returning a status) until `stop`."""
    while not stop.is_set():
        started = time.perf_counter()
        try:
            status = request()
        except (OSError, http.client.HTTPException) as error:
            status = type(error).__name__
        record(status, time.perf_counter() - started)


def paired_rounds(doctor, attack, options):
    """--rounds of (quiet window, attacked window); returns the doctor's times
    per probe and window kind, per round, and the attackers' answers."""
    context = multiprocessing.get_context("fork")
    probes = doctor.probes(attack.with_sign_in, attack.with_search)
    rounds = []
    answers = {}
    slowest = 0.0
    seconds = attack.seconds or options.seconds
    for _ in range(attack.rounds or options.rounds):
        pair = {}
        for attacked in (False, True):
            stop = context.Event()
            attackers = []
            if attacked:
                per_process = [attack.threads // attack.processes + (1 if i < attack.threads % attack.processes else 0)
                               for i in range(attack.processes)]
                for threads in per_process:
                    receiver, sender = context.Pipe(duplex=False)
                    process = context.Process(target=attacker_process, args=(attack.run, threads, options.attack_cpus, stop, sender))
                    process.start()
                    sender.close()
                    attackers.append((process, receiver))
                # The attack is under way before the doctor starts.
                time.sleep(0.5)
            # One process per call the doctor makes, so a slow sign-in does
            # not thin out the other calls' figures.
            watchers = []
            for name, probe in probes:
                receiver, sender = context.Pipe(duplex=False)
                watcher = context.Process(target=doctor_loop, args=(probe, options.measure_cpus, stop, sender))
                watcher.start()
                sender.close()
                watchers.append((name, watcher, receiver))
            time.sleep(seconds)
            stop.set()
            times = {}
            for name, watcher, receiver in watchers:
                times[name] = receiver.recv() if receiver.poll(300) else []
                watcher.join(timeout=300)
            for process, pipe in attackers:
                if pipe.poll(600):
                    got, worst = pipe.recv()
                    for status, count in got.items():
                        answers[status] = answers.get(status, 0) + count
                    slowest = max(slowest, worst)
                process.join(timeout=600)
            if attacked:
                time.sleep(attack.settle)
            pair["under" if attacked else "quiet"] = times
        rounds.append(pair)
    return rounds, answers, slowest


def report(attack, rounds, answers, slowest, load_before, load_after):
    print("%s" % attack.title)
    print("  load average before %s, after %s" % (load_before, load_after))
    verdicts = []
    for name in rounds[0]["quiet"]:
        pooled = {}
        for kind in ("quiet", "under"):
            values = [value for pair in rounds for value in pair[kind].get(name, [])]
            pooled[kind] = ([value for value in values if value is not None], sum(value is None for value in values))
        quiet, under = pooled["quiet"][0], pooled["under"][0]
        if not quiet or not under:
            print("  %-32s no figures (quiet %d, under %d)" % (name, len(quiet), len(under)))
            continue
        ratio = percentile(under, 0.99) / percentile(quiet, 0.99)
        per_round = []
        for pair in rounds:
            q = [value for value in pair["quiet"].get(name, []) if value is not None]
            u = [value for value in pair["under"].get(name, []) if value is not None]
            if q and u:
                per_round.append(percentile(u, 0.99) / percentile(q, 0.99))
        within = ratio <= 3.0 and pooled["under"][1] == 0
        verdicts.append(within)
        print("  %-32s quiet p50 %6.1f p99 %7.1f ms (%4d calls, %d failed) | under p50 %6.1f p99 %7.1f ms (%4d calls, %d failed)"
              " | p99 ratio %5.2f (rounds %.2f-%.2f) %s"
              % (name, percentile(quiet, 0.5), percentile(quiet, 0.99), len(quiet), pooled["quiet"][1],
                 percentile(under, 0.5), percentile(under, 0.99), len(under), pooled["under"][1],
                 ratio, min(per_round, default=float("nan")), max(per_round, default=float("nan")),
                 "within 3x" if within else "NOT within 3x"))
    print("  attackers answered: %s; slowest %.2f s" % (", ".join("%s x%d" % (status, count) for status, count in
                                                                  sorted(answers.items(), key=lambda item: str(item[0]))), slowest))
    return all(verdicts)


# ---- the attacks' set-up ----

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


def websocket(port, token, timeout=10):
    connection = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    connection.sendall(("GET /api/realtime?token=%s HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" % token).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        if not chunk:
            break
        head += chunk
    return connection, head.startswith(b"HTTP/1.1 101")


def masked_text_frame(text):
    payload = text.encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    return head + mask + bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))


def prepare(port, admin, options, work):
    """Users, notes and files every attack needs; the doctor's own things."""
    add_user(port, admin, DOCTOR_EMAIL, "doctor")
    add_user(port, admin, SIGNER_EMAIL, "doctor")
    doctor_token = sign_in(port, DOCTOR_EMAIL, source=DOCTOR_SOURCE)
    own = new_docket(port, doctor_token, "Doctor's patient", shared=False)
    note = new_note(port, doctor_token, own, "Visit", "seen today " * 100)
    for index in range(30):
        new_note(port, doctor_token, own, "Earlier visit %d" % index, "seen " * 100)
    doctor = Doctor(port, doctor_token, note)

    attacks = {}
    ward = new_docket(port, admin, "Ward")
    if "search" in options.attacks:
        new_note(port, admin, ward, "Repeated", "patient " * options.repeats)
        # Notes at the bound of FTS5's own excerpt, as costly as it gets there.
        costly = "a. " * 9900 + "patient " * 100
        for index in range(options.costly_notes):
            new_note(port, admin, ward, "Costly %d" % index, costly)
        searchers = []
        for index in range(options.searchers):
            add_user(port, admin, "searcher%d@clinic.test" % index, "doctor")
            searchers.append(sign_in(port, "searcher%d@clinic.test" % index))

        def search(index, stop, record):
            client = Client(port, searchers[index], timeout=options.search_timeout)
            timed_loop(stop, record, lambda: client.call("GET", "/api/search?q=patient&limit=500")[0])

        attacks["search"] = Attack("search", "search: %d users searching a note repeating one word %d times among %d costly notes"
                                   % (options.searchers, options.repeats, options.costly_notes), search, options.searchers,
                                   processes=4, settle=2.0)
    if "enex" in options.attacks:
        path = work / "scans.enex"
        enex_with_attachments(path, options.enex_attachments)

        def enex(index, stop, record):
            url = "http://127.0.0.1:%d/api/admin/import-enex" % port

            def one():
                reply = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "authorization: Bearer " + admin,
                                        "-F", "file=@%s;type=application/xml" % path, url], capture_output=True, text=True).stdout
                return int(reply or 0)

            timed_loop(stop, record, one)

        attacks["enex"] = Attack("enex", "ENEX: imports of one note with %d attachments of 4 bytes, one after another"
                                 % options.enex_attachments, enex, 1, settle=2.0)
    if "intake" in options.attacks:
        add_user(port, admin, "intake-nurse@clinic.test", "nurse")
        add_user(port, admin, "station@clinic.test", "intake")
        nurse = sign_in(port, "intake-nurse@clinic.test")
        station = sign_in(port, "station@clinic.test")
        value = "v" * max(1, options.form_bytes // options.form_keys - 16)
        form = json.dumps({"data": {"k%05d" % i: value for i in range(options.form_keys)}})
        accepted = 0
        for _ in range(options.forms):
            status, _ = call(port, "POST", "/api/intake/submit", station, form)
            if status != 200:
                break
            accepted += 1

        def intake(index, stop, record):
            client = Client(port, nurse)
            timed_loop(stop, record, lambda: client.call("GET", "/api/intake/pending")[0])

        attacks["intake"] = Attack("intake", "intake: %d loops of the pending list, %d forms of %d bytes pending"
                                   % (options.intake_readers, accepted, len(form)), intake, options.intake_readers, processes=2)
    if "readers" in options.attacks:
        add_user(port, admin, "reader-nurse@clinic.test", "nurse")
        nurse = sign_in(port, "reader-nurse@clinic.test")
        for index in range(options.list_notes):
            new_note(port, admin, ward, "Visit %d" % index, "seen " * 200)

        def readers(index, stop, record):
            client = Client(port, nurse)
            timed_loop(stop, record, lambda: client.call("GET", "/api/notes/recent?limit=500")[0])

        attacks["readers"] = Attack("readers", "readers: %d loops of /api/notes/recent?limit=500 (%d notes) from one nurse"
                                    % (options.list_readers, options.list_notes), readers, options.list_readers, processes=4)
    if "signin" in options.attacks:
        def signin(index, stop, record):
            client = Client(port)
            body = json.dumps({"email": "nobody@clinic.test", "password": "guess"})
            timed_loop(stop, record, lambda: client.call("POST", "/api/auth/login", body)[0])

        attacks["signin"] = Attack("signin", "sign-in: %d loops of failed sign-ins for an unknown e-mail" % options.bad_signers,
                                   signin, options.bad_signers, processes=4, with_sign_in=True)
    if "sockets" in options.attacks:
        add_user(port, admin, "sockets@clinic.test", "nurse")
        holder = sign_in(port, "sockets@clinic.test", source="127.0.0.3")

        def sockets(index, stop, record):
            held = []
            while len(held) < options.sockets and not stop.is_set():
                started = time.perf_counter()
                try:
                    connection, upgraded = websocket(port, holder)
                except OSError as error:
                    record(type(error).__name__, time.perf_counter() - started)
                    break
                record(101 if upgraded else "refused", time.perf_counter() - started)
                held.append(connection)
            stop.wait()
            kept = 0
            for connection in held:
                connection.setblocking(False)
                try:
                    data = connection.recv(65536)
                    kept += len(data) > 0 and b"too many connections" not in data
                except BlockingIOError:
                    kept += 1
                except OSError:
                    pass
                connection.close()
            for _ in range(kept):
                record("kept open at the end", 0.0)

        attacks["sockets"] = Attack("sockets", "sockets: one user opens %d WebSockets and holds them" % options.sockets, sockets, 1)
    if "chat" in options.attacks:
        add_user(port, admin, "chatter@clinic.test", "nurse")
        chatter = sign_in(port, "chatter@clinic.test", source="127.0.0.4")

        def chat(index, stop, record):
            if index == 0:
                connection, upgraded = websocket(port, chatter)
                frame = masked_text_frame(json.dumps({"type": "chat.send", "to": None, "body": "x" * 12000}))
                connection.settimeout(1.0)
                while not stop.is_set():
                    started = time.perf_counter()
                    try:
                        connection.sendall(frame)
                        # Drain what the server sends back (echoes, error frames).
                        try:
                            connection.recv(1 << 20)
                        except socket.timeout:
                            pass
                    except OSError as error:
                        record(type(error).__name__, time.perf_counter() - started)
                        break
                    record("chat.send", time.perf_counter() - started)
                connection.close()
                return
            client = Client(port, chatter)
            timed_loop(stop, record, lambda: client.call("GET", "/api/chat/history?limit=500")[0])

        attacks["chat"] = Attack("chat", "chat: one user sends 12 KB messages without pause while %d loops read his history"
                                 % options.history_readers, chat, 1 + options.history_readers, processes=2)
    if "history" in options.attacks or "purge" in options.attacks:
        add_user(port, admin, "historian@clinic.test", "nurse")
        historian_token = sign_in(port, "historian@clinic.test", source="127.0.0.6")
        historian = user_id(port, historian_token)
    if "history" in options.attacks:
        seed_chat(work / "data" / "server.db", historian, options.chat_messages, hours_ago=1)
        # One read alone, quiet: the goal is 50 ms at 200,000 messages.
        client = Client(port, historian_token)
        singles = []
        for _ in range(20):
            started = time.perf_counter()
            status, data = client.call("GET", "/api/chat/history?limit=1000")
            singles.append((time.perf_counter() - started) * 1000.0)
            assert status == 200, data[:200]
        print("chat history, one read alone over %d all-staff messages (limit=1000, %d answered): p50 %.1f ms, max %.1f ms"
              % (options.chat_messages, len(json.loads(data)), percentile(singles, 0.5), max(singles)))

        def history(index, stop, record):
            reader = Client(port, historian_token)
            timed_loop(stop, record, lambda: reader.call("GET", "/api/chat/history?limit=1000")[0])

        attacks["history"] = Attack("history", "history: %d loops of /api/chat/history?limit=1000 from one nurse over %d messages"
                                    % (options.history_readers, options.chat_messages), history, options.history_readers, processes=2)
    if "purge" in options.attacks:
        def purge(index, stop, record):
            # Expired rows are stored just before the window, so the purge
            # this read starts has them all to delete.
            reader = Client(port, historian_token)
            started = time.perf_counter()
            status = reader.call("GET", "/api/chat/history?limit=10")[0]
            record(status, time.perf_counter() - started)
            stop.wait()

        attack = Attack("purge", "purge: one history read starts the purge of %d expired all-staff messages" % options.chat_messages,
                        purge, 1, rounds=1, seconds=options.purge_seconds, settle=2.0)
        attack.before = lambda: seed_chat(work / "data" / "server.db", historian, options.chat_messages, hours_ago=72)
        attacks["purge"] = attack
    if "fairsearch" in options.attacks:
        if "search" not in options.attacks:
            new_note(port, admin, ward, "Repeated", "patient " * options.repeats)
            costly = "a. " * 9900 + "patient " * 100
            for index in range(options.costly_notes):
                new_note(port, admin, ward, "Costly %d" % index, costly)
        fair_searchers = []
        for index in range(options.fair_searchers):
            add_user(port, admin, "fair%d@clinic.test" % index, "doctor")
            fair_searchers.append(sign_in(port, "fair%d@clinic.test" % index))

        def fair_search(index, stop, record):
            client = Client(port, fair_searchers[index], timeout=options.search_timeout)
            timed_loop(stop, record, lambda: client.call("GET", "/api/search?q=patient&limit=500")[0])

        attacks["fairsearch"] = Attack("fairsearch", "fairsearch: %d users each looping a costly search; the doctor searches his own notes"
                                       % options.fair_searchers, fair_search, options.fair_searchers, processes=4, settle=2.0,
                                       with_search=True)
    if "lockout" in options.attacks:
        def lockout(index, stop, record):
            client = Client(port, None, COLLEAGUE_SOURCE)
            body = json.dumps({"email": SIGNER_EMAIL, "password": "guess"})
            timed_loop(stop, record, lambda: client.call("POST", "/api/auth/login", body)[0])

        attacks["lockout"] = Attack("lockout", "lockout: a colleague's workstation loops wrong passwords for the doctor's e-mail",
                                    lockout, 1, with_sign_in=True)
    return doctor, attacks


def user_id(port, token):
    status, data = call(port, "GET", "/api/auth/me", token)
    assert status == 200, data
    return json.loads(data)["id"]


def seed_chat(db_path, sender, count, hours_ago):
    """`count` all-staff messages of about 200 bytes from `sender`, the
    newest `hours_ago` hours old, one a second before it; written into the
    server's file directly (a second writer waits its turn on the lock)."""
    base = time.time() - hours_ago * 3600
    with sqlite3.connect(str(db_path), timeout=60) as connection:
        connection.executemany(
            "INSERT INTO chat_messages (id, from_user_id, to_user_id, body, sent_at) VALUES (?, ?, NULL, ?, ?)",
            ((str(uuid.uuid4()), sender, "message %d " % i + "x" * 180,
              time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(base - i))) for i in range(count)))


def resident_now_mib(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return float("nan")


def reset_peak_resident(pid):
    """Sets the process's peak resident size (VmHWM) to its size now; False
    where the kernel does not let this process do so."""
    try:
        Path("/proc/%d/clear_refs" % pid).write_text("5")
        return True
    except OSError:
        return False


# Words of a clinic's notes, some with letters past ASCII, and a vocabulary
# as large as a long record's, so the full-text index's terms are as many
# as in real text.
CLINIC_WORDS = ("patient blood pressure stable Müller Größe fièvre naïve café señal dolor cabeza kidney liver heart "
                "медицина пациент 患者 tablet dose mg twice daily follow up cough Ærø şeker çocuk ağrı therapy "
                "improved worsened scan report normal abnormal").split()


def clinic_text(size, seed):
    """About `size` UTF-8 bytes (never more) of sentences and lines of
    clinic words and 20,000 others."""
    rng = random.Random(seed)
    words = CLINIC_WORDS + ["w%05d" % i for i in range(20000)]
    pieces, length = [], 0
    while True:
        sentence = " ".join(rng.choice(words) for _ in range(rng.randint(5, 18))).capitalize()
        sentence += ". " if rng.random() < 0.9 else ".\n"
        if length + len(sentence.encode()) > size:
            return "".join(pieces)
        pieces.append(sentence)
        length += len(sentence.encode())


def send_unread(port, method, path, token, body, timeout=300):
    """`method` with `body` and read the answer, also when the server
    answered (a refusal by the length) and closed before the body was all
    sent, which http.client reports as a broken pipe instead of the answer.
    HTTP/1.0: a long answer comes bare, not in chunks."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(DOCTOR_SOURCE, 0))
    try:
        connection.sendall(("%s %s HTTP/1.0\r\nHost: x\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n"
                            "Content-Length: %d\r\nConnection: close\r\n\r\n" % (method, path, token, len(body))).encode())
        try:
            connection.sendall(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while True:
                piece = connection.recv(1 << 20)
                if not piece:
                    break
                answer += piece
        except (ConnectionResetError, socket.timeout):
            pass
    finally:
        connection.close()
    if not answer.startswith(b"HTTP/1."):
        return "no answer", b""
    head, _, rest = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), rest


def big_bodies(server, doctor, options):
    """A body of --big-body-mib MiB saved into the doctor's note (refused by
    its length), then a new note with a body at the bound and an edit of it
    with another body at the bound, both of clinic text: status, time,
    resident memory before, at the peak and after, and the peak's growth and
    what stays as multiples of the body. The peak is the kernel's own
    (VmHWM, reset just before the request) where it may be reset, else the
    largest of samples taken every 5 ms, which can miss a short peak.
    Returns {label: peak growth / body}."""
    pid = server.process.pid
    docket = new_docket(server.port, doctor.token, "Long records", shared=False)
    at_bound = NOTE_BODY_BOUND - 64
    steps = [("past the bound", "PATCH", lambda: "/api/notes/" + doctor.note, "seen " * (options.big_body_mib * 1024 * 1024 // 5),
              lambda text: {"body": text}),
             ("new note at the bound", "POST", lambda: "/api/notes", clinic_text(at_bound, 1),
              lambda text: {"notebook_id": docket, "title": "Long record", "body": text}),
             ("edit at the bound", "PATCH", lambda: "/api/notes/" + created[0], clinic_text(at_bound, 2),
              lambda text: {"body": text})]
    created = []
    ratios = {}
    for label, method, path, text, fields in steps:
        if not options.big_body_mib and label == "past the bound":
            continue
        size = len(text.encode())
        body = json.dumps(fields(text), ensure_ascii=False).encode()
        before = resident_now_mib(pid)
        exact = reset_peak_resident(pid)
        peak = [before]
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], resident_now_mib(pid))
                time.sleep(0.005)

        watcher = threading.Thread(target=watch)
        watcher.start()
        started = time.perf_counter()
        status, data = send_unread(server.port, method, path(), doctor.token, body)
        took = time.perf_counter() - started
        done.set()
        watcher.join()
        if exact:
            peak[0] = max(peak[0], resident_mib(pid))
        after = resident_now_mib(pid)
        if method == "POST" and status == 200:
            created.append(json.loads(data)["id"])
        growth = (peak[0] - before) * 1048576.0 / size
        ratios[label] = growth
        print("note body %s (%.2f MiB, %.2f MiB of JSON): %s in %.2f s; server resident %.0f MiB before, %.0f MiB at the peak"
              " (%s; +%.1f MiB, %.2fx the body), %.0f MiB after (+%.1f MiB, %.2fx); %s"
              % (label, size / 1048576.0, len(body) / 1048576.0, status, took, before, peak[0], "VmHWM" if exact else "sampled",
                 peak[0] - before, growth, after, after - before, (after - before) * 1048576.0 / size,
                 data[:120].decode(errors="replace") if status != 200 else "saved"))
    return ratios


def session_bound(server, admin, options):
    add_user(server.port, admin, "sessions@clinic.test", "nurse")
    for _ in range(options.session_logins):
        sign_in(server.port, "sessions@clinic.test", source="127.0.0.7")
    with sqlite3.connect("file:%s?mode=ro" % (server.data_dir / "server.db"), uri=True, timeout=60) as connection:
        live = connection.execute("SELECT COUNT(*) FROM sessions s JOIN users u ON u.id = s.user_id WHERE u.email = ?",
                                  ("sessions@clinic.test",)).fetchone()[0]
    print("sessions: %d sign-ins of one user leave %d live sessions" % (options.session_logins, live))


def measure(binary, options):
    with tempfile.TemporaryDirectory(prefix="velmora-hostile-") as work:
        work = Path(work)
        # The server's own limits: the attackers and the doctor each have an address.
        server = Server(binary, work / "data", work / "server.log", cpus=cpu_text(options.server_cpus), env={},
                        extra_args=["--bootstrap-admin-email", ADMIN_EMAIL, "--bootstrap-admin-password", PASSWORD])
        server.data_dir = work / "data"
        verdicts = {}
        try:
            admin = sign_in(server.port, ADMIN_EMAIL)
            doctor, attacks = prepare(server.port, admin, options, work)
            for name in options.attacks:
                attack = attacks[name]
                if getattr(attack, "before", None):
                    attack.before()
                load_before = load_average()
                rounds, answers, slowest = paired_rounds(doctor, attack, options)
                verdicts[name] = report(attack, rounds, answers, slowest, load_before, load_average())
                if name == "search":
                    print("  slowest search %.2f s; target <= deadline + 0.5 = %.1f s: %s"
                          % (slowest, SEARCH_DEADLINE + 0.5, "yes" if slowest <= SEARCH_DEADLINE + 0.5 else "NO"))
            print("server peak resident %.0f MiB" % resident_mib(server.process.pid))
            if options.big_bodies:
                verdicts["body at the bound <= 2x"] = max(big_bodies(server, doctor, options).values()) <= 2.0
            if options.session_logins:
                session_bound(server, admin, options)
        finally:
            server.stop()
        return verdicts


def resident_mib(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", type=Path, required=True)
    parser.add_argument("--compare", type=Path, default=None, help="an older velmora-server measured first, the same way")
    parser.add_argument("--attacks", default=",".join(ATTACKS), help="comma-separated, from: " + ", ".join(ATTACKS))
    parser.add_argument("--rounds", type=int, default=4, help="quiet/attacked pairs per attack")
    parser.add_argument("--seconds", type=float, default=4.0, help="length of each window")
    allowed = sorted(os.sched_getaffinity(0))
    half = max(1, len(allowed) // 2)
    parser.add_argument("--server-cpus", default=cpu_text(allowed[:half]))
    parser.add_argument("--attack-cpus", default=cpu_text(allowed[half:-1] or allowed[-1:]))
    parser.add_argument("--measure-cpus", default=cpu_text(allowed[-1:]))
    parser.add_argument("--repeats", type=int, default=300000)
    parser.add_argument("--searchers", type=int, default=16)
    parser.add_argument("--costly-notes", type=int, default=200)
    parser.add_argument("--search-timeout", type=float, default=60.0)
    parser.add_argument("--forms", type=int, default=500)
    parser.add_argument("--form-keys", type=int, default=2000)
    parser.add_argument("--form-bytes", type=int, default=250 * 1000)
    parser.add_argument("--intake-readers", type=int, default=4)
    parser.add_argument("--list-readers", type=int, default=64)
    parser.add_argument("--list-notes", type=int, default=500)
    parser.add_argument("--bad-signers", type=int, default=64)
    parser.add_argument("--sockets", type=int, default=1000)
    parser.add_argument("--history-readers", type=int, default=4)
    parser.add_argument("--enex-attachments", type=int, default=100000)
    parser.add_argument("--chat-messages", type=int, default=200000)
    parser.add_argument("--purge-seconds", type=float, default=12.0)
    parser.add_argument("--fair-searchers", type=int, default=8)
    parser.add_argument("--big-body-mib", type=int, default=60, help="the body past the bound; 0: none")
    parser.add_argument("--no-big-bodies", dest="big_bodies", action="store_false", help="no big bodies at all")
    parser.add_argument("--session-logins", type=int, default=30, help="0: no session count")
    options = parser.parse_args()
    options.attacks = [name for name in options.attacks.split(",") if name]
    unknown = [name for name in options.attacks if name not in ATTACKS]
    if unknown:
        parser.error("unknown attacks: " + ", ".join(unknown))
    options.server_cpus = parse_cpu_list(options.server_cpus)
    options.attack_cpus = parse_cpu_list(options.attack_cpus)
    options.measure_cpus = parse_cpu_list(options.measure_cpus)
    os.sched_setaffinity(0, options.attack_cpus)
    print("server on %s, attackers on %s, the measured doctor on %s; %d rounds of %.0f s quiet and %.0f s attacked"
          % (cpu_text(options.server_cpus), cpu_text(options.attack_cpus), cpu_text(options.measure_cpus),
             options.rounds, options.seconds, options.seconds))

    binaries = ([("before", options.compare.resolve())] if options.compare else []) + [("after", options.server.resolve())]
    summary = []
    for label, binary in binaries:
        print("==== %s: %s (load average %s)" % (label, binary, load_average()))
        verdicts = measure(binary, options)
        summary.append((label, verdicts))
    print("==== every probe within 3x of quiet:")
    for label, verdicts in summary:
        print("  %s: %s" % (label, ", ".join("%s %s" % (name, "yes" if ok else "NO") for name, ok in verdicts.items())))


if __name__ == "__main__":
    main()
