/*
 * Keeps the linked offline items in memory and works out their sync state. Storage names found on
 * disk are split into handle, parent and name to make top-level entries, while paths inside a
 * linked folder become child entries on demand. A rescan builds a second list and merges it into
 * the global one, so an item still on disk keeps its entry object. Entries are read and changed
 * under the list's lock, which is released before the driver or server is asked. A child and its
 * top-level entry hold each other, so child lists must be cleared when an entry is dropped.
 */
#include "shellext/offlinelist.h"

#include "shellext/drivercalls.h"
#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/offlineserver.h"
#include "shellext/shextmodule.h"

#include "support/regkey.h"

#include <algorithm>

namespace {

// Milliseconds, as GetTickCount counts them: a rescan within 60 s of the last one is skipped.
constexpr ULONG ScanInterval = 60000;
// Despite its name this interval of 5 s also applies to top-level entries, as long as they have no
// flags yet.
constexpr ULONG ChildRefreshInterval = 5000;
const WCHAR LocationKey[] = u"Software\\Pelam\\Lumavault Client\\Location";

BOOL FeatureOn() { return (PlvShextModule.flags & PlvShextLibrariesIntegration) != 0; }

const WCHAR* Leaf(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

// The folder names of a listing with *.*, "." and ".." left out; folders
// alone when foldersOnly.
std::vector<std::u16string> Listing(const std::u16string& folder, BOOL foldersOnly)
{
    std::vector<std::u16string> Names;
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW((folder + u"*.*").c_str(), &Data);
    // A folder that is missing or cannot be read gives an empty list, the same as a folder without
    // entries.
    if (Find == INVALID_HANDLE_VALUE)
        return Names;
    do {
        std::u16string Name = Data.cFileName;
        if (Name == u"." || Name == u"..")
            continue;
        if (!foldersOnly || (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            Names.push_back(Name);
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
    return Names;
}

}  // namespace

BOOL LoadOfflineFilesRoot(std::u16string& root)
{
    RegistryKey Location(HKEY_CURRENT_USER, LocationKey);
    WCHAR Folder[MAX_PATH];
    // A missing or empty value means there is no offline library.
    if (Location.QueryString(u"LVDrive", MAX_PATH, Folder) != ERROR_SUCCESS || Folder[0] == 0)
        return FALSE;
    root = Folder;
    if (root.back() != u'\\')
        root.push_back(u'\\');
    root += u"OfflineFiles\\";
    // A root of MAX_PATH characters or more is refused; root has been changed by then, so callers
    // must go by the result.
    return root.size() < MAX_PATH;
}

std::u16string OfflineStorageName(const std::u16string& handle, const std::u16string& parent,
                                  const std::u16string& name)
{
    // AddStorageName takes this form apart again, so the two must be changed together. Handle h1,
    // parent p1 and name Doc.txt give [h1@p1]Doc.txt.
    return u"[" + handle + u"@" + parent + u"]" + name;
}

// NULL texts become empty strings, since a string must not be constructed from NULL. An empty
// handle means that the entry has no key yet.
PlvOfflineFileEntry::PlvOfflineFileEntry(const WCHAR* name, const WCHAR* handle, const WCHAR* parentHandle,
                                         const WCHAR* server, const PlvOfflineEntryRef& parent)
    : Parent(parent), Name(name != NULL ? name : u""), Handle(handle != NULL ? handle : u""),
      ParentHandle(parentHandle != NULL ? parentHandle : u""), Server(server != NULL ? server : u""), Transient(0),
      Seen(0), SyncFlags(0), StateTime(0)
{
}

// Moves the contents of a freshly scanned entry into this one, so that holders of this object see
// the new values. Its old children are dropped, and from is left empty.
void PlvOfflineFileEntry::TakeOver(PlvOfflineFileEntry& from)
{
    Children.clear();
    Name.swap(from.Name);
    Handle.swap(from.Handle);
    ParentHandle.swap(from.ParentHandle);
    Server.swap(from.Server);
    Transient = from.Transient;
    Seen = from.Seen;
    Parent = std::move(from.Parent);
    Children = std::move(from.Children);
    SyncFlags = from.SyncFlags;
    StateTime = from.StateTime;
    from = PlvOfflineFileEntry(NULL, NULL, NULL, NULL, nullptr);
}

int PlvOfflineFileEntry::CompareKey(const PlvOfflineFileEntry& a, const PlvOfflineFileEntry& b)
{
    // An entry without a server or handle equals nothing, not even another empty one, so such
    // entries are never merged.
    if (a.Server.empty() || a.Handle.empty())
        return 1;
    // Server names are compared without regard to case, handles exactly.
    if (_wcsicmp(a.Server.c_str(), b.Server.c_str()) != 0)
        return 1;
    return a.Handle == b.Handle ? 0 : 1;
}

// Splits the path at its last backslash: \Sub\a.txt is looked up as name a.txt with sub-path
// \Sub\, both without regard to case. The caller holds the lock.
PlvOfflineEntryRef PlvOfflineFileEntry::FindChild(const WCHAR* relativePath)
{
    const WCHAR* Name = Leaf(relativePath);
    size_t Before = (size_t)(Name - relativePath);
    for (const PlvOfflineEntryRef& Child : Children)
        if (_wcsicmp(Child->Name.c_str(), Name) == 0 && Child->SubPath.size() == Before &&
            _wcsnicmp(Child->SubPath.c_str(), relativePath, Before) == 0)
            return Child;
    return nullptr;
}

// The new child starts without a handle, which RefreshSyncState fills in later, and takes this
// entry's handle as its parent handle. The self argument must be the shared pointer to this very
// entry, because the child keeps it as its parent.
PlvOfflineEntryRef PlvOfflineFileEntry::AddChild(const WCHAR* relativePath, const PlvOfflineEntryRef& self)
{
    const WCHAR* Name = Leaf(relativePath);
    auto Child = std::make_shared<PlvOfflineFileEntry>(Name, u"", Handle.c_str(), Server.c_str(), self);
    Child->SubPath.assign(relativePath, (size_t)(Name - relativePath));
    Children.push_back(Child);
    return Child;
}

// Copies the fields it needs under the lock, asks for the state without it, and stores the answer
// under it again. For a child the top-level entry is refreshed first, because its handle is part
// of the query. A result of 1 means that the last refresh is too recent.
HRESULT PlvOfflineFileEntry::RefreshSyncState(BOOL force)
{
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    ULONG Now = GetTickCount();
    List.Lock();
    BOOL Child = IsChild();
    if (!Child && Handle.empty()) {
        List.Unlock();
        return E_INVALIDARG;
    }
    if (!Child && Parent != nullptr) {
        List.Unlock();
        return S_OK;
    }
    BOOL TooSoon =
        Child ? Now < StateTime + ChildRefreshInterval : SyncFlags == 0 && Now < StateTime + ChildRefreshInterval;
    // A StateTime of 0 means never asked, so the first refresh goes ahead even without force.
    if (!force && TooSoon && StateTime != 0) {
        List.Unlock();
        return 1;
    }
    PlvOfflineEntryRef Top = Parent;
    // These copies let the query run unlocked while other threads change the entry.
    std::u16string ServerName = Server, First = ParentHandle, Item = Name, Text = Handle;
    List.Unlock();
    std::u16string Second = First;
    if (Child) {
        HRESULT Result = Top->RefreshSyncState(force);
        // A result of 1 from the top-level entry also ends the child's refresh here. The time is
        // stamped in either case, so that the child does not ask again at once.
        if (Result != S_OK) {
            List.Lock();
            StateTime = GetTickCount();
            List.Unlock();
            return Result;
        }
        List.Lock();
        Second = Top->Handle;
        List.Unlock();
    }
    ULONG Flags = 0;
    HRESULT Result = QueryOfflineState(ServerName.c_str(), First.c_str(), Second.c_str(), Item.c_str(), Text, &Flags);
    List.Lock();
    StateTime = GetTickCount();
    // After a failure the old handle and flags stay; only the time moves on.
    if (Result == S_OK) {
        Handle = Text;
        SyncFlags = Flags;
    }
    List.Unlock();
    return Result;
}

PlvOfflineFileList::PlvOfflineFileList() : m_lastScan(0) {}

// Emptying the vector alone would leave entries with children alive, because each child holds a
// counted reference to its parent.
PlvOfflineFileList::~PlvOfflineFileList() { Clear(); }

void PlvOfflineFileList::Clear()
{
    // Children hold their top-level entry: the lists go first.
    for (const PlvOfflineEntryRef& Entry : m_entries)
        Entry->Children.clear();
    m_entries.clear();
}

void PlvOfflineFileList::Reset()
{
    Lock();
    Clear();
    // Zero means never scanned, so the next RescanGlobal fills the list directly instead of
    // merging.
    m_lastScan = 0;
    Unlock();
}

PlvOfflineFileList& PlvOfflineFileList::Global()
{
    static PlvOfflineFileList List;
    return List;
}

void PlvOfflineFileList::RescanGlobal()
{
    PlvOfflineFileList& List = Global();
    List.Lock();
    BOOL Never = List.m_lastScan == 0;
    List.Unlock();
    // The first fill goes straight into the global list; later calls go through Scan, which is
    // limited in rate and also drops entries that are gone.
    if (Never)
        List.ScanFolder();
    else
        List.Scan();
}

HRESULT PlvOfflineFileList::ScanFolder()
{
    if (!FeatureOn())
        return 1;
    std::u16string Root;
    if (LoadOfflineFilesRoot(Root)) {
        // The first level of folders holds the servers, the second their items. Only names with an
        // opening bracket are linked, so temporary downloads and plain folders are passed over.
        for (const std::u16string& Server : Listing(Root, TRUE))
            for (const std::u16string& Name : Listing(Root + Server + u"\\", FALSE))
                if (Name[0] == u'[')
                    AddStorageName(Name.c_str(), Server.c_str());
    }
    Lock();
    m_lastScan = GetTickCount();
    // The tick count can be exactly 0, which would read as never scanned, so 1 is stored instead.
    if (m_lastScan == 0)
        m_lastScan = 1;
    Unlock();
    return S_OK;
}

HRESULT PlvOfflineFileList::Scan()
{
    if (!FeatureOn())
        return 1;
    ULONG Now = GetTickCount();
    Lock();
    BOOL TooSoon = m_lastScan != 0 && Now < m_lastScan + ScanInterval;
    Unlock();
    if (TooSoon)
        return 1;
    // The disk is read into a separate list without this list's lock, so other threads are not
    // held up by slow folder listings.
    PlvOfflineFileList Scanned;
    if (FAILED(Scanned.ScanFolder()))
        return E_FAIL;
    Lock();
    for (const PlvOfflineEntryRef& Entry : Scanned.m_entries) {
        auto Kept = std::find_if(m_entries.begin(), m_entries.end(), [&](const PlvOfflineEntryRef& Held) {
            return PlvOfflineFileEntry::CompareKey(*Entry, *Held) == 0;
        });
        if (Kept != m_entries.end()) {
            // The global entry stays the one its holders see.
            (*Kept)->TakeOver(*Entry);
            (*Kept)->Seen = 1;
        } else {
            // Seen marks what the scan found; the loop below keeps the marked entries and clears
            // the mark for the next scan.
            Entry->Seen = 1;
            m_entries.push_back(Entry);
        }
    }
    // The entries handed over are now shared with this list. Left in Scanned, they would lose
    // their children when its destructor clears it after the lock is released.
    Scanned.m_entries.clear();
    std::vector<PlvOfflineEntryRef> Kept;
    for (const PlvOfflineEntryRef& Entry : m_entries) {
        if (Entry->Seen) {
            Entry->Seen = 0;
            // Flags of 0 make GetSyncState work out the state afresh, so a scan also ends an
            // unreachable mark.
            Entry->SyncFlags = 0;
            Entry->StateTime = 0;
            Kept.push_back(Entry);
        } else {
            // A dropped entry must let go of its children, or the two would keep each other alive.
            Entry->Children.clear();
        }
    }
    m_entries.swap(Kept);
    m_lastScan = Now != 0 ? Now : 1;
    Unlock();
    return S_OK;
}

HRESULT PlvOfflineFileList::AddStorageName(const WCHAR* storageName, const WCHAR* server)
{
    std::u16string Name = storageName[0] == u'[' ? storageName + 1 : storageName;
    size_t At = Name.find(u'@');
    // The closing bracket is searched for only after the at sign, and the first one counts, so a
    // title may contain brackets. From [h1@p1]a]b come handle h1, parent p1 and name a]b.
    size_t Close = At != std::u16string::npos ? Name.find(u']', At) : std::u16string::npos;
    if (Close == std::u16string::npos)
        return E_INVALIDARG;
    return Add(Name.substr(Close + 1).c_str(), Name.substr(0, At).c_str(), Name.substr(At + 1, Close - At - 1).c_str(),
               server);
}

HRESULT PlvOfflineFileList::Add(const WCHAR* name, const WCHAR* handle, const WCHAR* parentHandle, const WCHAR* server)
{
    PlvOfflineEntryRef Entry;
    try {
        Entry = std::make_shared<PlvOfflineFileEntry>(name, handle, parentHandle, server, nullptr);
        Lock();
        for (const PlvOfflineEntryRef& Held : m_entries)
            if (PlvOfflineFileEntry::CompareKey(*Entry, *Held) == 0) {
                Unlock();
                // The result 1 means already listed; the held entry keeps its old name and parent
                // handle.
                return 1;
            }
        m_entries.push_back(Entry);
        Unlock();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT PlvOfflineFileList::RemoveByHandle(const WCHAR* handle, const WCHAR* server)
{
    Lock();
    // One call removes at most one entry. With a NULL handle that is the first entry of the
    // server.
    for (auto It = m_entries.begin(); It != m_entries.end(); ++It)
        if (_wcsicmp((*It)->Server.c_str(), server) == 0 && (handle == NULL || (*It)->Handle == handle)) {
            (*It)->Children.clear();
            m_entries.erase(It);
            Unlock();
            return S_OK;
        }
    Unlock();
    return E_INVALIDARG;
}

HRESULT PlvOfflineFileList::Remove(const PlvOfflineEntryRef& entry)
{
    HRESULT Result = E_INVALIDARG;
    Lock();
    // A child is removed from its parent's list, a top-level entry from the main one. The match is
    // by object, not by key.
    std::vector<PlvOfflineEntryRef>& Holder = entry->Parent != nullptr ? entry->Parent->Children : m_entries;
    auto It = std::find(Holder.begin(), Holder.end(), entry);
    if (It != Holder.end()) {
        entry->Children.clear();
        Holder.erase(It);
        Result = S_OK;
    }
    Unlock();
    return Result;
}

HRESULT PlvOfflineFileList::Rename(const WCHAR* handle, const WCHAR* server, const WCHAR* newName)
{
    Lock();
    for (const PlvOfflineEntryRef& Entry : m_entries)
        if (_wcsicmp(Entry->Server.c_str(), server) == 0 && Entry->Handle == handle) {
            Entry->Name = newName;
            // The state belonged to the old name, so it is reset and worked out again on the next
            // request.
            Entry->SyncFlags = 0;
            Entry->StateTime = 0;
            Unlock();
            return S_OK;
        }
    Unlock();
    return E_INVALIDARG;
}

PlvOfflineEntryRef PlvOfflineFileList::Find(const WCHAR* name, const WCHAR* handle, const WCHAR* server)
{
    PlvOfflineEntryRef Found;
    Lock();
    for (const PlvOfflineEntryRef& Entry : m_entries) {
        if (_wcsicmp(Entry->Server.c_str(), server) != 0)
            continue;
        // A given handle decides alone and the name is ignored. Without a handle the name must
        // match exactly, and with neither the first entry of the server is returned.
        if (handle != NULL ? Entry->Handle == handle : name == NULL || Entry->Name == name) {
            Found = Entry;
            break;
        }
    }
    Unlock();
    return Found;
}

PlvOfflineEntryRef PlvOfflineFileList::FindByPath(const WCHAR* drivePath)
{
    const WCHAR* Name = Leaf(drivePath);
    // These references keep the entries alive while the lock is released for the driver calls.
    std::vector<PlvOfflineEntryRef> Named;
    Lock();
    for (const PlvOfflineEntryRef& Entry : m_entries)
        if (Entry->Name == Name)
            Named.push_back(Entry);
    Unlock();
    // The driver is asked only for entries whose name matches, and never
    // under the lock.
    if (Named.empty())
        return nullptr;
    std::u16string Handle, Server;
    if (GetObjectHandles(drivePath, Handle, NULL) != S_OK ||
        !GetUncRemoteName(NULL, drivePath, NULL, &Server, TRUE, FALSE, FALSE))
        return nullptr;
    Lock();
    PlvOfflineEntryRef Found;
    // The name alone is not enough, since several servers or folders may hold an item of the same
    // name; handle and server must match too.
    for (const PlvOfflineEntryRef& Entry : Named)
        if (_wcsicmp(Entry->Handle.c_str(), Handle.c_str()) == 0 &&
            _wcsicmp(Entry->Server.c_str(), Server.c_str()) == 0)
            Found = Entry;
    Unlock();
    return Found;
}

PlvOfflineEntryRef PlvOfflineFileList::FindByServerPath(const WCHAR* sharePath, const WCHAR* server)
{
    const WCHAR* Path = sharePath[0] == u'\\' ? sharePath + 1 : sharePath;
    const WCHAR* Rest = wcschr(Path, u'\\');
    // For \Docs\Sub\a.txt the first part is Docs, which names the top-level entry, and the rest
    // \Sub\a.txt goes to FindChild with its leading backslash. For Docs alone the entry itself is
    // the answer.
    std::u16string First = Rest != NULL ? std::u16string(Path, (size_t)(Rest - Path)) : std::u16string(Path);
    PlvOfflineEntryRef Found;
    Lock();
    for (const PlvOfflineEntryRef& Entry : m_entries)
        if (Entry->Name == First && _wcsicmp(Entry->Server.c_str(), server) == 0) {
            Found = Rest == NULL ? Entry : Entry->FindChild(Rest);
            break;
        }
    Unlock();
    return Found;
}

PlvOfflineEntryRef PlvOfflineFileList::FindOrAddChild(const PlvOfflineEntryRef& top, const WCHAR* relativePath)
{
    // Search and insertion share one lock, so two threads cannot both add the same child.
    Lock();
    PlvOfflineEntryRef Child = top->FindChild(relativePath);
    if (Child == nullptr)
        Child = top->AddChild(relativePath, top);
    Unlock();
    return Child;
}

// One failed contact marks the server's other top-level entries as well, so they do not each have
// to run into the same failure. The linked and locked bits stay, while the two comparison results
// are cleared.
void PlvOfflineFileList::MarkServerUnreachable(const PlvOfflineEntryRef& entry)
{
    ULONG Now = GetTickCount();
    Lock();
    auto Mark = [Now](PlvOfflineFileEntry& Entry) {
        Entry.StateTime = Now;
        Entry.SyncFlags = (Entry.SyncFlags | OfflineSyncUnreachable) & ~(OfflineSyncInSync | OfflineSyncDiffers);
    };
    for (const PlvOfflineEntryRef& Other : m_entries)
        if (Other != entry && !Other->Handle.empty() && Other->Server == entry->Server)
            Mark(*Other);
    Mark(*entry);
    Unlock();
}

// Returns the stored flags if they are already conclusive. Otherwise it sets the linked state,
// compares the file with the server and stores the outcome, so later calls are answered from
// memory until the flags are reset.
ULONG PlvOfflineFileList::GetSyncState(const PlvOfflineEntryRef& entry, const WCHAR* path, DWORD attributes)
{
    if (entry == nullptr)
        return 0;
    Lock();
    BOOL Child = !entry->SubPath.empty();
    Unlock();
    // A child has no handle until it is refreshed, so this must run before the handle is copied
    // below.
    if (Child)
        entry->RefreshSyncState(FALSE);
    Lock();
    ULONG Flags = entry->SyncFlags;
    if (Flags & OfflineSyncUnreachable) {
        if (entry->StateTime == 0)
            entry->StateTime = GetTickCount();
        Unlock();
        return Flags;
    }
    BOOL Initialise = Flags == 0 && !entry->Handle.empty();
    BOOL TopLevel = entry->Parent == nullptr;
    std::u16string Handle = entry->Handle, Server = entry->Server;
    Unlock();
    // Only a top-level file whose attributes are exactly normal or archive is checked for a lock.
    // A read-only copy or a folder never reaches the driver here.
    if (Initialise) {
        // The lock word is the drive's, asked without the list's lock.
        BOOL Locked = TopLevel && (attributes == FILE_ATTRIBUTE_NORMAL || attributes == FILE_ATTRIBUTE_ARCHIVE) &&
                      GetLockHolder(path) != 0;
        Flags = OfflineSyncLinked | (Locked ? OfflineSyncLocked : 0);
        Lock();
        entry->SyncFlags = Flags;
        entry->StateTime = GetTickCount();
        Unlock();
    }
    // A comparison is made only when nothing but linked, with or without locked, is set; a result
    // already stored as in sync or differing ends the call here.
    if ((Flags & ~OfflineSyncLocked) != OfflineSyncLinked)
        return Flags;
    HRESULT Compared = CompareOfflineFileWithServer(Handle.c_str(), Server.c_str(), path);
    // These two results count as a server that cannot be reached, and the flags are read again
    // because the marking has just changed them.
    if (Compared == E_ACCESSDENIED || Compared == E_ABORT) {
        MarkServerUnreachable(entry);
        Lock();
        Flags = entry->SyncFlags;
        Unlock();
        return Flags;
    }
    // A result of 1 means that the contents differ. E_HANDLE leaves the linked state without a
    // verdict, so the next call compares again. A missing file clears the link, and the next call
    // starts from the beginning.
    if (Compared == 1)
        Flags |= OfflineSyncDiffers;
    else if (Compared == E_HANDLE)
        Flags &= ~(OfflineSyncInSync | OfflineSyncDiffers);
    else if (Compared == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        Flags &= ~(OfflineSyncLinked | OfflineSyncLocked);
    else
        Flags |= OfflineSyncInSync;
    Lock();
    entry->SyncFlags = Flags;
    Unlock();
    return Flags;
}

std::vector<PlvOfflineEntryRef> PlvOfflineFileList::Entries()
{
    Lock();
    // The caller can walk this copy without the lock, but the entries in it are shared, so their
    // fields can still change.
    std::vector<PlvOfflineEntryRef> Copy = m_entries;
    Unlock();
    return Copy;
}
