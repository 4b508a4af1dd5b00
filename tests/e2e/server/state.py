"""The server's in-memory data and its rules; every operation runs under one lock."""

import datetime
import hashlib
import hmac
import os
import secrets
import threading
import uuid
from dataclasses import dataclass, field

from .crypto import KdfParams, service_account_email

ROLES = ("owner", "admin", "editor", "reader")
WRITE_ROLES = frozenset({"owner", "admin", "editor"})
MANAGE_ROLES = frozenset({"owner", "admin"})


class ApiError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _forbidden():
    return ApiError(403, "forbidden")


def _not_found():
    return ApiError(404, "not found")


def _conflict(message):
    return ApiError(409, message)


@dataclass
class User:
    id: uuid.UUID
    email: str
    name: str
    kdf: KdfParams
    auth_key: bytes
    public_key: bytes
    encrypted_private_key: bytes
    is_admin: bool = False
    # Set for service accounts: the user that created it, and when.
    creator: uuid.UUID | None = None
    created_at: str | None = None


@dataclass
class Member:
    role: str
    wrapped_key: bytes


@dataclass
class Item:
    id: uuid.UUID
    revision: int
    blob: bytes | None  # None: deleted, kept as a tombstone
    seq: int


@dataclass
class Vault:
    id: uuid.UUID
    meta: bytes
    key_version: int
    members: dict = field(default_factory=dict)  # user id -> Member, in order of joining
    items: dict = field(default_factory=dict)  # item id -> Item
    seq: int = 0  # per-vault change counter; the item listing's cursor


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _email_key(email):
    return email.strip().lower()


