"""Multipart uploads of several files: ApplyUploadBulk and renditions.

ApplyUploadBulk (POST ApplyUploadBulk/Folder/multidocument) takes a
multipart/mixed body whose every part is a nested multipart/form-data
message: form fields, then the file part "file1". Each nested part becomes
a new document in the folder (name: the field "title", else the file
name; file name "file1_name", else the part's; the other fields as
properties, as ApplyUpload keeps them); 201 with "Lumavault-Handle" naming
the folder and one line per stored document in the body.

An ApplyUpload whose file part "file1" is itself multipart carries
renditions: multipart/Alternative holds one part per rendition, and a
rendition is either a plain file part or a multipart/mixed part whose
"inline" part is its main file and whose "attachment" parts are its
content elements. A lone rendition may stand as file1 directly. The
document's new version holds the first rendition's main file; every
rendition is stored with its elements, and the answer names the first in
"Lumavault-Rendition-Handle".

An ApplyUpload of a plain file to a document with the class segment
"Rendition" adds that file as a rendition of the document (its versions
stay) and answers 200 with "Lumavault-Handle" naming the document,
"Lumavault-Rendition-Handle" the rendition, and the upload reply: a
"renditions" document whose one "rendition" holds the rendition's lvref
and its content type as "rendition_type". The switch rendition-type=TYPE
names TYPE there instead.

Every multipart level is split exactly: it starts with its delimiter
line, each part's content is exactly the bytes up to the next
"CRLF--boundary", and nothing but line ends follows the closing
delimiter; anything else is a malformed body (400).
"""

import xml.sax.saxutils

import lvcontent
import lvpropfind
import lvrepository
from lvsession import MalformedBody

MAX_PARTS = 200


def split(body, boundary):
    """(headers, content) of each part of a multipart body."""
    delimiter = b"--" + boundary.encode("latin-1")
    if not body.startswith(delimiter + b"\r\n"):
        raise MalformedBody("body does not start with the delimiter")
    closing = body.rfind(b"\r\n" + delimiter + b"--")
    if closing < 0 or body[closing + len(delimiter) + 4:].strip(b"\r\n"):
        raise MalformedBody("no closing delimiter at the end")
    inner = body[len(delimiter) + 2:closing]
    pieces = inner.split(b"\r\n" + delimiter + b"\r\n")
    if len(pieces) > MAX_PARTS:
        raise MalformedBody("too many parts")
    parts = []
    for piece in pieces:
        if piece.startswith(b"\r\n"):
            head, content = b"", piece[2:]
        else:
            head_end = piece.find(b"\r\n\r\n")
            if head_end < 0:
                raise MalformedBody("part without a header end")
            head, content = piece[:head_end], piece[head_end + 4:]
        parts.append((lvcontent.part_headers(head) if head else {}, content))
    return parts


def disposition(headers):
    """Kind, name and file name of a part's Content-Disposition."""
    kind, params = lvcontent.header_params(
        headers.get("content-disposition", ""))
    name, filename = params.get("name"), params.get("filename")
    return (kind, None if name is None else lvcontent.unescape(name),
            None if filename is None else lvcontent.unescape(filename))


def multipart(headers, expected):
    """The boundary of a part of one of the expected multipart types."""
    kind, params = lvcontent.header_params(headers.get("content-type", ""))
    if kind not in expected or not params.get("boundary"):
        raise MalformedBody("part is no %s with a boundary" % "/".join(
            expected))
    return kind, params["boundary"]


def form(headers, content):
    """Fields and the file part of a nested multipart/form-data part."""
    _, boundary = multipart(headers, ("multipart/form-data",))
    fields, file_part = {}, None
    for part_headers, data in split(content, boundary):
        kind, name, filename = disposition(part_headers)
        if kind != "form-data" or name is None:
            raise MalformedBody("part is no form-data field")
        if filename is None:
            fields.setdefault(name, data.decode("utf-8", "replace"))
        elif name != "file1" or file_part is not None:
            raise MalformedBody("file part %r is not the one file1" % name)
        else:
            file_part = (filename, part_headers.get("content-type"), data)
    if file_part is None:
        raise MalformedBody("no file part")
    return fields, file_part


