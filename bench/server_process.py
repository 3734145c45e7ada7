"""velmora-server as the benchmarks and the crash harness run it: on
127.0.0.1 with an ephemeral port, its output in a log file, the port read
from its "server listening" line, stopped with SIGINT and killed only when
it has not ended after a grace period. Every wait has a bound.

A script in a folder below bench/ imports it after
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
"""

import os
import re
import signal
import subprocess
import tempfile
import time
from pathlib import Path

LISTENING = re.compile(r"server listening addr=127\.0\.0\.1:(\d+)")


class ServerProcess:
    """Starts `binary` on `data_dir`; `args` go after --data-dir and --bind,
    `wrap` before the binary (taskset, strace). Without `log_path` the output
    goes to a fresh temporary file. `env` is added to this process's
    environment, NO_COLOR=1 always. `new_session` puts the server in a
    process group of its own, so kill() also ends a wrapped server."""

    def __init__(self, binary, data_dir, log_path=None, args=(), env=None, wrap=(), new_session=False):
        if log_path is None:
            log_path = tempfile.NamedTemporaryFile("w+", prefix="velmora-bench-", suffix=".log", delete=False).name
        self.log_path = Path(log_path)
        self.log = open(self.log_path, "w+")
        command = list(wrap) + [str(binary), "--data-dir", str(data_dir), "--bind", "127.0.0.1:0", *args]
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, NO_COLOR="1", **(env or {})), start_new_session=new_session)
        self.port = None

    def wait_listening(self, timeout=60, poll=0.05):
        """True once the server names its port; False when it ended or
        `timeout` seconds passed first."""
        deadline = time.time() + timeout
        while self.port is None:
            found = LISTENING.search(self.log_path.read_text(errors="replace"))
            if found:
                self.port = int(found.group(1))
                break
            if self.process.poll() is not None or time.time() > deadline:
                return False
            time.sleep(poll)
        return True

    def started(self, timeout=60):
        """wait_listening(), stopping the server and raising when it fails."""
        if not self.wait_listening(timeout):
            self.stop()
            raise RuntimeError("server did not start; see " + str(self.log_path))
        return self

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self, grace=30):
        """SIGINT, then SIGKILL after `grace` seconds; closes the log."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=grace)
        self.log.close()

    def kill(self, timeout=30):
        """SIGKILL to the server's process group (new_session=True)."""
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=timeout)
        self.log.close()
