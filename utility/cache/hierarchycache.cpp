/*
 * Serves a cache of server items kept in files, one for each server instance, user and
 * authentication digest. Calls on an item go through EntryCall, which opens the file, clears an
 * expired entry and reads the entry's state. To fill or invalidate an entry a caller first takes a
 * hold with LockEntry, passes the returned owner to PutChildren or InvalidateEntry, and gives the
 * hold back with UnlockEntry. GetChildren needs no hold and answers S_FALSE when the cache cannot
 * serve the request. Changes to entries are finished by a Commit, which is skipped after an error.
 */
#include "utility/cache/hierarchycache.h"

#include "support/comerror.h"
#include "utility/cache/hstashwalk.h"

namespace {
// Type 2 with handle 0 (the root collection) is the server itself.
void Normalise(HStashItemKey& record)
{
    // Gives both spellings of the server the same entry: type 2 with handle 0 becomes type 1 with
    // handle 0, while type 2 with handle 5 stays as it is.
    if (record.TypeNum == 2 && record.HandleNum == 0)
        record.TypeNum = 1;
}


// The end is exclusive: a hold taken at time 1000 no longer counts at 1000 + HStashHoldSeconds.
// From then on another owner may take it over.
bool HoldIsFresh(LONGLONG time) { return HStash_Now() < time + HStashHoldSeconds; }

// Opens the record's file, creating it when it is missing (and, with
// replace, when it is no compound file).
HRESULT OpenOrCreate(HStashFile& file, bool replace)
{
    // Failures other than the two tested below are returned as they are, so a file that cannot be
    // opened for some other reason is not overwritten.
    HRESULT Hr = file.Open();
    if (Hr == STG_E_FILENOTFOUND || (replace && Hr == STG_E_FILEALREADYEXISTS))
        Hr = file.Create();
    return Hr;
}

// How far a call may go to get a file. LockEntry may create one, GetChildren may also replace one
// that is no compound file, and the remaining item calls need it to exist.
enum class Opening { Existing, Create, CreateOrReplace };

// One call on an item's entry: the record normalised, its file open, and
// the entry's state when it is there and fresh (expired entries are cleared).
struct EntryCall {
    // The key is dereferenced here, so callers must refuse NULL before they construct this.
    explicit EntryCall(void* key)
        : Record(*(HStashItemKey*)key), File((LONG)Record.ServerInstance, (LONG)Record.UserHandle, Record.AuthDigest)
    {
    }

    // S_FALSE, with nothing opened, for an item the cache does not keep.
    HRESULT Open(Opening how)
    {
        // Must come before the key is computed, or the two forms of the server would reach
        // different entries.
        Normalise(Record);
        if (!HStashWalk_RecordKey(Record, &Key))
            return S_FALSE;
        HRESULT Hr = how == Opening::Existing ? File.Open() : OpenOrCreate(File, how == Opening::CreateOrReplace);
        if (FAILED(Hr))
            return Hr;
        // E_FAIL means there was no entry at all. Any result other than that and S_OK leaves both
        // Missing and Present false, which PutChildren treats differently from a missing entry.
        HRESULT Expired = File.ExpireEntry(Key);
        Missing = Expired == E_FAIL;
        Present = Expired == S_OK && SUCCEEDED(File.GetEntryInfo(Key, &State, &Holder, &Time));
        // The result of opening the file, not of finding the entry: an absent entry is no failure,
        // and callers must look at Present.
        return Hr;
    }

    // A reference to the caller's own record, so Open's normalising is visible to the caller, and
    // the record must outlive this object.
    HStashItemKey& Record;
    HStashFile File;
    DWORD Key = 0;
    BYTE State = 0;
    DWORD Holder = 0;
    // When the hold was taken; HoldIsFresh measures from here.
    LONGLONG Time = 0;
    bool Present = false;
    bool Missing = false;
};
}

// Opens with digest 0 and never creates a file, so settings can be read or changed only where one
// exists. The callback is a plain function pointer, which is why the lambdas below capture nothing
// and pass their value through context.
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

// The stored interval is handed out as unsigned: one set to -1 reads back as 4294967295.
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
        // The address of the parameter is good enough, because the callback runs before this call
        // returns.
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

