"""Item and vault-metadata JSON as the client's compact writer emits it (member order, omissions)."""

import base64
import json


def to_json(value):
    """Compact JSON with the client's escapes: non-ASCII kept, control bytes as lower-case \\u00xx."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def vault_meta(name):
    return to_json({"name": name})


def field(label, value, hidden=False):
    return {"label": label, "value": value, "hidden": hidden}


def totp(secret, algorithm="SHA1", digits=6, period=30):
    return {"secret": base64.b64encode(secret).decode(), "algorithm": algorithm,
            "digits": digits, "period": period}


def _common(name, notes, tags, fields, kind):
    item = {"name": name}
    if notes:
        item["notes"] = notes
    if tags:
        item["tags"] = list(tags)
    if fields:
        item["fields"] = list(fields)
    item["type"] = kind
    return item


def login(name, username, password, *, urls=(), totp=None, autotype=None, window_titles=(),
          notes="", tags=(), fields=()):
    item = _common(name, notes, tags, fields, "login")
    item["username"] = username
    item["password"] = password
    if urls:
        item["urls"] = list(urls)
    if totp is not None:
        item["totp"] = totp
    if autotype is not None:
        item["autotype"] = autotype
    if window_titles:
        item["window_titles"] = list(window_titles)
    return item


def rdp(name, host, username, password, *, port=3389, domain=None, gateway=None, notes="",
        tags=(), fields=()):
    item = _common(name, notes, tags, fields, "rdp")
    item.update(host=host, port=port, username=username, password=password)
    if domain is not None:
        item["domain"] = domain
    if gateway is not None:
        item["gateway"] = gateway
    return item


def api_key(name, key, *, endpoint=None, notes="", tags=(), fields=()):
    item = _common(name, notes, tags, fields, "api_key")
    item["key"] = key
    if endpoint is not None:
        item["endpoint"] = endpoint
    return item


def note(name, notes, *, tags=(), fields=()):
    return _common(name, notes, tags, fields, "note")
