// Paths to the root as custom-property texts, date display values and
// packed multi-value texts.
#include "xml/customprops.h"
#include "xml/datevalues.h"
#include "xml/proppaths.h"

#include "xmltest.h"

#include "win32/win32nls.h"

namespace {
using PathsDatesTest = XmlTest;

// Returns the values of the first property read from the element. A list without a property gives
// the marker "(no property)", so that case differs from a property that holds no values, which
// gives an empty vector.
std::vector<std::u16string> ReadPaths(const std::u16string& Element)
{
    CSafeXmlDomElement Paths(Xml_Parse(Element));
    XPCustomPropList List;
    EXPECT_EQ(List.ReadElement(Paths), 0);
    std::vector<std::u16string> Values;
    XPCustomProp* Property = NULL;
    if (List.GetAt(0, &Property) != S_OK)
        return {u"(no property)"};
    EXPECT_EQ(Xml_Text(Property->Name), u"paths_to_root");
    EXPECT_TRUE(Property->MultiValued);
    // The loop runs over the capacity, so a slot for which GetAt does not return S_OK is skipped
    // and adds no empty value.
    for (int i = 0; i < Property->GetCapacity(); i++) {
        XPString* Value = NULL;
        if (Property->GetAt(i, &Value) == S_OK)
            Values.push_back(Xml_Text(Value->Text));
    }
    return Values;
}

TEST_F(PathsDatesTest, ChainsToTheRootFormatRootFirst)
{
    // The number after "<" counts the references and the digit after "|" is the orphan flag:
    // isOrphan="1" gives 1, "yes" gives 0. Positions 1 and 0 come out turned round, as Top\Sub;
    // positions 2 and 1, without a 0, keep their order and lose the flag. In names ":", "/", "<"
    // and ">" become "^", a final "." becomes "_", and the span tags with their inner spaces
    // become "`". An empty path gives a property only when the outer element is marked as orphan.
    struct Case {
        const char16_t* Element;
        std::vector<std::u16string> Values;
    } Cases[] = {
        {u"<paths_to_root><path_to_root><lvref handle=\"Collection-5\" position=\"1\">Sub</lvref>"
         u"<lvref handle=\"Collection-1\" position=\"0\">Top</lvref></path_to_root></paths_to_root>",
         {u"<2|0:Collection-1\\Collection-5>Top\\Sub"}},
        {u"<paths_to_root><path_to_root><lvref handle=\"Collection-1\" position=\"0\" isOrphan=\"1\">Top</lvref>"
         u"</path_to_root><PATH_TO_ROOT><lvref handle=\"Collection-2\" position=\"0\" isOrphan=\"yes\">A: b/c."
         u"</lvref></PATH_TO_ROOT></paths_to_root>",
         {u"<1|1:Collection-1>Top", u"<1|0:Collection-2>A^ b^c_"}},
        {u"<paths_to_root><path_to_root><lvref handle=\"Collection-7\" position=\"2\">&lt;span class&gt; Q &lt;/span&gt;"
         u"</lvref><lvref handle=\"Collection-6\" position=\"1\">&lt;b&gt;x&lt;/i&gt;</lvref></path_to_root>"
         u"</paths_to_root>",
         {u"<2:Collection-7\\Collection-6>`Q`\\^b^x^^i^"}},
        {u"<paths_to_root isOrphan=\"1\"><path_to_root/></paths_to_root>", {u"<0|1>"}},
        {u"<paths_to_root><path_to_root/></paths_to_root>", {u"(no property)"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Element));
        EXPECT_EQ(ReadPaths(C.Element), C.Values);
    }
}

TEST_F(PathsDatesTest, DateValuesCarryTheUserTextAndTheTimeStamp)
{
    // The lengths are explicit because the texts contain NULs: 28 characters of English text, the
    // NUL and the nine of "31296929:" make 38. The literals are split after \0 because a digit
    // that follows directly would join the octal escape.
    struct Case {
        LCID Locale;
        SYSTEMTIME Date;
        std::u16string Text;
    } Cases[] = {
        {0x0409, {0, 5, 0, 9, 0, 0, 0, 0}, std::u16string(u"\0" u"0:0\0", 5)},
        {0x0409, {2026, 12, 3, 16, 21, 5, 7, 0},
         std::u16string(u"December 16, 2026 9:05:07\u202fPM\0" u"31296929:", 38)},
        {0x0407, {2026, 12, 3, 16, 21, 5, 7, 0}, std::u16string(u"16. Dezember 2026 21:05:07\0" u"31296929:", 36)},
    };
    for (const Case& C : Cases) {
        // The locale must be set before Set runs, because the same SYSTEMTIME reads 9:05:07 PM
        // under 0x0409 and 21:05:07 under 0x0407.
        Win32Test_SetUserLocale(C.Locale);
        DateDisplayValue Value;
        ASSERT_EQ(Value.Set(C.Date), 0);
        EXPECT_EQ(Value.Flags, DateDisplayValue::BothParts);
        // The user text, its NUL and the high half of the stamp.
        std::u16string Got(Value.Text, C.Text.size());
        EXPECT_EQ(Got, C.Text);
        if (C.Date.wYear != 0) {
            FILETIME Stamp;
            SystemTimeToFileTime(&C.Date, &Stamp);
            // C.Text ends with the colon, so this points at the decimal low half of the stamp,
            // which runs to the closing NUL.
            const WCHAR* Low = Value.Text + C.Text.size();
            EXPECT_EQ(std::u16string(Low), WString(std::to_string(Stamp.dwLowDateTime).c_str()).GetText());
            EXPECT_EQ(Stamp.dwHighDateTime, 31296929u);
        }
        Value.Clear();
        EXPECT_EQ(Value.Text, nullptr);
        EXPECT_EQ(Value.Flags, 0u);
    }
}

TEST_F(PathsDatesTest, PackedListsCountTheTextsAfterTheFirst)
{
    // The number after the first text counts the characters that follow it, terminators included:
    // "bc" and "d" take 3 + 2 = 5. A NULL entry is packed like an empty text, and an empty list
    // like a single empty text.
    struct Case {
        std::vector<const WCHAR*> Texts;
        std::u16string Block;
    } Cases[] = {
        {{u"one"}, std::u16string(u"one\0" u"0\0", 6)},
        {{u"a", u"bc", u"d"}, std::u16string(u"a\0" u"5\0" u"bc\0d\0", 9)},
        {{u"a", u"", NULL}, std::u16string(u"a\0" u"2\0\0\0", 6)},
        {{}, std::u16string(u"\0" u"0\0", 3)},
    };
    for (const Case& C : Cases) {
        WCHAR* Block = NULL;
        ASSERT_EQ(PackMultiString(C.Texts.data(), (int)C.Texts.size(), &Block), 1);
        // The block has to be exactly as large as the packed texts. The comparison below goes by
        // length, since a plain string compare would stop at the first NUL.
        EXPECT_EQ(GlobalSize(Block), C.Block.size() * sizeof(WCHAR));
        EXPECT_EQ(std::u16string(Block, C.Block.size()), C.Block);
        GlobalFree(Block);
    }
}
}
