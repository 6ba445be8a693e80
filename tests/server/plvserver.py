#!/usr/bin/python3
"""Emulated document server: the HTTP/1.1 test peer of the driver's client.

Answers the server commands under "lvcgi/lv.py/" from a document repository
(lvcommands.py; the repository and its seed format: lvrepository.py), and
serves the files of one folder on 127.0.0.1 for all other paths, storing
uploads there. With --tls-cert and --tls-key a second listener on
--tls-address (default 127.0.0.2) answers the same over TLS, sharing the
repository, the sessions and the log; with --tls-client-ca it asks for a
client certificate that authority issued, --tls-client-certs saying
whether one is "optional" or "required". Each request may carry fault switches, in an "X-Plv-Fault" header or a
"plv-fault" query parameter, as ";"-separated name=value items:

  chunked=S1,S2,...  chunked body with these chunk sizes (the last repeats),
                     each chunk written by its own send
  split=N1,N2,...    the whole reply written in pieces of these sizes (the
                     last repeats), each by its own send
  gap=MS             pause between the writes of chunked= or split=
  length=none        no Content-Length: the body ends when the server closes
  length=N           "Content-Length: N" whatever the body's length; the
                     whole body is sent and the server closes
  empty=1            200 with "Content-Length: 0" and no body
  status=N           reply with this status (204 and 304 carry no body);
                     a server command has run all the same
  location=URL       the reply carries "Location: URL" (with status=302:
                     a redirect to URL)
  body=count         read the request's body (up to 1 TiB) without keeping
                     it: 200 with its length in bytes as text, and that
                     length as the log's body_length
  expect=417         answer "Expect: 100-continue" with 417 and skip the body
  continue=joined    answer "Expect: 100-continue" only once the body is in:
                     "100 Continue" and the final reply go out in one send
  stall=MS           wait before the first byte of the reply
  midstall=MS        wait inside the body, at byte midat= of the body as sent
                     (default: half of it)
  reset=WHERE        abortive close (linger 0): before-headers, after-headers
                     or mid-body (at byte midat=) of the reply; mid-request
                     after half the request's body, before the request is
                     answered (so a command does nothing)
  close=1            reply with "Connection: close" and close
  gzip=1             the body gzip-compressed with "Content-Encoding: gzip",
                     when the request's Accept-Encoding offers gzip
  fold-cookies=1     each Set-Cookie line carries its attributes on
                     continuation lines
  status-line=broken the status line reads "HTTP/0.9 Oops": no usable
                     version and no status code
  autosubmit=SPELLING
                     200 with the single sign-on front end's auto-submitting
                     login page (text/html) instead of the answer, written
                     plain, upper, mixed or bare (lvsession.py)

and, for the server commands, the switches listed in lvcommands.py.
Times are in milliseconds and capped at 60 s. The --switches option gives
switches for every request; a request's own switches override them. The
--fault-queue file holds lines "COMMAND SWITCHES" that a running test may
write: the next request for COMMAND (the word after "lvcgi/lv.py/" or
"lvweb/") takes the first line naming it, which leaves the file, and
those switches override the others.

Every request is appended to the --log-file as one JSON line with its
request line, its header lines as received, the body length, the sizes of
a chunked body's chunks in turn ("chunk_sizes"), the client's port (which tells
the connections apart) and, for a text, XML or form body, the body, and "tls": true for a request that came over the TLS listener, with
"client_cert" the common name of the client certificate it showed.
Credentials stay out of it: an Authorization
line keeps its scheme (and, for NTLM, the message type and whether an
answer is NTLMv1 or NTLMv2) only, and a body
keeps what stands between its first "<password>" and its last
"</password>", inside each "newpassword" element and in a form's
"password" field as "[masked]".
"""

import argparse
import base64
import binascii
import contextlib
import gzip
import json
import mimetypes
import mmap
import os
import queue
import re
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import tempfile
import time
import urllib.parse

import lvadmincfg
import lvcommands
import lvcontent
import lvhttpauth
import lvnegotiate
import lvpropfind
import lvrepository
import lvsession
import lvsiteminder

