#!/usr/bin/env python3
"""Backup and restore of generated data directories, beside `zip -r -1`.

For each size: a data directory of that size (a fifth note bodies of
generated text, the rest attachments of random bytes, as scans and PDFs
are), a server started on it with an administrator, then
  - POST /api/admin/backup streamed to a file by curl: seconds, and the
    server's peak resident memory (VmHWM) before and after;
  - `zip -r -1 -q` of the same server.db, notes and media: seconds (the
    deflate floor; the backup also snapshots, encrypts and writes twice);
  - POST /api/admin/restore of that file onto a fresh server by curl:
    seconds and peak resident memory.
Targets: backup within 1.3x the zip time; memory flat (the same whatever the size).

Usage (from the repository root, after a Release build):
  bench/backup/run_bench.py [--server build/server/velmora-server] [--sizes 0.1,1,5] [--work DIR]
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from server_process import ServerProcess  # noqa: E402

WORDS = ("patient reports mild pain since monday blood pressure normal follow up in two weeks "
         "medication adjusted allergy none noted history of asthma referred to cardiology").split()
PASSWORD = "bench backup password"


class Server(ServerProcess):
    def __init__(self, binary, data_dir, email):
        super().__init__(binary, data_dir, args=["--bootstrap-admin-email", email, "--bootstrap-admin-password", "admin password"])
        self.started()
        out = subprocess.run(["curl", "-s", f"http://127.0.0.1:{self.port}/api/auth/login", "-H", "content-type: application/json",
                              "-d", json.dumps({"email": email, "password": "admin password"})], capture_output=True, check=True)
        self.token = json.loads(out.stdout)["token"]

    def peak_rss_mib(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
        return float("nan")

    def stop(self):
        super().stop(grace=60)


def make_data_dir(root, size_bytes):
    notes, media = root / "notes", root / "media"
    notes.mkdir(parents=True)
    media.mkdir()
    rng = random.Random(7)
    text_budget = size_bytes // 5
    n = 0
    while text_budget > 0:
        body = " ".join(rng.choice(WORDS) for _ in range(rng.randint(200, 1500)))
        (notes / f"{n:08d}.md").write_text(body)
        text_budget -= len(body)
        n += 1
    media_budget = size_bytes - size_bytes // 5
    m = 0
    while media_budget > 0:
        chunk = min(media_budget, rng.randint(512 * 1024, 4 * 1024 * 1024))
        (media / f"{m:08d}").write_bytes(os.urandom(chunk))
        media_budget -= chunk
        m += 1
    return n, m


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def run_size(binary, work, gigabytes):
    size = int(gigabytes * 1024 ** 3)
    root = work / f"size-{gigabytes}"
    shutil.rmtree(root, ignore_errors=True)
    source = root / "source"
    notes, media = make_data_dir(source, size)
    subprocess.run(["sync"])

    server = Server(binary, source, "bench@clinic.test")
    idle = server.peak_rss_mib()
    backup_file = root / "backup.vmbak"
    backup_s = timed(["curl", "-sf", "-o", str(backup_file), f"http://127.0.0.1:{server.port}/api/admin/backup",
                      "-H", f"authorization: Bearer {server.token}", "-H", "content-type: application/json",
                      "-d", json.dumps({"password": PASSWORD})])
    backup_peak = server.peak_rss_mib()
    server.stop()

    zip_file = root / "floor.zip"
    zip_s = timed(["sh", "-c", f"cd '{source}' && zip -r -1 -q '{zip_file}' server.db notes media"])
    zip_bytes = zip_file.stat().st_size
    zip_file.unlink()

    target = Server(binary, root / "target", "target@clinic.test")
    restore_idle = target.peak_rss_mib()
    restore_s = timed(["curl", "-sf", "-o", "/dev/null", f"http://127.0.0.1:{target.port}/api/admin/restore",
                       "-H", f"authorization: Bearer {target.token}", "-F", f"file=@{backup_file}", "-F", f"password={PASSWORD}"])
    restore_peak = target.peak_rss_mib()
    target.stop()

    result = {
        "size_gib": gigabytes, "notes": notes, "media_files": media, "backup_bytes": backup_file.stat().st_size, "zip_bytes": zip_bytes,
        "backup_s": backup_s, "zip_s": zip_s, "ratio": backup_s / zip_s, "restore_s": restore_s,
        "backup_peak_rss_mib": backup_peak, "backup_idle_rss_mib": idle,
        "restore_peak_rss_mib": restore_peak, "restore_idle_rss_mib": restore_idle,
    }
    shutil.rmtree(root, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="build/server/velmora-server")
    parser.add_argument("--sizes", default="0.1,1,5", help="GiB per run, comma-separated")
    parser.add_argument("--work", default=None, help="folder for the generated data (default: a temporary one)")
    args = parser.parse_args()
    binary = str(Path(args.server).resolve())
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="velmora-bench-backup-"))
    work.mkdir(parents=True, exist_ok=True)
    print(f"{'size':>6} {'files':>14} {'backup s':>9} {'zip -1 s':>9} {'ratio':>6} {'restore s':>10} "
          f"{'backup RSS MiB (idle→peak)':>27} {'restore RSS MiB (idle→peak)':>28}")
    for gigabytes in [float(s) for s in args.sizes.split(",")]:
        r = run_size(binary, work, gigabytes)
        print(f"{r['size_gib']:>5}G {r['notes']:>6}+{r['media_files']:<7} {r['backup_s']:>9.2f} {r['zip_s']:>9.2f} {r['ratio']:>6.2f} "
              f"{r['restore_s']:>10.2f} {r['backup_idle_rss_mib']:>12.1f} → {r['backup_peak_rss_mib']:<12.1f} "
              f"{r['restore_idle_rss_mib']:>12.1f} → {r['restore_peak_rss_mib']:<12.1f}", flush=True)
    print("target: backup within 1.3x the zip time; peak memory the same at every size")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
