"""Self-tests of PROPFIND's depths, class scope, access-control lists and
404 propstats, on the seed samples/listing.json (a folder chain seven
levels deep, objects of custom classes, a document with several parents,
objects with access-control lists)."""

import json
import os

import test_plvserver
from test_plvserver import multistatus, prop_values, propfind_body

SEED_FILE = os.path.join(test_plvserver.HERE, "samples", "listing.json")
with open(SEED_FILE) as f:
    LISTING_SEED = json.load(f)
NAMES = ["displayname", "summary", "getcontentlength", "memberlength",
         "parents"]


def below(entry, levels):
    """The seeded objects below an entry, down to levels (None: all), each
    folder followed by its own."""
    out = []
    if levels == 0:
        return out
    for child in entry.get("children", []):
        out.append(child)
        out += below(child, None if levels is None else levels - 1)
    return out


def entry_of(handle, entries=LISTING_SEED["items"]):
    for entry in entries:
        if entry["handle"] == handle:
            return entry
        found = entry_of(handle, entry.get("children", []))
        if found:
            return found
    return None


class PropfindListingTest(test_plvserver.RepositoryTest):
    seed = LISTING_SEED

    def session(self, username, password, domain):
        # The seed's own passwords.
        return super().session(username, username + "-demo", "Lumavault")

    def propfind(self, target, depth, headers=(), names=NAMES):
        r = self.command("POST", "PROPFIND", target,
                         headers=["Content-Type: text/xml", "Depth: " + depth]
                         + list(headers),
                         body=propfind_body(names).encode())
        self.assertEqual(r.status, 207)
        return r

    def handles(self, reply):
        return [h for h, _ in multistatus(reply)[1]]

    def test_each_depth_answers_the_target_and_its_members_to_that_level(self):
        archive = entry_of("Collection-10")
        levels = dict({str(n): n for n in range(7)}, infinity=None, root=1)
        for depth, level in levels.items():
            with self.subTest(depth=depth):
                expected = ["Collection-10"] + (
                    [] if level == 0 else
                    [e["handle"] for e in below(archive, level)])
                self.assertEqual(self.handles(self.propfind("Collection-10",
                                                            depth)),
                                 expected)
        # Six levels stop above the bottom document; infinity reaches it.
        self.assertNotIn("File-30",
                         self.handles(self.propfind("Collection-10", "6")))
        self.assertIn("File-30",
                      self.handles(self.propfind("Collection-10", "infinity")))
        # The root answers its members alone.
        self.assertEqual(self.handles(self.propfind("", "2")),
                         ["Collection-10", "Collection-11", "File-33"])

    def test_the_class_scope_keeps_a_class_and_unless_excluded_its_clones(self):
        cases = [("Document", False, ["File-30", "File-31", "File-34",
                                      "File-32"]),
                 ("document", True, ["File-30", "File-32"]),
                 ("Invoice", False, ["File-31", "File-34"]),
                 ("Invoice", True, ["File-31"]),
                 ("Collection", True, ["Collection-12", "Collection-13",
                                       "Collection-14", "Collection-15",
                                       "Collection-16"]),
                 ("Casefile", False, ["Collection-11"]),
                 ("Workspace", False, [])]
        for scope, exclude, members in cases:
            with self.subTest(scope=scope, exclude=exclude):
                headers = ["LV-Class-Scope: " + scope]
                if exclude:
                    headers.append("LV-Exclude-Clones: 1")
                r = self.propfind("Collection-10", "infinity", headers)
                self.assertEqual(self.handles(r), ["Collection-10"] + members)
        # Without the scope header the switch changes nothing.
        r = self.propfind("Collection-10", "1", ["LV-Exclude-Clones: 1"])
        self.assertEqual(self.handles(r), ["Collection-10", "Collection-11"])

    def test_absent_properties_are_named_in_a_404_propstat(self):
        r = self.propfind("Collection-12", "1")
        found = dict(multistatus(r)[1])
        missing = dict(multistatus(r, "404")[1])
        for handle in self.handles(r):
            with self.subTest(handle=handle):
                have = [p.tag for p in found[handle]]
                lacks = [] if missing[handle] is None else \
                    [p.tag for p in missing[handle]]
                self.assertEqual(sorted(have + lacks), sorted(NAMES))
                self.assertFalse(set(have) & set(lacks))
                self.assertTrue(all(len(p) == 0 and not (p.text or "").strip()
                                    for p in missing[handle] or []))
        self.assertEqual([p.tag for p in missing["Collection-12"]],
                         ["summary", "getcontentlength"])
        self.assertEqual([p.tag for p in missing["File-34"]],
                         ["summary", "memberlength"])
        self.assertEqual([p.tag for p in missing["File-31"]],
                         ["memberlength"])
        # A document in several folders names each of them.
        self.assertEqual(prop_values(found["File-31"])["parents"],
                         "Collection-12,Collection-10,Collection-13")

    def test_access_control_lists_name_each_principal_and_its_rights(self):
        r = self.propfind("Collection-12", "1", names=["displayname", "acl"])
        found = dict(multistatus(r)[1])
        entries = [(ace.find("principal/lvref").get("handle"),
                    ace.findtext("principal/lvref/username"),
                    [g.tag for g in ace.find("grant")])
                   for ace in found["Collection-12"].find("acl")]
        self.assertEqual(entries, [
            ("User-5", "alice", ["managers"]),
            ("User-6", "bob", ["readobject", "readlinked", "readhistory"])])
        # An empty list is there and empty; an object without one lacks it.
        self.assertEqual(len(found["File-31"].find("acl")), 0)
        self.assertIsNone(found["File-34"].find("acl"))
        missing = dict(multistatus(r, "404")[1])
        self.assertEqual([p.tag for p in missing["File-34"]], ["acl"])


if __name__ == "__main__":
    import unittest
    unittest.main()


class UnlistedFolderTest(test_plvserver.RepositoryTest):
    """A folder of the root seeded "unlisted": the root's listing leaves it
    out; by its handle it answers with its members."""
    seed = {"users": [{"username": "alice", "password": "alice-demo",
                       "handle": "User-5"}],
            "items": [{"kind": "Collection", "name": "Shown",
                       "handle": "Collection-10"},
                      {"kind": "Collection", "name": "Hidden",
                       "handle": "Collection-11", "unlisted": True,
                       "children": [{"kind": "File", "name": "A.txt",
                                     "handle": "File-12",
                                     "versions": [{"document": "A.txt",
                                                   "content": "a"}]}]}]}

    def session(self, username, password, domain):
        return super().session("alice", "alice-demo", "Lumavault")

    def handles(self, target, depth):
        r = self.command("POST", "PROPFIND", target,
                         headers=["Content-Type: text/xml", "Depth: " + depth],
                         body=propfind_body(["displayname"]).encode())
        self.assertEqual(r.status, 207)
        return [h for h, _ in multistatus(r)[1]]

    def test_the_root_leaves_an_unlisted_folder_out(self):
        self.assertEqual(self.handles("", "1"), ["Collection-10"])
        self.assertEqual(self.handles("Collection-11", "1"),
                         ["Collection-11", "File-12"])
