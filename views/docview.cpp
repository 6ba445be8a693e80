/*
 * Keeps the list window of the document view and the item shown in it, and decides whether the
 * user sees the list or a painted message. put_ItemObject cancels the running load, binds the new
 * item and hands it to the worker; OnWorkerDone later takes the results and has FillRows turn them
 * into rows. OnDraw follows the list's visibility: a visible list is redrawn, and otherwise a
 * panel is chosen from m_errorText, m_item and m_itemCount. Mouse, menu and label messages of the
 * list go from OnControlMessage to the command methods. The control flags are read in the
 * constructor and written back when the window goes.
 */
#include "views/docview.h"

#include "views/messagepanel.h"

#include "outside.h"
#include "views/viewtext.h"

#include "support/regkey.h"
#include "support/variantholder.h"

#include "shell/shell.h"

namespace {

const DWORD DocViewPersisted[] = {StockBackColor, StockBorderStyle, StockFont, StockForeColor, StockCaption,
                                  StockBorderVisible};
// The count is taken from the array, here 24 bytes / 4 = 6, so an entry added there needs no
// change here.
const ItemPaneViewRules DocViewRules = {TRUE, TRUE, DocViewPersisted, sizeof DocViewPersisted / sizeof(DWORD)};

constexpr LONG DocumentType = 3, MailMessageType = 19;
// Set in m_flags by OnCreate when the shell opens items with one click; OnControlMessage reads it
// to decide whether an item activation opens the row.
constexpr DWORD ViewOneClick = 0x4;
constexpr DWORD ListStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_EDITLABELS | LVS_NOSORTHEADER;
constexpr DWORD ListExStyle = 0x222;
constexpr DWORD OneClickStyles = LVS_EX_ONECLICKACTIVATE | LVS_EX_UNDERLINEHOT | LVS_EX_TRACKSELECT;

enum : UINT {
    TextNoItem = 6978, TextNoHistory = 6981, TextMultipleItems = 7023, TextNoItemsFound = 7077,
    TextMultipleNotSupported = 7087, TextInvalidType = 7088, TextNoAttachment = 7093,
    IconTriangle = 7039, IconPlus = 7040, IconMinus = 7041,
};
// The header tables and the widths are parallel, one entry per column, and the loops below run to
// 8. Documents and mail differ only in the first two headers.
const UINT DocumentHeaders[8] = {7008, 7009, 7021, 7011, 7012, 7013, 7014, 7015};
const UINT MailHeaders[8] = {7065, 7066, 7021, 7011, 7012, 7013, 7014, 7015};
const int ColumnWidths[8] = {200, 200, 120, 120, 120, 80, 120, 100};

const WCHAR* const SettingsKey = u"LvKvt\\ItemPane\\DocView";

// Bit 1 is the descending choice and bit 2 the display of all content elements, as the context
// menu sets them. A key that cannot be opened gives 1: descending, without content elements.
DWORD ReadControlFlags()
{
    LVClientRegistryKey Key(SettingsKey);
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return 1;
    return Key.QueryDword(u"ControlFlags", 1);
}

}  // namespace

CDocView::CDocView() : CItemPaneViewT(CLSID_LvItemDocView, DIID__ILvItemDocViewEvents, DocViewRules)
{
    m_controlFlags = ReadControlFlags();
    LoadViewSettings();
}

void CDocView::LoadViewSettings() { ItemPaneFontFace(); }

HRESULT CDocView::FinalConstruct()
{
    // The view goes on without a worker: every load then fails.
    m_worker.Start();
    return S_OK;
}

CDocView::~CDocView()
{
    // Stopped in the destructor's body, while the members still exist; they are destroyed only
    // after it.
    m_worker.Stop();
    m_icons.Clear();
}

// No folder is accepted: the variant's type only decides which error is answered.
HRESULT CDocView::put_Folder(VARIANT newVal) { return newVal.vt == VT_UNKNOWN ? E_NOTIMPL : E_INVALIDARG; }

