"""The /v1/ routes: reading the request bodies, calling the rules, building the reply records."""

import base64
import binascii
import json
import re
import urllib.parse
import uuid

from .crypto import KdfParams
from .state import ApiError


def b64(data):
    return base64.b64encode(data).decode()


def _bad(message):
    return ApiError(400, message)


def _body(raw):
    try:
        value = json.loads(raw.decode("utf-8")) if raw else None
    except (UnicodeDecodeError, json.JSONDecodeError):
        raise _bad("the body is not JSON") from None
    if not isinstance(value, dict):
        raise _bad("the body is not a JSON object")
    return value


def _member(obj, name, kind):
    if name not in obj:
        raise _bad(f"missing member {name}")
    value = obj[name]
    ok = {
        "text": lambda v: isinstance(v, str),
        "int": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "list": lambda v: isinstance(v, list),
        "object": lambda v: isinstance(v, dict),
    }[kind](value)
    if not ok:
        raise _bad(f"member {name} has the wrong type")
    return value


def _bytes(obj, name, length=None):
    text = _member(obj, name, "text")
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise _bad(f"member {name} is not Base64") from None
    if b64(data) != text:
        raise _bad(f"member {name} is not canonical Base64")
    if length is not None and len(data) != length:
        raise _bad(f"member {name} must hold {length} bytes")
    return data


def _uuid_text(text):
    try:
        return uuid.UUID(text)
    except (ValueError, TypeError, AttributeError):
        return None


def _uuid_member(obj, name):
    value = _uuid_text(_member(obj, name, "text"))
    if value is None:
        raise _bad(f"member {name} is not a UUID")
    return value


def _kdf(obj):
    kdf = _member(obj, "kdf", "object")
    numbers = [_member(kdf, n, "int") for n in ("m_cost_kib", "t_cost", "p_cost")]
    if any(n < 0 or n > 0xFFFFFFFF for n in numbers):
        raise _bad("kdf numbers are out of range")
    return KdfParams(*numbers, _bytes(kdf, "salt"))


def kdf_record(kdf):
    return {"m_cost_kib": kdf.m_cost_kib, "t_cost": kdf.t_cost, "p_cost": kdf.p_cost,
            "salt": b64(kdf.salt)}


def member_record(user, role=None):
    record = {"user_id": str(user.id), "email": user.email, "name": user.name}
    if role is not None:
        record["role"] = role
    record["public_key"] = b64(user.public_key)
    return record


def service_account_record(account):
    return {"id": str(account.id), "name": account.name, "email": account.email,
            "created_at": account.created_at}


def bearer_token(headers):
    value = headers.get("authorization") or ""
    scheme, _, token = value.partition(" ")
    return token if scheme.lower() == "bearer" and token else None


# ---- handlers: (state, user or None, match groups, query, body bytes) -> reply object ----

def _prelogin(state, _user, _args, _query, raw):
    return kdf_record(state.prelogin(_member(_body(raw), "email", "text")))


def _login(state, _user, _args, _query, raw):
    body = _body(raw)
    email = _member(body, "email", "text")
    auth_key = _bytes(body, "auth_key")
    token, user = state.login(email, auth_key)
    return {"token": token, "user_id": str(user.id), "name": user.name,
            "is_admin": user.is_admin, "encrypted_private_key": b64(user.encrypted_private_key)}


def _logout(state, _user, _args, _query, _raw, token=None):
    state.logout(token)
    return {}


def _vaults(state, user, _args, _query, _raw):
    return {"vaults": [
        {"id": str(v.id), "meta": b64(v.meta), "key_version": v.key_version, "role": m.role,
         "wrapped_key": b64(m.wrapped_key)}
        for v, m in state.list_vaults(user)]}


def _items(state, user, args, query, _raw):
    since_text = query.get("since", ["0"])[-1]
    if not re.fullmatch(r"-?[0-9]+", since_text):
        raise _bad("since must be an integer")
    seq, key_version, items = state.list_items(user, args[0], int(since_text))
    listed = []
    for item in items:
        record = {"id": str(item.id), "revision": item.revision}
        if item.blob is not None:
            record["blob"] = b64(item.blob)
        listed.append(record)
    return {"seq": seq, "key_version": key_version, "items": listed}


