/*
 * Exercises the support library's string holders (wide, narrow, BSTR, dual-form and list), along
 * with byte buffers and the guard that turns raised COM errors into results. Each test drives an
 * object through a chain of calls on the same instance, so a later expectation often depends on
 * the text, capacity or stream position an earlier line left behind. Table-driven loops cover the
 * edge inputs: null, empty, negative counts, embedded zeros and texts without a terminator. The
 * probe structs open up protected counters, so the tests check the bookkeeping as well as the
 * visible text. Files and streams are real objects filled with exact bytes, since encoding marks
 * and odd byte counts matter.
 */
#include "support/narrowstring.h"
#include "support/bstring.h"
#include "support/bytebuffer.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/wstring.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <functional>
#include <string>

namespace {
class StringsTest : public PlvRootTest {
protected:
    // CREATE_ALWAYS empties an existing file, so a loop can reuse one path without bytes of a
    // longer earlier case showing through. The share mode of 0 means the handle has to be closed
    // before the code under test can open the file. A failed ASSERT leaves only this helper, not
    // the calling test.
    void WriteBytes(const WCHAR* Path, const std::string& Bytes)
    {
        HANDLE H = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(H, INVALID_HANDLE_VALUE);
        DWORD N;
        ASSERT_TRUE(WriteFile(H, Bytes.data(), (DWORD)Bytes.size(), &N, NULL));
        CloseHandle(H);
    }

    // Returns an in-memory stream positioned at its first byte. The TRUE lets the stream own its
    // memory, which goes with the last reference. It uses EXPECT because the ASSERT macros need a
    // function returning void.
    LvComPtr<IStream> StreamOf(const std::string& Bytes)
    {
        LvComPtr<IStream> Stream;
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        ULONG N;
        Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &N);
        // Writing leaves the position behind the last byte; without the seek back, the reads under
        // test would find nothing left.
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        return Stream;
    }
};

// Opens up the wide string's counters. The capacity counts characters including the terminator,
// while the byte length depends on the method that set it: "abc" gives 8 bytes after Assign, with
// the terminator, but 6 after AssignCount, without it.
struct WProbe : WString {
    using WString::WString;
    UINT Capacity() const { return m_capacity; }
    UINT ByteLength() const { return m_byteLength; }
};

// Opens up the narrow string's counters. The stored length can differ from GetLength, which stops
// at the first NUL: it is larger with an embedded NUL, and 0 after a stream read.
struct AProbe : AString {
    using AString::AString;
    UINT Capacity() const { return m_capacity; }
    UINT StoredLength() const { return m_length; }
};

// Copies up to the first zero, so characters behind an embedded zero don't take part in
// comparisons made through this helper. GetText must not be null here.
std::u16string Wide(const WString& S) { return S.GetText(); }

TEST_F(StringsTest, WideAssignments)
{
    WProbe S;
    // A null source counts as success and gives an empty text. ToBstr still hands out an allocated
    // BSTR of length 0, not a null pointer.
    ASSERT_EQ(S.Assign(NULL), 1);
    EXPECT_TRUE(S.IsEmpty());
    EXPECT_EQ(std::string(S.GetNarrow()), "");
    LvBstr B;
    ASSERT_EQ(S.ToBstr(B.Put()), S_OK);
    ASSERT_NE(B.Get(), nullptr);
    EXPECT_EQ(SysStringLen(B.Get()), 0u);

    ASSERT_EQ(S.Assign(u"abc"), 1);
    EXPECT_EQ(S.Capacity(), 4u);
    EXPECT_EQ(S.ByteLength(), 8u);
    ASSERT_EQ(S.AssignCount(u"abcdef", 3), 1);
    EXPECT_EQ(Wide(S), u"abc");
    EXPECT_EQ(S.ByteLength(), 6u);
    // A negative count is refused with 0 and leaves the old text alone, as the check for "abc" two
    // lines below confirms.
    EXPECT_EQ(S.AssignCount(u"x", -1), 0);
    EXPECT_EQ(std::u16string(WString(u"abcdef", 2).GetText()), u"ab");
    EXPECT_EQ(Wide(S), u"abc");
    ASSERT_EQ(S.Append(u"de"), 1);
    EXPECT_EQ(Wide(S), u"abcde");
    // Five characters and a terminator make 6; the byte length of 10 is 5 * 2, without the
    // terminator.
    EXPECT_EQ(S.Capacity(), 6u);
    EXPECT_EQ(S.ByteLength(), 10u);
    ASSERT_EQ(S.AppendNarrow("\xe4"), 1);
    EXPECT_EQ(Wide(S), u"abcde\u00e4");
    // Appending null succeeds and changes nothing: the length stays at the five letters plus the
    // umlaut.
    ASSERT_EQ(S.AppendNarrow(NULL), 1);
    EXPECT_EQ(S.GetLength(), 6);

    // The three string forms: ANSI (1252), UTF-8 and UTF-16.
    ASSERT_EQ(S.AssignAnsi("Gr\xfc\xdf \x80"), 1);
    EXPECT_EQ(Wide(S), u"Gr\u00fc\u00df \u20ac");
    // Six characters and the terminator. The same text from UTF-8 below gets a capacity of 8, one
    // spare, though its byte length is 14, which is 7 * 2.
    EXPECT_EQ(S.Capacity(), 7u);
    EXPECT_EQ(std::string(S.GetNarrow()), "Gr\xfc\xdf \x80");
    ASSERT_EQ(S.AssignUtf8("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"), 1);
    EXPECT_EQ(Wide(S), u"Gr\u00fc\u00df \u20ac");
    EXPECT_EQ(S.Capacity(), 8u);
    EXPECT_EQ(S.ByteLength(), 14u);
    ASSERT_EQ(S.AssignUtf8(""), 1);
    EXPECT_TRUE(S.IsEmpty());
    WString Chinese(u"\u4e2d");
    // A character without a place in code page 1252 becomes a question mark; the conversion does
    // not fail.
    EXPECT_EQ(std::string(Chinese.GetNarrow()), "?");

    // S is empty at this point, so this runs the copy constructor on an empty source.
    WString Copy(S);
    WString FromAnsi("\xe9t\xe9");
    EXPECT_EQ(Wide(FromAnsi), u"\u00e9t\u00e9");
}

