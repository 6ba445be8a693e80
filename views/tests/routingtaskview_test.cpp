// The routing task view hosted in a window of a container, on alice's
// logged-on map of the emulated server: a document's tasks load into one
// page each; an answer typed and sent from a page reaches the server's
// task list, and its tab goes while the others still answer; more tasks
// than the sheet holds show the pages it takes and a note; each task type
// shows its own buttons; binding another item clears the old pages at
// once and the panel says why none is shown; a binding made before the
// window exists is listed once it does; the stock properties persist.
#include "propsctrl/tests/propsserver.h"

#include "views/routingtaskview.h"
#include "views/rtvtabpage.h"
#include "views/tests/viewhost.h"

#include "itempane.h"
#include "outside.h"

#include "com/comint.h"
#include "shell/shell.h"
#include "views/viewtext.h"

#include <functional>

namespace {

// The container's ISearchHost: how often a menu was said to open and close.
class MenuHost final : public Com_Object<MenuHost, Com_NoMembers<IDispatch>, IID_IDispatch> {
public:
    std::vector<bool> States;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 4112 || params == NULL || params->cArgs != 1 || params->rgvarg[0].vt != VT_BOOL)
            return DISP_E_MEMBERNOTFOUND;
        States.push_back(params->rgvarg[0].boolVal != VARIANT_FALSE);
        return S_OK;
    }
};

// The container's sink of the view's events.
class TaskEvents final
    : public Com_Object<TaskEvents, Com_NoMembers<IDispatch>, IID_IDispatch, DIID__IRoutingTaskViewEvents> {
public:
    std::vector<LONG> Loads;
    // Remaining page count and result word of each UpdateTask.
    std::vector<std::pair<LONG, LONG>> Updates;
    bool SawView = true;

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The arguments in reverse order: the view comes last.
        if (params == NULL || params->cArgs < 2)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& View = params->rgvarg[params->cArgs - 1];
        LvComPtr<IRoutingTaskView> Task;
        SawView = SawView && View.vt == VT_DISPATCH && View.pdispVal != NULL &&
                  SUCCEEDED(View.pdispVal->QueryInterface(IID_IRoutingTaskView, Task.PutVoid()));
        if (id == 1 && params->cArgs == 2)
            Loads.push_back(params->rgvarg[0].lVal);
        else if (id == 2 && params->cArgs == 3)
            Updates.push_back({params->rgvarg[1].lVal, params->rgvarg[0].lVal});
        else
            return DISP_E_MEMBERNOTFOUND;
        return S_OK;
    }
};

class RoutingTaskViewTest : public PropsServerTest {
protected:
    std::string Seed() override { return PlvTest_SourceDir() + "/tests/server/samples/routingview.json"; }

