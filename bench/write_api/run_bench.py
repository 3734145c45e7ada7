#!/usr/bin/env python3
"""Write-API benchmark on the read-API benchmark's generated clinic (100,000
notes in 5,000 dockets), with a Release velmora-server. Server and load
generators run on separate cores (--server-cpus, --client-cpus; taskset).

Measures:
  POST /api/notes: creates per second at --connections writers (wrk)
  PATCH /api/notes/:id p50/p99 at --connections writers (target: p99 <=
    3 x p50), with GET /api/notes/:id p99 on one connection at the same
    time, against the same GET p99 with the server idle (target: loaded <=
    3 x idle). These run in --rounds paired rounds: an idle window (once
    the server has settled from the writes before it: no processor time and
    no disk writes to speak of), then the same window beside the writers,
    in turn, so a machine that grows busier or quieter during the run moves
    both sides alike; each round's ratio is printed, and the figures are
    the medians of the rounds' figures. The load average is taken before
    and after every window. The reading connection has the last client CPU
    to itself (--reader-cpus picks others) at nice -10 where the bench may
    raise it, so its figure is the server's answer, not its own client's
    wait for a processor.
  Before the rounds, how the kernel places a woken thread on the server's
    processors (read_api/wake_placement.cpp): where it keeps a woken
    request thread beside a busy one while the other processor idles, the
    read's tail beside the writers includes that wait.
  note.updated delivery p50/p99 to --readers WebSocket connections of
    --readers users who may read the note (target p99 < 50 ms), timed from
    the moment the PATCH is sent
  --small-uploads attachment uploads of 1 KiB each (distinct content) at
    --connections writers: uploads per second
  one --upload-mb attachment upload (curl, multipart streamed from disk)
    against the floor sha256sum + cp of the same file (target: >= 0.5 x the
    floor's throughput), and the server's resident memory before and its
    peak after (target: flat)

Every reply is counted by status; a reply other than 200 is shown with its
body and fails the run after the figures are printed. Writes go to a copy
of the clinic (files hard-linked, server.db copied), removed at the end, so
runs start alike and the read benchmark's clinic stays as generated.

Usage (from the repository root):
  bench/write_api/run_bench.py [--build-dir build-bench-read] [--server BINARY] [--duration S] [--connections N]
                               [--rounds N] [--beside-writers-only] [--patch-rate R]
                               [--readers N] [--updates N] [--small-uploads N] [--upload-mb N]
                               [--server-cpus LIST --client-cpus LIST] [--reader-cpus LIST]

  --beside-writers-only measures the paired GET / PATCH rounds alone.
  --patch-rate R paces the writers to R PATCH/s in all (each waits between
  requests): a faster build serves more edits a second to 16 writers
  that never pause, so its reads meet more work; at a set rate two builds
  are compared at the same work.
  --reader-cpus LIST places the paired rounds' GET reader (default: the
  last of --client-cpus, the writers keeping the rest).
  With `taskset -c 6,7` and no CPU lists the server gets 6 and the load 7.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import re
import resource
import selectors
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "read_api"))
import run_bench as read_api  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
BOUNDARY = "velmorabenchboundary"

# Counts every reply by status, keeps the first body of each status, and
# (when `limit` is set) stops after that many replies; with one wrk thread
# that is an exact count, and the rate is taken between the first request
# and the last counted reply rather than over wrk's whole duration.
LUA_COMMON = r"""
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } velmora_timespec;
int clock_gettime(int clock, velmora_timespec* out);
int kill(int pid, int sig);
int getpid(void);
]]
local function now()
  local t = ffi.new("velmora_timespec")
  ffi.C.clock_gettime(1, t)
  return tonumber(t.tv_sec) + tonumber(t.tv_nsec) * 1e-9
end
local limit = %(limit)d
statuses = {}
bodies = {}
answered = 0
first_sent = 0
last_answer = 0
local started = false
local function first_request()
  if not started then
    started = true
    first_sent = now()
  end
