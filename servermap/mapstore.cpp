/*
 * Keeps a user's server maps in a named block of shared memory that several processes attach to,
 * and moves them between that block and the registry. OpenIpcStore makes or joins the block and
 * must succeed before the other calls can reach any data; Close leaves it again. The methods that
 * touch the block do so through a StoreAccess object, which lives until the method returns.
 * Changes to entries require the token while the block is protected, and successful ones stamp a
 * change time, by which LoadFromRegistry tells whether its copy is still current.
 */
#include "servermap/mapstore.h"
#include "servermap/protectedmode.h"
#include "servermap/registrylist.h"
#include "servermap/storeaccess.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "win32/win32account.h"

#include <ctime>

LvServerMapStore* ServerMapStore = nullptr;

namespace {

const WCHAR* const DefaultBaseKey = u"LvKvt\\Servers";


// Characters that a name of the object namespace does not carry.
void ReplaceUnsafe(WCHAR* text)
{
    // Blanks and control characters are replaced as well as the listed ones. The backslash matters
    // most, since object names use it to separate a namespace: "a\b c." becomes "a_b_c_".
    for (WCHAR* At = text; *At != 0; At++)
        if (*At <= 0x20 || wcschr(u":\\/*?\"<>|", *At) != nullptr)
            *At = u'_';
    size_t Length = wcslen(text);
    if (Length > 0 && text[Length - 1] == u'.')
        text[Length - 1] = u'_';
}

}  // namespace

