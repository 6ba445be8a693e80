#!/usr/bin/env python3
"""Resource-script compiler: the subset of .rc that the modules use.

Reads a UTF-8 resource script (STRINGTABLE, DIALOG, DIALOGEX, MENU,
MENUEX, ICON, CURSOR, BITMAP, ACCELERATORS, VERSIONINFO, LANGUAGE and the
preprocessor lines #include, #define, #undef, #ifdef, #ifndef, #if 0/1,
#else, #endif and #pragma code_page(65001)) and writes one C++ source to be
compiled into the module: its string table, dialog templates, menu
templates and the binary resources (the images of the .ico and .cur files
a script names as RT_ICON or RT_CURSOR with their RT_GROUP_ICON or
RT_GROUP_CURSOR directory, a .bmp file's bitmap as RT_BITMAP, accelerator
tables as RT_ACCELERATOR),
registered while the module is mapped (platform/win32/resources.h), and its
version resource as a VS_VERSIONINFO block in the section that
GetFileVersionInfoW reads from the module file. With --tables NAME the
source holds the tables alone as the WIN32_MODULE_RESOURCES NAME, for a
program that shows another module's dialogs (tools/plvdialogs.cpp).

An error stops the compiler with "file:line: error: text" and status 1, so
that the build fails where the script is wrong.
"""

import argparse
import os
import re
import struct
import sys

RT_CURSOR = 1
RT_BITMAP = 2
RT_ICON = 3
RT_ACCELERATOR = 9
RT_GROUP_CURSOR = 12
RT_GROUP_ICON = 14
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

