#!/usr/bin/env python3
"""Resource-script compiler: the subset of .rc that the modules use.

Reads a UTF-8 resource script (STRINGTABLE, VERSIONINFO, LANGUAGE and the
preprocessor lines #include, #define, #undef, #ifdef, #ifndef, #if 0/1,
#else, #endif and #pragma code_page(65001)) and writes one C++ source to
be compiled into the module: its string table, registered for LoadStringW
while the module is mapped, and its version resource as a VS_VERSIONINFO
block in the section that GetFileVersionInfoW reads from the module file.

An error stops the compiler with "file:line: error: text" and status 1, so
that the build fails where the script is wrong.
"""

import argparse
import os
import re
import struct
import sys

RT_VERSION = 16
RECORD_MAGIC = 0x52564C50  # "PLVR"

# Names of numbers that scripts use in LANGUAGE and VERSIONINFO statements.
KNOWN_NAMES = {
    "LANG_NEUTRAL": 0x00, "LANG_ENGLISH": 0x09, "LANG_GERMAN": 0x07, "LANG_FRENCH": 0x0C,
    "LANG_ITALIAN": 0x10, "LANG_SPANISH": 0x0A, "LANG_DUTCH": 0x13, "LANG_JAPANESE": 0x11,
    "SUBLANG_NEUTRAL": 0x00, "SUBLANG_DEFAULT": 0x01, "SUBLANG_SYS_DEFAULT": 0x02,
    "SUBLANG_ENGLISH_US": 0x01, "SUBLANG_ENGLISH_UK": 0x02, "SUBLANG_GERMAN": 0x01,
    "SUBLANG_GERMAN_SWISS": 0x02, "SUBLANG_GERMAN_AUSTRIAN": 0x03, "SUBLANG_FRENCH": 0x01,
    "SUBLANG_ITALIAN": 0x01, "SUBLANG_SPANISH": 0x01, "SUBLANG_DUTCH": 0x01, "SUBLANG_JAPANESE_JAPAN": 0x01,
    "VS_VERSION_INFO": 1, "VS_FFI_FILEFLAGSMASK": 0x3F, "VS_FF_DEBUG": 0x1, "VS_FF_PRERELEASE": 0x2,
    "VS_FF_PATCHED": 0x4, "VS_FF_PRIVATEBUILD": 0x8, "VS_FF_INFOINFERRED": 0x10, "VS_FF_SPECIALBUILD": 0x20,
    "VOS_UNKNOWN": 0, "VOS_NT": 0x40000, "VOS__WINDOWS32": 0x4, "VOS_NT_WINDOWS32": 0x40004,
    "VFT_UNKNOWN": 0, "VFT_APP": 1, "VFT_DLL": 2, "VFT_DRV": 3, "VFT_STATIC_LIB": 7,
    "VFT2_UNKNOWN": 0, "VFT2_DRV_NETWORK": 6, "VFT2_DRV_SYSTEM": 7,
}

# Load and memory options of a resource, accepted and without effect.
MEMORY_OPTIONS = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD", "LOADONCALL", "SHARED",
                  "NONSHARED"}


class ScriptError(Exception):
    def __init__(self, where, text):
        super().__init__(f"{where[0]}:{where[1]}: error: {text}")


class Token:
    __slots__ = ("kind", "value", "where", "long")

    def __init__(self, kind, value, where, long=False):
        self.kind = kind      # "name", "number", "string" or the punctuation itself
        self.value = value
        self.where = where    # (file, line)
        self.long = long      # a number written with an L suffix

    def __repr__(self):
        return f"{self.kind}:{self.value!r}"


TOKEN_RE = re.compile(r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<comment>//[^\n]*)
  | (?P<number>0[xX][0-9A-Fa-f]+[uUlL]*|[0-9]+[uUlL]*)
  | (?P<string>L?"(?:[^"\n]|"")*")
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[,{}()|+\-~&*/])
""", re.VERBOSE)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "\\": "\\", '"': '"', "0": "\0"}


def decode_string(body, where):
    """The text of a string literal's body: "" is a quote, backslash escapes as C has them."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            out.append('"')  # the tokenizer only lets "" through
            i += 2
            continue
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(body):
            raise ScriptError(where, "a string ends with a lone backslash")
        e = body[i + 1]
        if e in "xX":
            m = re.match(r"[0-9A-Fa-f]{1,4}", body[i + 2:])
            if not m:
                raise ScriptError(where, "\\x without hexadecimal digits")
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        elif e in ESCAPES:
            out.append(ESCAPES[e])
            i += 2
        else:
            raise ScriptError(where, f"unknown escape \\{e} in a string (write \\\\ for a backslash)")
    return "".join(out)


