"""Times `corvellan token revoke` of a token that reads one vault of 1,000 items next to its
floor, bench/revoke/floor/: the same requests on one connection and the same work (key
derivation, unwraps, the store statements of its four syncs, every item opened with the old key
and sealed under a new one, the new key wrapped for each member, a rotation body of the same
members and items) without checking what it reads. Prints the medians of wall time and peak
memory (the kernel's count for the finished process), the median of the ratios of each pair of
runs and the aim for the wall ratio: what the floor leaves is the cost of the binary's checks and
records. Then, as a line apart, `curl` sending the same requests with bodies of the recorded
sizes: the transport alone, without any of the client's work, so no aim holds against it.

The floor first revokes once against the stateful test server, which refuses a rotation that
misses an item or a member, and `list` must then open every item under its new key. The
conversation of one revocation by the binary is recorded there too; then every run talks to a
server that answers each request with its recorded reply, so the server's work is the same small
constant for all and the differences are the clients'. The binary and the floor run in turn,
run after run; each run must succeed, print the same confirmation and send the recorded requests
(method and path), and the two rotation bodies must be of the same size within 2%.

usage: /usr/bin/python3 bench/revoke/run_revoke_bench.py CORVELLAN_BIN FLOOR_BIN [RUNS]"""

import http.server
import json
import os
import socket
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402
from server import httpd  # noqa: E402
from server.httpd import TestServer  # noqa: E402

ITEMS = 1000


def seed(server, corvellan, runner):
    """The bench account's vault of ITEMS items, shared with a new token "bench"; the vault's
    id and the environment that signs in to it."""
    account = server.add_user(common.EMAIL, common.PASSWORD, name="Bench")
    vault = server.add_vault("Bulk", {account: "owner"})
    for i in range(ITEMS):
        server.add_item(vault, common.bench_login(f"Item {i:04d}", i))
    env = common.client_env(server.url)
    runner.run([corvellan, "token", "create", "--name", "bench", "--vault", "Bulk"], env)
    return vault.id, env


def check_floor(corvellan, floor, runner):
    """The floor's revocation against the stateful server, which refuses a rotation that does
    not name every item and member: afterwards the vault has a new key version and `list`
    opens every item under the floor's new key to the same lines as before."""
    with TestServer() as server:
        vault_id, env = seed(server, corvellan, runner)
        before = runner.run([corvellan, "list"], env).stdout
        revoked = runner.run([floor, "bench"], env)
        after = runner.run([corvellan, "list"], env).stdout
        if revoked.stderr != b'Revoked "bench".\n':
            sys.exit(f"unexpected floor output: {revoked.stderr!r}")
        if server.state.vaults[vault_id].key_version != 2:
            sys.exit("the floor did not rotate the vault's key")
        if before.count(b"\tlogin\t") != ITEMS or after != before:
            sys.exit("the items do not open the same after the floor's rotation")


def record(corvellan, runner):
    """[(method, target, request body, status, reply body)] of one revocation."""
    conversation = []
    dispatch = httpd.api.dispatch

    def recording(state, method, target, headers, raw):
        status, reply = dispatch(state, method, target, headers, raw)
        conversation.append((method, target, raw, status, reply))
        return status, reply

    with TestServer() as server:
        _vault_id, env = seed(server, corvellan, runner)
        httpd.api.dispatch = recording
        try:
            result = runner.run([corvellan, "token", "revoke", "bench"], env)
        finally:
            httpd.api.dispatch = dispatch
        if result.stderr != b'Revoked "bench".\n':
            sys.exit(f"unexpected revoke output: {result.stderr!r}")
        rotations = [c for c in conversation if c[1].endswith("/rotate")]
        if len(rotations) != 1 or rotations[0][2].count(b'"id"') != ITEMS:
            sys.exit("the revocation did not rotate the vault's items")
    return conversation


class Replay:
    """Answers each (method, path and query) with its recorded replies in order, and logs
    (method, target, body length) of the requests of one run; rewound per run."""

    def __init__(self, conversation):
        self.replies = {}
        for method, target, _raw, status, reply in conversation:
            self.replies.setdefault((method, target), []).append(
                (status, json.dumps(reply).encode()))
        self.next = {}
        self.log = []
        self.lock = threading.Lock()

    def rewind(self):
        """The log of the run since the last rewind."""
        with self.lock:
            self.next = {key: 0 for key in self.replies}
            log, self.log = self.log, []
            return log

    def answer(self, method, target, length):
        with self.lock:
            self.log.append((method, target, length))
            key = (method, target)
            index = self.next.get(key, 0)
            self.next[key] = index + 1
            return self.replies[key][index]


