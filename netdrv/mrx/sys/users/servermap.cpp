/*
 * Keeps the driver's list of server maps, each owned by one user or, with an empty owner, shared
 * by everyone. Requests add, merge, remove, enumerate and look up maps, and login results are
 * written back into them. PlvGlobalLock guards the list; most public functions take it themselves,
 * while the Locked helpers, the Unlocked copies and ServerMap_FindFolder rely on their caller.
 * Results leave as copies, handles or list positions, not as pointers to nodes, since a node can
 * be freed once the lock is dropped.
 */
#include "servermap.h"

#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "textutil.h"

namespace {

constexpr WCHAR DefaultDomain[] = u"Lumavault";
// The escaped literal is \\PLV@, six characters. Server-call names carry a single leading
// backslash and are compared from UncPrefix + 1 with five, so both counts must change together
// with this text.
constexpr WCHAR UncPrefix[] = u"\\\\PLV@";
constexpr ULONG UNC_PREFIX_CHARS = 6;
constexpr ULONG SRVCALL_PREFIX_CHARS = 5;  // "\PLV@"

// Length is in bytes, so a Length of 8 gives 4 characters. A NULL buffer counts as empty whatever
// its Length says, which lets callers index Buffer up to this count.
ULONG Chars(PCUNICODE_STRING Text)
{
    return Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0;
}

// Works on counted text and needs no terminator. Different counts fail before a character is read,
// so a NULL pointer is harmless with a count of 0 on both sides.
BOOLEAN EqualChars(PCWCH A, ULONG ACount, PCWCH B, ULONG BCount, BOOLEAN CaseInsensitive)
{
    if (ACount != BCount)
        return FALSE;
    for (ULONG I = 0; I < ACount; I++) {
        WCHAR X = A[I];
        WCHAR Y = B[I];
        if (CaseInsensitive) {
            X = RtlUpcaseUnicodeChar(X);
            Y = RtlUpcaseUnicodeChar(Y);
        }
        if (X != Y)
            return FALSE;
    }
    return TRUE;
}

BOOLEAN HasPrefix(PCWCH Text, ULONG Count, PCWSTR Prefix, ULONG PrefixCount)
{
    // The count is tested first because EqualChars reads PrefixCount characters of Text and would
    // run past a shorter one.
    return Count >= PrefixCount && EqualChars(Text, PrefixCount, Prefix, PrefixCount, TRUE);
}

template <ULONG N>
ULONG FieldChars(const WCHAR (&Field)[N])
{
    // Bounded by the array, so a field filled to its last character without a terminator is still
    // measured correctly.
    return (ULONG)wcsnlen(Field, N);
}

template <ULONG N>
BOOLEAN FieldEqual(const WCHAR (&A)[N], const WCHAR (&B)[N], BOOLEAN CaseInsensitive)
{
    return EqualChars(A, FieldChars(A), B, FieldChars(B), CaseInsensitive);
}

template <ULONG N>
BOOLEAN FieldEqualsText(const WCHAR (&Field)[N], PCUNICODE_STRING Text)
{
    return EqualChars(Field, FieldChars(Field), Text->Buffer, Chars(Text), TRUE);
}

template <ULONG N>
void FieldCopy(WCHAR (&To)[N], const WCHAR (&From)[N])
{
    // Copies the whole array and not just the text up to the first zero. The password fields
    // depend on this, because their bytes may contain zeros anywhere.
    RtlCopyMemory(To, From, sizeof(To));
}

template <ULONG N>
void FieldClear(WCHAR (&Field)[N])
{
    RtlZeroMemory(Field, sizeof(Field));
}

// Kept passwords are scrambled bytes, not text: compared whole.
BOOLEAN SamePassword(const PlvServerMap* A, const PlvServerMap* B)
{
    // RtlCompareMemory returns the number of leading bytes that match, so only the full size means
    // equality.
    return RtlCompareMemory(A->Password, B->Password, sizeof A->Password) == sizeof A->Password;
}

// Nodes hold kept passwords: wiped before they go back to the pool.
void FreeNode(PlvServerMapNode* Node)
{
    if (Node != NULL) {
        RtlZeroMemory(Node, sizeof *Node);
        Pool_Free(Node);
    }
}

void FreeNodes(PLIST_ENTRY Head)
{
    while (!IsListEmpty(Head))
        FreeNode(CONTAINING_RECORD(RemoveHeadList(Head), PlvServerMapNode, Link));
}

// An empty Domain stands for the product's default domain.
BOOLEAN DomainEqual(const PlvServerMap* A, const PlvServerMap* B)
{
    // The default is substituted on both sides before comparing. An empty domain therefore equals
    // another empty one and also equals the default spelled out in any case.
    PCWCH DomainA = A->Domain[0] != 0 ? A->Domain : DefaultDomain;
    PCWCH DomainB = B->Domain[0] != 0 ? B->Domain : DefaultDomain;
    ULONG CountA = A->Domain[0] != 0 ? FieldChars(A->Domain) : RTL_NUMBER_OF(DefaultDomain) - 1;
    ULONG CountB = B->Domain[0] != 0 ? FieldChars(B->Domain) : RTL_NUMBER_OF(DefaultDomain) - 1;
    return EqualChars(DomainA, CountA, DomainB, CountB, TRUE);
}

// Every byte of Name must be zero. This is stricter than OwnerChars, which stops at the first
// zero: a key with a zero first byte and data behind it has a text length of 0 but is not
// ownerless.
BOOLEAN OwnerEmpty(const SysuserId* Key)
{
    for (CHAR C : Key->Name) {
        if (C != 0)
            return FALSE;
    }
    return TRUE;
}

// A user's session copy of a map without owner (the copy names him) holds
// the login he typed or that was stored for him: it stays in his copy, or
// the next user of the map would log in with it.
BOOLEAN IsUsersLogin(const PlvServerMap* Stored, const PlvServerMap* Record)
{
    return OwnerEmpty(&Stored->SysuserId) && !OwnerEmpty(&Record->SysuserId);
}

// Name may fill its array without a terminator, so the array size bounds the count.
ULONG OwnerChars(const SysuserId* Key)
{
    ULONG Count = 0;
    while (Count < sizeof(Key->Name) && Key->Name[Count] != 0)
        Count++;
    return Count;
}

// Compares owners as text without regard to case, for callers that have only a name. Lookups that
// hold a complete key use UserKey_Equal instead.
BOOLEAN OwnerTextEqual(const SysuserId* Key, PCSTR Text, ULONG TextCount)
{
    ULONG Count = OwnerChars(Key);
    if (Count != TextCount)
        return FALSE;
    for (ULONG I = 0; I < Count; I++) {
        if (RtlUpperChar(Key->Name[I]) != RtlUpperChar(Text[I]))
            return FALSE;
    }
    return TRUE;
}

ULONG TextChars(PCSTR Text)
{
    ULONG Count = 0;
    while (Text != NULL && Text[Count] != 0)
        Count++;
    return Count;
}

// A stored map without owner stands for every user's records.
BOOLEAN OwnerMatches(const PlvServerMap* Stored, const SysuserId* Key)
{
    return OwnerEmpty(&Stored->SysuserId) || UserKey_Equal(&Stored->SysuserId, Key);
}

BOOLEAN SameMap(const PlvServerMap* Stored, const PlvServerMap* Record)
{
    // The record's owner and server name identify a map. Address, domain and user name are left
    // out, so a record that changes them still finds the map it updates.
    return OwnerMatches(Stored, &Record->SysuserId) && FieldEqual(Stored->ServerName, Record->ServerName, TRUE);
}

// A count or position in a 16-bit answer: at most 0xFFFF, never wrapped.
ULONG Saturated16(ULONG Value) { return Value < 0xFFFF ? Value : 0xFFFF; }

// Machine maps keep their passwords inside the driver: a copy for someone
// who may not change machine-wide state carries none.
void HideMachineSecrets(PlvServerMap* Copy)
{
    if (OwnerEmpty(&Copy->SysuserId)) {
        FieldClear(Copy->Password);
        FieldClear(Copy->WwwAuthPassword);
    }
}

BOOLEAN VisibleTo(const PlvServerMap* Map, PCSTR User, ULONG UserCount)
{
    // An empty user text means no filter and sees every map; a named user sees his own maps and
    // the ownerless ones.
    return UserCount == 0 || OwnerEmpty(&Map->SysuserId) || OwnerTextEqual(&Map->SysuserId, User, UserCount);
}

PlvServerMapNode* NodeOf(PLIST_ENTRY Link)
{
    return CONTAINING_RECORD(Link, PlvServerMapNode, Link);
}

// Node is set in the loop condition, and an empty list, whose head points to itself, runs the body
// zero times. The step reads Link_->Flink after the body, so a body that unlinks or frees the node
// must leave the loop at once.
#define FOR_EACH_MAP(State, Node)                                                                             \
    for (PLIST_ENTRY Link_ = (State)->ServerMaps.Flink;                                                       \
         Link_ != &(State)->ServerMaps && ((Node) = NodeOf(Link_), TRUE); Link_ = Link_->Flink)

// Caller holds PlvGlobalLock. The maps whose owner is Key exactly.
ULONG CountOwnedLocked(PlvDeviceState* State, const SysuserId* Key)
{
    ULONG Count = 0;
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        if (UserKey_Equal(&Node->Map.SysuserId, Key))
            Count++;
    }
    return Count;
}

