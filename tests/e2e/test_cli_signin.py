"""Signing in: where the server and the credentials come from, every failure of the signed-in
frame, the console prompt through a pseudo-terminal, and the sign-out after the command."""

import fcntl
import os
import select
import signal
import socket
import subprocess
import termios
import time

import pytest

ERR = "corvellan: "


def logouts(server):
    return server.log.requests(method="POST", path="/v1/logout")


def test_password_from_the_environment_signs_in_and_out(server, account, corvellan):
    result = corvellan("vaults")
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Personal\towner\t{account.vault.id}\n".encode()
    assert result.stderr == b""
    paths = [(r.method, r.path) for r in server.log.requests()]
    assert paths[:3] == [("POST", "/v1/prelogin"), ("POST", "/v1/login"), ("GET", "/v1/vaults")]
    assert paths[-1] == ("POST", "/v1/logout")
    assert logouts(server)[0].header("authorization").startswith("Bearer ")


def test_email_is_trimmed_and_lower_cased_on_the_wire(server, account, corvellan):
    result = corvellan("vaults", env_extra={"CORVELLAN_EMAIL": " \u2003Alice@Example.TEST\t"})
    assert result.returncode == 0, result.stderr
    for path in ("/v1/prelogin", "/v1/login"):
        assert server.log.requests(path=path)[0].json()["email"] == "alice@example.test"


def test_wrong_password_is_refused_without_sign_out(server, account, corvellan):
    result = corvellan("vaults", env_extra={"CORVELLAN_PASSWORD": "wrong"})
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: wrong email or password\n"
    assert not logouts(server)


def test_empty_password_is_derived_and_sent(server, account, corvellan):
    result = corvellan("vaults", env_extra={"CORVELLAN_PASSWORD": ""})
    assert result.stderr == b"corvellan: wrong email or password\n"
    assert len(server.log.requests(path="/v1/login")[0].json()["auth_key"]) == 44


def test_failed_command_still_signs_out(server, account, corvellan):
    result = corvellan("get", "Nope")
    assert result.returncode == 1
    assert result.stderr == b'corvellan: no item named "Nope"\n'
    assert len(logouts(server)) == 1


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_unreachable_server_ends_in_connect(server, account, corvellan):
    url = f"http://127.0.0.1:{closed_port()}"
    result = corvellan("vaults", env_extra={"CORVELLAN_SERVER": url})
    assert result.returncode == 1
    assert result.stderr.startswith(b"corvellan: cannot reach the server: ")
    assert result.stderr.endswith(b"\n") and result.stderr.count(b"\n") == 1
    assert len(server.log) == 0


@pytest.mark.parametrize("unset, extra, message", [
    (["CORVELLAN_SERVER"], {}, "no server given: use --server, CORVELLAN_SERVER or "
                               "`corvellan configure`"),
    # The server message wins even when no credentials are set either.
    (["CORVELLAN_SERVER", "CORVELLAN_EMAIL", "CORVELLAN_PASSWORD"], {},
     "no server given: use --server, CORVELLAN_SERVER or `corvellan configure`"),
    (["CORVELLAN_EMAIL"], {}, "no account given: set CORVELLAN_TOKEN, or use --email / "
                              "CORVELLAN_EMAIL"),
    (["CORVELLAN_EMAIL", "CORVELLAN_PASSWORD"], {},
     "no account given: set CORVELLAN_TOKEN, or use --email / CORVELLAN_EMAIL"),
    (["CORVELLAN_PASSWORD"], {}, "no credentials: set CORVELLAN_TOKEN or CORVELLAN_PASSWORD"),
    ([], {"CORVELLAN_TOKEN": ""}, "that is not a Corvellan API token"),
    ([], {"CORVELLAN_TOKEN": "not a token"}, "that is not a Corvellan API token"),
])
def test_failures_of_the_frame(server, account, cli_env, corvellan, unset, extra, message):
    env = {k: v for k, v in cli_env.items() if k not in unset}
    env.update(extra)
    result = corvellan("vaults", env=env)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (ERR + message + "\n").encode()
    assert len(server.log) == 0


