"""Wire checks of the emulated server's TLS listener, over real TLS."""

import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

import lvtestca

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = "docs.plv.test"


def start(tmp, *args):
    """A server on the folder tmp/served with a TLS listener, its plain
    and TLS ports."""
    served = os.path.join(tmp, "served")
    os.makedirs(served, exist_ok=True)
    ports = [os.path.join(tmp, n) for n in ("port", "tls-port")]
    proc = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "plvserver.py"), served,
         "--port-file", ports[0], "--tls-port-file", ports[1],
         "--tls-cert", os.path.join(tmp, "ca", "server.pem"),
         "--tls-key", os.path.join(tmp, "ca", "server.key"),
         "--log-file", os.path.join(tmp, "log"), "--max-seconds", "300"]
        + list(args), stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not os.path.exists(ports[0]):
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            proc.wait()
            raise RuntimeError("server did not start")
        time.sleep(0.05)
    numbers = []
    for path in ports:
        with open(path) as f:
            numbers.append(int(f.read()))
    return proc, numbers[0], numbers[1]


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def log_entries(tmp):
    with open(os.path.join(tmp, "log")) as f:
        return [json.loads(line) for line in f if line.strip()]


def get(sock, path, host=HOST):
    sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                  % (path, host)).encode())
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return data
        data += piece


class TlsListenerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="plvtls-")
        lvtestca.make(os.path.join(cls.tmp, "ca"), [HOST])
        cls.proc, cls.port, cls.tls_port = start(cls.tmp)
        with open(os.path.join(cls.tmp, "served", "page.txt"), "wb") as f:
            f.write(b"over tls\n")

    @classmethod
    def tearDownClass(cls):
        stop(cls.proc)
        subprocess.run(["rm", "-rf", cls.tmp])

    def client(self, **kwargs):
        context = ssl.create_default_context(
            cafile=os.path.join(self.tmp, "ca", "ca.pem"))
        raw = socket.create_connection(("127.0.0.2", self.tls_port), 5)
        return context.wrap_socket(raw, **kwargs)

    def test_serves_the_folder_to_a_client_that_checks_the_certificate(self):
        for name in (HOST, "127.0.0.2"):
            with self.subTest(name=name), self.client(
                    server_hostname=name) as sock:
                self.assertEqual(sock.version()[:4], "TLSv")
                reply = get(sock, "/page.txt?checked", name)
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 "))
                self.assertTrue(reply.endswith(b"\r\n\r\nover tls\n"))
        entries = [e for e in log_entries(self.tmp)
                   if e["request_line"].startswith("GET /page.txt?checked")]
        self.assertEqual(len(entries), 2)
        self.assertTrue(all(e.get("tls") for e in entries))

    def test_other_names_fail_the_check(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.client(server_hostname="other.plv.test")

    def test_plain_listener_stays_plain_and_a_broken_handshake_harms_nothing(self):
        with socket.create_connection(("127.0.0.2", self.tls_port), 5) as s:
            s.sendall(b"GET /page.txt?plain HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertNotIn(b"over tls", s.recv(65536))
        with socket.create_connection(("127.0.0.1", self.port), 5) as s:
            reply = get(s, "/page.txt?plain", "127.0.0.1")
            self.assertTrue(reply.endswith(b"\r\n\r\nover tls\n"))
        plain = [e for e in log_entries(self.tmp)
                 if e["request_line"].startswith("GET /page.txt?plain")]
        self.assertEqual([e.get("tls") for e in plain], [None])
        with self.client(server_hostname=HOST) as sock:
            self.assertTrue(get(sock, "/page.txt").endswith(b"over tls\n"))


class TlsOptionTest(unittest.TestCase):
    def test_refused_tls_options(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [(["--tls-cert", os.path.join(tmp, "none.pem")], 2),
                     (["--tls-cert", os.path.join(tmp, "none.pem"),
                       "--tls-key", os.path.join(tmp, "none.key")], 3)]
            for args, code in cases:
                with self.subTest(args=args):
                    done = subprocess.run(
                        [sys.executable, os.path.join(HERE, "plvserver.py"),
                         tmp, "--max-seconds", "5"] + args,
                        capture_output=True, timeout=30)
                    self.assertEqual(done.returncode, code)
                    self.assertNotIn(b"PORT", done.stdout)


if __name__ == "__main__":
    unittest.main()