class Source:
    """Reads a script and its includes into tokens, running the preprocessor lines."""

    def __init__(self, include_dirs):
        self.include_dirs = include_dirs
        self.defines = {}
        self.files = []  # every file read, for the depfile

    def read(self, path, where=None):
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except OSError as error:
            if where is None:
                raise ScriptError((path, 0), f"cannot read the script: {error.strerror}")
            raise ScriptError(where, f"cannot read {path}: {error.strerror}")
        self.files.append(path)
        if raw.startswith(b"\xef\xbb\xbf"):
            raw = raw[3:]
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as error:
            line = raw[:error.start].count(b"\n") + 1
            raise ScriptError((path, line), "the script is not UTF-8")
        return self.tokenize(path, text)

    def find_include(self, name, including, where):
        for folder in [os.path.dirname(including)] + self.include_dirs:
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate):
                return candidate
        raise ScriptError(where, f"include file {name} not found")

    def tokenize(self, path, text):
        tokens = []
        # Block comments become blanks, keeping the line count.
        text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
        if "/*" in text:
            line = text[:text.index("/*")].count("\n") + 1
            raise ScriptError((path, line), "a comment is not closed")
        conditions = []  # one (active, seen_else, where) per open #if
        lines = text.split("\n")
        number = 0
        while number < len(lines):
            line = lines[number]
            number += 1
            where = (path, number)
            # A backslash at the end of a preprocessor line continues it.
            while line.lstrip().startswith("#") and line.endswith("\\") and number < len(lines):
                line = line[:-1] + lines[number]
                number += 1
            active = all(c[0] for c in conditions)
            stripped = line.strip()
            if stripped.startswith("#"):
                self.directive(stripped[1:].strip(), path, where, conditions, active, tokens)
                continue
            if not active:
                continue
            tokens.extend(self.line_tokens(line, where))
        if conditions:
            raise ScriptError(conditions[-1][2], "#if without #endif")
        return tokens

    def line_tokens(self, line, where):
        out = []
        at = 0
        while at < len(line):
            m = TOKEN_RE.match(line, at)
            if not m:
                if line[at] == '"':
                    raise ScriptError(where, "a string is not closed on its line")
                raise ScriptError(where, f"unexpected character {line[at]!r}")
            at = m.end()
            kind = m.lastgroup
            value = m.group(kind)
            if kind in ("space", "comment"):
                continue
            if kind == "number":
                digits = value.rstrip("uUlL")
                out.append(Token("number", int(digits, 0 if digits.lower().startswith("0x") else 10), where,
                                 "l" in value[len(digits):].lower()))
            elif kind == "string":
                body = value[2:-1] if value.startswith("L") else value[1:-1]
                out.append(Token("string", decode_string(body, where), where))
            elif kind == "name":
                if value in self.defines:
                    out.extend(Token(t.kind, t.value, where, t.long) for t in self.defines[value])
                else:
                    out.append(Token("name", value, where))
            else:
                out.append(Token(value, value, where))
        return out

    def directive(self, text, path, where, conditions, active, tokens):
        m = re.match(r"([A-Za-z_]+)\s*(.*)$", text)
        if not m:
            raise ScriptError(where, f"unknown preprocessor line #{text}")
        word, rest = m.group(1), re.sub(r"//.*$", "", m.group(2)).strip()
        if word in ("ifdef", "ifndef"):
            defined = rest in self.defines
            conditions.append((defined if word == "ifdef" else not defined, False, where))
        elif word == "if":
            if rest not in ("0", "1"):
                raise ScriptError(where, "#if takes only 0 or 1 here")
            conditions.append((rest == "1", False, where))
        elif word == "else":
            if not conditions or conditions[-1][1]:
                raise ScriptError(where, "#else without #if")
            state = conditions.pop()
            conditions.append((not state[0], True, state[2]))
        elif word == "endif":
            if not conditions:
                raise ScriptError(where, "#endif without #if")
            conditions.pop()
        elif not active:
            return
        elif word == "include":
            im = re.match(r'^"([^"]+)"$|^<([^>]+)>$', rest)
            if not im:
                raise ScriptError(where, "#include needs a file name in quotes")
            name = im.group(1) or im.group(2)
            tokens.extend(self.read(self.find_include(name, path, where), where))
        elif word == "define":
            dm = re.match(r"([A-Za-z_][A-Za-z0-9_]*)(\()?\s*(.*)$", rest)
            if not dm:
                raise ScriptError(where, "#define needs a name")
            if dm.group(2):
                raise ScriptError(where, "macros with arguments are not supported")
            self.defines[dm.group(1)] = self.line_tokens(dm.group(3), where)
        elif word == "undef":
            self.defines.pop(rest, None)
        elif word == "pragma":
            pm = re.match(r"code_page\s*\(\s*(\w+)\s*\)$", rest)
            if not pm or pm.group(1) not in ("65001", "DEFAULT"):
                raise ScriptError(where, f"#pragma {rest} is not supported (scripts are UTF-8: code_page(65001))")
        else:
            raise ScriptError(where, f"#{word} is not supported")


