"""PROPFIND of the emulated server: request bodies in, 207 replies out.

A request body is "propfind" with one "prop" listing the wanted property
names, and optionally "restrictions" holding one "eq" of the displayname
with one or two literals. Depth 0 answers the target itself; Depth 1 the
target and then its children, except that the empty target (the root)
and a restricted listing answer the children alone; the root named by its
handle is answered like any other folder. Each answer is one
"response" with its href, ending in the object's handle, and one "prop"
with the wanted properties the object has, in the order asked; the rest
are left out. Texts are CDATA sections, since the client reads the reply
without an XML parser and unescapes nothing.

"paths_to_root" holds one "path_to_root": an "lvref" per folder above the
object, its parent first and the root last, each with its "displayname"
and its "position", the number of folders above it; the root has none.
The site ("Server") answers its settings, and with a repository schema
"schemata" (a "schemata_version", then a "classschema" per class with its
"base_class", "label" and a "propschema" per property definition) and
"linkschema" (a "linkdesc" per kind of link).

A locked document's "lockdiscovery" holds one "activelock" whose "owner"
is the holder's "lvref", its display name first (the client's lock owner
reader takes only a reference that starts with it); an unlocked
document's is empty.
"""

import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

from lvsession import MalformedBody

SERVER_TARGET = "Server"
DATES = {"creationdate": "created", "getlastmodified": "modified"}
USER_REFS = {"entityowner": "owner", "modified_by": "modified_by"}
# Properties of documents, with the field of the preferred version that
# holds the value where there is one.
DOCUMENT_PROPS = {"lockdiscovery": None, "highest_version_used": None,
                  "versions": None, "document": "document",
                  "getcontentlength": "size", "getcontenttype": "content_type"}


class Propfind:
    def __init__(self, names, literals):
        self.names = names
        self.literals = literals