void CDocView::ShowList(BOOL show)
{
    if (m_list == NULL)
        return;
    // Both sides are reduced to true or false before the comparison, because a BOOL may be any
    // non-zero number.
    if ((IsWindowVisible(m_list) != FALSE) != (show != FALSE))
        ShowWindow(m_list, show ? SW_SHOW : SW_HIDE);
    // The control is repainted even if the list was hidden already, since the message to be
    // painted may have changed.
    if (!show && ControlWindow() != NULL)
        InvalidateRect(ControlWindow(), NULL, TRUE);
}

// The item's kind: the item library answers ObjectTypeNum as the gateway's
// object type, so its base type names documents (3) and mail messages (19).
LONG CDocView::ItemType()
{
    // Without an item the type stays 0, which is neither a document nor a mail message.
    LONG Type = 0;
    if (m_item)
        m_item->get_BaseTypeNum(&Type);
    return Type;
}

BOOL CDocView::IsMailMessage() { return ItemType() == MailMessageType; }

void CDocView::SetColumnHeaders(BOOL mail)
{
    for (int Column = 0; Column < 8 && m_list != NULL; Column++) {
        LvBstr Text;
        Text.Attach(FormatResourceText((mail ? MailHeaders : DocumentHeaders)[Column]));
        LVCOLUMNW Header = {};
        // Only the text is in the mask, so a width the user has dragged stays as it is.
        Header.mask = LVCF_TEXT;
        Header.pszText = Text.Get() != NULL ? Text.Get() : (LPWSTR)u"";
        SendMessageW(m_list, LVM_SETCOLUMNW, Column, (LPARAM)&Header);
    }
}

LRESULT CDocView::OnCreate(int width, int height)
{
    // The list view's window class must be registered before CreateWindowExW can use it.
    INITCOMMONCONTROLSEX Controls = {sizeof Controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&Controls);
    m_list = CreateWindowExW(ListExStyle, WC_LISTVIEWW, u"", ListStyle, 0, 0, width, height, ControlWindow(),
                             (HMENU)(INT_PTR)DocViewListId, NULL, NULL);
    if (m_list == NULL)
        return -1;
    int Cx = GetSystemMetrics(SM_CXSMICON), Cy = GetSystemMetrics(SM_CYSMICON);
    m_smallImages = ImageList_Create(Cx, Cy, ILC_MASK, 8, 4);
    m_stateImages = ImageList_Create(Cx, Cy, ILC_MASK, 8, 4);
    // State images are counted from 1, with 0 for none, so the order here fixes the numbers: plus
    // is 1, minus 2 and the triangle 3.
    for (UINT Icon : {IconPlus, IconMinus, IconTriangle})
        ImageList_AddIcon(m_stateImages, LoadIconW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(Icon)));
    // The view keeps the image lists: the list must not destroy them.
    SetWindowLongW(m_list, GWL_STYLE, GetWindowLongW(m_list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
    SendMessageW(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)m_smallImages);
    SendMessageW(m_list, LVM_SETIMAGELIST, LVSIL_STATE, (LPARAM)m_stateImages);
    // The columns start with the document headers; put_ItemObject sets the texts again for the
    // type of its item.
    for (int Column = 0; Column < 8; Column++) {
        LvBstr Text;
        Text.Attach(FormatResourceText(DocumentHeaders[Column]));
        LVCOLUMNW Header = {};
        Header.mask = LVCF_TEXT | LVCF_WIDTH;
        Header.pszText = Text.Get() != NULL ? Text.Get() : (LPWSTR)u"";
        Header.cx = ScaleForDisplay(ColumnWidths[Column]);
        SendMessageW(m_list, LVM_INSERTCOLUMNW, Column, (LPARAM)&Header);
    }
    // The first argument is a mask: only the bits named in it change, and the other extended
    // styles stay.
    SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP, LVS_EX_LABELTIP);
    SHELLFLAGSTATE Shell = {};
    SHGetSettings(&Shell, SSF_DOUBLECLICKINWEBVIEW);
    if (!Shell.fDoubleClickInWebView) {
        SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, OneClickStyles, OneClickStyles);
        m_flags |= ViewOneClick;
    }
    // The list was created visible, so it has to be hidden here unless both an item and its
    // results are held; OnDraw then paints the panel.
    ShowList(m_item && m_results);
    return 0;
}

