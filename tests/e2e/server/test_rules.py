"""The server's own rules that the client relies on."""

import base64
import uuid

import pytest

from server import crypto, items, labels
from server.apiclient import ApiClient, b64


@pytest.fixture
def alice(server):
    return server.add_user("alice@example.test", "alice pw", name="Alice")


def client_of(server, account):
    client = ApiClient(server)
    reply, _ = client.sign_in(account.email, account.password)
    assert reply.status == 200, reply.body
    return client


def sealed(server, vault, item_id, item):
    return crypto.seal_item(server.seed.vault_key(vault), vault.id, item_id, items.to_json(item))


# ---- sign-in ----

def test_login_opens_the_private_key_and_wrong_or_unknown_credentials_look_alike(server, alice):
    client = ApiClient(server)
    reply, keys = client.sign_in("alice@example.test", "alice pw")
    assert reply.status == 200
    login = reply.json()
    assert login["user_id"] == str(alice.id) and login["name"] == "Alice"
    assert login["is_admin"] is False
    opened = crypto.open_private_key(keys.enc_key, base64.b64decode(login["encrypted_private_key"]))
    assert opened.public_key == alice.key_pair.public_key

    wrong, _ = ApiClient(server).sign_in("alice@example.test", "not the password")
    unknown, _ = ApiClient(server).sign_in("nobody@example.test", "alice pw")
    assert wrong.status == unknown.status == 401
    assert wrong.body == unknown.body


def test_prelogin_of_an_unknown_email_is_stable_and_shaped_like_a_real_one(server, alice):
    client = ApiClient(server)
    known = client.request("POST", "/v1/prelogin", {"email": alice.email}).json()
    first = client.request("POST", "/v1/prelogin", {"email": "ghost@example.test"}).json()
    again = client.request("POST", "/v1/prelogin", {"email": "ghost@example.test"}).json()
    other = client.request("POST", "/v1/prelogin", {"email": "other@example.test"}).json()
    assert known["salt"] == b64(alice.kdf.salt)
    assert first == again
    assert first["salt"] != other["salt"]
    assert set(first) == set(known)
    assert len(base64.b64decode(first["salt"])) == 16


SESSION_ROUTES = [
    ("POST", "/v1/logout"),
    ("GET", "/v1/vaults"),
    ("GET", "/v1/vaults/{v}/items?since=0"),
    ("PUT", "/v1/vaults/{v}/items/{i}"),
    ("GET", "/v1/vaults/{v}/members"),
    ("PUT", "/v1/vaults/{v}/members/{u}"),
    ("POST", "/v1/vaults/{v}/rotate"),
    ("GET", "/v1/users?email=alice%40example.test"),
    ("GET", "/v1/service-accounts"),
    ("POST", "/v1/service-accounts"),
    ("DELETE", "/v1/service-accounts/{u}"),
]


@pytest.mark.parametrize("token", [None, "not-a-token"])
@pytest.mark.parametrize("method,path", SESSION_ROUTES)
def test_session_routes_refuse_a_missing_or_unknown_token(server, alice, method, path, token):
    vault = server.add_vault("V", {alice: "owner"})
    path = path.format(v=vault.id, i=uuid.uuid4(), u=alice.id)
    reply = ApiClient(server).request(method, path, body={}, token=token or "")
    assert reply.status == 401


def test_logout_ends_the_session(server, alice):
    client = client_of(server, alice)
    assert client.request("GET", "/v1/vaults").status == 200
    assert client.request("POST", "/v1/logout").status == 200
    assert client.request("GET", "/v1/vaults").status == 401


# ---- item listing: since cursor and tombstones ----

