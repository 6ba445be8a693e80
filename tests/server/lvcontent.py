"""Document content of the emulated server: Get, GetVersion, GetRepr,
CheckOut, GetAttachment and ApplyUpload.

Get (GET Get/File-N or Get/Document-N) answers the preferred version's
bytes with "Lumavault-Handle: File-N" and an "ETag" naming the version;
Get/Rendition-M answers that rendition's main file with the document's
handle and "Lumavault-Rendition-Handle: Rendition-M"; a content path
Get/File-N/[RENDITION TYPE/]TYPE/NAME answers the rendition main file or
content element NAME of the document. GetVersion/File-N/V
answers version V (404 when there is none), GetRepr/File-N/KIND the first
rendition of KIND ("html" text/html, "pdf" application/pdf, "thumb" an
image/ type) with its "Lumavault-Rendition-Handle"; an image document
without a thumbnail rendition gets one made of its preferred version: a
PNG picture of at most 96 pixels a side, scaled to keep its proportions,
with the document's handle alone (404 when its bytes hold no picture the
server reads). CheckOut/File-N
the preferred version as Get does, after taking the document's lock for
the session's user (409 naming the holder when another user has it, as
Lock answers). GetAttachment/File-N/NAME answers the content element
NAME of one of the document's renditions. Get, GetVersion and
GetAttachment are served under "lvweb/" as well. Every content answer
takes a byte range as Get does; a
"Range: bytes=..." header gets 206 with "Content-Range" for one range,
206 "multipart/x-byteranges" for several and 416 when none is
satisfiable. A document without versions has no bytes. The switch
range=ignore makes Get answer 200 with the whole content to a range,
range=multipart answers a single range as multipart/x-byteranges too, and
range=short-part does so with every part one byte shorter than its
Content-Range says (a part cut by the server). To any range,
range=wrong-total answers 206 "bytes 0-9/10" with the first ten bytes,
and range=short-range answers the first range's Content-Range with a
third of its bytes (Content-Length says so too).

ApplyUpload (POST ApplyUpload/Target[/Class]) takes a multipart/form-data
body: form fields, then the file part "file1" last, its bytes ending at
the closing delimiter. In field names and file names "%22", "%0D" and
"%0A" stand for a quote, CR and LF. The field "parent" must name the
target. A folder target gets a new document: its name is the field
"title", its file name "file1_name", its version comment "comment"; 201.
A document target gets a new version: file name "file1_name", comment
"file1_comment"; 200, and the uploader's lock on it ends. The first field
of a name counts; every other field becomes a property of the document
("client_data" its client data). Both answer "Lumavault-Handle" with the
document. A file part that is itself multipart carries renditions
(lvupload.py), and so does a plain file part sent to a document with the
class segment "Rendition" (ApplyUpload/File-N/Rendition, lvupload.py), or
to one of its versions ("Version-N" or "v_Document-N", N the number of the
version's handle), which the rendition then belongs to. A mail message
with the class segment "attachment", "nativemessage" or "MailMessage"
gets a new part of that type holding the file (its name the field
"file1_title", else the file name); 201 with "Lumavault-Handle" the part. A
malformed body gets 400, a document locked by another user
409; the switch quota=BYTES answers 430 when the stored versions would
then hold more than BYTES. Any other class segment is accepted and not kept.
"""

import email.message
import io
import os
import urllib.parse
import uuid

import lvlocks
import lvrepository
import lvsession
import lvupload
from lvsession import MalformedBody

MAX_PARTS = 200
MAX_PART_HEADERS = 20
UPLOAD_FIELDS = ("parent", "file1_name", "title", "file1_title", "comment",
                 "file1_comment", "authtoken")
UNESCAPES = (("%22", '"'), ("%0D", "\r"), ("%0A", "\n"))
NOT_FOUND = (404, [], b"not found\n")
# The longest side of the thumbnails the server makes of image documents.
THUMB_SIDE = 96


