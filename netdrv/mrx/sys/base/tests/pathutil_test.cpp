/*
 * Covers text helpers for names and paths: short 8.3 names, extensions, parent and file parts,
 * splitting at a character or text, bracketed handles, conversions into fixed buffers, quoted name
 * and value pairs and format specifications. Many tests walk a table of inputs with expected
 * results and then try NULL, cut or failing input. Many results are views into the input text, so
 * the input has to stay alive while they are compared.
 */
#include "pathutil.h"

#include "astring.h"
#include "nt/nttest.h"
#include "pool.h"
#include "textutil.h"
#include "testing/plvtest.h"
#include "teststrings.h"

#include <string>

class PathUtilTest : public PlvRootTest {};

namespace {

// Keeps only the low byte of each character, which is enough for ASCII text and failure messages
// but is not a real conversion.
std::string Narrow(const std::u16string& S) { return std::string(S.begin(), S.end()); }

}    // namespace

TEST_F(PathUtilTest, ShortNames)
{
    // Base and extension are cut to 8 and 3 characters. The mark is "~", the first letter of the
    // handle and its number in hexadecimal, and the base gives way to it: 1234 is 4D2, so "~D4D2"
    // takes five places and leaves "ANN". 65535 gives "~DFFFF" and leaves "AN"; 16777216 is
    // 1000000, cut to "~D10000", and leaves "A".
    const struct {
        const char* Name;
        LONG Length;
        const char* Handle;
        const WCHAR* Expected;
    } Cases[] = {
        {"Annual report.docx", -1, "Document-1234", u"ANN~D4D2.DOC"},
        // Already 8.3 and no blank: upper-cased, no mark even with a handle.
        {"abc.txt", -1, "Document-1", u"ABC.TXT"},
        {"README", -1, "Document-5", u"README"},
        // A mark is needed but there is no handle (or no number): only cut.
        {"Annual report.docx", -1, NULL, u"ANNUAL_R.DOC"},
        {"Annual report.docx", -1, "Document", u"ANNUAL_R.DOC"},
        {"my file.txt", -1, "Document-12", u"MY_FI~DC.TXT"},
        {"a?b.txt", -1, "File-255", u"A_B~FFF.TXT"},
        {"presentation.ppt", -1, "Document-7", u"PRESE~D7.PPT"},
        {"Annual report.docx", -1, "Document-65535", u"AN~DFFFF.DOC"},
        // The mark is cut to seven characters.
        {"Annual report.docx", -1, "Document-16777216", u"A~D10000.DOC"},
        // The number is read with its radix prefix.
        {"Annual report.docx", -1, "Document-0x10", u"ANNU~D10.DOC"},
        {"name.", -1, NULL, u"NAME_"},
        {"x:y.txt", -1, NULL, u"X_Y.TXT"},
        // Only the given length counts.
        {"report.docx and more", 11, "Document-1234", u"REP~D4D2.DOC"},
        {"abc.txt.bak", 7, NULL, u"ABC.TXT"},
    };
    for (const auto& Case : Cases) {
        OwnedU Short;
        ASSERT_TRUE(AString_MakeShortName(&Short.S, Case.Name, Case.Length, Case.Handle)) << Case.Name;
        EXPECT_EQ(Narrow(Text(Short.S)), Narrow(Case.Expected)) << Case.Name << " / " << (Case.Handle ? Case.Handle : "(none)");
    }
    OwnedU Missing;
    EXPECT_FALSE(AString_MakeShortName(&Missing.S, NULL, -1, NULL));
    // The name "abc.txt" is already short, yet its result still needs an allocation.
    NtTest_FailAllocations(1);
    EXPECT_FALSE(AString_MakeShortName(&Missing.S, "abc.txt", -1, NULL));
}

TEST_F(PathUtilTest, WideShortNames)
{
    const struct {
        const WCHAR* Name;
        const WCHAR* Handle;
        const WCHAR* Expected;
    } Cases[] = {
        {u"Annual report.docx", u"Document-1234", u"ANN~D4D2.DOC"},
        {u"caf\u00e9.txt", u"Document-1", u"CAF\u00c9.TXT"},
        // Characters outside the ANSI code page become "?", which asks for a mark.
        {u"\u65e5\u672c.txt", u"Document-7", u"__~D7.TXT"},
        {u"Annual report.docx", NULL, u"ANNUAL_R.DOC"},
    };
    for (const auto& Case : Cases) {
        OwnedU Short;
        ASSERT_TRUE(UString_MakeShortName(&Short.S, Case.Name, WStr_Length(Case.Name), Case.Handle, WStr_Length(Case.Handle)));
        EXPECT_EQ(Text(Short.S), Case.Expected);
    }
    // When the name cannot be converted the base name "_UNK" stands in.
    OwnedU Fallback;
    // Only the first allocation fails, so the later one for the fallback name still succeeds.
    NtTest_FailAllocations(1);
    ASSERT_TRUE(UString_MakeShortName(&Fallback.S, u"Annual report.docx", 18, u"Document-1234", 13));
    EXPECT_EQ(Text(Fallback.S), u"_UNK");
    OwnedU Failed;
    // With 100 failures armed the fallback cannot be allocated either; the remaining ones must be
    // disarmed afterwards or they would hit the next allocations.
    NtTest_FailAllocations(100);
    EXPECT_FALSE(UString_MakeShortName(&Failed.S, u"Annual report.docx", 18, u"Document-1234", 13));
    NtTest_FailAllocations(0);
}

