// The two dump forms of bytes in the log: a text dump for data that is
// mostly text (UTF-8, line by line) and a hex dump with offsets, hex
// bytes and characters. Every line goes to the sink with the caller's
// event code, as the log view adds lines without a time stamp.
#pragma once

#include "win32/win32.h"

#include <functional>

typedef std::function<void(DWORD event, const WCHAR* line)> DumpLineSink;

// Hex dump flags.
enum : DWORD {
    HEXDUMP_ALLCHARS = 0x1,     // control characters and bytes from 0x80 up as characters
    HEXDUMP_NOOFFSETS = 0x2,    // no offset column
    HEXDUMP_LABELASIS = 0x4,    // the label itself is the heading line
};

// "Data of LABEL (N bytes):", then the text's lines, each indented by two
// spaces; a line longer than the line buffer (1024 bytes with the
// indentation) goes on in the next line.
void TextDump(const DumpLineSink& sink, const WCHAR* label, const BYTE* bytes, ULONG length, DWORD event);
// Lines of 16 bytes; with a line limit below the number of whole lines,
// only that many whole lines. No heading without a label.
void FormatHexDump(const DumpLineSink& sink, const WCHAR* label, const BYTE* bytes, ULONG length, ULONG lineLimit,
                   DWORD flags, DWORD event);
