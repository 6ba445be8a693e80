"""The gateway's object commands of the emulated server: form logins,
copies, form deletes and moves, form properties, property removal and
links, and creation of collections and containers.

ApplyLogin (POST) takes an x-www-form-urlencoded body "username=...&
password=..." in UTF-8 and opens the same session as Login. A Login body
may carry "newpassword": when the password is right the new one replaces
it (also for a password that had expired or must be changed). A login
without "domain" is in the server's own domain.

COPY (POST COPY/Target) copies the object, and everything inside it, into
the folder in "DESTINATION"; ApplyLocation (POST ApplyLocation/Target)
puts the object into the folder its form field "parents" names, the form
field "handle" naming the object again; ApplyDelete (POST
ApplyDelete/Target) and ApplyDeleteAll (POST, no target) remove the
object the form field "handle" names. All answer 204; a copy names the
new object in "Lumavault-Handle". 404 for an unknown object, 409 as MOVE
and DELETE give it (lvtree.py), 400 for a form that lacks its fields.

ApplyProps (POST ApplyProps/Target) sets each form field as a property
(values in the ANSI code page, percent-encoded) and answers as PROPPATCH.
A PROPPATCH of a version ("Version-N", "v_Document-N") sets its
"revision_comments" alone. A document's "preferred_version_id" (a
version's handle, or the document's with "/" and the version number) and "auto_move_version_flag" "1" (its latest version)
change which version is preferred (its "ispreferred").
PROPPATCH takes "set" or "remove" holding "prop" or "links": in "links" a
property whose value is an "lvref" is the link named by the tag, its
"direction" attribute saying which way, kept as the property
"link.NAME.DIRECTION" holding the handle; "remove" drops the named
properties. A set's "entityowner" holding an "lvref" of a user gives the
object that owner, and a document's "getcontenttype" becomes the content
type of its preferred version. A PROPPATCH of the site ("Server") sets its "schemata": each
value is the text of one or more "classschema" elements, whose
"propschema" definitions replace those of the schema's class of that name
(a class the schema lacks is added). A PROPPATCH of a user that names a
task updates the task (lvtasks.py). MKCOL/Folder/Class makes an object of that folder class
(Collection, Workspace; a Collection for any other class or none);
MKRES/Folder/Class a container entity of the class (a calendar, a bulletin
board), or with MailMessage a message without a version yet. An ApplyUpload of a form
(x-www-form-urlencoded, "obj_type=Collection") makes a collection: 201
with "Lumavault-Handle" as MKCOL gives it. MKUSR and MKGRP make a user
and a group of a creation body; its elements beside the account's own
fields become the new account's properties.
"""

import copy
import os
import shutil
import urllib.parse
import xml.etree.ElementTree as ET

import lvcontent
import lvpropfind
import lvrepository
import lvsession
import lvpassword
import lvtasks
import lvtree
from lvsession import MalformedBody

FORM_TYPE = "application/x-www-form-urlencoded"
DEFAULT_DOMAIN = "Lumavault"
# The classes a MKRES makes: containers that are not folders of documents.
ENTITY_CLASSES = ("Calendar", "BulletinBoard")
NO_CONTENT = (204, [], b"")


def form(req, encoding="utf-8"):
    """Name -> value of a form body; every name at most once. The line end
    the gateway puts after its forms ends the form."""
    text = (req.body or b"").decode("ascii", "strict")
    if text.endswith("\r\n"):
        text = text[:-2]
    fields = {}
    for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True,
                                              encoding=encoding,
                                              errors="strict"):
        if name in fields:
            raise MalformedBody("field %s given twice" % name)
        fields[name] = value
    return fields


def needs(fields, *names):
    missing = [n for n in names if n not in fields]
    if missing:
        raise MalformedBody("form lacks %s" % ", ".join(missing))
    return [fields[n] for n in names]


def check_login(repo, username, password, domain, new_password):
    """The user that passes, or the refusal's error number."""
    user = repo.user_by_name(username)
    if user is None or user["domain"].lower() != (
            domain or DEFAULT_DOMAIN).lower():
        return lvsession.UNKNOWN_USER
    failed = repo.failed_logins.get(user["handle"], 0)
    if failed >= lvsession.LOCKOUT_AFTER:
        return lvsession.LOCKED_OUT
    if user["password"] != password:
        repo.failed_logins[user["handle"]] = failed + 1
        return lvsession.WRONG_PASSWORD
    # A login that passes ends the run of wrong passwords.
    repo.failed_logins.pop(user["handle"], None)
    if new_password is not None:
        # The new password must pass the site's rules (lvpassword.py).
        if lvpassword.violation(repo, user, new_password) is not None:
            return lvsession.POLICY_FAILED
        user["password"] = new_password
        user["password_state"] = "ok"
        repo.save()
    elif user["password_state"] in lvsession.PASSWORD_STATE_ERRORS:
        return lvsession.PASSWORD_STATE_ERRORS[user["password_state"]]
    return user


