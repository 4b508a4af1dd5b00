"""How `configure` writes cli.json: through a temporary file and a rename, except
where a plain write (open with truncation, then write) would come out otherwise;
there the plain write's outcome wins."""

import os
import shutil
import stat
import tempfile

import pytest

from cli_support import clean_env, run

NOBODY = 65534
OLD = b'{"server": "https://old.test"}'
NEW = b'{\n  "server": "https://old.test",\n  "email": "new@example.test"\n}'


@pytest.fixture
def base():
    """A configuration base that every user may enter, under a folder of its own."""
    top = tempfile.mkdtemp(prefix="corvellan-e2e-")
    os.chmod(top, 0o755)
    yield top
    for root, dirs, _ in os.walk(top):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
    shutil.rmtree(top)


def folder_of(base):
    folder = os.path.join(base, "corvellan")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o777)
    return folder


def drop_to_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def configure_email(base, unprivileged=False):
    args = ["configure", "--email", "new@example.test"]
    env = clean_env(CORVELLAN_CONFIG_DIR=base)
    if not unprivileged:
        return run(args, env=env)
    if os.geteuid() != 0:
        pytest.skip("needs root to run as nobody, whom file modes bind")
    return run(args, env=env, preexec_fn=drop_to_nobody)


def error_line(errno_value):
    return b"corvellan: " + os.strerror(errno_value).encode() + b"\n"


def test_a_read_only_file_in_a_writable_folder_is_refused(base):
    path = os.path.join(folder_of(base), "cli.json")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o444)
    result = configure_email(base, unprivileged=True)
    assert (result.returncode, result.stderr) == (1, error_line(13))  # EACCES
    with open(path, "rb") as f:
        assert f.read() == OLD
    assert os.listdir(os.path.dirname(path)) == ["cli.json"]


def test_a_writable_file_in_a_read_only_folder_is_written_in_place(base):
    folder = folder_of(base)
    path = os.path.join(folder, "cli.json")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o666)
    os.chmod(folder, 0o555)
    result = configure_email(base, unprivileged=True)
    assert result.returncode == 0, result.stderr
    with open(path, "rb") as f:
        assert f.read() == NEW
    assert os.listdir(folder) == ["cli.json"]


def test_a_dangling_link_creates_its_target(base):
    folder = folder_of(base)
    real = os.path.join(base, "dotfiles", "corvellan.json")
    os.makedirs(os.path.dirname(real))
    path = os.path.join(folder, "cli.json")
    os.symlink(os.path.relpath(real, folder), path)
    result = configure_email(base)
    assert result.returncode == 0, result.stderr
    assert os.path.islink(path)
    with open(real, "rb") as f:
        assert f.read() == b'{\n  "server": null,\n  "email": "new@example.test"\n}'
    assert os.listdir(folder) == ["cli.json"]


def test_links_are_followed_to_the_end_and_a_loop_is_refused(base):
    folder = folder_of(base)
    real = os.path.join(base, "real.json")
    with open(real, "wb") as f:
        f.write(OLD)
    os.symlink("real.json", os.path.join(base, "middle.json"))
    os.symlink("../middle.json", os.path.join(folder, "cli.json"))
    assert configure_email(base).returncode == 0
    with open(real, "rb") as f:
        assert f.read() == NEW
    assert os.path.islink(os.path.join(base, "middle.json"))

    loop = os.path.join(folder, "cli.json")
    os.unlink(loop)
    os.symlink("cli.json", loop)
    result = configure_email(base)
    assert (result.returncode, result.stderr) == (1, error_line(40))  # ELOOP
    assert os.readlink(loop) == "cli.json"


def test_a_dangling_link_into_a_missing_folder_is_refused(base):
    folder = folder_of(base)
    path = os.path.join(folder, "cli.json")
    os.symlink("missing/corvellan.json", path)
    result = configure_email(base)
    assert (result.returncode, result.stderr) == (1, error_line(2))  # ENOENT
    assert os.readlink(path) == "missing/corvellan.json"


def test_every_hard_link_sees_the_new_content(base):
    path = os.path.join(folder_of(base), "cli.json")
    with open(path, "wb") as f:
        f.write(OLD)
    other = os.path.join(base, "other-name.json")
    os.link(path, other)
    assert configure_email(base).returncode == 0
    for name in (path, other):
        with open(name, "rb") as f:
            assert f.read() == NEW
    assert os.stat(path).st_ino == os.stat(other).st_ino


def test_a_file_of_another_owner_keeps_its_owner(base):
    if os.geteuid() != 0:
        pytest.skip("only root can hand a file to another user")
    path = os.path.join(folder_of(base), "cli.json")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chown(path, NOBODY, NOBODY)
    assert configure_email(base).returncode == 0
    assert (os.stat(path).st_uid, os.stat(path).st_gid) == (NOBODY, NOBODY)
    with open(path, "rb") as f:
        assert f.read() == NEW


def test_an_ordinary_rewrite_still_renames(base):
    path = os.path.join(folder_of(base), "cli.json")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o640)
    before = os.stat(path).st_ino
    assert configure_email(base).returncode == 0
    assert os.stat(path).st_ino != before
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    with open(path, "rb") as f:
        assert f.read() == NEW
