"""Self-tests of the content commands beside Get, the lock answers, the
upload permission and the quota switch."""

import json
import os
import unittest
import xml.etree.ElementTree as ET

import lvrepository
import test_plvserver
from test_plvserver import form_body, form_type, multistatus
from test_lvupload import file_part

FOLDER = "Collection-12"


def rendition_body(parent):
    """An upload of two renditions: HTML with the element fig.png, and a
    PNG thumbnail."""
    mixed = (b"--mixedmixedmixed\r\n"
             + file_part("mixedmixedmixed", "inline", "r.html", "text/html",
                         b"<p>page</p>")[len(b"--mixedmixedmixed\r\n"):]
             + b"\r\n" + file_part("mixedmixedmixed", "attachment",
                                   "fig one.png", "image/png", b"\x89PNG fig")
             + b"\r\n--mixedmixedmixed--")
    alternative = (b'--altaltaltaltalt\r\nContent-Disposition: form-data;'
                   b' name="file1"\r\nContent-Type: multipart/mixed; '
                   b"boundary=mixedmixedmixed\r\n\r\n" + mixed + b"\r\n"
                   + file_part("altaltaltaltalt", 'form-data; name="file1"',
                               "t.png", "image/png", b"\x89PNG thumb")
                   + b"\r\n--altaltaltaltalt--")
    return (b'--BBBB\r\nContent-Disposition: form-data; name="parent"'
            b"\r\n\r\n" + parent.encode() + b"\r\n"
            b'--BBBB\r\nContent-Disposition: form-data; name="file1"\r\n'
            b"Content-Type: multipart/Alternative; "
            b"boundary=altaltaltaltalt\r\n\r\n" + alternative
            + b"\r\n--BBBB--\r\n\r\n")


