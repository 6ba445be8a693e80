/*
 * Hosts an external search control in a site next to three buttons and mediates between that
 * control and the bar's own container. OnCreate makes the site and the buttons, and the property
 * setters pass scope and context data to the control. A search starts in SubmitSearch and ends
 * when the control calls OnSearchDone; in between, the searching flag governs the cursor. The
 * control may be absent, so its interface is fetched anew through Criteria() for each use and
 * tested before it is called.
 */
#include "views/searchbar.h"

#include "views/messagepanel.h"
#include "views/viewtext.h"

#include "support/regkey.h"

#include "lvgateway.h"

namespace {

const DWORD SearchBarPersisted[] = {StockBackColor, StockBorderStyle, StockBorderVisible, StockCaption,
                                    StockText,      StockFont,        StockForeColor};
const ItemPaneViewRules SearchBarRules = {TRUE, FALSE, SearchBarPersisted, sizeof SearchBarPersisted / sizeof(DWORD)};

enum : UINT {
    TextCaption = 6991,
    TextFindNow = 6995,
    TextStop = 6996,
    TextHelp = 6997,
};

constexpr DWORD FlagPassResults = 0x1;
constexpr DWORD FlagSearching = 0x4;
// Put into Status when no search control can be reached; the methods that report it return
// S_FALSE, not a failure code.
constexpr LONG StatusNoSearchControl = -203;
constexpr DISPID HostModalState = 4112;
constexpr DISPID HostResults = 4113;

constexpr int SiteInset = 2;
// The strip right of the site holds a gap of 8, a button of 72 and a margin of 8.
constexpr int SiteRightGap = 88;
constexpr int SiteBottom = 214;
constexpr int ButtonGap = 8;
constexpr int ButtonWidth = 72;
constexpr int ButtonHeight = 24;
// The tops follow the order Find Now, Stop, Help, which CreateButtons and SetObjectRects both rely
// on.
constexpr int ButtonTops[] = {4, 32, 64};

// A width of 400 gives a site from 2 to 312, and the buttons then run from 320 to 392. The height
// does not depend on the window.
RECT SiteRect(int width) { return {SiteInset, SiteInset, width - SiteRightGap, SiteBottom}; }

VARIANT LongArgument(LONG value)
{
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_I4;
    Argument.lVal = value;
    return Argument;
}

// The container's font for the bar: FontFace and FontSize of the views'
// settings.
LvComPtr<IFontDisp> SettingsFont()
{
    LvComPtr<IFontDisp> Font;
    const WCHAR* Face = ItemPaneFontFace();
    // Without a configured face the returned pointer is empty, and OnCreate then leaves the window
    // fonts alone.
    if (Face[0] == 0)
        return Font;
    DWORD Points = 8;
    LVClientRegistryKey Key(u"LvKvt\\ItemPane");
    if (Key.Open(KEY_READ) == ERROR_SUCCESS)
        Points = Key.QueryDword(u"FontSize", 8);
    FONTDESC Description = {sizeof Description};
    Description.lpstrName = const_cast<LPOLESTR>(Face);
    // A CY value counts ten-thousandths, so 8 points are stored as 80000.
    Description.cySize.int64 = (LONGLONG)Points * 10000;
    OleCreateFontIndirect(&Description, IID_IFontDisp, (void**)Font.Put());
    return Font;
}

}  // namespace

CSearchBar::CSearchBar() : CItemPaneViewT(CLSID_LvItemPaneSearchBar, IID_NULL, SearchBarRules) {}

HRESULT CSearchBar::FinalConstruct()
{
    m_caption.Attach(FormatResourceText(TextCaption));
    return S_OK;
}

CSearchBar::~CSearchBar() { CloseSite(); }

// May run twice, from InPlaceDeactivate and again from the destructor; the second call finds no
// site. Destroy comes before the release because the site was given a pointer to this bar.
void CSearchBar::CloseSite()
{
    if (!m_site)
        return;
    m_site->Destroy();
    m_site.Reset();
}

LvComPtr<ISearchCriteria> CSearchBar::Criteria() const
{
    LvComPtr<ISearchCriteria> Criteria;
    if (m_site)
        m_site->GetSearchControl(Criteria.PutVoid());
    return Criteria;
}

