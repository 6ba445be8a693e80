/*
 * Shows the versions of one item as tabs, a picture page for each, or a text panel in their place.
 * Binding an item only submits a request to the worker; the answer comes later to OnWorkerDone,
 * which removes the old pages and either builds new ones from the version list or keeps the error
 * text. ShowTabs switches between the two faces, and OnDraw paints the panel from m_item,
 * m_selection and m_errorText only while the tab control is hidden.
 */
#include "views/thumbview.h"

#include "views/messagepanel.h"
#include "views/picttabpage.h"
#include "views/viewtext.h"

#include "support/lvsupcore.h"

#include "win32/win32comctl.h"

namespace {

const DWORD ThumbViewPersisted[] = {StockBorderStyle, StockBorderVisible, StockCaption, StockFont, StockForeColor};
const ItemPaneViewRules ThumbViewRules = {FALSE, FALSE, ThumbViewPersisted,
                                          sizeof ThumbViewPersisted / sizeof(DWORD)};

enum : UINT {
    TextNoItem = 6978,
    TextNoHistory = 6981,
    TextCaption = 6986,
    TextVersionTitle = 7004,
    TextMultipleItems = 7023,
    MenuThumbView = 7047,
};

}  // namespace

CThumbView::CThumbView() : CItemPaneViewT(CLSID_LvItemThumbView, IID_NULL, ThumbViewRules) {}

HRESULT CThumbView::FinalConstruct()
{
    m_caption.Attach(FormatResourceText(TextCaption));
    // Without a worker the view goes on: its requests stay unanswered.
    m_worker.Start();
    return S_OK;
}

CThumbView::~CThumbView()
{
    m_worker.Stop();
    // The pages are made with a pointer to this view, so they have to go before it does.
    RemoveAllPages(FALSE);
}

HRESULT CThumbView::put_Font(IDispatch* pFont)
{
    HRESULT Hr = PutFont(pFont, FALSE);
    LvComPtr<IFont> Given;
    HFONT Handle = NULL;
    // Before the tab control exists there is nothing to send, and OnCreate takes the font from
    // m_font. The handle stays the font object's and must not be deleted here.
    if (Hr == S_OK && pFont != NULL && m_tabControl != NULL &&
        SUCCEEDED(pFont->QueryInterface(IID_IFont, (void**)Given.Put())) && SUCCEEDED(Given->get_hFont(&Handle)))
        SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)Handle, TRUE);
    return Hr;
}

void CThumbView::ShowTabs(BOOL show)
{
    if (m_tabControl == NULL)
        return;
    if (show) {
        if (!IsWindowVisible(m_tabControl))
            ShowWindow(m_tabControl, SW_SHOWNORMAL);
        return;
    }
    ShowWindow(m_tabControl, SW_HIDE);
    // Repaints even if the tabs were hidden already, so that a new message replaces the one on
    // show.
    if (ControlWindow() != NULL)
        InvalidateRect(ControlWindow(), NULL, TRUE);
}

HRESULT CThumbView::put_ItemObject(IDispatch* newVal)
{
    m_worker.ClearRequest();
    // The held server stays: put Server is the container's own binding.
    m_item.Reset();
    m_selection = 0;
    if (newVal == NULL) {
        ShowTabs(FALSE);
        return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Item;
    if (SUCCEEDED(newVal->QueryInterface(IID_IItemObj, (void**)Item.Put()))) {
        BindItem(Item.Get());
        m_selection = 1;
        // S_OK says only that the item was taken; a failure to get its versions comes later, to
        // OnWorkerDone.
        m_worker.SubmitRequest(ControlWindow(), Item.Get(), 0, 0);
        ShowTabs(TRUE);
        return S_OK;
    }
    LvComPtr<IEnumObj> List;
    // A list is refused whatever its length, which only picks the panel's text: three items give
    // the one for multiple items, one or none the one for no item.
    if (SUCCEEDED(newVal->QueryInterface(IID_IEnumObj, (void**)List.Put())))
        List->get_Length(&m_selection);
    ShowTabs(FALSE);
    return E_NOTIMPL;
}

LRESULT CThumbView::OnCreate(int width, int height)
{
    INITCOMMONCONTROLSEX Controls = {sizeof Controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&Controls);
    m_parent = ControlWindow();
    m_tabControl = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                                   height, ControlWindow(), (HMENU)(INT_PTR)ThumbViewTabId, NULL, NULL);
    if (m_tabControl == NULL)
        return -1;
    HFONT Font = NULL;
    LvComPtr<IFont> Held;
    // Without a font of its own the view uses that of the container's window.
    if (m_font && SUCCEEDED(m_font->QueryInterface(IID_IFont, (void**)Held.Put())))
        Held->get_hFont(&Font);
    else
        Font = (HFONT)SendMessageW(GetParent(ControlWindow()), WM_GETFONT, 0, 0);
    if (Font != NULL)
        SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)Font, TRUE);
    // Hidden until an item is bound, so that OnDraw can paint the panel.
    ShowWindow(m_tabControl, SW_HIDE);
    return 0;
}

