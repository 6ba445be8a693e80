/*
 * Ties local offline copies to their server objects. Paths are turned into entries of the one
 * global offline list, entries into local paths, server paths or server items, and copies are
 * renamed between a storage name, made from handle, parent and title, and the plain name. An entry
 * without a sub-path has a storage name of its own; one with a sub-path lies inside a linked
 * folder and is reached through that folder's entry. Entries are shared, so several functions copy
 * the fields under the list's lock and work on the copies after releasing it.
 */
#include "shellext/offlinebinding.h"

#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/offlineserver.h"
#include "shellext/serverpath.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/safepath.h"

#include <vector>

namespace {

// These bits are added to an item's gateway mode with OR, so bits already set there are kept.
constexpr LONG ItemMode = 0x10001;
constexpr LONG ChildListing = 14;

// Returns a pointer into the given path, valid only as long as that path; a path ending in a
// backslash gives an empty name.
const WCHAR* Leaf(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

// Server and the rest of a path of the "Offline Files" share; FALSE for
// any other path.
BOOL SplitOfflinePath(const WCHAR* path, std::u16string& server, std::u16string& rest)
{
    std::u16string Share;
    // The rest must start with a backslash, because callers cut it from index 1. The share name is
    // compared without regard to case.
    return GetUncRemoteName(&Share, path, &rest, &server, TRUE, TRUE, TRUE) &&
           _wcsicmp(Share.c_str(), u"Offline Files") == 0 && !rest.empty() && rest[0] == u'\\';
}

HRESULT CreateItem(IServer* server, const WCHAR* handle, LvComPtr<IItemObj>& item)
{
    LvComPtr<IDispatch> Object;
    LvBstr Handle(handle);
    LV_RETURN_IF_FAILED(server->CreateObject(Handle.Get(), Object.Put()));
    // A call that succeeds but yields no object is turned into an error, so the query below has
    // something to work on.
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Object.Get());
    return Object->QueryInterface(IID_IItemObj, item.PutVoid());
}

// The item's two names below the server's offline folder, each a safe
// component inside it, and the texts they are made of; FALSE when the
// item lacks them or a name would leave the folder.
struct OfflineItemNames {
    // The server, handle and parent are kept as received, for use with the list. The title is the
    // cleaned file name, and the last two are full paths.
    std::u16string server, handle, parent, title, plain, linked;
};
BOOL NamesOfOfflineItem(IItemObj* item, IDispatch* server, OfflineItemNames& names)
{
    LvBstr Title, Handle, Parent, Name;
    LvComPtr<IServer> Map;
    std::u16string Root;
    if (FAILED(item->get_Title(Title.Put())) || FAILED(item->get_ParentHandle(Parent.Put())) ||
        FAILED(item->get_Handle(Handle.Put())) || Title.Get() == NULL || Handle.Get() == NULL ||
        Parent.Get() == NULL || server == NULL || FAILED(server->QueryInterface(IID_IServer, Map.PutVoid())) ||
        FAILED(ReadServerName(Map.Get(), Name.Put())) || Name.Get() == NULL || !LoadOfflineFilesRoot(Root))
        return FALSE;
    // One leading backslash is dropped, so "\Plans" is treated as "Plans".
    const WCHAR* Plain = Title.Get()[0] == u'\\' ? Title.Get() + 1 : Title.Get();
    WCHAR Safe[4][MAX_PATH];
    const WCHAR* Texts[4] = {Name.Get(), Handle.Get(), Parent.Get(), Plain};
    // All four texts must pass, as each becomes part of a path on disk; one failure rejects the
    // whole item.
    for (int I = 0; I < 4; I++)
        if (!LocalName_SafeComponent(Texts[I], Safe[I], MAX_PATH))
            return FALSE;
    // Nothing is put between the root and the server name, so the root must end in its own
    // backslash.
    std::u16string Folder = Root + Safe[0] + u"\\";
    names.server = Name.Get();
    names.handle = Handle.Get();
    names.parent = Parent.Get();
    names.title = Safe[3];
    names.plain = Folder + Safe[3];
    names.linked = Folder + OfflineStorageName(Safe[1], Safe[2], Safe[3]);
    // The finished paths are checked as well, so that neither rename can reach outside the offline
    // root.
    return Path_StaysUnder(names.plain.c_str(), Root.c_str()) && Path_StaysUnder(names.linked.c_str(), Root.c_str());
}

}  // namespace

