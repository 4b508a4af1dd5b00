"""A proxy that only tunnels: it answers CONNECT to a loopback address and relays the bytes both
ways, so that HTTPS can go through it. It binds 127.0.0.1 on a free port and logs each tunnel."""

import select
import socket
import threading

HEAD_LIMIT = 8192
RELAY_TIMEOUT = 30.0


class TunnelProxy:
    __test__ = False  # not a pytest test class

    def __init__(self):
        self.tunnels = []  # the target of each CONNECT, "host:port"
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)
        self._stopping = threading.Event()
        self._threads = []
        self._thread = threading.Thread(target=self._serve, daemon=True, name="tunnel-proxy")

    @property
    def url(self):
        return f"http://127.0.0.1:{self._listener.getsockname()[1]}"

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self._thread.join(5)
        for thread in self._threads:
            thread.join(5)
        self._listener.close()

    def _serve(self):
        while not self._stopping.is_set():
            try:
                client, _ = self._listener.accept()
            except OSError:
                continue
            thread = threading.Thread(target=self._tunnel, args=(client,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _tunnel(self, client):
        with client:
            client.settimeout(RELAY_TIMEOUT)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < HEAD_LIMIT:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            with self._lock:
                self.tunnels.append(target)
            with socket.create_connection((host, int(port)), timeout=RELAY_TIMEOUT) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self._relay(client, upstream)

    def _relay(self, a, b):
        peers = {a: b, b: a}
        while not self._stopping.is_set():
            ready, _, _ = select.select(list(peers), [], [], 0.05)
            for sock in ready:
                try:
                    data = sock.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                peers[sock].sendall(data)