TEST_F(PathUtilTest, ShortAndDotNameForms)
{
    // The open's answer only stands in for the "~"; the size limits hold for both.
    const struct {
        // Just the last component counts, with at most 8 characters before its last dot and 3
        // after it. "A.B.C~1" splits into "A.B" and "C~1" and passes; "ABCDEFGH.T.X" has 10
        // characters before the last dot and fails.
        const WCHAR* Name;
        bool Marked;     // without a local-folder open
        bool LocalOpen;  // on a local-folder open
    } ShortCases[] = {
        {u"ABC~1.TXT", true, true},        {u"ABCDEF~1.TXT", true, true},   {u"ABC.TXT", false, true},
        {u"ABCDEFGH.TXT", false, true},    {u"~", true, true},              {u"README", false, true},
        {u"ABCDEFG~", true, true},         {u"ABCDEFGH~.TX", false, false}, {u"ABCDEF~1.TEXT", false, false},
        {u"AB~1.HTML", false, false},      {u"ABCDEFGHI", false, false},    {u"A~B.C~D", true, true},
        {u"ABCDEFGH.", false, true},       {u"ABCDEFGHI.", false, false},   {u"A.B.C~1", true, true},
        {u"ABCDEFGH.T.X", false, false},   {u"\\D.X\\AB~1", true, true},  {u"\\DIR\\AB", false, true},
        {u"\\D\\ABCDEFGHI", false, false}, {u"\\ABCDEFG~.T", true, true},
        {u"", false, true},
    };
    for (const auto& Case : ShortCases) {
        UNICODE_STRING Name = U(Case.Name);
        EXPECT_EQ(UniStr_IsShortName(&Name, FALSE) != 0, Case.Marked) << Narrow(Case.Name);
        EXPECT_EQ(UniStr_IsShortName(&Name, TRUE) != 0, Case.LocalOpen) << Narrow(Case.Name);
    }
    UNICODE_STRING NoBuffer{};
    EXPECT_FALSE(UniStr_IsShortName(NULL, TRUE));
    EXPECT_FALSE(UniStr_IsShortName(&NoBuffer, TRUE));
    // A view is read only up to its Length, whatever follows in the buffer.
    UNICODE_STRING Cut = U(u"ABC.TXT~");
    Cut.Length -= sizeof(WCHAR);
    EXPECT_FALSE(UniStr_IsShortName(&Cut, FALSE));

    // 12 is 8 + 1 + 3, the longest 8.3 name with its dot.
    UNICODE_STRING Twelve = U(u"ABCDEFGH.TXT"), Thirteen = U(u"ABCDEFGHI.TXT");
    EXPECT_TRUE(UniStr_IsShortLength(&Twelve));
    EXPECT_FALSE(UniStr_IsShortLength(&Thirteen));
    EXPECT_FALSE(UniStr_IsShortLength(NULL));

    // Tildes may follow the dot directly, and a "$" is accepted only at the end: ".a$" passes,
    // ".a$_" does not. A digit right behind the dot is refused, while ".a1_" shows that one later
    // on is fine.
    const struct {
        const WCHAR* Name;
        bool Expected;
    } Cases[] = {
        {u".abc", true},  {u".~abc", true}, {u".a$", true},  {u".a1_", true}, {u".a$_", false}, {u".123", false},
        {u". a", false},  {u".a.b", false}, {u"abc", false}, {u".", false},   {u".~", false},   {u".a\tb", false},
        {u".~~a", true},  {u".~~a~", false},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Name = U(Case.Name);
        EXPECT_EQ(UniStr_IsDotName(&Name) != 0, Case.Expected) << Narrow(Case.Name);
    }
    EXPECT_FALSE(UniStr_IsDotName(NULL));
}

TEST_F(PathUtilTest, Extensions)
{
    // A dot counts only in the last component and only with text behind it: "a.b\name" and "file."
    // have no extension. The result includes the dot.
    const struct {
        const WCHAR* Path;
        bool Found;
        const WCHAR* Extension;
    } Cases[] = {
        {u"dir\\name.txt", true, u".txt"}, {u"a.b\\name", false, u""},  {u"file.", false, u""},
        {u"noext", false, u""},            {u"x.tar.gz", true, u".gz"}, {u".profile", true, u".profile"},
        {u"", false, u""},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Path = U(Case.Path), Extension;
        EXPECT_EQ(UniStr_GetExtension(&Path, &Extension) != 0, Case.Found) << Narrow(Case.Path);
        EXPECT_EQ(Text(Extension), Case.Extension);
        if (!Case.Found) {
            // Without an extension the view is empty but points at the end of the path, so its
            // Buffer still belongs to the same text.
            EXPECT_EQ(Extension.Buffer, Path.Buffer + Path.Length / sizeof(WCHAR));
        }
        // The extension output is optional, for callers that only ask whether there is one.
        EXPECT_EQ(UniStr_GetExtension(&Path, NULL) != 0, Case.Found);

        std::string NarrowPath = Narrow(Case.Path);
        ANSI_STRING NarrowView = A(NarrowPath.c_str()), NarrowExtension;
        EXPECT_EQ(AnsiStr_GetExtension(&NarrowView, &NarrowExtension) != 0, Case.Found);
        EXPECT_EQ(Text(NarrowExtension), Narrow(Case.Extension));
    }
    UNICODE_STRING Doc = U(u"x\\Report.DOC");
    EXPECT_TRUE(UniStr_ExtensionIs(&Doc, u".doc"));
    EXPECT_FALSE(UniStr_ExtensionIs(&Doc, u"doc"));
    EXPECT_FALSE(UniStr_ExtensionIs(&Doc, u".docx"));
    EXPECT_FALSE(UniStr_ExtensionIs(NULL, u".doc"));
}

