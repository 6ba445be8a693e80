"""PROPFIND of the emulated server: request bodies in, 207 replies out.

A request body is "propfind" with one "prop" listing the wanted property
names, and optionally "restrictions" holding one "eq" of the displayname
with one or two literals; or "propfind" with one empty "propname", which
asks which properties the objects have: each answer's "prop" then holds
an empty element per property the object has. A body is read in the
charset its Content-Type names (the client's UTF-8 bodies say
"charset=UTF-8"), else as the client's single-byte text, one character
per byte. A group's handle answers the group and, at any Depth but 0, its
members, users and groups alike, each with the group as its parent. Depth 0 answers the target itself; Depth 1 to 6
the target and then its members down to that many levels, each folder
followed by its own members; "infinity" all levels, and "root" (the
depth of a listing whose client walks the lineage itself) one level. The
empty target (the root) and a restricted listing answer the members
alone; the root named by its handle is answered like any other folder.
An "LV-Class-Scope" header keeps the members of that class and of the
classes derived from it in the schema ("LV-Exclude-Clones: 1": of that
class alone); an object's class is its seeded "class", else Document,
Collection or Workspace by its kind. The walk goes on below a folder the
scope leaves out. Each answer is one "response" with its href, ending in
the object's handle, a "propstat" of status 200 whose "prop" holds the
wanted properties the object has, in the order asked, and, when some are
absent, a "propstat" of status 404 naming them. Texts are CDATA
sections, since the client reads the reply without an XML parser and
unescapes nothing. A PROPFIND command of more than STREAM_BATCH answers
is sent as it is rendered, a chunk per batch (chunked transfer coding),
each batch rendered under the repository's lock; a fault switch that
reshapes the body, an HTTP/1.0 request or a HEAD gets it whole.

"paths_to_root" holds one "path_to_root": an "lvref" per folder above the
object, its parent first and the root last, each with its "displayname"
element and its "position" attribute, the number of folders above it (the
root's is 0, and the root's "isOrphan" attribute is 0: every path ends at
the repository's root). The driver reads the display names, the item
library the attributes and the element's text, which is the display name
alone.
The site ("Server") answers its settings, and with a repository schema
"schemata" (a "schemata_version", then a "classschema" per class with its
"base_class", "label" and a "propschema" per property definition, its
defaults as "value" entries and its menu items as "item" entries) and
"linkschema" (a "linkdesc" per kind of link).

An object with an access-control list answers "acl" with an "ace" per
entry: a "principal" holding the user's "lvref" and a "grant" with an
empty element per right; an object without one has no "acl".

A locked document's "lockdiscovery" holds one "activelock" whose "owner"
is the holder's "lvref", its display name first (the client's lock owner
reader takes only a reference that starts with it); an unlocked
document's is empty.
"""

import xml.etree.ElementTree as ET
from operator import itemgetter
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
# The Depth values and the levels of members each answers (None: all).
DEPTHS = dict({str(n): n for n in range(7)}, infinity=None, root=1)
KIND_CLASSES = {"File": "Document", "Collection": "Collection",
                "Workspace": "Workspace"}
# Properties that hold the objects of a document or mail message.
TREE_PROPS = ("document_tree", "mail_message_tree")
# The prefixes of a mail message's MAPI-typed properties.
MAPI_PREFIXES = ("xps_", "xpc_")


# The names an object may answer to a propname body, besides its own
# properties; only those it has are named.
COMMON_NAMES = ["displayname", "creationdate", "getlastmodified",
                "entityowner", "modified_by", "parents", "paths_to_root",
                "acl", "client_data"]
FOLDER_NAMES = ["memberlength", "isassociatedcollection"]


class Propfind:
    def __init__(self, names, literals, propname=False):
        self.names = names
        self.literals = literals
        self.propname = propname


def body_text(body, content_type):
    """The request body as text, by the charset of its Content-Type.

    Without one the body is XML's default, UTF-8 (the driver's bodies), and
    one character a byte when it is not UTF-8 (a client's ANSI bodies)."""
    charset = None
    for param in (content_type or "").split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "charset":
            charset = value.strip().strip('"')
    body = body or b""
    if charset is None:
        try:
            return body.decode("utf-8")
        except UnicodeDecodeError:
            return body.decode("latin-1")
    try:
        return body.decode(charset)
    except (LookupError, UnicodeDecodeError) as e:
        raise MalformedBody("body is not %s: %s" % (charset, e))


