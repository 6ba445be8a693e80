"""tools/uishot run as a person runs it: on hand-written snapshots in a
temporary folder, its status, its report and the pictures it writes."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

UISHOT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "uishot")


def control(ident, kind, x, y, cx, cy, style="0x50010000", extra="", inner="", classes=""):
    return (f'<div class="control {kind.lower()}{" " + classes if classes else ""}" data-id="{ident}" data-class="{kind}" data-style="{style}"{extra} '
            f'data-x="{x}" data-y="{y}" data-cx="{cx}" data-cy="{cy}" '
            f'style="left:{x}px;top:{y}px;width:{cx}px;height:{cy}px">{inner}</div>\n')


def snapshot(body, width=330, height=200, caption=20, drawn=None):
    """A snapshot of the size given, its dialog drawn that tall when drawn says so."""
    drawn = height + caption if drawn is None else drawn
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>T</title><style>'
            ".dialog{position:relative;background:#f0f0f0;border:1px solid #888;font:10px 'DejaVu Sans';"
            "line-height:13px}.caption{height:20px}.client{position:relative}"
            ".control{position:absolute;box-sizing:border-box;overflow:hidden;white-space:pre}"
            ".wrap{white-space:pre-wrap}.edit,.button{border:1px solid #7a7a7a}</style></head>\n"
            f'<body><div class="dialog" data-template="100" data-width="{width}" data-height="{height}" '
            f'data-caption-height="{caption}" style="width:{width}px;height:{drawn}px">\n'
            '<div class="caption">Einstellungen für Ü</div>\n'
            f'<div class="client" style="width:{width}px;height:{height}px">\n{body}</div></div></body></html>\n')


GOOD = (control(65535, "Static", 10, 12, 60, 13, "0x50020000", inner="&amp;Server:")
        + control(1001, "Edit", 80, 10, 200, 21)
        + control(65535, "Button", 10, 40, 300, 60, "0x50000007", inner="Anmeldung")
        + control(1010, "Button", 20, 60, 130, 16, "0x50030009", ' data-checked="1"', "Windows-Konto")
        + control(1011, "Button", 160, 60, 130, 16, "0x50010009", ' data-checked="0"', "Anderes Konto")
        + control(1, "Button", 170, 170, 75, 23, "0x50010001", inner="OK")
        + control(2, "Button", 250, 170, 75, 23, inner="Abbrechen"))


class UishotTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def run_uishot(self, *arguments):
        return subprocess.run([sys.executable, UISHOT, *arguments], capture_output=True, text=True, timeout=300)

    def need_chromium(self):
        if shutil.which("chromium") is None:
            if os.environ.get("CI") == "true":
                self.fail("chromium is not installed")
            self.skipTest("chromium is not installed")

    # A snapshot per case and the findings it must give, each on a line of its own.
    LINTS = [
        ("a tidy dialog", GOOD, []),
        ("two buttons over each other", GOOD + control(3, "Button", 200, 175, 75, 23, inner="Hilfe"),
         ["control 1 (Button) and control 3 (Button) overlap", "control 2 (Button) and control 3 (Button) overlap"]),
        ("past the right edge", control(1001, "Edit", 80, 10, 251, 21),
         ["control 1001 (Edit) at 80,10 size 251 x 21 stands outside the dialog of 330 x 200"]),
        ("above the top", control(7, "Static", 0, -1, 10, 10),
         ["control 7 (Static) at 0,-1 size 10 x 10 stands outside the dialog"]),
        ("a group box's radio button half outside it",
         control(65535, "Button", 10, 40, 100, 40, "0x50000007") + control(1010, "Button", 90, 50, 40, 16, "0x50030009",
                                                                              inner="Ja"),
         ["control 65535 (Button) and control 1010 (Button) overlap"]),
        ("a push button does not hold others",
         control(5, "Button", 10, 10, 100, 40, inner="Los") + control(6, "Static", 20, 20, 10, 10),
         ["control 5 (Button) and control 6 (Static) overlap"]),
        ("hidden controls are left out",
         GOOD + control(9, "Edit", 80, 10, 200, 21, extra=' data-hidden="1"')
         + '<div class="page hidden" data-x="0" data-y="0" data-cx="330" data-cy="200" style="">'
         + control(20, "Edit", 0, 0, 400, 21) + "</div>\n", []),
        ("a page's controls stand in the page",
         '<div class="page" data-x="10" data-y="30" data-cx="300" data-cy="150" style="">'
         + control(21, "Edit", 0, 0, 300, 21) + control(22, "Edit", 0, 140, 50, 21) + "</div>\n"
         + control(12320, "SysTabControl32", 5, 5, 320, 180) + control(1, "Button", 250, 160, 75, 23, "0x50010001",
                                                                       inner="OK"),
         ["control 22 (Edit) at 0,140 size 50 x 21 stands outside the page of 300 x 150",
          "the page and control 1 (Button) overlap"]),
        ("the same id twice in a dialog, and in a page and beside it",
         control(1001, "Edit", 10, 10, 100, 21) + control(1001, "Edit", 10, 40, 100, 21)
         + '<div class="page" data-x="120" data-y="0" data-cx="200" data-cy="100" style="">'
         + control(1002, "Edit", 0, 0, 100, 21) + "</div>\n" + control(1002, "Edit", 10, 70, 100, 21),
         ["control 1001 (Edit) and control 1001 (Edit) have the same id"]),
        ("OK without a default button", control(1, "Button", 170, 170, 75, 23, inner="OK")
         + control(2, "Button", 250, 170, 75, 23, inner="Abbrechen"),
         ["the dialog has an OK button and no default button"]),
        ("a label, a button and a check box without text; a static the program fills; a frame; an empty group",
         control(65535, "Static", 10, 10, 60, 13, "0x50020000") + control(1020, "Static", 10, 30, 60, 13)
         + control(65535, "Static", 10, 50, 60, 13, "0x50000007") + control(65535, "Button", 100, 10, 100, 60,
                                                                           "0x50000007")
         + control(3, "Button", 250, 170, 75, 23) + control(1030, "Button", 10, 80, 60, 16, "0x50010003"),
         ["control 65535 (Static) is a label without text", "control 3 (Button) is a button without text",
          "control 1030 (Button) is a button without text"]),
        ("a label cut at its right edge and a button too narrow for its text",
         control(65535, "Static", 10, 10, 40, 13, inner="Benutzername:")
         + control(2, "Button", 250, 170, 30, 23, inner="Abbrechen"),
         ['control 65535 (Static) "Benutzername:" does not fit its box of 40 x 13',
          'control 2 (Button) "Abbrechen" does not fit its box of 28 x 21']),
        ("a wrapped message with more lines than its box holds, and one that holds them",
         control(65535, "Static", 10, 10, 70, 26, inner="Die Datei wurde nicht eingecheckt.", classes="wrap")
         + control(65535, "Static", 120, 10, 200, 39, inner="Die Datei wurde nicht eingecheckt.",
                   classes="wrap"),
         ['control 65535 (Static) "Die Datei wurde nicht eingecheckt." does not fit its box of 70 x 26']),
        ("an ellipsis shortens its line on purpose",
         control(65535, "Static", 10, 10, 40, 13, "0x5000C000", inner="C:\\Dokumente\\Projekte\\Bericht.doc"), []),
    ]

    def test_lint(self):
        self.need_chromium()
        # One run lints them all, as the gallery does; each case alone gives the status.
        paths = [self.write(f"s{n}.html", snapshot(body)) for n, (_, body, _) in enumerate(self.LINTS)]
        run = self.run_uishot("--lint", *paths)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(run.stderr, "")
        for path, (what, _, findings) in zip(paths, self.LINTS):
            with self.subTest(what):
                lines = [line for line in run.stdout.splitlines() if line.startswith(path + ": ")]
                self.assertEqual(len(lines), len(findings), run.stdout)
                for line, finding in zip(lines, findings):
                    self.assertTrue(line.startswith(path + ": " + finding), line)
        for path, (what, _, findings) in list(zip(paths, self.LINTS))[:2]:
            with self.subTest(what, alone=True):
                self.assertEqual(self.run_uishot("--lint", path).returncode, 1 if findings else 0)

    def test_files_that_are_no_snapshot(self):
        for what, content, message in [
            ("no dialog", "<html><body><p>x</p></body></html>", 'it holds no <div class="dialog">'),
            ("no size", '<div class="dialog"></div>', "the dialog has no number data-width"),
            ("a control without a box", '<div class="dialog" data-width="10" data-height="10">'
             '<div class="control" data-id="4" data-class="Edit"></div></div>',
             "control 4 (Edit) has no number data-x"),
        ]:
            with self.subTest(what):
                path = self.write("s.html", content)
                run = self.run_uishot("--lint", path)
                self.assertEqual(run.returncode, 1)
                self.assertIn(f"{path}: error: {message}", run.stderr)
        run = self.run_uishot("--lint", os.path.join(self.folder.name, "missing.html"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("error: cannot read it", run.stderr)

    def test_a_dialog_drawn_otherwise_than_its_size(self):
        self.need_chromium()
        path = self.write("s.html", snapshot(GOOD, drawn=250))
        run = self.run_uishot("--lint", path)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, f"{path}: the dialog renders 330 x 250, not 330 x 220\n")

    def test_a_short_dialog_is_pictured_whole(self):
        self.need_chromium()
        from PIL import Image
        bar = control(239, "msctls_progress32", 7, 40, 264, 14).replace('style="', 'style="background:#06b025;')
        for height in (40, 60, 101):
            with self.subTest(height=height):
                path = self.write("short.html", snapshot(bar.replace("top:40px", f"top:{height - 20}px"), 278, height))
                run = self.run_uishot(path)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                with Image.open(os.path.join(self.folder.name, "short.png")) as picture:
                    picture = picture.convert("RGB")
                    self.assertEqual(picture.size, (278, height + 20))
                    self.assertEqual(picture.getpixel((139, height + 20 - 20 + 7)), (6, 176, 37), "the bar")
                    self.assertEqual(picture.getpixel((139, height + 19)), (136, 136, 136), "the bottom edge")

    def test_gallery_of_a_build(self):
        self.need_chromium()
        build = os.path.join(self.folder.name, "build")
        templates = os.path.join(self.folder.name, "templates")
        for folder in (os.path.join(build, "tools"), os.path.join(build, "snapshots"), templates):
            os.makedirs(folder)
        # The build's program writes the templates' snapshots; a test wrote one of its own.
        with open(os.path.join(templates, "plvk2u.230.html"), "w", encoding="utf-8") as f:
            f.write(snapshot(GOOD))
        with open(os.path.join(templates, "plvk2u.231.html"), "w", encoding="utf-8") as f:
            f.write(snapshot(control(65535, "Static", 10, 10, 30, 13, inner="Fehler: (UNBEKANNT)"), 160, 60)
                    .replace('data-template="100"', 'data-template="231"'))
        program = os.path.join(build, "tools", "plvdialogs")
        with open(program, "w") as f:
            f.write(f'#!/bin/sh\ncp "{templates}"/*.html "$1"/\n')
        os.chmod(program, 0o755)
        with open(os.path.join(build, "snapshots", "servermap_uicheck_test.form.html"), "w", encoding="utf-8") as f:
            f.write(snapshot(GOOD))
        out = os.path.join(self.folder.name, "gallery")
        run = self.run_uishot("--gallery", out, build)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 2, run.stdout)
        self.assertTrue(lines[0].startswith(f'{out}/plvk2u.231.html: control 65535 (Static) "Fehler: (UNBEKANNT)" '
                                            "does not fit its box of 30 x 13: it takes "), lines[0])
        self.assertEqual(run.stdout.splitlines()[-1], f"{out}/index.html")
        for name, size in (("plvk2u.230", (330, 220)), ("plvk2u.231", (160, 80)),
                           ("servermap_uicheck_test.form", (330, 220))):
            with open(os.path.join(out, name + ".png"), "rb") as f:
                self.assertEqual(struct.unpack(">II", f.read(24)[16:24]), size, name)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            index = f.read()
        for figure in ('<img src="plvk2u.230.png" alt="T"><figcaption><span class="module">plvk2u</span> · template · '
                       "id 100 · <b>T</b>",
                       '<span class="module">plvk2u</span> · template · id 231',
                       "<li>control 65535 (Static) &quot;Fehler: (UNBEKANNT)&quot; does not fit",
                       '<span class="module">servermap_uicheck_test</span> · test snapshot form · id 100'):
            self.assertIn(figure, index)

    def test_pictures_have_the_dialogs_size(self):
        self.need_chromium()
        first = self.write("first.html", snapshot(GOOD))
        second = self.write("second.html", snapshot(control(1, "Button", 10, 10, 75, 23, inner="OK"), 160, 90, 0))
        out = os.path.join(self.folder.name, "pictures")
        os.mkdir(out)
        run = self.run_uishot("--out-dir", out, first, second)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        for name, size in (("first.png", (330, 220)), ("second.png", (160, 90))):
            with open(os.path.join(out, name), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", name)
            self.assertEqual(struct.unpack(">II", head[16:24]), size, name)
        single = os.path.join(self.folder.name, "one.png")
        run = self.run_uishot("-o", single, second)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(os.path.getsize(single) > 0)

    def test_serve_answers_as_the_command_line_does(self):
        self.need_chromium()
        tidy = self.write("tidy.html", snapshot(GOOD))
        cut = self.write("cut.html", snapshot(control(65535, "Static", 10, 10, 40, 13, inner="Benutzername:")))
        other = os.path.join(self.folder.name, "other")
        os.mkdir(other)
        # Each in the folder named, a picture after the checks in the same chromium.
        runs = [(self.folder.name, ["--lint", tidy]), (other, ["--lint", "../" + os.path.basename(cut), tidy]),
                (self.folder.name, ["--lint", "missing.html"]), (self.folder.name, ["-o", "x.png"]),
                (self.folder.name, ["-o", os.path.join(other, "tidy.png"), tidy])]
        requests = b""
        for folder, arguments in runs:
            body = b"".join(os.fsencode(field) + b"\0" for field in [folder, *arguments])
            requests += b"%d\n" % len(body) + body
        served = subprocess.run([sys.executable, UISHOT, "--serve"], input=requests, capture_output=True, timeout=300)
        self.assertEqual(served.returncode, 0, served.stderr)
        self.assertEqual(served.stderr, b"")
        answers = served.stdout
        for folder, arguments in runs:
            with self.subTest(arguments=arguments):
                alone = subprocess.run([sys.executable, UISHOT, *arguments], cwd=folder, capture_output=True,
                                       timeout=300)
                header, _, answers = answers.partition(b"\n")
                status, length = (int(field) for field in header.split())
                self.assertEqual(status, alone.returncode)
                said, answers = answers[:length], answers[length:]
                self.assertEqual(sorted(said.splitlines()), sorted((alone.stdout + alone.stderr).splitlines()))
        self.assertEqual(answers, b"")
        with open(os.path.join(other, "tidy.png"), "rb") as f:
            self.assertEqual(struct.unpack(">II", f.read(24)[16:24]), (330, 220))
        for what, request in (("no length", b"--lint\0"), ("too short", b"90\n/\0--lint\0"),
                              ("no end", b"8\n/\0--lint")):
            with self.subTest(what):
                served = subprocess.run([sys.executable, UISHOT, "--serve"], input=request, capture_output=True,
                                        timeout=60)
                self.assertEqual(served.returncode, 1)
                self.assertEqual(served.stdout, b"")
                self.assertIn(b"a request is its length on a line", served.stderr)


if __name__ == "__main__":
    unittest.main()