// Maps the whole block. On failure the user gets a message and View stays NULL, so users of the
// accessor must test it before reading.
MemoryMappedFileAccessor::MemoryMappedFileAccessor(HANDLE mapping)
{
    View = (BYTE*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (View == NULL) {
        WCHAR Caption[128], Text[256];
        HMODULE Resources = LvsupModuleCore.ResourceModule;
        if (LoadStringW(Resources, 5460, Caption, 128) <= 0)
            Caption[0] = 0;
        if (LoadStringW(Resources, 5466, Text, 256) > 0)
            MessageBoxW(NULL, Text, Caption, MB_ICONWARNING | MB_TASKMODAL);
    }
}

MemoryMappedFileAccessor::~MemoryMappedFileAccessor()
{
    if (View != NULL)
        UnmapViewOfFile(View);
}

LvServerMapBaseStore::~LvServerMapBaseStore() { Close(); }

// Builds a block name that differs per base key and per user, so that users do not share a block.
// Key "Team\Maps" and user "DOM\ann" give "LVSvrMap_IpcStore_Team_Maps.DOM_ann"; the default key
// has a fixed first part.
void LvServerMapBaseStore::BlockName(const WCHAR* baseKey, WCHAR (&name)[StoreNameChars])
{
    if (baseKey == nullptr || _wcsicmp(baseKey, DefaultBaseKey) == 0)
        wcscpy(name, u"LvKvt IPC Data Object");
    else {
        _snwprintf(name, StoreNameChars, u"LVSvrMap_IpcStore_%s", baseKey);
        name[StoreNameChars - 1] = 0;
        ReplaceUnsafe(name);
    }
    size_t Used = wcslen(name);
    // At least the dot and the terminator must fit; otherwise the name stays without a user part.
    if (Used + 2 > StoreNameChars)
        return;
    WCHAR User[StoreNameChars];
    ULONG Chars = StoreNameChars;
    // The plain logon name is the fallback when the form with the domain cannot be had.
    if (!GetUserNameExW(NameSamCompatible, User, &Chars)) {
        DWORD Plain = StoreNameChars;
        if (!GetUserNameW(User, &Plain))
            User[0] = 0;
    }
    // Room is what remains after the dot and the terminator, and the user name is cut to it so
    // that the copy below cannot run past the array.
    size_t Room = StoreNameChars - Used - 2;
    User[Room < StoreNameChars ? Room : StoreNameChars - 1] = 0;
    ReplaceUnsafe(User);
    name[Used] = u'.';
    wcscpy(name + Used + 1, User);
}

// A configured size outside the limits is moved to the nearer one. OpenIpcStore checks a block it
// joins against the same limits.
DWORD LvServerMapBaseStore::ConfiguredSize()
{
    DWORD Size = LVClientRegistryKey(DefaultBaseKey).QueryDword(u"MapStorageSize", StoreDefaultSize);
    return Size < StoreMinimumSize ? StoreMinimumSize : Size > StoreMaximumSize ? StoreMaximumSize : Size;
}

// Switches the store to another list. The old block is left before the key changes, because the
// block name derives from the key. If the new one cannot be opened, the store stays closed with
// the new key set.
HRESULT LvServerMapBaseStore::SetBaseRegistryKey(const WCHAR* key)
{
    if (key == nullptr || *key == 0)
        return E_INVALIDARG;
    if (_wcsicmp(key, m_baseKey.c_str()) == 0)
        return S_OK;
    Close();
    m_baseKey = key;
    return OpenIpcStore() ? S_OK : E_FAIL;
}

BOOL LvServerMapBaseStore::OpenIpcStore()
{
    if (m_mapping != NULL)
        return TRUE;
    WCHAR Name[StoreNameChars], LockName[StoreNameChars + 8];
    BlockName(m_baseKey.c_str(), Name);
    _snwprintf(LockName, StoreNameChars + 8, u"%s Lock", Name);
    // The lock has a name of its own derived from the block's, so all processes using the same
    // block wait on the same mutex. It must exist before the StoreAccess below.
    if (m_mutex == NULL)
        m_mutex = CreateMutexW(NULL, FALSE, LockName);
    if (m_mutex == NULL)
        return FALSE;
    // The block is made and attached under its lock, so that no other
    // process finds it before its first attacher has set it up.
    StoreAccess Access(*this);
    m_blockSize = ConfiguredSize();
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, m_blockSize, Name);
    // A protected-mode process may not open the user's block: it uses the
    // twin without secrets that the console fills for it.
    BOOL Protected = FALSE;
    if (m_mapping == NULL && GetLastError() == ERROR_ACCESS_DENIED &&
        QueryProtectedModeProcess(&Protected) == S_OK && Protected) {
        std::u16string Twin = std::u16string(Name) + u"~LOWPI";
        m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, m_blockSize, Twin.c_str());
    }
    if (m_mapping == NULL)
        return FALSE;
    // The error code has to be read directly after the mapping call, before another call can
    // change it; it is the only sign that the block already existed.
    m_created = GetLastError() != ERROR_ALREADY_EXISTS;
    BYTE* View = Access.View();
    if (View == nullptr) {
        CloseHandle(m_mapping);
        m_mapping = NULL;
        return FALSE;
    }
    // A block that nobody is attached to and nobody has locked holds nothing still in use, so it
    // is set up again like a new one.
    if (!m_created && StoreU32(View, StoreAttachCount) == 0 && StoreU32(View, StoreLockCountOffset) == 0)
        m_created = TRUE;
    if (!m_created) {
        // The capacity field leaves out the header, so StoreData is added to get the size of the
        // whole block.
        DWORD Size = StoreU32(View, StoreCapacity) + StoreData;
        // A size its maker cannot have given is a block that is not ours to trust.
        if (Size < StoreMinimumSize || Size > StoreMaximumSize) {
            CloseHandle(m_mapping);
            m_mapping = NULL;
            return FALSE;
        }
        // The size its maker chose counts, not this process's setting, which may differ.
        m_blockSize = Size;
    } else {
        memset(View, 0, m_blockSize);
        StorePutU32(View, StoreCapacity, m_blockSize - StoreData);
    }
    // Counts this process in for both a new and a joined block; Close takes it off again through
    // Detach.
    StorePutU32(View, StoreAttachCount, StoreU32(View, StoreAttachCount) + 1);
    return TRUE;
}

