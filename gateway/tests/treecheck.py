#!/usr/bin/python3
"""The documents below a collection of a stored repository, one per line,
for the bulk download and replication tests to compare trees by.

  treecheck.py tree REPOSITORY HANDLE
      each document below the collection, depth first in name order:
      "PATH SHA256" of its preferred version, the path made of the
      folder and document names below the collection joined by "/"
  treecheck.py versions REPOSITORY HANDLE
      the same with every version: "PATH VERSION SHA256"
  treecheck.py comments REPOSITORY HANDLE
      every version's comment: "PATH VERSION COMMENT"
  treecheck.py find REPOSITORY PARENT NAME
      the handle of the parent's member of that name, or "missing"
  treecheck.py members REPOSITORY HANDLE
      each member of the collection: "HANDLE SIZE NAME", the size that of
      its preferred version (0 for a folder)
  treecheck.py props REPOSITORY HANDLE
      each folder and document below the collection with the properties
      set on it: "PATH NAME=VALUE ...", names in order
"""

import hashlib
import json
import os
import sys


def load(repo):
    with open(os.path.join(repo, "repository.json")) as f:
        return {i["handle"]: i for i in json.load(f)["items"]}


def sha(repo, version):
    with open(os.path.join(repo, "content", version["handle"]), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def every(items, handle, prefix, seen):
    """Every folder and document below the collection, depth first."""
    seen = seen | {handle}
    members = [items[h] for h in items[handle].get("children", [])
               if h in items and h not in seen]
    for item in sorted(members, key=lambda i: i["name"]):
        path = prefix + item["name"]
        yield path, item
        if item["kind"] == "Collection":
            yield from every(items, item["handle"], path + "/", seen)


def walk(items, handle, prefix, seen):
    """The documents below the collection with versions, depth first."""
    for path, item in every(items, handle, prefix, seen):
        if item["kind"] != "Collection" and "children" not in item \
                and item.get("versions"):
            yield path, item


def main(argv):
    command, repo = argv[1], argv[2]
    items = load(repo)
    if command == "find":
        parent, name = argv[3], argv[4]
        found = [h for h in items[parent].get("children", [])
                 if h in items and items[h]["name"] == name]
        print(found[0] if found else "missing")
        return 0
    if command == "members":
        for h in items[argv[3]].get("children", []):
            item = items[h]
            sizes = [v["size"] for v in item.get("versions", [])
                     if v["videntifier"] == item.get("preferred")]
            print(h, sizes[0] if sizes else 0, item["name"])
        return 0
    if command == "props":
        for path, item in every(items, argv[3], "", set()):
            props = item.get("properties", {})
            print(path, " ".join("%s=%s" % (n, props[n]) for n in sorted(props)))
        return 0
    for path, item in walk(items, argv[3], "", set()):
        if command == "comments":
            for v in item["versions"]:
                print(path, v["videntifier"], v["comment"])
        elif command == "tree":
            preferred = [v for v in item["versions"]
                         if v["videntifier"] == item["preferred"]][0]
            print(path, sha(repo, preferred))
        else:
            for v in item["versions"]:
                print(path, v["videntifier"], sha(repo, v))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
