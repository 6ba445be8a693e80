#include "utility/cache/hierarchycache.h"

#include "support/comerror.h"

namespace {
// Type 2 with handle 0 (the root collection) is the server itself.
void Normalise(HStashItemKey& record)
{
    if (record.TypeNum == 2 && record.HandleNum == 0)
        record.TypeNum = 1;
}

// The record's key; FALSE for an item the cache does not keep.
BOOL KeyOf(const HStashItemKey& record, DWORD* key) { return HStash_MakeKey(record.TypeNum, record.HandleNum, key); }

bool HoldIsFresh(LONGLONG time) { return HStash_Now() < time + HStashHoldSeconds; }

// Opens the record's file, creating it when it is missing (and, with
// replace, when it is no compound file).
HRESULT OpenOrCreate(HStashFile& file, bool replace)
{
    HRESULT Hr = file.Open();
    if (Hr == STG_E_FILENOTFOUND || (replace && Hr == STG_E_FILEALREADYEXISTS))
        Hr = file.Create();
    return Hr;
}

enum class Opening { Existing, Create, CreateOrReplace };

// One call on an item's entry: the record normalised, its file open, and
// the entry's state when it is there and fresh (expired entries are cleared).
struct EntryCall {
    explicit EntryCall(void* key)
        : Record(*(HStashItemKey*)key), File((LONG)Record.ServerInstance, (LONG)Record.UserHandle, Record.AuthDigest)
    {
    }

    // S_FALSE, with nothing opened, for an item the cache does not keep.
    HRESULT Open(Opening how)
    {
        Normalise(Record);
        if (!KeyOf(Record, &Key))
            return S_FALSE;
        HRESULT Hr = how == Opening::Existing ? File.Open() : OpenOrCreate(File, how == Opening::CreateOrReplace);
        if (SUCCEEDED(Hr))
            Present = File.ExpireEntry(Key) == S_OK && SUCCEEDED(File.GetEntryInfo(Key, &State, &Holder, &Time));
        return Hr;
    }

    HStashItemKey& Record;
    HStashFile File;
    DWORD Key = 0;
    BYTE State = 0;
    DWORD Holder = 0;
    LONGLONG Time = 0;
    bool Present = false;
};
}

HRESULT CHierarchyCache::WithDescriptor(LONG serverInstance, LONG userHandle, bool change,
                                        void (*use)(HStashDescriptor&, void*), void* context)
{
    HStashFile File(serverInstance, userHandle, 0);
    HRESULT Hr = File.Open();
    if (FAILED(Hr))
        return Hr;
    use(*File.Descriptor(), context);
    return change ? File.CommitDescriptor() : S_OK;
}

HRESULT CHierarchyCache::GetRefreshInterval(LONG serverInstance, LONG userHandle, DWORD* seconds)
{
    return ComError_Guard([&]() -> HRESULT {
        if (seconds == NULL)
            return E_POINTER;
        return WithDescriptor(serverInstance, userHandle, false,
                              [](HStashDescriptor& D, void* Out) { *(DWORD*)Out = (DWORD)D.RefreshInterval; }, seconds);
    });
}

HRESULT CHierarchyCache::SetRefreshInterval(LONG serverInstance, LONG userHandle, LONG seconds)
{
    return ComError_Guard([&]() -> HRESULT {
        return WithDescriptor(serverInstance, userHandle, true,
                              [](HStashDescriptor& D, void* In) { D.RefreshInterval = *(LONG*)In; }, &seconds);
    });
}

HRESULT CHierarchyCache::GetCacheFlags(LONG serverInstance, LONG userHandle, DWORD* flags)
{
    return ComError_Guard([&]() -> HRESULT {
        if (flags == NULL)
            return E_POINTER;
        return WithDescriptor(serverInstance, userHandle, false,
                              [](HStashDescriptor& D, void* Out) { *(DWORD*)Out = D.Flags; }, flags);
    });
}

HRESULT CHierarchyCache::SetCacheFlags(LONG serverInstance, LONG userHandle, DWORD flags)
{
    return ComError_Guard([&]() -> HRESULT {
        return WithDescriptor(serverInstance, userHandle, true, [](HStashDescriptor& D, void* In) { D.Flags = *(DWORD*)In; },
                              &flags);
    });
}

HRESULT CHierarchyCache::GetCacheValue(LONG serverInstance, LONG userHandle, DWORD* value)
{
    return ComError_Guard([&]() -> HRESULT {
        if (value == NULL)
            return E_POINTER;
        return WithDescriptor(serverInstance, userHandle, false,
                              [](HStashDescriptor& D, void* Out) { *(DWORD*)Out = D.Reserved; }, value);
    });
}

