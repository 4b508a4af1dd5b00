"""The reading commands against a fixture holding every item kind: text lines and --json
documents byte for byte, the name ordering with full Unicode lower-casing, lookups and fields."""

import base64
import hmac
import json
import struct
import time
from dataclasses import dataclass

import pytest

from server import items

TOTP_SECRET = b"12345678901234567890"


def pretty(value):
    # Two-space indentation, ": " and "," separators, escapes of control characters only:
    # the layout of the client's --json views.
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode()


def totp_codes(secret=TOTP_SECRET, digits=6, period=30):
    """The codes of this period and of the next, for a run that crosses the boundary."""
    codes = []
    for counter in (int(time.time()) // period, int(time.time()) // period + 1):
        mac = hmac.new(secret, struct.pack(">Q", counter), "sha1").digest()
        offset = mac[-1] & 0x0F
        number = (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 10 ** digits
        codes.append(str(number).zfill(digits))
    return codes


@dataclass
class Fixture:
    vaults: dict  # name -> SeededVault
    ids: dict  # (vault name, item name) -> item id
    store_order: list  # (vault name, item dict, id) in the order the client stores them


@pytest.fixture
def fixture(server, account):
    work = server.add_vault("Work", {account.user: "admin"})
    home = server.add_vault("Home", {account.user: "reader"})
    content = {
        "Personal": [("Example", None)],
        "Work": [
            ("mail", items.login("mail", "w@example.test", "work-pw", urls=["https://mail.work"],
                                 tags=["a", "b"], fields=[items.field("token", "tok-1", True)])),
            ("Desk", items.rdp("Desk", "desk.example.test", "", "rdp-pw", port=3390,
                               domain="CORP")),
            ("Payments", items.api_key("Payments", "sk_live_1", notes="billing")),
            ("Stra\u00dfe", items.note("Stra\u00dfe", "street notes",
                                      fields=[items.field("TOTP", "from-a-field")])),
            ("GitHub", items.login("GitHub", "octo", "gh-pw",
                                   totp=items.totp(TOTP_SECRET), autotype="{USERNAME}{TAB}",
                                   window_titles=["GitHub*"])),
            ("Alpha", items.note("Alpha", "")),
            ("alpha", items.note("alpha", "")),
        ],
        "Home": [
            ("mail", items.login("mail", "h@example.test", "home-pw")),
            ("beta", items.api_key("beta", "k", endpoint="https://api.example.test")),
            ("Zeta", items.note("Zeta", "")),
            ("\u00c4b", items.note("\u00c4b", "")),
            ("\u00e4a", items.note("\u00e4a", "")),
            ("\u03a3\u0391\u03a3", items.note("\u03a3\u0391\u03a3", "")),
            ("\u03c3\u03b1\u03c2\u03b1", items.note("\u03c3\u03b1\u03c2\u03b1", "")),
            ("\u1e9ea", items.note("\u1e9ea", "")),
            ("\u00dfb", items.note("\u00dfb", "")),
            ("\u0130zmir", items.note("\u0130zmir", "")),
            ("Jena", items.note("Jena", "")),
            ('Q"u\\o\tt\u00e9\u0001', items.note('Q"u\\o\tt\u00e9\u0001', "odd")),
        ],
    }
    vaults = {"Personal": account.vault, "Work": work, "Home": home}
    ids = {("Personal", "Example"): account.item_id}
    order = [("Personal", items.login("Example", "alice", "hunter2",
                                      urls=["https://example.test/login"]), account.item_id)]
    for vault_name in ("Work", "Home"):
        for name, item in content[vault_name]:
            item_id = server.add_item(vaults[vault_name], item)
            ids[(vault_name, name)] = item_id
            order.append((vault_name, item, item_id))
    return Fixture(vaults, ids, order)


def subtitle(item):
    kind = item["type"]
    if kind == "login":
        return item["username"]
    if kind == "rdp":
        return f'{item["username"]}@{item["host"]}'
    if kind == "api_key":
        return item.get("endpoint", "")
    return ""


def sorted_rows(fixture, vault=None):
    rows = [r for r in fixture.store_order if vault is None or r[0] == vault]
    # Full Unicode lower-casing (Python's str.lower), UTF-8 bytes, stable.
    return sorted(rows, key=lambda r: r[1]["name"].lower().encode())


def test_vaults_text_and_json(fixture, corvellan):
    v = fixture.vaults
    result = corvellan("vaults")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (f"Home\treader\t{v['Home'].id}\n"
                             f"Personal\towner\t{v['Personal'].id}\n"
                             f"Work\tadmin\t{v['Work'].id}\n").encode()
    result = corvellan("vaults", "--json")
    assert result.stdout == pretty([
        {"id": str(v["Home"].id), "name": "Home", "role": "reader"},
        {"id": str(v["Personal"].id), "name": "Personal", "role": "owner"},
        {"id": str(v["Work"].id), "name": "Work", "role": "admin"},
    ])


def test_list_orders_by_full_unicode_lower_case(fixture, corvellan):
    result = corvellan("list")
    assert result.returncode == 0, result.stderr
    expected = "".join(f'{vault}/{item["name"]}\t{item["type"]}\t{subtitle(item)}\n'
                       for vault, item, _ in sorted_rows(fixture))
    assert result.stdout.decode() == expected
    names = [line.split("\t")[0].split("/", 1)[1] for line in result.stdout.decode().splitlines()]
    # The pairs that only a full mapping orders right, and a stable tie.
    for first, second in [("\u00e4a", "\u00c4b"), ("\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2\u03b1"),
                          ("\u1e9ea", "\u00dfb"), ("\u0130zmir", "Jena"), ("Alpha", "alpha"),
                          ("alpha", "beta"), ("beta", "Zeta")]:
        assert names.index(first) < names.index(second), (first, second)


def test_list_of_one_vault_and_its_json(fixture, corvellan):
    result = corvellan("list", "--vault", "WORK", "--json")
    assert result.returncode == 0, result.stderr
    expected = []
    for vault, item, item_id in sorted_rows(fixture, "Work"):
        expected.append({"id": str(item_id), "vault_id": str(fixture.vaults[vault].id),
                         "name": item["name"], "item_type": item["type"],
                         "subtitle": subtitle(item), "tags": item.get("tags", []),
                         "urls": item.get("urls", [])})
    assert result.stdout == pretty(expected)
    for secret in (b"work-pw", b"tok-1", b"sk_live_1", b"street notes", b"rdp-pw"):
        assert secret not in result.stdout


def test_empty_lists(server, corvellan):
    user = server.add_user("empty@example.test", "pw")
    env = {"CORVELLAN_EMAIL": user.email, "CORVELLAN_PASSWORD": "pw"}
    assert corvellan("vaults", env_extra=env).stdout == b""
    assert corvellan("list", env_extra=env).stdout == b""
    assert corvellan("vaults", "--json", env_extra=env).stdout == b"[]\n"
    assert corvellan("list", "--json", env_extra=env).stdout == b"[]\n"


@pytest.mark.parametrize("args, message", [
    (["list", "--vault", "Nope"], 'no vault named "Nope"'),
    (["get", "Nope"], 'no item named "Nope"'),
    (["get", "Nope/mail"], 'no item named "Nope/mail"'),
    (["get", "mail "], 'no item named "mail "'),
    (["get", "STRASSE"], 'no item named "STRASSE"'),
    (["get", "mail", "--field", "Nope"], None),
    (["totp", "mail", "--vault", "Home"], '"mail" has no field "totp"'),
    (["get", "Desk", "--field", "url"], '"Desk" has no field "url"'),
    (["get", "Desk", "--field", ""], '"Desk" has no field ""'),
])
def test_lookup_failures(fixture, corvellan, server, args, message):
    result = corvellan(*args)
    assert (result.returncode, result.stdout) == (1, b"")
    if message is None:
        assert result.stderr.startswith(b'corvellan: "mail" matches several items')
    else:
        assert result.stderr == f"corvellan: {message}\n".encode()
    assert len(server.log.requests(path="/v1/logout")) == 1


def test_several_items_message_lists_the_candidates(fixture, corvellan):
    result = corvellan("get", "MAIL")
    work_id = fixture.ids[("Work", "mail")]
    home_id = fixture.ids[("Home", "mail")]
    assert result.returncode == 1
    assert result.stderr == ('corvellan: "MAIL" matches several items; use the vault or the id:\n'
                             f"  Work/mail  ({work_id})\n  Home/mail  ({home_id})\n").encode()


def test_several_vaults_message(server, account, corvellan):
    server.add_vault("personal", {account.user: "owner"})
    result = corvellan("list", "--vault", "PERSONAL")
    assert result.stderr == (b'corvellan: several vaults are named "PERSONAL"; '
                             b"use the vault id\n")
    result = corvellan("list", "--vault", str(account.vault.id).upper())
    assert result.stdout == b"Personal/Example\tlogin\talice\n"


@pytest.mark.parametrize("args, value", [
    (["get", "Example"], "hunter2"),
    (["get", "GITHUB"], "gh-pw"),
    (["get", "work/MAIL"], "work-pw"),
    (["get", "mail", "--vault", "home"], "home-pw"),
    (["get", "mail", "--vault", "Work", "--field", "Token"], "tok-1"),
    (["get", "work/mail", "--field", "TAGS"], "a,b"),
    (["get", "work/mail", "--field", "url"], "https://mail.work"),
    (["get", "home/mail", "--field", "url"], ""),
    (["get", "work/mail", "--field", "username"], "w@example.test"),
    (["get", "Desk"], "rdp-pw"),
    (["get", "Desk", "--field", "HOST"], "desk.example.test"),
    (["get", "Desk", "--field", "port"], "3390"),
    (["get", "Desk", "--field", "domain"], "CORP"),
    (["get", "Desk", "--field", "gateway"], ""),
    (["get", "Payments"], "sk_live_1"),
    (["get", "Payments", "--field", "notes"], "billing"),
    (["get", "Payments", "--field", "endpoint"], ""),
    (["get", "Stra\u00dfe"], "street notes"),
    (["get", "Alpha", "--vault", "Work"], None),  # two notes named alike: several items
    (["totp", "Stra\u00dfe"], "from-a-field"),
])
def test_get_fields(fixture, corvellan, args, value):
    result = corvellan(*args)
    if value is None:
        assert result.returncode == 1
        assert result.stderr.startswith(b'corvellan: "Alpha" matches several items')
        return
    assert result.returncode == 0, result.stderr
    assert result.stdout == (value + "\n").encode()
    assert result.stderr == b""


def test_lookup_by_id_in_every_form(fixture, corvellan):
    item_id = fixture.ids[("Home", "mail")]
    for text in (str(item_id), str(item_id).upper(), item_id.hex, "{" + str(item_id) + "}",
                 "urn:uuid:" + str(item_id).upper()):
        result = corvellan("get", text)
        assert result.stdout == b"home-pw\n", text


def test_totp_prints_the_current_code(fixture, corvellan):
    before = totp_codes()
    result = corvellan("totp", "github")
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().rstrip("\n") in before + totp_codes()
    field = corvellan("get", "GitHub", "--field", "totp")
    assert len(field.stdout) == 7


def test_get_json_prints_the_whole_item(fixture, corvellan, server):
    for vault_name, name in [("Work", "GitHub"), ("Work", "Desk"), ("Work", "mail"),
                             ("Work", "Payments"), ("Home", 'Q"u\\o\tt\u00e9\u0001'),
                             ("Home", "beta")]:
        item_id = fixture.ids[(vault_name, name)]
        vault = fixture.vaults[vault_name]
        stored = server.state.vaults[vault.id].items[item_id]
        item = json.loads(server.seed.open_item(vault, item_id))
        result = corvellan("get", str(item_id), "--json")
        assert result.returncode == 0, result.stderr
        assert result.stdout == pretty({"id": str(item_id), "vault_id": str(vault.id),
                                        "revision": stored.revision, "item": item}), name


def test_negative_revision_is_printed_with_its_sign(server, account, corvellan):
    blob = server.state.vaults[account.vault.id].items[account.item_id].blob
    server.fail_next(f"/v1/vaults/{account.vault.id}/items", status=200, body={
        "seq": 1, "key_version": 1,
        "items": [{"id": str(account.item_id), "revision": -7,
                   "blob": base64.b64encode(blob).decode()}]})
    result = corvellan("get", "Example", "--json")
    assert result.returncode == 0, result.stderr
    assert b'\n  "revision": -7,\n' in result.stdout
