"""`token create`, `token list` and `token revoke` through the built binary, with the key
rotation that a revocation brings and the faults that can stop it."""

import json
import re
import uuid

import pytest

from server import crypto, items

TOKEN = re.compile(rb"[a-z]{3}_([0-9a-f]{32})_([A-Za-z0-9_-]{43})\n")
SHOWN_ONCE = b"This is the only time the token is shown:\n"


@pytest.fixture
def bob(server):
    return server.add_user("bob@example.test", "bob's password", name="Bob")


@pytest.fixture
def work(server, account, bob):
    """Work: Alice admin, Bob reader, three items."""
    vault = server.add_vault("Work", {account.user: "admin", bob: "reader"})
    for name, password in (("Desk", "pw-desk"), ("Mail", "pw-mail"), ("Wiki", "pw-wiki")):
        server.add_item(vault, items.login(name, "bob", password))
    return vault


@pytest.fixture
def team(server, account, bob):
    """Team: Bob owner, Alice reader, one item."""
    vault = server.add_vault("Team", {bob: "owner", account.user: "reader"})
    server.add_item(vault, items.note("Roster", "Ann, Bob"))
    return vault


def create(corvellan, name, *vaults, role=None):
    args = ["token", "create", "--name", name]
    for vault in vaults:
        args += ["--vault", vault]
    if role is not None:
        args += ["--role", role]
    return corvellan(*args)


def token_text(result):
    assert result.returncode == 0, result.stderr
    assert TOKEN.fullmatch(result.stdout), result.stdout
    return result.stdout.decode().strip()


def account_id(token):
    return uuid.UUID(TOKEN.fullmatch((token + "\n").encode()).group(1).decode())


def new_token(server, corvellan, name, *vaults, role=None):
    """Creates a token with the binary; gives its text and the seeded Account behind it."""
    token = token_text(create(corvellan, name, *vaults, role=role))
    return token, server.seed.adopt_token(token)


def with_token(corvellan, token, *args):
    return corvellan(*args, env_extra={"CORVELLAN_TOKEN": token})


def as_member(corvellan, member, *args):
    return corvellan(*args, env_extra={"CORVELLAN_EMAIL": member.email,
                                       "CORVELLAN_PASSWORD": member.password})


def service_accounts(server):
    with server.state.lock:
        return {u.id: u for u in server.state.users.values() if u.creator is not None}


def vault_state(server, vault, member):
    """(key_version, key, {item id: item}, meta name) as `member` opens them now."""
    with server.state.lock:
        stored = server.state.vaults[vault.id]
        wrapped = stored.members[member.id].wrapped_key
        blobs = {i.id: i.blob for i in stored.items.values() if i.blob is not None}
        meta, key_version = stored.meta, stored.key_version
    key = crypto.unwrap_key(wrapped, member.key_pair)
    opened = {i: json.loads(crypto.open_item(key, vault.id, i, b)) for i, b in blobs.items()}
    name = json.loads(crypto.open_vault_meta(key, vault.id, meta))["name"]
    return key_version, key, opened, name


def raw_vault(server, vault):
    """Everything the server holds of a vault, to show that nothing changed."""
    with server.state.lock:
        stored = server.state.vaults[vault.id]
        return (stored.key_version, stored.meta,
                {u: m.wrapped_key for u, m in stored.members.items()},
                {i.id: (i.revision, i.blob) for i in stored.items.values()})


# ---- token create ----

def test_create_without_vault_names_the_account_email(server, corvellan):
    result = create(corvellan, "ci")
    token = token_text(result)
    (created,) = service_accounts(server).values()
    assert created.id == account_id(token) and created.name == "ci"
    assert result.stderr == (b"The token has no access yet. Share vaults with "
                             + created.email.encode() + b" to grant it.\n" + SHOWN_ONCE)
    # It signs in and reads nothing.
    signed_in = with_token(corvellan, token, "vaults")
    assert (signed_in.returncode, signed_in.stdout, signed_in.stderr) == (0, b"", b"")


