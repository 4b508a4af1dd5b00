"""The import command: items land sealed and readable, duplicates are skipped by their match
key, the messages come in order on standard error, and bad files and failing writes end with
one clear error line."""

import json
import re
import uuid

import pytest

from server import items
from server.state import ApiError

WARNING = b"The import file holds passwords in plain text; delete it when you are done.\n"


@pytest.fixture
def work(server, account):
    return server.add_vault("Work", {account.user: "admin"})


def write_file(tmp_path, content, name="import.json"):
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else json.dumps(content).encode())
    return path


def vault_items(server, vault):
    """{item id: plaintext item dict} of the vault's live items as the server holds them."""
    with server.state.lock:
        ids = [i for i, stored in server.state.vaults[vault.id].items.items()
               if stored.blob is not None]
    return {i: json.loads(server.seed.open_item(vault, i)) for i in ids}


def puts(server):
    return server.log.requests(method="PUT")


def test_items_land_sealed_and_readable(server, work, tmp_path, corvellan):
    new = [
        items.login("Mail", "me@example.test", "mail-secret", urls=["https://mail.example.test"],
                    tags=["x"], fields=[items.field("pin", "1234", True)]),
        items.rdp("Desk", "desk.example.test", "admin", "rdp-secret", port=3390, domain="CORP"),
        items.api_key("Payments", "sk_live_secret", endpoint="https://api.example.test"),
        items.note("Recovery", "recovery-secret"),
    ]
    # The wrapped form, with a "format" that is no string and an extra member: both ignored.
    path = write_file(tmp_path, {"format": 2, "version": 7, "items": new})
    before = path.read_bytes()
    result = corvellan("import", str(path), "--vault", "work")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b""
    assert result.stderr == b"Imported 4 items.\n" + WARNING
    assert path.read_bytes() == before

    stored = vault_items(server, work)
    assert sorted(stored.values(), key=lambda i: i["name"]) == sorted(new, key=lambda i: i["name"])
    for request in puts(server):
        body = request.json()
        assert sorted(body) == ["base_revision", "blob", "key_version"]
        assert (body["base_revision"], body["key_version"]) == (0, 1)
        assert b"secret" not in request.body
    for item_id, item in stored.items():
        # Sealed under the vault key and bound to this vault and id: the seeder opens it so.
        assert json.loads(server.seed.open_item(work, item_id)) == item
    assert len(set(stored)) == 4 and all(uuid.UUID(str(i)).version == 4 for i in stored)

    for reference, field, value in [("Work/Mail", None, "mail-secret"),
                                    ("Desk", "domain", "CORP"),
                                    ("payments", None, "sk_live_secret"),
                                    ("Recovery", None, "recovery-secret"),
                                    ("Mail", "pin", "1234")]:
        args = ["get", reference] + (["--field", field] if field else [])
        result = corvellan(*args)
        assert (result.returncode, result.stdout) == (0, value.encode() + b"\n"), result.stderr


def test_duplicates_are_skipped_by_match_key(server, work, tmp_path, corvellan):
    server.add_item(work, items.login(" Router ", "Admin", "old"))
    server.add_item(work, items.note("\u00e9cole", "old"))
    server.add_item(work, items.note("\u03c3\u03b1\u03c2", "old"))
    server.add_item(work, items.rdp("Desk", "Desk.Example.Test", "Bob", "old", port=3389))
    server.add_item(work, items.api_key("Pay", "old", endpoint="https://API.example.test"))
    server.add_item(work, items.login("Elsewhere", "x", "old"))
    file_items = [
        items.login("router", "admin", "new"),                      # skipped: case, white space
        items.note("Router", "new"),                                # a note is another item
        items.note("\u00c9COLE", "new"),                            # skipped: Unicode case
        items.note("\u03a3\u0391\u03a3", "new"),                    # skipped: final sigma
        items.note("STRASSE", "new"),                               # new: no folding to ss
        items.rdp("desk", "desk.example.test", "bob", "new", port=3389),  # skipped
        items.rdp("Desk", "desk.example.test", "bob", "new", port=3390),  # new: another port
        items.api_key("pay", "new", endpoint="https://api.example.test"),  # new: endpoint case
        items.note("Backup", "first"),                              # new
        items.note(" backup", "second"),                            # skipped: the one above
        items.login("Elsewhere", "y", "new"),                       # new: another username
    ]
    path = write_file(tmp_path, file_items)
    before = len(vault_items(server, work))
    result = corvellan("import", str(path), "--vault", "Work")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b""
    assert result.stderr == (
        "Imported 6 items.\n"
        "Skipped 5 already in the vault: router, \u00c9COLE, \u03a3\u0391\u03a3, desk,  backup\n"
    ).encode() + WARNING
    after = vault_items(server, work)
    assert len(after) == before + 6
    assert sorted(i["name"] for i in after.values() if i.get("notes") == "first") == ["Backup"]

    # The same file again: everything is in the vault now.
    result = corvellan("import", str(path), "--vault", "Work")
    assert result.returncode == 0, result.stderr
    assert result.stderr.startswith(b"Imported 0 items.\nSkipped 11 already in the vault: router, ")
    assert len(vault_items(server, work)) == before + 6


