/*
 * Keeps schema enumerators in one process-wide list and answers a lookup from it as long as no
 * cache file on disk is newer than the entry. Find and Add first ask the server object for its
 * key, then take the item lock and search the list through FindSlot. TakeSlot passes an entry's
 * reference to its caller, and the methods drop such references only once the lock is gone. A
 * removal can leave an empty slot, so the loops run to the capacity and ask GetAt whether a slot
 * is filled.
 */
#include "items/schemacache.h"

#include "items/itemlock.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/objlist.h"
#include "support/schemafilename.h"
#include "support/variantholder.h"


#include <new>
#include <vector>

namespace {

// Leaves room for the terminating zero within MAX_PATH (260).
constexpr int PathChars = 259;
constexpr int ClassNameChars = 80;
// 100-ns intervals from 1601 to 1970.
constexpr ULONGLONG UnixEpochFileTime = 116444736000000000ULL;

struct LvItemSchemaEnum {
    LONGLONG Time;    // seconds since 1970 when the entry was added
    DWORD Class;
    DWORD ServerKey;
    IEnumSchema* Enumerator;    // referenced
};

// Built on first use; callers hold the item lock while they work on the list.
CppObjList<LvItemSchemaEnum>& Entries()
{
    static CppObjList<LvItemSchemaEnum> List;
    return List;
}

LONG ServerNumber(IDispatch* server, const WCHAR* name)
{
    // A property that cannot be read counts as 0, which ServerKeyOf takes as not set.
    LvVariant Value;
    if (Dispatch_GetProperty(server, name, VT_I4, &Value.Value) != S_OK)
        return 0;
    return Value.Value.lVal;
}

DWORD ServerKeyOf(IDispatch* server)
{
    // With HostServer 0 and InstanceId 7 the key is 7. Servers that share a HostServer share their
    // entries, while the cache files are still looked up by InstanceId.
    LONG Host = ServerNumber(server, u"HostServer");
    return (DWORD)(Host != 0 ? Host : ServerNumber(server, u"InstanceId"));
}

LONGLONG SecondsSince1970(const FILETIME& time)
{
    // The comparison keeps the unsigned subtraction from wrapping: times up to 1970 give 0.
    // 116444736010000000 is 10000000 intervals past the epoch and gives 1.
    ULONGLONG Value = ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
    return Value > UnixEpochFileTime ? (LONGLONG)((Value - UnixEpochFileTime) / 10000000) : 0;
}

// The newest last-write time of the server's cache files of the class, in
// seconds since 1970; 0 for none.
LONGLONG NewestFileTime(LONG instanceId, const WCHAR* className)
{
    // A path that cannot be built gives 0 just like a missing file, and against 0 an entry in Find
    // counts as current.
    WString Pattern;
    if (!LvSchemaCacheFilePath(instanceId, className, Pattern))
        return 0;
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Pattern.GetText(), &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return 0;
    LONGLONG Newest = 0;
    // FindFirstFileW has already delivered the first match, so the test comes after the body.
    do {
        LONGLONG Seconds = SecondsSince1970(Data.ftLastWriteTime);
        if (Seconds > Newest)
            Newest = Seconds;
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
    return Newest;
}

// The slot of the first entry of the key; -1 for none.
int FindSlot(DWORD serverKey, DWORD classType)
{
    auto& List = Entries();
    for (int I = 0; I < List.GetCapacity(); I++) {
        LvItemSchemaEnum* Entry = NULL;
        if (List.GetAt(I, &Entry) == S_OK && Entry->ServerKey == serverKey && Entry->Class == classType)
            return I;
    }
    return -1;
}

// Takes the entry out of its slot; the caller releases its enumerator.
IEnumSchema* TakeSlot(int slot)
{
    // The slot must be a filled one, found under the same lock: GetAt's result is not checked
    // here. The entry's pointer is cleared before RemoveAt because the reference now belongs to
    // the caller.
    auto& List = Entries();
    LvItemSchemaEnum* Entry = NULL;
    List.GetAt(slot, &Entry);
    IEnumSchema* Enumerator = Entry->Enumerator;
    Entry->Enumerator = NULL;
    List.RemoveAt(slot);
    return Enumerator;
}

// Entries packed at the front, in their order.
void Compact()
{
    auto& List = Entries();
    std::vector<LvItemSchemaEnum*> Kept;
    for (int I = 0; I < List.GetCapacity(); I++) {
        LvItemSchemaEnum* Entry = NULL;
        if (List.GetAt(I, &Entry) == S_OK)
            Kept.push_back(Entry);
    }
    // RemoveAll has to leave the entry objects alive, as the same pointers are added again below.
    List.RemoveAll();
    for (LvItemSchemaEnum* Entry : Kept)
        List.Add(Entry);
}

void ReleaseAll(std::vector<IEnumSchema*>& enumerators)
{
    for (IEnumSchema* Enumerator : enumerators)
        if (Enumerator != NULL)
            Enumerator->Release();
}

}  // namespace

bool LvSchemaClassName(DWORD classType, WString& name)
{
    LVXITEM_NumericHandleOfCustomClass Class((int)classType, ItemNoId);
    // A name of 80 characters is accepted, one of 81 is refused. The text is copied into name, so
    // the result does not depend on the local handle.
    const WCHAR* Text = Class.GetClassName();
    if (Text == NULL || *Text == 0 || wcslen(Text) > ClassNameChars)
        return false;
    return name.Assign(Text) != 0;
}

bool LvSchemaCacheFilePath(LONG instanceId, const WCHAR* className, WString& path)
{
    WCHAR Folder[MAX_PATH];
    int FolderChars = LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH);
    WString Name;
    if (!SchemaCacheFileName(instanceId, className, Name))
        return false;
    // The 1 is the backslash. A folder of 200 characters takes a file name of up to 58 (200 + 1 +
    // 58 = 259); one more character fails.
    if (FolderChars <= 0 || FolderChars + 1 + Name.GetLength() > PathChars)
        return false;
    return path.Format(u"%s\\%s", Folder, Name.GetText()) != 0;
}

