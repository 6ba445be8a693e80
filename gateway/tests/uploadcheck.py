#!/usr/bin/python3
"""What the upload and object-command tests read back, one line per finding.

  uploadcheck.py stored REPOSITORY HANDLE
      the document's preferred version, then each rendition and its
      elements: "version|rendition|element SHA256 FILENAME CONTENT-TYPE"
  uploadcheck.py children REPOSITORY HANDLE
      each document in the folder: "NAME SHA256 CONTENT-TYPE" and one
      "  property NAME=VALUE" line per property, both as JSON texts
  uploadcheck.py tree REPOSITORY HANDLE
      everything below the folder, depth first in the folder's order:
      "PATH/" for a folder, "PATH SHA256" of a document's preferred version
  uploadcheck.py parts REPOSITORY HANDLE
      each part of the mail message: "TYPE SHA256 NAME PARENT" of its
      preferred version
  uploadcheck.py item REPOSITORY HANDLE
      "missing" for an object the repository no longer holds; else
      "NAME in PARENT" and one "  property NAME=VALUE" line per property,
      both as JSON texts
  uploadcheck.py version REPOSITORY HANDLE
      the document's preferred version: "HANDLE SIZE CONTENT-TYPE"
  uploadcheck.py schema REPOSITORY
      one line per class of the server's schema: "CLASS" and each property
      definition as JSON text
  uploadcheck.py parse BODYFILE CONTENT-TYPE
      the body parsed as a MIME message under the strict policy (any defect
      fails): one line per part, depth first, "multipart TYPE" or
      "leaf TYPE NAME FILENAME ENCODING SHA256" of the payload as sent,
      for a gzip payload followed by the SHA256 of its expanded bytes;
      names keep their %22, %0D and %0A
"""

import email.parser
import email.policy
import gzip
import hashlib
import json
import os
import sys


def sha(data):
    return hashlib.sha256(data).hexdigest()


def content(repo, handle):
    with open(os.path.join(repo, "content", handle), "rb") as f:
        return f.read()


def items(repo):
    with open(os.path.join(repo, "repository.json")) as f:
        return {i["handle"]: i for i in json.load(f)["items"]}


def stored(repo, handle):
    item = items(repo)[handle]
    version = [v for v in item["versions"]
               if v["videntifier"] == item["preferred"]][0]
    print("version", sha(content(repo, version["handle"])), version["document"],
          version["content_type"])
    for rendition in item.get("renditions", []):
        print("rendition", sha(content(repo, rendition["handle"])),
              rendition["document"], rendition["content_type"])
        for element in rendition["elements"]:
            print("element", sha(content(repo, element["handle"])),
                  element["document"], element["content_type"])


def children(repo, handle):
    known = items(repo)
    for child in known[handle]["children"]:
        item = known[child]
        version = item["versions"][-1]
        print(item["name"], sha(content(repo, version["handle"])),
              version["content_type"])
        for name, value in sorted(item["properties"].items()):
            print("  property %s=%s" % (json.dumps(name), json.dumps(value)))


def tree(repo, handle):
    known = items(repo)

    def walk(folder, prefix):
        for child in known[folder]["children"]:
            found = known[child]
            path = prefix + found["name"]
            if "children" in found:
                print(path + "/")
                walk(child, path + "/")
                continue
            version = [v for v in found["versions"]
                       if v["videntifier"] == found["preferred"]][0]
            print(path, sha(content(repo, version["handle"])))

    walk(handle, "")


def parts(repo, handle):
    known = items(repo)
    for part in known[handle].get("parts", []):
        found = known[part["handle"]]
        version = [v for v in found["versions"]
                   if v["videntifier"] == found["preferred"]][0]
        print(part["type"], sha(content(repo, version["handle"])),
              found["name"], found["parent"])


def item(repo, handle):
    found = items(repo).get(handle)
    if found is None:
        print("missing")
        return
    print(json.dumps(found["name"]), "in", found["parent"])
    for name, value in sorted(found.get("properties", {}).items()):
        print("  property %s=%s" % (json.dumps(name), json.dumps(value)))


def version(repo, handle):
    item = items(repo)[handle]
    found = [v for v in item["versions"]
             if v["videntifier"] == item["preferred"]][0]
    print(found["handle"], found["size"], found["content_type"])


def schema(repo):
    with open(os.path.join(repo, "repository.json")) as f:
        classes = json.load(f).get("schema", {}).get("classes", [])
    for c in classes:
        print(c["name"], *[json.dumps(p, sort_keys=True) for p in c.get("props", [])])


def parse(path, ctype):
    with open(path, "rb") as f:
        body = f.read()
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % ctype).encode()
    message = email.parser.BytesParser(policy=email.policy.strict).parsebytes(
        head + body)
    for part in message.walk():
        if part.is_multipart():
            print("multipart", part.get_content_type())
            continue
        params = dict(part.get_params(header="content-disposition") or [])
        payload = part.get_payload(decode=True)
        encoding = part.get("content-encoding", "-")
        print("leaf", part.get_content_type(), params.get("name", "-"),
              params.get("filename", "-"), encoding, sha(payload),
              *([sha(gzip.decompress(payload))] if encoding == "gzip" else []))


def main(argv):
    command, *rest = argv
    {"stored": stored, "children": children, "parts": parts, "tree": tree, "item": item,
     "version": version, "schema": schema, "parse": parse}[command](*rest)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
