/*
 * Reports changes of a server map along two separate paths. For the shell, the namespace root is
 * found, the map's item is built and joined to the root's list, and the flags and the shell's
 * version then choose the SHChangeNotify events for the map's children and the root. The other
 * path hands the change to a COM notifier object, with an optional owner window.
 */
#include "servermap/shellrefresh.h"

#include "servermap/shellitems.h"

#include "outside.h"
#include "shell/namespace.h"
#include "shell/shell.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/shell/itemidlist.h"
#include "win32/win32dialog.h"

#include <cstring>

namespace {

// Copied with memcpy because fields in an item list need not be aligned.
WORD ItemWord(LPCITEMIDLIST item, DWORD offset)
{
    WORD Value;
    memcpy(&Value, (const BYTE*)item + offset, sizeof Value);
    return Value;
}

DWORD ItemDword(LPCITEMIDLIST item, DWORD offset)
{
    DWORD Value;
    memcpy(&Value, (const BYTE*)item + offset, sizeof Value);
    return Value;
}

// Whether a child of the parent names the map of the key.
bool BelongsToMap(LPCITEMIDLIST child, DWORD key)
{
    // An item needs 16 + 4 = 20 bytes before its Handle may be read; kind 1 is matched by its own
    // handle, kinds 2 and 20 by their host's.
    if (ItemWord(child, 0) < ShellItemHandle + sizeof(DWORD))
        return false;
    WORD Kind = ItemWord(child, ShellItemKind);
    return (Kind == 1 && ItemDword(child, ShellItemHandle) == key) ||
           ((Kind == 2 || Kind == 20) && ItemDword(child, ShellItemHostHandle) == key);
}

bool NotifyChildren(LPCITEMIDLIST parentList, IShellFolder* parent, IMalloc* malloc, DWORD key, LONG event)
{
    LvComPtr<IEnumIDList> Children;
    if (FAILED(parent->EnumObjects(NULL, SHCONTF_FOLDERS, Children.Put())) || !Children)
        return false;
    bool Notified = false;
    LPITEMIDLIST Child = NULL;
    ULONG Fetched = 0;
    while (Children->Next(1, &Child, &Fetched) == S_OK && Fetched == 1) {
        bool Ours = BelongsToMap(Child, key);
        // The joined list must be made before Child is freed; Child is freed whether or not it
        // belongs to the map.
        LPITEMIDLIST Joined = Ours ? KvtIdList_Combine(malloc, parentList, Child) : NULL;
        malloc->Free(Child);
        if (!Ours)
            continue;
        // Lack of memory ends the walk, but children already notified still count in the return
        // value.
        if (Joined == NULL)
            break;
        SHChangeNotify(event, SHCNF_IDLIST, Joined, NULL);
        malloc->Free(Joined);
        Notified = true;
    }
    return Notified;
}

}  // namespace

BOOL IsNewShell()
{
    HMODULE Shell = LoadLibraryW(u"shell32.dll");
    if (Shell == NULL)
        return FALSE;
    DLLGETVERSIONPROC GetVersion = (DLLGETVERSIONPROC)GetProcAddress(Shell, "DllGetVersion");
    DLLVERSIONINFO Info = {};
    // DllGetVersion needs cbSize set first. Version 4.71 passes by its minor number 71, 5.0 by its
    // major, and 4.0 fails; a shell without the function counts as old.
    Info.cbSize = sizeof Info;
    BOOL New = GetVersion != NULL && SUCCEEDED(GetVersion(&Info)) &&
               (Info.dwMajorVersion > 4 || (Info.dwMajorVersion == 4 && Info.dwMinorVersion >= 7));
    FreeLibrary(Shell);
    return New;
}

int RefreshShellItems(LPCITEMIDLIST mapList, DWORD flags, LPCITEMIDLIST parentList, IShellFolder* parent,
                      IMalloc* malloc)
{
    BOOL NewShell = IsNewShell();
    LONG Update = NewShell ? SHCNE_ATTRIBUTES : SHCNE_UPDATEDIR;
    if ((flags & (MapEventLogon | MapEventLogoff | MapEventRemoved)) != 0) {
        bool Removed = (flags & MapEventRemoved) != 0;
        // A removal, or a logoff under an old shell, reports the children as removed folders; the
        // other cases report changed attributes.
        LONG Event = Removed || ((flags & MapEventLogoff) != 0 && !NewShell) ? SHCNE_RMDIR : SHCNE_ATTRIBUTES;
        const ITEMIDLIST* Last = ItemIdList(mapList).GetLast();
        // A last item too short to hold a Handle gives key 0 instead of a read past its end.
        DWORD Key = Last != NULL && ItemWord(Last, 0) >= ShellItemHandle + sizeof(DWORD)
                        ? ItemDword(Last, ShellItemHandle)
                        : 0;
        bool Notified = NotifyChildren(parentList, parent, malloc, Key, Event);
        // After a removal a new shell is told to reread the root only while an ExploreWClass
        // window is open; an old one is told regardless.
        if (!Removed)
            SHChangeNotify(Update, SHCNF_IDLIST, parentList, NULL);
        else if (!NewShell || FindWindowW(u"ExploreWClass", NULL) != NULL)
            SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, parentList, NULL);
        return Notified ? 0 : 1;
    }
    if ((flags & MapEventAdded) != 0) {
        SHChangeNotify(SHCNE_MKDIR, SHCNF_IDLIST, mapList, NULL);
        SHChangeNotify(Update, SHCNF_IDLIST, parentList, NULL);
        return 0;
    }
    return 1;
}