TEST_F(StringsTest, WideEditing)
{
    // A count beyond the end keeps the whole text, and a negative one cuts it to nothing; both
    // still report success.
    struct TruncateCase {
        int N;
        std::u16string Result;
    } Truncations[] = {{3, u"abc"}, {10, u"abcdef"}, {0, u""}, {-1, u""}, {6, u"abcdef"}};
    for (const auto& C : Truncations) {
        WString S(u"abcdef");
        ASSERT_EQ(S.Truncate(C.N), 1);
        EXPECT_EQ(Wide(S), C.Result) << C.N;
    }
    // A system message's line ends: only a text ending in a line feed is
    // cut, its line feeds first, then its carriage returns.
    const std::pair<std::u16string, std::u16string> Newlines[] = {
        {u"Access is denied.\r\n", u"Access is denied."}, {u"two\r\n\n", u"two"},
        {u"kept\r\n\r\n", u"kept\r\n"},                 {u"no feed\r", u"no feed\r"},
        {u"\n\n", u""},                                    {u"", u""},
    };
    // For "kept\r\n\r\n", the last line feed goes, then the carriage return before it. The line
    // feed this uncovers stays, because the trim does not return to line feeds after it has
    // started on carriage returns.
    for (const auto& [Text, Result] : Newlines) {
        WString N(Text.c_str());
        ASSERT_EQ(N.TrimTrailingNewline(), 1);
        EXPECT_EQ(Wide(N), Result);
    }
    WString None;
    EXPECT_EQ(None.TrimTrailingNewline(), 1);
    EXPECT_EQ(Wide(None), u"");

    // Only spaces count as blanks here: the two at the end go and the tab stops the trim. The five
    // characters left and their terminator give the capacity of 6, so the capacity follows the
    // shortened text. The narrow TrimTrailingBlanks takes tabs and line ends too.
    WProbe T(u"a b \t  ");
    ASSERT_EQ(T.TrimTrailingBlanks(), 1);
    EXPECT_EQ(Wide(T), u"a b \t");
    EXPECT_EQ(T.Capacity(), 6u);

    WString S(u"abcdef");
    EXPECT_EQ(S.Find(u"cd"), 2);
    EXPECT_EQ(S.Find(u"x"), -1);
    // A null pattern and a string that holds no text both answer "not found".
    EXPECT_EQ(S.Find(NULL), -1);
    EXPECT_EQ(WString().Find(u"a"), -1);
    EXPECT_EQ(S.Compare(u"abcdef"), 0);
    EXPECT_LT(S.Compare(u"b"), 0);
    EXPECT_EQ(S.CompareNoCase(u"ABCDEF"), 0);
    // A string without text sorts before everything, even before an empty text, so this is -1 and
    // not 0.
    EXPECT_EQ(WString().Compare(u""), -1);

    WString Target(u"old");
    // The move replaces the target's old text and leaves the source empty but usable: S is
    // formatted into again below.
    S.MoveTo(Target);
    EXPECT_EQ(Wide(Target), u"abcdef");
    EXPECT_TRUE(S.IsEmpty());
    LvBstr B;
    // DetachBstr hands out a BSTR the caller must free, which B does. Despite its name it leaves
    // the text in Target, as the last check of this group shows.
    B.Attach(Target.DetachBstr());
    EXPECT_EQ(std::u16string(B.Get()), u"abcdef");
    EXPECT_EQ(Wide(Target), u"abcdef");

    // In a wide format %s and %ws take wide arguments and %S a narrow one; the narrow Format
    // further down has it the other way round.
    ASSERT_EQ(S.Format(u"%s-%S-%u-%ws", u"w", "n", 7u, u"x"), 1);
    EXPECT_EQ(Wide(S), u"w-n-7-x");
    // Reserve drops the formatted text: the buffer it returns already reads as an empty string.
    WCHAR* Buffer = S.Reserve(4);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_TRUE(S.IsEmpty());
}