PlvOfflineEntryRef OfflineEntryFromDrivePath(const WCHAR* path)
{
    std::u16string Server, Rest;
    if (path == NULL || !SplitOfflinePath(path, Server, Rest))
        return nullptr;
    // For "\Plans\sub\a.txt" the second backslash is at 6, so the top name is "Plans" and the
    // child path "\sub\a.txt". With no second backslash the whole rest is the top name.
    size_t Second = Rest.find(u'\\', 1);
    std::u16string First = Rest.substr(1, Second == std::u16string::npos ? Second : Second - 1);
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    PlvOfflineEntryRef Top = List.Find(First.c_str(), NULL, Server.c_str());
    if (Second == std::u16string::npos || Top == nullptr)
        return Top;
    // This can add an entry to the list, so the lookup is not purely a read.
    return List.FindOrAddChild(Top, Rest.c_str() + Second);
}

PlvOfflineEntryRef FindOfflineEntryByHandle(const WCHAR* path, const WCHAR* handle)
{
    std::u16string Server, Rest;
    if (!SplitOfflinePath(path, Server, Rest))
        return nullptr;
    // The path supplies only the server here; its file name plays no part in the search.
    return PlvOfflineFileList::Global().Find(NULL, handle, Server.c_str());
}

PlvOfflineEntryRef OfflineEntryFromServerPath(const WCHAR* path)
{
    // A file the drive knows as no server object (its object id answers
    // "not on the server", which GetObjectHandles names Server-0) is linked
    // to nothing: taken as a link, its commands would act on the server itself.
    DriveObjectInfo Info = {};
    std::u16string Handle;
    if (QueryDriveObjectInfo(&Info, path, NULL) != S_OK || GetObjectHandles(path, Handle, NULL) != S_OK)
        return nullptr;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    PlvOfflineEntryRef Entry = FindOfflineEntryByHandle(path, Handle.c_str());
    // The list is rescanned only when the handle is not found, and then searched once more.
    if (Entry == nullptr && List.Scan() == S_OK)
        Entry = FindOfflineEntryByHandle(path, Handle.c_str());
    if (Entry != nullptr) {
        // The entry is shared with the list, so its name is replaced under the lock. It takes the
        // last name of the path just asked for.
        List.Lock();
        Entry->Name = Leaf(path);
        List.Unlock();
        return Entry;
    }
    std::u16string Server, Rest;
    if (IsPlvUncPath(path) == NULL || !SplitOfflinePath(path, Server, Rest))
        return nullptr;
    Entry = std::make_shared<PlvOfflineFileEntry>(Leaf(path), Handle.c_str(), u"", Server.c_str(), nullptr);
    // This entry is not added to the list and has no parent handle. The mark makes
    // OfflineEntry_MoveToPlainName refuse it.
    Entry->Transient = 1;
    // The rest without its last name: "\sub\a.txt" leaves "\sub\" with 5 characters. For "\a.txt"
    // only the single backslash remains, so the sub-path stays empty.
    size_t Before = Rest.size() - wcslen(Leaf(path));
    if (Before > 1)
        Entry->SubPath = Rest.substr(0, Before);
    return Entry;
}

HRESULT OfflineCopyExists(const WCHAR* drivePath)
{
    std::u16string Server, Handle;
    if (!GetUncRemoteName(NULL, drivePath, NULL, &Server, TRUE, FALSE, FALSE))
        return E_INVALIDARG;
    LV_RETURN_IF_FAILED(GetObjectHandles(drivePath, Handle, NULL));
    // The answer comes from a rename in the list, made with the handle, the server and the path's
    // last name, so this is more than a query.
    return PlvOfflineFileList::Global().Rename(Handle.c_str(), Server.c_str(), Leaf(drivePath));
}

