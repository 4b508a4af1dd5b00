"""Times `corvellan list` over 10,000 items in 20 vaults against precomputed replies, next to
`curl` fetching the same replies over one connection in the same run, and reads the in-process
cost of the opens and store inserts from the benchmark binary. Prints medians and the ratio
list / (curl + in-process).

usage: /usr/bin/python3 bench/list/run_list_bench.py CORVELLAN_BIN CORVELLAN_BENCH_BIN [RUNS]"""

import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402
import replay_server  # noqa: E402

VAULTS, ITEMS = 20, 500


def main():
    corvellan, bench_bin = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    replies = replay_server.precompute(VAULTS, ITEMS)
    port = replay_server.start(replies)
    base = f"http://127.0.0.1:{port}"
    env = common.client_env(base)

    curl = ["curl", "-sS", "--fail", "-o", "/dev/null"]
    for (method, target), body in replies.items():
        if method == "POST":
            curl += ["-X", "POST", "-H", "Content-Type: application/json", "--data", "{}"]
        else:
            curl += ["-X", "GET", "-H", "Authorization: Bearer x"]
        curl += [base + target, "--next", "-sS", "--fail", "-o", "/dev/null"]
    curl = curl[:-5]

    list_times, curl_times = [], []
    with common.Runner() as runner:
        listed = runner.run([corvellan, "list"], env)  # warm-up, and a check of the output
        lines = listed.stdout.count(b"\n")
        if lines != VAULTS * ITEMS:
            sys.exit(f"list printed {lines} lines")
        runner.run(curl)
        for _ in range(runs):
            list_times.append(runner.run([corvellan, "list"], env).wall)
            curl_times.append(runner.run(curl).wall)

    bench = subprocess.run([bench_bin, "--benchmark_filter=BM_ListWork", "--benchmark_format=json",
                            "--benchmark_repetitions=5"], capture_output=True, check=True)
    report = json.loads(bench.stdout)
    medians = [b for b in report["benchmarks"] if b.get("aggregate_name") == "median"]
    in_process = medians[0]["real_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3}[medians[0]["time_unit"]]

    list_median = statistics.median(list_times)
    curl_median = statistics.median(curl_times)
    floor = curl_median + in_process
    print(f"replies: {len(replies)} requests, {sum(map(len, replies.values())) / 1e6:.1f} MB")
    print(common.timing_line("corvellan list", list_times))
    print(common.timing_line("curl fetch", curl_times))
    print(f"{'opens + inserts':<24}median {in_process * 1e3:8.1f} ms  (in-process)")
    print(f"ratio list / (curl + in-process) = {list_median / floor:.2f}  (aim: at most 1.15)")


if __name__ == "__main__":
    main()