TEST_F(PathUtilTest, FileNamesAndParents)
{
    // Text without a backslash is its own file name and its own parent. A trailing backslash gives
    // an empty file name and still counts as found.
    const struct {
        const WCHAR* Path;
        bool Result;
        const WCHAR* FileName;
        const WCHAR* Parent;
    } Cases[] = {
        {u"\\srv\\share\\a.txt", true, u"a.txt", u"\\srv\\share"},
        {u"a.txt", true, u"a.txt", u"a.txt"},
        {u"\\a.txt", true, u"a.txt", u""},
        {u"dir\\", true, u"", u"dir"},
        {u"", false, u"", u""},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Path = U(Case.Path), FileName, Parent;
        EXPECT_EQ(UniStr_GetFileName(&Path, &FileName) != 0, Case.Result) << Narrow(Case.Path);
        EXPECT_EQ(Text(FileName), Case.FileName);
        EXPECT_EQ(WStr_GetFileName(Case.Path, &FileName) != 0, Case.Result);
        EXPECT_EQ(Text(FileName), Case.FileName);
        EXPECT_EQ(std::u16string(WStr_FileNamePtr(Case.Path)), Case.FileName);
        // The record ends in a FileName array of variable length, so extra room follows the
        // structure; the longest path takes 16 characters, or 32 bytes, of the 64.
        UCHAR RecordBuffer[sizeof(FILE_RENAME_INFORMATION) + 64] = {};
        auto* Record = (PFILE_RENAME_INFORMATION)RecordBuffer;
        Record->FileNameLength = Path.Length;
        memcpy(Record->FileName, Case.Path, Path.Length);
        EXPECT_EQ(Record_GetFileName(Record, &FileName) != 0, Case.Result);
        EXPECT_EQ(Text(FileName), Case.FileName);
        // The parent call succeeds even for the empty path, where the file name calls report
        // false.
        EXPECT_TRUE(UniStr_GetParentPath(&Path, &Parent));
        EXPECT_EQ(Text(Parent), Case.Parent);

        std::string NarrowPath = Narrow(Case.Path);
        ANSI_STRING NarrowView = A(NarrowPath.c_str()), NarrowName;
        EXPECT_EQ(AnsiStr_GetFileName(&NarrowView, &NarrowName) != 0, Case.Result);
        EXPECT_EQ(Text(NarrowName), Narrow(Case.FileName));
    }
    UNICODE_STRING Out;
    EXPECT_FALSE(UniStr_GetParentPath(NULL, &Out));
    EXPECT_FALSE(UniStr_GetFileName(NULL, &Out));
    EXPECT_FALSE(WStr_GetFileName(NULL, &Out));
    EXPECT_FALSE(Record_GetFileName(NULL, &Out));
    // A NULL path gives a pointer to empty text, not NULL, so the result can be read straight
    // away.
    EXPECT_EQ(std::u16string(WStr_FileNamePtr(NULL)), u"");
}

TEST_F(PathUtilTest, FirstComponent)
{
    // One leading backslash is skipped and the text is split at the next one, which stays with the
    // rest. If there is no next one, as in "\share", both parts are empty; in "\\x" the second
    // backslash follows at once, so the first part is empty and the rest is "\x".
    const struct {
        const WCHAR* Path;
        const WCHAR* First;
        const WCHAR* Rest;
    } Cases[] = {
        {u"\\share\\dir\\file", u"share", u"\\dir\\file"},
        {u"share\\x", u"share", u"\\x"},
        {u"\\share", u"", u""},
        {u"\\\\x", u"", u"\\x"},
        {u"", u"", u""},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Path = U(Case.Path), First, Rest;
        USHORT Length = UniStr_SplitFirstComponent(&Path, &First, &Rest);
        EXPECT_EQ(Text(First), Case.First) << Narrow(Case.Path);
        EXPECT_EQ(Text(Rest), Case.Rest) << Narrow(Case.Path);
        EXPECT_EQ(Length, First.Length);
    }
}