HRESULT MakeMapShellItem(const LVSERVERMAPINFO& map, IMalloc* malloc, LPITEMIDLIST* item)
{
    ShellItemSource Source = {};
    // State goes to the high half, the only half the item stores: state 0x0060 and data 0x0200
    // make 0x00600200, of which 0x0060 is kept.
    Source.SourceWord = map.Get<WORD>(MapStateLow) << 16 | map.Get<WORD>(MapDataLow);
    Source.Kind = map.Get<WORD>(MapFolderType);
    Source.FolderHandle = map.Get<DWORD>(MapFolderHandle);
    Source.HostHandle = map.Get<DWORD>(MapHostHandle);
    Source.Handle = map.Get<DWORD>(MapHandle);
    Source.UserHandle = map.Get<DWORD>(MapUserHandle);
    Source.Title = map.Text(SlotTitle).GetText();
    // The Handle is the map's creation time in seconds since 1970.
    ULONGLONG Ticks = (ULONGLONG)Source.Handle * 10000000 + 116444736000000000ULL;
    // FILETIME counts 100 ns steps since 1601, hence the factor and the offset; Handle 86400 is
    // midnight of 2 January 1970 UTC.
    FILETIME Utc = {(DWORD)Ticks, (DWORD)(Ticks >> 32)}, Local;
    SYSTEMTIME Time;
    if (!FileTimeToLocalFileTime(&Utc, &Local) || !FileTimeToSystemTime(&Local, &Time) ||
        !SystemTimeToVariantTime(&Time, &Source.Created))
        Source.Created = 0;
    DWORD Size = 0;
    return AppendShellItem(malloc, Source, NULL, NULL, 0, item, &Size, NULL);
}

HRESULT RefreshMapShellItems(const LVSERVERMAPINFO& map, DWORD flags, LONG* status)
{
    LvComPtr<ILvKvtFolder> Root;
    LPITEMIDLIST RootList = NULL;
    HRESULT Hr = GetNamespaceRoot(Root.Put(), NULL, &RootList);
    if (FAILED(Hr) || !Root) {
        *status = Hr == E_NOINTERFACE ? 6 : 5;
        return S_FALSE;
    }
    LvComPtr<IShellFolder> Parent;
    LvComPtr<IMalloc> Malloc;
    LPITEMIDLIST Item = NULL, Full = NULL;
    Hr = SHGetMalloc(Malloc.Put());
    if (SUCCEEDED(Hr))
        Hr = Root.As(IID_IShellFolder, &Parent);
    if (SUCCEEDED(Hr))
        Hr = MakeMapShellItem(map, Malloc.Get(), &Item);
    if (SUCCEEDED(Hr) && (Full = KvtIdList_Combine(Malloc.Get(), RootList, Item)) == NULL)
        Hr = E_OUTOFMEMORY;
    if (SUCCEEDED(Hr)) {
        // A full success leaves *status as the caller set it; 1 means that no item of the map was
        // notified.
        if (RefreshShellItems(Full, flags, RootList, Parent.Get(), Malloc.Get()) == 1)
            *status = 1;
        Hr = S_OK;
    } else {
        *status = Hr == E_OUTOFMEMORY ? -200 : 5;
    }
    if (Malloc) {
        // Free ignores NULL, so a list that was not made needs no case of its own.
        Malloc->Free(Full);
        Malloc->Free(Item);
        Malloc->Free(RootList);
    }
    return Hr;
}

HRESULT NotifyMapChange(const LVSERVERMAPINFO& map, DWORD flags, HWND owner, LONG* status)
{
    *status = -300;
    LvComPtr<IIpcChangeNotifier> Notifier;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier, Notifier.PutVoid()));
    static const struct {
        BYTE Event;
        DWORD Kind, Mode;
    } Kinds[] = {{1, 0x100, 1}, {2, 0x100, 0}, {4, 0x200, 0}, {8, 0x400, 0}, {16, 0x800, 0}, {32, 0x100, 2}};
    for (const auto& K : Kinds) {
        // The low byte must name exactly one event: 2 sends kind 0x100 with mode 0, while 3
        // matches no row and ends with -2.
        if (K.Event != (BYTE)flags)
            continue;
        HWND Window = NULL;
        if ((flags & MapEventOwnerWindow) != 0)
            Window = owner != NULL ? owner : GetActiveWindow();
        Notifier->Notify(K.Kind, K.Mode, map.Get<DWORD>(MapHandle), (DWORD)(UINT_PTR)Window,
                         map.Text(SlotBaseURL).GetText());
        *status = 0;
        return S_OK;
    }
    *status = -2;
    return S_OK;
}
