"""Seeding with real cryptography: accounts, vaults and items as a client would have made them."""

import base64
import os
import uuid
from dataclasses import dataclass

from . import crypto, items
from .labels import API_TOKEN_PREFIX
from .state import Member, User, Vault

# The key-derivation settings of every token secret (m_cost_kib, t_cost, p_cost).
TOKEN_KDF = (64, 1, 1)

@dataclass(frozen=True)
class Account:
    id: uuid.UUID
    email: str
    password: str
    name: str
    kdf: crypto.KdfParams
    keys: crypto.DerivedKeys
    key_pair: crypto.KeyPair
    is_admin: bool = False


@dataclass(frozen=True)
class SeededVault:
    id: uuid.UUID
    name: str


class Seeder:
    def __init__(self, state):
        self.state = state
        self.accounts = {}  # user id -> Account, for every account whose secret we know

    def add_user(self, email, password, name=None, kdf=None, is_admin=False):
        if kdf is None:
            kdf = crypto.KdfParams.fresh(*self.state.default_kdf)
        keys = crypto.derive_keys(password, kdf)
        key_pair = crypto.KeyPair.generate()
        account = Account(uuid.uuid4(), email.strip().lower(), password, name or email, kdf, keys,
                          key_pair, is_admin)
        self.state.add_user(User(
            account.id, account.email, account.name, kdf, keys.auth_key, key_pair.public_key,
            crypto.seal_private_key(keys.enc_key, key_pair.secret_key), is_admin))
        self.accounts[account.id] = account
        return account

    def add_service_account(self, creator, name, vaults=None):
        """A service account of creator's, made as the client makes one, and shared with
        vaults ({vault: role}). Returns its Account and its token text."""
        secret = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()
        kdf = crypto.KdfParams.fresh(*TOKEN_KDF)
        keys = crypto.derive_keys(secret, kdf)
        key_pair = crypto.KeyPair.generate()
        user = self.state.create_service_account(
            creator, name, kdf, keys.auth_key, key_pair.public_key,
            crypto.seal_private_key(keys.enc_key, key_pair.secret_key))
        account = Account(user.id, user.email, secret, name, kdf, keys, key_pair)
        self.accounts[account.id] = account
        for vault, role in (vaults or {}).items():
            self.share(vault, account, role)
        return account, token_text(account.id, secret)

    def adopt_token(self, token):
        """The Account of a service account made by the client, from its token text."""
        text = token.strip()
        if not text.startswith(API_TOKEN_PREFIX):
            raise ValueError(f"not a token: {token!r}")
        account_id, _, secret = text[len(API_TOKEN_PREFIX):].partition("_")
        user = self.state.users[uuid.UUID(account_id)]
        keys = crypto.derive_keys(secret, user.kdf)
        key_pair = crypto.open_private_key(keys.enc_key, user.encrypted_private_key)
        account = Account(user.id, user.email, secret, user.name, user.kdf, keys, key_pair)
        self.accounts[account.id] = account
        return account

    def add_vault(self, name, members):
        """members: {Account: role}; the first is normally the owner."""
        vault_id = uuid.uuid4()
        key = crypto.random_key()
        vault = Vault(vault_id, crypto.seal_vault_meta(key, vault_id, items.vault_meta(name)), 1)
        for account, role in members.items():
            vault.members[account.id] = Member(role, crypto.wrap_key(key, account.key_pair.public_key))
        self.state.add_vault(vault)
        return SeededVault(vault_id, name)

    def share(self, vault, account, role):
        key = self.vault_key(vault)
        self.state.set_member(_id(vault), account.id, role,
                              crypto.wrap_key(key, account.key_pair.public_key))

    def vault_key(self, vault):
        """The vault's current key, unwrapped with the key pair of a member we know."""
        with self.state.lock:
            stored = self.state.vaults[_id(vault)]
            for user_id, member in stored.members.items():
                if user_id in self.accounts:
                    return crypto.unwrap_key(member.wrapped_key, self.accounts[user_id].key_pair)
        raise LookupError("no known member of this vault")

    def add_item(self, vault, item, item_id=None):
        item_id = uuid.UUID(str(item_id)) if item_id else uuid.uuid4()
        self.put_item(vault, item_id, item)
        return item_id

    def put_item(self, vault, item_id, item):
        """Writes an item (a dict in item JSON form, or its bytes) as a new revision."""
        plaintext = item if isinstance(item, bytes) else items.to_json(item)
        blob = crypto.seal_item(self.vault_key(vault), _id(vault), item_id, plaintext)
        return self.state.store_item(_id(vault), uuid.UUID(str(item_id)), blob)

    def delete_item(self, vault, item_id):
        return self.state.store_item(_id(vault), uuid.UUID(str(item_id)), None)

    def open_item(self, vault, item_id):
        """The item's plaintext JSON bytes as the server holds it now."""
        with self.state.lock:
            blob = self.state.vaults[_id(vault)].items[uuid.UUID(str(item_id))].blob
        if blob is None:
            raise LookupError("the item is deleted")
        return crypto.open_item(self.vault_key(vault), _id(vault), item_id, blob)

    def vault_meta(self, vault):
        with self.state.lock:
            meta = self.state.vaults[_id(vault)].meta
        return crypto.open_vault_meta(self.vault_key(vault), _id(vault), meta)


def token_text(account_id, secret):
    """The API token of a service account: prefix, the id as 32 hexadecimal digits, "_", secret."""
    return f"{API_TOKEN_PREFIX}{uuid.UUID(str(account_id)).hex}_{secret}"


def _id(vault):
    return vault.id if isinstance(vault, SeededVault) else uuid.UUID(str(vault))