def login(repo, sessions, body, faults):
    """Status, headers and body of a Login command."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    if root.tag != "authorization":
        raise MalformedBody("root element is not authorization")
    fields = {}
    for name in ("username", "password", "domain", "newpassword"):
        found = root.findall(name)
        if len(found) > 1 or (found and len(found[0])):
            raise MalformedBody("expected at most one text element %s"
                                % name)
        fields[name] = (found[0].text or "") if found else None
    if fields["username"] is None or fields["password"] is None:
        raise MalformedBody("username and password are needed")
    with repo.lock:
        user = check_login(repo, fields["username"], fields["password"],
                           fields["domain"], fields["newpassword"])
    if isinstance(user, int):
        return lvsession.refused(user)
    return lvsession.open_login(user, sessions, faults)


def apply_login(repo, sessions, req, faults):
    if not (req.header("content-type") or "").lower().startswith(FORM_TYPE):
        raise MalformedBody("ApplyLogin takes a form")
    try:
        username, password = needs(form(req), "username", "password")
    except (UnicodeDecodeError, ValueError) as e:
        raise MalformedBody(str(e))
    with repo.lock:
        user = check_login(repo, username, password, None, None)
    if isinstance(user, int):
        return lvsession.refused(user)
    return lvsession.open_login(user, sessions, faults)


def copy_into(repo, item, into, user):
    """A copy of item and all inside it in the folder into."""
    made = repo.add_item(into, item["kind"], item["name"], user)
    for key in ("client_data", "properties", "associated"):
        if key in item:
            made[key] = copy.deepcopy(item[key])
    for version in item.get("versions", []):
        new = dict(version, handle=repo.new_handle("v_Document"))
        shutil.copyfile(repo.content_path(version), repo.content_path(new))
        made["versions"].append(new)
    if "versions" in item:
        made["preferred"] = item["preferred"]
    for child in repo.children(item) if "children" in item else []:
        copy_into(repo, child, made, user)
    return made


def copy_command(call):
    repo = call.repo
    destination = call.req.header("destination")
    if destination is None:
        raise MalformedBody("COPY needs DESTINATION")
    item = repo.item(call.target)
    into = lvtree.folder(repo, destination)
    if item is None or into is None:
        return lvtree.NOT_FOUND
    if "children" in item and repo.is_below(into, item):
        return 409, [], b"a folder cannot be copied into itself\n"
    made = copy_into(repo, item, into, call.user)
    repo.save()
    return 204, [("Lumavault-Handle", made["handle"])], b""


def form_of(call):
    try:
        return form(call.req)
    except (UnicodeDecodeError, ValueError) as e:
        raise MalformedBody(str(e))


def apply_location(call):
    repo = call.repo
    parents, handle = needs(form_of(call), "parents", "handle")
    item = repo.item(call.target)
    if item is None or repo.item(handle) is not item:
        return lvtree.NOT_FOUND
    return lvtree.relocate(repo, item, lvtree.folder(repo, parents), None,
                           call.user)


def remove(call, item):
    if item is None:
        return lvtree.NOT_FOUND
    why = lvtree.conflict(call.repo, item, None, call.user)
    if why is not None:
        return 409, [], ("%s\n" % why).encode()
    call.repo.delete(item)
    call.repo.save()
    return NO_CONTENT


def apply_delete(call):
    handle, = needs(form_of(call), "handle")
    item = call.repo.item(call.target)
    if item is None or call.repo.item(handle) is not item:
        return lvtree.NOT_FOUND
    return remove(call, item)


def apply_delete_all(call):
    if call.target:
        return lvtree.NOT_FOUND
    handle, = needs(form_of(call), "handle")
    return remove(call, call.repo.item(handle))


# Updates that are no plain properties: a new owner named by his handle,
# and the content type of a document's preferred version.
OWNER_CHANGE = "owner.handle"
TYPE_CHANGE = "content_type"


def take_owner_and_type(repo, item, update):
    """Applies the owner and content-type changes of the update and answers
    the rest; the error answer for an owner who is no user."""
    rest = []
    for name, value in update:
        if name == OWNER_CHANGE:
            user = repo.users.get(lvrepository.canonical_handle(value))
            if user is None:
                raise MalformedBody("owner %s is no user" % value)
            item["owner"] = user["handle"]
        elif name == TYPE_CHANGE and item.get("versions"):
            for version in item["versions"]:
                if version["videntifier"] == item.get("preferred"):
                    version["content_type"] = value
        elif name != TYPE_CHANGE:
            rest.append((name, value))
    return rest


def parse_update(body):
    """(operation, [(name, value)]) of a propertyupdate body; a link is
    named "link.NAME.DIRECTION" and its value is the handle; a property of
    several "value" elements has the list of their texts."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    if root.tag != "propertyupdate" or len(root) != 1 \
            or root[0].tag not in ("set", "remove") or len(root[0]) != 1 \
            or root[0][0].tag not in ("prop", "links"):
        raise MalformedBody("no propertyupdate with one set or remove of "
                            "one prop or links")
    operation, container = root[0].tag, root[0][0]
    update = []
    for element in container:
        children = list(element)
        if container.tag == "links" and [c.tag for c in children] == [
                "lvref"]:
            direction = element.get("direction")
            handle = children[0].get("handle")
            if not direction or not handle:
                raise MalformedBody("link %s lacks direction or handle"
                                    % element.tag)
            update.append(("link.%s.%s" % (element.tag, direction), handle))
            continue
        if operation == "set" and element.tag == "entityowner" \
                and [c.tag for c in children] == ["lvref"] \
                and children[0].get("handle"):
            update.append((OWNER_CHANGE, children[0].get("handle")))
            continue
        if operation == "set" and element.tag == "getcontenttype" \
                and not children and element.text:
            update.append((TYPE_CHANGE, element.text))
            continue
        # Several values: one "value" element each, kept as a list.
        if children and all(c.tag == "value" and not len(c)
                            for c in children):
            update.append((element.tag, [c.text or "" for c in children]))
            continue
        if children:
            raise MalformedBody("property %s holds elements" % element.tag)
        if element.tag in lvtree.COMPUTED:
            raise MalformedBody("property %s cannot be set" % element.tag)
        if operation == "set" and element.tag == "displayname" \
                and not element.text:
            raise MalformedBody("empty display name")
        update.append((element.tag, element.text or ""))
    if operation == "remove" and any(n == "displayname" for n, _ in update):
        raise MalformedBody("displayname cannot be removed")
    return operation, update