def test_empty_list_and_one_item(server, work, tmp_path, corvellan):
    for content, stderr in [([], b"Imported 0 items.\n" + WARNING),
                            ({"items": []}, b"Imported 0 items.\n" + WARNING),
                            ({"format": "corvellan-import", "items": [items.note("One", "")]},
                             b"Imported 1 items.\n" + WARNING)]:
        result = corvellan("import", str(write_file(tmp_path, content)), "--vault", "Work")
        assert (result.returncode, result.stdout, result.stderr) == (0, b"", stderr)
    assert [i["name"] for i in vault_items(server, work).values()] == ["One"]


def test_the_whole_run_goes_over_one_connection(server, work, tmp_path, corvellan):
    path = write_file(tmp_path, [items.note(f"N{i}", "") for i in range(50)])
    result = corvellan("import", str(path), "--vault", "Work")
    assert result.returncode == 0, result.stderr
    assert len(puts(server)) == 50
    assert {r.connection for r in server.log.requests()} == {1}


def test_repeated_members_read_with_their_last_value(server, work, tmp_path, corvellan):
    # Import files are read as a parsed value: a repeated member is not refused there, unlike
    # the item text inside a sealed blob.
    text = (b'[{"name":"first","type":"rdp","name":"second","host":"h","username":"u",'
            b'"password":"p1","password":"p2","port":1,"port":2}]')
    result = corvellan("import", str(write_file(tmp_path, text)), "--vault", "Work")
    assert result.returncode == 0, result.stderr
    assert list(vault_items(server, work).values()) == [
        items.rdp("second", "h", "u", "p2", port=2)]
    result = corvellan("get", "second", "--field", "port")
    assert (result.returncode, result.stdout) == (0, b"2\n")


BAD_IMPORTS = [
    (b"", "not valid JSON (EOF while parsing a value at line 1 column 0)"),
    (b"  \n ", "not valid JSON (EOF while parsing a value at line 2 column 1)"),
    (b"[] []", "not valid JSON (trailing characters at line 1 column 4)"),
    (b"[1,]", "not valid JSON (trailing comma at line 1 column 4)"),
    (b'"items"', "expected a list of items"),
    (b"null", "expected a list of items"),
    (b"3", "expected a list of items"),
    (b'{"format":"Corvellan-Import","items":[]}', "unknown format"),
    (b'{"format":"nope"}', "unknown format"),
    (b'{"version":2}', 'no "items" list'),
    (b'{"items":{}}', '"items" is not a list'),
    (b'{"items":null}', '"items" is not a list'),
    (b'[{"name":"a","type":"note"},{"type":"note"}]', "item 2: missing field `name`"),
    (b'["x"]', 'item 1: invalid type: string "x", expected struct Item'),
    (b'[{"name":"a"}]', "item 1: missing field `type`"),
    (b'[{"name":"a","type":"Login"}]',
     "item 1: unknown variant `Login`, expected one of `login`, `rdp`, `api_key`, `note`"),
    (b'[{"name":"a","type":4}]', "item 1: invalid value: integer `4`, expected variant index "
                                 "0 <= i < 4"),
    (b'[{"name":"a","type":"login","password":"p"}]', "item 1: missing field `username`"),
    (b'[{"name":"r","type":"rdp","host":"h","username":"u","password":"p","port":65536}]',
     "item 1: invalid value: integer `65536`, expected u16"),
    (b'[{"name":"r","type":"rdp","host":"h","username":"u","password":"p","port":3389.0}]',
     "item 1: invalid type: floating point `3389.0`, expected u16"),
    (b'[{"name":"a","type":"login","username":"u","password":"p","totp":[]}]',
     "item 1: invalid length 0, expected struct TotpConfig with 4 elements"),
    # Where the value road differs from the item text road: members are taken in byte order of
    # their names (password before username, whatever the file's order) ...
    (b'[{"type":"login","username":1,"password":2,"name":"n"}]',
     "item 1: invalid type: integer `2`, expected a string"),
    # ... and a custom field array that is too long is judged by its length.
    (b'[{"name":"n","type":"note","fields":[["a","b",true,"c"]]}]',
     "item 1: invalid length 4, expected fewer elements in array"),
    (b'[{"type":"note"}]', "item 1: missing field `name`"),
]