MAX_LINE = 65536
MAX_HEADERS = 200
# The largest request body taken by default; --max-body-mib raises it for
# the mount benchmark's larger uploads.
MAX_BODY = 512 * 1024 * 1024
# An upload's body is written to its file in blocks of at most this size.
SPOOL_BLOCK = 1024 * 1024
# Switches that reshape or pause a reply's body: a body sent from a file
# is read into memory first for them.
RESHAPING = ("chunked", "split", "gap", "gzip", "stall", "midstall", "reset")
# The body=count switch reads any body up to this size without keeping it.
MAX_COUNTED = 1 << 40
COUNT_STEP = 1 << 20
MAX_REQUESTS_PER_CONNECTION = 1000
MAX_STALL_MS = 60000
IDLE_TIMEOUT = 30

REASONS = {
    100: "Continue", 200: "OK", 201: "Created", 204: "No Content",
    206: "Partial Content", 207: "Multi-Status", 302: "Found",
    304: "Not Modified", 400: "Bad Request", 401: "Unauthorized",
    403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
    413: "Payload Too Large", 416: "Range Not Satisfiable",
    417: "Expectation Failed", 500: "Internal Server Error",
    501: "Not Implemented", 503: "Service Unavailable",
}
TEXT_TYPES = ("text/", "application/xml", "application/x-www-form-urlencoded")
# Greedy: a password may hold "</password>" inside its CDATA section.
COMMAND_WORD = re.compile(r"/(?:lvcgi/lv\.py|lvweb)/([A-Za-z]+)")
PASSWORD = re.compile(r"(<password>).*(</password>)", re.DOTALL)
# A new password's element, and a form's password field.
NEW_PASSWORD = re.compile(r"(<newpassword[^>]*>).*?(</newpassword>)", re.DOTALL)
FORM_PASSWORD = re.compile(r"((?:^|&)password=)[^&]*")


class BadRequest(Exception):
    pass


class SpoolMap(mmap.mmap):
    """A map of a body written to a file that names the file (spool_fd), so
    that a part of it is stored by the kernel's copy from file to file:
    written from the map, each page faults in first, which for a file on
    tmpfs took three times the copy's own time (256 MiB: 0.85 s, 0.25 s)."""


class Request:
    def __init__(self, line, header_lines):
        self.line = line
        self.header_lines = header_lines
        parts = line.split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/"):
            raise BadRequest("malformed request line")
        self.method, self.target, self.version = parts
        self.headers = []
        for raw in header_lines:
            name, sep, value = raw.partition(":")
            if not sep:
                raise BadRequest("header line without colon")
            self.headers.append((name.strip().lower(), value.strip()))
        url = urllib.parse.urlsplit(self.target)
        self.path = urllib.parse.unquote(url.path)
        self.query = urllib.parse.parse_qs(url.query)
        self._body = b""
        # A multipart body is written to this file as it arrives; body
        # reads it into memory only for a command that asks for the bytes.
        self.spool = None
        # The data chunks of a chunked body as they came.
        self.chunk_sizes = None
        # What the server keeps for the connection, such as an NTLM
        # handshake under way.
        self.connection = {}
        # Header lines a web front end adds to the answer of a request it
        # let pass, such as a last Kerberos token.
        self.auth_headers = []

    @property
    def body(self):
        if self._body is None:
            self.spool.seek(0)
            self._body = self.spool.read()
        return self._body

    @body.setter
    def body(self, value):
        self._body = value

    def body_length(self):
        if self._body is None:
            return os.fstat(self.spool.fileno()).st_size
        return len(self._body)

    @contextlib.contextmanager
    def body_view(self):
        """The body as bytes or, written to a file, as a read-only map of
        it, which find, rfind and slices read as they do bytes."""
        if self._body is not None or self.body_length() == 0:
            yield self.body
            return
        view = SpoolMap(self.spool.fileno(), 0, access=mmap.ACCESS_READ)
        view.spool_fd = self.spool.fileno()
        try:
            yield view
        finally:
            view.close()

    def close(self):
        if self.spool is not None:
            self.spool.close()

    def header(self, name):
        for key, value in self.headers:
            if key == name:
                return value
        return None

    def faults(self):
        return parse_switches(";".join(filter(
            None, [self.header("x-plv-fault")]
            + self.query.get("plv-fault", []))))