# Window, dialog and control styles, menu flags and dialog answers, for
# DIALOG, DIALOGEX, MENU and MENUEX statements.
KNOWN_NAMES.update({
    "WS_OVERLAPPED": 0, "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_CHILDWINDOW": 0x40000000,
    "WS_MINIMIZE": 0x20000000, "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000, "WS_CLIPSIBLINGS": 0x04000000,
    "WS_CLIPCHILDREN": 0x02000000, "WS_MAXIMIZE": 0x01000000, "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000,
    "WS_DLGFRAME": 0x00400000, "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000, "WS_SYSMENU": 0x00080000,
    "WS_THICKFRAME": 0x00040000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000, "WS_MINIMIZEBOX": 0x00020000,
    "WS_MAXIMIZEBOX": 0x00010000, "WS_OVERLAPPEDWINDOW": 0x00CF0000, "WS_POPUPWINDOW": 0x80880000,
    "WS_EX_DLGMODALFRAME": 0x1, "WS_EX_NOPARENTNOTIFY": 0x4, "WS_EX_TOPMOST": 0x8, "WS_EX_ACCEPTFILES": 0x10,
    "WS_EX_TRANSPARENT": 0x20, "WS_EX_TOOLWINDOW": 0x80, "WS_EX_WINDOWEDGE": 0x100, "WS_EX_CLIENTEDGE": 0x200,
    "WS_EX_CONTEXTHELP": 0x400, "WS_EX_RIGHT": 0x1000, "WS_EX_LEFT": 0, "WS_EX_RTLREADING": 0x2000,
    "WS_EX_LTRREADING": 0, "WS_EX_LEFTSCROLLBAR": 0x4000, "WS_EX_CONTROLPARENT": 0x10000,
    "WS_EX_STATICEDGE": 0x20000, "WS_EX_APPWINDOW": 0x40000, "WS_EX_NOACTIVATE": 0x8000000,
    "DS_ABSALIGN": 0x1, "DS_SYSMODAL": 0x2, "DS_3DLOOK": 0x4, "DS_FIXEDSYS": 0x8, "DS_NOFAILCREATE": 0x10,
    "DS_LOCALEDIT": 0x20, "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80, "DS_NOIDLEMSG": 0x100,
    "DS_SETFOREGROUND": 0x200, "DS_CONTROL": 0x400, "DS_CENTER": 0x800, "DS_CENTERMOUSE": 0x1000,
    "DS_CONTEXTHELP": 0x2000, "DS_SHELLFONT": 0x48,
    "SS_LEFT": 0, "SS_CENTER": 1, "SS_RIGHT": 2, "SS_ICON": 3, "SS_BLACKRECT": 4, "SS_GRAYRECT": 5,
    "SS_WHITERECT": 6, "SS_BLACKFRAME": 7, "SS_GRAYFRAME": 8, "SS_WHITEFRAME": 9, "SS_SIMPLE": 0xB,
    "SS_LEFTNOWORDWRAP": 0xC, "SS_BITMAP": 0xE, "SS_ETCHEDHORZ": 0x10, "SS_ETCHEDVERT": 0x11,
    "SS_ETCHEDFRAME": 0x12, "SS_NOPREFIX": 0x80, "SS_NOTIFY": 0x100, "SS_OWNERDRAW": 0xD, "SS_CENTERIMAGE": 0x200,
    "SS_SUNKEN": 0x1000, "SS_ENDELLIPSIS": 0x4000, "SS_PATHELLIPSIS": 0x8000, "SS_WORDELLIPSIS": 0xC000,
    "BS_PUSHBUTTON": 0, "BS_DEFPUSHBUTTON": 1, "BS_CHECKBOX": 2, "BS_AUTOCHECKBOX": 3, "BS_RADIOBUTTON": 4,
    "BS_3STATE": 5, "BS_AUTO3STATE": 6, "BS_GROUPBOX": 7, "BS_AUTORADIOBUTTON": 9, "BS_OWNERDRAW": 0xB,
    "BS_TEXT": 0, "BS_LEFTTEXT": 0x20, "BS_RIGHTBUTTON": 0x20, "BS_ICON": 0x40, "BS_BITMAP": 0x80,
    "BS_LEFT": 0x100, "BS_RIGHT": 0x200, "BS_CENTER": 0x300, "BS_TOP": 0x400, "BS_BOTTOM": 0x800,
    "BS_VCENTER": 0xC00, "BS_PUSHLIKE": 0x1000, "BS_MULTILINE": 0x2000, "BS_NOTIFY": 0x4000, "BS_FLAT": 0x8000,
    "ES_LEFT": 0, "ES_CENTER": 1, "ES_RIGHT": 2, "ES_MULTILINE": 4, "ES_UPPERCASE": 8, "ES_LOWERCASE": 0x10,
    "ES_PASSWORD": 0x20, "ES_AUTOVSCROLL": 0x40, "ES_AUTOHSCROLL": 0x80, "ES_NOHIDESEL": 0x100,
    "ES_OEMCONVERT": 0x400, "ES_READONLY": 0x800, "ES_WANTRETURN": 0x1000, "ES_NUMBER": 0x2000,
    "CBS_SIMPLE": 1, "CBS_DROPDOWN": 2, "CBS_DROPDOWNLIST": 3, "CBS_OWNERDRAWFIXED": 0x10,
    "CBS_OWNERDRAWVARIABLE": 0x20, "CBS_AUTOHSCROLL": 0x40, "CBS_OEMCONVERT": 0x80, "CBS_SORT": 0x100,
    "CBS_HASSTRINGS": 0x200, "CBS_NOINTEGRALHEIGHT": 0x400, "CBS_DISABLENOSCROLL": 0x800,
    "CBS_UPPERCASE": 0x2000, "CBS_LOWERCASE": 0x4000,
    "LBS_NOTIFY": 1, "LBS_SORT": 2, "LBS_NOREDRAW": 4, "LBS_MULTIPLESEL": 8, "LBS_OWNERDRAWFIXED": 0x10,
    "LBS_OWNERDRAWVARIABLE": 0x20, "LBS_HASSTRINGS": 0x40, "LBS_USETABSTOPS": 0x80,
    "LBS_NOINTEGRALHEIGHT": 0x100, "LBS_MULTICOLUMN": 0x200, "LBS_WANTKEYBOARDINPUT": 0x400,
    "LBS_EXTENDEDSEL": 0x800, "LBS_DISABLENOSCROLL": 0x1000, "LBS_NODATA": 0x2000, "LBS_NOSEL": 0x4000,
    "LBS_STANDARD": 0x00A00003,
    "SBS_HORZ": 0, "SBS_VERT": 1, "SBS_TOPALIGN": 2, "SBS_LEFTALIGN": 2, "SBS_BOTTOMALIGN": 4,
    "SBS_RIGHTALIGN": 4, "SBS_SIZEBOX": 8, "SBS_SIZEGRIP": 0x10,
    "LVS_ICON": 0, "LVS_REPORT": 1, "LVS_SMALLICON": 2, "LVS_LIST": 3, "LVS_SINGLESEL": 4,
    "LVS_SHOWSELALWAYS": 8, "LVS_SORTASCENDING": 0x10, "LVS_SORTDESCENDING": 0x20, "LVS_SHAREIMAGELISTS": 0x40,
    "LVS_NOLABELWRAP": 0x80, "LVS_AUTOARRANGE": 0x100, "LVS_EDITLABELS": 0x200, "LVS_OWNERDATA": 0x1000,
    "LVS_NOSCROLL": 0x2000, "LVS_ALIGNTOP": 0, "LVS_ALIGNLEFT": 0x800, "LVS_NOCOLUMNHEADER": 0x4000,
    "LVS_NOSORTHEADER": 0x8000,
    "TVS_HASBUTTONS": 1, "TVS_HASLINES": 2, "TVS_LINESATROOT": 4, "TVS_EDITLABELS": 8,
    "TVS_DISABLEDRAGDROP": 0x10, "TVS_SHOWSELALWAYS": 0x20, "TVS_NOTOOLTIPS": 0x80, "TVS_CHECKBOXES": 0x100,
    "TVS_TRACKSELECT": 0x200, "TVS_SINGLEEXPAND": 0x400, "TVS_INFOTIP": 0x800, "TVS_FULLROWSELECT": 0x1000,
    "TVS_NOSCROLL": 0x2000, "TVS_NOHSCROLL": 0x8000,
    "TCS_TABS": 0, "TCS_SINGLELINE": 0, "TCS_BOTTOM": 2, "TCS_MULTISELECT": 4, "TCS_FLATBUTTONS": 8,
    "TCS_HOTTRACK": 0x40, "TCS_VERTICAL": 0x80, "TCS_BUTTONS": 0x100, "TCS_MULTILINE": 0x200,
    "TCS_FIXEDWIDTH": 0x400, "TCS_RAGGEDRIGHT": 0x800, "TCS_FOCUSONBUTTONDOWN": 0x1000, "TCS_TOOLTIPS": 0x4000,
    "TCS_FOCUSNEVER": 0x8000,
    "PBS_SMOOTH": 1, "PBS_VERTICAL": 4, "PBS_MARQUEE": 8,
    "UDS_WRAP": 1, "UDS_SETBUDDYINT": 2, "UDS_ALIGNRIGHT": 4, "UDS_ALIGNLEFT": 8, "UDS_AUTOBUDDY": 0x10,
    "UDS_ARROWKEYS": 0x20, "UDS_HORZ": 0x40, "UDS_NOTHOUSANDS": 0x80,
    "MFT_STRING": 0, "MFT_BITMAP": 4, "MFT_MENUBARBREAK": 0x20, "MFT_MENUBREAK": 0x40, "MFT_OWNERDRAW": 0x100,
    "MFT_RADIOCHECK": 0x200, "MFT_SEPARATOR": 0x800, "MFT_RIGHTORDER": 0x2000, "MFT_RIGHTJUSTIFY": 0x4000,
    "MFS_ENABLED": 0, "MFS_UNCHECKED": 0, "MFS_UNHILITE": 0, "MFS_GRAYED": 3, "MFS_DISABLED": 3,
    "MFS_CHECKED": 8, "MFS_HILITE": 0x80, "MFS_DEFAULT": 0x1000,
    "IDOK": 1, "IDCANCEL": 2, "IDABORT": 3, "IDRETRY": 4, "IDIGNORE": 5, "IDYES": 6, "IDNO": 7, "IDCLOSE": 8,
    "IDHELP": 9, "IDC_STATIC": 0xFFFFFFFF,
})

