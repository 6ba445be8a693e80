// The property view hosted in a container's window on alice's logged-on
// map, bound to a folder of the client namespace: its tabs follow the
// folder class's ShownProps, titled by the class schema's labels; a
// document's links are listed on a Links tab that goes and comes back with
// the items shown, and a double click browses the link through the
// namespace folder; the remembered page is chosen by name; an edited
// summary with non-ASCII text reaches the server intact, the hierarchy
// cache and the change notifier, and a save the server refuses is shown
// and leaves the page editing.
#include "propsctrl/tests/propsserver.h"

#include "views/htmltabpage.h"
#include "views/linkspage.h"
#include "views/propertyview.h"
#include "views/tests/viewhost.h"

#include "tests/tools/kvtfolderdouble.h"

#include "hstash.h"
#include "itempane.h"

#include "shell/shellfolder.h"

#include <fstream>

namespace {

constexpr int TabsId = 7000;
constexpr LONG FolderType = 2, FolderHandle = 10;

KvtBytes PlainId(const char* name)
{
    KvtBytes Id(4 + strlen(name), 0);
    Id[0] = (BYTE)Id.size();
    memcpy(Id.data() + 4, name, strlen(name));
    return Id;
}

class PropertyViewTest : public PropsServerTest {
protected:
    std::string Seed() override { return PlvTest_SourceDir() + "/tests/server/samples/propview.json"; }

    std::vector<std::string> MoreModules() override { return {"ieframe.dll", "HSTASH.dll", "ItemPane.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        LVClientRegistryKey Shown(u"LvKvt\\ItemPane\\ShownProps");
        ASSERT_EQ(Shown.Create(), ERROR_SUCCESS);
        // "abstract" comes before the Links tab, as in the defaults.
        Shown.SetString(u"summary, keywords,description,abstract", u"Collection");
        LVClientRegistryKey Bar(u"LvKvt\\ItemPane\\PropertiesBar");
        ASSERT_EQ(Bar.Create(), ERROR_SUCCESS);
        Bar.SetString(u"summary", u"EditableProps");
        // The client namespace on the desktop: its folder of the map's
        // Projects collection, whose menu takes the link commands.
        Namespace.FolderType = FolderType;
        Namespace.FolderHandle = FolderHandle;
        Namespace.ObjectList = PlainId("link");
        Desktop.Children = {{PlainId("Documents"), &Documents}, {PlainId("{lumavault}"), &Namespace}};
        ShellTest_SetDesktopFolder(&Desktop);
        m_host.Attach(new HostTexts);
        m_window = ViewTest_HostWindow(u"Property view host", 640, 360);
        ASSERT_NE(m_window, nullptr);
        HostView();
    }
    void TearDown() override
    {
        CloseView();
        // A shown document's links hold it: the container takes them over
        // so that the item and its links can go.
        for (LvComPtr<IItemObj>& Shown : m_shown) {
            LvComPtr<IDispatch> Links;
            Shown->EnumObjects(0x1000 | 0x4000000, Links.Put());
        }
        m_shown.clear();
        if (m_window != NULL)
            DestroyWindow(m_window);
        ShellTest_SetDesktopFolder(NULL);
        PropsServerTest::TearDown();
    }
    // A new view in the container's window: the map and the namespace
    // folder given before it is activated, as a container does.
    void HostView()
    {
        m_site = new ViewSite(CLSID_LvItemPropertyView, m_host.Get(), [this](IOleControl* Control) {
            LvComPtr<ILvItemPropertyView> View;
            ASSERT_EQ(Control->QueryInterface(IID_ILvItemPropertyView, View.PutVoid()), S_OK);
            LvComPtr<IDispatch> Server;
            m_server->QueryInterface(IID_IDispatch, Server.PutVoid());
            ASSERT_EQ(View->put_Server(Server.Get()), S_OK);
            VARIANT Folder;
            VariantInit(&Folder);
            Folder.vt = VT_UNKNOWN;
            Folder.punkVal = static_cast<IShellFolder*>(&Namespace);
            ASSERT_EQ(View->put_Folder(Folder), S_OK);
        });
        ASSERT_EQ(m_site->Create(m_window, {0, 0, 640, 360}), S_OK);
        ASSERT_EQ(m_site->Control()->QueryInterface(IID_ILvItemPropertyView, m_view.PutVoid()), S_OK);
    }
    void CloseView()
    {
        m_view.Reset();
        ViewTest_CloseSite(m_site);
    }
    CPropertyView* View() const { return static_cast<CPropertyView*>(m_view.Get()); }

    // The item bound once the container loaded it, and its load ended.
    void Show(const WCHAR* handle)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Loaded;
        ASSERT_EQ(Object->QueryInterface(IID_IItemObj, Loaded.PutVoid()), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Loaded->LVLoadProps(&Status), S_OK);
        m_shown.push_back(Loaded);
        size_t Heard = m_host->Texts.size();
        ASSERT_EQ(m_view->put_ItemObject(Object.Get()), S_OK);
        // The loaded item's summary line comes last.
        EXPECT_TRUE(ViewTest_WaitFor([&] {
            return m_host->Texts.size() > Heard + 1 && m_host->Texts.back().rfind(u"Summary: ", 0) == 0;
        }));
    }
    std::vector<std::u16string> Tabs() const { return Win32TestDialog(m_window).Items(TabsId); }
    HTMLTabPage* Page(int index) const { return dynamic_cast<HTMLTabPage*>(View()->GetPage(index)); }
    // The user's edit of the summary page: the last characters erased and
    // others typed ("Grüezi" replaced by "Grüße"), then Save changes from
    // the page's menu.
    void EditSummary(HTMLTabPage* page, int erased = 3, const std::u16string& typed = u"ße",
                     const std::string& body = "<p>Grüße</p>")
    {
        auto Choose = [&](const WCHAR* item) {
            Win32Test_ChooseMenuItem(item);
            POINT At = {20, 20};
            EXPECT_EQ(page->ShowContextMenu(0, &At, NULL, NULL), S_OK);
        };
        Choose(u"Modify\\Start editing");
        ASSERT_TRUE(page->Flags() & HtmlEditMode);
        SendMessageW(page->BrowserWindow(), WM_KEYDOWN, VK_END, 0);
        for (int i = 0; i < erased; i++)
            SendMessageW(page->BrowserWindow(), WM_CHAR, u'\b', 0);
        for (char16_t C : typed)
            SendMessageW(page->BrowserWindow(), WM_CHAR, C, 0);
        ASSERT_EQ(PageBody(page), body);
        Choose(u"Modify\\Save changes");
    }
    // The summary as a fresh item of the map reads it from the server.
    std::u16string ServerSummary(const WCHAR* handle)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Fresh;
        LvBstr Summary;
        LONG Status = -1;
        if (!Object || FAILED(Object->QueryInterface(IID_IItemObj, Fresh.PutVoid())) ||
            FAILED(Fresh->LVLoadProps(&Status)) || FAILED(Fresh->get_Summary(Summary.Put())))
            return u"(none)";
        return Summary.Get() != NULL ? Summary.Get() : u"";
    }

