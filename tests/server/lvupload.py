"""Multipart uploads of several files: ApplyUploadBulk and renditions.

ApplyUploadBulk (POST ApplyUploadBulk/Folder/multidocument) takes a
multipart/mixed body whose every part is a nested multipart/form-data
message: form fields, then the file part "file1". Each nested part becomes
a new document in the folder (name: the field "title", else the file
name; file name "file1_name", else the part's; the other fields as
properties, as ApplyUpload keeps them); 201 with "Lumavault-Handle" naming
the folder and the upload result: a "multidocument" whose "document"
entries hold each stored document's handle.

ApplyUploadBulk/Folder/MailMessage stores a mail message: the first part
(Content-Description "object-type=MailMessage") holds the message's fields
alone, the further parts are its parts, each a form with its file1 and
the object type "NativeMessage", "Attachment-Document" or
"Attachment-MailMessage". The message goes into the folder named by its
"title" (else its "subject"), its fields as properties; each part is an
object of its own whose parent is the message, listed in the message's
"parts" as the repository keeps a seeded message's. 201 with
"Lumavault-Handle" naming the message and the upload result: a
"mailmessage" with its handle, its "nativemessage" and its "attachments".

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
# A mail part's object type and the part type the repository keeps.
MAIL_PART_TYPES = {"nativemessage": "nativemessage",
                   "attachment-document": "attachment",
                   "attachment-mailmessage": "mailmessage"}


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


def object_type(headers):
    """The object type a part's Content-Description names, lower case."""
    for piece in headers.get("content-description", "").split(";"):
        key, sep, value = piece.strip().partition("=")
        if sep and key.lower() == "object-type":
            return value.strip().lower()
    return ""


def form(headers, content, with_file=True):
    """Fields and the file part of a nested multipart/form-data part; with
    with_file false, the fields of a part that must hold no file."""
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
    if with_file and file_part is None:
        raise MalformedBody("no file part")
    if not with_file and file_part is not None:
        raise MalformedBody("the message's own part holds a file")
    return fields, file_part


def handle_xml(item):
    return "<handle>%s</handle>" % lvpropfind.lvref(
        item["handle"], lvpropfind.element("displayname",
                                           lvpropfind.cdata(item["name"])))


def result_reply(handle, xml_text):
    return 201, [("Lumavault-Handle", handle),
                 ("Content-Type", "text/xml; charset=utf-8")], \
        ('<?xml version="1.0" encoding="utf-8"?>' + xml_text).encode("utf-8")


def store_file(repo, item, fields, file_part, user):
    filename, ctype, data = file_part
    filename = fields.get("file1_name") or filename
    repo.add_version(item, filename,
                     ctype or lvrepository.content_type(filename),
                     fields.get("comment", ""), user, data)
    lvcontent.apply_fields(item, fields)


def upload_bulk(call):
    repo = call.repo
    target = repo.item(call.target)
    if target is None:
        return 404, [], b"not found\n"
    if "children" not in target:
        raise MalformedBody("a bulk upload goes into a folder")
    _, boundary = multipart({"content-type": call.req.header(
        "content-type") or ""}, ("multipart/mixed",))
    kind = call.suffix.partition("/")[0].lower()
    parts = split(call.req.body, boundary)
    if kind == "mailmessage":
        return upload_mail(call, repo, target, parts)
    if kind != "multidocument":
        raise MalformedBody("a bulk upload is a multidocument or a "
                            "MailMessage")
    stored = []
    for headers, content in parts:
        fields, file_part = form(headers, content)
        filename = fields.get("file1_name") or file_part[0]
        item = repo.add_item(target, "File", fields.get("title") or filename,
                             call.user)
        store_file(repo, item, fields, file_part, call.user)
        stored.append(item)
    repo.save()
    return result_reply(target["handle"], "<multidocument>%s</multidocument>"
                        % "".join("<document>%s</document>" % handle_xml(i)
                                  for i in stored))


def add_part(repo, message, ptype, name, user):
    """A new object that is a part of the message, not of a folder."""
    now = lvrepository.iso_now()
    kind = lvrepository.PART_TYPES[ptype]
    item = {"handle": repo.new_handle(kind), "kind": kind, "name": name,
            "parent": message["handle"], "owner": user, "modified_by": user,
            "created": now, "modified": now, "client_data": None,
            "properties": {}, "locked_by": None, "versions": [],
            "preferred": None}
    repo.items[item["handle"]] = item
    message.setdefault("parts", []).append({"type": ptype,
                                            "handle": item["handle"]})
    return item


def upload_mail(call, repo, target, parts):
    if not parts or object_type(parts[0][0]) != "mailmessage":
        raise MalformedBody("a mail upload starts with the message's part")
    fields, _ = form(*parts[0], with_file=False)
    # Every part is read before anything is stored.
    found = []
    for headers, content in parts[1:]:
        ptype = MAIL_PART_TYPES.get(object_type(headers))
        if ptype is None:
            raise MalformedBody("unknown mail part type")
        found.append((ptype,) + form(headers, content))
    message = repo.add_item(target, "MailMessage", fields.get("title")
                            or fields.get("subject") or "MailMessage",
                            call.user)
    lvcontent.apply_fields(message, fields)
    native, attachments = "", []
    for ptype, part_fields, file_part in found:
        filename = part_fields.get("file1_name") or file_part[0]
        item = add_part(repo, message, ptype,
                        part_fields.get("title") or filename, call.user)
        store_file(repo, item, part_fields, file_part, call.user)
        if ptype == "nativemessage":
            native = "<nativemessage>%s</nativemessage>" % handle_xml(item)
        else:
            name = ("attachment-mailmessage" if ptype == "mailmessage"
                    else "attachment-document")
            attachments.append("<%s>%s</%s>" % (name, handle_xml(item), name))
    repo.save()
    return result_reply(message["handle"],
                        "<mailmessage>%s%s<attachments>%s</attachments>"
                        "</mailmessage>" % (handle_xml(message), native,
                                            "".join(attachments)))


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


def store_renditions(repo, item, found, version=None, added_to=None):
    """Each rendition and its elements kept with the document; the first
    rendition's handle. The renditions of an upload that made a version
    name it: the first of them is that version's own content. A rendition
    uploaded to a version names it as "added_to" (without it a rendition
    belongs to the preferred version)."""
    handles = []
    for entry in found:
        record = {"handle": repo.new_handle("Rendition"),
                  "document": entry["document"],
                  "content_type": entry["content_type"],
                  "size": len(entry["data"]), "elements": []}
        if version is not None:
            record["version"] = version
        if added_to is not None:
            record["added_to"] = added_to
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


def upload_rendition(call, repo, item, filename, ctype, data, version=None):
    """A plain file as a rendition of the document, or of its version of
    that number."""
    handle = store_renditions(repo, item, [{
        "document": filename, "content_type": ctype, "data": data,
        "elements": []}], added_to=version)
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
