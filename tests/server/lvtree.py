"""Folder and property commands of the emulated server: MKCOL, PROPPATCH,
MOVE and DELETE.

MKCOL (POST MKCOL/Folder[/Class]) and PROPPATCH (POST PROPPATCH[/Target])
take a "propertyupdate" body with one "set" holding one "prop"; each child
of "prop" is one property and its text (plain or CDATA) the value.
"displayname" names the object, "client_data" is its client data, and
any other name is a property of its own; the properties the server
computes (dates, owners, sizes, versions, locks, parents, paths) are
refused with 400. MKCOL needs a display name and makes a Collection in
the folder: 201 with "Lumavault-Handle" naming it. PROPPATCH answers 207
with one response that lists the properties it set.

MOVE (GET MOVE/Target) moves the object from the folder in "SOURCE" to
the folder in "DESTINATION"; DELETE (GET DELETE/Target) removes the
object and all inside it, checking "FROM", when sent, against its folder.
Both answer 204; 404 when an object is unknown, 409 when SOURCE or FROM
is not the object's folder, the root or a folder into itself would move,
or a document concerned is locked by another user.
"""

import xml.etree.ElementTree as ET

import lvpropfind
import lvrepository
from lvsession import MalformedBody

COMPUTED = ({"creationdate", "getlastmodified", "memberlength", "parents",
             "isassociatedcollection", "paths_to_root"}
            | set(lvpropfind.USER_REFS) | set(lvpropfind.DOCUMENT_PROPS))
NOT_FOUND = (404, [], b"not found\n")


def parse_update(body):
    """[(name, value)] of a propertyupdate body, in order."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise MalformedBody(str(e))
    if root.tag != "propertyupdate" or [c.tag for c in root] != ["set"] \
            or [c.tag for c in root[0]] != ["prop"]:
        raise MalformedBody("no propertyupdate with one set of one prop")
    update = []
    for element in root[0][0]:
        if len(element):
            raise MalformedBody("property %s holds elements" % element.tag)
        if element.tag in COMPUTED:
            raise MalformedBody("property %s cannot be set" % element.tag)
        if element.tag == "displayname" and not element.text:
            raise MalformedBody("empty display name")
        update.append((element.tag, element.text or ""))
    return update


def apply_update(item, update, user):
    for name, value in update:
        if name == "displayname":
            item["name"] = value
        elif name == "client_data":
            item["client_data"] = value
        else:
            item["properties"][name] = value
    item["modified"] = lvrepository.iso_now()
    item["modified_by"] = user


def folder(repo, handle):
    item = repo.item(handle or "")
    return item if item is not None and "children" in item else None


def mkcol(call):
    parent = folder(call.repo, call.target)
    if parent is None:
        return NOT_FOUND
    update = parse_update(call.req.body)
    if "displayname" not in dict(update):
        raise MalformedBody("no display name")
    item = call.repo.add_item(parent, "Collection", "", call.user)
    apply_update(item, update, call.user)
    call.repo.save()
    return 201, [("Lumavault-Handle", item["handle"])], b""


def proppatch(call):
    repo = call.repo
    item = repo.item(call.target) if call.target else repo.items[repo.root]
    if item is None:
        return NOT_FOUND
    update = parse_update(call.req.body)
    apply_update(item, update, call.user)
    repo.save()
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
            + call.replier.response(call.base, item["handle"],
                                    ["<%s/>" % name for name, _ in update])
            + "</multistatus>\r\n")
    return 207, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")


def locked_inside(repo, item, user):
    return any(i.get("locked_by") not in (None, user)
               for i in repo.subtree(item))


def conflict(repo, item, parent_header, user):
    """Why the object may not leave its folder, or None."""
    if item["handle"] == repo.root:
        return "the root stays"
    if parent_header is not None and \
            repo.item(parent_header) is not repo.items[item["parent"]]:
        return "the object is not in that folder"
    if locked_inside(repo, item, user):
        return "locked by another user"
    return None


def move(call):
    repo = call.repo
    source = call.req.header("source")
    destination = call.req.header("destination")
    if source is None or destination is None:
        raise MalformedBody("MOVE needs SOURCE and DESTINATION")
    item = repo.item(call.target)
    into = folder(repo, destination)
    if item is None or into is None:
        return NOT_FOUND
    why = conflict(repo, item, source, call.user)
    if why is None and repo.is_below(into, item):
        why = "a folder cannot move into itself"
    if why is not None:
        return 409, [], ("%s\n" % why).encode()
    if into["handle"] != item["parent"]:
        repo.move(item, into)
        repo.save()
    return 204, [], b""


def delete(call):
    repo = call.repo
    item = repo.item(call.target)
    if item is None:
        return NOT_FOUND
    why = conflict(repo, item, call.req.header("from"), call.user)
    if why is not None:
        return 409, [], ("%s\n" % why).encode()
    repo.delete(item)
    repo.save()
    return 204, [], b""