TEST_F(StringsTest, ResourceTexts)
{
    static const std::u16string Long(1500, u'x');
    static const std::u16string TooLong(9000, u'y');
    // With its terminator this makes exactly 1024 characters. A buffer of that size gets the same
    // count back from LoadString for a text that just fits as for one that was cut, so the loader
    // can't tell them apart by the count alone.
    static const std::u16string Edge(1023, u'z');
    static const WIN32_STRING_RESOURCE Table[] = {
        {1, u"Datei %s nicht gefunden (%d)"}, {2, Long.c_str()}, {3, TooLong.c_str()}, {4, Edge.c_str()}};
    // The table's own address serves as the module handle; the handle is only a key under which
    // the texts are registered.
    HMODULE Module = (HMODULE)&Table;
    Win32_SetStringTable(Module, Table, 4);

    WProbe S;
    ASSERT_EQ(S.LoadResourceText(Module, 2), 1);
    EXPECT_EQ(Wide(S), Long);
    EXPECT_EQ(S.Capacity(), 1501u);
    ASSERT_EQ(S.LoadResourceText(Module, 4), 1);
    EXPECT_EQ(Wide(S), Edge);
    ASSERT_EQ(S.LoadResourceText(Module, 3), 1);
    EXPECT_EQ(S.Capacity(), 0u);    // no try fits
    ASSERT_EQ(S.LoadResourceText(Module, 99), 1);
    // A missing string leaves room for a terminator, whereas one that is too long leaves a
    // capacity of 0. Both calls return 1 and both texts are empty, so the return value does not
    // tell whether a text was found.
    EXPECT_EQ(S.Capacity(), 1u);
    EXPECT_TRUE(S.IsEmpty());

    // The loaders that take no module read from this global. It is not put back here because the
    // reset run between tests builds the module core anew.
    LvsupModuleCore.ResourceModule = Module;
    ASSERT_EQ(S.LoadModuleResourceText(1), 1);
    EXPECT_EQ(Wide(S), u"Datei %s nicht gefunden (%d)");
    ASSERT_EQ(S.FormatResource(1, u"a.txt", 2), 1);
    EXPECT_EQ(Wide(S), u"Datei a.txt nicht gefunden (2)");
    // Formatting needs a usable text, so the overlong string that merely loads as empty above is a
    // failure here.
    EXPECT_EQ(S.FormatResource(3), 0);

    AString A;
    ASSERT_EQ(A.LoadResourceText(Module, 2), 1);
    EXPECT_EQ(A.GetLength(), 1500);
    ASSERT_EQ(A.LoadResourceText(Module, 3), 1);
    EXPECT_TRUE(A.IsEmpty());
    ASSERT_EQ(A.FormatResource(1, "b.txt", 3), 1);
    EXPECT_EQ(std::string(A.GetText()), "Datei b.txt nicht gefunden (3)");
}

TEST_F(StringsTest, WideStreamReadsAreTerminatedAndChecked)
{
    // Five bytes: two characters and half of a third; whatever follows in
    // the buffer, the text ends right after.
    LvComPtr<IStream> Stream = StreamOf(std::string("a\0b\0c", 5) + std::string("\x41\x41\x41\x41", 4));
    WProbe S;
    // The byte count is rounded up to whole characters: 5 bytes give 3, the last made of 'c' and a
    // zero high byte. The capacity of 4 adds the terminator.
    ASSERT_EQ(S.ReadStream(5, Stream.Get()), S_OK);
    EXPECT_EQ(S.GetLength(), 3);
    EXPECT_EQ(S.GetText()[2], u'c');
    EXPECT_EQ(S.GetText()[3], 0);
    EXPECT_EQ(S.Capacity(), 4u);
    // Four bytes left in the stream: a length of 100 is refused up front.
    EXPECT_EQ(S.ReadStream(100, Stream.Get()), E_FAIL);
    // The refused read keeps the old text and does not move the stream, so the next read still
    // gets all four remaining bytes, two characters of 0x4141.
    EXPECT_EQ(S.GetLength(), 3);
    ASSERT_EQ(S.ReadStream(4, Stream.Get()), S_OK);
    EXPECT_EQ(Wide(S), u"\x4141\x4141");
    // At the end of the stream a request for nothing succeeds, while one for two bytes fails.
    EXPECT_EQ(S.ReadStream(0, Stream.Get()), S_OK);
    EXPECT_EQ(S.ReadStream(2, Stream.Get()), E_FAIL);
}

TEST_F(StringsTest, NarrowAssignmentsAndAppends)
{
    AProbe S;
    // A count of -1 means up to the terminator. An explicit count, as in the append of two bytes
    // below, takes an embedded NUL along.
    ASSERT_EQ(S.Append("ab", -1), 1);
    ASSERT_EQ(S.Append("cd", -1), 1);
    EXPECT_EQ(std::string(S.GetText()), "abcd");
    EXPECT_EQ(S.Capacity(), 5u);
    EXPECT_EQ(S.StoredLength(), 4u);
    ASSERT_EQ(S.Append("\0x", 2), 1);
    EXPECT_EQ(S.StoredLength(), 6u);
    EXPECT_EQ(std::string(S.GetText(), 7), std::string("abcd\0x\0", 7));
    // The stored length is 6 but GetLength stops at the embedded NUL. The next append goes by the
    // stored length, which becomes 7.
    EXPECT_EQ(S.GetLength(), 4);
    ASSERT_EQ(S.AppendWide(u"\u00e4"), 1);
    EXPECT_EQ(S.StoredLength(), 7u);

    ASSERT_EQ(S.AssignN("abcdef", 3), 1);
    EXPECT_EQ(std::string(S.GetText()), "abc");
    ASSERT_EQ(S.AssignN("a\0bc", 3), 1);
    EXPECT_EQ(std::string(S.GetText()), "a");
    EXPECT_EQ(S.AssignN("a", -1), 0);
    ASSERT_EQ(S.AssignWide(u"\u20ac\u00df"), 1);
    EXPECT_EQ(std::string(S.GetText()), "\x80\xdf");
    EXPECT_EQ(S.Capacity(), 3u);
    ASSERT_EQ(S.AssignWideN(u"abcdef", 2), 1);
    EXPECT_EQ(std::string(S.GetText()), "ab");
    ASSERT_EQ(S.AssignWideUtf8(u"\u20ac"), 1);
    EXPECT_EQ(std::string(S.GetText()), "\xe2\x82\xac");
    // The stored length counts UTF-8 bytes: the single euro sign takes three.
    EXPECT_EQ(S.StoredLength(), 3u);
    ASSERT_EQ(S.AssignWideUtf8(u""), 1);
    // An empty wide text leaves no capacity at all, not even room for a terminator, so the Format
    // that follows starts without a buffer.
    EXPECT_EQ(S.Capacity(), 0u);
    ASSERT_EQ(S.Format("%s=%d %S", "n", 5, u"w"), 1);
    EXPECT_EQ(std::string(S.GetText()), "n=5 w");
    EXPECT_EQ(S.StoredLength(), 5u);

    LvBstr B;
    ASSERT_EQ(S.ToBstrN(B.Put(), 3), S_OK);
    EXPECT_EQ(std::u16string(B.Get()), u"n=5");
    ASSERT_EQ(S.ToWide(B.Put()), S_OK);
    EXPECT_EQ(std::u16string(B.Get()), u"n=5 w");
    AString Empty;
    ASSERT_EQ(Empty.ToWide(B.Put()), S_OK);
    EXPECT_EQ(SysStringLen(B.Get()), 0u);

    AString Target("x");
    S.MoveTo(Target);
    EXPECT_EQ(std::string(Target.GetText()), "n=5 w");
    EXPECT_TRUE(S.IsEmpty());
}

