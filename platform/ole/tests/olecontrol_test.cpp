// Hosting a control: the test control, registered by plvregsvr, sits in a
// dialog, is activated in place as a child window of it, reads the site's
// ambients, fires its event to the container's sink, takes the focus by Tab
// and its accelerator, and comes back the same from its stream, a property
// bag and a storage.
#include "ole/olecontrol.h"

#include "tests/tools/plvtestctl.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {
constexpr int IDD_HOST = 300, IDC_NAME = 100;

// Cuts each UTF-16 unit down to a char, which keeps ASCII text only. A null pointer, as an empty
// BSTR may be, gives an empty string.
std::string Narrow(const char16_t* Text)
{
    std::string Out;
    for (; Text != nullptr && *Text != 0; ++Text)
        Out += (char)*Text;
    return Out;
}

// The dialog's site of one control and its frame: what the control calls
// is logged in order; the ambients are the test's.
class Site final : public IOleClientSite,
                   public IOleInPlaceSite,
                   public IOleControlSite,
                   public IOleInPlaceFrame,
                   public IDispatch {
public:
    explicit Site(HWND Dialog) : m_dialog(Dialog) {}

    // Holds just the calls that go through Note; the other methods answer without a trace. Tests
    // clear it to look at one phase alone.
    std::vector<std::string> Log;
    // Invoke reads the ambients at each request, so a test can change one and then tell the
    // control with OnAmbientPropertyChange.
    COLORREF BackColor = RGB(10, 20, 30);
    std::u16string DisplayName = u"Harbour";
    // Borrowed, with no reference taken: it is good only until the control sets another object or
    // goes away.
    IOleInPlaceActiveObject* Active = nullptr;

    // Each interface is a separate base with its own vtable pointer, so the casts matter. IUnknown
    // always comes from the IOleClientSite base, which keeps the object's identity single, and
    // IOleWindow from the site, though the frame derives from it too.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleControlSite)
            *ppv = static_cast<IOleControlSite*>(this);
        else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame)
            *ppv = static_cast<IOleInPlaceFrame*>(this);
        else if (riid == IID_IDispatch)
            *ppv = static_cast<IDispatch*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The test owns the site for longer than any control.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    // There is no container object to enumerate or lock; a control has to manage with its site.
    HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // Overrides the method of both the in-place site and the frame: the dialog plays both parts.
    HRESULT GetWindow(HWND* phwnd) override
    {
        *phwnd = m_dialog;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // S_OK is a yes here, so activation goes on; S_FALSE would turn it down.
    HRESULT CanInPlaceActivate() override { return Note("CanInPlaceActivate"); }
    HRESULT OnInPlaceActivate() override { return Note("OnInPlaceActivate"); }
    HRESULT OnUIActivate() override { return Note("OnUIActivate"); }
    // The rectangle is in the dialog's client coordinates, 110 - 10 = 100 wide and 90 - 40 = 50
    // high, the same that Host passes to DoVerb. The clip is equal to it, so nothing is cut off. A
    // null document window says that the frame is the only one.
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                             LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override
    {
        *ppFrame = this;
        *ppDoc = nullptr;
        *lprcPosRect = {10, 40, 110, 90};
        *lprcClipRect = *lprcPosRect;
        lpFrameInfo->fMDIApp = FALSE;
        lpFrameInfo->hwndFrame = m_dialog;
        return Note("GetWindowContext");
    }
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { return Note("OnUIDeactivate"); }
    HRESULT OnInPlaceDeactivate() override { return Note("OnInPlaceDeactivate"); }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    HRESULT OnPosRectChange(LPCRECT) override { return S_OK; }

    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT GetExtendedControl(IDispatch**) override { return E_NOTIMPL; }
    HRESULT TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    // S_FALSE leaves the key to the control. This overload belongs to IOleControlSite; the one
    // taking a WORD further down belongs to the frame.
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT OnFocus(BOOL fGotFocus) override { return Note(fGotFocus ? "OnFocus 1" : "OnFocus 0"); }
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }

    HRESULT GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    // A null object means the control withdraws, which is logged differently from an object being
    // set.
    HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR) override
    {
        Active = pActiveObject;
        return Note(pActiveObject != nullptr ? "SetActiveObject" : "SetActiveObject none");
    }
    HRESULT InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT RemoveMenus(HMENU) override { return S_OK; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // The ambients.
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        // No type information and no names: the control can reach the ambients by their DISPIDs
        // alone.
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Answers by Id and ignores flags and arguments. Result must not be null; it is emptied first,
    // so an ambient not known here comes back as VT_EMPTY with an error.
    HRESULT Invoke(DISPID Id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* Result, EXCEPINFO*, UINT*) override
    {
        VariantInit(Result);
        switch (Id) {
        case DISPID_AMBIENT_BACKCOLOR:
            Result->vt = VT_I4;
            Result->lVal = (LONG)BackColor;
            return S_OK;
        case DISPID_AMBIENT_DISPLAYNAME:
            Result->vt = VT_BSTR;
            // The string belongs to the caller, who frees it by clearing the variant.
            Result->bstrVal = SysAllocString(DisplayName.c_str());
            return S_OK;
        case DISPID_AMBIENT_USERMODE:
            Result->vt = VT_BOOL;
            // Tells the control that it is being used, not designed.
            Result->boolVal = VARIANT_TRUE;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // Gives S_OK, so that a method can log its call and answer in one statement.
    HRESULT Note(const char* What)
    {
        Log.push_back(What);
        return S_OK;
    }

    HWND m_dialog;
};

// The container's sink of the control's events: each Clicked as "count name".
class Sink final : public IDispatch {
public:
    std::vector<std::string> Events;

    // The event interface is a dispinterface, called through IDispatch, so one pointer serves all
    // three identifiers.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_PlvTestControlEvents) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // The count is kept but deletes nothing, since sinks live on a test's stack. It starts at 1
    // for the test itself.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Arguments arrive last first: rgvarg[1] is the count and rgvarg[0] the name, so a first click
    // under the name Harbour is stored as "1 Harbour". A call of another shape is stored too,
    // which makes the test's comparison fail.
    HRESULT Invoke(DISPID Id, REFIID, LCID, WORD, DISPPARAMS* Params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (Id != DISPID_PLVTESTCTL_CLICKED || Params->cArgs != 2 || Params->rgvarg[1].vt != VT_I4 ||
            Params->rgvarg[0].vt != VT_BSTR)
            Events.push_back("unexpected");
        else
            Events.push_back(std::to_string(Params->rgvarg[1].lVal) + " " + Narrow(Params->rgvarg[0].bstrVal));
        return S_OK;
    }
    // Back at 1 when everyone but the test has let go.
    ULONG Refs() const { return m_refs; }

private:
    ULONG m_refs = 1;
};

// A container's property bag that keeps its properties as text, as a page's
// parameters are.
class Bag final : public IPropertyBag {
public:
    // The map sorts by name, so Text gives Count before Label whatever order they were written in.
    std::map<std::u16string, std::u16string> Values;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IPropertyBag) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        // Takes no reference: the bag lives on the test's stack and its counts are constant.
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // The type in Value on entry is the one the caller wants. The text is put in as a BSTR and
    // then converted, so "12" read as VT_I4 gives 12, while "many" gives DISP_E_TYPEMISMATCH. A
    // name not in the bag gives E_INVALIDARG.
    HRESULT Read(LPCOLESTR Name, VARIANT* Value, IErrorLog*) override
    {
        auto It = Values.find(Name);
        if (It == Values.end())
            return E_INVALIDARG;
        // Has to be kept before VariantInit sets the type to VT_EMPTY.
        VARTYPE Wanted = Value->vt;
        VariantInit(Value);
        Value->vt = VT_BSTR;
        Value->bstrVal = SysAllocStringLen(It->second.data(), (UINT)It->second.size());
        if (Wanted == VT_EMPTY || Wanted == VT_BSTR)
            return S_OK;
        HRESULT Hr = VariantChangeType(Value, Value, 0, Wanted);
        // A failed conversion leaves the string in place; it is freed here so that the caller gets
        // an error and nothing to clean up.
        if (FAILED(Hr))
            VariantClear(Value);
        return Hr;
    }
    HRESULT Write(LPCOLESTR Name, VARIANT* Value) override
    {
        VARIANT Text;
        VariantInit(&Text);
        // Converts into a variant of its own, so the caller's value stays as it was.
        HRESULT Hr = VariantChangeType(&Text, Value, 0, VT_BSTR);
        if (FAILED(Hr))
            return Hr;
        Values[Name].assign(Text.bstrVal, SysStringLen(Text.bstrVal));
        VariantClear(&Text);
        return S_OK;
    }
    // One line for comparisons, such as "Count=1 Label=new"; empty for an empty bag.
    std::string Text() const
    {
        std::string Out;
        for (const auto& [Name, Value] : Values)
            Out += (Out.empty() ? "" : " ") + Narrow(Name.c_str()) + "=" + Narrow(Value.c_str());
        return Out;
    }
};

// The commands the dialog was sent.
std::vector<WPARAM> Commands;

// Keeps the whole wParam, whose high word tells an accelerator from a menu. TRUE for WM_INITDIALOG
// lets the dialog set its first focus; other messages get the default handling.
INT_PTR DialogProc(HWND, UINT Message, WPARAM wParam, LPARAM)
{
    if (Message == WM_COMMAND)
        Commands.push_back(wParam);
    return Message == WM_INITDIALOG;
}

// The container's own keys: Shift+F5 refreshes the form, Ctrl+S saves it.
constexpr WORD IDM_REFRESH = 201;
constexpr WORD IDM_SAVE = 202;

// Gives each test a registered control and a dialog to host it in. The usual course is Host, then
// Advise or ClickOnce, then Unhost or the same three calls written out.
class OleControlTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        // Registration comes before anything that creates the control by its CLSID. The tool's
        // output is shown if it fails.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "--user", "PlvTestCtl.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        // The dialog is modeless and no message loop runs; tests send messages and feed keys to it
        // directly.
        m_dialog = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_HOST), NULL, DialogProc, 0);
        ASSERT_NE(m_dialog, nullptr);
        // Drops commands that creating the dialog may have sent.
        Commands.clear();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed early, when there is no dialog yet.
        if (m_dialog != NULL)
            DestroyWindow(m_dialog);
        // Gives COM the chance to unload the control's module before the base class takes its
        // surroundings down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // A new control on the site, initialised (or loaded from From, or by
    // Load) and activated in place.
    IOleObject* Host(Site& Site, IStream* From = nullptr, const std::function<HRESULT(IOleObject*)>& Load = {})
    {
        IOleObject* Control = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_PlvTestControl, NULL, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                   (void**)&Control),
                  S_OK);
        // The failure is already recorded; callers stop at the null pointer.
        if (Control == nullptr)
            return nullptr;
        DWORD Misc = 0;
        EXPECT_EQ(Control->GetMiscStatus(DVASPECT_CONTENT, &Misc), S_OK);
        // The control asks for its site before its state, so that it can read ambients while it
        // initialises or loads. That fixes the order of the next calls.
        EXPECT_TRUE(Misc & OLEMISC_SETCLIENTSITEFIRST);
        EXPECT_EQ(Control->SetClientSite(&Site), S_OK);
        // Exactly one way of giving the control its state is taken: Load if there is one, else the
        // stream, else InitNew.
        if (Load) {
            EXPECT_EQ(Load(Control), S_OK);
        } else {
            IPersistStreamInit* Persist = nullptr;
            EXPECT_EQ(Control->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
            // Loading begins at the stream's current position, so the caller must have moved it to
            // the start of the saved data.
            EXPECT_EQ(From != nullptr ? Persist->Load(From) : Persist->InitNew(), S_OK);
            Persist->Release();
        }
        // 100 x 50 pixels at 96 dpi.
        SIZEL Extent = {2646, 1323};
        // Extents are in hundredths of a millimetre: 100 * 2540 / 96 = 2645.8, rounded to 2646,
        // and 50 pixels give 1322.9, rounded to 1323.
        EXPECT_EQ(Control->SetExtent(DVASPECT_CONTENT, &Extent), S_OK);
        RECT Place = {10, 40, 110, 90};
        EXPECT_EQ(Control->DoVerb(OLEIVERB_INPLACEACTIVATE, NULL, &Site, 0, m_dialog, &Place), S_OK);
        return Control;
    }

    // Gives NULL when the control has no in-place interface or GetWindow sets no window.
    static HWND WindowOf(IOleObject* Control)
    {
        IOleInPlaceObject* InPlace = nullptr;
        HWND Window = NULL;
        if (SUCCEEDED(Control->QueryInterface(IID_IOleInPlaceObject, (void**)&InPlace))) {
            InPlace->GetWindow(&Window);
            InPlace->Release();
        }
        return Window;
    }

    // The connection outlasts the two interfaces released here. Events must live until the
    // connection is undone with the cookie or the control is gone.
    static DWORD Advise(IOleObject* Control, Sink& Events)
    {
        IConnectionPointContainer* Points = nullptr;
        IConnectionPoint* Point = nullptr;
        DWORD Cookie = 0;
        EXPECT_EQ(Control->QueryInterface(IID_IConnectionPointContainer, (void**)&Points), S_OK);
        EXPECT_EQ(Points->FindConnectionPoint(DIID_PlvTestControlEvents, &Point), S_OK);
        EXPECT_EQ(Point->Advise(&Events, &Cookie), S_OK);
        Point->Release();
        Points->Release();
        return Cookie;
    }

    // A key as the dialog's message loop would see it.
    BOOL Key(HWND To, WPARAM Vk)
    {
        MSG Msg = {To, WM_KEYDOWN, Vk, 0, 0, {0, 0}};
        // Nonzero means that the dialog dealt with the key itself, as it does with Tab.
        return IsDialogMessageW(m_dialog, &Msg);
    }

    // The control's click count as its event tells it.
    static std::string ClickOnce(IOleObject* Control)
    {
        // The sink is local, so it has to be unadvised before the function returns. The click
        // counts too: each call raises the control's count by one.
        Sink Events;
        DWORD Cookie = Advise(Control, Events);
        // SendMessageW returns after the window has handled the click, so the event is already in
        // the sink.
        SendMessageW(WindowOf(Control), WM_LBUTTONDOWN, 0, 0);
        IConnectionPointContainer* Points = nullptr;
        IConnectionPoint* Point = nullptr;
        Control->QueryInterface(IID_IConnectionPointContainer, (void**)&Points);
        Points->FindConnectionPoint(DIID_PlvTestControlEvents, &Point);
        Point->Unadvise(Cookie);
        Point->Release();
        Points->Release();
        // With no event or several, the text tells how many came, and the caller's comparison
        // shows it.
        return Events.Events.size() == 1 ? Events.Events[0] : "events: " + std::to_string(Events.Events.size());
    }

    // Closing comes first, while the control still has a site to tell of its deactivation; then
    // the site is withdrawn and the caller's reference given up.
    static void Unhost(IOleObject* Control)
    {
        Control->Close(OLECLOSE_NOSAVE);
        Control->SetClientSite(NULL);
        Control->Release();
    }

    // Fetches the interface, makes one call on it and releases it. Call must not keep the pointer.
    // A control without the interface gives the error of QueryInterface and Call is not run.
    template <class Persist> static HRESULT Through(IOleObject* Control, const IID& Iid,
                                                    const std::function<HRESULT(Persist*)>& Call)
    {
        Persist* P = nullptr;
        HRESULT Hr = Control->QueryInterface(Iid, (void**)&P);
        if (FAILED(Hr))
            return Hr;
        Hr = Call(P);
        P->Release();
        return Hr;
    }
    static HRESULT FromBag(IOleObject* Control, Bag& Properties)
    {
        return Through<IPersistPropertyBag>(Control, IID_IPersistPropertyBag,
                                            [&](IPersistPropertyBag* P) { return P->Load(&Properties, NULL); });
    }
    static HRESULT FromStorage(IOleObject* Control, IStorage* Storage)
    {
        return Through<IPersistStorage>(Control, IID_IPersistStorage,
                                        [&](IPersistStorage* P) { return P->Load(Storage); });
    }
    // The last TRUE asks for all properties, also those that still have their first value; that is
    // why "Label=new" turns up in the text.
    static HRESULT ToBag(IOleObject* Control, Bag& Properties)
    {
        return Through<IPersistPropertyBag>(Control, IID_IPersistPropertyBag,
                                            [&](IPersistPropertyBag* P) { return P->Save(&Properties, TRUE, TRUE); });
    }

    HWND m_dialog = NULL;
};