def test_changes_since_a_cursor_include_updates_and_tombstones(server, alice):
    vault = server.add_vault("V", {alice: "owner"})
    a = server.add_item(vault, items.note("a", "1"))
    b = server.add_item(vault, items.note("b", "2"))
    c = server.add_item(vault, items.note("c", "3"))
    client = client_of(server, alice)

    first = client.items(vault.id, 0).json()
    assert first["seq"] == 3 and first["key_version"] == 1
    assert [i["id"] for i in first["items"]] == [str(a), str(b), str(c)]
    assert all(i["revision"] == 1 and "blob" in i for i in first["items"])

    server.seed.put_item(vault, b, items.note("b", "changed"))
    server.seed.delete_item(vault, a)
    later = client.items(vault.id, first["seq"]).json()
    assert later["seq"] == 5
    assert later["items"] == [
        {"id": str(b), "revision": 2, "blob": later["items"][0]["blob"]},
        {"id": str(a), "revision": 2},  # a deletion raises the revision and carries no blob
    ]
    assert server.seed.open_item(vault, b) == b'{"name":"b","notes":"changed","type":"note"}'

    # since is exclusive: the change with seq 4 is not listed again from 4
    assert [i["id"] for i in client.items(vault.id, 4).json()["items"]] == [str(a)]
    assert client.items(vault.id, 5).json() == {"seq": 5, "key_version": 1, "items": []}
    # from 0 every item is listed once, in its latest state, the tombstone included
    everything = client.items(vault.id, 0).json()["items"]
    assert [(i["id"], i["revision"], "blob" in i) for i in everything] == [
        (str(c), 1, True), (str(b), 2, True), (str(a), 2, False)]


def test_seq_counts_per_vault(server, alice):
    one = server.add_vault("one", {alice: "owner"})
    two = server.add_vault("two", {alice: "owner"})
    for n in range(3):
        server.add_item(one, items.note(f"n{n}", ""))
    server.add_item(two, items.note("x", ""))
    client = client_of(server, alice)
    assert client.items(one.id).json()["seq"] == 3
    assert client.items(two.id).json()["seq"] == 1


def test_items_of_a_vault_the_user_is_not_in_are_not_found(server, alice):
    bob = server.add_user("bob@example.test", "bob pw")
    vault = server.add_vault("Bob's", {bob: "owner"})
    client = client_of(server, alice)
    assert client.items(vault.id).status == 404
    assert client.items(uuid.uuid4()).status == 404
    assert [v["id"] for v in client.request("GET", "/v1/vaults").json()["vaults"]] == []


# ---- item writes ----

def test_item_write_checks_base_revision_and_key_version(server, alice):
    vault = server.add_vault("V", {alice: "owner"})
    client = client_of(server, alice)
    item_id = uuid.uuid4()
    blob = sealed(server, vault, item_id, items.note("new", "x"))

    assert client.put_item(vault.id, item_id, blob, 1, 1).status == 409  # new item: base is 0
    assert client.put_item(vault.id, item_id, blob, 0, 2).status == 409  # stale key version
    created = client.put_item(vault.id, item_id, blob, 0, 1)
    assert created.status == 200 and created.json() == {"revision": 1}
    assert client.put_item(vault.id, item_id, blob, 0, 1).status == 409  # stale base revision
    updated = client.put_item(vault.id, item_id, blob, 1, 1)
    assert updated.json() == {"revision": 2}

    listed = client.items(vault.id).json()["items"]
    assert listed == [{"id": str(item_id), "revision": 2, "blob": b64(blob)}]


@pytest.mark.parametrize("role,status", [("owner", 200), ("admin", 200), ("editor", 200),
                                         ("reader", 403)])
def test_only_writing_roles_write_items(server, alice, role, status):
    owner = server.add_user("owner@example.test", "pw")
    vault = server.add_vault("V", {owner: "owner", alice: role})
    item_id = uuid.uuid4()
    blob = sealed(server, vault, item_id, items.note("n", ""))
    assert client_of(server, alice).put_item(vault.id, item_id, blob, 0, 1).status == status


def test_a_malformed_write_body_is_a_bad_request(server, alice):
    vault = server.add_vault("V", {alice: "owner"})
    client = client_of(server, alice)
    path = f"/v1/vaults/{vault.id}/items/{uuid.uuid4()}"
    bodies = [
        {"base_revision": 0, "key_version": 1},
        {"base_revision": "0", "blob": "AAAA", "key_version": 1},
        {"base_revision": 0, "blob": "not base64!", "key_version": 1},
        {"base_revision": 0, "blob": "QR==", "key_version": 1},
    ]
    for body in bodies:
        assert client.request("PUT", path, body).status == 400, body
    assert client.request("PUT", path, raw=b"{not json").status == 400


# ---- members, sharing and roles ----

