"""Self-tests of the bulk and rendition upload forms and of body=count."""

import json
import os
import unittest
import xml.etree.ElementTree as ET

import test_plvserver
from test_plvserver import Conn, form_body, multistatus, request

FOLDER = "Collection-12"


def nested_part(boundary, fields, filename, data, kind="document",
                disposition="inline"):
    """One part of a bulk body: a nested form-data message (without a
    file name, the fields alone)."""
    head = ("Content-Type: multipart/form-data; boundary=%s\r\n"
            "Content-Description: object-type=%s\r\n"
            "Content-Disposition: %s\r\n\r\n" % (boundary, kind,
                                                  disposition)).encode()
    if filename is not None:
        return head + form_body(fields, filename, data, boundary=boundary)
    body = b"".join(('--%s\r\nContent-Disposition: form-data; name="%s"'
                     "\r\n\r\n%s\r\n" % (boundary, name, value)).encode()
                    for name, value in fields)
    return head + body + ("--%s--\r\n" % boundary).encode()


def result_handles(body, path):
    """The lvref handles at a path of the upload result."""
    return [ref.get("handle")
            for ref in ET.fromstring(body).findall(path + "/handle/lvref")]


def bulk_body(parts, boundary="mainmainmainmain"):
    body = b""
    for part in parts:
        body += ("--%s\r\n" % boundary).encode() + part
    return body + ("\r\n--%s--\r\n\r\n" % boundary).encode(), \
        "Content-Type: multipart/mixed; boundary=" + boundary


def file_part(boundary, disposition, filename, ctype, data):
    return ('--%s\r\nContent-Disposition: %s; filename="%s"\r\n'
            "Content-Type: %s\r\nContent-Transfer-Encoding: binary\r\n\r\n"
            % (boundary, disposition, filename, ctype)).encode() + data


