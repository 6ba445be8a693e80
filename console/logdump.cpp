/*
 * Turns a byte buffer into log lines and passes each finished line to the caller's sink. The text
 * dump gathers bytes in a UTF-8 string and converts it at each line end, while the hex dump builds
 * wide rows from fixed-width cells. Both use the same heading, and nothing is kept between calls.
 */
#include "console/logdump.h"

#include "support/texthelpers.h"
#include "support/wstring.h"

#include <string>

namespace {
constexpr size_t LineBytes = 1024;
constexpr size_t HeadingChars = 1024;
constexpr ULONG BytesPerLine = 16;
constexpr size_t TabStop = 4;
const char Indent[] = "  ";

void Heading(const DumpLineSink& sink, const WCHAR* label, ULONG length, DWORD event)
{
    WCHAR Line[HeadingChars];
    WString_FormatBuffer(Line, HeadingChars, u"Data of %s (%d bytes):", label != NULL ? label : u"", length);
    sink(event, Line);
}

void AddUtf8(const DumpLineSink& sink, const std::string& line, DWORD event)
{
    std::u16string Wide = Utf8_ToWide(line);
    sink(event, Wide.c_str());
}

bool Printable(BYTE b, DWORD flags)
{
    if (b >= 0x20 && b <= 0x7F)
        return true;
    // Even with the flag these stay dots: a NUL would end the row's text early, and the others
    // would disturb its layout.
    return (flags & HEXDUMP_ALLCHARS) != 0 && b != 0x00 && b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0D;
}
}

void TextDump(const DumpLineSink& sink, const WCHAR* label, const BYTE* bytes, ULONG length, DWORD event)
{
    Heading(sink, label, length, event);
    std::string Line = Indent;
    for (ULONG i = 0; i < length; i++) {
        BYTE b = bytes[i];
        if (b == 0x0A) {
            AddUtf8(sink, Line, event);
            Line = Indent;
            continue;
        }
        if (b == 0x0D)
            continue;
        // Tab stops count from the start of the line, indentation included: at size 2 a tab adds 2
        // spaces, at size 4 it adds 4.
        if (b == 0x09)
            Line.append(TabStop - Line.size() % TabStop, ' ');
        else
            Line += b < 0x20 ? '.' : (char)b;
        // The line buffer is full: the rest goes on in a line of its own.
        if (Line.size() >= LineBytes - 1) {
            AddUtf8(sink, Line, event);
            Line = Indent;
        }
    }
    // A last line without a line feed is still sent; a bare indentation is not, so text ending in
    // a line feed adds no blank line.
    if (Line.size() > sizeof Indent - 1)
        AddUtf8(sink, Line, event);
}

void FormatHexDump(const DumpLineSink& sink, const WCHAR* label, const BYTE* bytes, ULONG length, ULONG lineLimit,
                   DWORD flags, DWORD event)
{
    if (label != NULL) {
        if (flags & HEXDUMP_LABELASIS)
            sink(event, label);
        else
            Heading(sink, label, length, event);
    }
    if (bytes == NULL || length == 0)
        return;
    ULONG Shown = length;
    // For 40 bytes (2 whole lines), a limit of 1 shows 16 bytes; a limit of 2 shows all 40.
    if (lineLimit != 0 && lineLimit < length / BytesPerLine)
        Shown = lineLimit * BytesPerLine;
    for (ULONG Offset = 0; Offset < Shown; Offset += BytesPerLine) {
        ULONG Count = Shown - Offset < BytesPerLine ? Shown - Offset : BytesPerLine;
        WString Line;
        Line.Assign(u"  ");
        WCHAR Cell[16];
        if ((flags & HEXDUMP_NOOFFSETS) == 0) {
            WString_FormatBuffer(Cell, 16, u"%08X  ", Offset);
            Line.Append(Cell);
        }
        for (ULONG i = 0; i < BytesPerLine; i++) {
            // Blank cells keep the character column of a short last row aligned.
            if (i < Count)
                WString_FormatBuffer(Cell, 16, u"%02X ", bytes[Offset + i]);
            else
                Wide_CopyN(u"   ", 16, Cell);
            Line.Append(Cell);
        }
        Line.Append(u" ");
        WCHAR Chars[BytesPerLine + 1] = {};
        for (ULONG i = 0; i < Count; i++) {
            BYTE b = bytes[Offset + i];
            Chars[i] = Printable(b, flags) ? (WCHAR)b : u'.';
        }
        Line.Append(Chars);
        sink(event, Line.GetText());
    }
}