    std::vector<std::string> MoreModules() override { return {"ItemPane.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        m_host.Attach(new MenuHost);
        m_events.Attach(new TaskEvents);
        m_window = ViewTest_HostWindow(u"Routing host", 900, 320);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        CloseView();
        if (m_window != NULL)
            DestroyWindow(m_window);
        PropsServerTest::TearDown();
    }
    // The view in the container's window, bound to the map (and to the
    // item before its window exists when one is given).
    void HostView(IDispatch* early = nullptr)
    {
        m_site = new ViewSite(CLSID_RoutingTaskView, m_host.Get(), [this, early](IOleControl* Control) {
            LvComPtr<IRoutingTaskView> View;
            ASSERT_EQ(Control->QueryInterface(IID_IRoutingTaskView, View.PutVoid()), S_OK);
            LvComPtr<IDispatch> Server;
            m_server->QueryInterface(IID_IDispatch, Server.PutVoid());
            ASSERT_EQ(View->put_Server(Server.Get()), S_OK);
            if (early != nullptr) {
                ASSERT_EQ(View->put_ItemObject(early), S_OK);
            }
        });
        ASSERT_EQ(m_site->Create(m_window, {0, 0, 900, 320}), S_OK);
        ASSERT_EQ(m_site->Control()->QueryInterface(IID_IRoutingTaskView, m_view.PutVoid()), S_OK);
        LvComPtr<IConnectionPointContainer> Points;
        ASSERT_EQ(m_view->QueryInterface(IID_IConnectionPointContainer, Points.PutVoid()), S_OK);
        ASSERT_EQ(Points->FindConnectionPoint(DIID__IRoutingTaskViewEvents, m_point.Put()), S_OK);
        ASSERT_EQ(m_point->Advise(m_events.Get(), &m_cookie), S_OK);
    }
    void CloseView()
    {
        if (m_point)
            m_point->Unadvise(m_cookie);
        m_point.Reset();
        m_view.Reset();
        ViewTest_CloseSite(m_site);
    }
    // The document bound; its tasks loaded by the worker.
    void Show(const WCHAR* handle)
    {
        size_t Loads = m_events->Loads.size();
        ASSERT_EQ(m_view->put_ItemObject(Item(handle).Get()), S_OK);
        ASSERT_TRUE(WaitFor([&] { return m_events->Loads.size() > Loads; })) << "no LoadTask";
        EXPECT_EQ(m_events->Loads.back(), 0);
    }
    static bool WaitFor(const std::function<bool()>& done) { return ViewTest_WaitFor(done); }
    HWND ControlWindow() const
    {
        LONG Window = 0;
        m_view->get_HWND(&Window);
        return (HWND)(LONG_PTR)Window;
    }
    std::vector<std::u16string> Tabs() const { return Win32TestDialog(m_window).Items(RoutingTabControlId); }
    // The current page's dialog.
    Win32TestDialog CurrentPage() const
    {
        HWND Tabs = Win32TestDialog(m_window).Control(RoutingTabControlId);
        for (HWND Page = GetWindow(Tabs, GW_CHILD); Page != NULL; Page = GetWindow(Page, GW_HWNDNEXT))
            if (IsWindowVisible(Page))
                return Win32TestDialog(Page);
        return Win32TestDialog(NULL);
    }
    // The panel's lines as the control window drew them.
    std::vector<std::u16string> Panel()
    {
        HWND Control = ControlWindow();
        InvalidateRect(Control, NULL, TRUE);
        UpdateWindow(Control);
        std::vector<std::u16string> Lines;
        for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(Control))
            Lines.push_back(Run.Text);
        return Lines;
    }
    // A field of the server's record of the task.
    std::string StoredTask(const std::string& taskid, const std::string& field)
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c",
             "import json,sys; t=[t for t in json.load(open(sys.argv[1]+'/repository.json'))['tasks'] "
             "if t['taskid']==sys.argv[2]][0]; print(t[sys.argv[3]])",
             Root() + "/repository", taskid, field},
            &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out.substr(0, Out.find('\n'));
    }
    // Presses a button of the current page and answers the box that follows.
    void Answer(int button, const WCHAR* box)
    {
        size_t Updates = m_events->Updates.size();
        Win32Test_AnswerMessageBox(IDOK, box);
        CurrentPage().Press(button);
        ASSERT_TRUE(WaitFor([&] { return m_events->Updates.size() > Updates; })) << "no UpdateTask";
    }

    LvComPtr<MenuHost> m_host;
    LvComPtr<TaskEvents> m_events;
    HWND m_window = NULL;
    ViewSite* m_site = nullptr;
    LvComPtr<IRoutingTaskView> m_view;
    LvComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