# Virtual keys, for ACCELERATORS.
KNOWN_NAMES.update({
    "VK_BACK": 0x08, "VK_TAB": 0x09, "VK_CLEAR": 0x0C, "VK_RETURN": 0x0D, "VK_SHIFT": 0x10, "VK_CONTROL": 0x11,
    "VK_MENU": 0x12, "VK_PAUSE": 0x13, "VK_CAPITAL": 0x14, "VK_ESCAPE": 0x1B, "VK_SPACE": 0x20, "VK_PRIOR": 0x21,
    "VK_NEXT": 0x22, "VK_END": 0x23, "VK_HOME": 0x24, "VK_LEFT": 0x25, "VK_UP": 0x26, "VK_RIGHT": 0x27,
    "VK_DOWN": 0x28, "VK_SELECT": 0x29, "VK_PRINT": 0x2A, "VK_SNAPSHOT": 0x2C, "VK_INSERT": 0x2D,
    "VK_DELETE": 0x2E, "VK_HELP": 0x2F, "VK_LWIN": 0x5B, "VK_RWIN": 0x5C, "VK_APPS": 0x5D, "VK_MULTIPLY": 0x6A,
    "VK_ADD": 0x6B, "VK_SEPARATOR": 0x6C, "VK_SUBTRACT": 0x6D, "VK_DECIMAL": 0x6E, "VK_DIVIDE": 0x6F,
    "VK_NUMLOCK": 0x90, "VK_SCROLL": 0x91, "VK_BROWSER_BACK": 0xA6, "VK_BROWSER_FORWARD": 0xA7,
    "VK_BROWSER_REFRESH": 0xA8, "VK_OEM_PLUS": 0xBB, "VK_OEM_COMMA": 0xBC, "VK_OEM_MINUS": 0xBD,
    "VK_OEM_PERIOD": 0xBE,
})
KNOWN_NAMES.update({f"VK_NUMPAD{n}": 0x60 + n for n in range(10)})
KNOWN_NAMES.update({f"VK_F{n}": 0x6F + n for n in range(1, 25)})

# An accelerator's options and the bits they set.
ACCELERATOR_OPTIONS = {"VIRTKEY": 0x01, "ASCII": 0x00, "NOINVERT": 0x02, "SHIFT": 0x04, "CONTROL": 0x08,
                       "ALT": 0x10}
