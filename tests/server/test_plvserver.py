"""Wire checks of the emulated document server, with raw sockets."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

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
        cls.port_file = os.path.join(cls.tmp.name, "port")
        cls.log_file = os.path.join(cls.tmp.name, "log.jsonl")
        cls.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "plvserver.py"), cls.root,
             "--port-file", cls.port_file, "--log-file", cls.log_file,
             "--max-seconds", "300"],
            stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(cls.port_file):
            if time.monotonic() > deadline or cls.proc.poll() is not None:
                cls.proc.kill()
                cls.proc.wait()
                raise RuntimeError("server did not start")
            time.sleep(0.05)
        with open(cls.port_file) as f:
            cls.port = int(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        try:
            cls.proc.wait(10)
        except subprocess.TimeoutExpired:
            cls.proc.kill()
            cls.proc.wait()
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
                 b"GET /note.txt HTTP/1.1\r\nX-Plv-Fault: midstall=-5\r\n\r\n"]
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


if __name__ == "__main__":
    unittest.main()
