"""`configure` and cli.json, through the built binary."""

import os
import resource
import shutil
import signal
import subprocess

import pytest

from cli_support import BIN, clean_env, run


def config_file(base):
    return base / "corvellan" / "cli.json"


def configure(args, base, **variables):
    return run(["configure", *args], env=clean_env(CORVELLAN_CONFIG_DIR=str(base), **variables))


def saved_line(path):
    return b"Saved to " + os.fsencode(str(path)) + b"\n"


def test_writes_the_exact_bytes(tmp_path):
    result = configure(["--server", "https://vault.test", "--email", "Alice@Example.test"], tmp_path)
    assert (result.returncode, result.stdout) == (0, b"")
    assert result.stderr == saved_line(config_file(tmp_path))
    assert config_file(tmp_path).read_bytes() == (
        b'{\n  "server": "https://vault.test",\n  "email": "Alice@Example.test"\n}'
    )


def test_email_alone_keeps_the_stored_server(tmp_path):
    configure(["--server", 'https://a"b.test'], tmp_path)
    assert config_file(tmp_path).read_bytes() == b'{\n  "server": "https://a\\"b.test",\n  "email": null\n}'
    result = configure(["--email", "b@example.test"], tmp_path)
    assert result.returncode == 0
    assert config_file(tmp_path).read_bytes() == (
        b'{\n  "server": "https://a\\"b.test",\n  "email": "b@example.test"\n}'
    )


def test_email_alone_on_a_missing_file_writes_null_server(tmp_path):
    assert configure(["--email", "\u00e9@example.test"], tmp_path).returncode == 0
    assert config_file(tmp_path).read_bytes() == (
        b'{\n  "server": null,\n  "email": "\xc3\xa9@example.test"\n}'
    )


def test_an_unknown_member_is_dropped(tmp_path):
    config_file(tmp_path).parent.mkdir()
    config_file(tmp_path).write_bytes(b'{"theme": {"dark": [true]}, "email": "old@example.test"}')
    assert configure(["--server", "https://s.test"], tmp_path).returncode == 0
    assert config_file(tmp_path).read_bytes() == (
        b'{\n  "server": "https://s.test",\n  "email": "old@example.test"\n}'
    )


@pytest.mark.parametrize("value", ["", "https://env.test"])
def test_a_server_from_the_environment_is_saved(tmp_path, value):
    result = configure([], tmp_path, CORVELLAN_SERVER=value)
    assert result.returncode == 0
    expected = b'{\n  "server": "' + value.encode() + b'",\n  "email": null\n}'
    assert config_file(tmp_path).read_bytes() == expected


@pytest.mark.parametrize(
    "content",
    [
        b'\xef\xbb\xbf{"server": "https://s.test"}',
        b'{"server": "https://s.test",}',
        b'{"server": "https://s.test", "server": "https://t.test"}',
        b'{"server": "caf\xe9"}',
        b'{"server": 443}',
    ],
    ids=["bom", "trailing-comma", "repeated-server", "not-utf8", "number"],
)
def test_an_invalid_file_reads_as_empty(tmp_path, content):
    config_file(tmp_path).parent.mkdir()
    config_file(tmp_path).write_bytes(content)
    result = configure(["--email", "a@example.test"], tmp_path)
    assert result.returncode == 0
    assert result.stderr == saved_line(config_file(tmp_path))
    assert config_file(tmp_path).read_bytes() == b'{\n  "server": null,\n  "email": "a@example.test"\n}'


BASES = ["CORVELLAN_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME", "HOME"]


@pytest.mark.parametrize("first", range(len(BASES)))
def test_the_first_set_variable_names_the_folder(tmp_path, first):
    variables = {name: str(tmp_path / name) for name in BASES[first:]}
    result = run(["configure", "--email", "a@example.test"], env=clean_env(**variables))
    assert result.returncode == 0
    winner = tmp_path / BASES[first]
    if BASES[first] == "HOME":
        winner = winner / ".config"
    assert result.stderr == saved_line(config_file(winner))
    assert [p for p in tmp_path.rglob("cli.json")] == [config_file(winner)]


def test_an_empty_config_dir_is_relative_to_the_current_folder(tmp_path):
    home = tmp_path / "home"
    work = tmp_path / "work"
    work.mkdir()
    result = run(
        ["configure", "--server", "https://s.test"],
        env=clean_env(CORVELLAN_CONFIG_DIR="", HOME=str(home)),
        cwd=work,
    )
    assert result.returncode == 0
    assert result.stderr == b"Saved to corvellan/cli.json\n"
    assert (work / "corvellan" / "cli.json").is_file()
    assert not home.exists()