ACCELERATOR_LAST = 0x80

# Headers of the platform that scripts include for the names above, which
# the compiler knows already.
SYSTEM_HEADERS = {"windows.h", "winres.h", "winresrc.h", "winuser.h", "winver.h", "commctrl.h"}

# Control classes: the statements' own, the keywords and names that CONTROL
# takes for them, and the common controls' class names.
CLASS_NAMES = {"BUTTON": "Button", "EDIT": "Edit", "STATIC": "Static", "LISTBOX": "ListBox",
               "SCROLLBAR": "ScrollBar", "COMBOBOX": "ComboBox"}
CLASS_MACROS = {"WC_BUTTON": "Button", "WC_EDIT": "Edit", "WC_STATIC": "Static", "WC_LISTBOX": "ListBox",
                "WC_SCROLLBAR": "ScrollBar", "WC_COMBOBOX": "ComboBox", "WC_LISTVIEW": "SysListView32",
                "WC_TREEVIEW": "SysTreeView32", "WC_TABCONTROL": "SysTabControl32",
                "PROGRESS_CLASS": "msctls_progress32", "UPDOWN_CLASS": "msctls_updown32"}

WS_CHILD_VISIBLE = 0x50000000
WS_TABSTOP = 0x00010000
WS_GROUP = 0x00020000
WS_BORDER = 0x00800000

# The control statements: class, default style beyond WS_CHILD | WS_VISIBLE,
# and whether a text comes before the id.
CONTROLS = {
    "LTEXT": ("Static", 0x0 | WS_GROUP, True), "RTEXT": ("Static", 0x2 | WS_GROUP, True),
    "CTEXT": ("Static", 0x1 | WS_GROUP, True), "EDITTEXT": ("Edit", WS_BORDER | WS_TABSTOP, False),
    "PUSHBUTTON": ("Button", 0x0 | WS_TABSTOP, True), "DEFPUSHBUTTON": ("Button", 0x1 | WS_TABSTOP, True),
    "CHECKBOX": ("Button", 0x2 | WS_TABSTOP, True), "AUTOCHECKBOX": ("Button", 0x3 | WS_TABSTOP, True),
    "STATE3": ("Button", 0x5 | WS_TABSTOP, True), "AUTO3STATE": ("Button", 0x6 | WS_TABSTOP, True),
    "RADIOBUTTON": ("Button", 0x4 | WS_TABSTOP, True), "AUTORADIOBUTTON": ("Button", 0x9 | WS_TABSTOP, True),
    "GROUPBOX": ("Button", 0x7, True), "COMBOBOX": ("ComboBox", 0x1 | WS_TABSTOP, False),
    "LISTBOX": ("ListBox", 0x1 | WS_BORDER, False), "SCROLLBAR": ("ScrollBar", 0x0, False),
    "ICON": ("Static", 0x3, True),
}

# MENU's item options and the MF_* bits they set: (type, state).
MENU_OPTIONS = {"CHECKED": (0, 0x8), "GRAYED": (0, 0x1), "INACTIVE": (0, 0x2), "HELP": (0x4000, 0),
                "MENUBARBREAK": (0x20, 0), "MENUBREAK": (0x40, 0)}
