/*
 * Shows the links of an item as rows of a list view and runs shell commands on the selected one.
 * ShowItem fetches the links, loads and sorts them, then writes a row for each, with icons from an
 * FsIconList that grows as new file extensions turn up. A row keeps no pointer to its link: the
 * handle text in column 4 is the only way back. GetSelectedHandle reads that text for a double
 * click, Enter or the context menu, and InvokeLinkCommand turns it into a shell item and invokes
 * the command. OnInitDialog has to find the list window before rows can be added.
 */
#include "views/linkspage.h"

#include "views/itempaneview.h"
#include "views/viewtext.h"

#include "support/shell/kvtfolder.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/variantholder.h"

#include <functional>

#include "shell/shell.h"
#include "shell/shellext.h"
#include "shell/shellfolder.h"
#include "win32/win32dialog.h"

const WCHAR LinksPageKey[] = u"links";

namespace {

constexpr LONG LinksState = (LONG)0x80000100;
constexpr LONG HasLinks = 0x100;
// The links, taken over from the loaded item: each link holds the item it
// belongs to, so a list the item kept would keep both alive.
constexpr LONG ListLinks = 0x1000 | 0x4000000;
constexpr LONG LinkGatewayMode = 0x810001;
// The item's dates as text while the row reads them.
constexpr LONG DatesAsText = 0x40000010;
constexpr UINT LinkMenu = 7072;
// Item ids of the link menu. OnContextMenu translates the chosen one to a folder command;
// MenuDelete has no translation there and is grayed.
enum : UINT {
    MenuBrowse = 35712, MenuPrint = 35713, MenuCopy = 35714, MenuCopyUrl = 35715, MenuDelete = 35761,
    MenuProperties = 35771,
};

// Text, when given, is the heading; otherwise Heading names a string resource.
struct Column {
    UINT Heading;
    const WCHAR* Text;
    int Width;
    int Format;
};
// The position in this table is the column number that ShowItem passes to SetCell and
// GetSelectedHandle reads by, so a column moved here must be moved there too.
const Column Columns[] = {
    {7071, NULL, 200, LVCFMT_LEFT}, {7014, NULL, 80, LVCFMT_LEFT},  {7022, NULL, 120, LVCFMT_LEFT},
    {7013, NULL, 75, LVCFMT_RIGHT}, {7015, NULL, 100, LVCFMT_LEFT}, {7012, NULL, 200, LVCFMT_LEFT},
    {0, u"Link path", 200, LVCFMT_LEFT},
};
// The optional column comes last, so leaving it out shifts no other column.
constexpr int LinkPathColumn = 6;

// One item object and the two ways the page reads its texts.
class ItemObj {
public:
    explicit ItemObj(IItemObj* item) : m_item(item) {}