def parse_ranges(value, total):
    """List of (first, last) for a "bytes=" value, [] when none is
    satisfiable, None when the field is not a byte range set."""
    unit, _, spec = value.partition("=")
    if unit.strip().lower() != "bytes" or not spec.strip():
        return None
    ranges = []
    for item in spec.split(","):
        first, dash, last = item.strip().partition("-")
        if not dash:
            return None
        try:
            if first == "":
                n = int(last)
                if n <= 0:
                    continue
                ranges.append((max(total - n, 0), total - 1))
                continue
            a = int(first)
            b = int(last) if last else total - 1
        except ValueError:
            return None
        if a < 0 or b < a:
            return None
        if a < total:
            ranges.append((a, min(b, total - 1)))
    return ranges


def whole(data, start, stop):
    """The bytes [start, stop) of data as one reply body: a part of a
    content file, which the server sends from the file, or bytes."""
    part = getattr(data, "part", None)
    return part(start, stop) if part is not None else bytes(data[start:stop])


def ranged_reply(data, ctype, range_value, mode=None):
    """Status, headers and body of a GET of data (bytes, or a content file
    that reads only the sliced ranges) under a Range value (or None); mode
    is "multipart", "short-part", "wrong-total" or "short-range" as the
    range switch says."""
    ranges = None if range_value is None else parse_ranges(range_value,
                                                           len(data))
    if ranges is None:
        return 200, [("Content-Type", ctype)], whole(data, 0, len(data))
    total = len(data)
    if mode == "wrong-total":
        return 206, [("Content-Type", ctype),
                     ("Content-Range", "bytes 0-9/10")], \
            whole(data, 0, min(10, total))
    if not ranges:
        return 416, [("Content-Range", "bytes */%d" % total)], b""
    cut = 1 if mode == "short-part" else 0
    if mode == "short-range" or (len(ranges) == 1 and
                                 mode not in ("multipart", "short-part")):
        a, b = ranges[0]
        stop = a + (b - a + 1) // 3 if mode == "short-range" else b + 1
        return 206, [("Content-Type", ctype),
                     ("Content-Range", "bytes %d-%d/%d" % (a, b, total))], \
            whole(data, a, stop)
    boundary = uuid.uuid4().hex
    body = b""
    for a, b in ranges:
        body += ("--%s\r\nContent-Type: %s\r\nContent-Range: bytes %d-%d/%d"
                 "\r\n\r\n" % (boundary, ctype, a, b, total)).encode()
        body += data[a:b + 1 - cut] + b"\r\n"
    body += ("--%s--\r\n" % boundary).encode()
    return 206, [("Content-Type",
                  "multipart/x-byteranges; boundary=%s" % boundary)], body


def document(repo, target):
    item = repo.item(target)
    return item if item is not None and item["kind"] == "File" else None


# The content type a GetRepr kind asks for: equal to it, or its prefix.
REPRESENTATIONS = {"html": ("text/html", False),
                   "pdf": ("application/pdf", False),
                   "thumb": ("image/", True)}


def content_reply(call, headers, data, ctype):
    """The answer of a content command: the bytes under the request's
    Range, with the headers of the object they belong to."""
    range_value = call.req.header("range")
    mode = call.faults.get("range")
    if mode == "ignore":
        range_value = None
    status, more, body = ranged_reply(data, ctype, range_value, mode)
    return status, headers + more, body


def version_reply(call, item, version):
    headers = [("Lumavault-Handle", item["handle"])]
    if version is None:
        return content_reply(call, headers, b"", "application/octet-stream")
    etag = '"%s"' % version["handle"]
    if "etag-length" in call.faults:
        # Padded to the asked length, so clients meet over-long ETags.
        etag = '"%s"' % version["handle"].ljust(
            int(call.faults["etag-length"]) - 2, "x")
    headers.append(("ETag", etag))
    return content_reply(call, headers, call.repo.content_file(version),
                         version["content_type"])


def rendition_reply(call, item, rendition):
    headers = [("Lumavault-Handle", item["handle"]),
               ("Lumavault-Rendition-Handle", rendition["handle"])]
    return content_reply(call, headers,
                         call.repo.content_file(rendition),
                         rendition["content_type"])


