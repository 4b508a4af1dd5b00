"""The command line as the built binary sees it: help, version, usage errors."""

import pytest

from cli_support import clean_env, run

TOP_ABOUT = b"Command-line access to a Corvellan server\n"
MISSING = b"error: a subcommand is required but one was not provided\n"


def test_no_argument_shows_help_on_stderr():
    result = run([])
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.startswith(TOP_ABOUT + b"\nUsage: corvellan [OPTIONS] <COMMAND>\n")
    assert b"\n  configure " in result.stderr


@pytest.mark.parametrize("variable", ["CORVELLAN_SERVER", "CORVELLAN_EMAIL"])
@pytest.mark.parametrize("value", ["", "https://vault.test"])
def test_set_variable_counts_as_an_argument(variable, value):
    result = run([], env=clean_env(**{variable: value}))
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.startswith(MISSING)
    assert b"[subcommands: configure, vaults, list, get, totp, run, import, token, help]" in result.stderr


def test_only_a_server_option_is_a_missing_subcommand():
    result = run(["--server", "https://vault.test"])
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.startswith(MISSING)


def test_token_alone_shows_its_help_on_stderr():
    result = run(["token"])
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.startswith(
        b"Manage API tokens for scripts and CI\n\nUsage: corvellan token [OPTIONS] <COMMAND>\n"
    )
    with_env = run(["token"], env=clean_env(CORVELLAN_EMAIL=""))
    assert with_env.returncode == 2
    assert with_env.stderr.startswith(MISSING)


@pytest.mark.parametrize("flag", ["--version", "-V"])
def test_version_on_stdout(flag):
    result = run([flag])
    assert (result.returncode, result.stdout, result.stderr) == (0, b"corvellan 0.1.0\n", b"")


def test_version_after_a_subcommand_is_a_usage_error():
    result = run(["vaults", "--version"])
    assert (result.returncode, result.stdout) == (2, b"")
    assert b"'--version'" in result.stderr


def test_help_subcommand_prints_nested_help_on_stdout():
    result = run(["help", "token", "create"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.startswith(
        b"Create a token and give it access to vaults. The token is printed once\n\n"
        b"Usage: corvellan token create [OPTIONS] --name <NAME>\n"
    )
    assert b"[default: reader] [possible values: reader, editor]" in result.stdout
    assert run(["token", "create", "--help"]).stdout == result.stdout


def test_help_shows_the_variables_current_values():
    shown = run(["vaults", "-h"], env=clean_env(CORVELLAN_SERVER="https://vault.test")).stdout
    assert b"[env: CORVELLAN_SERVER=https://vault.test]" in shown
    assert b"[env: CORVELLAN_EMAIL=]\n" in shown


USAGE_ERRORS = [
    (["get", "item", "--json", "--field", "password"], {}),
    (["run", "--env", "A=item", "tool"], {}),
    (["run", "--env", "A=item", "--"], {}),
    (["run", "--", "tool"], {}),
    (["token", "create", "--name", "ci", "--role", "admin"], {}),
    (["list", "--vault", "a", "--vault", "b"], {}),
    (["vaults", "--json", "--json"], {}),
    (["import", "", "--vault", "V"], {}),
    (["import", "items.json"], {}),
    (["sync"], {}),
    (["get", b"caf\xe9"], {}),
    (["vaults"], {"CORVELLAN_EMAIL": b"caf\xe9"}),
    (["vaults"], {"CORVELLAN_SERVER": b"\xff"}),
]


@pytest.mark.parametrize("args,variables", USAGE_ERRORS)
def test_usage_errors(args, variables):
    result = run(args, env=clean_env(**variables))
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.startswith(b"error: ")
    assert b"\nUsage: corvellan " in result.stderr
    assert result.stderr.endswith(b"\n\nFor more information, try '--help'.\n")


def test_role_error_lists_the_possible_values():
    result = run(["token", "create", "--name", "ci", "--role", "admin"])
    assert b"[possible values: reader, editor]" in result.stderr


def test_usage_names_the_program_as_started():
    result = run(["vaults", "--bogus"], argv0="/opt/tools/cv-tool.exe")
    assert result.returncode == 2
    assert b"\nUsage: cv-tool.exe vaults [OPTIONS]\n" in result.stderr
    fallback = run(["vaults", "--bogus"], argv0=b"/opt/tools/\xff")
    assert b"\nUsage: corvellan vaults [OPTIONS]\n" in fallback.stderr


def test_a_signed_in_command_ends_with_one_error_line(tmp_path):
    result = run(["vaults"], env=clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path)))
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.startswith(b"corvellan: ")
    assert result.stderr.count(b"\n") == 1 and result.stderr.endswith(b"\n")
