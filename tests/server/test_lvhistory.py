"""Self-tests of the site's class and link schema, the History command and
further parents, on the seed samples/history.json."""

import os
import tempfile
from xml.sax.saxutils import escape

import test_plvserver
from test_plvserver import multistatus, propfind_body

SEED = os.path.join(test_plvserver.HERE, "samples", "history.json")


class HistoryTest(test_plvserver.RepositoryTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", SEED)
        self.alice = self.session("alice", "alice-demo", "Lumavault")

    def site(self, names, headers=()):
        r = self.command("POST", "PROPFIND", "Server",
                         headers=["Content-Type: text/xml"] + list(headers),
                         body=propfind_body(names).encode())
        self.assertEqual(r.status, 207)
        handle, prop = multistatus(r)[1][0]
        self.assertEqual(handle, "Server")
        return prop

    def test_the_site_gives_its_class_and_link_schema_at_any_depth(self):
        for headers in ((), ("Depth: 0",), ("Depth: 1",)):
            with self.subTest(headers=headers):
                prop = self.site(["schemata", "linkschema", "domains"],
                                 headers)
                self.assertEqual([p.tag for p in prop],
                                 ["schemata", "linkschema", "domains"])
        schemata, links = prop[0], prop[1]
        self.assertEqual(schemata.findtext("schemata_version"), "3")
        classes = [(c.get("name"), c.findtext("base_class"),
                    c.findtext("label"),
                    [[(f.tag, f.text) for f in p]
                     for p in c.findall("propschema")])
                   for c in schemata.findall("classschema")]
        self.assertEqual(classes, [
            ("Invoice", "Document", "Invoice",
             [[("name", "amount"), ("label", "Amount"), ("type", "Float"),
               ("required", None)],
              [("name", "status"), ("label", "Status"), ("type", "String"),
               ("multivalued", None), ("length", "20")]]),
            ("Casefile", "Collection", "Case file",
             [[("name", "caseno"), ("label", "Case number"),
               ("type", "Integer"), ("read_only", None)]])])
        self.assertEqual([[(f.tag, f.text) for f in d]
                          for d in links.findall("linkdesc")],
                         [[("type", "related"), ("requiredBySource", "1"),
                           ("readOnly", "1")],
                          [("type", "attachment"), ("isSystem", "true")]])

    def test_class_schemas_with_limits_defaults_and_menu_items_are_kept(self):
        # The definitions the properties control shows: limits, defaults,
        # menu items, help texts and the marks, of each kind of value.
        schema = (
            '<classschema name="Projectdoc"><base_class>Document</base_class>'
            '<propschema><name>priority</name><type>Integer</type>'
            '<minimum>1</minimum><maximum>10</maximum>'
            '<default><value>5</value></default>'
            '<help><![CDATA[From 1 (low) to 10 & more]]></help></propschema>'
            '<propschema><name>status</name><type>Menu</type><required/>'
            '<items><item id="0">offen</item><item id="1">erledigt</item>'
            '</items></propschema>'
            '<propschema><name>reviewers</name><type>String</type>'
            '<multivalued/><default><value>alice</value><value>bob</value>'
            '</default></propschema>'
            '<propschema><name>due</name><type>Date</type><read_only/>'
            '</propschema>'
            '<propschema><name>rate</name><type>Float</type>'
            '<maximum>2.5</maximum></propschema>'
            '<propschema><name>notes</name><type>Text</type></propschema>'
            '</classschema>')
        body = ('<?xml version="1.0"?><propertyupdate><set><prop>'
                '<schemata>%s</schemata>'
                '</prop></set></propertyupdate>' % escape(schema))
        r = self.command("POST", "PROPPATCH", "Server",
                         headers=["Content-Type: text/xml"],
                         body=body.encode())
        self.assertEqual(r.status, 207)
        schemata = self.site(["schemata"])[0]
        found = [c for c in schemata.findall("classschema")
                 if c.get("name") == "Projectdoc"]
        self.assertEqual(len(found), 1)

        def shown(field):
            if len(field):
                return [(e.tag, e.get("id"), e.text) for e in field]
            return field.text
        self.assertEqual(
            [[(f.tag, shown(f)) for f in p]
             for p in found[0].findall("propschema")],
            [[("name", "priority"), ("type", "Integer"), ("minimum", "1"),
              ("maximum", "10"), ("default", [("value", None, "5")]),
              ("help", "From 1 (low) to 10 & more")],
             [("name", "status"), ("type", "Menu"), ("required", None),
              ("items", [("item", "0", "offen"),
                         ("item", "1", "erledigt")])],
             [("name", "reviewers"), ("type", "String"),
              ("multivalued", None),
              ("default", [("value", None, "alice"),
                           ("value", None, "bob")])],
             [("name", "due"), ("type", "Date"), ("read_only", None)],
             [("name", "rate"), ("type", "Float"), ("maximum", "2.5")],
             [("name", "notes"), ("type", "Text")]])

    def test_a_documents_history_holds_its_versions_and_version_tree(self):
        r = self.command("GET", "History", "File-30")
        self.assertEqual(r.status, 207)
        tag, answers = multistatus(r)
        self.assertEqual((tag, [h for h, _ in answers]),
                         ("multistatus", ["File-30"]))
        prop = answers[0][1]
        self.assertEqual(prop.findtext("displayname"), "Report.txt")
        versions = prop.findall("versions/version")
        self.assertEqual([(v.findtext("videntifier"), v.findtext("comment"),
                           v.find("ispreferred") is not None)
                          for v in versions],
                         [("1", "outline", False), ("2", "figures", False),
                          ("3", "final", True)])
        handles = [v.find("lvref").get("handle") for v in versions]
        tree = prop.find("document_tree")
        self.assertEqual([(e.tag, e.find("handle/lvref").get("handle"),
                           e.findtext("handle/lvref/displayname"))
                          for e in tree],
                         [("version", handles[0], "1"),
                          ("version", handles[1], "2"),
                          ("preferred_version", handles[2], "3")])
        for entry, handle in zip(tree, handles):
            rendition = entry.find("preferred_rendition")
            self.assertEqual(
                (rendition.find("handle/lvref").get("handle"),
                 rendition.findtext("rendition_type"),
                 rendition.findtext("content_element")),
                ("r_Document-" + handle.rpartition("-")[2], "text/plain",
                 "Report.txt"))

    def test_history_answers_documents_alone(self):
        for target in ("Collection-12", "File-99", ""):
            with self.subTest(target=target):
                self.assertEqual(
                    self.command("GET", "History", target).status, 404)
        self.assertEqual(self.command("POST", "History", "File-30").status,
                         405)

    def test_further_parents_follow_the_own_one(self):
        cases = {"Collection-12": "Collection-9,Collection-4",
                 "Collection-4": "Collection-12",
                 "File-30": "Collection-12,Collection-9",
                 "Collection-9": "Collection-1"}
        for handle, parents in cases.items():
            with self.subTest(handle=handle):
                self.assertEqual(self.values(handle, ["parents"]),
                                 {"parents": parents})
        self.assertEqual(self.values("Collection-1", ["displayname",
                                                      "parents"]),
                         {"displayname": ""})


class PreferredVersionTest(test_plvserver.RepositoryTest):
    """Comments, the preferred version and renditions changed, on
    samples/kinds.json (Design.txt: three versions, two renditions)."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = os.path.join(self.tmp.name, "repo")
        self.start("--seed", os.path.join(test_plvserver.HERE, "samples",
                                          "kinds.json"))
        self.alice = self.session("alice", "alice-demo", "Lumavault")

    def patch(self, target, name, value):
        body = ('<?xml version="1.0"?><propertyupdate><set><prop>'
                '<%s>%s</%s></prop></set></propertyupdate>'
                % (name, escape(value), name))
        return self.command("POST", "PROPPATCH", target,
                            headers=["Content-Type: text/xml"],
                            body=body.encode())

    def versions(self):
        r = self.command("GET", "History", "File-20")
        self.assertEqual(r.status, 207)
        return [(v.find("lvref").get("handle"), v.findtext("comment"),
                 v.find("ispreferred") is not None)
                for v in multistatus(r)[1][0][1].findall("versions/version")]

    def test_the_preferred_version_and_a_comment_change(self):
        handles = [h for h, _, _ in self.versions()]
        self.assertEqual([p for _, _, p in self.versions()],
                         [False, False, True])
        first = "Version-" + handles[0].rpartition("-")[2]
        self.assertEqual(self.patch("File-20", "preferred_version_id",
                                    first).status, 207)
        self.assertEqual([p for _, _, p in self.versions()],
                         [True, False, False])
        self.assertEqual(self.patch("File-20", "preferred_version_id",
                                    "File-20/2").status, 207)
        self.assertEqual([p for _, _, p in self.versions()],
                         [False, True, False])
        self.assertEqual(self.patch("File-20", "auto_move_version_flag",
                                    "1").status, 207)
        self.assertEqual([p for _, _, p in self.versions()],
                         [False, False, True])
        self.assertEqual(self.patch(handles[1], "revision_comments",
                                    "checked").status, 207)
        self.assertEqual([c for _, c, _ in self.versions()],
                         ["first draft", "checked", "final"])
        # Neither a version the document lacks nor other names of a version.
        self.assertEqual(self.patch("File-20", "preferred_version_id",
                                    "Version-999").status, 400)
        self.assertEqual(self.patch(handles[1], "summary", "x").status, 400)

    def test_a_rendition_is_deleted_with_its_elements(self):
        r = self.command("GET", "History", "File-20")
        tree = multistatus(r)[1][0][1].find("document_tree")
        kept = [e.find("handle/lvref").get("handle")
                for e in tree.iter("rendition")]
        self.assertEqual(len(kept), 2)
        self.assertEqual(self.command("GET", "DELETE", kept[0]).status, 204)
        r = self.command("GET", "History", "File-20")
        tree = multistatus(r)[1][0][1].find("document_tree")
        self.assertEqual([e.find("handle/lvref").get("handle")
                          for e in tree.iter("rendition")], kept[1:])
        self.assertEqual(self.command("GET", "DELETE", kept[0]).status, 404)
