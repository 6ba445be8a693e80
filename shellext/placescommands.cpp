// The More Places commands (placescommands.h).
#include "shellext/placescommands.h"

#include "shellext/drivepaths.h"
#include "shellext/drivercalls.h"
#include "shellext/mapdialogs.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/resstring.h"
#include "support/variantholder.h"

#include <string>

namespace {

constexpr UINT StrCaption = 99;
constexpr UINT StrNotAContainer = 405;
constexpr UINT StrUnknownHandle = 406;
constexpr LONG TypeCollection = 2, TypeWorkspace = 20;
constexpr LONG FindByTextFlags = (LONG)0x80000001;
constexpr LONG ServerNameOption = 0x800000;
// Without the item library's waited-task bit (0x800000): with it the loaded
// properties stay in the library's worker copy and the item shows none.
constexpr LONG LoadedPropsMode = 0x10001;

// A NULL BSTR becomes an empty string, because a u16string must not be built from a null pointer.
std::u16string Text(const LvBstr& value) { return value.Get() != NULL ? std::u16string(value.Get()) : u""; }

// A success that brings no object is turned into E_UNEXPECTED, so a caller that gets past this
// call has an object that was there to be queried.
HRESULT ServerOf(IItemObj* item, LvComPtr<IServer>& server)
{
    LvComPtr<IDispatch> Dispatch;
    LV_RETURN_IF_FAILED(item->get_Server(Dispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dispatch.Get());
    return Dispatch->QueryInterface(IID_IServer, server.PutVoid());
}

// The answer is 0 when the read fails without writing an id; the failure itself is not passed on.
LONG InstanceOf(IServer* server)
{
    LONG Id = 0;
    server->get_InstanceId(&Id);
    return Id;
}

// The item pointed at the handle and loaded: 0, else the load's result.
LONG PointAt(IItemObj* item, const WCHAR* handle)
{
    // The title is blanked together with the new handle, so the name of the object the item stood
    // for before does not linger while the new one loads. Result starts at -1, so a load that
    // succeeds without writing a result does not pass for 0.
    LvBstr Handle(handle), Empty(u"");
    item->put_Handle(Handle.Get());
    item->put_Title(Empty.Get());
    LONG Result = -1;
    if (FAILED(item->LVLoadProps(&Result)))
        return -1;
    return Result;
}

void Warn(HWND window, const WString& text)
{
    MessageBoxW(window, text.GetText(), TResString(StrCaption).GetText(), MB_ICONWARNING);
}

// Runs work on the server's shortcut store while it is protected for us.
template <typename Work> void WithShortcutStore(IServer* server, Work work)
{
    // The shortcut is a side record of the driver's map: each failure here just returns, and the
    // command's own result stays as it was. The work runs only after a load that answered 0, and
    // it has to save the store itself.
    LvComPtr<IStore> Store;
    if (FAILED(server->get_ShortcutStore(Store.Put())) || !Store)
        return;
    LONG Protected = 0;
    Store->Protect(&Protected);
    // Without protection there is nothing to give back, so this return comes before the Unprotect
    // below; past this point Unprotect runs whether or not the load worked.
    if (Protected != 1)
        return;
    LONG Loaded = -1;
    if (SUCCEEDED(Store->Load(&Loaded)) && Loaded == 0)
        work(Store.Get());
    LONG Ignored = 0;
    Store->Unprotect(&Ignored);
}

// The item's handle and title.
void HandleAndTitle(IItemObj* item, std::u16string& handle, std::u16string& title)
{
    LvBstr Handle, Title;
    item->get_Handle(Handle.Put());
    item->get_Title(Title.Put());
    handle = Text(Handle);
    title = Text(Title);
}

// Asks the driver for its maps of the path's server, loads each mapped object and sends back a map
// under the new title where the name differs. A map holds the handle as its value and the display
// name as its name.
HRESULT RefreshTitles(DriverMapKind kind, const WCHAR* path)
{
    LvComPtr<IServer> Server;
    if (FAILED(OpenServerStoreEntry(path, TRUE, Server.Put())))
        return E_INVALIDARG;
    LONG Instance = InstanceOf(Server.Get());
    CppObjList<WStringProp> Maps;
    LV_RETURN_IF_FAILED(DriverEnumMaps(kind, (ULONG)Instance, Maps));
    HRESULT Last = S_OK;
    for (int I = 0; I < Maps.GetCount(); I++) {
        WStringProp* Entry = NULL;
        if (Maps.GetAt(I, &Entry) != S_OK || Entry == NULL)
            continue;
        LvBstr Handle(Entry->Value.GetText());
        LvComPtr<IDispatch> Object;
        Last = Server->CreateObject(Handle.Get(), Object.Put());
        // A failed CreateObject ends the whole run, and maps renamed before it stay renamed. An
        // object that is no item or does not load is only skipped, so the rest still get their
        // titles.
        if (FAILED(Last))
            return Last;
        LvComPtr<IItemObj> Item;
        if (!Object || FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())))
            continue;
        LONG Mode = 0;
        Item->get_LVGatewayMode(&Mode);
        Item->put_LVGatewayMode(Mode | LoadedPropsMode);
        LONG Result = -1;
        if (FAILED(Item->LVLoadProps(&Result)) || Result != 0)
            continue;
        LvBstr Title;
        Item->get_Title(Title.Put());
        // Only a changed title costs a driver call: an entry named "Plans" whose object is now
        // titled "Plans 2" goes on to DriverAddMap, one still titled "Plans" does not.
        if (Text(Title) == std::u16string(Entry->Name.GetText() != NULL ? Entry->Name.GetText() : u""))
            continue;
        Last = DriverAddMap(kind, Entry->Value.GetText(), (ULONG)Instance, Title.Get() != NULL ? Title.Get() : u"");
        if (FAILED(Last))
            return Last;
    }
    // S_OK when there were no maps; otherwise the code of the last CreateObject or DriverAddMap,
    // whichever ran later.
    return Last;
}

}  // namespace

