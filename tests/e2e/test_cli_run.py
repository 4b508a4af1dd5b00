"""The run command: secrets from the vaults in a child's environment and nowhere else, the
child's words and exit status passed through untouched, signals while it runs, and the
sign-out after it on every path."""

import json
import os
import signal
import subprocess
import time

import pytest

from server import items

PYTHON = "/usr/bin/python3"
# A child that writes its whole environment to standard output as JSON.
DUMP_ENV = [PYTHON, "-c",
            "import json, os, sys; json.dump({k.decode('utf-8', 'surrogateescape'): "
            "v.decode('utf-8', 'surrogateescape') for k, v in os.environb.items()}, sys.stdout)"]


@pytest.fixture
def infra(server, account):
    vault = server.add_vault("Infra", {account.user: "admin"})
    server.add_item(vault, items.login("Postgres", "pg-user", "pg-secret with spaces",
                                       fields=[items.field("port", "5432")]))
    server.add_item(vault, items.api_key("Stripe", "sk_live_\u00e9$*'\""))
    server.add_item(vault, items.note("Motd", "line one\nline two"))
    server.add_item(vault, items.login("=b", "eq-user", "eq-secret"))
    return vault


def logouts(server):
    return server.log.requests(method="POST", path="/v1/logout")


def child_env(result):
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_child_gets_exactly_the_requested_variables(infra, server, cli_env, corvellan):
    result = corvellan("run",
                       "--env", "DB_PASSWORD=Infra/Postgres",
                       "--env", "DB_USER=Infra/Postgres#username",
                       "--env", "PG_PORT=postgres#PORT",
                       "--env", "KEY=Stripe",
                       "--env", "MOTD=Motd",
                       "--env", "A==b",
                       "--env", "TWICE=Motd",
                       "--env", "TWICE=Infra/Postgres#username",
                       "--env", "HOME=Stripe",
                       "--", *DUMP_ENV)
    expected = {k: v for k, v in cli_env.items() if k != "CORVELLAN_PASSWORD"}
    expected.update(DB_PASSWORD="pg-secret with spaces", DB_USER="pg-user", PG_PORT="5432",
                    KEY="sk_live_\u00e9$*'\"", MOTD="line one\nline two", A="eq-secret",
                    TWICE="pg-user", HOME="sk_live_\u00e9$*'\"")
    assert child_env(result) == expected
    assert result.stderr == b""
    assert len(logouts(server)) == 1


def test_credentials_never_reach_the_child(infra, server, cli_env, corvellan):
    # A token that is not UTF-8 counts as unset, so the run signs in with the password while
    # CORVELLAN_TOKEN is still in its environment.
    env = {k.encode(): v.encode() for k, v in cli_env.items()}
    env[b"CORVELLAN_TOKEN"] = b"not\xffunicode"
    result = corvellan("run", "--env", "SEEN=Stripe", "--", *DUMP_ENV, env=env)
    seen = child_env(result)
    assert seen["SEEN"] == "sk_live_\u00e9$*'\""
    assert "CORVELLAN_TOKEN" not in seen and "CORVELLAN_PASSWORD" not in seen
    assert seen["CORVELLAN_EMAIL"] == cli_env["CORVELLAN_EMAIL"]

    # An --env that names a credential is resolved like any other, then removed as well.
    result = corvellan("run", "--env", "CORVELLAN_PASSWORD=Infra/Postgres",
                       "--env", "CORVELLAN_TOKEN=Stripe", "--env", "OTHER=Motd", "--", *DUMP_ENV)
    seen = child_env(result)
    assert "CORVELLAN_TOKEN" not in seen and "CORVELLAN_PASSWORD" not in seen
    assert seen["OTHER"] == "line one\nline two"
    result = corvellan("run", "--env", "CORVELLAN_PASSWORD=Nope", "--", "true")
    assert (result.returncode, result.stderr) == (1, b'corvellan: no item named "Nope"\n')


def test_token_of_a_service_account_never_reaches_the_child(infra, server, account, cli_env,
                                                             corvellan):
    _, token = server.seed.add_service_account(account.user, "ci", {infra: "reader"})
    env = dict(cli_env, CORVELLAN_TOKEN=token)
    result = corvellan("run", "--env", "DB=Infra/Postgres", "--", *DUMP_ENV, env=env)
    seen = child_env(result)
    assert seen["DB"] == "pg-secret with spaces"
    assert "CORVELLAN_TOKEN" not in seen and "CORVELLAN_PASSWORD" not in seen
    assert token not in json.dumps(seen)
    assert len(logouts(server)) == 1


def test_words_after_the_double_dash_reach_the_child_untouched(infra, corvellan):
    words = ["a b", '"quoted"', "'single'", "$HOME", "${X:-y}", "*", "?", "", "--env",
             "-x", "back\\slash", "new\nline", "\u00e9t\u00e9", "`date`", ";", "|"]
    result = corvellan("run", "--env", "X=Motd", "--", PYTHON, "-c",
                       "import json, sys; print(json.dumps(sys.argv[1:]))", *words)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == words


def test_child_streams_are_the_programs_own_and_the_body_prints_nothing(infra, corvellan):
    result = corvellan("run", "--env", "V=Infra/Postgres#username", "--", "/bin/sh", "-c",
                       'printf "out:%s" "$V"; printf "err:%s" "$V" >&2; read line; '
                       'printf "in:%s" "$line"', input=b"typed\n")
    assert result.returncode == 0
    assert result.stdout == b"out:pg-userin:typed"
    assert result.stderr == b"err:pg-user"