class State:
    def __init__(self, default_kdf=(8, 1, 1)):
        self.lock = threading.RLock()
        self.default_kdf = default_kdf
        self.users = {}
        self.by_email = {}
        self.vaults = {}
        self.sessions = {}
        self._prelogin_secret = os.urandom(32)
        self._dummy_auth_key = os.urandom(32)

    # ---- records made by seeding (no authorisation) ----

    def add_user(self, user):
        with self.lock:
            key = _email_key(user.email)
            if key in self.by_email:
                raise ValueError(f"user {user.email} exists already")
            self.users[user.id] = user
            self.by_email[key] = user.id
            return user

    def add_vault(self, vault):
        with self.lock:
            self.vaults[vault.id] = vault
            return vault

    def set_member(self, vault_id, user_id, role, wrapped_key):
        with self.lock:
            self.vaults[vault_id].members[user_id] = Member(role, wrapped_key)

    def store_item(self, vault_id, item_id, blob):
        """Writes (or, with blob None, deletes) an item: a new revision and the next seq."""
        with self.lock:
            vault = self.vaults[vault_id]
            vault.seq += 1
            current = vault.items.get(item_id)
            revision = (current.revision if current else 0) + 1
            vault.items[item_id] = Item(item_id, revision, blob, vault.seq)
            return revision

    def user_by_email(self, email):
        with self.lock:
            user_id = self.by_email.get(_email_key(email))
            return self.users.get(user_id) if user_id else None

    # ---- sign-in ----

    def prelogin(self, email):
        with self.lock:
            user = self.user_by_email(email)
            if user:
                return user.kdf
            # Stable made-up settings, so an unknown e-mail looks like any other.
            salt = hmac.new(self._prelogin_secret, _email_key(email).encode(), hashlib.sha256)
            m, t, p = self.default_kdf
            return KdfParams(m, t, p, salt.digest()[:16])

    def login(self, email, auth_key):
        with self.lock:
            user = self.user_by_email(email)
            expected = user.auth_key if user else self._dummy_auth_key
            if not hmac.compare_digest(expected, auth_key) or user is None:
                raise ApiError(401, "wrong email or password")
            token = secrets.token_urlsafe(32)
            self.sessions[token] = user.id
            return token, user

    def authenticate(self, token):
        with self.lock:
            user_id = self.sessions.get(token) if token else None
            if user_id is None or user_id not in self.users:
                raise ApiError(401, "missing or unknown token")
            return self.users[user_id]

    def logout(self, token):
        with self.lock:
            self.sessions.pop(token, None)

    # ---- vaults and items ----

    def _vault_of(self, user, vault_id):
        vault = self.vaults.get(vault_id)
        if vault is None or user.id not in vault.members:
            raise _not_found()  # a vault the user cannot read does not exist for them
        return vault, vault.members[user.id]

    def list_vaults(self, user):
        with self.lock:
            return [(v, v.members[user.id]) for v in self.vaults.values() if user.id in v.members]

    def list_items(self, user, vault_id, since):
        with self.lock:
            vault, _ = self._vault_of(user, vault_id)
            changed = sorted((i for i in vault.items.values() if i.seq > since),
                             key=lambda i: i.seq)
            return vault.seq, vault.key_version, changed

    def put_item(self, user, vault_id, item_id, base_revision, blob, key_version):
        with self.lock:
            vault, member = self._vault_of(user, vault_id)
            if member.role not in WRITE_ROLES:
                raise _forbidden()
            if key_version != vault.key_version:
                raise _conflict("the vault key has changed")
            current = vault.items.get(item_id)
            if base_revision != (current.revision if current else 0):
                raise _conflict("the item has changed")
            return self.store_item(vault_id, item_id, blob)

    def list_members(self, user, vault_id):
        with self.lock:
            vault, _ = self._vault_of(user, vault_id)
            return [(self.users[uid], m) for uid, m in vault.members.items()]

    def share(self, user, vault_id, target_id, role, wrapped_key):
        with self.lock:
            vault, member = self._vault_of(user, vault_id)
            if member.role not in MANAGE_ROLES:
                raise _forbidden()
            if target_id not in self.users:
                raise _not_found()
            if role not in ROLES:
                raise ApiError(400, f"unknown role {role!r}")
            vault.members[target_id] = Member(role, wrapped_key)

    def rotate(self, user, vault_id, key_version, meta, items, members):
        """items: list of (id, blob); members: list of (user id, wrapped key)."""
        with self.lock:
            vault, member = self._vault_of(user, vault_id)
            if member.role not in MANAGE_ROLES:
                raise _forbidden()
            if key_version != vault.key_version:
                raise _conflict("the vault key has changed")
            live = {i.id for i in vault.items.values() if i.blob is not None}
            item_ids = [i for i, _ in items]
            if len(set(item_ids)) != len(item_ids) or set(item_ids) != live:
                raise _conflict("the items do not match the vault")
            member_ids = [m for m, _ in members]
            if len(set(member_ids)) != len(member_ids) or set(member_ids) != set(vault.members):
                raise _conflict("the members do not match the vault")
            vault.key_version += 1
            vault.meta = meta
            for uid, wrapped in members:
                vault.members[uid].wrapped_key = wrapped
            for item_id, blob in items:
                self.store_item(vault_id, item_id, blob)
            return vault.key_version

    # ---- service accounts ----

    def create_service_account(self, user, name, kdf, auth_key, public_key,
                               encrypted_private_key):
        with self.lock:
            account_id = uuid.uuid4()
            account = User(account_id, service_account_email(account_id), name, kdf, auth_key,
                           public_key, encrypted_private_key, creator=user.id,
                           created_at=_now())
            return self.add_user(account)

    def list_service_accounts(self, user):
        with self.lock:
            return [u for u in self.users.values() if u.creator == user.id]

    def delete_service_account(self, user, account_id):
        with self.lock:
            account = self.users.get(account_id)
            if account is None or account.creator != user.id:
                raise _not_found()
            vault_ids = []
            for vault in self.vaults.values():
                if vault.members.pop(account_id, None) is not None:
                    vault_ids.append(vault.id)
            del self.users[account_id]
            del self.by_email[_email_key(account.email)]
            for token in [t for t, uid in self.sessions.items() if uid == account_id]:
                del self.sessions[token]
            return vault_ids