void CSearchBar::ApplyScope()
{
    LvComPtr<ISearchCriteria> Search = Criteria();
    // The scope needs the control, the server and the item together. The setters may therefore
    // come in either order, and the later one applies the scope.
    if (!Search || !m_server || !m_item)
        return;
    LONG Instance = 0;
    LvBstr Handle, Title;
    m_server->get_InstanceId(&Instance);
    m_item->get_Handle(Handle.Put());
    m_item->get_Title(Title.Put());
    LvBstr Empty(u"");
    // A handle or title that could not be read is passed as an empty string, which keeps this call
    // distinct from ClearScope with its NULLs.
    Search->SetScope(Instance, Handle.Get() != NULL ? Handle.Get() : Empty.Get(),
                     Title.Get() != NULL ? Title.Get() : Empty.Get());
}

void CSearchBar::ClearScope()
{
    if (LvComPtr<ISearchCriteria> Search = Criteria())
        Search->SetScope(0, NULL, NULL);
}

HRESULT CSearchBar::SubmitSearch(LONG* Status)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Status);
    m_flags &= ~FlagSearching;
    LvComPtr<ISearchCriteria> Search = Criteria();
    if (!Search) {
        *Status = StatusNoSearchControl;
        return S_FALSE;
    }
    // A nonzero status from the control stops the attempt here, with the buttons unchanged and the
    // code handed to the caller.
    Search->CheckReady(Status);
    if (*Status != 0)
        return S_FALSE;
    Search->StartSearch(0, Status);
    // The buttons trade states and stay so until OnSearchDone sets them again.
    EnableWindow(m_findNow, FALSE);
    EnableWindow(m_stop, TRUE);
    m_flags |= FlagSearching;
    SetCursor(LoadCursorW(NULL, IDC_APPSTARTING));
    return S_OK;
}

HRESULT CSearchBar::StopSearch(LONG* Status)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Status);
    LvComPtr<ISearchCriteria> Search = Criteria();
    if (!Search) {
        *Status = StatusNoSearchControl;
        return S_FALSE;
    }
    // This only asks the control to abort. The flag and the buttons are left alone here;
    // OnSearchDone is what resets them.
    Search->AbortSearch(0, Status);
    return *Status != 0 ? S_FALSE : S_OK;
}

HRESULT CSearchBar::put_Server(IDispatch* newVal)
{
    // The old server is released before the new one is examined, so after a failure the bar holds
    // no server.
    m_server.Reset();
    if (newVal == NULL) {
        ClearScope();
        return E_INVALIDARG;
    }
    if (FAILED(newVal->QueryInterface(IID_IServer, (void**)m_server.Put())))
        return E_FAIL;
    ApplyScope();
    return S_OK;
}

