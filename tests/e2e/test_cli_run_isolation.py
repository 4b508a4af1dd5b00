"""What a run child can find of the program that started it: no descriptor of ours, neither
credential in our environment block, no access to our memory."""

import json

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

@pytest.fixture
def infra(server, account):
    vault = server.add_vault("Infra", {account.user: "admin"})
    server.add_item(vault, items.login("Postgres", "pg-user", "pg-secret"))
    return vault


def inspect(corvellan, env=None):
    result = corvellan("run", "--env", "DB=Infra/Postgres", "--", PYTHON, "-c", INSPECT, env=env)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_child_starts_with_the_standard_streams_only(infra, corvellan):
    report = inspect(corvellan)
    # What the child would inherit: the connection to the server, kept alive for the sign-out.
    if report["parent_fds"] is not None:
        assert any(target.startswith("socket:") for target in report["parent_fds"].values())
    assert sorted(report["own"]) == ["0", "1", "2"], report["own"]