// A new storage on memory.
IStorage* NewStorage()
{
    ILockBytes* Bytes = nullptr;
    IStorage* Storage = nullptr;
    // The memory is allocated here and goes with the last reference to the byte array.
    EXPECT_EQ(CreateILockBytesOnHGlobal(NULL, TRUE, &Bytes), S_OK);
    EXPECT_EQ(StgCreateDocfileOnILockBytes(Bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &Storage),
              S_OK);
    // The storage holds a reference of its own, so the bytes live as long as it does.
    Bytes->Release();
    return Storage;
}

TEST_F(OleControlTest, AControlActivatesInPlaceAsAChildWindowAndReadsTheAmbients)
{
    Site Site(m_dialog);
    IOleObject* Control = Host(Site);
    ASSERT_NE(Control, nullptr);
    HWND Window = WindowOf(Control);
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(GetParent(Window), m_dialog);
    RECT Rect;
    ASSERT_TRUE(GetWindowRect(Window, &Rect));
    POINT Corner = {Rect.left, Rect.top};
    // GetWindowRect gives screen coordinates, while the place was given in the dialog's client
    // area.
    ScreenToClient(m_dialog, &Corner);
    EXPECT_TRUE(Corner.x == 10 && Corner.y == 40 && Rect.right - Rect.left == 100 && Rect.bottom - Rect.top == 50);
    // The order matters: the site is asked, then told, and only then gives its frame and
    // rectangles.
    EXPECT_EQ(Site.Log, (std::vector<std::string>{"CanInPlaceActivate", "OnInPlaceActivate", "GetWindowContext"}));
    SIZEL Extent = {};
    EXPECT_EQ(Control->GetExtent(DVASPECT_CONTENT, &Extent), S_OK);
    EXPECT_TRUE(Extent.cx == 2646 && Extent.cy == 1323);

    // It draws in the ambient back colour.
    IViewObject2* View = nullptr;
    ASSERT_EQ(Control->QueryInterface(IID_IViewObject2, (void**)&View), S_OK);
    HDC Dc = CreateCompatibleDC(NULL);
    HBITMAP Bitmap = CreateBitmap(4, 4, 1, 32, NULL);
    HGDIOBJ Old = SelectObject(Dc, Bitmap);
    RECTL Bounds = {1, 1, 3, 3};
    EXPECT_EQ(View->Draw(DVASPECT_CONTENT, -1, NULL, NULL, NULL, Dc, &Bounds, NULL, NULL, 0), S_OK);
    // Bounds leave out their right and bottom edges: from 1 to 3 covers pixels 1 and 2, so 3, 3
    // must stay as it was.
    EXPECT_EQ(GetPixel(Dc, 1, 1), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(Dc, 2, 2), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(Dc, 3, 3), RGB(0, 0, 0));
    // The bitmap has to be out of the device context before it can be deleted.
    SelectObject(Dc, Old);
    DeleteObject(Bitmap);
    DeleteDC(Dc);
    View->Release();

    // Its event reaches the container's sink with the ambient name, and a
    // changed ambient is read again when the site says so.
    Sink Events;
    // The cookie is dropped on purpose of the last check: the connection stays, and the control
    // must release the sink as it goes.
    Advise(Control, Events);
    SendMessageW(Window, WM_LBUTTONDOWN, 0, 0);
    Site.DisplayName = u"Quay";
    IOleControl* Ole = nullptr;
    ASSERT_EQ(Control->QueryInterface(IID_IOleControl, (void**)&Ole), S_OK);
    EXPECT_EQ(Ole->OnAmbientPropertyChange(DISPID_AMBIENT_DISPLAYNAME), S_OK);
    SendMessageW(Window, WM_LBUTTONDOWN, 0, 0);
    // Frozen, it fires nothing.
    Ole->FreezeEvents(TRUE);
    SendMessageW(Window, WM_LBUTTONDOWN, 0, 0);
    Ole->FreezeEvents(FALSE);
    Ole->Release();
    // Compared after events were let through again, so this also shows that the frozen click is
    // not delivered late.
    EXPECT_EQ(Events.Events, (std::vector<std::string>{"1 Harbour", "2 Quay"}));

    // Closed, its window goes and the site hears of it.
    EXPECT_EQ(Control->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_FALSE(IsWindow(Window));
    EXPECT_EQ(Site.Log.back(), "OnInPlaceDeactivate");
    EXPECT_EQ(Control->SetClientSite(NULL), S_OK);
    Control->Release();
    // Events was declared in the test's own scope, so its count can still be read after the
    // control's last release.
    EXPECT_EQ(Events.Refs(), 1u) << "the control let its sink go";
}

TEST_F(OleControlTest, TabMovesTheFocusIntoTheControlWhichTakesItsAccelerator)
{
    Site Site(m_dialog);
    IOleObject* Control = Host(Site);
    ASSERT_NE(Control, nullptr);
    HWND Window = WindowOf(Control);
    HWND Edit = GetDlgItem(m_dialog, IDC_NAME);
    SetFocus(Edit);
    // Forgets the calls of the activation, so the log below holds those of the focus change alone.
    Site.Log.clear();

    // The dialog looks for the next tab stop after the edit field and finds the control's window.
    EXPECT_TRUE(Key(Edit, VK_TAB));
    EXPECT_EQ(GetFocus(), Window);
    EXPECT_EQ(Site.Log, (std::vector<std::string>{"OnFocus 1", "OnUIActivate", "SetActiveObject"}));
    // Set by SetActiveObject during the focus change; the loop below calls through it.
    ASSERT_NE(Site.Active, nullptr);

    // The container's message loop: its own accelerators first, then the
    // active object's. Only plain F5 reaches the control.
    ACCEL Keys[] = {{FVIRTKEY | FSHIFT, VK_F5, IDM_REFRESH}, {FVIRTKEY | FCONTROL, 'S', IDM_SAVE}};
    HACCEL Table = CreateAcceleratorTableW(Keys, 2);
    ASSERT_NE(Table, nullptr);
    Commands.clear();
    struct Case {
        WPARAM Key;
        std::initializer_list<int> Held;
        const char* TakenBy;
    } Cases[] = {
        {VK_F5, {}, "control"},
        {VK_F5, {VK_SHIFT}, "container"},
        {'S', {VK_CONTROL}, "container"},
        {'S', {}, "nobody"},
        {'A', {}, "nobody"},
    };
    for (const Case& C : Cases) {
        // Modifiers are taken from the thread's key state, not from the message. Starting with all
        // keys up also undoes the case before; 0x80 is the bit for a key held down.
        BYTE State[256] = {};
        for (int Held : C.Held)
            State[Held] = 0x80;
        ASSERT_TRUE(SetKeyboardState(State));
        MSG Msg = {Window, WM_KEYDOWN, C.Key, 0, 0, {0, 0}};
        // The second translator is tried only if the first declined. Shift+F5 matches the table,
        // whereas plain F5 doesn't, because FSHIFT requires Shift, and so it goes on to the
        // control.
        std::string TakenBy = TranslateAcceleratorW(m_dialog, Table, &Msg)     ? "container"
                              : Site.Active->TranslateAccelerator(&Msg) == S_OK ? "control"
                                                                                : "nobody";
        EXPECT_EQ(TakenBy, C.TakenBy) << "key " << C.Key << " with " << C.Held.size() << " held";
    }
    // The 1 in the high word marks a command from an accelerator. Two entries for five keys show
    // that the others sent the dialog nothing.
    EXPECT_EQ(Commands, (std::vector<WPARAM>{MAKEWPARAM(IDM_REFRESH, 1), MAKEWPARAM(IDM_SAVE, 1)}));
    DestroyAcceleratorTable(Table);
    Sink Events;
    Advise(Control, Events);
    SendMessageW(Window, WM_LBUTTONDOWN, 0, 0);
    // The control began at 0 and this click adds 1, so the other 10 came from the one F5 it took.
    EXPECT_EQ(Events.Events, (std::vector<std::string>{"11 Harbour"}));

    // Tab again goes round to the edit field.
    Site.Log.clear();
    EXPECT_TRUE(Key(Window, VK_TAB));
    EXPECT_EQ(GetFocus(), Edit);
    // Losing the focus alone doesn't end the UI activation: no OnUIDeactivate is expected.
    EXPECT_EQ(Site.Log, (std::vector<std::string>{"OnFocus 0"}));
    Control->Close(OLECLOSE_NOSAVE);
    Control->SetClientSite(NULL);
    Control->Release();
}

TEST_F(OleControlTest, AControlComesBackTheSameFromItsStream)
{
    Site Site(m_dialog);
    IOleObject* Control = Host(Site);
    ASSERT_NE(Control, nullptr);
    SendMessageW(WindowOf(Control), WM_LBUTTONDOWN, 0, 0);
    IPersistStreamInit* Persist = nullptr;
    ASSERT_EQ(Control->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
    // S_OK means dirty and S_FALSE means clean, so a SUCCEEDED test could not tell them apart.
    EXPECT_EQ(Persist->IsDirty(), S_OK);
    CLSID Class = {};
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_TRUE(Class == CLSID_PlvTestControl);
    IStream* Stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    // TRUE asks the control to count itself as saved, which the next check relies on.
    ASSERT_EQ(Persist->Save(Stream, TRUE), S_OK);
    EXPECT_EQ(Persist->IsDirty(), S_FALSE);
    Persist->Release();
    Control->Close(OLECLOSE_NOSAVE);
    Control->SetClientSite(NULL);
    Control->Release();

    // A second control from the stream counts on from the first's click.
    LARGE_INTEGER Start = {};
    // Saving left the position behind the data; without going back, the load would find nothing.
    ASSERT_EQ(Stream->Seek(Start, STREAM_SEEK_SET, NULL), S_OK);
    Site.Log.clear();
    IOleObject* Again = Host(Site, Stream);
    ASSERT_NE(Again, nullptr);
    Sink Events;
    Advise(Again, Events);
    SendMessageW(WindowOf(Again), WM_LBUTTONDOWN, 0, 0);
    // The stream brought a count of 1 and the click made it 2; a control made anew would say 1.
    EXPECT_EQ(Events.Events, (std::vector<std::string>{"2 Harbour"}));
    Again->Close(OLECLOSE_NOSAVE);
    Again->SetClientSite(NULL);
    Again->Release();

    // A stream cut short is refused.
    STATSTG Stat;
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_NONAME), S_OK);
    ULARGE_INTEGER Cut;
    // One byte less is enough: the control must notice that its last value is incomplete.
    Cut.QuadPart = Stat.cbSize.QuadPart - 1;
    ASSERT_EQ(Stream->SetSize(Cut), S_OK);
    ASSERT_EQ(Stream->Seek(Start, STREAM_SEEK_SET, NULL), S_OK);
    IPersistStreamInit* Fresh = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_PlvTestControl, NULL, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                               (void**)&Fresh),
              S_OK);
    // Loaded directly and without a site, because Host expects every load to succeed.
    EXPECT_EQ(Fresh->Load(Stream), E_FAIL);
    Fresh->Release();
    Stream->Release();
}