def test_token_reads_exactly_the_shared_vaults_with_the_role(server, account, corvellan, work,
                                                              team):
    result = create(corvellan, "deploy", "Work")
    token = token_text(result)
    assert result.stderr == b'Shared "Work" with the token as reader.\n' + SHOWN_ONCE
    vaults = with_token(corvellan, token, "vaults")
    assert vaults.stdout == f"Work\treader\t{work.id}\n".encode()
    listed = with_token(corvellan, token, "list")
    assert listed.stdout.decode().splitlines() == [
        "Work/Desk\tlogin\tbob", "Work/Mail\tlogin\tbob", "Work/Wiki\tlogin\tbob"]
    assert with_token(corvellan, token, "get", "Mail").stdout == b"pw-mail\n"
    missing = with_token(corvellan, token, "get", "Example")
    assert missing.returncode == 1 and missing.stdout == b""


@pytest.mark.parametrize("role,status,message", [
    ("reader", 1, b"corvellan: you do not have permission to do that\n"),
    ("editor", 0, None),
])
def test_the_role_decides_whether_the_token_writes(server, corvellan, work, tmp_path, role,
                                                   status, message):
    token = token_text(create(corvellan, "writer", "Work", role=role))
    import_file = tmp_path / "new.json"
    import_file.write_text(json.dumps([{"name": "From CI", "type": "note"}]))
    result = with_token(corvellan, token, "import", str(import_file), "--vault", "Work")
    assert result.returncode == status, result.stderr
    with server.state.lock:
        count = sum(1 for i in server.state.vaults[work.id].items.values() if i.blob)
    assert count == (3 if status else 4)
    if message is not None:
        assert result.stderr == message


def test_a_vault_given_twice_is_shared_twice(server, corvellan, account):
    result = create(corvellan, "twice", "Personal", "PERSONAL", role="editor")
    token = token_text(result)
    assert result.stderr == (b'Shared "Personal" with the token as editor.\n' * 2 + SHOWN_ONCE)
    shares = server.log.requests(
        method="PUT", path=f"/v1/vaults/{account.vault.id}/members/{account_id(token)}")
    assert len(shares) == 2
    assert [r.json()["role"] for r in shares] == ["editor", "editor"]


def test_an_unknown_vault_creates_no_account(server, corvellan):
    result = create(corvellan, "ci", "Personal", "Nope")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'corvellan: no vault named "Nope"\n'
    assert service_accounts(server) == {}
    assert not server.log.requests(path="/v1/service-accounts")


def test_a_failing_share_keeps_the_account_and_prints_no_token(server, corvellan, account, team):
    # Alice only reads Team, so the server refuses to let her share it, after Personal.
    result = create(corvellan, "half", "Personal", "Team")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b'Shared "Personal" with the token as reader.\n'
                             b"corvellan: you do not have permission to do that\n")
    (created,) = service_accounts(server).values()
    with server.state.lock:
        assert created.id in server.state.vaults[account.vault.id].members
        assert created.id not in server.state.vaults[team.id].members


def test_a_failing_lookup_ends_with_its_message(server, corvellan):
    server.fail_next("/v1/users", status=500, body={"error": "directory down"})
    result = create(corvellan, "ci", "Personal")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"corvellan: server error (500): directory down\n"
    assert len(service_accounts(server)) == 1


def test_the_lookup_sends_the_account_email_form_encoded(server, corvellan):
    token = token_text(create(corvellan, "ci", "Personal"))
    (lookup,) = server.log.requests(method="GET", path="/v1/users")
    assert lookup.target == f"/v1/users?email={account_id(token)}%40sa.corvellan.test"


# ---- token list ----

