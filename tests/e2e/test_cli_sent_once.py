"""A request that the server carried out but never answered is not sent again, whatever the
command: the run ends "cannot reach the server" and the server saw the request once. Each of
these requests comes after others on the same kept-alive connection, where a resend would
otherwise happen."""

import json
import re

import pytest

from conftest import run_held
from server import items

ANY = "[^/]+"


def sign_in(server, account, tmp_path):
    return ["vaults"], "POST", "/v1/login"


def item_write(server, account, tmp_path):
    path = tmp_path / "import.json"
    path.write_text(json.dumps([items.note("Once", "only once")]))
    return (["import", str(path), "--vault", "Personal"], "PUT",
            re.compile(f"/v1/vaults/{account.vault.id}/items/{ANY}"))


def share(server, account, tmp_path):
    return (["token", "create", "--name", "ci", "--vault", "Personal"], "PUT",
            re.compile(f"/v1/vaults/{account.vault.id}/members/{ANY}"))


def create_service_account(server, account, tmp_path):
    return ["token", "create", "--name", "ci"], "POST", "/v1/service-accounts"


def delete_service_account(server, account, tmp_path):
    sa, _token = server.seed.add_service_account(account.user, "ci", {account.vault: "reader"})
    return ["token", "revoke", "ci"], "DELETE", f"/v1/service-accounts/{sa.id}"


def rotation(server, account, tmp_path):
    server.seed.add_service_account(account.user, "ci", {account.vault: "reader"})
    return ["token", "revoke", "ci"], "POST", f"/v1/vaults/{account.vault.id}/rotate"


CASES = [sign_in, item_write, share, create_service_account, delete_service_account, rotation]


def arrived(server, method, path):
    return [r for r in server.log.requests(method=method)
            if (path.fullmatch(r.path) if isinstance(path, re.Pattern) else r.path == path)]


@pytest.mark.parametrize("case", CASES, ids=[c.__name__ for c in CASES])
def test_a_request_carried_out_without_a_reply_is_not_sent_again(server, account, tmp_path,
                                                                 corvellan, case):
    args, method, path = case(server, account, tmp_path)
    server.fail_next(path, method=method, drop=True)
    result = corvellan(*args)
    assert (result.returncode, result.stdout) == (1, b"")
    *_, last = result.stderr.splitlines()
    assert last.startswith(b"corvellan: cannot reach the server: "), result.stderr
    assert result.stderr.count(b"corvellan: ") == 1, result.stderr
    (once,) = arrived(server, method, path)
    before = server.log.requests()[:server.log.requests().index(once)]
    assert once.connection in {r.connection for r in before}
    # The refused resend opened no connection: each one the server took carried a request.
    carried = {r.connection for r in server.log.requests()}
    assert carried == set(range(1, server.connections_accepted + 1))


def test_a_kept_connection_the_server_closed_after_its_reply_is_not_used_again(server, account,
                                                                             cli_env, binary,
                                                                             tmp_path):
    # The sync's last reply closes the kept-alive connection without announcing it. The child
    # ends, and the sign-out goes, only once that close has reached the program's end of it.
    server.fail_next(re.compile(f"/v1/vaults/{account.vault.id}/items"), method="GET", close=True)

    def hold(_proc):
        assert server.wait_closed(1), "the server never closed connection 1"

    result = run_held(binary, cli_env, str(tmp_path), 'read line < "$1"; printf %s "$V"', hold)
    assert result == (0, b"hunter2", b"")
    (logout,) = server.log.requests(method="POST", path="/v1/logout")
    assert logout.connection == 2
