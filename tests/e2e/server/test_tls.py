"""The test server over TLS: its certificates are trusted through the test CA alone, each
faulty certificate fails for its own reason, and refused connections are logged."""

import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import time
import types

import pytest

from conftest import running_server
from server.apiclient import ApiClient
from server.httpd import IdleClose, TestServer

E2E_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_EMAIL_BODY = b'{"email":"a@example.test"}'
PRELOGIN = (b"POST /v1/prelogin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(_EMAIL_BODY), _EMAIL_BODY))
KEPT_PRELOGIN = PRELOGIN.replace(b"Connection: close\r\n", b"")


def client_context(cafile=None, capath=None):
    """A client context that trusts only what it is given (the system store when nothing)."""
    return ssl.create_default_context(cafile=cafile, capath=capath)


def exchange(port, host, context, request=PRELOGIN):
    """Sends `request` over TLS to 127.0.0.1 with `host` as the name to check; the reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname=host) as conn:
            conn.sendall(request)
            chunks = []
            while chunk := conn.recv(65536):
                chunks.append(chunk)
            return b"".join(chunks)


def test_the_hashed_folder_holds_the_ca_under_its_subject_hash(pki):
    names = os.listdir(pki.ca_dir)
    assert any(re.fullmatch(r"[0-9a-f]{8}\.0", name) for name in names), names


@pytest.mark.parametrize("host", ["localhost", "127.0.0.1"])
@pytest.mark.parametrize("trust", ["file", "folder"])
def test_the_server_is_trusted_through_the_test_ca(tls_server, pki, host, trust):
    context = client_context(cafile=pki.ca_file) if trust == "file" else \
        client_context(capath=pki.ca_dir)
    reply = exchange(tls_server.port, host, context)
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n")
    assert b'"salt"' in reply
    assert tls_server.url_at(host) == f"https://{host}:{tls_server.port}"
    assert [r.path for r in tls_server.log.requests()] == ["/v1/prelogin"]
    assert tls_server.refusals == []


def test_the_api_client_signs_in_over_tls(tls_server, pki):
    user = tls_server.add_user("bob@example.test", "bob's password")
    vault = tls_server.add_vault("Work", {user: "owner"})
    client = ApiClient(tls_server, ssl_context=client_context(cafile=pki.ca_file))
    reply, _ = client.sign_in(user.email, user.password)
    assert reply.status == 200
    assert client.request("GET", "/v1/vaults").json()["vaults"][0]["id"] == str(vault.id)
    client.close()


def test_the_system_store_alone_does_not_trust_the_test_ca(tls_server):
    with pytest.raises(ssl.SSLCertVerificationError) as caught:
        exchange(tls_server.port, "localhost", client_context())
    assert caught.value.verify_message == "unable to get local issuer certificate"
    assert tls_server.wait_for_refusals(1)[0].startswith("TLS handshake failed: ")
    assert len(tls_server.log) == 0


@pytest.mark.parametrize("name, reason", [
    ("self-signed", "self-signed certificate"),
    ("another host name", "Hostname mismatch, certificate is not valid for 'localhost'."),
    ("expired", "certificate has expired"),
    ("an unknown CA", "unable to get local issuer certificate"),
])
def test_each_faulty_certificate_fails_for_its_own_reason(pki, name, reason):
    with running_server(pki.refused[name]) as server:
        with pytest.raises(ssl.SSLCertVerificationError) as caught:
            exchange(server.port, "localhost", client_context(cafile=pki.ca_file))
        assert caught.value.verify_message == reason
        refusals = server.wait_for_refusals(1)
        assert len(refusals) == 1 and refusals[0].startswith("TLS handshake failed: ")
        assert len(server.log) == 0


def test_a_plain_server_turns_a_tls_hello_away_at_once(server, pki):
    started = time.monotonic()
    with pytest.raises(ssl.SSLError) as caught:
        exchange(server.port, "localhost", client_context(cafile=pki.ca_file))
    assert time.monotonic() - started < 2.0
    assert "WRONG_VERSION_NUMBER" in str(caught.value)
    assert server.wait_for_refusals(1) == ["TLS handshake on plain HTTP"]
    assert len(server.log) == 0
    # Plain HTTP still works.
    assert ApiClient(server).request("POST", "/v1/prelogin", {"email": "a"}).status == 200


def test_stop_ends_a_stalled_handshake(pki):
    server = TestServer(tls=pki.server).start()
    stalled = socket.create_connection(("127.0.0.1", server.port))
    assert server.wait_accepted(1)  # its handler thread now waits for a client hello
    started = time.monotonic()
    server.stop()
    assert time.monotonic() - started < 2.0
    stalled.settimeout(5)
    assert stalled.recv(100) == b""  # closed, the handshake never done
    stalled.close()


def test_the_process_serves_https_and_names_its_ca():
    process = subprocess.Popen([sys.executable, "-m", "server", "--tls", "--demo"], cwd=E2E_DIR,
                               stdout=subprocess.PIPE, text=True)
    try:
        lines = [process.stdout.readline().strip() for _ in range(5)]
        port = int(lines[0])
        settings = dict(line.split("=", 1) for line in lines[1:])
        assert settings["CORVELLAN_SERVER"] == f"https://127.0.0.1:{port}"
        ca_file = settings["SSL_CERT_FILE"]
        client = ApiClient(types.SimpleNamespace(port=port),
                           ssl_context=client_context(cafile=ca_file))
        reply, _ = client.sign_in(settings["CORVELLAN_EMAIL"], settings["CORVELLAN_PASSWORD"])
        assert reply.status == 200
        client.close()
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=10) == 0
    assert not os.path.exists(ca_file)


def read_head(conn):
    """The head of the next reply on `conn`, its body read past by its length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        assert chunk, data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    while len(body) < length:
        body += conn.recv(65536)
    return head


@pytest.mark.parametrize("mode", ["close-notify", "close-notify-wait", "408"])
def test_an_idle_kept_connection_is_ended_as_its_mode_says(pki, mode):
    idle = IdleClose(mode, after=0.1)
    with running_server(pki.server if idle.needs_tls else None, idle_close=idle) as server:
        conn = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        if idle.needs_tls:
            conn = client_context(cafile=pki.ca_file).wrap_socket(conn, server_hostname="localhost")
        with conn:
            conn.sendall(KEPT_PRELOGIN)
            assert read_head(conn).startswith(b"HTTP/1.1 200 OK\r\n")
            assert server.wait_ended_idle(1)  # what it sent waits, unread, at our end
            if mode == "408":
                assert read_head(conn).startswith(b"HTTP/1.1 408 Request Timeout\r\n")
                conn.sendall(KEPT_PRELOGIN)  # read and dropped
            else:
                assert conn.recv(1) == b""  # the server's close_notify
                conn.unwrap()  # and ours; plain TCP from here on
            if mode == "close-notify-wait":
                assert conn.recv(1) == b""  # ours was what it waited for
            else:
                assert not server.wait_closed(1, timeout=0.3)  # TCP stays open
                conn.shutdown(socket.SHUT_WR)
            assert server.wait_closed(1, timeout=5)
        assert len(server.log) == 1