HRESULT LvItemSchemaRamCache::Find(IDispatch* server, DWORD classType, IEnumSchema** enumerator)
{
    if (enumerator != NULL)
        *enumerator = NULL;
    if (server == NULL)
        return E_INVALIDARG;
    WString ClassName;
    if (!LvSchemaClassName(classType, ClassName))
        return E_UNEXPECTED;
    // The server calls and the directory search are done before the lock, so other users of the
    // list do not wait for them.
    DWORD Key = ServerKeyOf(server);
    LONGLONG Newest = NewestFileTime(ServerNumber(server, u"InstanceId"), ClassName.GetText());
    // Declared outside the locked block so that the stale enumerator is released after the lock.
    LvComPtr<IEnumSchema> Stale;
    HRESULT Hr;
    {
        LvItemLockHolder Lock;
        int Slot = FindSlot(Key, classType);
        LvItemSchemaEnum* Entry = NULL;
        if (Slot < 0)
            return E_FAIL;
        Entries().GetAt(Slot, &Entry);
        if (Entry->Enumerator == NULL)
            return E_UNEXPECTED;
        // Both sides are whole seconds and a tie counts as valid: an entry stamped 1000 survives a
        // file written at 1000 and is stale against one written at 1001. Without files Newest is 0
        // and the entry stays valid.
        if (Entry->Time >= Newest) {
            // Taken under the lock, so that no other thread can remove the entry and release the
            // enumerator before the caller's reference is counted. A caller that passed no pointer
            // only learns that the entry is valid, and the reference is given back.
            Entry->Enumerator->AddRef();
            if (enumerator != NULL)
                *enumerator = Entry->Enumerator;
            else
                Entry->Enumerator->Release();
            return S_OK;
        }
        Stale.Attach(TakeSlot(Slot));
        Compact();
        Hr = S_FALSE;
    }
    return Hr;
}