def test_members_and_user_lookup(server, alice):
    bob = server.add_user("Bob.Smith@example.test", "pw", name="Bob")
    vault = server.add_vault("V", {alice: "owner", bob: "reader"})
    client = client_of(server, alice)
    members = client.request("GET", f"/v1/vaults/{vault.id}/members").json()["members"]
    assert members == [
        {"user_id": str(alice.id), "email": alice.email, "name": "Alice", "role": "owner",
         "public_key": b64(alice.key_pair.public_key)},
        {"user_id": str(bob.id), "email": "bob.smith@example.test", "name": "Bob",
         "role": "reader", "public_key": b64(bob.key_pair.public_key)},
    ]
    found = client.find_user("Bob.Smith@example.test")
    assert found.status == 200
    assert found.json()["user_id"] == str(bob.id)
    assert found.json()["public_key"] == b64(bob.key_pair.public_key)
    assert client.find_user("nobody@example.test").status == 404


@pytest.mark.parametrize("role,status", [("owner", 200), ("admin", 200), ("editor", 403),
                                         ("reader", 403)])
def test_only_owner_and_admin_share(server, alice, role, status):
    owner = server.add_user("owner@example.test", "pw")
    carol = server.add_user("carol@example.test", "pw")
    vault = server.add_vault("V", {owner: "owner", alice: role})
    wrapped = crypto.wrap_key(server.seed.vault_key(vault), carol.key_pair.public_key)
    reply = client_of(server, alice).request(
        "PUT", f"/v1/vaults/{vault.id}/members/{carol.id}",
        {"role": "reader", "wrapped_key": b64(wrapped)})
    assert reply.status == status


def test_sharing_again_replaces_role_and_key(server, alice):
    bob = server.add_user("bob@example.test", "pw")
    vault = server.add_vault("V", {alice: "owner"})
    client = client_of(server, alice)
    key = server.seed.vault_key(vault)
    path = f"/v1/vaults/{vault.id}/members/{bob.id}"
    first = crypto.wrap_key(key, bob.key_pair.public_key)
    second = crypto.wrap_key(key, bob.key_pair.public_key)
    assert client.request("PUT", path, {"role": "reader", "wrapped_key": b64(first)}).status == 200
    assert client.request("PUT", path, {"role": "editor", "wrapped_key": b64(second)}).status == 200
    assert client.request("PUT", path, {"role": "boss", "wrapped_key": b64(second)}).status == 400
    assert client.request("PUT", f"/v1/vaults/{vault.id}/members/{uuid.uuid4()}",
                          {"role": "reader", "wrapped_key": b64(second)}).status == 404

    bobs = client_of(server, bob).request("GET", "/v1/vaults").json()["vaults"]
    assert [(v["id"], v["role"], v["wrapped_key"]) for v in bobs] == [
        (str(vault.id), "editor", b64(second))]
    assert crypto.unwrap_key(base64.b64decode(bobs[0]["wrapped_key"]), bob.key_pair) == key


# ---- key rotation ----

def rotation_body(server, vault, new_key, item_ids, members, key_version=1):
    body_items = []
    for item_id in item_ids:
        plaintext = server.seed.open_item(vault, item_id)
        body_items.append({"blob": b64(crypto.seal_item(new_key, vault.id, item_id, plaintext)),
                           "id": str(item_id)})
    return {
        "items": body_items,
        "key_version": key_version,
        "members": [{"user_id": str(m.id),
                     "wrapped_key": b64(crypto.wrap_key(new_key, m.key_pair.public_key))}
                    for m in members],
        "meta": b64(crypto.seal_vault_meta(new_key, vault.id, items.vault_meta(vault.name))),
    }


