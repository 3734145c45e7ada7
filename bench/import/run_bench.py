#!/usr/bin/env python3
"""End-to-end ENEX import through the real server's upload route.

For each generated export (bench/enex's generator: by default a 1 GiB file of
5,000 notes with attachments, and a text-only file of 100,000 notes) a fresh
server is started on an empty data directory with an administrator, pinned to
--cpus processors, and
  - the file is uploaded by curl to POST /api/admin/import-enex?job_id=...
    (multipart, field `file`), which answers when the import is done:
    seconds, notes/s, MB/s of the file;
  - meanwhile GET /api/admin/import-enex/jobs/<id> is polled every
    --poll-ms: how often the job's progress changed (the longest gap, from
    the first answer to the end);
  - the server's peak resident memory growth: its high-water mark (VmHWM,
    reset through /proc/<pid>/clear_refs before the upload) minus its
    resident memory (VmRSS) just before the upload, and the same from
    sampling VmRSS while it runs.
Targets: 1 GB in 27 s or less on 4 cores; memory growth 150 MB or less
whatever the size; progress updated at least every second; 100,000 text-only
notes in 40 s or less (2,500 notes/s or more) at a flat rate: the last tenth
of pass 2 at least 0.9 x the first tenth's rate. The WAL's peak size is printed, and the load average beside
each run.

--compare OLDER-BINARY runs every file on that build too, just before this
one, so both see the same machine; --time-limit S stops an import after S
seconds (an older build may take very long) and reports how far it got.
--busy N keeps N busy processes at normal priority on the server's
processors during each import (each ends with its import, and after
--time-limit or an hour at most): a busy machine that hits both builds
alike, whatever else the machine is doing. --rounds R repeats the whole
set R times (older, this, older, this, …) so load changes hit both.

Usage (from the repository root, after a Release build):
  bench/import/run_bench.py [--server build/server/velmora-server]
      [--generator build/bench/enex/velmora_enex_generate]
      [--runs 1024:5000,text:100000] [--cpus 4] [--work DIR]
      [--compare OLDER-BINARY] [--time-limit S] [--busy N] [--rounds R]
A run is SIZE_MIB:NOTES (attachments sized to fill SIZE_MIB), text:NOTES, or
attachment:SIZE_MIB (one note with one attachment of SIZE_MIB MiB, written
here: the memory an import needs for one large attachment).
"""

import argparse
import base64
import json
import os
import shutil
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

EMAIL = "bench@clinic.test"
PASSWORD = "admin password"


def status_field(pid, name):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(name + ":"):
            return int(line.split()[1]) * 1024
    return 0


def server_cpus(count):
    """The first `count` processors this process may use, as a taskset list:
    started under `taskset -c 2-7`, the server stays inside that set."""
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(str(cpu) for cpu in allowed[:count])


class Server(ServerProcess):
    def __init__(self, binary, data_dir, cpus):
        super().__init__(binary, data_dir, args=["--bootstrap-admin-email", EMAIL, "--bootstrap-admin-password", PASSWORD],
                         env={"VELMORA_WORKER_THREADS": str(cpus)} if cpus else None,
                         wrap=["taskset", "-c", server_cpus(cpus)] if cpus and shutil.which("taskset") else [])
        self.started()
        reply = self.request("POST", "/api/auth/login", {"email": EMAIL, "password": PASSWORD}, token=None)
        self.token = reply["token"]

    def request(self, method, path, body=None, token="self", timeout=30):
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["content-type"] = "application/json"
        if token == "self":
            headers["authorization"] = f"Bearer {self.token}"
        request = urllib.request.Request(self.url(path), data=data, headers=headers, method=method)
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read())

    def rss(self):
        return status_field(self.process.pid, "VmRSS")

    def peak(self):
        return status_field(self.process.pid, "VmHWM")

    def reset_peak(self):
        try:
            Path(f"/proc/{self.process.pid}/clear_refs").write_text("5")
            return True
        except OSError:
            return False

    def stop(self):
        super().stop(grace=60)


