"""The binary over HTTPS: it signs in and lists through a CA named by SSL_CERT_FILE or
SSL_CERT_DIR, and refuses, before any request reaches the server, every certificate that does
not prove the server, a plain-HTTP server on an https:// address and a redirect to http."""

import pytest

from conftest import running_server
from server.tunnel import TunnelProxy

UNREACHABLE = "corvellan: cannot reach the server: "


@pytest.fixture
def server(pki, request):
    """The test server over HTTPS, with the trusted certificate or, given a name as the
    parameter, with that one of `pki.refused`; the account and the binary's environment of
    conftest.py use it."""
    identity = pki.refused[request.param] if hasattr(request, "param") else pki.server
    with running_server(identity) as srv:
        yield srv


def trust(pki, how):
    return {"SSL_CERT_FILE": pki.ca_file} if how == "file" else {"SSL_CERT_DIR": pki.ca_dir}


def stderr_of(result):
    return result.stderr.decode()


@pytest.mark.parametrize("how", ["file", "folder"])
@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_sign_in_and_list_over_https(server, pki, corvellan, how, host):
    result = corvellan("list", env_extra={"CORVELLAN_SERVER": server.url_at(host),
                                          **trust(pki, how)})
    assert (result.returncode, stderr_of(result)) == (0, "")
    assert result.stdout.decode().startswith("Personal/Example\t")
    paths = [r.path for r in server.log.requests()]
    assert paths[:2] == ["/v1/prelogin", "/v1/login"]
    assert paths[-1] == "/v1/logout"
    assert server.refusals == []


def test_through_a_tunnelling_proxy_the_whole_run_uses_one_tunnel(server, pki, corvellan):
    with TunnelProxy() as proxy:
        result = corvellan("list", env_extra={"HTTPS_PROXY": proxy.url,
                                              "SSL_CERT_FILE": pki.ca_file})
        assert (result.returncode, stderr_of(result)) == (0, "")
        assert result.stdout.decode().startswith("Personal/Example\t")
        assert proxy.tunnels == [f"127.0.0.1:{server.port}"]
    assert {r.connection for r in server.log.requests()} == {1}
    assert [r.path for r in server.log.requests()][-1] == "/v1/logout"


def test_through_a_tunnel_a_request_carried_out_without_a_reply_is_not_sent_again(server, pki,
                                                                                corvellan):
    server.fail_next("/v1/service-accounts", method="POST", drop=True)
    with TunnelProxy() as proxy:
        result = corvellan("token", "create", "--name", "ci",
                           env_extra={"HTTPS_PROXY": proxy.url, "SSL_CERT_FILE": pki.ca_file})
    assert (result.returncode, result.stdout) == (1, b"")
    assert stderr_of(result).startswith(UNREACHABLE)
    assert len(server.log.requests(method="POST", path="/v1/service-accounts")) == 1
    # The sign-out still goes out, on a connection of its own.
    logged = server.log.requests()
    assert logged[-1].path == "/v1/logout" and logged[-1].connection != logged[-2].connection


def test_without_the_test_ca_the_server_is_not_trusted(server, corvellan):
    result = corvellan("list")
    assert result.returncode == 1
    assert stderr_of(result) == (
        UNREACHABLE + "SSL certificate problem: unable to get local issuer certificate\n")
    assert len(server.log) == 0
    assert len(server.wait_for_refusals(1)) == 1


@pytest.mark.parametrize("server, detail", [
    ("self-signed", "SSL certificate problem: self-signed certificate"),
    ("another host name",
     "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"),
    ("expired", "SSL certificate problem: certificate has expired"),
    ("an unknown CA", "SSL certificate problem: unable to get local issuer certificate"),
], indirect=["server"])
@pytest.mark.parametrize("how", ["file", "folder"])
def test_a_certificate_that_does_not_prove_the_server_is_refused(server, pki, corvellan, detail,
                                                                   how):
    result = corvellan("list", env_extra=trust(pki, how))
    assert result.returncode == 1
    assert stderr_of(result) == UNREACHABLE + detail + "\n"
    assert result.stdout == b""
    # The prelogin, e-mail and all, never arrived.
    assert len(server.log) == 0
    if "host name" in detail:
        # The name is checked once the handshake is done; the client then leaves at once.
        assert server.refusals == []
    else:
        refusals = server.wait_for_refusals(1)
        assert len(refusals) == 1 and refusals[0].startswith("TLS handshake failed")


def test_a_plain_http_server_on_an_https_address_is_refused(pki, corvellan):
    with running_server() as plain:
        plain.add_user("alice@example.test", "correct horse battery staple")
        address = f"https://127.0.0.1:{plain.port}"
        result = corvellan("list", env_extra={"CORVELLAN_SERVER": address,
                                              "SSL_CERT_FILE": pki.ca_file})
        assert result.returncode == 1
        assert stderr_of(result).startswith(UNREACHABLE)
        assert "wrong version number" in stderr_of(result)
        assert len(plain.log) == 0
        assert plain.wait_for_refusals(1) == ["TLS handshake on plain HTTP"]


def redirect(location, status):
    return (f"HTTP/1.1 {status} Moved\r\nLocation: {location}\r\nContent-Length: 0\r\n"
            f"Connection: close\r\n\r\n").encode()


@pytest.mark.parametrize("path, status", [
    ("/v1/prelogin", 301), ("/v1/prelogin", 307), ("/v1/login", 302), ("/v1/login", 308),
])
def test_a_redirect_from_https_to_http_is_not_followed(server, account, pki, corvellan, path,
                                                       status):
    with running_server() as plain:
        # The same account waits there, so a followed redirect would be answered.
        plain.add_user(account.email, account.password)
        server.fail_next(path, raw=redirect(plain.url + path, status))
        result = corvellan("list", env_extra={"SSL_CERT_FILE": pki.ca_file})
        assert result.returncode == 1
        assert stderr_of(result) == (
            UNREACHABLE + "refused to follow a redirect from https to http\n")
        assert len(plain.log) == 0 and plain.refusals == []
        assert [r.path for r in server.log.requests()][-1] == path
