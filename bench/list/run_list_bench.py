"""Times `corvellan list` against precomputed replies (bench/list/replay_server.py), next to its
floor: bench/list/floor/, which sends the same requests and does the same key derivation,
unwraps, store statements, opens, sort and lines without checking what it reads. The two run in
turn, run after run, at 10,000 items in 20 vaults and at 100,000 items in one vault; every run
of each must print the same lines. Prints for each the medians of wall time and peak memory (the
kernel's count for the finished process) and the median of the ratios of each pair of runs.

usage: /usr/bin/python3 bench/list/run_list_bench.py CORVELLAN_BIN FLOOR_BIN [RUNS]"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402

SHAPES = ((20, 500), (1, 100000))  # (vaults, items per vault)


class ReplayServer:
    """bench/list/replay_server.py in a process of its own, for one with block."""

    def __init__(self, vaults, items):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "replay_server.py")
        self._process = subprocess.Popen(["/usr/bin/python3", script, str(vaults), str(items)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port, self.requests, self.size = map(int, self._process.stdout.readline().split())
        self.url = f"http://127.0.0.1:{port}"

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._process.stdin.close()
        self._process.wait()


def measure(runner, corvellan, floor, env, lines, runs):
    """[(corvellan run, floor run)] of `runs` rounds after one warm-up round."""
    pairs = []
    for n in range(runs + 1):
        listed = runner.run([corvellan, "list"], env)
        floored = runner.run([floor], env)
        printed = listed.stdout.count(b"\n")
        if printed != lines:
            sys.exit(f"list printed {printed} lines, not {lines}")
        if floored.stdout != listed.stdout:
            sys.exit("the floor's lines differ from those of list")
        if n:
            pairs.append((listed, floored))
    return pairs


def main():
    corvellan, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    with common.Runner() as runner:
        for vaults, items in SHAPES:
            with ReplayServer(vaults, items) as server:
                pairs = measure(runner, corvellan, floor, common.client_env(server.url),
                                vaults * items, runs)
            print(f"list over {vaults * items:,} items in {vaults} vault(s): {server.requests} "
                  f"replies of {server.size / 1e6:.1f} MB; medians of {runs} runs each, the "
                  "ratio pair by pair")
            print("\n".join(common.pair_table(pairs)))


if __name__ == "__main__":
    main()