HRESULT CThumbView::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    HRESULT Hr = CMyControlBase::SetObjectRects(lprcPosRect, lprcClipRect);
    if (lprcPosRect != NULL && m_tabControl != NULL)
        OnSize(*lprcPosRect);
    return Hr;
}

BOOL CThumbView::PreTranslateKey(MSG* message)
{
    HRESULT Result = S_FALSE;
    return PreTranslateAccelerator(message, &Result) != 0;
}

void CThumbView::OnWorkerDone(LONG status, LONG errorCode)
{
    RemoveAllPages(TRUE);
    m_versions.Reset();
    m_errorText.Clear();
    if (status == 0) {
        m_worker.LoadResultList(m_versions.Put(), m_item.Get());
        BuildPages();
        ShowTabs(TRUE);
    } else {
        m_worker.GetErrorText(m_errorText, status);
        ShowTabs(FALSE);
    }
    // Windows sends WM_SETCURSOR on mouse activity, so over a mouse at rest the busy cursor would
    // stay.
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
}

void CThumbView::BuildPages()
{
    if (!m_versions)
        return;
    LvComPtr<IDispatch> Server;
    GetServer(Server.Put());
    LONG Position = 0;
    m_versions->reset(&Position);
    int Last = -1;
    for (;;) {
        LvComPtr<IDispatch> Next;
        LONG Ended = 0;
        // An item and the end code can come from the same call, so the item is added before Ended
        // is looked at; testing Ended first would lose the last version.
        if (FAILED(m_versions->Next(&Ended, Next.Put())) || !Next)
            break;
        LvComPtr<IItemObj> Version;
        if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, (void**)Version.Put()))) {
            if (Server)
                Version->put_Server(Server.Get());
            LONG Number = 0;
            Version->get_VersionNum(&Number);
            LvBstr Title;
            Title.Attach(FormatResourceText(TextVersionTitle, (int)Number));
            // A page that AddPage refuses leaves Last alone, so the selection falls on the last
            // page really added. With none added Last stays -1 and nothing is selected.
            if (AddPage(PictPageTemplate, Title.Get() != NULL ? Title.Get() : u"",
                        new PictTabPage(this, Version.Get())) != 0)
                Last = GetCount() - 1;
        }
        // The last item comes with the end code.
        if (Ended != 0)
            break;
    }
    if (Last >= 0)
        SelectPage(Last, TRUE);
}

void CThumbView::OnDraw(HDC dc, const RECT& bounds)
{
    if (m_tabControl != NULL && IsWindowVisible(m_tabControl))
        return;
    DrawMessagePanel(dc, bounds, m_selection <= 1 ? TextNoItem : TextMultipleItems, TextNoHistory, m_item.Get(),
                     m_errorText.GetWide(), 0);
}

void CThumbView::ShowMenu(int x, int y)
{
    // TrackPopupMenu needs a popup, which is the first submenu of the loaded menu; DestroyMenu
    // frees both.
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(MenuThumbView));
    if (Menu == NULL)
        return;
    // The entries carry no action yet: a choice only beeps.
    if (TrackPopupMenu(GetSubMenu(Menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, ControlWindow(), NULL) != 0)
        MessageBeep(0);
    DestroyMenu(Menu);
}

BOOL CThumbView::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SETFOCUS: {
        CItemPaneView::OnControlMessage(message, wParam, lParam, result);
        BOOL Handled = FALSE;
        result = OnSetFocus(Handled);
        return TRUE;
    }
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(NULL, m_worker.State() == WorkerExecuting ? IDC_APPSTARTING : IDC_ARROW));
        result = TRUE;
        return TRUE;
    case WM_CONTEXTMENU:
        // The casts keep the sign: 0xFFF6 is -10, a point on a screen left of the main one, and
        // not 65526.
        ShowMenu((int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam));
        result = 0;
        return TRUE;
    case WM_NOTIFY: {
        auto* Header = (NMHDR*)lParam;
        if (Header == NULL || Header->idFrom != ThumbViewTabId || Header->code != (UINT)TCN_SELCHANGE)
            break;
        // The control has already moved to the new tab when it sends this code, so its own
        // selection gives the page to show.
        SelectPage((int)SendMessageW(m_tabControl, TCM_GETCURSEL, 0, 0), FALSE);
        result = 0;
        return TRUE;
    }
    }
    return CItemPaneView::OnControlMessage(message, wParam, lParam, result);
}
