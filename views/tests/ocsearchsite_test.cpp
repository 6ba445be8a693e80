// The search bar's site and sink: the control's events reach the bar only
// with the arguments their dispids take, and the host interface is the
// sink once there is one; a creation that fails keeps nothing.
#include "views/ocsearchsite.h"

#include "outside.h"

#include "support/comptr.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Feeds hand-built event calls into the search bar's sink and compares the strings a recording bar
// collects with those expected; a second test takes the site through a creation that fails. The
// recorder is both the site's manager and the receiver of the notifications, so one object can be
// given to the sink, to the site's constructor and to Create. In the event table each row gets a
// fresh recorder, so its Calls hold only what that one event caused.
class Heard : public OCSiteManager, public OCSearchNotify {
public:
    std::vector<std::string> Calls;
    HRESULT OnPosRectChange(IOleControl*, LPCRECT, const RECT&) override { return E_NOTIMPL; }
    HRESULT OnSearchDone(LONG which, IUnknown* source, LONG a, LONG b, LONG more) override
    {
        Calls.push_back("search " + std::to_string(which) + (source != NULL ? " source " : " none ") +
                        std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(more));
        return S_OK;
    }
    HRESULT OnSearchState(VARIANT_BOOL starting) override
    {
        Calls.push_back(starting ? "modal" : "modeless");
        return S_OK;
    }
    HRESULT OnSearchText(BSTR text) override
    {
        // A NULL BSTR is a valid empty string, but building a std::u16string from a null pointer
        // is undefined, hence the substitute.
        std::u16string Text = text != NULL ? text : u"";
        Calls.push_back("status " + std::string(Text.begin(), Text.end()));
        return S_OK;
    }
    HRESULT NotifyHostResults(LONG, LONG, LONG, IDispatch*) override { return S_OK; }
};

VARIANT Long(LONG value)
{
    VARIANT V;
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

class OCSearchSiteTest : public PlvRootTest {};

TEST_F(OCSearchSiteTest, EventsReachTheBarOnlyWithTheArgumentsTheirDispidsTake)
{
    BSTR Text = SysAllocString(u"3 hits");
    VARIANT Status;
    Status.vt = VT_BSTR;
    Status.bstrVal = Text;
    VARIANT Starting;
    Starting.vt = VT_BOOL;
    Starting.boolVal = VARIANT_TRUE;
    // The sink itself serves as the event's source object.
    Heard Source;
    LvComPtr<OCSearchEventSink> SourceObject;
    SourceObject.Attach(new OCSearchEventSink(&Source));
    VARIANT Object;
    Object.vt = VT_DISPATCH;
    Object.pdispVal = SourceObject.Get();
    VARIANT NoObject = Object;
    NoObject.pdispVal = NULL;
    // Last first, as DISPPARAMS holds them.
    std::vector<VARIANT> Five = {Long(5), Long(4), Long(3), Object, Long(1)};
    // In the first row the last element, Long(1), is the first argument, Object the second, then
    // 3, 4 and 5, which gives "search 1 source 3 4 5". A null object pointer passes as long as its
    // type is VT_DISPATCH, while Long(2) in that place is a type mismatch.
    const struct {
        DISPID Event;
        std::vector<VARIANT> Arguments;
        HRESULT Answer;
        std::vector<std::string> Calls;
    } Cases[] = {
        {6, Five, S_OK, {"search 1 source 3 4 5"}},
        {6, {Long(5), Long(4), Long(3), NoObject, Long(1)}, S_OK, {"search 1 none 3 4 5"}},
        {6, {Long(1), Long(2)}, DISP_E_BADPARAMCOUNT, {}},
        {6, {Long(5), Long(4), Status, Object, Long(1)}, DISP_E_TYPEMISMATCH, {}},
        {6, {Long(5), Long(4), Long(3), Long(2), Long(1)}, DISP_E_TYPEMISMATCH, {}},
        {4112, {Starting}, S_OK, {"modal"}},
        {4112, {}, DISP_E_BADPARAMCOUNT, {}},
        {4112, {Long(1)}, DISP_E_TYPEMISMATCH, {}},
        {-517, {Status}, S_OK, {"status 3 hits"}},
        {-517, {Status, Status}, DISP_E_BADPARAMCOUNT, {}},
        {7, {}, DISP_E_MEMBERNOTFOUND, {}},
    };
    for (const auto& C : Cases) {
        Heard Bar;
        LvComPtr<OCSearchEventSink> Sink;
        Sink.Attach(new OCSearchEventSink(&Bar));
        // DISPPARAMS takes a pointer to non-const VARIANTs and the table is const, so each row's
        // arguments are copied first.
        std::vector<VARIANT> Arguments = C.Arguments;
        DISPPARAMS Params = {Arguments.empty() ? NULL : Arguments.data(), NULL, (UINT)Arguments.size(), 0};
        EXPECT_EQ(Sink->Invoke(C.Event, IID_NULL, 0x400, DISPATCH_METHOD, &Params, NULL, NULL, NULL), C.Answer)
            << C.Event << " with " << Arguments.size();
        // A refused event must leave Calls empty, so a sink that notifies the bar before checking
        // its arguments fails here.
        EXPECT_EQ(Bar.Calls, C.Calls) << C.Event << " with " << Arguments.size();
    }
    // The Status variants in the table are plain copies sharing this one string, so it is freed
    // once, after the last row has used it.
    SysFreeString(Text);
}

TEST_F(OCSearchSiteTest, TheHostInterfaceIsTheSinkOnlyWhileThereIsOneAndAFailedCreationKeepsNothing)
{
    Heard Bar;
    // Held as a raw pointer because the test checks the count its last Release returns.
    auto* Site = new OCSearchSite(&Bar);
    // Starts non-null so that the null check after the failed query proves the output was cleared.
    void* Host = (void*)1;
    EXPECT_EQ(Site->QueryInterface(DIID_ISearchHost, &Host), E_NOINTERFACE);
    EXPECT_EQ(Host, nullptr);
    // No search control is registered on this machine.
    HWND Window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    EXPECT_TRUE(FAILED(Site->Create(Window, {2, 2, 112, 90}, &Bar, NULL)));
    EXPECT_EQ(Site->QueryInterface(DIID_ISearchHost, &Host), E_NOINTERFACE);
    void* Control = (void*)1;
    EXPECT_EQ(Site->GetSearchControl(&Control), E_NOINTERFACE);
    EXPECT_EQ(Control, nullptr);
    void* Client = NULL;
    ASSERT_EQ(Site->QueryInterface(IID_IOleInPlaceSite, &Client), S_OK);
    // The successful query added a reference; without this release the final count would be 1
    // instead of 0.
    static_cast<IUnknown*>(Client)->Release();
    Site->Destroy();
    EXPECT_EQ(Site->Release(), 0u);
    DestroyWindow(Window);
}

}  // namespace
