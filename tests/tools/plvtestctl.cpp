// PlvTestCtl.dll: a small control that the hosting tests sit in a dialog.
// It activates in place as a child window of its site's window, reads the
// site's ambients (user mode, back colour, display name), draws its back
// colour, fires Clicked to the sinks of its connection point, takes F5 as
// its accelerator, tells its site when it gains and loses the focus, and
// keeps its count and label through IPersistStreamInit, in a property bag
// ("Count" and "Label") and in a storage (its stream "Contents").
#include "plvtestctl.h"

#include "com/comint.h"
#include "gdi/gdi.h"
#include "ole/olecontrol.h"
#include "support/connpoint.h"

#include <atomic>
#include <string>

namespace {
// Set in DllMain on process attach. The window class, the control window and the server
// registration use it, so it must be set before they run.
HINSTANCE ModuleInstance;
// Counts the controls in existence: the constructor adds one, the destructor takes one off, and
// DllCanUnloadNow answers S_OK at zero.
std::atomic<LONG> Live{0};
constexpr LPCWSTR WindowClass = u"PlvTestControlWindow";
// In characters, not bytes. Both ways of loading a label refuse a longer one, so m_label stays
// within it and GetSizeMax can rely on it.
constexpr DWORD MaxLabel = 256;

// Takes the pointer by reference and nulls it after the release, so a second Drop of the same
// member does nothing.
template <class T> void Drop(T*& Object)
{
    if (Object != NULL)
        Object->Release();
    Object = NULL;
}

// One object with one reference count behind all its interfaces. SetClientSite gives it the site,
// a load or InitNew its state, and DoVerb leads to Activate, which works in two stages: in-place
// active, when m_window exists, and UI active, when m_uiActive is set as well. Window messages
// come back through WindowProc to Focus and Clicked. Deactivate undoes both stages. The three
// persistence forms share m_count, m_label and m_dirty, and the storage form reuses the stream
// form.
class TestControl final : public IOleObject,
                          public IOleInPlaceObject,
                          public IOleInPlaceActiveObject,
                          public IOleControl,
                          public IViewObject2,
                          public IPersistStreamInit,
                          public IPersistPropertyBag,
                          public IPersistStorage,
                          public IConnectionPointContainer {
public:
    TestControl() { Live++; }
    // Deactivate comes first because the window holds a raw pointer to this object and the site
    // still has to be told. The connection point loses only the control's own reference here.
    ~TestControl()
    {
        Deactivate();
        Drop(m_site);
        m_events->Release();
        Live--;
    }

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        // IUnknown is answered with the IOleObject base each time, since COM compares that pointer
        // to tell whether two interfaces belong to one object. The casts matter: each base has its
        // own address within the object, and IOleWindow and IPersist are reachable through more
        // than one base, so one has to be picked.
        if (riid == IID_IUnknown || riid == IID_IOleObject)
            *ppv = static_cast<IOleObject*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject)
            *ppv = static_cast<IOleInPlaceObject*>(this);
        else if (riid == IID_IOleInPlaceActiveObject)
            *ppv = static_cast<IOleInPlaceActiveObject*>(this);
        else if (riid == IID_IOleControl)
            *ppv = static_cast<IOleControl*>(this);
        else if (riid == IID_IViewObject || riid == IID_IViewObject2)
            *ppv = static_cast<IViewObject2*>(this);
        else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
            *ppv = static_cast<IPersistStreamInit*>(this);
        else if (riid == IID_IPersistPropertyBag)
            *ppv = static_cast<IPersistPropertyBag*>(this);
        else if (riid == IID_IPersistStorage)
            *ppv = static_cast<IPersistStorage*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *ppv = static_cast<IConnectionPointContainer*>(this);
        else
            return E_NOINTERFACE;
        // The pointer handed out carries a reference that the caller must release.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because no member may be read once the object is deleted.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    // ---- IOleObject ----
    HRESULT SetClientSite(IOleClientSite* pClientSite) override
    {
        Drop(m_site);
        m_site = pClientSite;
        if (m_site != NULL) {
            m_site->AddRef();
            ReadAmbients();
        }
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** ppClientSite) override
    {
        if (ppClientSite == NULL)
            return E_POINTER;
        *ppClientSite = m_site;
        if (m_site != NULL)
            m_site->AddRef();
        return S_OK;
    }
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    // The save option is ignored, so unsaved changes are neither written nor asked about. The site
    // stays set until SetClientSite replaces it or the control ends.
    HRESULT Close(DWORD) override
    {
        Deactivate();
        return S_OK;
    }
    HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    // The first three verbs only bring up the window; UIACTIVATE also takes the focus and
    // announces the control to the frame. The site passed in is ignored in favour of the one from
    // SetClientSite. HIDE keeps the window and the in-place state.
    HRESULT DoVerb(LONG iVerb, LPMSG, IOleClientSite*, LONG, HWND hwndParent, LPCRECT lprcPosRect) override
    {
        switch (iVerb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
            return Activate(hwndParent, lprcPosRect, false);
        case OLEIVERB_UIACTIVATE:
            return Activate(hwndParent, lprcPosRect, true);
        case OLEIVERB_HIDE:
            if (m_window != NULL)
                ShowWindow(m_window, SW_HIDE);
            return S_OK;
        default:
            return OLEOBJ_E_INVALIDVERB;
        }
    }
    HRESULT EnumVerbs(IEnumOLEVERB**) override { return OLEOBJ_E_NOVERBS; }
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* pClsid) override { return GetClassID(pClsid); }
    HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    // Only stores the size, which OLE gives in hundredths of a millimetre. The window is sized in
    // pixels by SetObjectRects.
    HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT || psizel == NULL)
            return E_INVALIDARG;
        m_extent = *psizel;
        return S_OK;
    }
    HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT || psizel == NULL)
            return E_INVALIDARG;
        *psizel = m_extent;
        return S_OK;
    }
    HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    // INSIDEOUT and ACTIVATEWHENVISIBLE ask the container to keep the window up without UI
    // activation, which is why Activate has two stages. SETCLIENTSITEFIRST asks for the site
    // before the state is loaded, so the ambients are there early.
    HRESULT GetMiscStatus(DWORD, DWORD* pdwStatus) override
    {
        if (pdwStatus == NULL)
            return E_POINTER;
        *pdwStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                     OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
        return S_OK;
    }
    HRESULT SetColorScheme(struct tagLOGPALETTE*) override { return E_NOTIMPL; }

    // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----
    HRESULT GetWindow(HWND* phwnd) override
    {
        if (phwnd == NULL)
            return E_POINTER;
        *phwnd = m_window;
        // Before activation and after Deactivate there is no window: the caller gets NULL together
        // with E_FAIL.
        return m_window != NULL ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override
    {
        Deactivate();
        return S_OK;
    }
    HRESULT UIDeactivate() override
    {
        // The flag is cleared before the calls out, so a frame or site that calls back into
        // UIDeactivate finds nothing left to do. The window stays; only the second stage of the
        // activation is undone.
        if (m_uiActive) {
            m_uiActive = false;
            if (m_frame != NULL)
                m_frame->SetActiveObject(NULL, NULL);
            if (m_inPlaceSite != NULL)
                m_inPlaceSite->OnUIDeactivate(FALSE);
        }
        return S_OK;
    }
    // Turns the rectangle's edges into a position and a size: {10, 20, 110, 50} becomes a window
    // at 10, 20 that is 100 wide and 30 high. The clip rectangle is ignored, and without a window
    // the call succeeds without effect.
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT) override
    {
        if (lprcPosRect == NULL)
            return E_INVALIDARG;
        if (m_window != NULL)
            MoveWindow(m_window, lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                       lprcPosRect->bottom - lprcPosRect->top, TRUE);
        return S_OK;
    }
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(LPMSG lpmsg) override
    {
        if (lpmsg == NULL)
            return E_INVALIDARG;
        // S_FALSE tells the caller that the key was not used, so it can go on translating the
        // message itself.
        if (lpmsg->message != WM_KEYDOWN || lpmsg->wParam != VK_F5)
            return S_FALSE;
        // A count of 3 becomes 13. Unlike a click, the key fires no event.
        m_count += PlvTestControl_AcceleratorStep;
        m_dirty = true;
        return S_OK;
    }
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }

    // ---- IOleControl ----
    HRESULT GetControlInfo(CONTROLINFO* pCI) override
    {
        if (pCI == NULL)
            return E_POINTER;
        *pCI = {sizeof(CONTROLINFO), NULL, 0, 0};
        return S_OK;
    }
    HRESULT OnMnemonic(MSG*) override { return E_NOTIMPL; }
    // Whichever ambient changed, all of them are read again. A new user mode shows in the tab stop
    // style only when the window is next created.
    HRESULT OnAmbientPropertyChange(DISPID) override
    {
        ReadAmbients();
        return S_OK;
    }
    HRESULT FreezeEvents(BOOL bFreeze) override
    {
        // A counter rather than a flag, so freezes can nest: after two freezes and one thaw it is
        // 1 and events are still held back. Clicked drops events in that time and does not queue
        // them.
        m_frozen += bFreeze ? 1 : -1;
        return S_OK;
    }

    // ---- IViewObject2 ----
    HRESULT Draw(DWORD dwDrawAspect, LONG, void*, struct tagDVTARGETDEVICE*, HDC, HDC hdcDraw, LPCRECTL lprcBounds,
                 LPCRECTL, BOOL (*)(ULONG_PTR), ULONG_PTR) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (hdcDraw == NULL || lprcBounds == NULL)
            return E_INVALIDARG;
        // FillRect wants a RECT, while the bounds come as a RECTL. Nothing here needs the window,
        // so an inactive control can be drawn too.
        RECT Area = {lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
        HBRUSH Brush = CreateSolidBrush(m_backColor);
        FillRect(hdcDraw, &Area, Brush);
        DeleteObject(Brush);
        return S_OK;
    }
    HRESULT GetColorSet(DWORD, LONG, void*, struct tagDVTARGETDEVICE*, HDC, struct tagLOGPALETTE**) override
    {
        return S_FALSE;
    }
    HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT SetAdvise(DWORD, DWORD, IAdviseSink*) override { return E_NOTIMPL; }
    HRESULT GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }
    // Forwards to the IOleObject overload, so both interfaces report the same size.
    HRESULT GetExtent(DWORD dwDrawAspect, LONG, struct tagDVTARGETDEVICE*, SIZEL* lpsizel) override
    {
        return GetExtent(dwDrawAspect, lpsizel);
    }

    // ---- IPersistStreamInit ----
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_PlvTestControl;
        return S_OK;
    }
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // Everything is read into locals first, so a bad or short stream leaves the control's state as
    // it was. The count of characters is checked against MaxLabel before it sizes the string,
    // which bounds the allocation. Label "new" makes 18 bytes: 12 for the three header fields and
    // 3 characters of 2 bytes.
    HRESULT Load(IStream* pStm) override
    {
        if (pStm == NULL)
            return E_POINTER;
        DWORD Head[3];
        ULONG Got = 0;
        if (FAILED(pStm->Read(Head, sizeof Head, &Got)) || Got != sizeof Head || Head[0] != PlvTestControl_Magic ||
            Head[2] > MaxLabel)
            return E_FAIL;
        std::u16string Label(Head[2], u'\0');
        ULONG Bytes = Head[2] * sizeof(WCHAR);
        if (Bytes != 0 && (FAILED(pStm->Read(Label.data(), Bytes, &Got)) || Got != Bytes))
            return E_FAIL;
        m_count = (LONG)Head[1];
        m_label = Label;
        m_dirty = false;
        return S_OK;
    }
    // Writes the layout that Load reads. A negative count survives the cast to DWORD and back. The
    // dirty flag is cleared only if every write succeeded and the caller asked for it.
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        if (pStm == NULL)
            return E_POINTER;
        DWORD Head[3] = {PlvTestControl_Magic, (DWORD)m_count, (DWORD)m_label.size()};
        HRESULT Hr = pStm->Write(Head, sizeof Head, NULL);
        if (SUCCEEDED(Hr) && !m_label.empty())
            Hr = pStm->Write(m_label.data(), (ULONG)(m_label.size() * sizeof(WCHAR)), NULL);
        if (SUCCEEDED(Hr) && fClearDirty)
            m_dirty = false;
        return Hr;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override
    {
        if (pcbSize == NULL)
            return E_POINTER;
        // The three DWORDs of the header plus the longest label: 12 + 256 * 2 = 524 bytes.
        pcbSize->QuadPart = 12 + MaxLabel * sizeof(WCHAR);
        return S_OK;
    }
    HRESULT InitNew() override
    {
        m_count = 0;
        m_label = u"new";
        m_dirty = false;
        return S_OK;
    }

    // ---- IPersistPropertyBag ----
    // A property the bag does not have keeps its new value.
    HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override
    {
        if (pPropBag == NULL)
            return E_POINTER;
        VARIANT Count;
        VariantInit(&Count);
        // The type set before the read tells the bag which type is wanted. It may still deliver
        // another one, hence the conversion below.
        Count.vt = VT_I4;
        HRESULT Hr = pPropBag->Read(u"Count", &Count, pErrorLog);
        // E_INVALIDARG is taken to mean that the bag lacks the property, and the default stands.
        // Any other failure ends the load before a member has changed.
        if (FAILED(Hr) && Hr != E_INVALIDARG)
            return Hr;
        LONG NewCount = 0;
        if (SUCCEEDED(Hr)) {
            // Converts in place, so a count that the bag delivers as the text "7" is accepted as
            // 7, while text that is no number fails the load.
            if (FAILED(VariantChangeType(&Count, &Count, 0, VT_I4))) {
                VariantClear(&Count);
                return E_INVALIDARG;
            }
            NewCount = Count.lVal;
        }
        VARIANT Label;
        VariantInit(&Label);
        Label.vt = VT_BSTR;
        Hr = pPropBag->Read(u"Label", &Label, pErrorLog);
        if (FAILED(Hr) && Hr != E_INVALIDARG)
            return Hr;
        std::u16string NewLabel = u"new";
        if (SUCCEEDED(Hr)) {
            Hr = VariantChangeType(&Label, &Label, 0, VT_BSTR);
            if (FAILED(Hr) || SysStringLen(Label.bstrVal) > MaxLabel) {
                VariantClear(&Label);
                return E_INVALIDARG;
            }
            // A NULL BSTR is a valid empty string with length 0, but assign needs a real pointer.
            // The text is copied, so the variant can be cleared afterwards.
            NewLabel.assign(Label.bstrVal != NULL ? Label.bstrVal : u"", SysStringLen(Label.bstrVal));
            VariantClear(&Label);
        }
        // Reached only when both properties were read or were absent, so the count and the label
        // change together or not at all.
        m_count = NewCount;
        m_label = NewLabel;
        m_dirty = false;
        return S_OK;
    }
    // Both properties are written whether or not they have their default values; the last
    // parameter, which asks for that, is ignored.
    HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) override
    {
        if (pPropBag == NULL)
            return E_POINTER;
        VARIANT Count;
        VariantInit(&Count);
        Count.vt = VT_I4;
        Count.lVal = m_count;
        HRESULT Hr = pPropBag->Write(u"Count", &Count);
        if (FAILED(Hr))
            return Hr;
        VARIANT Label;
        VariantInit(&Label);
        Label.vt = VT_BSTR;
        Label.bstrVal = SysAllocStringLen(m_label.data(), (UINT)m_label.size());
        Hr = Label.bstrVal != NULL ? pPropBag->Write(u"Label", &Label) : E_OUTOFMEMORY;
        // Frees the string allocated above, on success and on failure alike.
        VariantClear(&Label);
        if (SUCCEEDED(Hr) && fClearDirty)
            m_dirty = false;
        return Hr;
    }

    // ---- IPersistStorage: the stream form in the storage's "Contents" ----
    HRESULT InitNew(IStorage* pStg) override
    {
        if (pStg == NULL)
            return E_POINTER;
        return InitNew();
    }
    HRESULT Load(IStorage* pStg) override
    {
        if (pStg == NULL)
            return E_POINTER;
        IStream* Contents = NULL;
        // Structured storage requires exclusive sharing for the streams opened in it.
        HRESULT Hr = pStg->OpenStream(u"Contents", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Contents);
        if (FAILED(Hr))
            return Hr;
        Hr = Load(Contents);
        Contents->Release();
        return Hr;
    }
    HRESULT Save(IStorage* pStgSave, BOOL) override
    {
        if (pStgSave == NULL)
            return E_POINTER;
        IStream* Contents = NULL;
        // STGM_CREATE replaces an existing stream, so a shorter label leaves no tail of the former
        // one behind.
        HRESULT Hr = pStgSave->CreateStream(u"Contents", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                            &Contents);
        if (FAILED(Hr))
            return Hr;
        // Dirty until the container says the save is complete.
        Hr = Save(Contents, FALSE);
        Contents->Release();
        return Hr;
    }
    HRESULT SaveCompleted(IStorage*) override
    {
        m_dirty = false;
        return S_OK;
    }
    HRESULT HandsOffStorage() override { return S_OK; }

    // ---- IConnectionPointContainer ----
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (ppCP == NULL)
            return E_POINTER;
        *ppCP = NULL;
        // There is a single event interface. The pointer returned is the control's own connection
        // point with a reference added for the caller.
        if (riid != DIID_PlvTestControlEvents)
            return CONNECT_E_NOCONNECTION;
        *ppCP = m_events;
        m_events->AddRef();
        return S_OK;
    }

    static LRESULT WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
    {
        // NULL while CreateWindowExW is still running, because Activate stores the pointer only
        // afterwards, and again once Deactivate has cleared it. Messages at those times get the
        // default handling.
        auto* Self = (TestControl*)GetWindowLongPtrW(Window, GWLP_USERDATA);
        if (Self == NULL)
            return DefWindowProcW(Window, Message, wParam, lParam);
        switch (Message) {
        case WM_SETFOCUS:
            Self->Focus(true);
            return 0;
        case WM_KILLFOCUS:
            Self->Focus(false);
            return 0;
        case WM_LBUTTONDOWN:
            Self->Clicked();
            return 0;
        }
        return DefWindowProcW(Window, Message, wParam, lParam);
    }