HRESULT OfflineEntry_GetLocalPath(const PlvOfflineFileEntry& entry, std::u16string& path)
{
    std::u16string Root;
    if (!LoadOfflineFilesRoot(Root))
        return E_UNEXPECTED;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    List.Lock();
    std::u16string Server = entry.Server, SubPath = entry.SubPath, Name = entry.Name, Handle = entry.Handle,
                   Parent = entry.ParentHandle;
    List.Unlock();
    // A copy with no sub-path sits directly in the server's folder under its own storage name.
    if (SubPath.empty()) {
        path = Root + Server + u"\\" + OfflineStorageName(Handle, Parent, Name);
        return S_OK;
    }
    // Without a parent handle the containing folder cannot be looked up, which is also the case
    // for a transient entry with a sub-path.
    if (Parent.empty())
        return E_FAIL;
    PlvOfflineEntryRef Top = List.Find(NULL, Parent.c_str(), Server.c_str());
    if (Top == nullptr)
        return E_UNEXPECTED;
    // The parent entry is shared too, so its fields are read under the lock as well.
    List.Lock();
    std::u16string Storage = OfflineStorageName(Top->Handle, Top->ParentHandle, Top->Name);
    List.Unlock();
    // The sub-path carries its own backslashes.
    path = Root + Server + u"\\" + Storage + SubPath + Name;
    return S_OK;
}

HRESULT OfflineEntry_MoveToPlainName(const PlvOfflineFileEntry& entry, std::u16string* plainPath,
                                     std::u16string* storagePath)
{
    std::u16string Root, Storage;
    if (!LoadOfflineFilesRoot(Root))
        return E_UNEXPECTED;
    // An item inside a linked folder has no storage name of its own that could be taken off.
    if (!entry.SubPath.empty() && !entry.ParentHandle.empty())
        return E_ACCESSDENIED;
    if (entry.Transient)
        return E_UNEXPECTED;
    if (FAILED(OfflineEntry_GetLocalPath(entry, Storage)))
        return E_UNEXPECTED;
    std::u16string Plain = Root + entry.Server + u"\\" + entry.Name;
    // MoveFileW fails when the plain name is already taken, so an existing file is not
    // overwritten. The list is left unchanged here; removing the entry is up to the caller.
    if (!MoveFileW(Storage.c_str(), Plain.c_str()))
        return HRESULT_FROM_WIN32(GetLastError());
    if (plainPath != NULL)
        *plainPath = Plain;
    if (storagePath != NULL)
        *storagePath = Storage;
    return S_OK;
}