// Caller holds PlvGlobalLock. The first map that Match takes of Key's own,
// else the first without owner; one without owner is refused (*Refused set)
// to a record with an owner when Machine is FALSE, so that only the system
// account or an elevated caller changes what serves every user.
template <typename MatchFn>
PlvServerMapNode* PickLocked(PlvDeviceState* State, const SysuserId* Key, BOOLEAN Machine, PBOOLEAN Refused,
                             PLONG Position, MatchFn Match)
{
    // Callers must preset *Refused to FALSE, since it is written only on refusal. *Position
    // likewise keeps its old value when nothing is found.
    BOOLEAN KeyEmpty = OwnerEmpty(Key);
    PlvServerMapNode* Shared = NULL;
    LONG SharedAt = -1;
    LONG Index = 0;
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        // Counts every map passed, matching or not, so the position is the place in the whole
        // list. With a shared map of the server at 0 and the user's own at 1, the search passes
        // over the first and answers 1.
        LONG At = Index++;
        if (!Match(&Node->Map))
            continue;
        if (UserKey_Equal(&Node->Map.SysuserId, Key)) {
            if (Position != NULL)
                *Position = At;
            return Node;
        }
        // Only remembered, not returned: an own map may still follow later in the list and has to
        // win.
        if (Shared == NULL && OwnerEmpty(&Node->Map.SysuserId)) {
            Shared = Node;
            SharedAt = At;
        }
    }
    // Reached only when the owner has no matching map of his own. Refusal is kept apart from not
    // found, because a caller that saw just NULL would go on to add a second map.
    if (Shared != NULL && !KeyEmpty && !Machine) {
        if (Refused != NULL)
            *Refused = TRUE;
        return NULL;
    }
    if (Shared != NULL && Position != NULL)
        *Position = SharedAt;
    return Shared;
}

// Flink is NULL while the list head is still zeroed and has not been initialised. An initialised
// empty list points to itself and passes.
BOOLEAN ListReady(PlvDeviceState* State)
{
    return State != NULL && State->ServerMaps.Flink != NULL;
}

// Each bit names a field to keep, not one to copy. With 0x1 and 0x2 set, everything handled here
// is taken from the record except the two passwords. Owner, server name, handle, drive letter and
// versions are never touched.
void SelectiveCopy(PlvServerMap* Stored, const PlvServerMap* Record, ULONG Flags)
{
    if (!(Flags & 0x10))
        FieldCopy(Stored->ServerAddress, Record->ServerAddress);
    if (!(Flags & 0x20))
        FieldCopy(Stored->ProxyAddress, Record->ProxyAddress);
    if (!(Flags & 0x40))
        FieldCopy(Stored->Domain, Record->Domain);
    if (!(Flags & 0x80))
        FieldCopy(Stored->UserName, Record->UserName);
    if (!(Flags & 0x1))
        FieldCopy(Stored->Password, Record->Password);
    if (!(Flags & 0x100)) {
        FieldCopy(Stored->WwwAuthRealm, Record->WwwAuthRealm);
        FieldCopy(Stored->WwwAuthDomain, Record->WwwAuthDomain);
    }
    if (!(Flags & 0x200))
        FieldCopy(Stored->WwwAuthUserName, Record->WwwAuthUserName);
    if (!(Flags & 0x2))
        FieldCopy(Stored->WwwAuthPassword, Record->WwwAuthPassword);
    if (!(Flags & 0x400))
        Stored->StateFlags = Record->StateFlags;
    if (!(Flags & 0x800))
        Stored->AccessFlags = Record->AccessFlags;
    if (!(Flags & 0x8))
        Stored->SpecialCollectionId = Record->SpecialCollectionId;
    // Applies only when 0x400 kept the stored state flags; otherwise the record's flags have just
    // replaced them and decide alone. The logon failure is lifted only if a password was copied as
    // well, since without a new one the failure still stands.
    if ((Flags & SERVERMAP_UPDATE_END_EXPIRED) && (Flags & 0x400)) {
        Stored->StateFlags &= ~SERVERMAP_STATE_SESSION_EXPIRED;
        if (!(Flags & 0x1))
            Stored->StateFlags &= ~SERVERMAP_STATE_LOGON_FAILURE;
    }
}