TEST_F(PathUtilTest, SplitAtCharacters)
{
    UNICODE_STRING Pair = U(u"a=b=c"), Head, Tail;
    ASSERT_TRUE(UniStr_SplitAtFirstChar(&Pair, '=', &Head, &Tail));
    EXPECT_EQ(Text(Head), u"a");
    EXPECT_EQ(Text(Tail), u"b=c");
    ASSERT_TRUE(UniStr_SplitAtLastChar(&Pair, '=', &Head, &Tail));
    EXPECT_EQ(Text(Head), u"a=b");
    EXPECT_EQ(Text(Tail), u"c");
    UNICODE_STRING Untouched = U(u"keep");
    // Both outputs start as a known view so that a failed split can be seen to leave them alone.
    Head = Tail = Untouched;
    EXPECT_FALSE(UniStr_SplitAtFirstChar(&Pair, ';', &Head, &Tail));
    EXPECT_FALSE(UniStr_SplitAtLastChar(&Pair, ';', &Head, &Tail));
    EXPECT_EQ(Head.Buffer, Untouched.Buffer);
    EXPECT_EQ(Tail.Buffer, Untouched.Buffer);

    ANSI_STRING NarrowPair = A("k:v:w"), NarrowHead, NarrowTail;
    ASSERT_TRUE(AnsiStr_SplitAtFirstChar(&NarrowPair, ':', &NarrowHead, &NarrowTail));
    EXPECT_EQ(Text(NarrowHead), "k");
    EXPECT_EQ(Text(NarrowTail), "v:w");
    EXPECT_FALSE(AnsiStr_SplitAtFirstChar(&NarrowPair, ';', &NarrowHead, &NarrowTail));
    // The head may be the text itself: only its Length changes.
    ANSI_STRING Self = A("dir/sub/file");
    PCHAR Buffer = Self.Buffer;
    USHORT Maximum = Self.MaximumLength;
    // The search has to be finished before the head is written, since input and head are one
    // variable.
    ASSERT_TRUE(AnsiStr_SplitAtLastChar(&Self, '/', &Self, &NarrowTail));
    EXPECT_EQ(Text(Self), "dir/sub");
    EXPECT_EQ(Self.Buffer, Buffer);
    EXPECT_EQ(Self.MaximumLength, Maximum);
    EXPECT_EQ(Text(NarrowTail), "file");
    EXPECT_FALSE(AnsiStr_SplitAtLastChar(&Self, ';', &Self, &NarrowTail));
}

TEST_F(PathUtilTest, CutsAtTheLastCharacter)
{
    // Not found: the text goes to the tail and is cut to length 0.
    UNICODE_STRING Plain = U(u"abc"), Tail;
    // The result is false, yet both views change: a caller that still needs the text has to read
    // it from the tail.
    EXPECT_FALSE(UniStr_SplitAfterLastChar(&Plain, '\\', &Tail));
    EXPECT_EQ(Plain.Length, 0);
    EXPECT_EQ(Text(Tail), u"abc");

    UNICODE_STRING Path = U(u"a\\b\\c");
    ASSERT_TRUE(UniStr_SplitAtLastBackslash(&Path, &Tail));
    EXPECT_EQ(Text(Path), u"a\\b");
    EXPECT_EQ(Text(Tail), u"c");

    // A writable buffer is needed here: these calls put a zero over the backslash in the text
    // itself and do not only shorten the view.
    std::u16string Buffer = u"dir\\sub\\file";
    UNICODE_STRING Cut = {(USHORT)(Buffer.size() * 2), (USHORT)(Buffer.size() * 2 + 2), Buffer.data()};
    ASSERT_TRUE(UniStr_SplitParent(&Cut, &Tail));
    EXPECT_EQ(Text(Cut), u"dir\\sub");
    EXPECT_EQ(Text(Tail), u"file");
    EXPECT_EQ(std::u16string(Buffer.c_str()), u"dir\\sub");
    ASSERT_TRUE(UniStr_CutAtLastCharTerminated(&Cut, '\\', &Tail));
    EXPECT_EQ(std::u16string(Buffer.c_str()), u"dir");
    EXPECT_FALSE(UniStr_CutAtLastCharTerminated(&Cut, '\\', &Tail));
    // No backslash is left, so the text moves to the tail as with UniStr_SplitAfterLastChar.
    EXPECT_EQ(Cut.Length, 0);
    EXPECT_EQ(Text(Tail), u"dir");

    OwnedU Owned;
    ASSERT_TRUE(UString_Assign(&Owned.S, u"\\root\\leaf", -1));
    ASSERT_TRUE(UString_TrimAfterLastBackslash(&Owned.S));
    EXPECT_EQ(Text(Owned.S), u"\\root");
    EXPECT_EQ(Owned.S.Buffer[5], 0);
    // The backslash at index 0 is still found: the text becomes empty and the result is true. Only
    // the call after that, on empty text, reports false.
    ASSERT_TRUE(UString_TrimAfterLastBackslash(&Owned.S));
    EXPECT_EQ(Owned.S.Length, 0);
    EXPECT_FALSE(UString_TrimAfterLastBackslash(&Owned.S));

    // Not found here: the text stays and the tail is empty at its start.
    UNICODE_STRING Keep = U(u"abc");
    EXPECT_FALSE(UniStr_CutAtLastChar(&Keep, '.', &Tail));
    EXPECT_EQ(Text(Keep), u"abc");
    EXPECT_EQ(Tail.Length, 0);
    EXPECT_EQ(Tail.Buffer, Keep.Buffer);
    UNICODE_STRING Name = U(u"a.b.c");
    ASSERT_TRUE(UniStr_CutAtLastChar(&Name, '.', &Tail));
    EXPECT_EQ(Text(Name), u"a.b");
    EXPECT_EQ(Text(Tail), u"c");

    ANSI_STRING NarrowName = A("host:443"), NarrowTail;
    ASSERT_TRUE(AnsiStr_SplitAfterLastChar(&NarrowName, ':', &NarrowTail));
    EXPECT_EQ(Text(NarrowName), "host");
    EXPECT_EQ(Text(NarrowTail), "443");
    // When nothing is found, this narrow call keeps the text and empties the tail, while
    // UniStr_SplitAfterLastChar above moves the text to the tail; the two are not interchangeable.
    EXPECT_FALSE(AnsiStr_SplitAfterLastChar(&NarrowName, ':', &NarrowTail));
    EXPECT_EQ(Text(NarrowName), "host");
    EXPECT_EQ(NarrowTail.Length, 0);
}