class TransferTest(test_plvserver.RepositoryTest):
    def web(self, word, target, headers=()):
        path = "/lvweb/%s/%s" % (word, target)
        return self.ask(test_plvserver.request(
            "GET", path, [self.alice] + list(headers)))

    def stored(self):
        with open(os.path.join(self.repo, "repository.json")) as f:
            return {i["handle"]: i for i in json.load(f)["items"]}

    def test_versions_and_web_paths_answer_content_and_ranges(self):
        # File-20: version 1 "first", version 2 "second one".
        cases = [("GetVersion", "File-20/1", (), 200, b"first"),
                 ("GetVersion", "File-20/2", (), 200, b"second one"),
                 ("GetVersion", "File-20/2", ("Range: bytes=7-",), 206,
                  b"one"),
                 ("GetVersion", "File-20/3", (), 404, None),
                 ("GetVersion", "File-20/x", (), 404, None),
                 ("GetVersion", "File-20", (), 404, None)]
        for word, target, headers, status, body in cases:
            for web in (False, True):
                with self.subTest(target=target, headers=headers, web=web):
                    r = (self.web(word, target, headers) if web else
                         self.command("GET", word, target, headers=headers))
                    self.assertEqual(r.status, status)
                    if body is not None:
                        self.assertEqual(r.body, body)
                        self.assertEqual(r.headers["lumavault-handle"],
                                         "File-20")
        r = self.web("Get", "File-21", ["Range: bytes=-2"])
        self.assertEqual((r.status, r.body, r.headers["content-range"]),
                         (206, b"bc", "bytes 1-2/3"))
        # Only the web commands are served under lvweb/.
        self.assertEqual(self.web("Lock", "File-21").status, 501)
        self.assertEqual(self.command("GET", "GetAttachment",
                                      "File-21/x").status, 501)

    def test_renditions_are_served_by_kind_handle_and_element(self):
        r = self.command("POST", "ApplyUpload", FOLDER, headers=[
            "Content-Type: multipart/form-data; boundary=BBBB"],
            body=rendition_body(FOLDER))
        self.assertEqual(r.status, 201)
        document = r.headers["lumavault-handle"]
        html, thumb = self.stored()[document]["renditions"]
        cases = [("GetRepr", document + "/html", 200, b"<p>page</p>",
                  html["handle"]),
                 ("GetRepr", document + "/thumb", 200, b"\x89PNG thumb",
                  thumb["handle"]),
                 ("GetRepr", document + "/pdf", 404, None, None),
                 ("GetRepr", document + "/other", 404, None, None),
                 ("Get", thumb["handle"], 200, b"\x89PNG thumb",
                  thumb["handle"]),
                 ("Get", "Rendition-9999", 404, None, None)]
        for word, target, status, body, rendition in cases:
            with self.subTest(word=word, target=target):
                r = self.command("GET", word, target)
                self.assertEqual(r.status, status)
                if body is None:
                    continue
                self.assertEqual(r.body, body)
                self.assertEqual(
                    (r.headers["lumavault-handle"],
                     r.headers["lumavault-rendition-handle"]),
                    (document, rendition))
        r = self.web("GetAttachment", document + "/fig%20one.png",
                     ["Range: bytes=5-"])
        self.assertEqual((r.status, r.body), (206, b"fig"))
        self.assertEqual(r.headers["content-type"], "image/png")
        self.assertEqual(self.web("GetAttachment", document + "/t.png")
                         .status, 404)

    def test_a_rendition_upload_answers_the_upload_reply(self):
        # File-21 keeps its versions and gains the rendition.
        versions = len(self.stored()["File-21"]["versions"])
        body = (b'--BBBB\r\nContent-Disposition: form-data; name="parent"'
                b"\r\n\r\nFile-21\r\n"
                + file_part("BBBB", 'form-data; name="file1"', "c.pdf",
                            "application/pdf", b"%PDF-1.4 c")
                + b"\r\n--BBBB--\r\n")
        for switch, named in ((None, "application/pdf"),
                              ("image/png", "image/png")):
            with self.subTest(switch=switch):
                headers = ["Content-Type: multipart/form-data; boundary=BBBB"]
                if switch:
                    headers.append("X-Plv-Fault: rendition-type=" + switch)
                r = self.command("POST", "ApplyUpload", "File-21/Rendition",
                                 headers=headers, body=body)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["lumavault-handle"], "File-21")
                handle = r.headers["lumavault-rendition-handle"]
                reply = ET.fromstring(r.body)
                self.assertEqual(reply.tag, "renditions")
                self.assertEqual(
                    (reply.find("rendition/handle/lvref").get("handle"),
                     reply.findtext("rendition/rendition_type")),
                    (handle, named))
                stored = self.stored()["File-21"]
                self.assertEqual(len(stored["versions"]), versions)
                self.assertEqual(stored["renditions"][-1]["content_type"],
                                 "application/pdf")
                self.assertEqual(self.command("GET", "Get", handle).body,
                                 b"%PDF-1.4 c")
        # One of its versions takes a rendition of its own.
        first = self.stored()["File-21"]["versions"][0]
        target = "Version-%d" % lvrepository.handle_number(first["handle"])
        r = self.command("POST", "ApplyUpload", target + "/Rendition",
                         headers=["Content-Type: multipart/form-data; "
                                  "boundary=BBBB"],
                         body=body.replace(b"File-21", target.encode()))
        self.assertEqual(r.status, 200)
        handle = r.headers["lumavault-rendition-handle"]
        self.assertEqual(self.stored()["File-21"]["renditions"][-1]
                         ["added_to"], first["videntifier"])
        tree = multistatus(self.command("GET", "History", "File-21"))[1][0][1] \
            .find("document_tree")
        held = [[ref.get("handle") for ref in v.findall("rendition/handle/lvref")]
                for v in tree]
        self.assertIn(handle, held[0])
        self.assertTrue(all(handle not in h for h in held[1:]))
        # A folder takes no rendition.
        body = body.replace(b"File-21", FOLDER.encode())
        r = self.command("POST", "ApplyUpload", FOLDER + "/Rendition",
                         headers=["Content-Type: multipart/form-data; "
                                  "boundary=BBBB"], body=body)
        self.assertEqual(r.status, 400)

    def test_check_out_takes_the_lock_and_meets_the_holder(self):
        # alice holds File-20.
        r = self.command("GET", "CheckOut", "File-20", cookie=self.bob)
        self.assertEqual(r.status, 409)
        owner = ET.fromstring(r.body).find(
            "lockdiscovery/activelock/owner/lvref")
        self.assertEqual((owner.get("handle"), owner.findtext("displayname")),
                         ("User-5", "Alice Archer"))
        r = self.command("GET", "CheckOut", "File-21", cookie=self.bob,
                         headers=["Range: bytes=1-1"])
        self.assertEqual((r.status, r.body), (206, b"b"))
        self.assertEqual(self.stored()["File-21"]["locked_by"], "User-6")
        self.assertEqual(self.command("GET", "Lock", "File-21").status, 409)

    def test_a_lock_held_by_another_names_the_holder(self):
        for word in ("Lock", "Unlock"):
            with self.subTest(word):
                r = self.command("GET", word, "File-20", cookie=self.bob)
                self.assertEqual(r.status, 409)
                self.assertTrue(r.headers["content-type"].startswith(
                    "text/xml"))
                owner = ET.fromstring(r.body).find(
                    "lockdiscovery/activelock/owner/lvref")
                self.assertEqual(owner[0].tag, "displayname")
                self.assertEqual(owner.findtext("displayname"),
                                 "Alice Archer")

    def test_unlock_switch_refuses_a_document_nobody_locked(self):
        switch = ["X-Plv-Fault: unlock=409"]
        r = self.command("GET", "Unlock", "File-21", headers=switch)
        self.assertEqual((r.status, r.body.decode("utf-8")),
                         (409, "Objekt nicht gesperrt\n"))
        # A held lock is given up as without the switch.
        r = self.command("GET", "Unlock", "File-20", headers=switch)
        self.assertEqual(r.status, 204)
        self.assertEqual(self.command("GET", "Unlock", "File-20").status, 204)

    def permit(self, target, cookie=None):
        r = self.command("GET", "Upload", target, cookie=cookie)
        self.assertEqual(r.status, 200)
        lines = r.body.decode().split("\r\n")
        self.assertEqual(lines[:2], ["OK", target])
        self.assertEqual(lines[3:], [""])
        return lines[2]

    def test_an_upload_permission_names_the_user_and_stands_for_a_session(self):
        token = self.permit("File-21", self.bob)
        self.assertRegex(token, r"^[0-9a-f]+\[User-6:File-21\]$")
        self.assertEqual(self.command("GET", "Upload", "File-999").status,
                         404)
        body = form_body([("authtoken", token), ("parent", "File-21"),
                          ("file1_comment", "by token")], "n.txt", b"new")
        cases = [("token, no session", "File-21", body, 200),
                 ("token of another target", "File-20",
                  body.replace(b"File-21", b"File-20"), 401),
                 ("forged token", "File-21",
                  body.replace(token.encode(), b"0[User-6:File-21]"), 401)]
        for why, target, data, status in cases:
            with self.subTest(why):
                r = self.command("POST", "ApplyUpload", target,
                                 cookie="Cookie: VelinUser=none",
                                 headers=[form_type()], body=data)
                self.assertEqual(r.status, status)
        item = self.stored()["File-21"]
        self.assertEqual((len(item["versions"]), item["modified_by"],
                          item["versions"][-1]["comment"]),
                         (2, "User-6", "by token"))
        self.assertNotIn("authtoken", item["properties"])
        # Without token nor session nothing is stored.
        r = self.command("POST", "ApplyUpload", "File-21",
                         cookie="Cookie: VelinUser=none",
                         headers=[form_type()],
                         body=form_body([("parent", "File-21")], "n.txt",
                                        b"x"))
        self.assertEqual(r.status, 401)
        self.assertEqual(len(self.stored()["File-21"]["versions"]), 2)

    def test_quota_answers_the_status_its_switch_names(self):
        # The seed stores 5 + 10 + 3 + 8 bytes.
        data = form_body([("parent", "File-21")], "n.txt", b"12345")
        cases = [("quota=30", 430), ("quota=30:403", 403),
                 ("quota=30:430", 430), ("quota=31:403", 200)]
        for switch, status in cases:
            with self.subTest(switch):
                r = self.command("POST", "ApplyUpload", "File-21",
                                 headers=[form_type(),
                                          "X-Plv-Fault: " + switch],
                                 body=data)
                self.assertEqual(r.status, status)


