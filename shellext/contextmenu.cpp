/*
 * Puts the drive's commands into the shell's context menus. Initialize stores the first selected
 * path, ContextMenuKind sorts it into a kind, and that kind is also the resource id of the popup
 * that QueryContextMenu loads, trims, decorates and merges into the host's menu. The shell must
 * therefore call Initialize before QueryContextMenu; GetCommandString works from tables alone. The
 * background menu runs the same code with the open folder as its item. Both share
 * PlvShextModule.lastMenu, which keeps the commands from being added twice to one menu.
 */
#include "shellext/contextmenu.h"

#include "shellext/commandshared.h"
#include "shellext/drivepaths.h"
#include "shellext/handledisplay.h"
#include "shellext/offlinebinding.h"
#include "shellext/offlinelist.h"
#include "shellext/serverpath.h"
#include "shellext/shextmodule.h"

#include "support/resstring.h"

#include "gdi/gdi.h"
#include "shell/namespace.h"
#include "shell/shell.h"

#include <cstring>
#include <iterator>

namespace {

constexpr UINT TextCheckout = 1024;
constexpr UINT TextRemoveFromLibrary = 1025;
// Command numbers are offsets from idCmdFirst, and the same numbers serve in the menu templates,
// the verb and picture tables and the help strings.
constexpr UINT CmdCheckout = 2;
constexpr UINT CmdRemoveOffline = 22;
// Sets the merged commands off with a separator, keeps the separators already there, and has the
// ids of submenus shifted as well.
constexpr UINT MergeFlags = MM_ADDSEPARATOR | MM_SUBMENUSHAVEIDS | MM_DONTREMOVESEPS;
// Longer host texts are cut at this length, which cannot make them equal to the shorter text
// searched for.
constexpr int HostTextChars = 80;
const WCHAR WebCheckoutsFolder[] = u"(Web-Auschecken)";
const WCHAR OfflineFilesFolder[] = u"Offline Files";

// Links a verb to its command offset. Verbs must stay plain ASCII, since the wide form is made by
// widening single bytes.
struct VerbRow {
    const char* verb;
    UINT command;
};

const VerbRow Verbs[] = {
    {"plvopenweb", 3},           {"plvcheckout", 2},           {"plvlock", 4},
    {"plvunlock", 5},            {"plvaddfile", 10},           {"plvaddversion", 9},
    {"plvaddfolder", 8},         {"plvviewversions", 7},       {"plvcreateshortcut", 27},
    {"plvremoveshortcut", 28},   {"plvcopyurl", 26},           {"plvroute", 40},
    {"plvavailoffline", 35},     {"plvremoveoffline", 22},     {"plvofflineget", 38},
    {"plvcheckinofflinefile", 34}, {"plvcheckinofflinefolder", 33}, {"plvremoveserverassoc", 37},
    {"plvgotoserverfile", 25},   {"plvgotoserverfolder", 31},  {"plvdelserverfolder", 32},
    {"plvdelserverfile", 41},
};

// Links a bitmap resource to the command it decorates. Row order decides who gets a picture if the
// object's slots run out.
struct BitmapRow {
    UINT bitmap;
    UINT command;
};

const BitmapRow FileBitmaps[] = {{519, 3}, {514, 7}, {522, 4}, {526, 5}, {515, 40}, {513, 2}, {516, 9}};
const BitmapRow FolderBitmaps[] = {{519, 3}, {517, 10}, {520, 8}, {522, 4}, {526, 5}};
const BitmapRow OfflineFileBitmaps[] = {{514, 7}, {519, 3}, {521, 34}, {522, 4}, {526, 5}, {523, 25}};
const BitmapRow ShortcutBitmaps[] = {{518, 27}, {528, 29}};
const BitmapRow OfflineFolderBitmaps[] = {{527, 38}, {519, 3}, {521, 33}, {522, 4}, {526, 5}, {524, 31}};

DWORD ContextMenuOptions()
{
    // A key that cannot be opened gives 0, so no option is on.
    PlvSettingsKey Key = OpenPreferencesKey(u"General");
    return Key.Open(KEY_READ) == ERROR_SUCCESS ? Key.QueryDword(u"ContextMenuOptions", 0) : 0;
}

void Gray(HMENU menu, std::initializer_list<UINT> commands)
{
    // Grayed items stay visible, and a command that the menu does not hold is passed over.
    for (UINT Command : commands)
        EnableMenuItem(menu, Command, MF_BYCOMMAND | MF_GRAYED);
}

void Remove(HMENU menu, std::initializer_list<UINT> commands)
{
    for (UINT Command : commands)
        DeleteMenu(menu, Command, MF_BYCOMMAND);
}

// The offline library's entry of an offline path, after a renamed copy
// took its new local name.
PlvOfflineEntryRef OfflineEntryOf(const WCHAR* path)
{
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(path);
    if (!Entry && SUCCEEDED(OfflineCopyExists(path)))
        Entry = OfflineEntryFromDrivePath(path);
    return Entry;
}

// An item "remove from the library" before the include item, which is
// checked, when the library holds the path; the include item goes when the
// library is not integrated.
void AdjustLibraryItems(HMENU menu, const WCHAR* path, UINT includeCommand)
{
    if (PlvOfflineFileList::Global().FindByPath(path)) {
        TResString Text(TextRemoveFromLibrary);
        // The new item is placed by the include item's id, so the include item must still be in
        // the menu here; its removal has to come last.
        InsertMenuW(menu, includeCommand, MF_BYCOMMAND | MF_STRING, CmdRemoveOffline, Text.GetText());
        CheckMenuItem(menu, includeCommand, MF_BYCOMMAND | MF_CHECKED);
    }
    if (!(PlvShextModule.flags & PlvShextLibrariesIntegration))
        DeleteMenu(menu, includeCommand, MF_BYCOMMAND);
}

// Works on the popup before the merge, so the ids are the template's own, without idCmdFirst.
// Kinds not named here keep their template unchanged.
void AdjustForKind(HMENU menu, UINT kind, const WCHAR* path, int offlineDepth)
{
    switch (kind) {
    case CMFile:
    case CMFileMap:
        AdjustLibraryItems(menu, path, 35);
        break;
    case CMFolder:
    case CMFolderMap: {
        AdjustLibraryItems(menu, path, 36);
        int Depth = GetPathDepth(path);
        // A negative depth grays the library, add and lock commands and skips the handle query.
        if (Depth < 0) {
            Gray(menu, {36, 10, 4, 5});
            break;
        }
        HRESULT State = GetHandleDisplayState(path);
        // E_NOTIMPL means the choice is not available, S_OK that it is on; other results leave the
        // item plain and enabled.
        if (State == E_NOTIMPL)
            Gray(menu, {43});
        else if (State == S_OK)
            CheckMenuItem(menu, 43, MF_BYCOMMAND | MF_CHECKED);
        break;
    }
    case CMOfflineFile:
        // Below the top level of the offline files these two commands are taken out altogether,
        // not just grayed.
        if (offlineDepth > 0)
            Remove(menu, {41, 39});
        // Without a library entry, the commands listed here have no server object to act on and
        // are grayed.
        if (!OfflineEntryOf(path))
            Gray(menu, {7, 3, 4, 5, 25, 39, 37, 26});
        break;
    case CMOfflineFolder:
        if (offlineDepth > 0)
            Remove(menu, {32, 38});
        if (!OfflineEntryOf(path))
            Gray(menu, {3, 31, 4, 5, 37, 26});
        break;
    default:
        break;
    }
}

}  // namespace