// The caller's item is itself pointed at the chosen handle, and it stays there even when the
// choice is then refused or the driver call fails.
HRESULT CmdMapCollection(HWND window, IItemObj* item)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(ServerOf(item, Server));
    std::u16string Handle;
    {
        // The handle is copied out so that the dialog object is gone before the item is loaded or
        // a warning appears.
        MapCollectionDialog Dialog(Server.Get(), window);
        if (Dialog.DoModal() != IDOK)
            return E_ABORT;
        Handle = Dialog.resultHandle;
    }
    if (PointAt(item, Handle.c_str()) != 0) {
        WString Message;
        Message.FormatResource(StrUnknownHandle, Handle.c_str());
        Warn(window, Message);
        return E_FAIL;
    }
    LvBstr Title;
    item->get_Title(Title.Put());
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    // This test has to follow PointAt, since the type belongs to the loaded object. A failed read
    // leaves Base at 0, which is refused too.
    if (Base != TypeCollection && Base != TypeWorkspace) {
        Warn(window, TResString(StrNotAContainer));
        return E_FAIL;
    }
    LONG Instance = InstanceOf(Server.Get());
    HRESULT Hr = DriverAddFolderMap(Handle.c_str(), (ULONG)Instance, Title.Get() != NULL ? Title.Get() : u"");
    // An answer of 1 also leaves here: a map the driver already held gets no second shortcut.
    if (Hr != S_OK)
        return Hr;
    WithShortcutStore(Server.Get(), [&](IStore* Store) {
        LvComPtr<IServer> Shortcut;
        if (FAILED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Shortcut.PutVoid())))
            return;
        LONG Type = 0, Number = 0;
        item->get_TypeNum(&Type);
        item->get_HandleNum(&Number);
        // The shortcut is itself a server object, tied to its folder by type, handle number and
        // host server. CmdRemoveCollectionMap later searches for it by name, so the name must be
        // the map's title.
        Shortcut->put_Name(Title.Get());
        Shortcut->put_FolderType((SHORT)Type);
        Shortcut->put_FolderHandle(Number);
        Shortcut->put_HostServer(Instance);
        LONG Added = -1, Saved = -1;
        if (SUCCEEDED(Store->Add(Shortcut.Get(), &Added)) && Added == 0)
            Store->Save(&Saved);
    });
    return Hr;
}

HRESULT CmdRemoveCollectionMap(IItemObj* item)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(ServerOf(item, Server));
    std::u16string Handle, Name;
    HandleAndTitle(item, Handle, Name);
    // Name goes in by address, and the store search below uses what it holds after the call.
    HRESULT Hr = DriverRemoveFolderMap(Handle.c_str(), (ULONG)InstanceOf(Server.Get()), &Name);
    // The shortcut is looked for whatever the driver answered, so one that has lost its map is
    // removed as well. The returned code is still the driver's.
    WithShortcutStore(Server.Get(), [&](IStore* Store) {
        LvVariant Criteria;
        Criteria.Value.vt = VT_BSTR;
        Criteria.Value.bstrVal = SysAllocString(Name.c_str());
        LvComPtr<IServer> Found;
        if (FAILED(Store->Find(&Criteria.Value, FindByTextFlags, Found.Put())) || !Found)
            return;
        LONG Removed = -1, Saved = -1;
        if (SUCCEEDED(Store->Remove(Found.Get(), &Removed)) && Removed == 0)
            Store->Save(&Saved);
    });
    return Hr;
}

HRESULT CmdMapFile(HWND window, IItemObj* item)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(ServerOf(item, Server));
    MapFileDialog Dialog(Server.Get(), item, window);
    if (Dialog.DoModal() != IDOK)
        return E_ABORT;
    return DriverAddFileMap(Dialog.handle.c_str(), (ULONG)InstanceOf(Server.Get()), Dialog.title.c_str());
}

HRESULT CmdRemoveFileMap(IItemObj* item)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(ServerOf(item, Server));
    std::u16string Handle, Name;
    HandleAndTitle(item, Handle, Name);
    HRESULT Hr = DriverRemoveFileMap(Handle.c_str(), (ULONG)InstanceOf(Server.Get()), &Name);
    // Only a map that was really removed is remembered; an answer of 1, nothing to remove, ends
    // here.
    if (Hr != S_OK)
        return Hr;
    LONG Options = 0;
    Server->get_Options(&Options);
    // The option is on only while the name is read, and the saved options go back at once because
    // this is the item's own server object.
    Server->put_Options(Options | ServerNameOption);
    LvBstr ServerName;
    Server->get_Name(ServerName.Put());
    Server->put_Options(Options);
    if (Text(ServerName).empty())
        return Hr;
    std::u16string Path = u"Software\\Pelam\\LumavaultDrive\\History\\FileMaps\\" + Text(ServerName);
    RegistryKey History(HKEY_CURRENT_USER, Path.c_str());
    // The title is the value's name and the handle its data, so a second document with the same
    // title on that server replaces the first. A failed write does not change the result, as the
    // map is already gone.
    if (History.Create() == ERROR_SUCCESS)
        History.SetString(Name.c_str(), Handle.c_str());
    return Hr;
}

HRESULT RefreshFolderMapTitles(const WCHAR* path)
{
    return RefreshTitles(DriverFolderMaps, path);
}

HRESULT RefreshFileMapTitles(const WCHAR* path)
{
    return RefreshTitles(DriverFileMaps, path);
}