MFT_SEPARATOR = 0x800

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
            if name.lower() in SYSTEM_HEADERS:
                return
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

    def __init__(self, source):
        self.source = source  # for the files that ICON and CURSOR name
        self.strings = {}   # (language, id) -> (text, where)
        self.string_order = []
        self.versions = []  # (id, language, block bytes)
        self.dialogs = []   # Dialog
        self.menus = []     # (id, language, extended, items)
        self.data = []      # binary resources: (type, id, language, bytes)
        self.defined = {}   # (kind, language, id) -> where, for ids defined twice

    def count(self):
        return len(self.string_order) + len(self.versions) + len(self.dialogs) + len(self.menus) + len(self.data)

    def define(self, kind, language, ident, where):
        key = (kind, language, ident)
        if key in self.defined:
            first = self.defined[key]
            raise ScriptError(where, f"{kind} {ident} is defined twice (first at {first[0]}:{first[1]})")
        self.defined[key] = where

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
            elif self.is_word(self.peek(1), "DIALOG", "DIALOGEX", "MENU", "MENUEX", "ICON", "CURSOR", "BITMAP",
                              "ACCELERATORS"):
                where = token.where
                ident = self.word_value("a resource id")
                if ident == 0:
                    raise ScriptError(where, "a resource id must not be 0")
                kind = self.next("a resource type").value.upper()
                if kind.startswith("DIALOG"):
                    self.dialog(ident, kind == "DIALOGEX", where)
                elif kind.startswith("MENU"):
                    self.menu(ident, kind == "MENUEX", where)
                elif kind == "ACCELERATORS":
                    self.accelerators(ident, where)
                elif kind == "BITMAP":
                    self.bitmap(ident, where)
                else:
                    self.icon(ident, kind == "CURSOR", where)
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

    # ---- styles: | over terms, NOT clears bits of what comes before ----
    def style(self, what, value=0):
        while True:
            if self.is_word(self.peek(), "NOT"):
                self.at += 1
                value &= ~self.term(what)[0] & 0xFFFFFFFF
            else:
                value |= self.term(what)[0]
            if self.peek() is None or self.peek().kind != "|":
                return value
            self.at += 1

    def comma(self, what):
        token = self.next(what)
        if token.kind != ",":
            raise ScriptError(token.where, f", expected before {what}, not {token.value!r}")

    def more(self):
        """Whether an optional argument follows: takes its comma."""
        if self.peek() is not None and self.peek().kind == ",":
            self.at += 1
            return True
        return False

    def coordinate(self, what):
        where = self.peek().where if self.peek() else self.end_where
        value = self.expression(what)[0]
        signed = value - 0x100000000 if value & 0x80000000 else value
        if not -0x8000 <= signed <= 0x7FFF:
            raise ScriptError(where, f"{what} {signed} is out of range")
        return signed

    def rectangle(self, first_comma=True):
        values = []
        for what in ("x", "y", "width", "height"):
            if values or first_comma:
                self.comma(f"the {what}")
            values.append(self.coordinate(f"the {what}"))
        return values

    def text_or_id(self, what):
        """A control's text: a string, or a number naming a resource."""
        token = self.peek()
        if token is not None and token.kind == "string":
            return self.string(what)
        return self.word_value(what)

    def control_id(self):
        return self.expression("a control id")[0] & 0xFFFF

    # ---- dialogs ----
    def dialog(self, ident, extended, where):
        language = self.options(self.language)
        dialog = Dialog(ident, language, extended)
        dialog.rect = self.rectangle(first_comma=False)
        if extended and self.more():
            dialog.help_id = self.expression("a help id")[0]
        style = None
        while True:
            token = self.peek()
            word = token.value.upper() if token is not None and token.kind == "name" else None
            if word == "STYLE":
                self.at += 1
                style = self.style("a style")
            elif word == "EXSTYLE":
                self.at += 1
                dialog.exstyle = self.style("an extended style")
            elif word == "CAPTION":
                self.at += 1
                dialog.caption = self.string("the caption")
            elif word == "FONT":
                self.at += 1
                dialog.font = [self.word_value("a point size"), None, 0, 0, 0]
                self.comma("the typeface")
                dialog.font[1] = self.string("the typeface")
                if extended:
                    for at, what, limit in ((2, "a weight", 0xFFFF), (3, "italic", 0xFF), (4, "a character set", 0xFF)):
                        if not self.more():
                            break
                        dialog.font[at] = self.word_value(what, limit)
            elif word == "CLASS":
                self.at += 1
                dialog.window_class = self.text_or_id("the class")
            elif word == "MENU":
                self.at += 1
                dialog.menu = self.word_value("a menu id")
            elif word in ("LANGUAGE", "CHARACTERISTICS", "VERSION") or word in MEMORY_OPTIONS:
                dialog.language = self.options(dialog.language)
            else:
                break
        dialog.style = 0x80880000 if style is None else style  # WS_POPUP | WS_BORDER | WS_SYSMENU
        if dialog.caption is not None:
            dialog.style |= 0x00C00000
        if dialog.font is not None:
            dialog.style |= 0x40
        self.define("DIALOG", dialog.language, ident, where)
        self.expect_begin()
        while not self.at_end():
            dialog.items.append(self.control(extended))
        self.dialogs.append(dialog)

    def control(self, extended):
        token = self.next("a control statement")
        word = token.value.upper() if token.kind == "name" else None
        if word == "CONTROL":
            text = self.text_or_id("the control's text")
            self.comma("the id")
            ident = self.control_id()
            self.comma("the class")
            window_class = self.control_class()
            self.comma("the style")
            style = self.style("a style", WS_CHILD_VISIBLE)
            rect = self.rectangle()
        elif word in CONTROLS:
            window_class, default, has_text = CONTROLS[word]
            text = None
            if has_text:
                text = self.text_or_id("the control's text")
                self.comma("the id")
            ident = self.control_id()
            if word == "ICON":
                rect = [0, 0, 0, 0]
                for at, what in ((0, "x"), (1, "y")):
                    self.comma(f"the {what}")
                    rect[at] = self.coordinate(f"the {what}")
                if self.more():
                    rect[2] = self.coordinate("the width")
                    self.comma("the height")
                    rect[3] = self.coordinate("the height")
            else:
                rect = self.rectangle()
            style = WS_CHILD_VISIBLE | default
            if self.more():
                style = self.style("a style", style)
        else:
            raise ScriptError(token.where, f"a control statement expected, not {token.value!r}")
        exstyle = self.style("an extended style") if self.more() else 0
        help_id = self.expression("a help id")[0] if extended and self.more() else 0
        return Control(window_class, text, ident, style, exstyle, help_id, rect)

    def control_class(self):
        token = self.next("a control class")
        if token.kind == "string":
            return CLASS_NAMES.get(token.value.upper(), token.value)
        if token.kind == "name" and token.value.upper() in CLASS_NAMES:
            return CLASS_NAMES[token.value.upper()]
        if token.kind == "name" and token.value in CLASS_MACROS:
            return CLASS_MACROS[token.value]
        if token.kind == "number" and 0x80 <= token.value <= 0x85:
            return ("Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox")[token.value - 0x80]
        raise ScriptError(token.where, f"a control class expected, not {token.value!r}")

    # ---- menus ----
    def menu(self, ident, extended, where):
        language = self.options(self.language)
        self.define("MENU", language, ident, where)
        self.expect_begin()
        self.menus.append((ident, language, extended, self.menu_items(extended)))

    def menu_items(self, extended):
        items = []
        while not self.at_end():
            token = self.next("MENUITEM or POPUP")
            if self.is_word(token, "MENUITEM") and self.is_word(self.peek(), "SEPARATOR"):
                self.at += 1
                items.append(MenuItem(None, 0, MFT_SEPARATOR, 0, 0, None))
            elif self.is_word(token, "MENUITEM", "POPUP"):
                popup = token.value.upper() == "POPUP"
                text = self.string("the item's text")
                if extended:
                    values = [0, 0, 0, 0]
                    for at in range(4 if popup else 3):
                        if not self.more():
                            break
                        if self.peek() is not None and self.peek().kind != ",":
                            values[at] = self.expression("a number")[0]
                    ident, kind, state, help_id = values
                elif popup:
                    ident, help_id = 0, 0
                    kind, state = self.menu_options()
                else:
                    self.comma("the item's id")
                    ident, help_id = self.word_value("the item's id"), 0
                    kind, state = self.menu_options()
                children = None
                if popup:
                    self.expect_begin()
                    children = self.menu_items(extended)
                items.append(MenuItem(text, ident, kind, state, help_id, children))
            else:
                raise ScriptError(token.where, f"MENUITEM or POPUP expected, not {token.value!r}")
        return items

    def menu_options(self):
        kind = state = 0
        while True:
            if self.peek() is not None and self.peek().kind == "," and self.is_word(self.peek(1), *MENU_OPTIONS):
                self.at += 1
            token = self.peek()
            if not self.is_word(token, *MENU_OPTIONS):
                return kind, state
            self.at += 1
            bits = MENU_OPTIONS[token.value.upper()]
            kind |= bits[0]
            state |= bits[1]

    # ---- icons and cursors: each image of the file one resource, and their directory ----
    def icon(self, ident, cursor, where):
        language = self.options(self.language)
        self.define("CURSOR" if cursor else "ICON", 0, ident, where)
        name = self.string("the file name")
        raw = self.read_file(name, where)
        images = icon_file_images(raw, cursor)
        if isinstance(images, str):
            raise ScriptError(where, f"{name}: {images}")
        image_type = RT_CURSOR if cursor else RT_ICON
        directory = struct.pack("<HHH", 0, 2 if cursor else 1, len(images))
        for entry, image in images:
            image_id = 1 + sum(1 for d in self.data if d[0] == image_type)
            if cursor:
                # The hot spot, which the file keeps in the entry, leads the image.
                image = struct.pack("<HH", *struct.unpack_from("<HH", entry, 4)) + image
                planes, bits = struct.unpack_from("<HH", image, 16) if image[4:8] == b"\x28\0\0\0" else (1, 32)
                directory += struct.pack("<HHHHIH", entry[0] or 256, 2 * (entry[1] or 256), planes, bits, len(image),
                                         image_id)
            else:
                directory += entry[:12] + struct.pack("<H", image_id)
            self.data.append((image_type, image_id, language, image))
        self.data.append((RT_GROUP_CURSOR if cursor else RT_GROUP_ICON, ident, language, directory))

    # ---- bitmaps: the file without its file header ----
    def bitmap(self, ident, where):
        language = self.options(self.language)
        self.define("BITMAP", 0, ident, where)
        name = self.string("the file name")
        raw = self.read_file(name, where)
        if len(raw) < 14 + 40 or raw[:2] != b"BM" or struct.unpack_from("<I", raw, 14)[0] < 40:
            raise ScriptError(where, f"{name}: not a bitmap file")
        size, = struct.unpack_from("<I", raw, 2)
        offset, = struct.unpack_from("<I", raw, 10)
        if size != len(raw) or not 14 + 40 <= offset <= len(raw):
            raise ScriptError(where, f"{name}: the file's header does not fit it")
        self.data.append((RT_BITMAP, ident, language, raw[14:]))

    def read_file(self, name, where):
        path = self.find_file(name, where)
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except OSError as error:
            raise ScriptError(where, f"cannot read {name}: {error.strerror}")
        self.source.files.append(path)
        return raw

    def find_file(self, name, where):
        for folder in [os.path.dirname(where[0])] + self.source.include_dirs:
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate):
                return candidate
        raise ScriptError(where, f"file {name} not found")

    # ---- accelerator tables ----
    def accelerators(self, ident, where):
        language = self.options(self.language)
        self.define("ACCELERATORS", language, ident, where)
        self.expect_begin()
        entries = []
        while not self.at_end():
            entries.append(self.accelerator())
        if not entries:
            raise ScriptError(where, f"ACCELERATORS {ident} has no entries")
        table = b""
        for n, (flags, key, command) in enumerate(entries):
            last = ACCELERATOR_LAST if n == len(entries) - 1 else 0
            table += struct.pack("<HHHH", flags | last, key, command, 0)
        self.data.append((RT_ACCELERATOR, ident, language, table))

    def accelerator(self):
        """event, id [, VIRTKEY|ASCII] [, NOINVERT] [, SHIFT] [, CONTROL] [, ALT]"""
        token = self.peek()
        where = token.where
        text = self.string("the key") if token.kind == "string" else None
        key = self.word_value("the key") if text is None else None
        self.comma("the command id")
        command = self.word_value("the command id")
        flags = 0
        kinds = set()
        while self.more():
            option = self.next("an accelerator option")
            if not self.is_word(option, *ACCELERATOR_OPTIONS):
                raise ScriptError(option.where, f"an accelerator option expected, not {option.value!r}")
            word = option.value.upper()
            if word in ("VIRTKEY", "ASCII"):
                kinds.add(word)
            flags |= ACCELERATOR_OPTIONS[word]
        if len(kinds) > 1:
            raise ScriptError(where, "an accelerator is either VIRTKEY or ASCII")
        virtual = "VIRTKEY" in kinds
        if text is not None:
            key = accelerator_key(text, virtual)
            if isinstance(key, str):
                raise ScriptError(where, key)
        return flags, key, command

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


