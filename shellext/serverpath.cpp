/*
 * Builds the path under which a server object appears on the mounted drive, starting with a drive
 * letter or a "\\PLV@" share name. ResolveServerPath finds the server, logs on and climbs from the
 * object's folder to the top-level one, collecting titles as path components. If the share root
 * does not list that top folder, the path goes through a special folder and the driver is told of
 * the mapping. GetServerPath feeds this from an offline list entry, using the entry's own handle
 * or else its parent's, and copies the fields under the list's lock before any server call.
 */
#include "shellext/serverpath.h"

#include "shellext/drivercalls.h"
#include "shellext/itemhelpers.h"
#include "shellext/offlinelist.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <vector>

// First component of paths whose top-level folder is not listed in the share root.
const WCHAR MorePlacesFolder[] = u"(Mehr Umgebungen)";

namespace {

// Quiet requests (no status window, no error dialog), run on the caller's
// thread: a waited task (0x800000) of the item library leaves the loaded
// properties in its worker's copy of the item.
constexpr LONG LoadQuietly = 0x10001;
// With this result LoadProps looks for error code 404, which becomes "file not found"; other codes
// become E_FAIL.
constexpr LONG LoadFailed = -400;
// With this result the item's error code is taken as a Win32 error.
constexpr LONG ConnectFailed = -300;
constexpr LONG DriveLetterParam = 31;
constexpr LONG ServerType = 1;
// Folders above an object at most; a longer chain is a cycle.
constexpr int LineageLimit = 64;

// Adds a separator only between two parts: "P:" and "Docs" give "P:\Docs", while an empty path
// takes "Docs" without a leading backslash. A NULL or empty component changes nothing.
void AppendComponent(std::u16string& path, const WCHAR* component)
{
    if (component == NULL || component[0] == 0)
        return;
    if (!path.empty() && path.back() != u'\\')
        path.push_back(u'\\');
    path += component;
}

// Returns an empty pointer on failure, with the reason in hr; a call that succeeds without giving
// an object is turned into E_UNEXPECTED.
LvComPtr<IItemObj> CreateItem(IServer* server, const WCHAR* handle, HRESULT* hr)
{
    LvComPtr<IItemObj> Item;
    LvBstr Handle(handle);
    LvComPtr<IDispatch> Dispatch;
    *hr = server->CreateObject(Handle.Get(), Dispatch.Put());
    if (SUCCEEDED(*hr))
        *hr = Dispatch ? Dispatch.As(IID_IItemObj, &Item) : E_UNEXPECTED;
    return Item;
}

void AddGatewayMode(IItemObj* item, LONG bits)
{
    // The present mode is read first so that bits set earlier survive.
    LONG Mode = 0;
    item->get_LVGatewayMode(&Mode);
    item->put_LVGatewayMode(Mode | bits);
}

// The item's properties loaded; a failure as the commands report it.
HRESULT LoadProps(IItemObj* item)
{
    AddGatewayMode(item, LoadQuietly);
    LONG Loaded = 0;
    if (SUCCEEDED(item->LVLoadProps(&Loaded)) && Loaded == 0)
        return S_OK;
    LONG Code = 0;
    item->get_LVErrorCode(&Code);
    if (Loaded == LoadFailed)
        return Code == 404 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
    if (Loaded == ConnectFailed)
        return HRESULT_FROM_WIN32((DWORD)Code);
    return E_FAIL;
}

// The lineage of the start object: its title, the titles of the folders
// above it from the top-level one down, and the top-level folder (the
// start itself when it has no folder above it below the root). All empty
// for the root itself.
struct Lineage {
    LvBstr startTitle, topHandle, topTitle;
    std::u16string ancestors;
};

// For Specs in Team in Docs below the root, the chain is Specs, Team, Docs; this gives the start
// title "Specs", the ancestors "Docs\Team" and Docs as the top folder.
HRESULT ReadLineage(IServer* server, const WCHAR* start, Lineage& out)
{
    std::vector<std::pair<std::u16string, std::u16string>> Chain;    // handle, title; start first
    std::u16string Handle = start;
    for (int Depth = 0; Depth <= LineageLimit; Depth++) {
        HRESULT Hr;
        LvComPtr<IItemObj> Item = CreateItem(server, Handle.c_str(), &Hr);
        if (!Item)
            return E_UNEXPECTED;
        Hr = LoadProps(Item.Get());
        // Only a failure on the start object itself is passed on as it is; one further up means a
        // broken chain.
        if (FAILED(Hr))
            return Depth == 0 ? Hr : E_UNEXPECTED;
        LONG ParentType = 0;
        LvBstr Title, Parent;
        Item->get_ParentTypeNum(&ParentType);
        Item->get_Title(Title.Put());
        Item->get_ParentHandle(Parent.Put());
        // The repository's root is the folder whose parent is the server:
        // the share root, which gives no component.
        if (ParentType == ServerType)
            break;
        Chain.emplace_back(Handle, Title.Get() != NULL ? Title.Get() : u"");
        if (Parent.Get() == NULL || Parent.Get()[0] == 0)
            break;
        Handle = Parent.Get();
        // The current handle is in the chain already, so an object that names itself as its parent
        // is caught as well.
        for (const auto& Seen : Chain)
            if (_wcsicmp(Seen.first.c_str(), Handle.c_str()) == 0)
                return E_UNEXPECTED;
        if (Depth == LineageLimit)
            return E_UNEXPECTED;
    }
    // The start was the root: out stays empty, and the caller skips the share root lookup on the
    // NULL topHandle.
    if (Chain.empty())
        return S_OK;
    out.startTitle.Assign(Chain.front().second.c_str());
    out.topHandle.Assign(Chain.back().first.c_str());
    out.topTitle.Assign(Chain.back().second.c_str());
    // Stops before index 0, the start object, whose title the caller appends separately.
    for (size_t I = Chain.size() - 1; I > 0; I--)
        AppendComponent(out.ancestors, Chain[I].second.c_str());
    return S_OK;
}

// Whether the server's root lists the object of the handle.
bool InShareRoot(IServer* server, const WCHAR* handle)
{
    // Any failure here counts as not listed, so the path then goes through the special folder.
    HRESULT Hr;
    LvComPtr<IItemObj> Root = CreateItem(server, u"", &Hr);
    if (!Root)
        return false;
    AddGatewayMode(Root.Get(), LoadQuietly);
    // Starts at a failure value, so a call that leaves it unset is not taken for success.
    LONG Loaded = -1;
    if (FAILED(Root->LVLoadChildren(&Loaded)) || Loaded != 0)
        return false;
    LvComPtr<IDispatch> ListDispatch;
    LvComPtr<IEnumObj> List;
    if (FAILED(Root->EnumObjects(0, ListDispatch.Put())) || !ListDispatch ||
        FAILED(ListDispatch.As(IID_IEnumObj, &List)))
        return false;
    LONG Reset = 0;
    List->reset(&Reset);
    for (;;) {
        LONG Result = 0;
        LvComPtr<IDispatch> Entry;
        // The end of the list and an error look alike here: no match was found.
        if (FAILED(List->Next(&Result, Entry.Put())) || !Entry)
            return false;
        LvComPtr<IItemObj> Child;
        LvBstr Handle;
        if (SUCCEEDED(Entry.As(IID_IItemObj, &Child)) && SUCCEEDED(Child->get_Handle(Handle.Put())) &&
            Handle.Get() != NULL && _wcsicmp(Handle.Get(), handle) == 0)
            return true;
    }
}

// A letter parameter of 80 gives "P:"; with 0 the share name is used, for example
// "\\PLV@server\Home" when the domain is empty.
void DriveRoot(IServer* server, const WCHAR* serverName, std::u16string& root)
{
    LONG Letter = 0;
    server->get_ConnectionParam(DriveLetterParam, &Letter);
    if (Letter != 0) {
        root.assign(1, (WCHAR)Letter);
        root.push_back(u':');
        return;
    }
    LvBstr Domain;
    server->get_Domain(Domain.Put());
    root = u"\\\\PLV@";
    root += serverName;
    root += u"\\";
    root += Domain.Get() != NULL && Domain.Get()[0] != 0 ? Domain.Get() : u"Home";
}

}  // namespace

