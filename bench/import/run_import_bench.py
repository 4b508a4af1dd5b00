"""Times `corvellan import` of 1,000 new items into an empty vault, next to one `curl` run that
sends the same 1,000 PUTs (the very bodies the binary sent) over one connection to another empty
vault of the same test server, in the same run.

Each round uses a fresh account with one empty vault for each side, so neither side ever meets
the other's items and the server does the same work for both.

usage: /usr/bin/python3 bench/import/run_import_bench.py CORVELLAN_BIN [RUNS]"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))

from server import items  # noqa: E402
from server.apiclient import ApiClient  # noqa: E402
from server.httpd import TestServer  # noqa: E402

ITEMS = 1000
PASSWORD = "bench password"


def import_file(folder):
    path = os.path.join(folder, "import.json")
    listed = [items.login(f"Item {i:04d}", f"user{i}@example.test", os.urandom(12).hex(),
                          urls=[f"https://site{i}.example.test/login"], tags=["bench"],
                          notes="n" * 40)
              for i in range(ITEMS)]
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"format": "corvellan-import", "items": listed}, f)
    return path


def client_env(base, email, folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVELLAN_")
           and k.upper() not in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                 "REQUEST_METHOD")}
    env.update(CORVELLAN_SERVER=base, CORVELLAN_EMAIL=email, CORVELLAN_PASSWORD=PASSWORD,
               CORVELLAN_CONFIG_DIR=os.path.join(folder, "config"))
    return env


def run(command, env=None):
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stderr.decode(errors='replace')}")
    return elapsed, result


def fresh_vault(server, n, side):
    account = server.add_user(f"{side}{n}@example.test", PASSWORD, name=side)
    return account, server.add_vault("Bulk", {account: "owner"})


def curl_command(puts, base, vault_id, token, folder):
    """One curl run: the recorded PUT bodies, in order, to the same item ids in another vault."""
    command = ["curl"]
    for n, request in enumerate(puts):
        if n:
            command.append("--next")
        path = os.path.join(folder, f"body{n}")
        with open(path, "wb") as f:
            f.write(request.body)
        item_id = request.path.rsplit("/", 1)[1]
        command += ["-sS", "-o", "/dev/null", "-w", "%{http_code}\n", "-X", "PUT",
                    "-H", "authorization: Bearer " + token,
                    "-H", "content-type: application/json", "--data-binary", "@" + path,
                    f"{base}/v1/vaults/{vault_id}/items/{item_id}"]
    return command


def stored_items(server, vault):
    with server.state.lock:
        return len(server.state.vaults[vault.id].items)


def main():
    corvellan = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    expected = (f"Imported {ITEMS} items.\nThe import file holds passwords in plain text; "
                "delete it when you are done.\n").encode()
    import_times, curl_times = [], []
    with TestServer() as server, tempfile.TemporaryDirectory() as folder:
        path = import_file(folder)
        for n in range(runs + 1):
            account, vault = fresh_vault(server, n, "import")
            server.log.clear()
            import_time, result = run([corvellan, "import", path, "--vault", "Bulk"],
                                      client_env(server.url, account.email, folder))
            if result.stderr != expected or result.stdout:
                sys.exit(f"unexpected import output: {result.stdout!r} {result.stderr!r}")
            puts = server.log.requests(method="PUT")
            if len(puts) != ITEMS or stored_items(server, vault) != ITEMS:
                sys.exit("the import did not write every item")

            account, vault = fresh_vault(server, n, "curl")
            api = ApiClient(server)
            api.sign_in(account.email, PASSWORD)
            api.close()
            curl = curl_command(puts, server.url, vault.id, api.token, folder)
            curl_time, result = run(curl)
            if result.stdout.split() != [b"200"] * ITEMS or stored_items(server, vault) != ITEMS:
                sys.exit("curl's PUTs were not all accepted")
            if n:  # the first round warms caches up
                import_times.append(import_time)
                curl_times.append(curl_time)
        if server.errors:
            sys.exit("the test server failed inside:\n" + "\n".join(server.errors))

    sent = sum(len(request.body) for request in puts)
    import_median = statistics.median(import_times)
    curl_median = statistics.median(curl_times)
    print(f"{ITEMS} items, {sent / 1e6:.2f} MB of PUT bodies, {runs} timed rounds")
    print(f"corvellan import        median {import_median * 1e3:8.1f} ms  "
          f"(min {min(import_times) * 1e3:.1f})")
    print(f"curl, same PUTs         median {curl_median * 1e3:8.1f} ms  "
          f"(min {min(curl_times) * 1e3:.1f})")
    print(f"ratio import / curl = {import_median / curl_median:.2f}  (aim: at most 1.3)")


if __name__ == "__main__":
    main()
