// The address of a server command for an item: the map's address, the
// command path of the server's version, the verb, the item's part and an
// extra part, the names in them escaped as the flags say.
#pragma once

#include "win32/win32.h"

#include <string>

// Flag bits of BuildURL, and their names in a flag text.
constexpr DWORD BuildUrlDontEscapeName = 0x1;
constexpr DWORD BuildUrlDontEscapeDot = 0x2;
constexpr DWORD BuildUrlUnderscoreName = 0x10;
constexpr DWORD BuildUrlUriOnly = 0x100;

// The bits of every flag name the text holds.
DWORD BuildUrl_FlagsOfText(const WCHAR* text);
// The text in the system's ANSI code page with every byte but letters,
// digits, "-", "~", "_" and "." as "%XX".
std::u16string BuildUrl_PercentEscape(const std::u16string& text);
// A name as the flags want it: its extension split off and kept as it is
// (DONT_ESCAPE_DOT, splitExtension), characters up to 0x20 and
// :\/*?"<>| as "_" (UNDERSCORE_NAME), percent-escaped unless
// DONT_ESCAPE_NAME.
std::u16string BuildUrl_EncodeName(const std::u16string& name, DWORD flags, bool splitExtension);
// "lvcgi/lv.py/" for a known version word below 3.0, else "lvweb/".
const WCHAR* BuildUrl_CommandPath(WORD version);
