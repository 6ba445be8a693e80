#!/usr/bin/python3
"""What the listing and lock checks need of the emulated server.

  folders REPO                 the handles of the repository's folders
  fetch PORT HANDLE OUT        the PROPFIND Depth 1 reply of the folder into
                               OUT, re-indented into OUT.indented and with
                               tag names in mixed case into OUT.mixed
  expect REPO HANDLE           the lines the record dumper prints for the
                               folder's listing: the folder, its parent,
                               its members
  propfind PORT HANDLE OUT      the PROPFIND Depth 0 reply of the item into OUT
  history PORT HANDLE OUT       the document's name and versions (PROPFIND
                               Depth 0) into OUT
  lock PORT HANDLE USER PASSWORD OUT
                               the Lock reply of the document, taken by the
                               user after logging in, into OUT

A line is: handle, title, size, creation date, parent.
"""

import json
import re
import sys
import urllib.request
import xml.dom.minidom

PROPS = ("displayname", "creationdate", "getlastmodified", "entityowner",
         "modified_by", "parents", "memberlength", "getcontentlength",
         "getcontenttype", "document", "lockdiscovery",
         "highest_version_used", "summary", "status")
NUMBERS = {"Collection": 2, "File": 3, "Workspace": 20}


def load(repo):
    with open(repo + "/repository.json") as f:
        data = json.load(f)
    return {i["handle"]: i for i in data["items"]}


def propfind(port, handle, depth, props=PROPS):
    body = "<propfind><prop>%s</prop></propfind>" % "".join(
        "<%s/>" % p for p in props)
    request = urllib.request.Request(
        "http://127.0.0.1:%s/lvcgi/lv.py/PROPFIND/%s" % (port, handle),
        data=body.encode(), method="POST",
        headers={"Content-Type": "text/xml", "Depth": depth})
    with urllib.request.urlopen(request) as reply:
        return reply.read()


def fetch(port, handle, out):
    text = propfind(port, handle, "1")
    with open(out, "wb") as f:
        f.write(text)
    with open(out + ".indented", "wb") as f:
        f.write(xml.dom.minidom.parseString(text).toprettyxml(
            indent="    ", encoding="utf-8"))
    with open(out + ".mixed", "wb") as f:
        f.write(mixed_case(text.decode("utf-8")).encode("utf-8"))


def lock(port, handle, user, password, out):
    base = "http://127.0.0.1:%s/lvcgi/lv.py/" % port
    body = ("<?xml version=\"1.0\"?>\r\n<authorization><username><![CDATA[%s]]>"
            "</username><password><![CDATA[%s]]></password><domain><![CDATA["
            "Lumavault]]></domain></authorization>" % (user, password))
    login = urllib.request.Request(base + "Login", data=body.encode(),
                                   method="POST",
                                   headers={"Content-Type": "text/xml"})
    with urllib.request.urlopen(login) as reply:
        cookie = reply.headers["Set-Cookie"].split(";")[0]
    request = urllib.request.Request(base + "Lock/" + handle,
                                     headers={"Cookie": cookie})
    with urllib.request.urlopen(request) as reply:
        text = reply.read()
    with open(out, "wb") as f:
        f.write(text)


def mixed_case(text):
    """Tag names with every other letter upper-cased; CDATA stays."""
    parts = re.split(r"(<!\[CDATA\[.*?\]\]>)", text, flags=re.S)

    def flip(m):
        name = "".join(c.upper() if i % 2 else c.lower()
                       for i, c in enumerate(m.group(2)))
        return "<" + m.group(1) + name
    return "".join(p if p.startswith("<![CDATA[") else
                   re.sub(r"<(/?)([A-Za-z_][\w.-]*)", flip, p)
                   for p in parts)


def line(handle, title, size, created, parent):
    return "%s|%s|%s|%s|%s" % (handle, title, size, created, parent or "-")


def record_of(items, item):
    if "children" in item:
        size = len(item["children"])
    elif item.get("versions"):
        size = item["versions"][item["preferred"] - 1]["size"]
    else:
        size = 0
    title = item["name"] or "[INVALID TITLE]" + item["handle"]
    return line(item["handle"], title, size, item["created"], item["parent"])


def expect(repo, handle):
    items = load(repo)
    folder = items[handle]
    lines = [record_of(items, folder)]
    if folder["parent"]:
        lines.append(line(folder["parent"], "", 0, "-", None))
    lines += [record_of(items, items[c]) for c in folder["children"]]
    print("\n".join(lines))


def main():
    command = sys.argv[1]
    if command == "folders":
        print("\n".join(h for h, i in load(sys.argv[2]).items()
                        if "children" in i))
    elif command == "fetch":
        fetch(*sys.argv[2:5])
    elif command == "propfind":
        with open(sys.argv[4], "wb") as f:
            f.write(propfind(sys.argv[2], sys.argv[3], "0"))
    elif command == "history":
        with open(sys.argv[4], "wb") as f:
            f.write(propfind(sys.argv[2], sys.argv[3], "0",
                             ("displayname", "versions")))
    elif command == "expect":
        expect(sys.argv[2], sys.argv[3])
    elif command == "lock":
        lock(*sys.argv[2:7])


if __name__ == "__main__":
    main()