def test_rotation_bumps_key_version_and_replaces_every_blob_and_key(server, alice):
    bob = server.add_user("bob@example.test", "pw")
    vault = server.add_vault("V", {alice: "owner", bob: "reader"})
    a = server.add_item(vault, items.note("a", "1"))
    b = server.add_item(vault, items.login("b", "u", "p"))
    gone = server.add_item(vault, items.note("gone", ""))
    server.seed.delete_item(vault, gone)
    client = client_of(server, alice)
    before = client.items(vault.id).json()
    new_key = crypto.random_key()

    body = rotation_body(server, vault, new_key, [b, a], [bob, alice])
    reply = client.request("POST", f"/v1/vaults/{vault.id}/rotate", body)
    assert reply.status == 200

    listed = {v["id"]: v for v in client.request("GET", "/v1/vaults").json()["vaults"]}
    assert listed[str(vault.id)]["key_version"] == 2
    assert crypto.unwrap_key(base64.b64decode(listed[str(vault.id)]["wrapped_key"]),
                             alice.key_pair) == new_key
    assert crypto.open_vault_meta(new_key, vault.id,
                                  base64.b64decode(listed[str(vault.id)]["meta"])) == b'{"name":"V"}'

    after = client.items(vault.id).json()
    assert after["key_version"] == 2 and after["seq"] > before["seq"]
    blobs = {i["id"]: i for i in after["items"] if "blob" in i}
    assert set(blobs) == {str(a), str(b)}
    old = {i["id"]: i for i in before["items"]}
    for item_id in (a, b):
        entry = blobs[str(item_id)]
        assert entry["blob"] != old[str(item_id)]["blob"]
        assert entry["revision"] == old[str(item_id)]["revision"] + 1
        crypto.open_item(new_key, vault.id, item_id, base64.b64decode(entry["blob"]))
    # writes must now name the new key version
    blob = crypto.seal_item(new_key, vault.id, a, items.to_json(items.note("a", "2")))
    assert client.put_item(vault.id, a, blob, 2, 1).status == 409
    assert client.put_item(vault.id, a, blob, 2, 2).status == 200


def test_rotation_is_refused_when_its_items_or_members_do_not_match(server, alice):
    bob = server.add_user("bob@example.test", "pw")
    vault = server.add_vault("V", {alice: "owner", bob: "reader"})
    a = server.add_item(vault, items.note("a", ""))
    b = server.add_item(vault, items.note("b", ""))
    gone = server.add_item(vault, items.note("gone", ""))
    server.seed.delete_item(vault, gone)
    server.add_item(server.add_vault("W", {alice: "owner"}), items.note("elsewhere", ""))
    client = client_of(server, alice)
    new_key = crypto.random_key()
    path = f"/v1/vaults/{vault.id}/rotate"

    def body(**changes):
        result = rotation_body(server, vault, new_key, [a, b], [alice, bob])
        result.update(changes)
        return result

    full = body()
    refused = [
        body(items=full["items"][:1]),                          # an item missing
        body(items=full["items"] + full["items"][:1]),          # an item twice
        body(items=full["items"] + [{"blob": full["items"][0]["blob"], "id": str(gone)}]),
        body(items=full["items"] + [{"blob": full["items"][0]["blob"], "id": str(uuid.uuid4())}]),
        body(members=full["members"][:1]),                      # a member missing
        body(members=full["members"] + [{"user_id": str(uuid.uuid4()),
                                         "wrapped_key": full["members"][0]["wrapped_key"]}]),
        body(key_version=2),                                    # stale key version
    ]
    for refused_body in refused:
        assert client.request("POST", path, refused_body).status == 409
    assert client.items(vault.id).json()["key_version"] == 1
    assert client.request("POST", path, full).status == 200


@pytest.mark.parametrize("role,status", [("admin", 200), ("editor", 403), ("reader", 403)])
def test_only_owner_and_admin_rotate(server, alice, role, status):
    owner = server.add_user("owner@example.test", "pw")
    vault = server.add_vault("V", {owner: "owner", alice: role})
    body = rotation_body(server, vault, crypto.random_key(), [], [owner, alice])
    reply = client_of(server, alice).request("POST", f"/v1/vaults/{vault.id}/rotate", body)
    assert reply.status == status


# ---- service accounts ----

def new_service_account_body(name, secret):
    kdf = crypto.KdfParams.fresh(64, 1, 1)
    keys = crypto.derive_keys(secret, kdf)
    pair = crypto.KeyPair.generate()
    return {
        "auth_key": b64(keys.auth_key),
        "encrypted_private_key": b64(crypto.seal_private_key(keys.enc_key, pair.secret_key)),
        "kdf": {"m_cost_kib": kdf.m_cost_kib, "p_cost": kdf.p_cost, "salt": b64(kdf.salt),
                "t_cost": kdf.t_cost},
        "name": name,
        "public_key": b64(pair.public_key),
    }, pair