void CDocView::OnDestroy()
{
    // The list goes before the image lists it draws with. They are shared, so destroying the list
    // leaves them for the calls below.
    if (m_list != NULL)
        DestroyWindow(m_list);
    m_list = NULL;
    ImageList_Destroy(m_smallImages);
    ImageList_Destroy(m_stateImages);
    m_smallImages = m_stateImages = NULL;
    // Choices made in the context menu live only in m_controlFlags until this point; the next view
    // reads them from here.
    LVClientRegistryKey Key(SettingsKey);
    if (Key.Create() == ERROR_SUCCESS)
        Key.SetDword(u"ControlFlags", m_controlFlags);
}

HRESULT CDocView::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    HRESULT Hr = CMyControlBase::SetObjectRects(lprcPosRect, lprcClipRect);
    // The list is a child of the control window, so it stays at 0, 0 and only takes the size: a
    // rectangle from 10, 20 to 310, 220 makes it 300 by 200.
    if (m_list != NULL && lprcPosRect != NULL)
        SetWindowPos(m_list, NULL, 0, 0, lprcPosRect->right - lprcPosRect->left,
                     lprcPosRect->bottom - lprcPosRect->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return Hr;
}

BOOL CDocView::PreTranslateKey(MSG* message)
{
    // The arrows move the list's selection, not the container's focus.
    if (message->message == WM_KEYDOWN && (message->wParam == VK_LEFT || message->wParam == VK_UP ||
                                           message->wParam == VK_RIGHT || message->wParam == VK_DOWN)) {
        if (m_list != NULL)
            SendMessageW(m_list, WM_KEYDOWN, message->wParam, message->lParam);
        return TRUE;
    }
    return FALSE;
}

