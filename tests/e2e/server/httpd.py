"""The HTTP side (plain or over TLS): one thread per connection, faults to inject, a log of
every request and of the connections refused before one was read."""

import http
import http.server
import json
import random
import re
import select
import socket
import ssl
import threading
import time
import traceback
import urllib.parse
from dataclasses import dataclass

from . import api
from .seed import Seeder
from .state import State

STOP_TIMEOUT = 5.0
TCP_ESTABLISHED = "01"  # a socket's state as /proc/net/tcp writes it
TLS_RECORD_HANDSHAKE = 0x16  # the first byte a TLS client sends
# How the plain server answers a TLS hello: at once, as a real HTTP server answers a request
# line it cannot read, instead of waiting for a line end that may never come.
PLAIN_REFUSAL = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 25\r\n"
                 b"Connection: close\r\n\r\nthis server speaks HTTP\r\n")


@dataclass
class Fault:
    """How to answer the next matching request instead of the normal reply."""
    status: int | None = None
    body: object = None  # bytes or str as given; anything else is sent as JSON
    content_type: str | None = None
    raw: bytes | None = None  # written instead of a whole HTTP reply, then the connection closes
    delay: float = 0.0  # seconds to stall before answering
    method: str | None = None
    drop: bool = False  # the request is carried out, then the connection closes with no reply
    close: bool = False  # the normal reply goes out, not saying so, then the connection closes

    def reply(self):
        body, content_type = self.body, self.content_type
        if body is None:
            body = b""
        elif isinstance(body, str):
            body = body.encode()
            content_type = content_type or "text/plain; charset=utf-8"
        elif not isinstance(body, bytes):
            body = json.dumps(body).encode()
            content_type = content_type or "application/json"
        return self.status if self.status is not None else 200, body, content_type


# How the server ends a kept-alive connection that has been idle for `after` seconds, as real
# servers end idle ones: over TLS with a close_notify, TCP kept open ("close-notify") or closed
# only once the client's own close_notify came ("close-notify-wait", a two-way TLS shutdown);
# over plain HTTP with an unsolicited 408, the connection kept open ("408"). Whatever the client
# sends afterwards is read and dropped, unanswered, until it closes or `hold` seconds have passed.
IDLE_MODES = ("close-notify", "close-notify-wait", "408")
UNSOLICITED_408 = (b"HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n"
                   b"Connection: close\r\n\r\n")


@dataclass
class IdleClose:
    mode: str
    after: float = 0.5
    hold: float = 5.0

    def __post_init__(self):
        if self.mode not in IDLE_MODES:
            raise ValueError(f"unknown idle mode {self.mode!r}")

    @property
    def needs_tls(self):
        return self.mode != "408"


