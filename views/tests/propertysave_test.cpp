// What the property view stores of a saved page: the edited fragment of
// the body, and the page's bytes read by their byte-order mark or charset;
// and the names of the properties it shows for a folder class.
#include "views/propertyview.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

namespace {

TEST(PropertySaveTest, TheBodyIsCutDownToTheEditedFragment)
{
    const struct {
        const char* Page;
        const char* Stored;
    } Cases[] = {
        // One paragraph: its inner HTML, in either spelling of the tags.
        {"<HTML><BODY><P>Hello <B>you</B></P></BODY></HTML>", "Hello <B>you</B>"},
        {"<html><head></head><body><p>Gr\xc3\xbc\xc3\x9f" "e</p></body></html>", "Gr\xc3\xbc\xc3\x9f" "e"},
        // Two paragraphs keep their tags.
        {"<BODY><P>one</P><P>two</P></BODY>", "<P>one</P><P>two</P>"},
        // A closing tag whose opening one has attributes keeps both.
        {"<BODY><P class=x>one</P></BODY>", "<P class=x>one</P>"},
        // A leading META goes; the body of &nbsp; stays for the caller.
        {"<BODY><META content=\"x\">text</BODY>", "text"},
        {"<BODY>&nbsp;</BODY>", "&nbsp;"},
        // Without both body tags the text stays whole.
        {"just text", "just text"},
        {"<body>open only", "<body>open only"},
        {"<BODY></BODY>", ""},
    };
    for (const auto& C : Cases) {
        std::string Text = C.Page;
        EXPECT_EQ(ExtractHtmlBody(Text), (int)strlen(C.Stored)) << C.Page;
        EXPECT_EQ(Text, C.Stored) << C.Page;
    }
}

TEST(PropertySaveTest, ThePageIsReadByItsByteOrderMarkOrCharset)
{
    const struct {
        std::string Bytes;
        std::u16string Text;
    } Cases[] = {
        {std::string("\xff\xfe" "G\0r\0\xfc\0\xdf\0", 10), u"Grüß"},
        {"\xef\xbb\xbfGr\xc3\xbc\xc3\x9f", u"Grüß"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>Gr\xc3\xbc\xc3\x9f</p>",
         u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>Grüß</p>"},
        {"<meta charset='windows-1252'>Gr\xfc\xdf", u"<meta charset='windows-1252'>Grüß"},
        {"plain", u"plain"},
        {"", u""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(DecodeSavedPage(C.Bytes), C.Text) << C.Bytes;
}

class ShownPropertiesTest : public PlvRootTest {
protected:
    static std::vector<std::u16string> Names(const WCHAR* folderClass)
    {
        CSVEnumerator* List = LoadShownPropertyNames(folderClass);
        std::vector<std::u16string> Out;
        for (int I = 1; I <= List->GetCount(); I++)
            Out.push_back(List->GetAt(I));
        delete List;
        return Out;
    }
};

TEST_F(ShownPropertiesTest, AClassShowsItsSettingElseTheFiveDefaults)
{
    const std::vector<std::u16string> Defaults = {u"summary", u"description", u"keywords", u"abstract", u"url"};
    EXPECT_EQ(Names(u"Collection"), Defaults) << "no key at all";
    LVClientRegistryKey Shown(u"LvKvt\\ItemPane\\ShownProps");
    ASSERT_EQ(Shown.Create(), ERROR_SUCCESS);
    Shown.SetString(u"keywords, url", u"Collection");
    Shown.SetString(u"", u"Workspace");
    // The blank after the comma is skipped; an empty class name is Collection's.
    EXPECT_EQ(Names(u"Collection"), (std::vector<std::u16string>{u"keywords", u"url"}));
    EXPECT_EQ(Names(u""), (std::vector<std::u16string>{u"keywords", u"url"}));
    EXPECT_EQ(Names(u"Workspace"), std::vector<std::u16string>{}) << "an empty value shows nothing";
    EXPECT_EQ(Names(u"LVClient"), Defaults) << "a class without a value";
}

}  // namespace
