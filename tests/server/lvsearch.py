"""Searches of the emulated server.

"Search" takes a "searchrequest" document: "select" names the properties
of each hit, "from" the scope (an href whose last segment is the handle of
the folder searched, else the root), "limit" either "nresults" or
"pageoffset" (hits passed over) and "pageresults", "orderby" the sort
keys ("propname", optionally prefixed "Object.", and an empty "ascending"
or "descending"), and "where" one condition: "and", "or" and "not" around
conditions, each an operator element ("eq", "contains", "gt", "gte",
"lt", "lte") holding a "prop" (empty: any property) and a "literal"; an
empty "where" finds everything, and several conditions in it or in a
"not" must all hold. "entitytype" is a class name ("Document", also
called "File", or a folder's kind); "classname" the item's class (its
kind unless the schema gives it one); "directparents" the handle of the
collection holding it ("handle" the item's own, a document's also as
"Document-N"), a single blank for an item of the root. "eq" with a "*" in the literal
matches it as a pattern; texts compare without regard to case, dates
(ISO or RFC 1123 form) as times and sizes as numbers.

"ApplySearch" takes the search form, the same words as terms: "scope",
"page" ("offset[:size]", size 10 when absent or 0), "max_hits", "sort_by"
("key[:direction],..."), "object_type" (classes joined by "+"),
"gwcontent_type", "gwcreate_date_entry1"/"2",
"gwmodified_date_entry1"/"2", "gwtitle", "conjunct" and free conditions
as "prop", "op", "literal" in a row (an "op" "!x" negates "x").

A search of the whole repository whose condition asks for the entity
type "User" or "Group" also finds the users (display name, "username")
and the groups (name).

Both answer 207 with a multistatus of the hits below the scope (the scope
itself excluded), in repository order unless sorted, each a "response"
with its href, a "responsedescription" "N-T" (the hit's place in the
whole result, from 1, and the number of all hits) and a "prop" with the
selected properties the hit has (for the form search its title, dates,
parent, size, type and file name).

"lvweb/ztqquery" takes the query facility's form: "scope" (a folder's
handle, else the root), "depth" (levels below the scope, all when absent
or 0) and name=value terms that each property named must contain. It
answers a "resultset": one "query" that echoes each field as an element
of its name, then one "result" per hit with "meta" ("handle", "title") and
a "value" element per term holding the hit's value of that property.
"""

import calendar
import email.utils
import fnmatch
import re
import time
import urllib.parse
import xml.etree.ElementTree as ET

import lvrepository
from lvsession import MalformedBody
from lvpropfind import cdata, element, plain

OPERATORS = ("eq", "contains", "gt", "gte", "lt", "lte")
JOINERS = ("and", "or", "not")
DATE_PROPS = {"creationdate": "created", "created": "created",
              "getlastmodified": "modified", "modified": "modified",
              "date": "modified"}
SIZE_PROPS = ("getcontentlength", "size")
ENTITY_TYPES = {"File": "Document"}
# A document's class goes by both its names.
ENTITY_ALIASES = {"file": "Document"}
# What a form search answers of each hit: the form selects nothing.
FORM_SELECT = ["displayname", "creationdate", "getlastmodified", "parents",
               "getcontentlength", "getcontenttype", "document"]
# A field name of the query facility that may stand as an element name.
ELEMENT_NAME = re.compile(r"^[A-Za-z_][\w.-]*$")


class Query:
    def __init__(self, names, scope, condition, skip=0, count=None,
                 sort=()):
        self.names = names
        self.scope = scope
        self.condition = condition
        self.skip = skip
        self.count = count
        self.sort = sort


def number(text, what):
    try:
        return int(text)
    except (TypeError, ValueError):
        raise MalformedBody("%s is no number: %r" % (what, text))


def as_time(text):
    """Seconds since 1970 of an ISO or RFC 1123 date; None for others."""
    text = (text or "").strip()
    try:
        return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))
    except ValueError:
        parsed = email.utils.parsedate_tz(text)
        return None if parsed is None else email.utils.mktime_tz(parsed)


