"""Runs the test server until SIGTERM or SIGINT.

    python3 -m server [--port N] [--kdf M,T,P] [--tls] [--demo]

The first line on standard output is the port. With --tls it serves HTTPS with a certificate
for localhost and 127.0.0.1 from a CA made at start-up, and the line SSL_CERT_FILE=... (that
CA, in a folder removed at the end) follows. With --demo the three environment settings for the
demo account follow (CORVELLAN_SERVER=..., CORVELLAN_EMAIL=..., CORVELLAN_PASSWORD=...).
A blank line ends what it prints.
"""

import argparse
import signal
import sys
import threading

from .demo import seed_demo
from .httpd import TestServer
from .tls import TestPki


def main():
    parser = argparse.ArgumentParser(prog="python3 -m server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--kdf", default="8,1,1",
                        help="m_cost_kib,t_cost,p_cost for new accounts and unknown e-mails")
    parser.add_argument("--tls", action="store_true", help="serve HTTPS with a test CA")
    parser.add_argument("--demo", action="store_true", help="seed the demo account")
    args = parser.parse_args()
    kdf = tuple(int(n) for n in args.kdf.split(","))

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())

    pki = TestPki.in_temporary_folder() if args.tls else None
    try:
        serve(args, kdf, pki, done)
    finally:
        if pki is not None:
            pki.remove()
    return 0


def serve(args, kdf, pki, done):
    with TestServer(kdf=kdf, tls=pki.server if pki else None) as server:
        lines = [str(server.port)]
        if pki is not None:
            lines.append(f"SSL_CERT_FILE={pki.ca_file}")
        if args.demo:
            account, password = seed_demo(server)
            lines += [f"CORVELLAN_SERVER={server.url}", f"CORVELLAN_EMAIL={account.email}",
                      f"CORVELLAN_PASSWORD={password}"]
        print("\n".join(lines) + "\n", flush=True)
        while not done.wait(0.1):
            pass


if __name__ == "__main__":
    sys.exit(main())
