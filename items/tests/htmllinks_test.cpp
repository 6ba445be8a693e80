// The link collection: an HTML item's links to its parts rewritten to the
// references the parts build, the content stream replaced only when a
// link was.
#include "items/enumobj.h"
#include "items/htmllinks.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"

#include <string>

namespace {

// Rewrites links in a small HTML page and compares the markup that comes back. The fixture makes a
// page item, a folder item as its container and two part items for files in that folder.
// SetContent gives the page a memory stream, LvCollectHtmlLinks works on page and parts, and
// Content reads the result. Where no rewrite is expected, the tests compare the m_contentsObject
// pointer, since an unchanged page must keep the very same stream. The last test calls
// LvMatchHtmlLink directly on elements filled by hand.
class HtmlLinksTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // CreateDirectoryW makes one level at a time, so the parent has to come first. The results
        // are ignored, which lets a folder that already exists pass.
        CreateDirectoryW(u"C:\\w", NULL);
        CreateDirectoryW(u"C:\\w\\Report_files", NULL);
        Touch(u"C:\\w\\Report_files\\pic.gif");
        Touch(u"C:\\w\\Report_files\\my pic.gif");
        // Attach takes over the reference NewItem returns, so no AddRef is needed.
        Page.Attach(NewItem(u"C:\\w\\Report.htm"));
        Page->put_MimeType(LvBstr(u"text/html").Get());
        // The raw field receives the new item's reference directly, without an extra AddRef.
        Page->m_compoundContainer = NewItem(u"C:\\w\\Report_files");
        Parts.Attach(new CEnumObj());
        for (const WCHAR* Local : {u"C:\\w\\Report_files\\pic.gif", u"C:\\w\\Report_files\\my pic.gif"}) {
            CItemObj* Part = NewItem(Local);
            // A raw pointer that counts as a reference: the AddRef below is matched by the Release
            // in TearDown.
            Part->m_referrerItem = Page.Get();
            Page->AddRef();
            Parts->AppendItem(Part);    // the list takes the reference
        }
    }
    void TearDown() override
    {
        // The parts hold the page as their referrer.
        for (CItemObj* Part = Parts->FirstLive(); Part != NULL; Part = Parts->NextLive(Part)) {
            // This has to happen while the list still holds the parts, so before Parts.Reset.
            // Clearing the field after the Release keeps the pointer from being released a second
            // time.
            if (Part->m_referrerItem != NULL) {
                Part->m_referrerItem->Release();
                Part->m_referrerItem = NULL;
            }
        }
        Parts.Reset();
        Page.Reset();
        PlvRootTest::TearDown();
    }

    // Builds an info block with a single name and value pair and makes the item from it. The block
    // is freed right after construction, so the item cannot go on pointing into it. The caller
    // owns the returned reference.
    static CItemObj* NewItem(const WCHAR* local)
    {
        const WCHAR* Names[] = {u"document"};
        const WCHAR* Values[] = {local};
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Block), 0);
        CItemObj* Item = new CItemObj(NULL, Block);
        GlobalFree(Block);
        return Item;
    }
    // Leaves an empty file and closes it at once, because share mode 0 would block other opens. A
    // failed ASSERT returns from this helper only; SetUp carries on.
    static void Touch(const std::u16string& Path)
    {
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
    void SetContent(const std::string& Text)
    {
        LvComPtr<IStream> Stream;
        // TRUE makes the stream free its memory when the last reference goes.
        ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        ULONG Written = 0;
        // Afterwards the stream stands behind the last byte and is not rewound here, so a reader
        // has to start from the beginning itself.
        Stream->Write(Text.data(), (ULONG)Text.size(), &Written);
        // The VARIANT lends the stream; the holder keeps the reference.
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_UNKNOWN;
        Value.punkVal = Stream.Get();
        ASSERT_EQ(Page->put_Contents(Value), S_OK);
    }
    std::string Content()
    {
        LvComPtr<IStream> Stream;
        std::u16string File;
        EXPECT_EQ(Page->OpenContent(Stream.Put(), File), S_OK);
        std::string Text;
        if (Stream.Get() == NULL)
            return Text;
        char Buffer[256];
        ULONG Read = 0;
        // Read may succeed with fewer bytes than asked for; only a count of 0 or a failure ends
        // the loop. Appending by count keeps the text independent of a terminator.
        while (SUCCEEDED(Stream->Read(Buffer, sizeof Buffer, &Read)) && Read > 0)
            Text.append(Buffer, Read);
        return Text;
    }

    LvComPtr<CItemObj> Page;
    LvComPtr<CEnumObj> Parts;
};

