"""Wire checks of the emulated document server, with raw sockets."""

import base64
import gzip
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from ntlm_auth.ntlm import NtlmContext

import lvhttpauth
import lvrepository

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = bytes(range(256)) * 4  # 1024 bytes, every byte value


class Reply:
    def __init__(self, status_line, header_lines, body, raw):
        self.status_line = status_line
        self.header_lines = header_lines
        self.body = body
        self.raw = raw
        self.status = int(status_line.split(b" ")[1])
        self.headers = {}
        for line in header_lines:
            name, _, value = line.partition(b":")
            self.headers[name.strip().lower().decode()] = value.strip().decode()


class Conn:
    """One client connection that reads replies byte-exactly."""

    def __init__(self, port, timeout=5):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout)
        self.buf = b""
        self.raw = b""
        self.arrivals = []

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def fill(self):
        data = self.sock.recv(65536)
        if data:
            self.arrivals.append((time.monotonic(), data))
        self.buf += data
        self.raw += data
        return data

    def take(self, n):
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def line(self):
        while b"\r\n" not in self.buf:
            if not self.fill():
                raise EOFError("closed inside a line")
        i = self.buf.index(b"\r\n")
        return self.take(i + 2)[:-2]

    def exact(self, n):
        while len(self.buf) < n:
            if not self.fill():
                raise EOFError("closed inside the body")
        return self.take(n)

    def rest(self):
        while self.fill():
            pass
        return self.take(len(self.buf))

    def reply(self, head=False):
        start = len(self.raw) - len(self.buf)
        status = self.line()
        headers = []
        while True:
            line = self.line()
            if not line:
                break
            headers.append(line)
        r = Reply(status, headers, b"", b"")
        if head or r.status in (100, 204, 304, 417):
            body = b""
        elif r.headers.get("transfer-encoding") == "chunked":
            body = b""
            while True:
                size = int(self.line(), 16)
                body += self.exact(size)
                self.line()
                if size == 0:
                    break
        elif "content-length" in r.headers:
            body = self.exact(int(r.headers["content-length"]))
        else:
            body = self.rest()
        r.body = body
        r.raw = self.raw[start:len(self.raw) - len(self.buf)]
        return r


def request(method, path, headers=(), body=None):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1"]
    lines += list(headers)
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + (body or b"")


def start_server(tmp, root, *args):
    """A server process on the folder root and its port."""
    port_file = os.path.join(tmp, "port")
    proc = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "plvserver.py"), root,
         "--port-file", port_file, "--max-seconds", "300"] + list(args),
        stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            proc.wait()
            raise RuntimeError("server did not start")
        time.sleep(0.05)
    with open(port_file) as f:
        return proc, int(f.read())