TEST_F(RoutingTaskViewTest, AnAnswerFromAPageReachesTheServerAndItsTabGoesWhileTheOtherStillAnswers)
{
    HostView();
    Show(u"File-20");
    EXPECT_EQ(Tabs(), (std::vector<std::u16string>{u"Approve the plan", u"Review the plan with the design"}));
    Win32TestDialog First = CurrentPage();
    ASSERT_NE(First.Window(), nullptr);
    EXPECT_EQ(First.Text(RTVNarrative), u"Bob Baker has requested that you approve or disapprove this document.");
    EXPECT_EQ(First.Text(RTVDescription), u"The survey dates are final.");
    EXPECT_EQ(First.Text(RTVAffirm), u"Approved");
    EXPECT_EQ(First.Text(RTVNegate), u"Disapproved");
    EXPECT_FALSE(First.Visible(RTVDocList)) << "the task names no other document";
    // Due in 2020: overdue, the line painted red.
    std::u16string Due = First.Text(RTVTaskDue);
    EXPECT_EQ(Due.rfind(u"This request is overdue by ", 0), 0u) << (const char*)WString(Due.c_str()).GetNarrow();
    HWND DueLine = First.Control(RTVTaskDue);
    InvalidateRect(DueLine, NULL, TRUE);
    UpdateWindow(DueLine);
    std::vector<GDITEST_TEXTRUN> Painted = GdiTest_WindowText(DueLine);
    ASSERT_EQ(Painted.size(), 1u);
    EXPECT_EQ(Painted[0].Color, RGB(255, 0, 0));
    EXPECT_EQ(Painted[0].Text, Due);
    EXPECT_EQ(PlvTest_PictureFaults(Win32TestDialog(m_window), Root() + "/routingtaskview.html"), "");

    First.Type(RTVComment, u"Dates checked, fine");
    Answer(RTVAffirm, u"Your routing action was successfully sent to Lumavault.");
    EXPECT_EQ(StoredTask("31", "open"), "False");
    EXPECT_EQ(StoredTask("31", "recipientstatus"), "Approved");
    EXPECT_EQ(StoredTask("31", "comment"), "Dates checked, fine");
    EXPECT_EQ(m_events->Updates.back(), (std::pair<LONG, LONG>{1, 0}));
    EXPECT_EQ(Tabs(), std::vector<std::u16string>{u"Review the plan with the design"});

    // The page left with its tab: the second task's page is current and answers.
    Win32TestDialog Second = CurrentPage();
    EXPECT_EQ(Second.Text(RTVAffirm), u"Reviewed");
    EXPECT_EQ(Second.Text(RTVDefer), u"Review Later");
    EXPECT_FALSE(Second.Visible(RTVNegate));
    EXPECT_TRUE(Second.Visible(RTVDocList));
    EXPECT_EQ(Second.Text(RTVTaskDue).rfind(u"This request is due in ", 0), 0u);
    // Its other document's properties page opens in the browser.
    Win32Test_ChooseMenuItem(u"Design.txt");
    Second.Press(RTVDocList);
    std::vector<std::string> Opened = ShellTest_Executions();
    ASSERT_FALSE(Opened.empty());
    EXPECT_NE(Opened.back().find("/Document-22"), std::string::npos) << Opened.back();
    Second.Type(RTVComment, u"Later, with the design");
    Answer(RTVDefer, u"Your routing action was successfully sent to Lumavault.");
    EXPECT_EQ(StoredTask("32", "open"), "True") << "answered later: the task stays";
    EXPECT_EQ(StoredTask("32", "comment"), "Later, with the design");
    EXPECT_EQ(StoredTask("32", "recipientstatus"), "");
    EXPECT_EQ(m_events->Updates.back(), (std::pair<LONG, LONG>{0, 0}));
    EXPECT_TRUE(Tabs().empty());
    EXPECT_TRUE(m_events->SawView);

    // A right click shows no menu; the container hears of one all the same.
    SendMessageW(ControlWindow(), WM_CONTEXTMENU, (WPARAM)ControlWindow(), MAKELPARAM(10, 10));
    EXPECT_EQ(m_host->States, (std::vector<bool>{true, false}));
}

TEST_F(RoutingTaskViewTest, SeventeenTasksShowSixteenPagesAndANote)
{
    HostView();
    Show(u"File-21");
    std::vector<std::u16string> Shown = Tabs();
    ASSERT_EQ(Shown.size(), 16u);
    EXPECT_EQ(Shown.front(), u"Budget line 1");
    EXPECT_EQ(Shown.back(), u"Budget line 16");
    Win32TestDialog View(m_window);
    EXPECT_TRUE(View.Visible(RoutingTabControlId));
    EXPECT_TRUE(View.Visible(RoutingNoteId));
    EXPECT_EQ(View.Text(RoutingNoteId), u"Routing tasks not shown: 1.");
    // The pages are laid out above the note.
    RECT Tab = {}, Note = {};
    GetWindowRect(View.Control(RoutingTabControlId), &Tab);
    GetWindowRect(View.Control(RoutingNoteId), &Note);
    EXPECT_LE(Tab.bottom, Note.top);
    Win32TestDialog Page = CurrentPage();
    ASSERT_NE(Page.Window(), nullptr);
    EXPECT_EQ(Page.Text(RTVAffirm), u"Approved");
    // The container makes the view smaller: the pages follow, their controls
    // laid out anew for the page's width.
    m_site->SetRects({0, 0, 500, 260});
    RECT Client = {}, Comment = {};
    GetClientRect(Page.Window(), &Client);
    EXPECT_LT(Client.right, 500);
    GetWindowRect(Page.Control(RTVComment), &Comment);
    MapWindowPoints(NULL, Page.Window(), (POINT*)&Comment, 2);
    EXPECT_EQ(Comment.left, Client.right / 2);
    EXPECT_EQ(Comment.right, Client.right - 4);
    GetWindowRect(View.Control(RoutingTabControlId), &Tab);
    GetWindowRect(View.Control(RoutingNoteId), &Note);
    EXPECT_LE(Tab.bottom, Note.top) << "the note stays under the tabs";
    EXPECT_EQ(Note.bottom - Tab.top, 260);
}