def find_rendition(repo, handle):
    """The document and the rendition a "Rendition-M" names, or None."""
    wanted = lvrepository.canonical_handle(handle)
    for item in repo.items.values():
        for rendition in item.get("renditions", []):
            if rendition["handle"] == wanted:
                return item, rendition
    return None


def element_reply(call, item, suffix):
    """The part of one of the document's renditions that the last segment
    of a content path names: a rendition's main file or one of its
    content elements."""
    name = urllib.parse.unquote(suffix.rpartition("/")[2])
    for rendition in item.get("renditions", []):
        if rendition["document"] == name:
            return rendition_reply(call, item, rendition)
        for element in rendition["elements"]:
            if element["document"] == name:
                return content_reply(
                    call, [("Lumavault-Handle", item["handle"])],
                    call.repo.content_file(element),
                    element["content_type"])
    return NOT_FOUND


def get(call):
    if call.target.startswith("Rendition-"):
        found = find_rendition(call.repo, call.target)
        return NOT_FOUND if found is None else rendition_reply(call, *found)
    item = document(call.repo, call.target)
    if item is None:
        return NOT_FOUND
    if call.suffix:
        return element_reply(call, item, call.suffix)
    return version_reply(call, item, call.replier.preferred(item))


def get_version(call):
    item = document(call.repo, call.target)
    if item is None or not call.suffix.isdigit():
        return NOT_FOUND
    number = int(call.suffix)
    if not 1 <= number <= len(item["versions"]):
        return NOT_FOUND
    return version_reply(call, item, item["versions"][number - 1])


def get_repr(call):
    item = document(call.repo, call.target)
    if item is None or call.suffix not in REPRESENTATIONS:
        return NOT_FOUND
    ctype, prefix = REPRESENTATIONS[call.suffix]
    for rendition in item.get("renditions", []):
        have = rendition["content_type"].lower()
        if have.startswith(ctype) if prefix else have == ctype:
            return rendition_reply(call, item, rendition)
    if call.suffix == "thumb":
        made = image_thumbnail(call.repo, call.replier.preferred(item))
        if made is not None:
            return content_reply(call, [("Lumavault-Handle", item["handle"])],
                                 made, "image/png")
    return NOT_FOUND


def image_thumbnail(repo, version):
    """The PNG thumbnail of a version whose content is a picture, None for
    other contents and for bytes that hold no picture."""
    if version is None or \
            not version["content_type"].lower().startswith("image/"):
        return None
    # Only thumbnails need the imaging library.
    from PIL import Image
    data = bytes(repo.content_file(version))
    try:
        with Image.open(io.BytesIO(data)) as picture:
            picture.load()
            alpha = "A" in picture.getbands() or "transparency" in picture.info
            thumb = picture.convert("RGBA" if alpha else "RGB")
    except (OSError, ValueError, Image.DecompressionBombError):
        return None
    # Box averaging keeps the colour of every even area exact.
    thumb.thumbnail((THUMB_SIDE, THUMB_SIDE), Image.Resampling.BOX)
    out = io.BytesIO()
    thumb.save(out, "PNG")
    return out.getvalue()


def check_out(call):
    item = document(call.repo, call.target)
    if item is None:
        return NOT_FOUND
    if item["locked_by"] not in (None, call.user):
        return lvlocks.held(call, item)
    if item["locked_by"] is None:
        item["locked_by"] = call.user
        call.repo.save()
    return version_reply(call, item, call.replier.preferred(item))


def get_attachment(call):
    item = document(call.repo, call.target)
    name = urllib.parse.unquote(call.suffix)
    for rendition in item.get("renditions", []) if item else []:
        for element in rendition["elements"]:
            if element["document"] == name:
                return content_reply(
                    call, [("Lumavault-Handle", item["handle"])],
                    call.repo.content_file(element),
                    element["content_type"])
    return NOT_FOUND


def unescape(text):
    for escaped, char in UNESCAPES:
        text = text.replace(escaped, char)
    return text


def header_params(text):
    """The value and parameters of a header such as Content-Type."""
    message = email.message.Message()
    message["content-type"] = text
    params = message.get_params()
    if not params:
        raise MalformedBody("empty header value")
    return params[0][0].lower(), {k.lower(): v for k, v in params[1:]}