TEST_F(OleControlTest, AControlComesBackTheSameFromAPropertyBagAndAStorage)
{
    Site Site(m_dialog);
    IOleObject* Control = Host(Site);
    ASSERT_NE(Control, nullptr);
    EXPECT_EQ(ClickOnce(Control), "1 Harbour");
    Bag Saved;
    EXPECT_EQ(ToBag(Control, Saved), S_OK);
    EXPECT_EQ(Saved.Text(), "Count=1 Label=new");
    Unhost(Control);

    // The container's page changed the label; the count is text as a page
    // keeps it.
    Saved.Values[u"Label"] = u"Quay";
    IOleObject* FromProperties = Host(Site, nullptr, [&](IOleObject* C) { return FromBag(C, Saved); });
    ASSERT_NE(FromProperties, nullptr);
    // The event carries the ambient name, not the label, so changing Label to Quay leaves Harbour
    // here.
    EXPECT_EQ(ClickOnce(FromProperties), "2 Harbour");

    // Into a storage and out into a third control, which says the same.
    IStorage* Storage = NewStorage();
    ASSERT_NE(Storage, nullptr);
    EXPECT_EQ(Through<IPersistStorage>(FromProperties, IID_IPersistStorage,
                                       [&](IPersistStorage* P) {
                                           HRESULT Hr = P->Save(Storage, TRUE);
                                           // Writing is only the first half of saving to a
                                           // storage. The control keeps its dirty state until
                                           // SaveCompleted, in case the container fails to commit.
                                           EXPECT_EQ(P->IsDirty(), S_OK) << "dirty until the save completes";
                                           return SUCCEEDED(Hr) ? P->SaveCompleted(NULL) : Hr;
                                       }),
              S_OK);
    Unhost(FromProperties);
    IStream* Contents = nullptr;
    // Shows that the state lies in a stream of this name. It is opened for exclusive use, so it
    // must be released before the third control reads it.
    ASSERT_EQ(Storage->OpenStream(u"Contents", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Contents), S_OK);
    Contents->Release();
    IOleObject* Third = Host(Site, nullptr, [&](IOleObject* C) { return FromStorage(C, Storage); });
    ASSERT_NE(Third, nullptr);
    EXPECT_EQ(ClickOnce(Third), "3 Harbour");
    Bag Again;
    EXPECT_EQ(ToBag(Third, Again), S_OK);
    // The count is 1 from the first control and one click more in each of the next two; the label
    // travelled from the bag through the storage.
    EXPECT_EQ(Again.Text(), "Count=3 Label=Quay");
    Unhost(Third);
    Storage->Release();
}

