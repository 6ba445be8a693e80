// Tree views: items under a parent in order, each with a text, images
// (ids), item data and a state; the selection asks TVN_SELCHANGINGW (TRUE
// refuses) and tells TVN_SELCHANGEDW, expanding TVN_ITEMEXPANDINGW and
// TVN_ITEMEXPANDEDW. An item's handle is its number in the tree.
#include "dialogint.h"
#include "gdi/gdi.h"

#include <map>

namespace {
// Keeps the items of a tree control in a map from item number to node, with parent and child links
// held as numbers too, and answers the TVM_ messages about them. Ctl_TreeViewProc finds the
// TreeView attached to the window at WM_NCCREATE and works on it through the helpers. Line
// positions are not stored: VisibleItems derives them anew from the TVIS_EXPANDED bits when a
// rectangle, a hit or a neighbouring line is asked for. Selecting and expanding call NotifyTree
// midway, and a handler may change the same tree, so nodes are looked up again afterwards.
struct Node {
    ULONG_PTR Parent = 0;    // 0: the root
    std::vector<ULONG_PTR> Children;
    std::u16string Text;
    int Image = 0;
    int SelectedImage = 0;
    int ChildCount = 0;
    LPARAM Param = 0;
    UINT State = 0;
};

struct TreeView : WinExtension {
    // Links between nodes are map keys, so an insertion or an erasure elsewhere leaves them valid.
    // operator[] adds an empty node for an unknown key, so a handle from outside has to pass Find
    // first.
    std::map<ULONG_PTR, Node> Nodes;    // 0 is the invisible root
    // Numbers only count up, so the handle of a deleted item stays unknown instead of naming a
    // newer one.
    ULONG_PTR Next = 1;
    ULONG_PTR Selected = 0;
    HIMAGELIST Images = nullptr;