def part_headers(block):
    headers = {}
    lines = block.split(b"\r\n")
    if len(lines) > MAX_PART_HEADERS:
        raise MalformedBody("too many part header lines")
    for line in lines:
        name, sep, value = line.decode("utf-8", "replace").partition(":")
        if not sep:
            raise MalformedBody("part header line without colon")
        headers[name.strip().lower()] = value.strip()
    return headers


def parse_disposition(value):
    """Field name and file name (or None) of a Content-Disposition."""
    kind, params = header_params(value)
    if kind != "form-data" or "name" not in params:
        raise MalformedBody("part is no form-data field")
    filename = params.get("filename")
    return unescape(params["name"]), \
        None if filename is None else unescape(filename)


class BodyRange:
    """Bytes [start, stop) of a request body (bytes, or the map of the file
    the body was written to as it arrived), stored without a copy of its
    own."""

    def __init__(self, body, start, stop):
        self.body = body
        self.start = start
        self.stop = stop

    def __len__(self):
        return self.stop - self.start

    def __bytes__(self):
        return bytes(self.body[self.start:self.stop])

    def write_to(self, f):
        spool = getattr(self.body, "spool_fd", None)
        if spool is None:
            with memoryview(self.body) as view:
                f.write(view[self.start:self.stop])
            return
        # From the body's file (plvserver.SpoolMap), past f's own buffer.
        f.flush()
        at, left = self.start, len(self)
        while left:
            sent = os.sendfile(f.fileno(), spool, at, left)
            if sent == 0:
                raise OSError("request body shorter than its map")
            at += sent
            left -= sent


class Upload:
    def __init__(self):
        self.fields = {}
        self.filename = None
        self.ctype = None
        self.data = None
        self.renditions = None


def parse_upload(ctype, body):
    """The fields and the file part of a multipart/form-data body: bytes or
    a map of its file. Only the part heads and the fields are read; the
    file part's bytes stay where they are (Upload.data, a BodyRange)."""
    kind, params = header_params(ctype or "")
    if kind != "multipart/form-data" or not params.get("boundary"):
        raise MalformedBody("no multipart/form-data body with a boundary")
    delimiter = b"\r\n--" + params["boundary"].encode("latin-1")
    closing = body.rfind(delimiter + b"--")
    if closing < 0 or body[closing + len(delimiter) + 2:].strip(b"\r\n"):
        raise MalformedBody("no closing delimiter at the end")
    # The first delimiter has no line end before it.
    if (closing < len(delimiter)
            or body[:len(delimiter)] != delimiter[2:] + b"\r\n"):
        raise MalformedBody("body does not start with the delimiter")
    upload = Upload()
    pos = len(delimiter)
    for _ in range(MAX_PARTS):
        head_end = body.find(b"\r\n\r\n", pos, closing)
        if head_end < 0:
            raise MalformedBody("part without a header end")
        headers = part_headers(body[pos:head_end])
        name, filename = parse_disposition(
            headers.get("content-disposition", ""))
        nested = (headers.get("content-type") or "").lower().startswith(
            "multipart/")
        if filename is not None or nested:
            if name != "file1":
                raise MalformedBody("file part %r is not file1" % name)
            # The file part comes last: its bytes run to the closing.
            upload.filename = filename
            upload.ctype = headers.get("content-type")
            upload.data = BodyRange(body, head_end + 4, closing)
            if nested:
                upload.renditions = lvupload.renditions(headers,
                                                        bytes(upload.data))
            return upload
        end = body.find(delimiter + b"\r\n", head_end, closing)
        if end < 0:
            raise MalformedBody("no file part")
        upload.fields.setdefault(
            name, body[head_end + 4:end].decode("utf-8", "replace"))
        pos = end + len(delimiter) + 2
    raise MalformedBody("too many parts")


def apply_fields(item, fields):
    for name, value in fields.items():
        if name == "client_data":
            item["client_data"] = value
        elif name not in UPLOAD_FIELDS:
            item["properties"][name] = value


