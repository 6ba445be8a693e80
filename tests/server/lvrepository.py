"""The document repository of the emulated server, kept on disk.

A repository folder holds "repository.json" (users, the folder tree,
documents with their versions and properties) and "content/", one file per
document version. Every object is named by a handle "Kind-N": collections
"Collection-N" or "Workspace-N", documents "File-N" (requests may say
"Document-N" for the same object), versions "v_Document-N", users "User-N".

A seed is a JSON text that describes a repository; every key but "name"
and "kind" may be left out:

  {"root": "Collection-1",
   "users": [{"username": "alice", "password": "pw", "displayname": "Alice",
              "domain": "Lumavault", "handle": "User-5",
              "password_state": "ok" | "expired" | "must-change"}],
   "items": [{"kind": "Collection" | "Workspace", "name": "Reports",
              "handle": "Collection-12", "owner": "alice",
              "modified_by": "alice", "created": "2013-05-07T10:11:12Z",
              "modified": "...", "client_data": "W32FAHidden(1)",
              "associated": true, "properties": {"summary": "text"},
              "also_in": ["Collection-4"], "children": [...]},
             {"kind": "File", "name": "Q1", "locked_by": "bob",
              "preferred": 1,
              "versions": [{"document": "q1.doc", "content": "text",
                            "content_type": "application/msword",
                            "comment": "first", "owner": "alice",
                            "date": "..."}]}]}

Further kinds: a "Calendar" holds "Event" entries and a "BulletinBoard"
"Bulletin" entries (each with properties alone, as are "SavedQuery" and
"URL"); a bulletin's "replies" are bulletins whose parent is that
bulletin (the board's listings show them not); a saved query's "query" names properties and the texts they must
contain ({"keywords": "bridge"}; its "query_string" property spells them
out). A "MailMessage" has versions as a document does and "parts": each
{"type": "nativemessage" | "attachment" | "mailmessage", "name": ...,
"content": ...} (or "versions", and "parts" of a message attached) is an
object of its own, a document or a message, whose parent is the message.
A document's "renditions" ({"document": "q1.pdf", "content_type": ...,
"content": ..., "elements": [{"document": "fig1.png", "content": ...}]})
belong to its preferred version; "elements" are a rendition's content
elements. A version or rendition
may give its bytes as "content_base64" instead of the text "content". "groups" lists the
groups beside the users: {"name": "Engineers", "handle": "Group-8",
"members": user or group names}. A container's "generate" adds members
made from one entry: {"count": 10000, "entry": {"kind": "File", "name":
"Hit {n:05d}"}} numbers them from 1 in the name.

"tasks" lists the users' routing tasks (lvtasks.py).

"admin_config" is the administrator's configuration document
(lvadmincfg.py).

"password_policy" holds the site's password rules, and a user's
"password_expiration" his password's expiry (lvpassword.py).

"class" names the class of an object where it is one of the schema's
classes (below) rather than its kind's; the server's class filters read
it, and requests may name the object by it ("Invoice-20" for the
"File-20" of class "Invoice").

"acl" is an object's access-control list: entries {"principal": a user
name, "grant": rights such as "READERS", "WRITERS", "MANAGERS" or the
finer "READOBJECT" and the like}, in order.

"unlisted": true keeps a folder of the root out of the root's listing, as
a server shows a top folder the user may open but not browse to; it is
reached by its handle.

"also_in" names further parents of an object, listed after its own in
its "parents"; they need not be objects of the repository (a parent since
removed, whose reading answers 404), and may lie below the object, so that
the parents form a cycle.

A container's "also_holds" lists handles of seeded objects that its
listing shows after its own members, as a server shows an object linked
into a folder; a container may so hold one of its ancestors, and its
listing then leads back up the tree (walks over children do not expect
that: only listings of such a tree are served).

"schema" is the server's class and link schema as the site's "schemata"
and "linkschema" properties give it (lvpropfind.py); a class's "display"
places its properties in the display sequence:

  {"schema": {"version": "3",
              "classes": [{"name": "Invoice", "base_class": "Document",
                           "label": "Invoice",
                           "props": [{"name": "amount", "label": "Amount",
                                      "type": "Float", "required": true}],
                           "display": [{"name": "amount", "position": 1}]}],
              "links": [{"type": "related", "readOnly": "1"}]}}

Owners name users by user name; the first user owns what names no owner.
The root is "Collection-1" unless the seed names it. A number names one
object whatever its kind; handles not given are numbered from 100 on, in
seed order, passing over the numbers given.

A folder's "modified" date is that of the last entry added to it, removed
from it, renamed in it, or moved into or out of it, as a file system's
folder times are.

The server's commands change the repository under its lock and write it
back before they answer, so that a restarted server and every later
request see the change. Objects made by commands take numbers above every
number ever used, so a deleted object's handle is never given again.
"""