def test_list_text_and_json(server, corvellan):
    first = account_id(token_text(create(corvellan, "alpha\tone")))
    second = account_id(token_text(create(corvellan, "b\u00e9ta \"2\"")))
    with server.state.lock:
        server.state.users[second].created_at = None
        created_at = server.state.users[first].created_at
        emails = {i: server.state.users[i].email for i in (first, second)}

    text = corvellan("token", "list")
    assert (text.returncode, text.stderr) == (0, b"")
    assert text.stdout == (f"alpha\tone\t{first}\t{created_at}\n"
                           f"b\u00e9ta \"2\"\t{second}\t\n").encode()

    as_json = corvellan("token", "list", "--json")
    assert (as_json.returncode, as_json.stderr) == (0, b"")
    assert as_json.stdout == (
        "[\n"
        "  {\n"
        f'    "id": "{first}",\n'
        '    "name": "alpha\\tone",\n'
        f'    "email": "{emails[first]}",\n'
        f'    "created_at": "{created_at}"\n'
        "  },\n"
        "  {\n"
        f'    "id": "{second}",\n'
        '    "name": "b\u00e9ta \\"2\\"",\n'
        f'    "email": "{emails[second]}",\n'
        '    "created_at": null\n'
        "  }\n"
        "]\n").encode()


def test_list_without_tokens(corvellan):
    assert corvellan("token", "list").stdout == b""
    assert corvellan("token", "list", "--json").stdout == b"[]\n"


# ---- token revoke: matching ----

def id_forms(account_uuid):
    text = str(account_uuid)
    return [text, text.upper(), account_uuid.hex, account_uuid.hex.upper(), "{" + text + "}",
            "{" + text.upper() + "}", "urn:uuid:" + text, "urn:uuid:" + text.upper()]


@pytest.mark.parametrize("form", range(8))
def test_revoke_by_id_in_every_form(server, corvellan, form):
    token_text(create(corvellan, "keep"))
    token = token_text(create(corvellan, "ci"))
    target = account_id(token)
    result = corvellan("token", "revoke", id_forms(target)[form])
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b'Revoked "ci".\n')
    assert [a.name for a in service_accounts(server).values()] == ["keep"]
    assert len(server.log.requests(method="DELETE")) == 1


def test_revoke_by_name_and_then_the_token_no_longer_signs_in(server, corvellan):
    token = token_text(create(corvellan, "ci", "Personal"))
    assert with_token(corvellan, token, "get", "Example").stdout == b"hunter2\n"
    result = corvellan("token", "revoke", "ci")
    assert (result.returncode, result.stderr) == (0, b'Revoked "ci".\n')
    assert service_accounts(server) == {}
    refused = with_token(corvellan, token, "vaults")
    assert (refused.returncode, refused.stdout) == (1, b"")
    assert refused.stderr == b"corvellan: wrong email or password\n"


@pytest.mark.parametrize("typed,message", [
    ("dup", b'corvellan: several tokens are named "dup"; use the id\n'),
    ("Dup", b'corvellan: no token named "Dup"\n'),
    ("dup ", b'corvellan: no token named "dup "\n'),
    ("nobody", b'corvellan: no token named "nobody"\n'),
    (str(uuid.UUID(int=7)), f'corvellan: no token named "{uuid.UUID(int=7)}"\n'.encode()),
])
def test_revoke_refuses_none_or_several_before_changing_anything(server, corvellan, typed,
                                                                 message):
    token_text(create(corvellan, "dup"))
    token_text(create(corvellan, "dup"))
    result = corvellan("token", "revoke", typed)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", message)
    assert len(service_accounts(server)) == 2
    assert not server.log.requests(method="DELETE")


def test_revoke_of_two_same_names_by_id(server, corvellan):
    token_text(create(corvellan, "dup"))
    second = account_id(token_text(create(corvellan, "dup")))
    result = corvellan("token", "revoke", second.hex.upper())
    assert (result.returncode, result.stderr) == (0, b'Revoked "dup".\n')
    assert second not in service_accounts(server) and len(service_accounts(server)) == 1