def _put_item(state, user, args, _query, raw):
    body = _body(raw)
    revision = state.put_item(user, args[0], args[1], _member(body, "base_revision", "int"),
                              _bytes(body, "blob"), _member(body, "key_version", "int"))
    return {"revision": revision}


def _members(state, user, args, _query, _raw):
    return {"members": [member_record(u, m.role) for u, m in state.list_members(user, args[0])]}


def _share(state, user, args, _query, raw):
    body = _body(raw)
    state.share(user, args[0], args[1], _member(body, "role", "text"),
                _bytes(body, "wrapped_key"))
    return {}


def _rotate(state, user, args, _query, raw):
    body = _body(raw)
    items = []
    for entry in _member(body, "items", "list"):
        if not isinstance(entry, dict):
            raise _bad("items entries must be objects")
        items.append((_uuid_member(entry, "id"), _bytes(entry, "blob")))
    members = []
    for entry in _member(body, "members", "list"):
        if not isinstance(entry, dict):
            raise _bad("members entries must be objects")
        members.append((_uuid_member(entry, "user_id"), _bytes(entry, "wrapped_key")))
    key_version = state.rotate(user, args[0], _member(body, "key_version", "int"),
                               _bytes(body, "meta"), items, members)
    return {"key_version": key_version}


def _find_user(state, _user, _args, query, _raw):
    found = state.user_by_email(query.get("email", [""])[-1])
    if found is None:
        raise ApiError(404, "not found")
    return member_record(found)


def _create_service_account(state, user, _args, _query, raw):
    body = _body(raw)
    account = state.create_service_account(
        user, _member(body, "name", "text"), _kdf(body), _bytes(body, "auth_key", 32),
        _bytes(body, "public_key", 32), _bytes(body, "encrypted_private_key"))
    return service_account_record(account)


def _service_accounts(state, user, _args, _query, _raw):
    return {"service_accounts": [service_account_record(a)
                                 for a in state.list_service_accounts(user)]}


def _delete_service_account(state, user, args, _query, _raw):
    return {"vault_ids": [str(v) for v in state.delete_service_account(user, args[0])]}


_ID = "([^/]+)"
# (path pattern, {method: (handler, needs a session)})
ROUTES = [
    (r"/v1/prelogin", {"POST": (_prelogin, False)}),
    (r"/v1/login", {"POST": (_login, False)}),
    (r"/v1/logout", {"POST": (_logout, True)}),
    (r"/v1/vaults", {"GET": (_vaults, True)}),
    (rf"/v1/vaults/{_ID}/items", {"GET": (_items, True)}),
    (rf"/v1/vaults/{_ID}/items/{_ID}", {"PUT": (_put_item, True)}),
    (rf"/v1/vaults/{_ID}/members", {"GET": (_members, True)}),
    (rf"/v1/vaults/{_ID}/members/{_ID}", {"PUT": (_share, True)}),
    (rf"/v1/vaults/{_ID}/rotate", {"POST": (_rotate, True)}),
    (r"/v1/users", {"GET": (_find_user, True)}),
    (r"/v1/service-accounts", {"GET": (_service_accounts, True),
                               "POST": (_create_service_account, True)}),
    (rf"/v1/service-accounts/{_ID}", {"DELETE": (_delete_service_account, True)}),
]


def dispatch(state, method, target, headers, raw):
    """Answers one request: (status, reply object)."""
    parts = urllib.parse.urlsplit(target)
    query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
    try:
        for pattern, methods in ROUTES:
            match = re.fullmatch(pattern, parts.path)
            if not match:
                continue
            if method not in methods:
                raise ApiError(405, "method not allowed")
            handler, needs_session = methods[method]
            user = None
            token = bearer_token(headers)
            if needs_session:
                user = state.authenticate(token)
            args = [_uuid_text(urllib.parse.unquote(g)) for g in match.groups()]
            if any(a is None for a in args):
                raise ApiError(404, "not found")
            if handler is _logout:
                return 200, _logout(state, user, args, query, raw, token)
            return 200, handler(state, user, args, query, raw)
        raise ApiError(404, "not found")
    except ApiError as e:
        return e.status, {"error": e.message}