class UploadFormsTest(unittest.TestCase):
    # The content commands' fixture, without their tests.
    seed = test_plvserver.ContentCommandTest.seed
    setUp = test_plvserver.ContentCommandTest.setUp
    start = test_plvserver.ContentCommandTest.start
    ask = test_plvserver.ContentCommandTest.ask
    session = test_plvserver.ContentCommandTest.session
    command = test_plvserver.ContentCommandTest.command

    def stored(self):
        with open(os.path.join(self.repo, "repository.json")) as f:
            return {i["handle"]: i for i in json.load(f)["items"]}

    def content(self, handle):
        with open(os.path.join(self.repo, "content", handle), "rb") as f:
            return f.read()

    def bulk(self, body, ctype, target=FOLDER, kind="multidocument"):
        return self.command("POST", "ApplyUploadBulk",
                            target + "/" + kind, headers=[ctype],
                            body=body)

    def test_bulk_parts_become_documents_with_their_exact_bytes(self):
        files = [b"ends with a line end\r\n", b"--starts like a delimiter",
                 b""]
        parts = [nested_part("part%012d" % i, [("title", "Doc %d" % i),
                                                 ("note", "n%d" % i)],
                             "f%d.bin" % i, data)
                 for i, data in enumerate(files)]
        r = self.bulk(*bulk_body(parts))
        self.assertEqual(r.status, 201)
        self.assertEqual(r.headers["lumavault-handle"], FOLDER)
        handles = result_handles(r.body, "document")
        self.assertEqual(len(handles), 3)
        items = self.stored()
        for i, handle in enumerate(handles):
            item = items[handle]
            self.assertEqual(item["name"], "Doc %d" % i)
            self.assertEqual(item["parent"], FOLDER)
            self.assertEqual(item["properties"]["note"], "n%d" % i)
            self.assertEqual(self.content(item["versions"][0]["handle"]),
                             files[i])

    def test_mail_message_stored_with_its_parts(self):
        native, attached = b"From: a\r\n\r\nbody\r\n", b"\x00\x01pdf"
        parts = [nested_part("mailmailmailmail", [("subject", "Minutes"),
                                                   ("to", "bob")],
                             None, None, "MailMessage"),
                 nested_part("partpartpartpar1", [], "msg.eml", native,
                             "NativeMessage", "attachment"),
                 nested_part("partpartpartpar2", [("title", "Plan")],
                             "plan.pdf", attached, "Attachment-Document",
                             "attachment")]
        r = self.bulk(*bulk_body(parts), kind="MailMessage")
        self.assertEqual(r.status, 201)
        handle = r.headers["lumavault-handle"]
        self.assertEqual(result_handles(r.body, "."), [handle])
        items = self.stored()
        message = items[handle]
        self.assertEqual((message["kind"], message["name"], message["parent"]),
                         ("MailMessage", "Minutes", FOLDER))
        self.assertEqual(message["properties"]["to"], "bob")
        self.assertIn(handle, items[FOLDER]["children"])
        kept = [(p["type"], items[p["handle"]]["name"],
                 items[p["handle"]]["parent"],
                 self.content(items[p["handle"]]["versions"][0]["handle"]))
                for p in message["parts"]]
        self.assertEqual(kept, [("nativemessage", "msg.eml", handle, native),
                                ("attachment", "Plan", handle, attached)])
        self.assertEqual(
            result_handles(r.body, "nativemessage")
            + result_handles(r.body, "attachments/attachment-document"),
            [p["handle"] for p in message["parts"]])

    def test_malformed_bulk_bodies_store_nothing(self):
        good = nested_part("partpartpartpart", [("title", "x")], "x.bin",
                           b"data")
        unclosed = good[:good.rfind(b"\r\n--partpartpartpart--")]
        cases = [
            ("nested part not closed", bulk_body([unclosed]), FOLDER),
            ("junk after the closing", (bulk_body([good])[0] + b"junk",
                                        bulk_body([good])[1]), FOLDER),
            ("part is no form-data", bulk_body([b"Content-Type: text/plain"
                                                b"\r\n\r\nhello"]), FOLDER),
            ("no file part", bulk_body([nested_part(
                "partpartpartpart", [], "x", b"")[:-len(
                    b"\r\n--partpartpartpart--\r\n\r\n")].replace(
                        b'; filename="x"', b"")
                + b"\r\n--partpartpartpart--\r\n"]), FOLDER),
            ("into a document", bulk_body([good]), "File-20"),
            ("body not multipart/mixed", (bulk_body([good])[0],
                                          "Content-Type: text/plain"), FOLDER),
        ]
        message = nested_part("mailmailmailmail", [("subject", "s")], None,
                              None, "MailMessage")
        mail_cases = [
            ("mail without the message's part", bulk_body([good])),
            ("mail part of no known type", bulk_body([message, good])),
            ("message part with a file", bulk_body([nested_part(
                "mailmailmailmail", [], "x", b"", "MailMessage")])),
        ]
        before = self.stored()
        for name, (body, ctype), target in cases:
            with self.subTest(name):
                self.assertEqual(self.bulk(body, ctype, target).status, 400)
        for name, (body, ctype) in mail_cases:
            with self.subTest(name):
                self.assertEqual(self.bulk(body, ctype, FOLDER,
                                           "MailMessage").status, 400)
        self.assertEqual(self.bulk(*bulk_body([good]), kind="other").status,
                         400)
        self.assertEqual(self.stored(), before)

    def test_renditions_stored_with_their_elements(self):
        main, element, text = b"%PDF main\r\n", b"\x89PNG\r\n\x1a\n", b"txt"
        mixed = ("--mixedmixedmixed\r\n".encode()
                 + file_part("mixedmixedmixed", "inline", "r.pdf",
                             "application/pdf", main)[len(
                                 b"--mixedmixedmixed\r\n"):]
                 + b"\r\n" + file_part("mixedmixedmixed", "attachment",
                                       "fig.png", "image/png", element)
                 + b"\r\n--mixedmixedmixed--")
        alternative = (b'--altaltaltaltalt\r\nContent-Disposition: form-data;'
                       b' name="file1"\r\nContent-Type: multipart/mixed; '
                       b"boundary=mixedmixedmixed\r\n\r\n" + mixed + b"\r\n"
                       + file_part("altaltaltaltalt", 'form-data; name="file1"',
                                   "r.txt", "text/plain", text)
                       + b"\r\n--altaltaltaltalt--")
        body = (b'--BBBB\r\nContent-Disposition: form-data; name="parent"'
                b"\r\n\r\n" + FOLDER.encode() + b"\r\n"
                b'--BBBB\r\nContent-Disposition: form-data; name="file1"\r\n'
                b"Content-Type: multipart/Alternative; "
                b"boundary=altaltaltaltalt\r\n\r\n" + alternative
                + b"\r\n--BBBB--\r\n\r\n")
        r = self.command("POST", "ApplyUpload", FOLDER, headers=[
            "Content-Type: multipart/form-data; boundary=BBBB"], body=body)
        self.assertEqual(r.status, 201)
        item = self.stored()[r.headers["lumavault-handle"]]
        self.assertEqual(self.content(item["versions"][0]["handle"]), main)
        found = item["renditions"]
        self.assertEqual(r.headers["lumavault-rendition-handle"],
                         found[0]["handle"])
        self.assertEqual([(x["document"], self.content(x["handle"]))
                          for x in found], [("r.pdf", main), ("r.txt", text)])
        self.assertEqual([(x["document"], self.content(x["handle"]))
                          for x in found[0]["elements"]],
                         [("fig.png", element)])
        self.assertEqual(found[1]["elements"], [])
        # A content path answers the rendition's main file or an element.
        handle = r.headers["lumavault-handle"]
        for path, data in (("text/html/fig.png", element),
                           ("application/pdf/text/html/r.pdf", main),
                           ("text/html/r.txt", text)):
            with self.subTest(path):
                got = self.command("GET", "Get", handle + "/" + path)
                self.assertEqual((got.status, got.body), (200, data))
        self.assertEqual(self.command("GET", "Get",
                                      handle + "/text/html/no.png").status,
                         404)
        # The version tree names the first rendition as the version's own,
        # with its elements.
        tree = multistatus(self.command("GET", "History", handle))[1][0][1] \
            .find("document_tree")
        own = tree.find("preferred_version/preferred_rendition")
        self.assertEqual((own.find("handle/lvref").get("handle"),
                          [e.text for e in own.findall("content_element")]),
                         (found[0]["handle"], ["r.pdf", "fig.png"]))
        self.assertEqual([[e.text for e in x.findall("content_element")]
                          for x in tree.findall("preferred_version/rendition")],
                         [["r.txt"]])

    def test_counted_body_is_read_and_dropped(self):
        size = 3 * 1024 * 1024 + 7
        c = Conn(self.port)
        try:
            c.send(request("POST", "/anywhere", ["X-Plv-Fault: body=count"],
                           b"\0" * size))
            r = c.reply()
        finally:
            c.close()
        self.assertEqual((r.status, r.body), (200, b"%d\n" % size))
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name,
                                                     "anywhere")))


if __name__ == "__main__":
    unittest.main()