def test_a_token_named_like_another_tokens_id(server, corvellan):
    first = account_id(token_text(create(corvellan, "first")))
    named_like = account_id(token_text(create(corvellan, str(first))))
    both = corvellan("token", "revoke", str(first))
    assert both.returncode == 1
    assert both.stderr == f'corvellan: several tokens are named "{first}"; use the id\n'.encode()
    # Another text form of the id matches only the id, not the name.
    by_id = corvellan("token", "revoke", first.hex)
    assert (by_id.returncode, by_id.stderr) == (0, b'Revoked "first".\n')
    by_name = corvellan("token", "revoke", str(first))
    assert (by_name.returncode, by_name.stderr) == (0, f'Revoked "{first}".\n'.encode())
    assert service_accounts(server) == {} and named_like != first


# ---- token revoke: rotation ----

def test_revoke_rotates_owner_and_admin_vaults_for_the_other_members(server, account, bob,
                                                                     corvellan, work, team):
    token, sa = new_token(server, corvellan, "ci", "Personal", "Work")
    server.seed.share(team, sa, "reader")  # Bob shares Team, where Alice only reads
    before_work = vault_state(server, work, bob)
    before_personal = vault_state(server, account.vault, account.user)
    before_team = raw_vault(server, team)

    result = corvellan("token", "revoke", "ci")
    assert (result.returncode, result.stdout) == (0, b"")
    assert result.stderr == (b'Revoked "ci".\n'
                             b"You are not an admin of these vaults, so their keys were not "
                             b"rotated: Team. Ask an admin to rotate them.\n")

    for vault, member, before in ((work, bob, before_work),
                                  (account.vault, account.user, before_personal)):
        key_version, key, opened, name = vault_state(server, vault, member)
        assert key_version == before[0] + 1
        assert key != before[1]
        assert opened == before[2]
        assert name == before[3]
        with server.state.lock:
            assert sa.id not in server.state.vaults[vault.id].members
    # The other member still reads every item with the binary.
    for name, password in (("Desk", "pw-desk"), ("Mail", "pw-mail"), ("Wiki", "pw-wiki")):
        got = as_member(corvellan, bob, "get", name, "--vault", "Work")
        assert (got.returncode, got.stdout) == (0, password.encode() + b"\n"), got.stderr
    # Team went unrotated and unchanged, apart from the revoked account leaving it.
    key_version, meta, members, stored = raw_vault(server, team)
    assert (key_version, meta, stored) == (before_team[0], before_team[1], before_team[3])
    assert members == {u: k for u, k in before_team[2].items() if u != sa.id}
    refused = with_token(corvellan, token, "vaults")
    assert refused.returncode == 1


def test_rotation_body_follows_the_stored_state(server, account, bob, corvellan, work):
    new_token(server, corvellan, "ci", "Work")
    result = corvellan("token", "revoke", "ci")
    assert result.returncode == 0, result.stderr
    (rotation,) = server.log.requests(method="POST", path=f"/v1/vaults/{work.id}/rotate")
    body = rotation.json()
    assert list(body) == ["items", "key_version", "members", "meta"]
    assert body["key_version"] == 1
    assert {m["user_id"] for m in body["members"]} == {str(account.user.id), str(bob.id)}
    assert len(body["items"]) == 3 and all(list(i) == ["blob", "id"] for i in body["items"])
    assert b" " not in rotation.body