    TreeView() { Nodes[0] = Node(); }
    Node* Find(HTREEITEM Item)
    {
        auto It = Nodes.find((ULONG_PTR)Item);
        return It != Nodes.end() && It->first != 0 ? &It->second : nullptr;
    }
};

HTREEITEM HandleOf(ULONG_PTR Id) { return (HTREEITEM)Id; }

constexpr int ItemHeight = 18;
constexpr int TreeIndent = 19;
constexpr int ImageWidth = 16;

// The visible items in line order.
void VisibleItems(TreeView& T, ULONG_PTR Id, std::vector<ULONG_PTR>& Out)
{
    // Depth first: an item goes out before its children, and those follow only while it is
    // expanded. With A expanded over B, and C beside A, the lines are A, B, C; once A is collapsed
    // they are A, C.
    for (ULONG_PTR Child : T.Nodes[Id].Children) {
        Out.push_back(Child);
        if (T.Nodes[Child].State & TVIS_EXPANDED)
            VisibleItems(T, Child, Out);
    }
}

int Level(TreeView& T, ULONG_PTR Id)
{
    int Depth = 0;
    for (ULONG_PTR P = T.Nodes[Id].Parent; P != 0; P = T.Nodes[P].Parent)
        Depth++;
    return Depth;
}

// The item's whole line, or its label alone; FALSE when it is not visible.
bool ItemRect(HWND Hwnd, TreeView& T, ULONG_PTR Id, bool LabelOnly, RECT& Out)
{
    std::vector<ULONG_PTR> Lines;
    VisibleItems(T, 0, Lines);
    auto At = std::find(Lines.begin(), Lines.end(), Id);
    if (At == Lines.end())
        return false;
    RECT Client;
    GetClientRect(Hwnd, &Client);
    int Top = (int)(At - Lines.begin()) * ItemHeight;
    Out = {0, Top, Client.right, Top + ItemHeight};
    if (LabelOnly) {
        LONG Style = GetWindowLongW(Hwnd, GWL_STYLE);
        // The label starts after one indent per level, one more with TVS_LINESATROOT, and the
        // image with its gap. A child of a top-level item, with that style and an image list,
        // starts at (1 + 1) * 19 + 19 = 57.
        int Left = (Level(T, Id) + ((Style & TVS_LINESATROOT) ? 1 : 0)) * TreeIndent + (T.Images ? ImageWidth + 3 : 0);
        SIZE Extent = {};
        const std::u16string& Text = T.Nodes[Id].Text;
        HDC Dc = GetDC(Hwnd);
        GetTextExtentPoint32W(Dc, Text.c_str(), (int)Text.size(), &Extent);
        ReleaseDC(Hwnd, Dc);
        Out.left = Left;
        Out.right = Left + Extent.cx + 4;
    }
    return true;
}

// Carries no text. A number of 0, or one no longer in the tree, comes with a null N and leaves
// item data and state zero.
void Describe(ULONG_PTR Id, const Node* N, TVITEMW& Out)
{
    Out = {};
    Out.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    Out.hItem = HandleOf(Id);
    if (N != nullptr) {
        Out.lParam = N->Param;
        Out.state = N->State;
    }
}

LRESULT NotifyTree(HWND Hwnd, UINT Code, UINT Action, TreeView& T, ULONG_PTR Old, ULONG_PTR New)
{
    NMTREEVIEWW N = {};
    N.hdr.code = Code;
    N.action = Action;
    Describe(Old, Old != 0 ? T.Find(HandleOf(Old)) : nullptr, N.itemOld);
    Describe(New, New != 0 ? T.Find(HandleOf(New)) : nullptr, N.itemNew);
    return Ctl_Notify(Hwnd, &N.hdr);
}

bool Select(HWND Hwnd, TreeView& T, ULONG_PTR Id, UINT Action)
{
    if (Id != 0 && T.Find(HandleOf(Id)) == nullptr)
        return false;
    // The new caret item is made visible: its collapsed ancestors expand.
    std::vector<ULONG_PTR> Collapsed;
    // The walk goes up from the item but inserts at the front, so the outermost ancestor expands
    // first: for C in B in A, both collapsed, the list is A, B. It is complete before the first
    // message goes out, as a handler may change the tree meanwhile.
    for (ULONG_PTR P = Id != 0 ? T.Nodes[Id].Parent : 0; P != 0; P = T.Nodes[P].Parent)
        if (!(T.Nodes[P].State & TVIS_EXPANDED))
            Collapsed.insert(Collapsed.begin(), P);
    for (ULONG_PTR P : Collapsed)
        SendMessageW(Hwnd, TVM_EXPAND, TVE_EXPAND, (LPARAM)P);
    if (Id == T.Selected)
        return true;
    ULONG_PTR Old = T.Selected;
    if (NotifyTree(Hwnd, TVN_SELCHANGINGW, Action, T, Old, Id))
        return false;
    // Looked up only after the handler has run. Find gives null for 0, so an empty old or new
    // selection needs no case of its own.
    if (Node* O = T.Find(HandleOf(Old)))
        O->State &= ~(UINT)TVIS_SELECTED;
    if (Node* N = T.Find(HandleOf(Id)))
        N->State |= TVIS_SELECTED;
    T.Selected = Id;
    NotifyTree(Hwnd, TVN_SELCHANGEDW, Action, T, Old, Id);
    return true;
}

// Children go first, so TVN_DELETEITEMW arrives for a child before its parent. Id 0 empties the
// tree but keeps the root node, which the other helpers start from.
void Delete(HWND Hwnd, TreeView& T, ULONG_PTR Id)
{
    Node& N = T.Nodes[Id];
    // A copy, because each nested Delete erases its item from this very list.
    std::vector<ULONG_PTR> Children = N.Children;
    for (ULONG_PTR Child : Children)
        Delete(Hwnd, T, Child);
    if (Id == 0)
        return;
    // Sent while the node is still in the map, so that the handler gets its item data and state.
    NotifyTree(Hwnd, TVN_DELETEITEMW, 0, T, Id, 0);
    if (T.Selected == Id)
        T.Selected = 0;
    auto& Siblings = T.Nodes[T.Nodes[Id].Parent].Children;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), Id), Siblings.end());
    T.Nodes.erase(Id);
}