TEST_F(PathUtilTest, SplitAtText)
{
    UNICODE_STRING Text16 = U(u"one--two--three"), Pattern = U(u"--"), Empty = U(u""), Head, Tail;
    ASSERT_TRUE(UString_SplitAtText(&Text16, &Pattern, &Head, &Tail));
    EXPECT_EQ(Text(Head), u"one");
    EXPECT_EQ(Text(Tail), u"two--three");
    // An empty pattern counts as not found instead of matching at the start.
    EXPECT_FALSE(UString_SplitAtText(&Text16, &Empty, &Head, &Tail));
    UNICODE_STRING Missing = U(u"++");
    EXPECT_FALSE(UString_SplitAtText(&Text16, &Missing, &Head, &Tail));

    ANSI_STRING Header = A("Basic realm=x"), Separator = A(" "), NarrowHead, NarrowTail;
    ASSERT_TRUE(AnsiStr_SplitAtText(&Header, &Separator, &NarrowHead, &NarrowTail));
    EXPECT_EQ(Text(NarrowHead), "Basic");
    EXPECT_EQ(Text(NarrowTail), "realm=x");
    ASSERT_TRUE(Str_SplitAtText(&Header, "realm=", &NarrowHead, &NarrowTail));
    EXPECT_EQ(Text(NarrowHead), "Basic ");
    EXPECT_EQ(Text(NarrowTail), "x");
    EXPECT_FALSE(Str_SplitAtText(&Header, "", &NarrowHead, &NarrowTail));
    EXPECT_FALSE(Str_SplitAtText(&Header, "x=", &NarrowHead, &NarrowTail));
}

TEST_F(PathUtilTest, BracketHandles)
{
    // The bracket must hold a class name, a dash and digits, and be followed by the end or an
    // extension. The last dash separates the number, so "My-Class-3" is accepted; a class of
    // digits, as in "123-12", is refused.
    const struct {
        const WCHAR* Name;
        bool Accepted;
        const WCHAR* Handle;
        // Whether a blank stands in front of the opening bracket.
        bool HasBlank;
    } Cases[] = {
        {u"x [Document-12].doc", true, u"Document-12", true},
        {u"x[Document-12]", true, u"Document-12", false},
        {u"Report [Document-1234].doc", true, u"Document-1234", true},
        {u"[File-7]", true, u"File-7", false},
        {u"a-b [My-Class-3]", true, u"My-Class-3", true},
        {u"x [Document-1a]", false, u"", false},
        {u"x [123-12]", false, u"", false},
        {u"x [Document-12]z", false, u"", false},
        {u"x [Document-]", false, u"", false},
        {u"x [Document12]", false, u"", false},
        {u"x Document-12]", false, u"", false},
        {u"x [Document-12", false, u"", false},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Name = U(Case.Name), Handle = {0, 0, NULL};
        BOOLEAN HasBlank = FALSE;
        EXPECT_EQ(UniStr_ParseBracketHandle(&Name, &Handle, &HasBlank) != 0, Case.Accepted) << Narrow(Case.Name);
        if (Case.Accepted) {
            EXPECT_EQ(Text(Handle), Case.Handle);
            EXPECT_EQ(HasBlank != 0, Case.HasBlank);
        }
    }

    UNICODE_STRING Name = U(u"Report [Document-1234].doc"), Handle, Base, Extension;
    ASSERT_TRUE(UniStr_SplitBracketHandle(&Name, &Handle, &Base, &Extension));
    EXPECT_EQ(Text(Handle), u"Document-1234");
    // The blank before the bracket belongs to neither handle nor base.
    EXPECT_EQ(Text(Base), u"Report");
    EXPECT_EQ(Text(Extension), u".doc");
    UNICODE_STRING Tight = U(u"Report[Document-1]");
    ASSERT_TRUE(UniStr_SplitBracketHandle(&Tight, &Handle, &Base, &Extension));
    EXPECT_EQ(Text(Base), u"Report");
    EXPECT_EQ(Extension.Length, 0);

    UNICODE_STRING Umlaut = U(u"F\u00fcr [Document-3].d\u00f6c");
    OwnedA Stripped;
    ASSERT_TRUE(AString_StripBracketHandle(&Umlaut, &Stripped.S));
    // Base in UTF-8, extension in the ANSI code page.
    EXPECT_EQ(std::string(Stripped.S.Buffer, Stripped.S.Length), "F\xC3\xBCr.d\xF6" "c");
    OwnedU Wide;
    ASSERT_TRUE(UString_StripBracketHandle(&Umlaut, &Wide.S));
    EXPECT_EQ(Text(Wide.S), u"F\u00fcr.d\u00f6c");

    UNICODE_STRING Plain = U(u"Report.doc");
    OwnedA NoHandle;
    EXPECT_FALSE(AString_StripBracketHandle(&Plain, &NoHandle.S));
    OwnedU NoHandleWide;
    EXPECT_FALSE(UString_StripBracketHandle(&Plain, &NoHandleWide.S));
    OwnedU Failing;
    NtTest_FailAllocations(1);
    // The same name was split successfully above, so the false here comes from the failed
    // allocation.
    EXPECT_FALSE(UString_StripBracketHandle(&Name, &Failing.S));
    NtTest_FailAllocations(0);

    const struct {
        const WCHAR* Text;
        bool Expected;
    } Digits[] = {{u"0123456789", true}, {u"", false}, {u"12a", false}, {u"-1", false}};
    for (const auto& Case : Digits) {
        UNICODE_STRING View = U(Case.Text);
        EXPECT_EQ(UniStr_IsAllDigits(&View) != 0, Case.Expected) << Narrow(Case.Text);
    }
}