def test_capitalised_role_and_unlisted_vault_are_not_rotated(server, account, bob, corvellan,
                                                              work):
    _token, sa = new_token(server, corvellan, "ci", "Work")
    bob_only = server.add_vault("Bob only", {bob: "owner"})
    server.seed.share(bob_only, sa, "reader")
    with server.state.lock:
        server.state.vaults[work.id].members[account.user.id].role = "Admin"
    before = raw_vault(server, work)
    result = corvellan("token", "revoke", "ci")
    assert result.returncode == 0, result.stderr
    # The vault Alice cannot see gives no name, but the line is still printed.
    assert result.stderr == (b'Revoked "ci".\n'
                             b"You are not an admin of these vaults, so their keys were not "
                             b"rotated: Work. Ask an admin to rotate them.\n")
    assert raw_vault(server, work)[0] == before[0]
    assert not server.log.requests(method="POST", path=f"/v1/vaults/{work.id}/rotate")

    _token, sa = new_token(server, corvellan, "solo")
    server.seed.share(bob_only, sa, "reader")
    result = corvellan("token", "revoke", "solo")
    assert result.stderr == (b'Revoked "solo".\n'
                             b"You are not an admin of these vaults, so their keys were not "
                             b"rotated: . Ask an admin to rotate them.\n")


def test_an_empty_vault_is_rotated(server, account, corvellan):
    empty = server.add_vault("Empty", {account.user: "owner"})
    new_token(server, corvellan, "ci", "Empty")
    result = corvellan("token", "revoke", "ci")
    assert (result.returncode, result.stderr) == (0, b'Revoked "ci".\n')
    (rotation,) = server.log.requests(method="POST", path=f"/v1/vaults/{empty.id}/rotate")
    assert rotation.json()["items"] == []
    assert vault_state(server, empty, account.user)[3] == "Empty"


# ---- token revoke: faults ----

def fail_nth(server, path, n, method="GET", **fault):
    """The n-th request to path from now on gets the fault; those before it pass."""
    for _ in range(n - 1):
        server.fail_next(path, method=method)
    server.fail_next(path, method=method, **fault)


CUT = b"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"

FAULTS = {
    # (path of the vault, which request, method, fault, message, rotated)
    "delete": ("/v1/service-accounts/{sa}", 1, "DELETE", {"status": 500, "body": {"error": "x"}},
               b"corvellan: server error (500): x\n", False),
    "delete unreadable": ("/v1/service-accounts/{sa}", 1, "DELETE",
                          {"status": 200, "body": {"vault_ids": [1]}},
                          b"corvellan: unexpected response from the server\n", False),
    "revoke sync": ("/v1/vaults", 2, "GET", {"status": 503, "body": "busy"},
                    b"corvellan: server error (503): busy\n", False),
    "first sync": ("/v1/vaults/{work}/items", 3, "GET", {"status": 500, "body": {"error": "y"}},
                   b"corvellan: server error (500): y\n", False),
    "members": ("/v1/vaults/{work}/members", 1, "GET", {"status": 500, "body": {"error": "z"}},
                b"corvellan: server error (500): z\n", False),
    "members unreadable": ("/v1/vaults/{work}/members", 1, "GET", {"status": 200, "body": []},
                           b"corvellan: unexpected response from the server\n", False),
    "rotate refused": ("/v1/vaults/{work}/rotate", 1, "POST", {"status": 409, "body": {}},
                       b"corvellan: this was changed elsewhere; the latest version has been "
                       b"loaded, try again\n", False),
    # A reply cut short: the request was answered, so it is not sent again.
    "rotate cut": ("/v1/vaults/{work}/rotate", 1, "POST", {"raw": CUT}, None, False),
    "second sync": ("/v1/vaults", 4, "GET", {"status": 500, "body": {"error": "w"}},
                    b"corvellan: server error (500): w\n", True),
    "second sync items": ("/v1/vaults/{work}/items", 4, "GET", {"raw": CUT}, None, True),
}