// The order of the tests matters: offline paths are settled first, then submission boxes, and just
// the rest is sorted by depth and folder name. A path off the drive gives CMNone and depth 0.
UINT ContextMenuKind(const WCHAR* path, int* offlineDepth)
{
    *offlineDepth = 0;
    if (IsPlvUncPath(path) == NULL && !IsProductDrivePath(path))
        return CMNone;
    TFilenameString Path(path);
    BOOL Folder = Path.IsDirectory();
    if (const WCHAR* Tail = IsOfflineFilesPath(path)) {
        *offlineDepth = CountPathSeparators(Tail);
        if (!Folder)
            return CMOfflineFile;
        // A folder counts itself as a level: a tail of "Docs\Sub" has one separator and gives 2,
        // while the offline root with its empty tail stays at 0.
        if (*Tail != 0)
            (*offlineDepth)++;
        return CMOfflineFolder;
    }
    if (IsSubmissionBoxPath(path) != NULL)
        return Folder ? CMNone : CMSubmboxFile;
    int Depth = GetPathDepth(path);
    if (Folder) {
        // At depth 0 the path's own name is compared, at depth 1 its parent's, so a special folder
        // and its direct children are told apart. Web check-outs get one kind for both.
        if (Depth == 0) {
            if (CompareLastComponent(path, MorePlacesFolder) == 0)
                return CMShortcuts;
            if (CompareLastComponent(path, WebCheckoutsFolder) == 0)
                return CMWebCheckouts;
            return CMFolder;
        }
        if (Depth == 1) {
            if (CompareParentName(path, MorePlacesFolder) == 0)
                return CMFolderMap;
            if (CompareParentName(path, WebCheckoutsFolder) == 0)
                return CMWebCheckouts;
        }
        return CMFolder;
    }
    // Comes before the shortcut test, so an internet shortcut directly in this folder is still a
    // CMFileMap.
    if (Depth == 1 && CompareParentName(path, MorePlacesFolder) == 0)
        return CMFileMap;
    // Files at the top of a home share get no menu.
    if (Depth == 0 && IsHomeSharePath(path))
        return CMNone;
    if (IsInternetShortcut(path))
        return CMWebObject;
    return CMFile;
}

