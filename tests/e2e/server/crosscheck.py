#!/usr/bin/python3
"""One cryptographic operation of the test server's side, for the C++ cross-check test.

    crosscheck.py OPERATION ARG...

Bytes go in and out as lower-case hex, UUIDs as text, numbers in decimal. The result is one
line on standard output; a blob that does not open prints "error: ..." on standard error and
exits with 1.
"""

import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from server import crypto  # noqa: E402


def _key_pair(secret_hex):
    return crypto.KeyPair.from_secret(bytes.fromhex(secret_hex))


OPERATIONS = {
    # derive PASSWORD M T P SALT -> AUTH_KEY ENC_KEY
    "derive": lambda pw, m, t, p, salt: " ".join(
        k.hex() for k in vars(crypto.derive_keys(
            bytes.fromhex(pw), crypto.KdfParams(int(m), int(t), int(p), bytes.fromhex(salt))
        )).values()),
    # keypair SECRET -> PUBLIC
    "public-key": lambda secret: _key_pair(secret).public_key.hex(),
    "seal": lambda key, plaintext, aad: crypto.seal(
        bytes.fromhex(key), bytes.fromhex(plaintext), bytes.fromhex(aad)).hex(),
    "open": lambda key, blob, aad: crypto.open_sealed(
        bytes.fromhex(key), bytes.fromhex(blob), bytes.fromhex(aad)).hex(),
    # wrap KEY RECIPIENT_PUBLIC -> WRAPPED
    "wrap": lambda key, public: crypto.wrap_key(bytes.fromhex(key), bytes.fromhex(public)).hex(),
    # unwrap WRAPPED OWN_SECRET -> KEY
    "unwrap": lambda wrapped, secret: crypto.unwrap_key(
        bytes.fromhex(wrapped), _key_pair(secret)).hex(),
    # seal-private ENC_KEY SECRET -> BLOB
    "seal-private": lambda enc, secret: crypto.seal_private_key(
        bytes.fromhex(enc), bytes.fromhex(secret)).hex(),
    # open-private ENC_KEY BLOB -> SECRET PUBLIC
    "open-private": lambda enc, blob: " ".join(
        x.hex() for x in vars(crypto.open_private_key(bytes.fromhex(enc),
                                                      bytes.fromhex(blob))).values()),
    "seal-item": lambda key, vault, item, plaintext: crypto.seal_item(
        bytes.fromhex(key), uuid.UUID(vault), uuid.UUID(item), bytes.fromhex(plaintext)).hex(),
    "open-item": lambda key, vault, item, blob: crypto.open_item(
        bytes.fromhex(key), uuid.UUID(vault), uuid.UUID(item), bytes.fromhex(blob)).hex(),
    "seal-meta": lambda key, vault, plaintext: crypto.seal_vault_meta(
        bytes.fromhex(key), uuid.UUID(vault), bytes.fromhex(plaintext)).hex(),
    "open-meta": lambda key, vault, blob: crypto.open_vault_meta(
        bytes.fromhex(key), uuid.UUID(vault), bytes.fromhex(blob)).hex(),
    "service-account-email": crypto.service_account_email,
}


def main(argv):
    if len(argv) < 2 or argv[1] not in OPERATIONS:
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