class Poller(threading.Thread):
    """Polls the job and samples the server's memory until told to stop."""

    def __init__(self, server, job_id, interval, wal_path):
        super().__init__(daemon=True)
        self.server, self.job_id, self.interval, self.wal_path = server, job_id, interval, wal_path
        self.max_wal = 0
        self.stop_event = threading.Event()
        self.changes = []  # (seconds since start, progress) whenever the progress differs from the last answer
        self.answers = 0
        self.failures = 0
        self.max_rss = 0
        self.start_time = time.perf_counter()

    def run(self):
        last = None
        while not self.stop_event.is_set():
            now = time.perf_counter() - self.start_time
            self.max_rss = max(self.max_rss, self.server.rss())
            try:
                self.max_wal = max(self.max_wal, self.wal_path.stat().st_size)
            except OSError:
                pass
            try:
                job = self.server.request("GET", f"/api/admin/import-enex/jobs/{self.job_id}", timeout=5)
                self.answers += 1
                progress = json.dumps([job.get("phase"), job.get("updated_at")], sort_keys=True)
                if progress != last:
                    self.changes.append((now, job.get("phase")))
                    last = progress
            except urllib.error.HTTPError as error:
                if error.code != 404 or self.answers > 0:  # 404 only before the upload registers the job
                    self.failures += 1
            except (urllib.error.URLError, OSError, ValueError):
                self.failures += 1
            self.stop_event.wait(self.interval)


def write_one_attachment(path, mebibytes):
    block = 3 << 20  # a multiple of 3: its base64 has no padding
    with open(path, "wb") as out:
        out.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<en-export><note><title>Regular Patient: Ann Bell</title>'
                  b'<content><![CDATA[<en-note>Ultrasound attached.</en-note>]]></content>'
                  b'<resource><data encoding="base64">\n')
        left = mebibytes << 20
        while left > 0:
            count = min(block, left)
            out.write(base64.encodebytes(os.urandom(count)))
            left -= count
        out.write(b"</data><mime>application/pdf</mime></resource></note></en-export>\n")


def generate(generator, work, recipe):
    kind, notes = recipe.split(":")
    path = work / f"export-{kind}-{notes}.enex"
    if kind == "attachment":
        if not path.exists():
            write_one_attachment(path, int(notes))
        return path, 1
    if not path.exists():
        command = [generator, "--notes", notes]
        command += ["--text-only", str(path), "0"] if kind == "text" else [str(path), kind]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return path, int(notes)


def start_busy(count, cpus, seconds):
    """`count` processes spinning at normal priority on the server's
    processors, each ending by itself after `seconds` at most."""
    wrap = ["taskset", "-c", server_cpus(cpus)] if cpus and shutil.which("taskset") else []
    return [subprocess.Popen(wrap + ["timeout", str(seconds), "yes"], stdout=subprocess.DEVNULL) for _ in range(count)]


def stop_busy(processes):
    for process in processes:
        if process.poll() is None:
            process.terminate()
        process.wait(timeout=30)