@dataclass
class LoggedRequest:
    method: str
    target: str  # the path with its query, as sent
    headers: list  # (name, value) pairs as sent
    body: bytes
    connection: int = 0  # which accepted connection carried it, counted from 1

    @property
    def path(self):
        return urllib.parse.urlsplit(self.target).path

    @property
    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.target).query,
                                     keep_blank_values=True)

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[-1] if values else None

    def json(self):
        return json.loads(self.body)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "corvellan-test-server"
    timeout = 60  # an idle kept-alive connection is dropped after this

    def setup(self):
        # Headers and body go out in one write below; with Nagle on, a reply split in two
        # would also wait for the peer's delayed ACK (about 40 ms on loopback).
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request.settimeout(self.timeout)
        owner = self.server.owner
        if owner._tls is not None:
            # The handshake runs below, on a tracked socket, so that a stop can end it.
            self.request = owner._tls.wrap_socket(self.request, server_side=True,
                                                  do_handshake_on_connect=False)
        self.connection_number = owner._track(self.request)
        self.refused = not self._open(owner)
        super().setup()

    def _open(self, owner):
        """Completes the TLS handshake, or turns a TLS hello away from the plain server.
        False when the connection is refused."""
        if owner._tls is not None:
            try:
                self.request.do_handshake()
            except OSError as e:
                owner._refuse(f"TLS handshake failed: {e}")
                return False
            return True
        try:
            first = self.request.recv(1, socket.MSG_PEEK)
        except OSError:
            return True  # gone already; the normal reading ends it
        if first and first[0] == TLS_RECORD_HANDSHAKE:
            owner._refuse("TLS handshake on plain HTTP")
            try:
                self.request.sendall(PLAIN_REFUSAL)
            except OSError:
                pass
            return False
        return True

    def handle(self):
        if self.refused:
            return
        idle = self.server.owner.idle_close
        if idle is None:
            super().handle()
            return
        self.close_connection = True
        self.handle_one_request()
        while not self.close_connection:
            if not self._request_within(idle.after):
                self._end_idle(idle)
                return
            self.handle_one_request()

    def _request_within(self, seconds):
        """Whether the client begins a request (or closes) within `seconds`."""
        if self.server.owner._tls is not None and self.request.pending():
            return True
        readable, _, _ = select.select([self.request], [], [], seconds)
        return bool(readable)

    def _end_idle(self, idle):
        try:
            if idle.mode == "408":
                self.wfile.write(UNSOLICITED_408)
            else:
                self._send_close_notify()
            self.server.owner._ended_idle(self.connection_number, self.client_address[1])
            if idle.mode == "close-notify-wait":
                self.request.settimeout(idle.hold)
                self.request.unwrap()  # drops everything until the client's close_notify
                return
        except (OSError, ValueError):
            return  # the client is gone, or did not answer the close_notify in time
        self._drain(idle.hold)

    def _send_close_notify(self):
        self.request.settimeout(0)
        try:
            self.request.unwrap()
        except ssl.SSLWantReadError:
            pass  # sent; the client's is not waited for here

    def _drain(self, seconds):
        """Reads and drops what comes on the raw socket until its end or `seconds` have passed."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            readable, _, _ = select.select([self.request], [], [], left)
            try:
                if readable and not socket.socket.recv(self.request, 4096):
                    return
            except OSError:
                return

    def finish(self):
        try:
            super().finish()
        finally:
            # Closed here, not by the server after us (which would close only the socket it
            # accepted, not a TLS one), so that the close is done once it is reported.
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass  # the client is gone already
            self.request.close()
            self.server.owner._untrack(self.request, self.connection_number,
                                       self.client_address[1])

    def log_message(self, format, *args):  # noqa: A002 - the base class's signature
        pass

    def _send(self, status, body, content_type):
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
        head = [f"HTTP/1.1 {status} {reason}", f"Server: {self.server_version}",
                f"Content-Length: {len(body)}"]
        if content_type:
            head.append(f"Content-Type: {content_type}")
        if self.close_connection:
            head.append("Connection: close")
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)

    def _handle(self):
        owner = self.server.owner
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = LoggedRequest(self.command, self.path, list(self.headers.items()), body,
                                self.connection_number)
        owner.log.append(request)
        fault = owner._take_fault(request)
        if fault is not None:
            if fault.delay > 0 and owner._stopping.wait(fault.delay):
                self.close_connection = True
                return
            if fault.raw is not None:
                self.close_connection = True
                self.wfile.write(fault.raw)
                return
            if fault.status is not None or fault.body is not None:
                self._send(*fault.reply())
                return
        try:
            status, reply = api.dispatch(owner.state, self.command, self.path, self.headers, body)
        except Exception as e:  # a fault of the server itself: answered, and kept for the test
            owner.errors.append(traceback.format_exc())
            status, reply = 500, {"error": f"test server fault: {e!r}"}
        if fault is not None and fault.drop:
            self.close_connection = True
            return
        self._send(status, json.dumps(reply).encode(), "application/json")
        if fault is not None and fault.close:
            self.close_connection = True
        if owner.close_after_reply:  # after the reply, so that it says nothing of the close
            self.close_connection = True
            # Busy, not asleep: a sleep this short would take far longer than asked.
            until = time.perf_counter() + random.uniform(0, owner.close_spread)
            while time.perf_counter() < until:
                pass
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _handle


class _HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class TestServer:
    """A Corvellan server on 127.0.0.1 with a free port; usable as a context manager.
    Given a `tls.Identity` it serves HTTPS with that certificate; with `close_after_reply` it
    closes every connection once it has answered (up to `close_spread` seconds later), without a
    "Connection: close" header; with an `IdleClose` it ends each kept-alive connection that has
    been idle for a moment as that says."""

    __test__ = False  # not a pytest test class

    def __init__(self, kdf=(8, 1, 1), tls=None, close_after_reply=False, close_spread=0.0,
                 idle_close=None):
        self.state = State(default_kdf=kdf)
        # Closes each connection right after its reply without announcing it, as HTTP/1.0-minded
        # servers and proxies with short keep-alive timeouts do: at a random moment up to
        # `close_spread` seconds after the reply has gone.
        self.close_after_reply = close_after_reply
        self.close_spread = close_spread
        # An `IdleClose`: how a connection idle for a moment is ended.
        if idle_close is not None and idle_close.needs_tls and tls is None:
            raise ValueError(f"idle mode {idle_close.mode!r} needs TLS")
        self.idle_close = idle_close
        self._ended_idle_at = {}  # connection number -> the client's port, once ended so
        self.seed = Seeder(self.state)
        self.log = RequestLog()
        self.errors = []  # tracebacks of requests that failed inside the server
        self.refusals = []  # why each connection refused before a request was read
        self._tls = tls.server_context() if tls is not None else None
        self._faults = []
        self._faults_lock = threading.Lock()
        self._connections = set()
        self.connections_accepted = 0
        self._closed = {}  # connection number -> the client's port, once the server closed it
        self._changed = threading.Condition(self._faults_lock)  # a connection came or went
        self._stopping = threading.Event()
        self._httpd = None
        self._thread = None

    # ---- life cycle ----

    def start(self, port=0):
        self._httpd = _HttpServer(("127.0.0.1", port), _Handler)
        self._httpd.owner = self
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True,
                                        name="corvellan-test-server")
        self._thread.start()
        return self

    @property
    def port(self):
        return self._httpd.server_address[1]

    @property
    def url(self):
        return self.url_at("127.0.0.1")

    def url_at(self, host):
        """The server's address under another name for 127.0.0.1 (say, "localhost")."""
        return f"{'https' if self._tls is not None else 'http'}://{host}:{self.port}"

    def stop(self):
        if self._httpd is None:
            return
        self._stopping.set()
        self._httpd.shutdown()
        with self._faults_lock:
            connections = list(self._connections)
        for conn in connections:  # wakes handler threads blocked on kept-alive connections
            try:
                # The plain socket's own shutdown: a TLS socket's would also drop the TLS state
                # that a handshake about to start still needs.
                socket.socket.shutdown(conn, socket.SHUT_RDWR)
            except OSError:
                pass
        self._httpd.server_close()
        self._thread.join(STOP_TIMEOUT)
        self._httpd = None

    def __enter__(self):
        return self.start() if self._httpd is None else self

    def __exit__(self, *exc):
        self.stop()

    # ---- faults ----

    def fail_next(self, path, status=None, body=None, content_type=None, raw=None, delay=0.0,
                  method=None, drop=False, close=False):
        """The next request to path (with its query when path has one; a compiled pattern
        matches the whole path) gets this answer. Queued faults for one path are used in
        order, one per request."""
        with self._faults_lock:
            self._faults.append((path, Fault(status, body, content_type, raw, delay, method,
                                             drop, close)))

    def stall_next(self, path, seconds, method=None):
        """The next request to path waits this long, then gets its normal answer."""
        self.fail_next(path, delay=seconds, method=method)

    def clear_faults(self):
        with self._faults_lock:
            self._faults.clear()

    def _take_fault(self, request):
        with self._faults_lock:
            for i, (path, fault) in enumerate(self._faults):
                if isinstance(path, re.Pattern):
                    matches = path.fullmatch(request.path) is not None
                else:
                    matches = path == (request.target if "?" in path else request.path)
                if matches and fault.method in (None, request.method):
                    return self._faults.pop(i)[1]
        return None

    def wait_for_refusals(self, count, timeout=5.0):
        """`refusals` once it holds `count` entries or `timeout` seconds have passed: a client
        may give up on a handshake before the server has seen it fail."""
        deadline = time.monotonic() + timeout
        while len(self.refusals) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        with self._faults_lock:
            return list(self.refusals)

    def _refuse(self, reason):
        with self._faults_lock:
            self.refusals.append(reason)

    def wait_accepted(self, count, timeout=5.0):
        """Whether `count` connections have been accepted within `timeout` seconds; each is
        then one that a stop ends."""
        with self._changed:
            return self._changed.wait_for(lambda: self.connections_accepted >= count, timeout)

    def wait_closed(self, number, timeout=60.0):
        """Whether connection `number` (counted as in the log) is closed within `timeout`
        seconds: the server has closed it and, where /proc/net/tcp tells, the client's end
        has taken the close, so that a client that looks at the connection now finds it
        closed."""
        deadline = time.monotonic() + timeout
        with self._changed:
            if not self._changed.wait_for(lambda: number in self._closed, timeout):
                return False
            client_port = self._closed[number]
        while _established(client_port, self.port):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)
        return True

    def wait_ended_idle(self, number, timeout=60.0):
        """Whether the server has ended connection `number` as its `idle_close` says within
        `timeout` seconds and, where /proc/net/tcp tells, what it sent has reached the client's
        end: a client that looks at the connection now finds it there."""
        deadline = time.monotonic() + timeout
        with self._changed:
            if not self._changed.wait_for(lambda: number in self._ended_idle_at, timeout):
                return False
            client_port = self._ended_idle_at[number]
        while _established(client_port, self.port) and not _unread(client_port, self.port):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)
        return True

    def _ended_idle(self, number, client_port):
        with self._changed:
            self._ended_idle_at[number] = client_port
            self._changed.notify_all()

    def _track(self, conn):
        with self._changed:
            self._connections.add(conn)
            self.connections_accepted += 1
            self._changed.notify_all()
            return self.connections_accepted

    def _untrack(self, conn, number, client_port):
        with self._changed:
            self._connections.discard(conn)
            self._closed[number] = client_port
            self._changed.notify_all()

    # ---- seeding, forwarded for brevity in tests ----

    def add_user(self, *args, **kwargs):
        return self.seed.add_user(*args, **kwargs)

    def add_vault(self, *args, **kwargs):
        return self.seed.add_vault(*args, **kwargs)

    def add_item(self, *args, **kwargs):
        return self.seed.add_item(*args, **kwargs)