    // The change notifier's lines of the property view's notices (flags 16).
    std::vector<std::string> Notices()
    {
        std::vector<std::string> Lines;
        std::ifstream Log(Root() + "/C/IpcChangeNotifier.log");
        for (std::string Line; std::getline(Log, Line);)
            if (Line.rfind("00000010 ", 0) == 0)
                Lines.push_back(Line.substr(0, Line.find('\r')));
        return Lines;
    }

    KvtFolderDouble Desktop, Documents, Namespace{true};
    LvComPtr<HostTexts> m_host;
    HWND m_window = NULL;
    ViewSite* m_site = nullptr;
    LvComPtr<ILvItemPropertyView> m_view;
    std::vector<LvComPtr<IItemObj>> m_shown;
};

TEST_F(PropertyViewTest, TheTabsFollowShownPropsAndTheLinksTabListsTheLinksAndComesBack)
{
    EXPECT_EQ(View()->FolderType(), (DWORD)FolderType);
    EXPECT_EQ(View()->FolderHandle(), (DWORD)FolderHandle);
    // Labels of the class schema; a name no class has is capitalised.
    EXPECT_EQ(Tabs(), (std::vector<std::u16string>{u"Short summary", u"Key words", u"Description", u"Abstract"}));
    Show(u"File-20");
    ASSERT_EQ(Tabs(), (std::vector<std::u16string>{u"Short summary", u"Key words", u"Description", u"Abstract",
                                                   u"Links"}));
    EXPECT_EQ(m_host->Texts.back(), u"Summary: <p>Grüezi</p>");
    EXPECT_EQ(PageBody(Page(1)), "<pre>bridge, survey</pre>");

    Win32TestDialog D(m_window);
    D.Choose(TabsId, u"Links");
    auto* Links = dynamic_cast<PVListViewTabPage*>(View()->GetPage(4));
    ASSERT_NE(Links, nullptr);
    ASSERT_TRUE(ViewTest_WaitFor([&] { return D.Rows(LinksListId).size() == 2; })) << D.Dump();
    std::vector<std::vector<std::u16string>> Rows = D.Rows(LinksListId);
    std::sort(Rows.begin(), Rows.end(), [](const auto& A, const auto& B) { return A[4] < B[4]; });
    EXPECT_EQ(Rows[0][1], u"OLE link");
    EXPECT_EQ(Rows[0][4], u"File-21");
    EXPECT_EQ(Rows[0][5], u"Chart.xls");
    EXPECT_EQ(Rows[1][1], u"Hyperlink");
    EXPECT_EQ(Rows[1][4], u"File-22");
    EXPECT_EQ(D.Columns(LinksListId).size(), 6u) << "no link path column by default";
    EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/propertyview.html"), "");

    // A double click browses the row's item through the namespace folder.
    int Row = D.Rows(LinksListId)[0][4] == u"File-21" ? 0 : 1;
    D.ClickCell(LinksListId, Row, 0, true);
    ASSERT_EQ(Namespace.Commands.size(), 1u);
    EXPECT_EQ(Namespace.Commands[0].Command, (UINT)KvtCommandBrowse);
    EXPECT_EQ(Namespace.Commands[0].InfoSize, sizeof(CMINVOKECOMMANDINFO));
    ASSERT_EQ(Namespace.ObjectQueries.size(), 1u);
    EXPECT_EQ(Namespace.ObjectQueries[0].Type, 3);
    EXPECT_EQ(Namespace.ObjectQueries[0].Handle, 21u);
    EXPECT_NE(Namespace.ObjectQueries[0].Server, nullptr);
    // The link's menu, Delete greyed: Print goes to the folder; with no row
    // selected there is no menu.
    HWND Control = GetParent(D.Control(TabsId));
    Win32Test_ChooseMenuItem(u"Print");
    SendMessageW(Control, WM_CONTEXTMENU, (WPARAM)Control, MAKELPARAM(20, 40));
    ASSERT_EQ(Namespace.Commands.size(), 2u);
    EXPECT_EQ(Namespace.Commands[1].Command, (UINT)KvtCommandPrint);
    std::vector<std::string> Menus = Win32Test_MenusShown();
    ASSERT_FALSE(Menus.empty());
    EXPECT_NE(Menus.back().find("\"&Delete\" 35761 disabled"), std::string::npos) << Menus.back();
    LVITEMW None = {};
    None.stateMask = LVIS_SELECTED;
    SendMessageW(D.Control(LinksListId), LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&None);
    SendMessageW(Control, WM_CONTEXTMENU, (WPARAM)Control, MAKELPARAM(20, 40));
    EXPECT_EQ(Win32Test_MenusShown().size(), Menus.size()) << "no menu without a selected link";
    EXPECT_EQ(Namespace.Commands.size(), 2u);

    // Without links the tab goes, and comes back with the next item that has them.
    Show(u"File-23");
    EXPECT_EQ(Tabs(), (std::vector<std::u16string>{u"Short summary", u"Key words", u"Description", u"Abstract"}));
    EXPECT_EQ(D.Selected(TabsId), 0);
    Show(u"File-20");
    EXPECT_EQ(Tabs(), (std::vector<std::u16string>{u"Short summary", u"Key words", u"Description", u"Abstract",
                                                   u"Links"}));

    // The page current when the view closes is the one the next view shows first.
    D.Choose(TabsId, u"Key words");
    CloseView();
    HostView();
    EXPECT_EQ(Win32TestDialog(m_window).Selected(TabsId), 1);
}