def run_import(binary, cpus, path, poll_seconds, work, time_limit=None, busy=0):
    data_dir = work / "data"
    shutil.rmtree(data_dir, ignore_errors=True)
    server = Server(binary, data_dir, cpus)
    spinners = []
    try:
        time.sleep(0.5)  # let start-up settle before the baseline
        baseline = server.rss()
        hwm_reset = server.reset_peak()
        job_id = f"bench-{os.getpid()}-{int(time.time())}"
        poller = Poller(server, job_id, poll_seconds, data_dir / "server.db-wal")
        poller.start()
        spinners = start_busy(busy, cpus, (time_limit or 3600) + 60)
        start = time.perf_counter()
        upload = subprocess.run(
            ["curl", "-s", "-S", "--max-time", str(time_limit or 3600), "-w", "\n%{http_code}",
             "-H", f"authorization: Bearer {server.token}",
             "-F", f"file=@{path};type=application/xml", "-F", "notebook_name=Bench import",
             server.url(f"/api/admin/import-enex?job_id={job_id}")],
            capture_output=True, text=True)
        seconds = time.perf_counter() - start
        load = os.getloadavg()
        stop_busy(spinners)
        time.sleep(poll_seconds * 2)  # one more answer, showing the end
        poller.stop_event.set()
        poller.join(timeout=10)
        body, _, status = upload.stdout.rpartition("\n")
        peak = server.peak() if hwm_reset else 0
        return {
            "status": status, "reply": body, "seconds": seconds, "baseline": baseline, "peak": peak,
            "sampled_peak": poller.max_rss, "hwm_reset": hwm_reset, "changes": poller.changes,
            "answers": poller.answers, "max_wal": poller.max_wal, "poll_failures": poller.failures, "curl_error": upload.stderr.strip(),
            "stopped": upload.returncode == 28, "load": load,
        }
    finally:
        stop_busy(spinners)
        server.stop()
        shutil.rmtree(data_dir, ignore_errors=True)


def tenth_rates(changes):
    """Notes per second over the first and the last tenth of pass 2, from the
    polled progress (the moments each count was first seen)."""
    points = [(t, phase["notes_processed"], phase["total"]) for t, phase in changes
              if (phase or {}).get("kind") == "pass2" and phase.get("total")]
    if len(points) < 3:
        return float("nan"), float("nan")
    total = points[-1][2]

    def rate(low, high):
        inside = [(t, n) for t, n, _ in points if low <= n <= high]
        if len(inside) < 2 or inside[-1][0] == inside[0][0]:
            return float("nan")
        return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])

    return rate(0, total / 10), rate(total * 9 / 10, total)


def pass2_progress(changes, seconds):
    """The last pass-2 count seen up to `seconds`, and the total."""
    seen = [(phase["notes_processed"], phase.get("total")) for t, phase in changes
            if t <= seconds and (phase or {}).get("kind") == "pass2" and "notes_processed" in phase]
    return seen[-1] if seen else (0, None)


def longest_gap(changes, seconds):
    """The longest time the job's progress stood still while the import ran,
    and the phase kinds on either side of it."""
    seen = [(t, (phase or {}).get("kind")) for t, phase in changes if t <= seconds] + [(seconds, "reply")]
    gaps = [(b[0] - a[0], a[1], b[1]) for a, b in zip(seen, seen[1:])]
    return max(gaps, default=(float("nan"), None, None))


