"""Self-tests of the searches (the searchrequest document, the search form
and the query facility) and of the CGI folder page, each against what the
repository holds."""

import json
import os
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

import test_plvserver
from test_plvserver import HERE

with open(os.path.join(HERE, "samples", "search.json")) as f:
    SEED = json.load(f)


def entries(folder, below=True):
    """(name, created, keywords) of what the seed's folder holds, in
    repository order, with what its subfolders hold when below."""
    out = []
    for entry in folder["children"]:
        out.append((entry["name"], entry["created"],
                    entry.get("properties", {}).get("keywords")))
        if below and "children" in entry:
            out += entries(entry)
    return out


ROOT = {"children": SEED["items"]}
REPORTS = SEED["items"][0]
EVERYWHERE = entries(ROOT)


def search_body(where, scope="http://127.0.0.1/lvcgi/lv.py/", limit="",
                order="", props="<displayname/><creationdate/>"):
    return ('<?xml version="1.0"?>\r\n<searchrequest><simplesearch>'
            "<select><prop>%s</prop></select>"
            "<from><scope><href>%s</href></scope></from>%s%s"
            "<where>%s</where></simplesearch></searchrequest>\r\n"
            % (props, scope, limit, order, where)).encode()


def condition(op, prop, literal):
    named = "<prop><%s/></prop>" % prop if prop else "<prop/>"
    return ("<%s>%s<literal><![CDATA[%s]]></literal></%s>"
            % (op, named, literal, op))