@pytest.mark.parametrize("content, message", BAD_IMPORTS)
def test_bad_import_files(server, work, tmp_path, corvellan, content, message):
    path = write_file(tmp_path, content)
    result = corvellan("import", str(path), "--vault", "Work")
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr == f"corvellan: cannot import: {message}\n".encode()
    assert not puts(server)


def test_files_that_cannot_be_read(server, work, tmp_path, corvellan):
    latin1 = write_file(tmp_path, '[{"name":"caf\u00e9","type":"note"}]'.encode("latin-1"))
    cases = [(latin1, "Invalid or incomplete multibyte or wide character"),
             (tmp_path, "Is a directory"),
             (tmp_path / "missing.json", "No such file or directory")]
    for path, reason in cases:
        server.log.clear()
        result = corvellan("import", str(path), "--vault", "Work")
        assert result.returncode == 1
        assert result.stdout == b""
        assert result.stderr == f"corvellan: cannot read {path}: {reason}\n".encode()
        # No request of the import's own: only the sign-in's sync, then the sign-out.
        assert len(server.log.requests(path="/v1/vaults")) == 1
        assert not puts(server)
        assert server.log.requests()[-1].path == "/v1/logout"


@pytest.mark.parametrize("content, message", [
    (b"[" * 10_000 + b"]" * 10_000,
     "cannot import: not valid JSON (recursion limit exceeded at line 1 column 128)"),
    (b'[{"name":"big","type":"note","notes":"' + b"n" * (50 * 1024 * 1024) + b'"},7]',
     "cannot import: item 2: invalid type: integer `7`, expected struct Item"),
    (b"x" * (50 * 1024 * 1024), "cannot import: not valid JSON (expected value at line 1 "
                                 "column 1)"),
], ids=["deep", "50MB-item", "50MB-junk"])
def test_huge_and_deep_files_end_cleanly(server, work, tmp_path, corvellan, content, message):
    path = write_file(tmp_path, content)
    result = corvellan("import", str(path), "--vault", "Work", timeout=300)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f"corvellan: {message}\n".encode()
    assert not puts(server)


def test_vault_lookup(server, work, account, tmp_path, corvellan):
    server.add_vault("work", {account.user: "admin"})
    path = write_file(tmp_path, [items.note("N", "")])
    for vault, message in [("Nope", 'no vault named "Nope"'),
                           ("WORK", 'several vaults are named "WORK"; use the vault id')]:
        result = corvellan("import", str(path), "--vault", vault)
        assert (result.returncode, result.stdout) == (1, b"")
        assert result.stderr == f"corvellan: {message}\n".encode()
    assert not puts(server)
    result = corvellan("import", str(path), "--vault", str(work.id).upper())
    assert result.returncode == 0, result.stderr
    assert [i["name"] for i in vault_items(server, work).values()] == ["N"]


def fail_put(monkeypatch, server, number, fault):
    """The `number`-th item write (from 1) runs `fault(vault_id)` instead of the write."""
    original = server.state.put_item
    calls = []

    def put_item(user, vault_id, *args):
        calls.append(vault_id)
        if len(calls) == number:
            return fault(vault_id, lambda: original(user, vault_id, *args))
        return original(user, vault_id, *args)

    monkeypatch.setattr(server.state, "put_item", put_item)


def test_reader_cannot_write_and_nothing_is_written(server, account, tmp_path, corvellan):
    shared = server.add_vault("Shared", {account.user: "reader"})
    path = write_file(tmp_path, [items.note("A", ""), items.note("B", "")])
    result = corvellan("import", str(path), "--vault", "Shared")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: you do not have permission to do that\n"
    assert len(puts(server)) == 1
    assert vault_items(server, shared) == {}