def patched(call, item, update):
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
            + call.replier.response(call.base, item["handle"],
                                    ["<%s/>" % name for name, _ in update])
            + "</multistatus>\r\n")
    return 207, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")


def field_value(field):
    """A propschema element's value as lvpropfind's fields() takes it: its
    text, True for an empty flag, a list of the texts of its "value"
    entries and the [id, text] of its "item" entries."""
    if len(field):
        return [[entry.get("id", ""), entry.text or ""] if entry.tag == "item"
                else entry.text or "" for entry in field]
    return (field.text or "").strip() or True


def class_schemas(text):
    """[(class name, [definition])] of classschema elements; a definition's
    elements as lvpropfind's fields() writes them back."""
    try:
        root = ET.fromstring("<schemata>%s</schemata>" % text)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    found = []
    for schema in root:
        if schema.tag != "classschema" or not schema.get("name"):
            raise MalformedBody("schemata holds a %s" % schema.tag)
        props = []
        for definition in schema.findall("propschema"):
            props.append({f.tag: field_value(f) for f in definition})
        found.append((schema.get("name"), props))
    return found


def patch_site(call):
    operation, update = parse_update(call.req.body)
    if operation != "set" or any(name != "schemata" for name, _ in update):
        raise MalformedBody("the site takes a set of its schemata alone")
    classes = call.repo.schema.setdefault("classes", [])
    for _, text in update:
        for name, props in class_schemas(text):
            known = [c for c in classes if c["name"] == name]
            if known:
                known[0]["props"] = props
            else:
                classes.append({"name": name, "props": props})
    call.repo.save()
    return patched(call, {"handle": lvpropfind.SERVER_TARGET}, update)