class Parser:
    """Parses the scripts of one module in turn into one string table and its version resources."""

    def __init__(self):
        self.strings = {}   # (language, id) -> (text, where)
        self.string_order = []
        self.versions = []  # (id, language, block bytes)

    def script(self, tokens, path):
        self.tokens = tokens
        self.at = 0
        self.end_where = (path, tokens[-1].where[1] if tokens else 1)
        self.language = 0
        self.parse()

    # ---- tokens ----
    def peek(self, offset=0):
        i = self.at + offset
        return self.tokens[i] if i < len(self.tokens) else None

    def next(self, what):
        token = self.peek()
        if token is None:
            raise ScriptError(self.end_where, f"the script ends where {what} was expected")
        self.at += 1
        return token

    def is_word(self, token, *words):
        return token is not None and token.kind == "name" and token.value.upper() in words

    def expect_begin(self):
        token = self.next("BEGIN or {")
        if not (token.kind == "{" or self.is_word(token, "BEGIN")):
            raise ScriptError(token.where, f"BEGIN or {{ expected, not {token.value!r}")

    def at_end(self):
        token = self.peek()
        if token is None:
            raise ScriptError(self.end_where, "the script ends before END")
        if token.kind == "}" or self.is_word(token, "END"):
            self.at += 1
            return True
        return False

    def skip_comma(self):
        if self.peek() is not None and self.peek().kind == ",":
            self.at += 1

    # ---- numbers: | + - ~ & and parentheses over numbers and known names ----
    def expression(self, what):
        value, long = self.term(what)
        while self.peek() is not None and self.peek().kind in ("|", "+", "-", "&"):
            op = self.next(what).kind
            right, right_long = self.term(what)
            long = long or right_long
            value = {"|": value | right, "+": value + right, "-": value - right, "&": value & right}[op]
        return value & 0xFFFFFFFF, long

    def term(self, what):
        token = self.next(what)
        if token.kind == "number":
            return token.value, token.long
        if token.kind == "(":
            value, long = self.expression(what)
            close = self.next(")")
            if close.kind != ")":
                raise ScriptError(close.where, ") expected")
            return value, long
        if token.kind == "~":
            value, long = self.term(what)
            return ~value & 0xFFFFFFFF, long
        if token.kind == "-":
            value, long = self.term(what)
            return -value & 0xFFFFFFFF, long
        if token.kind == "name" and token.value in KNOWN_NAMES:
            return KNOWN_NAMES[token.value], False
        if token.kind == "name":
            raise ScriptError(token.where, f"{token.value} is not defined")
        raise ScriptError(token.where, f"{what} expected, not {token.value!r}")

    def word_value(self, what, limit=0xFFFF):
        where = self.peek().where if self.peek() else self.end_where
        value, _ = self.expression(what)
        if value > limit:
            raise ScriptError(where, f"{what} {value} is out of range (at most {limit})")
        return value

    def string(self, what):
        token = self.next(what)
        if token.kind != "string":
            raise ScriptError(token.where, f"{what} expected, not {token.value!r}")
        text = token.value
        while self.peek() is not None and self.peek().kind == "string":
            text += self.next(what).value
        return text

    # ---- statements ----
    def parse(self):
        while self.peek() is not None:
            token = self.peek()
            if self.is_word(token, "LANGUAGE"):
                self.at += 1
                self.language = self.language_pair()
            elif self.is_word(token, "STRINGTABLE"):
                self.at += 1
                self.stringtable()
            elif self.is_word(self.peek(1), "VERSIONINFO"):
                where = token.where
                ident = self.word_value("a resource id")
                self.at += 1
                self.versioninfo(ident, where)
            elif self.peek(1) is not None and self.peek(1).kind == "name":
                raise ScriptError(token.where, f"{self.peek(1).value} resources are not supported")
            else:
                raise ScriptError(token.where, f"a resource statement expected, not {token.value!r}")

    def language_pair(self):
        primary = self.word_value("a language", 0x3FF)
        comma = self.next(",")
        if comma.kind != ",":
            raise ScriptError(comma.where, "LANGUAGE needs a language and a sublanguage")
        sub = self.word_value("a sublanguage", 0x3F)
        return sub << 10 | primary

    def options(self, language):
        """LANGUAGE, CHARACTERISTICS, VERSION and memory options before BEGIN."""
        while True:
            token = self.peek()
            if self.is_word(token, "LANGUAGE"):
                self.at += 1
                language = self.language_pair()
            elif self.is_word(token, "CHARACTERISTICS", "VERSION"):
                self.at += 1
                self.expression("a number")
            elif self.is_word(token, *MEMORY_OPTIONS):
                self.at += 1
            else:
                return language

    def stringtable(self):
        language = self.options(self.language)
        self.expect_begin()
        while not self.at_end():
            where = self.peek().where
            ident = self.word_value("a string id")
            self.skip_comma()
            text = self.string("the string's text")
            key = (language, ident)
            if key in self.strings:
                first = self.strings[key][1]
                raise ScriptError(where, f"string id {ident} is defined twice (first at {first[0]}:{first[1]})")
            self.strings[key] = (text, where)
            self.string_order.append(key)

    def versioninfo(self, ident, where):
        fixed = {"FILEVERSION": (0, 0), "PRODUCTVERSION": (0, 0), "FILEFLAGSMASK": 0, "FILEFLAGS": 0,
                 "FILEOS": 0, "FILETYPE": 0, "FILESUBTYPE": 0}
        seen = set()
        language = self.language
        while True:
            token = self.peek()
            if self.is_word(token, *fixed.keys()):
                self.at += 1
                name = token.value.upper()
                if name in seen:
                    raise ScriptError(token.where, f"{name} is given twice")
                seen.add(name)
                if name.endswith("VERSION"):
                    parts = [self.word_value("a version number")]
                    while self.peek() is not None and self.peek().kind == "," and len(parts) < 4:
                        self.at += 1
                        parts.append(self.word_value("a version number"))
                    parts += [0] * (4 - len(parts))
                    fixed[name] = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
                else:
                    fixed[name] = self.expression("a number")[0]
            elif self.is_word(token, "LANGUAGE", "CHARACTERISTICS", "VERSION", *MEMORY_OPTIONS):
                language = self.options(language)
            else:
                break
        self.expect_begin()
        children = self.version_children(0)
        value = struct.pack("<13I", 0xFEEF04BD, 0x00010000, fixed["FILEVERSION"][0], fixed["FILEVERSION"][1],
                            fixed["PRODUCTVERSION"][0], fixed["PRODUCTVERSION"][1], fixed["FILEFLAGSMASK"],
                            fixed["FILEFLAGS"], fixed["FILEOS"], fixed["FILETYPE"], fixed["FILESUBTYPE"], 0, 0)
        block = version_node("VS_VERSION_INFO", value, False, children)
        if len(block) > 0xFFFF:
            raise ScriptError(where, "the version resource is larger than 64 KiB")
        if any(v[0] == ident for v in self.versions):
            raise ScriptError(where, f"VERSIONINFO {ident} is defined twice")
        self.versions.append((ident, language, block))

    def version_children(self, depth):
        children = []
        while not self.at_end():
            token = self.next("BLOCK or VALUE")
            if self.is_word(token, "BLOCK"):
                name = self.string("the block's name")
                self.expect_begin()
                children.append(version_node(name, b"", True, self.version_children(depth + 1)))
            elif self.is_word(token, "VALUE"):
                name = self.string("the value's name")
                children.append(self.version_value(name, token.where))
            else:
                raise ScriptError(token.where, f"BLOCK or VALUE expected, not {token.value!r}")
        return children

    def version_value(self, name, where):
        texts = []
        numbers = []
        while self.peek() is not None and self.peek().kind == ",":
            self.at += 1
            token = self.peek()
            if token is not None and token.kind == "string":
                texts.append(self.string("a value"))
            else:
                value, long = self.expression("a value")
                numbers.append(struct.pack("<I", value) if long else struct.pack("<H", value & 0xFFFF)
                               if value <= 0xFFFF else None)
                if numbers[-1] is None:
                    raise ScriptError(token.where, f"{value} does not fit a WORD (write it with L for a DWORD)")
        if texts and numbers:
            raise ScriptError(where, f"VALUE \"{name}\" mixes texts and numbers")
        if texts:
            return version_node(name, ("".join(texts) + "\0").encode("utf-16-le"), True, [])
        return version_node(name, b"".join(numbers), False, [])


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def version_node(key, value, text, children):
    """One node of a version block: length, value length (characters for a
    text, bytes otherwise), type, key, the value and the children, each
    aligned to 4 bytes; the length ends with the last child."""
    head = pad4(struct.pack("<HHH", 0, len(value) // 2 if text else len(value), 1 if text else 0)
                + (key + "\0").encode("utf-16-le"))
    data = head + value
    for child in children:
        data = pad4(data) + child
    if len(data) > 0xFFFF:
        raise ValueError("node too large")
    return struct.pack("<H", len(data)) + data[2:]


def cxx_text(text):
    """A u"" literal: printable ASCII as it is, control characters as octal
    escapes, everything else as universal character names."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\{code:03o}")
        elif code > 0xFFFF:
            out.append(f"\\U{code:08X}")
        else:
            out.append(f"\\u{code:04X}")
    return 'u"' + "".join(out) + '"'


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def cxx_source(parser, scripts):
    names = ", ".join(os.path.basename(s) for s in scripts)
    lines = [f"// Compiled from {names} by tools/rc/plvrc.py; edit the scripts, not this file.",
             '#include "win32/win32.h"', "", "namespace {"]
    if parser.string_order:
        lines.append("const WIN32_STRING_RESOURCE Strings[] = {")
        for language, ident in parser.string_order:
            text = parser.strings[(language, ident)][0]
            lines.append(f"    {{{ident}, {cxx_text(text)}, 0x{language:04X}, {utf16_length(text)}}},")
        lines.append("};")
        lines.append(f"const Win32ModuleResources Resources({{Strings, {len(parser.string_order)}}});")
    for ident, language, block in parser.versions:
        record = struct.pack("<6I", RECORD_MAGIC, RT_VERSION, ident, language, len(block), 0) + block
        record += b"\0" * (-len(record) % 8)
        lines.append(f"// VERSIONINFO {ident}: a resource record for GetFileVersionInfoW.")
        lines.append(f"__attribute__((section(WIN32_RESOURCE_SECTION), used, aligned(8))) "
                     f"const unsigned char Version{ident}[{len(record)}] = {{")
        for at in range(0, len(record), 16):
            lines.append("    " + ", ".join(f"0x{b:02X}" for b in record[at:at + 16]) + ",")
        lines.append("};")
    lines.append("}")
    return "\n".join(lines) + "\n"


def main(argv):
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("scripts", nargs="+", metavar="script")
    arguments.add_argument("-o", "--output", required=True)
    arguments.add_argument("-I", "--include", action="append", default=[])
    arguments.add_argument("--depfile")
    options = arguments.parse_args(argv)
    source = Source(options.include)
    parser = Parser()
    try:
        for script in options.scripts:
            before = len(parser.string_order) + len(parser.versions)
            parser.script(source.read(script), script)
            if len(parser.string_order) + len(parser.versions) == before:
                raise ScriptError((script, 1), "the script holds no resources")
    except ScriptError as error:
        print(error, file=sys.stderr)
        return 1
    text = cxx_source(parser, options.scripts)
    # Unchanged output keeps its time, so a module is not rebuilt for nothing.
    try:
        with open(options.output, encoding="utf-8") as f:
            same = f.read() == text
    except OSError:
        same = False
    if not same:
        with open(options.output, "w", encoding="utf-8") as f:
            f.write(text)
    if options.depfile:
        with open(options.depfile, "w", encoding="utf-8") as f:
            deps = " ".join(p.replace(" ", "\\ ") for p in source.files)
            f.write(f"{options.output.replace(' ', chr(92) + ' ')}: {deps}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