def preferred(item):
    versions = item.get("versions")
    return versions[item["preferred"] - 1] if versions else None


class Searcher:
    def __init__(self, repo):
        self.repo = repo

    def text(self, item, name):
        """The item's value of the property as text; None without one."""
        name = name.lower()
        version = preferred(item)
        if name in ("displayname", "title"):
            return item["name"]
        if name == "entitytype":
            return ENTITY_TYPES.get(item["kind"], item["kind"])
        if name == "handle":
            return item["handle"]
        if name == "classname":
            return item.get("class", item["kind"])
        if name == "directparents":
            # The collection holding the item; a single blank for one of
            # the root or none, the orphans.
            parent = item.get("parent")
            return parent if parent and parent != self.repo.root else " "
        if name in DATE_PROPS:
            return item[DATE_PROPS[name]]
        if name in ("entityowner", "owner", "modified_by"):
            user = item["modified_by" if name == "modified_by" else "owner"]
            return self.repo.users[user]["username"] if user else None
        if name in SIZE_PROPS:
            return None if version is None else str(version["size"])
        if name in ("getcontenttype", "document"):
            key = "content_type" if name == "getcontenttype" else name
            return None if version is None else version[key]
        if name == "content":
            if version is None:
                return None
            return self.repo.content(version).decode("utf-8", "replace")
        return item["properties"].get(name)

    def compares(self, op, name, value, literal):
        if value is None:
            return False
        if op == "contains":
            return literal.lower() in value.lower()
        if op == "eq" and "*" in literal:
            return fnmatch.fnmatchcase(value.lower(), literal.lower())
        if name.lower() in DATE_PROPS:
            value, literal = as_time(value), as_time(literal)
            if value is None or literal is None:
                return False
        elif name.lower() in SIZE_PROPS:
            value, literal = int(value), number(literal, "size")
        else:
            value, literal = value.lower(), literal.lower()
        return {"eq": value == literal, "gt": value > literal,
                "gte": value >= literal, "lt": value < literal,
                "lte": value <= literal}[op]

    def matches(self, item, condition):
        kind = condition[0]
        if kind == "and":
            return all(self.matches(item, c) for c in condition[1])
        if kind == "or":
            return any(self.matches(item, c) for c in condition[1])
        if kind == "not":
            return not self.matches(item, condition[1])
        op, name, literal = condition
        if name is not None and name.lower() == "entitytype":
            literal = ENTITY_ALIASES.get(literal.lower(), literal)
        if name is not None and name.lower() == "handle":
            literal = lvrepository.canonical_handle(literal)
        if name is None:
            return any(self.compares(op, n, self.text(item, n), literal)
                       for n in ["displayname", "document", "content"]
                       + list(item["properties"]))
        return self.compares(op, name, self.text(item, name), literal)

    def sort_key(self, item, name):
        value = self.text(item, name)
        if name.lower() in DATE_PROPS:
            return as_time(value) or 0
        if name.lower() in SIZE_PROPS:
            return int(value) if value else -1
        return (value or "").lower()

    def scope_item(self, href):
        """The folder an href ends in, the root for any other href."""
        last = urllib.parse.unquote(href.rstrip("/").rpartition("/")[2])
        item = self.repo.item(last) if "-" in last else None
        if item is None or "children" not in item:
            return self.repo.items[self.repo.root]
        return item

    def principals(self):
        """The users and groups as objects a search may find."""
        users = [{"handle": h, "kind": "User", "name": u["displayname"],
                  "properties": dict(u.get("properties", {}),
                                     username=u["username"])}
                 for h, u in self.repo.users.items()]
        groups = [{"handle": h, "kind": "Group", "name": g["name"],
                   "properties": dict(g.get("properties", {}))}
                  for h, g in self.repo.groups.items()]
        for view in users + groups:
            view.update(parent=None, owner=None, modified_by=None,
                        created="", modified="", client_data=None)
        return users + groups

    def hits(self, query):
        """All hits in order, and the page of them that is answered."""
        candidates = list(self.repo.subtree(query.scope))
        if query.scope["handle"] == self.repo.root and \
                asks_for_principals(query.condition):
            candidates += self.principals()
        found = [i for i in candidates
                 if i is not query.scope
                 and self.matches(i, query.condition)]
        for name, descending in reversed(query.sort):
            found.sort(key=lambda i: self.sort_key(i, name),
                       reverse=descending)
        end = None if query.count is None else query.skip + query.count
        return found, found[query.skip:end]