TEST_F(PathUtilTest, NewRecord)
{
    // Structure and text come from one allocation, with the text straight behind the structure, so
    // a single Pool_Free releases both. Three characters take 6 bytes, and MaximumLength adds 2
    // for the terminator.
    PUNICODE_STRING Record = UniStr_NewRecord(u"abcdef", 3);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->Length, 6);
    EXPECT_EQ(Record->MaximumLength, 8);
    EXPECT_EQ(Record->Buffer, (PWCH)(Record + 1));
    EXPECT_EQ(std::u16string(Record->Buffer), u"abc");
    Pool_Free(Record);

    Record = UniStr_NewRecord(u"xyz", -1);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Text(*Record), u"xyz");
    Pool_Free(Record);

    // The count is ignored for a NULL text: the record is made, with no buffer and length 0.
    Record = UniStr_NewRecord(NULL, 5);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->Buffer, nullptr);
    EXPECT_EQ(Record->Length, 0);
    Pool_Free(Record);

    // 40000 characters are 80000 bytes, more than a USHORT Length can hold. The text is much
    // shorter than that, so the limit must be checked before copying.
    EXPECT_EQ(UniStr_NewRecord(u"x", 40000), nullptr);
    NtTest_FailAllocations(1);
    EXPECT_EQ(UniStr_NewRecord(u"abc", -1), nullptr);
}

TEST_F(PathUtilTest, WideBuffersFromNarrow)
{
    // Six characters are 12 bytes, the size the calls get; with the terminator, five characters
    // fit.
    WCHAR Buffer[6];
    ANSI_STRING Ansi = A("caf\xE9");
    ASSERT_TRUE(WBuf_FromAnsi(Buffer, sizeof(Buffer), &Ansi));
    EXPECT_EQ(std::u16string(Buffer), u"caf\u00e9");
    ANSI_STRING Utf8 = A("caf\xC3\xA9");
    ASSERT_TRUE(WBuf_FromUtf8(Buffer, sizeof(Buffer), &Utf8));
    EXPECT_EQ(std::u16string(Buffer), u"caf\u00e9");

    // A text that leaves no room for the terminator does not fit.
    ANSI_STRING Six = A("abcdef"), Five = A("abcde");
    EXPECT_FALSE(WBuf_FromAnsi(Buffer, sizeof(Buffer), &Six));
    EXPECT_FALSE(WBuf_FromUtf8(Buffer, sizeof(Buffer), &Six));
    ASSERT_TRUE(WBuf_FromAnsi(Buffer, sizeof(Buffer), &Five));
    EXPECT_EQ(std::u16string(Buffer), u"abcde");
    EXPECT_FALSE(WBuf_FromAnsi(Buffer, sizeof(Buffer), NULL));
    // The text from the call before is gone: a failure with NULL leaves the buffer as an empty
    // string.
    EXPECT_EQ(Buffer[0], 0);
}

TEST_F(PathUtilTest, Utf8IntoBuffers)
{
    OwnedU Text16;
    ASSERT_TRUE(UString_Assign(&Text16.S, u"a\u00e9b", -1));
    char Buffer[8];
    // Counts bytes without the terminator: 1 for "a", 2 for the accented letter, 1 for "b".
    EXPECT_EQ(Buf_Utf8FromUString(Buffer, sizeof(Buffer), &Text16.S), 4u);
    EXPECT_STREQ(Buffer, "a\xC3\xA9" "b");
    // This variant returns 1 when the whole text fits, not a count.
    EXPECT_EQ(Buf_Utf8FromUniStr(Buffer, sizeof(Buffer), &Text16.S), 1u);

    // Cut: only whole characters, always terminated, the count is the text kept.
    const struct {
        ULONG Size;
        ULONG Count;
        const char* Kept;
    } Cuts[] = {{5, 4, "a\xC3\xA9" "b"}, {4, 3, "a\xC3\xA9"}, {3, 1, "a"}, {2, 1, "a"}, {1, 0, ""}};
    for (const auto& Case : Cuts) {
        // Filled with "x" so that a missing terminator would show in the string comparison.
        memset(Buffer, 'x', sizeof(Buffer));
        EXPECT_EQ(Buf_Utf8FromUString(Buffer, Case.Size, &Text16.S), Case.Count) << Case.Size;
        EXPECT_STREQ(Buffer, Case.Kept);
        // Only size 5 holds everything; on a cut this variant returns the bytes kept, like the
        // other.
        ULONG Expected = Case.Size == 5 ? 1 : Case.Count;
        EXPECT_EQ(Buf_Utf8FromUniStr(Buffer, Case.Size, &Text16.S), Expected) << Case.Size;
    }
    EXPECT_EQ(Buf_Utf8FromUString(Buffer, 0, &Text16.S), 0u);
    EXPECT_EQ(Buf_Utf8FromUniStr(Buffer, sizeof(Buffer), NULL), 0u);

    Buf_Utf8FromWStr(Buffer, sizeof(Buffer), u"\u00fc");
    EXPECT_STREQ(Buffer, "\xC3\xBC");
    // An unpaired surrogate is replaced and the text stands.
    const WCHAR Lone[] = {'x', 0xD800, 0};
    UNICODE_STRING LoneView = U(Lone);
    EXPECT_EQ(Buf_Utf8FromUniStr(Buffer, sizeof(Buffer), &LoneView), 1u);
    EXPECT_STREQ(Buffer, "x\xEF\xBF\xBD");
}

