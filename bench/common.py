"""What the benchmark scripts share: the test server's package on the import path, the bench
account and items, a clean environment for the binary, and runs of whole processes timed and
measured by a runner process of their own (bench/measure.py says why), and the table of a
command against its floor. Run with Debian's /usr/bin/python3."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
from typing import NamedTuple

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH, "..", "tests", "e2e"))

from server import items  # noqa: E402

EMAIL = "bench@example.test"
PASSWORD = "bench password"

# Variables that would send the binary elsewhere or change what it does.
_UNSET = ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "REQUEST_METHOD")


def bench_login(name, i):
    """The item every benchmark stores: a login of typical size with a fresh password."""
    return items.login(name, f"user{i}@example.test", os.urandom(12).hex(),
                       urls=[f"https://site{i}.example.test/login"], tags=["bench"],
                       notes="n" * 40)


def client_env(base, email=EMAIL, config_dir="/nonexistent"):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("CORVELLAN_") and k.upper() not in _UNSET}
    env.update(CORVELLAN_SERVER=base, CORVELLAN_EMAIL=email, CORVELLAN_PASSWORD=PASSWORD,
               CORVELLAN_CONFIG_DIR=config_dir)
    return env


class Measured(NamedTuple):
    wall: float  # seconds
    peak_rss: int  # bytes
    stdout: bytes
    stderr: bytes


class Runner:
    """Runs commands one at a time through bench/measure.py; use it in a with block."""

    def __init__(self):
        self._folder = tempfile.TemporaryDirectory()
        self._process = subprocess.Popen(
            ["/usr/bin/python3", "-S", os.path.join(BENCH, "measure.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._process.stdin.close()
        self._process.wait()
        self._folder.cleanup()

    def run(self, command, env=None):
        """The measured run; a command that fails ends the script with its error output."""
        paths = {name: os.path.join(self._folder.name, name) for name in ("stdout", "stderr")}
        job = {"argv": list(command), "env": dict(os.environ if env is None else env), **paths}
        self._process.stdin.write(json.dumps(job) + "\n")
        self._process.stdin.flush()
        answer = json.loads(self._process.stdout.readline())
        if "error" in answer:
            sys.exit(answer["error"])
        with open(paths["stdout"], "rb") as out, open(paths["stderr"], "rb") as err:
            result = Measured(answer["wall"], answer["peak_rss"], out.read(), err.read())
        if answer["status"] != 0:
            sys.exit(f"{command[0]} failed ({answer['status']}): "
                     f"{result.stderr.decode(errors='replace')}")
        return result


def timing_line(label, seconds):
    """label, the median and the minimum of the runs' wall times."""
    return (f"{label:<24}median {statistics.median(seconds) * 1e3:8.1f} ms  "
            f"(min {min(seconds) * 1e3:.1f})")


def pair_table(pairs):
    """The lines of a table of [(command run, floor run)]: the medians of wall time and peak
    memory of each side and the median of the ratios pair by pair."""

    def row(label, figure, unit, scale):
        ours = statistics.median(figure(a) for a, _ in pairs) / scale
        floor = statistics.median(figure(b) for _, b in pairs) / scale
        ratio = statistics.median(figure(a) / figure(b) for a, b in pairs)
        return f"  {label:<10}{ours:10.1f} {unit:<4}{floor:10.1f} {unit:<4}{ratio:8.2f}"

    return [f"  {'':<10}{'corvellan':>15}{'floor':>15}{'ratio':>8}",
            row("wall", lambda run: run.wall, "ms", 1e-3),
            row("peak RSS", lambda run: run.peak_rss, "MiB", 2**20)]