def proppatch(call):
    repo = call.repo
    if call.target == lvpropfind.SERVER_TARGET:
        return patch_site(call)
    if call.target in repo.users:
        tasks = lvtasks.proppatch(call)
        if tasks is not None:
            return tasks
        # A new password of the user (lvpassword.py).
        operation, update = parse_update(call.req.body)
        if operation == "set" and any(n == "password" for n, _ in update):
            user = repo.users[call.target]
            return lvpassword.change(repo, user, update) or \
                patched(call, user, update)
    version = stored_version(repo, call.target) if call.target else None
    if version is not None:
        return patch_version(call, version)
    item = repo.item(call.target) if call.target else repo.items[repo.root]
    if item is None:
        return lvtree.NOT_FOUND
    operation, update = parse_update(call.req.body)
    if operation == "set" and item.get("versions"):
        update = take_preferred(item, update)
    if operation == "remove":
        for name, _ in update:
            if name == "client_data":
                item["client_data"] = None
            else:
                item["properties"].pop(name, None)
        item["modified"] = lvrepository.iso_now()
        item["modified_by"] = call.user
    else:
        update = take_owner_and_type(repo, item, update)
        lvtree.apply_update(item, update, call.user)
        # A new name changes the folder's entries as much as an entry moved
        # in or out does.
        if any(name == "displayname" for name, _ in update) and \
                item.get("parent") in repo.items:
            repo.items[item["parent"]]["modified"] = item["modified"]
    answered = item
    if call.faults.get("proppatch") == "version" and item.get("versions"):
        answered = new_version(repo, item, call.user)
    repo.save()
    return patched(call, answered, update)


def stored_version(repo, handle):
    """The stored version record a "Version-N" or "v_Document-N" names
    (N the number of its handle), or None."""
    return lvcontent.version_target(repo, handle)[1]


def patch_version(call, version):
    """A version takes a new "revision_comments" alone."""
    operation, update = parse_update(call.req.body)
    if operation != "set" or any(n != "revision_comments" for n, _ in update):
        raise MalformedBody("a version takes a set of its comment alone")
    for _, text in update:
        version["comment"] = text
    call.repo.save()
    number = lvrepository.handle_number(version["handle"])
    return patched(call, {"handle": "Version-%d" % number}, update)


def chosen_version(item, text):
    """The document's versions a handle names: "Version-N" or
    "v_Document-N" (N the number of the version's handle), or the
    document's handle, "/" and the version's number."""
    owner, slash, videntifier = text.rpartition("/")
    if slash:
        return [v for v in item["versions"]
                if owner == item["handle"] and videntifier.isdigit()
                and v["videntifier"] == int(videntifier)]
    kind, _, number = text.rpartition("-")
    return [v for v in item["versions"]
            if kind in ("Version", "v_Document") and number.isdigit()
            and lvrepository.handle_number(v["handle"]) == int(number)]


def take_preferred(item, update):
    """Applies "preferred_version_id" (a version's handle) and
    "auto_move_version_flag" ("1": the latest version) to the document's
    preferred version; the rest of the update is left."""
    rest = []
    for name, text in update:
        if name == "preferred_version_id":
            chosen = chosen_version(item, (text or "").strip())
            if not chosen:
                raise MalformedBody("no version %r of the document" % text)
            item["preferred"] = chosen[0]["videntifier"]
        elif name == "auto_move_version_flag":
            if (text or "").strip() == "1":
                item["preferred"] = len(item["versions"])
        else:
            rest.append((name, text))
    return rest


def new_version(repo, item, user):
    """A copy of the document's preferred version, which becomes the
    preferred one: what a server that keeps properties per version makes
    of a change. The answer names it by the version class, "Version-N"
    with the number of its handle."""
    preferred = item["versions"][item["preferred"] - 1]
    version = repo.add_version(item, preferred["document"],
                               preferred["content_type"],
                               "properties changed", user,
                               repo.content(preferred))
    number = version["handle"].rpartition("-")[2]
    return {"handle": "Version-" + number}


def apply_props(call):
    repo = call.repo
    item = repo.item(call.target)
    if item is None:
        return lvtree.NOT_FOUND
    try:
        fields = form(call.req, "cp1252")
    except (UnicodeDecodeError, ValueError) as e:
        raise MalformedBody(str(e))
    update = list(fields.items())
    for name, value in update:
        if name in lvtree.COMPUTED:
            raise MalformedBody("property %s cannot be set" % name)
        if name == "displayname" and not value:
            raise MalformedBody("empty display name")
    lvtree.apply_update(item, update, call.user)
    repo.save()
    return patched(call, item, update)


def make(call, kind):
    """A new object of the given class in the target folder."""
    parent = lvtree.folder(call.repo, call.target)
    if parent is None:
        return lvtree.NOT_FOUND
    operation, update = parse_update(call.req.body)
    if operation != "set" or "displayname" not in dict(update):
        raise MalformedBody("a set with a display name is needed")
    item = call.repo.add_item(parent, kind, "", call.user)
    if kind in ENTITY_CLASSES:
        for key in ("locked_by", "versions", "preferred"):
            del item[key]
        item.update(children=[], associated=False)
    update = take_owner_and_type(call.repo, item, update)
    lvtree.apply_update(item, update, call.user)
    call.repo.save()
    return 201, [("Lumavault-Handle", item["handle"])], b""