def asks_for_principals(condition):
    """Whether a condition names the entity type User or Group."""
    kind = condition[0]
    if kind in ("and", "or"):
        return any(asks_for_principals(c) for c in condition[1])
    if kind == "not":
        return False
    op, name, literal = condition
    return (op == "eq" and (name or "").lower() == "entitytype"
            and literal.lower() in ("user", "group"))


def condition_of(node):
    """The condition an element of the "where" clause stands for."""
    tag = node.tag.lower()
    children = list(node)
    if tag in ("and", "or"):
        return (tag, [condition_of(c) for c in children])
    if tag == "not":
        return ("not", ("and", [condition_of(c) for c in children]))
    if tag not in OPERATORS:
        raise MalformedBody("unknown condition %s" % node.tag)
    if [c.tag for c in children] != ["prop", "literal"]:
        raise MalformedBody("%s holds %s" % (tag, [c.tag for c in children]))
    names = [p.tag for p in children[0]]
    if len(names) > 1:
        raise MalformedBody("%s names %d properties" % (tag, len(names)))
    return (tag, names[0] if names else None, children[1].text or "")


def one(parent, path):
    found = parent.find(path)
    if found is None:
        raise MalformedBody("searchrequest lacks %s" % path)
    return found


def parse_request(body, searcher):
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    if root.tag != "searchrequest":
        raise MalformedBody("root element is not searchrequest")
    simple = one(root, "simplesearch")
    names = [p.tag for p in one(simple, "select/prop")]
    scope = searcher.scope_item(one(simple, "from/scope/href").text or "")
    where = [condition_of(c) for c in one(simple, "where")]
    query = Query(names, scope, ("and", where))
    limit = simple.find("limit")
    if limit is not None:
        if limit.find("nresults") is not None:
            query.count = number(limit.find("nresults").text, "nresults")
        else:
            query.skip = number(one(limit, "pageoffset").text, "pageoffset")
            query.count = number(one(limit, "pageresults").text,
                                 "pageresults")
    sort = []
    for spec in simple.findall("orderby/sortspec"):
        name = one(spec, "propname").text or ""
        sort.append((name.rpartition(".")[2],
                     spec.find("descending") is not None))
    query.sort = sort
    return query


def form_pairs(req):
    # A client's content data ends a form with its own line ends.
    text = (req.body or b"").decode("ascii", "strict").rstrip("\r\n")
    try:
        return urllib.parse.parse_qsl(text, keep_blank_values=True,
                                      encoding="cp1252", errors="strict")
    except (UnicodeDecodeError, ValueError) as e:
        raise MalformedBody(str(e))


def match_or_contain(prop, value):
    return ("eq" if "*" in value else "contains", prop, value)


def any_of(conditions):
    return conditions[0] if len(conditions) == 1 else ("or", conditions)


FIXED_TERMS = {
    "gwcreate_date_entry1": ("gte", "creationdate"),
    "gwcreate_date_entry2": ("lte", "creationdate"),
    "gwmodified_date_entry1": ("gte", "getlastmodified"),
    "gwmodified_date_entry2": ("lte", "getlastmodified"),
}