TEST_F(PathUtilTest, BigEndianUtf16)
{
    // The units are 0041, 00E9 and 20AC, which take 1, 2 and 3 bytes in UTF-8, 6 in sum.
    const char Bytes[] = {0x00, 'A', 0x00, (char)0xE9, 0x20, (char)0xAC};
    ANSI_STRING View = {sizeof(Bytes), sizeof(Bytes), (PCHAR)Bytes};
    char Buffer[16];
    EXPECT_EQ(AString_FromBigEndianUtf16(Buffer, sizeof(Buffer), &View), 6u);
    EXPECT_STREQ(Buffer, "A\xC3\xA9\xE2\x82\xAC");
    // Three bytes hold one whole unit; the odd byte at the end is left out.
    ANSI_STRING Odd = {3, 3, (PCHAR)Bytes};
    EXPECT_EQ(AString_FromBigEndianUtf16(Buffer, sizeof(Buffer), &Odd), 1u);
    EXPECT_STREQ(Buffer, "A");
    ANSI_STRING Empty = {0, 0, (PCHAR)Bytes};
    EXPECT_EQ(AString_FromBigEndianUtf16(Buffer, sizeof(Buffer), &Empty), 0u);
    // The conversion allocates on its way, so it can fail even with a large enough buffer; the
    // result is then 0, as for empty text.
    NtTest_FailAllocations(1);
    EXPECT_EQ(AString_FromBigEndianUtf16(Buffer, sizeof(Buffer), &View), 0u);
}

TEST_F(PathUtilTest, CheckedIntegers)
{
    ULONG Value = 0;
    ANSI_STRING Hex = A("0x10"), Decimal = A("42");
    ASSERT_TRUE(Str_ToIntChecked(&Hex, &Value));
    EXPECT_EQ(Value, 16u);
    ASSERT_TRUE(Str_ToIntChecked(&Decimal, &Value));
    EXPECT_EQ(Value, 42u);
    EXPECT_FALSE(Str_ToIntChecked(NULL, &Value));
    // The conversion needs memory, so a valid number can still be refused; the checked form
    // reports that apart from the value.
    NtTest_FailAllocations(1);
    EXPECT_FALSE(Str_ToIntChecked(&Decimal, &Value));
}

TEST_F(PathUtilTest, PropertyValueCharacters)
{
    // Angle brackets, square brackets and "!" make a text invalid in these rows, while "&" and
    // double quotes pass. Empty and NULL text count as valid.
    const struct {
        const char* Text;
        bool Expected;
    } Cases[] = {{"plain text", false}, {"a<b", true}, {"a>b", true}, {"[x", true}, {"x]", true},
                 {"hey!", true},        {"", false},   {NULL, false},  {"&amp;\"quoted\"", false}};
    for (const auto& Case : Cases)
        EXPECT_EQ(Str_HasInvalidPropChars(Case.Text) != 0, Case.Expected) << (Case.Text ? Case.Text : "(null)");
}

TEST_F(PathUtilTest, ScrambleDependsOnPosition)
{
    // Equal bytes at different positions come out different.
    UCHAR Zeros[39] = {0};
    Buf_ScrambleBytes(Zeros, sizeof(Zeros));
    for (ULONG I = 1; I < sizeof(Zeros); I++)
        EXPECT_NE(Zeros[I], Zeros[I - 1]) << I;

    // At one position every byte value maps to a different value: the
    // transform loses nothing and wraps within the byte range.
    for (ULONG Position = 0; Position < 39; Position += 13) {
        bool Seen[256] = {false};
        for (ULONG Value = 0; Value < 256; Value++) {
            // A fresh array each time, because the call changes the bytes in place.
            UCHAR Slot[39] = {0};
            Slot[Position] = (UCHAR)Value;
            Buf_ScrambleBytes(Slot, Position + 1);
            EXPECT_FALSE(Seen[Slot[Position]]);
            // 256 inputs without a repeat use every byte value once, so the mapping can be
            // reversed.
            Seen[Slot[Position]] = true;
        }
    }
    Buf_ScrambleBytes(NULL, 4);
}

