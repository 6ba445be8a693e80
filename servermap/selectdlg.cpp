/*
 * Shows a store's servers in a modal list and records the user's choice in the servers' own
 * IsSelected property, so the caller reads the outcome from the servers and the dialog result says
 * only how it ended. OnInitDialog prepares the image lists before Fill adds the items. Each item
 * holds one reference to its server, released when the list deletes the item, and m_before borrows
 * the same pointers along with their first state. With check boxes a click changes the server at
 * once and Cancel puts it back; without them the choice is written on OK.
 */
#include "servermap/selectdlg.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"

#include "gdi/picture.h"
#include "win32/winhelp.h"

namespace {

constexpr int EmptyBoxIcon = 5522;
constexpr int TickedBoxIcon = 5523;
constexpr int ColumnWidth = 250;

// The pointer is borrowed from the list item: callers must not release it, and it is good only
// while the item exists.
IServer* ServerOf(HWND list, int item)
{
    LVITEMW Item = {};
    Item.mask = LVIF_PARAM;
    Item.iItem = item;
    if (!SendMessageW(list, LVM_GETITEMW, 0, (LPARAM)&Item))
        return NULL;
    return (IServer*)Item.lParam;
}

// A getter that fails leaves the string null, which comes back as empty text.
std::u16string Text(IServer* server, HRESULT (IServer::*get)(BSTR*))
{
    LvBstr Value;
    (server->*get)(Value.Put());
    return Value.Get() != NULL ? std::u16string(Value.Get()) : std::u16string();
}

// The server's small icon, a copy of its picture's; NULL without one.
HICON SmallIconOf(IServer* server)
{
    LvComPtr<IDispatch> Picture;
    LvComPtr<IPicture> Face;
    OLE_HANDLE Handle = 0;
    if (FAILED(server->get_Icon(0, 1, Picture.Put())) || !Picture ||
        FAILED(Picture->QueryInterface(IID_IPicture, Face.PutVoid())) || FAILED(Face->get_Handle(&Handle)))
        return NULL;
    // The handle belongs to the picture, which is released on return, so only a copy can be handed
    // out. The caller has to destroy it.
    return CopyIcon((HICON)(UINT_PTR)Handle);
}

}  // namespace

// A parent that is not a live window is replaced by the active window of the thread.
CSelectDlg::CSelectDlg(IStore* store, HWND parent, LONG flags)
    : CMyDialog(SelectTemplate, LvsupModuleCore.ResourceModule, IsWindow(parent) ? parent : GetActiveWindow()),
      Store(store),
      SingleSelection((flags & SelectSingle) != 0),
      OnlySelected((flags & SelectOnlySelected) != 0),
      NoFolders((flags & SelectNoFolders) != 0),
      CheckBoxes((flags & SelectCheckBoxes) != 0),
      Topmost((flags & SelectTopmost) != 0),
      NoHttp((flags & SelectNoHttp) != 0),
      NoHttps((flags & SelectNoHttps) != 0)
{
}

// The three texts belong to the dialog. SysFreeString accepts NULL, so those never set need no
// test.
CSelectDlg::~CSelectDlg()
{
    SysFreeString(Title);
    SysFreeString(Description);
    SysFreeString(HelpFile);
}