// Adds one attacher without opening anything and answers the new count; 0 means the block could
// not be reached.
DWORD LvServerMapBaseStore::Attach()
{
    StoreAccess Access(*this);
    BYTE* View = Access.View();
    if (View == nullptr)
        return 0;
    StorePutU32(View, StoreAttachCount, StoreU32(View, StoreAttachCount) + 1);
    return StoreU32(View, StoreAttachCount);
}

void LvServerMapBaseStore::Detach()
{
    StoreAccess Access(*this);
    BYTE* View = Access.View();
    // The test for zero keeps the unsigned count from wrapping to its highest value.
    if (View != nullptr && StoreU32(View, StoreAttachCount) > 0)
        StorePutU32(View, StoreAttachCount, StoreU32(View, StoreAttachCount) - 1);
}

BOOL LvServerMapBaseStore::Close()
{
    if (m_mapping == NULL)
        return FALSE;
    // Detach comes first because it still needs the mapping to lower the count.
    Detach();
    // The other processes hold handles of their own, so the block stays theirs.
    CloseHandle(m_mapping);
    m_mapping = NULL;
    // Forgetting the load time makes the next LoadFromRegistry of a list other than the default
    // read it again.
    m_loadTime = 0;
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
    m_mutex = NULL;
    return TRUE;
}

// Reports a lock for a short while after the last release as well. With the default of 2000 ms and
// a release at tick 10000, the answer is 1 at tick 11500 and 0 from tick 12000. Without a view it
// is the highest DWORD, which callers must not take for a real count.
DWORD LvServerMapBaseStore::GetLockCount()
{
    StoreAccess Access(*this);
    BYTE* View = Access.View();
    if (View == nullptr)
        return (DWORD)-1;
    DWORD Count = StoreU32(View, StoreLockCountOffset);
    if (Count != 0)
        return Count;
    DWORD Timeout = LVClientRegistryKey(u"LvKvt\\Settings").QueryDword(u"ServerLockTimeout", 2000);
    // The unsigned difference stays right when the tick counter wraps between the release and now.
    return GetTickCount() - StoreU32(View, StoreReleaseTick) < Timeout ? 1 : 0;
}

void LvServerMapBaseStore::SetLockCount(WORD count)
{
    StoreAccess Access(*this);
    BYTE* View = Access.View();
    if (View == nullptr)
        return;
    StorePutU32(View, StoreLockCountOffset, count);
    // The tick starts the grace period that GetLockCount applies.
    if (count == 0)
        StorePutU32(View, StoreReleaseTick, GetTickCount());
}

// S_FALSE means that the block is not protected at all, which SUCCEEDED does not tell apart from a
// matching token.
HRESULT LvServerMapBaseStore::CheckToken(DWORD token)
{
    StoreAccess Access(*this);
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    BYTE* View = Access.View();
    DWORD Protection = StoreU32(View, StoreProtection);
    return Protection == 0 ? S_FALSE : Protection == token ? S_OK : E_ACCESSDENIED;
}

// TRUE means unprotected. FALSE covers both a protected block and one that cannot be reached; in
// the latter case the token is not written.
BOOL LvServerMapBaseStore::QueryProtection(DWORD* token)
{
    StoreAccess Access(*this);
    BYTE* View = Access.View();
    if (View == nullptr)
        return FALSE;
    DWORD Protection = StoreU32(View, StoreProtection);
    if (token != nullptr)
        *token = Protection;
    return Protection == 0;
}

// Only an unprotected block can be protected, so a second call fails even for the holder of the
// token. The token is needed again for Unprotect.
HRESULT LvServerMapBaseStore::Protect(DWORD* token)
{
    StoreAccess Access(*this);
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    BYTE* View = Access.View();
    if (StoreU32(View, StoreProtection) != 0)
        return E_ACCESSDENIED;
    // The token is the current time in seconds and thus not 0, the value that marks a block as
    // unprotected.
    DWORD Token = (DWORD)time(nullptr);
    StorePutU32(View, StoreProtection, Token);
    if (token != nullptr)
        *token = Token;
    return S_OK;
}

