#!/usr/bin/env python3
"""Audit-log query benchmark: GET /api/admin/audit over 1,000,000 audit rows.

Bootstraps an administrator on a fresh data directory over HTTP, stops the
server, fills audit_log straight through SQLite (rows spread over two years,
several per second at busy times, skewed actions and actors as a clinic's
log has them), starts the server again and times the route with one
keep-alive connection: p50 and p99 of each page. Target: p50 < 20 ms for the
first page and for a filtered page.

Usage (from the repository root, after a Release build):
  bench/admin_audit/run_bench.py [--server build/server/velmora-server] [--rows 1000000] [--requests 300]
"""

import argparse
import http.client
import json
import os
import random
import sqlite3
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from server_process import ServerProcess  # noqa: E402

TARGET_MS = 20.0
ACTIONS = [("login", 40), ("note.update", 25), ("note.create", 12), ("attachment.upload", 6), ("notebook.create", 3),
           ("acl.grant", 3), ("password.change", 2), ("user.update", 2), ("user.create", 1), ("note.delete", 4),
           ("enex.import", 1), ("backup.create", 1)]
USERS = 60


class Server(ServerProcess):
    def __init__(self, binary, data_dir):
        super().__init__(binary, data_dir)
        self.started()


def bootstrap(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    body = json.dumps({"email": "admin@clinic.test", "display_name": "Admin", "password": "benchmark password"})
    connection.request("POST", "/api/admin/bootstrap", body, {"content-type": "application/json"})
    reply = connection.getresponse()
    data = json.loads(reply.read())
    if reply.status != 200:
        raise RuntimeError("bootstrap failed: %s" % data)
    return data["token"], data["user"]["id"]


def fill(database, rows, admin_id):
    random.seed(7)
    db = sqlite3.connect(database)
    users = [admin_id] + ["00000000-0000-4000-8000-%012d" % n for n in range(1, USERS)]
    db.executemany("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?, ?, ?, 'doctor', 'x')",
                   [(user, "u%d@clinic.test" % n, "User %d" % n) for n, user in enumerate(users[1:], 1)])
    names = [name for name, weight in ACTIONS for _ in range(weight)]
    # A few heavy users, many light ones; some rows without an actor.
    weights = [1.0 / (rank + 1) for rank in range(USERS)]
    start = datetime(2024, 1, 1, tzinfo=timezone.utc)
    step = timedelta(days=730) / rows

    def generate():
        for n in range(rows):
            ts = (start + step * n + timedelta(seconds=random.randint(0, 3))).strftime("%Y-%m-%d %H:%M:%S")
            actor = None if random.random() < 0.02 else random.choices(users, weights)[0]
            yield (ts, actor, random.choice(names), "details %d" % n)

    db.executemany("INSERT INTO audit_log (ts, actor_user_id, action, details) VALUES (?, ?, ?, ?)", generate())
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    return users


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def measure(port, token, target, requests):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"authorization": "Bearer " + token}
    timings = []
    total = None
    for n in range(requests + 20):
        began = time.perf_counter()
        connection.request("GET", target, headers=headers)
        reply = connection.getresponse()
        body = reply.read()
        elapsed = (time.perf_counter() - began) * 1000
        if reply.status != 200:
            raise RuntimeError("%s: %d %s" % (target, reply.status, body[:200]))
        if n >= 20:  # warm-up first
            timings.append(elapsed)
        total = json.loads(body)["total"]
    return percentile(timings, 0.5), percentile(timings, 0.99), total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="build/server/velmora-server")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--requests", type=int, default=300)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="velmora-audit-bench-") as data_dir:
        server = Server(args.server, data_dir)
        token, admin_id = bootstrap(server.port)
        server.stop()
        began = time.time()
        users = fill(os.path.join(data_dir, "server.db"), args.rows, admin_id)
        print("filled %d audit rows in %.1f s" % (args.rows, time.time() - began))

        server = Server(args.server, data_dir)
        try:
            cases = [
                ("first page (100 newest)", "/api/admin/audit", True),
                ("filtered: action=login", "/api/admin/audit?action=login", True),
                ("filtered: action=backup.create", "/api/admin/audit?action=backup.create", True),
                ("filtered: actor (busiest user)", "/api/admin/audit?actor=" + users[0], True),
                ("filtered: action and actor", "/api/admin/audit?action=note.update&actor=" + users[5], True),
                ("page 1000 rows", "/api/admin/audit?limit=1000", False),
                ("deep page: offset 100,000", "/api/admin/audit?offset=100000", False),
            ]
            print("%-36s %9s %9s %9s  %s" % ("GET /api/admin/audit", "p50 ms", "p99 ms", "total", "p50 / 20 ms target"))
            for name, target, has_target in cases:
                p50, p99, total = measure(server.port, token, target, args.requests)
                ratio = "%.2f" % (p50 / TARGET_MS) if has_target else "-"
                print("%-36s %9.2f %9.2f %9d  %s" % (name, p50, p99, total, ratio))
        finally:
            server.stop()


if __name__ == "__main__":
    main()