def test_option_and_variable_win_over_the_configuration(server, account, cli_env, corvellan,
                                                        tmp_path):
    config_dir = tmp_path / "config" / "corvellan"
    config_dir.mkdir(parents=True)
    (config_dir / "cli.json").write_text(
        '{"server": "http://127.0.0.1:1", "email": "nobody@example.test"}')
    env = {k: v for k, v in cli_env.items() if k not in ("CORVELLAN_SERVER", "CORVELLAN_EMAIL")}
    result = corvellan("--server", server.url, "--email", "ALICE@example.test", "vaults", env=env)
    assert result.returncode == 0, result.stderr
    # Without the options, the file's settings are used.
    result = corvellan("vaults", env=env)
    assert result.stderr.startswith(b"corvellan: cannot reach the server: ")
    # The variable beats the file.
    result = corvellan("vaults", env=dict(env, CORVELLAN_SERVER=server.url,
                                          CORVELLAN_EMAIL=account.email))
    assert result.returncode == 0, result.stderr


# The part after the control character would be lost on the way to the HTTP library, and the
# requests would go to another address than the one written.
@pytest.mark.parametrize("tail", ["/\\u0000evil", "\\u0000", "/a\\u0001b", "/a\\u001fb",
                                  "/a\\u007fb", "/a\\tb", "/a\\nb"])
def test_an_address_holding_a_control_character_is_not_used(server, cli_env, corvellan, tmp_path,
                                                            tail):
    config_dir = tmp_path / "config" / "corvellan"
    config_dir.mkdir(parents=True)
    (config_dir / "cli.json").write_text('{"server": "%s%s"}' % (server.url, tail))
    env = {k: v for k, v in cli_env.items() if k != "CORVELLAN_SERVER"}
    result = corvellan("vaults", env=env)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.startswith(b"corvellan: cannot reach the server: "), result.stderr
    assert result.stderr.count(b"\n") == 1
    assert len(server.log) == 0