TEST_F(PropertyViewTest, NothingOrAListIsRefusedAndTheViewSaysWhy)
{
    EXPECT_EQ(m_view->put_ItemObject(NULL), E_INVALIDARG);
    EXPECT_EQ(m_host->Texts.back(), u"No item is selected.");
    EXPECT_EQ(View()->State(), 0);
    LvComPtr<IEnumObj> Three;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Three.PutVoid()), S_OK);
    LONG Result = 0;
    for (const WCHAR* Handle : {u"File-21", u"File-22", u"File-23"}) {
        LvComPtr<IDispatch> Object = Item(Handle);
        LvComPtr<IItemObj> Loaded;
        Object->QueryInterface(IID_IItemObj, Loaded.PutVoid());
        Loaded->LVLoadProps(&Result);
        Three->Attach(Object.Get(), &Result);
    }
    EXPECT_EQ(m_view->put_ItemObject(Three.Get()), E_NOTIMPL);
    EXPECT_EQ(View()->State(), 3);
    EXPECT_EQ(m_host->Texts.back(), u"Chart.xls, etc.: (Multiple items not supported)");
    EXPECT_FALSE(IsWindowVisible(Win32TestDialog(m_window).Control(TabsId)));
    VARIANT Dispatch;
    VariantInit(&Dispatch);
    Dispatch.vt = VT_DISPATCH;
    EXPECT_EQ(m_view->put_Folder(Dispatch), E_INVALIDARG);
}

