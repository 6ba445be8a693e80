/*
 * Shows one item's record details as a single row of six columns in a list view, or a message
 * panel when there is no single item to show. Binding an item hands a load to the worker together
 * with the folder's type and handle, so the folder has to be set before the item. When the worker
 * is done, the row is built from the loaded copy, with the bound item filling the gaps. The list's
 * visibility decides what is painted: a visible list covers the control, and a hidden one leaves
 * the area to the panel.
 */
#include "views/recordview.h"

#include "views/messagepanel.h"
#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/variantholder.h"

#include "win32/win32comctl.h"

namespace {

const DWORD RecordPersisted[] = {StockBackColor, StockBorderStyle, StockBorderVisible, StockCaption, StockFont,
                                 StockForeColor};
// The count follows from the array, 24 bytes by 4 giving 6, so a property added above is counted
// without a change here.
const ItemPaneViewRules RecordRules = {TRUE, FALSE, RecordPersisted, sizeof RecordPersisted / sizeof(DWORD)};

constexpr DWORD ListStyle = WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER;
constexpr DWORD ListExStyle = 0x22, ListExStyleBordered = 0x222;
constexpr LONG TypeString = 1;

enum : UINT {
    TextNoItem = 6978,
    TextNoHistory = 6981,
    TextMultipleItems = 7023,
    TextRecords = 7070,
};

struct RecordColumn {
    UINT Heading;
    int Width;
    // The item's property shown; NULL for the title and the parent.
    const WCHAR* Property;
};
// The order matters: FillRow takes columns 0 and 1 from titles and reads Property from column 2
// on, so a NULL further down would reach PropertyText as a name.
const RecordColumn Columns[6] = {
    {7071, 200, NULL}, {7072, 200, NULL}, {7073, 100, u"fileplanid"},
    {7074, 100, u"status"}, {7075, 100, u"startdate"}, {7076, 100, u"declareddate"},
};

// Gives the value as text, converted in place from whatever type came back. A failed read, a
// failed conversion and a null string all give an empty text, which FillRow takes as a sign to try
// its next source. The item must not be null.
std::u16string PropertyText(IItemObj* item, const WCHAR* name)
{
    LvBstr Name(name);
    LvVariant Value;
    if (FAILED(item->get_CustomProp(Name.Get(), TypeString, Value.Put())) ||
        FAILED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_BSTR)) || Value.Get()->bstrVal == NULL)
        return u"";
    return Value.Get()->bstrVal;
}

// Accepts a null item, because FillRow passes the parent even when the item has none.
std::u16string TitleOf(IItemObj* item)
{
    LvBstr Title;
    if (item == NULL || FAILED(item->get_Title(Title.Put())) || Title.Get() == NULL)
        return u"";
    return Title.Get();
}

}  // namespace

CRecordView::CRecordView() : CItemPaneViewT(CLSID_LvItemRecordView, IID_NULL, RecordRules) {}

HRESULT CRecordView::FinalConstruct()
{
    m_caption.Attach(FormatResourceText(TextRecords));
    // The view goes on without a worker: its loads then never complete.
    m_worker.Start();
    return S_OK;
}

// The worker is stopped in the destructor's body, while the members are still alive; they are
// destroyed only after it.
CRecordView::~CRecordView() { m_worker.Stop(); }

// A value of another variant type leaves the old folder in place, while a null or foreign object
// clears it. The folder is read when an item is bound, so setting it later starts no new load.
HRESULT CRecordView::put_Folder(VARIANT newVal)
{
    if (newVal.vt != VT_UNKNOWN)
        return E_INVALIDARG;
    m_folder.Reset();
    if (newVal.punkVal == NULL || FAILED(newVal.punkVal->QueryInterface(IID_ILvKvtFolder, m_folder.PutVoid())))
        return E_INVALIDARG;
    return S_OK;
}

