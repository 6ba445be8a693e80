"""Self-tests of the PROPFIND bodies the item library posts: the
property-name request ("propname") and bodies in UTF-8 or in single-byte
text, told apart by the charset of the Content-Type; and the listing of
a group's members."""

import copy
import json
import os

import test_plvserver
from test_plvserver import (DECL, multistatus, prop_values, propfind_body,
                            restricted_body)

SEED = copy.deepcopy(test_plvserver.SEED)
SEED["items"][0]["children"].append(
    {"kind": "File", "name": "Größe 文書.txt", "handle": "File-38",
     "owner": "alice", "modified_by": "alice",
     "created": "2013-07-01T01:02:03Z", "modified": "2013-07-01T01:02:03Z",
     "properties": {"status": "draft"},
     "versions": [{"document": "size.txt", "content": "abc",
                   "content_type": "text/plain", "comment": "",
                   "owner": "alice", "date": "2013-07-01T01:02:03Z"}]})
SEED["items"][0]["children"].append(
    {"kind": "File", "name": "Maße.txt", "handle": "File-39",
     "owner": "alice", "modified_by": "alice",
     "created": "2013-07-01T01:02:03Z", "modified": "2013-07-01T01:02:03Z",
     "versions": []})
PROPNAME_BODY = DECL + "<propfind>\r\n\t<propname/>\r\n</propfind>\r\n"


class PropertyNameTest(test_plvserver.RepositoryTest):
    seed = SEED

    def post(self, target, body, depth="0", content_type="text/xml"):
        return self.command("POST", "PROPFIND", target,
                            headers=["Content-Type: " + content_type,
                                     "Depth: " + depth],
                            body=body)

    def names(self, target, depth="0"):
        r = self.post(target, PROPNAME_BODY.encode(), depth)
        self.assertEqual(r.status, 207)
        out = []
        for handle, prop in multistatus(r)[1]:
            self.assertTrue(all(len(p) == 0 and not (p.text or "").strip()
                                for p in prop), "names are empty elements")
            out.append((handle, [p.tag for p in prop]))
        return out

    def test_propname_names_the_properties_each_object_has(self):
        self.assertEqual(self.names("File-20"), [(
            "File-20",
            ["displayname", "creationdate", "getlastmodified", "entityowner",
             "modified_by", "parents", "paths_to_root", "client_data",
             "lockdiscovery", "highest_version_used", "versions", "document",
             "getcontentlength", "getcontenttype"])])
        self.assertEqual(self.names("Collection-13"), [(
            "Collection-13",
            ["displayname", "creationdate", "getlastmodified", "entityowner",
             "modified_by", "parents", "paths_to_root", "memberlength"])])
        # A folder's own properties come after the common ones; Depth 1
        # names its members' as well.
        listed = self.names("Collection-12", "1")
        self.assertEqual([h for h, _ in listed],
                         ["Collection-12", "File-20", "File-21",
                          "Collection-13", "File-38", "File-39"])
        self.assertEqual(listed[0][1][-3:],
                         ["memberlength", "isassociatedcollection", "summary"])
        self.assertEqual(listed[4][1][-1], "status")
        site = self.names("Server")[0][1]
        self.assertIn("site_access", site)

    def test_a_propname_that_is_not_empty_is_refused(self):
        for body in ("<propfind><propname>x</propname></propfind>",
                     "<propfind><propname><a/></propname></propfind>",
                     "<propfind><propname/><prop/></propfind>"):
            self.assertEqual(self.post("File-20", body.encode()).status, 400,
                             body)

    def test_a_body_is_read_in_its_charset_else_as_utf8_or_one_character_a_byte(self):
        wide = restricted_body(["displayname"], "Größe 文書.txt")
        narrow = restricted_body(["displayname"], "Maße.txt")
        cases = [
            ("UTF-8 said", wide.encode("utf-8"), "text/xml; charset=UTF-8",
             ["File-38"]),
            ("UTF-8 said quoted", wide.encode("utf-8"),
             'text/xml; charset="utf-8"', ["File-38"]),
            ("UTF-8 unsaid is XML's own default", wide.encode("utf-8"),
             "text/xml", ["File-38"]),
            ("single-byte text", narrow.encode("latin-1"), "text/xml",
             ["File-39"]),
            ("the same name in UTF-8", narrow.encode("utf-8"),
             "text/xml; charset=UTF-8", ["File-39"]),
        ]
        for case, data, content_type, handles in cases:
            r = self.post("Collection-12", data, "1", content_type)
            self.assertEqual(r.status, 207, case)
            self.assertEqual([h for h, _ in multistatus(r)[1]], handles, case)

    def test_a_body_not_in_its_charset_is_refused(self):
        body = restricted_body(["displayname"], "Maße.txt").encode("latin-1")
        r = self.post("Collection-12", body, "1", "text/xml; charset=UTF-8")
        self.assertEqual(r.status, 400)


class GroupListingTest(test_plvserver.RepositoryTest):
    with open(os.path.join(test_plvserver.HERE, "samples", "kinds.json")) as f:
        seed = json.load(f)

    def session(self, username, password, domain):
        return super().session(username, username + "-demo", "Lumavault")

    def test_a_group_answers_itself_and_its_members_below_depth_0(self):
        body = propfind_body(["displayname", "username", "parents"]).encode()
        for depth, expected in (("0", ["Group-8"]),
                                ("1", ["Group-8", "User-5", "User-6"])):
            r = self.command("POST", "PROPFIND", "Group-8",
                             headers=["Content-Type: text/xml",
                                      "Depth: " + depth], body=body)
            self.assertEqual(r.status, 207)
            answers = multistatus(r)[1]
            self.assertEqual([h for h, _ in answers], expected, depth)
        members = {h: prop_values(p) for h, p in answers[1:]}
        self.assertEqual(members["User-5"], {"displayname": "Alice Archer",
                                             "username": "alice",
                                             "parents": "Group-8"})
        # A group among the members is one as well.
        r = self.command("POST", "PROPFIND", "Group-9",
                         headers=["Content-Type: text/xml", "Depth: 1"],
                         body=body)
        self.assertEqual([h for h, _ in multistatus(r)[1]],
                         ["Group-9", "Group-8", "User-7"])


if __name__ == "__main__":
    import unittest
    unittest.main()
