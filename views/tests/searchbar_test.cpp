// The search bar hosted in a container's window on alice's logged-on map,
// with the outside search-criteria control (PlvSearchCriteria.dll) in its
// site: Enter in the control's field starts Find Now on the bound folder;
// the hits below that folder reach the container's 4113 only with
// ReadOnly 1; the control's texts and states reach the container too; a
// refused or absent control changes nothing; resizing keeps the layout.
#include "propsctrl/tests/propsserver.h"

#include "views/searchbar.h"
#include "views/tests/viewhost.h"

#include "itempane.h"
#include "lvgateway.h"
#include "outside.h"

#include "com/comint.h"
#include "views/viewtext.h"

#include <algorithm>

namespace {

// Belongs to the text field inside the hosted criteria control, not to the bar, whose own buttons
// use the SearchBar ids. It has to match the id that control gives its field.
constexpr int FieldId = 100;

// One call the container heard on its ISearchHost.
struct HostCall {
    // A plain record with no destructor, so copying it copies the VARIANTs bit by bit. The strings
    // and references in Arguments belong to the record in SearchHost::Calls and are freed by
    // SearchHost::Clear.
    DISPID Id;
    WORD Flags;
    LCID Locale;
    bool WantsResult;
    bool NamedPut;                   // the one named argument DISPID_PROPERTYPUT
    std::vector<VARIANT> Arguments;  // last first, as given
};

// Unlike a host that picks out one id, this one records whatever it is sent and answers S_OK, so
// the tests can check the order, the form and the number of calls as well as their values.
class SearchHost final : public Com_Object<SearchHost, Com_NoMembers<IDispatch>, IID_IDispatch> {
public:
    std::vector<HostCall> Calls;
    ~SearchHost() { Clear(); }
    // VARIANT has no destructor, so the strings and interface references must be cleared by hand
    // before the records go. A pointer obtained from Find is dangling after this.
    void Clear()
    {
        for (HostCall& Call : Calls)
            for (VARIANT& Argument : Call.Arguments)
                VariantClear(&Argument);
        Calls.clear();
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // A property put through IDispatch names its value argument DISPID_PROPERTYPUT; recording
        // that here lets a test tell a proper put from a plain call with one argument.
        bool NamedPut = params != NULL && params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        HostCall Call = {id, flags, lcid, result != NULL, NamedPut, {}};
        for (UINT I = 0; params != NULL && I < params->cArgs; I++) {
            // The caller owns its arguments just for the length of the call. VariantCopy
            // duplicates a string and adds a reference to an object, so a result list can still be
            // walked after the search has ended.
            VARIANT Copy;
            VariantInit(&Copy);
            VariantCopy(&Copy, &params->rgvarg[I]);
            Call.Arguments.push_back(Copy);
        }
        Calls.push_back(Call);
        return S_OK;
    }
    // Gives the first call with this id, or null when there was none. The pointer leads into
    // Calls, so another recorded call may invalidate it; use it before anything else can reach the
    // host.
    const HostCall* Find(DISPID id) const
    {
        for (const HostCall& Call : Calls)
            if (Call.Id == id)
                return &Call;
        return nullptr;
    }
};

// Reads the titles out of a result list and sorts them, so a comparison does not depend on the
// order of the hits. A null pointer or an object without IEnumObj gives an empty vector, just like
// a list with no items.
std::vector<std::u16string> TitlesOf(IDispatch* results)
{
    std::vector<std::u16string> Titles;
    LvComPtr<IEnumObj> List;
    if (results == NULL || FAILED(results->QueryInterface(IID_IEnumObj, List.PutVoid())))
        return Titles;
    LONG Status = 0;
    List->reset(&Status);
    for (BOOL More = TRUE; More;) {
        LvComPtr<IDispatch> Next;
        if (FAILED(List->Next(&Status, Next.Put())) || !Next)
            break;
        // A status other than 0 ends the loop after the item that came with it has been added, so
        // that item is not lost.
        More = Status == 0;
        LvComPtr<IItemObj> Item;
        LvBstr Title;
        if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Item.PutVoid())) &&
            SUCCEEDED(Item->get_Title(Title.Put())))
            Titles.push_back(Title.Get() != NULL ? Title.Get() : u"");
    }
    std::sort(Titles.begin(), Titles.end());
    return Titles;
}