@pytest.mark.parametrize("script, status", [
    ("exit 0", 0),
    ("exit 3", 3),
    ("exit 255", 255),
    ("kill -KILL $$", 137),
    ("kill -TERM $$", 143),
])
def test_exit_status_comes_back_and_the_session_ends(infra, server, corvellan, script, status):
    result = corvellan("run", "--env", "V=Motd", "--", "/bin/sh", "-c", script)
    assert result.returncode == status
    assert result.stderr == b""
    assert len(logouts(server)) == 1


def test_program_that_cannot_run(infra, server, tmp_path, corvellan):
    plain = tmp_path / "not-executable"
    plain.write_text("#!/bin/sh\nexit 0\n")
    plain.chmod(0o644)
    for program, reason in [("corvellan-no-such-program", "No such file or directory"),
                            (str(plain), "Permission denied"),
                            (str(tmp_path), "Permission denied")]:
        result = corvellan("run", "--env", "V=Motd", "--", program, "arg")
        assert result.returncode == 1
        assert result.stderr == f"corvellan: could not run {program}: {reason}\n".encode()
        assert result.stdout == b""
    assert len(logouts(server)) == 3


@pytest.mark.parametrize("env", ["=x", "A=", "A", "=", "NAME"])
def test_env_without_name_and_reference(infra, server, tmp_path, corvellan, env):
    marker = tmp_path / "started"
    result = corvellan("run", "--env", "OK=Motd", "--env", env, "--",
                       "/bin/sh", "-c", ': > "$1"', "sh", str(marker))
    assert result.returncode == 1
    assert result.stderr == f'corvellan: --env expects NAME=REFERENCE, got "{env}"\n'.encode()
    assert not marker.exists()
    assert len(logouts(server)) == 1


@pytest.mark.parametrize("second, message", [
    ("B=Nope", 'no item named "Nope"'),
    ("B=Infra/Postgres#nofield", '"Postgres" has no field "nofield"'),
    ("B=Elsewhere/Postgres", 'no item named "Elsewhere/Postgres"'),
])
def test_no_child_when_the_second_of_three_references_fails(infra, server, tmp_path, corvellan,
                                                            second, message):
    marker = tmp_path / "started"
    result = corvellan("run", "--env", "A=Infra/Postgres", "--env", second, "--env", "C=Stripe",
                       "--", "/bin/sh", "-c", ': > "$1"', "sh", str(marker))
    assert result.returncode == 1
    assert result.stderr == f"corvellan: {message}\n".encode()
    assert result.stdout == b""
    assert not marker.exists()
    assert len(logouts(server)) == 1


@pytest.mark.parametrize("reference", ["Infra/Nul", "Infra/Nul#username", "Infra/Nul#pin"])
def test_no_child_for_a_value_holding_nul(infra, server, tmp_path, corvellan, reference):
    server.add_item(infra, items.login("Nul", "us\u0000er", "ab\u0000cd",
                                       fields=[items.field("pin", "\u0000", hidden=True)]))
    marker = tmp_path / "started"
    result = corvellan("run", "--env", "OK=Motd", "--env", "CUT=" + reference, "--",
                       "/bin/sh", "-c", ': > "$1"', "sh", str(marker))
    assert result.returncode == 1
    assert result.stderr == (b"corvellan: the value for CUT holds U+0000, "
                             b"which an environment variable cannot carry\n")
    assert result.stdout == b""
    assert not marker.exists()
    assert len(logouts(server)) == 1


def start_waiting_child(binary, env, tmp_path, trap):
    """corvellan running a child that traps signals and loops until told otherwise; returns
    the process once the child is running."""
    started = tmp_path / "started"
    got = tmp_path / "got"
    script = (f'{trap}; : > "$1"; i=0; '
              'while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; exit 9')
    proc = subprocess.Popen([binary, "run", "--env", "V=Motd", "--", "/bin/sh", "-c", script,
                             "sh", str(started), str(got)],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not started.exists():
        assert proc.poll() is None, proc.communicate()
        assert time.monotonic() < deadline, "the child did not start"
        time.sleep(0.02)
    return proc, got


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    # The parent's pid is the second field after the parenthesised name.
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


@pytest.mark.parametrize("sig, status", [(signal.SIGTERM, 42), (signal.SIGHUP, 43)])
def test_term_and_hup_reach_the_child_and_the_session_still_ends(infra, server, cli_env,
                                                                 tmp_path, binary, sig, status):
    name = signal.Signals(sig).name[3:]
    proc, got = start_waiting_child(binary, cli_env, tmp_path,
                                    f'trap \'echo {name} > "$2"; exit {status}\' {name}')
    server.log.clear()
    proc.send_signal(sig)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == status, err
    assert got.read_text() == f"{name}\n"
    assert (out, err) == (b"", b"")
    assert len(logouts(server)) == 1


def test_interrupt_and_quit_sent_to_corvellan_alone_are_ignored(infra, server, cli_env, tmp_path,
                                                                binary):
    # The terminal sends these to the whole foreground group, the child included; what reaches
    # corvellan itself must not end it while the child decides.
    proc, got = start_waiting_child(binary, cli_env, tmp_path,
                                    'trap \'echo TERM > "$2"; exit 5\' TERM')
    proc.send_signal(signal.SIGINT)
    proc.send_signal(signal.SIGQUIT)
    time.sleep(0.3)
    assert proc.poll() is None
    assert not got.exists()
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 5, err
    assert len(logouts(server)) == 1


def test_child_killed_while_corvellan_waits(infra, server, cli_env, tmp_path, binary):
    proc, _ = start_waiting_child(binary, cli_env, tmp_path, ":")
    children = children_of(proc.pid)
    assert children, "no child process found"
    for pid in children:
        os.kill(pid, signal.SIGKILL)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 137, err
    assert len(logouts(server)) == 1