def stop_server(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.tmp.name, "files")
        os.mkdir(cls.root)
        with open(os.path.join(cls.root, "data.bin"), "wb") as f:
            f.write(DATA)
        with open(os.path.join(cls.root, "note.txt"), "wb") as f:
            f.write(b"hello world\n")
        cls.log_file = os.path.join(cls.tmp.name, "log.jsonl")
        cls.proc, cls.port = start_server(cls.tmp.name, cls.root,
                                          "--log-file", cls.log_file)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.proc)
        cls.tmp.cleanup()

    def conn(self):
        c = Conn(self.port)
        self.addCleanup(c.close)
        return c

    def exchange(self, data, head=False):
        c = self.conn()
        c.send(data)
        return c, c.reply(head)

    def log_entries(self):
        with open(self.log_file) as f:
            return [json.loads(line) for line in f]

    def test_plain_get_exact_bytes(self):
        _, r = self.exchange(request("GET", "/note.txt"))
        self.assertEqual(r.raw, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                         b"Content-Length: 12\r\n\r\nhello world\n")

    def test_missing_and_escaping_paths(self):
        for path, status in [("/nothing", 404), ("/../etc/passwd", 403),
                             ("/%2e%2e/%2e%2e/etc/passwd", 403)]:
            with self.subTest(path=path):
                _, r = self.exchange(request("GET", path))
                self.assertEqual(r.status, status)

    def test_head_has_length_without_body(self):
        c, r = self.exchange(request("HEAD", "/data.bin"), head=True)
        self.assertEqual(r.headers["content-length"], "1024")
        c.send(request("GET", "/note.txt"))
        self.assertEqual(c.reply().body, b"hello world\n")

    def test_keep_alive_and_connection_close(self):
        c = self.conn()
        for _ in range(3):
            c.send(request("GET", "/note.txt"))
            r = c.reply()
            self.assertEqual(r.body, b"hello world\n")
            self.assertNotIn("connection", r.headers)
        c.send(request("GET", "/note.txt", ["Connection: Keep-Alive"]))
        self.assertEqual(c.reply().headers["connection"], "keep-alive")
        c.send(request("GET", "/note.txt", ["Connection: close"]))
        r = c.reply()
        self.assertEqual(r.headers["connection"], "close")
        self.assertEqual(c.rest(), b"")

    def test_connection_threads_are_reused_and_never_shared(self):
        # A server of its own: the shared one's threads may still be
        # finishing other tests' connections.
        with tempfile.TemporaryDirectory() as tmp:
            proc, port = start_server(tmp, self.root)
            self.addCleanup(stop_server, proc)
            threads = lambda: set(os.listdir("/proc/%d/task" % proc.pid))
            held = Conn(port)
            self.addCleanup(held.close)
            held.send(request("GET", "/note.txt"))
            self.assertEqual(held.reply().body, b"hello world\n")
            for i in range(30):
                c = Conn(port)
                self.addCleanup(c.close)
                c.send(request("GET", "/data.bin", ["Connection: close"]))
                r = c.reply()
                self.assertEqual(r.raw, b"HTTP/1.1 200 OK\r\n"
                                 b"Content-Type: application/octet-stream\r\n"
                                 b"Content-Length: 1024\r\n"
                                 b"Connection: close\r\n\r\n" + DATA)
                self.assertEqual(c.rest(), b"")
                if i == 0:
                    after_first = threads()
            # One connection after another: the first's thread serves them
            # all, while the held connection keeps its own.
            self.assertEqual(threads(), after_first)
            held.send(request("GET", "/data.bin"))
            self.assertEqual(held.reply().body, DATA)

    def test_server_initiated_close(self):
        c, r = self.exchange(request("GET", "/note.txt",
                                     ["X-Plv-Fault: close=1"]))
        self.assertEqual(r.headers["connection"], "close")
        self.assertEqual(c.rest(), b"")

    def test_pipelined_requests_answered_in_order(self):
        c = self.conn()
        c.send(request("GET", "/note.txt") + request("GET", "/data.bin"))
        self.assertEqual(c.reply().body, b"hello world\n")
        self.assertEqual(c.reply().body, DATA)

    def test_chunked_sizes_and_separate_writes(self):
        cases = [("1", [1] * 12), ("5,3", [5, 3, 3, 1]), ("100", [12]),
                 ("12", [12])]
        for sizes, expected in cases:
            with self.subTest(sizes=sizes):
                _, r = self.exchange(request(
                    "GET", "/note.txt", ["X-Plv-Fault: chunked=%s" % sizes]))
                self.assertEqual(r.body, b"hello world\n")
                self.assertEqual(r.headers["transfer-encoding"], "chunked")
                self.assertNotIn("content-length", r.headers)
                body = r.raw[r.raw.index(b"\r\n\r\n") + 4:]
                chunks, pos = [], 0
                while True:
                    end = body.index(b"\r\n", pos)
                    n = int(body[pos:end], 16)
                    if n == 0:
                        break
                    chunks.append(n)
                    pos = end + 2 + n + 2
                self.assertEqual(chunks, expected)
                self.assertTrue(body.endswith(b"0\r\n\r\n"))

    def test_chunk_writes_arrive_apart_with_gap(self):
        c, r = self.exchange(request(
            "GET", "/note.txt", ["X-Plv-Fault: chunked=4;gap=80"]))
        self.assertEqual(r.body, b"hello world\n")
        self.assertGreaterEqual(len(c.arrivals), 4)
        self.assertGreaterEqual(c.arrivals[-1][0] - c.arrivals[0][0], 0.2)

    def test_split_reply_across_chunk_lines(self):
        c, r = self.exchange(request(
            "GET", "/note.txt?plv-fault=chunked%3D3%3Bsplit%3D7%3Bgap%3D60"))
        self.assertEqual(r.body, b"hello world\n")
        self.assertEqual(len(c.arrivals[0][1]), 7)
        self.assertTrue(all(len(data) <= 7 for _, data in c.arrivals))
        self.assertGreater(len(c.arrivals), len(r.raw) // 7)

    def test_body_ended_by_close(self):
        c, r = self.exchange(request("GET", "/data.bin",
                                     ["X-Plv-Fault: length=none"]))
        self.assertNotIn("content-length", r.headers)
        self.assertNotIn("transfer-encoding", r.headers)
        self.assertEqual(r.headers["connection"], "close")
        self.assertEqual(r.body, DATA)

    def test_gzip_only_where_the_request_offers_it(self):
        cases = [("gzip, deflate", True), ("deflate;q=1, GZIP;q=0.5", True),
                 ("gzip;q=0", False), ("identity", False), (None, False)]
        for offer, packed in cases:
            with self.subTest(offer=offer):
                lines = ["X-Plv-Fault: gzip=1"]
                if offer is not None:
                    lines.append("Accept-Encoding: " + offer)
                _, r = self.exchange(request("GET", "/data.bin", lines))
                if packed:
                    self.assertEqual(r.headers["content-encoding"], "gzip")
                    self.assertEqual(gzip.decompress(r.body), DATA)
                else:
                    self.assertNotIn("content-encoding", r.headers)
                    self.assertEqual(r.body, DATA)
        _, r = self.exchange(request(
            "GET", "/data.bin", ["X-Plv-Fault: gzip=1;chunked=100",
                                 "Accept-Encoding: gzip"]))
        self.assertEqual(r.headers["transfer-encoding"], "chunked")
        self.assertEqual(gzip.decompress(r.body), DATA)

    def test_broken_status_line(self):
        c = self.conn()
        c.send(request("GET", "/note.txt",
                       ["X-Plv-Fault: status-line=broken"]))
        rest = (b"Content-Type: text/plain\r\n"
                b"Content-Length: 12\r\n\r\nhello world\n")
        self.assertEqual(c.line(), b"HTTP/0.9 Oops")
        self.assertEqual(c.exact(len(rest)), rest)

    def test_autosubmit_page_in_each_spelling(self):
        for spelling in ("plain", "upper", "mixed", "bare"):
            with self.subTest(spelling=spelling):
                _, r = self.exchange(request(
                    "GET", "/note.txt",
                    ["X-Plv-Fault: autosubmit=%s" % spelling]))
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["content-type"], "text/html")
                page = r.body.decode().lower()
                form = re.search(r"<form [^>]*name=['\"]?autosubmit\b", page)
                self.assertIsNotNone(form)
                self.assertRegex(page[form.end():],
                                 r"<input type=['\"]?hidden['\"]? "
                                 r"name=['\"]?smpostpreserve['\"]? value=")
                self.assertIn("</form>", page[form.end():])
        _, r = self.exchange(request("GET", "/note.txt",
                                     ["X-Plv-Fault: autosubmit=fancy"]))
        self.assertEqual(r.status, 400)

    def test_declared_length_that_the_body_misses(self):
        for declared in (10, 2000):
            with self.subTest(declared=declared):
                c = self.conn()
                c.send(request("GET", "/data.bin",
                               ["X-Plv-Fault: length=%d" % declared]))
                r = c.reply(head=True)
                self.assertEqual((r.headers["content-length"],
                                  r.headers["connection"]),
                                 (str(declared), "close"))
                self.assertEqual(c.rest(), DATA)

    def test_no_content_and_empty_length(self):
        c, r = self.exchange(request("GET", "/note.txt",
                                     ["X-Plv-Fault: status=204"]))
        self.assertEqual(r.raw, b"HTTP/1.1 204 No Content\r\n"
                         b"Content-Type: text/plain\r\n\r\n")
        c.send(request("GET", "/note.txt", ["X-Plv-Fault: empty=1"]))
        r = c.reply()
        self.assertEqual(r.raw, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain"
                         b"\r\nContent-Length: 0\r\n\r\n")
        c.send(request("GET", "/note.txt"))
        self.assertEqual(c.reply().body, b"hello world\n")

    def test_redirect_by_status_and_location(self):
        c, r = self.exchange(request(
            "GET", "/note.txt?plv-fault=status=302;location=http://localhost:1/x"))
        self.assertEqual(r.status, 302)
        self.assertEqual(r.headers["location"], "http://localhost:1/x")

    def test_expect_continue_then_body(self):
        c = self.conn()
        body = b"uploaded by expect"
        c.send(request("PUT", "/up/expect.bin", ["Expect: 100-continue",
                                                 "Content-Length: %d" % len(body)]))
        r = c.reply()
        self.assertEqual(r.raw, b"HTTP/1.1 100 Continue\r\n\r\n")
        c.send(body)
        r = c.reply()
        self.assertIn(r.status, (200, 201))
        self.assertEqual(r.body, body)
        with open(os.path.join(self.root, "up", "expect.bin"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_expect_continue_joined_with_the_final_reply(self):
        c = self.conn()
        body = b"sent without waiting"
        c.send(request("PUT", "/up/joined.bin", [
            "Expect: 100-continue", "Content-Length: %d" % len(body),
            "X-Plv-Fault: continue=joined"]) + body)
        interim = c.reply()
        self.assertEqual(interim.raw, b"HTTP/1.1 100 Continue\r\n\r\n")
        final = c.reply()
        self.assertIn(final.status, (200, 201))
        self.assertEqual(final.body, body)
        # Both came in the first arrival: one send.
        self.assertTrue(c.arrivals[0][1].startswith(interim.raw + final.raw[:12]))
        with open(os.path.join(self.root, "up", "joined.bin"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_expect_refused_with_417_then_plain_resend(self):
        c = self.conn()
        c.send(request("POST", "/up/refused.bin", [
            "Expect: 100-continue", "Content-Length: 5",
            "X-Plv-Fault: expect=417"]))
        r = c.reply()
        self.assertEqual(r.raw, b"HTTP/1.1 417 Expectation Failed\r\n"
                         b"Content-Length: 0\r\n\r\n")
        c.send(request("POST", "/up/refused.bin", body=b"again"))
        r = c.reply()
        self.assertEqual((r.status, r.body), (200, b"again"))
        with open(os.path.join(self.root, "up", "refused.bin"), "rb") as f:
            self.assertEqual(f.read(), b"again")
        posts = [e for e in self.log_entries()
                 if e["request_line"] == "POST /up/refused.bin HTTP/1.1"]
        self.assertEqual([e["body_length"] for e in posts[-2:]], [0, 5])

    def test_stall_before_first_byte_and_mid_body(self):
        c = self.conn()
        sent = time.monotonic()
        c.send(request("GET", "/data.bin", ["X-Plv-Fault: stall=300"]))
        self.assertEqual(c.reply().body, DATA)
        self.assertGreaterEqual(c.arrivals[0][0] - sent, 0.25)

        c = self.conn()
        c.send(request("GET", "/data.bin",
                       ["X-Plv-Fault: midstall=300;midat=100"]))
        r = c.reply()
        self.assertEqual(r.body, DATA)
        head_len = r.raw.index(b"\r\n\r\n") + 4
        got = 0
        for i, (when, data) in enumerate(c.arrivals):
            got += len(data)
            if got >= head_len + 100:
                break
        self.assertEqual(got, head_len + 100)
        self.assertGreaterEqual(c.arrivals[i + 1][0] - when, 0.25)

    def assert_reset(self, c):
        with self.assertRaises(ConnectionResetError):
            for _ in range(100):
                if not c.fill():
                    break
        return c.raw

    def test_resets(self):
        head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream"
                b"\r\nContent-Length: 1024\r\n\r\n")
        cases = [("before-headers", b""), ("after-headers", head),
                 ("mid-body", head + DATA[:512]),
                 ("mid-body;midat=10", head + DATA[:10])]
        for where, expected in cases:
            with self.subTest(where=where):
                c = self.conn()
                c.send(request("GET", "/data.bin",
                               ["X-Plv-Fault: reset=" + where]))
                self.assertEqual(self.assert_reset(c), expected)

    def test_single_ranges(self):
        cases = [("bytes=0-9", 0, 9), ("bytes=1000-", 1000, 1023),
                 ("bytes=-24", 1000, 1023), ("bytes=1020-5000", 1020, 1023)]
        for value, a, b in cases:
            with self.subTest(range=value):
                _, r = self.exchange(request("GET", "/data.bin",
                                             ["Range: " + value]))
                self.assertEqual(r.status, 206)
                self.assertEqual(r.headers["content-range"],
                                 "bytes %d-%d/1024" % (a, b))
                self.assertEqual(r.body, DATA[a:b + 1])

    def test_unsatisfiable_and_ignored_ranges(self):
        _, r = self.exchange(request("GET", "/data.bin",
                                     ["Range: bytes=2000-3000"]))
        self.assertEqual((r.status, r.headers["content-range"]),
                         (416, "bytes */1024"))
        for value in ["items=0-5", "bytes=9-2", "bytes=x-"]:
            with self.subTest(range=value):
                _, r = self.exchange(request("GET", "/data.bin",
                                             ["Range: " + value]))
                self.assertEqual((r.status, r.body), (200, DATA))

    def test_multiple_ranges(self):
        _, r = self.exchange(request("GET", "/data.bin",
                                     ["Range: bytes=0-3,1020-1023"]))
        self.assertEqual(r.status, 206)
        ctype = r.headers["content-type"]
        self.assertTrue(ctype.startswith("multipart/x-byteranges; boundary="))
        boundary = ctype.split("boundary=")[1].encode()
        expected = (b"--" + boundary + b"\r\nContent-Type: application/octet-"
                    b"stream\r\nContent-Range: bytes 0-3/1024\r\n\r\n"
                    + DATA[0:4] + b"\r\n--" + boundary + b"\r\nContent-Type: "
                    b"application/octet-stream\r\nContent-Range: bytes "
                    b"1020-1023/1024\r\n\r\n" + DATA[1020:] + b"\r\n--"
                    + boundary + b"--\r\n")
        self.assertEqual(r.body, expected)
        self.assertEqual(r.headers["content-length"], str(len(expected)))

    def test_reset_mid_request_stores_nothing(self):
        c = self.conn()
        c.send(request("PUT", "/up/cut.bin",
                       ["X-Plv-Fault: reset=mid-request"], body=DATA))
        self.assertEqual(self.assert_reset(c), b"")
        self.assertFalse(os.path.exists(os.path.join(self.root, "up",
                                                     "cut.bin")))

    def test_fault_queue_lines_serve_once_per_command(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        queue = os.path.join(tmp.name, "faults")
        proc, port = start_server(tmp.name, self.root, "--fault-queue", queue)
        self.addCleanup(stop_server, proc)
        with open(queue, "w") as f:
            f.write("Get status=502\nLock status=503\nGet status=500\n")
        statuses = []
        for command in ["Get", "Get", "Get", "Lock"]:
            c = Conn(port)
            self.addCleanup(c.close)
            c.send(request("GET", "/lvcgi/lv.py/%s/File-1" % command))
            statuses.append(c.reply().status)
        self.assertEqual(statuses[:2], [502, 500])
        self.assertNotIn(statuses[2], (500, 502, 503))
        self.assertEqual(statuses[3], 503)
        with open(queue) as f:
            self.assertEqual(f.read(), "")

    def test_uploads_stored_and_echoed(self):
        chunked = (b"PUT /up/chunked.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n"
                   b"3\r\nabc\r\n1;ext=1\r\nd\r\n0\r\nX-Trailer: 1\r\n\r\n")
        cases = [(request("PUT", "/up/length.bin", body=DATA),
                  "up/length.bin", DATA, 201),
                 (request("POST", "/up/length.bin", body=b"second"),
                  "up/length.bin", b"second", 200),
                 (chunked, "up/chunked.bin", b"abcd", 201),
                 (request("POST", "/up/empty.bin", body=b""),
                  "up/empty.bin", b"", 200)]
        for wire, name, body, status in cases:
            with self.subTest(name=name, status=status):
                c, r = self.exchange(wire)
                self.assertEqual((r.status, r.body), (status, body))
                with open(os.path.join(self.root, name), "rb") as f:
                    self.assertEqual(f.read(), body)
                c.send(request("GET", "/" + name))
                self.assertEqual(c.reply().body, body)

    def test_bad_requests_close(self):
        cases = [b"NONSENSE\r\n\r\n",
                 b"PUT /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
                 b"PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                 b"GET /x HTTP/1.1\r\nNoColon\r\n\r\n",
                 b"GET /note.txt HTTP/1.1\r\nX-Plv-Fault: chunked=0\r\n\r\n",
                 b"GET /note.txt HTTP/1.1\r\nX-Plv-Fault: status=abc\r\n\r\n",
                 b"GET /note.txt HTTP/1.1\r\nX-Plv-Fault: reset=sideways\r\n\r\n",
                 b"GET /note.txt HTTP/1.1\r\nX-Plv-Fault: midstall=-5\r\n\r\n",
                 b"GET /note.txt HTTP/1.1\r\nX-Plv-Fault: length=-1\r\n\r\n"]
        for wire in cases:
            with self.subTest(wire=wire):
                c, r = self.exchange(wire)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.headers["connection"], "close")
                self.assertEqual(c.rest(), b"")

    def test_log_keeps_request_line_and_header_lines(self):
        marker = "/note.txt?log=%f" % time.monotonic()
        wire = ("GET %s HTTP/1.1\r\nHost: h:1\r\nuser-agent:  LvOstra/4.2\r\n"
                "X-B: 2\r\nX-A: 1\r\n\r\n" % marker).encode()
        self.exchange(wire)
        self.exchange(request("POST", "/up/logged.bin", body=b"12345"))
        entries = self.log_entries()
        mine = [e for e in entries if e["request_line"] ==
                "GET %s HTTP/1.1" % marker]
        self.assertEqual(len(mine), 1)
        self.assertGreater(mine[0].pop("peer_port"), 0)
        self.assertEqual(mine, [{"request_line": "GET %s HTTP/1.1" % marker,
                                 "headers": ["Host: h:1",
                                             "user-agent:  LvOstra/4.2",
                                             "X-B: 2", "X-A: 1"],
                                 "body_length": 0}])
        posts = [e for e in entries
                 if e["request_line"] == "POST /up/logged.bin HTTP/1.1"]
        self.assertEqual(posts[-1]["body_length"], 5)
        self.assertEqual(posts[-1]["headers"],
                         ["Host: 127.0.0.1", "Content-Length: 5"])
        # A chunked body's chunks are logged in turn; the last, empty one
        # ends the body.
        self.exchange(b"POST /up/chunks.bin HTTP/1.1\r\nHost: h\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n"
                      b"3\r\nabc\r\n1\r\nd\r\n5\r\nefghi\r\n0\r\n\r\n")
        chunked = [e for e in self.log_entries()
                   if e["request_line"] == "POST /up/chunks.bin HTTP/1.1"]
        self.assertEqual([(e["body_length"], e["chunk_sizes"]) for e in chunked],
                         [(9, [3, 1, 5])])
        self.assertNotIn("chunk_sizes", posts[-1])


# The client's request bodies, written as the client writes them.
DECL = '<?xml version="1.0" ?>\r\n'
LISTING = ("displayname", "entityowner", "creationdate", "getlastmodified",
           "memberlength", "client_data", "isassociatedcollection")
ITEM = ("displayname", "entityowner", "modified_by", "creationdate",
        "getlastmodified", "memberlength", "document", "getcontentlength",
        "getcontenttype", "highest_version_used", "lockdiscovery",
        "client_data")
ITEM_PARENTS = ITEM[:1] + ("parents",) + ITEM[1:]
SITE = ("read_only", "site_access", "auto_login", "domains",
        "isthreepermissionmode", "time_interval_for_inactive_sessions")


def prop_lines(names, indent="\t"):
    return "".join("%s<%s/>\r\n" % (indent, n) for n in names)


def propfind_body(names):
    return (DECL + "<propfind>\r\n<prop>\r\n" + prop_lines(names)
            + "</prop>\r\n</propfind>\r\n")


def restricted_body(names, pattern, second=None):
    text = (DECL + "<propfind>\r\n<prop>\r\n" + prop_lines(names)
            + "</prop>\r\n<restrictions>\r\n<eq><prop><displayname/></prop>"
            "<literal><![CDATA[" + pattern)
    if second is not None:
        text += "]]></literal>\r\n<literal><![CDATA[" + second
    return text + "]]></literal></eq>\r\n</restrictions>\r\n</propfind>\r\n"


def login_body(username, password, domain):
    return (DECL + "<authorization>\r\n\t<username><![CDATA[%s]]></username>"
            "\r\n\t<password><![CDATA[%s]]></password>\r\n\t<domain><![CDATA["
            "%s]]></domain>\r\n</authorization>\r\n"
            % (username, password, domain)).encode()


BODIES = {2: LISTING, 3: ITEM, 4: ITEM_PARENTS,
          5: ("displayname", "document", "getcontenttype"),
          6: ("displayname", "parents"), 10: ITEM_PARENTS}

SEED = {
    "users": [
        {"username": "alice", "password": "secret", "handle": "User-5",
         "displayname": "Alice Archer"},
        {"username": "bob", "password": "b0b", "handle": "User-6",
         "domain": "Corp"},
        {"username": "eve", "password": "e", "handle": "User-7",
         "password_state": "expired"},
        {"username": "max", "password": "m", "handle": "User-8",
         "password_state": "must-change"}],
    "items": [
        {"kind": "Collection", "name": "Reports", "handle": "Collection-12",
         "owner": "alice", "modified_by": "bob", "associated": True,
         "created": "2013-05-07T10:11:12Z", "modified": "2014-01-02T03:04:05Z",
         "properties": {"summary": "Quarterly"},
         "children": [
             {"kind": "File", "name": "report", "handle": "File-20",
              "owner": "bob", "modified_by": "alice", "locked_by": "alice",
              "created": "2013-06-01T00:00:01Z",
              "modified": "2013-06-02T00:00:02Z",
              "client_data": "W32FAHidden(1)", "preferred": 1,
              "versions": [
                  {"document": "report.doc", "content": "first",
                   "content_type": "application/msword", "comment": "draft",
                   "owner": "bob", "date": "2013-06-01T00:00:01Z"},
                  {"document": "report-final.doc", "content": "second one",
                   "content_type": "application/msword",
                   "comment": "final ]]> & <done>", "owner": "alice",
                   "date": "2013-06-02T00:00:02Z"}]},
             {"kind": "File", "name": "Notes & <more> ]]> here",
              "handle": "File-21", "owner": "alice", "modified_by": "alice",
              "created": "2013-07-01T01:02:03Z",
              "modified": "2013-07-01T01:02:03Z",
              "versions": [{"document": "notes.txt", "content": "abc",
                            "content_type": "text/plain", "comment": "",
                            "owner": "alice",
                            "date": "2013-07-01T01:02:03Z"}]},
             {"kind": "Collection", "name": "Empty", "handle": "Collection-13",
              "owner": "bob", "modified_by": "bob",
              "created": "2013-08-01T00:00:00Z",
              "modified": "2013-08-01T00:00:00Z"}]},
        {"kind": "Workspace", "name": "Team", "handle": "Workspace-30",
         "owner": "alice", "modified_by": "alice",
         "created": "2012-01-01T00:00:00Z", "modified": "2012-01-01T00:00:00Z",
         "client_data": "W32FASystem(1)",
         "children": [
             {"kind": "File", "name": "plan", "handle": "File-31",
              "owner": "alice", "modified_by": "alice",
              "created": "2012-02-02T00:00:00Z",
              "modified": "2012-02-02T00:00:00Z",
              "versions": [{"document": "plan.pdf", "content": "%PDF-1.4",
                            "content_type": "application/pdf",
                            "comment": "", "owner": "alice",
                            "date": "2012-02-02T00:00:00Z"}]}]},
        {"kind": "File", "name": "loose", "handle": "File-40",
         "owner": "alice", "modified_by": "alice",
         "created": "2011-01-01T00:00:00Z",
         "modified": "2011-01-01T00:00:00Z"}]}
ROOT = "Collection-1"
SESSION_SECONDS = 120
ISO = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"


def seeded_tree():
    """Handle -> (seed entry, parent handle) and the root's children."""
    tree = {}

    def walk(entries, parent):
        for entry in entries:
            tree[entry["handle"]] = (entry, parent)
            walk(entry.get("children", []), entry["handle"])
    walk(SEED["items"], ROOT)
    return tree, [e["handle"] for e in SEED["items"]]


def expected_props(entry, parent):
    """What a PROPFIND reports of a seeded object, as prop_values gives."""
    users = {u["username"]: u["handle"] for u in SEED["users"]}
    props = {"displayname": entry["name"],
             "entityowner": users[entry["owner"]],
             "modified_by": users[entry["modified_by"]],
             "creationdate": entry["created"],
             "getlastmodified": entry["modified"], "parents": parent}
    props.update(entry.get("properties", {}))
    if "client_data" in entry:
        props["client_data"] = entry["client_data"]
    if entry["kind"] != "File":
        props["memberlength"] = str(len(entry.get("children", [])))
        if entry.get("associated"):
            props["isassociatedcollection"] = ""
        return props
    versions = entry.get("versions", [])
    props["highest_version_used"] = str(len(versions))
    props["lockdiscovery"] = users.get(entry.get("locked_by"), "")
    if versions:
        v = versions[entry.get("preferred", len(versions)) - 1]
        props.update({"document": v["document"],
                      "getcontentlength": str(len(v["content"].encode())),
                      "getcontenttype": v["content_type"]})
    return props


def prop_values(element):
    """Name -> value of a reply's "prop": the handles it refers to, joined
    with ",", or its text."""
    values = {}
    for p in element:
        refs = [r.get("handle") for r in p.iter("lvref")]
        values[p.tag] = ",".join(refs) if refs else (p.text or "")
    return values


def multistatus(reply, status="200"):
    """[(handle, prop element)] of a 207 reply, the prop of the propstat
    with the status; a response without one gives None."""
    root = ET.fromstring(reply.body)
    out = []
    for response in root.findall("response"):
        href = response.find("href").text
        props = [p.find("prop") for p in response.findall("propstat")
                 if p.findtext("status").split()[1] == status]
        assert len(props) <= 1, "one prop of a status per response"
        out.append((href.rsplit("/", 1)[1], props[0] if props else None))
    return root.tag, out


class DocumentServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        seed = os.path.join(cls.tmp.name, "seed.json")
        with open(seed, "w") as f:
            json.dump(SEED, f)
        cls.log_file = os.path.join(cls.tmp.name, "log.jsonl")
        files = os.path.join(cls.tmp.name, "files")
        os.mkdir(files)
        cls.proc, cls.port = start_server(
            cls.tmp.name, files, "--log-file", cls.log_file, "--seed", seed,
            "--repository", os.path.join(cls.tmp.name, "repo"),
            "--session-seconds", str(SESSION_SECONDS))
        cls.tree, cls.top = seeded_tree()

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.proc)
        cls.tmp.cleanup()

    def setUp(self):
        self.c = Conn(self.port)
        self.addCleanup(self.c.close)

    def ask(self, wire):
        self.c.send(wire)
        return self.c.reply()

    def login(self, username="alice", password="secret", domain="Lumavault",
              headers=()):
        return self.ask(request(
            "POST", "/lvcgi/lv.py/Login",
            ["Content-Type: text/xml"] + list(headers),
            login_body(username, password, domain)))

    def session(self):
        r = self.login()
        self.assertEqual(r.status, 200)
        return "Cookie: " + r.headers["set-cookie"].split(";")[0]

    def propfind(self, target, depth, body, cookie, headers=(),
                 base="/"):
        path = base + "lvcgi/lv.py/PROPFIND" + ("/" + target if target else "")
        lines = ["Content-Type: text/xml", cookie] + list(headers)
        if depth is not None:
            lines.append("Depth: %s" % depth)
        if isinstance(body, str):
            body = body.encode()
        return self.ask(request("POST", path, lines, body))

    def expected_answers(self, target, depth):
        if target == "":
            return [] if depth == 0 else list(self.top)
        entry = self.tree[target][0]
        children = [c["handle"] for c in entry.get("children", [])]
        return [target] + (children if depth == 1 else [])

    def test_login_gives_handle_user_session_cookie_and_versions(self):
        for username in ("alice", "ALICE"):
            with self.subTest(username=username):
                r = self.login(username)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["lumavault-handle"], "User-5")
                self.assertEqual(r.headers["lumavault-user"],
                                 "alice (User-5)")
                self.assertRegex(r.headers["set-cookie"],
                                 r"^VelinUser=[0-9a-f]{32}; path=/$")
                self.assertEqual(r.headers["lumavault-version"], "6.5.0")
                self.assertIn("lumavault-schema-version", r.headers)
                self.assertIn("date", r.headers)
        other = self.login("bob", "b0b", "corp")
        self.assertEqual(other.headers["lumavault-handle"], "User-6")
        self.assertNotEqual(other.headers["set-cookie"],
                            r.headers["set-cookie"])

    def test_refused_logins(self):
        cases = [("nobody", "secret", "Lumavault", "Login failed 1"),
                 ("alice", "secret", "Corp", "Login failed 1"),
                 ("alice", "Secret", "Lumavault", "Login failed 2"),
                 ("bob", "b0b", "Lumavault", "Login failed 1"),
                 ("eve", "e", "Lumavault", "Password is expired."),
                 ("eve", "x", "Lumavault", "Login failed 2"),
                 ("max", "m", "Lumavault",
                  "Password must be changed at first login.")]
        for username, password, domain, text in cases:
            with self.subTest(username=username, password=password,
                              domain=domain):
                r = self.login(username, password, domain)
                self.assertEqual((r.status, r.headers["lumavault-error"]),
                                 (401, text))
                self.assertNotIn("lumavault-handle", r.headers)
                self.assertNotIn("set-cookie", r.headers)
                self.assertNotIn("www-authenticate", r.headers)

    def test_propfind_needs_a_live_session(self):
        expired = "Lumavault session has expired, please login again."
        for cookie in ["X-No-Session: 1", "Cookie: VelinUser=0123",
                       "Cookie: Other=1"]:
            with self.subTest(cookie=cookie):
                r = self.propfind("", 1, propfind_body(LISTING), cookie)
                self.assertEqual((r.status, r.headers["lumavault-error"]),
                                 (401, expired))
        cookie = self.session()
        stale = "Cookie: VelinUser=0123; " + cookie[len("Cookie: "):]
        self.assertEqual(self.propfind("", 1, propfind_body(LISTING),
                                       stale).status, 207)

    def test_every_body_at_both_depths(self):
        cookie = self.session()
        targets = ["", "Collection-12", "Collection-13", "Workspace-30",
                   "File-20", "File-40"]
        for index, names in BODIES.items():
            for target in targets:
                for depth in (0, 1):
                    with self.subTest(body=index, target=target, depth=depth):
                        r = self.propfind(target, depth, propfind_body(names),
                                          cookie)
                        self.assertEqual(r.status, 207)
                        self.assertTrue(r.headers["content-type"]
                                        .startswith("text/xml"))
                        tag, answers = multistatus(r)
                        self.assertEqual(tag, "multistatus")
                        if target == "" and depth == 0:
                            self.assert_root(answers, names)
                            continue
                        self.assertEqual([h for h, _ in answers],
                                         self.expected_answers(target, depth))
                        for handle, prop in answers:
                            entry, parent = self.tree[handle]
                            props = expected_props(entry, parent)
                            self.assertEqual(
                                prop_values(prop),
                                {n: props[n] for n in names if n in props})
                            self.assertEqual([p.tag for p in prop],
                                             [n for n in names if n in props])

    def test_the_root_named_by_its_handle_answers_itself_first(self):
        cookie = self.session()
        r = self.propfind(ROOT, 1, propfind_body(LISTING), cookie)
        self.assertEqual([h for h, _ in multistatus(r)[1]],
                         [ROOT] + list(self.top))

    def assert_root(self, answers, names):
        self.assertEqual([h for h, _ in answers], [ROOT])
        values = prop_values(answers[0][1])
        self.assertEqual(values["displayname"], "")
        self.assertNotIn("parents", values)
        if "memberlength" in names:
            self.assertEqual(values["memberlength"], str(len(self.top)))
        for name in ("creationdate", "getlastmodified"):
            if name in names:
                self.assertRegex(values[name], ISO)

    def test_document_handles_answer_for_files(self):
        cookie = self.session()
        body = propfind_body(ITEM)
        by_file = self.propfind("File-20", 0, body, cookie)
        by_document = self.propfind("Document-20", 0, body, cookie)
        self.assertEqual(by_document.status, 207)
        self.assertEqual(by_document.body, by_file.body)

    def test_owner_references_carry_user_names(self):
        cookie = self.session()
        r = self.propfind("File-20", 0, propfind_body(ITEM), cookie)
        prop = multistatus(r)[1][0][1]
        users = {u["handle"]: u for u in SEED["users"]}
        for name in ("entityowner", "modified_by"):
            with self.subTest(name=name):
                ref = prop.find(name + "/lvref")
                user = users[ref.get("handle")]
                self.assertEqual(ref.findtext("username"), user["username"])
                self.assertEqual(ref.findtext("displayname"),
                                 user.get("displayname", user["username"]))

    def test_texts_are_cdata_that_no_text_can_end(self):
        cookie = self.session()
        r = self.propfind("Collection-12", 1, propfind_body(LISTING), cookie)
        name = self.tree["File-21"][0]["name"]
        answers = dict(multistatus(r)[1])
        self.assertEqual(answers["File-21"].findtext("displayname"), name)
        self.assertIn(b"<displayname><![CDATA[Notes & <more> ]]", r.body)
        self.assertNotIn(b"&amp;", r.body)

    def test_restricted_listings_answer_matches_only(self):
        cookie = self.session()
        cases = [("Collection-12", ITEM, ("report.doc", "report"), ["File-20"]),
                 ("Collection-12", ITEM, ("REPORT",), ["File-20"]),
                 ("Collection-12", ITEM, ("report.doc",), []),
                 ("Collection-12", ITEM, ("Reports",), []),
                 ("", LISTING[:1] + LISTING[2:], ("team",), ["Workspace-30"]),
                 ("", LISTING[:1] + LISTING[2:], ("nothing", "Reports"),
                  ["Collection-12"])]
        for target, names, literals, handles in cases:
            for depth in (0, 1):
                with self.subTest(target=target, literals=literals,
                                  depth=depth):
                    r = self.propfind(target, depth,
                                      restricted_body(names, *literals),
                                      cookie)
                    self.assertEqual(r.status, 207)
                    answers = multistatus(r)[1]
                    expected = handles if depth == 1 else [
                        h for h in [target] if target and
                        self.tree[h][0]["name"].lower()
                        in [l.lower() for l in literals]]
                    self.assertEqual([h for h, _ in answers], expected)
                    for handle, prop in answers:
                        props = expected_props(*self.tree[handle])
                        self.assertEqual(
                            prop_values(prop),
                            {n: props[n] for n in names if n in props})

    def test_versions(self):
        cookie = self.session()
        users = {u["username"]: u["handle"] for u in SEED["users"]}
        for handle in ("File-20", "File-21", "File-40"):
            with self.subTest(handle=handle):
                r = self.propfind(handle, 0, propfind_body(["versions"]),
                                  cookie)
                answers = multistatus(r)[1]
                self.assertEqual([h for h, _ in answers], [handle])
                entry = self.tree[handle][0]
                seeded = entry.get("versions", [])
                got = answers[0][1].findall("versions/version")
                self.assertEqual(len(got), len(seeded))
                handles = set()
                for number, (v, s) in enumerate(zip(got, seeded), 1):
                    handles.add(v.find("lvref").get("handle"))
                    self.assertEqual(
                        {"videntifier": v.findtext("videntifier"),
                         "getcontentlength": v.findtext("getcontentlength"),
                         "date": v.findtext("date"),
                         "comment": v.findtext("comment"),
                         "owner": v.find("owner/lvref").get("handle"),
                         "getcontenttype": v.findtext("getcontenttype"),
                         "document": v.findtext("document"),
                         "ispreferred": v.find("ispreferred") is not None},
                        {"videntifier": str(number),
                         "getcontentlength": str(len(s["content"].encode())),
                         "date": s["date"], "comment": s["comment"],
                         "owner": users[s["owner"]],
                         "getcontenttype": s["content_type"],
                         "document": s["document"],
                         "ispreferred": number == entry.get("preferred",
                                                            len(seeded))})
                self.assertEqual(len(handles), len(seeded))
                for h in handles:
                    self.assertRegex(h, r"^v_Document-\d+$")

    def test_chosen_properties(self):
        cookie = self.session()
        extra = prop_lines(["summary", "displayname", "unheard_of"])
        body = (DECL + "<propfind>\r\n<prop>\r\n" + extra
                + "</prop>\r\n</propfind>\r\n")
        for handle, depth in [("Collection-12", 0), ("Collection-12", 1),
                              ("File-40", 0)]:
            with self.subTest(handle=handle, depth=depth):
                r = self.propfind(handle, depth, body, cookie)
                answers = multistatus(r)[1]
                self.assertEqual([h for h, _ in answers],
                                 self.expected_answers(handle, depth))
                for h, prop in answers:
                    props = expected_props(*self.tree[h])
                    self.assertEqual(
                        prop_values(prop),
                        {n: props[n] for n in ("summary", "displayname")
                         if n in props})

    def test_site_information(self):
        cookie = self.session()
        body = ('<?xml version="1.0"?>\r\n<propfind>\r\n<prop>\r\n'
                + prop_lines(SITE, " ") + "</prop>\r\n</propfind>\r\n")
        r = self.propfind("Server", 0, body, cookie)
        answers = multistatus(r)[1]
        self.assertEqual([h for h, _ in answers], ["Server"])
        values = prop_values(answers[0][1])
        self.assertEqual(list(values), list(SITE))
        self.assertEqual(values["time_interval_for_inactive_sessions"],
                         str(SESSION_SECONDS // 60))
        self.assertEqual(values["site_access"], "user")

    def test_site_switches_change_the_sites_answer(self):
        cookie = self.session()
        body = ('<?xml version="1.0"?>\r\n<propfind>\r\n<prop>\r\n'
                + prop_lines(SITE, " ") + "</prop>\r\n</propfind>\r\n")
        switches = "auto_login=1; domains=CORP, EAST; site_access=admin"
        r = self.propfind("Server", 0, body, cookie,
                          ["X-Plv-Fault: " + switches])
        prop = multistatus(r)[1][0][1]
        values = prop_values(prop)
        self.assertEqual((values["auto_login"], values["site_access"]),
                         ("1", "admin"))
        # The domains are listed one DOMAIN element each.
        self.assertEqual([d.text for d in prop.find("domains")],
                         ["CORP", "EAST"])
        self.assertEqual([d.tag for d in prop.find("domains")],
                         ["DOMAIN", "DOMAIN"])
        self.assertEqual(values["read_only"], "0")
        r = self.propfind("Server", 0, body, cookie)
        prop = multistatus(r)[1][0][1]
        self.assertEqual(prop_values(prop)["auto_login"], "0")
        self.assertEqual([d.text for d in prop.find("domains")],
                         ["Lumavault"])

    def test_locale_list_switch_gives_the_sites_languages(self):
        cookie = self.session()
        body = ('<?xml version="1.0"?>\r\n<propfind><prop><localeslicense/>'
                "</prop></propfind>")
        offered = "de_DE@Deutsch@1@0000000000000000@0000000000000000"
        r = self.propfind("Server", 0, body, cookie,
                          ["X-Plv-Fault: localeslicense=" + offered])
        values = prop_values(multistatus(r)[1][0][1])
        self.assertEqual(values["localeslicense"], offered)
        # Without the switch the site has no list to give.
        r = self.propfind("Server", 0, body, cookie)
        self.assertNotIn("localeslicense",
                         prop_values(multistatus(r)[1][0][1]))

    def test_unknown_objects_are_not_found(self):
        cookie = self.session()
        for target in ["Collection-999", "File-12", "Collection-12/File-20",
                       "Nonsense", "User-5"]:
            with self.subTest(target=target):
                r = self.propfind(target, 0, propfind_body(ITEM), cookie)
                self.assertEqual(r.status, 404)

    def test_malformed_requests_fail_with_400(self):
        cookie = self.session()
        logins = [b"", b"<authorization>", b"not xml at all",
                  b"<login><username/><password/><domain/></login>",
                  b"<authorization><username>a</username><domain>d"
                  b"</domain></authorization>",
                  b"<authorization><username>a</username><username>b"
                  b"</username><password/><domain/></authorization>",
                  b"<authorization><username><x/></username><password/>"
                  b"<domain/></authorization>",
                  login_body("a", "p", "d")[:-30]]
        for body in logins:
            with self.subTest(login=body):
                r = self.ask(request("POST", "/lvcgi/lv.py/Login",
                                     ["Content-Type: text/xml"], body))
                self.assertEqual(r.status, 400)
        good = propfind_body(LISTING)
        propfinds = [
            (1, ""), (1, good[:-20]), (1, good.replace("propfind", "find")),
            (1, DECL + "<propfind></propfind>"),
            (1, DECL + "<propfind><prop><displayname>x</displayname></prop>"
                "</propfind>"),
            (1, DECL + "<propfind><prop/><prop/></propfind>"),
            (1, restricted_body(LISTING, "a")
                .replace("<displayname/></prop><literal>", "<summary/></prop>"
                         "<literal>")),
            (1, restricted_body(LISTING, "a")
                .replace("<literal><![CDATA[a]]></literal>", "")),
            (1, restricted_body(LISTING, "a", "b")
                .replace("</eq>", "<literal>c</literal></eq>")),
            (1, good.replace("<prop>", "<prop>&undefined;")),
            (None, good), (7, good), ("two", good), ("Infinity", good)]
        for depth, body in propfinds:
            with self.subTest(depth=depth, propfind=body):
                r = self.propfind("Collection-12", depth, body, cookie)
                self.assertEqual(r.status, 400)
        self.assertEqual(self.propfind("Collection-12", 1, good,
                                       cookie).status, 207)

    def test_commands_methods_and_base_path(self):
        cookie = self.session()
        r = self.propfind("File-40", 0, propfind_body(ITEM), cookie,
                          base="/lv/")
        self.assertEqual(r.status, 207)
        href = ET.fromstring(r.body).findtext("response/href")
        self.assertEqual(href, "/lv/lvweb/View/File-40")
        cases = [("GET", "/lvcgi/lv.py/PROPFIND/File-40", 405),
                 ("GET", "/lvcgi/lv.py/Login", 405),
                 ("POST", "/lvcgi/lv.py/Login/User-5", 404),
                 ("POST", "/lvcgi/lv.py/Frobnicate", 501)]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                body = None if method == "GET" else login_body("alice",
                                                               "secret", "")
                r = self.ask(request(method, path, [cookie], body))
                self.assertEqual(r.status, status)

    def test_session_ends_by_switch_and_stays_ended(self):
        cookie = self.session()
        body = propfind_body(LISTING)
        r = self.propfind("", 1, body, cookie, ["X-Plv-Fault: session=expired"])
        self.assertEqual((r.status, r.headers["lumavault-error"]),
                         (401, "Lumavault session has expired, please login "
                          "again."))
        self.assertEqual(self.propfind("", 1, body, cookie).status, 401)
        self.assertEqual(self.propfind("", 1, body, self.session()).status,
                         207)

    def test_login_switches(self):
        r = self.login(headers=["X-Plv-Fault: nohandle=1"])
        self.assertEqual(r.status, 200)
        self.assertNotIn("lumavault-handle", r.headers)
        self.assertIn("set-cookie", r.headers)
        r = self.login(headers=["X-Plv-Fault: cookie-max-age=5"])
        self.assertRegex(r.headers["set-cookie"],
                         r"^VelinUser=[0-9a-f]{32}; path=/; max-age=5$")
        r = self.login(headers=["X-Plv-Fault: unavailable=1"])
        self.assertEqual(r.status, 503)
        self.assertNotIn("set-cookie", r.headers)
        self.assertNotIn("lumavault-handle", r.headers)
        for value, header in [("7", "7"), ("6.4.9", "6.4.9"), ("none", None)]:
            with self.subTest(version=value):
                r = self.login(headers=["X-Plv-Fault: version=" + value])
                self.assertEqual(r.headers.get("lumavault-version"), header)

    def test_folded_cookies(self):
        r = self.login(headers=["X-Plv-Fault: fold-cookies=1;"
                                "cookie-max-age=50"])
        self.assertEqual(r.status, 200)
        self.assertRegex(r.raw, rb"\r\nSet-Cookie: VelinUser=[0-9a-f]{32};"
                         rb"\r\n  path=/;\r\n  max-age=50\r\n")
        plain = self.login()
        self.assertRegex(plain.raw,
                         rb"\r\nSet-Cookie: VelinUser=[0-9a-f]{32}; path=/\r\n")

    def test_error_switch_gives_each_error_text(self):
        cookie = self.session()
        texts = ["Login failed 1", "Login failed 2",
                 "Lumavault session has expired, please login again.",
                 "Password is expired.",
                 "Password must be changed at first login."]
        for number, text in enumerate(texts, 1):
            with self.subTest(error=number):
                r = self.propfind("", 1, propfind_body(LISTING), cookie,
                                  ["X-Plv-Fault: error=%d" % number])
                self.assertEqual((r.status, r.headers["lumavault-error"]),
                                 (401, text))
                r = self.propfind("", 1, propfind_body(LISTING), cookie,
                                  ["X-Plv-Fault: error=%d;status=403"
                                   % number])
                self.assertEqual((r.status, r.headers["lumavault-error"]),
                                 (403, text))
        self.assertEqual(self.propfind("", 1, propfind_body(LISTING),
                                       cookie).status, 207)

    def test_single_sign_on_pages(self):
        for reason in (1, 4, 19):
            for status in (302, 200):
                with self.subTest(reason=reason, status=status):
                    fault = "X-Plv-Fault: sso=%d" % reason
                    if status == 200:
                        fault += ";status=200"
                    r = self.login(headers=[fault])
                    self.assertEqual(r.status, status)
                    self.assertTrue(r.headers["content-type"]
                                    .startswith("text/html"))
                    self.assertFalse([h for h in r.headers
                                      if h.startswith("lumavault-")])
                    self.assert_sso_form(r.body, reason)
                    self.c.send(request("GET", r.headers["location"]))
                    page = self.c.reply()
                    self.assertEqual(page.status, 200)
                    self.assert_sso_form(page.body, reason)
        r = self.login(headers=["X-Plv-Fault: sso=logoff"])
        self.assertEqual(r.status, 302)
        self.assertEqual(r.headers["set-cookie"], "SMSESSION=LOGGEDOFF; path=/")

    def assert_sso_form(self, body, reason):
        form = body.index(b'NAME="AUTOSUBMIT"')
        self.assertGreater(body.index(b'NAME="SMPostPreserve"'), form)
        self.assertIn(b"SMAUTHREASON=%d\"" % reason, body)

    def test_log_keeps_xml_bodies(self):
        marker = "log-%f" % time.monotonic()
        body = login_body(marker, "pw ]]]]><![CDATA[> x", "Lumavault")
        self.login(marker, "pw ]]]]><![CDATA[> x")
        self.ask(request("POST", "/lvcgi/lv.py/Login",
                         ["Content-Type: application/octet-stream"],
                         body))
        with open(self.log_file) as f:
            entries = [json.loads(line) for line in f]
        mine = [e for e in entries if marker in e.get("body", "")]
        self.assertEqual(len(mine), 1)
        self.assertEqual(mine[0]["body"].encode(),
                         login_body(marker, "", "Lumavault").replace(
                             b"<![CDATA[]]>", b"[masked]", 1))
        self.assertNotIn("pw", mine[0]["body"])
        self.assertEqual(mine[0]["body_length"], len(body))
        octets = [e for e in entries if "Content-Type: application/"
                  "octet-stream" in e["headers"]]
        self.assertEqual([("body" in e, e["body_length"]) for e in octets],
                         [(False, len(body))])


BOUNDARY = "0A1B2C3D4E5F6071"
# Content that holds line ends and dashes like a delimiter, and every byte.
BINARY = DATA + b"\r\n--" + BOUNDARY.encode() + b"x\r\n\r\n" + DATA[:7]


def form_body(fields, filename, data, ctype="application/octet-stream",
              boundary=BOUNDARY):
    """A multipart upload body as the client writes it."""
    text = "".join('--%s\r\nContent-Disposition: form-data; name="%s"\r\n'
                   "\r\n%s\r\n" % (boundary, name, value)
                   for name, value in fields)
    text += ('--%s\r\nContent-Disposition: form-data; name="file1"; '
             'filename="%s"\r\n' % (boundary, filename))
    if ctype is not None:
        text += "Content-Type: %s\r\n" % ctype
    text += "Content-Transfer-Encoding: binary\r\n\r\n"
    return (text.encode() + data
            + ("\r\n--%s--\r\n\r\n" % boundary).encode())


def form_type(boundary=BOUNDARY):
    return "Content-Type: multipart/form-data; charset=UTF-8; boundary=" \
        + boundary


def update_body(props, head="<propertyupdate>\r\n<set>\r\n<prop>\r\n",
                tail="</prop>\r\n</set>\r\n</propertyupdate>\r\n"):
    """A property update, CDATA values as ("name", "value", True)."""
    lines = "".join(("<%s><![CDATA[%s]]></%s>\r\n" if cdata
                     else "<%s>%s</%s>\r\n") % (n, v, n)
                    for n, v, cdata in props)
    return (DECL + head + lines + tail).encode()

    def test_log_masks_new_passwords_and_form_passwords(self):
        marker = "mask-%f" % time.monotonic()
        body = login_body(marker, "old", "Lumavault").replace(
            b"</authorization>", b'\t<newpassword encoding="text"><![CDATA['
            b"n3w-secret]]></newpassword>\r\n</authorization>")
        self.ask(request("POST", "/lvcgi/lv.py/Login",
                         ["Content-Type: text/xml"], body))
        self.ask(request("POST", "/lvcgi/lv.py/ApplyLogin",
                         ["Content-Type: application/x-www-form-urlencoded"],
                         ("username=%s&password=f0rm-secret&x=1"
                          % marker).encode()))
        with open(self.log_file) as f:
            mine = [json.loads(line)["body"] for line in f
                    if marker in line]
        self.assertEqual(len(mine), 2)
        self.assertIn('<newpassword encoding="text">[masked]</newpassword>',
                      mine[0])
        self.assertEqual(mine[1], "username=%s&password=[masked]&x=1"
                         % marker)
        self.assertNotIn("secret", "".join(mine))


class RepositoryTest(unittest.TestCase):
    """Each test on a fresh server seeded with the class's seed."""

    seed = SEED

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        seed = os.path.join(self.tmp.name, "seed.json")
        with open(seed, "w") as f:
            json.dump(self.seed, f)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", seed)
        self.alice = self.session("alice", "secret", "Lumavault")
        self.bob = self.session("bob", "b0b", "Corp")

    def start(self, *args):
        port_file = os.path.join(self.tmp.name, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.proc, self.port = start_server(
            self.tmp.name, self.tmp.name, "--repository", self.repo, *args)
        self.addCleanup(stop_server, self.proc)

    def ask(self, wire):
        c = Conn(self.port)
        try:
            c.send(wire)
            return c.reply()
        finally:
            c.close()

    def session(self, username, password, domain):
        r = self.ask(request("POST", "/lvcgi/lv.py/Login",
                             ["Content-Type: text/xml"],
                             login_body(username, password, domain)))
        self.assertEqual(r.status, 200)
        return "Cookie: " + r.headers["set-cookie"].split(";")[0]

    def command(self, method, word, target="", cookie=None, headers=(),
                body=None):
        path = "/lvcgi/lv.py/" + word + ("/" + target if target else "")
        lines = [cookie or self.alice] + list(headers)
        return self.ask(request(method, path, lines, body))

    def get(self, target, headers=()):
        return self.command("GET", "Get", target, headers=headers)

    def props(self, target, names, depth=0):
        """[(handle, prop element)] of a PROPFIND."""
        r = self.command("POST", "PROPFIND", target,
                         headers=["Content-Type: text/xml",
                                  "Depth: %d" % depth],
                         body=propfind_body(names).encode())
        self.assertEqual(r.status, 207)
        return multistatus(r)[1]

    def values(self, target, names):
        return prop_values(self.props(target, names)[0][1])

    def children(self, folder):
        return [h for h, _ in self.props(folder, LISTING, 1)[1:]]

    def upload(self, target, fields, filename, data, cookie=None,
               path_extra="", ctype="application/octet-stream"):
        return self.command("POST", "ApplyUpload", target + path_extra,
                            cookie, [form_type()],
                            form_body(fields, filename, data, ctype))


class ContentCommandTest(RepositoryTest):
    """The commands that read and change the repository."""

    def test_registry_page_and_the_account_switch(self):
        r = self.ask(request("GET", "/lvcgi/lv.py/Registry"))
        self.assertEqual((r.status, r.headers["content-type"]), (200, "text/html"))
        self.assertIn(b"account registration", r.body)
        for status in ("404", "501"):
            with self.subTest(status=status):
                r = self.command("POST", "MKUSR", headers=["X-Plv-Fault: mkusr=" + status],
                                 body=b"<x/>")
                self.assertEqual(r.status, int(status))

    def test_get_whole_and_ranged(self):
        # File-20 prefers its first version, "first".
        data = b"first"
        for target in ("File-20", "Document-20"):
            with self.subTest(target=target):
                r = self.get(target)
                self.assertEqual((r.status, r.body), (200, data))
                self.assertEqual(r.headers["lumavault-handle"], "File-20")
                self.assertEqual(r.headers["content-type"],
                                 "application/msword")
                versions = self.props("File-20", ["versions"])[0][1]
                first = versions.find("versions/version/lvref").get("handle")
                self.assertEqual(r.headers["etag"], '"%s"' % first)
        cases = [("bytes=0-2", 0, 2), ("bytes=1-1", 1, 1),
                 ("bytes=3-100", 3, 4), ("bytes=-2", 3, 4)]
        for value, a, b in cases:
            with self.subTest(range=value):
                r = self.get("Document-20", ["Range: " + value,
                                             "Accept: */*"])
                self.assertEqual((r.status, r.body), (206, data[a:b + 1]))
                self.assertEqual(r.headers["content-range"],
                                 "bytes %d-%d/%d" % (a, b, len(data)))
                self.assertIn("etag", r.headers)
        r = self.get("Document-20", ["Range: bytes=0-0,3-4"])
        self.assertEqual(r.status, 206)
        kind, _, boundary = r.headers["content-type"].partition(
            "; boundary=")
        self.assertEqual(kind, "multipart/x-byteranges")
        parts = r.body.split(b"--" + boundary.encode())
        self.assertEqual(parts[0], b"")
        self.assertEqual(parts[-1], b"--\r\n")
        self.assertEqual(parts[1:-1], [
            b"\r\nContent-Type: application/msword\r\nContent-Range: bytes "
            b"%d-%d/5\r\n\r\n%s\r\n" % (a, b, data[a:b + 1])
            for a, b in [(0, 0), (3, 4)]])
        r = self.get("Document-20", ["Range: bytes=5-9"])
        self.assertEqual((r.status, r.headers["content-range"]),
                         (416, "bytes */5"))
        r = self.get("Document-20", ["Range: bytes=65536-65539",
                                     "X-Plv-Fault: range=ignore"])
        self.assertEqual((r.status, r.body), (200, data))
        self.assertNotIn("content-range", r.headers)
        # One range as a multipart reply, whole or with its part cut.
        for mode, cut in (("multipart", 0), ("short-part", 1)):
            with self.subTest(range=mode):
                r = self.get("Document-20", ["Range: bytes=1-3",
                                             "X-Plv-Fault: range=" + mode])
                self.assertEqual(r.status, 206)
                kind, _, boundary = r.headers["content-type"].partition(
                    "; boundary=")
                self.assertEqual(kind, "multipart/x-byteranges")
                self.assertNotIn("content-range", r.headers)
                self.assertEqual(r.body.split(b"--" + boundary.encode()), [
                    b"", b"\r\nContent-Type: application/msword\r\n"
                    b"Content-Range: bytes 1-3/5\r\n\r\n%s\r\n"
                    % data[1:4 - cut], b"--\r\n"])
        # Replies that lie about the range: the document's first bytes as
        # a ten-byte whole, or the asked range with a third of its bytes.
        for mode, asked, reply, body in (
                ("wrong-total", "bytes=2-4", "bytes 0-9/10", data[:10]),
                ("short-range", "bytes=1-3", "bytes 1-3/5", data[1:2])):
            with self.subTest(range=mode):
                r = self.get("Document-20", ["Range: " + asked,
                                             "X-Plv-Fault: range=" + mode])
                self.assertEqual((r.status, r.body), (206, body))
                self.assertEqual(r.headers["content-range"], reply)
                self.assertEqual(r.headers["content-length"], str(len(body)))
        r = self.get("Document-20", ["X-Plv-Fault: etag-length=300"])
        self.assertEqual(len(r.headers["etag"]), 300)
        self.assertTrue(r.headers["etag"].startswith('"%s' % first))
        r = self.get("File-40")
        self.assertEqual((r.status, r.body), (200, b""))
        self.assertNotIn("etag", r.headers)
        for target in ("Collection-12", "File-999", "User-5",
                       "Collection-12/File-20"):
            with self.subTest(target=target):
                self.assertEqual(self.get(target).status, 404)

    def test_commands_behind_a_challenging_front_end(self):
        basic_challenge = ['Basic realm="Lumavault"']
        cases = [("challenge=Get:none", None, 401, []),
                 ("challenge=Get:basic", None, 401, basic_challenge),
                 ("challenge=Get:basic", "bob:b0b", 200, []),
                 ("challenge=Get:basic", "alice:wrong", 401, basic_challenge),
                 ("challenge=Get:basic:refuse", "bob:b0b", 401,
                  basic_challenge),
                 # Another command's front end lets Get pass.
                 ("challenge=ApplyUpload:none", None, 200, [])]
        for switches, credentials, status, challenges in cases:
            with self.subTest(switches=switches, credentials=credentials):
                headers = ["X-Plv-Fault: " + switches]
                if credentials is not None:
                    headers.append("Authorization: " + basic(credentials))
                r = self.get("File-20", headers)
                self.assertEqual(r.status, status)
                self.assertEqual(header_values(r, "www-authenticate"),
                                 challenges)
                # The front end's refusal carries no product header.
                self.assertEqual(status != 401,
                                 "lumavault-handle" in r.headers)
                self.assertEqual(status != 401,
                                 "lumavault-version" in r.headers)

        # Behind a SiteMinder agent Basic counts only with its cookie.
        cases = [(None, None, 401), ("bob:b0b", None, 401),
                 ("bob:b0b", "SMCHALLENGE=yes", 200),
                 ("bob:wrong", "SMCHALLENGE=YES", 401),
                 ("bob:b0b", "SMCHALLENGE=NO", 401)]
        for credentials, cookie, status in cases:
            with self.subTest(credentials=credentials, cookie=cookie):
                headers = ["X-Plv-Fault: challenge=Get:basic;smchallenge=1"]
                if credentials is not None:
                    headers.append("Authorization: " + basic(credentials))
                if cookie is not None:
                    headers.append("Cookie: " + cookie)
                r = self.get("File-20", headers)
                self.assertEqual(r.status, status)
                self.assertEqual(status == 401,
                                 header_values(r, "set-cookie")
                                 == ["SMCHALLENGE=YES; path=/"])

        fields = [("parent", "Collection-13"), ("file1_name", "minutes.txt"),
                  ("title", "Minutes"), ("comment", "taken by bob"),
                  ("summary", "Board <meeting>"),
                  ("client_data", "W32FAHidden(0)")]
        r = self.upload("Collection-13", fields, "minutes.txt", BINARY,
                        self.bob, path_extra="/Protocol")
        self.assertEqual(r.status, 201)
        handle = r.headers["lumavault-handle"]
        self.assertRegex(handle, r"^File-\d+$")
        self.assertEqual(self.children("Collection-13"), [handle])
        item = self.props(handle, ITEM + ("summary", "versions"))[0][1]
        self.assertEqual(item.find("entityowner/lvref/username").text, "bob")
        self.assertEqual(item.find("modified_by/lvref/displayname").text,
                         "bob")
        values = prop_values(item)
        for name, value in [("displayname", "Minutes"),
                            ("document", "minutes.txt"),
                            ("getcontentlength", str(len(BINARY))),
                            ("getcontenttype", "application/octet-stream"),
                            ("highest_version_used", "1"),
                            ("entityowner", "User-6"), ("lockdiscovery", ""),
                            ("summary", "Board <meeting>"),
                            ("client_data", "W32FAHidden(0)")]:
            self.assertEqual(values[name], value, name)
        self.assertEqual(item.findtext("versions/version/comment"),
                         "taken by bob")
        r = self.get(handle)
        self.assertEqual((r.status, r.body), (200, BINARY))
        # Escaped quote in the file name; no file1_name field.
        r = self.upload("Collection-13", [("parent", "Collection-13")],
                        "say %22hi%22.txt", b"hi")
        self.assertEqual(r.status, 201)
        values = self.values(r.headers["lumavault-handle"],
                             ["displayname", "document", "getcontenttype"])
        self.assertEqual(values, {"displayname": 'say "hi".txt',
                                  "document": 'say "hi".txt',
                                  "getcontenttype": "application/"
                                  "octet-stream"})

    def test_upload_in_chunks_stores_the_same_bytes(self):
        # Chunks smaller and larger than the spool's buffer, and one that
        # cuts the closing boundary.
        data = bytes(range(256)) * 12289
        body = form_body([("parent", "Collection-13"),
                          ("file1_name", "chunked.bin")], "chunked.bin", data)
        chunks = [body[:5], body[5:1500005], body[1500005:-7], body[-7:]]
        raw = ("POST /lvcgi/lv.py/ApplyUpload/Collection-13 HTTP/1.1\r\n"
               "Host: 127.0.0.1\r\n%s\r\n%s\r\n"
               "Transfer-Encoding: chunked\r\n\r\n"
               % (self.alice, form_type())).encode()
        raw += b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks)
        r = self.ask(raw + b"0\r\n\r\n")
        self.assertEqual(r.status, 201)
        r = self.get(r.headers["lumavault-handle"])
        self.assertEqual((r.status, r.body), (200, data))
        # A body cut before its last chunk stores nothing.
        before = self.children("Collection-13")
        c = Conn(self.port)
        try:
            c.send(raw + b"%x\r\n%s\r\n" % (len(body), body))
        finally:
            c.close()
        self.assertEqual(self.children("Collection-13"), before)

    def test_upload_of_a_new_version_ends_the_lock_and_stays(self):
        before = self.get("File-20")
        # alice holds the lock on File-20.
        fields = [("parent", "File-20"), ("file1_name", "report-v3.doc"),
                  ("file1_comment", "third"), ("summary", "revised")]
        r = self.upload("File-20", fields, "report-v3.doc", b"third text",
                        ctype=None)
        self.assertEqual((r.status, r.headers["lumavault-handle"]),
                         (200, "File-20"))
        after = self.get("File-20")
        self.assertEqual(after.body, b"third text")
        self.assertNotEqual(after.headers["etag"], before.headers["etag"])
        stop_server(self.proc)
        self.start()
        self.alice = self.session("alice", "secret", "Lumavault")
        item = self.props("File-20", ITEM + ("versions", "summary"))[0][1]
        values = prop_values(item)
        self.assertEqual({n: values[n] for n in (
            "highest_version_used", "document", "getcontentlength",
            "lockdiscovery", "modified_by", "summary")},
            {"highest_version_used": "3", "document": "report-v3.doc",
             "getcontentlength": "10", "lockdiscovery": "",
             "modified_by": "User-5", "summary": "revised"})
        versions = item.findall("versions/version")
        self.assertEqual(
            [(v.findtext("videntifier"), v.findtext("comment"),
              v.find("ispreferred") is not None) for v in versions],
            [("1", "draft", False), ("2", "final ]]> & <done>", False),
             ("3", "third", True)])
        self.assertEqual(versions[2].findtext("getcontenttype"),
                         "application/msword")
        self.assertEqual(self.get("File-20").body, b"third text")

    def test_refused_uploads_change_nothing(self):
        good = [("parent", "File-21"), ("file1_name", "n.txt")]
        raw = form_body(good, "n.txt", b"x")
        cases = [
            ("not multipart", "File-21", None, ["Content-Type: text/plain"],
             raw, 400),
            ("no boundary", "File-21", None,
             ["Content-Type: multipart/form-data"], raw, 400),
            ("other boundary", "File-21", None, [form_type("FFFF")], raw,
             400),
            ("no closing", "File-21", None, [form_type()], raw[:-12], 400),
            ("no parent", "File-21", None, [form_type()],
             form_body(good[1:], "n.txt", b"x"), 400),
            ("other parent", "File-21", None, [form_type()],
             form_body([("parent", "File-20")] + good[1:], "n.txt", b"x"),
             400),
            ("no file part", "File-21", None, [form_type()],
             raw[:raw.index(b'--' + BOUNDARY.encode() + b'\r\nContent-'
                            b'Disposition: form-data; name="file1"')]
             + ("--%s--\r\n" % BOUNDARY).encode(), 400),
            ("file part not file1", "File-21", None, [form_type()],
             raw.replace(b'name="file1"', b'name="file2"'), 400),
            ("unknown target", "File-999", None, [form_type()],
             form_body([("parent", "File-999")], "n.txt", b"x"), 404),
            ("locked by alice", "File-20", self.bob, [form_type()],
             form_body([("parent", "File-20")], "n.txt", b"x"), 409),
            ("over quota", "File-21", None,
             [form_type(), "X-Plv-Fault: quota=26"], raw, 430)]
        for why, target, cookie, headers, body, status in cases:
            with self.subTest(why):
                r = self.command("POST", "ApplyUpload", target, cookie,
                                 headers, body)
                self.assertEqual(r.status, status)
        for handle in ("File-20", "File-21"):
            self.assertEqual(self.values(handle, ["highest_version_used"]),
                             {"highest_version_used": "2" if handle ==
                              "File-20" else "1"})
        r = self.command("POST", "ApplyUpload", "File-21", None,
                         [form_type(), "X-Plv-Fault: quota=27"], raw)
        self.assertEqual(r.status, 200)

    def test_the_version_date_switch_dates_the_new_version(self):
        r = self.command("POST", "ApplyUpload", "File-21", None,
                         [form_type(),
                          "X-Plv-Fault: version-date=2030-01-02T03:04:05Z"],
                         form_body([("parent", "File-21")], "n.txt", b"x"))
        self.assertEqual(r.status, 200)
        modified = self.values("File-21", ["getlastmodified"])
        self.assertEqual(modified, {"getlastmodified": "2030-01-02T03:04:05Z"})

    def test_large_upload_is_stored_and_sent_back_whole(self):
        # The body goes to disk as it arrives and the version is sent from
        # its file: the bytes must come back exactly, delimiter look-alikes
        # inside the file part included, whole, by range and reshaped.
        marker = ("\r\n--%s\r\n\r\n--%s--" % (BOUNDARY, BOUNDARY)).encode()
        data = (os.urandom(3 << 20) + marker) * 2 + b"end"
        fields = [("parent", "File-21"), ("file1_name", "big.bin")]
        r = self.upload("File-21", fields, "big.bin", data)
        self.assertEqual(r.status, 200)
        self.assertEqual(self.values("File-21", ["getcontentlength"]),
                         {"getcontentlength": str(len(data))})
        middle = len(data) // 2
        cases = [("whole", [], 200, data),
                 ("range", ["Range: bytes=%d-%d" % (middle, middle + 99)],
                  206, data[middle:middle + 100]),
                 ("open range", ["Range: bytes=%d-" % (len(data) - 10)],
                  206, data[-10:]),
                 ("chunked", ["X-Plv-Fault: chunked=65536"], 200, data),
                 ("range, split", ["Range: bytes=5-14",
                                   "X-Plv-Fault: split=3"], 206, data[5:15])]
        for why, headers, status, body in cases:
            with self.subTest(why):
                r = self.get("File-21", headers)
                self.assertEqual(r.status, status)
                self.assertTrue(r.body == body, "%d bytes differ" % len(body))

    def test_mkcol_makes_folders_with_properties(self):
        body = update_body([("displayname", "Q3 <draft>", True),
                            ("summary", "plain", False)])
        r = self.command("POST", "MKCOL", "Collection-12/Minutes",
                         headers=["Content-Type: text/xml"], body=body)
        self.assertEqual((r.status, r.body), (201, b""))
        handle = r.headers["lumavault-handle"]
        self.assertRegex(handle, r"^Collection-\d+$")
        self.assertEqual(self.children("Collection-12")[-1], handle)
        values = self.values(handle, LISTING + ("summary", "parents"))
        self.assertRegex(values.pop("creationdate"), ISO)
        self.assertEqual(values.pop("getlastmodified"),
                         self.values(handle, ["creationdate"])["creationdate"])
        # The folder is dated by its new entry.
        self.assertEqual(
            self.values("Collection-12", ["getlastmodified"]),
            {"getlastmodified": self.values(handle, ["creationdate"])["creationdate"]})
        self.assertEqual(values, {"displayname": "Q3 <draft>",
                                  "entityowner": "User-5",
                                  "memberlength": "0", "summary": "plain",
                                  "parents": "Collection-12"})
        only_name = (DECL + "<propertyupdate>\r\n<set><prop>\r\n<displayname>"
                     "<![CDATA[Inner]]></displayname>\r\n</prop></set>\r\n"
                     "</propertyupdate>\r\n").encode()
        r = self.command("POST", "MKCOL", handle, cookie=self.bob,
                         headers=["Content-Type: text/xml"], body=only_name)
        self.assertEqual(r.status, 201)
        inner = r.headers["lumavault-handle"]
        self.assertEqual(self.children(handle), [inner])
        self.assertEqual(self.values(inner, ["displayname", "entityowner"]),
                         {"displayname": "Inner", "entityowner": "User-6"})
        cases = [("File-20", only_name, 404), ("Collection-999", only_name,
                                               404),
                 ("Collection-12", update_body([("summary", "s", False)]),
                  400),
                 ("Collection-12", update_body([("displayname", "", True)]),
                  400),
                 ("Collection-12", update_body([("displayname", "x", True),
                                                ("memberlength", "5",
                                                 False)]), 400),
                 ("Collection-12", only_name.replace(b"set>", b"remove>"),
                  400),
                 ("Collection-12", only_name[:-10], 400)]
        for target, body, status in cases:
            with self.subTest(target=target, body=body):
                r = self.command("POST", "MKCOL", target,
                                 headers=["Content-Type: text/xml"],
                                 body=body)
                self.assertEqual(r.status, status)
        self.assertEqual(len(self.children("Collection-12")), 4)

    def test_proppatch_sets_properties(self):
        body = update_body([("displayname", "Renamed & <x>", True),
                            ("client_data", "W32FAHidden(1)", False),
                            ("summary", "new", False)])
        r = self.command("POST", "PROPPATCH", "File-21", cookie=self.bob,
                         headers=["Content-Type: text/xml"], body=body)
        self.assertEqual(r.status, 207)
        tag, answers = multistatus(r)
        self.assertEqual(tag, "multistatus")
        self.assertEqual([(h, [p.tag for p in prop]) for h, prop in answers],
                         [("File-21", ["displayname", "client_data",
                                       "summary"])])
        self.assertEqual(
            self.values("File-21", ["displayname", "client_data", "summary",
                                    "modified_by"]),
            {"displayname": "Renamed & <x>",
             "client_data": "W32FAHidden(1)", "summary": "new",
             "modified_by": "User-6"})
        r = self.command("POST", "PROPPATCH", "",
                         headers=["Content-Type: text/xml"],
                         body=update_body([("summary", "top", False)]))
        self.assertEqual(multistatus(r)[1][0][0], ROOT)
        for target, body, status in [
                ("File-999", body, 404),
                ("File-21", update_body([("getcontentlength", "1", False)]),
                 400),
                ("File-21", update_body([("summary", "<a/>", False)]), 400)]:
            with self.subTest(target=target):
                r = self.command("POST", "PROPPATCH", target,
                                 headers=["Content-Type: text/xml"],
                                 body=body)
                self.assertEqual(r.status, status)

    def move(self, target, source, destination, cookie=None):
        headers = []
        if source is not None:
            headers.append("SOURCE: " + source)
        if destination is not None:
            headers.append("DESTINATION: " + destination)
        return self.command("GET", "MOVE", target, cookie, headers)

    def paths(self, target):
        prop = self.props(target, ["displayname", "paths_to_root"])[0][1]
        return [[(ref.get("handle"), ref.findtext("displayname"),
                  ref.get("position"), ref.get("isOrphan")) for ref in path]
                for path in prop.findall("paths_to_root/path_to_root")]

    def test_paths_to_the_root_and_moves(self):
        self.assertEqual(self.paths("File-20"), [
            [("Collection-12", "Reports", "1", None), (ROOT, "", "0", "0")]])
        self.assertEqual(self.paths("File-31"), [
            [("Workspace-30", "Team", "1", None), (ROOT, "", "0", "0")]])
        self.assertEqual(self.paths(""), [])
        r = self.move("Workspace-30", ROOT, "Collection-13")
        self.assertEqual((r.status, r.body), (204, b""))
        self.assertEqual(self.paths("File-31"), [
            [("Workspace-30", "Team", "3", None), ("Collection-13", "Empty", "2", None),
             ("Collection-12", "Reports", "1", None), (ROOT, "", "0", "0")]])
        self.assertEqual(self.children("Collection-13"), ["Workspace-30"])
        self.assertNotIn("Workspace-30", [h for h, _ in self.props(
            "", LISTING, 1)])
        self.assertEqual(self.values("Workspace-30", ["parents"]),
                         {"parents": "Collection-13"})
        self.assertEqual(self.move("File-21", "Collection-12",
                                   "Collection-12").status, 204)
        cases = [("no source", "File-21", None, ROOT, None, 400),
                 ("no destination", "File-21", "Collection-12", None, None,
                  400),
                 ("unknown object", "File-999", "Collection-12", ROOT, None,
                  404),
                 ("unknown destination", "File-21", "Collection-12",
                  "Collection-999", None, 404),
                 ("destination a document", "File-21", "Collection-12",
                  "File-20", None, 404),
                 ("not in the source", "File-21", ROOT, "Workspace-30", None,
                  409),
                 ("into itself", "Collection-12", ROOT, "Workspace-30", None,
                  409),
                 ("onto itself", "Collection-13", "Collection-12",
                  "Collection-13", None, 409),
                 ("the root", ROOT, ROOT, "Collection-12", None, 409),
                 ("locked by alice", "File-20", "Collection-12", ROOT,
                  self.bob, 409)]
        for why, target, source, destination, cookie, status in cases:
            with self.subTest(why):
                r = self.move(target, source, destination, cookie)
                self.assertEqual(r.status, status)
        self.assertEqual(self.children("Collection-12"),
                         ["File-20", "File-21", "Collection-13"])

    def test_delete_removes_the_subtree(self):
        cases = [("unknown", "File-999", None, None, 404),
                 ("the root", ROOT, None, None, 409),
                 ("not in that folder", "File-21", ROOT, None, 409),
                 ("locked by alice inside", "Collection-12", None, self.bob,
                  409)]
        for why, target, parent, cookie, status in cases:
            with self.subTest(why):
                headers = [] if parent is None else ["FROM: " + parent]
                r = self.command("GET", "DELETE", target, cookie, headers)
                self.assertEqual(r.status, status)
        self.assertEqual(self.children("Collection-12"),
                         ["File-20", "File-21", "Collection-13"])
        self.assertEqual(self.values("Collection-12", ["getlastmodified"]),
                         {"getlastmodified": "2014-01-02T03:04:05Z"})
        r = self.command("GET", "DELETE", "File-21", self.bob,
                         ["FROM: Collection-12"])
        self.assertEqual((r.status, r.body), (204, b""))
        # The folder is dated by the removal of its entry.
        modified = self.values("Collection-12", ["getlastmodified"])
        self.assertRegex(modified["getlastmodified"], ISO)
        self.assertNotEqual(modified["getlastmodified"], "2014-01-02T03:04:05Z")
        self.assertEqual(self.children("Collection-12"),
                         ["File-20", "Collection-13"])
        r = self.command("GET", "DELETE", "Collection-12")
        self.assertEqual(r.status, 204)
        self.assertEqual([h for h, _ in self.props("", LISTING, 1)],
                         ["Workspace-30", "File-40"])
        for handle in ("Collection-12", "File-20", "Collection-13"):
            self.assertEqual(self.command(
                "POST", "PROPFIND", handle,
                headers=["Content-Type: text/xml", "Depth: 0"],
                body=propfind_body(ITEM).encode()).status, 404)
        self.assertEqual(self.get("File-20").status, 404)
        self.assertEqual(self.command("GET", "DELETE", "File-20").status,
                         404)
        with open(os.path.join(self.repo, "repository.json")) as f:
            kept = [v["handle"] for i in json.load(f)["items"]
                    for v in i.get("versions", [])]
        self.assertEqual(sorted(os.listdir(os.path.join(self.repo,
                                                        "content"))),
                         sorted(kept))
        self.assertEqual(len(kept), 1)

    def lock(self, word, target, cookie=None):
        return self.command("GET", word, target, cookie)

    def test_locks_are_held_per_user(self):
        r = self.lock("Lock", "File-21", self.bob)
        self.assertEqual(r.status, 200)
        discovery = ET.fromstring(r.body).find(
            "lockdiscovery/activelock/owner/lvref")
        self.assertEqual((discovery.get("handle"),
                          discovery.findtext("username")), ("User-6", "bob"))
        self.assertEqual(self.values("File-21", ["lockdiscovery"]),
                         {"lockdiscovery": "User-6"})
        steps = [("Lock", "File-21", None, 409),
                 ("Unlock", "File-21", None, 409),
                 ("Lock", "File-21", self.bob, 200),
                 ("Unlock", "File-21", self.bob, 204),
                 ("Unlock", "File-21", self.bob, 204),
                 ("Lock", "File-21", None, 200),
                 ("Lock", "Collection-12", None, 412),
                 ("Unlock", "File-999", None, 412),
                 ("Lock", "File-20", self.bob, 409),
                 ("Unlock", "File-20", None, 204),
                 ("Lock", "File-20", self.bob, 200)]
        for word, target, cookie, status in steps:
            with self.subTest(word=word, target=target,
                              bob=cookie is not None):
                self.assertEqual(self.lock(word, target, cookie).status,
                                 status)
        self.assertEqual(
            [self.values(h, ["lockdiscovery"])["lockdiscovery"]
             for h in ("File-20", "File-21")], ["User-6", "User-5"])

    def test_commands_need_their_method_and_a_session(self):
        commands = [("GET", "Get", "File-21"),
                    ("POST", "ApplyUpload", "File-21"),
                    ("POST", "MKCOL", "Collection-12"),
                    ("POST", "PROPPATCH", "File-21"),
                    ("GET", "DELETE", "File-21"), ("GET", "Delete", "File-21"),
                    ("GET", "Lock", "File-21"), ("GET", "Unlock", "File-21"),
                    ("POST", "COPY", "File-21"),
                    ("POST", "ApplyLocation", "File-21"),
                    ("POST", "ApplyDelete", "File-21"),
                    ("POST", "ApplyProps", "File-21")]
        for method, word, target in commands:
            with self.subTest(word=word):
                other = "POST" if method == "GET" else "GET"
                r = self.command(other, word, target,
                                 body=b"" if other == "POST" else None)
                self.assertEqual((r.status, r.headers["allow"]),
                                 (405, method))
                r = self.command(method, word, target,
                                 cookie="Cookie: VelinUser=0123",
                                 body=b"" if method == "POST" else None)
                self.assertEqual(r.headers.get("lumavault-error"),
                                 "Lumavault session has expired, please "
                                 "login again.")
        self.assertEqual(self.values("File-21", ["highest_version_used"]),
                         {"highest_version_used": "1"})


FORM = "Content-Type: application/x-www-form-urlencoded"


class ObjectCommandTest(RepositoryTest):
    """The gateway's form logins, copies, form moves and deletes, form
    properties, removals, links and creations."""

    def form(self, word, target, body, cookie=None):
        return self.command("POST", word, target, cookie, [FORM],
                            body.encode())

    def test_form_login_decodes_every_separator(self):
        with open(os.path.join(self.repo, "repository.json")) as f:
            data = json.load(f)
        data["users"].append({"username": "a&b=c", "password": "p+q%r=s&t",
                              "handle": "User-9", "domain": "Lumavault",
                              "displayname": "", "password_state": "ok"})
        data["users"].append({"username": "juergen",
                              "password": "\u00e4\u20ac", "handle": "User-10",
                              "domain": "Lumavault", "displayname": "",
                              "password_state": "ok"})
        self.proc.terminate()
        self.proc.wait()
        with open(os.path.join(self.repo, "repository.json"), "w") as f:
            json.dump(data, f)
        self.start()
        cases = [("username=a%26b%3Dc&password=p%2Bq%25r%3Ds%26t", 200,
                  "User-9"),
                 ("username=juergen&password=%C3%A4%E2%82%AC", 200,
                  "User-10"),
                 ("username=a&b=c&password=p+q%r=s&t", 401, None),
                 ("username=alice&password=wrong", 401, None),
                 ("username=alice", 400, None),
                 ("username=alice&password=secret", 200, "User-5")]
        for body, status, handle in cases:
            with self.subTest(body=body):
                r = self.form("ApplyLogin", "", body, cookie="X-No-Session: 1")
                self.assertEqual(r.status, status)
                self.assertEqual(r.headers.get("lumavault-handle"), handle)
        r = self.form("ApplyLogin", "", "username=alice&password=secret",
                      cookie="X-No-Session: 1")
        cookie = "Cookie: " + r.headers["set-cookie"].split(";")[0]
        self.assertEqual(self.command("GET", "Get", "File-21",
                                      cookie).status, 200)

    def test_login_changes_the_password(self):
        def login(name, password, extra=""):
            body = (DECL + "<authorization>\r\n\t<username><![CDATA[%s]]>"
                    "</username>\r\n\t<password><![CDATA[%s]]></password>"
                    "\r\n%s</authorization>\r\n" % (name, password, extra))
            return self.ask(request("POST", "/lvcgi/lv.py/Login",
                                    ["Content-Type: text/xml"],
                                    body.encode())).status
        change = ('\t<newpassword encoding="text"><![CDATA[n3w]]>'
                  "</newpassword>\r\n")
        steps = [("eve", "e", "", 401), ("eve", "wrong", change, 401),
                 ("eve", "e", change, 200), ("eve", "e", "", 401),
                 ("eve", "n3w", "", 200), ("alice", "secret", "", 200),
                 ("bob", "b0b", "", 401),
                 ("bob", "b0b", "\t<domain><![CDATA[Corp]]></domain>\r\n",
                  200)]
        for name, password, extra, status in steps:
            with self.subTest(name=name, password=password, extra=extra):
                self.assertEqual(login(name, password, extra), status)

    def test_copy_makes_a_new_object_with_its_contents(self):
        r = self.command("POST", "COPY", "Collection-12",
                         headers=["DESTINATION: Workspace-30"], body=b"")
        self.assertEqual(r.status, 204)
        made = r.headers["lumavault-handle"]
        self.assertEqual(self.children("Workspace-30"), ["File-31", made])
        copies = self.children(made)
        self.assertEqual(len(copies), 3)
        self.assertEqual(self.values(copies[1], ["displayname"]),
                         {"displayname": "Notes & <more> ]]> here"})
        self.assertEqual(self.get(copies[1]).body, b"abc")
        self.assertEqual(self.children("Collection-12"),
                         ["File-20", "File-21", "Collection-13"])
        cases = [("no destination", "File-21", [], 400),
                 ("unknown", "File-999", ["DESTINATION: Workspace-30"], 404),
                 ("into a document", "File-21", ["DESTINATION: File-20"],
                  404),
                 ("into itself", "Collection-12",
                  ["DESTINATION: Collection-13"], 409)]
        for why, target, headers, status in cases:
            with self.subTest(why):
                self.assertEqual(self.command("POST", "COPY", target,
                                              headers=headers,
                                              body=b"").status, status)

    def test_moves_and_deletes_by_every_client_form(self):
        r = self.command("POST", "MOVE", "File-21", headers=[
            "SOURCE: Collection-12", "DESTINATION: Collection-13"], body=b"")
        self.assertEqual((r.status, self.children("Collection-13")),
                         (204, ["File-21"]))
        r = self.form("ApplyLocation", "File-21",
                      "parents=Workspace-30&handle=File-21")
        self.assertEqual((r.status, self.children("Workspace-30")),
                         (204, ["File-31", "File-21"]))
        r = self.command("GET", "Delete", "File-21",
                         headers=["FROM: Workspace-30"])
        self.assertEqual((r.status, self.children("Workspace-30")),
                         (204, ["File-31"]))
        r = self.form("ApplyDelete", "File-31", "handle=File-31")
        self.assertEqual((r.status, self.children("Workspace-30")),
                         (204, []))
        r = self.form("ApplyDeleteAll", "", "handle=Workspace-30")
        self.assertEqual(r.status, 204)
        self.assertNotIn("Workspace-30", self.children(""))
        cases = [("location without parents", "ApplyLocation", "File-20",
                  "handle=File-20", None, 400),
                 ("location of another object", "ApplyLocation", "File-20",
                  "parents=Collection-13&handle=File-40", None, 404),
                 ("location locked by alice", "ApplyLocation", "File-20",
                  "parents=Collection-13&handle=File-20", self.bob, 409),
                 ("location into itself", "ApplyLocation", "Collection-12",
                  "parents=Collection-13&handle=Collection-12", None, 409),
                 ("delete of another object", "ApplyDelete", "File-20",
                  "handle=File-40", None, 404),
                 ("delete all with a target", "ApplyDeleteAll",
                  "Collection-12", "handle=Collection-12", None, 404),
                 ("delete all holding alice's lock", "ApplyDeleteAll", "",
                  "handle=Collection-12", self.bob, 409),
                 ("a field twice", "ApplyDelete", "File-40",
                  "handle=File-40&handle=File-40", None, 400)]
        for why, word, target, body, cookie, status in cases:
            with self.subTest(why):
                self.assertEqual(self.form(word, target, body,
                                           cookie).status, status)
        self.assertEqual(self.children("Collection-12"),
                         ["File-20", "Collection-13"])

    def test_a_form_ends_at_the_gateways_line_end(self):
        r = self.form("ApplyProps", "File-21", "summary=Kurz\r\n")
        self.assertEqual(r.status, 207)
        self.assertEqual(self.values("File-21", ["summary"]),
                         {"summary": "Kurz"})
        r = self.form("ApplyDelete", "File-21", "handle=File-21\r\n")
        self.assertEqual((r.status, self.children("Collection-12")),
                         (204, ["File-20", "Collection-13"]))

    def test_a_property_of_several_values_is_set_and_answered_as_its_values(self):
        body = update_body([("tags", "<value><![CDATA[north]]></value>"
                             "<value><![CDATA[s\u00fcd & ]]]]><![CDATA[>]]></value>",
                             False)])
        r = self.command("POST", "PROPPATCH", "File-21",
                         headers=["Content-Type: text/xml; charset=UTF-8"],
                         body=body)
        self.assertEqual(r.status, 207)
        with open(os.path.join(self.repo, "repository.json")) as f:
            stored = {i["handle"]: i for i in json.load(f)["items"]}
        self.assertEqual(stored["File-21"]["properties"]["tags"],
                         ["north", "s\u00fcd & ]]>"])
        tags = self.props("File-21", ["tags"])[0][1].find("tags")
        self.assertEqual([v.text for v in tags.findall("value")],
                         ["north", "s\u00fcd & ]]>"])
        nested = body.replace(b"<value><![CDATA[north]]></value>",
                              b"<value><b/></value>")
        r = self.command("POST", "PROPPATCH", "File-21",
                         headers=["Content-Type: text/xml"], body=nested)
        self.assertEqual(r.status, 400)

    def test_form_and_xml_property_changes(self):
        r = self.form("ApplyProps", "File-21",
                      "displayname=Bericht+%FCber+%26+mehr&summary=")
        self.assertEqual(r.status, 207)
        self.assertEqual([h for h, _ in multistatus(r)[1]], ["File-21"])
        self.assertEqual(self.values("File-21", ["displayname", "summary"]),
                         {"displayname": "Bericht \u00fcber & mehr",
                          "summary": ""})
        links = update_body(
            [("summary", "mit Link", True)],
            head="<propertyupdate>\r\n<set>\r\n<links>\r\n",
            tail="</links>\r\n</set>\r\n</propertyupdate>\r\n").replace(
                b"</links>", b'<parent direction="source"><lvref handle='
                b'"Collection-13"></lvref></parent>\r\n</links>')
        r = self.command("POST", "PROPPATCH", "File-21",
                         headers=["Content-Type: text/xml"], body=links)
        self.assertEqual(r.status, 207)
        with open(os.path.join(self.repo, "repository.json")) as f:
            stored = {i["handle"]: i for i in json.load(f)["items"]}
        self.assertEqual(stored["File-21"]["properties"],
                         {"summary": "mit Link",
                          "link.parent.source": "Collection-13"})
        removal = update_body([("summary", "", False),
                               ("client_data", "", False)],
                              head="<propertyupdate>\r\n<remove>\r\n"
                              "<prop>\r\n",
                              tail="</prop>\r\n</remove>\r\n"
                              "</propertyupdate>\r\n")
        r = self.command("POST", "PROPPATCH", "File-20",
                         headers=["Content-Type: text/xml"], body=removal)
        self.assertEqual(r.status, 207)
        self.assertEqual(self.values("File-20", ["summary", "client_data"]),
                         {})
        cases = [("computed by form", "ApplyProps", "File-21",
                  [FORM], b"memberlength=3", 400),
                 ("empty name by form", "ApplyProps", "File-21",
                  [FORM], b"displayname=", 400),
                 ("unknown by form", "ApplyProps", "File-999", [FORM],
                  b"summary=x", 404),
                 ("remove the name", "PROPPATCH", "File-21",
                  ["Content-Type: text/xml"],
                  removal.replace(b"summary", b"displayname"), 400),
                 ("link without direction", "PROPPATCH", "File-21",
                  ["Content-Type: text/xml"],
                  links.replace(b' direction="source"', b""), 400)]
        for why, word, target, headers, body, status in cases:
            with self.subTest(why):
                self.assertEqual(self.command("POST", word, target,
                                              headers=headers,
                                              body=body).status, status)

    def test_creations_keep_their_class(self):
        name = update_body([("displayname", "Plan", True)])
        made = []
        for word, path, kind in [("MKCOL", "Collection-12/Workspace",
                                  "Workspace"),
                                 ("MKCOL", "Collection-12", "Collection"),
                                 ("MKRES", "Collection-12/Calendar",
                                  "Calendar"),
                                 ("MKRES", "Collection-12/BulletinBoard",
                                  "BulletinBoard"),
                                 ("MKRES", "Collection-12/MailMessage",
                                  "MailMessage")]:
            with self.subTest(word=word, path=path):
                r = self.command("POST", word, path,
                                 headers=["Content-Type: text/xml"],
                                 body=name)
                self.assertEqual(r.status, 201)
                self.assertRegex(r.headers["lumavault-handle"],
                                 r"^%s-\d+$" % kind)
                made.append(r.headers["lumavault-handle"])
        self.assertEqual(self.children("Collection-12")[3:], made)
        r = self.form("ApplyUpload", "Collection-13",
                      "parent=Collection-13&obj_type=Collection&title="
                      "Berichte+%C3%BCber&summary=&description=d&keywords=")
        self.assertEqual(r.status, 201)
        handle = r.headers["lumavault-handle"]
        self.assertEqual(self.children("Collection-13"), [handle])
        self.assertEqual(self.values(handle, ["displayname", "description"]),
                         {"displayname": "Berichte \u00fcber",
                          "description": "d"})
        cases = [("MKRES", "Collection-12", name, [], 400),
                 ("MKRES", "Collection-12/Workspace", name, [], 400),
                 ("MKRES", "File-20/Calendar", name, [], 404),
                 ("ApplyUpload", "Collection-13",
                  b"parent=Collection-12&obj_type=Collection&title=x",
                  [FORM], 400),
                 ("ApplyUpload", "Collection-13",
                  b"parent=Collection-13&obj_type=File&title=x", [FORM], 400)]
        for word, path, body, headers, status in cases:
            with self.subTest(word=word, path=path, body=body):
                self.assertEqual(self.command(
                    "POST", word, path,
                    headers=headers or ["Content-Type: text/xml"],
                    body=body).status, status)


class SessionLifetimeTest(unittest.TestCase):
    def test_idle_session_ends(self):
        with tempfile.TemporaryDirectory() as tmp:
            seed = os.path.join(tmp, "seed.json")
            with open(seed, "w") as f:
                json.dump(SEED, f)
            proc, port = start_server(tmp, tmp, "--seed", seed,
                                      "--session-seconds", "1")
            self.addCleanup(stop_server, proc)
            c = Conn(port)
            self.addCleanup(c.close)
            c.send(request("POST", "/lvcgi/lv.py/Login", [],
                           login_body("alice", "secret", "Lumavault")))
            cookie = "Cookie: " + c.reply().headers["set-cookie"].split(";")[0]
            wire = request("POST", "/lvcgi/lv.py/PROPFIND",
                           [cookie, "Depth: 1"], propfind_body(LISTING)
                           .encode())
            for _ in range(3):
                time.sleep(0.5)
                c.send(wire)
                self.assertEqual(c.reply().status, 207)
            time.sleep(1.3)
            c.send(wire)
            self.assertEqual(c.reply().status, 401)


def header_values(reply, name):
    """Every value of the reply's fields of that name, in order."""
    values = []
    for line in reply.header_lines:
        key, _, value = line.partition(b":")
        if key.strip().lower().decode() == name:
            values.append(value.strip().decode())
    return values


def login_wire(authorization=None, username="alice", password="secret",
               domain="Lumavault", headers=()):
    lines = ["Content-Type: text/xml"] + list(headers)
    if authorization is not None:
        lines.append("Authorization: " + authorization)
    return request("POST", "/lvcgi/lv.py/Login", lines,
                   login_body(username, password, domain))


def basic(text):
    return "Basic " + base64.b64encode(text.encode()).decode()


def ntlm(message):
    return "NTLM " + base64.b64encode(message).decode()


def seeded_server(testcase, *args):
    """A server on SEED with these options: its port and its log file."""
    tmp = tempfile.TemporaryDirectory()
    testcase.addClassCleanup(tmp.cleanup)
    seed = os.path.join(tmp.name, "seed.json")
    with open(seed, "w") as f:
        json.dump(SEED, f)
    log_file = os.path.join(tmp.name, "log.jsonl")
    proc, port = start_server(tmp.name, tmp.name, "--seed", seed,
                              "--log-file", log_file, *args)
    testcase.addClassCleanup(stop_server, proc)
    return port, log_file


CHALLENGES = {"basic": ['Basic realm="Lumavault"'], "ntlm": ["NTLM"],
              "digest": [re.compile(r'^Digest realm="Lumavault", qop="auth", '
                                    r'nonce="[0-9a-f]{32}", '
                                    r'opaque="[0-9a-f]{16}", algorithm=MD5$')],
              "basic,ntlm": ["NTLM", 'Basic realm="Lumavault"'],
              "negotiate": ["Negotiate"],
              "ntlm,negotiate": ["Negotiate", "NTLM"]}


class HttpLoginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = {logins: seeded_server(cls, "--logins", logins)
                       for logins in CHALLENGES}
        cls.refusing = seeded_server(cls, "--logins", "ntlm,basic",
                                     "--switches", "always-401=1")

    def conn(self, port):
        c = Conn(port)
        self.addCleanup(c.close)
        return c

    def ask(self, c, wire):
        c.send(wire)
        return c.reply()

    def assert_challenged(self, reply, logins):
        self.assertEqual(reply.status, 401)
        fields = header_values(reply, "www-authenticate")
        expected = CHALLENGES[logins]
        self.assertEqual(len(fields), len(expected))
        for field, wanted in zip(fields, expected):
            if isinstance(wanted, str):
                self.assertEqual(field, wanted)
            else:
                self.assertRegex(field, wanted)
        self.assertFalse([h for h in reply.headers
                          if h.startswith("lumavault-") or h == "set-cookie"])

    def assert_logged_in(self, reply, handle="User-5"):
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["lumavault-handle"], handle)
        self.assertRegex(reply.headers["set-cookie"],
                         r"^VelinUser=[0-9a-f]{32}; path=/$")
        self.assertNotIn("www-authenticate", reply.headers)

    def ntlm_exchange(self, c, context, **login):
        """Sends the NEGOTIATE and the AUTHENTICATE of context on c: the
        CHALLENGE reply and the final reply."""
        challenge = self.ask(c, login_wire(ntlm(context.step()), **login))
        fields = header_values(challenge, "www-authenticate")
        self.assertEqual(len(fields), 1)
        scheme, _, data = fields[0].partition(" ")
        self.assertEqual(scheme, "NTLM")
        message = base64.b64decode(data)
        return challenge, self.ask(c, login_wire(
            ntlm(context.step(message)), **login))

    def test_login_without_credentials_is_challenged(self):
        for logins, (port, _) in self.servers.items():
            for authorization in [None, "Digest x", "Basic !!", "NTLM !!",
                                  ntlm(b"NTLMSSP\0\x02\0\0\0")]:
                with self.subTest(logins=logins, authorization=authorization):
                    c = self.conn(port)
                    self.assert_challenged(
                        self.ask(c, login_wire(authorization)), logins)
                    self.assert_challenged(
                        self.ask(c, login_wire(authorization)), logins)

    def test_basic_credentials(self):
        port = self.servers["basic"][0]
        alice, bob = ("alice", "secret", "Lumavault"), ("bob", "b0b", "Corp")
        cases = [("alice:secret", alice, "User-5"),
                 ("Lumavault\\ALICE:secret", alice, "User-5"),
                 ("corp\\bob:b0b", bob, "User-6"), ("bob:b0b", bob, "User-6"),
                 ("alice:Secret", alice, None),
                 ("Corp\\alice:secret", alice, None),
                 ("nobody:secret", alice, None), ("alice", alice, None),
                 ("alice:", alice, None)]
        for credentials, xml_login, handle in cases:
            with self.subTest(credentials=credentials):
                r = self.ask(self.conn(port), login_wire(
                    basic(credentials), *xml_login))
                if handle is None:
                    self.assert_challenged(r, "basic")
                else:
                    self.assert_logged_in(r, handle)

    def test_digest_credentials(self):
        # urllib's own Digest client computes the answers.
        import urllib.error
        import urllib.request
        port = self.servers["digest"][0]
        url = "http://127.0.0.1:%d/lvcgi/lv.py/Login" % port
        cases = [("alice", "secret", "Lumavault", 200),
                 ("Lumavault\\alice", "secret", "Lumavault", 200),
                 ("bob", "b0b", "Corp", 200),
                 ("alice", "Secret", "Lumavault", 401),
                 ("Corp\\alice", "secret", "Lumavault", 401),
                 ("nobody", "secret", "Lumavault", 401)]
        for user, password, domain, status in cases:
            with self.subTest(user=user, password=password):
                passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
                passwords.add_password(None, url, user, password)
                opener = urllib.request.build_opener(
                    urllib.request.HTTPDigestAuthHandler(passwords))
                xml_user = user.rpartition("\\")[2]
                body = login_body(xml_user, password, domain)
                try:
                    reply = opener.open(urllib.request.Request(
                        url, data=body, method="POST",
                        headers={"Content-Type": "text/xml"}), timeout=10)
                    got = reply.status
                except urllib.error.HTTPError as e:
                    got = e.code
                self.assertEqual(got, status)

    def test_digest_answers_for_another_nonce_or_uri_are_refused(self):
        port = self.servers["digest"][0]
        c = self.conn(port)
        challenge = header_values(self.ask(c, login_wire()),
                                  "www-authenticate")[0]
        nonce = re.search(r'nonce="([0-9a-f]+)"', challenge).group(1)
        params = {"username": "alice", "realm": "Lumavault", "nc": "00000001",
                  "cnonce": "0a4f113b", "qop": "auth"}
        cases = [("/lvcgi/lv.py/Login", "0" * 32, 401),
                 ("/lvcgi/lv.py/Other", nonce, 401),
                 ("/lvcgi/lv.py/Login", nonce, 200)]
        for uri, used, status in cases:
            with self.subTest(uri=uri, nonce=used):
                answer = dict(params, uri=uri, nonce=used)
                answer["response"] = lvhttpauth.digest_response(
                    answer, "secret", "POST")
                text = ", ".join('%s="%s"' % item for item in answer.items())
                self.assertEqual(self.ask(self.conn(port), login_wire(
                    "Digest " + text)).status, status)

    def test_xml_login_still_decides_behind_the_front_end(self):
        port = self.servers["basic"][0]
        cases = [("alice:secret", "alice", "wrong", "Login failed 2"),
                 ("alice:secret", "nobody", "secret", "Login failed 1"),
                 ("eve:e", "eve", "e", "Password is expired.")]
        for credentials, username, password, text in cases:
            with self.subTest(credentials=credentials, username=username,
                              password=password):
                r = self.ask(self.conn(port), login_wire(
                    basic(credentials), username, password))
                self.assertEqual((r.status, r.headers["lumavault-error"]),
                                 (401, text))
                self.assertNotIn("www-authenticate", r.headers)
        c = self.conn(port)
        self.assertEqual(self.ask(c, request(
            "POST", "/lvcgi/lv.py/Login",
            ["Content-Type: text/xml", "Authorization: " +
             basic("alice:secret")], b"<authorization/>")).status, 400)

    def test_ntlm_logins_on_one_connection(self):
        # Levels 3 and 0 of python3-ntlm-auth answer with NTLMv2 and v1.
        cases = [("alice", "secret", "Lumavault", 3, "User-5"),
                 ("ALICE", "secret", "lumavault", 3, "User-5"),
                 ("bob", "b0b", "Corp", 3, "User-6"),
                 ("alice", "secret", "", 3, "User-5"),
                 ("alice", "secret", "Lumavault", 0, "User-5"),
                 ("bob", "b0b", "Corp", 0, "User-6")]
        for logins in ("ntlm", "basic,ntlm"):
            port = self.servers[logins][0]
            for username, password, domain, level, handle in cases:
                with self.subTest(logins=logins, username=username,
                                  domain=domain, level=level):
                    c = self.conn(port)
                    context = NtlmContext(username, password, domain, "PC1",
                                          ntlm_compatibility=level)
                    challenge, r = self.ntlm_exchange(
                        c, context, username=username.lower(), password=password,
                        domain=domain or "Lumavault")
                    self.assertEqual(challenge.status, 401)
                    self.assert_logged_in(r, handle)
                    self.assertNotIn("connection", r.headers)
                    cookie = "Cookie: " + r.headers["set-cookie"].split(";")[0]
                    self.assertEqual(self.ask(c, request(
                        "POST", "/lvcgi/lv.py/PROPFIND",
                        [cookie, "Depth: 1", "Content-Type: text/xml"],
                        propfind_body(LISTING).encode())).status, 207)

    def test_ntlm_challenge_carries_target_and_fresh_challenge(self):
        port = self.servers["ntlm"][0]
        messages = []
        for _ in range(2):
            context = NtlmContext("alice", "secret", "Lumavault", "PC1")
            r = self.ask(self.conn(port), login_wire(ntlm(context.step())))
            messages.append(base64.b64decode(
                header_values(r, "www-authenticate")[0][len("NTLM "):]))
        for message in messages:
            self.assertEqual(message[:12], b"NTLMSSP\0\x02\0\0\0")
            flags = int.from_bytes(message[20:24], "little")
            # Unicode, target requested, NTLM, target information.
            self.assertEqual(flags & 0x800205, 0x800205)
            name_length, _, name_at = (int.from_bytes(message[i:i + n],
                                                      "little")
                                       for i, n in ((12, 2), (14, 2), (16, 4)))
            self.assertEqual(message[name_at:name_at + name_length]
                             .decode("utf-16-le"), "LUMAVAULT")
        self.assertNotEqual(messages[0][24:32], messages[1][24:32])

    def test_ntlm_refusals(self):
        port = self.servers["basic,ntlm"][0]
        for username, password, domain, level in [
                ("alice", "Secret", "Lumavault", 3),
                ("alice", "Secret", "Lumavault", 0),
                ("alice", "secret", "Corp", 3),
                ("nobody", "secret", "Lumavault", 3)]:
            with self.subTest(username=username, password=password,
                              domain=domain, level=level):
                context = NtlmContext(username, password, domain, "PC1",
                                      ntlm_compatibility=level)
                _, r = self.ntlm_exchange(self.conn(port), context)
                self.assert_challenged(r, "basic,ntlm")

        context = NtlmContext("alice", "secret", "Lumavault", "PC1")
        c = self.conn(port)
        challenge = self.ask(c, login_wire(ntlm(context.step())))
        answer = login_wire(ntlm(context.step(base64.b64decode(
            header_values(challenge, "www-authenticate")[0][5:]))))
        self.assert_challenged(self.ask(self.conn(port), answer),
                               "basic,ntlm")
        self.assert_logged_in(self.ask(c, answer))
        self.assert_challenged(self.ask(c, answer), "basic,ntlm")

    def test_negotiate_is_offered_and_never_passes(self):
        context = NtlmContext("alice", "secret", "Lumavault", "PC1")
        for authorization in ["Negotiate", "Negotiate " + base64.b64encode(
                context.step()).decode(), basic("alice:secret")]:
            with self.subTest(authorization=authorization):
                r = self.ask(self.conn(self.servers["negotiate"][0]),
                             login_wire(authorization))
                self.assert_challenged(r, "negotiate")
        # NTLM offered beside it still logs in.
        c = self.conn(self.servers["ntlm,negotiate"][0])
        _, r = self.ntlm_exchange(c, NtlmContext("alice", "secret",
                                                 "Lumavault", "PC1"))
        self.assert_logged_in(r)

    def test_schemes_not_offered_are_challenged(self):
        context = NtlmContext("alice", "secret", "Lumavault", "PC1")
        for logins, authorization in [("basic", ntlm(context.step())),
                                      ("ntlm", basic("alice:secret"))]:
            with self.subTest(logins=logins):
                r = self.ask(self.conn(self.servers[logins][0]),
                             login_wire(authorization))
                self.assert_challenged(r, logins)

    def test_only_login_is_behind_the_front_end(self):
        port = self.servers["basic,ntlm"][0]
        c = self.conn(port)
        r = self.ask(c, request("POST", "/lvcgi/lv.py/PROPFIND",
                                ["Depth: 1", "Content-Type: text/xml"],
                                propfind_body(LISTING).encode()))
        self.assertEqual(r.headers["lumavault-error"],
                         "Lumavault session has expired, please login again.")
        self.assertNotIn("www-authenticate", r.headers)

    def test_always_401_refuses_every_login_and_logs_each(self):
        port, log_file = self.refusing
        c = self.conn(port)
        wires = [login_wire(), login_wire(basic("alice:secret"))]
        for wire in wires:
            self.assert_challenged(self.ask(c, wire), "basic,ntlm")
        context = NtlmContext("alice", "secret", "Lumavault", "PC1")
        challenge, r = self.ntlm_exchange(c, context)
        self.assertEqual(challenge.status, 401)
        self.assert_challenged(r, "basic,ntlm")
        with open(log_file) as f:
            logins = [json.loads(line) for line in f]
        self.assertEqual([e["request_line"] for e in logins],
                         ["POST /lvcgi/lv.py/Login HTTP/1.1"] * 4)
        # A Login that asks for the switch by itself gets it too.
        port = self.servers["basic"][0]
        r = self.ask(self.conn(port), login_wire(
            basic("alice:secret"), headers=["X-Plv-Fault: always-401=1"]))
        self.assert_challenged(r, "basic")

    def test_log_keeps_no_credentials(self):
        port, log_file = self.servers["basic,ntlm"]
        marker = "log-%f" % time.monotonic()
        c = self.conn(port)
        self.ask(c, login_wire(basic("alice:secret"), headers=["X-M: " + marker]))
        # The log tells the NT response's kind, so a client's NTLMv2 shows.
        for level in (3, 0):
            context = NtlmContext("alice", "secret", "Lumavault", "PC1",
                                  ntlm_compatibility=level)
            self.ntlm_exchange(self.conn(port), context,
                               headers=["X-M: " + marker])
        with open(log_file) as f:
            mine = [json.loads(line) for line in f if marker in line]
        self.assertEqual(
            [[h for h in e["headers"] if h.startswith("Authorization")]
             for e in mine],
            [["Authorization: Basic [masked]"],
             ["Authorization: NTLM [type 1]"],
             ["Authorization: NTLM [type 3, NTLMv2]"],
             ["Authorization: NTLM [type 1]"],
             ["Authorization: NTLM [type 3, NTLMv1]"]])
        self.assertNotIn(basic("alice:secret")[6:], "".join(
            json.dumps(e) for e in mine))


class LoginSwitchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.form = seeded_server(cls)
        cls.guest = seeded_server(cls, "--guest")

    def ask(self, port, wire):
        c = Conn(port)
        self.addCleanup(c.close)
        c.send(wire)
        return c.reply()

    def listing(self, port, cookie=None):
        headers = ["Depth: 1", "Content-Type: text/xml"]
        if cookie is not None:
            headers.append(cookie)
        return self.ask(port, request("POST", "/lvcgi/lv.py/PROPFIND",
                                      headers,
                                      propfind_body(LISTING).encode()))

    def test_slow_login_delays_logins_only(self):
        port = self.form[0]
        fault = ["X-Plv-Fault: slow-login=400"]
        for wire, status, slow in [
                (login_wire(headers=fault), 200, True),
                (login_wire(None, "nobody", "x", "Lumavault", fault), 401, True),
                (login_wire(), 200, False),
                (request("POST", "/lvcgi/lv.py/PROPFIND",
                         fault + ["Depth: 1"], propfind_body(LISTING).encode()),
                 401, False)]:
            with self.subTest(status=status, slow=slow):
                start = time.monotonic()
                r = self.ask(port, wire)
                took = time.monotonic() - start
                self.assertEqual(r.status, status)
                if slow:
                    self.assertGreaterEqual(took, 0.4)
                else:
                    self.assertLess(took, 0.3)

    def test_slow_delays_every_command(self):
        port = self.form[0]
        fault = ["X-Plv-Fault: slow=400"]
        for wire in [login_wire(headers=fault),
                     request("POST", "/lvcgi/lv.py/PROPFIND", fault + ["Depth: 1"],
                             propfind_body(LISTING).encode())]:
            start = time.monotonic()
            self.ask(port, wire)
            self.assertGreaterEqual(time.monotonic() - start, 0.4)

    def test_always_401_with_form_logins_is_bare(self):
        r = self.ask(self.form[0], login_wire(
            headers=["X-Plv-Fault: always-401=1"]))
        self.assertEqual(r.status, 401)
        self.assertFalse([h for h in r.headers if h.startswith("lumavault-")
                          or h in ("set-cookie", "www-authenticate")])

    def test_session_ends_at_cookie_max_age(self):
        port = self.form[0]
        r = self.ask(port, login_wire(headers=["X-Plv-Fault: cookie-max-age=1"]))
        self.assertTrue(r.headers["set-cookie"].endswith("; max-age=1"))
        cookie = "Cookie: " + r.headers["set-cookie"].split(";")[0]
        for _ in range(2):
            self.assertEqual(self.listing(port, cookie).status, 207)
            time.sleep(0.4)
        time.sleep(0.3)
        r = self.listing(port, cookie)
        self.assertEqual((r.status, r.headers["lumavault-error"]),
                         (401, "Lumavault session has expired, please login "
                          "again."))
        r = self.ask(port, login_wire(headers=["X-Plv-Fault: cookie-max-age=0"]))
        cookie = "Cookie: " + r.headers["set-cookie"].split(";")[0]
        self.assertEqual(self.listing(port, cookie).status, 401)

    def test_guest_access(self):
        expired = "Lumavault session has expired, please login again."
        cases = [(self.guest[0], None, 207), (self.form[0], None, 401),
                 (self.guest[0], "Cookie: VelinUser=0123", 401),
                 (self.guest[0], "Cookie: Other=1", 207)]
        for port, cookie, status in cases:
            with self.subTest(guest=port == self.guest[0], cookie=cookie):
                r = self.listing(port, cookie)
                self.assertEqual(r.status, status)
                if status == 401:
                    self.assertEqual(r.headers["lumavault-error"], expired)
        body = ('<?xml version="1.0"?>\r\n<propfind>\r\n<prop>\r\n'
                + prop_lines(SITE, " ") + "</prop>\r\n</propfind>\r\n")
        for port, access in [(self.guest[0], "guest"), (self.form[0], "user")]:
            with self.subTest(access=access):
                cookie = "Cookie: " + self.ask(port, login_wire()).headers[
                    "set-cookie"].split(";")[0]
                r = self.ask(port, request(
                    "POST", "/lvcgi/lv.py/PROPFIND/Server",
                    ["Depth: 0", "Content-Type: text/xml", cookie],
                    body.encode()))
                values = prop_values(multistatus(r)[1][0][1])
                self.assertEqual(values["site_access"], access)
        # A guest reads; changing the repository needs a session, so the
        # document is still there after the refused DELETE.
        for word, status in [("Lock", 401), ("DELETE", 401), ("Get", 200)]:
            with self.subTest(guest_command=word):
                r = self.ask(self.guest[0], request(
                    "GET", "/lvcgi/lv.py/%s/File-21" % word))
                self.assertEqual(r.status, status)
        # Anyone may sign up on a guest site, nobody on a site for users.
        body = ("<propertyupdate><set><prop><username>erin</username>"
                "<password>erin-pw</password><first_name>Erin</first_name>"
                "</prop></set></propertyupdate>")
        for port, status in [(self.guest[0], 201), (self.form[0], 401)]:
            with self.subTest(sign_up_guest=port == self.guest[0]):
                r = self.ask(port, request(
                    "POST", "/lvcgi/lv.py/MKUSR", ["Content-Type: text/xml"],
                    body.encode()))
                self.assertEqual(r.status, status)
                r = self.ask(port, login_wire(username="erin", password="erin-pw"))
                self.assertEqual(r.status, 200 if status == 201 else 401)


class NtlmCheckTest(unittest.TestCase):
    """The server's NTLM check against the protocol documentation's
    examples (user "User", domain "Domain", password "Password")."""

    SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")
    V1_NT_RESPONSE = bytes.fromhex(
        "67c43011f30298a2ad35ece64f16331c44bdbed927841f94")
    V2_NT_PROOF = bytes.fromhex("68cd0ab851e51c96aabc927bebef6a1c")

    @staticmethod
    def v2_blob():
        pairs = b"".join(
            av_id.to_bytes(2, "little") + len(text.encode("utf-16-le"))
            .to_bytes(2, "little") + text.encode("utf-16-le")
            for av_id, text in [(2, "Domain"), (1, "Server")]) + bytes(4)
        return (b"\x01\x01" + bytes(6) + bytes(8) + b"\xaa" * 8 + bytes(4)
                + pairs + bytes(4))

    @staticmethod
    def authenticate(domain, user, nt_response, flags=0x1):
        texts = [b"", nt_response, domain.encode("utf-16-le"),
                 user.encode("utf-16-le"), b"", b""]
        header, payload, at = b"NTLMSSP\0\x03\0\0\0", b"", 64
        for text in texts:
            header += (len(text).to_bytes(2, "little") * 2
                       + at.to_bytes(4, "little"))
            payload += text
            at += len(text)
        return header + flags.to_bytes(4, "little") + payload

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        lvrepository.write(tmp.name, {"users": [
            {"username": "User", "password": "Password",
             "domain": "Domain"}]})
        self.front = lvhttpauth.Front(lvrepository.Repository(tmp.name),
                                      ["ntlm"])

    def test_published_responses(self):
        v2 = self.V2_NT_PROOF + self.v2_blob()
        cases = [("Domain", self.V1_NT_RESPONSE, self.SERVER_CHALLENGE, True),
                 ("", self.V1_NT_RESPONSE, self.SERVER_CHALLENGE, True),
                 ("Domain", v2, self.SERVER_CHALLENGE, True),
                 ("Domain", v2, bytes(8), False),
                 ("Domain", self.V1_NT_RESPONSE, bytes(8), False),
                 ("DOMAIN", v2, self.SERVER_CHALLENGE, False),
                 ("Other", self.V1_NT_RESPONSE, self.SERVER_CHALLENGE, False),
                 ("Domain", v2[:-1] + b"\1", self.SERVER_CHALLENGE, False),
                 ("Domain", self.V1_NT_RESPONSE[:16], self.SERVER_CHALLENGE,
                  False)]
        for domain, response, challenge, accepted in cases:
            with self.subTest(domain=domain, length=len(response),
                              challenge=challenge.hex(), accepted=accepted):
                user = self.front.ntlm_user(
                    self.authenticate(domain, "User", response), challenge)
                self.assertEqual(user is not None, accepted)

    def test_hostile_messages_are_refused(self):
        good = self.authenticate("Domain", "User", self.V1_NT_RESPONSE)
        beyond = bytearray(good)
        beyond[24:28] = (len(good)).to_bytes(4, "little")
        for message in [good[:n] for n in (0, 12, 40, 63, 64, 70)] + [
                bytes(beyond)]:
            with self.subTest(length=len(message)):
                self.assertIsNone(self.front.ntlm_user(
                    message, self.SERVER_CHALLENGE))
        self.assertIsNone(self.front.ntlm_user(good, None))


class LoginOptionTest(unittest.TestCase):
    def test_refused_login_options(self):
        cases = [("form,basic", None), ("spnego", None), ("basic,basic", None),
                 ("", None), ("ntlm", os.devnull)]
        for logins, openssl_conf in cases:
            with self.subTest(logins=logins), \
                    tempfile.TemporaryDirectory() as tmp:
                env = dict(os.environ)
                if openssl_conf is not None:
                    env["OPENSSL_CONF"] = openssl_conf
                done = subprocess.run(
                    [sys.executable, os.path.join(HERE, "plvserver.py"), tmp,
                     "--logins", logins, "--max-seconds", "5"],
                    env=env, capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertNotIn(b"PORT", done.stdout)
                if openssl_conf is not None:
                    self.assertIn(b"openssl-legacy.cnf", done.stderr)


class SeedTest(unittest.TestCase):
    def test_defaults_numbering_and_disk_layout(self):
        seed = {"users": [{"username": "u1"}, {"username": "u2",
                                              "handle": "User-101"}],
                "items": [{"kind": "Collection", "name": "A",
                           "created": "2001-01-01T00:00:00Z",
                           "children": [{"kind": "File", "name": "d",
                                         "handle": "File-100",
                                         "versions": [{"content": "xyz"},
                                                      {"document": "d.txt"}]
                                         }]},
                          {"kind": "File", "name": "e.txt",
                           "owner": "u2"}]}
        with tempfile.TemporaryDirectory() as tmp:
            lvrepository.write(tmp, seed)
            repo = lvrepository.Repository(tmp)
            self.assertEqual(repo.root, "Collection-1")
            self.assertEqual(sorted(repo.users), ["User-101", "User-102"])
            first = repo.user_by_name("u1")["handle"]
            a = repo.items["Collection-103"]
            self.assertEqual((a["owner"], a["modified_by"], a["modified"]),
                             (first, first, "2001-01-01T00:00:00Z"))
            self.assertEqual(repo.items[repo.root]["children"],
                             ["Collection-103", "File-106"])
            d = repo.item("Document-100")
            self.assertEqual(d["parent"], "Collection-103")
            self.assertEqual([(v["handle"], v["document"], v["content_type"])
                              for v in d["versions"]],
                             [("v_Document-104", "d",
                               "application/octet-stream"),
                              ("v_Document-105", "d.txt", "text/plain")])
            self.assertEqual(d["preferred"], 2)
            self.assertEqual(repo.content(d["versions"][0]), b"xyz")
            self.assertEqual(repo.items["File-106"]["owner"], "User-101")
            self.assertEqual(repo.items["File-106"]["versions"], [])

    def test_refused_seeds(self):
        cases = [{"users": [{"username": "a", "handle": "User-3"},
                            {"username": "b", "handle": "User-3"}]},
                 {"items": [{"kind": "File", "name": "x", "owner": "zed"}]},
                 {"items": [{"kind": "Folder", "name": "x"}]},
                 {"items": [{"kind": "File", "name": "x",
                             "handle": "Collection-5"}]},
                 {"items": [{"kind": "File", "name": "x",
                             "handle": 'File-"x"-5'}]},
                 {"items": [{"kind": "File", "name": "x",
                             "handle": "File-5x"}]},
                 {"items": [{"kind": "File", "name": "x",
                             "children": [{"kind": "File", "name": "y"}]}]},
                 {"items": [{"kind": "File", "name": "x", "preferred": 2,
                             "versions": [{}]}]},
                 {"users": [{"username": "a", "password_state": "odd"}]},
                 {"root": "Collection-7", "items": [
                     {"kind": "Collection", "name": "x",
                      "handle": "Collection-7"}]}]
        for seed in cases:
            with self.subTest(seed=seed), tempfile.TemporaryDirectory() as tmp:
                with self.assertRaises(lvrepository.SeedError):
                    lvrepository.write(tmp, seed)

    def test_demo_sample_has_two_users_versions_and_properties(self):
        with open(os.path.join(HERE, "samples", "demo.json")) as f:
            seed = json.load(f)
        with tempfile.TemporaryDirectory() as tmp:
            lvrepository.write(tmp, seed)
            repo = lvrepository.Repository(tmp)
            self.assertEqual(sorted(u["username"] for u in repo.users.values()),
                             ["alice", "bob"])
            plan = repo.items["File-20"]
            self.assertEqual(len(plan["versions"]), 2)
            self.assertEqual(plan["preferred"], 2)
            self.assertEqual(repo.content(plan["versions"][1]),
                             b"Harbour bridge\n\n1. Survey (March)\n"
                             b"2. Design (May)\n")
            self.assertEqual(plan["properties"]["status"], "draft")
            self.assertEqual(repo.items["Workspace-12"]["owner"],
                             repo.user_by_name("bob")["handle"])


class LifetimeTest(unittest.TestCase):
    def test_stops_by_itself_and_on_terminate(self):
        with tempfile.TemporaryDirectory() as tmp:
            for seconds, terminate in [("0.5", False), ("60", True)]:
                with self.subTest(terminate=terminate):
                    proc = subprocess.Popen(
                        [sys.executable, os.path.join(HERE, "plvserver.py"),
                         tmp, "--max-seconds", seconds],
                        stdout=subprocess.PIPE)
                    line = proc.stdout.readline()
                    self.assertRegex(line, rb"^PORT \d+\n$")
                    if terminate:
                        proc.terminate()
                    try:
                        self.assertEqual(proc.wait(10), 0)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                        proc.stdout.close()

    def test_listens_on_the_port_given_and_refuses_a_taken_one(self):
        with tempfile.TemporaryDirectory() as tmp, \
                socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            done = subprocess.run(
                [sys.executable, os.path.join(HERE, "plvserver.py"), tmp,
                 "--port", str(port), "--max-seconds", "5"],
                capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 3)
            self.assertNotIn(b"PORT", done.stdout)
            self.assertIn(b"cannot listen on 127.0.0.1:%d" % port,
                          done.stderr)
            taken.close()
            proc, answered = start_server(tmp, tmp, "--port", str(port))
            stop_server(proc)
            self.assertEqual(answered, port)


if __name__ == "__main__":
    unittest.main()