TEST_F(StringsTest, ACopyOwnsItsOwnText)
{
    AString Original("Plan.txt");
    AString Copy(Original);
    // Changing the original after the copy would show through if the two shared one buffer.
    Original.Assign("changed");
    EXPECT_STREQ(Copy.GetText(), "Plan.txt");
    AString Empty;
    AString EmptyCopy(Empty);
    EXPECT_TRUE(EmptyCopy.IsEmpty());
}

TEST_F(StringsTest, NarrowStreamsAndFiles)
{
    LvComPtr<IStream> Stream = StreamOf("abcdef");
    AProbe S;
    // The argument order is stream, then count, the reverse of the wide ReadStream. The text is
    // terminated but the stored length stays 0, so methods working on a text read this way have to
    // measure it.
    ASSERT_EQ(S.ReadStream(Stream.Get(), 4), S_OK);
    EXPECT_EQ(std::string(S.GetText()), "abcd");
    EXPECT_EQ(S.StoredLength(), 0u);
    // Two bytes are left and five are asked for: the read fails and the earlier text survives.
    EXPECT_EQ(S.ReadStream(Stream.Get(), 5), E_FAIL);
    EXPECT_EQ(std::string(S.GetText()), "abcd");
    Stream.Reset();

    // A leading FF FE marks UTF-16, which is converted to ANSI without the mark: AC 20 is the euro
    // sign and becomes 0x80. Anything else is taken byte for byte, including a lone FF, which is
    // too short to be a mark. With an odd count, the last byte 42 is read as if a zero followed,
    // giving "B".
    struct Case {
        std::string Bytes;
        HRESULT Result;
        std::string Text;
        UINT Length;
    } Cases[] = {
        {std::string("\xff\xfe\x41\x00\x42\x00", 6), S_OK, "AB", 2},
        {"AB", S_OK, "AB", 2},
        {"", S_OK, "", 0},
        {std::string("\xff\xfe\xac\x20", 4), S_OK, "\x80", 1},
        {std::string("\xff\xfe\x41\x00\x42", 5), S_OK, "AB", 2},    // an odd byte count
        {"\xff", S_OK, "\xff", 1},
    };
    // S is reused on purpose: the empty file comes after "AB", so a text left over from the
    // previous round would be noticed.
    for (const auto& C : Cases) {
        WriteBytes(u"C:\\f.txt", C.Bytes);
        EXPECT_EQ(S.ReadFile(u"C:\\f.txt"), C.Result);
        EXPECT_EQ(std::string(S.GetText()), C.Text);
        EXPECT_EQ((UINT)S.GetLength(), C.Length);
        EXPECT_EQ(S.StoredLength(), C.Length);
    }
    WriteBytes(u"C:\\g.txt", std::string("\xff\xfe\x41\x00", 4));
    ASSERT_EQ(S.GetFileContent(u"C:\\g.txt"), S_OK);
    // GetFileContent keeps the raw bytes, mark included, where ReadFile would have produced the
    // single letter "A". The capacity adds the terminator.
    EXPECT_EQ(S.StoredLength(), 4u);
    EXPECT_EQ(S.Capacity(), 5u);
    EXPECT_EQ(S.GetFileContent(u"C:\\missing.txt"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A failed GetFileContent empties the string, unlike a failed ReadStream, which keeps the old
    // text.
    EXPECT_TRUE(S.IsEmpty());
    // Opened without sharing, this handle makes the second open fail until it is closed.
    HANDLE Locked = CreateFileW(u"C:\\g.txt", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(S.GetFileContent(u"C:\\g.txt"), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    CloseHandle(Locked);
}

TEST_F(StringsTest, ReplacePatternReplacesEveryOccurrenceOnce)
{
    // The search resumes behind each match and never looks into inserted text. In "aaa" the match
    // at 0 becomes "b", the search goes on at 2 and the last "a" stays, giving "ba". An empty
    // pattern changes nothing and still returns 1.
    struct Case {
        const char* Text;
        const char* Pattern;
        const char* Replacement;
        const char* Result;
    } Cases[] = {
        {"<n>__P__</n><u>/__P__/</u>", "__P__", "Harbour", "<n>Harbour</n><u>/Harbour/</u>"},
        {"__P____P__", "__P__", "", ""},
        {"aaa", "aa", "b", "ba"},                   // not overlapping
        {"x__P__", "__P__", "__P____P__", "x__P____P__"},    // the replacement is not searched
        {"no placeholder", "__P__", "x", "no placeholder"},
        {"kept", "", "x", "kept"},
    };
    for (const Case& C : Cases) {
        AString Text(C.Text);
        EXPECT_EQ(Text.ReplacePattern(C.Pattern, C.Replacement), 1) << C.Text;
        EXPECT_STREQ(Text.GetText(), C.Result) << C.Text;
        // The byte length has to follow a replacement that is longer or shorter than the pattern,
        // down to 0 when everything is removed.
        EXPECT_EQ(Text.GetByteLength(), strlen(C.Result)) << C.Text;
    }
    AString Empty;
    EXPECT_EQ(Empty.ReplacePattern("__P__", "x"), 1);
    EXPECT_STREQ(Empty.GetText(), "");
}

TEST_F(StringsTest, NarrowEditsPrependTrimAndFindTheLast)
{
    // The separator stands at 1 and at 5, and the later one is reported. An empty pattern, or one
    // longer than the text, is not found.
    AString Text("b]]>c]]>d");
    EXPECT_EQ(Text.FindLast("]]>"), 5);
    EXPECT_EQ(Text.FindLast("x"), -1);
    EXPECT_EQ(Text.FindLast(""), -1);
    EXPECT_EQ(Text.FindLast("b]]>c]]>d+"), -1);
    EXPECT_EQ(Text.Prepend("a"), 1);
    EXPECT_STREQ(Text.GetText(), "ab]]>c]]>d");
    // The backward search must include index 0.
    EXPECT_EQ(Text.FindLast("a"), 0);
    AString Blanks(" \t\r\nx y \n");
    Blanks.TrimLeadingBlanks();
    EXPECT_STREQ(Blanks.GetText(), "x y \n");
    Blanks.TrimTrailingBlanks();
    EXPECT_STREQ(Blanks.GetText(), "x y");
    EXPECT_EQ(Blanks.GetLength(), 3);
    AString Empty;
    Empty.TrimLeadingBlanks();
    Empty.TrimTrailingBlanks();
    EXPECT_EQ(Empty.Prepend("z"), 1);
    EXPECT_STREQ(Empty.GetText(), "z");
    // A text read from a stream is searched and trimmed by its bytes.
    LvComPtr<IStream> Stream = StreamOf("  q]]>r ");
    AString Read;
    // The count of 8 covers the whole text. The stored length is 0 after this read, so a search or
    // trim relying on it would see an empty string.
    ASSERT_EQ(Read.ReadStream(Stream.Get(), 8), S_OK);
    Stream.Reset();
    EXPECT_EQ(Read.FindLast("]]>"), 3);
    Read.TrimTrailingBlanks();
    Read.TrimLeadingBlanks();
    EXPECT_STREQ(Read.GetText(), "q]]>r");
}

TEST_F(StringsTest, NarrowTrimsByCharacterAndSearchWithoutCase)
{
    AString Text("xxAbC xx  ");
    // Removes only the leading run of the given character; the "xx" further on stays. TrimRight
    // without an argument takes blanks.
    Text.TrimLeft('x');
    EXPECT_STREQ(Text.GetText(), "AbC xx  ");
    Text.TrimRight();
    EXPECT_STREQ(Text.GetText(), "AbC xx");
    EXPECT_EQ(Text.GetLength(), 6);
    EXPECT_EQ(Text.FindNoCase("abc"), 0);
    EXPECT_EQ(Text.FindNoCase("C X"), 2);
    EXPECT_EQ(Text.FindNoCase("y"), -1);
    EXPECT_EQ(Text.FindNoCase(nullptr), -1);
    AString Empty;
    EXPECT_EQ(Empty.FindNoCase("a"), -1);
    Empty.TrimLeft('a');
    Empty.TrimRight();
    EXPECT_STREQ(Empty.GetText(), "");
}

TEST_F(StringsTest, NarrowTextsWrittenInTheirForms)
{
    // "\xe4" is the ANSI (1252) a-umlaut.
    AString Text("a\xe4");
    // Form 16 is UTF-16 with its mark, the added bit 0x10000 leaves the mark out, 8 is UTF-8
    // without a mark and 0 keeps the ANSI bytes. The first literal is split because the "a" would
    // otherwise be read as another digit of the \xfe escape.
    struct Case {
        DWORD Form;
        std::string Bytes;
    } Cases[] = {
        {16, std::string("\xff\xfe" "a\0\xe4\0", 6)},
        {0x10010, std::string("a\0\xe4\0", 4)},
        {8, "a\xc3\xa4"},
        {0, "a\xe4"},
    };
    for (const Case& C : Cases) {
        // The same file is rewritten with 6, 4, 3 and then 2 bytes, so a write that did not cut
        // the old content would leave a tail behind.
        ASSERT_EQ(Text.WriteToFileAs(u"C:\\out.txt", C.Form), S_OK) << C.Form;
        EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/out.txt"), C.Bytes) << C.Form;
    }
    ASSERT_EQ(Text.WriteToFile(u"C:\\out.txt"), S_OK);
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/out.txt"), "a\xe4");
    // A buffer filled without a length is written up to its final NUL.
    AString Filled;
    char* Buffer = Filled.Reserve(4);
    ASSERT_NE(Buffer, nullptr);
    // Only three of the four bytes are filled and no terminator is copied, so the written "abc"
    // relies on the zero Reserve left after them.
    memcpy(Buffer, "abc", 3);
    ASSERT_EQ(Filled.WriteToFileAs(u"C:\\out.txt", 0), S_OK);
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/out.txt"), "abc");
    EXPECT_EQ(Text.WriteToFile(u"C:\\missing\\out.txt"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(StringsTest, BstrPrependAndBitmapNames)
{
    BString Name(u"tail");
    EXPECT_TRUE(Name.Prepend(u"head-"));
    EXPECT_EQ(std::u16string(Name.Get()), u"head-tail");
    BString Empty;
    EXPECT_TRUE(Empty.Prepend(u"x"));
    EXPECT_EQ(std::u16string(Empty.Get()), u"x");
    // When the allocation fails, Prepend returns false and the old text is lost too; a caller
    // can't fall back on it.
    Win32Test_FailAllocations(1);
    EXPECT_FALSE(Name.Prepend(u"more-"));
    EXPECT_TRUE(Name.IsEmpty());
    WString File(u"icon");
    EXPECT_EQ(File.AppendBmpExtension(), 1);
    EXPECT_EQ(Wide(File), u"icon.bmp");
}

TEST_F(StringsTest, CrLfTextsReadWithLfAlone)
{
    // Only a carriage return directly before a line feed is dropped: "\r\r\n\n\r" keeps its first
    // and last ones. Itself tells whether GetLfText returns the text's own pointer, which it does
    // when there is nothing to change.
    struct Case {
        const WCHAR* Text;
        std::u16string Lf;
        bool Itself;
    } Cases[] = {
        {u"a\r\nb", u"a\nb", false},
        {u"a\nb", u"a\nb", true},
        {u"\r\r\n\n\r", u"\r\n\n\r", false},
        {u"", u"", true},
    };
    for (const Case& C : Cases) {
        TStringCrLf Text(C.Text);
        const WCHAR* Lf = Text.GetLfText();
        EXPECT_EQ(std::u16string(Lf), C.Lf);
        EXPECT_EQ(Lf == Text.GetText(), C.Itself);
        // The conversion works on a separate copy, so the original line ends remain readable.
        EXPECT_EQ(std::u16string(Text.GetText()), std::u16string(C.Text));
    }
}

TEST_F(StringsTest, NarrowListsFindWithoutCase)
{
    AStringList List;
    EXPECT_EQ(List.FindNoCase("a"), -1);
    EXPECT_EQ(List.AddCopy("Alpha"), 1);
    EXPECT_EQ(List.AddCopy("beta"), 1);
    // Entries differing only in case are all kept, and the search reports the first: "alpha" gives
    // 0, not 2.
    EXPECT_EQ(List.AddCopy("ALPHA"), 1);
    EXPECT_EQ(List.FindNoCase("alpha"), 0);
    EXPECT_EQ(List.FindNoCase("BETA"), 1);
    EXPECT_EQ(List.FindNoCase("gamma"), -1);
    EXPECT_EQ(List.GetCount(), 3);
}

TEST_F(StringsTest, ByteBuffersLeaveTheirFinalZeroOut)
{
    // One zero at the very end is left out of what is written, while a zero inside stays. Size
    // still counts it: "ab\0" has a size of 3 and writes 2 bytes.
    struct Case {
        std::string Bytes;
        std::string Written;
    } Cases[] = {{std::string("ab\0", 3), "ab"}, {"abc", "abc"}, {std::string("a\0b", 3), std::string("a\0b", 3)},
                 {"", ""}};
    for (const Case& C : Cases) {
        ByteBuffer Buffer;
        ASSERT_EQ(Buffer.Reserve((DWORD)C.Bytes.size()), 1);
        EXPECT_EQ(Buffer.Size, C.Bytes.size());
        memcpy(Buffer.Data, C.Bytes.data(), C.Bytes.size());
        LvComPtr<IStream> Stream;
        ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        EXPECT_EQ(Buffer.WriteToStream(Stream.Get()), S_OK);
        STATSTG Stat = {};
        Stream->Stat(&Stat, STATFLAG_NONAME);
        EXPECT_EQ(Stat.cbSize.QuadPart, C.Written.size());
        // The handle is the stream's own memory, not a copy, so it is unlocked but not freed here.
        // The block may be larger than the content, which is why the length is checked through
        // Stat.
        HGLOBAL Block = NULL;
        GetHGlobalFromStream(Stream.Get(), &Block);
        EXPECT_EQ(std::string((const char*)GlobalLock(Block), C.Written.size()), C.Written);
        GlobalUnlock(Block);
    }
}

TEST_F(StringsTest, DualStringConvertsBetweenItsForms)
{
    // The getters convert on demand and change which forms are held, so the order of these calls
    // is part of the test. The first BSTR, made from the narrow text, counts its terminator (4 +
    // 1); after GetWide has used it up, the next one is built from the wide copy and has the plain
    // length of 4.
    AStringW S;
    ASSERT_EQ(S.Assign("Gr\xfc\xdf"), 1);
    EXPECT_EQ(std::u16string(S.GetBstr()), u"Gr\u00fc\u00df");
    EXPECT_EQ(SysStringLen(S.GetBstr()), 5u);    // from the narrow text: the converted length and one
    EXPECT_EQ(std::u16string(S.GetWide()), u"Gr\u00fc\u00df");    // from the BSTR, which goes
    EXPECT_EQ(SysStringLen(S.GetBstr()), 4u);    // rebuilt from the wide copy
    EXPECT_EQ(std::string(S.GetNarrow()), "Gr\xfc\xdf");

    // From a BSTR left by a COM call: to wide, then narrow.
    *S.BstrOut() = SysAllocString(u"\u20ac 5");
    EXPECT_EQ(S.GetLength(), 3);
    EXPECT_EQ(std::string(S.GetNarrow()), "\x80 5");
    EXPECT_EQ(std::u16string(S.GetWide()), u"\u20ac 5");

    *S.BstrOut() = SysAllocString(u"bstr");
    EXPECT_EQ(std::u16string(S.GetWide()), u"bstr");
    EXPECT_EQ(std::u16string(S.GetBstr()), u"bstr");    // rebuilt from the wide copy
    EXPECT_EQ(std::string(S.GetNarrow()), "bstr");

    // The string takes over the malloc'd copy. The two conversions from a BSTR return 1 without
    // disturbing it, as GetText still yields "wide".
    S.AttachWide(_wcsdup(u"wide"));
    EXPECT_EQ(S.NarrowFromBstr(), 1);
    EXPECT_EQ(S.WideFromBstr(), 1);
    EXPECT_FALSE(S.IsEmpty());
    EXPECT_EQ(std::string(S.GetText()), "wide");
    EXPECT_EQ(S.NarrowFromWide(), 1);

    AStringW Empty;
    EXPECT_EQ(std::string(Empty.GetNarrow()), "");
    EXPECT_EQ(std::u16string(Empty.GetWide()), u"");
    // Without any text the BSTR getter returns null, while the narrow and wide getters return an
    // empty string.
    EXPECT_EQ(Empty.GetBstr(), nullptr);
    EXPECT_TRUE(Empty.IsEmpty());
    EXPECT_EQ(Empty.BstrFromNarrow(), 1);
    EXPECT_EQ(Empty.BstrFromWide(), 1);
    EXPECT_EQ(Empty.WideFromNarrow(), 1);
}

TEST_F(StringsTest, TheNarrowCopyIsMadeAgainFromTheWideTextAndABstrGivesAnAnsiCopy)
{
    AStringW S;
    EXPECT_EQ(S.RefreshNarrow(), 1) << "no wide text";
    S.AttachWide(_wcsdup(u"\u20ac Gr\u00fc\u00df"));
    // Here 0 means the copy was made and 1 that there was no wide text, the opposite of the 1 for
    // success used by the assignments.
    EXPECT_EQ(S.RefreshNarrow(), 0);
    EXPECT_EQ(std::string(S.GetText()), "\x80 Gr\xfc\xdf");
    EXPECT_EQ(std::u16string(S.GetWide()), u"\u20ac Gr\u00fc\u00df") << "the wide text stays";

    const struct {
        const char16_t* Text;
        const char* Ansi;
    } Cases[] = {{u"\u20ac Gr\u00fc\u00df", "\x80 Gr\xfc\xdf"}, {u"\u4e2d", "?"}, {nullptr, ""}};
    for (const auto& C : Cases) {
        BString B(C.Text);
        // The result is a malloc'd buffer the caller frees. A holder made from null still gives an
        // empty string rather than a null pointer.
        char* Ansi = B.ToAnsi();
        ASSERT_NE(Ansi, nullptr);
        EXPECT_STREQ(Ansi, C.Ansi);
        free(Ansi);
    }
}

TEST_F(StringsTest, BstrHolder)
{
    BString B;
    EXPECT_TRUE(B.IsEmpty());
    // Get on an empty holder creates an empty BSTR and keeps it, so a second call returns the same
    // pointer and IsEmpty stays true.
    BSTR Empty = B.Get();
    ASSERT_NE(Empty, nullptr);
    EXPECT_EQ(B.Get(), Empty);
    EXPECT_TRUE(B.IsEmpty());
    ASSERT_EQ(B.Assign(u"ab"), 1);
    // Append answers with an HRESULT, where 0 is success, while the Assign methods return 1 for
    // success; the two can't be tested the same way.
    EXPECT_EQ(B.Append(NULL), S_OK);
    EXPECT_EQ(std::u16string(B.Get()), u"ab");
    EXPECT_EQ(B.Append(u"cd"), S_OK);
    EXPECT_EQ(std::u16string(B.Get()), u"abcd");
    ASSERT_EQ(B.AssignN(u"abcdef", 2), 1);
    EXPECT_EQ(std::u16string(B.Get()), u"ab");
    EXPECT_EQ(B.AssignN(u"x", -2), 0);
    ASSERT_EQ(B.AssignAnsi("\x80"), 1);
    EXPECT_EQ(std::u16string(B.Get()), u"\u20ac");
    ASSERT_EQ(B.AssignAnsiN("abc", 1), 1);
    EXPECT_EQ(std::u16string(B.Get()), u"a");
    // The count is in bytes, not characters: three bytes cover the two-byte umlaut and the "x".
    ASSERT_EQ(B.AssignUtf8("\xc3\xa4xyz", 3), 1);
    EXPECT_EQ(std::u16string(B.Get()), u"\u00e4x");
    ASSERT_EQ(B.AssignUtf8("\xc3\xa4xyz", -1), 1);
    EXPECT_EQ(std::u16string(B.Get()), u"\u00e4xyz");
    ASSERT_EQ(B.AssignUtf8("", -1), 1);
    EXPECT_TRUE(B.IsEmpty());
    ASSERT_EQ(B.Format(u"%s-%d", u"n", 42), 1);
    EXPECT_EQ(std::u16string(B.Get()), u"n-42");
    EXPECT_EQ(SysStringLen(B.Get()), 4u);
    ASSERT_EQ(B.Assign(NULL), 1);
    EXPECT_TRUE(B.IsEmpty());
}

TEST_F(StringsTest, BstrHelpers)
{
    LvBstr Holder;
    EXPECT_EQ(Holder.Bstr, nullptr);
    ASSERT_EQ(Holder.Assign(u"first"), 1);
    EXPECT_EQ(std::u16string(Holder.Bstr), u"first");
    // Its own text as the source: copied before the old one is freed.
    ASSERT_EQ(Holder.Assign(Holder.Bstr), 1);
    EXPECT_EQ(std::u16string(Holder.Bstr), u"first");
    // Assigning null clears the pointer to null; no empty BSTR is put in its place.
    ASSERT_EQ(LvBstr::Assign(Holder.Bstr, NULL), 1);
    EXPECT_EQ(Holder.Bstr, nullptr);

    struct Case {
        const WCHAR* Start;
        const WCHAR* Tail;
        int N;
        std::u16string Result;
    } Cases[] = {
        {u"ab", u"cdef", -1, u"abcdef"},
        {u"ab", u"cdef", 2, u"abcd"},
        {u"ab", u"cd", 10, u"abcd"},    // stops at the zero
        {u"ab", u"cd", 0, u"ab"},
        {NULL, u"cd", -1, u"cd"},
        {u"ab", NULL, -1, u"ab"},
        {NULL, u"", -1, u""},
    };
    for (const auto& C : Cases) {
        LvBstr Target(C.Start);
        EXPECT_EQ(Bstr_AppendN(&Target.Bstr, C.Tail, C.N), S_OK);
        EXPECT_EQ(std::u16string(Target.Get() != NULL ? Target.Get() : u""), C.Result);
        // A null tail leaves the target as it was, so a null target stays null. The text
        // comparison above can't show this, as it treats null and empty alike.
        if (C.Tail == NULL) {
            EXPECT_EQ(Target.Get() == NULL, C.Start == NULL);
        }
        EXPECT_EQ(SysStringLen(Target.Get()), C.Result.size());
    }
    EXPECT_EQ(Bstr_AppendN(NULL, u"x", -1), E_POINTER);
    // The BSTR's own length counts, not its first zero.
    LvBstr Inner;
    Inner.Attach(SysAllocStringLen(u"a\0b", 3));
    ASSERT_EQ(Bstr_AppendN(&Inner.Bstr, u"c", -1), S_OK);
    EXPECT_EQ(std::u16string(Inner.Get(), SysStringLen(Inner.Get())), std::u16string(u"a\0bc", 4));

    LvBstr Out;
    ASSERT_EQ(Bstr_CopyChecked(u"copy", Out.Put()), S_OK);
    EXPECT_EQ(std::u16string(Out.Get()), u"copy");
    // A null source is copied as an allocated BSTR of length 0; only a null target is an error.
    ASSERT_EQ(Bstr_CopyChecked(NULL, Out.Put()), S_OK);
    ASSERT_NE(Out.Get(), nullptr);
    EXPECT_EQ(SysStringLen(Out.Get()), 0u);
    EXPECT_EQ(Bstr_CopyChecked(u"x", NULL), E_POINTER);
}

TEST_F(StringsTest, RaisedComErrorsBecomeTheMethodsResult)
{
    // The guard passes a normal return through unchanged, S_FALSE included, and turns whatever is
    // thrown into a result: a COM error gives its own code, bad_alloc gives E_OUTOFMEMORY and a
    // foreign type gives E_UNEXPECTED. The lambdas name their return type because a body that only
    // throws would otherwise be deduced as void.
    struct Case {
        std::function<HRESULT()> Body;
        HRESULT Result;
    } Cases[] = {
        {[]() -> HRESULT { return S_FALSE; }, S_FALSE},
        {[]() -> HRESULT { ThrowComError(E_OUTOFMEMORY); }, E_OUTOFMEMORY},
        {[]() -> HRESULT { ThrowComError(DISP_E_TYPEMISMATCH); }, DISP_E_TYPEMISMATCH},
        {[]() -> HRESULT { ThrowComError(S_OK); }, E_UNEXPECTED},    // a raised error is never success
        {[]() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {[]() -> HRESULT { throw 7; }, E_UNEXPECTED},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ComError_Guard(C.Body), C.Result);

    // From deep inside: what was done before the raise stays done, nothing after it runs.
    int Steps = 0;
    auto Inner = [&Steps]() {
        Steps++;
        ThrowComError(E_ACCESSDENIED);
    };
    EXPECT_EQ(ComError_Guard([&]() -> HRESULT {
                  Inner();
                  Steps++;
                  return S_OK;
              }),
              E_ACCESSDENIED);
    // One step from Inner; the increment after the call was skipped by the raise.
    EXPECT_EQ(Steps, 1);
}

TEST_F(StringsTest, EscapedTextsStayOnOneLine)
{
    // Backslashes are doubled as well as line ends escaped, so a literal backslash and "n" in a
    // path can be told from an escaped line feed.
    struct Case {
        const WCHAR* In;
        std::u16string Out;
    } Cases[] = {
        {u"plain", u"plain"},
        {u"two\r\nlines", u"two\\r\\nlines"},
        {u"lf\nonly", u"lf\\nonly"},
        {u"C:\\dir\\n", u"C:\\\\dir\\\\n"},    // a backslash before "n" is not a line feed
        {u"\r", u"\\r"},
        {u"", u""},
    };
    for (const auto& C : Cases) {
        TStringEscaped S(C.In);
        // GetText may be null for an empty result, and building a string from null is undefined,
        // hence the fallback.
        EXPECT_EQ(std::u16string(S.GetText() != NULL ? S.GetText() : u""), C.Out);
        EXPECT_EQ(S.GetLength(), (int)C.Out.size());
        EXPECT_EQ(std::u16string(S.GetText() != NULL ? S.GetText() : u"").find_first_of(u"\r\n"),
                  std::u16string::npos);
    }
    TStringEscaped None(NULL);
    EXPECT_TRUE(None.IsEmpty());
}
}
