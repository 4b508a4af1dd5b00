"""The transport: reply timing, faults, the request log, and bounded start and stop."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

from server.apiclient import ApiClient
from server.httpd import TestServer

E2E_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def raw_exchange(server, request_bytes, timeout=5):
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as conn:
        conn.sendall(request_bytes)
        chunks = []
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def test_sequential_requests_on_one_connection_do_not_stall(server):
    # With Nagle's algorithm and a reply written in two parts, each of these would wait for the
    # peer's delayed ACK (about 40 ms); 200 of them would take 8 s.
    client = ApiClient(server)
    started = time.monotonic()
    for _ in range(200):
        reply = client.request("POST", "/v1/prelogin", {"email": "a@example.test"})
        assert reply.status == 200
    assert time.monotonic() - started < 2.0
    assert len(server.log) == 200


def test_a_reply_is_well_formed_http_with_a_length(server):
    reply = raw_exchange(server, b"GET /v1/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    assert lines[0] == b"HTTP/1.1 404 Not Found"
    assert b"Content-Type: application/json" in lines
    assert f"Content-Length: {len(body)}".encode() in lines
    assert body == b'{"error": "not found"}'


def test_unknown_paths_and_methods(server):
    client = ApiClient(server)
    assert client.request("GET", "/v1/prelogin").status == 405
    assert client.request("GET", "/v2/vaults").status == 404
    assert client.request("GET", "/v1/vaults/not-a-uuid/items", token="x").status == 401


def test_a_fault_answers_the_next_matching_request_once(server):
    client = ApiClient(server)
    server.fail_next("/v1/prelogin", status=500, body={"error": "boom"})
    server.fail_next("/v1/prelogin", status=502, body="<html>bad gateway</html>")
    server.fail_next("/v1/login", status=418, method="GET")  # never matches a POST

    first = client.request("POST", "/v1/prelogin", {"email": "a@example.test"})
    assert (first.status, first.json()) == (500, {"error": "boom"})
    assert dict(first.headers)["Content-Type"] == "application/json"
    second = client.request("POST", "/v1/prelogin", {"email": "a@example.test"})
    assert (second.status, second.body) == (502, b"<html>bad gateway</html>")
    assert dict(second.headers)["Content-Type"] == "text/plain; charset=utf-8"
    third = client.request("POST", "/v1/prelogin", {"email": "a@example.test"})
    assert third.status == 200 and "salt" in third.json()
    assert client.request("POST", "/v1/login", {"email": "a", "auth_key": ""}).status == 401


def test_a_fault_with_a_content_type_and_bytes(server):
    body = '{"m_cost_kib":8}'.encode("utf-16")  # with its byte-order mark
    server.fail_next("/v1/prelogin", status=200, body=body,
                     content_type="application/json; charset=iso-8859-1")
    server.fail_next("/v1/prelogin", status=200)  # an empty 200
    client = ApiClient(server)
    reply = client.request("POST", "/v1/prelogin", {"email": "a"})
    assert reply.body == body
    assert dict(reply.headers)["Content-Type"] == "application/json; charset=iso-8859-1"
    empty = client.request("POST", "/v1/prelogin", {"email": "a"})
    assert (empty.status, empty.body) == (200, b"")
    assert "Content-Type" not in dict(empty.headers)


def test_a_fault_with_a_query_matches_only_that_query(server, account):
    path = f"/v1/vaults/{account.vault.id}/items"
    server.fail_next(path + "?since=7", status=404)
    client = ApiClient(server)
    client.sign_in(account.email, account.password)
    assert client.items(account.vault.id, 0).status == 200
    assert client.items(account.vault.id, 7).status == 404
    assert client.items(account.vault.id, 7).status == 200


def test_raw_bytes_replace_the_whole_reply(server):
    server.fail_next("/v1/logout", raw=b"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"trunc")
    reply = raw_exchange(server, b"POST /v1/logout HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
    assert reply == b"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"trunc"


def assert_answered_without_a_close_header(server):
    """A prelogin on a connection of its own gets its normal answer, no "Connection" header in
    it, and then the end of the stream (raw_exchange reads up to it)."""
    body = b'{"email":"a@example.test"}'
    reply = raw_exchange(server, b"POST /v1/prelogin HTTP/1.1\r\nHost: x\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    head, _, answer = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK\r\n") and b"Connection" not in head
    assert "salt" in json.loads(answer)


def test_a_closing_fault_answers_as_usual_then_closes_and_the_close_is_reported(server):
    kept = ApiClient(server)
    assert kept.request("POST", "/v1/prelogin", {"email": "a@example.test"}).status == 200
    server.fail_next("/v1/prelogin", close=True)
    assert_answered_without_a_close_header(server)
    assert server.wait_closed(2, timeout=5)
    assert not server.wait_closed(1, timeout=0.2)  # the kept one is open still
    kept.close()
    assert server.wait_closed(1, timeout=5)


def test_a_server_that_closes_after_every_reply_says_nothing_of_it():
    with TestServer(close_after_reply=True, close_spread=0.001) as closing:
        for _ in range(3):  # each on a connection of its own, each closed once answered
            assert_answered_without_a_close_header(closing)
        assert len(closing.log) == 3 and closing.connections_accepted == 3


def test_a_dropped_request_is_carried_out_and_gets_no_reply(server, account):
    server.fail_next(re.compile(r"/v1/vaults/[^/]+/items/[^/]+"), method="PUT", drop=True)
    client = ApiClient(server)
    client.sign_in(account.email, account.password)
    with pytest.raises(http.client.RemoteDisconnected):
        client.put_item(account.vault.id, account.item_id, b"x" * 40, 1, 1)
    client.close()
    with server.state.lock:
        stored = server.state.vaults[account.vault.id].items[account.item_id]
        assert (stored.revision, stored.blob) == (2, b"x" * 40)
    assert server.connections_accepted == 1


def test_a_stall_delays_the_normal_answer(server):
    server.stall_next("/v1/prelogin", 0.5)
    client = ApiClient(server)
    started = time.monotonic()
    reply = client.request("POST", "/v1/prelogin", {"email": "a@example.test"})
    elapsed = time.monotonic() - started
    assert reply.status == 200 and "salt" in reply.json()
    assert 0.5 <= elapsed < 2.0


def test_the_log_keeps_method_target_headers_and_exact_body(server, account):
    client = ApiClient(server)
    client.sign_in(account.email, account.password)
    raw = b'{"base_revision":0,"blob":"AAAA","key_version":1}'
    client.request("PUT", f"/v1/vaults/{account.vault.id}/items/{account.item_id}", raw=raw)
    client.request("GET", "/v1/users?email=a+b%40example.test")

    put = server.log.requests(method="PUT")[0]
    assert put.path == f"/v1/vaults/{account.vault.id}/items/{account.item_id}"
    assert put.body == raw
    assert put.header("Authorization") == "Bearer " + client.token
    assert put.header("content-type") == "application/json"
    lookup = server.log.requests(path="/v1/users")[0]
    assert lookup.target == "/v1/users?email=a+b%40example.test"
    assert lookup.query == {"email": ["a b@example.test"]}
    assert [r.path for r in server.log.requests()] == [
        "/v1/prelogin", "/v1/login", put.path, "/v1/users"]
    assert server.log.requests(method="POST", path="/v1/login")[0].json()["email"] == account.email
    server.log.clear()
    assert len(server.log) == 0


def test_stop_is_bounded_with_idle_connections_and_a_stall():
    server = TestServer().start()
    port = server.port
    idle = socket.create_connection(("127.0.0.1", server.port))
    server.stall_next("/v1/prelogin", 30)
    stalled = socket.create_connection(("127.0.0.1", server.port))
    stalled.sendall(b"POST /v1/prelogin HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
    assert server.wait_accepted(2)  # both are now connections that the stop must end
    deadline = time.monotonic() + 5
    while not server.log.requests() and time.monotonic() < deadline:
        time.sleep(0.01)
    started = time.monotonic()
    server.stop()
    assert time.monotonic() - started < 2.0
    stalled.settimeout(5)
    assert stalled.recv(100) == b""  # closed without an answer
    idle.settimeout(5)
    assert idle.recv(100) == b""
    idle.close()
    stalled.close()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=1).close()


def test_the_module_runs_as_a_process_that_prints_its_port_and_ends_on_sigterm():
    process = subprocess.Popen([sys.executable, "-m", "server", "--demo"], cwd=E2E_DIR,
                               stdout=subprocess.PIPE, text=True)
    try:
        lines = [process.stdout.readline().strip() for _ in range(4)]
        port = int(lines[0])
        settings = dict(line.split("=", 1) for line in lines[1:])
        assert settings["CORVELLAN_SERVER"] == f"http://127.0.0.1:{port}"
        assert settings["CORVELLAN_EMAIL"] == "demo@example.test"
        assert len(settings["CORVELLAN_PASSWORD"]) >= 16

        class Port:
            pass
        target = Port()
        target.port = port
        client = ApiClient(target)
        reply, _ = client.sign_in(settings["CORVELLAN_EMAIL"], settings["CORVELLAN_PASSWORD"])
        assert reply.status == 200
        vaults = client.request("GET", "/v1/vaults").json()["vaults"]
        assert sorted(v["role"] for v in vaults) == ["admin", "owner"]
        counts = [len(client.items(v["id"]).json()["items"]) for v in vaults]
        assert sum(counts) == 4
        client.close()
    finally:
        process.send_signal(signal.SIGTERM)
        started = time.monotonic()
        assert process.wait(timeout=10) == 0
        assert time.monotonic() - started < 2.0


def test_a_fault_inside_the_server_is_answered_500_and_kept(server, account, monkeypatch):
    def broken(_user):
        raise KeyError("boom")
    monkeypatch.setattr(server.state, "list_vaults", broken)
    client = ApiClient(server)
    client.sign_in(account.email, account.password)
    reply = client.request("GET", "/v1/vaults")
    assert reply.status == 500 and "boom" in reply.json()["error"]
    assert len(server.errors) == 1 and "KeyError" in server.errors[0]
    server.errors.clear()  # the fixture fails a test that leaves any behind