class Dialog:
    def __init__(self, ident, language, extended):
        self.ident = ident
        self.language = language
        self.extended = extended
        self.rect = [0, 0, 0, 0]
        self.help_id = 0
        self.style = 0
        self.exstyle = 0
        self.caption = None
        self.menu = None
        self.window_class = None
        self.font = None  # [points, typeface, weight, italic, character set]
        self.items = []


class Control:
    def __init__(self, window_class, text, ident, style, exstyle, help_id, rect):
        self.window_class = window_class
        self.text = text  # a string, a resource number or None
        self.ident = ident
        self.style = style
        self.exstyle = exstyle
        self.help_id = help_id
        self.rect = rect


class MenuItem:
    def __init__(self, text, ident, kind, state, help_id, children):
        self.text = text
        self.ident = ident
        self.kind = kind
        self.state = state
        self.help_id = help_id
        self.children = children  # a popup's items, None for a command


def icon_file_images(raw, cursor):
    """The (directory entry, image bytes) of each image of an icon or cursor
    file, or what is wrong with it; the images themselves are read when
    they are loaded."""
    if len(raw) < 6 or struct.unpack_from("<HH", raw) != (0, 2 if cursor else 1):
        return f"not {'a cursor' if cursor else 'an icon'} file"
    count = struct.unpack_from("<H", raw, 4)[0]
    if count == 0 or 6 + 16 * count > len(raw):
        return "the file's directory does not fit it"
    images = []
    for n in range(count):
        entry = raw[6 + 16 * n:22 + 16 * n]
        size, offset = struct.unpack_from("<II", entry, 8)
        if size == 0 or offset < 6 + 16 * count or offset + size > len(raw):
            return f"image {n + 1} of the directory lies outside the file"
        images.append((entry, raw[offset:offset + size]))
    return images