HRESULT LvItemSchemaRamCache::Add(IEnumSchema* enumerator, IDispatch* server, DWORD classType)
{
    if (server == NULL)
        return E_INVALIDARG;
    DWORD Key = ServerKeyOf(server);
    // Removal takes out one entry, the lowest slot of the key, and leaves its slot to be skipped
    // by later loops.
    if (enumerator == NULL) {
        LvComPtr<IEnumSchema> Removed;
        {
            LvItemLockHolder Lock;
            int Slot = FindSlot(Key, classType);
            if (Slot < 0)
                return S_FALSE;
            Removed.Attach(TakeSlot(Slot));
        }
        return S_OK;
    }
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    // Existing entries of the key are not looked for. FindSlot answers with the lowest slot, so a
    // caller that wants to replace an entry removes it first with a NULL enumerator.
    auto* Entry = new (std::nothrow) LvItemSchemaEnum{SecondsSince1970(Now), classType, Key, enumerator};
    if (Entry == NULL)
        return E_OUTOFMEMORY;
    LvItemLockHolder Lock;
    if (FAILED(Entries().Add(Entry))) {
        delete Entry;
        return E_OUTOFMEMORY;
    }
    // Counted only after the list has accepted the entry, so the failure path has nothing to
    // release, and still under the lock, so no other thread meets an entry without its reference.
    enumerator->AddRef();
    return S_OK;
}

HRESULT LvItemSchemaRamCache::RemoveEnumerator(IEnumSchema* enumerator)
{
    IEnumSchema* Removed = NULL;
    {
        LvItemLockHolder Lock;
        auto& List = Entries();
        for (int I = 0; I < List.GetCapacity() && Removed == NULL; I++) {
            LvItemSchemaEnum* Entry = NULL;
            // Matches by pointer, not by key. The test for NULL keeps a NULL argument from
            // matching an entry that has no enumerator.
            if (List.GetAt(I, &Entry) == S_OK && Entry->Enumerator == enumerator && enumerator != NULL)
                Removed = TakeSlot(I);
        }
    }
    if (Removed == NULL)
        return S_FALSE;
    Removed->Release();
    return S_OK;
}

void LvItemSchemaRamCache::Clear()
{
    // Takes over the references of the entries; it may hold NULLs, which ReleaseAll passes over.
    std::vector<IEnumSchema*> Released;
    {
        LvItemLockHolder Lock;
        auto& List = Entries();
        for (int I = 0; I < List.GetCapacity(); I++) {
            LvItemSchemaEnum* Entry = NULL;
            if (List.GetAt(I, &Entry) == S_OK)
                Released.push_back(TakeSlot(I));
        }
        List.DeleteAll();
    }
    // Released outside the lock: an enumerator's teardown takes it again.
    ReleaseAll(Released);
}

bool LvItemSchemaRamCache::ClearIfUnused()
{
    {
        LvItemLockHolder Lock;
        auto& List = Entries();
        for (int I = 0; I < List.GetCapacity(); I++) {
            LvItemSchemaEnum* Entry = NULL;
            if (List.GetAt(I, &Entry) != S_OK || Entry->Enumerator == NULL)
                continue;
            // Release returns the count that is left. With the cache as sole holder it goes from 1
            // to 2 and back to 1; one outside holder leaves 2 and the whole cache is kept. Entries
            // without an enumerator or without IDispatch do not stand in the way.
            IDispatch* Probe = NULL;
            if (FAILED(Entry->Enumerator->QueryInterface(IID_IDispatch, (void**)&Probe)))
                continue;
            // The cache's reference and the probe's: more is a holder outside.
            if (Probe->Release() > 1)
                return false;
        }
    }
    Clear();
    return true;
}