void CRecordView::ShowList(BOOL show)
{
    if (m_list == NULL)
        return;
    // Both sides are reduced to true or false first, since a BOOL may be any nonzero number.
    if ((IsWindowVisible(m_list) != FALSE) != (show != FALSE))
        ShowWindow(m_list, show ? SW_SHOWNORMAL : SW_HIDE);
    // Hiding the list uncovers the control, which must be repainted so that OnDraw can put the
    // message panel there.
    if (!show && ControlWindow() != NULL)
        InvalidateRect(ControlWindow(), NULL, TRUE);
}

LRESULT CRecordView::OnCreate(int width, int height)
{
    INITCOMMONCONTROLSEX Controls = {sizeof Controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&Controls);
    m_list = CreateWindowExW(m_borderStyle != 0 ? ListExStyleBordered : ListExStyle, WC_LISTVIEWW, u"",
                             ListStyle | (m_borderVisible != 0 ? WS_BORDER : 0), 0, 0, width, height, ControlWindow(),
                             (HMENU)(INT_PTR)RecordListId, NULL, NULL);
    if (m_list == NULL)
        return -1;
    // 0xFFFFFFFF stands for a colour that was not set; the list view then keeps its own.
    if (m_backColor != 0xFFFFFFFF) {
        SendMessageW(m_list, LVM_SETTEXTBKCOLOR, 0, (LPARAM)m_backColor);
        SendMessageW(m_list, LVM_SETBKCOLOR, 0, (LPARAM)m_backColor);
    }
    if (m_foreColor != 0xFFFFFFFF)
        SendMessageW(m_list, LVM_SETTEXTCOLOR, 0, (LPARAM)m_foreColor);
    // The list style lacks LVS_SHAREIMAGELISTS, so the list view destroys this image list along
    // with itself.
    m_images = ImageList_Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), ILC_MASK, 8, 4);
    SendMessageW(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)m_images);
    for (int Column = 0; Column < 6; Column++) {
        LvBstr Text;
        Text.Attach(FormatResourceText(Columns[Column].Heading));
        LVCOLUMNW Header = {};
        Header.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        Header.fmt = LVCFMT_LEFT;
        Header.cx = ScaleForDisplay(Columns[Column].Width);
        Header.pszText = Text.Get() != NULL ? Text.Get() : (LPWSTR)u"";
        Header.iSubItem = Column;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, Column, (LPARAM)&Header);
    }
    return 0;
}

// Only the size is taken from the rectangle, as the list stays at the control's own origin. A
// position of 10, 20, 410, 320 makes the list 400 by 300.
HRESULT CRecordView::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    HRESULT Hr = CMyControlBase::SetObjectRects(lprcPosRect, lprcClipRect);
    if (m_list != NULL && lprcPosRect != NULL)
        SetWindowPos(m_list, NULL, 0, 0, lprcPosRect->right - lprcPosRect->left,
                     lprcPosRect->bottom - lprcPosRect->top, SWP_NOMOVE | SWP_NOZORDER);
    return Hr;
}

