// The record view hosted in a window of a container, on alice's logged-on
// map of the emulated server: a document's records data fills the one row
// of its six columns once the load ends; nothing, a list of items and a
// folder of the wrong kind are refused with the panel saying why.
#include "propsctrl/tests/propsserver.h"

#include "views/recordview.h"
#include "views/tests/viewhost.h"

#include "itempane.h"

#include "views/viewtext.h"

#include <functional>

namespace {

class RecordViewTest : public PropsServerTest {
protected:
    std::string Seed() override { return PlvTest_SourceDir() + "/tests/server/samples/records.json"; }

    std::vector<std::string> MoreModules() override { return {"ItemPane.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        m_window = ViewTest_HostWindow(u"Records host", 820, 200);
        ASSERT_NE(m_window, nullptr);
        m_site = new ViewSite(CLSID_LvItemRecordView, nullptr);
        ASSERT_EQ(m_site->Create(m_window, {0, 0, 820, 200}), S_OK);
        ASSERT_EQ(m_site->Control()->QueryInterface(IID_ILvItemRecordView, m_view.PutVoid()), S_OK);
        LvComPtr<IDispatch> Server;
        m_server->QueryInterface(IID_IDispatch, Server.PutVoid());
        ASSERT_EQ(m_view->put_Server(Server.Get()), S_OK);
    }
    void TearDown() override
    {
        m_view.Reset();
        ViewTest_CloseSite(m_site);
        if (m_window != NULL)
            DestroyWindow(m_window);
        PropsServerTest::TearDown();
    }
    static bool WaitFor(const std::function<bool()>& done) { return ViewTest_WaitFor(done); }
    std::vector<std::vector<std::u16string>> Rows() const { return Win32TestDialog(m_window).Rows(RecordListId); }
    // The document as the container lists it: loaded, in its folder.
    LvComPtr<IDispatch> Document(const WCHAR* handle)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Loaded;
        EXPECT_EQ(Object->QueryInterface(IID_IItemObj, Loaded.PutVoid()), S_OK);
        LONG Status = -1;
        EXPECT_EQ(Loaded->LVLoadProps(&Status), S_OK);
        LvComPtr<IDispatch> Folder = Item(u"Collection-11");
        LvComPtr<IItemObj> LoadedFolder;
        EXPECT_EQ(Folder->QueryInterface(IID_IItemObj, LoadedFolder.PutVoid()), S_OK);
        EXPECT_EQ(LoadedFolder->LVLoadProps(&Status), S_OK);
        Loaded->put_ParentItemObject(Folder.Get());
        return Object;
    }
    // The panel's lines as the control window drew them.
    std::vector<std::u16string> Panel()
    {
        LONG Window = 0;
        m_view->get_Window(&Window);
        HWND Control = (HWND)(LONG_PTR)Window;
        InvalidateRect(Control, NULL, TRUE);
        UpdateWindow(Control);
        std::vector<std::u16string> Lines;
        for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(Control))
            Lines.push_back(Run.Text);
        return Lines;
    }

    HWND m_window = NULL;
    ViewSite* m_site = nullptr;
    LvComPtr<ILvItemRecordView> m_view;
};

TEST_F(RecordViewTest, ADocumentsRecordsDataFillsOneRowOfTheSixColumns)
{
    Win32TestDialog D(m_window);
    // Made while BorderVisible and BorderStyle were on: framed and sunken.
    EXPECT_NE(GetWindowLongW(D.Control(RecordListId), GWL_STYLE) & WS_BORDER, 0);
    EXPECT_EQ(GetWindowLongW(D.Control(RecordListId), GWL_EXSTYLE), 0x222);
    EXPECT_EQ(D.Columns(RecordListId), (std::vector<std::u16string>{u"Title", u"Parent", u"File Plan ID", u"Status",
                                                                     u"Start Date", u"Declared Date"}));
    LvBstr Caption;
    ASSERT_EQ(m_view->get_Caption(Caption.Put()), S_OK);
    EXPECT_EQ(std::u16string(Caption.Get()), u"Records");
    ASSERT_EQ(m_view->put_ItemObject(Document(u"File-20").Get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return !Rows().empty(); }));
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::u16string>>{
                          {u"Lease 2026.pdf", u"Contracts", u"FP-104.2", u"Declared", u"2026-01-05", u"2026-03-01"}}));
    EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/recordview.html"), "");

    // Another document: its own row, empty where it holds no records data.
    ASSERT_EQ(m_view->put_ItemObject(Document(u"File-21").Get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return !Rows().empty() && Rows()[0][0] == u"Draft terms.txt"; }));
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::u16string>>{{u"Draft terms.txt", u"Contracts", u"", u"", u"", u""}}));
}

TEST_F(RecordViewTest, NothingAListOrAWrongFolderIsRefusedWithThePanelSayingWhy)
{
    EXPECT_EQ(m_view->put_ItemObject(NULL), E_INVALIDARG);
    EXPECT_FALSE(Win32TestDialog(m_window).Visible(RecordListId));
    EXPECT_EQ(Panel(), std::vector<std::u16string>{u"No item is selected."});
    LvComPtr<IEnumObj> Two;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Two.PutVoid()), S_OK);
    LONG Result = 0;
    Two->Attach(Item(u"File-20").Get(), &Result);
    Two->Attach(Item(u"File-21").Get(), &Result);
    EXPECT_EQ(m_view->put_ItemObject(Two.Get()), E_FAIL);
    EXPECT_EQ(Panel(), std::vector<std::u16string>{u"Display of multiple items is not supported."});
    VARIANT Dispatch = {};
    Dispatch.vt = VT_DISPATCH;
    EXPECT_EQ(m_view->put_Folder(Dispatch), E_INVALIDARG);
    VARIANT Unknown = {};
    Unknown.vt = VT_UNKNOWN;
    Unknown.punkVal = Two.Get();
    EXPECT_EQ(m_view->put_Folder(Unknown), E_INVALIDARG) << "a list is no folder";
    // A right click shows no menu.
    LONG Window = 0;
    m_view->get_Window(&Window);
    SendMessageW((HWND)(LONG_PTR)Window, WM_CONTEXTMENU, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(Win32Test_MenusShown().empty());
}

}  // namespace
