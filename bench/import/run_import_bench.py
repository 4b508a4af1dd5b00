"""Times `corvellan import` of 1,000 new items into an empty vault, next to one `curl` run that
sends the same 1,000 PUTs (the very bodies the binary sent) over one connection to another empty
vault of the same test server, in the same run.

Each round uses a fresh account with one empty vault for each side, so neither side ever meets
the other's items and the server does the same work for both.

usage: /usr/bin/python3 bench/import/run_import_bench.py CORVELLAN_BIN [RUNS]"""

import json
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import common  # noqa: E402
from server.apiclient import ApiClient  # noqa: E402
from server.httpd import TestServer  # noqa: E402

ITEMS = 1000


def import_file(folder):
    path = os.path.join(folder, "import.json")
    listed = [common.bench_login(f"Item {i:04d}", i) for i in range(ITEMS)]
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"format": "corvellan-import", "items": listed}, f)
    return path


def fresh_vault(server, n, side):
    account = server.add_user(f"{side}{n}@example.test", common.PASSWORD, name=side)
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
    import_times, curl_times, connections = [], [], set()
    with TestServer() as server, tempfile.TemporaryDirectory() as folder, \
            common.Runner() as runner:
        path = import_file(folder)
        for n in range(runs + 1):
            account, vault = fresh_vault(server, n, "import")
            server.log.clear()
            imported = runner.run([corvellan, "import", path, "--vault", "Bulk"],
                                  common.client_env(server.url, account.email,
                                                    os.path.join(folder, "config")))
            if imported.stderr != expected or imported.stdout:
                sys.exit(f"unexpected import output: {imported.stdout!r} {imported.stderr!r}")
            puts = server.log.requests(method="PUT")
            connections.add(len({request.connection for request in server.log.requests()}))
            if len(puts) != ITEMS or stored_items(server, vault) != ITEMS:
                sys.exit("the import did not write every item")

            account, vault = fresh_vault(server, n, "curl")
            api = ApiClient(server)
            api.sign_in(account.email, common.PASSWORD)
            api.close()
            curl_run = runner.run(curl_command(puts, server.url, vault.id, api.token, folder))
            if curl_run.stdout.split() != [b"200"] * ITEMS or stored_items(server, vault) != ITEMS:
                sys.exit("curl's PUTs were not all accepted")
            if n:  # the first round warms caches up
                import_times.append(imported.wall)
                curl_times.append(curl_run.wall)
        if server.errors:
            sys.exit("the test server failed inside:\n" + "\n".join(server.errors))

    sent = sum(len(request.body) for request in puts)
    print(f"{ITEMS} items, {sent / 1e6:.2f} MB of PUT bodies, {runs} timed rounds")
    print(common.timing_line("corvellan import", import_times))
    print("connections one import opened: " + ", ".join(map(str, sorted(connections))))
    print(common.timing_line("curl, same PUTs", curl_times))
    ratio = statistics.median(import_times) / statistics.median(curl_times)
    print(f"ratio import / curl = {ratio:.2f}  (aim: at most 1.3)")


if __name__ == "__main__":
    main()