TEST_F(PathUtilTest, NameValueTexts)
{
    // Only a quoted value is found. The name is matched without regard to case and the value keeps
    // its own; blanks around the equals sign are allowed.
    const struct {
        const char* Text;
        const char* Name;
        // Length of the value, or -1 if there is none; 0 is a found but empty value.
        LONG Length;
        const char* Value;
    } Cases[] = {
        {"Digest realm=\"r\", nonce=\"def\"", "nonce", 3, "def"},
        {"Digest realm=\"r\", nonce=def", "nonce", -1, ""},
        {"Digest NONCE=\"Abc\"", "nonce", 3, "Abc"},
        {"Basic realm = \"Spaced Realm\"", "realm", 12, "Spaced Realm"},
        {"x realm=\"\"", "realm", 0, ""},
        {"nonce=\"unterminated", "nonce", -1, ""},
        {"realm=\"r\"", "nonce", -1, ""},
        // An unquoted value never takes the quotes of the next pair.
        {"Digest nonce=def, qop=\"auth\"", "nonce", -1, ""},
        // Only a whole name counts: cnonce is not nonce.
        {"cnonce=\"c\", nonce=\"n\"", "nonce", 1, "n"},
        // A name inside another value is passed over.
        {"realm=\"nonce\", nonce=\"n2\"", "nonce", 2, "n2"},
        {NULL, "nonce", -1, ""},
        {"nonce=\"x\"", "", -1, ""},
    };
    for (const auto& Case : Cases) {
        ANSI_STRING Value = {0, 0, NULL};
        EXPECT_EQ(Str_FindNameValue(Case.Text, Case.Name, &Value), Case.Length) << (Case.Text ? Case.Text : "(null)");
        if (Case.Length >= 0) {
            EXPECT_EQ(Text(Value), Case.Value);
        }
    }

    const char* Challenge = "NTLM realm=\"CORP\", nonce=\"0123456789\"";
    char Buffer[6];
    memset(Buffer, 'x', sizeof(Buffer));
    // The return value is the full length, 10, although only 5 characters and the terminator fit;
    // a result not below the buffer size tells the caller that the text was cut.
    EXPECT_EQ(Str_GetNameValue(Challenge, "nonce", Buffer, sizeof(Buffer)), 10);
    EXPECT_STREQ(Buffer, "01234");
    // With no buffer the call only measures, so a caller can size its buffer first.
    EXPECT_EQ(Str_GetNameValue(Challenge, "nonce", NULL, 0), 10);
    EXPECT_EQ(Str_GetNameValue(Challenge, "realm", Buffer, sizeof(Buffer)), 4);
    EXPECT_STREQ(Buffer, "CORP");
    EXPECT_EQ(Str_GetNameValue(Challenge, "qop", Buffer, sizeof(Buffer)), -1);

    WCHAR Wide[8];
    // The size here is in characters, unlike WBuf_FromAnsi, which takes bytes.
    EXPECT_EQ(WBuf_GetNameValue(Challenge, "realm", Wide, RTL_NUMBER_OF(Wide)), 4);
    EXPECT_EQ(std::u16string(Wide), u"CORP");
    Wide[0] = 'k';
    EXPECT_EQ(WBuf_GetNameValue("realm=\"\"", "realm", Wide, RTL_NUMBER_OF(Wide)), 0);
    // An empty value returns 0 and writes nothing, so the caller has to check the result before
    // reading the buffer.
    EXPECT_EQ(Wide[0], 'k');
}

TEST_F(PathUtilTest, FormatTests)
{
    const struct {
        const char* Text;
        bool Expected;
    } I64[] = {{"I64x", true}, {"I64X", true}, {"I64d", true}, {"I64u", true}, {"I32d", false},
               {"I64s", false}, {"I64", false}, {"i64x", false}};
    for (const auto& Case : I64)
        EXPECT_EQ(Fmt_IsI64Spec(Case.Text, Str_Length(Case.Text)) != 0, Case.Expected) << Case.Text;
    // Length 3 hides the type letter, so the scan must not go on to the terminator.
    EXPECT_FALSE(Fmt_IsI64Spec("I64x", 3));

    const struct {
        const char* Text;
        bool Floating;
        bool Star;
        // Digits after the dot as a number; a star gives 48 here, since the real number is not in
        // the text.
        ULONG Precision;
    } Widths[] = {
        {"f", false, false, 0},        {"10.2f", true, false, 2}, {".3e rest", true, false, 3},
        {"*.*g", true, true, 48},      {"lf", true, false, 0},    {"08.3E", true, false, 3},
        {"5d", false, false, 0},       {"-5f", false, false, 0},  {"10", false, false, 0},
        {"*d", false, true, 48},       {"#x", false, false, 0},   {"A ", true, false, 0},
    };
    for (const auto& Case : Widths) {
        // Both start away from FALSE and 0 to show that the call writes its outputs even when it
        // returns false.
        BOOLEAN Star = TRUE;
        ULONG Precision = 99;
        EXPECT_EQ(Fmt_ParseWidth(Case.Text, Str_Length(Case.Text), &Star, &Precision) != 0, Case.Floating) << Case.Text;
        EXPECT_EQ(Star != 0, Case.Star) << Case.Text;
        EXPECT_EQ(Precision, Case.Precision) << Case.Text;
    }
    // The length bounds the scan.
    BOOLEAN Star;
    ULONG Precision;
    // Only "12" is seen, so the "f" behind it is out of reach.
    EXPECT_FALSE(Fmt_ParseWidth("12f", 2, &Star, &Precision));
}
