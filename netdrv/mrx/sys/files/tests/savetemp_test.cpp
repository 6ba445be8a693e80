// Save-temporary names and their patterns against the built-in office
// extension table, and the matching of document names against them.
#include "savetemp.h"

#include "astring.h"
#include "officeext.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

UNICODE_STRING View(const std::u16string& Text)
{
    UNICODE_STRING V;
    V.Buffer = const_cast<PWCH>(Text.data());
    V.Length = V.MaximumLength = (USHORT)(Text.size() * sizeof(WCHAR));
    return V;
}

std::u16string Chars16(const UNICODE_STRING& Text)
{
    return Text.Buffer == NULL ? std::u16string() : std::u16string(Text.Buffer, Text.Length / sizeof(WCHAR));
}

class SaveTempNameTest : public PlvRootTest {
protected:
    // The answer for Name, with the pattern in *Pattern.
    bool Classify(const std::u16string& Name, std::u16string* Pattern)
    {
        UNICODE_STRING V = View(Name);
        UString Out;
        AString_Init(&Out);
        bool Is = PlvIsSaveTempName(&V, &Out);
        *Pattern = Chars16(Out);
        AString_Free(&Out);
        UNICODE_STRING Again = View(Name);
        EXPECT_EQ(Is, PlvIsSaveTempName(&Again, NULL) != FALSE) << "the answer does not depend on the pattern";
        return Is;
    }
    static bool Matches(const std::u16string& Pattern, const std::u16string& Name)
    {
        UNICODE_STRING P = View(Pattern), N = View(Name);
        return PlvNameMatchesPattern(&P, &N) != FALSE;
    }
};

TEST_F(SaveTempNameTest, OwnerFileNamesGiveThePatternOfTheirDocument)
{
    struct Case {
        const char16_t* Name;
        bool Is;
        const char16_t* Pattern;
    } Cases[] = {
        // '?' rows: long stems lose two characters, a stem of 8 loses one to
        // '*', shorter ones keep the whole name.
        {u"~$port2023.docx", true, u"??PORT2023.DOCX"},
        {u"~$ABCDEF.docx", true, u"*ABCDEF.DOCX"},
        {u"~$cument.docx", true, u"*CUMENT.DOCX"},
        {u"~$cument.doc", true, u"*CUMENT.DOC"},
        {u"~$a.docx", true, u"A.DOCX"},
        {u"~$ABCDEFG.dotm", true, u"??ABCDEFG.DOTM"},
        // Rows without marker.
        {u"~$Book1.xlsx", true, u"BOOK1.XLSX"},
        {u"~$Quarterly results.xlsx", true, u"QUARTERLY RESULTS.XLSX"},
        // '$' rows: the second '$' and the '~' after the dot go.
        {u"~$$Drawing.~vsdx", true, u"DRAWING.VSDX"},
        {u"~$$Plan.~vsd", true, u"PLAN.VSD"},
        {u"~$Drawing.~vsdx", true, u""},
        // Case of the prefix's letters and of the extension.
        {u"~$port2023.DOCX", true, u"??PORT2023.DOCX"},
        {u"~$book1.XlSx", true, u"BOOK1.XLSX"},
        // The last component of a path counts.
        {u"\\Projects\\~$port2023.docx", true, u"??PORT2023.DOCX"},
        {u"\\~$dir.docx\\plain.docx", false, u""},
        // Not owner files.
        {u"~$deck.ppt", false, u""},   // the row's Flags carry bit 0x1
        {u"~$a.x", false, u""},        // 5 characters
        {u"~$noext", false, u""},
        {u"~$notes.txt", false, u""},  // no row
        {u"$~port2023.docx", false, u""},
        {u"~port2023.docx", false, u""},
        {u"~$report.docx.bak", false, u""},
        {u"", false, u""},
    };
    for (const Case& C : Cases) {
        std::u16string Pattern;
        SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        EXPECT_EQ(Classify(C.Name, &Pattern), C.Is);
        EXPECT_EQ(Pattern, C.Pattern);
    }
}