HRESULT CSearchBar::put_ItemObject(IDispatch* newVal)
{
    m_item.Reset();
    if (newVal == NULL) {
        ClearScope();
        return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Item;
    if (FAILED(newVal->QueryInterface(IID_IItemObj, (void**)Item.Put())))
        return E_FAIL;
    BindItem(Item.Get());
    ApplyScope();
    VARIANT Data;
    VariantInit(&Data);
    LvComPtr<ISearchCriteria> Search = Criteria();
    // Context data is passed on only if the item supplies an object. The item is accepted either
    // way, and the control's status is ignored.
    if (SUCCEEDED(Item->get_Data(&Data)) && Data.vt == VT_DISPATCH && Data.pdispVal != NULL && Search) {
        LONG Ignored = 0;
        Search->SetContextData(Data, &Ignored);
    }
    // Releases the reference that get_Data placed in the variant, after the control has had its
    // use of it.
    VariantClear(&Data);
    return S_OK;
}

HRESULT CSearchBar::put_Folder(VARIANT newVal)
{
    LvComPtr<IUnknown> Ids;
    // The interface is requested only as a test of the object's kind. The control receives the
    // original variant, not Ids.
    if (newVal.vt != VT_DISPATCH || newVal.pdispVal == NULL ||
        FAILED(newVal.pdispVal->QueryInterface(IID_IPropertyIDs, Ids.PutVoid())))
        return E_NOTIMPL;
    LvComPtr<ISearchCriteria> Search = Criteria();
    if (!Search)
        return E_NOTIMPL;
    LONG Ignored = 0;
    return Search->SetContextData(newVal, &Ignored);
}

LRESULT CSearchBar::OnCreate(int width, int height)
{
    // A font that is already set takes precedence over the one from the settings.
    if (!m_font)
        m_font = SettingsFont();
    HFONT Handle = NULL;
    LvComPtr<IFont> Held;
    if (m_font && SUCCEEDED(m_font->QueryInterface(IID_IFont, (void**)Held.Put())))
        Held->get_hFont(&Handle);
    if (Handle != NULL)
        SendMessageW(ControlWindow(), WM_SETFONT, (WPARAM)Handle, TRUE);
    RECT Place = SiteRect(width);
    m_site.Attach(new (std::nothrow) OCSearchSite(this));
    // Without its control the bar goes on: its searches report -203.
    if (m_site && m_site->Create(ControlWindow(), Place, this, m_font.Get()) != S_OK)
        m_site.Reset();
    CreateButtons(Place);
    if (m_findNow != NULL && Handle != NULL)
        for (HWND Button : {m_findNow, m_stop, m_help})
            SendMessageW(Button, WM_SETFONT, (WPARAM)Handle, TRUE);
    return 0;
}

void CSearchBar::CreateButtons(const RECT& place)
{
    // Stop starts disabled because no search is running yet.
    const struct {
        UINT Text;
        int Id;
        DWORD Style;
        HWND* Button;
    } Buttons[] = {
        {TextFindNow, SearchBarFindNowId, BS_DEFPUSHBUTTON, &m_findNow},
        {TextStop, SearchBarStopId, WS_DISABLED, &m_stop},
        {TextHelp, SearchBarHelpId, 0, &m_help},
    };
    int I = 0;
    for (const auto& B : Buttons) {
        LvBstr Label;
        Label.Attach(FormatResourceText(B.Text));
        *B.Button = CreateWindowExW(0, u"BUTTON", Label.Get() != NULL ? Label.Get() : u"", WS_CHILD | WS_VISIBLE | WS_BORDER | B.Style,
                                    place.right + ButtonGap, ButtonTops[I++], ButtonWidth, ButtonHeight,
                                    ControlWindow(), (HMENU)(INT_PTR)B.Id, NULL, NULL);
    }
}

HRESULT CSearchBar::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    HRESULT Hr = CMyControlBase::SetObjectRects(lprcPosRect, lprcClipRect);
    if (lprcPosRect == NULL)
        return Hr;
    // The rectangle is in the container's coordinates, so only its width is used; the site and the
    // buttons are placed relative to the bar's own window.
    RECT Place = SiteRect(lprcPosRect->right - lprcPosRect->left);
    if (m_site)
        m_site->SetRects(Place);
    int I = 0;
    for (HWND Button : {m_findNow, m_stop, m_help})
        if (Button != NULL)
            SetWindowPos(Button, NULL, Place.right + ButtonGap, ButtonTops[I++], 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return Hr;
}

HRESULT CSearchBar::UIDeactivate()
{
    LvComPtr<IOleInPlaceObject> Hosted;
    // The hosted control gives up its active state first, then the bar itself.
    if (LvComPtr<ISearchCriteria> Search = Criteria())
        if (SUCCEEDED(Search->QueryInterface(IID_IOleInPlaceObject, Hosted.PutVoid())))
            Hosted->UIDeactivate();
    return CItemPaneViewT::UIDeactivate();
}

HRESULT CSearchBar::InPlaceDeactivate()
{
    // The site is closed before the base class carries out its own deactivation.
    CloseSite();
    return CItemPaneViewT::InPlaceDeactivate();
}

BOOL CSearchBar::HasFocusInside() const
{
    HWND Focus = GetFocus();
    // IsChild also accepts deeper descendants, so focus inside the hosted control's windows
    // counts.
    return Focus != NULL && ControlWindow() != NULL && (Focus == ControlWindow() || IsChild(ControlWindow(), Focus));
}

BOOL CSearchBar::PreTranslateKey(MSG* message)
{
    if (!m_site)
        return FALSE;
    // The hosted control is offered the key first, so Enter starts a search only if the control
    // did not take it.
    if (m_site->TranslateAccelerator(message) == S_OK)
        return TRUE;
    if ((message->message == WM_KEYDOWN || message->message == WM_KEYUP) && message->wParam == VK_RETURN &&
        HasFocusInside()) {
        // Key down posts the same command as a click on Find Now. Key up is consumed without a
        // second command, so one press starts one search.
        if (message->message == WM_KEYDOWN)
            PostMessageW(ControlWindow(), WM_COMMAND, MAKEWPARAM(SearchBarFindNowId, 0), 0);
        return TRUE;
    }
    return FALSE;
}

BOOL CSearchBar::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_COMMAND: {
        // Notifications other than a click go to the base class.
        if (HIWORD(wParam) != 0)
            break;
        LONG Status = 0;
        switch (LOWORD(wParam)) {
        case SearchBarFindNowId:
            // The status has no receiver when the command comes from a button, so it is dropped.
            SubmitSearch(&Status);
            break;
        case SearchBarStopId:
            StopSearch(&Status);
            break;
        case SearchBarHelpId:
            if (LvComPtr<ISearchCriteria> Search = Criteria())
                Search->ShowHelp(0);
            break;
        default:
            return FALSE;
        }
        result = 0;
        return TRUE;
    }
    case WM_SETFOCUS: {
        NotifySiteFocus(TRUE);
        HWND Previous = (HWND)wParam;
        // Focus that arrives from outside is handed to the hosted control. If it comes from the
        // bar or one of its children it stays here; otherwise moving out of the control would send
        // it straight back.
        if (m_site && Previous != ControlWindow() && !IsChild(ControlWindow(), Previous))
            m_site->FocusControl();
        result = 0;
        return TRUE;
    }
    case WM_SETCURSOR:
        // During a search the busy cursor must be set again on each of these messages, since
        // default handling would restore the ordinary one.
        if ((m_flags & FlagSearching) == 0)
            break;
        SetCursor(LoadCursorW(NULL, IDC_APPSTARTING));
        result = TRUE;
        return TRUE;
    case WM_CONTEXTMENU:
        result = 0;
        return TRUE;
    }
    return CItemPaneViewT::OnControlMessage(message, wParam, lParam, result);
}