// Drops the old request and item before looking at the new value, so a failed call leaves nothing
// bound from before. m_state ends as 0 for no item, 1 for a bound item, or the length of a list of
// items.
HRESULT CRecordView::put_ItemObject(IDispatch* newVal)
{
    m_worker.ClearRequest();
    m_item.Reset();
    m_state = 0;
    if (newVal == NULL) {
        ShowList(FALSE);
        return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Item;
    if (FAILED(newVal->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        LvComPtr<IEnumObj> List;
        // A list is refused with E_FAIL, but its length is kept for OnDraw: three items give the
        // text for multiple items, one or none the text for no item.
        if (SUCCEEDED(newVal->QueryInterface(IID_IEnumObj, List.PutVoid())))
            List->get_Length(&m_state);
        ShowList(FALSE);
        return E_FAIL;
    }
    BindItem(Item.Get());
    m_state = 1;
    LvComPtr<IDispatch> Server;
    // The server is only checked for, not used here. Without one no load is submitted, though the
    // item stays bound.
    if (FAILED(GetServer(Server.Put())) || !Server)
        return E_UNEXPECTED;
    DWORD FolderType = m_folder ? (DWORD)m_folder->GetFolderType() : 0;
    DWORD FolderHandle = m_folder ? m_folder->GetFolderHandle() : 0;
    m_worker.SubmitRequest(ControlWindow(), Item.Get(), FolderType, FolderHandle);
    ShowList(TRUE);
    return S_OK;
}

// Needs a bound item and an emptied list view, since the row is inserted at index 0.
void CRecordView::FillRow(IItemObj* loaded)
{
    // The parent and the title are the container's binding (the load asks
    // for no display name); a value the load did not bring is the bound
    // item's.
    LvComPtr<IDispatch> ParentDispatch;
    LvComPtr<IItemObj> Parent;
    if (SUCCEEDED(m_item->get_ParentItemObject(ParentDispatch.Put())) && ParentDispatch)
        ParentDispatch->QueryInterface(IID_IItemObj, Parent.PutVoid());
    for (int Column = 0; Column < 6; Column++) {
        std::u16string Text;
        if (Column <= 1) {
            Text = TitleOf(Column == 0 ? m_item.Get() : Parent.Get());
        } else {
            // The first source with a non-empty text wins: if the loaded copy has no status but
            // the bound item has one, the bound item's is shown.
            for (IItemObj* Source : {loaded, m_item.Get()})
                if (Text.empty())
                    Text = PropertyText(Source, Columns[Column].Property);
        }
        LVITEMW Cell = {};
        Cell.mask = LVIF_TEXT;
        Cell.iSubItem = Column;
        Cell.pszText = (LPWSTR)Text.c_str();
        // Column 0 inserts the row and the others set cells in it, so column 0 must come first.
        SendMessageW(m_list, Column == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0, (LPARAM)&Cell);
    }
}

// Clears the old row before adding one, so repeated loads still show a single row. The error code
// is not used.
void CRecordView::OnWorkerDone(LONG status, LONG errorCode)
{
    if (m_list != NULL)
        SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    m_results.Reset();
    SetWideText(m_errorText, u"");
    // The loaded item's row: the listed copy when the load gave one, else
    // the bound item as the container loaded it (a failed load shows no
    // error of its own).
    LvComPtr<IItemObj> Loaded;
    if (status == 0 && m_item && SUCCEEDED(m_worker.LoadResultList(m_results.Put(), m_item.Get())) && m_results) {
        LONG Result = 0;
        LvComPtr<IDispatch> First;
        if (m_results->reset(&Result) == S_OK && SUCCEEDED(m_results->Next(&Result, First.Put())) && First)
            First->QueryInterface(IID_IItemObj, Loaded.PutVoid());
        // The list can be let go here because Loaded holds its own reference to the item.
        m_results.Reset();
    }
    if (!Loaded)
        Loaded = m_item;
    if (m_item && m_list != NULL)
        FillRow(Loaded.Get());
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
}

void CRecordView::OnDraw(HDC dc, const RECT& bounds)
{
    // The child list paints itself, at once because of RDW_UPDATENOW, and the panel is skipped so
    // that it does not draw beneath the list.
    if (m_list != NULL && IsWindowVisible(m_list)) {
        RedrawWindow(m_list, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
        return;
    }
    DrawMessagePanel(dc, bounds, m_state <= 1 ? TextNoItem : TextMultipleItems, TextNoHistory, m_item.Get(),
                     m_errorText.GetWide(), 0);
}

BOOL CRecordView::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SETFOCUS:
        CItemPaneView::OnControlMessage(message, wParam, lParam, result);
        // The base class goes first and may already have put the focus on a child; only otherwise
        // is it passed to the list, so that keys reach the row.
        if (m_list != NULL && !IsChild(ControlWindow(), GetFocus()))
            SetFocus(m_list);
        result = 0;
        return TRUE;
    // Reported as handled without showing a menu, so the base class does not see the message.
    case WM_CONTEXTMENU:
        result = 0;
        return TRUE;
    }
    return CItemPaneView::OnControlMessage(message, wParam, lParam, result);
}
