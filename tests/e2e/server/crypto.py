"""Key derivation, sealed blobs and key wrapping, byte-compatible with src/core."""

import hashlib
import hmac
import os
import uuid
from dataclasses import dataclass

import argon2.low_level
import nacl.bindings as sodium
import nacl.exceptions

from .labels import AUTH_INFO, ENC_INFO, PRIVATE_KEY_AAD, SERVICE_ACCOUNT_DOMAIN, WRAP_INFO

BLOB_VERSION = 1
NONCE_LEN = 24
TAG_LEN = 16
KEY_LEN = 32


class CryptoError(Exception):
    """A blob or wrapped key that does not open."""


@dataclass(frozen=True)
class KdfParams:
    m_cost_kib: int
    t_cost: int
    p_cost: int
    salt: bytes

    @staticmethod
    def fresh(m_cost_kib=8, t_cost=1, p_cost=1):
        return KdfParams(m_cost_kib, t_cost, p_cost, os.urandom(16))


@dataclass(frozen=True)
class DerivedKeys:
    auth_key: bytes
    enc_key: bytes


@dataclass(frozen=True)
class KeyPair:
    secret_key: bytes
    public_key: bytes

    @staticmethod
    def generate():
        return KeyPair.from_secret(os.urandom(KEY_LEN))

    @staticmethod
    def from_secret(secret):
        return KeyPair(secret, sodium.crypto_scalarmult_base(secret))


def hkdf_extract(salt, ikm):
    return hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()


def hkdf_expand(prk, info, length=KEY_LEN):
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def derive_keys(password, kdf):
    if isinstance(password, str):
        password = password.encode()
    stretched = argon2.low_level.hash_secret_raw(
        password, kdf.salt, time_cost=kdf.t_cost, memory_cost=kdf.m_cost_kib,
        parallelism=kdf.p_cost, hash_len=KEY_LEN, type=argon2.low_level.Type.ID, version=0x13)
    prk = hkdf_extract(None, stretched)
    return DerivedKeys(hkdf_expand(prk, AUTH_INFO), hkdf_expand(prk, ENC_INFO))


def seal(key, plaintext, aad):
    nonce = os.urandom(NONCE_LEN)
    sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plaintext, aad, nonce, key)
    return bytes([BLOB_VERSION]) + nonce + sealed


def open_sealed(key, blob, aad):
    if len(blob) < 1 + NONCE_LEN + TAG_LEN:
        raise CryptoError("sealed blob too short")
    if blob[0] != BLOB_VERSION:
        raise CryptoError("unknown sealed blob version")
    try:
        return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(
            blob[1 + NONCE_LEN:], aad, blob[1:1 + NONCE_LEN], key)
    except nacl.exceptions.CryptoError as e:
        raise CryptoError("decryption failed") from e


def _wrapping_key(scalar, peer, salt_a, salt_b):
    try:
        shared = sodium.crypto_scalarmult(scalar, peer)
    except nacl.exceptions.RuntimeError as e:
        raise CryptoError("low-order public key") from e
    if not any(shared):
        raise CryptoError("low-order public key")
    return hkdf_expand(hkdf_extract(salt_a + salt_b, shared), WRAP_INFO)


def wrap_key(key, recipient_public):
    ephemeral = KeyPair.generate()
    wrapping = _wrapping_key(ephemeral.secret_key, recipient_public, ephemeral.public_key,
                             recipient_public)
    return ephemeral.public_key + seal(wrapping, key, WRAP_INFO)


def unwrap_key(wrapped, key_pair):
    if len(wrapped) < KEY_LEN:
        raise CryptoError("wrapped key too short")
    ephemeral = wrapped[:KEY_LEN]
    wrapping = _wrapping_key(key_pair.secret_key, ephemeral, ephemeral, key_pair.public_key)
    key = open_sealed(wrapping, wrapped[KEY_LEN:], WRAP_INFO)
    if len(key) != KEY_LEN:
        raise CryptoError("wrapped key has wrong length")
    return key


def seal_private_key(enc_key, secret_key):
    return seal(enc_key, secret_key, PRIVATE_KEY_AAD)


def open_private_key(enc_key, blob):
    secret = open_sealed(enc_key, blob, PRIVATE_KEY_AAD)
    if len(secret) != KEY_LEN:
        raise CryptoError("private key has wrong length")
    return KeyPair.from_secret(secret)


def item_aad(vault_id, item_id):
    return uuid.UUID(str(vault_id)).bytes + uuid.UUID(str(item_id)).bytes


def seal_item(vault_key, vault_id, item_id, item_json):
    return seal(vault_key, item_json, item_aad(vault_id, item_id))


def open_item(vault_key, vault_id, item_id, blob):
    return open_sealed(vault_key, blob, item_aad(vault_id, item_id))


def seal_vault_meta(vault_key, vault_id, meta_json):
    return seal(vault_key, meta_json, uuid.UUID(str(vault_id)).bytes)


def open_vault_meta(vault_key, vault_id, blob):
    return open_sealed(vault_key, blob, uuid.UUID(str(vault_id)).bytes)


def service_account_email(account_id):
    return f"{uuid.UUID(str(account_id))}@{SERVICE_ACCOUNT_DOMAIN}"


def random_key():
    return os.urandom(KEY_LEN)