// Takes over just the fields the mask names, and of the state just the bits in stateMask: 0x22
// with stateMask 0x20 and state 0 becomes 0x02.
void SetItem(Node& N, const TVITEMW& I)
{
    if ((I.mask & TVIF_TEXT) && I.pszText != nullptr)
        N.Text = I.pszText;
    if (I.mask & TVIF_IMAGE)
        N.Image = I.iImage;
    if (I.mask & TVIF_SELECTEDIMAGE)
        N.SelectedImage = I.iSelectedImage;
    if (I.mask & TVIF_PARAM)
        N.Param = I.lParam;
    if (I.mask & TVIF_CHILDREN)
        N.ChildCount = I.cChildren;
    if (I.mask & TVIF_STATE)
        N.State = (N.State & ~I.stateMask) | (I.state & I.stateMask);
}

ULONG_PTR Insert(TreeView& T, const TVINSERTSTRUCTW& S)
{
    ULONG_PTR Parent = S.hParent == nullptr || S.hParent == TVI_ROOT ? 0 : (ULONG_PTR)S.hParent;
    if (Parent != 0 && T.Find(S.hParent) == nullptr)
        return 0;
    ULONG_PTR Id = T.Next++;
    Node N;
    N.Parent = Parent;
    SetItem(N, S.item);
    N.State &= ~(UINT)TVIS_SELECTED;
    auto& Siblings = T.Nodes[Parent].Children;
    auto At = Siblings.end();
    if (S.hInsertAfter == TVI_FIRST) {
        At = Siblings.begin();
    } else if (S.hInsertAfter == TVI_SORT) {
        // Placed before the first sibling whose folded name is greater: b goes between a and c,
        // and an equal name after those already there. The result is in order only if the siblings
        // were before.
        std::u16string Key = Win_FoldName(N.Text);
        At = std::find_if(Siblings.begin(), Siblings.end(),
                          [&](ULONG_PTR Other) { return Win_FoldName(T.Nodes[Other].Text) > Key; });
    } else if (S.hInsertAfter != TVI_LAST && S.hInsertAfter != nullptr) {
        auto After = std::find(Siblings.begin(), Siblings.end(), (ULONG_PTR)S.hInsertAfter);
        At = After == Siblings.end() ? After : After + 1;
    }
    Siblings.insert(At, Id);
    T.Nodes[Id] = N;
    return Id;
}

ULONG_PTR Neighbour(TreeView& T, ULONG_PTR Id, int Offset)
{
    auto& Siblings = T.Nodes[T.Nodes[Id].Parent].Children;
    auto It = std::find(Siblings.begin(), Siblings.end(), Id);
    long At = (long)(It - Siblings.begin()) + Offset;
    return At >= 0 && At < (long)Siblings.size() ? Siblings[At] : 0;
}
}

std::u16string Ctl_TreeItemText(HWND Tree, HTREEITEM Item)
{
    // Zeroed beforehand, so an item the tree does not know gives an empty string. At most 511
    // characters come back; a longer text is cut.
    WCHAR Buffer[512] = {};
    TVITEMW I = {};
    I.mask = TVIF_TEXT | TVIF_HANDLE;
    I.hItem = Item;
    I.pszText = Buffer;
    I.cchTextMax = 512;
    SendMessageW(Tree, TVM_GETITEMW, 0, (LPARAM)&I);
    return Buffer;
}