def test_conflict_reloads_and_keeps_earlier_writes(server, work, tmp_path, monkeypatch,
                                                   corvellan):
    def rotated_elsewhere(vault_id, write):
        # Another client rotated the key just before this write.
        server.state.vaults[vault_id].key_version += 1
        return write()

    fail_put(monkeypatch, server, 2, rotated_elsewhere)
    path = write_file(tmp_path, [items.note("A", ""), items.note("B", ""), items.note("C", "")])
    result = corvellan("import", str(path), "--vault", "Work")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b"corvellan: this was changed elsewhere; the latest version has "
                             b"been loaded, try again\n")
    log = server.log.requests()
    second_put = [i for i, r in enumerate(log) if r.method == "PUT"][1]
    assert log[second_put].json()["key_version"] == 1
    # The reload: a sync right after the refused write, then the sign-out.
    assert [r.path for r in log[second_put + 1:]][:1] == ["/v1/vaults"]
    assert log[-1].path == "/v1/logout"
    assert len(puts(server)) == 2
    assert [i["name"] for i in vault_items(server, work).values()] == ["A"]

    # The next import sees the new key version and writes the rest.
    monkeypatch.undo()
    result = corvellan("import", str(path), "--vault", "Work")
    assert result.stderr == b"Imported 2 items.\nSkipped 1 already in the vault: A\n" + WARNING
    assert [r.json()["key_version"] for r in puts(server)][-2:] == [2, 2]


def test_failing_write_keeps_what_was_written(server, work, tmp_path, monkeypatch, corvellan):
    def broken(_vault_id, _write):
        raise ApiError(500, "disk full")

    fail_put(monkeypatch, server, 3, broken)
    path = write_file(tmp_path, [items.note(n, "") for n in ("A", "B", "C", "D")])
    result = corvellan("import", str(path), "--vault", "Work")
    assert (result.returncode, result.stdout) == (1, b"")
    # Only the error line: none of the import's messages.
    assert result.stderr == b"corvellan: server error (500): disk full\n"
    assert len(puts(server)) == 3
    assert sorted(i["name"] for i in vault_items(server, work).values()) == ["A", "B"]
    for name in ("A", "B"):
        result = corvellan("get", f"Work/{name}", "--field", "name")
        assert (result.returncode, result.stdout) == (0, f"{name}\n".encode())


# The same item text on both roads where they differ: read from an import file (a parsed value,
# members in byte order, repeats collapsed) and read from a sealed blob (JSON text, members in
# file order, repeats refused, positions given).
BOTH_ROADS = [
    (b'{"name":"a","name":"b","type":"note"}', None, "duplicate field `name`"),
    (b'{"name":"a","type":"note","type":"login","username":"u","password":"p"}', None,
     "duplicate field `type`"),
    (b'{"name":"a","type":"login","username":"u","username":"v","password":"p"}', None,
     "duplicate field `username`"),
    (b'{"type":"login","username":1,"password":2,"name":"n"}',
     "invalid type: integer `2`, expected a string",
     "invalid type: integer `1`, expected a string"),
    (b'{"name":"n","type":"note","fields":[["a","b",true,"c"]]}',
     "invalid length 4, expected fewer elements in array", "trailing characters"),
    (b'{"type":"note"}', "missing field `name`", "missing field `name`"),
]


@pytest.mark.parametrize("text, import_message, blob_message", BOTH_ROADS)
def test_item_text_on_both_roads(server, account, work, tmp_path, corvellan, text,
                                 import_message, blob_message):
    result = corvellan("import", str(write_file(tmp_path, b"[" + text + b"]")), "--vault", "Work")
    if import_message is None:
        assert result.returncode == 0, result.stderr
        assert result.stderr == b"Imported 1 items.\n" + WARNING
    else:
        assert result.returncode == 1
        assert result.stderr == f"corvellan: cannot import: item 1: {import_message}\n".encode()

    sealed = server.add_vault("Sealed", {account.user: "owner"})
    server.seed.put_item(sealed, uuid.uuid4(), text)
    result = corvellan("get", "Sealed/(unreadable item)")
    assert result.returncode == 1
    assert re.fullmatch(rb"corvellan: " + re.escape(blob_message.encode()) +
                        rb" at line 1 column \d+\n", result.stderr), result.stderr
