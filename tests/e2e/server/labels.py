"""The fixed labels shared with src/core; a change here must be made there too."""

AUTH_INFO = b"corvellan-auth-v1"
ENC_INFO = b"corvellan-enc-v1"
PRIVATE_KEY_AAD = b"corvellan-privkey-v1"
WRAP_INFO = b"corvellan-wrap-v1"
SERVICE_ACCOUNT_DOMAIN = "sa.corvellan.test"
