"""A closed output pipe never kills a run: help, version, usage errors and
configure end with their own status when the reader of their stream is gone, and
a command whose output cannot be written ends with an error line, status 1,
after its sign-out."""

import errno
import os

import pytest

from cli_support import clean_env, run, run_into_closed_pipe


@pytest.mark.parametrize("args", [["--version"], ["-V"], ["--help"], ["help", "token", "create"],
                                  ["vaults", "-h"]])
def test_help_and_version_exit_0_into_a_closed_pipe(args):
    result = run_into_closed_pipe(args, "stdout")
    assert (result.returncode, result.stderr) == (0, b"")


@pytest.mark.parametrize("args", [[], ["token"], ["vaults", "--version"], ["sync"]])
def test_usage_errors_exit_2_into_a_closed_pipe(args):
    result = run_into_closed_pipe(args, "stderr")
    assert (result.returncode, result.stdout) == (2, b"")


def test_configure_saves_and_exits_0_with_a_closed_error_stream(tmp_path):
    env = clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path))
    result = run_into_closed_pipe(["configure", "--server", "https://s.test"], "stderr", env=env)
    assert (result.returncode, result.stdout) == (0, b"")
    assert (tmp_path / "corvellan" / "cli.json").read_bytes().startswith(
        b'{\n  "server": "https://s.test",')


def test_an_error_line_into_a_closed_pipe_still_exits_1(tmp_path):
    env = clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path))
    result = run_into_closed_pipe(["configure"], "stderr", env=env)
    assert (result.returncode, result.stdout) == (1, b"")


@pytest.mark.parametrize("args", [["vaults"], ["list"], ["get", "Example"], ["vaults", "--json"]])
def test_a_command_whose_output_cannot_be_written_fails_after_its_sign_out(server, cli_env, args):
    # `corvellan vaults | true` with the reader gone before the first write.
    result = run_into_closed_pipe(args, "stdout", env=cli_env)
    assert result.returncode == 1
    assert result.stderr == (
        b"corvellan: cannot write to standard output: " + os.strerror(errno.EPIPE).encode() + b"\n")
    logouts = server.log.requests(method="POST", path="/v1/logout")
    assert len(logouts) == 1
    assert logouts[0].header("authorization").startswith("Bearer ")


def test_a_command_whose_standard_output_was_closed_fails_after_its_sign_out(server, cli_env):
    # `corvellan vaults >&-`: what holds the number 1 then must refuse the write as well.
    result = run(["vaults"], env=cli_env, preexec_fn=lambda: os.close(1))
    assert result.returncode == 1
    assert result.stderr == (
        b"corvellan: cannot write to standard output: " + os.strerror(errno.EBADF).encode() + b"\n")
    assert len(server.log.requests(method="POST", path="/v1/logout")) == 1