def parse_form(pairs, searcher, base):
    """The query of the search form's terms."""
    first = {}
    for name, value in pairs:
        first.setdefault(name.lower(), value)
    query = Query(FORM_SELECT, searcher.scope_item(first.get("scope", base)),
                  None)
    if "page" in first:
        offset, _, size = first["page"].partition(":")
        query.skip = number(offset, "page")
        query.count = number(size, "page size") if size else 0
        query.count = query.count or 10
    elif "max_hits" in first:
        query.count = number(first["max_hits"], "max_hits")
    for key in filter(None, first.get("sort_by", "").split(",")):
        name, _, direction = key.partition(":")
        query.sort += ((name.rpartition(".")[2],
                        direction.lower() == "descending"),)
    fixed = []
    for name, value in pairs:
        name = name.lower()
        if not value:
            continue
        if name == "object_type":
            fixed.append(any_of([("eq", "entitytype", c)
                                 for c in value.split("+")]))
        elif name == "gwcontent_type" and value.lower() != "any":
            fixed.append(any_of([match_or_contain("getcontenttype", t)
                                 for t in value.split(",")]))
        elif name in FIXED_TERMS:
            fixed.append(FIXED_TERMS[name] + (value,))
        elif name == "gwtitle":
            fixed.append(match_or_contain("displayname", value))
    free = []
    names = [n.lower() for n, _ in pairs]
    at = 0
    while at + 2 < len(pairs):
        if names[at:at + 3] != ["prop", "op", "literal"]:
            at += 1
            continue
        prop, op, literal = (v for _, v in pairs[at:at + 3])
        negated = op.startswith("!")
        op = op[1:] if negated else op
        if op not in OPERATORS:
            raise MalformedBody("unknown operator %r" % op)
        condition = (op, None if prop.lower() in ("", "any") else prop,
                     literal)
        free.append(("not", condition) if negated else condition)
        at += 3
    joiner = first.get("conjunct", "and").lower() or "and"
    if joiner not in ("and", "or"):
        raise MalformedBody("unknown conjunct %r" % joiner)
    if free:
        fixed.append((joiner, free))
    query.condition = ("and", fixed)
    return query


def multistatus(call, query, searcher):
    found, page = searcher.hits(query)
    first = query.skip + 1
    # A server older than the property gives none.
    names = [n for n in query.names if n != "paths_to_root"
             or call.faults.get("paths") != "none"]
    responses = "".join(
        call.replier.response(
            call.base, item["handle"],
            filter(None, (call.replier.value(item, n) for n in names)),
            "%d-%d" % (first + n, len(found)))
        for n, item in enumerate(page))
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
            + responses + "</multistatus>\r\n")
    return 207, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")


def search(call):
    searcher = Searcher(call.repo)
    return multistatus(call, parse_request(call.req.body, searcher),
                       searcher)


def apply_search(call):
    searcher = Searcher(call.repo)
    return multistatus(call, parse_form(form_pairs(call.req), searcher,
                                        call.base), searcher)


def ztq_query(call):
    searcher = Searcher(call.repo)
    pairs = form_pairs(call.req)
    scope = searcher.repo.items[searcher.repo.root]
    depth = 0
    terms = []
    for name, value in pairs:
        if not ELEMENT_NAME.match(name):
            raise MalformedBody("field name %r" % name)
        if name == "scope":
            named = call.repo.item(value) if value else None
            if value and (named is None or "children" not in named):
                raise MalformedBody("scope %r is no folder" % value)
            scope = named or scope
        elif name == "depth":
            depth = number(value, "depth")
        else:
            terms.append((name, value))
    found = []

    def walk(folder, level):
        for child in call.repo.children(folder):
            if all(searcher.compares("contains", n, searcher.text(child, n),
                                     v) for n, v in terms):
                found.append(child)
            if "children" in child and (depth == 0 or level < depth):
                walk(child, level + 1)
    walk(scope, 1)
    echo = "".join(element(n, cdata(v)) for n, v in pairs)
    results = "".join(
        element("result",
                element("meta", element("handle", plain(i["handle"]))
                        + element("title", cdata(i["name"])))
                + "".join('<value name="%s">%s</value>'
                          % (n, cdata(searcher.text(i, n) or ""))
                          for n, _ in terms)) + "\r\n"
        for i in found)
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<resultset>\r\n'
            + element("query", echo) + "\r\n" + results + "</resultset>\r\n")
    return 200, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")