LRESULT Ctl_TreeViewProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<TreeView>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<TreeView>());
    auto T = Win_ExtensionOf<TreeView>(Hwnd);
    if (T == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case TVM_INSERTITEMW:
        return LParam != 0 ? (LRESULT)Insert(*T, *(const TVINSERTSTRUCTW*)LParam) : 0;
    case TVM_DELETEITEM: {
        HTREEITEM Item = (HTREEITEM)LParam;
        if (Item == TVI_ROOT || Item == nullptr) {
            Delete(Hwnd, *T, 0);
            return TRUE;
        }
        if (T->Find(Item) == nullptr)
            return FALSE;
        Delete(Hwnd, *T, (ULONG_PTR)Item);
        return TRUE;
    }
    case TVM_EXPAND: {
        Node* N = T->Find((HTREEITEM)LParam);
        if (N == nullptr)
            return FALSE;
        bool Expanded = (N->State & TVIS_EXPANDED) != 0;
        // The two low bits choose between collapse (1), expand (2) and toggle (3); flags above
        // them are dropped. An item already in the wanted state gives TRUE without a notification.
        UINT Code = (UINT)WParam & 3;
        bool Want = Code == TVE_TOGGLE ? !Expanded : Code == TVE_EXPAND;
        if (Want == Expanded)
            return TRUE;
        ULONG_PTR Id = (ULONG_PTR)LParam;
        if (NotifyTree(Hwnd, TVN_ITEMEXPANDINGW, Want ? TVE_EXPAND : TVE_COLLAPSE, *T, 0, Id))
            return FALSE;
        // The handler may have deleted the item, or inserted its children, while it ran.
        if (Node* Again = T->Find((HTREEITEM)LParam)) {
            Again->State = Want ? Again->State | TVIS_EXPANDED : Again->State & ~(UINT)TVIS_EXPANDED;
            NotifyTree(Hwnd, TVN_ITEMEXPANDEDW, Want ? TVE_EXPAND : TVE_COLLAPSE, *T, 0, Id);
        }
        return TRUE;
    }
    case TVM_GETCOUNT:
        return (LRESULT)T->Nodes.size() - 1;
    case TVM_GETITEMHEIGHT:
        return ItemHeight;
    case TVM_GETVISIBLECOUNT: {
        RECT Client;
        GetClientRect(Hwnd, &Client);
        return Client.bottom / ItemHeight;
    }
    case TVM_GETITEMRECT: {
        // The item's handle comes in the rectangle's first field.
        auto* Out = (RECT*)LParam;
        if (Out == nullptr)
            return FALSE;
        HTREEITEM Asked;
        // Copied out before ItemRect writes to the same rectangle; in a 64-bit build the handle
        // covers left and top together.
        memcpy(&Asked, Out, sizeof Asked);
        ULONG_PTR Id = (ULONG_PTR)Asked;
        return T->Find((HTREEITEM)Id) != nullptr && ItemRect(Hwnd, *T, Id, WParam != 0, *Out);
    }
    case TVM_HITTEST: {
        auto* Hit = (TVHITTESTINFO*)LParam;
        if (Hit == nullptr)
            return 0;
        Hit->hItem = nullptr;
        Hit->flags = TVHT_NOWHERE;
        std::vector<ULONG_PTR> Lines;
        VisibleItems(*T, 0, Lines);
        // The test for a negative y has to stand on its own: -5 / 18 is 0 in C++ and would hit the
        // first line. A y of 40 gives index 2, the third line.
        if (Hit->pt.y < 0 || Hit->pt.y / ItemHeight >= (LONG)Lines.size())
            return 0;
        ULONG_PTR Id = Lines[(size_t)(Hit->pt.y / ItemHeight)];
        RECT Label;
        // The result needs no check, as Id comes from the visible lines. With a label starting at
        // 57 and an image list, x from 38 to 56 is the icon and less than that the indent.
        ItemRect(Hwnd, *T, Id, true, Label);
        Hit->hItem = (HTREEITEM)Id;
        if (Hit->pt.x >= Label.right)
            Hit->flags = TVHT_ONITEMRIGHT;
        else if (Hit->pt.x >= Label.left)
            Hit->flags = TVHT_ONITEMLABEL;
        else if (T->Images && Hit->pt.x >= Label.left - ImageWidth - 3)
            Hit->flags = TVHT_ONITEMICON;
        else
            Hit->flags = TVHT_ONITEMINDENT;
        return (LRESULT)Id;
    }
    case TVM_GETNEXTITEM: {
        ULONG_PTR Id = (ULONG_PTR)LParam;
        // TVGN_CHILD is let through here because it accepts 0 for the root; it checks other
        // handles itself.
        if (WParam != TVGN_ROOT && WParam != TVGN_CARET && WParam != TVGN_CHILD && WParam != TVGN_FIRSTVISIBLE &&
            T->Find((HTREEITEM)Id) == nullptr)
            return 0;
        switch (WParam) {
        case TVGN_FIRSTVISIBLE:
            return T->Nodes[0].Children.empty() ? 0 : (LRESULT)T->Nodes[0].Children.front();
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            std::vector<ULONG_PTR> Lines;
            VisibleItems(*T, 0, Lines);
            auto At = std::find(Lines.begin(), Lines.end(), Id);
            if (At == Lines.end())
                return 0;
            if (WParam == TVGN_NEXTVISIBLE)
                return At + 1 == Lines.end() ? 0 : (LRESULT) * (At + 1);
            return At == Lines.begin() ? 0 : (LRESULT) * (At - 1);
        }
        case TVGN_ROOT:
            return T->Nodes[0].Children.empty() ? 0 : (LRESULT)T->Nodes[0].Children.front();
        case TVGN_CARET:
            return (LRESULT)T->Selected;
        case TVGN_CHILD:
            if (Id != 0 && T->Find((HTREEITEM)Id) == nullptr)
                return 0;
            return T->Nodes[Id].Children.empty() ? 0 : (LRESULT)T->Nodes[Id].Children.front();
        case TVGN_PARENT:
            return (LRESULT)T->Nodes[Id].Parent;
        case TVGN_NEXT:
            return (LRESULT)Neighbour(*T, Id, 1);
        case TVGN_PREVIOUS:
            return (LRESULT)Neighbour(*T, Id, -1);
        }
        return 0;
    }
    case TVM_SELECTITEM:
        return WParam == TVGN_CARET && Select(Hwnd, *T, (ULONG_PTR)LParam, TVC_UNKNOWN);
    case TVM_GETITEMW: {
        auto* I = (TVITEMW*)LParam;
        Node* N = I != nullptr ? T->Find(I->hItem) : nullptr;
        if (N == nullptr)
            return FALSE;
        if ((I->mask & TVIF_TEXT) && I->pszText != nullptr && I->cchTextMax > 0) {
            // One place is kept for the end mark: a cchTextMax of 4 takes three characters of a
            // longer text.
            size_t Count = std::min<size_t>(N->Text.size(), (size_t)I->cchTextMax - 1);
            memcpy(I->pszText, N->Text.data(), Count * sizeof(WCHAR));
            I->pszText[Count] = 0;
        }
        if (I->mask & TVIF_IMAGE)
            I->iImage = N->Image;
        if (I->mask & TVIF_SELECTEDIMAGE)
            I->iSelectedImage = N->SelectedImage;
        if (I->mask & TVIF_PARAM)
            I->lParam = N->Param;
        if (I->mask & TVIF_STATE)
            I->state = N->State & I->stateMask;
        // A count set by the owner wins, so an item can claim children before they are inserted;
        // with 0 the actual list decides.
        if (I->mask & TVIF_CHILDREN)
            I->cChildren = N->ChildCount != 0 ? N->ChildCount : !N->Children.empty();
        return TRUE;
    }
    case TVM_SETITEMW: {
        auto* I = (const TVITEMW*)LParam;
        Node* N = I != nullptr ? T->Find(I->hItem) : nullptr;
        if (N == nullptr)
            return FALSE;
        SetItem(*N, *I);
        return TRUE;
    }
    case TVM_SETIMAGELIST: {
        HIMAGELIST Old = T->Images;
        T->Images = (HIMAGELIST)LParam;
        return (LRESULT)Old;
    }
    case WIN32_USER_CHOOSE: {
        // Choosing the item already selected succeeds too, so the click is told then as well, but
        // not after a refused change.
        if (!Select(Hwnd, *T, (ULONG_PTR)WParam, TVC_BYMOUSE))
            return FALSE;
        NMHDR Click = {};
        Click.code = (UINT)NM_CLICK;
        Ctl_Notify(Hwnd, &Click);
        return TRUE;
    }
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
