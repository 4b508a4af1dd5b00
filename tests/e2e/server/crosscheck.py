#!/usr/bin/python3
"""The test server's cryptography on request, for the C++ cross-check test.

    crosscheck.py OPERATION ARG...     one operation; its result on standard output
    crosscheck.py                      one operation per line of standard input, each answered
                                       by one line: "ok RESULT" or "error MESSAGE"

Bytes go in and out as lower-case hex ("-" for no bytes), UUIDs as text, numbers in decimal. A blob that does not
open is an error (exit status 1 for a single operation).
"""

import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from server import crypto, items  # noqa: E402


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def hexed(data):
    """Hex of bytes; "-" for none, so that every value is one word on a line."""
    return data.hex() or "-"


def _key_pair(secret):
    return crypto.KeyPair.from_secret(unhex(secret))


def _derive(password, m, t, p, salt):
    keys = crypto.derive_keys(unhex(password),
                              crypto.KdfParams(int(m), int(t), int(p), unhex(salt)))
    return f"{hexed(keys.auth_key)} {hexed(keys.enc_key)}"


def _open_private(enc_key, blob):
    pair = crypto.open_private_key(unhex(enc_key), unhex(blob))
    return f"{hexed(pair.secret_key)} {hexed(pair.public_key)}"


def _sample_items():
    """Items of every kind with every optional member, as the seeding writes them."""
    samples = [
        items.note("Wi-Fi", ""),
        items.note("B\u00e4ckup \"q\" \\ / \x01\x1f\x7f \U0001f511", "line 1\nline 2\t\r\b\f",
                   tags=["home", ""], fields=[items.field("pin", "1234", True),
                                              items.field("", "", False)]),
        items.login("GitHub", "octo", "pw", urls=["https://github.com/login", "https://x"],
                    totp=items.totp(bytes(range(20)), "SHA256", 8, 60), autotype="",
                    window_titles=["GitHub - Login"]),
        items.login("Bare", "", ""),
        items.rdp("Desk", "desk.example.test", "me", "pw", port=0, domain="CORP", gateway=""),
        items.rdp("Desk 2", "10.0.0.1", "me", "pw", port=65535),
        items.api_key("Payments", "sk_test_1", endpoint="https://api.example.test/v2"),
        items.api_key("Bare key", ""),
    ]
    return " ".join(hexed(items.to_json(i)) for i in samples)


OPERATIONS = {
    # sample-items -> JSON JSON ...
    "sample-items": _sample_items,
    # derive PASSWORD M T P SALT -> AUTH_KEY ENC_KEY
    "derive": _derive,
    # public-key SECRET -> PUBLIC
    "public-key": lambda secret: hexed(_key_pair(secret).public_key),
    # seal KEY PLAINTEXT AAD -> BLOB; open KEY BLOB AAD -> PLAINTEXT
    "seal": lambda key, plaintext, aad: hexed(
        crypto.seal(unhex(key), unhex(plaintext), unhex(aad))),
    "open": lambda key, blob, aad: hexed(crypto.open_sealed(unhex(key), unhex(blob), unhex(aad))),
    # wrap KEY RECIPIENT_PUBLIC -> WRAPPED; unwrap WRAPPED OWN_SECRET -> KEY
    "wrap": lambda key, public: hexed(crypto.wrap_key(unhex(key), unhex(public))),
    "unwrap": lambda wrapped, secret: hexed(crypto.unwrap_key(unhex(wrapped), _key_pair(secret))),
    # seal-private ENC_KEY SECRET -> BLOB; open-private ENC_KEY BLOB -> SECRET PUBLIC
    "seal-private": lambda enc, secret: hexed(crypto.seal_private_key(unhex(enc), unhex(secret))),
    "open-private": _open_private,
    # seal-item KEY VAULT ITEM PLAINTEXT -> BLOB; open-item KEY VAULT ITEM BLOB -> PLAINTEXT
    "seal-item": lambda key, vault, item, plaintext: hexed(crypto.seal_item(
        unhex(key), uuid.UUID(vault), uuid.UUID(item), unhex(plaintext))),
    "open-item": lambda key, vault, item, blob: hexed(crypto.open_item(
        unhex(key), uuid.UUID(vault), uuid.UUID(item), unhex(blob))),
    # seal-meta KEY VAULT PLAINTEXT -> BLOB; open-meta KEY VAULT BLOB -> PLAINTEXT
    "seal-meta": lambda key, vault, plaintext: hexed(crypto.seal_vault_meta(
        unhex(key), uuid.UUID(vault), unhex(plaintext))),
    "open-meta": lambda key, vault, blob: hexed(crypto.open_vault_meta(
        unhex(key), uuid.UUID(vault), unhex(blob))),
    # service-account-email ID -> EMAIL
    "service-account-email": crypto.service_account_email,
}


def serve(lines, out):
    for line in lines:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] not in OPERATIONS:
                raise crypto.CryptoError(f"unknown operation {words[0]}")
            out.write(f"ok {OPERATIONS[words[0]](*words[1:])}\n")
        except (crypto.CryptoError, ValueError, TypeError) as e:
            out.write(f"error {e}\n")
        out.flush()


def main(argv):
    if len(argv) == 1:
        serve(sys.stdin, sys.stdout)
        return 0
    if argv[1] not in OPERATIONS:
        print(f"usage: crosscheck.py {{{','.join(OPERATIONS)}}} ARG...", file=sys.stderr)
        return 2
    try:
        print(OPERATIONS[argv[1]](*argv[2:]))
    except crypto.CryptoError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