TEST_F(RoutingTaskViewTest, EachTaskTypeShowsItsButtons)
{
    HostView();
    Show(u"File-22");
    // An answer the server refuses: the user is told, the page and its tab
    // stay, the container hears a result that is not 0, and the server's
    // task is as it was.
    Win32TestDialog(m_window).Choose(RoutingTabControlId, u"Review the plan with the design");
    size_t Shown = Tabs().size();
    FailNext("PROPPATCH", 500, 1);
    CurrentPage().Type(RTVComment, u"Reviewed, both match");
    Answer(RTVAffirm, u"The server responded to your routing action with an unexpected error.");
    EXPECT_NE(m_events->Updates.back().second, 0);
    EXPECT_EQ(m_events->Updates.back().first, (LONG)Shown);
    EXPECT_EQ(Tabs().size(), Shown);
    EXPECT_EQ(StoredTask("32", "open"), "True");
    EXPECT_EQ(StoredTask("32", "comment"), "");
    EXPECT_EQ(StoredTask("32", "recipientstatus"), "");
    // An information task: Remove and Remove Later, no negative button, no due line.
    Win32TestDialog(m_window).Choose(RoutingTabControlId, u"Design noted");
    Win32TestDialog Information = CurrentPage();
    EXPECT_EQ(Information.Text(RTVNarrative),
              u"Bob Baker has brought to your attention the following information about this document.");
    EXPECT_EQ(Information.Text(RTVAffirm), u"Remove");
    EXPECT_EQ(Information.Text(RTVDefer), u"Remove Later");
    EXPECT_FALSE(Information.Visible(RTVNegate));
    EXPECT_FALSE(Information.Visible(RTVTaskDue));
    Answer(RTVAffirm, u"Your routing action was successfully sent to Lumavault.");
    EXPECT_EQ(StoredTask("33", "open"), "False");
    EXPECT_EQ(StoredTask("33", "recipientstatus"), "Acknowledged");

    // A due date too short to read is no due date.
    Show(u"File-24");
    Win32TestDialog Acknowledge = CurrentPage();
    EXPECT_EQ(Acknowledge.Text(RTVAffirm), u"Acknowledged");
    EXPECT_EQ(Acknowledge.Text(RTVDefer), u"Acknowledge Later");
    EXPECT_FALSE(Acknowledge.Visible(RTVNegate));
    EXPECT_EQ(Acknowledge.Text(RTVTaskDue), u"This request has no due date.");
}

TEST_F(RoutingTaskViewTest, BindingAnotherItemClearsThePagesAtOnceAndAStaleAnswerIsIgnored)
{
    HostView();
    Show(u"File-20");
    ASSERT_EQ(Tabs().size(), 2u);
    // As a container lists it: with its title.
    LvComPtr<IDispatch> Notes = Item(u"File-23");
    LvComPtr<IItemObj> Listed;
    ASSERT_EQ(Notes->QueryInterface(IID_IItemObj, Listed.PutVoid()), S_OK);
    LONG Status = -1;
    ASSERT_EQ(Listed->LVLoadProps(&Status), S_OK);
    ASSERT_EQ(m_view->put_ItemObject(Notes.Get()), S_OK);
    EXPECT_TRUE(Tabs().empty()) << "before the load completes";
    EXPECT_FALSE(Win32TestDialog(m_window).Visible(RoutingTabControlId));
    EXPECT_EQ(Panel(), (std::vector<std::u16string>{u"Retrieving workflow information...", u"Item: Notes.txt"}));
    size_t Loads = m_events->Loads.size();
    ASSERT_TRUE(WaitFor([&] { return m_events->Loads.size() > Loads; }));
    // The server has no task of hers on it.
    EXPECT_EQ(m_events->Loads.back(), RoutingNoTask);
    EXPECT_EQ(Panel(), (std::vector<std::u16string>{u"No routing task exists for the document.", u"Item: Notes.txt",
                                                    u"Error: NO_WORKFLOW_TASK_FOUND"}));
    // An answer of a task the view no longer lists changes nothing.
    PostMessageW(ControlWindow(), WM_ROUTINGTASK_ANSWERED, 0, (LPARAM)SysAllocString(u"31"));
    PumpMessages();
    EXPECT_TRUE(m_events->Updates.empty());
    EXPECT_EQ(m_view->put_ItemObject(NULL), E_INVALIDARG);
    LvComPtr<IDispatch> Item;
    EXPECT_EQ(m_view->get_ItemObject(Item.Put()), E_FAIL);
    EXPECT_EQ(Panel(), std::vector<std::u16string>{u"No item is selected."});
    // The stock booleans answer -1 for any value but 0.
    VARIANT_BOOL Enabled = 0;
    EXPECT_EQ(m_view->put_Enabled((VARIANT_BOOL)1), S_OK);
    EXPECT_EQ(m_view->get_Enabled(&Enabled), S_OK);
    EXPECT_EQ(Enabled, VARIANT_TRUE);
    EXPECT_EQ(m_view->get_Enabled(NULL), E_POINTER);
}