def parse(body):
    """A body of bytes (UTF-8 or as declared) or of text."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    if root.tag != "propfind":
        raise MalformedBody("root element is not propfind")
    tags = [child.tag for child in root]
    if tags == ["propname"]:
        if len(root[0]) or (root[0].text or "").strip():
            raise MalformedBody("propname is not empty")
        return Propfind([], None, propname=True)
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


# Answers rendered per piece of a streamed reply: the client reads the
# first pieces while the server renders the next, and a piece's framing is
# a few bytes against some 400 kB.
STREAM_BATCH = 500

REPLY_HEAD = '<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
REPLY_TAIL = "</multistatus>\r\n"


class Streamed:
    """A reply body rendered piece by piece as it is sent: served with
    chunked transfer coding, or joined where the body is reshaped or the
    client takes no chunks."""

    def __init__(self, pieces):
        self.pieces = pieces

    def __iter__(self):
        return iter(self.pieces)

    def __bytes__(self):
        return b"".join(self.pieces)


def cdata(text):
    return "<![CDATA[%s]]>" % text.replace("]]>", "]]]]><![CDATA[>")


# An answer: base, handle, description, found properties, absent ones.
RESPONSE = ("<response>\r\n<href>%slvweb/View/%s</href>\r\n%s"
            "<propstat>\r\n<prop>\r\n%s</prop>\r\n"
            "<status>HTTP/1.1 200 OK</status>\r\n"
            "</propstat>\r\n%s</response>\r\n")


def prop_lines(values):
    """The values that are there (not empty or None), a line each."""
    text = "\r\n".join(filter(None, values))
    return text + "\r\n" if text else ""


def absent(names):
    """The 404 propstat naming the absent properties, if any."""
    if not names:
        return ""
    return ("<propstat>\r\n<prop>\r\n%s</prop>\r\n"
            "<status>HTTP/1.1 404 Not Found</status>\r\n"
            "</propstat>\r\n" % "".join("<%s/>\r\n" % n for n in names))


def element(name, content):
    return "<%s>%s</%s>" % (name, content, name)


def plain(value):
    """A number, date or media type as element text."""
    text = str(value)
    return escape(text) if "&" in text or "<" in text or ">" in text \
        else text


def domains_xml(names):
    """The site's domains, a text of names separated by commas, as the
    server lists them: one DOMAIN element each."""
    return element("domains", "".join(
        element("DOMAIN", escape(n.strip())) for n in names.split(",")
        if n.strip()))


def lvref(handle, inner=""):
    if not inner:
        return '<lvref handle="%s"/>' % handle
    return '<lvref handle="%s">%s</lvref>' % (handle, inner)


def fields(definition):
    """A definition's elements: a text each, an empty element for a flag
    that is set; a list gives an element of entries: a "value" of each text
    (a default's values), an "item" with its "id" of each [id, text] pair
    (menu items)."""
    out = []
    for key, value in definition.items():
        if value is True:
            out.append("<%s/>" % key)
        elif isinstance(value, list):
            out.append(element(key, "".join(
                '<item id="%s">%s</item>'
                % (escape(str(entry[0]), {'"': "&quot;"}), cdata(str(entry[1])))
                if isinstance(entry, list) else element("value", cdata(str(entry)))
                for entry in value)))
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
        if name == "acl":
            return None if item.get("acl") is None else \
                element(name, "".join(self.ace(a) for a in item["acl"]))
        if name in TREE_PROPS or (name == "children" and
                                  "children" not in item):
            return self.tree_value(item, name)
        if name == "client_data":
            text = item["client_data"]
        elif "children" in item:
            return self.folder_value(item, name)
        elif name in DOCUMENT_PROPS and "versions" in item:
            return self.document_value(item, name)
        else:
            text = self.own_property(item, name)
        if isinstance(text, list):
            return element(name, "".join(element("value", cdata(v))
                                         for v in text))
        return None if text is None else element(name, cdata(text))

    @staticmethod
    def own_property(item, name):
        """An object's own property; a MAPI-typed one ("xps_"/"xpc_" and
        a hexadecimal tag) is found whatever case the tag's digits have."""
        properties = item.get("properties", {})
        if name in properties or not name.lower().startswith(MAPI_PREFIXES):
            return properties.get(name)
        for key, text in properties.items():
            if key.lower() == name.lower():
                return text
        return None

    def tree_value(self, item, name):
        """A document's versions or tree, a message's parts, a version's
        renditions (lvhistory.py); None for other objects."""
        # lvhistory builds on this module's writers.
        import lvhistory
        if name == "document_tree" and item["kind"] == "File":
            return lvhistory.version_tree(item)
        if name == "mail_message_tree" and item["kind"] == "MailMessage":
            return lvhistory.mail_tree(self.repo, item)
        if name == "children" and ("versions" in item or "members" in item):
            return element(name, "".join(lvref(m["handle"]) for m in
                                         lvhistory.members(item)))
        return None

    def ace(self, entry):
        grants = "".join("<%s/>" % g.lower() for g in entry["grant"])
        return element("ace", element("principal",
                                      self.user_ref(entry["principal"]))
                       + element("grant", grants))

    def path_to_root(self, item):
        above = self.repo.ancestors(item)
        refs = []
        for depth, f in enumerate(above):
            position = len(above) - 1 - depth
            refs.append('<lvref handle="%s" position="%d"%s>%s</lvref>' % (
                f["handle"], position, ' isOrphan="0"' if position == 0 else "",
                element("displayname", cdata(f["name"]))))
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

    def response(self, base, handle, lines, description=None, missing=()):
        """One object's answer; a search's description (its place among
        the hits) stands before its properties, where readers take it;
        the names of missing properties follow in a 404 propstat."""
        described = ("" if description is None else
                     "<responsedescription>%s</responsedescription>\r\n"
                     % description)
        return RESPONSE % (base, handle, described,
                           "".join(line + "\r\n" for line in lines),
                           absent(missing))

    def site_response(self, base, request, site=None):
        site = self.site if site is None else site
        if request.propname:
            names = list(site) + (["schemata", "linkschema"]
                                       if self.repo.schema else [])
            return self.response(base, SERVER_TARGET,
                                 ["<%s/>" % n for n in names])
        lines = []
        for name in request.names:
            if name == "domains" and name in site:
                lines.append(domains_xml(site[name]))
            elif name in site:
                lines.append(element(name, cdata(site[name])))
            elif name == "schemata" and self.repo.schema:
                lines.append(self.schemata())
            elif name == "linkschema" and self.repo.schema:
                lines.append(self.linkschema())
            elif name == "password_constraints":
                # lvpassword builds on this module's writers.
                import lvpassword
                lines.append(lvpassword.constraints_xml(self.repo))
        return self.response(base, SERVER_TARGET, lines)

    def schemata(self):
        schema = self.repo.schema
        parts = [element("schemata_version", plain(schema.get("version", "1")))]
        for c in schema.get("classes", []):
            inner = "".join(element(key, cdata(c[key]))
                            for key in ("base_class", "label") if key in c)
            inner += "".join(element("propschema", fields(p))
                             for p in c.get("props", []))
            if "display" in c:
                inner += element("display_sequence_all", "".join(
                    element("display_item",
                            element("webdavname", cdata(d["name"]))
                            + element("position", plain(d["position"])))
                    for d in c["display"]))
            parts.append('<classschema name="%s">%s</classschema>'
                         % (escape(c["name"], {'"': "&quot;"}), inner))
        return element("schemata", "".join(parts))

    def linkschema(self):
        links = self.repo.schema.get("links", [])
        return element("linkschema", "".join(element("linkdesc", fields(d))
                                             for d in links))

    def members(self, item, levels):
        """The objects below a folder, down to levels (None: all), each
        folder followed by its own members."""
        found = []
        if "children" not in item or levels == 0:
            return found
        for child in self.repo.children(item):
            if child.get("unlisted") and item["handle"] == self.repo.root:
                continue
            found.append(child)
            if levels != 1 and "children" in child:
                found += self.members(child, None if levels is None
                                      else levels - 1)
        return found

    def class_of(self, item):
        return item.get("class") or KIND_CLASSES.get(item["kind"],
                                                     item["kind"])

    def in_scope(self, item, scope, exclude_clones):
        """Whether the object is of the scope's class, or of a class the
        schema derives from it unless clones are excluded."""
        bases = {c["name"].lower(): c.get("base_class", "").lower()
                 for c in (self.repo.schema or {}).get("classes", [])}
        name, seen = self.class_of(item).lower(), set()
        while name and name not in seen:
            if name == scope.lower():
                return True
            if exclude_clones:
                return False
            seen.add(name)
            name = bases.get(name)
        return False

    def answers(self, item, depth, literals, named, scope=None,
                exclude_clones=False, names=()):
        levels = DEPTHS[depth]
        if levels == 0:
            found = [item]
        elif "members" in item or ("versions" in item
                                   and "children" in names):
            # lvhistory builds on this module's writers.
            import lvhistory
            found = [item] + lvhistory.members(item)
        elif item["kind"] == "SavedQuery":
            found = [item] + self.query_hits(item)
        else:
            found = self.members(item, levels)
            if scope:
                found = [i for i in found
                         if self.in_scope(i, scope, exclude_clones)]
            if literals is None and named:
                found = [item] + found
        if literals is not None:
            wanted = {literal.lower() for literal in literals}
            found = [i for i in found if i["name"].lower() in wanted]
        return found

    def query_hits(self, item):
        """The objects of the repository whose properties contain what
        the saved query names, in repository order."""
        # lvsearch builds on this module's writers.
        import lvsearch
        searcher = lvsearch.Searcher(self.repo)
        root = self.repo.items[self.repo.root]
        terms = sorted(item["query"].items())
        return [i for i in self.repo.subtree(root)
                if i is not root and i is not item
                and all(searcher.compares("contains", n, searcher.text(i, n),
                                          v) for n, v in terms)]

    def group_answers(self, handle, depth):
        """A group and, below Depth 0, its members: users and groups as the
        searches find them, each a member of the group."""
        # lvsearch builds on this module's writers.
        import lvsearch
        views = {v["handle"]: v for v in lvsearch.Searcher(self.repo).principals()}
        found = [views[handle]]
        if DEPTHS[depth] != 0:
            for member in self.repo.groups[handle]["members"]:
                if member in views:
                    found.append(dict(views[member], parent=handle))
        return found

    def property_names(self, item):
        """The names of the properties the object has, in a fixed order."""
        names = list(COMMON_NAMES)
        names += FOLDER_NAMES if "children" in item else list(DOCUMENT_PROPS)
        if item["kind"] == "MailMessage":
            names.append("mail_message_tree")
        names += [n for n in item.get("properties", {}) if n not in names]
        return [n for n in names if self.value(item, n)]

    def columns(self, items, names):
        """What value() gives for each name (a list per name, a value per
        item), for the answers of one reply: a large listing asks the same
        dozen properties of every member, so the common ones are read
        straight from the items of the shape they fit (others go through
        value()), and a value many items share (a user, a date, a media
        type, a size) is rendered once."""
        # Which items are documents with versions, and their preferred
        # versions: found once for all the document properties asked.
        versions = [i["versions"][i["preferred"] - 1]
                    if "children" not in i and i.get("versions") else None
                    for i in items] \
            if any(n in DOCUMENT_PROPS for n in names) else None
        return [self.column(items, name, versions) for name in names]

    def column(self, items, name, versions):
        value = self.value
        if name == "displayname":
            return ["<displayname>%s</displayname>" % cdata(i["name"])
                    for i in items]
        if name in DATES or name in USER_REFS:
            key = DATES.get(name) or USER_REFS[name]
            keys = list(map(itemgetter(key), items))
            rendered = {k: value({key: k}, name) for k in set(keys)}
            return list(map(rendered.__getitem__, keys))
        if name == "client_data":
            return [None if i["client_data"] is None else value(i, name)
                    for i in items]
        if name == "memberlength":
            return ["<memberlength>%d</memberlength>" % len(i["children"])
                    if "children" in i else
                    value(i, name) if i.get("properties") else None
                    for i in items]
        if name not in DOCUMENT_PROPS or name == "versions":
            return [value(i, name) for i in items]
        # The other properties of a document with versions.
        if name == "lockdiscovery":
            return ["<lockdiscovery/>" if v and i["locked_by"] is None
                    else value(i, name) for i, v in zip(items, versions)]
        if name == "highest_version_used":
            counts = {len(i["versions"]) for i, v in zip(items, versions)
                      if v}
            rendered = {n: "<highest_version_used>%d</highest_version_used>"
                        % n for n in counts}
            return [rendered[len(i["versions"])] if v else value(i, name)
                    for i, v in zip(items, versions)]
        if name == "document":
            return ["<document>%s</document>" % cdata(v["document"])
                    if v else value(i, name) for i, v in zip(items, versions)]
        field = DOCUMENT_PROPS[name]
        rendered = {k: element(name, plain(k))
                    for k in {v[field] for v in versions if v}}
        return [rendered[v[field]] if v else value(i, name)
                for i, v in zip(items, versions)]

    def item_responses(self, base, items, names):
        """The answers of the objects, of the names, or of their property
        names when names is None."""
        if names is None:
            return "".join(self.item_response(base, i, None) for i in items)
        # An absent property's value is None, or false where it is read
        # from a missing field; which are absent repeats from item to item.
        blocks = {}
        out = []
        rows = zip(*self.columns(items, names)) if names else \
            [()] * len(items)
        for i, values in zip(items, rows):
            there = tuple(map(bool, values))
            if there not in blocks:
                blocks[there] = absent(
                    [n for n, t in zip(names, there) if not t])
            out.append(RESPONSE % (base, i["handle"], "", prop_lines(values),
                                   blocks[there]))
        return "".join(out)

    def item_response(self, base, item, names):
        if names is None:
            return self.response(base, item["handle"],
                                 ["<%s/>" % n
                                  for n in self.property_names(item)])
        # An absent property's value is None, or false where it is
        # read from a missing field.
        values = [(n, self.value(item, n)) for n in names]
        return self.response(base, item["handle"], [v for _, v in values if v],
                             missing=[n for n, v in values if not v])

    def streamed_responses(self, base, items, names, lock):
        """The reply's pieces, each batch of answers rendered under the
        repository's lock when its turn comes."""
        yield REPLY_HEAD.encode("utf-8")
        for at in range(0, len(items), STREAM_BATCH):
            with lock:
                text = self.item_responses(
                    base, items[at:at + STREAM_BATCH], names)
            yield text.encode("utf-8")
        yield REPLY_TAIL.encode("utf-8")

    def reply(self, base, target, depth, body, scope=None,
              exclude_clones=False, site=None, lock=None):
        """Status, headers and body of a PROPFIND of the target; depth is
        a key of DEPTHS. Given the repository's lock (which the caller
        holds), a reply of more than STREAM_BATCH answers is a Streamed
        body, rendered while it is sent."""
        request = parse(body)
        if target == SERVER_TARGET:
            responses = self.site_response(base, request, site)
        else:
            item = self.repo.item(target) if target else \
                self.repo.items[self.repo.root]
            if item is None:
                # lvhistory builds on this module's writers.
                import lvhistory
                item = lvhistory.find_view(self.repo, target)
            if item is None and target in self.repo.users and \
                    not request.propname and \
                    set(request.names) & {"passwordExpiration", "username",
                                          "domain"}:
                import lvpassword
                return 207, [("Content-Type", "text/xml; charset=utf-8")], \
                    ('<?xml version="1.0" encoding="utf-8" ?>\r\n'
                     '<multistatus>\r\n'
                     + lvpassword.user_response(self, base, target,
                                                request.names)
                     + "</multistatus>\r\n").encode("utf-8")
            if item is None and target in self.repo.groups:
                found = self.group_answers(target, depth)
                responses = "".join(
                    self.item_response(base, i, None if request.propname
                                       else request.names)
                    for i in found)
                return 207, [("Content-Type", "text/xml; charset=utf-8")], \
                    ('<?xml version="1.0" encoding="utf-8" ?>\r\n'
                     '<multistatus>\r\n' + responses
                     + "</multistatus>\r\n").encode("utf-8")
            if item is None:
                return 404, [], b"not found\n"
            found = self.answers(item, depth, request.literals, bool(target),
                                 scope, exclude_clones, request.names)
            names = None if request.propname else request.names
            if lock is not None and len(found) > STREAM_BATCH:
                return 207, [("Content-Type", "text/xml; charset=utf-8")], \
                    Streamed(self.streamed_responses(base, found, names, lock))
            responses = self.item_responses(base, found, names)
        text = REPLY_HEAD + responses + REPLY_TAIL
        return 207, [("Content-Type", "text/xml; charset=utf-8")], \
            text.encode("utf-8")