// Combines a map supplied from outside with the stored one, keeping what the driver itself has
// learned. The differences between the two are worked out first, because they decide what happens
// to the passwords and the proxy.
void Merge(PlvServerMap* Stored, const PlvServerMap* Record)
{
    // The XOR leaves the proxy bit set only when the two sides disagree on it. It must be computed
    // before the access flags and the address are overwritten below.
    BOOLEAN ProxyChanged = ((Record->AccessFlags ^ Stored->AccessFlags) & SERVERMAP_ACCESS_HTTP_PROXY) != 0 ||
                           !FieldEqual(Record->ProxyAddress, Stored->ProxyAddress, TRUE);
    // Each side contributes only its own bits: the driver's from the stored map, the user's from
    // the record. A record therefore cannot set or clear a bit that only the driver mask covers.
    ULONG Access = (Stored->AccessFlags & SERVERMAP_ACCESS_DRIVER) | (Record->AccessFlags & SERVERMAP_ACCESS_FROM_USER);
    // A proxy change that the network-state code has not taken over yet
    // stays pending through later merges.
    ULONG NewState = (Stored->StateFlags & (SERVERMAP_STATE_OUTCOMES | SERVERMAP_STATE_PROXY_CHANGED)) |
                     (Record->StateFlags & SERVERMAP_STATE_KEEP) | (ProxyChanged ? SERVERMAP_STATE_PROXY_CHANGED : 0);
    // Zero means that the record brings no handle, so the stored one stays valid for those who
    // already hold it.
    if (Record->Handle != 0)
        Stored->Handle = Record->Handle;
    if (Record->SpecialCollectionId != 0)
        Stored->SpecialCollectionId = Record->SpecialCollectionId;
    // A login by token has no use for a stored password, so it is cleared and the record's time is
    // taken along.
    if (NewState & SERVERMAP_STATE_TOKEN) {
        Stored->StateTime = Record->StateTime;
        FieldClear(Stored->Password);
    } else if (!FieldEqual(Record->ServerAddress, Stored->ServerAddress, TRUE)) {
        // A stored password never follows the map to another server: the
        // record brings its own or none.
        FieldCopy(Stored->Password, Record->Password);
        FieldCopy(Stored->WwwAuthPassword, Record->WwwAuthPassword);
    } else {
        // On the same server, a changed user name takes the record's password even when it is
        // empty, because the old one belonged to another login. With the same user name, an empty
        // password in the record means that none was supplied and the stored one stays.
        if (!FieldEqual(Record->UserName, Stored->UserName, FALSE) ||
            (ServerMap_HasPassword(Record) && !SamePassword(Record, Stored)))
            FieldCopy(Stored->Password, Record->Password);
        // The second set of credentials follows the same rule on its own, so changing one login
        // leaves the other's password in place.
        if (!FieldEqual(Record->WwwAuthUserName, Stored->WwwAuthUserName, FALSE) ||
            (Record->WwwAuthPassword[0] != 0 && !FieldEqual(Record->WwwAuthPassword, Stored->WwwAuthPassword, FALSE)))
            FieldCopy(Stored->WwwAuthPassword, Record->WwwAuthPassword);
    }
    if (ProxyChanged)
        FieldCopy(Stored->ProxyAddress, Record->ProxyAddress);
    // These copies must come after the password decisions above, which compare the stored address
    // and user names with the record's. Done earlier, every comparison would find them equal and
    // an old password would stay with a new server or user.
    FieldCopy(Stored->ServerAddress, Record->ServerAddress);
    FieldCopy(Stored->Domain, Record->Domain);
    FieldCopy(Stored->UserName, Record->UserName);
    FieldCopy(Stored->WwwAuthRealm, Record->WwwAuthRealm);
    FieldCopy(Stored->WwwAuthDomain, Record->WwwAuthDomain);
    FieldCopy(Stored->WwwAuthUserName, Record->WwwAuthUserName);
    Stored->AccessFlags = Access;
    Stored->StateFlags = NewState;
}

// Caller holds PlvGlobalLock. The record owner's own map of the server
// before a machine map of it (see PickLocked).
PlvServerMapNode* FindSameLocked(PlvDeviceState* State, const PlvServerMap* Record, PLONG Position,
                                 BOOLEAN Machine = TRUE, PBOOLEAN Refused = NULL)
{
    return PickLocked(State, &Record->SysuserId, Machine, Refused, Position, [Record](const PlvServerMap* Stored) {
        return SameMap(Stored, Record);
    });
}

// Caller holds PlvGlobalLock.
LONG UpdateLocked(PlvDeviceState* State, const PlvServerMap* Record, ULONG Flags, BOOLEAN Machine = TRUE,
                  PBOOLEAN Refused = NULL)
{
    // Stays -1 both when no map matches and when the match was refused; only *Refused tells the
    // two apart.
    LONG Position = -1;
    PlvServerMapNode* Node = FindSameLocked(State, Record, &Position, Machine, Refused);
    if (Node == NULL)
        return -1;
    PlvServerMap* Stored = &Node->Map;
    // The modes exclude each other and the first one in this order wins: with both the selective
    // and the merge bit set, only SelectiveCopy runs. With none of the mode bits the whole record
    // replaces the map.
    if (Flags & SERVERMAP_UPDATE_SELECTIVE) {
        SelectiveCopy(Stored, Record, Flags);
    } else if (Flags & SERVERMAP_UPDATE_MERGE) {
        Merge(Stored, Record);
    } else if (Flags & SERVERMAP_UPDATE_TLS) {
        Stored->TlsVersion = Record->TlsVersion;
    } else if (Flags & SERVERMAP_UPDATE_STATE) {
        Stored->StateFlags = Record->StateFlags;
        // Tests the flags just stored. A letter is taken only from a record that reports a
        // connection, and a zero letter never erases a known one.
        if ((Stored->StateFlags & SERVERMAP_STATE_CONNECTED) && Record->DriveLetter != 0)
            Stored->DriveLetter = Record->DriveLetter;
    } else if (Flags & SERVERMAP_UPDATE_ACCESS) {
        Stored->AccessFlags = Record->AccessFlags;
    } else {
        // A whole record never gives the map another owner: a session's
        // copy of a machine map names its user, and the map stays everyone's.
        PlvServerMap Kept = *Stored;
        *Stored = *Record;
        // The drive letter is put back along with the owner, so a whole-record update cannot move
        // the map to another letter.
        Stored->DriveLetter = Kept.DriveLetter;
        Stored->SysuserId = Kept.SysuserId;
        // Address, flags and the other fields still come from the user's copy; only the login
        // fields return to what the shared map held before.
        if (IsUsersLogin(&Kept, Record)) {
            FieldCopy(Stored->Domain, Kept.Domain);
            FieldCopy(Stored->UserName, Kept.UserName);
            FieldCopy(Stored->Password, Kept.Password);
            FieldCopy(Stored->WwwAuthRealm, Kept.WwwAuthRealm);
            FieldCopy(Stored->WwwAuthDomain, Kept.WwwAuthDomain);
            FieldCopy(Stored->WwwAuthUserName, Kept.WwwAuthUserName);
            FieldCopy(Stored->WwwAuthPassword, Kept.WwwAuthPassword);
        }
        RtlZeroMemory(&Kept, sizeof Kept);
    }
    return Position;
}

}  // namespace

NTSTATUS ServerMap_Add(PlvDeviceState* State, BOOLEAN Update, const PlvServerMap* Record, ULONG Flags, PULONG Result)
{
    return ServerMap_AddForCaller(State, Update, Record, Flags, TRUE, Result);
}