HRESULT ResolveServerPath(const WCHAR* handle, const WCHAR* serverName, const WCHAR* tail, std::u16string& path)
{
    path.clear();
    if (handle == NULL || handle[0] == 0)
        return E_INVALIDARG;
    LvComPtr<IServer> Server;
    if (!FindServerByName(serverName, Server.Put()))
        return E_INVALIDARG;
    HRESULT Hr;
    LvComPtr<IItemObj> Item = CreateItem(Server.Get(), handle, &Hr);
    if (!Item)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LvBstr Start;
    // A container starts the climb at itself and ignores tail; for a file the climb starts at its
    // folder, and tail becomes the last component.
    bool Container = IsCollectionOrWorkspace(Item.Get()) != FALSE;
    if (Container) {
        Item->get_Handle(Start.Put());
    } else {
        // The properties have to be loaded before the parent handle is read.
        LV_RETURN_IF_FAILED(LoadProps(Item.Get()));
        Item->get_ParentHandle(Start.Put());
    }
    LONG Logon = 0;
    Server->Logon(&Logon);
    if (Logon == 2)
        return E_ABORT;
    if (Logon != 0)
        return E_ACCESSDENIED;
    Lineage Found;
    LV_RETURN_IF_FAILED(ReadLineage(Server.Get(), Start.Get() != NULL ? Start.Get() : u"", Found));
    std::u16string Ancestors = Found.ancestors;
    if (Found.topHandle.Get() != NULL && !InShareRoot(Server.Get(), Found.topHandle.Get())) {
        // Without ancestors no separator is added, so a top-level start gives "(Mehr
        // Umgebungen)\Specs" in the end.
        Ancestors = std::u16string(MorePlacesFolder) + (Ancestors.empty() ? u"" : u"\\") + Ancestors;
        LONG Map = 0;
        Server->get_InstanceId(&Map);
        DriverAddFolderMap(Found.topHandle.Get(), (ULONG)Map, Found.topTitle.Get());
    }
    DriveRoot(Server.Get(), serverName, path);
    AppendComponent(path, Ancestors.c_str());
    AppendComponent(path, Found.startTitle.Get());
    if (!Container && tail != NULL)
        AppendComponent(path, tail);
    return S_OK;
}

HRESULT PlvOfflineFileEntry::GetServerPath(std::u16string& path) const
{
    path.clear();
    // The strings are copied and Parent is followed under the lock; the server calls below can
    // take long and run without it.
    PlvOfflineFileList::Global().Lock();
    std::u16string OwnHandle = Handle, OwnServer = Server, OwnName = Name, OwnSub = SubPath, BaseHandle, BaseServer;
    if (Parent) {
        BaseHandle = Parent->Handle;
        BaseServer = Parent->Server;
    }
    PlvOfflineFileList::Global().Unlock();
    if (!OwnHandle.empty())
        return ResolveServerPath(OwnHandle.c_str(), OwnServer.c_str(), OwnName.c_str(), path);
    if (BaseHandle.empty() || BaseServer.empty())
        return E_INVALIDARG;
    LV_RETURN_IF_FAILED(ResolveServerPath(BaseHandle.c_str(), BaseServer.c_str(), NULL, path));
    // SubPath is added as it is, without a separator: "P:\Docs", "\Sub" and "a.txt" give
    // "P:\Docs\Sub\a.txt".
    path += OwnSub;
    AppendComponent(path, OwnName.c_str());
    return S_OK;
}
