// PlvSearchCriteria.dll: the outside search-criteria control as a test
// double. It shows one text field; a search started on it looks, through
// the item library, for items below the scope folder whose title holds the
// field's text (case ignored), then reports: event -517 with "N found",
// event 4112 FALSE, and event 6 (result set 1, itself, N, the folders
// looked into, 0). 4112 TRUE goes out when the search starts. The search
// runs on the control's own thread after the start has returned, as a
// real control's would.
#include "outside.h"

#include "itemcat.h"
#include "lvgateway.h"

#include "support/bstring.h"
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/controlbase.h"
#include "ole/olefont.h"
#include "support/comerror.h"
#include "vtabledouble.h"

#include <string>
#include <vector>

namespace {

constexpr int TextFieldId = 100;
// Posted by StartSearch to the control's own window and taken up in OnControlMessage.
constexpr UINT WM_RUNSEARCH = WM_APP + 1;
// The one set GetResults knows, and the first argument of event 6, so a listener can pass that
// argument straight back.
constexpr LONG ResultsOfSearch = 1;
constexpr LONG ChildListing = 14;
constexpr LONG ItemMode = 0x10001;
constexpr LONG StatusNoScope = 1;
constexpr LONG StatusNoText = 2;
constexpr LONG StatusNotRunning = 3;
constexpr DISPID EventDone = 6;
constexpr DISPID EventState = 4112;
constexpr DISPID EventText = -517;

// Folds only A to Z, so "Report" matches "REPORT", while accented and other letters have to match
// exactly.
std::u16string Lower(std::u16string text)
{
    for (char16_t& C : text)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return text;
}

std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : std::u16string(); }