// Updates the matching map when Update is set and otherwise appends a new one. MachineMaps says
// whether a record with an owner may change a shared map. Without that right the call ends with
// access denied and adds nothing.
NTSTATUS ServerMap_AddForCaller(PlvDeviceState* State, BOOLEAN Update, const PlvServerMap* Record, ULONG Flags,
                                BOOLEAN MachineMaps, PULONG Result)
{
    if (State == NULL || Record == NULL || Result == NULL)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN NoAdd = (Flags & SERVERMAP_UPDATE_NO_ADD) != 0;
    PlvServerMapNode* New = NULL;
    if (!NoAdd) {
        // Allocated before the lock is taken, so the mutex is not held across the allocation. A
        // failure counts only if the map turns out to be new; updating an existing map still
        // succeeds.
        New = static_cast<PlvServerMapNode*>(Pool_Alloc(sizeof(PlvServerMapNode), PLV_TAG_MISC));
        if (New != NULL) {
            New->Map = *Record;
            // These two flags strip passwords from a newly added map only. An update works from
            // Record itself and follows its own mode.
            if (Flags & SERVERMAP_ADD_NO_PASSWORD)
                FieldClear(New->Map.Password);
            if (Flags & SERVERMAP_ADD_NO_WWW_PASSWORD)
                FieldClear(New->Map.WwwAuthPassword);
        }
    }
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Refused = FALSE;
    LONG Position = Update ? UpdateLocked(State, Record, Flags, MachineMaps, &Refused) : -1;
    if (Refused) {
        Status = STATUS_ACCESS_DENIED;
    } else if (Position < 0 && !NoAdd) {
        if (New == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        } else if (CountOwnedLocked(State, &Record->SysuserId) >= SERVERMAP_MAX_PER_OWNER) {
            Status = STATUS_QUOTA_EXCEEDED;
        } else {
            InsertTailList(&State->ServerMaps, &New->Link);
            Position = (LONG)List_Count(&State->ServerMaps) - 1;
            // The list owns the node from here on; clearing the pointer keeps the FreeNode below
            // from freeing it.
            New = NULL;
        }
    }
    // The count goes in the high half and the position in the low half: a third map appended to
    // two gives 0x00030002. If nothing matched and adding was forbidden, the call still succeeds,
    // with 0xFFFF as the position.
    if (NT_SUCCESS(Status))
        *Result = Saturated16(List_Count(&State->ServerMaps)) << 16 | (Position < 0 ? 0xFFFF : Saturated16((ULONG)Position));
    ExReleaseFastMutex(&State->PlvGlobalLock);
    FreeNode(New);
    return Status;
}

// Never adds a map. It runs with machine rights, so a user's record may reach a shared map;
// callers acting for an unprivileged user need ServerMap_AddForCaller.
LONG ServerMap_Update(PlvDeviceState* State, const PlvServerMap* Record, ULONG Flags)
{
    if (!ListReady(State) || Record == NULL)
        return -1;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Position = UpdateLocked(State, Record, Flags);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Position;
}

