"""Self-tests of the seeded kinds of object (calendars, bulletin boards,
saved queries, groups, mail messages with parts, documents with versions
and renditions), of versions and renditions as PROPFIND answers them, of
the object trees and of a generated search of 10,000 hits."""

import json
import os
import tempfile
import unittest

import lvrepository
import test_plvserver
from test_lvsearch import condition, search_body
from test_plvserver import HERE, multistatus, prop_values, propfind_body

KINDS = os.path.join(HERE, "samples", "kinds.json")
BULK = os.path.join(HERE, "samples", "bulk.json")
BULLETINS = os.path.join(HERE, "samples", "bulletins.json")
with open(KINDS) as f:
    SEED = json.load(f)


class ObjectsTest(test_plvserver.RepositoryTest):
    seed = SEED

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", KINDS)
        self.alice = self.session("alice", "alice-demo", "Lumavault")

    def answers(self, target, names, depth):
        r = self.command("POST", "PROPFIND", target,
                         headers=["Content-Type: text/xml",
                                  "Depth: %s" % depth],
                         body=propfind_body(names).encode())
        self.assertEqual(r.status, 207, r.body)
        return [(h, prop_values(p) if p is not None else {})
                for h, p in multistatus(r)[1]]

    def version_handles(self):
        return [h for h, _ in self.answers("File-20", ["children"], 1)][1:]

    def test_a_document_lists_its_versions_and_each_version_its_props(self):
        listed = self.answers("File-20", ["displayname", "children",
                                          "creationdate", "entityowner",
                                          "getcontentlength"], 1)
        handles = [h for h, _ in listed]
        self.assertEqual(handles[0], "File-20")
        self.assertEqual(len(handles), 4)
        self.assertTrue(all(h.startswith("Version-") for h in handles[1:]))
        self.assertEqual(listed[0][1]["children"], ",".join(handles[1:]))
        self.assertEqual([(v["creationdate"], v["entityowner"],
                           v["getcontentlength"]) for _, v in listed[1:]],
                         [("2026-09-02T08:00:00Z", "User-5", "7"),
                          ("2026-09-03T08:00:00Z", "User-6", "17"),
                          ("2026-09-04T08:00:00Z", "User-5", "24")])
        names = ["displayname", "parents", "version_number",
                 "revision_comments", "modified_by", "getcontenttype"]
        cases = [(handles[1], ("1", "first draft", "User-5")),
                 (handles[2], ("2", "reviewed", "User-6")),
                 # The repository's own name of a version names it too.
                 ("v_Document-" + handles[3].partition("-")[2],
                  ("3", "final", "User-5"))]
        for target, (number, comment, by) in cases:
            with self.subTest(target=target):
                [(handle, values)] = self.answers(target, names, 0)
                self.assertEqual(handle, "Version-" + target.partition("-")[2])
                self.assertEqual(values, {
                    "displayname": "Design.txt", "parents": "File-20",
                    "version_number": number, "revision_comments": comment,
                    "modified_by": by, "getcontenttype": "text/plain"})

    def test_a_version_lists_its_renditions_the_preferred_one_all(self):
        first, _, newest = self.version_handles()
        names = ["rendition_type", "parents", "getcontentlength"]
        own = self.answers(first, names, 1)
        self.assertEqual([h for h, _ in own],
                         [first, "Rendition-" + first.partition("-")[2]])
        self.assertEqual(own[1][1], {"rendition_type": "text/plain",
                                     "parents": first,
                                     "getcontentlength": "7"})
        preferred = self.answers(newest, names, 1)
        self.assertEqual([v.get("rendition_type") for _, v in preferred[1:]],
                         ["text/plain", "application/pdf", "text/html"])
        pdf = preferred[2][0]
        self.assertEqual(self.answers(pdf, ["rendition_type", "parents"], 0),
                         [(pdf, {"rendition_type": "application/pdf",
                                 "parents": newest})])
        for missing in ("Version-999", "Rendition-999", "Version-x"):
            with self.subTest(missing=missing):
                r = self.command("POST", "PROPFIND", missing,
                                 headers=["Depth: 0"],
                                 body=propfind_body(["displayname"]).encode())
                self.assertEqual(r.status, 404)

    def test_object_trees_of_a_document_and_a_mail_message(self):
        r = self.command("POST", "PROPFIND", "File-20",
                         headers=["Depth: 1"],
                         body=propfind_body(["displayname", "versions",
                                             "document_tree"]).encode())
        prop = multistatus(r)[1][0][1]
        tree = prop.find("document_tree")
        self.assertEqual([e.tag for e in tree],
                         ["version", "version", "preferred_version"])
        self.assertEqual([r.findtext("rendition_type")
                          for r in tree[2].findall("rendition")],
                         ["application/pdf", "text/html"])
        r = self.command("POST", "PROPFIND", "MailMessage-23",
                         headers=["Depth: 0"],
                         body=propfind_body(["displayname",
                                             "mail_message_tree"]).encode())
        [(handle, prop)] = multistatus(r)[1]
        self.assertEqual(handle, "MailMessage-23")
        parts = [(e.tag, e.find("lvref").get("handle"),
                  e.findtext("lvref/displayname"))
                 for e in prop.find("mail_message_tree")]
        self.assertEqual(parts, [
            ("nativemessage", "File-24", "message.eml"),
            ("attachment-document", "File-25", "budget.csv"),
            ("attachment-mailmessage", "MailMessage-26", "Fwd: survey")])
        # A part's content is a document's; a tree asked of another kind
        # of object is absent.
        self.assertEqual(self.get("File-25").body, b"item,amount\n")
        self.assertEqual(self.answers("File-21", ["mail_message_tree"], 0),
                         [("File-21", {})])
        self.assertEqual(self.answers("Collection-10", ["document_tree"], 0),
                         [("Collection-10", {})])

    def test_containers_of_their_own_kind_list_their_members(self):
        cases = [("Calendar-30", "1", ["Calendar-30", "Event-31", "Event-32"]),
                 ("BulletinBoard-40", "1", ["BulletinBoard-40",
                                            "Bulletin-41"]),
                 # A saved query lists what its query finds.
                 ("SavedQuery-28", "infinity", ["SavedQuery-28", "File-21"])]
        for target, depth, expected in cases:
            with self.subTest(target=target):
                self.assertEqual(
                    [h for h, _ in self.answers(target, ["displayname"],
                                                depth)], expected)
        self.assertEqual(self.values("SavedQuery-28", ["query_string"]),
                         {"query_string": "keywords=bridge"})
        self.assertEqual(self.values("Event-31", ["__start__"]),
                         {"__start__": "2026-12-01T09:00:00Z"})

    def test_users_and_groups_are_found_by_their_entity_type(self):
        where = ("<and><or>%s%s</or>%s</and>"
                 % (condition("eq", "entitytype", "User"),
                    condition("eq", "entitytype", "Group"),
                    condition("contains", "displayname", "e")))
        r = self.command("POST", "Search", headers=["Content-Type: text/xml"],
                         body=search_body(where, props="<displayname/>"))
        self.assertEqual(r.status, 207)
        found = [(h, p.findtext("displayname")) for h, p in multistatus(r)[1]]
        self.assertEqual(found, [("User-5", "Alice Archer"),
                                 ("User-6", "Bob Baker"),
                                 ("User-7", "Carol Cooper"),
                                 ("Group-8", "Engineers"),
                                 ("Group-9", "Everyone")])
        # Searches for other kinds find no principals.
        r = self.command("POST", "Search", headers=["Content-Type: text/xml"],
                         body=search_body(condition("contains", "displayname",
                                                    "Alice")))
        self.assertEqual(multistatus(r)[1], [])