HRESULT CHierarchyCache::GetLastStatus(DWORD* status)
{
    if (status == NULL)
        return E_POINTER;
    *status = m_lastStatus;
    return m_lastStatus < 256 ? S_FALSE : S_OK;
}

HRESULT CHierarchyCache::GetChildren(void* key, DWORD flags, IUnknown** items)
{
    return ComError_Guard([&]() -> HRESULT {
        m_lastStatus = 0;
        if (items == NULL && (flags & 1) == 0)
            return E_POINTER;
        if (items != NULL)
            *items = NULL;
        if (key == NULL || (flags & ~0x311Fu) != 0)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::CreateOrReplace);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE || !Call.Present)
            return S_FALSE;
        if (flags & 1)
            return S_OK;
        if ((Call.State & HStashIncomplete) && (flags & 0x1000) == 0)
            return S_FALSE;
        // Turning entries into item objects needs the item library.
        return E_NOTIMPL;
    });
}

HRESULT CHierarchyCache::PutChildren(DWORD owner, void* key, DWORD flags, IUnknown* items)
{
    if (key == NULL || items == NULL || flags > 63)
        return E_INVALIDARG;
    // Storing item objects needs the item library.
    return E_NOTIMPL;
}

HRESULT CHierarchyCache::InvalidateEntry(void* key, DWORD flags, DWORD owner)
{
    return ComError_Guard([&]() -> HRESULT {
        if (key == NULL || (flags & ~0x311u) != 0)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::Existing);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE || !Call.Present)
            return E_FAIL;
        if ((Call.State & HStashHeld) == 0 || (Call.Holder != owner && HoldIsFresh(Call.Time)))
            return E_ACCESSDENIED;
        HStashFile& File = Call.File;
        if ((flags & 0x10) && (flags & 0x100) == 0)
            return File.Delete();
        if (flags & 0x10) {
            File.Table->MarkAll();
            return File.Commit();
        }
        LONG Index = File.Table->FindEntry(Call.Key);
        bool Single = (flags & 1) != 0 && (File.Table->Entry(Index).ParentCount < 2 || (flags & 0x200) != 0);
        if (!Single)
            return E_NOTIMPL;    // walking containers and shared items needs the item library
        if (flags & 0x100)
            File.Table->SetMark(Index, TRUE);
        else
            File.Table->ClearEntry(Call.Key, FALSE);
        return File.Commit();
    });
}

HRESULT CHierarchyCache::LockEntry(void* key, DWORD* owner)
{
    return ComError_Guard([&]() -> HRESULT {
        if (owner == NULL)
            return E_POINTER;
        if (key == NULL)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::Create);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE)
            return E_INVALIDARG;
        LONGLONG Now = HStash_Now();
        DWORD NewOwner = (DWORD)Now;
        if (!Call.Present) {
            Hr = Call.File.AddPlaceholder(Call.Key, NewOwner, Now);
        } else {
            if ((Call.State & HStashHeld) && HoldIsFresh(Call.Time))
                return S_FALSE;
            Hr = Call.File.SetEntryInfo(Call.Key, HStashHeld, NewOwner, Now);
        }
        if (SUCCEEDED(Hr))
            Hr = Call.File.Commit();
        if (FAILED(Hr))
            return Hr;
        *owner = NewOwner;
        return S_OK;
    });
}

HRESULT CHierarchyCache::UnlockEntry(void* key, DWORD owner)
{
    return ComError_Guard([&]() -> HRESULT {
        if (key == NULL || owner == 0)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::Existing);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE || !Call.Present)
            return E_INVALIDARG;
        if (Call.Holder != owner)
            return E_ACCESSDENIED;
        // A placeholder never filled goes; a filled entry stays, free.
        if (Call.State & HStashIncomplete)
            Hr = Call.File.Table->ClearEntry(Call.Key, FALSE);
        else
            Hr = Call.File.SetEntryInfo(Call.Key, Call.State & (BYTE)~HStashHeld, 0, Call.Time);
        return SUCCEEDED(Hr) ? Call.File.Commit() : Hr;
    });
}

HRESULT CHierarchyCache::IsEntryLocked(void* key, SHORT* locked)
{
    return ComError_Guard([&]() -> HRESULT {
        if (locked == NULL)
            return E_POINTER;
        if (key == NULL)
            return E_INVALIDARG;
        *locked = 0;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::Existing);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE || !Call.Present)
            return E_INVALIDARG;
        *locked = (Call.State & HStashHeld) ? 1 : 0;
        return S_OK;
    });
}