def report_run(label, path, notes, r, time_limit):
    """Prints one import's figures; False when it failed (a run stopped at
    --time-limit is reported, not failed)."""
    size = path.stat().st_size
    load = "load average %.2f %.2f %.2f" % r["load"]
    first, last = tenth_rates(r["changes"])
    wal = f"WAL peak {r['max_wal'] / 1e6:.0f} MB"
    if r["stopped"]:
        done, total = pass2_progress(r["changes"], r["seconds"])
        print(f"{label:>6} {path.name:>24} {size / 1e6:>7.0f} {notes:>7} stopped at the {time_limit} s limit: pass 2 at {done} of "
              f"{total or notes} notes ({done / r['seconds']:.0f} notes/s overall); pass 2 notes/s: first tenth {first:.0f}; {wal}; {load}",
              flush=True)
        return True
    try:
        reply = json.loads(r["reply"])
    except ValueError:
        reply = {}
    if r["status"] != "200" or "notes_imported" not in reply:
        print(f"{label:>6} {path.name:>24} FAILED: HTTP {r['status']} {r['reply'][:300]} {r['curl_error']}")
        return False
    imported = reply["notes_imported"]
    growth = (r["peak"] - r["baseline"]) / 1e6 if r["hwm_reset"] else float("nan")
    sampled = (r["sampled_peak"] - r["baseline"]) / 1e6
    gap, gap_from, gap_to = longest_gap(r["changes"], r["seconds"])
    rate = imported / r["seconds"]
    print(f"{label:>6} {path.name:>24} {size / 1e6:>7.0f} {notes:>7} {imported:>8} {r['seconds']:>8.2f} "
          f"{rate:>8.0f} {size / 1e6 / r['seconds']:>7.1f} {growth:>14.1f} {sampled:>11.1f} "
          f"{gap:>23.2f} {len(r['changes']):>8}", flush=True)
    phases = []
    for _, phase in r["changes"]:
        kind = (phase or {}).get("kind")
        if kind and (not phases or phases[-1] != kind):
            phases.append(kind)
    ratio = last / first if first else float("nan")
    verdicts = ""
    if path.name.startswith("export-text-"):
        verdicts = (f"; ≥ 2,500 notes/s (100,000 in ≤ 40 s): {'yes' if rate >= 2500 else 'NO'}, "
                    f"last tenth ≥ 0.9 x first: {'yes' if ratio >= 0.9 else 'NO'}")
    elif path.name.startswith("export-1024-"):
        verdicts = f"; 1 GB in ≤ 27 s: {'yes' if r['seconds'] <= 27 else 'NO'}"
    print(f"{'':>31} pass 2 notes/s: first tenth {first:.0f}, last tenth {last:.0f} ({ratio:.2f}x); {wal}{verdicts}; {load}")
    print(f"{'':>31} longest gap from {gap_from} to {gap_to}; phases seen: {' → '.join(phases)}; "
          f"{r['answers']} status answers, "
          f"{r['poll_failures']} failed polls; errors in the reply: {reply.get('errors', [])[:3]}")
    return True


def upload_seconds(server, path, job_id):
    """One upload of `path` to the import route, timed from curl's start to
    the server's answer (the import is done when it answers)."""
    start = time.perf_counter()
    upload = subprocess.run(
        ["curl", "-s", "-S", "--max-time", "120", "-w", "\n%{http_code}", "-H", f"authorization: Bearer {server.token}",
         "-F", f"file=@{path};type=application/xml", "-F", "notebook_name=Bench import",
         server.url(f"/api/admin/import-enex?job_id={job_id}")], capture_output=True, text=True)
    seconds = time.perf_counter() - start
    body, _, status = upload.stdout.rpartition("\n")
    if status != "200":
        raise RuntimeError(f"{path.name}: HTTP {status} {body[:300]} {upload.stderr.strip()}")
    return seconds