import base64
import json
import mimetypes
import os
import threading
import time

FOLDER_KINDS = ("Collection", "Workspace")
# Seeded containers of their own kind of member, and the members.
CONTAINER_KINDS = FOLDER_KINDS + ("Calendar", "BulletinBoard")
MEMBER_KINDS = {"Calendar": "Event", "BulletinBoard": "Bulletin"}
# Seeded objects that hold properties alone.
LEAF_KINDS = ("Event", "Bulletin", "SavedQuery", "URL")
# Seeded objects with versions; a mail message also holds its parts.
DOCUMENT_KINDS = ("File", "MailMessage")
# A part's type and the object that stands for it.
PART_TYPES = {"nativemessage": "File", "attachment": "File",
              "mailmessage": "MailMessage"}
PASSWORD_STATES = ("ok", "expired", "must-change")
FIRST_NUMBER = 100


class SeedError(Exception):
    pass


def iso_now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def handle_number(handle):
    kind, sep, number = handle.rpartition("-")
    if not sep or not kind or not number.isdigit():
        raise SeedError("not a handle: %r" % handle)
    return int(number)


def canonical_handle(handle):
    """The repository's name of an object a request names."""
    if handle.startswith("Document-"):
        return "File-" + handle[len("Document-"):]
    return handle


def seeded_bytes(entry):
    """The bytes a seeded version or rendition holds: its "content" text
    in UTF-8, or its "content_base64" (pictures and other binary files)."""
    if "content_base64" in entry:
        return base64.b64decode(entry["content_base64"], validate=True)
    return entry.get("content", "").encode("utf-8")


def content_type(document):
    return mimetypes.guess_type(document)[0] or "application/octet-stream"


class ContentFile:
    """A version's stored bytes read on demand: len() and slices read only
    what a ranged reply sends; bytes() reads the whole content."""

    def __init__(self, path):
        self.path = path
        self.size = os.path.getsize(path)

    def __len__(self):
        return self.size

    def __getitem__(self, part):
        start, stop, _ = part.indices(self.size)
        with open(self.path, "rb") as f:
            f.seek(start)
            return f.read(max(stop - start, 0))

    def __bytes__(self):
        return self[0:self.size]

    def part(self, start, stop):
        return FilePart(self.path, start, max(stop - start, 0))