@pytest.mark.parametrize("case", sorted(FAULTS))
def test_a_fault_during_revoke_loses_no_item(server, account, bob, corvellan, work, case):
    _token, sa = new_token(server, corvellan, "ci", "Work")
    before = vault_state(server, work, bob)
    path, n, method, fault, message, rotated = FAULTS[case]
    fail_nth(server, path.format(sa=sa.id, work=work.id), n, method=method, **fault)

    result = corvellan("token", "revoke", "ci")
    assert (result.returncode, result.stdout) == (1, b"")
    assert b"Revoked" not in result.stderr
    if message is None:
        assert result.stderr.startswith(b"corvellan: cannot reach the server: ")
        assert result.stderr.count(b"\n") == 1
    else:
        assert result.stderr == message
    # The account is gone once the DELETE went through, whatever failed after it; an
    # injected DELETE reply stands in for the server's, so then nothing was deleted.
    assert (sa.id in service_accounts(server)) == case.startswith("delete")
    key_version, key, opened, name = vault_state(server, work, bob)
    assert opened == before[2] and name == "Work"
    assert key_version == before[0] + (1 if rotated else 0)
    assert (key == before[1]) == (not rotated)
    for item in ("Desk", "Mail", "Wiki"):
        assert as_member(corvellan, bob, "get", item).returncode == 0


def test_a_failure_stops_before_the_next_vault(server, account, bob, corvellan, work):
    _token, sa = new_token(server, corvellan, "ci", "Personal", "Work")
    before_personal = vault_state(server, account.vault, account.user)
    before_work = vault_state(server, work, bob)
    # The server lists Personal first; its rotation is refused.
    server.fail_next(f"/v1/vaults/{account.vault.id}/rotate", status=500, body={"error": "no"})
    result = corvellan("token", "revoke", "ci")
    assert result.stderr == b"corvellan: server error (500): no\n"
    assert vault_state(server, account.vault, account.user) == before_personal
    assert vault_state(server, work, bob) == before_work
    assert not server.log.requests(method="POST", path=f"/v1/vaults/{work.id}/rotate")


def test_a_vault_sync_skipped_throughout_is_not_rotated_empty(server, account, bob, corvellan,
                                                               work):
    """The rotation seals what the store holds; when every listing of the vault's items was
    answered 404 (which sync skips) the store holds none of them, and the server must refuse
    a rotation that would drop them."""
    _token, sa = new_token(server, corvellan, "ci", "Work")
    before = vault_state(server, work, bob)
    for _ in range(3):  # sign-in, the revocation's sync, the rotation's first sync
        server.fail_next(f"/v1/vaults/{work.id}/items", status=404, body={"error": "gone"},
                         method="GET")
    result = corvellan("token", "revoke", "ci")
    assert result.returncode == 1 and b"Revoked" not in result.stderr
    (rotation,) = server.log.requests(method="POST", path=f"/v1/vaults/{work.id}/rotate")
    assert rotation.json()["items"] == []
    assert vault_state(server, work, bob) == before


def test_an_item_that_does_not_open_stops_the_rotation_before_it_is_sent(server, account, bob,
                                                                         corvellan, work):
    new_token(server, corvellan, "ci", "Work")
    # An item sealed for another item id: it does not open where it is stored.
    key = server.seed.vault_key(work)
    stray = uuid.uuid4()
    server.state.store_item(work.id, stray, crypto.seal_item(
        key, work.id, uuid.uuid4(), items.to_json(items.note("Stray", ""))))
    before = raw_vault(server, work)
    result = corvellan("token", "revoke", "ci")
    assert (result.returncode, result.stderr) == (1, b"corvellan: decryption failed\n")
    assert not server.log.requests(method="POST", path=f"/v1/vaults/{work.id}/rotate")
    key_version, meta, _members, stored = raw_vault(server, work)
    assert (key_version, meta, stored) == (before[0], before[1], before[3])


def test_a_vault_list_failure_comes_after_the_revoked_line(server, account, bob, corvellan,
                                                           team):
    _token, sa = new_token(server, corvellan, "ci")
    server.seed.share(team, sa, "reader")
    with server.state.lock:  # Team's metadata no longer opens for anyone
        server.state.vaults[team.id].meta = b"\x01" + bytes(40)
    result = corvellan("token", "revoke", "ci")
    assert result.returncode == 1
    assert result.stderr == b'Revoked "ci".\ncorvellan: decryption failed\n'
    assert service_accounts(server) == {}
