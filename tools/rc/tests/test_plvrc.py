"""The resource-script compiler run as the build runs it: scripts in a
temporary folder, the compiler as a separate process, its status, its
message and the source it writes."""

import os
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
        ("unsupported resource", "STRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n100 DIALOG 0, 0, 10, 10\n",
         "t.rc:5: error: DIALOG resources are not supported"),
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
        self.assertIn("Win32ModuleResources Resources({Strings, 4});", source)
        with open(os.path.join(self.folder.name, "out.cpp.d")) as f:
            self.assertIn("ids.h", f.read())

    def test_scripts_of_one_module_share_one_table(self):
        self.write("a.rc", "STRINGTABLE\nBEGIN\n 1 \"a\"\nEND\n")
        self.write("b.rc", "STRINGTABLE\nBEGIN\n 2 \"b\"\nEND\n")
        run, source = self.compile("a.rc", "b.rc")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Resources({Strings, 2});", source)
        self.write("b.rc", "STRINGTABLE\nBEGIN\n 1 \"again\"\nEND\n")
        run, _ = self.compile("a.rc", "b.rc")
        self.assertEqual(run.returncode, 1)
        self.assertIn("b.rc:3: error: string id 1 is defined twice (first at", run.stderr)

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
