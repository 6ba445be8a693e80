"""The folder page of the emulated server's CGI interface.

"View/Collection-N" (any folder's handle) and the CGI base itself (the
root) answer a text/html page with one table "listing": a row for the
folder, then one per member in repository order. Each row ("tr") carries
the object's handle in "data-handle" and one cell ("td") per value,
named by its "class": "title", "created" and "modified" (ISO dates),
"size" (a document's preferred version's bytes, a folder's member
count), "type" (the content type; documents only), "document" (the file
name; documents only) and "parent" with the parent's handle in
"data-handle" and its title as text (the root has none). Texts are
HTML-escaped.

"ViewProps/HANDLE" answers the object's property page: one table
"properties" with the object's row as above, followed by a cell per
property it holds, named by the property.
"""

from html import escape

import lvtree


def cell(name, text, handle=None):
    attribute = '' if handle is None else ' data-handle="%s"' % escape(handle)
    return '<td class="%s"%s>%s</td>' % (name, attribute, escape(str(text)))


def row(repo, item):
    cells = [cell("title", item["name"]), cell("created", item["created"]),
             cell("modified", item["modified"])]
    if "children" in item:
        cells.append(cell("size", len(item["children"])))
    else:
        version = (item["versions"][item["preferred"] - 1]
                   if item.get("versions") else None)
        cells.append(cell("size", version["size"] if version else 0))
        if version is not None:
            cells += [cell("type", version["content_type"]),
                      cell("document", version["document"])]
    if item["parent"]:
        parent = repo.items[item["parent"]]
        cells.append(cell("parent", parent["name"], parent["handle"]))
    return '<tr data-handle="%s">%s</tr>\r\n' % (escape(item["handle"]),
                                                "".join(cells))


def page(repo, folder):
    rows = [row(repo, folder)] + [row(repo, c) for c in repo.children(folder)]
    text = ("<html>\r\n<head><title>%s</title></head>\r\n<body>\r\n"
            '<table class="listing">\r\n%s</table>\r\n</body>\r\n</html>\r\n'
            % (escape(folder["name"]), "".join(rows)))
    return 200, [("Content-Type", "text/html; charset=utf-8")], \
        text.encode("utf-8")


def view(call):
    folder = lvtree.folder(call.repo, call.target)
    if folder is None:
        return lvtree.NOT_FOUND
    return page(call.repo, folder)


def properties(call):
    item = call.repo.item(call.target)
    if item is None:
        return lvtree.NOT_FOUND
    cells = "".join(cell(name, value)
                    for name, value in sorted(item["properties"].items()))
    line = row(call.repo, item).replace("</tr>", cells + "</tr>")
    text = ("<html>\r\n<head><title>%s</title></head>\r\n<body>\r\n"
            '<table class="properties">\r\n%s</table>\r\n</body>\r\n'
            "</html>\r\n" % (escape(item["name"]), line))
    return 200, [("Content-Type", "text/html; charset=utf-8")], \
        text.encode("utf-8")


def root(call):
    return page(call.repo, call.repo.items[call.repo.root])