def start_replay(replay):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            super().setup()

        def log_message(self, *args):
            pass

        def handle_one(self):
            length = int(self.headers.get("content-length") or 0)
            if length:
                self.rfile.read(length)
            status, body = replay.answer(self.command, self.path, length)
            head = (f"HTTP/1.1 {status} OK\r\nContent-Length: {len(body)}\r\n"
                    "Content-Type: application/json\r\n\r\n")
            self.wfile.write(head.encode() + body)

        do_GET = do_POST = do_PUT = do_DELETE = handle_one

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def curl_command(conversation, base, folder):
    """One curl run sending the recorded requests in order, bodies of the recorded sizes."""
    command = ["curl"]
    for n, (method, target, raw, _status, _reply) in enumerate(conversation):
        if n:
            command.append("--next")
        command += ["-sS", "-o", "/dev/null", "-X", method, "-H", "authorization: Bearer x"]
        if raw:
            path = os.path.join(folder, f"body{n}")
            with open(path, "wb") as f:
                f.write(raw)
            command += ["-H", "content-type: application/json", "--data-binary", "@" + path]
        command.append(base + target)
    return command


def requests_of(log):
    return [(method, target) for method, target, _ in log]


def rotate_body_sizes(log):
    return [length for _, target, length in log if target.endswith("/rotate")]


def measure(runner, commands, replay, conversation, runs):
    """[(corvellan run, floor run)], the curl runs and the rotate body sizes of both, over
    `runs` rounds after one warm-up round."""
    revoke, floor, curl = commands
    recorded = [(method, target) for method, target, *_ in conversation]
    pairs, curl_runs = [], []
    for n in range(runs + 1):
        replay.rewind()
        revoked = runner.run(*revoke)
        revoke_log = replay.rewind()
        floored = runner.run(*floor)
        floor_log = replay.rewind()
        replayed = runner.run(curl)
        for result in (revoked, floored):
            if result.stderr != b'Revoked "bench".\n':
                sys.exit(f"unexpected replayed output: {result.stderr!r}")
        if requests_of(revoke_log) != recorded:
            sys.exit("the replayed revocation sent other requests than the recorded one")
        if requests_of(floor_log) != recorded:
            sys.exit("the floor sent other requests than the revocation")
        sizes = (rotate_body_sizes(revoke_log), rotate_body_sizes(floor_log))
        if len(sizes[0]) != 1 or abs(sizes[1][0] - sizes[0][0]) > 0.02 * sizes[0][0]:
            sys.exit(f"the rotation bodies differ in size: {sizes}")
        if n:  # the first round warms caches up
            pairs.append((revoked, floored))
            curl_runs.append(replayed)
    return pairs, curl_runs, (sizes[0][0], sizes[1][0])


def main():
    corvellan, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    with common.Runner() as runner, tempfile.TemporaryDirectory() as folder:
        check_floor(corvellan, floor, runner)
        conversation = record(corvellan, runner)
        replay = Replay(conversation)
        server = start_replay(replay)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        env = common.client_env(base)
        commands = (([corvellan, "token", "revoke", "bench"], env), ([floor, "bench"], env),
                    curl_command(conversation, base, folder))
        pairs, curl_runs, sizes = measure(runner, commands, replay, conversation, runs)
        server.shutdown()

    sent = sum(len(c[2]) for c in conversation)
    received = sum(len(body) for replies in replay.replies.values() for _, body in replies)
    print(f"token revoke over 1 vault of {ITEMS:,} items: {len(conversation)} requests, "
          f"{sent / 1e6:.2f} MB sent, {received / 1e6:.2f} MB received; rotation body "
          f"{sizes[0]:,} bytes (floor {sizes[1]:,}); medians of {runs} runs each, the ratio "
          "pair by pair")
    print("\n".join(common.pair_table(pairs)))
    print("  aim: wall ratio at most 1.3")
    print(common.timing_line("curl, same requests", [run.wall for run in curl_runs]) +
          "  (transport only: no key derivation, store, opens or seals)")


if __name__ == "__main__":
    main()
