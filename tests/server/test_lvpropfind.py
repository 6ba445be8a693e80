"""Self-tests of PROPFIND's depths, class scope, access-control lists and
404 propstats, on the seed samples/listing.json (a folder chain seven
levels deep, objects of custom classes, a document with several parents,
objects with access-control lists)."""

import copy
import json
import os
import tempfile
import unittest

import lvhistory
import lvpropfind
import lvrepository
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


# The properties the driver asks of a folder's members when it lists one.
LISTED = ["displayname", "entityowner", "modified_by", "creationdate",
          "getlastmodified", "memberlength", "document", "getcontentlength",
          "getcontenttype", "highest_version_used", "lockdiscovery",
          "client_data"]
# Names that read other parts of an object, and one no object has.
OTHER_NAMES = ["versions", "children", "document_tree", "mail_message_tree",
               "parents", "paths_to_root", "acl", "isassociatedcollection",
               "summary", "nosuch"]


class ListingColumnsTest(unittest.TestCase):
    """A reply of many objects reads each property for all of them at once
    (Replier.item_responses); its answers are what each object's own
    answer (item_response, property by property through value()) gives,
    for objects of every kind the samples seed, their versions and
    renditions, before and after changes."""

    def repository(self, seed):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        lvrepository.write(os.path.join(tmp.name, "repo"), seed)
        return lvrepository.Repository(os.path.join(tmp.name, "repo"))

    def objects(self, repo):
        """The repository's objects, then its documents' versions and their
        renditions."""
        views = []
        for item in repo.items.values():
            if item["kind"] == "File":
                for version in lvhistory.members(item):
                    views += [version] + lvhistory.members(version)
        return list(repo.items.values()), views

    def assert_same_answers(self, replier, objects, views):
        every = []
        for item in objects:
            every += [n for n in replier.property_names(item)
                      if n not in every]
        # A rendition's parent is a version, which the lineage of
        # paths_to_root does not reach.
        shown = [n for n in OTHER_NAMES if n != "paths_to_root"]
        cases = [(objects, names) for names in
                 (LISTED, [], every + OTHER_NAMES, LISTED[::-1], None)]
        cases += [(views, names) for names in (LISTED, shown)]
        for found, names in cases:
            with self.subTest(names=names, views=found is views):
                self.assertEqual(
                    replier.item_responses("http://h/", found, names),
                    "".join(replier.item_response("http://h/", i, names)
                            for i in found))

    def test_every_sample_answers_as_each_object_alone_would(self):
        samples = os.path.join(test_plvserver.HERE, "samples")
        for sample in sorted(os.listdir(samples)):
            if sample == "bulk.json":
                continue  # ten thousand documents of one shape
            with self.subTest(sample=sample):
                with open(os.path.join(samples, sample)) as f:
                    repo = self.repository(json.load(f))
                self.assert_same_answers(lvpropfind.Replier(repo, {}),
                                         *self.objects(repo))

    def test_changes_between_two_listings_show_in_the_second(self):
        repo = self.repository(copy.deepcopy(LISTING_SEED))
        replier = lvpropfind.Replier(repo, {})
        folder = repo.items["Collection-12"]
        before = replier.item_responses("http://h/", self.objects(repo)[0],
                                        LISTED)
        documents = [i for i in repo.items.values() if i["kind"] == "File"]
        first, second, third = documents[:3]
        user = next(iter(repo.users))
        first["locked_by"] = user
        first["client_data"] = ["W32FAHidden(1)", "a]]>b"]
        first["name"] = "x]]>y & <z>"
        first["modified"] = "2014-01-02T03:04:05Z & <later>"
        second["client_data"] = "W32FAReadOnly(1)"
        second["owner"] = None
        second["versions"].append(dict(second["versions"][0],
                                       handle="Version-990",
                                       content_type="text/a&b", size=7,
                                       document="two]]>.txt"))
        second["preferred"] = len(second["versions"])
        third["versions"] = []
        third["properties"]["memberlength"] = "7"
        folder["properties"].update(document="d", getcontenttype="t",
                                    highest_version_used="h")
        repo.users[user]["displayname"] = "Renamed & <new>"
        objects, views = self.objects(repo)
        self.assert_same_answers(replier, objects, views)
        self.assertNotEqual(
            replier.item_responses("http://h/", objects, LISTED), before)


def chunk_sizes(raw):
    """The sizes of the chunks of a chunked reply's raw bytes."""
    at = raw.index(b"\r\n\r\n") + 4
    sizes = []
    while True:
        end = raw.index(b"\r\n", at)
        size = int(raw[at:end], 16)
        sizes.append(size)
        if size == 0:
            return sizes
        at = end + 2 + size + 2


class StreamedListingTest(test_plvserver.RepositoryTest):
    """A listing of more answers than one piece renders goes out in chunks
    as it is rendered, the same bytes as the reply in one piece; a switch
    that reshapes the body, an HTTP/1.0 request and a small folder get the
    reply whole, with its length."""

    many = lvpropfind.STREAM_BATCH * 2 + 7
    seed = {"users": [{"username": "alice", "password": "secret",
                       "handle": "User-5"},
                      {"username": "bob", "password": "b0b", "domain": "Corp",
                       "handle": "User-6"}],
            "items": [{"kind": "Collection", "name": "Many",
                       "handle": "Collection-20",
                       "children": [{"kind": "File", "name": "m%d.txt" % n,
                                     "versions": [{"document": "m%d.txt" % n,
                                                   "content": "x"}]}
                                    for n in range(many)]},
                      {"kind": "Collection", "name": "Few",
                       "handle": "Collection-21",
                       "children": [{"kind": "File", "name": "f.txt"}]}]}

    def listing(self, target, version="HTTP/1.1", faults=""):
        wire = test_plvserver.request(
            "POST", "/lvcgi/lv.py/PROPFIND/" + target + faults,
            [self.alice, "Content-Type: text/xml", "Depth: 1"],
            propfind_body(LISTED).encode())
        return self.ask(wire.replace(b" HTTP/1.1\r\n", b" %s\r\n"
                                     % version.encode(), 1))

    def test_a_large_listing_streams_in_chunks_of_the_same_bytes(self):
        streamed = self.listing("Collection-20")
        self.assertEqual(streamed.status, 207)
        self.assertEqual(streamed.headers.get("transfer-encoding"), "chunked")
        self.assertNotIn("content-length", streamed.headers)
        # The head, a piece per batch of answers, the tail, the last chunk.
        self.assertEqual(len(chunk_sizes(streamed.raw)),
                         1 + -(-(self.many + 1) // lvpropfind.STREAM_BATCH)
                         + 2)
        self.assertEqual(len(multistatus(streamed)[1]), self.many + 1)
        for version, faults in (("HTTP/1.0", ""),
                                ("HTTP/1.1", "?plv-fault=split=65536")):
            with self.subTest(version=version, faults=faults):
                whole = self.listing("Collection-20", version, faults)
                self.assertEqual(whole.status, 207)
                self.assertNotIn("transfer-encoding", whole.headers)
                self.assertEqual(int(whole.headers["content-length"]),
                                 len(whole.body))
                self.assertEqual(whole.body, streamed.body)

    def test_a_small_listing_comes_whole(self):
        r = self.listing("Collection-21")
        self.assertEqual(r.status, 207)
        self.assertNotIn("transfer-encoding", r.headers)
        self.assertEqual(int(r.headers["content-length"]), len(r.body))
        self.assertEqual(len(multistatus(r)[1]), 2)


if __name__ == "__main__":
    unittest.main()
