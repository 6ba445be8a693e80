// The property view's HTML pages over alice's logged-on map: a property
// holding a script shows as text and the content's scripts are refused; a
// long text file shows its start and the note of what is left; a link in
// loaded content opens in the user's browser while the page stays; a mail
// message is laid out through its formatting file with its values escaped,
// and a type that is no plain file name gives the error text. Each page is
// pictured.
#include "propsctrl/tests/propsserver.h"

#include "views/downloadfolder.h"
#include "views/htmlproppages.h"
#include "views/itempaneview.h"
#include "views/mytabsheet.h"
#include "views/tests/viewhost.h"

#include "browsertest.h"
#include "ole/clipboard.h"
#include "shell/shell.h"
#include "testing/uishot.h"

namespace {

// The view that owns the pages, for their ambient properties; it keeps
// the edits its pages save, as the property view would write them back.
class OwnerView : public CItemPaneViewT<ILvItemDocView, IID_ILvItemDocView>, public EditedPropertyOwner {
public:
    OwnerView() : CItemPaneViewT(CLSID_LvItemDocView, DIID__ILvItemDocViewEvents, {TRUE, FALSE, NULL, 0}) {}
    HRESULT put_ItemObject(IDispatch*) override { return E_NOTIMPL; }
    HRESULT put_Folder(VARIANT) override { return E_NOTIMPL; }
    // Reads from the stream's current position to its end and keeps the text as one entry in
    // Saved, so a test can count the saves and see their order.
    HRESULT SaveEditedProperty(const WCHAR* name, IStream* stream) override
    {
        std::string Html;
        char Chunk[4096];
        ULONG Read = 0;
        // At the end of a stream Read may still report success, so the byte count has to end the
        // loop too.
        while (SUCCEEDED(stream->Read(Chunk, sizeof Chunk, &Read)) && Read > 0)
            Html.append(Chunk, Read);
        Saved.emplace_back(name, Html);
        return S_OK;
    }
    std::vector<std::pair<std::u16string, std::string>> Saved;
};

// Each test gets the seeded items from a server, a visible window and a tab sheet in it. A test
// fetches an item with ItemOf, changes it with SetProp, adds a page with AddPage and calls
// ShowItem on it. TearDown runs after the test's local variables are gone, so a test that gives a
// page an owner has to remove the pages itself while that owner still exists.
class HtmlPagesTest : public PropsServerTest {
protected:
    // A document of 2000 lines, written when the server is started.
    std::string Seed() override
    {
        std::string Long;
        for (int Line = 0; Line < 2000; Line++)
            Long += "line " + std::to_string(Line) + " of the long notes, " + std::string(24, 'x') + "\\n";
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(Root() + "/seed.json")
            << "{\"users\": [{\"username\": \"alice\", \"password\": \"alice-demo\", \"displayname\": \"Alice\","
               " \"handle\": \"User-5\"}],"
               " \"items\": [{\"kind\": \"Collection\", \"name\": \"Notes\", \"handle\": \"Collection-10\","
               " \"children\": [{\"kind\": \"File\", \"name\": \"Long.txt\", \"handle\": \"File-20\","
               " \"versions\": [{\"content\": \""
            << Long << "\"}]},"
                       " {\"kind\": \"MailMessage\", \"name\": \"Budget\", \"handle\": \"MailMessage-23\","
                       " \"versions\": [{\"document\": \"m.eml\", \"content\": \"Subject: Budget\","
                       " \"content_type\": \"message/rfc822\"}]}]}]}";
        return Root() + "/seed.json";
    }
    // The pages' browser comes from this module, and Picture looks up the snapshot function in it.
    std::vector<std::string> MoreModules() override { return {"ieframe.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        m_view = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 480, 320, NULL, NULL, NULL, NULL);
        // The sheet needs its parent window and tab control before AddPage is called for the first
        // time.
        m_sheet.m_parent = m_view;
        m_sheet.m_tabControl =
            CreateWindowExW(0, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_view, NULL, NULL, NULL);
    }
    void TearDown() override
    {
        // The pages go while their parent window still exists, because their browsers have windows
        // inside it. The tab control needs no call of its own: it is a child and is destroyed with
        // the parent.
        m_sheet.RemoveAllPages(TRUE);
        DestroyWindow(m_view);
        PropsServerTest::TearDown();
    }
    // The new page is handed to the sheet, and the tests never delete it. The returned pointer is
    // for use until the pages are removed. Without an owner, a page has no view to ask for
    // ambients such as the background colour.
    template <class Page> Page* AddPage(const WCHAR* key, CItemPaneView* owner = nullptr)
    {
        auto* Made = new Page(owner, key);
        // The result is not a count: it is 1 for a second or third page too.
        EXPECT_EQ(m_sheet.AddPage(HtmlPageTemplate, key, Made), 1);
        // The new page is the last one, so its index is the count less one.
        m_sheet.SelectPage(m_sheet.GetCount() - 1, TRUE);
        return Made;
    }
    // Gives an empty pointer when the object isn't found or is no item, so callers assert on the
    // result before they use it.
    LvComPtr<IItemObj> ItemOf(const WCHAR* handle)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Out;
        LONG Status = -1;
        // As the property view hands its pages the item: with its properties.
        if (Object && SUCCEEDED(Object->QueryInterface(IID_IItemObj, Out.PutVoid()))) {
            EXPECT_EQ(Out->LVLoadProps(&Status), S_OK);
        }
        return Out;
    }
    static void SetProp(IItemObj* item, const WCHAR* name, const WCHAR* text)
    {
        LvVariant Name, Value;
        *Name.Get() = {};
        Name.Get()->vt = VT_BSTR;
        Name.Get()->bstrVal = SysAllocString(name);
        Value.Get()->vt = VT_BSTR;
        Value.Get()->bstrVal = SysAllocString(text);
        ASSERT_EQ(item->put_Prop(*Name.Get(), *Value.Get()), S_OK);
    }
    // The page pictured as tools/uishot renders it; what --lint says.
    std::string Picture(HTMLTabPage* page, const std::string& name)
    {
        // Looked up at run time in the loaded module, so the test needs no link to it and can
        // report that the export is absent.
        auto Write = (PlvBrowser_WriteSnapshotProc)(void*)GetProcAddress(GetModuleHandleW(u"ieframe.dll"),
                                                                         PLVBROWSER_WRITESNAPSHOT);
        if (Write == nullptr)
            return "no snapshot export";
        std::string Path = Root() + "/" + name;
        // Widens byte by byte, which is right for ASCII paths.
        std::u16string WidePath(Path.begin(), Path.end());
        if (Write(page->Browser(), WidePath.c_str(), 480, 320) != S_OK)
            return "no snapshot";
        int Status = -1;
        std::string Report = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Path}, &Status);
        // The report is dropped when the tool exits with 0, and a status still at -1 counts as a
        // failure.
        return Status == 0 ? "" : Report;
    }

    HWND m_view = NULL;
    MyTabSheet m_sheet;
};

