"""What a run child can find of the program that started it: the descriptors its caller handed
over and no descriptor of ours, neither credential in our environment block, no access to our
memory."""

import json
import os
import subprocess
import tempfile

import pytest

from server import items

PYTHON = "/usr/bin/python3"

# Prints the descriptors the child started with and where they lead, then what it finds of its
# parent's: the parent's descriptors and environment block (None where they cannot be read).
INSPECT = r"""
import json, os, sys

def targets(folder):
    found = {}
    for fd in os.listdir(folder):
        try:
            found[fd] = os.readlink(os.path.join(folder, fd))
        except FileNotFoundError:
            pass  # the listing's own descriptor, closed by now
    return found

parent = os.getppid()
report = {"own": targets("/proc/self/fd"), "own_env": sorted(os.environ)}
try:
    report["parent_fds"] = targets(f"/proc/{parent}/fd")
except PermissionError:
    report["parent_fds"] = None
try:
    with open(f"/proc/{parent}/environ", "rb") as block:
        report["parent_env"] = block.read().decode("latin-1")
except PermissionError:
    report["parent_env"] = None
json.dump(report, sys.stdout)
"""

# Tries what another process of the same user would to look into its parent: prints, for the
# environment block, the memory map and the descriptors, "read" or "refused".
LOOK_INTO_PARENT = r"""
import os
parent = f"/proc/{os.getppid()}"
for name, look in [("environ", lambda path: open(path, "rb").read()),
                   ("maps", lambda path: open(path, "rb").read()),
                   ("fd", os.listdir)]:
    try:
        look(os.path.join(parent, name))
        print(name, "read")
    except PermissionError:
        print(name, "refused")
"""


@pytest.fixture
def infra(server, account):
    vault = server.add_vault("Infra", {account.user: "admin"})
    server.add_item(vault, items.login("Postgres", "pg-user", "pg-secret"))
    return vault


def inspect(corvellan, env=None):
    result = corvellan("run", "--env", "DB=Infra/Postgres", "--", PYTHON, "-c", INSPECT, env=env)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_child_gets_the_callers_descriptors_and_none_of_ours(infra, cli_env, binary):
    # What the child would otherwise inherit of ours: the connection to the server, kept alive
    # for the sign-out.
    handed, writer = os.pipe()
    try:
        os.close(writer)
        result = subprocess.run([binary, "run", "--env", "DB=Infra/Postgres", "--",
                                 PYTHON, "-c", INSPECT], env=cli_env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60, pass_fds=(handed,))
    finally:
        os.close(handed)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    if report["parent_fds"] is not None:
        assert any(target.startswith("socket:") for target in report["parent_fds"].values())
    assert sorted(report["own"], key=int) == ["0", "1", "2", str(handed)], report["own"]
    assert report["own"][str(handed)].startswith("pipe:")


@pytest.mark.parametrize("script", [
    # Process substitution: bash hands the child a pipe and names it /dev/fd/N.
    '"$0" run --env DB=Infra/Postgres -- cat <(printf "from the caller")',
    # A descriptor opened for the child by number.
    'exec 3<"$1"; "$0" run --env DB=Infra/Postgres -- sh -c "cat <&3"',
], ids=["process-substitution", "numbered-descriptor"])
def test_a_descriptor_the_caller_opened_for_the_child_is_read_by_it(infra, cli_env, binary,
                                                                    tmp_path, script):
    handed = tmp_path / "handed"
    handed.write_bytes(b"from the caller")
    result = subprocess.run(["/bin/bash", "-c", script, binary, str(handed)], env=cli_env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"from the caller", b"")