def offers_gzip(req):
    """Whether the request's Accept-Encoding takes gzip (q above 0)."""
    for item in (req.header("accept-encoding") or "").split(","):
        name, _, params = item.partition(";")
        if name.strip().lower() not in ("gzip", "x-gzip"):
            continue
        quality = params.strip().lower()
        if quality.startswith("q="):
            try:
                return float(quality[2:]) > 0
            except ValueError:
                return False
        return True
    return False


def parse_switches(text):
    switches = {}
    for item in text.split(";"):
        name, _, value = item.strip().partition("=")
        if name:
            switches[name.lower()] = value.strip()
    return switches


def masked(header_line):
    """A header line as the log keeps it: an Authorization value without
    its credentials."""
    name, _, value = header_line.partition(":")
    if name.strip().lower() != "authorization":
        return header_line
    scheme, _, data = value.strip().partition(" ")
    kept = scheme
    if scheme.lower() == "ntlm":
        try:
            message = base64.b64decode(data.strip())
        except binascii.Error:
            message = b""
        kind = lvhttpauth.message_type(message)
        if kind == lvhttpauth.AUTHENTICATE and lvhttpauth.nt_response_kind(message):
            kept += " [type 3, %s]" % lvhttpauth.nt_response_kind(message)
        else:
            kept += " [type %s]" % kind if kind else " [not a message]"
    elif data:
        kept += " [masked]"
    return "%s: %s" % (name, kept)


def sizes_list(text):
    sizes = [int(s) for s in text.split(",") if s.strip()]
    if not sizes or any(s <= 0 for s in sizes):
        raise BadRequest("sizes must be positive")
    return sizes


def millis(text):
    ms = int(text)
    if ms < 0:
        raise BadRequest("negative time")
    return min(ms, MAX_STALL_MS) / 1000.0