# The class segments of an upload into a mail message: its part types.
MAIL_PART_KINDS = {"attachment": "attachment", "nativemessage": "nativemessage",
                   "mailmessage": "mailmessage"}


def version_target(repo, handle):
    """The document and the version a "Version-N" or "v_Document-N" names
    (N the number of the version's handle), or (None, None)."""
    kind, _, number = handle.rpartition("-")
    if kind in ("Version", "v_Document") and number.isdigit():
        for item in repo.items.values():
            for version in item.get("versions", []):
                if lvrepository.handle_number(version["handle"]) == int(number):
                    return item, version
    return None, None


def upload(call):
    repo = call.repo
    target, version = repo.item(call.target), None
    if target is None and call.suffix == "Rendition":
        target, version = version_target(repo, call.target)
    if target is None:
        return NOT_FOUND
    with call.req.body_view() as body:
        try:
            up = parse_upload(call.req.header("content-type"), body)
        except MalformedBody:
            # Without a session nothing is read of a body.
            if call.user is None:
                return lvsession.refused(lvsession.SESSION_EXPIRED)
            raise
        return store_upload(call, repo, target, up, version)


def over_quota(call, repo, up):
    """The answer of the quota switch "BYTES" (430) or "BYTES:STATUS" when
    the upload would pass it, else None."""
    if "quota" not in call.faults:
        return None
    limit, _, status = call.faults["quota"].partition(":")
    if repo.stored_bytes() + len(up.data) <= int(limit):
        return None
    return int(status or "430"), [], b"quota exceeded\n"


def store_upload(call, repo, target, up, version=None):
    parent = up.fields.get("parent")
    named = parent == call.target if version is not None else \
        parent is not None and repo.item(parent) is target
    if not named:
        raise MalformedBody("field parent does not name the target")
    if "authtoken" in up.fields:
        user = call.permits.user_of(up.fields["authtoken"], target["handle"])
        if user is None:
            return 401, [], b"upload not permitted\n"
        call.user = user
    elif call.user is None:
        return lvsession.refused(lvsession.SESSION_EXPIRED)
    refused = over_quota(call, repo, up)
    if refused is not None:
        return refused
    if up.renditions is not None:
        # The document's version is the first rendition's main file.
        first = up.renditions[0]
        up.filename, up.ctype, up.data = (first["document"],
                                          first["content_type"], first["data"])
    filename = up.fields.get("file1_name") or up.filename
    ctype = up.ctype or lvrepository.content_type(filename)
    if call.suffix == "Rendition" and up.renditions is None:
        if "children" in target:
            raise MalformedBody("a rendition goes onto a document")
        return lvupload.upload_rendition(
            call, repo, target, filename, ctype, bytes(up.data),
            None if version is None else version["videntifier"])
    kind = call.suffix.partition("/")[0].lower()
    if target["kind"] == "MailMessage" and kind in MAIL_PART_KINDS:
        item = lvupload.add_part(repo, target, MAIL_PART_KINDS[kind],
                                 up.fields.get("file1_title") or filename,
                                 call.user)
        repo.add_version(item, filename, ctype, "", call.user, up.data)
        status = 201
    elif "children" in target:
        item = repo.add_item(target, "File", up.fields.get("title")
                             or up.fields.get("file1_title") or filename,
                             call.user)
        repo.add_version(item, filename, ctype, up.fields.get("comment", ""),
                         call.user, up.data)
        status = 201
    else:
        if target["locked_by"] not in (None, call.user):
            return 409, [], b"locked by another user\n"
        item = target
        repo.add_version(item, filename, ctype,
                         up.fields.get("file1_comment", ""), call.user,
                         up.data, call.faults.get("version-date"))
        item["locked_by"] = None
        status = 200
    apply_fields(item, up.fields)
    headers = [("Lumavault-Handle", item["handle"])]
    if up.renditions is not None:
        headers.append(("Lumavault-Rendition-Handle",
                        lvupload.store_renditions(
                            repo, item, up.renditions,
                            item["versions"][-1]["videntifier"])))
    repo.save()
    return status, headers, b""