def _tcp_row(local_port, remote_port):
    """The state and the receive queue's length of the loopback TCP socket from local_port to
    remote_port, as /proc/net/tcp gives them; None when it is gone or that file is missing."""
    try:
        with open("/proc/net/tcp") as table:
            rows = table.read().splitlines()[1:]
    except OSError:
        return None
    for row in rows:
        local, remote, state, queues = row.split()[1:5]
        if (int(local.rsplit(":", 1)[1], 16), int(remote.rsplit(":", 1)[1], 16)) == \
                (local_port, remote_port):
            return state, int(queues.split(":")[1], 16)
    return None


def _established(local_port, remote_port):
    """Whether the loopback TCP socket from local_port to remote_port is still open both ways;
    False once it has taken its peer's close, is gone, or where /proc/net/tcp is missing."""
    row = _tcp_row(local_port, remote_port)
    return row is not None and row[0] == TCP_ESTABLISHED


def _unread(local_port, remote_port):
    """Whether that socket holds bytes its program has not read yet."""
    row = _tcp_row(local_port, remote_port)
    return row is not None and row[1] > 0


class RequestLog:
    def __init__(self):
        self._lock = threading.Lock()
        self._requests = []

    def append(self, request):
        with self._lock:
            self._requests.append(request)

    def requests(self, method=None, path=None):
        """The requests received so far, oldest first; path compares without the query."""
        with self._lock:
            return [r for r in self._requests
                    if (method is None or r.method == method) and (path is None or r.path == path)]

    def clear(self):
        with self._lock:
            self._requests.clear()

    def __len__(self):
        with self._lock:
            return len(self._requests)