end
response = function(status, headers, body)
  if limit > 0 and answered >= limit then return end
  answered = answered + 1
  last_answer = now()
  local key = tostring(status)
  statuses[key] = (statuses[key] or 0) + 1
  if status ~= 200 and bodies[key] == nil then bodies[key] = string.sub(body, 1, 300) end
  if limit > 0 and answered >= limit then
    wrk.thread:stop()
    ffi.C.kill(ffi.C.getpid(), 2)
  end
end
local threads = {}
setup = function(thread)
  thread:set("thread_number", #threads)
  table.insert(threads, thread)
end
done = function(summary, latency, requests)
  local statuses, bodies, total, first, last = {}, {}, 0, nil, 0
  for _, thread in ipairs(threads) do
    for key, count in pairs(thread:get("statuses")) do statuses[key] = (statuses[key] or 0) + count end
    for key, body in pairs(thread:get("bodies")) do bodies[key] = body end
    total = total + thread:get("answered")
    local sent = thread:get("first_sent")
    if first == nil or sent < first then first = sent end
    last = math.max(last, thread:get("last_answer"))
  end
  io.write(string.format("\nVELMORA answered %%d %%.6f\n", total, last - (first or last)))
  for key, count in pairs(statuses) do io.write("VELMORA status " .. key .. " " .. count .. "\n") end
  for key, body in pairs(bodies) do io.write("VELMORA body " .. key .. " " .. (body:gsub("[\r\n]", " ")) .. "\n") end
end
"""


def lua_script(directory, name, body, limit=0):
    path = Path(directory) / name
    path.write_text(LUA_COMMON % {"limit": limit} + body)
    return str(path)


def get_script(directory, note_ids):
    return lua_script(directory, "get.lua", """
local notes = {%s}
local n = 0
request = function()
  first_request()
  n = n + 1
  return wrk.format("GET", "/api/notes/" .. notes[n %% #notes + 1])
end
""" % ",".join(json.dumps(i) for i in note_ids))


def create_script(directory, notebook_ids):
    return lua_script(directory, "create.lua", """
local dockets = {%s}
local n = 0
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
request = function()
  first_request()
  n = n + 1
  local body = string.format('{"notebook_id":%%d,"title":"bench note %%d-%%d","body":"Blood pressure 130/85, follow up in two weeks.\\\\n\\\\n- continue ramipril\\\\n- recheck potassium","tags":["bench","follow-up"]}',
    dockets[n %% #dockets + 1], thread_number, n)
  return wrk.format(nil, "/api/notes", nil, body)
end
""" % ",".join(str(i) for i in notebook_ids))


def patch_script(directory, note_ids, pause_ms=0):
    """`pause_ms` > 0: each writer waits that long before every request
    (wrk's delay hook), so the writers together send at a set rate."""
    return lua_script(directory, "patch.lua", """
local notes = {%s}
local pause_ms = %d
if pause_ms > 0 then
  delay = function() return pause_ms end
end
local n = 0
wrk.method = "PATCH"
wrk.headers["Content-Type"] = "application/json"
request = function()
  first_request()
  n = n + 1
  local note = notes[(n * 4 + thread_number) %% #notes + 1]
  local body = string.format('{"title":"edited %%d-%%d","body":"Revised plan %%d: continue medication, recheck in a month.","tags":["reviewed"]}',
    thread_number, n, n)
  return wrk.format(nil, "/api/notes/" .. note, nil, body)
end
""" % (",".join(json.dumps(i) for i in note_ids), pause_ms))


def small_upload_script(directory, note_ids, count):
    # Distinct content per upload, as real scans are: each one is a new blob.
    return lua_script(directory, "upload.lua", """
local notes = {%s}
local n = 0
local filler = string.rep("x", 1024 - 24)
wrk.method = "POST"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=%s"
request = function()
  first_request()
  n = n + 1
  local content = string.format("%%-24s", thread_number .. ":" .. n) .. filler
  local body = "--%s\\r\\nContent-Disposition: form-data; name=\\"file\\"; filename=\\"scan.txt\\"\\r\\n"
    .. "Content-Type: text/plain\\r\\n\\r\\n" .. content .. "\\r\\n--%s--\\r\\n"
  return wrk.format(nil, "/api/notes/" .. notes[n %% #notes + 1] .. "/attachments", nil, body)
end
""" % (",".join(json.dumps(i) for i in note_ids), BOUNDARY, BOUNDARY, BOUNDARY), limit=count)


FAILURES = []


def wrk(url, token, duration, connections, script, threads=None, name="", place=()):
    """wrk with the counting script; its figures plus the count by status.
    `place` goes before wrk (taskset, nice)."""
    threads = threads or min(connections, 4)
    command = list(place) + ["wrk", "-t", str(threads), "-c", str(connections), "-d", "%ds" % duration, "--latency",
                                     "--timeout", "30s", "-H", "Authorization: Bearer " + token, "-s", script, url]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    latency = {}
    for percent, value, unit in re.findall(r"^\s+(50|99)%\s+([\d.]+)(us|ms|s)\s*$", output, re.M):
        latency[percent] = float(value) * read_api.UNITS[unit]
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    statuses, bodies, answered, seconds = {}, {}, 0, 0.0
    for line in output.splitlines():
        words = line.split(" ", 3)
        if words[0] != "VELMORA":
            continue
        if words[1] == "answered":
            answered, seconds = int(words[2]), float(words[3])
        elif words[1] == "status":
            statuses[words[2]] = int(words[3])
        elif words[1] == "body":
            bodies[words[2]] = words[3] if len(words) > 3 else ""
    others = {status: count for status, count in statuses.items() if status != "200"}
    if others:
        FAILURES.append("%s: %s; first body of each: %s" % (name, others, bodies))
    return {"rps": rate, "p50": latency.get("50"), "p99": latency.get("99"), "answered": answered, "ok": statuses.get("200", 0),
            "seconds": seconds}


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else float("nan")


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def load_text():
    return "%.1f" % os.getloadavg()[0]


# How much higher than the writers' load generator the measured reader runs
# where it may (root, or a nice limit that allows it).
READER_NICENESS = -10


def may_raise_priority(steps):
    try:
        soft, _ = resource.getrlimit(resource.RLIMIT_NICE)
    except (AttributeError, OSError):
        soft = 0
    return os.geteuid() == 0 or soft >= 20 + steps


def load_placement(options):
    """Where the paired rounds' two load generators run: (reader, writers),
    each a command prefix. The reader stands for one colleague at his own
    workstation, so his client's wait for a processor is no part of the
    server's answer; inside the server the idle read took 0.3 ms at p99
    while a reader sharing the writers' processors (or meeting other work
    there) measured 2 ms. He gets the last client processor to himself
    when there are two or more, and runs above other work where the bench
    may raise him; where one processor is all there is, the writers run
    below him instead."""
    client = sorted(parse_cpu_list(options.client_cpus))
    reader = parse_cpu_list(options.reader_cpus) if options.reader_cpus else set(client[-1:])
    writers = [cpu for cpu in client if cpu not in reader]
    pin = lambda cpus: ["taskset", "-c", ",".join(map(str, sorted(cpus)))]
    reader_place = pin(reader)
    if may_raise_priority(-READER_NICENESS):
        reader_place = ["nice", "-n", str(READER_NICENESS)] + reader_place
    if writers:
        return reader_place, pin(writers)
    return reader_place, ["nice", "-n", str(-READER_NICENESS)] + pin(client)


def processor_and_disk(pid):
    """The process's processor time in clock ticks and the bytes it has sent to the disk."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    written = 0
    for line in Path("/proc/%d/io" % pid).read_text().splitlines():
        if line.startswith("write_bytes:"):
            written = int(line.split()[1])
    return ticks, written


QUIET_WINDOW_S = 0.5
QUIET_WINDOWS = 3
# At most this much work in a window still counts as quiet: a tick of
# processor time, and a few pages to the disk.
QUIET_TICKS = 1
QUIET_BYTES = 64 * 1024


def wait_server_quiet(pid, timeout=60):
    """Waits until the server has done next to nothing for QUIET_WINDOWS
    windows in a row. A write window leaves a WAL checkpoint and flushes
    behind it: without the wait they run into the next idle window, whose
    reads then are not idle. Returns False when the time ran out."""
    deadline = time.time() + timeout
    quiet = 0
    before = processor_and_disk(pid)
    while time.time() < deadline:
        time.sleep(QUIET_WINDOW_S)
        now = processor_and_disk(pid)
        quiet = quiet + 1 if now[0] - before[0] <= QUIET_TICKS and now[1] - before[1] <= QUIET_BYTES else 0
        before = now
        if quiet >= QUIET_WINDOWS:
            return True
    return False


def paired_rounds(base, admin, gets, patching, options, server_pid):
    """--rounds of (GET alone, GET beside --connections PATCH writers),
    after one unmeasured window of both: the copied database starts cold.
    The GET reader and the writers run apart (load_placement)."""
    reader_place, writers_place = load_placement(options)

    def read(name):
        return wrk(base + "/", admin, options.duration, 1, gets, name=name, place=reader_place)

    def write(name):
        return wrk(base + "/", admin, options.duration, options.connections, patching, name=name, place=writers_place)

    read_api.wait_drained(base, admin)
    warming = threading.Thread(target=lambda: read("GET, warming"))
    warming.start()
    write("PATCH, warming")
    warming.join()
    rounds = []
    for _ in range(options.rounds):
        pair = {}
        read_api.wait_drained(base, admin)
        pair["settled"] = wait_server_quiet(server_pid)
        pair["idle"] = read("GET idle")
        pair["idle_load"] = load_text()
        read_api.wait_drained(base, admin)
        loaded = {}
        reader = threading.Thread(target=lambda: loaded.update(read("GET beside PATCH")))
        reader.start()
        pair["patches"] = write("PATCH /api/notes/:id")
        reader.join()
        pair["loaded"] = loaded
        pair["loaded_load"] = load_text()
        rounds.append(pair)
    return rounds


def kib(pid, field):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (field, pid))


def copy_clinic(source, target):
    """A working copy: files hard-linked (the server replaces files, never
    rewrites them in place), the database copied."""
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    for folder in ("notes", "media"):
        subprocess.run(["cp", "-al", source / folder, target / folder], check=True)
    (target / "backups").mkdir()
    for name in ("server.db", "server.db-wal", "bench.json"):
        if (source / name).exists():
            shutil.copyfile(source / name, target / name)
    # Written out before the server starts: otherwise the first checkpoint
    # under load also pays for flushing the copied database.
    os.sync()


def add_readers(data_dir, notebook_id, count):
    """`count` nurses, each with a session and a read grant on the docket."""
    tokens = []
    with sqlite3.connect(data_dir / "server.db") as db:
        for n in range(count):
            user_id = "00000000-0000-4000-9000-%012d" % n
            token = base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("=")
            db.execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?, ?, ?, 'nurse', 'not-a-hash')",
                       (user_id, "reader%d@clinic.test" % n, "Reader %d" % n))
            db.execute("INSERT INTO sessions (token, user_id, expires_at) VALUES (?, ?, '2200-01-01T00:00:00+00:00')",
                       (hashlib.sha256(token.encode()).hexdigest(), user_id))
            db.execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (?, ?, 'read')", (notebook_id, user_id))
            tokens.append(token)
    db.close()
    return tokens


class Reader:
    """A bare WebSocket client: handshake, then unmasked server frames."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /api/realtime?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (token, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("realtime handshake closed")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("realtime handshake refused: %r" % head[:200])
        self.buffer = head.split(b"\r\n\r\n", 1)[1]
        self.sock.setblocking(False)

    def frames(self):
        while len(self.buffer) >= 2:
            length = self.buffer[1] & 0x7F
            offset = 2
            if length == 126:
                if len(self.buffer) < 4:
                    return
                length, offset = int.from_bytes(self.buffer[2:4], "big"), 4
            elif length == 127:
                if len(self.buffer) < 10:
                    return
                length, offset = int.from_bytes(self.buffer[2:10], "big"), 10
            if len(self.buffer) < offset + length:
                return
            opcode = self.buffer[0] & 0x0F
            payload = self.buffer[offset:offset + length]
            self.buffer = self.buffer[offset + length:]
            if opcode == 1:
                yield payload


def delivery(port, tokens, updates, note_id, editor_token):
    """PATCHes the note `updates` times, 20 ms apart; every connection times
    each note.updated from the moment its PATCH was sent."""
    clients = [Reader(port, token) for token in tokens]
    selector = selectors.DefaultSelector()
    for client in clients:
        selector.register(client.sock, selectors.EVENT_READ, client)
    sent = {}
    received = []
    done = threading.Event()

    def receive():
        while not done.is_set():
            for key, _ in selector.select(0.1):
                client = key.data
                try:
                    chunk = client.sock.recv(65536)
                except BlockingIOError:
                    continue
                at = time.perf_counter()
                client.buffer += chunk
                for payload in client.frames():
                    message = json.loads(payload)
                    if message.get("type") == "note.updated" and message.get("title", "").startswith("delivery "):
                        received.append((message["title"], at))

    thread = threading.Thread(target=receive)
    thread.start()
    time.sleep(1.0)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"authorization": "Bearer " + editor_token, "content-type": "application/json"}
    for n in range(updates):
        title = "delivery %d" % n
        sent[title] = time.perf_counter()
        connection.request("PATCH", "/api/notes/" + note_id, json.dumps({"title": title}), headers)
        reply = connection.getresponse()
        body = reply.read()
        if reply.status != 200:
            FAILURES.append("PATCH for delivery: %d %s" % (reply.status, body[:300]))
        time.sleep(0.02)
    deadline = time.time() + 10
    while len(received) < len(clients) * updates and time.time() < deadline:
        time.sleep(0.05)
    done.set()
    thread.join()
    for client in clients:
        client.sock.close()
    latencies = [(at - sent[title]) * 1000 for title, at in received]
    return {"p50": percentile(latencies, 0.5), "p99": percentile(latencies, 0.99), "max": max(latencies, default=float("nan")),
            "received": len(latencies), "expected": len(clients) * updates}


def timed(command):
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def big_upload(binary, data_dir, log_path, server_cpus, token, note_id, size_mb):
    source = data_dir / "bench-upload.bin"
    digest = hashlib.sha256()
    with open(source, "wb") as out:
        for _ in range(size_mb):
            block = os.urandom(1 << 20)
            digest.update(block)
            out.write(block)
    # The floor: hash the file and copy it beside where the blob will land.
    copy_target = data_dir / "media" / ".bench-copy"
    sha = timed(["sha256sum", source])
    copy = timed(["cp", source, copy_target])
    copy_target.unlink()
    # A fresh process, so its peak resident size is this upload's.
    server = read_api.Server(binary, data_dir, log_path, server_cpus)
    try:
        url = "http://127.0.0.1:%d/api/notes/%s/attachments" % (server.port, note_id)
        time.sleep(0.5)
        before = kib(server.process.pid, "VmRSS")
        started = time.perf_counter()
        reply = subprocess.run(["curl", "-sS", "-H", "Authorization: Bearer " + token, "-w", "\n%{http_code}",
                                "-F", "file=@%s;type=application/octet-stream" % source, url],
                               check=True, capture_output=True, text=True).stdout
        seconds = time.perf_counter() - started
        peak = kib(server.process.pid, "VmHWM")
    finally:
        server.stop()
    body, status = reply.rsplit("\n", 1)
    if status != "200" or json.loads(body).get("hash") != digest.hexdigest():
        FAILURES.append("%d MB upload: %s %s" % (size_mb, status, body[:300]))
    source.unlink()
    return {"mb": size_mb, "seconds": seconds, "sha": sha, "cp": copy, "before_mb": before / 1024, "peak_mb": peak / 1024}


def wake_placement(tools_dir, options):
    """The probe's lines on how the kernel places a woken thread on the
    server's processors (read_api/wake_placement.cpp), a line saying why
    when the probe fails, or None where the server has one processor. Where
    the machine shows no shared cache a woken request thread waits beside a
    busy one while the other processor idles, and the read's tail beside
    the writers carries that wait."""
    server = sorted(parse_cpu_list(options.server_cpus))
    client = sorted(parse_cpu_list(options.client_cpus))
    if len(server) < 2 or not client:
        return None
    try:
        probe = subprocess.run([str(tools_dir / "wake_placement"), str(server[0]), str(server[1]), str(client[0]), "1000"],
                               capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "wake placement: the probe did not finish within 120 s"
    if probe.returncode != 0:
        return "wake placement: the probe failed: %s" % (probe.stderr.strip() or "exit status %d" % probe.returncode)
    return probe.stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench-read",
                        help="the read-API benchmark's build folder: its Release server, tools and clinic")
    parser.add_argument("--server", type=Path, default=None,
                        help="a velmora-server to measure instead of the Release build made here (e.g. an older build)")
    parser.add_argument("--dockets", type=int, default=5000)
    parser.add_argument("--notes", type=int, default=100000)
    parser.add_argument("--attachments", type=int, default=20000)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=4, help="idle / beside-the-writers pairs")
    parser.add_argument("--patch-rate", type=int, default=0,
                        help="PATCH/s the writers send in all (each pauses between requests); 0: as fast as answered")
    parser.add_argument("--beside-writers-only", action="store_true", help="only the paired GET / PATCH rounds")
    parser.add_argument("--readers", type=int, default=100)
    parser.add_argument("--updates", type=int, default=200)
    parser.add_argument("--small-uploads", type=int, default=1000)
    parser.add_argument("--upload-mb", type=int, default=1024)
    # By default the first half of the processors this script may use
    # serves, the rest loads.
    allowed = sorted(os.sched_getaffinity(0))
    half = max(1, len(allowed) // 2)
    parser.add_argument("--server-cpus", default=",".join(map(str, allowed[:half])), help="taskset list for the server")
    parser.add_argument("--client-cpus", default=",".join(map(str, allowed[half:] or allowed)), help="taskset list for the load")
    parser.add_argument("--reader-cpus", default=None,
                        help="taskset list for the paired rounds' GET reader (default: the last client CPU, kept from the writers)")
    options = parser.parse_args()
    build_dir = options.build_dir.resolve()
    build_dir.mkdir(parents=True, exist_ok=True)

    binary, tools_dir = read_api.build(build_dir, options.server.resolve() if options.server else None)
    clinic = build_dir / "clinic"
    read_api.generate(binary, tools_dir, clinic, options)
    # A folder of this run's own: two runs from one build folder would
    # otherwise remove each other's copy.
    work = Path(tempfile.mkdtemp(prefix="write-run-", dir=build_dir))
    copy_clinic(clinic, work)
    placement = wake_placement(tools_dir, options)
    # The load, this script's own sockets included, runs on the client cores.
    os.sched_setaffinity(0, parse_cpu_list(options.client_cpus))

    bench = json.loads((work / "bench.json").read_text())
    admin = bench["admin_token"]
    with sqlite3.connect(work / "server.db") as db:
        notebook_ids = [row[0] for row in db.execute("SELECT id FROM notebooks ORDER BY id LIMIT 500")]
        # Live notes only: a soft-deleted note answers 404 to PATCH (and to
        # an upload) by design.
        note_ids = [row[0] for row in db.execute("SELECT id FROM notes WHERE is_deleted = 0 AND rowid % 50 = 0 ORDER BY rowid")]
        notes_before = db.execute("SELECT COUNT(*) FROM notes").fetchone()[0]
        attachments_before = db.execute("SELECT COUNT(*) FROM attachments").fetchone()[0]
        delivery_note, delivery_docket = db.execute(
            "SELECT id, notebook_id FROM notes WHERE is_deleted = 0 AND rowid % 50 = 1 ORDER BY rowid LIMIT 1").fetchone()
    db.close()
    reader_tokens = add_readers(work, delivery_docket, options.readers)

    log_path = build_dir / "write-bench-server.log"
    load_at_start = os.getloadavg()
    server = read_api.Server(binary, work, log_path, options.server_cpus)
    base = "http://127.0.0.1:%d" % server.port
    n = options.connections
    try:
        gets = get_script(work, note_ids)
        pause_ms = round(n * 1000 / options.patch_rate) if options.patch_rate else 0
        patching = patch_script(work, note_ids, pause_ms)
        rounds = paired_rounds(base, admin, gets, patching, options, server.process.pid)

        if not options.beside_writers_only:
            read_api.wait_drained(base, admin)
            creates = wrk(base + "/", admin, options.duration, n, create_script(work, notebook_ids), name="POST /api/notes")

            read_api.wait_drained(base, admin)
            # One wrk thread, so the count of replies is exact.
            small = wrk(base + "/", admin, 600, n, small_upload_script(work, note_ids, options.small_uploads), threads=1,
                        name="small uploads")

            read_api.wait_drained(base, admin)
            deliveries = delivery(server.port, reader_tokens, options.updates, delivery_note, admin)
    finally:
        server.stop()
    with sqlite3.connect(work / "server.db") as db:
        notes_added = db.execute("SELECT COUNT(*) FROM notes").fetchone()[0] - notes_before
        attachments_added = db.execute("SELECT COUNT(*) FROM attachments").fetchone()[0] - attachments_before
    db.close()
    big = None
    if options.upload_mb and not options.beside_writers_only:
        big = big_upload(binary, work, log_path, options.server_cpus, admin, note_ids[1], options.upload_mb)
    shutil.rmtree(work, ignore_errors=True)

    print()
    reader_place, writers_place = load_placement(options)
    print("data: %d notes in %d dockets at the start; wrk %d s per run; %d writers; server on CPUs %s, load on CPUs %s "
          "(paired rounds: GET reader %s, writers %s)"
          % (notes_before, options.dockets, options.duration, n, options.server_cpus, options.client_cpus, " ".join(reader_place),
             " ".join(writers_place)))
    if options.patch_rate:
        print("writers paced: each pauses %d ms before a request, for %d PATCH/s in all at most"
              % (round(n * 1000 / options.patch_rate), options.patch_rate))
    print("server %s; load average (1, 5, 15 min) at the start: %.2f %.2f %.2f; at the end: %.2f %.2f %.2f"
          % ((binary,) + load_at_start + os.getloadavg()))
    if placement:
        print(placement)
    print()
    print("%-56s %14s %12s  %s" % ("figure", "value", "target", "met"))

    def row(name, value, target="-", met=None):
        print("%-56s %14s %12s  %s" % (name, value, target, "-" if met is None else ("yes" if met else "NO")))

    for index, pair in enumerate(rounds):
        print("round %d: GET p99 idle %.2f ms (load %s), beside the writers %.2f ms (load %s): ratio %.2f; "
              "PATCH p50 %.2f ms, p99 %.2f ms: ratio %.2f%s"
              % (index + 1, pair["idle"]["p99"], pair["idle_load"], pair["loaded"]["p99"], pair["loaded_load"],
                 pair["loaded"]["p99"] / pair["idle"]["p99"], pair["patches"]["p50"], pair["patches"]["p99"],
                 pair["patches"]["p99"] / pair["patches"]["p50"],
                 "" if pair["settled"] else " (the server had not settled before its idle window)"))
    print()
    idle_p99 = median([pair["idle"]["p99"] for pair in rounds])
    loaded_p99 = median([pair["loaded"]["p99"] for pair in rounds])
    patch_p50 = median([pair["patches"]["p50"] for pair in rounds])
    patch_p99 = median([pair["patches"]["p99"] for pair in rounds])
    ratio = loaded_p99 / idle_p99
    row("PATCH /api/notes/:id req/s (%d writers), median of %d rounds" % (n, len(rounds)),
        "%.0f" % median([pair["patches"]["rps"] for pair in rounds]))
    row("  p50 ms", "%.2f" % patch_p50)
    row("  p99 ms", "%.2f" % patch_p99, "<= %.2f" % (3 * patch_p50), patch_p99 <= 3 * patch_p50)
    row("  p99 / p50", "%.2f" % (patch_p99 / patch_p50), "<= 3", patch_p99 <= 3 * patch_p50)
    row("GET /api/notes/:id p99 ms, idle (1 conn)", "%.2f" % idle_p99)
    row("GET /api/notes/:id p99 ms, beside the writers (1 conn)", "%.2f" % loaded_p99, "<= %.2f" % (3 * idle_p99), ratio <= 3)
    row("  ratio beside writers / idle", "%.2f" % ratio, "<= 3", ratio <= 3)
    row("  rounds' ratios, lowest / highest", "%.2f / %.2f" % (min(pair["loaded"]["p99"] / pair["idle"]["p99"] for pair in rounds),
                                                           max(pair["loaded"]["p99"] / pair["idle"]["p99"] for pair in rounds)))
    if options.beside_writers_only:
        report_failures()
        return
    row("POST /api/notes creates/s (%d writers)" % n, "%.0f" % creates["rps"])
    row("  p50 / p99 ms", "%.2f / %.2f" % (creates["p50"], creates["p99"]))
    row("  answered 200 / rows added (wrk cuts its last requests)", "%d / %d" % (creates["ok"], notes_added))
    row("note.updated delivery p50 ms (%d readers)" % options.readers, "%.2f" % deliveries["p50"])
    row("note.updated delivery p99 ms (%d readers)" % options.readers, "%.2f" % deliveries["p99"], "< 50", deliveries["p99"] < 50)
    row("  max ms", "%.2f" % deliveries["max"])
    row("  deliveries received / expected", "%d / %d" % (deliveries["received"], deliveries["expected"]), "all",
        deliveries["received"] == deliveries["expected"])
    row("%d small uploads (1 KiB, %d writers): uploads/s" % (small["answered"], n), "%.0f" % (small["answered"] / small["seconds"]))
    row("  answered 200 / rows added", "%d / %d" % (small["ok"], attachments_added))
    if big:
        floor_seconds = big["sha"] + big["cp"]
        ratio = floor_seconds / big["seconds"]
        growth = big["peak_mb"] - big["before_mb"]
        row("%d MiB upload s" % big["mb"], "%.2f" % big["seconds"])
        row("  upload MiB/s", "%.0f" % (big["mb"] / big["seconds"]))
        row("  floor: sha256sum s + cp s", "%.2f + %.2f" % (big["sha"], big["cp"]))
        row("  floor MiB/s", "%.0f" % (big["mb"] / floor_seconds))
        row("  throughput / floor", "%.2f" % ratio, ">= 0.5", ratio >= 0.5)
        row("  server RSS before / peak MiB", "%.0f / %.0f" % (big["before_mb"], big["peak_mb"]))
        row("  peak growth MiB (file %d MiB)" % big["mb"], "%.1f" % growth, "< 32", growth < 32)
    report_failures()


def report_failures():
    if FAILURES:
        print()
        print("replies other than 200 (the figures above include them):")
        for failure in FAILURES:
            print("  " + failure)
        sys.exit(1)


def parse_cpu_list(text):
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


if __name__ == "__main__":
    main()
