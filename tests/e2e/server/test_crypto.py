"""The Python side of the cryptography and the item JSON the seeding writes."""

import uuid

import pytest

from server import crypto, items
from server.labels import AUTH_INFO, ENC_INFO, PRIVATE_KEY_AAD, SERVICE_ACCOUNT_DOMAIN, WRAP_INFO

KDF = crypto.KdfParams(8, 1, 1, b"0123456789abcdef")


def test_labels_have_their_fixed_lengths_and_differ():
    labels = [AUTH_INFO, ENC_INFO, PRIVATE_KEY_AAD, WRAP_INFO]
    assert [len(x) for x in labels] == [17, 16, 20, 17]
    assert len(set(labels)) == 4
    assert len(SERVICE_ACCOUNT_DOMAIN) == 17


@pytest.mark.parametrize("ikm,salt,info,prk,okm", [
    # RFC 5869 test cases 1 and 3 (no salt means 32 zero bytes)
    (bytes([0x0b] * 22), bytes(range(13)), bytes(range(0xf0, 0xfa)),
     "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"),
    (bytes([0x0b] * 22), None, b"",
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"),
])
def test_hkdf_matches_the_rfc_vectors(ikm, salt, info, prk, okm):
    extracted = crypto.hkdf_extract(salt, ikm)
    assert extracted.hex() == prk
    assert crypto.hkdf_expand(extracted, info, 42).hex() == okm


def test_derived_keys_are_stable_distinct_and_depend_on_every_input():
    keys = crypto.derive_keys("pw", KDF)
    assert keys == crypto.derive_keys(b"pw", KDF)
    assert keys.auth_key != keys.enc_key and len(keys.auth_key) == len(keys.enc_key) == 32
    variants = [
        crypto.derive_keys("pw2", KDF),
        crypto.derive_keys("pw", crypto.KdfParams(8, 1, 1, b"0123456789abcdeF")),
        crypto.derive_keys("pw", crypto.KdfParams(16, 1, 1, KDF.salt)),
        crypto.derive_keys("pw", crypto.KdfParams(8, 2, 1, KDF.salt)),
        crypto.derive_keys("pw", crypto.KdfParams(16, 1, 2, KDF.salt)),
    ]
    assert len({v.auth_key for v in variants + [keys]}) == 6


def test_sealed_blob_layout_and_what_refuses_it():
    key = crypto.random_key()
    blob = crypto.seal(key, b"hello", b"aad")
    assert len(blob) == 5 + 41 and blob[0] == 1
    assert crypto.open_sealed(key, blob, b"aad") == b"hello"
    assert crypto.seal(key, b"hello", b"aad")[1:25] != blob[1:25]  # fresh nonce
    empty = crypto.seal(key, b"", b"")
    assert len(empty) == 41 and crypto.open_sealed(key, empty, b"") == b""
    for position in (1, 24, 25, len(blob) - 1):
        damaged = bytearray(blob)
        damaged[position] ^= 0x01
        with pytest.raises(crypto.CryptoError):
            crypto.open_sealed(key, bytes(damaged), b"aad")
    for wrong in [(crypto.random_key(), blob, b"aad"), (key, blob, b"aae"),
                  (key, bytes([2]) + blob[1:], b"aad"), (key, blob[:40], b"aad")]:
        with pytest.raises(crypto.CryptoError):
            crypto.open_sealed(*wrong)


def test_wrapped_key_layout_and_unwrapping():
    key = crypto.random_key()
    recipient = crypto.KeyPair.generate()
    wrapped = crypto.wrap_key(key, recipient.public_key)
    assert len(wrapped) == 105 and wrapped[32] == 1
    assert crypto.unwrap_key(wrapped, recipient) == key
    assert crypto.wrap_key(key, recipient.public_key)[:32] != wrapped[:32]
    with pytest.raises(crypto.CryptoError):
        crypto.unwrap_key(wrapped, crypto.KeyPair.generate())
    with pytest.raises(crypto.CryptoError, match="low-order"):
        crypto.wrap_key(key, bytes(32))


def test_item_and_meta_blobs_are_bound_to_their_place():
    key = crypto.random_key()
    vault, other_vault, item, other_item = (uuid.uuid4() for _ in range(4))
    blob = crypto.seal_item(key, vault, item, b'{"name":"x","type":"note"}')
    assert crypto.open_item(key, vault, item, blob) == b'{"name":"x","type":"note"}'
    for wrong_vault, wrong_item in [(vault, other_item), (other_vault, item)]:
        with pytest.raises(crypto.CryptoError):
            crypto.open_item(key, wrong_vault, wrong_item, blob)
    with pytest.raises(crypto.CryptoError):
        crypto.open_vault_meta(key, vault, blob)
    meta = crypto.seal_vault_meta(key, vault, items.vault_meta("V"))
    assert crypto.open_vault_meta(key, vault, meta) == b'{"name":"V"}'
    with pytest.raises(crypto.CryptoError):
        crypto.open_vault_meta(key, other_vault, meta)


def test_private_key_blob_opens_with_enc_key_only():
    keys = crypto.derive_keys("pw", KDF)
    pair = crypto.KeyPair.generate()
    blob = crypto.seal_private_key(keys.enc_key, pair.secret_key)
    assert len(blob) == 73
    assert crypto.open_private_key(keys.enc_key, blob) == pair
    with pytest.raises(crypto.CryptoError):
        crypto.open_private_key(keys.auth_key, blob)


def test_service_account_email():
    assert crypto.service_account_email(uuid.UUID(int=0)) == (
        "00000000-0000-0000-0000-000000000000@" + SERVICE_ACCOUNT_DOMAIN)


@pytest.mark.parametrize("item,text", [
    (items.note("n", ""), '{"name":"n","type":"note"}'),
    (items.note("Backup", "line\n\"q\"\\ \x01 \x7f é /", tags=["t"],
                fields=[items.field("l", "v")]),
     '{"name":"Backup","notes":"line\\n\\"q\\"\\\\ \\u0001 \x7f é /","tags":["t"],'
     '"fields":[{"label":"l","value":"v","hidden":false}],"type":"note"}'),
    (items.login("L", "u", "p", urls=["https://x"], totp=items.totp(b"A"), autotype=""),
     '{"name":"L","type":"login","username":"u","password":"p","urls":["https://x"],'
     '"totp":{"secret":"QQ==","algorithm":"SHA1","digits":6,"period":30},"autotype":""}'),
    (items.rdp("R", "h", "u", "p", domain="D"),
     '{"name":"R","type":"rdp","host":"h","port":3389,"username":"u","password":"p",'
     '"domain":"D"}'),
    (items.api_key("K", "k", endpoint="e"),
     '{"name":"K","type":"api_key","key":"k","endpoint":"e"}'),
])
def test_item_json_follows_the_compact_writer(item, text):
    assert items.to_json(item) == text.encode()
