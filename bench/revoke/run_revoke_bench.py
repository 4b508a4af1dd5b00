"""Times `corvellan token revoke` of a token that reads one vault of 1,000 items (the rotation
opens and seals all of them again), next to `curl` sending the same requests with bodies of the
same sizes over one connection in the same run.

The conversation of one revocation is recorded once against the stateful test server; then both
the binary and curl talk to a server that answers every request with its recorded reply, so the
server's own work is the same small constant for both and the difference is the client's.

usage: /usr/bin/python3 bench/revoke/run_revoke_bench.py CORVELLAN_BIN [RUNS]"""

import http.server
import json
import os
import socket
import statistics
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402
from server import httpd  # noqa: E402
from server.httpd import TestServer  # noqa: E402

ITEMS = 1000


def record(corvellan, runner):
    """[(method, target, request body, status, reply body)] of one revocation."""
    conversation = []
    dispatch = httpd.api.dispatch

    def recording(state, method, target, headers, raw):
        status, reply = dispatch(state, method, target, headers, raw)
        conversation.append((method, target, raw, status, reply))
        return status, reply

    with TestServer() as server:
        account = server.add_user(common.EMAIL, common.PASSWORD, name="Bench")
        vault = server.add_vault("Bulk", {account: "owner"})
        for i in range(ITEMS):
            server.add_item(vault, common.bench_login(f"Item {i:04d}", i))
        env = common.client_env(server.url)
        runner.run([corvellan, "token", "create", "--name", "bench", "--vault", "Bulk"], env)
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
    """Answers each (method, path and query) with its recorded replies in order; rewound per run."""

    def __init__(self, conversation):
        self.replies = {}
        for method, target, _raw, status, reply in conversation:
            self.replies.setdefault((method, target), []).append(
                (status, json.dumps(reply).encode()))
        self.next = {}
        self.lock = threading.Lock()

    def rewind(self):
        with self.lock:
            self.next = {key: 0 for key in self.replies}

    def answer(self, method, target):
        with self.lock:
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
            status, body = replay.answer(self.command, self.path)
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


def main():
    corvellan = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    with common.Runner() as runner, tempfile.TemporaryDirectory() as folder:
        conversation = record(corvellan, runner)
        replay = Replay(conversation)
        server = start_replay(replay)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        env = common.client_env(base)
        curl = curl_command(conversation, base, folder)
        revoke_times, curl_times = [], []
        for n in range(runs + 1):
            replay.rewind()
            revoked = runner.run([corvellan, "token", "revoke", "bench"], env)
            if revoked.stderr != b'Revoked "bench".\n':
                sys.exit(f"unexpected replayed output: {revoked.stderr!r}")
            replay.rewind()
            replayed = runner.run(curl)
            if n:  # the first round warms caches up
                revoke_times.append(revoked.wall)
                curl_times.append(replayed.wall)
        server.shutdown()

    sent = sum(len(c[2]) for c in conversation)
    received = sum(len(body) for replies in replay.replies.values() for _, body in replies)
    print(f"conversation: {len(conversation)} requests, {sent / 1e6:.2f} MB sent, "
          f"{received / 1e6:.2f} MB received")
    print(common.timing_line("corvellan token revoke", revoke_times))
    print(common.timing_line("curl, same requests", curl_times))
    ratio = statistics.median(revoke_times) / statistics.median(curl_times)
    print(f"ratio revoke / curl = {ratio:.2f}  (aim: at most 1.3)")


if __name__ == "__main__":
    main()