BOOL CSelectDlg::OnInitDialog()
{
    HWND Window = GetHandle();
    if (Title != NULL && *Title != 0)
        SetWindowTextW(Window, Title);
    if (Description != NULL && *Description != 0)
        SetDlgItemTextW(Window, SelectDescription, Description);
    if (HelpFile == NULL || *HelpFile == 0)
        ShowWindow(GetDlgItem(Window, SelectHelp), SW_HIDE);
    HWND OptionBox = GetDlgItem(Window, SelectOption);
    if (Option != nullptr) {
        SetWindowTextW(OptionBox, Option->Text);
        // Only the low word of State is the check state: 0x00010001 ticks the box.
        SendMessageW(OptionBox, BM_SETCHECK, (WPARAM)(Option->State & 0xFFFF), 0);
    }
    ShowWindow(OptionBox, Option != nullptr ? SW_SHOW : SW_HIDE);

    List = GetDlgItem(Window, SelectList);
    if (SingleSelection)
        SetWindowLongW(List, GWL_STYLE, GetWindowLongW(List, GWL_STYLE) | LVS_SINGLESEL);
    LVCOLUMNW Column = {};
    Column.mask = LVCF_FMT | LVCF_WIDTH;
    Column.fmt = LVCFMT_LEFT;
    Column.cx = ColumnWidth;
    SendMessageW(List, LVM_INSERTCOLUMNW, 0, (LPARAM)&Column);

    int Size = GetSystemMetrics(SM_CXSMICON);
    SmallImages = ImageList_Create(Size, Size, ILC_COLOR32 | ILC_MASK, 16, 0);
    StateImages = ImageList_Create(Size, Size, ILC_COLOR32 | ILC_MASK, 2, 0);
    // If one list cannot be made, the other is destroyed as well and the dialog ends with -1,
    // distinct from 1 for OK and 2 for Cancel.
    if (SmallImages == NULL || StateImages == NULL) {
        if (SmallImages != NULL)
            ImageList_Destroy(SmallImages);
        if (StateImages != NULL)
            ImageList_Destroy(StateImages);
        SmallImages = StateImages = NULL;
        EndDialog(-1);
        return TRUE;
    }
    SendMessageW(List, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)SmallImages);
    SendMessageW(List, LVM_SETIMAGELIST, LVSIL_STATE, (LPARAM)StateImages);
    // State images are numbered from 1, so the order of these two calls fixes 1 as the empty box
    // and 2 as the ticked one, the numbers used by Fill and SetChecked.
    ImageList_AddIcon(StateImages, LoadIconW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(EmptyBoxIcon)));
    ImageList_AddIcon(StateImages, LoadIconW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(TickedBoxIcon)));

    Fill();
    if (Topmost)
        SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    int Count = (int)SendMessageW(List, LVM_GETITEMCOUNT, 0, 0);
    // Gives the first item the focus but not the selection, so the keyboard works at once while OK
    // still asks for a choice.
    if (Count > 0 && SendMessageW(List, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED) < 0) {
        LVITEMW State = {};
        State.stateMask = LVIS_FOCUSED;
        State.state = LVIS_FOCUSED;
        SendMessageW(List, LVM_SETITEMSTATE, 0, (LPARAM)&State);
    }
    SetFocus(List);
    // FALSE because the focus was set here; TRUE would let the system move it to the first
    // control.
    return FALSE;
}

void CSelectDlg::Fill()
{
    LONG Result = 0;
    Store->Reset(&Result);
    int Listed = 0;
    // The last server comes with the status that no more follow.
    for (bool More = Result == 0; More;) {
        LvComPtr<IServer> Server;
        if (Store->Next(&Result, Server.Put()) != S_OK || !Server)
            break;
        // Worked out before the filters, so that a last server which is filtered out still ends
        // the loop.
        More = Result == 0;
        if (NoHttp || NoHttps) {
            std::u16string Scheme = Text(Server.Get(), &IServer::get_ProtocolScheme);
            if ((NoHttp && Scheme == u"http") || (NoHttps && Scheme == u"https"))
                continue;
        }
        LONG Selected = 0;
        Server->get_IsSelected(&Selected);
        // With check boxes OnlySelected has no effect: servers not selected are listed too, with
        // an empty box.
        if (!CheckBoxes) {
            if (OnlySelected && !Selected)
                continue;
        }
        if (NoFolders) {
            SHORT FolderType = 0;
            Server->get_FolderType(&FolderType);
            if (FolderType > 1)
                continue;
        }
        // Clears the old choice of a listed server, so that after OK only the marked items are
        // selected. Filtered servers keep theirs, as they never get this far.
        if (!CheckBoxes)
            Server->put_IsSelected(0);
        HICON Icon = SmallIconOf(Server.Get());
        ImageList_AddIcon(SmallImages, Icon);
        // The image list stores its own copy of the picture, so the icon is no longer needed.
        if (Icon != NULL)
            DestroyIcon(Icon);
        std::u16string Name = Text(Server.Get(), &IServer::get_Name);
        LVITEMW Item = {};
        Item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        Item.iItem = Listed;
        Item.pszText = Name.data();
        Item.iImage = Listed;
        Item.lParam = (LPARAM)Server.Get();
        if (CheckBoxes) {
            Item.mask |= LVIF_STATE;
            Item.stateMask = LVIS_STATEIMAGEMASK;
            // The macro shifts the number into bits 12 to 15: 2 for ticked gives 0x2000, 1 for
            // empty gives 0x1000.
            Item.state = INDEXTOSTATEIMAGEMASK(Selected ? 2 : 1);
        }
        // If the insertion fails, the server is still held by its smart pointer and released on
        // leaving the loop.
        if (SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item) < 0)
            break;
        // The item keeps the reference until it is deleted.
        IServer* Kept = Server.Detach();
        // No reference is added for this entry; it relies on the one held by the list item.
        m_before.push_back({Kept, Selected});
        Listed++;
    }
}