PLvContextMenuImpl::~PLvContextMenuImpl()
{
    // The menu refers to these bitmaps without owning them, so they are kept as long as the object
    // and deleted here.
    for (HBITMAP& Bitmap : menuBitmaps) {
        if (Bitmap != NULL)
            DeleteObject(Bitmap);
        Bitmap = NULL;
    }
}

BOOL PLvContextMenuImpl::FindInterface(REFIID riid, void** out)
{
    // The base class is set up for IContextMenu, so the second interface has to be answered here.
    if (riid == IID_IShellExtInit) {
        *out = static_cast<IShellExtInit*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::FindInterface(riid, out);
}

HRESULT PLvContextMenuImpl::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY)
{
    WCHAR Path[MAX_PATH + 1] = {};
    if (pidlFolder != NULL && SHGetPathFromIDListW(pidlFolder, Path))
        folderPath.Assign(Path);
    // The shell hands an item menu its folder and the selection together,
    // so the data object is read whenever there is one.
    FORMATETC Format = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM Medium = {};
    // No data object, or one without a file list, is still a success; firstItem is then not set by
    // this call.
    if (pdtobj == NULL || FAILED(pdtobj->GetData(&Format, &Medium)))
        return S_OK;
    HDROP Drop = (HDROP)Medium.hGlobal;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    UINT Count = DragQueryFileW(Drop, 0xFFFFFFFF, NULL, 0);
    HRESULT Hr = S_OK;
    for (UINT I = 0; I < Count; I++) {
        if (DragQueryFileW(Drop, I, Path, MAX_PATH + 1) == 0)
            continue;
        // The first item alone is tested and shapes the menu; the others are collected for the
        // commands without a test.
        if (I > 0) {
            moreItems.push_back(Path);
            continue;
        }
        // Accepts the product's UNC paths, paths with an "Offline Files" component, paths without
        // a drive letter, and letters above C that are remote and in the server map. "C:\a.txt" is
        // refused unless it has that component.
        BOOL Accepted = IsPlvUncPath(Path) != NULL || FindPathComponent(Path, OfflineFilesFolder) != NULL ||
                        !(Path[0] != 0 && Path[1] == u':') ||
                        (towupper(Path[0]) > u'C' && IsRemoteDriveLetter(Path[0]) && IsDriveLetterOfServerMap(Path[0]));
        if (!Accepted) {
            Hr = E_NOTIMPL;
            // Leaves the loop instead of returning, so the storage medium is still released below.
            break;
        }
        firstItem.Assign(Path);
    }
    ReleaseStgMedium(&Medium);
    return Hr;
}

