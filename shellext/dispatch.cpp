// The dispatch of a chosen menu item to its command, and the two commands
// that only drive the server map's browser object.
#include "shellext/contextmenu.h"

#include "shellext/checkincommands.h"
#include "shellext/checkinforms.h"
#include "shellext/checkout.h"
#include "shellext/copyurl.h"
#include "shellext/drivepaths.h"
#include "shellext/handledisplay.h"
#include "shellext/itemhelpers.h"
#include "shellext/lockunlock.h"
#include "shellext/offlinebinding.h"
#include "shellext/offlinecheckin.h"
#include "shellext/offlinecommands.h"
#include "shellext/offlinelist.h"
#include "shellext/offlineremove.h"
#include "shellext/placescommands.h"
#include "shellext/serverresolve.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/resstring.h"

#include "outside.h"

namespace {

constexpr UINT TextNoMultipleSelection = 401;
constexpr LONG BrowserOpenFileOption = 0x10000;
constexpr LONG BrowserRouteOptions = 0x1002000;
constexpr HRESULT NotFound = (HRESULT)0x80070002;    // ERROR_FILE_NOT_FOUND

DWORD LockingIgnoresPermError()
{
    PlvSettingsKey Key = OpenPreferencesKey(u"General");
    return Key.Open(KEY_READ) == ERROR_SUCCESS ? Key.QueryDword(u"LockingIgnoresPermError", 0) : 0;
}

// The item of the path: through the offline library for its paths when
// asked, else the drive's server object (credentials loaded when asked).
HRESULT ResolveItem(const WCHAR* path, BOOL offlineFirst, BOOL loadCredentials, IItemObj** item)
{
    // loadCredentials matters only for the server route; the offline library is called without it.
    if (offlineFirst && IsOfflineFilesPath(path) != NULL)
        return OpenOfflineItem(path, item, NULL, NULL);
    return ResolveServerObject(loadCredentials, path, item);
}

// Version history through the outside object; its failures are its own.
void ShowVersionHistory(HWND owner, IItemObj* item)
{
    LvComPtr<IVersionHistoryObj> History;
    if (FAILED(CoCreateInstance(CLSID_VersionHistoryObj, NULL, CLSCTX_INPROC_SERVER, IID_IVersionHistoryObj,
                                History.PutVoid())))
        return;
    // The interface takes the window as a LONG. Window handles carry only 32 significant bits, so
    // the cast loses nothing on 64-bit Windows.
    History->SetOwnerWindow((LONG)(LONG_PTR)owner);
    History->SetItem(item);
    LONG Result = 0;
    History->Show(&Result);
}

// A More Places entry whose name leads to no object any more: the maps'
// names are brought up to the server's titles, and the entry resolved again.
HRESULT ResolveMapEntry(const WCHAR* path, HRESULT (*removeGone)(const WCHAR*), IItemObj** item)
{
    HRESULT Hr = ResolveServerObject(TRUE, path, item);
    // Only "file not found" starts the repair. The callback, one of the two title refreshes that
    // InvokeCommand passes, has to return 0 before the path is tried again, and that second result
    // is final.
    if (Hr != NotFound)
        return Hr;
    if (removeGone(path) != 0)
        return Hr;
    return ResolveServerObject(TRUE, path, item);
}

// Only the first path can go through the offline library; the others are resolved as server
// objects. The text is collected in full before the clipboard is touched, so a path that fails
// leaves the clipboard's old content in place.
HRESULT CopyUrls(const WCHAR* first, const std::vector<std::u16string>& more)
{
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(ResolveItem(first, TRUE, FALSE, Item.Put()));
    WString Text;
    LV_RETURN_IF_FAILED(CmdCopyUrl(Item.Get(), Text));
    for (const std::u16string& Path : more) {
        LvComPtr<IItemObj> Each;
        LV_RETURN_IF_FAILED(ResolveServerObject(TRUE, Path.c_str(), Each.Put()));
        WString Url;
        LV_RETURN_IF_FAILED(CmdCopyUrl(Each.Get(), Url));
        Text.Append(u"\r\n");
        Text.Append(Url.GetText() != NULL ? Url.GetText() : u"");
    }
    return CopyTextToClipboard(Text.GetText() != NULL ? Text.GetText() : u"");
}

// The first item decides the server and must resolve, with credentials loaded. Further paths that
// do not resolve are left out, and the rest are still routed.
HRESULT Route(const WCHAR* first, const std::vector<std::u16string>& more)
{
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(ResolveServerObject(TRUE, first, Item.Put()));
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(GetItemServer(Item.Get(), Server.Put()));
    LvComPtr<IEnumObj> Items;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Items.PutVoid()));
    LONG Attached = 0;
    Items->Attach(Item.Get(), &Attached);
    for (const std::u16string& Path : more) {
        LvComPtr<IItemObj> Each;
        if (SUCCEEDED(ResolveServerObject(FALSE, Path.c_str(), Each.Put())))
            Items->Attach(Each.Get(), &Attached);
    }
    return CmdRoute(Items.Get(), Server.Get());
}

}  // namespace

