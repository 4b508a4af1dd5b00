"""The runner that bench/common.py starts: for each line of standard input, a JSON object with
"argv", "env", "stdout" and "stderr" (file paths), it runs the command with standard input from
/dev/null and answers with one JSON line: "status" (the exit code, or minus the signal), "wall"
(seconds from spawn to reaping) and "peak_rss" (bytes, the kernel's count for the child).

A child's peak memory as the kernel counts it starts from the memory of the process that spawns
it, so this process holds nothing but its loop. Run with Debian's /usr/bin/python3 -S."""

import json
import os
import sys
import time


def run(job):
    with open(job["stdout"], "wb") as out, open(job["stderr"], "wb") as err:
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, err.fileno(), 2)]
        start = time.perf_counter()
        try:
            pid = os.posix_spawnp(job["argv"][0], job["argv"], job["env"], file_actions=actions)
        except OSError as error:
            return {"error": f"{job['argv'][0]}: {error.strerror}"}
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    return {"status": os.waitstatus_to_exitcode(status), "wall": wall,
            "peak_rss": usage.ru_maxrss * 1024}


def main():
    for line in sys.stdin:
        print(json.dumps(run(json.loads(line))), flush=True)


if __name__ == "__main__":
    main()