def accelerator_key(text, virtual):
    """The key of an event written in quotes: a character, or ^ and a letter
    for that letter with Control (ASCII only); or what is wrong with it."""
    if len(text) == 2 and text[0] == "^":
        letter = text[1].upper()
        if virtual:
            return f"\"{text}\" is a control character, which a VIRTKEY event cannot be"
        if not "A" <= letter <= "Z":
            return f"\"{text}\": ^ takes a letter"
        return ord(letter) - 0x40
    if len(text) != 1 or ord(text) > 0xFFFF:
        return f"\"{text}\": an event is one character"
    if virtual and not ("A" <= text <= "Z" or "0" <= text <= "9"):
        return f"\"{text}\": a VIRTKEY event in quotes is a capital letter or a digit"
    return ord(text)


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


def cxx_source(parser, scripts, tables_name=None):
    names = ", ".join(os.path.basename(s) for s in scripts)
    lines = [f"// Compiled from {names} by tools/rc/plvrc.py; edit the scripts, not this file.",
             '#include "win32/win32.h"', "", "namespace {"]
    tables = []

    def table(kind, name, rows):
        if not rows:
            tables.append("nullptr, 0")
            return
        lines.append(f"const {kind} {name}[] = {{")
        lines.extend(f"    {{{row}}}," for row in rows)
        lines.append("};")
        tables.append(f"{name}, {len(rows)}")

    def optional(text):
        if text is None:
            return "nullptr"
        if isinstance(text, int):
            return f"MAKEINTRESOURCEW({text})"
        return cxx_text(text)

    table("WIN32_STRING_RESOURCE", "Strings",
          [f"{ident}, {cxx_text(parser.strings[(language, ident)][0])}, 0x{language:04X}, "
           f"{utf16_length(parser.strings[(language, ident)][0])}" for language, ident in parser.string_order])

    dialog_rows = []
    for n, dialog in enumerate(parser.dialogs):
        items = f"Dialog{n}Items"
        rows = [f"{optional(c.window_class)}, {optional(c.text)}, {c.ident}, 0x{c.style:08X}, 0x{c.exstyle:08X}, "
                f"{c.help_id}, {', '.join(str(v) for v in c.rect)}" for c in dialog.items]
        if rows:
            lines.append(f"const WIN32_DIALOG_ITEM {items}[] = {{")
            lines.extend(f"    {{{row}}}," for row in rows)
            lines.append("};")
        font = dialog.font or [0, None, 0, 0, 0]
        dialog_rows.append(
            f"{dialog.ident}, 0x{dialog.language:04X}, {'TRUE' if dialog.extended else 'FALSE'}, "
            f"0x{dialog.style:08X}, 0x{dialog.exstyle:08X}, {dialog.help_id}, "
            f"{', '.join(str(v) for v in dialog.rect)}, {optional(dialog.caption)}, {optional(dialog.menu)}, "
            f"{optional(dialog.window_class)}, {optional(font[1])}, {font[0]}, {font[2]}, {font[3]}, {font[4]}, "
            + (f"{items}, {len(rows)}" if rows else "nullptr, 0"))
    table("WIN32_DIALOG_TEMPLATE", "Dialogs", dialog_rows)

    count = [0]

    def menu_items(items):
        """The items of one level, after the levels below it; their table's name and count."""
        rows = []
        for item in items:
            below = menu_items(item.children) if item.children else ("nullptr", 0)
            rows.append(f"{optional(item.text)}, {item.ident}, 0x{item.kind:X}, 0x{item.state:X}, {item.help_id}, "
                        f"{'FALSE' if item.children is None else 'TRUE'}, {below[0]}, {below[1]}")
        if not rows:
            return ("nullptr", 0)
        name = f"MenuItems{count[0]}"
        count[0] += 1
        lines.append(f"const WIN32_MENU_ITEM {name}[] = {{")
        lines.extend(f"    {{{row}}}," for row in rows)
        lines.append("};")
        return (name, len(rows))

    menu_rows = []
    for ident, language, extended, items in parser.menus:
        top = menu_items(items)
        menu_rows.append(f"{ident}, 0x{language:04X}, {'TRUE' if extended else 'FALSE'}, {top[0]}, {top[1]}")
    table("WIN32_MENU_TEMPLATE", "Menus", menu_rows)
    data_rows = []
    for n, (kind, ident, language, data) in enumerate(parser.data):
        lines.append(f"const BYTE Data{n}[{len(data)}] = {{")
        for at in range(0, len(data), 16):
            lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[at:at + 16]) + ",")
        lines.append("};")
        data_rows.append(f"{kind}, {ident}, 0x{language:04X}, Data{n}, {len(data)}")
    table("WIN32_RESOURCE_DATA", "Data", data_rows)
    if tables_name is not None:
        # The tables alone, for a program that shows another module's dialogs.
        lines.append("}")
        lines.append(f"extern const WIN32_MODULE_RESOURCES {tables_name};")
        lines.append(f"const WIN32_MODULE_RESOURCES {tables_name} = {{{', '.join(tables)}}};")
        return "\n".join(lines) + "\n"
    if any(t != "nullptr, 0" for t in tables):
        lines.append(f"const Win32ModuleResources Resources({{{', '.join(tables)}}});")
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
    arguments.add_argument("--tables", metavar="NAME",
                           help="write the tables as the WIN32_MODULE_RESOURCES NAME, registered by no one")
    options = arguments.parse_args(argv)
    source = Source(options.include)
    parser = Parser(source)
    try:
        for script in options.scripts:
            before = parser.count()
            parser.script(source.read(script), script)
            if parser.count() == before:
                raise ScriptError((script, 1), "the script holds no resources")
    except ScriptError as error:
        print(error, file=sys.stderr)
        return 1
    text = cxx_source(parser, options.scripts, options.tables)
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