# Whatever the file limit, the caller's descriptor reaches the child, and ours still do not: bash
# reads the descriptor, then lists its own (the exit keeps bash from becoming the ls).
@pytest.mark.parametrize("limit_and_open, handed", [
    # The highest number the limit allows: nothing of ours can be above it.
    ("ulimit -n 1024; exec 1023<\"$1\"", 1023),
    # Opened before the caller lowered the limit below it.
    ("exec 50<\"$1\"; ulimit -n 40", 50),
], ids=["at-the-limit", "above-a-lowered-limit"])
def test_a_descriptor_at_or_above_the_file_limit_is_read_by_the_child(infra, cli_env, binary,
                                                                     tmp_path, limit_and_open,
                                                                     handed):
    (tmp_path / "handed").write_bytes(b"from the caller")
    script = (limit_and_open + '; "$0" run --env DB=Infra/Postgres -- '
              f'/bin/bash -c \'cat <&{handed}; echo; ls /proc/$$/fd; exit\'')
    result = subprocess.run(["/bin/bash", "-c", script, binary, str(tmp_path / "handed")],
                            env=cli_env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=60)
    assert (result.returncode, result.stderr) == (0, b""), result.stderr
    text, *own = result.stdout.decode().split("\n")
    assert text == "from the caller"
    assert sorted(filter(None, own), key=int) == ["0", "1", "2", str(handed)], own


def test_a_standard_stream_closed_at_the_start_stays_closed_in_the_child(infra, cli_env,
                                                                        binary):
    # Whatever the program opened on the free number 0 is its own, not the child's input.
    result = subprocess.run([binary, "run", "--env", "DB=Infra/Postgres", "--",
                             PYTHON, "-c", INSPECT], env=cli_env, capture_output=True,
                            timeout=60, preexec_fn=lambda: os.close(0))
    assert result.returncode == 0, result.stderr
    own = json.loads(result.stdout)["own"]
    assert sorted(own) == ["1", "2"], own


def test_standard_streams_closed_above_the_only_one_inherited_stay_closed_in_the_child(
        infra, cli_env, binary, tmp_path):
    # Ours on 1 and 2 are above the highest inherited number, 0.
    listing = tmp_path / "fds"

    def close_output():
        os.close(1)
        os.close(2)

    result = subprocess.run([binary, "run", "--env", "DB=Infra/Postgres", "--",
                             "/bin/bash", "-c", 'ls /proc/$$/fd > "$0"; exit', str(listing)],
                            env=cli_env, stdin=subprocess.DEVNULL, timeout=60,
                            preexec_fn=close_output)
    assert result.returncode == 0
    assert listing.read_text().split() == ["0"]


def test_parent_environment_holds_no_credential(infra, server, account, cli_env, corvellan):
    _, token = server.seed.add_service_account(account.user, "ci", {infra: "reader"})
    env = {k.encode(): v.encode() for k, v in cli_env.items()}
    password = env[b"CORVELLAN_PASSWORD"]
    cases = [
        # (environment, credential values that must not be found)
        (env, [password]),
        # The token signs in; the password, unused, is a credential all the same.
        ({**env, b"CORVELLAN_TOKEN": token.encode()}, [token.encode(), password]),
        # A token that is not text counts as unset and the password signs in.
        ({**env, b"CORVELLAN_TOKEN": b"not\xffunicode"}, [b"not\xffunicode", password]),
    ]
    for case_env, secrets in cases:
        report = inspect(corvellan, env=case_env)
        block = report["parent_env"]
        # Only a process that may read any other one (root) finds the block of a process that
        # is not dumpable; for everyone else the refusal is the protection.
        if block is None:
            assert os.geteuid() != 0
        else:
            block = block.encode("latin-1")
            assert b"CORVELLAN_EMAIL=" + account.email.encode() in block.split(b"\0")
            for secret in secrets:
                assert secret not in block
        assert "CORVELLAN_PASSWORD" not in report["own_env"]
        assert "CORVELLAN_TOKEN" not in report["own_env"]


def test_another_process_of_the_user_cannot_look_into_the_program(infra, cli_env, binary):
    # Root may look into any process, so as root the program runs as an ordinary user here.
    as_user = dict(user=65534, group=65534, extra_groups=[]) if os.geteuid() == 0 else {}
    with tempfile.TemporaryDirectory() as home:
        os.chmod(home, 0o755)
        env = dict(cli_env, CORVELLAN_CONFIG_DIR=os.path.join(home, "config"))
        result = subprocess.run([binary, "run", "--env", "DB=Infra/Postgres", "--",
                                 PYTHON, "-c", LOOK_INTO_PARENT],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, **as_user)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == b"environ refused\nmaps refused\nfd refused\n"
