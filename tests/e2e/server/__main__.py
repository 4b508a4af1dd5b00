"""Runs the test server until SIGTERM or SIGINT.

    python3 -m server [--port N] [--kdf M,T,P] [--demo]

The first line on standard output is the port; with --demo the three environment settings
for the demo account follow (CORVELLAN_SERVER=..., CORVELLAN_EMAIL=..., CORVELLAN_PASSWORD=...).
"""

import argparse
import signal
import sys
import threading

from .demo import seed_demo
from .httpd import TestServer


def main():
    parser = argparse.ArgumentParser(prog="python3 -m server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--kdf", default="8,1,1",
                        help="m_cost_kib,t_cost,p_cost for new accounts and unknown e-mails")
    parser.add_argument("--demo", action="store_true", help="seed the demo account")
    args = parser.parse_args()
    kdf = tuple(int(n) for n in args.kdf.split(","))

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())

    with TestServer(kdf=kdf) as server:
        lines = [str(server.port)]
        if args.demo:
            account, password = seed_demo(server)
            lines += [f"CORVELLAN_SERVER={server.url}", f"CORVELLAN_EMAIL={account.email}",
                      f"CORVELLAN_PASSWORD={password}"]
        print("\n".join(lines), flush=True)
        while not done.wait(0.1):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