HRESULT LvServerMapBaseStore::Unprotect(DWORD token)
{
    StoreAccess Access(*this);
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    BYTE* View = Access.View();
    DWORD Protection = StoreU32(View, StoreProtection);
    if (Protection == 0)
        return S_FALSE;
    if (Protection != token)
        return E_ACCESSDENIED;
    StorePutU32(View, StoreProtection, 0);
    return S_OK;
}

HRESULT LvServerMapBaseStore::GetOptions(DWORD* options)
{
    StoreAccess Access(*this);
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    BYTE* View = Access.View();
    *options = StoreU32(View, StoreOptions);
    return S_OK;
}

// Fills the block from the registry unless its content is still current; force skips that test.
HRESULT LvServerMapBaseStore::LoadFromRegistry(BOOL force, LONG* status)
{
    if (status == nullptr)
        return E_POINTER;
    StoreAccess Access(*this);
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    BYTE* View = Access.View();
    WORD Flags;
    memcpy(&Flags, View + StoreFlags, 2);
    // The block of the default list is the current list once filled; that of
    // another list once this process has loaded it since its last change.
    if ((Flags & StoreFlagFilled) != 0 && !force) {
        if (_wcsicmp(m_baseKey.c_str(), DefaultBaseKey) == 0)
            return S_OK;
        LONGLONG Changed;
        memcpy(&Changed, View + StoreChangeTime, 8);
        // Times are in whole seconds, so an equal time proves nothing. A change at 100 and a load
        // at 100 lead to another load; a load at 101 does not.
        if (Changed != 0 && Changed < m_loadTime)
            return S_OK;
    }
    PersistIpcServerMaps List;
    Hr = Access.List(List);
    if (FAILED(Hr))
        return Hr;
    Hr = ServerMapRegistry_LoadAll(m_baseKey.c_str(), List, &Flags, status);
    // The flags go back into the block even after a failed load, while the load time moves on only
    // after a successful one.
    memcpy(View + StoreFlags, &Flags, 2);
    if (SUCCEEDED(Hr))
        m_loadTime = (LONGLONG)time(nullptr);
    return Hr;
}

HRESULT LvServerMapBaseStore::SaveToRegistry(DWORD token, LONG* status)
{
    if (status == nullptr)
        return E_POINTER;
    StoreAccess Access(*this);
    *status = -501;
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    if (!Access.Passes(token)) {
        *status = -504;
        return E_ACCESSDENIED;
    }
    BYTE* View = Access.View();
    PersistIpcServerMaps List;
    Hr = Access.List(List);
    if (FAILED(Hr))
        return Hr;
    // The stamp makes processes using a list other than the default load it again at their next
    // request.
    StampChange(View);
    WORD Flags;
    memcpy(&Flags, View + StoreFlags, 2);
    return ServerMapRegistry_SaveAll(m_baseKey.c_str(), List, Flags, status);
}

// Counts maps, not slots, so the result is no upper bound for the index of GetEntryHandle. A
// failure also gives 0.
DWORD LvServerMapBaseStore::GetEntryCount()
{
    StoreAccess Access(*this);
    PersistIpcServerMaps List;
    if (Access.View() == nullptr || FAILED(Access.List(List)))
        return 0;
    return List.CountOfMaps();
}

// The index names a slot. S_FALSE with handle 0 marks an empty slot that a walk should pass over,
// while E_FAIL means there is no record at that index.
HRESULT LvServerMapBaseStore::GetEntryHandle(DWORD index, DWORD* handle)
{
    StoreAccess Access(*this);
    if (!Access.Open())
        return E_HANDLE;
    if (index > 127)
        return E_INVALIDARG;
    PersistIpcServerMaps List;
    if (Access.View() == nullptr || FAILED(Access.List(List)))
        return E_UNEXPECTED;
    PersistIpcServerMap* Record = List.At((int)index);
    if (Record == nullptr)
        return E_FAIL;
    *handle = Record->SourceSize() > 4 ? Record->Handle() : 0;
    return *handle != 0 ? S_OK : S_FALSE;
}

