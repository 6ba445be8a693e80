"""The form command History: a document's versions and its version tree.

GET History/File-N answers 207 with one "response" for the document: its
"displayname", its "versions" (as PROPFIND gives them) and its
"document_tree", which holds per version, oldest first, a "version" (the
preferred one a "preferred_version") whose "handle" is the version's
"lvref" with its number as display name, and one "preferred_rendition":
the version's own content, handle "r_Document-M" with M the number of the
version's handle, its "rendition_type" the content type and its
"content_element" the file name. The document's further renditions (those
an upload gave it) stand as "rendition" elements in its preferred version.
Anything but a document is 404.
"""

import lvcontent
from lvpropfind import cdata, element, lvref, plain
from lvrepository import handle_number


def rendition(kind, handle, ctype, name):
    return element(kind, element("handle", lvref(handle))
                   + element("rendition_type", plain(ctype))
                   + element("content_element", cdata(name)))


def version_tree(item):
    parts = []
    for version in item["versions"]:
        preferred = version["videntifier"] == item["preferred"]
        inner = element("handle", lvref(version["handle"], element(
            "displayname", cdata(str(version["videntifier"])))))
        inner += rendition("preferred_rendition",
                           "r_Document-%d" % handle_number(version["handle"]),
                           version["content_type"], version["document"])
        if preferred:
            inner += "".join(rendition("rendition", r["handle"],
                                       r["content_type"], r["document"])
                             for r in item.get("renditions", []))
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
