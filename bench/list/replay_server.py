"""A server of precomputed replies for timing `corvellan list`: the test server's state is seeded
once, every reply of one sign-in and sync is computed once through the test server's own routes,
and then served from memory over keep-alive HTTP/1.1 with TCP_NODELAY, each whole answer made
beforehand and sent in one write.

usage: /usr/bin/python3 bench/list/replay_server.py VAULTS ITEMS_PER_VAULT

It runs in a process of its own, so the replies it holds weigh on no measured run. It prints
one line, the port, then the number of requests and the bytes of their replies, and serves
until its standard input closes."""

import json
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402
from server import api  # noqa: E402
from server.seed import Seeder  # noqa: E402
from server.state import State  # noqa: E402


def precompute(vault_count, items_per_vault, kdf=(8, 1, 1)):
    """{(method, target): body bytes} for one sign-in, sync and sign-out."""
    state = State(default_kdf=kdf)
    seed = Seeder(state)
    account = seed.add_user(common.EMAIL, common.PASSWORD, name="Bench")
    vault_ids = []
    for v in range(vault_count):
        vault = seed.add_vault(f"Vault {v:02d}", {account: "owner"})
        vault_ids.append(vault.id)
        for i in range(items_per_vault):
            seed.add_item(vault, common.bench_login(f"Item {v:02d}-{i:05d}", i))
    replies = {}

    def answer(method, target, body=b"", token=None):
        headers = {"authorization": f"Bearer {token}"} if token else {}
        status, reply = api.dispatch(state, method, target, headers, body)
        assert status == 200, (target, reply)
        return reply

    replies[("POST", "/v1/prelogin")] = answer(
        "POST", "/v1/prelogin", json.dumps({"email": common.EMAIL}).encode())
    auth_key = api.b64(account.keys.auth_key)
    login = answer("POST", "/v1/login",
                   json.dumps({"auth_key": auth_key, "email": common.EMAIL}).encode())
    replies[("POST", "/v1/login")] = login
    token = login["token"]
    replies[("GET", "/v1/vaults")] = answer("GET", "/v1/vaults", token=token)
    for vault_id in vault_ids:
        target = f"/v1/vaults/{vault_id}/items?since=0"
        replies[("GET", target)] = answer("GET", target, token=token)
    replies[("POST", "/v1/logout")] = {}
    return {key: json.dumps(value).encode() for key, value in replies.items()}


def answer_bytes(body):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            str(len(body)).encode() + b"\r\n\r\n" + body)


NOT_FOUND = (b"HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
             b"Content-Length: 21\r\n\r\n{\"error\":\"not found\"}")


def serve_connection(conn, answers):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buffer = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in buffer:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buffer += chunk
            head, buffer = buffer.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            while len(buffer) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buffer += chunk
            buffer = buffer[length:]
            conn.sendall(answers.get((method, target), NOT_FOUND))


def start(answers):
    """Serves in background threads; returns the port."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve_connection, args=(conn, answers), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    replies = precompute(int(sys.argv[1]), int(sys.argv[2]))
    answers = {key: answer_bytes(body) for key, body in replies.items()}
    size = sum(map(len, replies.values()))
    del replies
    print(start(answers), len(answers), size, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
