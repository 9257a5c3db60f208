"""The stand-in meeting service: HTTPS on 127.0.0.1:443 for meet.zoq.uz (and other.test).

Every request is recorded. Every HTML page reports what its first script line sees by POSTing
JSON to /report on its own origin; frames report too. Tests add behaviour to a page (frames,
navigations, pop-ups) with `set_extra(path, html)`, because the app decides which address it
loads and the test cannot add a query to it.
"""

from __future__ import annotations

import json
import re
import socket
import ssl
import struct
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable

from . import pages
from .wait import wait_until

SERVICE_HOST = "meet.zoq.uz"
OTHER_HOST = "other.test"
SERVICE_PAGES = ("/desktop/connect", "/desktop/authorize", "/desktop/finish", "/dashboard")


@dataclass(frozen=True)
class Request:
    method: str
    scheme: str
    port: int
    host: str
    path: str
    query: str
    headers: dict[str, str]
    body: bytes
    time: float
    connection: int = 0  # serial of the TCP connection it came on, in the order they were accepted

    @property
    def url(self) -> str:
        default = {"https": 443, "http": 80}[self.scheme]
        port = "" if self.port == default else f":{self.port}"
        return f"{self.scheme}://{self.host}{port}{self.path}" + (f"?{self.query}" if self.query else "")


@dataclass(frozen=True)
class Answer:
    """How the stand-in answers one path instead of its page (see StandInService.set_answer)."""

    status: int = 200
    body: bytes = b""
    headers: tuple[tuple[str, str], ...] = ()
    delay: float = 0.0  # seconds before the answer; float("inf") never answers
    reset: bool = False  # ends the connection with a TCP reset instead of answering


@dataclass
class _State:
    lock: threading.Lock = field(default_factory=threading.Lock)
    changed: threading.Condition = None  # type: ignore[assignment]
    requests: list[Request] = field(default_factory=list)
    reports: list[dict] = field(default_factory=list)
    extras: dict[str, str] = field(default_factory=dict)
    files: dict[str, tuple[bytes, dict[str, str], int]] = field(default_factory=dict)
    media: dict[str, tuple[bytes, str]] = field(default_factory=dict)
    connections: list[tuple[int, float]] = field(default_factory=list)  # (port, time) per TCP accept
    accepted: dict[tuple[str, int], int] = field(default_factory=dict)  # client address -> serial
    answers: dict[str, "Answer"] = field(default_factory=dict)
    stopped: threading.Event = field(default_factory=threading.Event)

    def __post_init__(self) -> None:
        self.changed = threading.Condition(self.lock)


def _host_of(header: str | None) -> str:
    if not header:
        return ""
    host = header.strip().lower()
    if host.startswith("["):
        return host
    return host.rsplit(":", 1)[0] if ":" in host else host


def is_warm_up(request: Request) -> bool:
    """What the app sends to warm its connection to the service: HEAD of the service's root."""
    return request.method == "HEAD" and request.host == SERVICE_HOST and request.path == "/"