// Runs the command whose number is in the low word of lpVerb. Cases that need the server object
// resolve the first selected path into Item, and skip their command when that fails; others hand
// the path on as it is. The commands' own results are dropped: once the number is accepted the
// host gets S_OK, even for one that no case handles.
HRESULT PLvContextMenuImpl::InvokeCommand(CMINVOKECOMMANDINFO* pici)
{
    // A nonzero high word means that lpVerb points to a verb's name instead of holding a number;
    // names are not accepted here.
    if (pici == NULL || HIWORD((ULONG_PTR)pici->lpVerb) != 0)
        return E_INVALIDARG;
    UINT Command = LOWORD((ULONG_PTR)pici->lpVerb);
    HWND Owner = pici->hwnd;
    // Commands 4, 5, 26 and 40 take a selection of several items. Any other is refused with a
    // message, and S_OK tells the host that the choice was dealt with.
    if (!moreItems.empty() && Command != 4 && Command != 5 && Command != 26 && Command != 40) {
        MessageBoxW(Owner, TResString(TextNoMultipleSelection).GetText(), TResString(99).GetText(), MB_ICONWARNING);
        return S_OK;
    }
    PlvOfflineFileList::Global().Scan();
    const WCHAR* P = firstItem.GetText() != NULL ? firstItem.GetText() : u"";
    BOOL Offline = IsOfflineFilesPath(P) != NULL;
    LvComPtr<IItemObj> Item;
    LvComPtr<IServer> Server;
    auto Resolve = [&](BOOL loadCredentials) { return SUCCEEDED(ResolveServerObject(loadCredentials, P, Item.Put())); };
    // The order matters: the server is read from Item, so the object has to be resolved first, and
    // a failure there keeps GetItemServer from being called.
    auto ResolveWithServer = [&]() { return Resolve(TRUE) && SUCCEEDED(GetItemServer(Item.Get(), Server.Put())); };
    switch (Command) {
    case 2:
        if (Resolve(TRUE))
            CmdCheckoutAndEdit(Owner, Item.Get(), P);
        break;
    case 3:
        if (SUCCEEDED(ResolveItem(P, TRUE, TRUE, Item.Put())))
            CmdOpenInBrowser(Item.Get(), P, GetKeyState(VK_SHIFT) < 0);
        break;
    case 4:
    case 5:
        // Read afresh for each lock or unlock and stored in the field before the call, because
        // CmdLockUnlock gets the handler and not the value.
        lockingIgnoresPermError = LockingIgnoresPermError();
        CmdLockUnlock(this, Owner, Command == 4);
        break;
    case 7:
        if (SUCCEEDED(ResolveItem(P, TRUE, TRUE, Item.Put())))
            ShowVersionHistory(Owner, Item.Get());
        break;
    case 8:
        if (ResolveWithServer())
            CmdCreateCollection(Owner, Server.Get(), Item.Get());
        break;
    case 9:
        if (Resolve(TRUE))
            CmdCheckinNewVersion(this, Owner, Item.Get());
        break;
    case 10:
        if (ResolveWithServer())
            CmdCheckinDocuments(this, Owner, Server.Get(), Item.Get());
        break;
    case 22:
        // An offline path is handed on as it is; a server path is resolved first, here without
        // loading credentials.
        if (Offline)
            CmdDeleteOfflineFile(P);
        else if (Resolve(FALSE))
            CmdRemoveOfflineCopy(Owner, Item.Get());
        break;
    case 25:
    case 31:
        // Commands 25 and 31 share one routine and differ in its last argument; outside the
        // offline files they do nothing. Commands 32 and 41 below are paired in the same way.
        if (Offline)
            CmdGoToServerItem(Owner, P, Command == 31);
        break;
    case 26:
        CopyUrls(P, moreItems);
        break;
    case 27:
        if (Resolve(TRUE))
            CmdMapCollection(Owner, Item.Get());
        break;
    case 28:
        if (SUCCEEDED(ResolveMapEntry(P, RefreshFolderMapTitles, Item.Put())))
            CmdRemoveCollectionMap(Item.Get());
        break;
    case 29:
        if (Resolve(TRUE))
            CmdMapFile(Owner, Item.Get());
        break;
    case 30:
        if (SUCCEEDED(ResolveMapEntry(P, RefreshFileMapTitles, Item.Put())))
            CmdRemoveFileMap(Item.Get());
        break;
    case 32:
    case 41:
        if (Offline)
            CmdDeleteLinkedServerItem(Owner, P, Command == 32);
        break;
    case 33:
        if (Offline)
            CmdCheckinOfflineFolder(Owner, P);
        break;
    case 34:
        if (Offline)
            CmdCheckinOfflineFile(Owner, P);
        break;
    case 35:
        if (Resolve(TRUE))
            CmdIncludeFileOffline(Owner, Item.Get(), P, NULL);
        break;
    case 36:
        if (Resolve(TRUE))
            CmdIncludeFolderOffline(Owner, Item.Get(), P);
        break;
    case 37:
        if (Offline)
            CmdRemoveServerLink(Owner, P);
        break;
    case 38:
        if (Offline)
            CmdGetFileFromServer(Owner, P);
        break;
    case 39:
        // This command needs the object as well as the path, so the offline item has to open
        // before it can run.
        if (Offline && SUCCEEDED(OpenOfflineItem(P, Item.Put(), NULL, NULL)))
            CmdGetLatestVersion(Owner, Item.Get(), P, NULL);
        break;
    case 40:
        Route(P, moreItems);
        break;
    case 42:
        if (Resolve(TRUE))
            CmdUndoWebCheckout(Owner, Item.Get());
        break;
    case 43:
        if (Resolve(TRUE))
            CmdShowHandle(Item.Get(), Owner);
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT CmdOpenInBrowser(IItemObj* item, const WCHAR* path, BOOL shift)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(GetItemServer(item, Server.Put()));
    LvComPtr<IBrowser> Browser;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_INPROC_SERVER, IID_IBrowser, Browser.PutVoid()));
    LONG Result = -1;
    HRESULT Hr = Browser->Init(Server.Get(), &Result);
    // Init reports in two ways and both are checked: a success code with a nonzero Result becomes
    // E_FAIL. Result starts at -1, so an Init that leaves it unwritten counts as failed too.
    if (FAILED(Hr) || Result != 0)
        return FAILED(Hr) ? Hr : E_FAIL;
    if (!shift)
        return Browser->ViewLVObjectProps(item, &Result);
    if (IsOfficeOrPdfFile(path)) {
        // The flag is added to the options the browser object already holds, ahead of the call
        // that opens the item.
        LONG Options = 0;
        Browser->get_Options(&Options);
        Browser->put_Options(Options + BrowserOpenFileOption);
    }
    return Browser->ViewLVObject(item, &Result);
}

HRESULT CmdRoute(IEnumObj* items, IServer* server)
{
    LvComPtr<IBrowser> Browser;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_INPROC_SERVER, IID_IBrowser, Browser.PutVoid()));
    LONG Result = -1;
    HRESULT Hr = Browser->Init(server, &Result);
    if (FAILED(Hr) || Result != 0)
        return FAILED(Hr) ? Hr : E_FAIL;
    // Here the options are replaced as a whole, unlike the addition in CmdOpenInBrowser, and
    // ViewLVObject gets the enumeration in place of a single item.
    Browser->put_Options(BrowserRouteOptions);
    return Browser->ViewLVObject(items, &Result);
}