namespace {

// Caller holds PlvGlobalLock. A protected map stays; another is unlinked
// for the caller to free.
NTSTATUS UnlinkUnprotected(PlvServerMapNode* Node, ULONG Index, PlvServerMapNode** Removed, PULONG Position)
{
    // Tested before the unlink, so a refusal leaves the list and the caller's outputs unchanged.
    if (Node->Map.AccessFlags & SERVERMAP_ACCESS_PROTECTED)
        return STATUS_ACCESS_DENIED;
    RemoveEntryList(&Node->Link);
    *Removed = Node;
    if (Position != NULL)
        *Position = Index;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ServerMap_Remove(PlvDeviceState* State, const PlvServerMap* Record, PULONG Position)
{
    return ServerMap_RemoveForCaller(State, Record, TRUE, Position);
}

NTSTATUS ServerMap_RemoveForCaller(PlvDeviceState* State, const PlvServerMap* Record, BOOLEAN MachineMaps,
                                   PULONG Position)
{
    if (Position != NULL)
        *Position = 0xFFFF;
    if (!ListReady(State) || Record == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    PlvServerMapNode* Removed = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Handles are user mode's numbers per user: only the owner's maps (or
    // maps without owner) can be meant.
    BOOLEAN Refused = FALSE;
    LONG Index = -1;
    // Matches by a non-zero handle, or by server, domain and user name together. The zero test
    // matters: without it a record lacking a handle would match any candidate whose handle is also
    // 0.
    PlvServerMapNode* Node =
        PickLocked(State, &Record->SysuserId, MachineMaps, &Refused, &Index, [Record](const PlvServerMap* Stored) {
            return (Record->Handle != 0 && Stored->Handle == Record->Handle) ||
                   (FieldEqual(Stored->ServerName, Record->ServerName, TRUE) && DomainEqual(Stored, Record) &&
                    FieldEqual(Stored->UserName, Record->UserName, TRUE));
        });
    if (Refused) {
        Status = STATUS_ACCESS_DENIED;
    } else if (Node != NULL) {
        Status = UnlinkUnprotected(Node, (ULONG)Index, &Removed, Position);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Wiped and freed after the lock is dropped. Removed is still NULL when nothing was unlinked,
    // which FreeNode accepts.
    FreeNode(Removed);
    return Status;
}

// Removes the first map in list order that fits. Domain and Owner narrow the search only when
// given, so without Owner any user's map can be the one. Copy receives the complete map, passwords
// included, and the caller must wipe it.
NTSTATUS ServerMap_RemoveByName(PlvDeviceState* State, PCUNICODE_STRING Name, PCUNICODE_STRING Domain,
                                const SysuserId* Owner, PlvServerMap* Copy, PULONG Position)
{
    if (Position != NULL)
        *Position = 0xFFFF;
    if (!ListReady(State) || Name == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Server = *Name;
    // Without a domain, a name longer than the prefix is read as a UNC name and must parse as one.
    // With a domain, or when shorter, it is taken as the bare server name.
    if (Domain == NULL && Chars(Name) > UNC_PREFIX_CHARS && !ServerMap_ParseUnc(Name, &Server))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    PlvServerMapNode* Removed = NULL;
    ULONG Index = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        BOOLEAN Match = FieldEqualsText(Node->Map.ServerName, &Server);
        if (Match && Domain != NULL)
            Match = FieldEqualsText(Node->Map.Domain, Domain);
        if (Match && Owner != NULL)
            Match = UserKey_Equal(&Node->Map.SysuserId, Owner);
        if (Match) {
            // The search ends here even if the map is protected: the result is then access denied,
            // and a later match is not tried.
            Status = UnlinkUnprotected(Node, Index, &Removed, Position);
            break;
        }
        Index++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Removed != NULL) {
        if (Copy != NULL)
            *Copy = Removed->Map;
        FreeNode(Removed);
    }
    return Status;
}

// Takes the maps whose owner is exactly Key and leaves shared ones that he merely used. Finding
// none is reported as an invalid parameter.
NTSTATUS ServerMap_RemoveForUser(PlvDeviceState* State, const SysuserId* Key)
{
    if (!ListReady(State) || Key == NULL)
        return STATUS_INVALID_PARAMETER;
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->ServerMaps.Flink; Link != &State->ServerMaps;) {
        // Must be read before the entry moves: InsertTailList rewrites its Flink, and following
        // that would continue in the Taken list.
        PLIST_ENTRY Next = Link->Flink;
        if (UserKey_Equal(&NodeOf(Link)->Map.SysuserId, Key)) {
            RemoveEntryList(Link);
            InsertTailList(&Taken, Link);
        }
        Link = Next;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = IsListEmpty(&Taken) ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    FreeNodes(&Taken);
    return Status;
}

// The entries are moved to a local head first, so the wiping and freeing works on a list that
// nobody else can reach.
void ServerMap_FreeAll(PlvDeviceState* State)
{
    if (!ListReady(State))
        return;
    LIST_ENTRY Taken;
    PlvDeviceState_TakeList(State, &State->ServerMaps, &Taken);
    FreeNodes(&Taken);
}

// Takes the lock itself. A fast mutex cannot be acquired twice by one thread, so calling this with
// PlvGlobalLock held would deadlock.
ULONG ServerMap_Count(PlvDeviceState* State)
{
    if (!ListReady(State))
        return 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    ULONG Count = List_Count(&State->ServerMaps);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Count;
}

// A NULL or empty User counts all maps; otherwise the shared maps count along with the user's own.
USHORT ServerMap_CountForUser(PlvDeviceState* State, PCSTR User)
{
    if (!ListReady(State))
        return 0;
    ULONG UserCount = TextChars(User);
    ULONG Count = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        if (VisibleTo(&Node->Map, User, UserCount))
            Count++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return (USHORT)Saturated16(Count);
}

// Packs whole PlvServerMap records one behind the other into Buffer, under a single hold of the
// lock so that they show one state of the list. *Bytes is what was written; it is 0 for a missing
// buffer and for one too small for a single record.
void ServerMap_Enumerate(PlvDeviceState* State, ULONG Start, BOOLEAN OnlyOne, PCSTR User, PVOID Buffer, ULONG BufferLength,
                         PULONG Bytes, BOOLEAN MachineSecrets)
{
    ULONG Written = 0;
    if (ListReady(State) && Buffer != NULL) {
        ULONG UserCount = TextChars(User);
        ULONG Index = 0;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvServerMapNode* Node;
        FOR_EACH_MAP(State, Node)
        {
            // Written never exceeds BufferLength, so the unsigned difference cannot wrap. A
            // remainder smaller than one record ends the copy without an error.
            if (BufferLength - Written < sizeof(PlvServerMap))
                break;
            // Start counts list positions, invisible maps included. With maps of users A, B, A and
            // Start 1, user A receives only the third.
            if (Index++ < Start || !VisibleTo(&Node->Map, User, UserCount))
                continue;
            auto* Copy = reinterpret_cast<PlvServerMap*>(static_cast<PUCHAR>(Buffer) + Written);
            RtlCopyMemory(Copy, &Node->Map, sizeof(PlvServerMap));
            // Done on the copy in the buffer, so the stored map keeps its passwords.
            if (!MachineSecrets)
                HideMachineSecrets(Copy);
            Written += sizeof(PlvServerMap);
            if (OnlyOne)
                break;
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
    if (Bytes != NULL)
        *Bytes = Written;
}

// The caller must hold PlvGlobalLock. Takes the first map with this handle whoever owns it; since
// two users may use the same number, callers that know the user should use the ForOwner variant.
NTSTATUS ServerMap_CopyByHandleUnlocked(PlvDeviceState* State, ULONG Handle, PlvServerMap* Copy)
{
    if (!ListReady(State) || Copy == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        if (Node->Map.Handle == Handle) {
            *Copy = Node->Map;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS ServerMap_CopyByHandleForOwnerUnlocked(PlvDeviceState* State, ULONG Handle, const SysuserId* Owner,
                                                PlvServerMap* Copy)
{
    if (!ListReady(State) || Owner == NULL || Copy == NULL)
        return STATUS_INVALID_PARAMETER;
    // Machine is TRUE because copying changes nothing: the user's own map is preferred, and a
    // shared one is returned without a refusal.
    PlvServerMapNode* Node =
        PickLocked(State, Owner, TRUE, NULL, NULL, [Handle](const PlvServerMap* Map) { return Map->Handle == Handle; });
    if (Node == NULL)
        return STATUS_INVALID_PARAMETER;
    *Copy = Node->Map;
    return STATUS_SUCCESS;
}

NTSTATUS ServerMap_CopyByHandle(PlvDeviceState* State, ULONG Handle, PlvServerMap* Copy)
{
    if (!ListReady(State))
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = ServerMap_CopyByHandleUnlocked(State, Handle, Copy);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// For copies taken in full, as ServerMap_CopyByHandle does, before they are handed to someone
// without machine rights.
void ServerMap_HideMachineSecrets(PlvServerMap* Copy)
{
    if (Copy != NULL)
        HideMachineSecrets(Copy);
}

// Looks at the whole array, because scrambled bytes may begin with a zero and a test of the first
// character would miss such a password. A NULL map ends the loop at once and has none.
BOOLEAN ServerMap_HasPassword(const PlvServerMap* Map)
{
    for (ULONG I = 0; Map != NULL && I < RTL_NUMBER_OF(Map->Password); I++)
        if (Map->Password[I] != 0)
            return TRUE;
    return FALSE;
}

// For pool copies such as the one from ServerMap_FindForNetRoot; a copy on the stack must not be
// passed here.
void ServerMap_FreeCopy(PlvServerMap* Copy)
{
    if (Copy != NULL) {
        RtlZeroMemory(Copy, sizeof *Copy);
        Pool_Free(Copy);
    }
}

// A password is deliberately not part of the test: a map with server, address and user name passes
// even when none is stored.
BOOLEAN ServerMap_HasCredentials(const PlvServerMap* Record)
{
    return Record != NULL && Record->ServerName[0] != 0 && Record->ServerAddress[0] != 0 && Record->UserName[0] != 0;
}

namespace {

// Caller holds PlvGlobalLock. Owners compare as texts here.
PlvServerMapNode* FindForLoginLocked(PlvDeviceState* State, const PlvServerMap* Record, BOOLEAN SameDomain)
{
    // A record without owner accepts any user's map of the server. A record that names one needs
    // exactly that name and, unlike PickLocked, does not fall back to a shared map.
    BOOLEAN AnyOwner = OwnerEmpty(&Record->SysuserId);
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        if (!FieldEqual(Node->Map.ServerName, Record->ServerName, TRUE))
            continue;
        if (!AnyOwner && !OwnerTextEqual(&Node->Map.SysuserId, Record->SysuserId.Name, OwnerChars(&Record->SysuserId)))
            continue;
        if (SameDomain && !DomainEqual(&Node->Map, Record))
            continue;
        return Node;
    }
    return NULL;
}

}  // namespace

BOOLEAN ServerMap_FindForLogin(PlvDeviceState* State, const PlvServerMap* Record)
{
    if (!ListReady(State) || Record == NULL)
        return FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The domain is ignored, and the first map found decides: if it lacks credentials the answer
    // is FALSE, even when a later one would have them.
    PlvServerMapNode* Node = FindForLoginLocked(State, Record, FALSE);
    BOOLEAN Result = Node != NULL && ServerMap_HasCredentials(&Node->Map);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

// Record is both the search key and the result. It is overwritten whole, passwords included, when
// a map is found, and left unchanged otherwise.
NTSTATUS ServerMap_CopyForLogin(PlvDeviceState* State, PlvServerMap* Record)
{
    if (!ListReady(State) || Record == NULL)
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node = FindForLoginLocked(State, Record, TRUE);
    if (Node != NULL)
        *Record = Node->Map;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Node != NULL ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Returns a list position, or -1. The name comes from a UNC name, a connection name or the bare
// server name, depending on the flags. The position is only a snapshot, since a later removal
// shifts the maps behind it.
LONG ServerMap_FindIndex(PlvDeviceState* State, const PlvMapSelector* Selector, PlvServerMap* Copy)
{
    if (!ListReady(State) || Selector == NULL)
        return -1;
    ULONG Flags = Selector->LookupFlags;
    UNICODE_STRING Name;
    // Measures up to the terminator, so the selector's name must be terminated. The Ex form
    // reports a name too long for a UNICODE_STRING instead of cutting it.
    if (!NT_SUCCESS(RtlInitUnicodeStringEx(&Name, Selector->Name)))
        return -1;
    UNICODE_STRING Server = Name;
    if (Flags & MAPSELECT_UNC) {
        UNICODE_STRING Rest;
        WCHAR Letter;
        BOOLEAN Parsed = (Flags & MAPSELECT_CONNECTION) ? Connection_ParseLocalName(&Name, &Server, &Rest, &Letter)
                                                         : ServerMap_ParseUnc(&Name, &Server);
        if (!Parsed)
            return -1;
    } else if (!(Flags & (MAPSELECT_SERVER_NAME | MAPSELECT_HANDLE))) {
        return -1;
    }
    // When both a name flag and the handle flag are set, the name decides and the handle is not
    // looked at.
    BOOLEAN ByName = (Flags & (MAPSELECT_UNC | MAPSELECT_SERVER_NAME)) != 0;
    // A non-zero start k passes over the map at position k.
    ULONG First = Selector->StartPosition == 0 ? 0 : (ULONG)Selector->StartPosition + 1;
    LONG Result = -1;
    ULONG Index = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        ULONG Position = Index++;
        // Shared maps qualify along with the user's own, and the first in list order wins; there
        // is no preference for his own map as in PickLocked.
        if (Position < First || !OwnerMatches(&Node->Map, &Selector->SysuserId))
            continue;
        BOOLEAN Match = ByName ? FieldEqualsText(Node->Map.ServerName, &Server) : Node->Map.Handle == Selector->Handle;
        if (Match) {
            Result = (LONG)Position;
            if (Copy != NULL)
                *Copy = Node->Map;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

// Returns the map's handle, or 0 when nothing matches, so a map that has no handle yet looks the
// same as none. Length is in bytes; a negative one means that Name is terminated.
ULONG ServerMap_FindByWideName(PlvDeviceState* State, const SysuserId* Key, PCWSTR Name, LONG Length)
{
    if (!ListReady(State) || Key == NULL || Name == NULL)
        return 0;
    ULONG Count = Length < 0 ? (ULONG)wcslen(Name) : (ULONG)Length / sizeof(WCHAR);
    // A caller may have counted the terminator. For "docs" with a Length of 10 the count starts at
    // 5 and drops to 4; left in, the zero would make the comparison fail.
    while (Count > 0 && Name[Count - 1] == 0)
        Count--;
    if (Count == 0)
        return 0;
    ULONG Handle = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        if (OwnerMatches(&Node->Map, Key) &&
            EqualChars(Node->Map.ServerName, FieldChars(Node->Map.ServerName), Name, Count, TRUE)) {
            Handle = Node->Map.Handle;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Handle;
}

// Takes no lock, so the caller must hold PlvGlobalLock during the walk. Only a map owned by
// exactly Key counts, and the outputs are not written on failure.
BOOLEAN ServerMap_FindFolder(PlvDeviceState* State, PCUNICODE_STRING Name, const SysuserId* Key, PULONG Handle,
                             PlvServerMap* Copy)
{
    if (!ListReady(State) || Name == NULL || Key == NULL)
        return FALSE;
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        if (UserKey_Equal(&Node->Map.SysuserId, Key) && FieldEqualsText(Node->Map.ServerName, Name)) {
            if (Handle != NULL)
                *Handle = Node->Map.Handle;
            if (Copy != NULL)
                *Copy = Node->Map;
            return TRUE;
        }
    }
    return FALSE;
}

// Brings a session's copy, Record, up to date with the stored map and hands over a pending proxy
// change. Success means that such a change was taken. STATUS_RESOURCE_REQUIREMENTS_CHANGED means
// that the flags were refreshed but no change was pending, so it does not mean that the map was
// missing.
NTSTATUS ServerMap_UpdateState(PlvDeviceState* State, PlvServerMap* Record)
{
    if (!ListReady(State) || Record == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node = FindSameLocked(State, Record, NULL);
    if (Node != NULL) {
        PlvServerMap* Stored = &Node->Map;
        Record->AccessFlags = (Record->AccessFlags & ~SERVERMAP_ACCESS_DRIVER_COPIED) |
                              (Stored->AccessFlags & SERVERMAP_ACCESS_DRIVER_COPIED);
        // The stored map decides whether the login uses a token. A copy that learns of it here
        // also loses its password, as the stored map does in Merge.
        if (Stored->StateFlags & SERVERMAP_STATE_TOKEN) {
            if (!(Record->StateFlags & SERVERMAP_STATE_TOKEN)) {
                Record->StateFlags |= SERVERMAP_STATE_TOKEN;
                FieldClear(Record->Password);
            }
        } else {
            Record->StateFlags &= ~SERVERMAP_STATE_TOKEN;
        }
        const ULONG Mirrored = PLV_SERVERMAP_STATE_DISCONNECTED | SERVERMAP_STATE_LOCKED | SERVERMAP_STATE_KEEP;
        // Clearing the mask first copies the zeros too, so a state that ended in the stored map
        // also ends in the copy.
        Record->StateFlags = (Record->StateFlags & ~Mirrored) | (Stored->StateFlags & Mirrored);
        if (!(Stored->StateFlags & SERVERMAP_STATE_PROXY_CHANGED)) {
            Status = STATUS_RESOURCE_REQUIREMENTS_CHANGED;
        } else {
            // Cleared under the same lock that guards the copy below, so one change is handed over
            // once; a second call takes the other branch.
            Stored->StateFlags &= ~SERVERMAP_STATE_PROXY_CHANGED;
            Record->AccessFlags = (Record->AccessFlags & ~SERVERMAP_ACCESS_HTTP_PROXY) |
                                  (Stored->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
            if (Stored->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY)
                FieldCopy(Record->ProxyAddress, Stored->ProxyAddress);
            else
                FieldClear(Record->ProxyAddress);
            Record->StateFlags &= ~SERVERMAP_STATE_PROXY_CHANGED;
            Status = STATUS_SUCCESS;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Returns 1 when the map exists and 0 otherwise, which tells a map with no flags from a missing
// one. *StateFlags is zeroed up front, but *StateTime is written only for a found map and a query
// that includes an outcome bit.
ULONG ServerMap_GetState(PlvDeviceState* State, ULONG Query, PULONG StateFlags, PLONGLONG StateTime,
                         const PlvServerMap* Record)
{
    if (StateFlags != NULL)
        *StateFlags = 0;
    if (!ListReady(State) || Record == NULL)
        return 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node = FindSameLocked(State, Record, NULL);
    if (Node != NULL) {
        if (StateFlags != NULL)
            *StateFlags = Node->Map.StateFlags;
        if ((Query & SERVERMAP_STATE_OUTCOMES) && StateTime != NULL)
            *StateTime = Node->Map.StateTime;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Node != NULL ? 1 : 0;
}

// Records the outcome of a connection or login in the stored map and returns whether there was
// one. Record supplies the key and, after a successful connection, the credentials that worked.
BOOLEAN ServerMap_SetState(PlvDeviceState* State, ULONG Clear, ULONG Set, const PlvServerMap* Record)
{
    if (!ListReady(State) || Record == NULL)
        return FALSE;
    LONGLONG Now = Time_Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node = FindSameLocked(State, Record, NULL);
    if (Node != NULL) {
        PlvServerMap* Stored = &Node->Map;
        // Clear is applied before Set, so a bit in both ends up set: flags 0x5 with Clear 0x6 and
        // Set 0x2 become 0x1 and then 0x3.
        Stored->StateFlags = (Stored->StateFlags & ~Clear) | Set;
        // Credentials are kept only once a connection has proved them. Empty ones in the record
        // are skipped, so they never erase stored ones.
        if ((Set & SERVERMAP_STATE_CONNECTED) && !IsUsersLogin(Stored, Record)) {
            if (Record->UserName[0] != 0 && !FieldEqual(Record->UserName, Stored->UserName, FALSE))
                FieldCopy(Stored->UserName, Record->UserName);
            if (ServerMap_HasPassword(Record) && !SamePassword(Record, Stored))
                FieldCopy(Stored->Password, Record->Password);
            if (Record->WwwAuthRealm[0] != 0 && !FieldEqual(Record->WwwAuthRealm, Stored->WwwAuthRealm, FALSE))
                FieldCopy(Stored->WwwAuthRealm, Record->WwwAuthRealm);
            if (Record->WwwAuthUserName[0] != 0 && !FieldEqual(Record->WwwAuthUserName, Stored->WwwAuthUserName, FALSE))
                FieldCopy(Stored->WwwAuthUserName, Record->WwwAuthUserName);
            if (Record->WwwAuthPassword[0] != 0 && !FieldEqual(Record->WwwAuthPassword, Stored->WwwAuthPassword, FALSE))
                FieldCopy(Stored->WwwAuthPassword, Record->WwwAuthPassword);
        }
        if (Set & (SERVERMAP_STATE_CONNECTED | SERVERMAP_STATE_VERSION)) {
            // The version only rises, so a late report of an older one cannot lower it.
            if (Record->ServerVersion > Stored->ServerVersion)
                Stored->ServerVersion = Record->ServerVersion;
        }
        if (Set & SERVERMAP_STATE_OUTCOMES)
            Stored->StateTime = Now;
        // Both bits must be set in this same call; flags already stored in the map do not count.
        if ((Set & SERVERMAP_STATE_LOGIN_FAILED) && (Set & 0x100000))
            FieldClear(Stored->WwwAuthPassword);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Node != NULL;
}

BOOLEAN SrvCall_IsPlvName(PCWSTR Name, ULONG Length)
{
    ULONG Count = Length / sizeof(WCHAR);
    // The count must exceed the prefix, so "\PLV@" alone is refused while "\PLV@a", 12 bytes or 6
    // characters, passes. The prefix is compared without regard to case.
    return Name != NULL && Count > SRVCALL_PREFIX_CHARS && HasPrefix(Name, Count, UncPrefix + 1, SRVCALL_PREFIX_CHARS);
}

// Rest points into the server call's own name and lives only as long as that does. For "\PLV@docs"
// it is "docs" with a Length of 8. The bare prefix passes with an empty Rest, so callers that need
// a name check SrvCall_IsPlvName first.
BOOLEAN ServerMap_MatchUnc(PMRX_SRV_CALL SrvCall, PUNICODE_STRING Rest)
{
    if (SrvCall == NULL || SrvCall->pSrvCallName == NULL || Rest == NULL)
        return FALSE;
    PCUNICODE_STRING Name = SrvCall->pSrvCallName;
    ULONG Count = Chars(Name);
    if (!HasPrefix(Name->Buffer, Count, UncPrefix + 1, SRVCALL_PREFIX_CHARS))
        return FALSE;
    Rest->Buffer = Name->Buffer + SRVCALL_PREFIX_CHARS;
    Rest->Length = (USHORT)((Count - SRVCALL_PREFIX_CHARS) * sizeof(WCHAR));
    Rest->MaximumLength = Rest->Length;
    return TRUE;
}

// Gives the caller his own pool copy of the map for this server, to be released with
// ServerMap_FreeCopy. *Copy is NULL on every failure.
NTSTATUS ServerMap_FindForNetRoot(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User,
                                  PCUNICODE_STRING Share, PlvServerMap** Copy)
{
    // Login outcomes that keep a map marked unavailable until it connects.
    constexpr ULONG FailureStates = 0x4 | 0x80 | 0x100 | 0x200;
    if (Copy != NULL)
        *Copy = NULL;
    UNICODE_STRING Server;
    // Share may be left out, but one that is given must not be empty. The name check stands before
    // ServerMap_MatchUnc so that a server call without a server name is refused.
    if (!ListReady(State) || Copy == NULL || SrvCall == NULL || SrvCall->pSrvCallName == NULL ||
        !SrvCall_IsPlvName(SrvCall->pSrvCallName->Buffer, SrvCall->pSrvCallName->Length) ||
        (Share != NULL && Chars(Share) == 0) || !ServerMap_MatchUnc(SrvCall, &Server))
        return STATUS_BAD_NETWORK_NAME;
    SysuserId Key;
    RtlZeroMemory(&Key, sizeof Key);
    if (User != NULL)
        Key = *User;
    PlvServerMap* Result = static_cast<PlvServerMap*>(Pool_Alloc(sizeof(PlvServerMap), PLV_TAG_MISC));
    if (Result == NULL)
        return STATUS_NO_MEMORY;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The user's own map of the server before a machine map of it.
    PlvServerMapNode* Node = PickLocked(State, &Key, TRUE, NULL, NULL, [&Server](const PlvServerMap* Map) {
        return FieldEqualsText(Map->ServerName, &Server);
    });
    if (Node != NULL) {
        PlvServerMap* Map = &Node->Map;
        // The unavailable mark is lifted in the stored map itself, so later lookups see it too. It
        // goes if the map is connected or has no failed login on record; with 0x80 set and no
        // connection it stays.
        if ((Map->StateFlags & PLV_SERVERMAP_STATE_DISCONNECTED) &&
            ((Map->StateFlags & SERVERMAP_STATE_CONNECTED) || (Map->StateFlags & FailureStates) == 0))
            Map->StateFlags &= ~PLV_SERVERMAP_STATE_DISCONNECTED;
        RtlCopyMemory(Result, Map, sizeof(PlvServerMap));
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!NT_SUCCESS(Status)) {
        ServerMap_FreeCopy(Result);
        return Status;
    }
    // Only the copy gets the user's key; the node in the list stays ownerless. This is the
    // difference by which IsUsersLogin later recognises a user's login on a shared map.
    if (OwnerEmpty(&Result->SysuserId))
        Result->SysuserId = Key;
    *Copy = Result;
    return Status;
}

// Server points into Name's buffer, without a terminator of its own. For "\\PLV@docs\dir", 14
// characters, the backslash at index 10 ends it, leaving 4 characters and a Length of 8.
BOOLEAN ServerMap_ParseUnc(PCUNICODE_STRING Name, PUNICODE_STRING Server)
{
    if (Name == NULL || Server == NULL)
        return FALSE;
    ULONG Count = Chars(Name);
    if (!HasPrefix(Name->Buffer, Count, UncPrefix, UNC_PREFIX_CHARS))
        return FALSE;
    ULONG End = Count;
    // Runs from the end and stops at the prefix, so the prefix's own backslashes are not found.
    // Without a later backslash the server name extends to the end.
    for (ULONG I = Count; I > UNC_PREFIX_CHARS; I--) {
        if (Name->Buffer[I - 1] == '\\') {
            End = I - 1;
            break;
        }
    }
    Server->Buffer = Name->Buffer + UNC_PREFIX_CHARS;
    Server->Length = (USHORT)((End - UNC_PREFIX_CHARS) * sizeof(WCHAR));
    Server->MaximumLength = Server->Length;
    return TRUE;
}

// Splits at the first '@' and the next backslash, whatever stands before them. In "\\PLV@docs\dir"
// the '@' is at 5 and the backslash at 10, so MapName is "docs" and Rest is "dir". Both point into
// Name, and each output may be NULL.
BOOLEAN Connection_ParseLocalName(PCUNICODE_STRING Name, PUNICODE_STRING MapName, PUNICODE_STRING Rest, PWCHAR Letter)
{
    if (Name == NULL)
        return FALSE;
    ULONG Count = Chars(Name);
    ULONG At = 0;
    while (At < Count && Name->Buffer[At] != '@')
        At++;
    if (At == Count)
        return FALSE;
    ULONG End = At + 1;
    while (End < Count && Name->Buffer[End] != '\\')
        End++;
    if (MapName != NULL) {
        MapName->Buffer = Name->Buffer + At + 1;
        MapName->Length = MapName->MaximumLength = (USHORT)((End - At - 1) * sizeof(WCHAR));
    }
    if (Rest != NULL) {
        // Skips the backslash, which belongs to neither part. Without one, Rest starts at the end
        // of the name and is empty.
        ULONG RestStart = End < Count ? End + 1 : Count;
        Rest->Buffer = Name->Buffer + RestStart;
        Rest->Length = Rest->MaximumLength = (USHORT)((Count - RestStart) * sizeof(WCHAR));
    }
    if (Letter != NULL)
        *Letter = UniStr_DriveLetterOf(Name);
    return TRUE;
}

LONG Connection_Find(PlvDeviceState* State, PCUNICODE_STRING ConnectionName, const SysuserId* Key, PlvConnectionInfo* Info)
{
    UNICODE_STRING MapName;
    UNICODE_STRING Rest;
    WCHAR Letter;
    if (!ListReady(State) || !Connection_ParseLocalName(ConnectionName, &MapName, &Rest, &Letter))
        return -1;
    LONG Result = -1;
    LONG Index = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvServerMapNode* Node;
    FOR_EACH_MAP(State, Node)
    {
        // A map owned by Key matches whatever its drive letter is. Any other map must have the
        // letter from the name, unless the name gave none (Letter 0).
        if (FieldEqualsText(Node->Map.ServerName, &MapName) &&
            ((Key != NULL && UserKey_Equal(&Node->Map.SysuserId, Key)) || Letter == 0 || Node->Map.DriveLetter == Letter)) {
            Result = Index;
            if (Info != NULL) {
                // This is the letter from the connection name, which can differ from the one
                // stored in the map.
                Info->DriveLetter = Letter;
                Info->Handle = Node->Map.Handle;
                Info->StateFlags = Node->Map.StateFlags;
                Info->AccessFlags = Node->Map.AccessFlags;
                // The offset is in characters but NameLength is in bytes: "\\PLV@docs\dir" gives 6
                // and 8.
                Info->NameOffset = (ULONG)(MapName.Buffer - ConnectionName->Buffer);
                Info->NameLength = MapName.Length;
            }
            break;
        }
        Index++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

// Returns the table's byte as it stands. Only the capitals D to Z are accepted, and this also
// bounds the index: 'D' reads entry 3 and 'Z' entry 25.
UCHAR DriveLetter_IsValid(PlvDeviceState* State, WCHAR Letter)
{
    if (State == NULL || Letter < 'D' || Letter > 'Z')
        return 0;
    // A reader of one byte: the lock is only tried, and the byte read anyway.
    BOOLEAN Locked = ExTryToAcquireFastMutex(&State->PlvGlobalLock);
    UCHAR Value = State->DriveTable[Letter - 'A'];
    if (Locked)
        ExReleaseFastMutex(&State->PlvGlobalLock);
    return Value;
}

// Merges the caller's map into the list, or adds it when the user has none for that server. The
// input must be exactly one PlvServerMap, and the permission checks and the update both use the
// copy made here.
NTSTATUS PlvIoctl_AddMap(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                         ULONG OutLength, PULONG Information)
{
    if (Information != NULL)
        *Information = 0;
    if (Caller == NULL || In == NULL || InLength != sizeof(PlvServerMap) || (Out == NULL && OutLength != 0))
        return STATUS_INVALID_PARAMETER;
    PlvServerMap Record;
    RtlCopyMemory(&Record, In, sizeof(Record));
    // A map without owner serves every user: it is machine-wide state.
    BOOLEAN Machine = PlvCaller_MayChangeMachine(Caller);
    // Two different rights are asked for: an ownerless map needs the right to change machine
    // state, one with an owner the right to act for that user.
    if (OwnerEmpty(&Record.SysuserId) ? !Machine : !PlvCaller_MayActFor(State, Caller, &Record.SysuserId))
        return STATUS_ACCESS_DENIED;
    ULONG Result = 0;
    // Machine is passed on because the check above saw only the record's owner. A user's record
    // can still match a shared map in the list, and that is refused there.
    NTSTATUS Status = ServerMap_AddForCaller(State, TRUE, &Record, SERVERMAP_UPDATE_MERGE, Machine, &Result);
    // The packed count and position are optional. With less than four bytes of output the map is
    // still added, and the call succeeds with *Information at 0.
    if (NT_SUCCESS(Status) && OutLength >= sizeof(ULONG)) {
        RtlCopyMemory(Out, &Result, sizeof(Result));
        if (Information != NULL)
            *Information = sizeof(Result);
    }
    return Status;
}

// Answers with the list position as two bytes. The selector ends in a name of variable length, so
// the input may be longer than the structure.
NTSTATUS PlvIoctl_FindMap(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                          ULONG OutLength, PULONG Information)
{
    if (Information != NULL)
        *Information = 0;
    if (Caller == NULL || In == NULL || InLength < sizeof(PlvMapSelector) || Out == NULL || OutLength < sizeof(USHORT) ||
        InLength > MAXULONG - sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    // A zeroed copy rounded up to whole characters and one character longer
    // ends the name inside the copy whatever length the caller sent.
    ULONG CopyLength = ((InLength + 1) & ~1u) + sizeof(WCHAR);
    PlvMapSelector* Selector = static_cast<PlvMapSelector*>(Pool_Alloc(CopyLength, PLV_TAG_MISC));
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Selector, In, InLength);
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    // Checked on the copied selector, whose owner is the same one that the search then uses. A
    // failed check and a missing map give different statuses.
    if (PlvCaller_MayActFor(State, Caller, &Selector->SysuserId)) {
        LONG Position = ServerMap_FindIndex(State, Selector, NULL);
        if (Position < 0) {
            Status = STATUS_BAD_NETWORK_NAME;
        } else {
            USHORT Index = (USHORT)Position;
            RtlCopyMemory(Out, &Index, sizeof(Index));
            if (Information != NULL)
                *Information = sizeof(Index);
            Status = STATUS_SUCCESS;
        }
    }
    Pool_Free(Selector);
    return Status;
}