def mkcol(call):
    # A class of its own (a custom folder class) is made as a Collection.
    kind = call.suffix
    return make(call, kind if kind in lvrepository.FOLDER_KINDS
                else "Collection")


def mkres(call):
    kind = call.suffix
    if kind not in ENTITY_CLASSES and kind != "MailMessage":
        raise MalformedBody("MKRES cannot make a %s" % (kind or "nameless"))
    return make(call, kind)


def upload(call):
    """An ApplyUpload: a form makes a collection, the rest is an upload."""
    ctype = (call.req.header("content-type") or "").lower()
    if not ctype.startswith(FORM_TYPE):
        return lvcontent.upload(call)
    if call.user is None:
        return lvsession.refused(lvsession.SESSION_EXPIRED)
    parent = lvtree.folder(call.repo, call.target)
    if parent is None:
        return lvtree.NOT_FOUND
    fields = form_of(call)
    parent_field, obj_type, title = needs(fields, "parent", "obj_type",
                                          "title")
    if call.repo.item(parent_field) is not parent:
        raise MalformedBody("field parent does not name the target")
    if obj_type != "Collection" or not title:
        raise MalformedBody("a form makes a titled Collection")
    item = call.repo.add_item(parent, "Collection", title, call.user)
    for name in ("summary", "description", "keywords"):
        if fields.get(name):
            item["properties"][name] = fields[name]
    call.repo.save()
    return 201, [("Lumavault-Handle", item["handle"])], b""


def parse_creation(body):
    """The fields of a user's or group's creation body and the handles its
    "children" element names."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    prop = root.find("set/prop")
    if root.tag != "propertyupdate" or prop is None:
        raise MalformedBody("no propertyupdate with a set of one prop")
    fields, refs = {}, []
    for element in prop:
        if element.tag == "children":
            refs = [c.get("handle") for c in element if c.tag == "lvref"]
            if None in refs:
                raise MalformedBody("a member without handle")
        elif list(element):
            raise MalformedBody("property %s holds elements" % element.tag)
        else:
            fields[element.tag] = element.text or ""
    return fields, refs


# The fields of the creation bodies that are not further properties.
USER_FIELDS = ("username", "password", "first_name", "last_name", "email",
               "mailstop", "phone", "homepage", "use_upload_helper")
GROUP_FIELDS = ("displayname", "summary", "description", "keywords",
                "client_data", "change_access")


def further(fields, own):
    return {name: value for name, value in fields.items() if name not in own}


def mkusr(call):
    """A new user: a user name and a first or last name are needed."""
    repo = call.repo
    fields, _ = parse_creation(call.req.body)
    name = fields.get("username", "")
    first, last = fields.get("first_name", ""), fields.get("last_name", "")
    if not name or not (first or last):
        raise MalformedBody("a user needs a user name and a name")
    if repo.user_by_name(name) is not None:
        return 409, [], b"user exists\n"
    handle = repo.new_handle("User")
    repo.users[handle] = {"username": name,
                          "password": fields.get("password", ""),
                          "displayname": " ".join(p for p in (first, last)
                                                  if p),
                          "domain": fields.get("domain") or DEFAULT_DOMAIN,
                          "password_state": "ok",
                          "handle": handle, "email": fields.get("email", ""),
                          "properties": further(fields, USER_FIELDS
                                                + ("domain",))}
    repo.save()
    return 201, [("Lumavault-Handle", handle)], b""


def mkgrp(call):
    """A new group of the users and groups its children name."""
    repo = call.repo
    fields, refs = parse_creation(call.req.body)
    if not fields.get("displayname"):
        raise MalformedBody("a group needs a display name")
    members = []
    for ref in refs:
        ref = lvrepository.canonical_handle(ref)
        if ref in repo.users:
            members.append(repo.users[ref]["username"])
        elif ref in repo.groups:
            members.append(repo.groups[ref]["name"])
        else:
            raise MalformedBody("member %s is no user or group" % ref)
    handle = repo.new_handle("Group")
    repo.groups[handle] = {"name": fields["displayname"], "handle": handle,
                           "members": members,
                           "properties": further(fields, GROUP_FIELDS)}
    repo.save()
    return 201, [("Lumavault-Handle", handle)], b""