if __name__ == "__main__":
    unittest.main()


def picture_bytes(kind, size, colours):
    """An image file of the size whose left half has the first colour and
    whose right half has the second."""
    from PIL import Image
    import io
    picture = Image.new("RGB", size, colours[0])
    picture.paste(colours[1], (size[0] // 2, 0, size[0], size[1]))
    out = io.BytesIO()
    picture.save(out, kind)
    return out.getvalue()


def picture_seed():
    import base64
    red, blue = (200, 10, 10), (10, 20, 220)
    docs = [("File-50", "wide.png", "PNG", (200, 100)),
            ("File-51", "tall.bmp", "BMP", (30, 120)),
            ("File-52", "tiny.gif", "GIF", (40, 20))]
    children = [{"kind": "File", "name": name, "handle": handle,
                 "versions": [{"document": name, "content_base64":
                               base64.b64encode(picture_bytes(
                                   kind, size, (red, blue))).decode()}]}
                for handle, name, kind, size in docs]
    children += [{"kind": "File", "name": "text.txt", "handle": "File-53",
                  "versions": [{"document": "text.txt", "content": "x"}]},
                 {"kind": "File", "name": "broken.png", "handle": "File-54",
                  "versions": [{"document": "broken.png",
                                "content": "no picture"}]}]
    return dict(test_plvserver.SEED, items=[
        {"kind": "Collection", "name": "Pictures", "handle": "Collection-12",
         "children": children}])


class ThumbnailTest(test_plvserver.RepositoryTest):
    seed = picture_seed()

    def test_image_documents_get_thumbnails_made_of_their_pictures(self):
        from PIL import Image
        import io
        cases = [("File-50", (96, 48)), ("File-51", (24, 96)),
                 ("File-52", (40, 20))]
        for document, size in cases:
            with self.subTest(document=document):
                r = self.command("GET", "GetRepr", document + "/thumb")
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["content-type"], "image/png")
                self.assertEqual(r.headers["lumavault-handle"], document)
                self.assertNotIn("lumavault-rendition-handle", r.headers)
                thumb = Image.open(io.BytesIO(r.body)).convert("RGB")
                self.assertEqual(thumb.size, size)
                if document != "File-52":
                    # A GIF's palette may shift its colours a little.
                    self.assertEqual(thumb.getpixel((0, 0)), (200, 10, 10))
                    self.assertEqual(thumb.getpixel((size[0] - 1,
                                                     size[1] - 1)),
                                     (10, 20, 220))
        for document in ("File-53", "File-54"):
            with self.subTest(document=document):
                self.assertEqual(self.command("GET", "GetRepr",
                                              document + "/thumb").status,
                                 404)
        self.assertEqual(self.command("GET", "GetRepr", "File-50/html")
                         .status, 404)