TEST_F(PropertyViewTest, AnEditedSummaryReachesTheServerTheCacheAndTheNotifierIntact)
{
    Show(u"File-20");
    HTMLTabPage* Summary = Page(0);
    ASSERT_NE(Summary, nullptr);
    ASSERT_EQ(PageBody(Summary), "<p>Grüezi</p>");
    EditSummary(Summary);
    EXPECT_FALSE(Summary->Flags() & HtmlEditMode);
    EXPECT_EQ(StoredValue("File-20", "summary"), "Grüße");
    EXPECT_EQ(ServerSummary(u"File-20"), u"Grüße");
    // The view's own item has the value without a reload.
    LvComPtr<IDispatch> Bound;
    LvComPtr<IItemObj> BoundItem;
    LvBstr Value;
    ASSERT_EQ(m_view->get_ItemObject(Bound.Put()), S_OK);
    ASSERT_EQ(Bound->QueryInterface(IID_IItemObj, BoundItem.PutVoid()), S_OK);
    BoundItem->get_Summary(Value.Put());
    EXPECT_EQ(std::u16string(Value.Get() != NULL ? Value.Get() : u""), u"Grüße");

    // The cache's entry of the item holds it.
    LvComPtr<IHierarchyCache> Cache;
    ASSERT_EQ(CoCreateInstance(CLSID_CHierarchyCache, NULL, CLSCTX_INPROC_SERVER, IID_IHierarchyCache,
                               Cache.PutVoid()),
              S_OK);
    LvHierarchyCacheKey Key;
    ASSERT_EQ(BuildHierarchyCacheKey(&Key, 3, 20, m_server.Get()), S_OK);
    LvComPtr<IUnknown> Cached;
    ASSERT_EQ(Cache->GetChildren(&Key, 2, Cached.Put()), S_OK);
    LvComPtr<IItemObj> CachedItem;
    ASSERT_EQ(Cached->QueryInterface(IID_IItemObj, CachedItem.PutVoid()), S_OK);
    CachedItem->get_Summary(Value.Put());
    EXPECT_EQ(std::u16string(Value.Get() != NULL ? Value.Get() : u""), u"Grüße");

    // The change notifier hears of the item in the view's folder.
    std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
    EXPECT_EQ(Notices(), std::vector<std::string>{"00000010 65568 03000014 0 " + Address + "Collection-10"});
}

// A plain ASCII summary is shown by a page that declares no charset: what
// the user types into it still reaches the server as the characters typed.
TEST_F(PropertyViewTest, NonAsciiTypedIntoAnAsciiSummaryIsSavedAsTyped)
{
    Show(u"File-23");
    HTMLTabPage* Summary = Page(0);
    ASSERT_NE(Summary, nullptr);
    ASSERT_EQ(PageBody(Summary), "<pre>no links here</pre>");
    EditSummary(Summary, 4, u"Grüße", "<pre>no links Grüße</pre>");
    EXPECT_FALSE(Summary->Flags() & HtmlEditMode);
    EXPECT_EQ(StoredValue("File-23", "summary"), "<pre>no links Grüße</pre>");
    EXPECT_EQ(ServerSummary(u"File-23"), u"<pre>no links Grüße</pre>");
}

TEST_F(PropertyViewTest, ASaveTheServerRefusesIsShownAndThePageKeepsEditing)
{
    Show(u"File-20");
    HTMLTabPage* Summary = Page(0);
    ASSERT_NE(Summary, nullptr);
    FailNext("PROPPATCH", 500, 1);
    Win32Test_AnswerMessageBox(IDOK, u"could not be saved on the server");
    EditSummary(Summary);
    EXPECT_EQ(Win32Test_MessageBoxes().size(), 1u);
    EXPECT_TRUE(Summary->Flags() & HtmlEditMode);
    EXPECT_EQ(PageBody(Summary), "<p>Grüße</p>");
    EXPECT_TRUE(Notices().empty()) << "no change announced";
    // Saved again once the server takes it.
    Win32Test_ChooseMenuItem(u"Modify\\Save changes");
    POINT At = {20, 20};
    EXPECT_EQ(Summary->ShowContextMenu(0, &At, NULL, NULL), S_OK);
    EXPECT_FALSE(Summary->Flags() & HtmlEditMode);
    EXPECT_EQ(Proppatches("File-20"), 2u);
    EXPECT_EQ(Notices().size(), 1u);
    EXPECT_EQ(StoredValue("File-20", "summary"), "Grüße");
}

}  // namespace