TEST_F(HtmlPagesTest, APropertyHoldingAScriptShowsItAsTextAndTheContentMayRunNoScript)
{
    LvComPtr<IItemObj> Notes = ItemOf(u"File-20");
    ASSERT_TRUE(Notes);
    // Both values contain tags, but they are treated differently: the one with a script is escaped
    // and put into a pre element, while the one with only bold text is used as HTML unchanged.
    SetProp(Notes.Get(), u"abstract", u"<script>alert('x')</script> & more");
    SetProp(Notes.Get(), u"description", u"<b>bold</b> text");
    auto* Abstract = AddPage<HTMLTabPageLvProp>(u"abstract");
    ASSERT_EQ(Abstract->ShowItem(Notes.Get()), S_OK);
    EXPECT_EQ(PageBody(Abstract), "<pre>&lt;script&gt;alert('x')&lt;/script&gt; &amp; more</pre>");
    EXPECT_TRUE(Abstract->Flags() & HtmlWrittenByPage);
    EXPECT_NE(Abstract->BrowserWindow(), nullptr) << "active in place in a window of its own";
    EXPECT_EQ(Picture(Abstract, "abstract-page.html"), "");
    auto* Description = AddPage<HTMLTabPageLvProp>(u"description");
    ASSERT_EQ(Description->ShowItem(Notes.Get()), S_OK);
    EXPECT_EQ(PageBody(Description), "<b>bold</b> text") << "a property with tags is HTML";

    // What the page answers its browser: no script, no ActiveX control.
    DWORD Policy = URLPOLICY_ALLOW;
    for (DWORD Action : {(DWORD)URLACTION_SCRIPT_RUN, (DWORD)URLACTION_ACTIVEX_RUN}) {
        // For this call S_FALSE means that the action isn't simply allowed; the policy written to
        // the buffer says what applies.
        EXPECT_EQ(Abstract->ProcessUrlAction(u"http://x/", Action, (BYTE*)&Policy, sizeof Policy, NULL, 0, 0, 0),
                  S_FALSE);
        EXPECT_EQ(Policy, (DWORD)URLPOLICY_DISALLOW);
    }
    DISPPARAMS None = {};
    LvVariant Download;
    ASSERT_EQ(Abstract->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, Download.Put(),
                               NULL, NULL),
              S_OK);
    // Only these two flags are compared, so the page is free to set other download flags.
    EXPECT_EQ(Download.Get()->lVal & (DLCTL_NO_SCRIPTS | DLCTL_NO_RUNACTIVEXCTLS),
              DLCTL_NO_SCRIPTS | DLCTL_NO_RUNACTIVEXCTLS);

    // The other ambients are the owning view's.
    LvComPtr<OwnerView> Owner;
    Owner.Attach(new OwnerView);
    Owner->put_BackColor(0x112233);
    // This page is never shown an item: ambients are answered as soon as the page has its owner.
    auto* Owned = AddPage<HTMLTabPageLvProp>(u"summary", Owner.Get());
    LvVariant Back;
    ASSERT_EQ(Owned->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, Back.Put(), NULL, NULL),
              S_OK);
    EXPECT_EQ(Back.Get()->lVal, 0x112233);
    EXPECT_EQ(Abstract->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, Back.Put(), NULL,
                               NULL),
              DISP_E_MEMBERNOTFOUND)
        << "a page without its view";
    // Owner is released at the end of this test, before TearDown, so the page that refers to it
    // has to go now.
    m_sheet.RemoveAllPages(TRUE);
}