// Replaces the whole word. To change one flag, read the others first, or a pending
// HStashEmptyOnNextPut is lost.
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
    // The value is stored in either case; the result only says whether it is below 256. After a
    // GetChildren that set no stop key it is 0, giving S_FALSE.
    return m_lastStatus < 256 ? S_FALSE : S_OK;
}

HRESULT CHierarchyCache::GetChildren(void* key, DWORD flags, IUnknown** items)
{
    return ComError_Guard([&]() -> HRESULT {
        // Cleared before the arguments are checked, so GetLastStatus never reports an earlier
        // call's stop key after a refused one.
        m_lastStatus = 0;
        // Flag 1 only asks whether the entry is there and returns no object, so items may be NULL
        // with it.
        if (items == NULL && (flags & 1) == 0)
            return E_POINTER;
        if (items != NULL)
            *items = NULL;
        // The mask admits 1, 2, 4, 8, 0x10, 0x100, 0x1000 and 0x2000; 0x20, for example, is
        // refused.
        if (key == NULL || (flags & ~0x311Fu) != 0)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::CreateOrReplace);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE || !Call.Present)
            return S_FALSE;
        // Answered before the completeness test, so a placeholder counts as present here.
        if (flags & 1)
            return S_OK;
        // An entry still waiting for its content is a miss unless 0x1000 asks for it anyway.
        if ((Call.State & HStashIncomplete) && (flags & 0x1000) == 0)
            return S_FALSE;
        HStashFile& File = Call.File;
        DWORD Type = Call.Record.TypeNum;
        // Flag 0x100 has an item of any other type treated as a container.
        bool Container = Type == 0 || Type == 1 || Type == 2 || Type == 20 || (flags & 0x100) != 0;
        IDispatch* Out = NULL;
        // The order of the branches ranks the flags: 2 beats the listing flags 4 and 8, and those
        // beat 0x10.
        if ((flags & 2) || !Container) {
            Hr = HStashWalk_LoadItem(File, Call.Record, &Out);
        } else if (flags & 0xC) {
            // With both 4 and 8 set, 8 wins. These listings do not require the children to be
            // loaded, as the test for that comes in the next branch.
            Hr = (flags & 8) ? HStashWalk_ListChildren(File, Call.Record, &Out)
                             : HStashWalk_ListSubtree(File, Call.Record, &Out);
            if (SUCCEEDED(Hr))
                m_lastStatus = File.LastStopKey;
        } else if ((Call.State & HStashChildrenNotLoaded) && (flags & 0x2000) == 0) {
            return S_FALSE;
        } else if (flags & 0x10) {
            Hr = HStashWalk_LoadPath(File, Call.Record, &Out);
            if (SUCCEEDED(Hr))
                m_lastStatus = File.LastStopKey;
        } else {
            Hr = HStashWalk_LoadContainer(File, Call.Record, &Out);
            // 2 is a success code: the caller gets the items and learns that the container is
            // marked.
            if (SUCCEEDED(Hr) && (Call.State & HStashMarked))
                Hr = 2;
        }
        *items = Out;
        return Hr;
    });
}