// Empties the list while the dialog can still receive its notifications, as each deleted item
// releases its server through LVN_DELETEITEM.
void CSelectDlg::OnDestroy()
{
    if (List != NULL)
        SendMessageW(List, LVM_DELETEALLITEMS, 0, 0);
    List = NULL;
    CMyDialog::OnDestroy();
}

// The mask limits the change to the state image, so selection and focus of the item stay as they
// are.
void CSelectDlg::SetChecked(int item, bool checked)
{
    LVITEMW State = {};
    State.stateMask = LVIS_STATEIMAGEMASK;
    State.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    SendMessageW(List, LVM_SETITEMSTATE, (WPARAM)item, (LPARAM)&State);
}

LRESULT CSelectDlg::OnNotify(NMHDR* Header)
{
    if (Header->idFrom != (UINT_PTR)SelectList)
        return CMyDialog::OnNotify(Header);
    auto* Note = (NMLISTVIEW*)Header;
    switch ((int)Header->code) {
    case LVN_DELETEITEM:
        // Gives back the reference that Fill detached into the item.
        if (Note->lParam != 0)
            ((IServer*)Note->lParam)->Release();
        return 0;
    case NM_CLICK: {
        // A click on the check box at the item's left edge.
        if (!CheckBoxes || Note->iItem < 0 || Note->ptAction.x >= GetSystemMetrics(SM_CXSMICON))
            return 0;
        IServer* Server = ServerOf(List, Note->iItem);
        if (Server == NULL)
            return 0;
        LONG Selected = 0;
        Server->get_IsSelected(&Selected);
        // Written to the server right away, and the new value is the opposite of what the server
        // reports, not of what the list shows.
        Server->put_IsSelected(Selected ? 0 : 1);
        SetChecked(Note->iItem, !Selected);
        return 0;
    }
    case NM_DBLCLK:
        // Posted and not called, so that the list finishes its notification before the dialog
        // closes. A double click with no item selected does nothing.
        if (SendMessageW(List, LVM_GETSELECTEDCOUNT, 0, 0) == 1)
            PostMessageW(GetHandle(), WM_COMMAND, IDOK, 0);
        return 0;
    default:
        return CMyDialog::OnNotify(Header);
    }
}

void CSelectDlg::OnOK()
{
    if (!CheckBoxes) {
        // Without a selection the dialog beeps and stays open, so a result of 1 in this mode means
        // at least one item was selected.
        if (SendMessageW(List, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
            MessageBeep(0);
            return;
        }
        for (int Item = (int)SendMessageW(List, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED); Item >= 0;
             Item = (int)SendMessageW(List, LVM_GETNEXTITEM, (WPARAM)Item, LVNI_SELECTED))
            if (IServer* Server = ServerOf(List, Item))
                Server->put_IsSelected(1);
    }
    // The option's new state reaches the caller only through OK; Cancel leaves it alone.
    if (Option != nullptr)
        Option->State = SendDlgItemMessageW(GetHandle(), SelectOption, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    EndDialog(1);
}

void CSelectDlg::OnCancel()
{
    // The borrowed pointers are still good here, as the items go only in OnDestroy. A server that
    // was selected and then unticked gets its 1 back.
    if (CheckBoxes)
        for (const auto& [Server, Selected] : m_before)
            Server->put_IsSelected(Selected);
    EndDialog(2);
}

void CSelectDlg::OnHelp()
{
    // Without a topic number the contents page of the help file opens. OnInitDialog hides the
    // button when there is no help file.
    if (HelpIndex != 0)
        WinHelpW(GetHandle(), HelpFile, HELP_CONTEXT, (ULONG_PTR)HelpIndex);
    else
        WinHelpW(GetHandle(), HelpFile, HELP_CONTENTS, 0);
}