TEST_F(OleControlTest, ABagOrAStorageThatDoesNotHoldAControlIsRefused)
{
    // No site and no activation: loading and saving have to work on the bare control. The same
    // control is used to the end, so each load must replace what the one before left.
    IOleObject* Control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_PlvTestControl, NULL, CLSCTX_INPROC_SERVER, IID_IOleObject, (void**)&Control),
              S_OK);
    // A storage without "Contents", and one whose "Contents" is cut short.
    IStorage* Empty = NewStorage();
    ASSERT_NE(Empty, nullptr);
    EXPECT_EQ(FromStorage(Control, Empty), STG_E_FILENOTFOUND);
    ASSERT_EQ(Through<IPersistStorage>(Control, IID_IPersistStorage,
                                       [&](IPersistStorage* P) { return P->Save(Empty, FALSE); }),
              S_OK);
    // The whole stream loads, so the failure further down can come only from the cut.
    EXPECT_EQ(FromStorage(Control, Empty), S_OK);
    IStream* Contents = nullptr;
    ASSERT_EQ(Empty->OpenStream(u"Contents", NULL, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &Contents), S_OK);
    ULARGE_INTEGER Cut;
    // Shorter than what the control saved, so the load runs out of data.
    Cut.QuadPart = 11;
    ASSERT_EQ(Contents->SetSize(Cut), S_OK);
    Contents->Release();
    EXPECT_EQ(FromStorage(Control, Empty), E_FAIL);
    Empty->Release();

    // Bags whose values do not fit the properties; a missing property keeps
    // its new value.
    struct Case {
        // The first two rows are refused for a count that is no number and a label of 257
        // characters. The last two each leave a property out: Count is then 0, and Label is "new"
        // although the row before had set "only", so nothing is carried over.
        std::map<std::u16string, std::u16string> Values;
        HRESULT Expected;
        // Null for the refused bags, whose effect on the control is not checked.
        const char* Reads;
    } Cases[] = {
        {{{u"Count", u"many"}, {u"Label", u"x"}}, DISP_E_TYPEMISMATCH, nullptr},
        {{{u"Count", u"4"}, {u"Label", std::u16string(257, u'x')}}, E_INVALIDARG, nullptr},
        {{{u"Label", u"only"}}, S_OK, "Count=0 Label=only"},
        {{{u"Count", u"12"}}, S_OK, "Count=12 Label=new"},
    };
    for (const Case& C : Cases) {
        Bag In;
        In.Values = C.Values;
        // On failure the bag's text tells which row it was.
        EXPECT_EQ(FromBag(Control, In), C.Expected) << In.Text();
        if (C.Reads != nullptr) {
            Bag Out;
            EXPECT_EQ(ToBag(Control, Out), S_OK);
            EXPECT_EQ(Out.Text(), C.Reads);
        }
    }
    Control->Release();
}
}
