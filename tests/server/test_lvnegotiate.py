"""The Negotiate portal against a real KDC: a KDC of its own realm on a
loopback port, the portal's service key in a keytab, and python3-gssapi as
the browser's Kerberos."""

import base64
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from test_plvserver import Conn, header_values, request, start_server, stop_server

REALM = "PLV.TEST"
SERVICE = "HTTP/portal.sso.pelam.net"
TOOLS = ("/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Kdc:
    """krb5kdc on a free loopback port with its database under folder."""

    def __init__(self, folder):
        self.folder = folder
        port = free_port()
        self.env = dict(os.environ, KRB5_CONFIG=os.path.join(folder, "krb5.conf"),
                        KRB5_KDC_PROFILE=os.path.join(folder, "kdc.conf"), KRB5RCACHETYPE="none")
        with open(self.env["KRB5_CONFIG"], "w") as f:
            f.write("[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n"
                    " dns_canonicalize_hostname = false\n rdns = false\n udp_preference_limit = 1\n"
                    "[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (REALM, REALM, port))
        with open(self.env["KRB5_KDC_PROFILE"], "w") as f:
            f.write("[kdcdefaults]\n kdc_listen = 127.0.0.1:%d\n kdc_tcp_listen = 127.0.0.1:%d\n"
                    "[realms]\n %s = {\n  database_name = %s/principal\n  key_stash_file = %s/stash\n }\n"
                    % (port, port, REALM, folder, folder))
        subprocess.run(["/usr/sbin/kdb5_util", "-r", REALM, "create", "-s", "-P", "test-master-key"],
                       env=self.env, check=True, capture_output=True)
        self.proc = subprocess.Popen(["/usr/sbin/krb5kdc", "-n", "-r", REALM], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the KDC did not start")
                time.sleep(0.02)

    def admin(self, query):
        out = subprocess.run(["/usr/sbin/kadmin.local", "-r", REALM, "-q", query], env=self.env,
                             capture_output=True, text=True, check=True)
        if " while " in out.stderr:
            raise RuntimeError(out.stderr)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


@unittest.skipUnless(all(os.access(t, os.X_OK) for t in TOOLS), "the Kerberos KDC is missing")
class RealmTest(unittest.TestCase):
    """A realm with alice and the SERVICE of the class, whose keys are in
    cls.keytab, and a seed with alice; the KDC's configuration is this
    process's (and its children's) while the class runs."""

    SERVICE = SERVICE

    @classmethod
    def setUpClass(cls):
        import gssapi
        cls.gssapi = gssapi
        cls.tmp = tempfile.mkdtemp(prefix="plvsso-")
        cls.kdc = Kdc(cls.tmp)
        cls.kdc.admin("addprinc -pw alice-secret alice")
        cls.kdc.admin("addprinc -randkey " + cls.SERVICE)
        cls.keytab = os.path.join(cls.tmp, "service.keytab")
        cls.kdc.admin("ktadd -k %s %s" % (cls.keytab, cls.SERVICE))
        cls.saved = {k: os.environ.get(k) for k in cls.kdc.env}
        os.environ.update(cls.kdc.env)
        cls.seed = os.path.join(cls.tmp, "seed.json")
        with open(cls.seed, "w") as f:
            f.write('{"users": [{"username": "alice", "password": "pw", "handle": "User-5"}]}')
        os.makedirs(os.path.join(cls.tmp, "files"))
        cls.servers = {}
        cls.start_servers()

    @classmethod
    def tearDownClass(cls):
        for proc, _ in cls.servers.values():
            stop_server(proc)
        cls.kdc.stop()
        for key, value in cls.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        shutil.rmtree(cls.tmp)

    def credentials(self):
        name = self.gssapi.Name("alice@" + REALM, self.gssapi.NameType.user)
        return self.gssapi.raw.acquire_cred_with_password(name, b"alice-secret", usage="initiate").creds


class NegotiatePortalTest(RealmTest):
    @classmethod
    def start_servers(cls):
        seed = cls.seed
        for forge in (False, True):
            args = ["--seed", seed, "--repository", os.path.join(cls.tmp, "repo-%d" % forge),
                    "--negotiate-keytab", cls.keytab] + (["--negotiate-forge"] if forge else [])
            cls.servers[forge] = start_server(cls.tmp, os.path.join(cls.tmp, "files"), *args)
            os.remove(os.path.join(cls.tmp, "port"))

    def exchange(self, port, host, method, path, headers=(), body=None):
        conn = Conn(port)
        try:
            data = request(method, path, list(headers), body).replace(
                b"Host: 127.0.0.1", ("Host: %s:%d" % (host, port)).encode())
            conn.send(data)
            return conn.reply()
        finally:
            conn.close()

    def sign_in(self, forge):
        """The client's context and the portal's answer to its token."""
        _, port = self.servers[forge]
        target = self.gssapi.Name("HTTP@portal.sso.pelam.net", self.gssapi.NameType.hostbased_service)
        client = self.gssapi.SecurityContext(name=target, creds=self.credentials(), usage="initiate",
                                             mech=self.gssapi.MechType.kerberos,
                                             flags=self.gssapi.RequirementFlag.mutual_authentication)
        token = base64.b64encode(client.step()).decode()
        reply = self.exchange(port, "portal.sso.pelam.net", "GET",
                              "/sso/signin?target=http%3A%2F%2Fdocs.sso.pelam.net%2F",
                              ["Authorization: Negotiate " + token])
        return client, reply

    def test_a_login_walks_through_the_portal_and_passes_with_its_cookie(self):
        _, port = self.servers[False]
        login = b"<authorization><username>x</username><password></password><domain></domain></authorization>"
        page = self.exchange(port, "docs.sso.pelam.net", "POST", "/lvcgi/lv.py/Login", body=login)
        self.assertEqual(page.status, 200)
        self.assertNotIn("lumavault-handle", page.headers)
        self.assertIn(b'NAME="AUTOSUBMIT"', page.body)
        self.assertIn(b'NAME="SMPostPreserve"', page.body)
        self.assertIn(('ACTION="http://portal.sso.pelam.net:%d/sso/validate"' % port).encode(), page.body)
        self.assertIn(('VALUE="http://docs.sso.pelam.net:%d/"' % port).encode(), page.body)

        target = "http://docs.sso.pelam.net:%d/" % port
        form = ("SMPostPreserve=preserved&TARGET=" + urllib.parse.quote(target, safe="")).encode()
        valid = self.exchange(port, "portal.sso.pelam.net", "POST", "/sso/validate",
                              ["Content-Type: application/x-www-form-urlencoded"], form)
        self.assertEqual(valid.status, 200)
        self.assertIn(b"<title>Pelam Sign-On</title>", valid.body)
        self.assertIn(('<meta name="target" content="%s">' % target).encode(), valid.body)
        self.assertIn(b'onload="redirect();"', valid.body)

        bare = self.exchange(port, "portal.sso.pelam.net", "GET", "/sso/signin?target=x")
        self.assertEqual((bare.status, bare.headers.get("www-authenticate")), (401, "Negotiate"))

        client, signed = self.sign_in(False)
        self.assertEqual(signed.status, 302)
        self.assertEqual(signed.headers["location"],
                         "http://portal.sso.pelam.net:%d/sso/return?target=http%%3A%%2F%%2Fdocs.sso.pelam.net%%2F"
                         % port)
        scheme, _, final = signed.headers["www-authenticate"].partition(" ")
        self.assertEqual(scheme, "Negotiate")
        client.step(base64.b64decode(final))
        self.assertTrue(client.complete)
        cookie = signed.headers["set-cookie"].split(";")[0]
        self.assertTrue(cookie.startswith("PLVSSO="))

        back = self.exchange(port, "portal.sso.pelam.net", "GET",
                             "/sso/return?target=" + urllib.parse.quote(target, safe=""))
        self.assertIn(b"setTimeout(redirectUser, 500);", back.body)
        self.assertIn(("var protectedResource = '%s';" % target).encode(), back.body)

        # The cookie passes the Login as the client the portal signed on,
        # whatever the body says; a made-up one does not.
        passed = self.exchange(port, "docs.sso.pelam.net", "POST", "/lvcgi/lv.py/Login", ["Cookie: " + cookie], login)
        self.assertEqual(passed.status, 200)
        self.assertEqual(passed.headers["lumavault-handle"], "User-5")
        made_up = self.exchange(port, "docs.sso.pelam.net", "POST", "/lvcgi/lv.py/Login",
                                ["Cookie: PLVSSO=0123"], login)
        self.assertIn(b'NAME="AUTOSUBMIT"', made_up.body)

    def test_a_token_the_portal_cannot_accept_is_refused(self):
        _, port = self.servers[False]
        reply = self.exchange(port, "portal.sso.pelam.net", "GET", "/sso/signin?target=x",
                              ["Authorization: Negotiate " + base64.b64encode(b"not a token").decode()])
        self.assertEqual(reply.status, 403)
        self.assertNotIn("set-cookie", reply.headers)

    def test_a_forged_final_token_fails_the_clients_check(self):
        client, signed = self.sign_in(True)
        self.assertEqual(signed.status, 302)
        final = base64.b64decode(signed.headers["www-authenticate"].partition(" ")[2])
        with self.assertRaises(self.gssapi.exceptions.GSSError):
            client.step(final)
        self.assertFalse(client.complete)


class KerberosLoginTest(RealmTest):
    """The scheme word Kerberos with raw Kerberos tokens before Login and,
    through the challenge switch, before a command."""

    SERVICE = "HTTP/127.0.0.1"

    @classmethod
    def start_servers(cls):
        for logins in ("kerberos", "ntlm,kerberos"):
            args = ["--seed", cls.seed, "--repository", os.path.join(cls.tmp, "repo-" + logins),
                    "--logins", logins, "--kerberos-keytab", cls.keytab]
            cls.servers[logins] = start_server(cls.tmp, os.path.join(cls.tmp, "files"), *args)
            os.remove(os.path.join(cls.tmp, "port"))

    def client(self, mech=None, flags=()):
        target = self.gssapi.Name("HTTP@127.0.0.1", self.gssapi.NameType.hostbased_service)
        mutual = self.gssapi.RequirementFlag.mutual_authentication
        return self.gssapi.SecurityContext(name=target, creds=self.credentials(), usage="initiate",
                                           mech=mech or self.gssapi.MechType.kerberos,
                                           flags=[mutual] + list(flags))

    def login(self, conn, token):
        login = b"<authorization><username>alice</username><password>pw</password><domain>Lumavault</domain></authorization>"
        conn.send(request("POST", "/lvcgi/lv.py/Login",
                          ["Content-Type: text/xml", "Authorization: Kerberos " + base64.b64encode(token).decode()],
                          login))
        return conn.reply()

    def conn(self, logins):
        conn = Conn(self.servers[logins][1])
        self.addCleanup(conn.close)
        return conn

    def test_the_offer_and_a_plain_login_with_the_mutual_token(self):
        bare = self.conn("ntlm,kerberos")
        bare.send(request("POST", "/lvcgi/lv.py/Login", ["Content-Type: text/xml"], b"<authorization/>"))
        offer = bare.reply()
        self.assertEqual(offer.status, 401)
        self.assertEqual(header_values(offer, "www-authenticate"), ["Kerberos", "NTLM"])
        client = self.client()
        reply = self.login(self.conn("kerberos"), client.step())
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["lumavault-handle"], "User-5")
        scheme, _, final = reply.headers["www-authenticate"].partition(" ")
        self.assertEqual(scheme, "Kerberos")
        client.step(base64.b64decode(final))
        self.assertTrue(client.complete)

    def test_a_dce_style_login_takes_a_second_request_on_the_connection(self):
        client = self.client(flags=[self.gssapi.RequirementFlag.dce_style])
        conn = self.conn("kerberos")
        first = self.login(conn, client.step())
        self.assertEqual(first.status, 401)
        self.assertNotIn("lumavault-handle", first.headers)
        scheme, _, reply = first.headers["www-authenticate"].partition(" ")
        self.assertEqual(scheme, "Kerberos")
        last = client.step(base64.b64decode(reply))
        self.assertTrue(client.complete)
        passed = self.login(conn, last)
        self.assertEqual(passed.status, 200)
        self.assertEqual(passed.headers["lumavault-handle"], "User-5")

    def test_broken_tokens_are_refused(self):
        altered = bytearray(self.client().step())
        altered[len(altered) // 2] ^= 0x5A
        for token in (bytes(altered), b"not a token", b""):
            with self.subTest(token=token[:8]):
                reply = self.login(self.conn("kerberos"), token)
                self.assertEqual(reply.status, 401)
                self.assertEqual(reply.headers["www-authenticate"], "Kerberos")

    def test_a_command_behind_the_challenge_switch(self):
        conn = self.conn("kerberos")
        fault = "X-Plv-Fault: challenge=PROPFIND:kerberos"
        conn.send(request("POST", "/lvcgi/lv.py/PROPFIND", [fault, "Depth: 0"], b""))
        self.assertEqual(conn.reply().headers["www-authenticate"], "Kerberos")
        token = base64.b64encode(self.client().step()).decode()
        conn.send(request("POST", "/lvcgi/lv.py/PROPFIND", [fault, "Depth: 0", "Authorization: Kerberos " + token],
                          b""))
        passed = conn.reply()
        # Past the front end, the command itself wants a session.
        self.assertEqual(passed.headers["lumavault-error"], "Lumavault session has expired, please login again.")
        self.assertTrue(passed.headers["www-authenticate"].startswith("Kerberos "))


if __name__ == "__main__":
    unittest.main()