TEST_F(SaveTempNameTest, FlagsOfARowSwitchItsOwnerFilesOffAndOn)
{
    std::u16string Docx = u".docx", Ppt = u".ppt", Pattern;
    UNICODE_STRING DocxView = View(Docx), PptView = View(Ppt);
    ASSERT_EQ(PlvOfficeExtTable_Set(&DocxView, PLV_OFFICE_EXT_NO_OWNER_FILES), STATUS_SUCCESS);
    EXPECT_FALSE(Classify(u"~$port2023.docx", &Pattern));
    EXPECT_EQ(Pattern, u"");
    ASSERT_EQ(PlvOfficeExtTable_Set(&PptView, 0), STATUS_SUCCESS);
    EXPECT_TRUE(Classify(u"~$deck.ppt", &Pattern));
    EXPECT_EQ(Pattern, u"DECK.PPT");
    // Only bit 0x1 is read.
    ASSERT_EQ(PlvOfficeExtTable_Set(&DocxView, 0x6), STATUS_SUCCESS);
    EXPECT_TRUE(Classify(u"~$port2023.docx", &Pattern));
}

TEST_F(SaveTempNameTest, LongestNamesAreClassifiedWhole)
{
    // A component of the longest counted string: the pattern is as long.
    std::u16string Name = u"~$" + std::u16string(USTRING_MAX_CHARS - 2 - 5, u'x') + u".xlsx", Pattern;
    EXPECT_TRUE(Classify(Name, &Pattern));
    EXPECT_EQ(Pattern.size(), Name.size() - 2);
    EXPECT_EQ(Pattern.substr(0, 3), u"XXX");
}

TEST_F(SaveTempNameTest, NoMemoryForThePatternIsNoSaveTempName)
{
    std::u16string Name = u"~$port2023.docx";
    UNICODE_STRING V = View(Name);
    UString Out;
    AString_Init(&Out);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(PlvIsSaveTempName(&V, &Out));
    EXPECT_EQ(Out.Buffer, nullptr);
    NtTest_FailAllocations(0);
}

TEST_F(SaveTempNameTest, PatternsMatchTheDocumentsNames)
{
    struct Case {
        const char16_t* Pattern;
        const char16_t* Name;
        bool Matches;
    } Cases[] = {
        {u"??PORT2023.DOCX", u"Report2023.docx", true},
        {u"??PORT2023.DOCX", u"XXport2023.DOCX", true},
        {u"??PORT2023.DOCX", u"Report2023.doc", false},
        {u"??PORT2023.DOCX", u"Report2023.docxx", false},
        {u"??PORT2023.DOCX", u"Rport2023.docx", false},
        // '*' covers zero to two leading characters.
        {u"*ABCDEF.DOCX", u"ABCDEF.docx", true},
        {u"*ABCDEF.DOCX", u"XABCDEF.docx", true},
        {u"*ABCDEF.DOCX", u"XYABCDEF.docx", true},
        {u"*ABCDEF.DOCX", u"XYZABCDEF.docx", false},
        {u"*ABCDEF.DOCX", u"BCDEF.docx", false},
        {u"*ABCDEF.DOCX", u"XABCDEG.docx", false},
        {u"*CUMENT.DOCX", u"Document.docx", true},
        {u"*CUMENT.DOC", u"Document.doc", true},
        // Only '*' patterns of 11 or 12 characters match.
        {u"*ABCDE.DOC", u"ABCDE.DOC", false},
        {u"*ABCDEFG.DOCX", u"ABCDEFG.DOCX", false},
        {u"BOOK1.XLSX", u"book1.xlsx", true},
        {u"BOOK1.XLSX", u"book1.xls", false},
        {u"DRAWING.VSDX", u"Drawing.vsdx", true},
        {u"DRAWING.VSDX", u"Drawing.~vsdx", false},
        {u"", u"", false},
        {u"", u"anything", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Pattern, C.Pattern + std::char_traits<char16_t>::length(C.Pattern)) + " / " +
                     std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        EXPECT_EQ(Matches(C.Pattern, C.Name), C.Matches);
    }
}

}  // namespace