def server_cpu_seconds(server):
    fields = Path(f"/proc/{server.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def small_imports(binaries, generator, work, cpus, rounds):
    """The imports a clinic does most: a two-note file and a one-note file with
    a 1 MiB PDF, each uploaded `rounds` times on one server per build, the
    builds in turn upload by upload (the order turns each round), so a busy
    moment hits both. Per build and file: median and best milliseconds, the
    server's processor time per upload, and this build's median over the
    other's."""
    files = [generate(generator, work, "text:2")[0], generate(generator, work, "attachment:1")[0]]
    servers = []
    data_dirs = []
    times = {(label, path.name): [] for label, _ in binaries for path in files}
    cpu = {(label, path.name): [] for label, _ in binaries for path in files}
    load_at_start = os.getloadavg()
    try:
        for index, (label, binary) in enumerate(binaries):
            data_dir = work / f"small-data-{index}"
            shutil.rmtree(data_dir, ignore_errors=True)
            data_dirs.append(data_dir)
            servers.append((label, Server(binary, data_dir, cpus)))
        time.sleep(0.5)
        for round_index in range(rounds):
            turn = servers[round_index % len(servers):] + servers[:round_index % len(servers)]
            for path in files:
                for label, server in turn:
                    before = server_cpu_seconds(server)
                    seconds = upload_seconds(server, path, f"small-{os.getpid()}-{round_index}-{path.stem}")
                    cpu[(label, path.name)].append(server_cpu_seconds(server) - before)
                    times[(label, path.name)].append(seconds)
    finally:
        for _, server in servers:
            server.stop()
        for data_dir in data_dirs:
            shutil.rmtree(data_dir, ignore_errors=True)

    def median(values):
        ordered = sorted(values)
        return ordered[len(ordered) // 2]

    print(f"small imports: {rounds} uploads of each file per build, the builds in turn; server on {cpus or 'all'} processors")
    print(f"{'build':>6} {'file':>28} {'median ms':>10} {'best ms':>8} {'cpu ms':>7}")
    for path in files:
        for label, _ in binaries:
            key = (label, path.name)
            print(f"{label:>6} {path.name:>28} {median(times[key]) * 1000:>10.1f} {min(times[key]) * 1000:>8.1f} "
                  f"{sum(cpu[key]) / len(cpu[key]) * 1000:>7.1f}")
        if len(binaries) > 1:
            this, older = median(times[("this", path.name)]), median(times[("older", path.name)])
            print(f"{'':>6} {path.name:>28} this build / older: {this / older:.2f} x (goal <= 1.1)")
    print("load average (1, 5, 15 min) at the start: %.2f %.2f %.2f; at the end: %.2f %.2f %.2f" % (load_at_start + os.getloadavg()))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default="build/server/velmora-server")
    parser.add_argument("--generator", default="build/bench/enex/velmora_enex_generate")
    parser.add_argument("--runs", default="1024:5000,text:100000")
    parser.add_argument("--cpus", type=int, default=4, help="processors the server may use (0: all)")
    parser.add_argument("--poll-ms", type=int, default=100)
    parser.add_argument("--work", default=None, help="folder for the exports and data (default: a temporary one)")
    parser.add_argument("--compare", default=None, help="an older velmora-server run on every file too, just before this one")
    parser.add_argument("--time-limit", type=int, default=None, help="stop an import after this many seconds and report how far it got")
    parser.add_argument("--busy", type=int, default=0, help="busy processes at normal priority on the server's processors while it imports")
    parser.add_argument("--rounds", type=int, default=1, help="run the whole set this many times, builds in turn")
    parser.add_argument("--small", type=int, default=0,
                        help="instead of --runs: upload a two-note file and a one-note file with a 1 MiB PDF this many times each, "
                             "on one server per build, the builds in turn")
    args = parser.parse_args()
    binary = str(Path(args.server).resolve())
    binaries = ([("older", str(Path(args.compare).resolve()))] if args.compare else []) + [("this", binary)]
    generator = str(Path(args.generator).resolve())
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="velmora-bench-import-"))
    work.mkdir(parents=True, exist_ok=True)
    ok = True
    if args.small:
        try:
            small_imports(binaries, generator, work, args.cpus, args.small)
        finally:
            if not args.work:
                shutil.rmtree(work, ignore_errors=True)
        return 0
    try:
        print(f"{'build':>6} {'file':>24} {'MB':>7} {'notes':>7} {'imported':>8} {'seconds':>8} {'notes/s':>8} {'MB/s':>7} "
              f"{'RSS growth MB':>14} {'sampled MB':>11} {'longest progress gap s':>23} {'updates':>8}")
        for _ in range(args.rounds):
            for recipe in args.runs.split(","):
                path, notes = generate(generator, work, recipe)
                for label, server_binary in binaries:
                    r = run_import(server_binary, args.cpus, path, args.poll_ms / 1000, work, args.time_limit, args.busy)
                    ok = report_run(label, path, notes, r, args.time_limit) and ok
        if args.busy:
            print(f"each import ran beside {args.busy} busy process(es) at normal priority on the server's processors")
        print(f"targets: 1 GB in ≤ 27 s on 4 cores; memory growth ≤ 150 MB whatever the size; "
              f"progress at least every second (gaps measured at {args.poll_ms} ms polling); 100,000 text-only notes in ≤ 40 s, "
              f"last tenth of pass 2 ≥ 0.9 x the first")
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