class CSearchCriteriaDouble final : public VtableDouble<ISearchCriteria, IID_ISearchCriteria>,
                                    public CMyControlBase {
    using Root = VtableDouble<ISearchCriteria, IID_ISearchCriteria>;

public:
    CSearchCriteriaDouble()
        : CMyControlBase(CLSID_SearchCriteriaObj, DIID__ISearchCriteriaEvents, LIBID_OutsideObjects)
    {
    }
    // Deactivating here rather than in a base destructor means that virtual calls made on the way
    // still reach this class, whose fields still exist.
    ~CSearchCriteriaDouble() override { InPlaceDeactivate(); }

    // Root answers for the whole object, so there is one reference count and one identity
    // whichever base class a call comes through.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return Root::QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return Root::AddRef(); }
    ULONG Release() override { return Root::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override
    {
        return FindControlInterface(riid, out) || Root::FindInterface(riid, out);
    }

    HRESULT Member7() override { return E_NOTIMPL; }
    HRESULT SetFont(IDispatch* font) override
    {
        // The old font goes first. A null font, or an object without IFont, leaves m_font empty
        // and still gives S_OK; ApplyFont then changes nothing.
        m_font.Reset();
        if (font != NULL)
            font->QueryInterface(IID_IFont, (void**)m_font.Put());
        ApplyFont();
        return S_OK;
    }
    HRESULT Member9() override { return E_NOTIMPL; }
    HRESULT SetScope(LONG instanceId, BSTR handle, BSTR title) override
    {
        // The texts are copied, and the search reads the instance and handle when it runs, not
        // when it is started. The title is only drawn by OnDraw.
        m_instance = instanceId;
        m_handle = TextOf(handle);
        m_title = TextOf(title);
        return S_OK;
    }
    HRESULT CheckReady(LONG* status) override
    {
        // The scope is checked before the text: without an instance or a handle the status is 1
        // even if the field is empty too. With a scope, an empty or not yet created field gives 2.
        // Spaces count as text.
        LV_RETURN_HR_IF_NULL(E_POINTER, status);
        *status = m_instance == 0 || m_handle.empty() ? StatusNoScope : FieldText().empty() ? StatusNoText : 0;
        return S_OK;
    }
    HRESULT Member12() override { return E_NOTIMPL; }
    HRESULT AbortSearch(LONG flags, LONG* status) override
    {
        LV_RETURN_HR_IF_NULL(E_POINTER, status);
        *status = m_pending ? 0 : StatusNotRunning;
        // The posted WM_RUNSEARCH stays in the queue; clearing m_pending is what makes
        // OnControlMessage pass over it. Finish still runs, so a listener that saw 4112 TRUE also
        // gets the FALSE and event 6, with no hits.
        if (m_pending) {
            m_pending = FALSE;
            m_hits.clear();
            Finish(0);
        }
        return S_OK;
    }
    HRESULT ShowHelp(LONG flags) override
    {
        FireText(u"Type a part of the titles to find and press Enter.");
        return S_OK;
    }
    HRESULT Member15() override { return E_NOTIMPL; }
    HRESULT GetResults(LONG which, IDispatch** results) override
    {
        LV_RETURN_IF_FAILED(Lv_OutParam(results));
        // Before the first search has finished there is no set to give. While a later search is
        // pending, the earlier set is still returned, as only Finish replaces it.
        if (which != ResultsOfSearch || !m_results)
            return E_INVALIDARG;
        return m_results->QueryInterface(IID_IDispatch, (void**)results);
    }
    HRESULT Member17() override { return E_NOTIMPL; }
    HRESULT Member18() override { return E_NOTIMPL; }
    // A property-identifier list is kept; nothing clears it.
    HRESULT SetContextData(VARIANT data, LONG* state) override
    {
        LV_RETURN_HR_IF_NULL(E_POINTER, state);
        *state = 0;
        // The old list is released before the new value is looked at, so a rejected value leaves
        // none kept, just as VT_EMPTY does.
        m_context.Reset();
        if (data.vt == VT_EMPTY)
            return S_OK;
        if (data.vt != VT_DISPATCH || data.pdispVal == NULL ||
            FAILED(data.pdispVal->QueryInterface(IID_IPropertyIDs, m_context.PutVoid())))
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT StartSearch(LONG flags, LONG* status) override
    {
        LV_RETURN_HR_IF_NULL(E_POINTER, status);
        // Not being ready is no failed call: the result is S_OK and the caller has to read the
        // status.
        CheckReady(status);
        if (*status != 0 || ControlWindow() == NULL)
            return S_OK;
        // Set before the event goes out, so a listener may call AbortSearch from within it; the
        // message posted afterwards then finds nothing pending.
        m_pending = TRUE;
        FireState(VARIANT_TRUE);
        PostMessageW(ControlWindow(), WM_RUNSEARCH, 0, 0);
        return S_OK;
    }

protected:
    LRESULT OnCreate(int width, int height) override
    {
        // With a width of 200 the field is 192 wide, 4 from either side. It ends at 26, above the
        // scope line that OnDraw puts at 32.
        m_field = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 4, 4,
                                  width - 8, 22, ControlWindow(), (HMENU)(INT_PTR)TextFieldId, NULL, NULL);
        ApplyFont();
        return m_field != NULL ? 0 : -1;
    }
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        if (message != WM_RUNSEARCH)
            return FALSE;
        result = 0;
        // Not pending means the search was aborted after its message was posted; the message is
        // still used up.
        if (m_pending)
            RunSearch();
        return TRUE;
    }
    void OnDraw(HDC dc, const RECT& bounds) override
    {
        HBRUSH Face = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        FillRect(dc, &bounds, Face);
        DeleteObject(Face);
        std::u16string Scope = u"Look in: " + m_title;
        TextOutW(dc, bounds.left + 4, bounds.top + 32, Scope.c_str(), (int)Scope.size());
    }

private:
    void ApplyFont()
    {
        HFONT Handle = NULL;
        // SetFont and OnCreate both come here, so the font may arrive before or after the field
        // exists. The HFONT belongs to the IFont object, which is why m_font is held and not just
        // the handle.
        if (m_field != NULL && m_font && SUCCEEDED(m_font->get_hFont(&Handle)))
            SendMessageW(m_field, WM_SETFONT, (WPARAM)Handle, TRUE);
    }
    std::u16string FieldText() const
    {
        if (m_field == NULL)
            return u"";
        // Room for 255 characters and the terminator; longer text is cut.
        WCHAR Text[256] = {};
        GetWindowTextW(m_field, Text, 256);
        return Text;
    }

    // The folder's children through the item library, and theirs below.
    void Walk(IItemObj* folder, const std::u16string& wanted)
    {
        // Counted before loading, so a folder that can't be listed is still among the folders
        // looked into.
        m_folders++;
        LONG Mode = 0, Loaded = -1, Status = 0;
        folder->get_LVGatewayMode(&Mode);
        folder->put_LVGatewayMode(Mode | ItemMode);
        LvComPtr<IDispatch> Listing;
        LvComPtr<IEnumObj> Children;
        // A failure ends only this folder's branch; the caller goes on with the next one. Loaded
        // starts at -1 so that a call that leaves it untouched doesn't pass for a success.
        if (FAILED(folder->LVLoadChildren(&Loaded)) || Loaded != 0 ||
            FAILED(folder->EnumObjects(ChildListing, Listing.Put())) || !Listing ||
            FAILED(Listing->QueryInterface(IID_IEnumObj, Children.PutVoid())))
            return;
        // Subfolders are collected and walked after the loop, so this listing is read to its end
        // before another is opened, and a folder's own hits come before those from below it.
        std::vector<LvComPtr<IItemObj>> Containers;
        Children->reset(&Status);
        for (BOOL More = TRUE; More;) {
            LvComPtr<IDispatch> Next;
            if (FAILED(Children->Next(&Status, Next.Put())) || !Next)
                break;
            // A status other than 0 marks the last item, which is still examined. It is read
            // before the continue below, so an item without IItemObj can't hide the end.
            More = Status == 0;
            LvComPtr<IItemObj> Child;
            if (FAILED(Next->QueryInterface(IID_IItemObj, Child.PutVoid())))
                continue;
            LvBstr Title;
            Child->get_Title(Title.Put());
            // The wanted text was lowered once in RunSearch. Folders are matched like other items,
            // so one can be a hit and be walked as well; the scope folder itself is never tested.
            if (Lower(TextOf(Title.Get())).find(wanted) != std::u16string::npos)
                m_hits.push_back(Child);
            VARIANT_BOOL Container = VARIANT_FALSE;
            if (SUCCEEDED(Child->get_IsContainer(&Container)) && Container)
                Containers.push_back(Child);
        }
        for (const LvComPtr<IItemObj>& Below : Containers)
            Walk(Below.Get(), wanted);
    }

    void RunSearch()
    {
        // Cleared before the events of Finish, so a listener can start the next search from one of
        // them without its request being wiped out.
        m_pending = FALSE;
        m_hits.clear();
        m_folders = 0;
        LvComPtr<IItemObj> Scope;
        if (SUCCEEDED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Scope.PutVoid()))) {
            LvBstr Handle(m_handle.c_str());
            Scope->put_LVServerMapId(m_instance);
            if (SUCCEEDED(Scope->put_Handle(Handle.Get())))
                Walk(Scope.Get(), Lower(FieldText()));
        }
        // Reached even when the scope can't be opened: the listener then gets "0 found" and a
        // folder count of 0 instead of waiting for an end that never comes.
        Finish(0);
    }

    void Finish(LONG more)
    {
        // The result set is built before any event is fired, so a listener can call GetResults
        // from within event 6. The count comes from that set, and is 0 if it couldn't be created.
        m_results.Reset();
        LONG Attached = 0;
        if (SUCCEEDED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj,
                                       m_results.PutVoid())))
            for (const LvComPtr<IItemObj>& Hit : m_hits)
                m_results->Attach(Hit.Get(), &Attached);
        LONG Found = 0;
        if (m_results)
            m_results->get_Length(&Found);
        FireText((Digits(Found) + u" found").c_str());
        FireState(VARIANT_FALSE);
        // For 3 hits in 2 folders the array from index 4 down to 0 holds 1, this control, 3, 2 and
        // 0.
        VARIANT Arguments[5];
        for (VARIANT& A : Arguments)
            VariantInit(&A);
        // Last first: which, source, a, b, more.
        Arguments[4].vt = VT_I4;
        Arguments[4].lVal = ResultsOfSearch;
        Arguments[3].vt = VT_DISPATCH;
        // The inner cast names the path to IDispatch through ISearchCriteria. No reference is
        // added and the array is not cleared, so the count stays balanced; a VariantClear here
        // would release one too many.
        Arguments[3].pdispVal = static_cast<IDispatch*>(static_cast<ISearchCriteria*>(this));
        Arguments[2].vt = VT_I4;
        Arguments[2].lVal = Found;
        Arguments[1].vt = VT_I4;
        Arguments[1].lVal = m_folders;
        Arguments[0].vt = VT_I4;
        Arguments[0].lVal = more;
        DISPPARAMS Params = {Arguments, NULL, 5, 0};
        FireEvent(EventDone, &Params);
    }

    static std::u16string Digits(LONG value)
    {
        std::string Narrow = std::to_string(value);
        return std::u16string(Narrow.begin(), Narrow.end());
    }
    void FireText(const WCHAR* text)
    {
        LvBstr Text(text);
        VARIANT Argument;
        VariantInit(&Argument);
        Argument.vt = VT_BSTR;
        // Borrowed from Text, which frees the string on return, so the variant must not be cleared
        // as well.
        Argument.bstrVal = Text.Get();
        DISPPARAMS Params = {&Argument, NULL, 1, 0};
        FireEvent(EventText, &Params);
    }
    void FireState(VARIANT_BOOL starting)
    {
        VARIANT Argument;
        VariantInit(&Argument);
        Argument.vt = VT_BOOL;
        Argument.boolVal = starting;
        DISPPARAMS Params = {&Argument, NULL, 1, 0};
        FireEvent(EventState, &Params);
    }

    HWND m_field = NULL;
    LvComPtr<IFont> m_font;
    LONG m_instance = 0;
    std::u16string m_handle;
    std::u16string m_title;
    // TRUE from StartSearch until the search runs or is aborted; a WM_RUNSEARCH counts only while
    // it is set.
    BOOL m_pending = FALSE;
    LONG m_folders = 0;
    // Holds a reference to each hit, also after Finish, until the next run or abort empties it.
    std::vector<LvComPtr<IItemObj>> m_hits;
    LvComPtr<IEnumObj> m_results;
    LvComPtr<IUnknown> m_context;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "PLVSEARCHCRITERIA"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CSearchCriteriaDouble>(CLSID_SearchCriteriaObj, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Module_RegisterServer(CLSID_SearchCriteriaObj, u"Search criteria control (test double)");
}
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_SearchCriteriaObj); }