TEST_F(HtmlPagesTest, ALongTextInTextModeShowsItsStartAndTheNoteOfWhatIsLeft)
{
    LVClientRegistryKey Extensions(u"LvKvt\\ItemPane\\PropertiesBar\\FileExtensions");
    ASSERT_EQ(Extensions.Create(), ERROR_SUCCESS);
    // Selects text mode for .txt files and has to be set before ShowItem. SetDword takes the name
    // first and then the value, while SetString takes the value first.
    Extensions.SetDword(u"txt", 2);
    LvComPtr<IItemObj> Notes = ItemOf(u"File-20");
    ASSERT_TRUE(Notes);
    auto* Contents = AddPage<HTMLTabPageLvContents>(u"contents");
    ASSERT_EQ(Contents->ShowItem(Notes.Get()), S_OK);
    std::string Body = PageBody(Contents);
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the page.
    EXPECT_EQ(Body.rfind("<pre>line 0 of the long notes, ", 0), 0u) << Body.substr(0, 200);
    // Matched only up to its number, so the test doesn't depend on how much of the text the page
    // shows.
    EXPECT_NE(Body.find("(Trailling data of "), std::string::npos) << Body.substr(Body.size() - 200);
    EXPECT_EQ(Picture(Contents, "text-page.html"), "");
}