// Report_files/pic.gif becomes pic.gif. Report_files/my%20pic.gif is matched to the file "my
// pic.gif" and becomes my_pic.gif, while its missing quotes and the alt attribute stay as written.
TEST_F(HtmlLinksTest, LinksToPartsTakeThePartsReferences)
{
    SetContent("<html><body background=\"Report_files/pic.gif\">"
               "<img src=\"Report_files/pic.gif\"><IMG SRC=Report_files/my%20pic.gif alt=x>"
               "<input type=text src=\"Report_files/pic.gif\"><img src=\"elsewhere/pic.gif\">"
               "<!-- <img src=\"Report_files/pic.gif\"> --></body></html>");
    // A start value other than 0 shows that the call itself sets the status.
    LONG Status = 99;
    EXPECT_EQ(LvCollectHtmlLinks(Page.Get(), Parts.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    // Both references to the same part, the escaped blank, and nothing
    // else: not the text input, not a link outside the parts' folder, not
    // the comment.
    EXPECT_EQ(Content(), "<html><body background=\"pic.gif\">"
                         "<img src=\"pic.gif\"><IMG SRC=my_pic.gif alt=x>"
                         "<input type=text src=\"Report_files/pic.gif\"><img src=\"elsewhere/pic.gif\">"
                         "<!-- <img src=\"Report_files/pic.gif\"> --></body></html>");
}

TEST_F(HtmlLinksTest, APageWithoutLinkedElementsKeepsItsStream)
{
    SetContent("<html><body><p>no links <img src=\"http://host/x.gif\"></p></body></html>");
    // Kept for comparing the address only, without a reference of its own.
    IUnknown* Before = Page->m_contentsObject;
    LONG Status = 99;
    EXPECT_EQ(LvCollectHtmlLinks(Page.Get(), Parts.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Page->m_contentsObject, Before);
}

// Takes away one condition at a time: the HTML type, then the parts in the list, then the list
// itself. Each of these returns S_OK and leaves the stream alone.
TEST_F(HtmlLinksTest, OnlyHtmlItemsWithPartsAreLookedAt)
{
    const std::string Text = "<img src=\"Report_files/pic.gif\">";
    SetContent(Text);
    IUnknown* Before = Page->m_contentsObject;
    LvBstr Mime(u"text/plain");
    Page->put_MimeType(Mime.Get());
    LONG Status = 99;
    EXPECT_EQ(LvCollectHtmlLinks(Page.Get(), Parts.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Page->m_contentsObject, Before);

    Mime.Assign(u"TEXT/HTML");
    Page->put_MimeType(Mime.Get());
    LvComPtr<CEnumObj> None = LvComPtr_Make<CEnumObj>();
    EXPECT_EQ(LvCollectHtmlLinks(Page.Get(), None.Get(), &Status), S_OK);
    EXPECT_EQ(Page->m_contentsObject, Before);
    None.Reset();
    EXPECT_EQ(LvCollectHtmlLinks(Page.Get(), NULL, &Status), S_OK);
    EXPECT_EQ(Page->m_contentsObject, Before);

    // With parts and the type in capitals it is rewritten.
    EXPECT_EQ(LvCollectHtmlLinks(Page.Get(), Parts.Get(), &Status), S_OK);
    EXPECT_NE(Page->m_contentsObject, Before);
    EXPECT_EQ(Content(), "<img src=\"pic.gif\">");
}

TEST_F(HtmlLinksTest, AnItemWithoutContentCannotBeCopied)
{
    LONG Status = 0;
    LvComPtr<CItemObj> Empty;
    Empty.Attach(NewItem(u""));
    LvBstr Mime(u"text/html");
    Empty->put_MimeType(Mime.Get());
    // S_FALSE still passes SUCCEEDED, so a caller learns of the missing copy only from the exact
    // result or from Status.
    EXPECT_EQ(LvCollectHtmlLinks(Empty.Get(), Parts.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, HtmlLinksNotCopied);
}

TEST_F(HtmlLinksTest, AnElementMatchesTheFirstPartItNames)
{
    // Element keeps pointers into this string, so it must stay alive and unchanged while Element
    // is used.
    std::string Text = "<img src=\"pic.gif\">";
    HtmlElement Element;
    // The row is picked by position, so reordering HtmlTagTable changes which tag this test uses.
    Element.Row = &HtmlTagTable[4];
    Element.PageStart = Text.data();
    // Leaves out the angle brackets: of the 19 characters, 17 are parsed, starting at offset 1.
    Element.ParseAttributes(Text.data() + 1, Text.size() - 2, 1);
    // A link that is a part's name as it stands matches without the folder.
    Element.LinkValue = "C:\\w\\Report_files\\pic.gif";
    EXPECT_EQ(LvMatchHtmlLink(Page.Get(), Parts.Get(), Element), S_OK);
    EXPECT_TRUE(Element.Replaced);
    EXPECT_EQ(Element.Replacement, "pic.gif");
    // Without parts to look at.
    HtmlElement Other;
    Other.LinkValue = "x";
    // A missing list is an error only when there is a link to match; the empty link below returns
    // S_OK with the same NULL.
    EXPECT_EQ(LvMatchHtmlLink(Page.Get(), NULL, Other), E_UNEXPECTED);
    Other.LinkValue.clear();
    EXPECT_EQ(LvMatchHtmlLink(Page.Get(), NULL, Other), S_OK);
}

}  // namespace
