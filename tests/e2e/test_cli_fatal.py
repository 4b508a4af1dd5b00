"""Running out of memory is the fatal stop: status 101, one fatal-error report on standard
error, no error line and no sign-out, whether memory runs out while a file or a reply is read.

A sanitizer's allocator reports exhaustion itself instead of throwing, so these run against
an uninstrumented build only."""

import os
import resource
import subprocess

import pytest

MEMORY_LIMIT = 256 << 20
OUT_OF_MEMORY = b"corvellan fatal error: out of memory\n"


def _instrumented(binary):
    linked = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return "libasan" in linked or "libtsan" in linked


@pytest.fixture
def limited(corvellan):
    binary = os.environ["CORVELLAN_BIN"]
    if _instrumented(binary):
        pytest.skip("a sanitizer's allocator aborts on exhaustion; run on an uninstrumented build")

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    def run(*args, env, timeout=120):
        return subprocess.run([binary, *args], env=env, capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL, preexec_fn=limit_memory)

    return run


def test_a_config_file_that_never_ends_is_the_fatal_stop(server, cli_env, limited, tmp_path):
    config_dir = tmp_path / "config" / "corvellan"
    config_dir.mkdir(parents=True)
    os.symlink("/dev/zero", config_dir / "cli.json")
    result = limited("list", env=cli_env)
    assert (result.returncode, result.stdout, result.stderr) == (101, b"", OUT_OF_MEMORY)
    assert len(server.log) == 0


def test_a_reply_larger_than_memory_is_the_fatal_stop_without_a_sign_out(server, cli_env, limited):
    server.fail_next("/v1/vaults", status=200, body=b" " * (MEMORY_LIMIT * 3 // 4),
                     content_type="application/json")
    result = limited("list", env=cli_env)
    assert (result.returncode, result.stdout, result.stderr) == (101, b"", OUT_OF_MEMORY)
    assert len(server.log.requests(path="/v1/vaults")) == 1
    assert server.log.requests(path="/v1/logout") == []