def test_token_ignores_email_and_password(server, account, corvellan):
    sa, token = server.seed.add_service_account(account.user, "ci", {account.vault: "reader"})
    result = corvellan("vaults", env_extra={"CORVELLAN_TOKEN": token + "\n",
                                            "CORVELLAN_EMAIL": "nobody@example.test",
                                            "CORVELLAN_PASSWORD": "wrong"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Personal\treader\t{account.vault.id}\n".encode()
    assert server.log.requests(path="/v1/prelogin")[0].json()["email"] == sa.email
    assert len(logouts(server)) == 1


def test_invalid_token_shows_no_prompt_and_sends_nothing(server, account, cli_env, corvellan):
    prefix_upper = "CVL_" + "0" * 32 + "_secret"
    result = corvellan("vaults", env_extra={"CORVELLAN_TOKEN": prefix_upper})
    assert result.stderr == b"corvellan: that is not a Corvellan API token\n"
    assert len(server.log) == 0


def test_token_that_is_not_unicode_counts_as_unset(server, account, cli_env):
    binary = os.environ.get("CORVELLAN_BIN")
    if not binary:
        pytest.skip("CORVELLAN_BIN does not name the built binary")
    env = {k.encode(): v.encode() for k, v in cli_env.items()}
    env[b"CORVELLAN_TOKEN"] = b"\xff\xfe"
    result = subprocess.run([binary, "vaults"], env=env, capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"Personal\towner\t")


# ---- the console prompt, through a pseudo-terminal ----

class Terminal:
    """corvellan with a pseudo-terminal as its controlling terminal and standard input, and
    pipes for its standard output and error."""

    def __init__(self, binary, args, env):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        slave = self.slave

        def make_controlling():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([binary, *args], env=env, stdin=slave,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=make_controlling)
        self.screen = b""

    def read_until(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} on the terminal; saw {self.screen!r}"
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.screen += os.read(self.master, 4096)

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        out, err = self.proc.communicate(timeout=60)
        # Collect whatever else reached the terminal.
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return out, err

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def terminal(cli_env):
    binary = os.environ.get("CORVELLAN_BIN")
    if not binary:
        pytest.skip("CORVELLAN_BIN does not name the built binary")
    opened = []

    def start(*args, **env_changes):
        env = {k: v for k, v in cli_env.items() if k != "CORVELLAN_PASSWORD"}
        env.update(env_changes)
        t = Terminal(binary, args, env)
        opened.append(t)
        return t

    yield start
    for t in opened:
        t.close()


def wait_for_echo_off(t):
    deadline = time.monotonic() + 10
    while t.echo_on():
        assert time.monotonic() < deadline, "echo was never turned off"
        time.sleep(0.01)


def test_prompt_reads_the_password_without_echo(server, account, terminal):
    t = terminal("vaults", CORVELLAN_EMAIL="Alice@Example.TEST")
    t.read_until(b"Master password for Alice@Example.TEST: ")
    wait_for_echo_off(t)
    t.type(account.password.encode() + b"\n")
    out, err = t.finish()
    assert t.proc.returncode == 0, err
    assert out == f"Personal\towner\t{account.vault.id}\n".encode()
    assert err == b""
    assert account.password.encode() not in t.screen
    assert termios.tcgetattr(t.slave) == t.before
    assert server.log.requests(path="/v1/login")[0].json()["email"] == "alice@example.test"


@pytest.mark.parametrize("ending", [b"\n", b"\r\n"])
def test_prompt_reads_a_long_password_up_to_its_line_ending(server, terminal, ending):
    # Longer than the prompt's first buffer, so the line grows while it is read.
    password = "".join(chr(ord("a") + i % 26) for i in range(600))
    server.add_user("bob@example.test", password)
    t = terminal("vaults", CORVELLAN_EMAIL="bob@example.test")
    t.read_until(b"Master password for bob@example.test: ")
    wait_for_echo_off(t)
    # The carriage return reaches the program, as from a terminal that does not map it.
    settings = termios.tcgetattr(t.slave)
    settings[0] &= ~termios.ICRNL
    termios.tcsetattr(t.slave, termios.TCSANOW, settings)
    t.type(password.encode() + ending)
    out, err = t.finish()
    assert (t.proc.returncode, out, err) == (0, b"", b"")
    assert len(server.log.requests(path="/v1/login")) == 1


def test_interrupt_at_the_prompt_restores_the_terminal(server, account, terminal):
    t = terminal("vaults")
    t.read_until(b"Master password for alice@example.test: ")
    wait_for_echo_off(t)
    t.type(b"half a passw")
    t.type(b"\x03")  # Ctrl-C: SIGINT to the foreground process group
    out, err = t.finish()
    assert t.proc.returncode == 1
    assert out == b""
    assert err == b"corvellan: the password prompt was interrupted\n"
    assert termios.tcgetattr(t.slave) == t.before
    assert len(server.log) == 0


@pytest.mark.parametrize("typed, message", [
    (b"\x04", b"corvellan: no password entered: the input ended\n"),  # Ctrl-D on an empty line
    (b"\n", b"corvellan: wrong email or password\n"),  # the empty password, sent as any other
])
def test_end_of_input_and_empty_line_at_the_prompt(server, account, terminal, typed, message):
    t = terminal("vaults")
    t.read_until(b"Master password for ")
    wait_for_echo_off(t)
    t.type(typed)
    out, err = t.finish()
    assert (t.proc.returncode, out, err) == (1, b"", message)
    assert termios.tcgetattr(t.slave) == t.before


def test_term_signal_at_the_prompt_restores_the_terminal(server, account, terminal):
    t = terminal("vaults")
    t.read_until(b"Master password for ")
    wait_for_echo_off(t)
    t.proc.send_signal(signal.SIGTERM)
    out, err = t.finish()
    assert t.proc.returncode == 1
    assert err == b"corvellan: the password prompt was interrupted\n"
    assert termios.tcgetattr(t.slave) == t.before