class FilePart:
    """Bytes of a file that a reply sends straight from it (sendfile)
    instead of reading them first; bytes() reads them, for the switches
    that reshape a body."""

    def __init__(self, path, offset, length):
        self.path = path
        self.offset = offset
        self.length = length

    def __len__(self):
        return self.length

    def __bytes__(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            return f.read(self.length)

    def send(self, sock):
        with open(self.path, "rb") as f:
            sent = sock.sendfile(f, self.offset, self.length)
        if sent != self.length:
            raise OSError("file cut short while sent")


class Repository:
    def __init__(self, folder):
        self.folder = os.path.realpath(folder)
        with open(os.path.join(self.folder, "repository.json")) as f:
            data = json.load(f)
        self.root = data["root"]
        self.users = {u["handle"]: u for u in data["users"]}
        self.items = {i["handle"]: i for i in data["items"]}
        self.schema = data.get("schema", {})
        # The administrator's configuration document (lvadmincfg.py).
        self.admin_config = data.get("admin_config")
        # The site's password rules (lvpassword.py).
        self.password_policy = data.get("password_policy")
        # Wrong passwords in a row by user handle (lvops.py), in memory
        # alone: a restarted server forgets its lock-outs.
        self.failed_logins = {}
        self.lock = threading.Lock()
        self.saved = None
        used = [handle_number(h) for h in list(self.users) + list(self.items)]
        used += [handle_number(v["handle"]) for i in self.items.values()
                 for v in i.get("versions", []) + i.get("renditions", [])]
        self.groups = {g["handle"]: g for g in data.get("groups", [])}
        # The routing tasks of the users (lvtasks.py).
        self.tasks = data.get("tasks", [])
        used += [handle_number(h) for h in self.groups]
        self.next = max([data.get("next", FIRST_NUMBER)]
                        + [n + 1 for n in used])

    def save(self):
        data = {"root": self.root, "next": self.next,
                "users": list(self.users.values()),
                "items": list(self.items.values())}
        if self.groups:
            data["groups"] = list(self.groups.values())
        if self.tasks:
            data["tasks"] = self.tasks
        if self.schema:
            data["schema"] = self.schema
        if self.admin_config:
            data["admin_config"] = self.admin_config
        if self.password_policy:
            data["password_policy"] = self.password_policy
        # Saved at every change: the C encoder (no indent) takes a fraction
        # of the indenting one's time on a large repository, and a text the
        # file holds already is not written again.
        text = json.dumps(data)
        if text == self.saved:
            return
        tmp = os.path.join(self.folder, "repository.json.tmp")
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, os.path.join(self.folder, "repository.json"))
        self.saved = text

    def new_handle(self, kind):
        handle = "%s-%d" % (kind, self.next)
        self.next += 1
        return handle

    def user_by_name(self, username):
        for user in self.users.values():
            if user["username"].lower() == username.lower():
                return user
        return None

    def item(self, handle):
        """The object a handle names: its own, or the class name of an
        object of a schema class with its number."""
        found = self.items.get(canonical_handle(handle))
        if found is not None:
            return found
        kind, sep, number = handle.rpartition("-")
        if not sep or not kind or not number.isdigit():
            return None
        for item in self.items.values():
            if item.get("class") == kind and \
                    item["handle"].rpartition("-")[2] == number:
                return item
        return None

    def children(self, item):
        return [self.items[h] for h in item["children"]]

    def content(self, version):
        with open(self.content_path(version), "rb") as f:
            return f.read()

    def content_file(self, version):
        return ContentFile(self.content_path(version))

    def content_path(self, version):
        return os.path.join(self.folder, "content", version["handle"])

    def stored_bytes(self):
        return sum(v["size"] for i in self.items.values()
                   for v in i.get("versions", []))

    def is_below(self, item, folder):
        """Whether item is folder or lies inside it."""
        while item is not None:
            if item is folder:
                return True
            item = self.items.get(item["parent"]) if item["parent"] else None
        return False

    def ancestors(self, item):
        """The folders above item, its parent first, the root last."""
        out = []
        while item["parent"]:
            item = self.items[item["parent"]]
            out.append(item)
        return out

    def add_item(self, parent, kind, name, user):
        now = iso_now()
        item = {"handle": self.new_handle(kind), "kind": kind, "name": name,
                "parent": parent["handle"], "owner": user,
                "modified_by": user, "created": now, "modified": now,
                "client_data": None, "properties": {}}
        if kind in FOLDER_KINDS:
            item.update(children=[], associated=False)
        else:
            item.update(locked_by=None, versions=[], preferred=None)
        parent["children"].append(item["handle"])
        parent["modified"] = now
        self.items[item["handle"]] = item
        return item

    def add_version(self, item, document, ctype, comment, user, data,
                    date=None):
        """A new version of the document, which becomes the preferred one;
        dated now unless a date (ISO text) is given."""
        version = {"handle": self.new_handle("v_Document"),
                   "videntifier": len(item["versions"]) + 1,
                   "document": document, "content_type": ctype,
                   "size": len(data), "comment": comment, "owner": user,
                   "date": date or iso_now()}
        with open(self.content_path(version), "wb") as f:
            # A part of an upload's body writes itself without a copy.
            if hasattr(data, "write_to"):
                data.write_to(f)
            else:
                f.write(data)
        item["versions"].append(version)
        item["preferred"] = version["videntifier"]
        item["modified"] = version["date"]
        item["modified_by"] = user
        return version

    def move(self, item, folder):
        source = self.items[item["parent"]]
        source["children"].remove(item["handle"])
        folder["children"].append(item["handle"])
        item["parent"] = folder["handle"]
        source["modified"] = folder["modified"] = iso_now()

    def subtree(self, item):
        yield item
        for child in self.children(item) if "children" in item else []:
            yield from self.subtree(child)

    def parts(self, item):
        """The objects that are parts of a mail message, in order."""
        return [self.items[p["handle"]] for p in item.get("parts", [])]

    def held(self, item):
        """Item, everything inside it and the parts of its messages."""
        for inner in self.subtree(item):
            yield inner
            for part in self.parts(inner):
                yield from self.held(part)

    def delete(self, item):
        """Removes item, everything inside it and their content."""
        parent = self.items[item["parent"]]
        if item["handle"] in parent.get("children", []):
            parent["children"].remove(item["handle"])
        else:
            parent["parts"] = [p for p in parent["parts"]
                               if p["handle"] != item["handle"]]
        parent["modified"] = iso_now()
        for gone in list(self.held(item)):
            for stored in gone.get("versions", []) + gone.get("renditions",
                                                              []):
                os.remove(self.content_path(stored))
                for element in stored.get("elements", []):
                    os.remove(self.content_path(element))
            del self.items[gone["handle"]]


