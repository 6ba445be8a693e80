// The control window: the column header above the tree, the image list of
// the rows, and the messages that tie header, tree and control together.
#include "propsctrl/lvpropsctrl.h"

#include "propsctrl/propstexts.h"

#include "gdi/gdi.h"

#include <algorithm>

namespace {

// Width of the edge OnDraw paints on each side; OnCreate takes twice this, 4, off both dimensions.
constexpr int Border = 2;
constexpr UINT HeaderId = 103;
constexpr UINT TreeId = 104;
constexpr DWORD HeaderStyle = WS_CHILD | WS_VISIBLE | HDS_FULLDRAG | HDS_BUTTONS;
constexpr DWORD TreeStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | TVS_HASBUTTONS | TVS_HASLINES |
                            TVS_LINESATROOT | TVS_DISABLEDRAGDROP | TVS_INFOTIP;
constexpr int HeaderTextHeight = 16;

// Inserts at index 0, so each new column pushes the earlier ones to the right and callers must add
// the rightmost column first.
void InsertColumn(HWND header, const std::u16string& title, int width)
{
    HDITEMW Item = {};
    Item.mask = HDI_WIDTH | HDI_TEXT;
    Item.cxy = width;
    // HDITEMW wants a writable pointer, hence the local copy, which outlives the SendMessageW
    // call.
    std::u16string Text = title;
    Item.pszText = Text.data();
    SendMessageW(header, HDM_INSERTITEMW, 0, (LPARAM)&Item);
}

}  // namespace

LRESULT CLvPropsCtrl::OnCreate(int width, int height)
{
    // A control smaller than its two borders gets 0 instead of a negative size: 200 gives 196, 3
    // gives 0.
    int W = width < 4 ? 0 : width - 4;
    int H = height < 4 ? 0 : height - 4;
    // With H = 100 the header is 16 + 4 = 20 high; with H = 0 it still gets 4.
    int HeaderHeight = std::min(H, HeaderTextHeight) + 4;
    m_header = CreateWindowExW(0, WC_HEADERW, u"", HeaderStyle, Border, Border, W, HeaderHeight, ControlWindow(),
                               (HMENU)(UINT_PTR)HeaderId, NULL, NULL);
    // The value column takes three fifths, rounded down, and the labels take the rest, so both add
    // up to W: 196 splits into 117 and 79.
    int ValueWidth = 3 * W / 5;
    int LabelWidth = W - ValueWidth;
    if (m_header != NULL) {
        SendMessageW(m_header, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), TRUE);
        // Value goes in first and Property then lands in front of it. Item 0 is therefore the
        // label column and item 1 the value column, as OnHeaderItemChanging expects.
        InsertColumn(m_header, PropsText(PropsTextValue), ValueWidth);
        InsertColumn(m_header, PropsText(PropsTextProperty), LabelWidth);
    }
    // The tree keeps off the control's edge: the gap above it comes off its height.
    int TreeTop = Border + HeaderHeight + 2;
    // For H = 100 this is 100 - 20 - 2 = 78; a control too low for header and gap gets 0.
    int TreeHeight = H - HeaderHeight - 2 < 0 ? 0 : H - HeaderHeight - 2;
    m_treeWindow = CreateWindowExW(0, WC_TREEVIEWW, u"", TreeStyle, Border, TreeTop, W, TreeHeight, ControlWindow(),
                                   (HMENU)(UINT_PTR)TreeId, NULL, NULL);
    m_tree.Attach(m_treeWindow, ControlWindow(), m_mode);
    m_tree.SetColumnWidth(0, LabelWidth);
    m_tree.SetColumnWidth(1, ValueWidth);
    m_tree.SetTotalWidth(W);
    // The list starts empty and grows by 16 images. A tree view does not free its image list, so
    // OnDestroy has to.
    m_images = ImageList_Create(16, 16, ILC_MASK, 0, 16);
    if (m_treeWindow != NULL)
        SendMessageW(m_treeWindow, TVM_SETIMAGELIST, TVSIL_NORMAL, (LPARAM)m_images);
    return 0;
}

void CLvPropsCtrl::OnDestroy()
{
    // The tree object lets go while its window still exists; the image list is destroyed only
    // after the window that draws from it.
    m_tree.Detach();
    if (m_header != NULL)
        DestroyWindow(m_header);
    if (m_treeWindow != NULL)
        DestroyWindow(m_treeWindow);
    m_header = NULL;
    m_treeWindow = NULL;
    if (m_images != NULL)
        ImageList_Destroy(m_images);
    m_images = NULL;
}