HRESULT PLvContextMenuImpl::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                             UINT uFlags)
{
    const WCHAR* Path = firstItem.GetText() != NULL ? firstItem.GetText() : u"";
    int OfflineDepth = 0;
    UINT Kind = ContextMenuKind(Path, &OfflineDepth);
    if (IsPlvUncPath(Path) == NULL && !IsProductDrivePath(Path))
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    // The options are read for files alone, so check-out cannot become the default for folders or
    // offline items.
    DWORD Options = Kind == CMFile || Kind == CMFileMap ? ContextMenuOptions() : 0;
    BOOL CheckoutDefault = (Options & 1) != 0;
    // The host wants nothing but the default item, as for a double-click, so the template is not
    // loaded.
    if (uFlags & CMF_DEFAULTONLY) {
        if (!CheckoutDefault)
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        TResString Text(TextCheckout);
        InsertMenuW(hmenu, indexMenu, MF_BYPOSITION | MF_STRING, idCmdFirst + CmdCheckout, Text.GetText());
        SetMenuDefaultItem(hmenu, idCmdFirst + CmdCheckout, FALSE);
        // The shell expects the highest offset used plus one: 2 + 1 = 3.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, CmdCheckout + 1);
    }
    // The host's own versions item has no meaning on the drive.
    for (int P = GetMenuItemCount(hmenu) - 1; P >= 0; P--) {
        // Going from the last position to the first keeps the positions still to be visited valid
        // after a deletion.
        WCHAR Text[HostTextChars + 1] = {};
        GetMenuStringW(hmenu, (UINT)P, Text, HostTextChars + 1, MF_BYPOSITION);
        if (std::u16string(Text) == u"Restore previous &versions")
            DeleteMenu(hmenu, (UINT)P, MF_BYPOSITION);
    }
    if (Kind == CMNone)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    HMENU Popup = NULL;
    if (FAILED(LoadContextSubMenu(PlvShextModule.instance, Kind, &Popup))) {
        // Recorded even when no popup could be loaded, so a background handler given the same menu
        // also stays out.
        PlvShextModule.lastMenu = hmenu;
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    // Trimming precedes the pictures, because removed items must not take a bitmap slot.
    AdjustForKind(Popup, Kind, Path, OfflineDepth);
    SetKindBitmaps(Popup, Kind);
    BOOL Explorer = (PlvShextModule.flags & PlvShextHostExplorer) != 0;
    // Check-out is offered in Explorer alone; other hosts lose the item before the merge.
    if (!Explorer)
        DeleteMenu(Popup, CmdCheckout, MF_BYCOMMAND);
    // The merge adds idCmdFirst to the ids and returns the next free one. With idCmdFirst 100 and
    // a highest command of 43 it returns 144, and the method reports 144 - 100 = 44.
    UINT Merged = Shell_MergeMenus(hmenu, Popup, indexMenu, idCmdFirst, idCmdLast, MergeFlags);
    if (!(uFlags & CMF_NODEFAULT) && Explorer && CheckoutDefault)
        SetMenuDefaultItem(hmenu, idCmdFirst + CmdCheckout, FALSE);
    // The host's menu has its own copies of the items by now, so the popup can go; the pictures
    // stay in menuBitmaps.
    DestroyMenu(Popup);
    PlvShextModule.lastMenu = hmenu;
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, (USHORT)(Merged - idCmdFirst));
}

