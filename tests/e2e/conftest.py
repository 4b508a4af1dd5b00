"""Fixtures of the end-to-end suites: a test server per test, a seeded default account, and a
helper that runs the built corvellan binary against it."""

import contextlib
import os
import subprocess
import sys
from dataclasses import dataclass

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from server import items  # noqa: E402
from server.httpd import TestServer  # noqa: E402
from server.seed import Account, SeededVault  # noqa: E402
from server.tls import TestPki  # noqa: E402

DEFAULT_EMAIL = "alice@example.test"
DEFAULT_PASSWORD = "correct horse battery staple"
RUN_TIMEOUT = 60


@dataclass
class DefaultAccount:
    user: Account
    vault: SeededVault  # "Personal", owned by the user
    item_id: object  # the login "Example" in it

    @property
    def email(self):
        return self.user.email

    @property
    def password(self):
        return self.user.password


@contextlib.contextmanager
def running_server(tls=None, **options):
    """A fresh, empty test server on a free port (HTTPS with the `tls.Identity` when given, and
    the other options of `TestServer`), stopped at the end; a fault inside the server fails the
    test."""
    with TestServer(tls=tls, **options) as srv:
        yield srv
        assert not srv.errors, "the test server failed inside:\n" + "\n".join(srv.errors)


def run_held(binary, env, folder, script, hold):
    """Runs `corvellan run --env V=Personal/Example -- /bin/sh -c SCRIPT sh FIFO`, in which the
    child's `read line < "$1"` waits until `hold(proc)` has returned; the exit status and what
    the program wrote after that (hold may read what came before)."""
    go = os.path.join(folder, "go")
    os.mkfifo(go)
    # Held open for both directions (on Linux, an open that does not wait for a reader), so
    # the child's open for reading does not wait either and the line waits in the pipe for it.
    fifo = os.open(go, os.O_RDWR)
    proc = subprocess.Popen([binary, "run", "--env", "V=Personal/Example", "--",
                             "/bin/sh", "-c", script, "sh", go],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        hold(proc)
        os.write(fifo, b"go\n")
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
    finally:
        os.close(fifo)
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return proc.returncode, out, err


@pytest.fixture
def server():
    """A fresh, empty test server on a free port, stopped after the test."""
    with running_server() as srv:
        yield srv


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    """Certificates for HTTPS (server/tls.py): a CA as a file (`ca_file`) and as a hashed
    folder (`ca_dir`), the server certificate it signs (`server`) and, in `refused`, those a
    client must refuse by name: self-signed, another host name, expired, an unknown CA."""
    return TestPki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture
def tls_server(pki):
    """A fresh test server over HTTPS with `pki.server`, stopped after the test."""
    with running_server(pki.server) as srv:
        yield srv


@pytest.fixture
def account(server):
    """Alice, owner of the vault "Personal" that holds the login "Example"."""
    user = server.add_user(DEFAULT_EMAIL, DEFAULT_PASSWORD, name="Alice")
    vault = server.add_vault("Personal", {user: "owner"})
    item_id = server.add_item(vault, items.login(
        "Example", "alice", "hunter2", urls=["https://example.test/login"]))
    return DefaultAccount(user, vault, item_id)


@pytest.fixture
def cli_env(server, account, tmp_path):
    """An environment for the binary: the server, Alice's credentials, a private config folder,
    no proxy settings and no CA settings (the system store alone)."""
    env = {k: v for k, v in os.environ.items()
           if k.upper() not in {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                "REQUEST_METHOD"}
           and k not in {"SSL_CERT_FILE", "SSL_CERT_DIR"} and not k.startswith("CORVELLAN_")}
    env.update(CORVELLAN_SERVER=server.url, CORVELLAN_EMAIL=account.email,
               CORVELLAN_PASSWORD=account.password, CORVELLAN_CONFIG_DIR=str(tmp_path / "config"))
    return env


@pytest.fixture
def binary():
    """The built binary, for a test that starts it itself."""
    path = os.environ.get("CORVELLAN_BIN")
    if not path or not os.path.exists(path):
        pytest.skip("CORVELLAN_BIN does not name the built binary")
    return path


@pytest.fixture
def corvellan(cli_env, binary):
    """Runs the binary: corvellan("get", "Example", env_extra={...}) -> CompletedProcess."""

    def run(*args, env=None, env_extra=None, input=None, timeout=RUN_TIMEOUT):
        run_env = dict(cli_env if env is None else env)
        run_env.update(env_extra or {})
        return subprocess.run([binary, *args], env=run_env, input=input, capture_output=True,
                              timeout=timeout, stdin=None if input is not None else subprocess.DEVNULL)

    return run