// TRUE means the message was handled and result is its answer. An unhandled WM_NOTIFY returns
// FALSE but has already set result to 0.
BOOL CLvPropsCtrl::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == PropsMessageModified) {
        FirePropertyModified();
        result = 0;
        return TRUE;
    }
    if (message != WM_NOTIFY)
        return FALSE;
    auto* Header = (NMHDR*)lParam;
    result = 0;
    if (Header->idFrom == HeaderId && Header->code == (UINT)HDN_ITEMCHANGEDW) {
        OnHeaderItemChanged();
        return TRUE;
    }
    // A nonzero answer to this notification would forbid the resize; the handler returns 0 on
    // every path.
    if (Header->idFrom == HeaderId && Header->code == (UINT)HDN_ITEMCHANGINGW) {
        result = OnHeaderItemChanging((NMHEADERW*)lParam);
        return TRUE;
    }
    if (Header->idFrom == TreeId && Header->code == (UINT)TVN_GETINFOTIPW) {
        OnGetInfoTip((NMTVGETINFOTIPW*)lParam);
        return TRUE;
    }
    if (Header->idFrom == TreeId && Header->code == (UINT)TVN_ITEMEXPANDEDW) {
        OnItemExpanded((NMTREEVIEWW*)lParam);
        return TRUE;
    }
    if (Header->idFrom == TreeId && Header->code == (UINT)TVN_SELCHANGEDW) {
        OnSelChanged((NMTREEVIEWW*)lParam);
        return TRUE;
    }
    return FALSE;
}

// Keeps the tree's columns in step with a header divider while it moves. Changes without a width,
// such as a new title, pass through untouched.
LRESULT CLvPropsCtrl::OnHeaderItemChanging(NMHEADERW* notify)
{
    if (notify->pitem == NULL || !(notify->pitem->mask & HDI_WIDTH) || m_treeWindow == NULL)
        return 0;
    RECT Tree;
    GetClientRect(m_treeWindow, &Tree);
    int Asked = notify->pitem->cxy;
    if (notify->iItem == 0) {
        int Width = std::min(Asked, (int)Tree.right);
        // The label width must be stored before the header is told the new value width below: that
        // message raises this notification again for item 1, and that branch reads the label width
        // back.
        m_tree.SetColumnWidth(0, Width);
        m_tree.FitVisibleLabels(TRUE);
        RECT Strip = {0, 0, Width, Tree.bottom};
        InvalidateRect(m_treeWindow, &Strip, TRUE);
        RECT Header;
        GetClientRect(m_header, &Header);
        HDITEMW Value = {};
        Value.mask = HDI_WIDTH;
        // The value column gets what the labels leave: a header 200 wide with 80 asked gives 120.
        Value.cxy = Header.right - Asked - Header.left;
        m_tree.SetColumnWidth(1, Value.cxy);
        SendMessageW(m_header, HDM_SETITEMW, 1, (LPARAM)&Value);
    } else if (notify->iItem == 1) {
        int Labels = m_tree.GetColumnWidth(0);
        // The value column ends at the tree's client edge, which a scroll bar can move inwards:
        // labels 80, asked 120 and a client width of 183 give 103, while asked 50 stays 50.
        int Width = Labels + Asked >= Tree.right ? Tree.right - Labels : Asked;
        m_tree.SetColumnWidth(1, Width);
        m_tree.ColumnsResized(Width);
        RECT Strip = {Labels, 0, Tree.right, Tree.bottom};
        InvalidateRect(m_treeWindow, &Strip, TRUE);
    }
    return 0;
}

void CLvPropsCtrl::OnHeaderItemChanged() { m_tree.ResetLabelFits(); }

void CLvPropsCtrl::OnGetInfoTip(NMTVGETINFOTIPW* tip)
{
    PropertyRow* Row = m_tree.GetRowOfItem(tip->hItem);
    if (Row == NULL || tip->pszText == NULL || tip->cchTextMax <= 0)
        return;
    // One character is kept for the closing zero, so a longer help text is cut. The check for
    // cchTextMax above keeps this subtraction from wrapping around.
    size_t Count = std::min(Row->HelpText.size(), (size_t)tip->cchTextMax - 1);
    memcpy(tip->pszText, Row->HelpText.data(), Count * sizeof(WCHAR));
    tip->pszText[Count] = 0;
}

void CLvPropsCtrl::OnItemExpanded(NMTREEVIEWW* notify)
{
    if (notify->action & TVE_EXPAND)
        m_tree.FitVisibleLabels(FALSE);
    // Runs after a collapse too, since either action can show or hide the scroll bar and change
    // the client width.
    m_tree.TreeResized();
}

void CLvPropsCtrl::OnSelChanged(NMTREEVIEWW* notify) { m_tree.OnSelectionChanged(notify->itemNew.hItem); }

void CLvPropsCtrl::OnDraw(HDC dc, const RECT& bounds)
{
    // Both edges are two pixels thick and fill the Border margin that OnCreate leaves around
    // header and tree.
    RECT Edge = bounds;
    DrawEdge(dc, &Edge, EDGE_BUMP, BF_LEFT | BF_TOP);
    Edge = bounds;
    DrawEdge(dc, &Edge, EDGE_SUNKEN, BF_RIGHT | BF_BOTTOM);
}
