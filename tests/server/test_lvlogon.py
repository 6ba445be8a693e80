"""Self-tests of the lock-out after wrong passwords and of the
administrator's configuration document."""

import test_plvserver
from test_plvserver import login_body, request

ADMIN_DOCUMENT = ("<cfg><configurations><configuration id=\"Size\" "
                  "type=\"integer\"><value>4</value></configuration>"
                  "</configurations></cfg>")


class LogonTest(test_plvserver.RepositoryTest):
    seed = dict(test_plvserver.SEED,
                admin_config={"document": ADMIN_DOCUMENT})

    def login(self, username, password, domain="Lumavault"):
        return self.ask(request("POST", "/lvcgi/lv.py/Login",
                                ["Content-Type: text/xml"],
                                login_body(username, password, domain)))

    def test_three_wrong_passwords_lock_the_user_out(self):
        # A login that passes ends a run of wrong passwords.
        for _ in range(2):
            self.assertEqual(self.login("alice", "wrong").status, 401)
        self.assertEqual(self.login("alice", "secret").status, 200)
        for _ in range(3):
            r = self.login("alice", "wrong")
            self.assertEqual((r.status, r.headers["lumavault-error"]),
                             (401, "Login failed 2"))
        for password in ("secret", "wrong"):
            r = self.login("alice", password)
            self.assertEqual((r.status, r.headers["lumavault-error"]),
                             (500, "Too many failed logins."))
        # Another user, and an unknown one, are not locked.
        self.assertEqual(self.login("bob", "b0b", "Corp").status, 200)
        self.assertEqual(self.login("nobody", "x").status, 401)
        # A restarted server forgets it.
        test_plvserver.stop_server(self.proc)
        self.start()
        self.assertEqual(self.login("alice", "secret").status, 200)

    def test_a_user_that_mkusr_made_logs_on(self):
        body = ("<propertyupdate><set><prop><username>dora</username>"
                "<password>dora-pw</password><first_name>Dora</first_name>"
                "</prop></set></propertyupdate>")
        r = self.command("POST", "MKUSR", headers=["Content-Type: text/xml"],
                         body=body.encode())
        self.assertEqual(r.status, 201)
        self.assertEqual(self.login("dora", "dora-pw").status, 200)
        self.assertEqual(self.login("dora", "wrong").status, 401)
        self.assertEqual(self.login("dora", "dora-pw", "Corp").status, 401)

    def test_the_administrators_document_under_any_base(self):
        for path in ("/LVClientAdminCfg.xml", "/lvcgi/LVClientAdminCfg.xml"):
            with self.subTest(path=path):
                r = self.ask(request("GET", path))
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["content-type"], "text/xml")
                self.assertEqual(r.body.decode(), ADMIN_DOCUMENT)
        self.assertEqual(self.ask(request("GET", "/Other.xml")).status, 404)


class NoAdminDocumentTest(test_plvserver.RepositoryTest):
    def test_a_server_without_one_answers_404(self):
        self.assertEqual(
            self.ask(request("GET", "/LVClientAdminCfg.xml")).status, 404)
