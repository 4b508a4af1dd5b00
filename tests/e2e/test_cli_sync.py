"""Sync under faults, and bad input from the server: each ends with its message and status 1, or
is skipped where the client must skip it; nothing crashes and no secret is printed."""

import base64
import os
import uuid

from server import crypto, items

SECRET = "s3cret-never-shown"


def two_vaults(server, account):
    work = server.add_vault("Work", {account.user: "admin"})
    server.add_item(work, items.login("Deploy", "ops", SECRET))
    return work


def test_404_on_one_vaults_items_skips_that_vault(server, account, corvellan):
    work = two_vaults(server, account)
    third = server.add_vault("Zoo", {account.user: "reader"})
    server.add_item(third, items.note("Feeding", SECRET))
    server.fail_next(f"/v1/vaults/{work.id}/items", status=404, body={"error": "gone"})
    result = corvellan("list")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"Personal/Example\tlogin\talice\nZoo/Feeding\tnote\t\n"


def test_500_on_items_ends_the_run_with_the_server_message(server, account, corvellan):
    work = two_vaults(server, account)
    server.fail_next(f"/v1/vaults/{work.id}/items", status=500, body={"error": "disk on fire"})
    result = corvellan("list")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: server error (500): disk on fire\n"
    # A failed sign-in opens no session to end.
    assert not server.log.requests(path="/v1/logout")


def test_reply_that_is_not_the_record_is_an_unexpected_response(server, account, corvellan):
    cases = [
        ("/v1/vaults", {"vaults": [{"id": "not a uuid"}]}),
        ("/v1/vaults", {}),
        ("/v1/vaults", {"vaults": None}),
        ("/v1/vaults", b'{"vaults": [{"id": '),  # truncated JSON
        (f"/v1/vaults/{account.vault.id}/items", {"seq": 1, "items": []}),
        (f"/v1/vaults/{account.vault.id}/items",
         {"seq": 1, "key_version": 1, "items": [{"id": str(uuid.uuid4()), "revision": 1,
                                                 "blob": "not base64!"}]}),
        (f"/v1/vaults/{account.vault.id}/items",
         {"seq": 1, "key_version": 1, "items": [{"id": str(uuid.uuid4()), "revision": 1,
                                                 "blob": "QQ="}]}),
    ]
    for path, body in cases:
        server.fail_next(path, status=200, body=body, content_type="application/json")
        result = corvellan("list")
        assert (result.returncode, result.stdout) == (1, b""), body
        assert result.stderr == b"corvellan: unexpected response from the server\n", body


def test_batch_with_another_key_version_is_ignored(server, account, corvellan):
    server.fail_next(f"/v1/vaults/{account.vault.id}/items", status=200, body={
        "seq": 9, "key_version": 2,
        "items": [{"id": str(account.item_id), "revision": 1,
                   "blob": base64.b64encode(b"\x01" + os.urandom(60)).decode()}]})
    result = corvellan("list")
    assert (result.returncode, result.stdout) == (0, b"")
    result = corvellan("vaults")
    assert result.stdout.startswith(b"Personal\towner\t")


def test_deleted_items_disappear(server, account, corvellan):
    gone = server.add_item(account.vault, items.note("Old note", SECRET))
    server.seed.delete_item(account.vault, gone)
    result = corvellan("list")
    assert result.stdout == b"Personal/Example\tlogin\talice\n"


def test_item_that_does_not_open_is_listed_as_unreadable(server, account, corvellan):
    # Sealed under another item id: the associated data does not match.
    key = server.seed.vault_key(account.vault)
    stray = uuid.uuid4()
    blob = crypto.seal_item(key, account.vault.id, uuid.uuid4(),
                            items.to_json(items.login("Stray", "x", SECRET)))
    server.state.store_item(account.vault.id, stray, blob)
    result = corvellan("list")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (b"Personal/(unreadable item)\tunreadable\t\n"
                             b"Personal/Example\tlogin\talice\n")
    result = corvellan("get", "(unreadable item)")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: decryption failed\n"
    assert SECRET.encode() not in result.stderr


def test_wrapped_key_for_another_key_fails_every_read(server, account, corvellan):
    work = two_vaults(server, account)
    stranger = crypto.KeyPair.generate()
    with server.state.lock:
        server.state.vaults[work.id].members[account.user.id].wrapped_key = crypto.wrap_key(
            crypto.random_key(), stranger.public_key)
    for args in (["vaults"], ["list", "--vault", "Personal"], ["get", "Example"]):
        result = corvellan(*args)
        assert (result.returncode, result.stdout) == (1, b""), args
        assert result.stderr == b"corvellan: decryption failed\n", args


def test_login_reply_with_a_private_key_that_does_not_open(server, account, corvellan):
    server.fail_next("/v1/login", status=200, body={
        "token": "t", "user_id": str(account.user.id), "name": "Alice", "is_admin": False,
        "encrypted_private_key": base64.b64encode(b"\x01" + os.urandom(80)).decode()})
    result = corvellan("vaults")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: decryption failed\n"
