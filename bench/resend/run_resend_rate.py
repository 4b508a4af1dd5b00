"""Counts how often a command fails because the server closed a kept-alive connection right
after its reply, without a "Connection: close" header: the test server in that mode, `get` run
many times, plain and over HTTPS.

Each such close leaves a pooled connection behind that the next request must not go on.
write_probe.c, loaded into the program, says when the program's look at a pooled connection
found it closed (the request then went on a fresh connection: "found the close and went on"),
and when a request was written after the server's end of stream had reached the program
anyway: such a run, failing with "the connection closed before the server replied", is counted
as "refused though closed before the write". A failing run without such a write had its
request out before anyone could know of the close, and not sending it again is right ("closed
after it").

usage: /usr/bin/python3 bench/resend/run_resend_rate.py CORVELLAN_BIN [RUNS [SPREAD_US [AT_ONCE]]]

AT_ONCE runs go at the same time (default 1); more than the machine has cores loads it as a
busy machine is, where a run is more often held up between its check and its write."""

import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import common  # noqa: E402
from server import items  # noqa: E402
from server.httpd import TestServer  # noqa: E402
from server.tls import TestPki  # noqa: E402

REFUSED = b"the connection closed before the server replied"
PROBED = b"write-probe: written after the peer had closed"
FOUND = b"write-probe: found closed before the write"
# How long after its reply the server closes, at most, at random, so that its end of stream
# lands before, during and after the microseconds in which the program checks the pooled
# connection and writes the next request on it.
DEFAULT_SPREAD_US = 200


def build_probe(folder):
    probe = os.path.join(folder, "write_probe.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", probe,
                    os.path.join(HERE, "write_probe.c"), "-ldl"], check=True)
    return probe


def count(corvellan, runs, spread, at_once, tls, pki, probe):
    """(runs that went on after a closed connection was found, refused though closed before
    the write, refused and closed after it, other failures)"""
    with TestServer(tls=pki.server if tls else None, close_after_reply=True,
                    close_spread=spread) as server:
        account = server.add_user(common.EMAIL, common.PASSWORD, name="Resend")
        vault = server.add_vault("Personal", {account: "owner"})
        server.add_item(vault, items.login("GitHub", "octo", "hunter2"))
        env = dict(common.client_env(server.url), LD_PRELOAD=probe)
        if tls:
            env["SSL_CERT_FILE"] = pki.ca_file

        def one(_):
            result = subprocess.run([corvellan, "get", "Personal/GitHub"], env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            if result.returncode == 0 and result.stdout == b"hunter2\n":
                return "resent" if FOUND in result.stderr else "ok"
            if REFUSED not in result.stderr:
                return result.stderr.decode(errors="replace").strip()
            return "before" if PROBED in result.stderr else "after"

        with ThreadPoolExecutor(at_once) as pool:
            outcomes = list(pool.map(one, range(runs)))
    before, after = outcomes.count("before"), outcomes.count("after")
    resent = outcomes.count("resent")
    others = [o for o in outcomes if o not in ("ok", "resent", "before", "after")]
    for other in sorted(set(others)):
        print(f"  other failure: {other}")
    return resent, before, after, len(others)


def main():
    corvellan = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    spread = (int(sys.argv[3]) if len(sys.argv) > 3 else DEFAULT_SPREAD_US) * 1e-6
    at_once = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    with tempfile.TemporaryDirectory() as folder:
        pki = TestPki(folder)
        probe = build_probe(folder)
        for tls in (False, True):
            resent, before, after, others = count(corvellan, runs, spread, at_once, tls, pki,
                                                  probe)
            print(f"{'https' if tls else 'http':5}  {runs} runs of get ({at_once} at once), close "
                  f"up to {spread * 1e6:.0f} us after each reply: {resent} found the close and "
                  f"went on; refused {before} though closed before the write, {after} closed "
                  f"after it; {others} other failures")


if __name__ == "__main__":
    main()
