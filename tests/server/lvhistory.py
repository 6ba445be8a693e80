"""The form command History: a document's versions and its version tree.

GET History/File-N answers 207 with one "response" for the document: its
"displayname", its "versions" (as PROPFIND gives them) and its
"document_tree", which holds per version, oldest first, a "version" (the
preferred one a "preferred_version") whose "handle" is the version's
"lvref" with its number as display name, and one "preferred_rendition":
the version's own content, handle "r_Document-M" with M the number of the
version's handle, its "rendition_type" the content type and its
"content_element" the file name. A version that an upload of renditions
made has the first of them as its preferred rendition, whose further
"content_element" entries name its content elements. The document's
further renditions (those an upload gave it) stand as "rendition"
elements, with their content elements, in its preferred version; one
uploaded to a version stands in that version.
Anything but a document is 404.

PROPFIND reaches a document's versions as objects of their own: a
version "Version-N" (N the number of its "v_Document-N") answers its
"displayname" (its file name), "parents" (the document),
"version_number", "revision_comments", "creationdate" and
"getlastmodified" (its date), "entityowner" and "modified_by" (who made
it), "getcontentlength", "getcontenttype" and "children" (its
renditions); a rendition "Rendition-M" its "rendition_type", size, type
and file name. A version's first rendition is its own content
("Rendition-N"); the preferred version also holds the renditions uploads
gave the document. With a depth, a document asked for its "children"
lists itself and its versions (asked for other properties, itself alone,
as the driver's listings expect), a version itself and its renditions. A document's
"document_tree" is the version tree above; a mail message's
"mail_message_tree" holds per part, in order, a "nativemessage",
"attachment-document" or "attachment-mailmessage" around the part's
"lvref" with its display name.
"""

import lvcontent
from lvpropfind import cdata, element, lvref, plain
from lvrepository import handle_number


def rendition(kind, handle, ctype, name, elements=()):
    """A rendition: its main file and then its content elements, each a
    "content_element"."""
    return element(kind, element("handle", lvref(handle))
                   + element("rendition_type", plain(ctype))
                   + "".join(element("content_element", cdata(n))
                             for n in [name] + [e["document"]
                                                for e in elements]))


def belongs(stored, version, preferred):
    """Whether a further rendition stands with the version: one uploaded
    to it, or, uploaded to the document, with the preferred version."""
    if "added_to" in stored:
        return stored["added_to"] == version["videntifier"]
    return preferred


def version_tree(item):
    parts = []
    stored = item.get("renditions", [])
    for version in item["versions"]:
        preferred = version["videntifier"] == item["preferred"]
        inner = element("handle", lvref(version["handle"], element(
            "displayname", cdata(str(version["videntifier"])))))
        # A version an upload of renditions made is its first rendition.
        own = next((r for r in stored
                    if r.get("version") == version["videntifier"]), None)
        if own is not None:
            inner += rendition("preferred_rendition", own["handle"],
                               own["content_type"], own["document"],
                               own["elements"])
        else:
            inner += rendition(
                "preferred_rendition",
                "r_Document-%d" % handle_number(version["handle"]),
                version["content_type"], version["document"])
        inner += "".join(rendition("rendition", r["handle"],
                                   r["content_type"], r["document"],
                                   r["elements"])
                         for r in stored
                         if r is not own and belongs(r, version, preferred))
        parts.append(element("preferred_version" if preferred else "version",
                             inner))
    return element("document_tree", "".join(parts))


def history(call):
    item = lvcontent.document(call.repo, call.target)
    if item is None:
        return lvcontent.NOT_FOUND
    replier = call.replier
    lines = [replier.value(item, "displayname"),
             replier.value(item, "versions"), version_tree(item)]
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
            + replier.response(call.base, item["handle"], lines)
            + "</multistatus>\r\n")
    return 207, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")


# The tags of a mail message's parts in its tree, by part type.
PART_TAGS = {"nativemessage": "nativemessage",
             "attachment": "attachment-document",
             "mailmessage": "attachment-mailmessage"}


def mail_tree(repo, item):
    """A mail message's "mail_message_tree": per part, in order, its tag
    around the part's "lvref" with its display name."""
    parts = "".join(
        element(PART_TAGS[p["type"]],
                lvref(p["handle"], element(
                    "displayname", cdata(repo.items[p["handle"]]["name"]))))
        for p in item.get("parts", []))
    return element("mail_message_tree", parts)


def version_view(item, version):
    """A document's version as an object of its own, "Version-N" with N
    the number of its handle; its members are its renditions."""
    number = handle_number(version["handle"])
    view = {"handle": "Version-%d" % number, "kind": "Version",
            "name": version["document"], "parent": item["handle"],
            "owner": version["owner"], "modified_by": version["owner"],
            "created": version["date"], "modified": version["date"],
            "client_data": None,
            "properties": {"version_number": str(version["videntifier"]),
                           "revision_comments": version["comment"],
                           "getcontentlength": str(version["size"]),
                           "getcontenttype": version["content_type"],
                           "document": version["document"]}}
    renditions = [rendition_view(view, "Rendition-%d" % number, version)]
    preferred = version["videntifier"] == item["preferred"]
    renditions += [rendition_view(view, r["handle"], r, version)
                   for r in item.get("renditions", [])
                   if belongs(r, version, preferred)]
    view["members"] = renditions
    return view


def rendition_view(version_view_, handle, stored, dated=None):
    """A rendition of a version: the version's own content, or one an
    upload gave the document."""
    dated = dated or stored
    return {"handle": handle, "kind": "Rendition", "name": stored["document"],
            "parent": version_view_["handle"],
            "owner": version_view_["owner"],
            "modified_by": version_view_["owner"],
            "created": dated["date"], "modified": dated["date"],
            "client_data": None, "members": [],
            "properties": {"rendition_type": stored["content_type"],
                           "getcontentlength": str(stored["size"]),
                           "getcontenttype": stored["content_type"],
                           "document": stored["document"]}}


def versions_of(item):
    return [version_view(item, v) for v in item.get("versions", [])]


def find_view(repo, handle):
    """The version ("Version-N", also "v_Document-N") or rendition
    ("Rendition-N") a handle names, as an object; None for others."""
    kind, _, number = handle.rpartition("-")
    if kind not in ("Version", "v_Document", "Rendition") or \
            not number.isdigit():
        return None
    for item in repo.items.values():
        for view in versions_of(item):
            if kind != "Rendition" and view["handle"] == "Version-" + number:
                return view
            for rendition in view["members"]:
                if rendition["handle"] == handle:
                    return rendition
    return None


def members(item):
    """What a PROPFIND below a document or a version lists: a document's
    versions, a version's renditions."""
    if item["kind"] in ("Version", "Rendition"):
        return item["members"]
    return versions_of(item)