void PLvContextMenuImpl::SetKindBitmaps(HMENU popup, UINT kind)
{
    const BitmapRow* Rows = NULL;
    size_t Count = 0;
    auto Use = [&](const BitmapRow* rows, size_t count) {
        Rows = rows;
        Count = count;
    };
    switch (kind) {
    case CMFile:
    case CMFileMap:
        Use(FileBitmaps, std::size(FileBitmaps));
        break;
    case CMFolder:
    case CMFolderMap:
        Use(FolderBitmaps, std::size(FolderBitmaps));
        break;
    case CMOfflineFile:
        Use(OfflineFileBitmaps, std::size(OfflineFileBitmaps));
        break;
    case CMShortcuts:
        Use(ShortcutBitmaps, std::size(ShortcutBitmaps));
        break;
    case CMOfflineFolder:
        Use(OfflineFolderBitmaps, std::size(OfflineFolderBitmaps));
        break;
    // Kinds without a table show no pictures.
    default:
        return;
    }
    int Slot = 0;
    // Slot counts the pictures set, not the rows read, so a skipped row uses up no slot.
    for (size_t I = 0; I < Count && Slot < PlvMenuBitmapCount; I++) {
        // A removed item gets no picture.
        if (GetMenuState(popup, Rows[I].command, MF_BYCOMMAND) == (UINT)-1)
            continue;
        HBITMAP Bitmap = SetMenuItemBitmap(popup, Rows[I].command, PlvShextModule.instance, Rows[I].bitmap);
        if (Bitmap == NULL)
            continue;
        // A second query on the same object refills the slots; the old bitmap is deleted once its
        // replacement has loaded.
        if (menuBitmaps[Slot] != NULL)
            DeleteObject(menuBitmaps[Slot]);
        menuBitmaps[Slot++] = Bitmap;
    }
}

HRESULT PLvContextMenuImpl::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, LPSTR pszName, UINT cchMax)
{
    const VerbRow* Row = NULL;
    for (const VerbRow& Each : Verbs)
        if (Each.command == idCmd)
            Row = &Each;
    // Commands without a row, such as 36 or 43, have neither verb nor help text here.
    if (Row == NULL)
        return E_INVALIDARG;
    // A known command asked for without a buffer succeeds, which is enough to confirm that it
    // exists.
    if (cchMax == 0 || pszName == NULL)
        return S_OK;
    switch (uType) {
    case GCS_VERBA:
        strncpy(pszName, Row->verb, cchMax - 1);
        // strncpy writes no terminator when the verb fills the space. With cchMax 5, "plvlock"
        // comes back as "plvl".
        pszName[cchMax - 1] = 0;
        break;
    case GCS_VERBW: {
        // For the wide forms the buffer really holds WCHARs, and cchMax counts characters, not
        // bytes.
        WCHAR* Out = (WCHAR*)pszName;
        UINT I = 0;
        for (; I + 1 < cchMax && Row->verb[I] != 0; I++)
            Out[I] = (WCHAR)(unsigned char)Row->verb[I];
        Out[I] = 0;
        break;
    }
    case GCS_HELPTEXTA:
    case GCS_HELPTEXTW: {
        // The help string's id is the command number itself.
        TResString Help(Row->command);
        const WCHAR* Text = Help.GetText() != NULL ? Help.GetText() : u"";
        if (uType == GCS_HELPTEXTW) {
            WCHAR* Out = (WCHAR*)pszName;
            UINT I = 0;
            for (; I + 1 < cchMax && Text[I] != 0; I++)
                Out[I] = Text[I];
            Out[I] = 0;
        } else {
            WideCharToMultiByte(CP_ACP, 0, Text, -1, pszName, (int)cchMax, NULL, NULL);
            // The conversion may stop at a full buffer without a terminator, so the last byte is
            // set to zero in either case.
            pszName[cchMax - 1] = 0;
        }
        break;
    }
    default:
        break;
    }
    return S_OK;
}

HRESULT PLvBkgndContextMenuImpl::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY)
{
    WCHAR Path[MAX_PATH + 1] = {};
    // A data object marks an item menu, which the base class handles; a background menu needs a
    // folder and no selection.
    if (pidlFolder == NULL || pdtobj != NULL)
        return E_FAIL;
    if (SHGetPathFromIDListW(pidlFolder, Path))
        firstItem.Assign(Path);
    return S_OK;
}

HRESULT PLvBkgndContextMenuImpl::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                                  UINT uFlags)
{
    // The item handler has already dealt with this very menu, so nothing is added. Clearing the
    // handle makes the skip count once.
    if (hmenu == PlvShextModule.lastMenu) {
        PlvShextModule.lastMenu = NULL;
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    HRESULT Hr = PLvContextMenuImpl::QueryContextMenu(hmenu, indexMenu, idCmdFirst, idCmdLast, uFlags);
    // The inherited query may have recorded this menu; clearing it keeps a later menu with the
    // same handle from being skipped.
    PlvShextModule.lastMenu = NULL;
    return Hr;
}
