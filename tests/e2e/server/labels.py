"""The fixed labels shared with src/core/labels.hpp; test_labels.py keeps the two equal."""

AUTH_INFO = b"corvellan-auth-v1"
ENC_INFO = b"corvellan-enc-v1"
PRIVATE_KEY_AAD = b"corvellan-privkey-v1"
WRAP_INFO = b"corvellan-wrap-v1"
SERVICE_ACCOUNT_DOMAIN = "sa.corvellan.test"
API_TOKEN_PREFIX = "cvl_"