def test_no_configuration_directory(tmp_path):
    result = run(["configure", "--server", "https://s.test"], env=clean_env(), cwd=tmp_path)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: no configuration directory found\n"
    assert list(tmp_path.iterdir()) == []


def test_nothing_to_save(tmp_path):
    for env in (clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path)), clean_env()):
        result = run(["configure"], env=env)
        assert (result.returncode, result.stdout) == (1, b"")
        assert result.stderr == b"corvellan: nothing to save: pass --server and/or --email\n"
    assert list(tmp_path.iterdir()) == []


def test_a_folder_that_cannot_be_created(tmp_path):
    # A regular file where a folder is needed stops root too.
    blocker = tmp_path / "blocker"
    blocker.write_bytes(b"")
    result = configure(["--server", "https://s.test"], blocker)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: " + os.strerror(20).encode() + b"\n"  # ENOTDIR
    # A file where the folder itself should be: mkdir's own answer.
    (tmp_path / "corvellan").write_bytes(b"")
    result = configure(["--server", "https://s.test"], tmp_path)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: " + os.strerror(17).encode() + b"\n"  # EEXIST


def _no_file_growth():
    # Writing any byte then fails with EFBIG, whoever runs the test.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


def test_a_failed_write_leaves_the_old_file_whole(tmp_path):
    old = b'{\n  "server": "https://old.test",\n  "email": "old@example.test"\n}'
    config_file(tmp_path).parent.mkdir()
    config_file(tmp_path).write_bytes(old)
    result = run(
        ["configure", "--server", "https://new.test"],
        env=clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path)),
        preexec_fn=_no_file_growth,
    )
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: " + os.strerror(27).encode() + b"\n"  # EFBIG
    assert config_file(tmp_path).read_bytes() == old
    assert sorted(p.name for p in config_file(tmp_path).parent.iterdir()) == ["cli.json"]


def _read_only_bind_works(folder):
    probe = subprocess.run(
        ["unshare", "-m", "sh", "-c", 'mount --bind -o ro "$1" "$1"', "sh", str(folder)],
        capture_output=True,
    )
    return probe.returncode == 0


def test_a_read_only_folder_leaves_the_old_file_whole(tmp_path):
    old = b'{\n  "server": "https://old.test",\n  "email": null\n}'
    folder = config_file(tmp_path).parent
    folder.mkdir()
    config_file(tmp_path).write_bytes(old)
    if shutil.which("unshare") is None or not _read_only_bind_works(folder):
        pytest.skip("no private mount namespace here for a read-only bind")
    # A read-only bind refuses the write to root as well.
    result = subprocess.run(
        ["unshare", "-m", "sh", "-c", 'mount --bind -o ro "$1" "$1" && exec "$2" configure --email x@y',
         "sh", str(folder), BIN],
        env=clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path)),
        capture_output=True,
        timeout=60,
    )
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: " + os.strerror(30).encode() + b"\n"  # EROFS
    assert config_file(tmp_path).read_bytes() == old


def test_a_folder_in_place_of_the_file_reads_as_empty_and_fails_the_write(tmp_path):
    config_file(tmp_path).mkdir(parents=True)
    result = configure(["--server", "https://s.test"], tmp_path)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: " + os.strerror(21).encode() + b"\n"  # EISDIR
    assert config_file(tmp_path).is_dir()
    assert sorted(p.name for p in config_file(tmp_path).parent.iterdir()) == ["cli.json"]
    signed_in = run(["vaults"], env=clean_env(CORVELLAN_CONFIG_DIR=str(tmp_path)))
    assert signed_in.returncode == 1
    assert signed_in.stderr.startswith(b"corvellan: ") and signed_in.stderr.count(b"\n") == 1


def test_a_rewrite_keeps_the_file_mode_and_a_link_in_place(tmp_path):
    folder = config_file(tmp_path).parent
    folder.mkdir()
    config_file(tmp_path).write_bytes(b'{"email": "a@example.test"}')
    config_file(tmp_path).chmod(0o600)
    assert configure(["--server", "https://s.test"], tmp_path).returncode == 0
    assert config_file(tmp_path).stat().st_mode & 0o777 == 0o600

    real = tmp_path / "dotfiles" / "corvellan.json"
    real.parent.mkdir()
    real.write_bytes(b'{"server": "https://old.test"}')
    config_file(tmp_path).unlink()
    config_file(tmp_path).symlink_to(os.path.relpath(real, folder))
    assert configure(["--email", "b@example.test"], tmp_path).returncode == 0
    assert config_file(tmp_path).is_symlink()
    assert real.read_bytes() == b'{\n  "server": "https://old.test",\n  "email": "b@example.test"\n}'
    assert sorted(p.name for p in folder.iterdir()) == ["cli.json"]
    assert sorted(p.name for p in real.parent.iterdir()) == ["corvellan.json"]