def test_service_account_life_cycle(server, alice):
    bob = server.add_user("bob@example.test", "pw")
    shared = server.add_vault("Shared", {alice: "owner"})
    other = server.add_vault("Other", {bob: "owner"})
    untouched = server.add_vault("Untouched", {alice: "owner"})
    client = client_of(server, alice)

    body, pair = new_service_account_body("ci", "token secret")
    created = client.request("POST", "/v1/service-accounts", body)
    assert created.status == 200
    account = created.json()
    account_id = uuid.UUID(account["id"])
    assert account["name"] == "ci"
    assert account["email"] == crypto.service_account_email(account_id)
    assert account["email"].endswith("@sa.corvellan.test")
    assert isinstance(account["created_at"], str)

    listed = client.request("GET", "/v1/service-accounts").json()["service_accounts"]
    assert listed == [account]
    assert client_of(server, bob).request(
        "GET", "/v1/service-accounts").json() == {"service_accounts": []}

    # the account signs in with its synthetic e-mail and the secret as password
    token_client = ApiClient(server)
    assert token_client.sign_in(account["email"], "token secret")[0].status == 200

    # shared by Alice and by Bob (who found it by e-mail)
    key = server.seed.vault_key(shared)
    client.request("PUT", f"/v1/vaults/{shared.id}/members/{account_id}",
                   {"role": "reader", "wrapped_key": b64(crypto.wrap_key(key, pair.public_key))})
    bob_client = client_of(server, bob)
    found = bob_client.find_user(account["email"]).json()
    assert found["user_id"] == str(account_id)
    bob_client.request("PUT", f"/v1/vaults/{other.id}/members/{account_id}",
                       {"role": "editor", "wrapped_key": b64(
                           crypto.wrap_key(server.seed.vault_key(other), pair.public_key))})
    assert len(token_client.request("GET", "/v1/vaults").json()["vaults"]) == 2

    assert bob_client.request("DELETE", f"/v1/service-accounts/{account_id}").status == 404
    revoked = client.request("DELETE", f"/v1/service-accounts/{account_id}")
    assert revoked.status == 200
    assert revoked.json() == {"vault_ids": [str(shared.id), str(other.id)]}
    for vault in (shared, other, untouched):
        assert account_id not in server.state.vaults[vault.id].members
    assert token_client.request("GET", "/v1/vaults").status == 401
    assert ApiClient(server).sign_in(account["email"], "token secret")[0].status == 401
    assert client.request("GET", "/v1/service-accounts").json() == {"service_accounts": []}


def test_service_account_creation_checks_its_keys(server, alice):
    client = client_of(server, alice)
    body, _ = new_service_account_body("ci", "s")
    short = dict(body, public_key=b64(bytes(31)))
    no_kdf = {k: v for k, v in body.items() if k != "kdf"}
    assert client.request("POST", "/v1/service-accounts", short).status == 400
    assert client.request("POST", "/v1/service-accounts", no_kdf).status == 400
    assert client.request("GET", "/v1/service-accounts").json() == {"service_accounts": []}


def test_a_seeded_service_account_signs_in_with_its_token_as_the_client_would(server, alice):
    shared = server.add_vault("Shared", {alice: "owner"})
    server.add_vault("Private", {alice: "owner"})
    account, token = server.seed.add_service_account(alice, "deploy", {shared: "reader"})

    prefix, rest = token[:4], token[4:]
    account_hex, _, secret = rest.partition("_")
    assert prefix == labels.API_TOKEN_PREFIX and len(token) == 80
    assert account_hex == account.id.hex and secret == account.password and len(secret) == 43
    assert "=" not in secret and set(secret) <= set(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
    assert account.email == crypto.service_account_email(account.id)

    token_client = ApiClient(server)
    settings = token_client.request("POST", "/v1/prelogin", {"email": account.email}).json()
    assert (settings["m_cost_kib"], settings["t_cost"], settings["p_cost"]) == (64, 1, 1)
    assert len(base64.b64decode(settings["salt"])) == 16
    reply, keys = token_client.sign_in(account.email, secret)
    assert reply.status == 200
    opened = crypto.open_private_key(
        keys.enc_key, base64.b64decode(reply.json()["encrypted_private_key"]))
    assert opened.public_key == account.key_pair.public_key

    vaults = token_client.request("GET", "/v1/vaults").json()["vaults"]
    assert [(v["id"], v["role"]) for v in vaults] == [(str(shared.id), "reader")]
    wrapped = base64.b64decode(vaults[0]["wrapped_key"])
    assert crypto.unwrap_key(wrapped, opened) == server.seed.vault_key(shared)

    listed = client_of(server, alice).request("GET", "/v1/service-accounts").json()
    assert [a["id"] for a in listed["service_accounts"]] == [str(account.id)]
    assert server.seed.adopt_token(token + "\n").key_pair == account.key_pair