// A null object empties the view with E_INVALIDARG. An object without IItemObj is read as a list
// of items, only to fill the message, and answers E_FAIL. S_FALSE means that the item is bound and
// its load asked for, but that it is neither a document nor a mail message.
HRESULT CDocView::put_ItemObject(IDispatch* newVal)
{
    // The load is cancelled before its item is let go, and the fields are reset before the early
    // returns, so none of them keeps a value of the former item.
    m_worker.Cancel();
    ReleaseBinding();
    m_serverVersion = 0;
    m_itemCount = 0;
    m_resultKind = 0;
    LvComPtr<IItemObj> Item;
    if (newVal == NULL) {
        ShowList(FALSE);
        LvBstr Text;
        Text.Attach(FormatResourceText(TextNoItem));
        SetContainerStatusText(Text.Get());
        return E_INVALIDARG;
    }
    if (SUCCEEDED(newVal->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        BindItem(Item.Get());
        m_itemCount = 1;
        LvComPtr<IDispatch> Server;
        LvComPtr<IServer> Held;
        if (FAILED(GetServer(Server.Put())) || !Server ||
            FAILED(Server->QueryInterface(IID_IServer, Held.PutVoid())))
            return E_UNEXPECTED;
        LONG Version = 0;
        Held->get_Version(&Version);
        // The major version is in the high word: 0x40000 >> 16 is 4. The commands compare it in
        // that form.
        m_serverVersion = (DWORD)Version;
        // The rows come later, through OnWorkerDone. The load is asked for before the type is
        // looked at, so an item answered with S_FALSE is loaded too.
        m_worker.Load(Item.Get(), ControlWindow(), 0, 0);
        ShowList(TRUE);
        LONG Type = ItemType();
        SetColumnHeaders(Type == MailMessageType);
        LvBstr Title;
        Item->get_Title(Title.Put());
        if (Type == DocumentType || Type == MailMessageType) {
            SetContainerStatusText(Title.Get());
            return S_OK;
        }
        LvBstr Text;
        Text.Attach(FormatResourceText(TextInvalidType, Title.Get() != NULL ? Title.Get() : u""));
        SetContainerStatusText(Text.Get());
        return S_FALSE;
    }
    LvBstr First;
    ReadItemList(newVal, &m_itemCount, First);
    ShowList(FALSE);
    LvBstr Text;
    Text.Attach(FormatResourceText(TextMultipleNotSupported, First.Get() != NULL ? First.Get() : u""));
    SetContainerStatusText(Text.Get());
    return E_FAIL;
}

void CDocView::OnWorkerDone(LONG status, LONG errorCode)
{
    // Rows, results and error text go first, so a failed load leaves nothing of the former one on
    // display.
    if (m_list != NULL)
        SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    m_results.Reset();
    SetWideText(m_errorText, u"");
    if (status == 0 && m_item) {
        m_worker.TakeResult(m_item.Get(), m_results);
        m_worker.FinishResult(m_item.Get());
        // Length stays 0 when there are no results, so a missing list and an empty one take the
        // same path.
        LONG Length = 0;
        if (m_results)
            m_results->get_Length(&Length);
        if (Length > 0) {
            FillRows();
            ShowList(TRUE);
        } else {
            // The error text is empty here, so OnDraw paints the "no items found" panel.
            ShowList(FALSE);
            if (IsMailMessage()) {
                LvBstr Text;
                Text.Attach(FormatResourceText(TextNoAttachment));
                SetContainerStatusText(Text.Get());
            }
        }
    } else {
        m_worker.GetErrorText(m_errorText, status);
        ShowList(FALSE);
    }
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
}

void CDocView::OnDraw(HDC dc, const RECT& bounds)
{
    if (m_list != NULL && IsWindowVisible(m_list)) {
        RedrawWindow(m_list, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
        return;
    }
    const WCHAR* Error = m_errorText.GetWide();
    // An empty error text means that nothing was found. With an error, a bound item gets the panel
    // with the reason; without an item the count decides, 0 or 1 giving "no item" and 2 or more
    // "multiple items".
    if (Error == NULL || Error[0] == 0)
        DrawMessagePanel(dc, bounds, TextNoItemsFound, 0, NULL, NULL, 0);
    else if (m_item)
        DrawMessagePanel(dc, bounds, 0, TextNoHistory, m_item.Get(), Error, 0);
    else
        DrawMessagePanel(dc, bounds, m_itemCount <= 1 ? TextNoItem : TextMultipleItems, 0, NULL, NULL, 0);
}

BOOL CDocView::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SETFOCUS:
        CItemPaneView::OnControlMessage(message, wParam, lParam, result);
        // IsChild is FALSE for the control window itself, so focus that landed there moves on to
        // the list, while focus already inside the list stays.
        if (m_list != NULL && !IsChild(ControlWindow(), GetFocus()))
            SetFocus(m_list);
        result = 0;
        return TRUE;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(NULL, m_worker.State() == WorkerExecuting ? IDC_APPSTARTING : IDC_ARROW));
        result = TRUE;
        return TRUE;
    case WM_CONTEXTMENU:
        // The casts through short keep the sign: positions left of or above the main screen are
        // negative, and the keyboard's 0xFFFF becomes the -1 that OnContextMenu tests for.
        OnContextMenu((int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam));
        result = 0;
        return TRUE;
    case WM_NOTIFY: {
        auto* Header = (NMHDR*)lParam;
        if (Header == NULL || Header->idFrom != DocViewListId)
            break;
        result = 0;
        switch ((int)Header->code) {
        case NM_CLICK:
            OnClick(*(NMITEMACTIVATE*)lParam);
            return TRUE;
        case NM_DBLCLK:
            OnDoubleClick(*(NMITEMACTIVATE*)lParam);
            return TRUE;
        case LVN_ITEMACTIVATE:
            // Without the one-click style a double click sends this code as well as NM_DBLCLK, so
            // acting on both would open the item twice.
            if (m_flags & ViewOneClick)
                OnDoubleClick(*(NMITEMACTIVATE*)lParam);
            return TRUE;
        case LVN_BEGINDRAG:
        case LVN_BEGINRDRAG:
            BeginDrag();
            return TRUE;
        case LVN_BEGINLABELEDITW:
            result = OnBeginLabelEdit(*(NMLVDISPINFOW*)lParam);
            return TRUE;
        case LVN_ENDLABELEDITW:
            result = OnEndLabelEdit(*(NMLVDISPINFOW*)lParam);
            return TRUE;
        }
        break;
    }
    }
    return CItemPaneView::OnControlMessage(message, wParam, lParam, result);
}
