"""The demo account: two vaults and one item of every kind."""

import os
import secrets

from . import items

DEMO_EMAIL = "demo@example.test"
# A deliberate but still quick setting, so the demo shows a real sign-in.
DEMO_KDF = (19456, 2, 1)


def seed_demo(server, password=None):
    """Seeds the demo account and returns (account, password); the password is random."""
    password = password or secrets.token_urlsafe(12)
    account = server.add_user(DEMO_EMAIL, password, name="Demo User")
    personal = server.add_vault("Personal", {account: "owner"})
    work = server.add_vault("Work", {account: "admin"})
    server.add_item(personal, items.login(
        "GitHub", "demo-user", secrets.token_urlsafe(16), urls=["https://github.com/login"],
        totp=items.totp(os.urandom(20)), tags=["dev"]))
    server.add_item(personal, items.note(
        "Wi-Fi at home", "Network: corvellan-demo\nPassword: " + secrets.token_urlsafe(10)))
    server.add_item(work, items.rdp(
        "Office desktop", "desk-042.corp.example.test", "demo", secrets.token_urlsafe(16),
        domain="CORP", gateway="rdgw.corp.example.test"))
    server.add_item(work, items.api_key(
        "Payments API", "sk_test_" + secrets.token_hex(16),
        endpoint="https://api.payments.example.test/v2",
        fields=[items.field("account", "acct_demo"), items.field("webhook secret",
                                                                 secrets.token_hex(8), True)]))
    return account, password
