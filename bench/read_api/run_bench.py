#!/usr/bin/env python3
"""Read-API benchmark: builds a clinic data directory, serves it with a
release build of velmora-server and measures the read routes with wrk.

Each route runs twice: with one connection (latency without queueing: p50,
p99) and with --connections connections (throughput: requests/s, and the
latencies under load). The search expressions also run straight against
server.db through SQLite (fts_floor), which is the floor the route is
compared with. Targets:
  search p50 <= 1.5 x the bare FTS5 query (one connection)
  note reads >= 0.5 x the requests/s of GET /health (loaded)
  docket list of 5,000 dockets < 20 ms p50 (one connection)

Usage (from the repository root):
  bench/read_api/run_bench.py [--data-dir DIR] [--dockets N --notes N --attachments N]
                              [--duration S] [--connections N] [--build-dir DIR]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent

# One- and two-word queries, as a clinician types them; the MATCH expression
# the route builds from each (every word here is plain ASCII, longer than one
# byte, so each becomes "word"* joined with AND).
SEARCHES = ["hypertension", "metformin", "cardio", "palpitations", "chest pain", "atrial fibrillation", "renal function"]


def match_expression(query):
    return " AND ".join('"%s"*' % word for word in query.split())


def run(command, **kwargs):
    print("+", " ".join(str(part) for part in command), file=sys.stderr)
    subprocess.run(command, check=True, **kwargs)


def build(build_dir):
    server_dir = build_dir / "server-release"
    tools_dir = build_dir / "tools"
    run(["cmake", "-S", REPO, "-B", server_dir, "-DCMAKE_BUILD_TYPE=Release", "-DVELMORA_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", server_dir, "-j", str(os.cpu_count() or 4), "--target", "velmora-server"], stdout=subprocess.DEVNULL)
    run(["cmake", "-S", HERE, "-B", tools_dir, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", tools_dir, "-j", str(os.cpu_count() or 4)], stdout=subprocess.DEVNULL)
    return server_dir / "server" / "velmora-server", tools_dir


class Server:
    """velmora-server on 127.0.0.1 with an ephemeral port; output to a log file."""

    def __init__(self, binary, data_dir, log_path):
        self.log = open(log_path, "w")
        env = dict(os.environ, NO_COLOR="1")
        self.process = subprocess.Popen([binary, "--data-dir", data_dir, "--bind", "127.0.0.1:0"], stdout=self.log,
                                        stderr=subprocess.STDOUT, env=env)
        self.port = None
        deadline = time.time() + 60
        while time.time() < deadline and self.port is None:
            if self.process.poll() is not None:
                raise RuntimeError("server ended early; see " + str(log_path))
            found = re.search(r"server listening addr=127\.0\.0\.1:(\d+)", Path(log_path).read_text())
            if found:
                self.port = int(found.group(1))
            time.sleep(0.1)
        if self.port is None:
            self.stop()
            raise RuntimeError("server did not start; see " + str(log_path))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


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


def wrk(url, token, duration, connections, script=None):
    command = ["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d", "%ds" % duration, "--latency", "--timeout", "30s"]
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


def rotating_script(paths, directory):
    script = Path(directory) / ("rotate-%d.lua" % abs(hash(tuple(paths))))
    script.write_text("local paths = {%s}\nlocal i = math.random(#paths)\nrequest = function()\n  i = i %% #paths + 1\n"
                      "  return wrk.format(\"GET\", paths[i])\nend\n" % ",".join(json.dumps(p) for p in paths))
    return str(script)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--data-dir", type=Path, default=None)
    parser.add_argument("--dockets", type=int, default=5000)
    parser.add_argument("--notes", type=int, default=100000)
    parser.add_argument("--attachments", type=int, default=20000)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--floor-runs", type=int, default=50)
    options = parser.parse_args()
    data_dir = (options.data_dir or options.build_dir / "clinic").resolve()
    data_dir.parent.mkdir(parents=True, exist_ok=True)

    binary, tools_dir = build(options.build_dir.resolve())
    generate(binary, tools_dir, data_dir, options)
    bench = json.loads((data_dir / "bench.json").read_text())
    admin, nurse = bench["admin_token"], bench["nurse_token"]

    floors = {}
    output = subprocess.run([tools_dir / "fts_floor", data_dir / "server.db", str(options.floor_runs), "100"] +
                            [match_expression(q) for q in SEARCHES], check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        row = json.loads(line)
        floors[(row["expression"], row["form"])] = row

    server = Server(binary, data_dir, options.build_dir / "bench-server.log")
    base = "http://127.0.0.1:%d" % server.port
    scratch = tempfile.mkdtemp()
    results = []
    try:
        note_script = rotating_script(["/api/notes/" + note for note in bench["note_ids"]], scratch)
        routes = [
            ("GET /health", "/health", None, None),
            ("GET /api/notebooks (admin)", "/api/notebooks", admin, None),
            ("GET /api/notebooks (nurse)", "/api/notebooks", nurse, None),
            ("GET /api/notes/recent", "/api/notes/recent", admin, None),
            ("GET /api/notes/:id", "/", admin, note_script),
        ] + [("GET /api/search?q=" + q, "/api/search?q=" + q.replace(" ", "+"), admin, None) for q in SEARCHES]
        for name, path, token, script in routes:
            single = wrk(base + path, token, options.duration, 1, script)
            loaded = wrk(base + path, token, options.duration, options.connections, script)
            results.append((name, single, loaded))
            print("%-44s 1 conn: p50 %8.2f ms p99 %8.2f ms | %d conns: %9.0f req/s p50 %8.2f ms p99 %8.2f ms"
                  % (name, single["p50"], single["p99"], options.connections, loaded["rps"], loaded["p50"], loaded["p99"]), file=sys.stderr)
    finally:
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    by_name = {name: (single, loaded) for name, single, loaded in results}
    print()
    print("data: %d dockets, %d notes, %d attachments; wrk %d s per run, 1 and %d connections; %d CPUs"
          % (options.dockets, options.notes, options.attachments, options.duration, options.connections, os.cpu_count()))
    print()
    print("%-44s %10s %10s %10s | %10s %10s %10s" % ("route", "p50 ms", "p99 ms", "req/s", "p50 ms", "p99 ms", "req/s"))
    print("%-44s %32s | %32s" % ("", "one connection", "%d connections" % options.connections))
    for name, single, loaded in results:
        print("%-44s %10.2f %10.2f %10.0f | %10.2f %10.2f %10.0f" % (name, single["p50"], single["p99"], single["rps"], loaded["p50"],
                                                                     loaded["p99"], loaded["rps"]))
    print()
    print("search against its floor (one connection, p50):")
    print("%-24s %10s %10s %10s %8s %8s %6s" % ("query", "route ms", "bare ms", "stmt ms", "x bare", "x stmt", "<=1.5"))
    for q in SEARCHES:
        route = by_name["GET /api/search?q=" + q][0]["p50"]
        bare = floors[(match_expression(q), "bare")]["p50_ms"]
        statement = floors[(match_expression(q), "server")]["p50_ms"]
        print("%-24s %10.2f %10.2f %10.2f %8.2f %8.2f %6s" % (q, route, bare, statement, route / bare, route / statement,
                                                             "yes" if route <= 1.5 * bare else "NO"))
    health = by_name["GET /health"][1]["rps"]
    notes = by_name["GET /api/notes/:id"][1]["rps"]
    print()
    print("note reads: %.0f req/s = %.2f x GET /health (%.0f req/s); target >= 0.5: %s"
          % (notes, notes / health, health, "yes" if notes >= 0.5 * health else "NO"))
    dockets = by_name["GET /api/notebooks (admin)"][0]["p50"]
    print("docket list (admin, %d dockets): p50 %.2f ms; target < 20 ms: %s" % (options.dockets + 1, dockets, "yes" if dockets < 20 else "NO"))


if __name__ == "__main__":
    main()
