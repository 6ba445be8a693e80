"""Folder commands of the emulated server: MOVE and DELETE, and the
property updates that MKCOL and PROPPATCH (lvops.py) apply.

In a property update "displayname" names the object, "client_data" is its
client data, and any other name is a property of its own; the properties
the server computes (dates, owners, sizes, versions, locks, parents,
paths) are refused with 400. MKCOL needs a display name and makes an
object in the folder: 201 with "Lumavault-Handle" naming it. PROPPATCH
answers 207 with one response that lists the properties it changed.

MOVE (GET or POST MOVE/Target) moves the object from the folder in "SOURCE" to
the folder in "DESTINATION"; DELETE (GET DELETE/Target, or Delete) removes the
object and all inside it, checking "FROM", when sent, against its folder;
a rendition ("Rendition-M") that a document holds beside its versions'
own content goes with its content elements. Both answer 204; 404 when an object is unknown, 409 when SOURCE or FROM
is not the object's folder, the root or a folder into itself would move,
or a document concerned is locked by another user.
"""

import os

import lvpropfind
import lvrepository
from lvsession import MalformedBody

COMPUTED = ({"creationdate", "getlastmodified", "memberlength", "parents",
             "isassociatedcollection", "paths_to_root"}
            | set(lvpropfind.USER_REFS) | set(lvpropfind.DOCUMENT_PROPS))
NOT_FOUND = (404, [], b"not found\n")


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
    return relocate(repo, repo.item(call.target), folder(repo, destination),
                    source, call.user)


def relocate(repo, item, into, parent_header, user):
    """The answer of moving item into the folder into, parent_header (when
    not None) naming the folder it leaves."""
    if item is None or into is None:
        return NOT_FOUND
    why = conflict(repo, item, parent_header, user)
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
        return delete_rendition(call)
    why = conflict(repo, item, call.req.header("from"), call.user)
    if why is not None:
        return 409, [], ("%s\n" % why).encode()
    repo.delete(item)
    repo.save()
    return 204, [], b""


def delete_rendition(call):
    """A rendition a document holds beside its versions' own content goes
    with its content elements; anything else is not found."""
    repo = call.repo
    for item in repo.items.values():
        for rendition in item.get("renditions", []):
            if rendition["handle"] == call.target:
                for stored in [rendition] + rendition["elements"]:
                    os.remove(repo.content_path(stored))
                item["renditions"].remove(rendition)
                item["modified"] = lvrepository.iso_now()
                repo.save()
                return 204, [], b""
    return NOT_FOUND