class _Handler(BaseHTTPRequestHandler):
    server_version = "ZoqStandIn/1"
    scheme = "https"
    protocol_version = "HTTP/1.1"
    state: _State

    def log_message(self, format: str, *args) -> None:  # noqa: A002 - base class signature
        pass

    @property
    def connection_serial(self) -> int:
        with self.state.lock:
            return self.state.accepted.get(tuple(self.client_address[:2]), 0)

    def _record(self, body: bytes) -> Request:
        split = urllib.parse.urlsplit(self.path)
        request = Request(
            method=self.command,
            scheme=self.scheme,
            port=self.server.server_address[1],
            host=_host_of(self.headers.get("Host")),
            path=split.path,
            query=split.query,
            headers={k.lower(): v for k, v in self.headers.items()},
            body=body,
            time=time.monotonic(),
            connection=self.connection_serial,
        )
        with self.state.changed:
            self.state.requests.append(request)
            self.state.changed.notify_all()
        return request

    def _read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status: int, body: bytes, content_type: str = "text/html; charset=utf-8",
              headers: dict[str, str] | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self) -> None:  # noqa: N802 - http.server naming
        request = self._record(b"")
        self._answer_page(request)

    def do_HEAD(self) -> None:  # noqa: N802
        request = self._record(b"")
        self._answer_page(request)

    def do_POST(self) -> None:  # noqa: N802
        request = self._record(self._read_body())
        if request.path == "/report":
            try:
                report = json.loads(request.body.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError):
                self._send(400, b"bad report", "text/plain")
                return
            if isinstance(report, dict):
                report["reportHost"] = request.host
                report["receivedAt"] = request.time
                with self.state.changed:
                    self.state.reports.append(report)
                    self.state.changed.notify_all()
            self._send(204, b"", "text/plain")
            return
        self._answer_page(request)

    def _send_file(self, body: bytes, content_type: str) -> None:
        """A file, in part when a single byte range is asked for (media elements ask so)."""
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        if not match or not (match[1] or match[2]):
            self._send(200, body, content_type, {"Accept-Ranges": "bytes"})
            return
        if match[1]:
            first, last = int(match[1]), min(int(match[2] or len(body) - 1), len(body) - 1)
        else:
            first, last = max(0, len(body) - int(match[2])), len(body) - 1
        if first >= len(body) or first > last:
            self._send(416, b"", content_type, {"Content-Range": f"bytes */{len(body)}"})
            return
        self._send(206, body[first : last + 1], content_type,
                   {"Accept-Ranges": "bytes", "Content-Range": f"bytes {first}-{last}/{len(body)}"})

    def _answer_page(self, request: Request) -> None:
        with self.state.lock:
            answer = self.state.answers.get(request.path) if request.host == SERVICE_HOST else None
            placed = self.state.files.get(f"//{request.host}{request.path}")
            media = self.state.media.get(request.path) if request.host == SERVICE_HOST else None
        if answer is not None:
            self._answer_as_told(answer)
            return
        if media is not None and request.scheme == "https" and request.port == 443:
            self._send_file(*media)
            return
        if placed is not None:
            body, headers, status = placed
            self.send_response(status)
            for name, value in {"Content-Length": str(len(body)), "Cache-Control": "no-store", **headers}.items():
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
            return
        if request.host == OTHER_HOST:
            # Another origin: every path is a page, so frames and refused navigations can point anywhere.
            with self.state.lock:
                extra = self.state.extras.get(f"//{OTHER_HOST}{request.path}", "")
            self._send(200, pages.report_page(f"Other {request.path}", extra).encode())
            return
        with self.state.lock:
            foreign = self.state.extras.get(f"{request.scheme}://{request.host}:{request.port}{request.path}")
        if foreign is not None:
            # A page a test placed on a host the service does not own (e.g. one the app treats as its own).
            self._send(200, pages.report_page(f"Foreign {request.host}{request.path}", foreign).encode())
            return
        if request.host != SERVICE_HOST or request.scheme != "https" or request.port != 443:
            # Served, so that a navigation the app should have refused is seen arriving.
            if request.host == SERVICE_HOST:
                self._send(200, pages.report_page(f"Wrong door {request.path}", "").encode())
                return
            self._send(421, b"unknown host", "text/plain")
            return
        if request.path in SERVICE_PAGES or (
            request.path.startswith("/meeting/") and len(request.path) > len("/meeting/")
        ):
            with self.state.lock:
                extra = self.state.extras.get(request.path, "")
            query = urllib.parse.parse_qs(request.query)
            extra += pages.extras_from_query(query)
            self._send(200, pages.report_page(f"Service {request.path}", extra).encode())
            return
        self._send(404, b"not found", "text/plain")

    def _answer_as_told(self, answer: Answer) -> None:
        if answer.delay:
            # Woken early when the service stops, so that a test never waits on a hung answer.
            self.state.stopped.wait(None if answer.delay == float("inf") else answer.delay)
            if self.state.stopped.is_set():
                return
        if answer.reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        self.send_response(answer.status)
        self.send_header("Content-Length", str(len(answer.body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in answer.headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer.body)


class _CountingServer(ThreadingHTTPServer):
    """Records every accepted TCP connection before any TLS handshake, so that a connection that
    never sends a request (a preconnect, a bare handshake) is seen too."""

    daemon_threads = True
    state: _State
    tls: ssl.SSLContext | None = None

    def get_request(self):
        connection, address = self.socket.accept()
        with self.state.changed:
            self.state.connections.append((self.server_address[1], time.monotonic()))
            # A client address is unique among open connections; a later connection from the same
            # port is a new one and gets a new serial.
            self.state.accepted[tuple(address[:2])] = len(self.state.connections)
            self.state.changed.notify_all()
        if self.tls is not None:
            # A failed handshake raises OSError here, which drops the connection as before.
            connection = self.tls.wrap_socket(connection, server_side=True)
        return connection, address


class StandInService:
    """Owns the server threads; one per test.

    The service itself is https on port 443. Plain http on port 80 and https on port 8443 also
    answer (and record), so that navigations to those doors, which the app must refuse, would be
    seen if they happened.
    """

    def __init__(self, cert_file: str, key_file: str, address: str = "127.0.0.1"):
        self._state = _State()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        self._servers = []
        for port, scheme in ((443, "https"), (8443, "https"), (80, "http")):
            handler = type("Handler", (_Handler,), {"state": self._state, "scheme": scheme})
            server = type("Server", (_CountingServer,), {"state": self._state})((address, port), handler)
            if scheme == "https":
                server.tls = context
            self._servers.append(server)
        self._threads = [
            threading.Thread(target=server.serve_forever, name=f"stand-in-{server.server_address[1]}", daemon=True)
            for server in self._servers
        ]

    def start(self) -> "StandInService":
        for thread in self._threads:
            thread.start()
        return self

    def stop(self) -> None:
        self._state.stopped.set()
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join(5)

    # -- what tests configure -------------------------------------------------------------
    def set_extra(self, path: str, html: str) -> None:
        """Appends `html` to the body of the service page at `path` (for every later load).

        `path` may also be "//other.test/PATH" (a page of the other origin), or
        "SCHEME://HOST:PORT/PATH" to serve a page on a host the stand-in otherwise refuses.
        """
        with self._state.lock:
            self._state.extras[path] = html

    def set_file(self, url: str, body: bytes, headers: dict[str, str], status: int = 200) -> None:
        """Serves `body` with `headers` and `status` at `url` ("//HOST/PATH", any scheme and port),
        e.g. an attachment with Content-Disposition, or a redirect with Location."""
        with self._state.lock:
            self._state.files[url] = (body, dict(headers), status)

    def set_media(self, path: str, body: bytes, content_type: str) -> None:
        """Serves `body` at `path` of the service (GET and HEAD, with single byte ranges)."""
        with self._state.lock:
            self._state.media[path] = (body, content_type)

    def set_answer(self, path: str, answer: Answer | None) -> None:
        """Answers requests for `path` on the service host as `answer` says (None: the page again)."""
        with self._state.lock:
            if answer is None:
                self._state.answers.pop(path, None)
            else:
                self._state.answers[path] = answer

    # -- what tests observe ---------------------------------------------------------------
    def requests(self, predicate: Callable[[Request], bool] | None = None) -> list[Request]:
        with self._state.lock:
            found = list(self._state.requests)
        return [r for r in found if predicate is None or predicate(r)]

    def page_requests(self) -> list[Request]:
        """Requests for documents and frames, without the pages' own reports and the app's
        warm-up requests."""
        return self.requests(lambda r: r.path != "/report" and r.path != "/favicon.ico" and not is_warm_up(r))

    def warm_ups(self) -> list[Request]:
        """The requests the app sends while its launcher page is shown, to have a connection ready."""
        return self.requests(is_warm_up)

    def connections(self, port: int) -> int:
        """How many TCP connections were accepted on `port` (443, 8443 or 80) so far."""
        with self._state.lock:
            return sum(1 for accepted, _ in self._state.connections if accepted == port)

    def reports(self, predicate: Callable[[dict], bool] | None = None) -> list[dict]:
        with self._state.lock:
            found = [dict(r) for r in self._state.reports]
        return [r for r in found if predicate is None or predicate(r)]

    def wait_for_report(self, predicate: Callable[[dict], bool], timeout: float = 10.0) -> dict:
        return wait_until(
            lambda: next(iter(self.reports(predicate)), None),
            timeout,
            f"a page report matching {getattr(predicate, '__name__', 'predicate')}",
            describe=lambda: f"reports so far: {json.dumps(self.reports(), indent=1)[:4000]}",
        )

    def wait_for_request(self, predicate: Callable[[Request], bool], timeout: float = 10.0) -> Request:
        return wait_until(
            lambda: next(iter(self.requests(predicate)), None),
            timeout,
            "a request to the stand-in",
            describe=lambda: "requests so far: " + ", ".join(r.method + " " + r.url for r in self.requests()),
        )