HRESULT OfflineEntry_Unlink(const PlvOfflineEntryRef& entry)
{
    std::u16string Plain;
    // The move comes first, so a failed one leaves the entry in the list and the copy linked.
    LV_RETURN_IF_FAILED(OfflineEntry_MoveToPlainName(*entry, &Plain, NULL));
    BOOL Folder = (GetFileAttributesW(Plain.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Setting a single attribute drops others such as read-only or hidden.
    SetFileAttributesW(Plain.c_str(), Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    if (!entry->Transient)
        PlvOfflineFileList::Global().Remove(entry);
    return S_OK;
}

HRESULT ResolveHandleByNames(IDispatch* server, const WCHAR* containerHandle, const WCHAR* subPath, const WCHAR* name,
                             std::u16string& handle)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(server->QueryInterface(IID_IServer, Server.PutVoid()));
    LvComPtr<IItemObj> Container;
    LV_RETURN_IF_FAILED(CreateItem(Server.Get(), containerHandle, Container));
    // A sub-path "\a\b\" with the name "c.txt" gives the components a, b and c.txt; empty parts
    // between backslashes are skipped.
    std::u16string Walk = std::u16string(subPath) + name;
    std::vector<std::u16string> Components;
    for (size_t Start = Walk[0] == u'\\' ? 1 : 0; Start < Walk.size();) {
        size_t End = Walk.find(u'\\', Start);
        if (End == std::u16string::npos)
            End = Walk.size();
        if (End > Start)
            Components.push_back(Walk.substr(Start, End - Start));
        Start = End + 1;
    }
    // Each turn lists the children of the current container, looks for one component, and makes
    // the match the next container.
    for (size_t I = 0; I < Components.size(); I++) {
        LONG MapId = 0, Mode = 0, Status = 0;
        Container->get_LVServerMapId(&MapId);
        Container->get_LVGatewayMode(&Mode);
        // The mode is extended before the children are loaded.
        Container->put_LVGatewayMode(Mode | ItemMode);
        LONG Loaded = 0;
        // The call reports failure in two ways, and either one ends the walk.
        if (FAILED(Container->LVLoadChildren(&Loaded)) || Loaded != 0)
            return E_FAIL;
        LvComPtr<IDispatch> Listing;
        LvComPtr<IEnumObj> Children;
        if (FAILED(Container->EnumObjects(ChildListing, Listing.Put())) || !Listing ||
            FAILED(Listing->QueryInterface(IID_IEnumObj, Children.PutVoid())))
            return E_FAIL;
        Children->reset(&Status);
        LvComPtr<IItemObj> Match;
        // The last child comes with the end status.
        for (BOOL More = TRUE; More;) {
            LvComPtr<IDispatch> Next;
            if (FAILED(Children->Next(&Status, Next.Put())) || !Next)
                break;
            // Only the loop condition is set here, so the child that came with the end status is
            // still compared below.
            More = Status == 0;
            LvComPtr<IItemObj> Child;
            LvBstr FileName;
            // File names are compared, not titles, since the components come from a path. Case is
            // ignored and the first match wins.
            if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Child.PutVoid())) &&
                SUCCEEDED(Child->get_ValidatedFileName(FileName.Put())) && FileName.Get() != NULL &&
                _wcsicmp(FileName.Get(), Components[I].c_str()) == 0) {
                Match = Child;
                break;
            }
        }
        if (!Match)
            return E_FAIL;
        // Only the last component's handle is returned; earlier matches just lead to it.
        if (I + 1 == Components.size()) {
            LvBstr Found;
            LV_RETURN_IF_FAILED(Match->get_Handle(Found.Put()));
            handle = Found.Get() != NULL ? Found.Get() : u"";
            return S_OK;
        }
        // The map id is passed down before the match becomes the container whose children are
        // loaded next.
        Match->put_LVServerMapId(MapId);
        Container = Match;
    }
    // Reached only when the sub-path and name together hold no component.
    return E_FAIL;
}

HRESULT OfflineEntry_OpenServerItem(const PlvOfflineEntryRef& entry, const WCHAR* path, IItemObj** item)
{
    *item = NULL;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    List.Lock();
    std::u16string Server = entry->Server, Handle = entry->Handle, Parent = entry->ParentHandle,
                   SubPath = entry->SubPath, Name = entry->Name;
    List.Unlock();
    LvComPtr<IServer> Mapped;
    if (!FindServerByName(Server.c_str(), Mapped.Put()))
        return E_INVALIDARG;
    // An entry may be known only by its place below a linked folder. Its handle is then found by
    // walking the names down from the parent handle, which needs a sub-path.
    if (Handle.empty()) {
        if (SubPath.empty())
            return E_UNEXPECTED;
        LV_RETURN_IF_FAILED(ResolveHandleByNames(Mapped.Get(), Parent.c_str(), SubPath.c_str(), Name.c_str(), Handle));
        List.Lock();
        // The handle is kept in the entry, so later calls can skip the walk over the server's
        // listings.
        entry->Handle = Handle;
        List.Unlock();
    }
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(CreateItem(Mapped.Get(), Handle.c_str(), Item));
    LvBstr ParentText(Parent.c_str()), NameText(Name.c_str());
    // The item was created from its handle alone, so the parent and name are supplied from the
    // entry.
    Item->put_ParentHandle(ParentText.Get());
    Item->put_Name(NameText.Get());
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    Item->put_LVGatewayMode(Mode | ItemMode);
    *item = Item.Detach();
    return S_OK;
}