HRESULT CHierarchyCache::PutChildren(DWORD owner, void* key, DWORD flags, IUnknown* items)
{
    return ComError_Guard([&]() -> HRESULT {
        // Only the six lowest bits are flags here.
        if (key == NULL || items == NULL || flags > 63)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::Existing);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE)
            return E_FAIL;
        if (!Call.Present) {
            // With 0x20 a listing may be stored without a LockEntry before it, but only if no
            // entry existed. The state set below then passes the hold check.
            if (!Call.Missing || (flags & 0x20) == 0)
                return E_FAIL;
            Call.State = HStashHeld;
            Call.Holder = owner;
            Call.Time = HStash_Now();
        }
        // An entry nobody holds is refused. Another owner's hold is respected while fresh; once it
        // has run out, this owner may write.
        if ((Call.State & HStashHeld) == 0 || (Call.Holder != owner && HoldIsFresh(Call.Time)))
            return E_ACCESSDENIED;
        HStashFile& File = Call.File;
        // Asked for once: the next listing starts an empty table.
        if (File.Descriptor()->Flags & HStashEmptyOnNextPut) {
            HStashWalk_ClearOrMarkAll(File, TRUE);
            File.Descriptor()->Flags &= ~HStashEmptyOnNextPut;
        }
        LONG Skipped = 0;
        if (flags & 1) {
            LvComPtr<IItemObj> Item;
            Hr = items == NULL ? E_POINTER : items->QueryInterface(IID_IItemObj, Item.PutVoid());
            if (SUCCEEDED(Hr))
                Hr = HStashWalk_StoreItem(File, Item.Get(), (flags & 2) != 0);
            // A single item the cache cannot keep counts as one skipped.
            Skipped = Hr == S_FALSE;
        } else {
            LvComPtr<IEnumObj> Listing;
            Hr = items == NULL ? E_POINTER : items->QueryInterface(IID_IEnumObj, Listing.PutVoid());
            if (SUCCEEDED(Hr))
                Hr = HStashWalk_StoreEnumeration(File, Listing.Get(), Call.Record, flags, &Skipped);
            // Runs only after the listing was stored without error; after a partial store, items
            // not yet reached would look unlisted.
            if (SUCCEEDED(Hr))
                Hr = HStashWalk_SweepUnlisted(File, &Call.Record);
            if (SUCCEEDED(Hr) && (flags & 0x10))
                Hr = HStashWalk_UpdateCompleteFlags(File, Listing.Get());
        }
        if (FAILED(Hr))
            return Hr;
        // A listing with items the cache cannot keep is not complete: the
        // container is loaded from the server again next time.
        BYTE State = Call.State & (BYTE)~(HStashIncomplete | HStashChildrenNotLoaded | HStashMarked);
        if (Skipped != 0)
            State |= HStashChildrenNotLoaded;
        // The held bit is kept and the time is unchanged, so storing neither releases nor prolongs
        // the hold. UnlockEntry must still follow.
        Hr = File.SetEntryInfo(Call.Key, State, owner, Call.Time);
        return SUCCEEDED(Hr) ? File.Commit() : Hr;
    });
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
        // The same rule as in PutChildren: the entry must be held, by this owner or by one whose
        // hold has run out.
        if ((Call.State & HStashHeld) == 0 || (Call.Holder != owner && HoldIsFresh(Call.Time)))
            return E_ACCESSDENIED;
        HStashFile& File = Call.File;
        // 0x10 alone drops the whole file, so there is nothing left to commit. With 0x100 the file
        // stays and its entries are handled below.
        if ((flags & 0x10) && (flags & 0x100) == 0)
            return File.Delete();
        if (flags & 0x10)
            HStashWalk_ClearOrMarkAll(File, FALSE);
        else if (flags & 1)
            Hr = HStashWalk_InvalidateOne(File, Call.Record, flags & 0x300);
        else
            Hr = HStashWalk_Invalidate(File, Call.Record, (flags & 0x100) == 0);
        return SUCCEEDED(Hr) ? File.Commit() : Hr;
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
        // The hold's time, cut to 32 bits, doubles as the token the caller must show in later
        // calls.
        DWORD NewOwner = (DWORD)Now;
        if (!Call.Present) {
            Hr = Call.File.AddPlaceholder(Call.Key, NewOwner, Now);
        } else {
            // Holds do not nest: even the present owner gets S_FALSE while its hold is fresh, and
            // owner is not written.
            if ((Call.State & HStashHeld) && HoldIsFresh(Call.Time))
                return S_FALSE;
            Hr = Call.File.SetEntryInfo(Call.Key, HStashHeld, NewOwner, Now);
        }
        // Saved before the token is handed out, so a caller never gets a token for a hold that was
        // not committed.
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
        // 0 is the holder written to a freed entry, so as a token it would match entries nobody
        // holds.
        if (key == NULL || owner == 0)
            return E_INVALIDARG;
        EntryCall Call(key);
        HRESULT Hr = Call.Open(Opening::Existing);
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_FALSE || !Call.Present)
            return E_INVALIDARG;
        // Age is not tested: an owner may release a hold that has run out, as long as no other has
        // taken it over.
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
        // An absent entry is an error, not "unlocked"; locked has already been set to 0 by then.
        if (Hr == S_FALSE || !Call.Present)
            return E_INVALIDARG;
        *locked = (Call.State & HStashHeld) ? 1 : 0;
        return S_OK;
    });
}