// Hosts one activated bar per test. SetUp leaves it without server and folder, so a test can look
// at the unbound state first and call Bind when it needs a scope.
class SearchBarTest : public PropsServerTest {
protected:
    std::vector<std::string> MoreModules() override { return {"ItemPane.dll", "PlvSearchCriteria.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        m_window = ViewTest_HostWindow(u"Search", 520, 220);
        ASSERT_NE(m_window, nullptr);
        m_host.Attach(new SearchHost);
        m_site = new ViewSite(CLSID_LvItemPaneSearchBar, m_host.Get());
        ASSERT_EQ(m_site->Create(m_window, {0, 0, 520, 220}), S_OK);
        ASSERT_EQ(m_site->Control()->QueryInterface(IID_ILvItemPaneSearchBar, m_bar.PutVoid()), S_OK);
    }
    void TearDown() override
    {
        // Taken down from the inside out: the test's own reference to the bar goes before its site
        // is closed, and the window that holds the site goes after it. The null check covers a
        // SetUp that stopped for want of a window.
        m_bar.Reset();
        ViewTest_CloseSite(m_site);
        m_host.Reset();
        if (m_window != NULL)
            DestroyWindow(m_window);
        PropsServerTest::TearDown();
    }
    void Bind(const WCHAR* folder)
    {
        LvComPtr<IDispatch> Server;
        ASSERT_EQ(m_server->QueryInterface(IID_IDispatch, Server.PutVoid()), S_OK);
        ASSERT_EQ(m_bar->put_Server(Server.Get()), S_OK);
        ASSERT_EQ(m_bar->put_ItemObject(Item(folder).Get()), S_OK);
    }
    // The key as the container's message loop offers it to the active
    // control before dispatching it.
    HRESULT Offer(UINT message, WPARAM key)
    {
        LvComPtr<IOleInPlaceActiveObject> Active;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; the null case is handled at the return.
        EXPECT_EQ(m_bar->QueryInterface(IID_IOleInPlaceActiveObject, Active.PutVoid()), S_OK);
        // The message is addressed to whichever window has the focus, so the field must be focused
        // before Offer is called.
        MSG Key = {GetFocus(), message, key, 0};
        return Active ? Active->TranslateAccelerator(&Key) : E_NOINTERFACE;
    }
    // Wraps the container's window, not the bar's, so one object finds both the bar's buttons and
    // the field nested in the hosted control.
    Win32TestDialog Bar() const { return Win32TestDialog(m_window); }

    HWND m_window = NULL;
    LvComPtr<SearchHost> m_host;
    ViewSite* m_site = nullptr;
    LvComPtr<ILvItemPaneSearchBar> m_bar;
};

TEST_F(SearchBarTest, EnterInTheFieldFindsBelowTheFolderAndOnlyReadOnlyPassesTheHits)
{
    // The round with 1 comes first, so the second round also shows that setting 0 takes effect on
    // a bar that has already passed hits on.
    for (LONG ReadOnly : {1, 0}) {
        SCOPED_TRACE("ReadOnly " + std::to_string(ReadOnly));
        // Without this the wait below would be satisfied at once by the text left from the first
        // round.
        m_host->Clear();
        ASSERT_EQ(m_bar->put_ReadOnly(ReadOnly), S_OK);
        Bind(u"Collection-10");
        // Upper case on purpose: the expected titles end in ".txt", so the hits also show that the
        // match ignores case.
        Bar().Type(FieldId, u".TXT");
        ASSERT_EQ(GetFocus(), Bar().Control(FieldId));
        EXPECT_EQ(Offer(WM_KEYDOWN, VK_RETURN), S_OK);
        EXPECT_EQ(Offer(WM_KEYUP, VK_RETURN), S_OK);
        EXPECT_EQ(m_host->Find(4112), nullptr) << "Find Now runs from the posted command";
        // This text comes with the end of the search, so the state and results checked below must
        // be recorded by the time the wait returns.
        ASSERT_TRUE(ViewTest_WaitFor([&] { return m_host->Find(-517) != nullptr; }))
            << Bar().Dump();
        EXPECT_TRUE(Bar().Enabled(SearchBarFindNowId));
        EXPECT_FALSE(Bar().Enabled(SearchBarStopId)) << "nothing more is coming";

        const HostCall* Text = m_host->Find(-517);
        ASSERT_NE(Text, nullptr);
        EXPECT_EQ(Text->Flags, DISPATCH_PROPERTYPUT);
        EXPECT_FALSE(Text->WantsResult);
        EXPECT_TRUE(Text->NamedPut);
        for (const HostCall& Call : m_host->Calls)
            EXPECT_EQ(Call.Locale, 0x400u) << Call.Id;
        ASSERT_EQ(Text->Arguments.size(), 1u);
        EXPECT_EQ(std::u16string(Text->Arguments[0].bstrVal), u"2 found");
        std::vector<bool> States;
        // A 4112 of the wrong form is left out here and so shows up as a missing entry in the
        // comparison below.
        for (const HostCall& Call : m_host->Calls)
            if (Call.Id == 4112 && Call.Arguments.size() == 1 && Call.Arguments[0].vt == VT_BOOL &&
                Call.Flags == DISPATCH_METHOD && Call.WantsResult)
                States.push_back(Call.Arguments[0].boolVal != VARIANT_FALSE);
        EXPECT_EQ(States, (std::vector<bool>{true, false}));

        const HostCall* Results = m_host->Find(4113);
        if (ReadOnly == 0) {
            EXPECT_EQ(Results, nullptr);
            continue;
        }
        // The arguments are stored last first: index 3 is the first declared one, the result list,
        // and index 0 the last, the hit count, which agrees with the "2 found" above.
        ASSERT_NE(Results, nullptr);
        EXPECT_EQ(Results->Flags, DISPATCH_METHOD);
        EXPECT_TRUE(Results->WantsResult);
        ASSERT_EQ(Results->Arguments.size(), 4u);
        // Declared: results, more, b (folders looked into), a (hits).
        EXPECT_EQ(Results->Arguments[3].vt, VT_DISPATCH);
        EXPECT_EQ(Results->Arguments[2].lVal, 0);
        EXPECT_EQ(Results->Arguments[1].lVal, 3) << "Projects, Harbour bridge and Shared notes";
        EXPECT_EQ(Results->Arguments[0].lVal, 2);
        // Letter.txt lies outside the folder.
        EXPECT_EQ(TitlesOf(Results->Arguments[3].pdispVal),
                  (std::vector<std::u16string>{u"Meeting 2026-12-01.txt", u"Plan.txt"}));
    }
}

TEST_F(SearchBarTest, ARefusedSearchChangesNothingAndHelpAndTextsReachTheContainer)
{
    LONG Status = 0;
    // No scope yet: the control refuses.
    EXPECT_EQ(m_bar->SubmitSearch(&Status), S_FALSE);
    EXPECT_EQ(Status, 1);
    Bind(u"Collection-13");
    // An empty field is refused too.
    EXPECT_EQ(m_bar->SubmitSearch(&Status), S_FALSE);
    EXPECT_EQ(Status, 2);
    EXPECT_TRUE(Bar().Enabled(SearchBarFindNowId));
    EXPECT_FALSE(Bar().Enabled(SearchBarStopId));
    // Nothing runs: Stop is refused by the control.
    EXPECT_EQ(m_bar->StopSearch(&Status), S_FALSE);
    EXPECT_EQ(Status, 3);
    Bar().Press(SearchBarHelpId);
    const HostCall* Text = m_host->Find(-517);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text->Arguments[0].bstrVal), u"Type a part of the titles to find and press Enter.");

    // A started search stopped before it ran reports its end with no hits.
    ASSERT_EQ(m_bar->put_ReadOnly(1), S_OK);
    Bar().Type(FieldId, u"letter");
    // No messages are pumped between this call and StopSearch, so the search is started but has
    // had no chance to run.
    EXPECT_EQ(m_bar->SubmitSearch(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_FALSE(Bar().Enabled(SearchBarFindNowId));
    EXPECT_EQ(m_bar->StopSearch(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_TRUE(Bar().Enabled(SearchBarFindNowId));
    const HostCall* Results = m_host->Find(4113);
    ASSERT_NE(Results, nullptr);
    EXPECT_EQ(Results->Arguments[0].lVal, 0);
    EXPECT_EQ(TitlesOf(Results->Arguments[3].pdispVal), std::vector<std::u16string>{});
    // Help's text, the start, and the end's text, state and results.
    EXPECT_EQ(m_host->Calls.size(), 5u);
    PumpMessages();
    EXPECT_EQ(m_host->Calls.size(), 5u) << "the stopped search never runs";
}

TEST_F(SearchBarTest, FocusFromOutsideGoesToTheControlAndDeactivationClosesIt)
{
    HWND Field = Bar().Control(FieldId);
    ASSERT_NE(Field, nullptr);
    // The field is the one window here with a known id, so the others are found outwards from it:
    // its parent is the hosted control, and that window's parent is the bar.
    HWND Hosted = GetParent(Field);
    HWND BarWindow = GetParent(Hosted);
    // What the bar does with the focus depends on where it comes from, so it is first placed
    // outside the bar.
    SetFocus(m_window);
    SetFocus(BarWindow);
    EXPECT_EQ(GetFocus(), Hosted);
    // From inside the bar the focus stays where it is given.
    SetFocus(Bar().Control(SearchBarHelpId));
    SetFocus(BarWindow);
    EXPECT_EQ(GetFocus(), BarWindow);

    LvComPtr<IOleInPlaceObject> InPlace;
    ASSERT_EQ(m_bar->QueryInterface(IID_IOleInPlaceObject, InPlace.PutVoid()), S_OK);
    ASSERT_EQ(InPlace->InPlaceDeactivate(), S_OK);
    // Deactivating destroys the hosted control's windows while m_bar stays usable; a search then
    // gives -203, the same status as on a bar that was never activated.
    EXPECT_FALSE(IsWindow(Field));
    LONG Status = 0;
    EXPECT_EQ(m_bar->SubmitSearch(&Status), S_FALSE);
    EXPECT_EQ(Status, -203);
}

TEST_F(SearchBarTest, TheStockPropertiesAreSavedAndLoadedWithTheExtent)
{
    // Differs from the caption of a fresh bar, "Search", so a load that restored nothing would be
    // noticed.
    LvBstr Caption(u"Find in folder");
    ASSERT_EQ(m_bar->put_Caption(Caption.Get()), S_OK);
    ASSERT_EQ(m_bar->put_BackColor(0x00336699), S_OK);
    ASSERT_EQ(m_bar->put_BorderVisible(VARIANT_FALSE), S_OK);
    LvComPtr<IPersistStreamInit> Loaded;
    // A fatal assertion in the helper leaves just the helper; the wrapper stops the test too,
    // before Loaded is used.
    ASSERT_NO_FATAL_FAILURE(ViewTest_SaveAndLoad(m_bar.Get(), CLSID_LvItemPaneSearchBar, Loaded));
    LvComPtr<ILvItemPaneSearchBar> Bar;
    ASSERT_EQ(Loaded->QueryInterface(IID_ILvItemPaneSearchBar, Bar.PutVoid()), S_OK);
    LvBstr Got;
    ASSERT_EQ(Bar->get_Caption(Got.Put()), S_OK);
    EXPECT_EQ(std::u16string(Got.Get()), u"Find in folder");
    ULONG Color = 0;
    EXPECT_EQ(Bar->get_BackColor(&Color), S_OK);
    EXPECT_EQ(Color, 0x00336699u);
    // Starts as the opposite of the expected value, so a getter that writes nothing fails the
    // check.
    VARIANT_BOOL Border = VARIANT_TRUE;
    EXPECT_EQ(Bar->get_BorderVisible(&Border), S_OK);
    EXPECT_EQ(Border, VARIANT_FALSE);
}

TEST_F(SearchBarTest, BindingsOutsideTheRulesAreRefusedAndResizingKeepsTheLayout)
{
    // A bar never activated has no control to search with.
    LvComPtr<ILvItemPaneSearchBar> Inactive;
    ASSERT_EQ(CoCreateInstance(CLSID_LvItemPaneSearchBar, NULL, CLSCTX_INPROC_SERVER, IID_ILvItemPaneSearchBar,
                               Inactive.PutVoid()),
              S_OK);
    LONG Status = 0;
    EXPECT_EQ(Inactive->SubmitSearch(&Status), S_FALSE);
    EXPECT_EQ(Status, -203);
    // Reset so that the second -203 must come from StopSearch and is not left over from
    // SubmitSearch.
    Status = 0;
    EXPECT_EQ(Inactive->StopSearch(&Status), S_FALSE);
    EXPECT_EQ(Status, -203);
    Inactive.Reset();

    LvComPtr<IDispatch> Server;
    ASSERT_EQ(m_server->QueryInterface(IID_IDispatch, Server.PutVoid()), S_OK);
    EXPECT_EQ(m_bar->put_Server(NULL), E_INVALIDARG);
    EXPECT_EQ(m_bar->put_ItemObject(NULL), E_INVALIDARG);
    // The host is a valid IDispatch that lacks the needed interface, which gives E_FAIL; a null
    // pointer gives E_INVALIDARG.
    EXPECT_EQ(m_bar->put_ItemObject(m_host.Get()), E_FAIL) << "no item object";
    EXPECT_EQ(m_bar->put_Server(m_host.Get()), E_FAIL) << "no server";
    VARIANT Folder;
    VariantInit(&Folder);
    EXPECT_EQ(m_bar->put_Folder(Folder), E_NOTIMPL);
    Folder.vt = VT_DISPATCH;
    // The VARIANT borrows the pointer without adding a reference, so it must not be passed to
    // VariantClear; Server, and Ids below, keep the objects alive.
    Folder.pdispVal = Server.Get();
    EXPECT_EQ(m_bar->put_Folder(Folder), E_NOTIMPL) << "a server is no property-identifier list";
    LvComPtr<IDispatch> Ids;
    ASSERT_EQ(CoCreateInstance(CLSID_PropertyIDs, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Ids.PutVoid()), S_OK);
    Folder.pdispVal = Ids.Get();
    EXPECT_EQ(m_bar->put_Folder(Folder), S_OK) << "the control took the list";
    LvBstr Caption;
    ASSERT_EQ(m_bar->get_Caption(Caption.Put()), S_OK);
    EXPECT_EQ(std::u16string(Caption.Get()), u"Search");

    EXPECT_EQ(Bar().Text(SearchBarFindNowId), u"Find Now");
    EXPECT_EQ(Bar().Text(SearchBarStopId), u"Stop");
    EXPECT_EQ(Bar().Text(SearchBarHelpId), u"Help");
    // 520 is the width from SetUp and 400 a narrower one, so both rounds must follow the same
    // rule.
    for (int Width : {520, 400}) {
        SCOPED_TRACE(Width);
        m_site->SetRects({0, 0, Width, 220});
        HWND Control = GetParent(Bar().Control(FieldId));
        RECT Hosted = {};
        GetWindowRect(Control, &Hosted);
        // GetWindowRect gives screen coordinates; mapping the RECT as two points turns them into
        // the bar's own, in which the layout is fixed.
        MapWindowPoints(NULL, GetParent(Control), (POINT*)&Hosted, 2);
        EXPECT_EQ(Hosted.left, 2);
        EXPECT_EQ(Hosted.top, 2);
        // At width 520 the control ends at 432 and the buttons run from 440 to 512; at 400 it ends
        // at 312 and they run from 320 to 392. Both leave 8 at the right edge.
        EXPECT_EQ(Hosted.right, Width - 88);
        EXPECT_EQ(Hosted.bottom - Hosted.top, 212);
        // The tops do not depend on the width; they stand in the order of the ids in the loop
        // below.
        const int Tops[] = {4, 32, 64};
        int I = 0;
        for (int Id : {SearchBarFindNowId, SearchBarStopId, SearchBarHelpId}) {
            RECT Button = {};
            GetWindowRect(Bar().Control(Id), &Button);
            MapWindowPoints(NULL, GetParent(Control), (POINT*)&Button, 2);
            EXPECT_EQ(Button.left, Hosted.right + 8) << Id;
            EXPECT_EQ(Button.top, Tops[I++]) << Id;
            EXPECT_EQ(Button.right - Button.left, 72) << Id;
        }
    }
    // The loop left the bar 400 wide, so the size from SetUp is restored before the picture is
    // checked.
    m_site->SetRects({0, 0, 520, 220});
    Bind(u"Collection-10");
    EXPECT_EQ(PlvTest_PictureFaults(Bar(), Root() + "/searchbar.html"), "");
}

}  // namespace