HRESULT OpenOfflineItem(const WCHAR* path, IItemObj** item, std::u16string* serverPath, std::u16string* storageName)
{
    *item = NULL;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(path);
    // The cheap lookup by name goes first, then a rescan and a second try. Only after that is the
    // path resolved through its server handle.
    if (Entry == nullptr) {
        List.Scan();
        Entry = OfflineEntryFromDrivePath(path);
    }
    if (Entry == nullptr)
        Entry = OfflineEntryFromServerPath(path);
    if (Entry == nullptr)
        return E_FAIL;
    LvComPtr<IItemObj> Item;
    // This must come before the storage name is built, because it can fill in the entry's missing
    // handle.
    LV_RETURN_IF_FAILED(OfflineEntry_OpenServerItem(Entry, path, Item.Put()));
    List.Lock();
    PlvOfflineEntryRef Top = Entry->Parent;
    // With a linked folder above it, the item takes that folder's handle as parent, and its
    // storage name is the folder's storage name followed by sub-path and name.
    BOOL Child = Top != nullptr && !Top->Handle.empty();
    std::u16string Parent = Child ? Top->Handle : Entry->ParentHandle;
    std::u16string Storage =
        Child ? OfflineStorageName(Top->Handle, Top->ParentHandle, Top->Name) + Entry->SubPath + Entry->Name
              : OfflineStorageName(Entry->Handle, Entry->ParentHandle, Entry->Name);
    List.Unlock();
    LvBstr ParentText(Parent.c_str());
    // Replaces the parent set when the item was opened, which came from the entry's own field.
    Item->put_ParentHandle(ParentText.Get());
    if (storageName != NULL)
        *storageName = Storage;
    // On failure the caller's item stays NULL, though the storage name may already have been
    // written.
    if (serverPath != NULL)
        LV_RETURN_IF_FAILED(OfflineEntry_GetServerPath(*Entry, *serverPath));
    *item = Item.Detach();
    return S_OK;
}

HRESULT OfflineEntry_GetServerPath(const PlvOfflineFileEntry& entry, std::u16string& drivePath)
{
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    List.Lock();
    std::u16string Server = entry.Server, Handle = entry.Handle, Parent = entry.ParentHandle, SubPath = entry.SubPath,
                   Name = entry.Name;
    List.Unlock();
    if (!Handle.empty())
        return ResolveServerPath(Handle.c_str(), Server.c_str(), Name.c_str(), drivePath);
    // Without a handle the path is built from the parent folder, so both the parent handle and the
    // sub-path are needed.
    if (Parent.empty() || SubPath.empty())
        return E_INVALIDARG;
    std::u16string Folder;
    LV_RETURN_IF_FAILED(ResolveServerPath(Parent.c_str(), Server.c_str(), NULL, Folder));
    // The parts are joined without a separator, so the sub-path has to carry the backslashes at
    // both ends.
    drivePath = Folder + SubPath + Name;
    return S_OK;
}

int UnlinkOfflineItem(IItemObj* item, IDispatch* server)
{
    OfflineItemNames Names;
    if (!NamesOfOfflineItem(item, server, Names))
        return 0;
    // The entry leaves the list before the rename, so the result tells only whether the copy was
    // renamed.
    PlvOfflineFileList::Global().RemoveByHandle(Names.handle.c_str(), Names.server.c_str());
    return MoveFileW(Names.linked.c_str(), Names.plain.c_str()) ? 1 : 0;
}

int LinkOfflineItem(IItemObj* item, IDispatch* server)
{
    OfflineItemNames Names;
    // The copy is renamed first, so an entry is added only when the linked name exists on disk. A
    // missing plain copy or a linked name already taken gives 0.
    if (!NamesOfOfflineItem(item, server, Names) || !MoveFileW(Names.plain.c_str(), Names.linked.c_str()))
        return 0;
    // The cleaned title is stored, matching the name on disk, while handle, parent and server go
    // in as received.
    PlvOfflineFileList::Global().Add(Names.title.c_str(), Names.handle.c_str(), Names.parent.c_str(),
                                     Names.server.c_str());
    return 1;
}