class Seeder:
    """Turns a seed into the records of repository.json."""

    def __init__(self, seed):
        self.seed = seed
        self.reserved = set()
        self.next = FIRST_NUMBER
        self.users = []
        self.items = []
        self.contents = {}

    def handle(self, kind, given):
        if given is None:
            while self.next in self.reserved:
                self.next += 1
            given = "%s-%d" % (kind, self.next)
            self.next += 1
        elif given.rpartition("-")[0] != kind:
            raise SeedError("%r is no %s handle" % (given, kind))
        handle_number(given)
        return given

    def user(self, username):
        if username is None:
            return self.users[0]["handle"] if self.users else None
        for user in self.users:
            if user["username"] == username:
                return user["handle"]
        raise SeedError("unknown user %r" % username)

    def build(self):
        given = [u["handle"] for u in self.seed.get("users", [])
                 if "handle" in u]
        given += [g["handle"] for g in self.seed.get("groups", [])
                  if "handle" in g]
        given += list(self.explicit_handles(self.seed.get("items", [])))
        given.append(self.seed.get("root", "Collection-1"))
        for handle in given:
            if handle_number(handle) in self.reserved:
                raise SeedError("number of %r given twice" % handle)
            self.reserved.add(handle_number(handle))
        for u in self.seed.get("users", []):
            state = u.get("password_state", "ok")
            if state not in PASSWORD_STATES:
                raise SeedError("unknown password state %r" % state)
            self.users.append({
                "handle": self.handle("User", u.get("handle")),
                "username": u["username"], "password": u.get("password", ""),
                "displayname": u.get("displayname", u["username"]),
                "domain": u.get("domain", "Lumavault"),
                "password_state": state,
                "properties": dict(u.get("properties", {}))})
            if "password_expiration" in u:
                self.users[-1]["password_expiration"] = u["password_expiration"]
        groups = [dict(g, handle=self.handle("Group", g.get("handle")))
                  for g in self.seed.get("groups", [])]
        by_name = {g["name"]: g["handle"] for g in groups}
        for g, entry in zip(groups, self.seed.get("groups", [])):
            members = []
            for name in entry.get("members", []):
                if name in by_name:
                    members.append(by_name[name])
                else:
                    members.append(self.user(name))
            g["members"] = members
        root = {"handle": self.handle("Collection",
                                      self.seed.get("root", "Collection-1")),
                "kind": "Collection", "name": "", "parent": None,
                "children": [], "associated": False}
        self.items.append(self.common(root, {}))
        for entry in self.seed.get("items", []):
            self.add(entry, root)
        known = {i["handle"] for i in self.items}
        for item in self.items:
            for held in item.get("children", []):
                if held not in known:
                    raise SeedError("%r holds the unknown %r"
                                    % (item["handle"], held))
        data = {"root": root["handle"], "users": self.users,
                "items": self.items}
        if groups:
            data["groups"] = [{"handle": g["handle"], "name": g["name"],
                               "members": g["members"],
                               "properties": dict(g.get("properties", {}))}
                              for g in groups]
        if "schema" in self.seed:
            data["schema"] = self.seed["schema"]
        if "admin_config" in self.seed:
            data["admin_config"] = self.seed["admin_config"]
        if "password_policy" in self.seed:
            data["password_policy"] = self.seed["password_policy"]
        if self.seed.get("tasks"):
            # lvtasks builds on this module.
            import lvtasks
            data["tasks"] = lvtasks.seeded(self.seed, self.user)
        return data

    def explicit_handles(self, entries):
        for entry in entries:
            if "handle" in entry:
                yield entry["handle"]
            yield from self.explicit_handles(entry.get("children", []))
            yield from self.explicit_handles(entry.get("parts", []))
            yield from self.explicit_handles(entry.get("replies", []))

    def common(self, item, entry):
        created = entry.get("created", iso_now())
        item.update({
            "owner": self.user(entry.get("owner")),
            "modified_by": self.user(entry.get("modified_by",
                                               entry.get("owner"))),
            "created": created, "modified": entry.get("modified", created),
            "client_data": entry.get("client_data"),
            "properties": dict(entry.get("properties", {}))})
        if entry.get("unlisted"):
            item["unlisted"] = True
        if "acl" in entry:
            item["acl"] = [{"principal": self.user(ace["principal"]),
                            "grant": [g.upper() for g in ace["grant"]]}
                           for ace in entry["acl"]]
        return item

    @staticmethod
    def generated(entry):
        """The members a "generate" names, each a copy of its entry with
        the number put into the name."""
        spec = entry.get("generate")
        if spec is None:
            return []
        count = spec.get("count", 0)
        if not isinstance(count, int) or count < 0:
            raise SeedError("generate needs a count")
        template = spec["entry"]
        return [dict(template, name=template["name"].format(n=n))
                for n in range(1, count + 1)]

    def add(self, entry, parent, into="children"):
        kind = entry["kind"]
        if kind not in CONTAINER_KINDS + LEAF_KINDS + DOCUMENT_KINDS:
            raise SeedError("unknown kind %r" % kind)
        wanted = MEMBER_KINDS.get(parent["kind"])
        if into == "children" and kind != wanted and \
                (wanted is not None or kind in MEMBER_KINDS.values()):
            raise SeedError("a %s holds no %s" % (parent["kind"], kind))
        item = {"handle": self.handle(kind, entry.get("handle")),
                "kind": kind,
                "name": entry["name"], "parent": parent["handle"]}
        self.common(item, entry)
        if "class" in entry:
            item["class"] = entry["class"]
        if into == "children":
            parent["children"].append(item["handle"])
        if entry.get("also_in"):
            for other in entry["also_in"]:
                handle_number(other)
            item["also_in"] = list(entry["also_in"])
        self.items.append(item)
        if kind in CONTAINER_KINDS:
            item["children"] = []
            item["associated"] = bool(entry.get("associated"))
            for child in entry.get("children", []) + self.generated(entry):
                self.add(child, item)
            for held in entry.get("also_holds", []):
                handle_number(held)
                item["children"].append(held)
            return item
        if entry.get("children") or entry.get("generate"):
            raise SeedError("%s %r has children" % (kind, entry["name"]))
        if entry.get("replies") and kind != "Bulletin":
            raise SeedError("%s %r has replies" % (kind, entry["name"]))
        for reply in entry.get("replies", []):
            if reply.get("kind") != "Bulletin":
                raise SeedError("a reply to %r is no Bulletin" % entry["name"])
            self.add(reply, item, into="replies")
        if kind == "SavedQuery":
            terms = entry.get("query", {})
            if not isinstance(terms, dict):
                raise SeedError("a saved query's query names properties")
            item["query"] = dict(terms)
            item["properties"].setdefault("query_string", "&".join(
                "%s=%s" % pair for pair in sorted(terms.items())))
        if kind in LEAF_KINDS:
            return item
        self.add_document(item, entry)
        return item

    def add_document(self, item, entry):
        item["locked_by"] = (self.user(entry["locked_by"])
                             if "locked_by" in entry else None)
        item["versions"] = []
        for number, v in enumerate(entry.get("versions", []), 1):
            document = v.get("document", entry["name"])
            content = seeded_bytes(v)
            version = {
                "handle": self.handle("v_Document", None),
                "videntifier": number, "document": document,
                "content_type": v.get("content_type")
                or content_type(document),
                "size": len(content), "comment": v.get("comment", ""),
                "owner": self.user(v.get("owner", entry.get("owner"))),
                "date": v.get("date", item["modified"])}
            self.contents[version["handle"]] = content
            item["versions"].append(version)
        preferred = entry.get("preferred", len(item["versions"]))
        if item["versions"] and not 1 <= preferred <= len(item["versions"]):
            raise SeedError("no version %r to prefer" % preferred)
        item["preferred"] = preferred if item["versions"] else None
        renditions = entry.get("renditions", [])
        if renditions and not item["versions"]:
            raise SeedError("renditions of %r without a version"
                            % entry["name"])
        for r in renditions:
            document = r["document"]
            content = seeded_bytes(r)
            record = {"handle": self.handle("Rendition", None),
                      "document": document,
                      "content_type": r.get("content_type")
                      or content_type(document),
                      "size": len(content), "elements": []}
            self.contents[record["handle"]] = content
            for e in r.get("elements", []):
                data = seeded_bytes(e)
                kept = {"handle": self.handle("Element", None),
                        "document": e["document"],
                        "content_type": e.get("content_type")
                        or content_type(e["document"]),
                        "size": len(data)}
                self.contents[kept["handle"]] = data
                record["elements"].append(kept)
            item.setdefault("renditions", []).append(record)
        if entry.get("parts") and item["kind"] != "MailMessage":
            raise SeedError("only a mail message has parts")
        for part in entry.get("parts", []):
            ptype = part.get("type", "attachment")
            if ptype not in PART_TYPES:
                raise SeedError("unknown part type %r" % ptype)
            if "versions" not in part:
                part = dict(part, versions=[{"content":
                                             part.get("content", "")}])
            made = self.add(dict(part, kind=PART_TYPES[ptype]), item,
                            into="parts")
            item.setdefault("parts", []).append(
                {"type": ptype, "handle": made["handle"]})


def write(folder, seed):
    """Replaces the repository in folder by the one the seed describes."""
    seeder = Seeder(seed)
    data = seeder.build()
    content = os.path.join(folder, "content")
    os.makedirs(content, exist_ok=True)
    for name in os.listdir(content):
        os.remove(os.path.join(content, name))
    for handle, data_bytes in seeder.contents.items():
        with open(os.path.join(content, handle), "wb") as f:
            f.write(data_bytes)
    tmp = os.path.join(folder, "repository.json.tmp")
    with open(tmp, "w") as f:
        json.dump(data, f, indent=1)
    os.replace(tmp, os.path.join(folder, "repository.json"))