TEST_F(HtmlPagesTest, ALinkInLoadedContentOpensInTheUsersBrowserAndThePageStays)
{
    LvComPtr<IItemObj> Notes = ItemOf(u"File-20");
    ASSERT_TRUE(Notes);
    SetProp(Notes.Get(), u"description", u"see <a href=\"http://example.invalid/more\">more</a>");
    auto* Description = AddPage<HTMLTabPageLvProp>(u"description");
    ASSERT_EQ(Description->ShowItem(Notes.Get()), S_OK);
    // The content has to be complete before its elements are searched, or the link might not be
    // there yet.
    EXPECT_EQ(Description->State(), HtmlContentComplete);
    LvComPtr<IDispatch> Document;
    LvComPtr<IHTMLDocument2> Html;
    LvComPtr<IHTMLElementCollection> All;
    ASSERT_EQ(Description->Browser()->get_Document(Document.Put()), S_OK);
    ASSERT_EQ(Document->QueryInterface(IID_IHTMLDocument2, Html.PutVoid()), S_OK);
    ASSERT_EQ(Html->get_all(All.Put()), S_OK);
    LONG Count = 0;
    All->get_length(&Count);
    LvComPtr<IHTMLElement> Link;
    // Goes through the elements in document order and stops at the first link. HTML tag names are
    // reported in capitals, hence the comparison with "A". The second, empty variant leaves the
    // lookup to the index alone.
    for (LONG I = 0; I < Count && !Link; I++) {
        LvVariant Index, None;
        Index.Get()->vt = VT_I4;
        Index.Get()->lVal = I;
        LvComPtr<IDispatch> Element;
        LvComPtr<IHTMLElement> Candidate;
        LvBstr Tag;
        if (SUCCEEDED(All->item(*Index.Get(), *None.Get(), Element.Put())) && Element &&
            SUCCEEDED(Element->QueryInterface(IID_IHTMLElement, Candidate.PutVoid())) &&
            SUCCEEDED(Candidate->get_tagName(Tag.Put())) && Tag.Get() != NULL &&
            std::u16string(Tag.Get()) == u"A")
            Link = Candidate;
    }
    ASSERT_TRUE(Link);
    ASSERT_EQ(Link->click(), S_OK);
    // Launches are recorded by the test shell, so the link can be checked from the record.
    std::vector<std::string> Runs = ShellTest_Executions();
    ASSERT_FALSE(Runs.empty());
    // A record holds the verb, the target and further fields, separated by tabs. Only the first
    // two are compared.
    EXPECT_EQ(Runs.back().rfind("open\thttp://example.invalid/more\t", 0), 0u) << Runs.back();
    EXPECT_EQ(PageBody(Description), "see <a href=\"http://example.invalid/more\">more</a>") << "the page stays";
}

TEST_F(HtmlPagesTest, AMailMessageIsLaidOutThroughItsFormattingFileWithItsValuesEscaped)
{
    LvComPtr<IItemObj> Mail = ItemOf(u"MailMessage-23");
    ASSERT_TRUE(Mail);
    LvBstr TypeId;
    ASSERT_EQ(Mail->get_typeId(TypeId.Put()), S_OK);
    // The type ID becomes the name of the formatting file below, so it has to be a name without
    // any path in it.
    ASSERT_TRUE(IsPlainFileName(TypeId.Get()));
    std::filesystem::create_directories(Root() + "/C/Data");
    std::u16string Type(TypeId.Get());
    // A name between double underscores marks where that property's value goes. The file is closed
    // at the end of this statement, before ShowItem needs it.
    std::ofstream(Root() + "/C/Data/" + std::string(Type.begin(), Type.end()) + ".htm")
        << "<h1>__subject__</h1><p>__from__</p>";
    LVClientRegistryKey Location(u"Location");
    ASSERT_EQ(Location.Create(), ERROR_SUCCESS);
    Location.SetString(u"C:\\Data", u"Data.LVClient");
    LVClientRegistryKey Shown(u"LvKvt\\ItemPane\\ShownItemProps");
    ASSERT_EQ(Shown.Create(), ERROR_SUCCESS);
    // The value is the list of properties, and its name is the item's type ID, so each type has a
    // list of its own.
    Shown.SetString(u"subject, from", TypeId.Get());
    SetProp(Mail.Get(), u"subject", u"<script>x</script> & budget");
    SetProp(Mail.Get(), u"from", u"Alice");
    auto* Contents = AddPage<HTMLTabPageLvContents>(u"contents");
    ASSERT_EQ(Contents->ShowItem(Mail.Get()), S_OK);
    // Escaping applies to the inserted values only: the h1 and p tags of the formatting file
    // remain markup, while the script in the subject becomes text.
    EXPECT_EQ(PageBody(Contents), "<h1>&lt;script&gt;x&lt;/script&gt; &amp; budget</h1><p>Alice</p>");
    EXPECT_EQ(Picture(Contents, "mail-page.html"), "");
}

