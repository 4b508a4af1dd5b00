"""Helpers shared by the command-line end-to-end tests: run the built binary
in a controlled environment and look at its streams and status."""

import os
import subprocess

BIN = os.environ.get("CORVELLAN_BIN", "corvellan")

# Variables that would change what the binary reads; every run starts without them.
_CONTROLLED = ("APPDATA", "XDG_CONFIG_HOME", "HOME")


def clean_env(**values):
    """The current environment without any CORVELLAN_* variable or configuration
    base, plus `values` (str or bytes; None leaves a variable unset)."""
    env = {
        key: value
        for key, value in os.environ.items()
        if not key.startswith("CORVELLAN_") and key not in _CONTROLLED
    }
    for key, value in values.items():
        if value is not None:
            env[key] = value
    return env


def run(args, env=None, cwd=None, preexec_fn=None, argv0=None):
    """Runs the binary with `args` (str or bytes each) and returns the completed
    process with bytes stdout and stderr."""
    return subprocess.run(
        [argv0 or BIN, *args],
        executable=BIN,
        env=clean_env() if env is None else env,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=60,
        preexec_fn=preexec_fn,
    )


def run_into_closed_pipe(args, stream, env=None):
    """Runs the binary with `stream` ("stdout" or "stderr") a pipe whose reader has
    already gone, as in `corvellan ... | true`; gives the completed process with the
    other stream captured. SIGPIPE is at its default in the child, as a shell leaves it."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: write_end}
        return subprocess.run(
            [BIN, *args],
            env=clean_env() if env is None else env,
            stdin=subprocess.DEVNULL,
            timeout=60,
            restore_signals=True,
            **streams,
        )
    finally:
        os.close(write_end)
