"""Wire checks of the emulated server's TLS listener and its SiteMinder
front end, over real TLS."""

import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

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


def exchange(sock, method, path, host=HOST, headers=(), body=b""):
    """Status, header pairs (names in lower case) and body of one request
    on a keep-alive TLS connection."""
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: %s" % host,
             "Content-Length: %d" % len(body)] + list(headers)
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    head, _, rest = data.partition(b"\r\n\r\n")
    status_line, *header_lines = head.decode("latin-1").split("\r\n")
    pairs = [(n.strip().lower(), v.strip()) for n, _, v in
             (line.partition(":") for line in header_lines)]
    length = int(dict(pairs).get("content-length", "0"))
    while len(rest) < length:
        rest += sock.recv(65536)
    return int(status_line.split(" ")[1]), pairs, rest


def get(sock, path, host=HOST):
    sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                  % (path, host)).encode())
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return data
        data += piece


class ClientCertificateTest(unittest.TestCase):
    """The listener asks for client certificates of the test authority:
    a required one refuses a client without, an optional one lets it in;
    the certificate shown is in the log."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="plvtlsclient-")
        lvtestca.make(os.path.join(cls.tmp, "ca"), [HOST])

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.tmp])

    def fetch(self, port, certificate):
        context = ssl.create_default_context(
            cafile=os.path.join(self.tmp, "ca", "ca.pem"))
        if certificate:
            context.load_cert_chain(os.path.join(self.tmp, "ca", "client.pem"),
                                    os.path.join(self.tmp, "ca", "client.key"))
        raw = socket.create_connection(("127.0.0.2", port), 5)
        with context.wrap_socket(raw, server_hostname=HOST) as sock:
            return get(sock, "/page.txt?client=%d" % certificate)

    def test_required_and_optional_certificates(self):
        ca = os.path.join(self.tmp, "ca", "ca.pem")
        for mode, admitted in (("required", (True,)),
                               ("optional", (True, False))):
            with self.subTest(mode=mode):
                proc, _, tls_port = start(self.tmp, "--tls-client-ca", ca,
                                          "--tls-client-certs", mode)
                try:
                    with open(os.path.join(self.tmp, "served", "page.txt"),
                              "wb") as f:
                        f.write(b"for clients\n")
                    for certificate in admitted:
                        reply = self.fetch(tls_port, certificate)
                        self.assertTrue(reply.endswith(b"for clients\n"))
                    if mode == "required":
                        # The refusal may show at the handshake or at the
                        # first read (TLS 1.3 sends it after).
                        with self.assertRaises((ssl.SSLError, OSError)):
                            if self.fetch(tls_port, False) == b"":
                                raise OSError("closed without a reply")
                    shown = {e["request_line"]: e.get("client_cert")
                             for e in log_entries(self.tmp)
                             if "?client=" in e["request_line"]}
                    self.assertEqual(
                        shown.get("GET /page.txt?client=1 HTTP/1.1"),
                        "Plv Test Client")
                    if mode == "optional":
                        self.assertIsNone(
                            shown.get("GET /page.txt?client=0 HTTP/1.1"))
                        self.assertIn("GET /page.txt?client=0 HTTP/1.1", shown)
                    else:
                        self.assertNotIn("GET /page.txt?client=0 HTTP/1.1",
                                         shown)
                finally:
                    stop(proc)
                    # The next server writes its own ports and log.
                    for name in ("port", "tls-port", "log"):
                        os.remove(os.path.join(self.tmp, name))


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


SEED = {"users": [{"username": "alice", "password": "pw",
                    "handle": "User-5"},
                   {"username": "old", "password": "pw",
                    "password_state": "expired"}]}


class SiteMinderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="plvsm-")
        lvtestca.make(os.path.join(cls.tmp, "ca"), [HOST, "login.plv.test"])
        seed = os.path.join(cls.tmp, "seed.json")
        with open(seed, "w") as f:
            json.dump(SEED, f)
        cls.proc, cls.port, cls.tls_port = start(
            cls.tmp, "--seed", seed, "--siteminder", "login.plv.test")

    @classmethod
    def tearDownClass(cls):
        stop(cls.proc)
        subprocess.run(["rm", "-rf", cls.tmp])

    def connect(self):
        context = ssl.create_default_context(
            cafile=os.path.join(self.tmp, "ca", "ca.pem"))
        raw = socket.create_connection(("127.0.0.2", self.tls_port), 5)
        return context.wrap_socket(raw, server_hostname=HOST)

    def login_url(self):
        return "https://login.plv.test:%d/siteminderagent/forms/login.fcc" % (
            self.tls_port)

    def post_login(self, sock, user, password, fault=None):
        body = urllib.parse.urlencode({"TARGET": "https://%s:%d/" % (
            HOST, self.tls_port), "USER": user, "PASSWORD": password,
            "LOGIN": "Sign in"}).encode()
        headers = ["X-Plv-Fault: %s" % fault] if fault else []
        return exchange(sock, "POST", "/siteminderagent/forms/login.fcc",
                        "login.plv.test:%d" % self.tls_port, headers, body)

    def test_challenge_then_login_form(self):
        with self.connect() as sock:
            status, headers, body = exchange(sock, "POST",
                                             "/lvcgi/lv.py/Login")
            self.assertEqual(status, 200)
            self.assertIn(("content-type", "text/html"), headers)
            for text in ('NAME="AUTOSUBMIT"', 'NAME="SMPostPreserve"',
                         'ACTION="%s"' % self.login_url(),
                         'NAME="TARGET" VALUE="https://%s/"' % HOST):
                self.assertIn(text.encode(), body)
            self.assertLess(body.index(b'NAME="AUTOSUBMIT"'),
                            body.index(b'NAME="SMPostPreserve"'))
            status, _, form = exchange(
                sock, "POST", "/siteminderagent/forms/login.fcc",
                body=b"SMPostPreserve=preserved&SMCHALLENGE=YES&TARGET=t")
            self.assertEqual(status, 200)
            for text in (b'NAME="login"', b'ACTION="login.fcc"',
                         b'NAME="TARGET" VALUE="t"', b'type="text" NAME="USER"',
                         b'type="password" NAME="PASSWORD"'):
                self.assertIn(text, form)

    def test_login_answers(self):
        reason = self.login_url() + "?SMAUTHREASON=%s"
        cases = [("nobody", "pw", None, reason % 6),
                 ("alice", "wrong", None, "errors/erroract"),
                 ("old", "pw", None, reason % 19),
                 ("alice", "pw", "smreason=24", reason % 24)]
        for user, password, fault, location in cases:
            with self.subTest(user=user, fault=fault), self.connect() as sock:
                status, headers, _ = self.post_login(sock, user, password,
                                                     fault)
                self.assertEqual(status, 302)
                self.assertIn(("content-type", "magnus-internal/fcc"),
                              headers)
                self.assertIn(("location", location), headers)
                cookies = [v for n, v in headers if n == "set-cookie"]
                self.assertEqual([c.startswith("FORMCRED=") for c in cookies],
                                 [True])

    def test_session_cookie_opens_the_server(self):
        with self.connect() as sock:
            status, headers, _ = self.post_login(sock, "alice", "pw")
            self.assertEqual(status, 302)
            self.assertIn(("location", "https://%s:%d/" % (
                HOST, self.tls_port)), headers)
            session = [v.split(";")[0] for n, v in headers
                       if n == "set-cookie" and v.startswith("SMSESSION=")]
            self.assertEqual(len(session), 1)
            status, headers, _ = exchange(
                sock, "POST", "/lvcgi/lv.py/Login",
                headers=["Cookie: " + session[0]],
                body=b"<authorization><username>x</username><password>"
                     b"</password><domain>Lumavault</domain></authorization>")
            self.assertEqual(status, 200)
            self.assertIn(("lumavault-handle", "User-5"), headers)
            status, headers, body = exchange(
                sock, "POST", "/lvcgi/lv.py/Login",
                headers=["Cookie: SMSESSION=forged"])
            self.assertEqual(status, 200)
            self.assertIn(b'NAME="AUTOSUBMIT"', body)
            self.assertNotIn("lumavault-handle", dict(headers))
        entries = [e for e in log_entries(self.tmp)
                   if "login.fcc" in e["request_line"]]
        self.assertTrue(all(e["tls"] for e in entries))


class TlsOptionTest(unittest.TestCase):
    def test_refused_tls_options(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [(["--tls-cert", os.path.join(tmp, "none.pem")], 2),
                     (["--tls-cert", os.path.join(tmp, "none.pem"),
                       "--tls-key", os.path.join(tmp, "none.key")], 3),
                     (["--siteminder", "login.plv.test"], 2)]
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