class SearchTest(test_plvserver.RepositoryTest):
    # The users the base class logs in.
    seed = dict(SEED, users=test_plvserver.SEED["users"])

    def hits(self, reply):
        """[(handle, description, {prop: text})] of a hit list."""
        self.assertEqual(reply.status, 207, reply.body)
        out = []
        for response in ET.fromstring(reply.body).findall("response"):
            handle = response.find("href").text.rsplit("/", 1)[1]
            props = {p.tag: p.text for p in response.find("propstat/prop")}
            out.append((handle, response.find("responsedescription").text,
                        props))
        return out

    def search(self, body):
        return self.command("POST", "Search",
                            headers=["Content-Type: text/xml"], body=body)

    def form(self, word, pairs, web=False):
        body = urllib.parse.urlencode(pairs).encode() + b"\r\n"
        path = ("/lvweb/" if web else "/lvcgi/lv.py/") + word
        return self.ask(test_plvserver.request(
            "POST", path, [self.alice,
                           "Content-Type: application/x-www-form-urlencoded"],
            body))

    def test_titles_are_found_below_the_scope_in_pages_and_sorted(self):
        titled = [d for d in EVERYWHERE if "report" in d[0].lower()]
        in_reports = [d for d in entries(REPORTS)
                      if "report" in d[0].lower()]
        # Title ascending, then the newest first.
        ordered = sorted(sorted(in_reports, key=lambda d: d[1],
                                reverse=True), key=lambda d: d[0].lower())
        order = ("<orderby><sortspec><propname>Object.title</propname>"
                 "</sortspec><sortspec><propname>Object.creationdate"
                 "</propname><descending/></sortspec></orderby>")
        scope = "http://127.0.0.1/lvcgi/lv.py/Collection-30"
        where = "<and>%s</and>" % condition("contains", "displayname",
                                            "report")
        cases = [("root, no limit", "http://127.0.0.1/lvcgi/lv.py/", "", "",
                  [d[0] for d in titled], 1, len(titled)),
                 ("first page", scope,
                  "<limit><pageoffset>0</pageoffset><pageresults>20"
                  "</pageresults></limit>", order,
                  [d[0] for d in ordered[:20]], 1, len(ordered)),
                 ("second page", scope,
                  "<limit><pageoffset>20</pageoffset><pageresults>20"
                  "</pageresults></limit>", order,
                  [d[0] for d in ordered[20:]], 21, len(ordered)),
                 ("at most five", scope, "<limit><nresults>5</nresults>"
                  "</limit>", "", [d[0] for d in in_reports[:5]], 1,
                  len(in_reports))]
        for what, href, limit, sort, titles, first, total in cases:
            with self.subTest(what):
                hits = self.hits(self.search(search_body(where, href, limit,
                                                         sort)))
                self.assertEqual([h[2]["displayname"] for h in hits], titles)
                self.assertEqual([h[1] for h in hits],
                                 ["%d-%d" % (first + n, total)
                                  for n in range(len(hits))])
        hits = self.hits(self.search(search_body(
            where, scope, "<limit><pageoffset>0</pageoffset><pageresults>"
            "30</pageresults></limit>", order)))
        self.assertEqual([(h[2]["displayname"], h[2]["creationdate"])
                          for h in hits], [d[:2] for d in ordered])

    def test_conditions_combine(self):
        harbour = condition("contains", "keywords", "harbour")
        cases = [
            ("and of title and keyword",
             "<and>%s%s</and>" % (condition("eq", "displayname", "report a"),
                                  harbour),
             lambda d: d[0] == "Report A" and d[2] == "harbour"),
            ("pattern",
             "<and>%s</and>" % condition("eq", "displayname", "report [ab]*"),
             lambda d: d[0] in ("Report A", "Report B")),
            ("or and not",
             "<or>%s<not>%s</not></or>" % (condition(
                 "eq", "displayname", "Budget"), condition(
                     "contains", "", "report")),
             lambda d: "report" not in d[0].lower()),
            ("dates", "<and>%s%s</and>" % (
                condition("gte", "creationdate", "2020-01-10T00:00:00Z"),
                condition("lte", "creationdate",
                          "Tue, 14 Jan 2020 23:59:59 GMT")),
             lambda d: "2020-01-10" <= d[1][:10] <= "2020-01-14"),
        ]
        for what, where, wanted in cases:
            with self.subTest(what):
                hits = self.hits(self.search(search_body(where)))
                self.assertEqual([h[2]["displayname"] for h in hits],
                                 [d[0] for d in EVERYWHERE if wanted(d)])

    def test_orphans_are_found_by_class_and_a_blank_direct_parent(self):
        # The seed's nested collections have a direct parent: not found.
        where = "<and><or>%s%s</or>%s</and>" % (
            condition("eq", "classname", "Collection"),
            condition("eq", "classname", "Workspace"),
            condition("eq", "directparents", " "))
        hits = self.hits(self.search(search_body(where)))
        self.assertEqual([h[2]["displayname"] for h in hits],
                         [e["name"] for e in SEED["items"]
                          if e["kind"] == "Collection"])

    def test_the_search_form_takes_the_search_words(self):
        in_reports = [d for d in entries(REPORTS)
                      if d[0].startswith("Report")]
        by_keyword = [d for d in in_reports if d[2] == "harbour"]
        newest = sorted(by_keyword, key=lambda d: d[1], reverse=True)
        scope = ("scope", "http://127.0.0.1/lvcgi/lv.py/Collection-30")
        cases = [
            ("title, paged", [scope, ("gwtitle", "Report"),
                              ("page", "20:20")],
             [d[0] for d in in_reports[20:]], 21),
            ("a page size of 0 is 10", [scope, ("gwtitle", "Report"),
                                        ("page", "0:0")],
             [d[0] for d in in_reports[:10]], 1),
            ("terms, sorted", [scope, ("object_type", "File"),
                               ("sort_by", "creationdate:descending"),
                               ("prop", "keywords"), ("op", "contains"),
                               ("literal", "harbour")],
             [d[0] for d in newest], 1),
            ("a negated term", [scope, ("gwtitle", "Report"),
                                ("prop", "keywords"), ("op", "!contains"),
                                ("literal", "harbour")],
             [d[0] for d in in_reports if d[2] != "harbour"], 1),
        ]
        for what, pairs, titles, first in cases:
            with self.subTest(what):
                hits = self.hits(self.form("ApplySearch", pairs))
                self.assertEqual([h[2]["displayname"] for h in hits], titles)
                if hits:
                    self.assertEqual(hits[0][1].split("-")[0], str(first))

    def test_the_query_facility_answers_a_resultset(self):
        r = self.form("ztqquery", [("scope", "Collection-30"), ("depth", "1"),
                                   ("keywords", "harbour")], web=True)
        self.assertEqual(r.status, 200, r.body)
        root = ET.fromstring(r.body)
        self.assertEqual(root.tag, "resultset")
        query = root.find("query")
        self.assertEqual([(c.tag, c.text) for c in query],
                         [("scope", "Collection-30"), ("depth", "1"),
                          ("keywords", "harbour")])
        results = root.findall("result")
        wanted = [d[0] for d in entries(REPORTS, below=False)
                  if d[2] == "harbour"]
        self.assertEqual([x.find("meta/title").text for x in results], wanted)
        for result in results:
            self.assertTrue(result.find("meta/handle").text.startswith("File-"))
            self.assertEqual([(v.get("name"), v.text)
                              for v in result.findall("value")],
                             [("keywords", "harbour")])
        # Without a depth the subfolders count too.
        r = self.form("ztqquery", [("scope", "Collection-30"),
                                   ("keywords", "harbour")], web=True)
        self.assertEqual(len(ET.fromstring(r.body).findall("result")),
                         len([d for d in entries(REPORTS)
                              if d[2] == "harbour"]))

    def test_malformed_searches_are_refused(self):
        cases = [
            ("Search", search_body("<and><like><prop/><literal>x</literal>"
                                   "</like></and>")),
            ("Search", search_body("<eq><prop><a/><b/></prop><literal/></eq>")),
            ("Search", b"<propfind/>"),
            ("Search", b"<searchrequest><simplesearch>"),
        ]
        for word, body in cases:
            with self.subTest(body=body):
                self.assertEqual(self.search(body).status, 400)
        for word, pairs, web in [
                ("ApplySearch", [("max_hits", "many")], False),
                ("ApplySearch", [("prop", "a"), ("op", "like"),
                                 ("literal", "b")], False),
                ("ztqquery", [("scope", "File-100")], True),
                ("ztqquery", [("a b", "c")], True)]:
            with self.subTest(pairs=pairs):
                self.assertEqual(self.form(word, pairs, web).status, 400)