TEST_F(RoutingTaskViewTest, AnItemBoundBeforeTheWindowExistsIsListedOnceItDoes)
{
    LvComPtr<IDispatch> Document = Item(u"File-20");
    HostView(Document.Get());
    ASSERT_TRUE(WaitFor([&] { return !m_events->Loads.empty(); })) << "the load was replayed";
    EXPECT_EQ(m_events->Loads.back(), 0);
    EXPECT_EQ(Tabs().size(), 2u);
}


TEST_F(RoutingTaskViewTest, TheStockPropertiesAreSavedAndLoadedWithTheExtent)
{
    HostView();
    LvBstr Caption(u"Tasks"), Text(u"Open items");
    ASSERT_EQ(m_view->put_Caption(Caption.Get()), S_OK);
    ASSERT_EQ(m_view->put_Text(Text.Get()), S_OK);
    ASSERT_EQ(m_view->put_TabStop(VARIANT_FALSE), S_OK);
    LvComPtr<IPersistStreamInit> Edited;
    ASSERT_EQ(m_view->QueryInterface(IID_IPersistStreamInit, Edited.PutVoid()), S_OK);
    EXPECT_EQ(Edited->IsDirty(), S_OK);
    LvComPtr<IPersistStreamInit> Loaded;
    ASSERT_NO_FATAL_FAILURE(ViewTest_SaveAndLoad(m_view.Get(), CLSID_RoutingTaskView, Loaded));
    LvComPtr<IRoutingTaskView> View;
    ASSERT_EQ(Loaded->QueryInterface(IID_IRoutingTaskView, View.PutVoid()), S_OK);
    LvBstr Got;
    ASSERT_EQ(View->get_Caption(Got.Put()), S_OK);
    EXPECT_EQ(std::u16string(Got.Get()), u"Tasks");
    ASSERT_EQ(View->get_Text(Got.Put()), S_OK);
    EXPECT_EQ(std::u16string(Got.Get()), u"Open items");
    VARIANT_BOOL Stop = VARIANT_TRUE, Enabled = 0;
    EXPECT_EQ(View->get_TabStop(&Stop), S_OK);
    EXPECT_EQ(Stop, VARIANT_FALSE);
    EXPECT_EQ(View->get_Enabled(&Enabled), S_OK);
    EXPECT_EQ(Enabled, VARIANT_TRUE);
    LvComPtr<IOleObject> Object;
    ASSERT_EQ(View->QueryInterface(IID_IOleObject, Object.PutVoid()), S_OK);
    SIZEL Extent = {};
    EXPECT_EQ(Object->GetExtent(DVASPECT_CONTENT, &Extent), S_OK);
    LvComPtr<IOleObject> Hosted;
    ASSERT_EQ(m_view->QueryInterface(IID_IOleObject, Hosted.PutVoid()), S_OK);
    SIZEL HostedExtent = {};
    Hosted->GetExtent(DVASPECT_CONTENT, &HostedExtent);
    EXPECT_EQ(Extent.cx, HostedExtent.cx);
    EXPECT_EQ(Extent.cy, HostedExtent.cy);
}

}  // namespace
