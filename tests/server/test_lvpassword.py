"""Self-tests of the password rules, password changes, the users' password
expiry and the user-properties API."""

import xml.etree.ElementTree as ET

import test_plvserver
from test_plvserver import DECL, request

POLICY = {"minimum_password_length": 8, "must_contain_alpha": 1,
          "must_contain_numeric": 1, "may_reuse_current_password": 0,
          "may_use_username_variants": 0, "password_aging_interval": 90}


def seed_with(**extra):
    seed = dict(test_plvserver.SEED, password_policy=POLICY)
    seed["users"] = [dict(u, password_expiration="2027-01-31T00:00:00Z")
                     if u["username"] == "alice" else u
                     for u in test_plvserver.SEED["users"]]
    seed.update(extra)
    return seed


def change_body(password):
    return ("<propertyupdate><set><prop><password><![CDATA[%s]]></password>"
            "</prop></set></propertyupdate>" % password).encode()


class PasswordTest(test_plvserver.RepositoryTest):
    seed = seed_with()

    def login_with(self, username, password, new=None):
        extra = ("" if new is None else
                 "\t<newpassword><![CDATA[%s]]></newpassword>\r\n" % new)
        body = (DECL + "<authorization>\r\n\t<username><![CDATA[%s]]>"
                "</username>\r\n\t<password><![CDATA[%s]]></password>\r\n%s"
                "</authorization>\r\n" % (username, password, extra)).encode()
        return self.ask(request("POST", "/lvcgi/lv.py/Login",
                                ["Content-Type: text/xml"], body))

    def web(self, path, cookie=None, faults=None):
        lines = [cookie or self.alice]
        if faults:
            lines.append("X-Plv-Fault: " + faults)
        return self.ask(request("GET", "/lvweb/" + path, lines))

    def test_the_site_publishes_its_rules(self):
        r = self.command("POST", "PROPFIND", "Server",
                         headers=["Content-Type: text/xml", "Depth: 0"],
                         body=b"<propfind><prop><password_constraints/>"
                              b"<time_interval_for_inactive_sessions/>"
                              b"</prop></propfind>")
        self.assertEqual(r.status, 207)
        prop = ET.fromstring(r.body).find("response/propstat/prop")
        rules = {e.tag: e.text for e in prop.find("password_constraints")}
        self.assertEqual(rules, {
            "minimum_password_length": "8", "must_contain_alpha": "1",
            "must_contain_numeric": "1", "must_contain_punctuation": "0",
            "must_contain_mixed_case": "0", "may_reuse_current_password": "0",
            "may_use_username_variants": "0", "password_aging_interval": "90"})
        self.assertIsNotNone(prop.find("time_interval_for_inactive_sessions"))

    def test_only_the_rules_are_answered_without_a_session(self):
        # An expired password's change shows them before it has a session,
        # and a first map asks how the site logs on.
        cases = [("the rules", b"<password_constraints/>"
                  b"<time_interval_for_inactive_sessions/>", 207),
                 ("the rules and more", b"<password_constraints/><read_only/>",
                  401),
                 ("other properties", b"<read_only/>", 401),
                 ("how the site logs on", b"<read_only/><site_access/>"
                  b"<auto_login/><domains/>"
                  b"<time_interval_for_inactive_sessions/>", 207),
                 ("how it logs on and more", b"<auto_login/><summary/>",
                  401)]
        for name, props, status in cases:
            with self.subTest(name):
                r = self.ask(request(
                    "POST", "/lvcgi/lv.py/PROPFIND/Server",
                    ["Content-Type: text/xml", "Depth: 0"],
                    b"<propfind><prop>" + props + b"</prop></propfind>"))
                self.assertEqual(r.status, status)

    def test_a_new_password_must_pass_the_rules(self):
        # Alice changes hers by PROPPATCH, eve her expired one by Login.
        cases = [("too short", "ab1", "ab1"),
                 ("no digit", "abcdefghij", "abcdefghij"),
                 ("no letter", "1234567890", "1234567890"),
                 ("the user's name", "alice1234", "EVE123456")]
        for case, new, eves in cases:
            r = self.command("POST", "PROPPATCH", "User-5",
                             headers=["Content-Type: text/xml"],
                             body=change_body(new))
            self.assertEqual(r.status, 401, case)
            self.assertTrue(r.headers["lumavault-error"].startswith(
                "Failed password policy:"), case)
            r = self.login_with("eve", "e", eves)
            self.assertEqual(r.status, 401, case)
            self.assertTrue(r.headers["lumavault-error"].startswith(
                "Failed password policy:"), case)
        # The old passwords still work; a good new one replaces the old.
        self.assertEqual(self.login_with("alice", "secret").status, 200)
        r = self.command("POST", "PROPPATCH", "User-5",
                         headers=["Content-Type: text/xml"],
                         body=change_body("harbour2027"))
        self.assertEqual(r.status, 207, r.body)
        self.assertEqual(self.login_with("alice", "secret").status, 401)
        self.assertEqual(self.login_with("alice", "harbour2027").status, 200)
        # The current password, good as it is, may not come again.
        r = self.command("POST", "PROPPATCH", "User-5",
                         headers=["Content-Type: text/xml"],
                         body=change_body("harbour2027"))
        self.assertEqual(r.status, 401)
        self.assertEqual(self.login_with("eve", "e", "bridges2027").status,
                         200)

    def test_a_users_password_expiry(self):
        r = self.command("POST", "PROPFIND", "User-5",
                         headers=["Content-Type: text/xml", "Depth: 0"],
                         body=b"<propfind><prop><username/>"
                              b"<passwordExpiration/></prop></propfind>")
        self.assertEqual(r.status, 207, r.body)
        prop = ET.fromstring(r.body).find("response/propstat/prop")
        self.assertEqual(prop.findtext("username"), "alice")
        self.assertEqual(prop.findtext("passwordExpiration"),
                         "2027-01-31T00:00:00Z")

    def test_the_user_properties_of_both_apis(self):
        r = self.web("API2/User/properties")
        self.assertEqual(r.status, 200, r.body)
        root = ET.fromstring(r.body)
        self.assertEqual((root.tag, root.get("handle"), root.findtext("username"),
                          root.findtext("domain")),
                         ("object", "User-5", "alice", "Lumavault"))
        r = self.web("API2/User/properties", faults="api1=1")
        self.assertEqual(r.status, 302)
        location = r.headers["location"]
        self.assertTrue(location.endswith("/lvweb/API1/User-5/properties"),
                        location)
        r = self.web("API1/User-6/properties")
        self.assertEqual(ET.fromstring(r.body).findtext("username"), "bob")
        self.assertEqual(self.web("API2/User/properties",
                                  cookie="Cookie: VelinUser=none").status, 401)
        self.assertEqual(self.web("API1/User-99/properties").status, 404)

    def test_the_user_properties_after_hops(self):
        r = self.web("API2/User/properties", faults="user-hops=2")
        self.assertEqual(r.status, 302)
        self.assertTrue(r.headers["location"].endswith(
            "/lvweb/API2/User/properties?hop=1"), r.headers["location"])
        r = self.web("API2/User/properties?hop=1", faults="user-hops=2")
        self.assertTrue(r.headers["location"].endswith("?hop=2"))
        r = self.web("API2/User/properties?hop=2", faults="user-hops=2")
        self.assertEqual(r.status, 200, r.body)
        self.assertEqual(ET.fromstring(r.body).get("handle"), "User-5")
        # A user's item properties alone: a user is no item.
        r = self.command("POST", "PROPFIND", "User-5",
                         headers=["Content-Type: text/xml", "Depth: 0"],
                         body=b"<propfind><prop><displayname/></prop>"
                              b"</propfind>")
        self.assertEqual(r.status, 404)


if __name__ == "__main__":
    import unittest
    unittest.main()