class SeedTest(unittest.TestCase):
    def build(self, items, **more):
        return lvrepository.Seeder(dict(users=[{"username": "alice"}],
                                        items=items, **more)).build()

    def test_seeds_of_wrong_shape_are_refused(self):
        cases = [
            ("an event outside a calendar",
             [{"kind": "Collection", "name": "c",
               "children": [{"kind": "Event", "name": "e"}]}]),
            ("a document in a calendar",
             [{"kind": "Calendar", "name": "c",
               "children": [{"kind": "File", "name": "f"}]}]),
            ("parts of a plain document",
             [{"kind": "File", "name": "f", "versions": [{}],
               "parts": [{"name": "p"}]}]),
            ("renditions without a version",
             [{"kind": "File", "name": "f",
               "renditions": [{"document": "f.pdf"}]}]),
            ("an unknown part type",
             [{"kind": "MailMessage", "name": "m",
               "parts": [{"type": "letter", "name": "p"}]}]),
            ("members of an event",
             [{"kind": "Calendar", "name": "c", "children": [
                 {"kind": "Event", "name": "e",
                  "children": [{"kind": "Event", "name": "x"}]}]}]),
            ("replies to a document",
             [{"kind": "File", "name": "f", "versions": [{}],
               "replies": [{"kind": "Bulletin", "name": "r"}]}]),
            ("a reply that is no bulletin",
             [{"kind": "BulletinBoard", "name": "b", "children": [
                 {"kind": "Bulletin", "name": "n",
                  "replies": [{"kind": "Event", "name": "e"}]}]}]),
            ("a count that is no number",
             [{"kind": "Collection", "name": "c",
               "generate": {"count": "many", "entry": {}}}]),
        ]
        for what, items in cases:
            with self.subTest(what):
                with self.assertRaises(lvrepository.SeedError):
                    self.build(items)
        with self.assertRaises(lvrepository.SeedError):
            self.build([], groups=[{"name": "g", "members": ["nobody"]}])

    def test_generated_members_and_parts_take_numbers_of_their_own(self):
        data = self.build([
            {"kind": "Collection", "name": "c", "handle": "Collection-101",
             "generate": {"count": 3, "entry": {"kind": "File",
                                                "name": "n{n:02d}"}}},
            {"kind": "MailMessage", "name": "m", "versions": [{}],
             "parts": [{"name": "p", "content": "x"}]}])
        items = {i["handle"]: i for i in data["items"]}
        folder = items["Collection-101"]
        self.assertEqual([items[h]["name"] for h in folder["children"]],
                         ["n01", "n02", "n03"])
        mail = [i for i in data["items"] if i["kind"] == "MailMessage"][0]
        [part] = mail["parts"]
        self.assertEqual(part["type"], "attachment")
        self.assertEqual(items[part["handle"]]["parent"], mail["handle"])
        numbers = [lvrepository.handle_number(h) for h in items]
        self.assertEqual(len(numbers), len(set(numbers)))