    // The client property as text: a string as it is, anything else
    // converted (booleans as words).
    HRESULT GetClientPropText(const WCHAR* name, std::u16string& text)
    {
        LvBstr Name(name);
        LvVariant Value;
        HRESULT Hr = m_item->get_ClientProp(Name.Get(), Value.Put());
        if (FAILED(Hr))
            return Hr;
        // The conversion is done in place. VARIANT_ALPHABOOL gives a boolean as a word such as
        // True where plain conversion would give -1, and an empty variant becomes empty text.
        if (Value.Get()->vt != VT_BSTR) {
            Hr = VariantChangeType(Value.Get(), Value.Get(), VARIANT_ALPHABOOL, VT_BSTR);
            if (FAILED(Hr))
                return Hr;
        }
        text = Value.Get()->bstrVal != NULL ? Value.Get()->bstrVal : u"";
        return S_OK;
    }
    // The property's value when it is a text that is not empty.
    HRESULT GetPropText(const WCHAR* name, std::u16string& text)
    {
        LvVariant Name, Value;
        Name.Value.vt = VT_BSTR;
        Name.Value.bstrVal = SysAllocString(name);
        HRESULT Hr = m_item->get_Prop(*Name.Get(), Value.Put());
        if (FAILED(Hr))
            return Hr;
        // S_FALSE leaves text as it was. A caller that reuses one string must clear it first, or
        // the cell would repeat the value read before.
        if (Value.Get()->vt != VT_BSTR || Value.Get()->bstrVal == NULL || Value.Get()->bstrVal[0] == 0)
            return S_FALSE;
        text = Value.Get()->bstrVal;
        return S_OK;
    }

private:
    // Holds no reference of its own, so the reader must not outlive the link it was made for.
    IItemObj* m_item;
};

// The getter is passed as a member pointer, such as &IItemObj::get_Title. A failure or a NULL
// string becomes empty text, so callers can use the result without a check.
std::u16string ItemText(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
{
    LvBstr Text;
    if (FAILED((item->*get)(Text.Put())) || Text.Get() == NULL)
        return std::u16string();
    return Text.Get();
}

// Folds only A to Z, which makes .TXT equal to .txt; letters outside that range must match
// exactly.
std::u16string Lower(std::u16string text)
{
    for (char16_t& C : text)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return text;
}

}  // namespace

FsIcon::~FsIcon()
{
    if (Icon != NULL)
        DestroyIcon(Icon);
}

FsIconList::~FsIconList()
{
    DeleteAll();
    if (Images != NULL)
        ImageList_Destroy(Images);
}

// Answers the image index for the name's extension and adds an entry when the extension is new. A
// name without a dot gets 0, the image CreateIcons puts in first.
int FsIconList::GetIconIndex(const WCHAR* fileName)
{
    std::u16string Name = fileName != NULL ? fileName : u"";
    size_t Dot = Name.rfind(u'.');
    if (Name.empty() || Dot == std::u16string::npos)
        return 0;
    // Counts from the last dot, so a.tar.gz gives .gz. The cut to 15 characters, dot included,
    // limits the later copy into the entry to 16 with its terminator.
    std::u16string Extension = Name.substr(Dot).substr(0, 15);
    for (int I = 0; I < GetCapacity(); I++) {
        FsIcon* Entry = NULL;
        // An entry whose image could not be added holds -1 and is passed over, so its extension is
        // tried again.
        if (GetAt(I, &Entry) == S_OK && Entry->Image != -1 && Lower(Entry->Extension) == Lower(Extension))
            return Entry->Image;
    }
    auto* Entry = new FsIcon;
    SHFILEINFOW Info = {};
    // With SHGFI_USEFILEATTRIBUTES the shell goes by the name alone, so the linked file need not
    // exist on this machine.
    if (SHGetFileInfoW(Name.c_str(), FILE_ATTRIBUTE_NORMAL, &Info, sizeof Info,
                       SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
        Entry->Icon = Info.hIcon;
    std::char_traits<char16_t>::copy(Entry->Extension, Extension.c_str(), Extension.size() + 1);
    // The image list makes its own copy of the icon, which is why the entry may destroy its handle
    // later.
    Entry->Image = ImageList_ReplaceIcon(Images, -1, Entry->Icon);
    // Copied out first because the entry is deleted when Add fails; the image itself stays in the
    // list, so the index is still good.
    int Image = Entry->Image;
    if (FAILED(Add(Entry)))
        delete Entry;
    return Image;
}

PVListViewTabPage::PVListViewTabPage(CItemPaneView* owner) : PVTabPage(owner, LinksPageKey)
{
    // The path column stays hidden unless the setting can be read and is not 0.
    LVClientRegistryKey Settings(u"LvKvt\\ItemPane\\Tabs\\links");
    m_showLinkPath = Settings.Open(KEY_READ) == ERROR_SUCCESS && Settings.QueryDword(u"ShowLinkPath", 0) != 0;
}

PVListViewTabPage::~PVListViewTabPage() { delete m_icons; }

BOOL PVListViewTabPage::OnInitDialog()
{
    MyTabPage::OnInitDialog();
    m_listWindow = GetDlgItem(m_window, LinksListId);
    // Six columns, 0 to 5, without the link path and seven with it.
    int Count = m_showLinkPath ? LinkPathColumn + 1 : LinkPathColumn;
    for (int I = 0; I < Count && m_listWindow != NULL; I++) {
        // Has to live until the message is sent, since the header may point into its text.
        TResString Heading(Columns[I].Heading);
        LVCOLUMNW Header = {};
        Header.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        Header.fmt = Columns[I].Format;
        Header.cx = Columns[I].Width;
        const WCHAR* Text = Columns[I].Text != NULL ? Columns[I].Text : Heading.GetText();
        Header.pszText = (LPWSTR)(Text != NULL ? Text : u"");
        SendMessageW(m_listWindow, LVM_INSERTCOLUMNW, I, (LPARAM)&Header);
    }
    return FALSE;
}

// A double click on an empty part of the list finds no selected row and does nothing.
LRESULT PVListViewTabPage::OnNotify(NMHDR* header)
{
    if (header == NULL || header->hwndFrom != m_listWindow || (header->code != (UINT)NM_DBLCLK &&
                                                                header->code != (UINT)NM_RETURN))
        return 0;
    std::u16string Handle;
    if (SUCCEEDED(GetSelectedHandle(Handle)))
        InvokeLinkCommand(KvtCommandBrowse, Handle.c_str());
    return 0;
}

void PVListViewTabPage::OnSize(UINT type, int width, int height)
{
    if (m_listWindow != NULL)
        SetWindowPos(m_listWindow, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MyTabPage::OnSize(type, width, height);
}

// The control copies the text, so callers may pass the contents of a temporary string. Column 0 is
// not set here; it gets its text when the row is inserted.
void PVListViewTabPage::SetCell(int row, int column, const WCHAR* text)
{
    LVITEMW Cell = {};
    Cell.iSubItem = column;
    Cell.pszText = (LPWSTR)text;
    SendMessageW(m_listWindow, LVM_SETITEMTEXTW, row, (LPARAM)&Cell);
}

void PVListViewTabPage::CreateIcons()
{
    // Set even if the image list cannot be created, so ShowItem does not come here again for the
    // next item.
    m_icons = new FsIconList;
    m_icons->Images = ImageList_Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       ILC_COLOR32 | ILC_MASK, 0, 1);
    if (m_icons->Images == NULL)
        return;
    // Must be the first icon added: it takes index 0, the answer for names without an extension.
    m_icons->GetIconIndex(u".DAT");
    // The icon list keeps its images: the list must not destroy them.
    SetWindowLongW(m_listWindow, GWL_STYLE, GetWindowLongW(m_listWindow, GWL_STYLE) | LVS_SHAREIMAGELISTS);
    SendMessageW(m_listWindow, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)m_icons->Images);
}

// Answers 1 for no item and 0 for an item without links, with the list emptied in both cases. The
// links are walked twice, once to load them and once to make rows, so that the sort in between
// works on loaded links and the rows follow its order.
HRESULT PVListViewTabPage::ShowItem(IItemObj* item)
{
    SendMessageW(m_listWindow, LVM_DELETEALLITEMS, 0, 0);
    if (item == NULL)
        return 1;
    LONG State = 0;
    if (FAILED(item->GetStateInfo(Variant_Long(LinksState), &State)) || (State & HasLinks) == 0)
        return 0;
    // From here on each way out has to put the previous cursor back.
    HCURSOR Previous = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    if (m_icons == NULL)
        CreateIcons();
    LvComPtr<IDispatch> LinksDispatch;
    LvComPtr<IEnumObj> Links;
    HRESULT Hr = item->EnumObjects(ListLinks, LinksDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = LinksDispatch ? LinksDispatch->QueryInterface(IID_IEnumObj, Links.PutVoid()) : E_FAIL;
    if (FAILED(Hr)) {
        SetCursor(Previous);
        return Hr;
    }
    LONG MapId = 0, Result = 0;
    item->get_LVServerMapId(&MapId);
    // Each link of the list in turn, from its start.
    auto EachLink = [&Links](const std::function<void(IItemObj*)>& use) {
        LONG Position = 0;
        Links->reset(&Position);
        for (;;) {
            LvComPtr<IDispatch> Next;
            LvComPtr<IItemObj> Link;
            // Anything but S_OK with an object ends the walk; an object that is no IItemObj is
            // skipped and the walk goes on.
            if (Links->Next(&Position, Next.Put()) != S_OK || !Next)
                return;
            if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Link.PutVoid())))
                use(Link.Get());
        }
    };
    EachLink([&](IItemObj* Link) {
        // The link takes over the server map id of the item shown, and its mode gains bits, before
        // the load below.
        Link->put_LVServerMapId(MapId);
        LONG Mode = 0;
        Link->get_LVGatewayMode(&Mode);
        Link->put_LVGatewayMode(Mode | LinkGatewayMode);
        // The load replaces the link's record: its kind and path, which
        // only the document's list gave it, are put back after it.
        LvBstr Names[2] = {LvBstr(u"LinkType"), LvBstr(u"LinkPath")};
        LvVariant Kept[2];
        for (int I = 0; I < 2; I++)
            Link->get_ClientProp(Names[I].Get(), Kept[I].Put());
        Link->LVLoadProps(&Result);
        // A value that was empty before the load is not written back, so whatever the load brought
        // for it stays.
        for (int I = 0; I < 2; I++)
            if (Kept[I].Get()->vt != VT_EMPTY)
                Link->put_ClientProp(Names[I].Get(), *Kept[I].Get());
    });
    Links->Sort(0, 0, &Result);
    int Row = 0;
    EachLink([&](IItemObj* Link) {
        std::u16string Title = ItemText(Link, &IItemObj::get_Title);
        LVITEMW Inserted = {};
        Inserted.mask = LVIF_TEXT;
        Inserted.iItem = Row;
        Inserted.pszText = (LPWSTR)Title.c_str();
        // The control answers where the row really went, which can differ from the index asked for
        // if it sorts. The cells below therefore use At, and Row counts only rows that were
        // inserted.
        int At = (int)SendMessageW(m_listWindow, LVM_INSERTITEMW, 0, (LPARAM)&Inserted);
        if (At < 0)
            return;
        ItemObj Reader(Link);
        std::u16string Text;
        // OLE and HYP are shown as words; another kind appears as it stands.
        if (SUCCEEDED(Reader.GetClientPropText(u"LinkType", Text)))
            SetCell(At, 1, Text == u"OLE" ? u"OLE link" : Text == u"HYP" ? u"Hyperlink" : Text.c_str());
        // Must come before the date is read: GetPropText accepts only strings, so a date in
        // another form would leave the cell blank.
        Link->put_Options(DatesAsText);
        Text.clear();
        Reader.GetPropText(u"@TimeModified", Text);
        SetCell(At, 2, Text.c_str());
        Text.clear();
        Reader.GetPropText(u"!MediaSize", Text);
        SetCell(At, 3, Text.c_str());
        SetCell(At, 4, ItemText(Link, &IItemObj::get_Handle).c_str());
        std::u16string Name = ItemText(Link, &IItemObj::get_Name);
        SetCell(At, 5, Name.c_str());
        LVITEMW Image = {};
        Image.mask = LVIF_IMAGE;
        Image.iItem = At;
        // The icon follows the extension of the link's name, not of its title.
        Image.iImage = m_icons->GetIconIndex(Name.c_str());
        SendMessageW(m_listWindow, LVM_SETITEMW, 0, (LPARAM)&Image);
        if (m_showLinkPath && SUCCEEDED(Reader.GetClientPropText(u"LinkPath", Text)))
            SetCell(At, LinkPathColumn, Text.c_str());
        Row++;
    });
    SetCursor(Previous);
    return Hr;
}

