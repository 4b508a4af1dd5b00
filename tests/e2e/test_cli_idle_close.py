"""A kept-alive connection that the server ended while it was idle, without closing TCP, is not
used again: a TLS close_notify with TCP kept open, a close_notify that waits for the client's,
an unsolicited 408 over plain HTTP. The next request goes once, on a fresh connection."""

import pytest

from conftest import run_held, running_server
from server.httpd import IdleClose

STARTED = b"started\n"


@pytest.fixture(params=["close-notify", "close-notify-wait", "408"])
def server(request, pki):
    """The test server ending idle connections as the parameter says, over HTTPS but for the
    408; the account and the binary's environment of conftest.py use it."""
    idle = IdleClose(request.param)
    with running_server(pki.server if idle.needs_tls else None, idle_close=idle) as srv:
        yield srv


def test_a_connection_the_server_ended_while_idle_is_not_used_for_the_sign_out(server, pki,
                                                                             cli_env, binary,
                                                                             tmp_path):
    # The child says it has started, so every request before the sign-out is done, then waits
    # until what the server sent on that connection, once idle, has reached the program's end.
    kept = None

    def hold(proc):
        nonlocal kept
        assert proc.stdout.read(len(STARTED)) == STARTED
        kept = server.log.requests()[-1].connection
        assert server.wait_ended_idle(kept), f"the server never ended connection {kept}"

    result = run_held(binary, dict(cli_env, SSL_CERT_FILE=pki.ca_file), str(tmp_path),
                      'printf "started\\n"; read line < "$1"; printf %s "$V"', hold)
    assert result == (0, b"hunter2", b"")
    (logout,) = server.log.requests(method="POST", path="/v1/logout")
    assert logout.connection == kept + 1
    carried = {r.connection for r in server.log.requests()}
    assert carried == set(range(1, server.connections_accepted + 1))
