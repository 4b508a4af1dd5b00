"""A minimal client of the /v1/ API for the server's own tests: speaks as the real client does."""

import base64
import http.client
import json
import urllib.parse

from . import crypto


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)


class ApiClient:
    def __init__(self, server, timeout=10, ssl_context=None):
        """Speaks HTTPS with `ssl_context` when given, else plain HTTP."""
        if ssl_context is not None:
            self.conn = http.client.HTTPSConnection("127.0.0.1", server.port, timeout=timeout,
                                                    context=ssl_context)
        else:
            self.conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
        self.token = None

    def close(self):
        self.conn.close()

    def request(self, method, path, body=None, token=None, raw=None):
        headers = {}
        token = token if token is not None else self.token
        if token:
            headers["authorization"] = "Bearer " + token
        data = raw
        if body is not None:
            data = json.dumps(body, separators=(",", ":"), sort_keys=True).encode()
        if data is not None:
            headers["content-type"] = "application/json"
        self.conn.request(method, path, body=data, headers=headers)
        response = self.conn.getresponse()
        return Reply(response.status, response.getheaders(), response.read())

    def sign_in(self, email, password):
        kdf_reply = self.request("POST", "/v1/prelogin", {"email": email}).json()
        kdf = crypto.KdfParams(kdf_reply["m_cost_kib"], kdf_reply["t_cost"], kdf_reply["p_cost"],
                               base64.b64decode(kdf_reply["salt"]))
        keys = crypto.derive_keys(password, kdf)
        reply = self.request("POST", "/v1/login",
                             {"email": email, "auth_key": b64(keys.auth_key)})
        if reply.status == 200:
            self.token = reply.json()["token"]
        return reply, keys

    def items(self, vault_id, since=0):
        return self.request("GET", f"/v1/vaults/{vault_id}/items?since={since}")

    def put_item(self, vault_id, item_id, blob, base_revision, key_version):
        return self.request("PUT", f"/v1/vaults/{vault_id}/items/{item_id}",
                            {"base_revision": base_revision, "blob": b64(blob),
                             "key_version": key_version})

    def find_user(self, email):
        return self.request("GET", "/v1/users?email=" + urllib.parse.quote_plus(email))


def b64(data):
    return base64.b64encode(data).decode()