def parse(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    if root.tag != "propfind":
        raise MalformedBody("root element is not propfind")
    tags = [child.tag for child in root]
    if tags not in (["prop"], ["prop", "restrictions"]):
        raise MalformedBody("propfind holds %s" % tags)
    names = []
    for element in root[0]:
        if len(element) or (element.text or "").strip():
            raise MalformedBody("property %s is not empty" % element.tag)
        names.append(element.tag)
    literals = parse_restrictions(root[1]) if len(root) == 2 else None
    return Propfind(names, literals)


def parse_restrictions(restrictions):
    if [c.tag for c in restrictions] != ["eq"]:
        raise MalformedBody("restrictions hold no single eq")
    eq = restrictions[0]
    tags = [c.tag for c in eq]
    if tags not in (["prop", "literal"], ["prop", "literal", "literal"]):
        raise MalformedBody("eq holds %s" % tags)
    if [c.tag for c in eq[0]] != ["displayname"]:
        raise MalformedBody("eq compares no displayname")
    return [literal.text or "" for literal in eq[1:]]


def cdata(text):
    return "<![CDATA[%s]]>" % text.replace("]]>", "]]]]><![CDATA[>")


def element(name, content):
    return "<%s>%s</%s>" % (name, content, name)


def plain(value):
    """A number, date or media type as element text."""
    return escape(str(value))


def lvref(handle, inner=""):
    if not inner:
        return '<lvref handle="%s"/>' % handle
    return '<lvref handle="%s">%s</lvref>' % (handle, inner)


def fields(definition):
    """A definition's elements: a text each, an empty element for a flag
    that is set."""
    out = []
    for key, value in definition.items():
        if value is True:
            out.append("<%s/>" % key)
        elif value is not False:
            out.append(element(key, cdata(str(value))))
    return "".join(out)


class Replier:
    def __init__(self, repo, site):
        self.repo = repo
        self.site = site

    def user_ref(self, handle):
        if handle is None:
            return None
        user = self.repo.users[handle]
        return lvref(handle, element("username", cdata(user["username"]))
                     + element("displayname", cdata(user["displayname"])))

    def preferred(self, item):
        if not item.get("versions"):
            return None
        return item["versions"][item["preferred"] - 1]

    def version_xml(self, item, version):
        parts = [lvref(version["handle"]),
                 element("videntifier", version["videntifier"]),
                 element("getcontentlength", version["size"]),
                 element("date", plain(version["date"])),
                 element("comment", cdata(version["comment"])),
                 element("owner", self.user_ref(version["owner"]) or ""),
                 element("getcontenttype", plain(version["content_type"])),
                 element("document", cdata(version["document"]))]
        if version["videntifier"] == item["preferred"]:
            parts.append("<ispreferred/>")
        return element("version", "".join(parts))

    def value(self, item, name):
        """The property's element text, or None when the item has none."""
        if name == "displayname":
            return element(name, cdata(item["name"]))
        if name in ("creationdate", "getlastmodified"):
            return element(name, plain(item[DATES[name]]))
        if name in USER_REFS:
            ref = self.user_ref(item[USER_REFS[name]])
            return ref and element(name, ref)
        if name == "parents":
            parents = [item["parent"]] if item["parent"] else []
            parents += item.get("also_in", [])
            return parents and element(name, "".join(map(lvref, parents)))
        if name == "paths_to_root":
            return item["parent"] and element(name, self.path_to_root(item))
        if name == "client_data":
            text = item["client_data"]
        elif "children" in item:
            return self.folder_value(item, name)
        elif name in DOCUMENT_PROPS:
            return self.document_value(item, name)
        else:
            text = item["properties"].get(name)
        return None if text is None else element(name, cdata(text))

    def path_to_root(self, item):
        above = self.repo.ancestors(item)
        refs = [lvref(f["handle"], element("displayname", cdata(f["name"]))
                      + element("position", len(above) - 1 - depth))
                for depth, f in enumerate(above)]
        return element("path_to_root", "".join(refs))

    def folder_value(self, item, name):
        if name == "memberlength":
            return element(name, len(item["children"]))
        if name == "isassociatedcollection" and item["associated"]:
            return "<%s/>" % name
        text = item["properties"].get(name)
        return None if text is None else element(name, cdata(text))

    def document_value(self, item, name):
        if name == "lockdiscovery":
            if item["locked_by"] is None:
                return "<%s/>" % name
            user = self.repo.users[item["locked_by"]]
            owner = lvref(item["locked_by"],
                          element("displayname", cdata(user["displayname"]))
                          + element("username", cdata(user["username"])))
            return element(name, element("activelock",
                                         element("owner", owner)))
        if name == "highest_version_used":
            return element(name, len(item["versions"]))
        if name == "versions":
            return element(name, "".join(self.version_xml(item, v)
                                         for v in item["versions"]))
        version = self.preferred(item)
        if version is None:
            return None
        if name == "document":
            return element(name, cdata(version["document"]))
        return element(name, plain(version[DOCUMENT_PROPS[name]]))

    def response(self, base, handle, lines, description=None):
        """One object's answer; a search's description (its place among
        the hits) stands before its properties, where readers take it."""
        described = ("" if description is None else
                     "<responsedescription>%s</responsedescription>\r\n"
                     % description)
        return ("<response>\r\n<href>%slvweb/View/%s</href>\r\n%s"
                "<propstat>\r\n<prop>\r\n%s</prop>\r\n"
                "<status>HTTP/1.1 200 OK</status>\r\n"
                "</propstat>\r\n</response>\r\n"
                % (base, handle, described,
                   "".join(line + "\r\n" for line in lines)))

    def site_response(self, base, request):
        lines = []
        for name in request.names:
            if name in self.site:
                lines.append(element(name, cdata(self.site[name])))
            elif name == "schemata" and self.repo.schema:
                lines.append(self.schemata())
            elif name == "linkschema" and self.repo.schema:
                lines.append(self.linkschema())
        return self.response(base, SERVER_TARGET, lines)

    def schemata(self):
        schema = self.repo.schema
        parts = [element("schemata_version", plain(schema.get("version", "1")))]
        for c in schema.get("classes", []):
            inner = "".join(element(key, cdata(c[key]))
                            for key in ("base_class", "label") if key in c)
            inner += "".join(element("propschema", fields(p))
                             for p in c.get("props", []))
            parts.append('<classschema name="%s">%s</classschema>'
                         % (escape(c["name"], {'"': "&quot;"}), inner))
        return element("schemata", "".join(parts))

    def linkschema(self):
        links = self.repo.schema.get("links", [])
        return element("linkschema", "".join(element("linkdesc", fields(d))
                                             for d in links))

    def answers(self, item, depth, literals, named):
        if depth == 0:
            found = [item]
        elif literals is None and named:
            found = [item] + self.repo.children(item) if "children" in item \
                else [item]
        else:
            found = self.repo.children(item) if "children" in item else []
        if literals is not None:
            wanted = {literal.lower() for literal in literals}
            found = [i for i in found if i["name"].lower() in wanted]
        return found

    def reply(self, base, target, depth, body):
        """Status, headers and body of a PROPFIND of the target."""
        request = parse(body)
        if target == SERVER_TARGET:
            responses = self.site_response(base, request)
        else:
            item = self.repo.item(target) if target else \
                self.repo.items[self.repo.root]
            if item is None:
                return 404, [], b"not found\n"
            responses = "".join(
                self.response(base, i["handle"],
                              filter(None, (self.value(i, n)
                                            for n in request.names)))
                for i in self.answers(item, depth, request.literals,
                                      bool(target)))
        text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
                + responses + "</multistatus>\r\n")
        return 207, [("Content-Type", "text/xml; charset=utf-8")], \
            text.encode("utf-8")