void CSearchBar::OnDraw(HDC dc, const RECT& bounds)
{
    HBRUSH Face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &bounds, Face);
    DeleteObject(Face);
    HPEN Pen = CreatePen(PS_SOLID, 0, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ OldPen = SelectObject(dc, Pen);
    // The null brush lets Rectangle draw only the frame and keeps the background just filled.
    HGDIOBJ OldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    // The old objects are selected back before the pen is deleted, because a pen must not be
    // deleted while it is selected in a device context.
    SelectObject(dc, OldBrush);
    SelectObject(dc, OldPen);
    DeleteObject(Pen);
}

HRESULT CSearchBar::OnSearchDone(LONG which, IUnknown* source, LONG a, LONG b, LONG more)
{
    m_flags &= ~FlagSearching;
    LvComPtr<ISearchCriteria> Search;
    // Results are fetched only if the bar is flagged to pass them on and the source really is a
    // search control; the buttons are reset in either case.
    if ((m_flags & FlagPassResults) != 0 && source != NULL &&
        SUCCEEDED(source->QueryInterface(IID_ISearchCriteria, Search.PutVoid()))) {
        LvComPtr<IDispatch> Results;
        Search->GetResults(which, Results.Put());
        NotifyHostResults(a, b, more, Results.Get());
    }
    EnableWindow(m_findNow, TRUE);
    // If more is nonzero, Stop stays usable although Find Now is enabled again.
    EnableWindow(m_stop, more != 0);
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
    return S_OK;
}

HRESULT CSearchBar::OnSearchState(VARIANT_BOOL starting)
{
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_BOOL;
    Argument.boolVal = starting;
    // One positional argument and no named ones.
    DISPPARAMS Arguments = {&Argument, NULL, 1, 0};
    VARIANT Result;
    VariantInit(&Result);
    InvokeHost(HostModalState, DISPATCH_METHOD, &Arguments, &Result);
    VariantClear(&Result);
    return S_OK;
}

HRESULT CSearchBar::OnSearchText(BSTR text)
{
    SetContainerStatusText(text);
    return S_OK;
}

HRESULT CSearchBar::NotifyHostResults(LONG a, LONG b, LONG more, IDispatch* results)
{
    // Declared order results, more, b, a; DISPPARAMS holds them last first.
    VARIANT Arguments[4] = {LongArgument(a), LongArgument(b), LongArgument(more), {}};
    VariantInit(&Arguments[3]);
    Arguments[3].vt = VT_DISPATCH;
    // The pointer is lent without an added reference, so the arguments are not cleared afterwards.
    // Only Result, which the host may fill, is cleared.
    Arguments[3].pdispVal = results;
    DISPPARAMS Params = {Arguments, NULL, 4, 0};
    VARIANT Result;
    VariantInit(&Result);
    InvokeHost(HostResults, DISPATCH_METHOD, &Params, &Result);
    VariantClear(&Result);
    return S_OK;
}