if __name__ == "__main__":
    unittest.main()


class ViewTest(test_plvserver.RepositoryTest):
    """The CGI interface's folder page against the repository."""

    def rows(self, path):
        r = self.ask(test_plvserver.request("GET", path, [self.alice]))
        self.assertEqual(r.status, 200, r.body)
        self.assertTrue(r.headers["content-type"].startswith("text/html"))
        root = ET.fromstring(r.body)
        out = []
        for tr in root.iter("tr"):
            cells = {td.get("class"): (td.text, td.get("data-handle"))
                     for td in tr.iter("td")}
            out.append((tr.get("data-handle"), cells))
        return out

    def test_a_folder_page_lists_the_folder_and_its_members(self):
        with open(os.path.join(self.repo, "repository.json")) as f:
            data = json.load(f)
        items = {i["handle"]: i for i in data["items"]}
        for path, handle in [("/lvcgi/lv.py/View/Collection-12",
                              "Collection-12"),
                             ("/lvcgi/lv.py/", data["root"])]:
            with self.subTest(path):
                folder = items[handle]
                rows = self.rows(path)
                self.assertEqual([h for h, _ in rows],
                                 [handle] + folder["children"])
                for h, cells in rows:
                    item = items[h]
                    self.assertEqual(cells["title"][0] or "", item["name"])
                    self.assertEqual(cells["created"][0], item["created"])
                    if "children" in item:
                        size = len(item["children"])
                    elif item["versions"]:
                        version = item["versions"][item["preferred"] - 1]
                        size = version["size"]
                        self.assertEqual(cells["document"][0],
                                         version["document"])
                    else:
                        size = 0
                    self.assertEqual(cells["size"][0], str(size))
                    if item["parent"]:
                        self.assertEqual(cells["parent"][1], item["parent"])
                    else:
                        self.assertNotIn("parent", cells)
        r = self.ask(test_plvserver.request(
            "GET", "/lvcgi/lv.py/View/File-20", [self.alice]))
        self.assertEqual(r.status, 404)