HRESULT PVListViewTabPage::GetSelectedHandle(std::u16string& handle)
{
    // Starting at -1 searches from the top, so with several rows selected the first one counts.
    int Row = m_listWindow != NULL ? (int)SendMessageW(m_listWindow, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) : -1;
    if (Row < 0)
        return E_FAIL;
    std::u16string Buffer;
    // The control cuts a text to Size - 1 characters without saying so, so an answer of that
    // length may be incomplete. With Size 32, 30 characters are taken as whole, while 31 lead to
    // another try with 64.
    for (int Size = 32;; Size += 32) {
        Buffer.assign((size_t)Size, u'\0');
        LVITEMW Cell = {};
        Cell.iSubItem = 4;
        Cell.pszText = Buffer.data();
        Cell.cchTextMax = Size;
        int Read = (int)SendMessageW(m_listWindow, LVM_GETITEMTEXTW, Row, (LPARAM)&Cell);
        if (Read < Size - 1) {
            handle = Buffer.substr(0, (size_t)Read);
            return S_OK;
        }
    }
}

BOOL PVListViewTabPage::OnContextMenu(int x, int y)
{
    // Read before the menu opens, so the command goes to the row selected at that moment.
    std::u16string Handle;
    if (FAILED(GetSelectedHandle(Handle)))
        return TRUE;
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(LinkMenu));
    if (Menu == NULL)
        return TRUE;
    HMENU Popup = GetSubMenu(Menu, 0);
    EnableMenuItem(Popup, MenuDelete, MF_GRAYED);
    SetMenuDefaultItem(Popup, MenuBrowse, FALSE);
    // TPM_RETURNCMD makes the call answer the chosen id rather than send WM_COMMAND. Closing the
    // menu without a choice gives 0, which matches no entry of Commands.
    UINT Chosen = (UINT)TrackPopupMenu(Popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, m_window, NULL);
    // Destroys the popup along with the menu that holds it.
    DestroyMenu(Menu);
    const struct {
        UINT Item;
        UINT Command;
    } Commands[] = {{MenuBrowse, KvtCommandBrowse}, {MenuPrint, KvtCommandPrint}, {MenuCopy, KvtCommandCopy},
                    {MenuCopyUrl, KvtCommandCopyUrl}, {MenuProperties, KvtCommandProperties}};
    for (const auto& C : Commands)
        if (C.Item == Chosen)
            InvokeLinkCommand(C.Command, Handle.c_str());
    return TRUE;
}