class RepliesTest(test_plvserver.RepositoryTest):
    answers = ObjectsTest.answers

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", BULLETINS)
        self.alice = self.session("alice", "alice-demo", "Lumavault")

    def test_a_reply_names_its_bulletin_as_parent_and_the_board_lists_it_not(self):
        cases = [("Bulletin-41", "BulletinBoard-40"),
                 ("Bulletin-42", "Bulletin-41"),
                 ("Bulletin-43", "Bulletin-42")]
        for target, parent in cases:
            with self.subTest(target=target):
                self.assertEqual(self.answers(target, ["parents"], 0),
                                 [(target, {"parents": parent})])
        self.assertEqual([h for h, _ in self.answers("BulletinBoard-40",
                                                     ["displayname"], 1)],
                         ["BulletinBoard-40", "Bulletin-41"])


class BulkTest(test_plvserver.RepositoryTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", BULK)
        self.alice = self.session("alice", "alice-demo", "Lumavault")

    def test_a_search_answers_ten_thousand_generated_hits(self):
        body = search_body(condition("contains", "keywords", "bulk"),
                           limit="<limit><nresults>10000</nresults></limit>",
                           props="<displayname/>")
        r = self.command("POST", "Search", headers=["Content-Type: text/xml"],
                         body=body)
        self.assertEqual(r.status, 207)
        hits = multistatus(r)[1]
        self.assertEqual(len(hits), 10000)
        self.assertEqual(hits[0][1].findtext("displayname"), "Hit 00001.txt")
        self.assertEqual(hits[-1][1].findtext("displayname"), "Hit 10000.txt")


if __name__ == "__main__":
    unittest.main()