private:
    // VT_EMPTY when the site has no such ambient.
    VARIANT Ambient(DISPID Id)
    {
        VARIANT Value;
        VariantInit(&Value);
        IDispatch* Ambients = NULL;
        // Ambients are properties of the site's IDispatch, and Id names the one wanted. The caller
        // owns the variant returned and must clear it if it holds a string or an object.
        if (m_site == NULL || FAILED(m_site->QueryInterface(IID_IDispatch, (void**)&Ambients)))
            return Value;
        DISPPARAMS None = {NULL, NULL, 0, 0};
        if (FAILED(Ambients->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, &Value, NULL, NULL)))
            VariantInit(&Value);
        Ambients->Release();
        return Value;
    }

    void ReadAmbients()
    {
        VARIANT Back = Ambient(DISPID_AMBIENT_BACKCOLOR);
        if (SUCCEEDED(VariantChangeType(&Back, &Back, 0, VT_I4)))
            m_backColor = (COLORREF)Back.lVal;
        VARIANT Name = Ambient(DISPID_AMBIENT_DISPLAYNAME);
        if (SUCCEEDED(VariantChangeType(&Name, &Name, 0, VT_BSTR)))
            m_name.assign(Name.bstrVal != NULL ? Name.bstrVal : u"", SysStringLen(Name.bstrVal));
        VariantClear(&Name);
        VARIANT User = Ambient(DISPID_AMBIENT_USERMODE);
        // Only an explicit VARIANT_FALSE means design mode. A site without this ambient, or with
        // one of another type, counts as being in user mode.
        m_userMode = User.vt != VT_BOOL || User.boolVal != VARIANT_FALSE;
    }

    // Creates the window if there is none, then goes on to UI activation if Ui is set. Called
    // again with a window in place, it skips the first stage and ignores Parent and Place. The
    // order of the calls to the site is the one OLE expects: ask, announce, get the context,
    // create.
    HRESULT Activate(HWND Parent, LPCRECT Place, bool Ui)
    {
        if (m_site == NULL)
            return E_UNEXPECTED;
        if (m_window == NULL) {
            HRESULT Hr = m_site->QueryInterface(IID_IOleInPlaceSite, (void**)&m_inPlaceSite);
            if (FAILED(Hr))
                return Hr;
            if (m_inPlaceSite->CanInPlaceActivate() != S_OK) {
                Drop(m_inPlaceSite);
                return E_FAIL;
            }
            m_inPlaceSite->OnInPlaceActivate();
            RECT Pos = {}, Clip = {};
            OLEINPLACEFRAMEINFO Info = {sizeof Info};
            IOleInPlaceUIWindow* Document = NULL;
            Hr = m_inPlaceSite->GetWindowContext(&m_frame, &Document, &Pos, &Clip, &Info);
            // GetWindowContext hands over a reference to the document window as well. Just the
            // frame is used, so this one is released at once.
            Drop(Document);
            if (FAILED(Hr))
                return Hr;
            // The parent given with the verb wins over the site's own window, and Place, when
            // given, over the position from the site.
            HWND SiteWindow = Parent;
            if (SiteWindow == NULL && FAILED(m_inPlaceSite->GetWindow(&SiteWindow)))
                return E_FAIL;
            if (Place != NULL)
                Pos = *Place;
            // Runs for each window created. Once the class exists, a further registration simply
            // fails and the class in place is used.
            RegisterClass();
            // In user mode the control takes part in the dialog's tab order.
            m_window = CreateWindowExW(0, WindowClass, u"", WS_CHILD | WS_VISIBLE | (m_userMode ? WS_TABSTOP : 0),
                                       Pos.left, Pos.top, Pos.right - Pos.left, Pos.bottom - Pos.top, SiteWindow,
                                       NULL, ModuleInstance, NULL);
            if (m_window == NULL)
                return E_FAIL;
            SetWindowLongPtrW(m_window, GWLP_USERDATA, (LONG_PTR)this);
        }
        if (Ui && !m_uiActive) {
            // Set before the calls out because SetFocus sends WM_SETFOCUS straight back:
            // WindowProc calls Focus, which calls Activate again. That inner call finds the flag
            // set and returns, which ends the recursion.
            m_uiActive = true;
            m_inPlaceSite->OnUIActivate();
            if (m_frame != NULL)
                m_frame->SetActiveObject(this, NULL);
            // When the focus arrived by the user's action, the window already has it and Focus led
            // here, so it is not set again.
            if (GetFocus() != m_window)
                SetFocus(m_window);
        }
        return S_OK;
    }

    // The order matters. UIDeactivate needs the frame and the site, so they are dropped last. The
    // user data is cleared before DestroyWindow, so messages sent during the destruction no longer
    // reach the object. m_window is NULL before the site is told, so a call back into Deactivate
    // returns at once.
    void Deactivate()
    {
        if (m_window == NULL)
            return;
        UIDeactivate();
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
        m_window = NULL;
        m_inPlaceSite->OnInPlaceDeactivate();
        Drop(m_frame);
        Drop(m_inPlaceSite);
    }

    // The site hears of both gain and loss if it has IOleControlSite. A gain also makes the
    // control UI active, as when the user tabs into it; a loss does not undo that, which is left
    // to the container's UIDeactivate.
    void Focus(bool Got)
    {
        IOleControlSite* Site = NULL;
        if (m_site != NULL && SUCCEEDED(m_site->QueryInterface(IID_IOleControlSite, (void**)&Site))) {
            Site->OnFocus(Got);
            Site->Release();
        }
        if (Got)
            Activate(NULL, NULL, true);
    }

    // The click is counted and marks the state dirty even while events are frozen; only the event
    // is left out. With the count at 4, the sinks receive 5, since it is raised first.
    void Clicked()
    {
        m_count++;
        m_dirty = true;
        if (m_frozen > 0)
            return;
        VARIANT Args[2];
        // Arguments go in reverse: the name last.
        VariantInit(&Args[0]);
        Args[0].vt = VT_BSTR;
        Args[0].bstrVal = SysAllocStringLen(m_name.data(), (UINT)m_name.size());
        VariantInit(&Args[1]);
        Args[1].vt = VT_I4;
        Args[1].lVal = m_count;
        // Two positional arguments and no named ones. For count 5, Args[1] holds 5 and Args[0] the
        // display name.
        DISPPARAMS Params = {Args, NULL, 2, 0};
        Com_FireEvent(m_events, DIID_PlvTestControlEvents, DISPID_PLVTESTCTL_CLICKED, &Params);
        // The sinks only borrow the arguments, so the name's string is freed here. The count owns
        // no memory and needs no clearing.
        VariantClear(&Args[0]);
    }

    static void RegisterClass()
    {
        WNDCLASSEXW Class = {sizeof Class};
        Class.lpfnWndProc = WindowProc;
        Class.hInstance = ModuleInstance;
        Class.lpszClassName = WindowClass;
        RegisterClassExW(&Class);
    }

    // Starts at 1 for the creator, which CreateControl gives up again.
    std::atomic<ULONG> m_refs{1};
    IOleClientSite* m_site = NULL;
    IOleInPlaceSite* m_inPlaceSite = NULL;
    IOleInPlaceFrame* m_frame = NULL;
    // Made with the object and released in its destructor, so it can be used without a NULL check.
    CMyConnectionPoint* m_events = new CMyConnectionPoint(DIID_PlvTestControlEvents);
    HWND m_window = NULL;
    bool m_uiActive = false;
    bool m_userMode = true;
    bool m_dirty = false;
    int m_frozen = 0;
    // In hundredths of a millimetre: 25.4 mm by 12.7 mm, that is 1 inch by half an inch.
    SIZEL m_extent = {2540, 1270};
    COLORREF m_backColor = RGB(255, 255, 255);
    std::u16string m_name;
    LONG m_count = 0;
    std::u16string m_label = u"new";
};

// The count goes from 1 to 2 with a successful QueryInterface and back to 1 with the Release,
// which leaves the caller's reference. If the interface is not supported, the Release takes it to
// 0 and the control is deleted.
HRESULT CreateControl(REFIID riid, void** ppv)
{
    IOleObject* Control = new TestControl;
    HRESULT Hr = Control->QueryInterface(riid, ppv);
    Control->Release();
    return Hr;
}
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    if (Reason == DLL_PROCESS_ATTACH)
        ModuleInstance = Instance;
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Com_GetClassObject<CreateControl, Live>(rclsid, CLSID_PlvTestControl, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Live == 0 ? S_OK : S_FALSE; }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Com_RegisterServer(ModuleInstance, CLSID_PlvTestControl, u"PlvTestControl");
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return Com_UnregisterServer(CLSID_PlvTestControl); }