// The handle already set in map picks the record, whose contents then fill the same object.
HRESULT LvServerMapBaseStore::LoadEntry(LVSERVERMAPINFO* map)
{
    if (map == nullptr)
        return E_POINTER;
    return Store_WithEntry(*this, map->Get<DWORD>(MapHandle),
                           [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) { return Record.ToInfo(*map); });
}

// Writes a map under the handle it carries: an existing record is overwritten, otherwise a new one
// is made. The handle must be set by the caller, as 0 marks a free slot.
HRESULT LvServerMapBaseStore::UpdateEntry(DWORD token, LVSERVERMAPINFO* map, BSTR* password)
{
    if (map == nullptr)
        return E_POINTER;
    StoreAccess Access(*this);
    if (!Access.Open())
        return E_UNEXPECTED;
    DWORD Handle = map->Get<DWORD>(MapHandle);
    if (Handle == 0)
        return E_INVALIDARG;
    StoreCredential(token, map, password);
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    if (!Access.Passes(token))
        return E_ACCESSDENIED;
    BYTE* View = Access.View();
    PersistIpcServerMaps List;
    Hr = Access.List(List);
    if (FAILED(Hr))
        return Hr;
    PersistIpcServerMap* Record = List.FindByHandle(Handle);
    if (Record != nullptr) {
        WORD Mark = Record->Field<WORD>(MapProtection);
        // A record with a mark of its own can be replaced only by a map with the same mark, even
        // if the token was accepted.
        if (Mark != 0 && Mark != map->Get<WORD>(MapProtection))
            return E_ACCESSDENIED;
    } else {
        // Slots emptied by RemoveEntry are used again before the list grows.
        for (int i = 0; i < List.Count() && Record == nullptr; i++)
            if (List.At(i) != nullptr && List.At(i)->SourceSize() > 4 && List.At(i)->Handle() == 0)
                Record = List.At(i);
        if (Record == nullptr)
            Record = List.NewRecord();
    }
    Hr = Record->FromInfo(*map);
    if (SUCCEEDED(Hr))
        Hr = List.Commit();
    // Only a committed change is stamped, so a failed one does not make others reload.
    if (SUCCEEDED(Hr))
        StampChange(View);
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT LvServerMapBaseStore::RemoveEntry(DWORD token, DWORD handle)
{
    StoreAccess Access(*this);
    if (!Access.Open())
        return E_UNEXPECTED;
    if (handle == 0)
        return E_INVALIDARG;
    HRESULT Hr = Access.Begin();
    if (FAILED(Hr))
        return Hr;
    if (!Access.Passes(token))
        return E_ACCESSDENIED;
    BYTE* View = Access.View();
    PersistIpcServerMaps List;
    Hr = Access.List(List);
    if (FAILED(Hr))
        return Hr;
    PersistIpcServerMap* Record = List.FindByHandle(handle);
    if (Record == nullptr)
        return E_INVALIDARG;
    // Maps that name the removed one as their host lose that link first, or they would point to a
    // handle that no longer exists. Clearing the field takes the record out of the next search,
    // which ends the loop.
    for (PersistIpcServerMap* Member = List.FindByHostHandle(handle); Member != nullptr;
         Member = List.FindByHostHandle(handle))
        Member->SetField<DWORD>(MapHostHandle, 0);
    // The slot is emptied but stays in place, so the other maps keep their index.
    Record->SetField<DWORD>(MapHandle, 0);
    Hr = List.Commit();
    if (SUCCEEDED(Hr))
        StampChange(View);
    return Hr;
}

// Copied bytewise, so the field needs no particular alignment in the block. The value is in
// seconds, like the load time it is compared with.
void StampChange(BYTE* view)
{
    LONGLONG Now = (LONGLONG)time(nullptr);
    memcpy(view + StoreChangeTime, &Now, 8);
}