def cut(data, sizes):
    pieces, pos, i = [], 0, 0
    while pos < len(data):
        n = sizes[min(i, len(sizes) - 1)]
        pieces.append(data[pos:pos + n])
        pos += n
        i += 1
    return pieces


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(IDLE_TIMEOUT)
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.rfile = self.request.makefile("rb")
        self.copy_buffer = None
        self.connection = {}
        # The handshake runs here, on the connection's own thread, so a
        # client that never finishes it holds up no other.
        self.shaken = True
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.shaken = False

    def finish(self):
        self.rfile.close()

    def handle(self):
        if not self.shaken:
            return
        for _ in range(MAX_REQUESTS_PER_CONNECTION):
            try:
                req = self.read_request()
            except BadRequest:
                self.send_simple(400, close=True)
                return
            except OSError:
                return
            if req is None:
                return
            try:
                keep = self.serve(req)
            except (BadRequest, ValueError):
                self.send_simple(400, close=True)
                return
            except OSError:
                return
            finally:
                req.close()
            if not keep:
                return

    def read_line(self):
        line = self.rfile.readline(MAX_LINE + 1)
        if len(line) > MAX_LINE:
            raise BadRequest("line too long")
        return line

    def read_request(self):
        line = self.read_line()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            line = self.read_line()
            if not line:
                return None
        header_lines = []
        while True:
            raw = self.read_line()
            if not raw:
                return None
            if raw in (b"\r\n", b"\n"):
                break
            if len(header_lines) == MAX_HEADERS:
                raise BadRequest("too many header lines")
            header_lines.append(raw.rstrip(b"\r\n").decode("latin-1"))
        return Request(line.rstrip(b"\r\n").decode("latin-1"), header_lines)

    def read_body(self, req):
        """The body in memory; a multipart one (an upload) goes to the
        request's spool file as it arrives instead, and None stands for it."""
        chunked = (req.header("transfer-encoding") or "").lower() == "chunked"
        multipart = (req.header("content-type") or "").lower().startswith(
            "multipart/")
        if chunked:
            req.chunk_sizes = []
            if not multipart:
                return self.read_chunked(sizes=req.chunk_sizes)
            req.spool = tempfile.TemporaryFile()
            self.read_chunked(req.spool, req.chunk_sizes)
            req.spool.flush()
            return None
        length = req.header("content-length")
        if length is None:
            return b""
        if not length.isdigit() or int(length) > MAX_BODY:
            raise BadRequest("bad Content-Length")
        length = int(length)
        if not multipart:
            body = self.rfile.read(length)
            if len(body) != length:
                raise OSError("body cut short")
            return body
        req.spool = tempfile.TemporaryFile()
        while length > 0:
            block = self.rfile.read1(min(length, SPOOL_BLOCK))
            if not block:
                raise OSError("body cut short")
            req.spool.write(block)
            length -= len(block)
        req.spool.flush()
        return None

    def count_body(self, req):
        """The bytes of a Content-Length body read and dropped."""
        length = req.header("content-length")
        if length is None or not length.isdigit() or int(length) > MAX_COUNTED:
            raise BadRequest("bad Content-Length")
        left = int(length)
        while left:
            data = self.rfile.read(min(left, COUNT_STEP))
            if not data:
                raise OSError("body cut short")
            left -= len(data)
        return int(length)

    def read_half_body(self, req):
        length = req.header("content-length")
        if length is not None and length.isdigit():
            req.body = self.rfile.read(int(length) // 2)

    def copy_exactly(self, size, sink):
        """size bytes of the request to the file sink, through one buffer
        (a large upload's chunks allocate nothing each)."""
        if self.copy_buffer is None:
            self.copy_buffer = bytearray(SPOOL_BLOCK)
        view = memoryview(self.copy_buffer)
        while size > 0:
            got = self.rfile.readinto(view[:min(size, SPOOL_BLOCK)])
            if not got:
                raise BadRequest("bad chunk")
            sink.write(view[:got])
            size -= got

    def read_chunked(self, sink=None, sizes=None):
        """A chunked body in memory, or written to the file sink as it
        arrives (then None); each chunk's size appended to sizes."""
        body = bytearray()
        total = 0
        while True:
            size_text = self.read_line().split(b";")[0].strip()
            try:
                size = int(size_text, 16)
            except ValueError:
                raise BadRequest("bad chunk size")
            if size < 0 or total + size > MAX_BODY:
                raise BadRequest("chunk too large")
            if size == 0:
                break
            if sizes is not None:
                sizes.append(size)
            if sink is None:
                data = self.rfile.read(size)
                if len(data) != size:
                    raise BadRequest("bad chunk")
                body += data
            else:
                self.copy_exactly(size, sink)
            if self.read_line() not in (b"\r\n", b"\n"):
                raise BadRequest("bad chunk")
            total += size
        for _ in range(MAX_HEADERS):
            if self.read_line() in (b"\r\n", b"\n", b""):
                return bytes(body) if sink is None else None
        raise BadRequest("too many trailer lines")

    def log(self, req, body_length=None):
        entry = {"request_line": req.line,
                 "headers": [masked(h) for h in req.header_lines],
                 "body_length": req.body_length() if body_length is None
                 else body_length,
                 "peer_port": self.client_address[1]}
        if req.chunk_sizes is not None:
            entry["chunk_sizes"] = req.chunk_sizes
        if self.server.tls:
            entry["tls"] = True
            name = client_name(self.request)
            if name is not None:
                entry["client_cert"] = name
        if (req.header("content-type") or "").lower().startswith(
                TEXT_TYPES) and req.body:
            text = req.body.decode("utf-8", "backslashreplace")
            text = NEW_PASSWORD.sub(r"\1[masked]\2",
                                    PASSWORD.sub(r"\1[masked]\2", text))
            entry["body"] = FORM_PASSWORD.sub(r"\1[masked]", text)
        self.server.write_log(entry)

    def serve(self, req):
        req.connection = self.connection
        req.scheme = "https" if self.server.tls else "http"
        faults = dict(self.server.switches)
        faults.update(req.faults())
        faults.update(self.server.queued_faults(req.path))
        expect = (req.header("expect") or "").lower() == "100-continue"
        has_body = (req.header("content-length") is not None
                    or req.header("transfer-encoding") is not None)
        if expect and has_body and faults.get("expect") == "417":
            self.log(req)
            self.send_simple(417)
            return True
        joined = expect and has_body and faults.get("continue") == "joined"
        if expect and has_body and not joined:
            self.request.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        if faults.get("reset") == "mid-request":
            self.read_half_body(req)
            self.log(req)
            self.abort()
            raise OSError("connection reset by switch")
        counting = faults.get("body") == "count"
        if counting:
            counted = self.count_body(req)
            self.log(req, counted)
        else:
            req.body = self.read_body(req)
            self.log(req)

        if counting:
            status, headers = 200, [("Content-Type", "text/plain")]
            body = b"%d\n" % counted
        elif self.server.portal is not None and self.server.portal.takes(req):
            status, headers, body = self.server.portal.answer(req)
        elif self.server.admin_config.takes(req):
            status, headers, body = self.server.admin_config.answer(req)
        elif self.server.documents.takes(req.path):
            status, headers, body = self.server.documents.answer(req, faults)
        else:
            status, headers, body = self.answer(req)
        headers += req.auth_headers
        if "autosubmit" in faults:
            spelling = faults["autosubmit"]
            if spelling not in lvsession.AUTOSUBMIT_SPELLINGS:
                raise BadRequest("autosubmit is one of %s" % ", ".join(
                    sorted(lvsession.AUTOSUBMIT_SPELLINGS)))
            status, headers = 200, [("Content-Type", "text/html")]
            body = lvsession.sso_page(0, spelling)
        if "status" in faults:
            status = int(faults["status"])
        if "location" in faults:
            headers.append(("Location", faults["location"]))
        if faults.get("empty") == "1":
            body = b""
        if isinstance(body, lvrepository.FilePart) and any(
                name in faults for name in RESHAPING):
            body = bytes(body)
        # A body rendered as it is sent goes out in chunks, as it comes.
        if isinstance(body, lvpropfind.Streamed) and (
                any(name in faults for name in RESHAPING)
                or "length" in faults or req.version == "HTTP/1.0"
                or req.method == "HEAD"):
            body = bytes(body)
        streamed = isinstance(body, lvpropfind.Streamed)
        if faults.get("gzip") == "1" and body and offers_gzip(req):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        close = ((req.header("connection") or "").lower() == "close"
                 or faults.get("close") == "1" or req.version == "HTTP/1.0")
        no_body = status in (204, 304) or 100 <= status < 200
        send_body = not no_body and req.method != "HEAD"
        length = faults.get("length")
        by_close = length == "none"
        chunked = "chunked" in faults and send_body and not by_close
        if by_close:
            close = True
        elif chunked or (streamed and send_body):
            headers.append(("Transfer-Encoding", "chunked"))
        elif length is not None:
            if not length.isdigit():
                raise BadRequest("length is none or a number")
            headers.append(("Content-Length", length))
            # What follows the declared length must not pass for a reply.
            close = True
        elif not no_body:
            headers.append(("Content-Length", str(len(body))))
        if close:
            headers.append(("Connection", "close"))
        elif (req.header("connection") or "").lower() == "keep-alive":
            headers.append(("Connection", "keep-alive"))

        if faults.get("status-line") == "broken":
            head = "HTTP/0.9 Oops\r\n"
        else:
            head = "HTTP/1.1 %d %s\r\n" % (status,
                                           REASONS.get(status, "Status"))
        if faults.get("fold-cookies") == "1":
            headers = [(name, value.replace("; ", ";\r\n  "))
                       if name.lower() == "set-cookie" else (name, value)
                       for name, value in headers]
        head += "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
        if joined:
            head = "HTTP/1.1 100 Continue\r\n\r\n" + head
        pieces = [head.encode("latin-1")]
        if send_body and streamed:
            self.send_streamed(pieces[0], body)
            return not close
        if send_body and chunked:
            for chunk in cut(body, sizes_list(faults["chunked"])):
                pieces.append(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            pieces.append(b"0\r\n\r\n")
        elif send_body and body:
            pieces.append(body)
        self.send_reply(pieces, faults)
        return not close

    def answer(self, req):
        """Status, header list and body for a file of the folder."""
        root = self.server.root
        target = os.path.realpath(os.path.join(root, req.path.lstrip("/")))
        if target != root and not target.startswith(root + os.sep):
            return 403, [], b"forbidden\n"
        if req.method in ("PUT", "POST"):
            if os.path.isdir(target):
                return 405, [], b"not a document\n"
            existed = os.path.exists(target)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(req.body)
            status = 201 if req.method == "PUT" and not existed else 200
            return status, [("Content-Type", "application/octet-stream")], \
                req.body
        if req.method not in ("GET", "HEAD"):
            return 405, [("Allow", "GET, HEAD, PUT, POST")], b""
        if not os.path.isfile(target):
            return 404, [], b"not found\n"
        data = lvrepository.ContentFile(target)
        ctype = mimetypes.guess_type(target)[0] or "application/octet-stream"
        range_value = req.header("range") if req.method == "GET" else None
        return lvcontent.ranged_reply(data, ctype, range_value)

    def send_reply(self, pieces, faults):
        head_len = len(pieces[0])
        body_len = sum(len(p) for p in pieces[1:])
        mid = head_len + int(faults.get("midat", body_len // 2))
        if "split" in faults:
            pieces = cut(b"".join(pieces), sizes_list(faults["split"]))
        gap = millis(faults.get("gap", "0"))
        reset = faults.get("reset")
        stops = {"before-headers": 0, "after-headers": head_len,
                 "mid-body": mid}
        if reset is not None and reset not in stops:
            raise BadRequest("unknown reset point")
        events = {}
        if "stall" in faults:
            events.setdefault(0, []).append(("stall", millis(faults["stall"])))
        if "midstall" in faults:
            events.setdefault(mid, []).append(("stall",
                                               millis(faults["midstall"])))
        if reset is not None:
            events.setdefault(stops[reset], []).append(("reset", 0))

        pos = 0
        first = True
        for piece in pieces:
            # Sent from its file: no switch pauses or cuts such a body.
            if isinstance(piece, lvrepository.FilePart):
                piece.send(self.request)
                pos += len(piece)
                continue
            while piece:
                points = [p for p in events if pos <= p < pos + len(piece)]
                at = min(points) if points else None
                if at == pos:
                    for kind, seconds in events.pop(pos):
                        if kind == "reset":
                            self.abort()
                            raise OSError("connection reset by switch")
                        time.sleep(seconds)
                    continue
                n = (at - pos) if at is not None else len(piece)
                if not first and gap:
                    time.sleep(gap)
                first = False
                self.request.sendall(piece[:n])
                piece = piece[n:]
                pos += n
        for kind, seconds in events.pop(pos, []):
            if kind == "reset":
                self.abort()
                raise OSError("connection reset by switch")
            time.sleep(seconds)

    def send_streamed(self, head, body):
        """The head, then each piece of the body as a chunk once it is
        rendered."""
        self.request.sendall(head)
        for piece in body:
            if piece:
                self.request.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.request.sendall(b"0\r\n\r\n")

    def abort(self):
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                struct.pack("ii", 1, 0))
        self.request.close()

    def send_simple(self, status, close=False):
        head = "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n" % (
            status, REASONS.get(status, "Status"))
        if close:
            head += "Connection: close\r\n"
        try:
            self.request.sendall((head + "\r\n").encode("latin-1"))
        except OSError:
            pass


class PooledThreads(socketserver.ThreadingMixIn):
    """Each connection on a thread of its own, as ThreadingMixIn serves
    them, but a thread whose connection ended waits for the next one: a
    client that connects once per request would otherwise wait for a new
    thread each time, which took longer than the request."""
    daemon_threads = True

    def __init__(self, *args, **kwargs):
        self.jobs = queue.SimpleQueue()
        self.pool_lock = threading.Lock()
        self.idle = 0
        self.closing = False
        super().__init__(*args, **kwargs)

    def process_request(self, request, client_address):
        with self.pool_lock:
            start = self.idle == 0
            if not start:
                self.idle -= 1
        if start:
            threading.Thread(target=self.pool_worker, daemon=True).start()
        self.jobs.put((request, client_address))

    def pool_worker(self):
        while True:
            job = self.jobs.get()
            if job is None:
                return
            request, client_address = job
            try:
                self.finish_request(request, client_address)
            except Exception:
                self.handle_error(request, client_address)
            # Free before the close: a client that connects again once it
            # sees the close finds this thread waiting.
            with self.pool_lock:
                closing = self.closing
                if not closing:
                    self.idle += 1
            self.shutdown_request(request)
            if closing:
                return

    def server_close(self):
        with self.pool_lock:
            self.closing = True
            waiting, self.idle = self.idle, 0
        for _ in range(waiting):
            self.jobs.put(None)
        super().server_close()


class Server(PooledThreads, socketserver.TCPServer):
    allow_reuse_address = True
    tls = False

    def __init__(self, root, log_file, repository, session_seconds,
                 schemes, guest, switches, port=0, fault_queue=None,
                 portal=None, siteminder=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.root = os.path.realpath(root)
        self.log_file = log_file
        self.switches = parse_switches(switches)
        self.fault_queue = fault_queue
        self.queue_lock = threading.Lock()
        self.portal = portal
        repo = lvrepository.Repository(repository)
        self.siteminder = None
        if siteminder is not None:
            self.siteminder = lvsiteminder.SiteMinder(repo, *siteminder)
        self.documents = lvcommands.DocumentServer(
            repo, session_seconds, schemes, guest, portal, self.siteminder)
        self.admin_config = lvadmincfg.AdminConfig(repo)
        self.log_lock = threading.Lock()

    def queued_faults(self, path):
        """The switches of the queue's first line for this request's
        command, taken out of the queue."""
        command = COMMAND_WORD.search(path)
        if self.fault_queue is None or command is None:
            return {}
        with self.queue_lock:
            try:
                with open(self.fault_queue) as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                return {}
            for i, line in enumerate(lines):
                word, _, switches = line.strip().partition(" ")
                if word == command.group(1):
                    del lines[i]
                    with open(self.fault_queue + ".new", "w") as f:
                        f.write("".join(rest + "\n" for rest in lines))
                    os.replace(self.fault_queue + ".new", self.fault_queue)
                    return parse_switches(switches)
        return {}

    def write_log(self, entry):
        if self.log_file is None:
            return
        with self.log_lock, open(self.log_file, "a") as f:
            f.write(json.dumps(entry) + "\n")


class TlsListener(PooledThreads, socketserver.TCPServer):
    """A listener that serves what its plain server serves, over TLS."""
    allow_reuse_address = True
    tls = True

    def __init__(self, plain, address, context):
        # Set first: what the listener lacks is looked up on the plain one.
        self.plain = plain
        self.context = context
        super().__init__(address, Handler)

    def __getattr__(self, name):
        return getattr(self.plain, name)

    def get_request(self):
        sock, address = super().get_request()
        return self.context.wrap_socket(
            sock, server_side=True, do_handshake_on_connect=False), address


def tls_context(cert, key, client_ca=None, client_certs="required"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    if client_ca is not None:
        context.load_verify_locations(client_ca)
        context.verify_mode = (ssl.CERT_REQUIRED if client_certs == "required"
                               else ssl.CERT_OPTIONAL)
    return context


def client_name(sock):
    """The common name of the client certificate the TLS peer showed, or
    None."""
    subject = (sock.getpeercert() or {}).get("subject", ())
    for part in subject:
        for key, value in part:
            if key == "commonName":
                return value
    return None


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv):
    global MAX_BODY
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="folder whose files are served")
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--port-file", help="file that receives the port")
    parser.add_argument("--log-file", help="JSON-lines request log")
    parser.add_argument("--max-seconds", type=float, default=600,
                        help="stop by itself after this time")
    parser.add_argument("--max-body-mib", type=int, default=MAX_BODY >> 20,
                        help="largest request body taken, in MiB "
                        "(default %(default)s)")
    parser.add_argument("--repository",
                        help="repository folder (default: a temporary one)")
    parser.add_argument("--seed", help="JSON seed that replaces the "
                        "repository's content (format: lvrepository.py)")
    parser.add_argument("--session-seconds", type=int, default=1800,
                        help="idle time after which a session ends")
    parser.add_argument("--logins", default="form",
                        help="logins offered: form, or some of negotiate, "
                        "kerberos, ntlm, digest and basic separated by commas "
                        "(lvhttpauth.py)")
    parser.add_argument("--kerberos-keytab",
                        help="the keytab whose keys accept Kerberos logins "
                        "(default: KRB5_KTNAME's)")
    parser.add_argument("--guest", action="store_true",
                        help="commands without a session cookie run as "
                        "the guest's")
    parser.add_argument("--switches", default="",
                        help="switches for every request (as in "
                        "X-Plv-Fault)")
    parser.add_argument("--fault-queue",
                        help="file of one-time switches per command")
    parser.add_argument("--tls-cert", help="PEM certificate (with its "
                        "chain) of the TLS listener")
    parser.add_argument("--tls-key", help="PEM key of the TLS listener")
    parser.add_argument("--tls-client-ca", help="PEM authority whose client "
                        "certificates the TLS listener asks for")
    parser.add_argument("--tls-client-certs", default="required",
                        choices=("optional", "required"),
                        help="whether a client certificate must be shown")
    parser.add_argument("--tls-address", default="127.0.0.2",
                        help="address of the TLS listener")
    parser.add_argument("--tls-port", type=int, default=0,
                        help="port of the TLS listener (default: a free "
                        "one)")
    parser.add_argument("--tls-port-file", help="file that receives the "
                        "TLS listener's port (written before --port-file)")
    parser.add_argument("--negotiate-keytab",
                        help="put the Negotiate portal (lvnegotiate.py) "
                        "before Login, accepting with this keytab's key")
    parser.add_argument("--negotiate-host", default="portal.sso.pelam.net",
                        help="the portal's host name")
    parser.add_argument("--negotiate-forge", action="store_true",
                        help="the portal's final token is altered")
    parser.add_argument("--siteminder", metavar="LOGINHOST",
                        help="put the SiteMinder front end before the "
                        "commands, its login pages on LOGINHOST at the TLS "
                        "listener (lvsiteminder.py)")
    parser.add_argument("--sm-action", default="login.fcc",
                        help="the action of the front end's login form")
    args = parser.parse_args(argv)
    MAX_BODY = args.max_body_mib << 20
    if (args.tls_cert is None) != (args.tls_key is None):
        parser.error("--tls-cert and --tls-key go together")
    if args.siteminder is not None and args.tls_cert is None:
        parser.error("--siteminder needs the TLS listener")
    try:
        schemes = lvhttpauth.parse_logins(args.logins)
    except ValueError as e:
        parser.error(str(e))
    if args.kerberos_keytab is not None:
        os.environ["KRB5_KTNAME"] = "FILE:" + os.path.abspath(
            args.kerberos_keytab)
    if "ntlm" in schemes and not lvhttpauth.md4_available():
        parser.error("NTLM needs MD4: set OPENSSL_CONF to %s" % os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "openssl-legacy.cnf"))

    scratch = None
    repository = args.repository
    if repository is None:
        scratch = repository = tempfile.mkdtemp(prefix="plvrepo-")
    if args.seed is not None:
        with open(args.seed) as f:
            lvrepository.write(repository, json.load(f))
    elif not os.path.exists(os.path.join(repository, "repository.json")):
        lvrepository.write(repository, {})

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    portal = None
    if args.negotiate_keytab is not None:
        portal = lvnegotiate.Portal(args.negotiate_keytab,
                                    args.negotiate_host, args.negotiate_forge)
    try:
        server = Server(args.folder, args.log_file, repository,
                        args.session_seconds, schemes, args.guest,
                        args.switches, args.port, args.fault_queue, portal,
                        None if args.siteminder is None
                        else (args.siteminder, args.sm_action))
    except OSError as e:
        print("plvserver: cannot listen on 127.0.0.1:%d: %s"
              % (args.port, e.strerror), file=sys.stderr)
        if scratch is not None:
            shutil.rmtree(scratch)
        return 3
    listeners = [server]
    if args.tls_cert is not None:
        try:
            listeners.append(TlsListener(
                server, (args.tls_address, args.tls_port),
                tls_context(args.tls_cert, args.tls_key, args.tls_client_ca,
                            args.tls_client_certs)))
        except (OSError, ssl.SSLError) as e:
            print("plvserver: no TLS listener on %s:%d: %s"
                  % (args.tls_address, args.tls_port, e), file=sys.stderr)
            server.server_close()
            if scratch is not None:
                shutil.rmtree(scratch)
            return 3
        tls_port = listeners[1].server_address[1]
        if server.siteminder is not None:
            server.siteminder.tls_port = tls_port
        if args.tls_port_file:
            write_port(args.tls_port_file, tls_port)
        print("TLSPORT %d" % tls_port, flush=True)
    port = server.server_address[1]
    if args.port_file:
        write_port(args.port_file, port)
    print("PORT %d" % port, flush=True)

    threads = [threading.Thread(target=listener.serve_forever,
                                kwargs={"poll_interval": 0.2})
               for listener in listeners]
    for thread in threads:
        thread.start()
    stop.wait(args.max_seconds)
    for listener, thread in zip(listeners, threads):
        listener.shutdown()
        thread.join()
        listener.server_close()
    if scratch is not None:
        shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
