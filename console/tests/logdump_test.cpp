// The text and hex dumps line by line: tabs, carriage returns and control
// bytes, a last line without its line feed, lines longer than the line
// buffer, short hex lines and the line limit.
#include "console/logdump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Feeds byte buffers to TextDump and FormatHexDump and compares the lines they hand to a sink.
// Lines supplies that sink and keeps each line in order, but only the last event. The sink holds a
// pointer to its Lines, which must therefore outlive the dump call. Characters from 0x80 up are
// stored as '?', so one that was not replaced by a dot shows up as a difference.
struct Lines {
    std::vector<std::string> All;
    DWORD Event = 0;
    DumpLineSink Sink()
    {
        return [this](DWORD E, const WCHAR* L) {
            Event = E;
            std::string Narrow;
            for (const WCHAR* P = L; *P != 0; P++)
                Narrow += *P < 0x80 ? (char)*P : '?';
            All.push_back(Narrow);
        };
    }
};

TEST(TextDump, LinesAsTheTextHoldsThem)
{
    // Tabs run to the next multiple of four columns, the indent of two included: "a" ends at
    // column 3 and gets one blank, "ab" ends at 4 and gets four. A final line feed opens no
    // further line.
    struct Case {
        std::string Bytes;
        std::vector<std::string> Out;
    } Cases[] = {
        {"a\tb\r\n", {"  a b"}},
        {"x\ty", {"  x y"}},
        {"ab\tc", {"  ab    c"}},
        {"one\ntwo", {"  one", "  two"}},
        {std::string("\x01z\x7f", 3), {"  .z\x7f"}},
        {"\n\n", {"  ", "  "}},
        {"", {}},
    };
    for (const Case& C : Cases) {
        Lines L;
        TextDump(L.Sink(), u"reply", (const BYTE*)C.Bytes.data(), (ULONG)C.Bytes.size(), 0x8000);
        ASSERT_FALSE(L.All.empty());
        EXPECT_EQ(L.All[0], "Data of reply (" + std::to_string(C.Bytes.size()) + " bytes):");
        EXPECT_EQ(std::vector<std::string>(L.All.begin() + 1, L.All.end()), C.Out) << C.Bytes;
        EXPECT_EQ(L.Event, 0x8000u);
    }
}

TEST(TextDump, ALongLineWraps)
{
    std::string Long(2500, 'x');
    Lines L;
    TextDump(L.Sink(), u"long", (const BYTE*)Long.data(), (ULONG)Long.size(), 0x8000);
    // With the indent a line has room for 1021 characters, so 2500 need three lines after the
    // heading.
    ASSERT_EQ(L.All.size(), 4u);
    size_t Carried = 0;
    for (size_t i = 1; i < L.All.size(); i++) {
        EXPECT_LE(L.All[i].size(), 1023u);
        EXPECT_EQ(L.All[i].substr(0, 2), "  ");
        Carried += L.All[i].size() - 2;
    }
    EXPECT_EQ(Carried, Long.size());
}

TEST(FormatHexDump, WholeAndShortLines)
{
    std::string Twenty = "0123456789ABCDEF\x01\x80xy";
    Lines L;
    FormatHexDump(L.Sink(), u"rec", (const BYTE*)Twenty.data(), 20, 0, 0, 0x8000);
    ASSERT_EQ(L.All.size(), 3u);
    EXPECT_EQ(L.All[0], "Data of rec (20 bytes):");
    EXPECT_EQ(L.All[1], "  00000000  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF");
    // Twelve bytes are missing from the line at three columns each, hence 36 blanks before the
    // text column.
    EXPECT_EQ(L.All[2], "  00000010  01 80 78 79 " + std::string(36, ' ') + " ..xy");

    // All characters shown, no offsets, the label as it is.
    Lines A;
    // Even with all characters shown the tab stays a dot, while byte 01 passes unchanged.
    FormatHexDump(A.Sink(), u"1) x.c @ line 3:", (const BYTE*)"a\x09\x01", 3,
                  0, HEXDUMP_ALLCHARS | HEXDUMP_NOOFFSETS | HEXDUMP_LABELASIS, 0x8000);
    ASSERT_EQ(A.All.size(), 2u);
    EXPECT_EQ(A.All[0], "1) x.c @ line 3:");
    EXPECT_EQ(A.All[1], "  61 09 01 " + std::string(39, ' ') + " a.\x01");
}

TEST(FormatHexDump, TheLineLimitCountsWholeLines)
{
    std::string Hundred(100, 'q');
    struct Case {
        ULONG Limit;
        // 100 bytes make six whole lines and one of four bytes. A limit of 6 still lets the short
        // line through, 0 means no limit, and a null label gives no heading.
        size_t Lines;
    } Cases[] = {{2, 2}, {6, 7}, {7, 7}, {0, 7}};
    for (const Case& C : Cases) {
        Lines L;
        FormatHexDump(L.Sink(), nullptr, (const BYTE*)Hundred.data(), 100, C.Limit, 0, 0x8000);
        EXPECT_EQ(L.All.size(), C.Lines) << C.Limit;
    }
    Lines None;
    FormatHexDump(None.Sink(), u"empty", nullptr, 0, 0, 0, 0x8000);
    EXPECT_EQ(None.All, std::vector<std::string>{"Data of empty (0 bytes):"});
}
}