TEST_F(HtmlPagesTest, StartEditingTypingAndCancelRestoreThePageAndSaveChangesKeepsIt)
{
    LVClientRegistryKey Bar(u"LvKvt\\ItemPane\\PropertiesBar");
    ASSERT_EQ(Bar.Create(), ERROR_SUCCESS);
    // Lists the properties that may be edited, separated by semicolons. It has to be written
    // before ShowItem, after which the page is expected to carry HtmlEditable.
    Bar.SetString(u"summary; description", u"EditableProps");
    LvComPtr<IItemObj> Notes = ItemOf(u"File-20");
    ASSERT_TRUE(Notes);
    SetProp(Notes.Get(), u"description", u"<p>first</p>");
    auto* Description = AddPage<HTMLTabPageLvProp>(u"description");
    ASSERT_EQ(Description->ShowItem(Notes.Get()), S_OK);
    ASSERT_TRUE(Description->Flags() & HtmlEditable);
    // Replaces the body through the document itself, not through key messages, so this test covers
    // only how edits are kept or dropped. A failed ASSERT in here leaves the lambda, not the test.
    auto Type = [&](const WCHAR* html) {
        LvComPtr<IDispatch> Document;
        LvComPtr<IHTMLDocument2> Html;
        LvComPtr<IHTMLElement> Body;
        ASSERT_EQ(Description->Browser()->get_Document(Document.Put()), S_OK);
        ASSERT_EQ(Document->QueryInterface(IID_IHTMLDocument2, Html.PutVoid()), S_OK);
        ASSERT_EQ(Html->get_body(Body.Put()), S_OK);
        LvBstr Text(html);
        ASSERT_EQ(Body->put_innerHTML(Text.Get()), S_OK);
    };
    // The choice is set up first because the menu is shown and answered within ShowContextMenu.
    // S_OK means that the page has handled the menu itself.
    auto Choose = [&](const WCHAR* item) {
        Win32Test_ChooseMenuItem(item);
        POINT At = {20, 20};
        EXPECT_EQ(Description->ShowContextMenu(0, &At, NULL, NULL), S_OK);
    };
    DISPPARAMS None = {};
    LvVariant Mode;
    Choose(u"Modify\\Start editing");
    EXPECT_TRUE(Description->Flags() & HtmlEditMode);
    Description->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, Mode.Put(), NULL, NULL);
    EXPECT_EQ(Mode.Get()->boolVal, VARIANT_FALSE) << "the document is edited, not used";
    Type(u"<p>typed</p>");
    Choose(u"Modify\\Cancel");
    EXPECT_FALSE(Description->Flags() & HtmlEditMode);
    // Cancel brings back the HTML from before editing started, not an empty page.
    EXPECT_EQ(PageBody(Description), "<p>first</p>");

    // The same edit again, this time saved. The page has no owner, so this shows that the page
    // itself keeps the text.
    Choose(u"Modify\\Start editing");
    Type(u"<p>typed</p>");
    Choose(u"Modify\\Save changes");
    EXPECT_FALSE(Description->Flags() & HtmlEditMode);
    EXPECT_EQ(PageBody(Description), "<p>typed</p>");
    std::vector<std::string> Menus = Win32Test_MenusShown();
    ASSERT_FALSE(Menus.empty());
    // The first menu was opened before editing began, so its Start editing entry is the one to
    // look at. The ampersand marks the access key and isn't part of the name that Choose uses.
    EXPECT_NE(Menus.front().find("\"&Start editing\" 35732\n"), std::string::npos) << Menus.front();

    // Over a link the browser's own menu is used.
    LvComPtr<IDispatch> Document;
    LvComPtr<IHTMLDocument2> Html;
    LvComPtr<IHTMLElement> Element;
    LvBstr Tag(u"a");
    ASSERT_EQ(Description->Browser()->get_Document(Document.Put()), S_OK);
    ASSERT_EQ(Document->QueryInterface(IID_IHTMLDocument2, Html.PutVoid()), S_OK);
    ASSERT_EQ(Html->createElement(Tag.Get(), Element.Put()), S_OK);
    POINT At = {5, 5};
    // Counted before the call, since the list also holds the menus chosen earlier. S_FALSE leaves
    // the menu to the browser, and an unchanged count shows that the page opened none.
    size_t Shown = Win32Test_MenusShown().size();
    EXPECT_EQ(Description->ShowContextMenu(0, &At, NULL, Element.Get()), S_FALSE);
    EXPECT_EQ(Win32Test_MenusShown().size(), Shown);
}

