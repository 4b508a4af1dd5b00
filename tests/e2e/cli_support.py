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
