"""The resource-script compiler run as the build runs it: scripts in a
temporary folder, the compiler as a separate process, its status, its
message and the source it writes."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

COMPILER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "plvrc.py")


class CompilerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    def compile(self, *names, extra=()):
        out = os.path.join(self.folder.name, "out.cpp")
        scripts = [os.path.join(self.folder.name, n) for n in names]
        run = subprocess.run([sys.executable, COMPILER, "-o", out, "--depfile", out + ".d", *extra, *scripts],
                             capture_output=True, text=True)
        source = None
        if run.returncode == 0:
            with open(out, encoding="utf-8") as f:
                source = f.read()
        return run, source

    # One script per case; the message must name the file and line.
    ERRORS = [
        ("unsupported resource", "STRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n100 RCDATA \"a.bin\"\n",
         "t.rc:5: error: RCDATA resources are not supported"),
        ("unknown control", "1 DIALOG 0, 0, 10, 10\nBEGIN\n LTEXT \"a\", 1, 0, 0, 5, 5\n SLIDER 2, 0, 0, 5, 5\nEND\n",
         "t.rc:4: error: a control statement expected, not 'SLIDER'"),
        ("dialog id twice", "1 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n\n1 DIALOGEX 0, 0, 10, 10\nBEGIN\nEND\n",
         "t.rc:5: error: DIALOG 1 is defined twice (first at "),
        ("menu id twice", "7 MENU\nBEGIN\n MENUITEM \"a\", 1\nEND\n7 MENUEX\nBEGIN\nEND\n",
         "t.rc:5: error: MENU 7 is defined twice"),
        ("icon file missing", "\n3 ICON \"none.ico\"\n", "t.rc:2: error: file none.ico not found"),
        ("control character as a virtual key", "1 ACCELERATORS\nBEGIN\n \"^C\", 10, VIRTKEY\nEND\n",
         "t.rc:3: error: \"^C\" is a control character, which a VIRTKEY event cannot be"),
        ("^ without a letter", "1 ACCELERATORS\nBEGIN\n \"^1\", 10\nEND\n", "t.rc:3: error: \"^1\": ^ takes a letter"),
        ("two characters", "1 ACCELERATORS\nBEGIN\n \"ab\", 10\nEND\n", "t.rc:3: error: \"ab\": an event is one character"),
        ("small letter as a virtual key", "1 ACCELERATORS\nBEGIN\n \"s\", 10, VIRTKEY, CONTROL\nEND\n",
         "t.rc:3: error: \"s\": a VIRTKEY event in quotes is a capital letter or a digit"),
        ("both kinds", "1 ACCELERATORS\nBEGIN\n 65, 10, VIRTKEY, ASCII\nEND\n",
         "t.rc:3: error: an accelerator is either VIRTKEY or ASCII"),
        ("unknown option", "1 ACCELERATORS\nBEGIN\n VK_F5, 10, VIRTKEY, WIN\nEND\n",
         "t.rc:3: error: an accelerator option expected, not 'WIN'"),
        ("no entries", "\n7 ACCELERATORS\nBEGIN\nEND\n", "t.rc:2: error: ACCELERATORS 7 has no entries"),
        ("accelerators twice", "1 ACCELERATORS\nBEGIN\n VK_F5, 10\nEND\n1 ACCELERATORS\nBEGIN\n VK_F6, 11\nEND\n",
         "t.rc:5: error: ACCELERATORS 1 is defined twice"),
        ("missing comma in a control", "1 DIALOG 0, 0, 10, 10\nBEGIN\n PUSHBUTTON \"a\" 1, 0, 0, 5, 5\nEND\n",
         "t.rc:3: error: , expected before the id, not 1"),
        ("bad escape in a caption", "1 DIALOG 0, 0, 10, 10\nCAPTION \"a\\qb\"\nBEGIN\nEND\n",
         "t.rc:2: error: unknown escape \\q"),
        ("unknown class", "1 DIALOG 0, 0, 10, 10\nBEGIN\n CONTROL \"\", 1, SLIDER, 0, 0, 0, 5, 5\nEND\n",
         "t.rc:3: error: a control class expected, not 'SLIDER'"),
        ("unknown menu statement", "1 MENU\nBEGIN\n MENUITEM \"a\", 1\n ITEM \"b\", 2\nEND\n",
         "t.rc:4: error: MENUITEM or POPUP expected, not 'ITEM'"),
        ("coordinate too large", "1 DIALOG 0, 0, 40000, 10\nBEGIN\nEND\n", "t.rc:1: error: the width 40000 is out of range"),
        ("undefined style", "1 DIALOG 0, 0, 10, 10\nSTYLE WS_POPUP | DS_BOGUS\nBEGIN\nEND\n",
         "t.rc:2: error: DS_BOGUS is not defined"),
        ("dialog not closed", "1 DIALOG 0, 0, 10, 10\nBEGIN\n LTEXT \"a\", 1, 0, 0, 5, 5\n",
         "t.rc:3: error: the script ends before END"),
        ("string not closed", "STRINGTABLE\nBEGIN\n 1 \"open\nEND\n", "t.rc:3: error: a string is not closed"),
        ("duplicate id", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 2 \"b\"\n 1 \"c\"\nEND\n",
         "t.rc:5: error: string id 1 is defined twice (first at "),
        ("unknown escape", "STRINGTABLE\nBEGIN\n 1 \"C:\\Programme\"\nEND\n", "t.rc:3: error: unknown escape \\P"),
        ("undefined id", "STRINGTABLE\nBEGIN\n IDS_MISSING \"a\"\nEND\n", "t.rc:3: error: IDS_MISSING is not defined"),
        ("missing END", "STRINGTABLE\nBEGIN\n 1 \"a\"\n", "t.rc:3: error: the script ends before END"),
        ("id too large", "STRINGTABLE\nBEGIN\n 65536 \"a\"\nEND\n", "t.rc:3: error: a string id 65536 is out of range"),
        ("other code page", "#pragma code_page(1252)\nSTRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n",
         "t.rc:1: error: #pragma code_page(1252) is not supported"),
        ("mixed value", "1 VERSIONINFO\nBEGIN\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x407, \"x\"\n"
         " END\nEND\n", "t.rc:5: error: VALUE \"Translation\" mixes texts and numbers"),
        ("value beyond a word", "1 VERSIONINFO\nBEGIN\n VALUE \"Big\", 70000\nEND\n",
         "t.rc:3: error: 70000 does not fit a WORD"),
        ("fixed field twice", "1 VERSIONINFO\n FILEVERSION 1,0,0,0\n FILEVERSION 2,0,0,0\nBEGIN\nEND\n",
         "t.rc:3: error: FILEVERSION is given twice"),
        ("nothing in it", "// only a comment\n", "t.rc:1: error: the script holds no resources"),
        ("if without endif", "#ifdef X\nSTRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n", "t.rc:1: error: #if without #endif"),
        ("line after a block comment", "/* one\ntwo\nthree */ STRINGTABLE\nBEGIN\n 1 \"a\" ?\nEND\n",
         "t.rc:5: error: unexpected character '?'"),
        ("comment not closed", "STRINGTABLE\nBEGIN\n/* 1 \"a\"\nEND\n", "t.rc:3: error: a comment is not closed"),
        ("statement expected", "STRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n\"stray\"\n",
         "t.rc:5: error: a resource statement expected"),
        ("macro with arguments", "#define F(x) x\n", "t.rc:1: error: macros with arguments are not supported"),
    ]

    def test_errors_name_the_file_and_line(self):
        for what, script, message in self.ERRORS:
            with self.subTest(what):
                self.write("t.rc", script)
                run, source = self.compile("t.rc")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIsNone(source)
                self.assertIn(message, run.stderr)
                self.assertTrue(run.stderr.startswith(os.path.join(self.folder.name, "t.rc") + ":"), run.stderr)

    # A dialog around one control statement; the item row the compiler writes for it.
    CONTROL_DIALOG = "#include <windows.h>\n1 DIALOGEX 0, 0, 100, 50\nBEGIN\n {}\nEND\n"
    CONTROLS = [
        ("LTEXT", 'LTEXT "Na&me:", IDC_STATIC, 7, 8, 40, 8',
         '{u"Static", u"Na&me:", 65535, 0x50020000, 0x00000000, 0, 7, 8, 40, 8}'),
        ("RTEXT without its group", 'RTEXT "r", 2, 1, 2, 3, 4, NOT WS_GROUP',
         '{u"Static", u"r", 2, 0x50000002, 0x00000000, 0, 1, 2, 3, 4}'),
        ("CTEXT with a help id", 'CTEXT "c", 3, 1, 2, 3, 4, SS_NOPREFIX, WS_EX_RIGHT, 77',
         '{u"Static", u"c", 3, 0x50020081, 0x00001000, 77, 1, 2, 3, 4}'),
        ("EDITTEXT", "EDITTEXT 10, 60, 7, 100, 14, ES_PASSWORD | ES_AUTOHSCROLL | NOT WS_BORDER",
         '{u"Edit", nullptr, 10, 0x500100A0, 0x00000000, 0, 60, 7, 100, 14}'),
        ("PUSHBUTTON", 'PUSHBUTTON "&Abbrechen", IDCANCEL, 1, 2, 50, 14',
         '{u"Button", u"&Abbrechen", 2, 0x50010000, 0x00000000, 0, 1, 2, 50, 14}'),
        ("DEFPUSHBUTTON", 'DEFPUSHBUTTON "OK", IDOK, 1, 2, 50, 14',
         '{u"Button", u"OK", 1, 0x50010001, 0x00000000, 0, 1, 2, 50, 14}'),
        ("CHECKBOX", 'CHECKBOX "c", 4, 1, 2, 3, 4', '{u"Button", u"c", 4, 0x50010002, 0x00000000, 0, 1, 2, 3, 4}'),
        ("AUTOCHECKBOX", 'AUTOCHECKBOX "c", 4, 1, 2, 3, 4',
         '{u"Button", u"c", 4, 0x50010003, 0x00000000, 0, 1, 2, 3, 4}'),
        ("AUTO3STATE", 'AUTO3STATE "c", 4, 1, 2, 3, 4', '{u"Button", u"c", 4, 0x50010006, 0x00000000, 0, 1, 2, 3, 4}'),
        ("RADIOBUTTON", 'RADIOBUTTON "r", 5, 1, 2, 3, 4, WS_GROUP',
         '{u"Button", u"r", 5, 0x50030004, 0x00000000, 0, 1, 2, 3, 4}'),
        ("AUTORADIOBUTTON", 'AUTORADIOBUTTON "r", 5, 1, 2, 3, 4',
         '{u"Button", u"r", 5, 0x50010009, 0x00000000, 0, 1, 2, 3, 4}'),
        ("GROUPBOX", 'GROUPBOX "Gruppe", -1, 1, 2, 90, 40',
         '{u"Button", u"Gruppe", 65535, 0x50000007, 0x00000000, 0, 1, 2, 90, 40}'),
        ("COMBOBOX", "COMBOBOX 6, 1, 2, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL",
         '{u"ComboBox", nullptr, 6, 0x50210003, 0x00000000, 0, 1, 2, 80, 60}'),
        ("LISTBOX", "LISTBOX 7, 1, 2, 80, 60", '{u"ListBox", nullptr, 7, 0x50800001, 0x00000000, 0, 1, 2, 80, 60}'),
        ("SCROLLBAR", "SCROLLBAR 8, 1, 2, 80, 8, SBS_VERT",
         '{u"ScrollBar", nullptr, 8, 0x50000001, 0x00000000, 0, 1, 2, 80, 8}'),
        ("ICON by id", "ICON 5, 9, 1, 2", '{u"Static", MAKEINTRESOURCEW(5), 9, 0x50000003, 0x00000000, 0, 1, 2, 0, 0}'),
        ("ICON with a size", "ICON 5, 9, 1, 2, 20, 20, SS_CENTERIMAGE",
         '{u"Static", MAKEINTRESOURCEW(5), 9, 0x50000203, 0x00000000, 0, 1, 2, 20, 20}'),
        ("CONTROL of a named class", 'CONTROL "", 11, "SysListView32", LVS_REPORT | WS_BORDER, 7, 50, 180, 40, '
         "WS_EX_CLIENTEDGE", '{u"SysListView32", u"", 11, 0x50800001, 0x00000200, 0, 7, 50, 180, 40}'),
        ("CONTROL of a class keyword", 'CONTROL "x", 12, BUTTON, BS_AUTO3STATE | WS_TABSTOP, 1, 2, 3, 4',
         '{u"Button", u"x", 12, 0x50010006, 0x00000000, 0, 1, 2, 3, 4}'),
        ("CONTROL of a class macro, hidden", "CONTROL \"\", 13, PROGRESS_CLASS, NOT WS_VISIBLE | PBS_SMOOTH, 1, 2, 3, 4",
         '{u"msctls_progress32", u"", 13, 0x40000001, 0x00000000, 0, 1, 2, 3, 4}'),
        ("CONTROL of a predefined name", 'CONTROL "e", 14, "edit", ES_NUMBER, 1, 2, 3, 4',
         '{u"Edit", u"e", 14, 0x50002000, 0x00000000, 0, 1, 2, 3, 4}'),
        ("text with quotes, newline and umlauts", 'LTEXT "Er sagte ""Grüß""\\nzweite Zeile", 1, 1, 2, 3, 4',
         '{u"Static", u"Er sagte \\"Gr\\u00FC\\u00DF\\"\\012zweite Zeile", 1, 0x50020000'),
    ]

    def test_each_control_statement(self):
        for what, statement, row in self.CONTROLS:
            with self.subTest(what):
                self.write("t.rc", self.CONTROL_DIALOG.format(statement))
                run, source = self.compile("t.rc")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("    " + row, source)

    # Whole resources: the script and the rows its tables get.
    RESOURCES = [
        ("DIALOG with its options",
         "#define IDD_LOGIN 100\nLANGUAGE LANG_GERMAN, SUBLANG_GERMAN\n"
         "IDD_LOGIN DIALOG DISCARDABLE 10, 20, 200, 120\nSTYLE DS_MODALFRAME | WS_POPUP | WS_SYSMENU\n"
         'CAPTION "Anmeldung ""Lumen"""\nFONT 8, "MS Shell Dlg"\nMENU 300\nCLASS "PlvDlg"\nBEGIN\nEND\n',
         ['{100, 0x0407, FALSE, 0x80C800C0, 0x00000000, 0, 10, 20, 200, 120, u"Anmeldung \\"Lumen\\"", '
          'MAKEINTRESOURCEW(300), u"PlvDlg", u"MS Shell Dlg", 8, 0, 0, 0, nullptr, 0}']),
        ("DIALOG with the default style", "1 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n",
         ["{1, 0x0000, FALSE, 0x80880000, 0x00000000, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, "
          "nullptr, 0}"]),
        ("DIALOGEX with a help id, exstyle and font", "2 DIALOGEX 0, 0, 10, 10, 555\nSTYLE WS_CHILD\n"
         'EXSTYLE WS_EX_CONTROLPARENT\nFONT 9, "Segoe UI", 700, 1, 0x1\nBEGIN\n LTEXT "a", 1, 0, 0, 5, 5\nEND\n',
         ['{2, 0x0000, TRUE, 0x40000040, 0x00010000, 555, 0, 0, 10, 10, nullptr, nullptr, nullptr, u"Segoe UI", 9, '
          '700, 1, 1, Dialog0Items, 1}']),
        ("MENU with popups, separators and flags",
         '200 MENU\nBEGIN\n POPUP "&Datei"\n BEGIN\n  MENUITEM "Ö&ffnen\\tStrg+O", 40001, CHECKED GRAYED\n'
         '  MENUITEM SEPARATOR\n  MENUITEM "Zu", 40002, INACTIVE, MENUBREAK\n  POPUP "Mehr", GRAYED\n  BEGIN\n'
         '   MENUITEM "x", 40003\n  END\n END\n MENUITEM "&Hilfe", 40004, HELP\nEND\n',
         ['{u"x", 40003, 0x0, 0x0, 0, FALSE, nullptr, 0},',
          '{u"\\u00D6&ffnen\\011Strg+O", 40001, 0x0, 0x9, 0, FALSE, nullptr, 0},',
          "{nullptr, 0, 0x800, 0x0, 0, FALSE, nullptr, 0},", '{u"Zu", 40002, 0x40, 0x2, 0, FALSE, nullptr, 0},',
          '{u"Mehr", 0, 0x0, 0x1, 0, TRUE, MenuItems0, 1},', '{u"&Datei", 0, 0x0, 0x0, 0, TRUE, MenuItems1, 4},',
          '{u"&Hilfe", 40004, 0x4000, 0x0, 0, FALSE, nullptr, 0},', "{200, 0x0000, FALSE, MenuItems2, 2}"]),
        ("MENUEX with ids, types, states and a help id",
         '201 MENUEX\nBEGIN\n POPUP "a", 10, MFT_STRING, MFS_ENABLED, 77\n BEGIN\n  MENUITEM "b", 11, , MFS_DEFAULT\n'
         '  MENUITEM "", 0, MFT_SEPARATOR\n  MENUITEM "c", 12, MFT_RADIOCHECK, MFS_CHECKED | MFS_GRAYED\n END\nEND\n',
         ['{u"b", 11, 0x0, 0x1000, 0, FALSE, nullptr, 0},', '{u"", 0, 0x800, 0x0, 0, FALSE, nullptr, 0},',
          '{u"c", 12, 0x200, 0xB, 0, FALSE, nullptr, 0},', '{u"a", 10, 0x0, 0x0, 77, TRUE, MenuItems0, 3},',
          "{201, 0x0000, TRUE, MenuItems1, 1}"]),
    ]

    def test_each_resource_statement(self):
        for what, script, rows in self.RESOURCES:
            with self.subTest(what):
                self.write("t.rc", script)
                run, source = self.compile("t.rc")
                self.assertEqual(run.returncode, 0, run.stderr)
                for row in rows:
                    self.assertIn(row, source)

    @staticmethod
    def data_arrays(source):
        """The bytes of each DataN array of a compiled source."""
        arrays = {}
        for m in re.finditer(r"const BYTE (Data\d+)\[(\d+)\] = \{(.*?)\};", source, re.S):
            arrays[m.group(1)] = bytes(int(b, 16) for b in re.findall(r"0x([0-9A-F]{2})", m.group(3)))
            assert len(arrays[m.group(1)]) == int(m.group(2))
        return arrays

    @staticmethod
    def icon_file(kind, images):
        """An icon (1) or cursor (2) file: images of (width, fields 4 and 6 of the entry, bytes)."""
        out = struct.pack("<HHH", 0, kind, len(images))
        offset = 6 + 16 * len(images)
        for width, first, second, data in images:
            out += struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, first, second, len(data), offset)
            offset += len(data)
        return out + b"".join(image[3] for image in images)

    # Each image of the file is an RT_ICON (3) or RT_CURSOR (1) of its own,
    # numbered across the module, under the statement's RT_GROUP_ICON (14)
    # or RT_GROUP_CURSOR (12) directory, which names them by id.
    def test_icons_and_cursors_embed_their_images(self):
        dib = struct.pack("<IiiHH", 40, 16, 32, 1, 4) + bytes(range(50))
        png = b"\x89PNG\r\n\x1a\n" + bytes(20)
        os.mkdir(os.path.join(self.folder.name, "res"))
        self.write("res/app.ico", self.icon_file(1, [(16, 1, 4, dib), (256, 1, 32, png)]))
        self.write("busy.cur", self.icon_file(2, [(32, 7, 9, dib)]))
        self.write("t.rc", '#define IDI_APP 5\nIDI_APP ICON "res/app.ico"\n5 CURSOR DISCARDABLE "busy.cur"\n'
                   'LANGUAGE LANG_GERMAN, SUBLANG_GERMAN\n6 ICON "res/app.ico"\n')
        run, source = self.compile("t.rc")
        self.assertEqual(run.returncode, 0, run.stderr)
        for row in ["{3, 1, 0x0000, Data0, 66}", "{3, 2, 0x0000, Data1, 28}", "{14, 5, 0x0000, Data2, 34}",
                    "{1, 1, 0x0000, Data3, 70}", "{12, 5, 0x0000, Data4, 20}", "{3, 3, 0x0407, Data5, 66}",
                    "{3, 4, 0x0407, Data6, 28}", "{14, 6, 0x0407, Data7, 34}",
                    "Resources({nullptr, 0, nullptr, 0, nullptr, 0, Data, 8});"]:
            self.assertIn(row, source)
        data = self.data_arrays(source)
        self.assertEqual(data["Data0"], dib)
        self.assertEqual(data["Data1"], png)
        self.assertEqual(data["Data2"], struct.pack("<HHH", 0, 1, 2) + struct.pack("<BBBBHHIH", 16, 16, 0, 0, 1, 4, 66, 1)
                         + struct.pack("<BBBBHHIH", 0, 0, 0, 0, 1, 32, 28, 2))
        self.assertEqual(data["Data3"], struct.pack("<HH", 7, 9) + dib, "the hot spot before the image")
        self.assertEqual(data["Data4"], struct.pack("<HHH", 0, 2, 1) + struct.pack("<HHHHIH", 32, 64, 1, 4, 70, 1),
                         "width, twice the height, the DIB's planes and depth")
        self.assertEqual(data["Data7"][6:], data["Data2"][6:-14 - 2] + b"\3\0" + data["Data2"][-14:-2] + b"\4\0")
        with open(os.path.join(self.folder.name, "out.cpp.d")) as f:
            deps = f.read()
        self.assertIn("app.ico", deps)
        self.assertIn("busy.cur", deps)

    # A file that is not what the statement names, or whose directory lies.
    def test_icon_files_that_lie_are_refused(self):
        dib = struct.pack("<IiiHH", 40, 16, 32, 1, 4) + bytes(50)
        sound = self.icon_file(1, [(16, 1, 4, dib)])
        cases = [
            ("a cursor file as an icon", self.icon_file(2, [(16, 1, 4, dib)]), "a.ico: not an icon file"),
            ("too short", sound[:5], "a.ico: not an icon file"),
            ("no images", struct.pack("<HHH", 0, 1, 0), "a.ico: the file's directory does not fit it"),
            ("directory past the end", sound[:20], "a.ico: the file's directory does not fit it"),
            ("image past the end", sound[:-1], "a.ico: image 1 of the directory lies outside the file"),
            ("image inside the directory", sound[:18] + struct.pack("<I", 6) + sound[22:],
             "a.ico: image 1 of the directory lies outside the file"),
            ("an empty image", sound[:14] + struct.pack("<I", 0) + sound[18:],
             "a.ico: image 1 of the directory lies outside the file"),
        ]
        for what, content, message in cases:
            with self.subTest(what):
                self.write("a.ico", content)
                self.write("t.rc", "\n9 ICON \"a.ico\"\n")
                run, source = self.compile("t.rc")
                self.assertEqual(run.returncode, 1)
                self.assertIn("t.rc:2: error: " + message, run.stderr)
        self.write("a.ico", sound)
        self.write("t.rc", "3 ICON \"a.ico\"\n3 ICON \"a.ico\"\n")
        run, _ = self.compile("t.rc")
        self.assertIn("t.rc:2: error: ICON 3 is defined twice", run.stderr)
        self.write("t.rc", "3 ICON \"a.ico\"\n3 CURSOR \"a.ico\"\n")
        run, _ = self.compile("t.rc")
        self.assertIn("t.rc:2: error: a.ico: not a cursor file", run.stderr)

    @staticmethod
    def bitmap_file(width, height, bits=b"\x12\x34\x56\x00" * 4):
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(bits), 0, 0, 0, 0)
        return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(bits), 0, 0, 14 + len(info)) + info + bits

    # A bitmap is its file without the file header: the DIB as Windows keeps it.
    def test_bitmaps_embed_their_dib(self):
        self.write("banner.bmp", self.bitmap_file(2, 2))
        self.write("t.rc", '#define IDB_BANNER 5484\nIDB_BANNER BITMAP "banner.bmp"\n')
        run, source = self.compile("t.rc")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("{2, 5484, 0x0000, Data0, 56}", source)
        self.assertEqual(self.data_arrays(source)["Data0"], self.bitmap_file(2, 2)[14:])
        with open(os.path.join(self.folder.name, "out.cpp.d")) as f:
            self.assertIn("banner.bmp", f.read())
        sound = self.bitmap_file(2, 2)
        cases = [
            ("an icon file", self.icon_file(1, [(16, 1, 4, bytes(60))]), "a.bmp: not a bitmap file"),
            ("too short", sound[:30], "a.bmp: not a bitmap file"),
            ("size that lies", sound[:-1], "a.bmp: the file's header does not fit it"),
            ("bits before the header's end", sound[:10] + struct.pack("<I", 20) + sound[14:],
             "a.bmp: the file's header does not fit it"),
        ]
        for what, content, message in cases:
            with self.subTest(what):
                self.write("a.bmp", content)
                self.write("t.rc", "\n9 BITMAP \"a.bmp\"\n")
                run, _ = self.compile("t.rc")
                self.assertEqual(run.returncode, 1)
                self.assertIn("t.rc:2: error: " + message, run.stderr)

    # Entries of flags, key, command and a zero word; the last flagged 0x80.
    def test_accelerators_as_their_table(self):
        self.write("t.rc", "#include <windows.h>\n#define IDM_COPY 201\n1 ACCELERATORS\nBEGIN\n"
                   ' "^c", IDM_COPY\n "q", 202\n "K", 203, ASCII, ALT\n VK_F5, 204, VIRTKEY, NOINVERT\n'
                   ' "S", 205, VIRTKEY, CONTROL\n VK_DELETE, 206, SHIFT, CONTROL, VIRTKEY\n "9", 207, VIRTKEY, ALT\n'
                   ' 0x2A, 208, ASCII\n """", 209\n "\u00e4", 210\nEND\n')
        run, source = self.compile("t.rc")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("{9, 1, 0x0000, Data0, 80}", source)
        entries = [(0x00, 3, 201), (0x00, ord("q"), 202), (0x10, ord("K"), 203), (0x03, 0x74, 204),
                   (0x09, ord("S"), 205), (0x0D, 0x2E, 206), (0x11, ord("9"), 207), (0x00, 0x2A, 208),
                   (0x00, ord('"'), 209), (0x80, 0xE4, 210)]
        self.assertEqual(self.data_arrays(source)["Data0"],
                         b"".join(struct.pack("<HHHH", flags, key, command, 0) for flags, key, command in entries))

    def test_script_not_in_utf8(self):
        self.write("t.rc", b"STRINGTABLE\nBEGIN\n 1 \"Gr\xfc\xdfe\"\nEND\n")
        run, _ = self.compile("t.rc")
        self.assertEqual(run.returncode, 1)
        self.assertIn("t.rc:3: error: the script is not UTF-8", run.stderr)

    def test_error_in_an_included_header_names_the_header(self):
        self.write("ids.h", "#define IDS_A 1\n#define IDS_B 2\n#bogus\n")
        self.write("t.rc", "#include \"ids.h\"\nSTRINGTABLE\nBEGIN\n IDS_A \"a\"\nEND\n")
        run, _ = self.compile("t.rc")
        self.assertEqual(run.returncode, 1)
        self.assertIn("ids.h:3: error: #bogus is not supported", run.stderr)
        self.write("t.rc", "#include \"missing.h\"\n")
        run, _ = self.compile("t.rc")
        self.assertIn("t.rc:1: error: include file missing.h not found", run.stderr)

    def test_strings_with_ids_languages_and_escapes(self):
        self.write("ids.h", "#define IDS_BASE 2400\n#define IDS_NEXT (IDS_BASE + 1)\n")
        self.write("t.rc", "\ufeff#pragma code_page(65001)\n#include \"ids.h\"\n"
                   "LANGUAGE LANG_GERMAN, SUBLANG_GERMAN\n"
                   "STRINGTABLE DISCARDABLE\nBEGIN\n"
                   "    IDS_BASE, \"Verbindung wird hergestellt\"\n"
                   "    IDS_NEXT \"Anf\u00fchrung \"\"x\"\" \\\\ und\\nZeile\"\n"
                   "    0x10 L\"eins \" \"zwei\"\n"
                   "END\n"
                   "#if 0\nSTRINGTABLE BEGIN 1 \"skipped\" END\n#endif\n"
                   "STRINGTABLE LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n{\n IDS_BASE \"Connecting\"\n}\n")
        run, source = self.compile("t.rc")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('{2400, u"Verbindung wird hergestellt", 0x0407, 27},', source)
        self.assertIn('{2401, u"Anf\\u00FChrung \\"x\\" \\\\ und\\012Zeile", 0x0407, 25},', source)
        self.assertIn('{16, u"eins zwei", 0x0407, 9},', source)
        self.assertIn('{2400, u"Connecting", 0x0409, 10},', source)
        self.assertNotIn("skipped", source)
        self.assertIn("Win32ModuleResources Resources({Strings, 4, nullptr, 0, nullptr, 0, nullptr, 0});", source)
        with open(os.path.join(self.folder.name, "out.cpp.d")) as f:
            self.assertIn("ids.h", f.read())

    def test_scripts_of_one_module_share_one_table(self):
        self.write("a.rc", "STRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n")
        self.write("b.rc", "STRINGTABLE\nBEGIN\n 2 \"b\"\nEND\n")
        run, source = self.compile("a.rc", "b.rc")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Resources({Strings, 2, nullptr, 0, nullptr, 0, nullptr, 0});", source)
        self.write("b.rc", "STRINGTABLE\nBEGIN\n 1 \"again\"\nEND\n")
        run, _ = self.compile("a.rc", "b.rc")
        self.assertEqual(run.returncode, 1)
        self.assertIn("b.rc:3: error: string id 1 is defined twice (first at", run.stderr)

    def test_tables_for_another_program_register_nothing(self):
        self.write("t.rc", "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nBEGIN\nEND\n"
                           "100 DIALOG 0, 0, 50, 20\nBEGIN\n PUSHBUTTON \"OK\", 1, 2, 2, 40, 14\nEND\n")
        run, source = self.compile("t.rc", extra=("--tables", "ModuleSeven"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("const WIN32_MODULE_RESOURCES ModuleSeven = {nullptr, 0, Dialogs, 1, nullptr, 0, nullptr, 0};",
                      source)
        self.assertNotIn("Win32ModuleResources", source)
        self.assertNotIn("WIN32_RESOURCE_SECTION", source)

    def test_unchanged_output_keeps_its_time(self):
        self.write("t.rc", "STRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n")
        self.compile("t.rc")
        out = os.path.join(self.folder.name, "out.cpp")
        os.utime(out, (1000000, 1000000))
        self.compile("t.rc")
        self.assertEqual(os.stat(out).st_mtime, 1000000)
        self.write("t.rc", "STRINGTABLE\nBEGIN\n 1 \"b\"\nEND\n")
        self.compile("t.rc")
        self.assertNotEqual(os.stat(out).st_mtime, 1000000)


if __name__ == "__main__":
    unittest.main()
