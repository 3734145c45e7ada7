#!/usr/bin/env python3
"""Read-API benchmark: builds a clinic data directory, serves it with a
release build of velmora-server and measures the read routes with wrk.

Each route runs twice: with one connection (latency without queueing: p50,
p99) and with --connections connections (throughput: requests/s, and the
latencies under load). The search expressions also run straight against
server.db through SQLite (fts_floor), which is the floor the route is
compared with. Server and load generator can be pinned to separate cores
(--server-cpus, --client-cpus; taskset). Targets:
  docket list (admin and nurse) p50 < 15 ms (one connection)
  recent notes p50 < 8 ms (one connection)
  note reads >= 0.4 x the requests/s of GET /health, p99 < 10 ms (loaded); with
  --reads-only both as the sample read over and over by one session ("notes")
  and as reads no session made before ("fresh", 1,024 more sessions of the
  admin added to the clinic's file), since a session's read made again with
  nothing written since is answered from what the server kept of it
  note reads p99 < 20 ms while another connection holds a 2 s write transaction
  search p50 <= 1.2 x its bare statement with the snippet, paired: each request
  timed in turns with the FTS5 statement alone and the one joined statement
  ("stmt": FTS5 ordering by rank; the route ranks the matches itself and
  reads the page's excerpts in a second statement); each search both made
  again by its session ("route") and as a text searched for the first time
  ("first": its letters' case changed, as nothing kept can answer it)
  a 1 GiB attachment download >= 0.8 x nginx serving the same file, with
  flat memory (the server's resident-set growth during the download)

Usage (from the repository root):
  bench/read_api/run_bench.py [--data-dir DIR] [--dockets N --notes N --attachments N]
                              [--duration S] [--connections N] [--build-dir DIR] [--server BINARY]
                              [--compare OLDER-BINARY [--compare-data-dir DIR]]
                              [--server-cpus LIST --client-cpus LIST] [--download-mib N]
                              [--search-rounds N] [--search-only]

--data-dir may also name a clinic imported from ENEX through the real
server (bench/read_api/import_clinic.py DIR --generate-notes N or --enex
FILE): its bench.json names searches for its own words, which then replace
the generated clinic's.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import threading
import urllib.request
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from server_process import ServerProcess  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent

# One-, two- and three-word queries, as a clinician types them; the MATCH
# expression the route builds from each (every word here is plain ASCII,
# longer than one byte, so each becomes "word"* joined with AND).
SEARCHES = ["hypertension", "metformin", "cardio", "palpitations", "chest pain", "atrial fibrillation", "renal function",
            "chronic obstructive pulmonary", "shortness of breath"]


def match_expression(query):
    return " AND ".join('"%s"*' % word for word in query.split())


def run(command, **kwargs):
    print("+", " ".join(str(part) for part in command), file=sys.stderr)
    subprocess.run(command, check=True, **kwargs)


def build(build_dir, server=None):
    """The server binary (built here unless `server` names one, e.g. an older
    build to compare with) and the folder of the benchmark's own tools."""
    server_dir = build_dir / "server-release"
    tools_dir = build_dir / "tools"
    if server is None:
        run(["cmake", "-S", REPO, "-B", server_dir, "-DCMAKE_BUILD_TYPE=Release", "-DVELMORA_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)
        run(["cmake", "--build", server_dir, "-j", str(min(4, os.cpu_count() or 4)), "--target", "velmora-server"], stdout=subprocess.DEVNULL)
        server = server_dir / "server" / "velmora-server"
    run(["cmake", "-S", HERE, "-B", tools_dir, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", tools_dir, "-j", str(min(4, os.cpu_count() or 4))], stdout=subprocess.DEVNULL)
    return server, tools_dir


# wrk's connections all come from 127.0.0.1 and stand for many workstations;
# the server would otherwise take them as one client and give it its limit
# of requests in hand at once (VELMORA_REQUESTS_PER_CLIENT, 8).
MANY_WORKSTATIONS = {"VELMORA_REQUESTS_PER_CLIENT": "1000"}


class Server(ServerProcess):
    """velmora-server on 127.0.0.1 with an ephemeral port; output to a log file.
    `env` replaces MANY_WORKSTATIONS (an empty one keeps the server's own limits)."""

    def __init__(self, binary, data_dir, log_path, cpus=None, extra_args=(), env=None):
        super().__init__(binary, data_dir, log_path, args=extra_args, env=MANY_WORKSTATIONS if env is None else env,
                         wrap=["taskset", "-c", cpus] if cpus else [])
        self.started()


def generate(binary, tools_dir, data_dir, options):
    if (data_dir / "bench.json").exists():
        print("using the existing data directory", data_dir, file=sys.stderr)
        return
    if data_dir.exists():
        shutil.rmtree(data_dir)
    # The server lays out the directory and migrates server.db itself.
    Server(binary, data_dir, data_dir.parent / "bench-init.log").stop()
    started = time.time()
    run([tools_dir / "generate_clinic", data_dir, "--dockets", str(options.dockets), "--notes", str(options.notes), "--attachments",
         str(options.attachments)])
    print("generation took %.0f s" % (time.time() - started), file=sys.stderr)


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


CLIENT_PIN = []
# One search per user is in flight: a newer one replaces the older (see
# server/src/routes/api_read/search.hpp), so searches are loaded from one
# connection of the one user.
SEARCHES_PER_USER = 1


def wrk_threads(connections):
    return min(connections, 4)


def wrk(url, token, duration, connections, script=None):
    command = CLIENT_PIN + ["wrk", "-t", str(wrk_threads(connections)), "-c", str(connections), "-d", "%ds" % duration, "--latency", "--timeout", "30s"]
    if token:
        command += ["-H", "Authorization: Bearer " + token]
    if script:
        command += ["-s", script]
    output = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    latency = {}
    for percent, value, unit in re.findall(r"^\s+(50|99)%\s+([\d.]+)(us|ms|s)\s*$", output, re.M):
        latency[percent] = float(value) * UNITS[unit]
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    if non_2xx:
        raise RuntimeError("%s: %s non-2xx replies\n%s" % (url, non_2xx.group(1), output))
    return {"rps": rate, "p50": latency.get("50"), "p99": latency.get("99")}


def wait_drained(base, token, quiet_ms=20.0, timeout=120):
    """Waits until requests that go through the database answer quickly again:
    a loaded run can leave queued requests behind, whose time would otherwise
    land in the next one-connection run."""
    deadline = time.time() + timeout
    fast = 0
    while time.time() < deadline and fast < 5:
        request = urllib.request.Request(base + "/api/auth/me", headers={"Authorization": "Bearer " + token})
        started = time.time()
        urllib.request.urlopen(request, timeout=60).read()
        fast = fast + 1 if (time.time() - started) * 1000 < quiet_ms else 0
        time.sleep(0.05)


def hold_write_transaction(db_path, seconds, started):
    """Holds a write transaction on server.db for `seconds` from another connection."""
    connection = sqlite3.connect(db_path, timeout=30, isolation_level=None)
    connection.execute("BEGIN IMMEDIATE")
    connection.execute("INSERT OR REPLACE INTO kv_settings (key, value) VALUES ('bench', 'held')")
    started.set()
    time.sleep(seconds)
    connection.execute("COMMIT")
    connection.close()


LARGE_NAME = "bench-large-attachment"


def add_large_attachment(data_dir, note_id, mib):
    """A `mib` MiB attachment on `note_id`, written once into media/ with its
    row; its id. Incompressible bytes, so nothing along the way can shrink it."""
    path = data_dir / "media" / ("%s-%d" % (LARGE_NAME, mib))
    db = sqlite3.connect(data_dir / "server.db", timeout=30, isolation_level=None)
    try:
        found = db.execute("SELECT id FROM attachments WHERE rel_path = ?", (path.name,)).fetchone()
        if found and path.exists() and path.stat().st_size == mib << 20:
            return found[0]
        chunk = os.urandom(1 << 20)
        digest = hashlib.sha256()
        with open(path, "wb") as out:
            for i in range(mib):
                piece = chunk[i % 4096:] + chunk[:i % 4096]
                digest.update(piece)
                out.write(piece)
        db.execute("DELETE FROM attachments WHERE rel_path = ?", (path.name,))
        db.execute("INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) VALUES (?, ?, ?, ?, ?, ?)",
                   (note_id, digest.hexdigest(), "application/octet-stream", "large.bin", mib << 20, path.name))
        return db.execute("SELECT id FROM attachments WHERE rel_path = ?", (path.name,)).fetchone()[0]
    finally:
        db.close()


def resident_kib(pid, field):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def download(url, token, expected_bytes, pid=None, runs=3):
    """Best of `runs` downloads with curl into /dev/null: MiB/s, and (given the
    server's pid) the largest resident-set growth seen while downloading."""
    best = 0.0
    growth = 0
    for _ in range(runs):
        command = CLIENT_PIN + ["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url]
        if token:
            command[len(CLIENT_PIN) + 2:len(CLIENT_PIN) + 2] = ["-H", "Authorization: Bearer " + token]
        before = resident_kib(pid, "VmRSS") if pid else 0
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.wait(0.005):
                peak[0] = max(peak[0], resident_kib(pid, "VmRSS"))

        sampler = threading.Thread(target=sample) if pid else None
        if sampler:
            sampler.start()
        try:
            size, seconds = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
        finally:
            done.set()
            if sampler:
                sampler.join()
        if int(size) != expected_bytes:
            raise RuntimeError("%s: %s bytes downloaded, %d expected" % (url, size, expected_bytes))
        best = max(best, int(size) / float(seconds) / (1 << 20))
        growth = max(growth, peak[0] - before)
    return best, growth


class Nginx:
    """nginx serving `root` on 127.0.0.1 with sendfile, as it ships."""

    def __init__(self, root, work, cpus=None):
        self.work = Path(work)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        (self.work / "nginx-tmp").mkdir(exist_ok=True)
        conf = self.work / "nginx.conf"
        temp = self.work / "nginx-tmp"
        conf.write_text("""worker_processes 1;
pid %(work)s/nginx.pid;
error_log %(work)s/nginx-error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path %(temp)s; proxy_temp_path %(temp)s; fastcgi_temp_path %(temp)s;
  uwsgi_temp_path %(temp)s; scgi_temp_path %(temp)s;
  server {
    listen 127.0.0.1:%(port)d;
    location / { root %(root)s; default_type application/octet-stream; }
  }
}
""" % {"work": self.work, "temp": temp, "port": self.port, "root": root})
        pin = ["taskset", "-c", cpus] if cpus else []
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        subprocess.run(pin + [nginx, "-c", str(conf), "-p", str(self.work)], check=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def stop(self):
        pid_file = self.work / "nginx.pid"
        if pid_file.exists():
            os.kill(int(pid_file.read_text().strip()), signal.SIGTERM)


# The server's database readers (db/database.hpp): each keeps its own page
# cache, so each is warmed before the timed rounds.
SERVER_READERS = 4


def paired_search(base, token, tools_dir, db_path, rounds, cpus=None, limit=100):
    """Each search on the route and as its statements run bare, in turns:
    one request (a kept-alive connection, the whole reply read), then the FTS5
    table's statement with its snippet alone ("bare") and the one joined
    statement with FTS5 ordering by rank ("stmt"), in the server's SQLite on
    its file; the order turns
    each round, so a busy moment of the machine costs each alike; with `cpus`
    the statements run on the server's processors, so both compete for the
    same ones. Per query: the p50 of each and the median of the per-round
    ratios."""
    import http.client
    from urllib.parse import urlsplit
    address = urlsplit(base)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=60)
    pin = ["taskset", "-c", cpus] if cpus else []
    floor = subprocess.Popen(pin + [str(tools_dir / "fts_floor"), str(db_path), "--paired"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, bufsize=1)

    def statement(form, expression):
        floor.stdin.write("%s\t%d\t%s\n" % (form, limit, expression))
        floor.stdin.flush()
        ms, rows = floor.stdout.readline().split()
        return float(ms), int(rows)

    def route(query):
        started = time.perf_counter()
        connection.request("GET", "/api/search?q=%s&limit=%d" % (query.replace(" ", "+"), limit), headers={"Authorization": "Bearer " + token})
        reply = connection.getresponse()
        body = reply.read()
        elapsed = (time.perf_counter() - started) * 1000
        if reply.status != 200:
            raise RuntimeError("search %r: %d %s" % (query, reply.status, body[:200]))
        return elapsed, len(json.loads(body)["hits"])

    first_searches = {}

    def first_search(query):
        # The same words with another case of their letters each time: a
        # text this server has not searched before (a clinic's list may name
        # a query twice), so neither a session's kept answer nor a kept word
        # count serves it, as after a change of the notes. The index folds
        # case, so the hits are the same.
        variant = first_searches[query] = first_searches.get(query, 0) + 1
        letters = [i for i, c in enumerate(query) if c.isalpha()]
        if variant >= 2 ** len(letters):
            raise RuntimeError("search %r: too few letters for %d first searches" % (query, variant))
        text = list(query)
        for bit, at in enumerate(letters):
            if variant >> bit & 1:
                text[at] = text[at].swapcase()
        return route("".join(text))

    def http_floor():
        # The client's own cost of a request on this connection: GET
        # /health, timed as route() times a search.
        started = time.perf_counter()
        connection.request("GET", "/health")
        reply = connection.getresponse()
        reply.read()
        return (time.perf_counter() - started) * 1000, 0

    def median(values):
        ordered = sorted(values)
        return ordered[len(ordered) // 2]

    results = {}
    try:
        for query in SEARCHES:
            expression = match_expression(query)
            # Warm the page caches first: every reader's and the floor's.
            for _ in range(SERVER_READERS):
                route(query)
            statement("bare", expression)
            statement("server", expression)
            statement("route", expression)
            times = {"route": [], "first": [], "bare": [], "stmt": [], "own": [], "http": []}
            runs = [("route", lambda: route(query)), ("first", lambda: first_search(query)),
                    ("bare", lambda: statement("bare", expression)),
                    ("stmt", lambda: statement("server", expression)), ("own", lambda: statement("route", expression)),
                    ("http", http_floor)]
            for round_index in range(rounds):
                turn = round_index % len(runs)
                for name, call in runs[turn:] + runs[:turn]:
                    ms, rows = call()
                    times[name].append(ms)
                    if name not in ("bare", "http") and rows != times.setdefault("rows", rows):
                        raise RuntimeError("search %r: %d hits on the route, %d from its statement" % (query, times["rows"], rows))
            results[query] = {
                "route": median(times["route"]), "bare": median(times["bare"]), "stmt": median(times["stmt"]), "own": median(times["own"]),
                "x bare": median([r / b for r, b in zip(times["route"], times["bare"])]),
                "first": median(times["first"]),
                "x bare first": median([f / b for f, b in zip(times["first"], times["bare"])]),
                "x own": median([r / o for r, o in zip(times["route"], times["own"])]),
                "http": median(times["http"]),
                "x bare net": median([(r - h) / b for r, h, b in zip(times["route"], times["http"], times["bare"])]),
                "x stmt": median([r / t for r, t in zip(times["route"], times["stmt"])]),
                "hits": times["rows"],
            }
    finally:
        floor.stdin.close()
        floor.wait(timeout=60)
        connection.close()
    return results


def print_paired(results, rounds):
    print()
    print("search paired with its statements (%d rounds in turn, one connection; ms are p50s, ratios the median of each round's):" % rounds)
    print("(\"route\": the same search made again by its session, after warming; \"first\": a search no one made before, its")
    print(" letters' case changed each round, so nothing kept serves it, as after a change of the notes;")
    print(" \"own\": the route's own statements run outside the server; \"x own\" is what the server around them costs;")
    print(" \"http\": GET /health on the same connection, the client's own cost of a request; \"x net\": (route - http) / bare)")
    print("%-24s %6s %10s %10s %10s %10s %10s %8s %8s %8s %8s %8s %8s %6s %6s" % (
        "query", "hits", "route ms", "first ms", "bare ms", "stmt ms", "own ms", "http ms", "x bare", "x first", "x stmt", "x own", "x net",
        "<=1.2", "first"))
    for query, row in results.items():
        print("%-24s %6d %10.2f %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %6s %6s" % (
            query, row["hits"], row["route"], row["first"], row["bare"], row["stmt"], row["own"], row["http"], row["x bare"],
            row["x bare first"], row["x stmt"], row["x own"], row["x bare net"], "yes" if row["x bare"] <= 1.2 else "NO",
            "yes" if row["x bare first"] <= 1.2 else "NO"))


def rotating_script(paths, directory):
    script = Path(directory) / ("rotate-%d.lua" % abs(hash(tuple(paths))))
    script.write_text("local paths = {%s}\nlocal i = math.random(#paths)\nrequest = function()\n  i = i %% #paths + 1\n"
                      "  return wrk.format(\"GET\", paths[i])\nend\n" % ",".join(json.dumps(p) for p in paths))
    return str(script)


# Sessions of the admin the fresh reads take turns with: each of wrk's
# threads walks its own part of every (session, note) pair in turn, and no
# thread comes back to a pair within a run, so each read is a session's
# first of its note, as after any change of the notes.
FRESH_SESSIONS = 1024


def add_fresh_sessions(data_dir, admin_token):
    """Tokens of FRESH_SESSIONS more sessions of the admin, added to the
    clinic's file before a server opens it (the same ones each time)."""
    tokens = ["bench-fresh-%04d-%s" % (index, admin_token[:8]) for index in range(FRESH_SESSIONS)]
    hashes = [hashlib.sha256(token.encode()).hexdigest() for token in tokens]
    admin_hash = hashlib.sha256(admin_token.encode()).hexdigest()
    db = sqlite3.connect(str(data_dir / "server.db"))
    try:
        if db.execute("SELECT 1 FROM sessions WHERE token = ?", (admin_hash,)).fetchone() is None:
            raise RuntimeError("the admin's session is not in %s" % data_dir)
        with db:
            db.executemany("INSERT OR IGNORE INTO sessions (token, user_id, expires_at) SELECT ?1, user_id, expires_at FROM sessions WHERE token = ?2",
                           [(token_hash, admin_hash) for token_hash in hashes])
    finally:
        db.close()
    return tokens


def fresh_read_script(paths, tokens, threads, directory):
    """Note reads over every (session, path) pair, the paths of one session
    after those of the one before; each of wrk's `threads` threads starts
    in its own part of the pairs, so none reads a pair another has just
    read."""
    script = Path(directory) / ("fresh-%d.lua" % abs(hash((tuple(paths), tuple(tokens), threads))))
    script.write_text(
        "local paths = {%s}\nlocal tokens = {%s}\nlocal pairs_count = #paths * #tokens\nlocal started = 0\nlocal i = 0\n"
        "function setup(thread)\n  thread:set(\"part\", started)\n  started = started + 1\nend\n"
        "function init(args)\n  i = math.floor(pairs_count * part / %d) + math.random(#paths)\nend\n"
        "request = function()\n  i = i %% pairs_count + 1\n"
        "  local token = tokens[math.floor((i - 1) / #paths) + 1]\n"
        "  return wrk.format(\"GET\", paths[(i - 1) %% #paths + 1], {[\"Authorization\"] = \"Bearer \" .. token})\nend\n"
        % (",".join(json.dumps(p) for p in paths), ",".join(json.dumps(t) for t in tokens), threads))
    return str(script)


def process_counters(pid):
    """The server's processor time (s, user + system, all threads) and its
    context switches so far (voluntary, involuntary, summed over threads)."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    switches = [0, 0]
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            for line in (task / "status").read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    switches[0] += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    switches[1] += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return cpu, switches


def counted_wrk(server, url, token, duration, connections, script=None):
    """wrk's figures with the server's processor time and context switches
    per request over the run: per-request costs that a busy machine's
    throughput hides."""
    cpu_before, switches_before = process_counters(server.process.pid)
    result = wrk(url, token, duration, connections, script)
    cpu_after, switches_after = process_counters(server.process.pid)
    requests = max(1.0, result["rps"] * duration)
    result["cpu_us"] = (cpu_after - cpu_before) * 1e6 / requests
    result["voluntary"] = (switches_after[0] - switches_before[0]) / requests
    result["involuntary"] = (switches_after[1] - switches_before[1]) / requests
    return result


def paired_reads(options, servers, admin, note_script, fresh_script):
    """/health and note reads on each build in alternating rounds (the order
    turns each round), loaded with --connections; per round and build:
    requests/s, note reads x /health, and the server's processor time and
    context switches per request. "notes" reads the sample of notes over and
    over as one session; "fresh" reads them so that no session reads a note
    it read before (fresh_read_script)."""
    rows = {label: [] for label, _ in servers}
    for round_index in range(options.rounds):
        turn = servers[round_index % len(servers):] + servers[:round_index % len(servers)]
        for label, server in turn:
            base = "http://127.0.0.1:%d" % server.port
            wait_drained(base, admin)
            health = counted_wrk(server, base + "/health", None, options.duration, options.connections)
            notes = counted_wrk(server, base + "/", admin, options.duration, options.connections, note_script)
            fresh = counted_wrk(server, base + "/", None, options.duration, options.connections, fresh_script)
            rows[label].append((health, notes, fresh, os.getloadavg()[0]))
            print("round %d %-12s /health %8.0f req/s, notes %8.0f req/s, x %.2f, fresh %8.0f req/s, x %.2f, load %.1f"
                  % (round_index + 1, label, health["rps"], notes["rps"], notes["rps"] / health["rps"], fresh["rps"], fresh["rps"] / health["rps"],
                     os.getloadavg()[0]), file=sys.stderr)
    print()
    print("note reads and /health in %d alternating rounds, %d connections, %d s each; server on CPUs %s, load on CPUs %s"
          % (options.rounds, options.connections, options.duration, options.server_cpus or "any", options.client_cpus or "any"))
    print("(cpu us: the server's processor time per request; cs: its context switches per request, voluntary/involuntary)")
    print("%-12s %5s %9s %8s %9s %8s %9s %7s %9s %8s %9s %7s %12s %12s %6s" % (
        "build", "round", "health/s", "cpu us", "notes/s", "cpu us", "p99 ms", "x health", "fresh/s", "cpu us", "p99 ms", "x health", "health cs",
        "notes cs", "load"))
    for label, _ in servers:
        for index, (health, notes, fresh, load) in enumerate(rows[label]):
            print("%-12s %5d %9.0f %8.1f %9.0f %8.1f %9.2f %7.2f %9.0f %8.1f %9.2f %7.2f %5.2f/%-6.2f %5.2f/%-6.2f %6.1f"
                  % (label, index + 1, health["rps"], health["cpu_us"], notes["rps"], notes["cpu_us"], notes["p99"], notes["rps"] / health["rps"],
                     fresh["rps"], fresh["cpu_us"], fresh["p99"], fresh["rps"] / health["rps"], health["voluntary"], health["involuntary"],
                     notes["voluntary"], notes["involuntary"], load))
    if len(servers) > 1:
        (this_label, _), (other_label, _) = servers[0], servers[1]
        for name, at in (("note reads", 1), ("fresh note reads", 2)):
            ratios = [mine[at]["rps"] / theirs[at]["rps"] for mine, theirs in zip(rows[this_label], rows[other_label])]
            cpu = [mine[at]["cpu_us"] / theirs[at]["cpu_us"] for mine, theirs in zip(rows[this_label], rows[other_label])]
            print("this build's %s / the compared build's, per round: %s (req/s), %s (cpu per read)"
                  % (name, " ".join("%.2f" % r for r in ratios), " ".join("%.2f" % r for r in cpu)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--data-dir", type=Path, default=None)
    parser.add_argument("--server", type=Path, default=None, help="measure this velmora-server binary instead of building one")
    parser.add_argument("--compare", type=Path, default=None,
                        help="another velmora-server binary (an older build) measured beside it, route by route, in the same run")
    parser.add_argument("--compare-data-dir", type=Path, default=None,
                        help="the compared binary's own data directory, generated by it when missing (same sizes and seed), so "
                             "an older build reads a file of its own schema; by default both share one")
    parser.add_argument("--dockets", type=int, default=5000)
    parser.add_argument("--notes", type=int, default=100000)
    parser.add_argument("--attachments", type=int, default=20000)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--floor-runs", type=int, default=50)
    parser.add_argument("--server-cpus", default=None, help="taskset list for the server, e.g. 0-3")
    parser.add_argument("--client-cpus", default=None, help="taskset list for wrk, e.g. 4-7")
    parser.add_argument("--download-mib", type=int, default=1024, help="size of the large attachment (0: skip the download)")
    parser.add_argument("--search-rounds", type=int, default=30, help="rounds of each search paired with its statements")
    parser.add_argument("--search-only", action="store_true", help="only the searches paired with their statements")
    parser.add_argument("--reads-only", action="store_true",
                        help="only /health and note reads, each build in turn for --rounds rounds, with the server's processor time per request")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds of --reads-only")
    options = parser.parse_args()
    if options.client_cpus:
        CLIENT_PIN[:] = ["taskset", "-c", options.client_cpus]
    data_dir = (options.data_dir or options.build_dir / "clinic").resolve()
    data_dir.parent.mkdir(parents=True, exist_ok=True)

    binary, tools_dir = build(options.build_dir.resolve(), options.server.resolve() if options.server else None)
    generate(binary, tools_dir, data_dir, options)
    bench = json.loads((data_dir / "bench.json").read_text())
    # A clinic imported from ENEX (import_clinic.py) names searches for its
    # own words; the generated clinic's vocabulary is the one above.
    SEARCHES[:] = bench.get("searches", SEARCHES)
    data_dirs = {"this build": data_dir}
    if options.compare:
        data_dirs["compared"] = options.compare_data_dir.resolve() if options.compare_data_dir else data_dir
        if data_dirs["compared"] != data_dir:
            generate(options.compare.resolve(), tools_dir, data_dirs["compared"], options)
            other = json.loads((data_dirs["compared"] / "bench.json").read_text())
            if (other["admin_token"], other["nurse_token"], other["note_ids"]) != (bench["admin_token"], bench["nurse_token"], bench["note_ids"]):
                raise RuntimeError("%s was generated with other sizes or another seed" % data_dirs["compared"])
    admin, nurse = bench["admin_token"], bench["nurse_token"]

    if options.search_only:
        load_at_start = os.getloadavg()
        for index, (label, path) in enumerate([("this build", binary)] + ([("compared", options.compare.resolve())] if options.compare else [])):
            server = Server(path, data_dirs[label], options.build_dir / ("bench-server-%d.log" % index), options.server_cpus)
            try:
                results = paired_search("http://127.0.0.1:%d" % server.port, admin, tools_dir, data_dirs[label] / "server.db", options.search_rounds,
                                        options.server_cpus)
            finally:
                server.stop()
            print()
            print("==== %s" % label)
            print_paired(results, options.search_rounds)
        print("load average (1, 5, 15 min) at the start: %.2f %.2f %.2f; at the end: %.2f %.2f %.2f" % (load_at_start + os.getloadavg()))
        return

    if options.reads_only:
        load_at_start = os.getloadavg()
        scratch = tempfile.mkdtemp()
        servers = []
        try:
            fresh_tokens = [add_fresh_sessions(directory, admin) for directory in sorted(set(data_dirs.values()))][0]
            fresh_script = fresh_read_script(["/api/notes/" + note for note in bench["note_ids"]], fresh_tokens, wrk_threads(options.connections),
                                             scratch)
            for index, (label, path) in enumerate([("this build", binary)] + ([("compared", options.compare.resolve())] if options.compare else [])):
                servers.append((label, Server(path, data_dirs[label], options.build_dir / ("bench-server-%d.log" % index), options.server_cpus)))
            note_script = rotating_script(["/api/notes/" + note for note in bench["note_ids"]], scratch)
            paired_reads(options, servers, admin, note_script, fresh_script)
        finally:
            for _, server in servers:
                server.stop()
            shutil.rmtree(scratch, ignore_errors=True)
        print("load average (1, 5, 15 min) at the start: %.2f %.2f %.2f; at the end: %.2f %.2f %.2f" % (load_at_start + os.getloadavg()))
        return

    floors = {}
    output = subprocess.run([tools_dir / "fts_floor", data_dir / "server.db", str(options.floor_runs), "100"] +
                            [match_expression(q) for q in SEARCHES], check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        row = json.loads(line)
        floors[(row["expression"], row["form"])] = row

    # The docket list's statement on each binary's own file.
    docket_floors = {label: docket_list_floor(directory / "server.db", options.floor_runs) for label, directory in data_dirs.items()}

    large_ids = {label: add_large_attachment(directory, bench["note_ids"][0], options.download_mib)
                 for label, directory in data_dirs.items()} if options.download_mib else None

    # One server per binary, both on the data directory (only reads, and the
    # write step holds its own connection); each route runs on one and then
    # on the other, so both see the same machine.
    load_at_start = os.getloadavg()
    binaries = [("this build", binary)] + ([("compared", options.compare.resolve())] if options.compare else [])
    servers = []
    scratch = tempfile.mkdtemp()
    measured = {label: {"routes": [], "during_write": None, "download": None} for label, _ in binaries}

    def drain_all():
        # The other server may still be working off a loaded run's queue on
        # the same cores.
        for _, other in servers:
            wait_drained("http://127.0.0.1:%d" % other.port, admin)

    nginx_download = None
    try:
        for index, (label, path) in enumerate(binaries):
            servers.append((label, Server(path, data_dirs[label], options.build_dir / ("bench-server-%d.log" % index), options.server_cpus)))
        note_script = rotating_script(["/api/notes/" + note for note in bench["note_ids"]], scratch)
        routes = [
            ("GET /health", "/health", None, None),
            ("GET /api/notebooks (admin)", "/api/notebooks", admin, None),
            ("GET /api/notebooks (nurse)", "/api/notebooks", nurse, None),
            ("GET /api/notes/recent", "/api/notes/recent", admin, None),
            ("GET /api/notes/:id", "/", admin, note_script),
        ] + [("GET /api/search?q=" + q, "/api/search?q=" + q.replace(" ", "+"), admin, None) for q in SEARCHES]
        for name, path, token, script in routes:
            # A user's newer search replaces his running one (503 by design),
            # so searches are loaded with one connection.
            connections = min(options.connections, SEARCHES_PER_USER) if "/api/search" in path else options.connections
            for label, server in servers:
                base = "http://127.0.0.1:%d" % server.port
                drain_all()
                single = wrk(base + path, token, options.duration, 1, script)
                loaded = wrk(base + path, token, options.duration, connections, script)
                measured[label]["routes"].append((name, single, loaded))
                print("%-12s %-44s 1 conn: p50 %8.2f ms p99 %8.2f ms | %d conns: %9.0f req/s p50 %8.2f ms p99 %8.2f ms"
                      % (label, name, single["p50"], single["p99"], connections, loaded["rps"], loaded["p50"], loaded["p99"]),
                      file=sys.stderr)
        for label, server in servers:
            base = "http://127.0.0.1:%d" % server.port
            # Note reads while another connection holds a write transaction for 2 s.
            drain_all()
            started = threading.Event()
            holder = threading.Thread(target=hold_write_transaction, args=(data_dirs[label] / "server.db", 2.0, started))
            holder.start()
            started.wait()
            measured[label]["during_write"] = wrk(base + "/", admin, 2, 1, note_script)
            holder.join()
        for label, server in servers:
            drain_all()
            measured[label]["paired search"] = paired_search("http://127.0.0.1:%d" % server.port, admin, tools_dir,
                                                             data_dirs[label] / "server.db", options.search_rounds, options.server_cpus)
        if large_ids is not None:
            # Rounds that take turns (each server, then nginx), best of each:
            # a busy moment of the machine then costs every contender alike.
            nginx = Nginx(data_dir / "media", scratch, options.server_cpus)
            try:
                large_bytes = options.download_mib << 20
                for _ in range(3):
                    for label, server in servers:
                        base = "http://127.0.0.1:%d" % server.port
                        drain_all()
                        rate, growth = download("%s/api/attachments/%d" % (base, large_ids[label]), admin, large_bytes, server.process.pid,
                                                runs=1)
                        best = measured[label]["download"] or (0.0, 0)
                        measured[label]["download"] = (max(best[0], rate), max(best[1], growth))
                    rate, _ = download("http://127.0.0.1:%d/%s-%d" % (nginx.port, LARGE_NAME, options.download_mib), None, large_bytes, runs=1)
                    nginx_download = (max(nginx_download[0] if nginx_download else 0.0, rate), 0)
            finally:
                nginx.stop()
    finally:
        for _, server in servers:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print("data: %d dockets, %d notes, %d attachments; wrk %d s per run, 1 and %d connections; %d CPUs; server on CPUs %s, load on CPUs %s"
          % (options.dockets, options.notes, options.attachments, options.duration, options.connections, os.cpu_count(),
             options.server_cpus or "any", options.client_cpus or "any"))
    print("load average (1, 5, 15 min) at the start: %.2f %.2f %.2f; at the end: %.2f %.2f %.2f" % (load_at_start + os.getloadavg()))
    for label, _ in binaries:
        if len(binaries) > 1:
            print()
            print("==== %s" % (label if label != "compared" else "compared: %s" % options.compare))
        report(options, dict(floors, **{"docket list": docket_floors[label]}), measured[label], nginx_download)
    if len(binaries) > 1:
        side_by_side(options, docket_floors, measured)


# The docket list's statement as an administrator runs it (every docket, its
# owner's name and its live-note count, sorted by name), with the count read
# from the stored counts or computed per docket as older builds did.
DOCKET_LIST_SQL = ("SELECT nb.id, nb.name, nb.owner_user_id, u.display_name, nb.patient_canonical_key, nb.master_note_id, "
                   "nb.is_shared, nb.created_at, {count} FROM notebooks nb LEFT JOIN users u ON u.id = nb.owner_user_id "
                   "ORDER BY nb.name COLLATE NOCASE")
DOCKET_COUNTS = {
    "stored count": "COALESCE((SELECT c.n FROM notebook_note_counts c WHERE c.notebook_id = nb.id), 0)",
    "computed count": "(SELECT COUNT(*) FROM notes n WHERE n.notebook_id = nb.id AND n.is_deleted = 0)",
}


def docket_list_floor(db_path, runs):
    """p50 ms of the docket list's statement run bare (Python's sqlite3, every
    row fetched), per form of the count; a form the file lacks is left out."""
    floors = {}
    connection = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    try:
        for form, count in DOCKET_COUNTS.items():
            sql = DOCKET_LIST_SQL.format(count=count)
            try:
                connection.execute(sql).fetchall()
            except sqlite3.Error:
                continue
            times = []
            for _ in range(runs):
                start = time.perf_counter()
                connection.execute(sql).fetchall()
                times.append((time.perf_counter() - start) * 1000)
            floors[form] = sorted(times)[len(times) // 2]
    finally:
        connection.close()
    return floors


def docket_statement(docket_floors):
    """The form of the docket list's statement a build runs on its file (the
    stored count where the file keeps one) and its bare p50."""
    for form in DOCKET_COUNTS:
        if form in docket_floors:
            return form, docket_floors[form]
    return None, None


def side_by_side(options, docket_floors, measured):
    """The issue's read figures of both binaries, next to each other."""
    rows = []
    for label in ("compared", "this build"):
        by_name = {name: (single, loaded) for name, single, loaded in measured[label]["routes"]}
        form, floor = docket_statement(docket_floors[label])
        admin, nurse = (by_name["GET /api/notebooks (%s)" % who][0]["p50"] for who in ("admin", "nurse"))
        health, notes = by_name["GET /health"][1]["rps"], by_name["GET /api/notes/:id"][1]["rps"]
        rows.append((label, [
            ("docket list p50 ms, admin (1 conn)", "%.2f" % admin),
            ("docket list p50 ms, nurse (1 conn)", "%.2f" % nurse),
            ("docket list statement bare p50 ms", "%.2f (%s)" % (floor, form) if floor else "-"),
            ("docket list / statement (slower role)", "%.2f" % (max(admin, nurse) / floor) if floor else "-"),
            ("GET /health req/s (%d conns)" % options.connections, "%.0f" % health),
            ("GET /api/notes/:id req/s (%d conns)" % options.connections, "%.0f" % notes),
            ("note reads x /health", "%.2f" % (notes / health)),
            ("note reads p99 ms (%d conns)" % options.connections, "%.2f" % by_name["GET /api/notes/:id"][1]["p99"]),
        ]))
    print()
    print("side by side (targets: docket list < 15 ms and <= 2 x its statement; note reads >= 0.4 x /health):")
    print("%-44s %22s %22s" % ("figure", "compared (older)", "this build"))
    for index, (name, _) in enumerate(rows[0][1]):
        print("%-44s %22s %22s" % (name, rows[0][1][index][1], rows[1][1][index][1]))


def report(options, floors, measured, nginx_download):
    results = measured["routes"]
    by_name = {name: (single, loaded) for name, single, loaded in results}
    print()
    print("%-44s %10s %10s %10s | %10s %10s %10s" % ("route", "p50 ms", "p99 ms", "req/s", "p50 ms", "p99 ms", "req/s"))
    print("%-44s %32s | %32s" % ("", "one connection", "%d connections" % options.connections))
    for name, single, loaded in results:
        print("%-44s %10.2f %10.2f %10.0f | %10.2f %10.2f %10.0f" % (name, single["p50"], single["p99"], single["rps"], loaded["p50"],
                                                                     loaded["p99"], loaded["rps"]))
    print()
    print("search against its floor (one connection, p50):")
    print("%-24s %10s %10s %10s %8s %8s %6s" % ("query", "route ms", "bare ms", "stmt ms", "x bare", "x stmt", "<=1.2"))
    for q in SEARCHES:
        route = by_name["GET /api/search?q=" + q][0]["p50"]
        bare = floors[(match_expression(q), "bare")]["p50_ms"]
        statement = floors[(match_expression(q), "server")]["p50_ms"]
        print("%-24s %10.2f %10.2f %10.2f %8.2f %8.2f %6s" % (q, route, bare, statement, route / bare, route / statement,
                                                             "yes" if route <= 1.2 * statement else "NO"))
    if measured.get("paired search"):
        print_paired(measured["paired search"], options.search_rounds)
    health = by_name["GET /health"][1]["rps"]
    notes = by_name["GET /api/notes/:id"][1]["rps"]
    print()
    notes_p99 = by_name["GET /api/notes/:id"][1]["p99"]
    print("note reads: %.0f req/s = %.2f x GET /health (%.0f req/s), p99 %.2f ms; target >= 0.4 and p99 < 10 ms: %s"
          % (notes, notes / health, health, notes_p99, "yes" if notes >= 0.4 * health and notes_p99 < 10 else "NO"))
    during_write = measured["during_write"]
    print("note reads during a 2 s write transaction: p99 %.2f ms; target < 20 ms: %s"
          % (during_write["p99"], "yes" if during_write["p99"] < 20 else "NO"))
    for who in ("admin", "nurse"):
        dockets = by_name["GET /api/notebooks (%s)" % who][0]["p50"]
        print("docket list (%s, %d dockets): p50 %.2f ms; target < 15 ms: %s"
              % (who, options.dockets + 1, dockets, "yes" if dockets < 15 else "NO"))
    for form, floor in floors.get("docket list", {}).items():
        print("  docket list statement run bare (%s): p50 %.2f ms; admin route = %.2f x it, nurse route = %.2f x it"
              % (form, floor, by_name["GET /api/notebooks (admin)"][0]["p50"] / floor, by_name["GET /api/notebooks (nurse)"][0]["p50"] / floor))
    form, floor = docket_statement(floors.get("docket list", {}))
    if floor:
        slowest = max(by_name["GET /api/notebooks (%s)" % who][0]["p50"] for who in ("admin", "nurse"))
        print("  docket list against the statement this build runs (%s): %.2f x; target <= 2: %s"
              % (form, slowest / floor, "yes" if slowest <= 2 * floor else "NO"))
    recent = by_name["GET /api/notes/recent"][0]["p50"]
    print("recent notes: p50 %.2f ms; target < 8 ms: %s" % (recent, "yes" if recent < 8 else "NO"))
    if measured["download"] is not None:
        (velmora_rate, growth_kib), (nginx_rate, _) = measured["download"], nginx_download
        print("%d MiB attachment download (best of 3, curl): %.0f MiB/s = %.2f x nginx (%.0f MiB/s); target >= 0.8: %s"
              % (options.download_mib, velmora_rate, velmora_rate / nginx_rate, nginx_rate, "yes" if velmora_rate >= 0.8 * nginx_rate else "NO"))
        print("  server resident-set growth during the download: %.1f MiB; target flat (< 32 MiB): %s"
              % (growth_kib / 1024.0, "yes" if growth_kib < 32 * 1024 else "NO"))

if __name__ == "__main__":
    main()
