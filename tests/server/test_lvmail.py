"""Self-tests of the mail messages of samples/mail.json as the non-file
download reads them: the names a propname body lists, the MAPI-typed
properties found whatever case a tag's digits have, and the parts."""

import os
import tempfile
import unittest
import xml.etree.ElementTree as ET

import test_plvserver
from test_plvserver import HERE, form_body, multistatus, prop_values, propfind_body

MAIL = os.path.join(HERE, "samples", "mail.json")
PROPNAME = "<propfind>\r\n\t<propname/>\r\n</propfind>\r\n"


class MailTest(test_plvserver.RepositoryTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", MAIL)
        self.alice = self.session("alice", "alice-demo", "Lumavault")

    def propfind(self, target, body):
        r = self.command("POST", "PROPFIND", target,
                         headers=["Content-Type: text/xml", "Depth: 0"],
                         body=body.encode())
        self.assertEqual(r.status, 207, r.body)
        return r

    def test_property_names_of_a_mail_message(self):
        [(handle, prop)] = multistatus(self.propfind("MailMessage-40",
                                                     PROPNAME))[1]
        self.assertEqual(handle, "MailMessage-40")
        names = [e.tag for e in prop]
        self.assertTrue(all(len(e) == 0 and not (e.text or "").strip()
                            for e in prop))
        for name in ("displayname", "mail_message_tree",
                     "body", "to", "xps_0x0037001f", "xpc_0x0e080003",
                     "xps_sender", "locale"):
            self.assertIn(name, names)
        # A file's names hold no mail tree.
        [(_, prop)] = multistatus(self.propfind("File-42", PROPNAME))[1]
        self.assertNotIn("mail_message_tree", [e.tag for e in prop])

    def test_typed_names_found_in_either_case(self):
        cases = [("xps_0x0037001F", "Harbour bridge: budget?"),
                 ("xps_0x0037001f", "Harbour bridge: budget?"),
                 ("XPC_0X0E080003", "2048")]
        for name, value in cases:
            with self.subTest(name=name):
                [(_, prop)] = multistatus(self.propfind(
                    "MailMessage-40", propfind_body([name])))[1]
                self.assertEqual(prop_values(prop), {name: value})
        # An ordinary property keeps its exact name.
        r = self.propfind("MailMessage-40", propfind_body(["BODY"]))
        self.assertEqual(multistatus(r, "404")[1][0][1][0].tag, "BODY")

    def test_parts_and_their_content(self):
        [(_, prop)] = multistatus(self.propfind(
            "MailMessage-60", propfind_body(["mail_message_tree"])))[1]
        parts = [(e.tag, e.find("lvref").get("handle"),
                  e.findtext("lvref/displayname"))
                 for e in prop.find("mail_message_tree")]
        self.assertEqual(parts, [
            ("attachment-document", "File-61", "..\\..\\evil.txt"),
            ("attachment-document", "File-62", "a/b.txt"),
            ("attachment-document", "File-63", "CON"),
            ("attachment-document", "File-64", "..")])
        self.assertEqual(self.get("File-42").body, b"item,amount\nsteel,100\n")

    def test_an_upload_into_the_message_adds_a_part_of_its_kind(self):
        before = len(multistatus(self.propfind(
            "MailMessage-60", propfind_body(["mail_message_tree"])))[1][0][1]
            .find("mail_message_tree"))
        for kind, tag in (("attachment", "attachment-document"),
                          ("nativemessage", "nativemessage")):
            with self.subTest(kind):
                body = form_body([("parent", "MailMessage-60")], "notes.txt",
                                 b"notes\n", boundary="BBBB")
                r = self.command("POST", "ApplyUpload", "MailMessage-60/" + kind,
                                 headers=["Content-Type: multipart/form-data; "
                                          "boundary=BBBB"], body=body)
                self.assertEqual(r.status, 201, r.body)
                handle = r.headers["lumavault-handle"]
                [(_, prop)] = multistatus(self.propfind(
                    "MailMessage-60", propfind_body(["mail_message_tree"])))[1]
                last = list(prop.find("mail_message_tree"))[-1]
                self.assertEqual((last.tag, last.find("lvref").get("handle"),
                                  last.findtext("lvref/displayname")),
                                 (tag, handle, "notes.txt"))
                self.assertEqual(self.get(handle).body, b"notes\n")
        self.assertEqual(len(prop.find("mail_message_tree")), before + 2)


if __name__ == "__main__":
    unittest.main()