// Has the folder build id lists from the type and number in the handle, asks the folder for that
// item's context menu and invokes the command on it without showing the menu. The wait cursor
// stays until the command returns.
HRESULT PVListViewTabPage::InvokeLinkCommand(UINT command, const WCHAR* handle)
{
    HCURSOR Previous = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    LvComPtr<IMalloc> Allocator;
    SHGetMalloc(Allocator.Put());
    LvComPtr<ILvKvtFolder> Folder;
    HRESULT Hr = LvFindKvtFolder(Folder.Put(), NULL, NULL);
    LvComPtr<IShellFolder> Shell;
    if (SUCCEEDED(Hr))
        Hr = Folder->QueryInterface(IID_IShellFolder, Shell.PutVoid());
    if (FAILED(Hr)) {
        SetCursor(Previous);
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    }
    LVXITEM_StringHandleOfCustomClass Parsed(handle);
    int Number = 0;
    int Type = Parsed.GetNumberAndType(&Number);
    LvComPtr<IDispatch> Server;
    if (m_owner != NULL)
        m_owner->GetServer(Server.Put());
    LPITEMIDLIST Relative = NULL, Absolute = NULL;
    LONG Extra = 0;
    Hr = Folder->GetObjectIdList(m_window, Type, (DWORD)Number, Server.Get(), &Relative, &Absolute, &Extra);
    if (SUCCEEDED(Hr)) {
        LvComPtr<IContextMenu> Menu;
        // GetUIObjectOf expects ids relative to the folder it is called on, so the absolute list
        // would not do.
        LPCITEMIDLIST Items[1] = {Relative};
        Hr = Shell->GetUIObjectOf(m_window, 1, Items, IID_IContextMenu, NULL, Menu.PutVoid());
        if (SUCCEEDED(Hr) && Menu) {
            CMINVOKECOMMANDINFO Invoke = {};
            Invoke.cbSize = sizeof Invoke;
            Invoke.hwnd = m_window;
            // The command travels as a number in the low word of the verb pointer, the form
            // InvokeCommand takes instead of a verb name.
            Invoke.lpVerb = MAKEINTRESOURCEA(command);
            Invoke.nShow = SW_SHOWNORMAL;
            Hr = Menu->InvokeCommand(&Invoke);
        }
    }
    // Both lists are the caller's to free, also when a step above failed. Free does nothing for
    // one that is still NULL.
    if (Allocator) {
        Allocator->Free(Relative);
        Allocator->Free(Absolute);
    }
    SetCursor(Previous);
    return Hr;
}