def upload_bulk(call):
    repo = call.repo
    target = repo.item(call.target)
    if target is None:
        return 404, [], b"not found\n"
    if "children" not in target:
        raise MalformedBody("a bulk upload goes into a folder")
    _, boundary = multipart({"content-type": call.req.header(
        "content-type") or ""}, ("multipart/mixed",))
    stored = []
    for headers, content in split(call.req.body, boundary):
        fields, (filename, ctype, data) = form(headers, content)
        filename = fields.get("file1_name") or filename
        item = repo.add_item(target, "File", fields.get("title") or filename,
                             call.user)
        repo.add_version(item, filename,
                         ctype or lvrepository.content_type(filename),
                         fields.get("comment", ""), call.user, data)
        lvcontent.apply_fields(item, fields)
        stored.append(item["handle"])
    repo.save()
    return 201, [("Lumavault-Handle", target["handle"]),
                 ("Content-Type", "text/plain")], \
        "".join(h + "\n" for h in stored).encode()


def rendition(headers, content):
    """One rendition: its main file and its content elements."""
    kind, name, filename = disposition(headers)
    ctype = headers.get("content-type", "")
    if not ctype.lower().startswith("multipart/"):
        if filename is None:
            raise MalformedBody("rendition without a file name")
        return {"document": filename, "content_type": ctype, "data": content,
                "elements": []}
    _, boundary = multipart(headers, ("multipart/mixed",))
    parts = split(content, boundary)
    main = None
    elements = []
    for part_headers, data in parts:
        kind, _, filename = disposition(part_headers)
        if filename is None:
            raise MalformedBody("rendition file without a file name")
        entry = {"document": filename,
                 "content_type": part_headers.get("content-type", ""),
                 "data": data}
        if kind == "inline" and main is None and not elements:
            main = entry
        elif kind == "attachment" and main is not None:
            elements.append(entry)
        else:
            raise MalformedBody("rendition parts are one inline, then "
                                "attachments")
    main["elements"] = elements
    return main


def renditions(headers, content):
    """The renditions a multipart file part carries."""
    kind, boundary = multipart(headers, ("multipart/alternative",
                                         "multipart/mixed"))
    if kind == "multipart/mixed":
        return [rendition(headers, content)]
    return [rendition(h, c) for h, c in split(content, boundary)]


def store_renditions(repo, item, found):
    """Each rendition and its elements kept with the document; the first
    rendition's handle."""
    handles = []
    for entry in found:
        record = {"handle": repo.new_handle("Rendition"),
                  "document": entry["document"],
                  "content_type": entry["content_type"],
                  "size": len(entry["data"]), "elements": []}
        write_content(repo, record["handle"], entry["data"])
        for element in entry["elements"]:
            kept = {"handle": repo.new_handle("Element"),
                    "document": element["document"],
                    "content_type": element["content_type"],
                    "size": len(element["data"])}
            write_content(repo, kept["handle"], element["data"])
            record["elements"].append(kept)
        item.setdefault("renditions", []).append(record)
        handles.append(record["handle"])
    return handles[0]


def upload_rendition(call, repo, item, filename, ctype, data):
    handle = store_renditions(repo, item, [{
        "document": filename, "content_type": ctype, "data": data,
        "elements": []}])
    repo.save()
    named = call.faults.get("rendition-type", ctype)
    body = ('<?xml version="1.0" encoding="utf-8"?><renditions><rendition>'
            "<handle>%s</handle><rendition_type>%s</rendition_type>"
            "</rendition></renditions>" % (
                lvpropfind.lvref(handle),
                xml.sax.saxutils.escape(named))).encode("utf-8")
    return 200, [("Lumavault-Handle", item["handle"]),
                 ("Lumavault-Rendition-Handle", handle),
                 ("Content-Type", "text/xml; charset=utf-8")], body


def write_content(repo, handle, data):
    with open(repo.content_path({"handle": handle}), "wb") as f:
        f.write(data)