TEST_F(HtmlPagesTest, TypedTextTakesTheMenusFormatsAndTheSavedEditGoesToTheOwner)
{
    LVClientRegistryKey Bar(u"LvKvt\\ItemPane\\PropertiesBar");
    ASSERT_EQ(Bar.Create(), ERROR_SUCCESS);
    // Has to be in place before ShowItem, or Start editing would not be offered for this property.
    Bar.SetString(u"description", u"EditableProps");
    LvComPtr<IItemObj> Notes = ItemOf(u"File-20");
    ASSERT_TRUE(Notes);
    SetProp(Notes.Get(), u"description", u"<p>Notes:</p>");
    LvComPtr<OwnerView> Owner;
    Owner.Attach(new OwnerView);
    auto* Page = AddPage<HTMLTabPageLvProp>(u"description", Owner.Get());
    ASSERT_EQ(Page->ShowItem(Notes.Get()), S_OK);
    auto Choose = [&](const WCHAR* item) {
        Win32Test_ChooseMenuItem(item);
        POINT At = {20, 20};
        EXPECT_EQ(Page->ShowContextMenu(0, &At, NULL, NULL), S_OK);
    };
    // What the user types arrives at the browser's window.
    auto Type = [&](const std::u16string& text) {
        for (char16_t C : text)
            SendMessageW(Page->BrowserWindow(), WM_CHAR, C, 0);
    };
    // Extends the selection to the left of the caret, one character for each key press. The high
    // bit 0x80 marks Shift as held down. It is cleared afterwards so that later keys such as End
    // move the caret instead of selecting.
    auto Select = [&](int characters) {
        BYTE Keys[256] = {};
        Keys[VK_SHIFT] = 0x80;
        SetKeyboardState(Keys);
        for (int i = 0; i < characters; i++)
            SendMessageW(Page->BrowserWindow(), WM_KEYDOWN, VK_LEFT, 0);
        Keys[VK_SHIFT] = 0;
        SetKeyboardState(Keys);
    };
    auto End = [&] { SendMessageW(Page->BrowserWindow(), WM_KEYDOWN, VK_END, 0); };

    // What the document says of its commands, outside editing and in it.
    auto Status = [&] {
        LvComPtr<IDispatch> Document;
        LvComPtr<IOleCommandTarget> Commands;
        EXPECT_EQ(Page->Browser()->get_Document(Document.Put()), S_OK);
        EXPECT_EQ(Document->QueryInterface(IID_IOleCommandTarget, Commands.PutVoid()), S_OK);
        OLECMD Asked[] = {{IDM_BOLD, 0}, {IDM_PASTE, 0}, {IDM_COPY, 0}, {1, 0}};
        EXPECT_EQ(Commands->QueryStatus(&CGID_MSHTML, 4, Asked, NULL), S_OK);
        return std::vector<DWORD>{Asked[0].cmdf, Asked[1].cmdf, Asked[2].cmdf, Asked[3].cmdf};
    };
    // Before editing, the three known commands are supported but not enabled.
    EXPECT_EQ(Status(), (std::vector<DWORD>{OLECMDF_SUPPORTED, OLECMDF_SUPPORTED, OLECMDF_SUPPORTED, 0}));
    Type(u" plain");
    EXPECT_EQ(PageBody(Page), "<p>Notes:</p>") << "typing needs editing";
    Choose(u"Modify\\Start editing");
    ASSERT_TRUE(Page->Flags() & HtmlEditMode);
    // Paste waits for text on the clipboard, copy for a selection.
    EXPECT_EQ(Status(),
              (std::vector<DWORD>{OLECMDF_SUPPORTED | OLECMDF_ENABLED, OLECMDF_SUPPORTED, OLECMDF_SUPPORTED, 0}));
    Type(u" plain ");
    // Bold for the text typed next, up to the second Bold.
    Choose(u"Format\\Bold");
    Type(u"bold");
    Choose(u"Format\\Bold");
    Type(u" red");
    // A colour for the selection.
    Select(3);
    Choose(u"Format\\Color\\Red");
    // Drops the selection and puts the caret at the end, so Larger applies to the text typed next
    // and not to "red".
    End();
    Choose(u"Format\\Font\\Larger");
    Type(u"big");
    Select(3);
    Choose(u"Format\\Font\\Smaller");
    Choose(u"Format\\Italic");
    // The tags nest in the order of the choices: "big" is typed at size 4 inside the red text,
    // then selected and set back to size 3 by an inner font element, and finally made italic. The
    // outer elements stay as they are.
    EXPECT_EQ(PageBody(Page), "<p>Notes: plain <b>bold</b> <font color=\"red\">red<font size=\"4\"><font size=\"3\">"
                            "<i>big</i></font></font></font></p>");
    std::vector<std::string> Menus = Win32Test_MenusShown();
    ASSERT_FALSE(Menus.empty());
    // The last menu was opened for Italic, when nothing had been cut yet.
    EXPECT_NE(Menus.back().find("\"&Paste\" 35751 disabled"), std::string::npos) << "nothing to paste yet\n"
                                                                                     << Menus.back();

    // Cut, then paste twice at the start of the line.
    Choose(u"Edit\\Cut");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    SendMessageW(Page->BrowserWindow(), WM_KEYDOWN, VK_HOME, 0);
    Choose(u"Edit\\Paste");
    Choose(u"Edit\\Paste");
    EXPECT_EQ(PageBody(Page), "<p>Notes: plain <b>bold</b> <font color=\"red\">red<font size=\"4\"><font size=\"3\">"
                            "<i>bigbig</i></font></font></font></p>");
    // A link to the address the user gives, the address its text.
    End();
    // The answers to the dialog have to be ready before the menu choice that opens it, because the
    // dialog runs within that choice.
    Win32Test_Play(
        [](Win32TestDialog& D) {
            D.Type(IDC_HYPERLINK_URL, u"http://example.test/a?b=1&c=2");
            D.Press(IDOK);
        },
        u"Hyperlink");
    Choose(u"Format\\Insert hyperlink...");
    std::string Edited = PageBody(Page);
    // The ampersand in the address is written as &amp; both in the link's target and in its text.
    // The link stands inside the italic element, where the caret was.
    EXPECT_NE(Edited.find("<i>bigbig<a href=\"http://example.test/a?b=1&amp;c=2\">http://example.test/a?b=1&amp;c=2</a>"
                          "</i>"),
              std::string::npos)
        << Edited;

    // Saved: the page keeps the edit and its owner gets the page's HTML.
    Choose(u"Modify\\Save changes");
    EXPECT_FALSE(Page->Flags() & HtmlEditMode);
    EXPECT_EQ(PageBody(Page), Edited);
    ASSERT_EQ(Owner->Saved.size(), 1u);
    EXPECT_EQ(Owner->Saved[0].first, u"description");
    // The owner gets a whole document, so the edited text is looked for between its body tags.
    EXPECT_NE(Owner->Saved[0].second.find("<body>" + Edited + "</body>"), std::string::npos) << Owner->Saved[0].second;
    // Outside editing the commands are refused and typing does nothing.
    EXPECT_EQ(Page->ExecCommand(IDM_BOLD), OLECMDERR_E_DISABLED);
    Type(u"more");
    EXPECT_EQ(PageBody(Page), Edited);
    // The page goes before its owner.
    m_sheet.RemoveAllPages(TRUE);
}

TEST(HtmlPageListsTest, ListEntriesAndFileNamesAreJudgedAsThePagesNeedThem)
{
    const struct {
        const WCHAR* List;
        const WCHAR* Value;
        bool Matches;
    } Lists[] = {
        {u"image *", u"IMAGE gif", true},   {u"image *", u"image/gif", false}, {u"text/plain;  application/pdf", u"application/pdf", true},
        {u"Text/Plain", u"text/plain", false}, {u"", u"x", false},
    };
    for (const auto& L : Lists)
        EXPECT_EQ(ListMatches(L.List, L.Value), L.Matches) << std::string(L.Value, L.Value + std::char_traits<char16_t>::length(L.Value));
    for (const WCHAR* Name : {u"MailMessage", u"Custom_Mail-2"})
        EXPECT_TRUE(IsPlainFileName(Name));
    // Names that are empty, consist of dots alone or contain a separator or a colon are refused,
    // since they could lead out of the folder that a page joins them to.
    for (const WCHAR* Name : {u"", u".", u"..", u"..\\x", u"a/b", u"C:x"})
        EXPECT_FALSE(IsPlainFileName(Name));
}

}  // namespace
