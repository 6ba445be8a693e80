/*
 * Keeps login texts and credentials as variable-length records in one list of the device state,
 * and marks drive letters and state flags on server maps. Names given as wide strings become UTF-8
 * before PlvGlobalLock is taken, because the slots hold UTF-8; records are then searched, changed
 * or unlinked under the lock. New records go to the list's head, so a search meets the newest
 * first. Readers get flags or a pool copy made under the lock, since another thread may free or
 * rebuild a record as soon as the lock is released.
 */
#include "driveconn.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "textutil.h"

namespace {

constexpr ULONG CONNECTION_ACCESS_MASK = SERVERMAP_ACCESS_FROM_USER;

// A NULL Flink means the list head was never initialised. The Connection_ routines test this
// before they take the lock, as a walk would otherwise start from a NULL link.
BOOLEAN ListReady(PlvDeviceState* State)
{
    return State != NULL && State->DriveConnections.Flink != NULL;
}

// The key is tested byte by byte and not as a string: a zero first byte alone does not make an
// owner empty.
BOOLEAN OwnerEmpty(const SysuserId* Key)
{
    for (CHAR C : Key->Name) {
        if (C != 0)
            return FALSE;
    }
    return TRUE;
}

PlvConnectionRecord* RecordOf(PLIST_ENTRY Link)
{
    return CONTAINING_RECORD(Link, PlvConnectionRecord, Link);
}

// Folds a to z only. The bytes of multi-byte UTF-8 characters pass unchanged, so 'é' and 'É' stay
// different when slots are compared.
CHAR AsciiUpper(CHAR C)
{
    return C >= 'a' && C <= 'z' ? (CHAR)(C - 'a' + 'A') : C;
}

// Slot 0 against a UTF-8 name: equal lengths, ASCII case folded.
BOOLEAN SlotEquals(const PlvConnectionCopy* Body, ULONG Slot, PCANSI_STRING Name)
{
    if (Name == NULL || Body->Lengths[Slot] != Name->Length)
        return FALSE;
    // The equal lengths tested above bound both reads, so neither text has to end in a NUL here.
    PCSTR Text = Body->Texts + Body->Offsets[Slot];
    for (ULONG I = 0; I < Name->Length; I++) {
        if (AsciiUpper(Text[I]) != AsciiUpper(Name->Buffer[I]))
            return FALSE;
    }
    return TRUE;
}

// A fixed-width map field as UTF-8: slot texts are UTF-8, so names are
// compared in that form (an ANSI form of the map name would miss every name
// outside ASCII).
template <ULONG N>
BOOLEAN FieldToUtf8(AString* Text, const WCHAR (&Field)[N])
{
    AString_Init(Text);
    // wcsnlen stops at N, so a field filled to its last character without a NUL is converted whole
    // and not read past its end.
    return AString_AssignWideUtf8(Text, Field, (LONG)wcsnlen(Field, N));
}

BOOLEAN WideToUtf8(AString* Text, PCWSTR Wide)
{
    AString_Init(Text);
    // A NULL source is converted as an empty text, which lets callers of Connection_Add leave out
    // a domain or password.
    return AString_AssignWideUtf8(Text, Wide != NULL ? Wide : u"", -1);
}

BOOLEAN UniStrToUtf8(AString* Text, PCUNICODE_STRING Wide)
{
    AString_Init(Text);
    return AString_AssignUniStrUtf8(Text, Wide);
}

// Count must cover only strings that went through AString_Init; entries that the conversions never
// reached hold no valid buffer pointer.
void FreeTexts(AString* Texts, ULONG Count)
{
    for (ULONG I = 0; I < Count; I++)
        AString_Free(&Texts[I]);
}

// Caller holds PlvGlobalLock. Server is the map's server name in UTF-8: a
// map without handle (0) is told from its owner's other such maps by its
// server, so that one server's saved login is never taken for another's.
PlvConnectionRecord* FindForMapLocked(PlvDeviceState* State, const PlvServerMap* Map, PCANSI_STRING Server)
{
    for (PLIST_ENTRY Link = State->DriveConnections.Flink; Link != &State->DriveConnections; Link = Link->Flink) {
        PlvConnectionRecord* Record = RecordOf(Link);
        // A nonzero handle and a fitting owner are enough; the server name is compared only for
        // handle 0. A map with handle 5 finds its record whatever name the slot holds.
        if (ServerMap_KeyCompare(&Record->Body.Owner, Record->Body.Handle, Map) &&
            (Map->Handle != 0 || SlotEquals(&Record->Body, ConnSlot_ServerName, Server)))
            return Record;
    }
    return NULL;
}

PlvConnectionCopy* CopyOf(const PlvConnectionRecord* Record)
{
    // The size comes from RecordSize because sizeof would cover only one byte of Texts. Offsets
    // count from Texts, so they hold in the copy as they do in the record. Gives NULL when the
    // block can't be allocated.
    ULONG Size = Record->RecordSize - offsetof(PlvConnectionRecord, Body);
    return static_cast<PlvConnectionCopy*>(Pool_Duplicate(&Record->Body, Size, PLV_TAG_MISC));
}

void FreeList(PLIST_ENTRY Head)
{
    // The link lies inside the record, so each record is unlinked before its block is freed. No
    // lock is taken here: Head must be a list that no other thread can reach.
    while (!IsListEmpty(Head))
        Pool_Free(RecordOf(RemoveHeadList(Head)));
}

}  // namespace

BOOLEAN ServerMap_KeyCompare(const SysuserId* Owner, ULONG Handle, const PlvServerMap* Map)
{
    return Owner != NULL && Map != NULL && (OwnerEmpty(Owner) || UserKey_Equal(Owner, &Map->SysuserId)) &&
           Handle == Map->Handle;
}

PlvConnectionRecord* Connection_New(const SysuserId* Owner, ULONG Handle, ULONG Flags, ULONG Access,
                                    const PCSTR Texts[ConnSlot_Count], const USHORT Lengths[ConnSlot_Count])
{
    ULONG Area = 0;
    // Each text takes its length plus one byte for a NUL. With a server name of 3 bytes and five
    // empty texts, Area is 4 + 5 = 9, the offsets are 0, 4, 5, 6, 7, 8 and the closing Offsets
    // entry is 9. The sum can't overflow: six USHORT lengths give at most 6 * 65536 bytes.
    for (ULONG Slot = 0; Slot < ConnSlot_Count; Slot++)
        Area += (ULONG)Lengths[Slot] + 1;
    ULONG Size = CONNECTION_HEADER + Area;
    PlvConnectionRecord* Record = static_cast<PlvConnectionRecord*>(Pool_Alloc(Size, PLV_TAG_MISC));
    if (Record == NULL)
        return NULL;
    // CopyOf and Connection_ClearForMap work out the size of the text area from this value, so it
    // has to be the whole allocation, header included.
    Record->RecordSize = Size;
    if (Owner != NULL)
        Record->Body.Owner = *Owner;
    Record->Body.Handle = Handle;
    Record->Body.Flags = Flags;
    Record->Body.Access = Access;
    ULONG Offset = 0;
    for (ULONG Slot = 0; Slot < ConnSlot_Count; Slot++) {
        Record->Body.Lengths[Slot] = Lengths[Slot];
        Record->Body.Offsets[Slot] = Offset;
        // A NULL text is accepted only together with length 0, for which the copy is skipped.
        if (Lengths[Slot] != 0)
            RtlCopyMemory(Record->Body.Texts + Offset, Texts[Slot], Lengths[Slot]);
        Offset += (ULONG)Lengths[Slot] + 1;
    }
    Record->Body.Offsets[ConnSlot_Count] = Offset;
    return Record;
}

// The texts are converted and the record is completely built before the lock is taken, so the
// mutex is held for the insertion alone. No older record is looked for: adding the same server
// twice leaves two records, and a search meets the later one first.
NTSTATUS Connection_Add(PlvDeviceState* State, const SysuserId* Owner, ULONG Handle, ULONG Flags, ULONG Access,
                        PCWSTR ServerName, PCWSTR Domain, PCWSTR UserName, PCWSTR Password, PCSTR CookieText,
                        PCSTR UserHandle)
{
    if (!ListReady(State) || Owner == NULL)
        return STATUS_INVALID_PARAMETER;
    AString Wide[4];
    PCWSTR Sources[4] = {ServerName, Domain, UserName, Password};
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Converted = 0;
    // Converted stops at the index of the text that failed, so FreeTexts below handles just the
    // finished ones.
    for (; Converted < 4; Converted++) {
        if (!WideToUtf8(&Wide[Converted], Sources[Converted])) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
    }
    if (NT_SUCCESS(Status)) {
        PCSTR Texts[ConnSlot_Count] = {Wide[0].Buffer, Wide[1].Buffer, Wide[2].Buffer,
                                       Wide[3].Buffer, CookieText,     UserHandle};
        USHORT Lengths[ConnSlot_Count] = {Wide[0].Length, Wide[1].Length, Wide[2].Length, Wide[3].Length, 0, 0};
        ULONG CookieLength = CookieText != NULL ? Str_Length(CookieText) : 0;
        ULONG HandleLength = UserHandle != NULL ? Str_Length(UserHandle) : 0;
        PlvConnectionRecord* Record = NULL;
        // Slot lengths are USHORT: the cast below would turn a text of 65536 bytes into length 0,
        // so longer texts are refused first.
        if (CookieLength > MAXUSHORT || HandleLength > MAXUSHORT) {
            Status = STATUS_INVALID_PARAMETER;
        } else {
            Lengths[ConnSlot_CookieText] = (USHORT)CookieLength;
            Lengths[ConnSlot_UserHandle] = (USHORT)HandleLength;
            Record = Connection_New(Owner, Handle, Flags, Access, Texts, Lengths);
            if (Record == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (Record != NULL) {
            ExAcquireFastMutex(&State->PlvGlobalLock);
            InsertHeadList(&State->DriveConnections, &Record->Link);
            ExReleaseFastMutex(&State->PlvGlobalLock);
        }
    }
    FreeTexts(Wide, Converted);
    return Status;
}

// Command joins a slot number with option bits: 0x80000104 stores into slot 4, the cookie text,
// marks the login as good and permits a new record. A record found for the map is updated in place
// or rebuilt; when there is none, CONNSAVE_CREATE decides between a new record and
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS Connection_AddSaved(PlvDeviceState* State, const PlvServerMap* Map, PCSTR Text, ULONG Length, ULONG Command)
{
    ULONG Slot = Command & CONNSAVE_SLOT_MASK;
    // The mask lets 0 to 15 through but only 0 to 5 are slots, so 6 and above must be refused
    // before Slot indexes the arrays. A NULL Text is fine with length 0, which empties the slot.
    if (Slot >= ConnSlot_Count || !ListReady(State) || Map == NULL || (Text == NULL && Length != 0) ||
        Length > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;

    // The map's texts of a new record, converted before the lock is taken.
    AString MapTexts[4];
    ULONG Converted = 0;
    AString Server;
    if (!FieldToUtf8(&Server, Map->ServerName))
        return STATUS_INSUFFICIENT_RESOURCES;
    if (Command & CONNSAVE_CREATE) {
        BOOLEAN Ok = TRUE;
        // Converted goes up before its conversion runs, so a failed string is counted and freed
        // too; FieldToUtf8 has initialised it by then. After a failure the && chain skips the
        // remaining conversions and their increments.
        Ok = Ok && FieldToUtf8(&MapTexts[Converted++], Map->ServerName);
        Ok = Ok && FieldToUtf8(&MapTexts[Converted++], Map->Domain);
        Ok = Ok && FieldToUtf8(&MapTexts[Converted++], Map->UserName);
        Ok = Ok && FieldToUtf8(&MapTexts[Converted++], Map->Password);
        if (!Ok) {
            FreeTexts(MapTexts, Converted);
            AString_Free(&Server);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }

    NTSTATUS Status = STATUS_SUCCESS;
    PlvConnectionRecord* Freed = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvConnectionRecord* Record = FindForMapLocked(State, Map, &Server);
    if (Record != NULL) {
        PlvConnectionCopy* Body = &Record->Body;
        // The new flags and access are worked out in locals and reach a record only once the text
        // can be stored, so a failed rebuild leaves the old record wholly unchanged.
        ULONG Flags = Body->Flags;
        ULONG Access = Body->Access;
        // If several login commands are given, the first in this chain wins. Only the two login
        // bits change: flags 0x80000004 become 0x80000001 on a good login, keeping the credential
        // mark. Access is taken from the map on a good login alone.
        if (Command & CONNSAVE_LOGIN_OK) {
            Flags = (Flags & ~CONNECTION_NETWORK_FAILURE) | CONNECTION_LOGGED_IN;
            Access = (Access & ~CONNECTION_ACCESS_MASK) | (Map->AccessFlags & CONNECTION_ACCESS_MASK);
        } else if (Command & CONNSAVE_NETWORK_FAILURE) {
            Flags = (Flags & ~CONNECTION_LOGGED_IN) | CONNECTION_NETWORK_FAILURE;
        } else if (Command & CONNSAVE_CLEAR_LOGIN) {
            Flags &= ~(CONNECTION_LOGGED_IN | CONNECTION_NETWORK_FAILURE);
        }
        // Room means the present text length, not the space first reserved. A slot of 10 bytes
        // that was overwritten with 4 has room for 4, so a later text of 8 bytes rebuilds the
        // record.
        if (Length > Body->Lengths[Slot]) {
            // The slot has no room: the record is built again with the new
            // text and takes the head of the list.
            PCSTR Texts[ConnSlot_Count];
            USHORT Lengths[ConnSlot_Count];
            for (ULONG I = 0; I < ConnSlot_Count; I++) {
                // These pointers lead into the old record, which therefore has to stay allocated
                // until Connection_New has copied the texts.
                Texts[I] = Body->Texts + Body->Offsets[I];
                Lengths[I] = Body->Lengths[I];
            }
            Texts[Slot] = Text;
            Lengths[Slot] = (USHORT)Length;
            PlvConnectionRecord* New = Connection_New(&Body->Owner, Body->Handle, Flags, Access, Texts, Lengths);
            if (New == NULL) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                RemoveEntryList(&Record->Link);
                InsertHeadList(&State->DriveConnections, &New->Link);
                // The old record is out of the list and can be freed after the mutex is released.
                Freed = Record;
            }
        } else {
            PCHAR Target = Body->Texts + Body->Offsets[Slot];
            if (Length != 0)
                RtlMoveMemory(Target, Text, Length);
            // Length is at most the old length, so this NUL falls at the latest on the byte that
            // already ended the old text and can't touch the next slot.
            Target[Length] = 0;
            Body->Lengths[Slot] = (USHORT)Length;
            Body->Flags = Flags;
            Body->Access = Access;
        }
    } else if (Command & CONNSAVE_CREATE) {
        PCSTR Texts[ConnSlot_Count] = {MapTexts[0].Buffer, MapTexts[1].Buffer, MapTexts[2].Buffer,
                                       MapTexts[3].Buffer, NULL,               NULL};
        USHORT Lengths[ConnSlot_Count] = {MapTexts[0].Length, MapTexts[1].Length, MapTexts[2].Length,
                                          MapTexts[3].Length, 0, 0};
        // Text takes the place of whatever the map supplied for this slot: with slot 3 the record
        // gets the given password and keeps the map's server name, domain and user name.
        Texts[Slot] = Text;
        Lengths[Slot] = (USHORT)Length;
        ULONG Flags = (Command & CONNSAVE_LOGIN_OK)          ? CONNECTION_LOGGED_IN
                      : (Command & CONNSAVE_NETWORK_FAILURE) ? CONNECTION_NETWORK_FAILURE
                                                             : 0;
        PlvConnectionRecord* New =
            Connection_New(&Map->SysuserId, Map->Handle, Flags, Map->AccessFlags & CONNECTION_ACCESS_MASK, Texts, Lengths);
        if (New == NULL)
            Status = STATUS_INSUFFICIENT_RESOURCES;
        else
            InsertHeadList(&State->DriveConnections, &New->Link);
    } else {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Freed != NULL)
        Pool_Free(Freed);
    FreeTexts(MapTexts, Converted);
    AString_Free(&Server);
    return Status;
}

// Removes at most one record, the first that matches, so a duplicate further down the list stays.
// The owner has to be equal here: unlike in FindForMapLocked, a record with an empty owner does
// not stand in for any user. A NULL Name matches on owner and handle alone.
NTSTATUS Connection_Remove(PlvDeviceState* State, const SysuserId* Owner, ULONG Handle, PCUNICODE_STRING Name)
{
    if (!ListReady(State) || Owner == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    AString Utf8;
    AString_Init(&Utf8);
    if (Name != NULL && !UniStrToUtf8(&Utf8, Name))
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvConnectionRecord* Found = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->DriveConnections.Flink; Link != &State->DriveConnections; Link = Link->Flink) {
        PlvConnectionRecord* Record = RecordOf(Link);
        if (UserKey_Equal(&Record->Body.Owner, Owner) && Record->Body.Handle == Handle &&
            (Name == NULL || SlotEquals(&Record->Body, ConnSlot_ServerName, &Utf8))) {
            // Once unlinked, the record can't be found by other threads, which is why it may be
            // freed after the lock is released. The loop must end here, as its link no longer
            // belongs to the walk.
            RemoveEntryList(Link);
            Found = Record;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Utf8);
    if (Found == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Pool_Free(Found);
    return STATUS_SUCCESS;
}

NTSTATUS Connection_RemoveForMap(PlvDeviceState* State, const PlvServerMap* Map)
{
    if (Map == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Name;
    Name.Buffer = (PWCH)Map->ServerName;
    // Length counts bytes, so a name of 3 characters gives 6. The string points straight into the
    // map's field and needs no NUL, but the map has to stay valid during the call.
    Name.Length = Name.MaximumLength = (USHORT)(wcsnlen(Map->ServerName, RTL_NUMBER_OF(Map->ServerName)) * sizeof(WCHAR));
    return Connection_Remove(State, &Map->SysuserId, Map->Handle, &Name);
}

void Connection_FreeAll(PlvDeviceState* State)
{
    if (!ListReady(State))
        return;
    LIST_ENTRY Taken;
    // The records are freed from the local head Taken, so the pool calls do not run over the
    // shared list.
    PlvDeviceState_TakeList(State, &State->DriveConnections, &Taken);
    FreeList(&Taken);
}

NTSTATUS Connection_ClearForMap(PlvDeviceState* State, const PlvServerMap* Map)
{
    if (!ListReady(State) || Map == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    AString Server;
    if (!FieldToUtf8(&Server, Map->ServerName))
        return STATUS_INSUFFICIENT_RESOURCES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvConnectionRecord* Record = FindForMapLocked(State, Map, &Server);
    if (Record != NULL) {
        PlvConnectionCopy* Body = &Record->Body;
        // Owner, Handle, Access and RecordSize stay, and the record remains in the list. As the
        // lengths are now zero, the next text that isn't empty makes Connection_AddSaved rebuild
        // the record instead of writing into the old slot.
        Body->Flags = 0;
        RtlZeroMemory(Body->Lengths, sizeof(Body->Lengths));
        RtlZeroMemory(Body->Offsets, sizeof(Body->Offsets));
        // The text area is everything behind the header, so leftovers of texts that were shortened
        // in place are wiped as well.
        RtlZeroMemory(Body->Texts, Record->RecordSize - CONNECTION_HEADER);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Server);
    // Only the pointer's value is tested; the record itself must not be read once the lock is
    // released.
    return Record != NULL ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace {

// The first saved record (not a credential record) of Owner and, when given,
// of Name. Caller holds PlvGlobalLock.
PlvConnectionRecord* FindSavedLocked(PlvDeviceState* State, const SysuserId* Owner, PCANSI_STRING Name)
{
    for (PLIST_ENTRY Link = State->DriveConnections.Flink; Link != &State->DriveConnections; Link = Link->Flink) {
        PlvConnectionRecord* Record = RecordOf(Link);
        // Credential records are passed over, so a drive connection being made can't be mistaken
        // for a saved session. The owner must be equal; the handle isn't looked at.
        if (!(Record->Body.Flags & CONNECTION_CREDENTIALS) && UserKey_Equal(&Record->Body.Owner, Owner) &&
            (Name == NULL || SlotEquals(&Record->Body, ConnSlot_ServerName, Name)))
            return Record;
    }
    return NULL;
}

}  // namespace

NTSTATUS Connection_Lookup(PlvDeviceState* State, const SysuserId* Owner, const PlvServerMap* Map, ULONG Clear,
                           ULONG Set, PULONG OldFlags)
{
    if (!ListReady(State) || Owner == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    AString Name;
    AString_Init(&Name);
    if (Map != NULL && !FieldToUtf8(&Name, Map->ServerName))
        return STATUS_INSUFFICIENT_RESOURCES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvConnectionRecord* Record = FindSavedLocked(State, Owner, Map != NULL ? &Name : NULL);
    if (Record != NULL) {
        if (OldFlags != NULL)
            *OldFlags = Record->Body.Flags;
        // The old flags are handed out before the change, under the same lock, so no other update
        // slips in between. Clear applies before Set, so a bit in both ends up set: flags 0x4 with
        // Clear 0x5 and Set 0x1 become 0x1. Zero for both masks only reads.
        Record->Body.Flags = (Record->Body.Flags & ~Clear) | Set;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Name);
    return Record != NULL ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Changes nothing in the record. *Flags keeps its former value when no record matches, so the
// status has to be checked before it is used.
NTSTATUS Connection_LookupByName(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name, PULONG Flags)
{
    if (!ListReady(State) || Owner == NULL || Name == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    AString Utf8;
    if (!UniStrToUtf8(&Utf8, Name))
        return STATUS_INSUFFICIENT_RESOURCES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvConnectionRecord* Record = FindSavedLocked(State, Owner, &Utf8);
    if (Record != NULL && Flags != NULL)
        *Flags = Record->Body.Flags;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Utf8);
    return Record != NULL ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// *Copy is NULL after each failure, so a caller may test either the status or the pointer. Any
// Mode other than 0 takes the saved-record search.
NTSTATUS Connection_GetUser(PlvDeviceState* State, const PlvServerMap* Map, ULONG Mode, PlvConnectionCopy** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    if (!ListReady(State) || Map == NULL || Copy == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    AString Name;
    if (!FieldToUtf8(&Name, Map->ServerName))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvConnectionRecord* Found = NULL;
    if (Mode == 0) {
        for (PLIST_ENTRY Link = State->DriveConnections.Flink; Link != &State->DriveConnections; Link = Link->Flink) {
            PlvConnectionRecord* Record = RecordOf(Link);
            // This search goes by owner and server name and ignores the handle, unlike the
            // FindForMapLocked branch below.
            if ((Record->Body.Flags & CONNECTION_CREDENTIALS) && UserKey_Equal(&Record->Body.Owner, &Map->SysuserId) &&
                SlotEquals(&Record->Body, ConnSlot_ServerName, &Name)) {
                Found = Record;
                break;
            }
        }
    } else {
        Found = FindForMapLocked(State, Map, &Name);
    }
    if (Found != NULL) {
        *Copy = CopyOf(Found);
        Status = *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Name);
    return Status;
}

NTSTATUS Connection_FindByUnc(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User,
                              PlvConnectionCopy** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    UNICODE_STRING Server;
    if (Copy == NULL || !ServerMap_MatchUnc(SrvCall, &Server))
        return STATUS_BAD_NETWORK_NAME;
    if (!ListReady(State))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    SysuserId Key;
    RtlZeroMemory(&Key, sizeof Key);
    if (User != NULL)
        Key = *User;
    BOOLEAN NoUser = OwnerEmpty(&Key);
    AString Name;
    if (!UniStrToUtf8(&Name, &Server))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->DriveConnections.Flink; Link != &State->DriveConnections; Link = Link->Flink) {
        PlvConnectionRecord* Record = RecordOf(Link);
        if (!SlotEquals(&Record->Body, ConnSlot_ServerName, &Name))
            continue;
        if ((NoUser && (Record->Body.Flags & CONNECTION_CREDENTIALS)) || UserKey_Equal(&Record->Body.Owner, &Key)) {
            *Copy = CopyOf(Record);
            // The first match ends the search even if its copy could not be allocated; the caller
            // then sees the memory error and not "not found".
            Status = *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Name);
    return Status;
}

// Works on the server map list, not on the connection records, though under the same lock. Changes
// the first map that fits the owner and name; if none does, the initial STATUS_INVALID_PARAMETER
// is returned.
NTSTATUS ServerMap_SetConnectionState(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING MapName, ULONG Clear,
                                      ULONG Set, WCHAR Letter)
{
    if (State == NULL || State->ServerMaps.Flink == NULL || Owner == NULL || MapName == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->ServerMaps.Flink; Link != &State->ServerMaps; Link = Link->Flink) {
        PlvServerMap* Map = &CONTAINING_RECORD(Link, PlvServerMapNode, Link)->Map;
        if (!OwnerEmpty(&Map->SysuserId) && !UserKey_Equal(&Map->SysuserId, Owner))
            continue;
        ULONG Count = (ULONG)wcsnlen(Map->ServerName, RTL_NUMBER_OF(Map->ServerName));
        // MapName's length is in bytes: 3 characters match a Length of 6. Equal lengths also keep
        // the comparison below inside both buffers.
        if (Count * sizeof(WCHAR) != MapName->Length)
            continue;
        ULONG I = 0;
        while (I < Count && RtlUpcaseUnicodeChar(Map->ServerName[I]) == RtlUpcaseUnicodeChar(MapName->Buffer[I]))
            I++;
        if (I != Count)
            continue;
        // Only capital letters A to Z touch DriveLetter; any other value changes the state flags
        // alone. If the map has 'Z', a disconnect for 'Y' leaves 'Z' in place, while one for 'Z'
        // sets the letter to 0.
        if (Letter >= 'A' && Letter <= 'Z') {
            // A removed connection gives up only its own letter.
            if (Set & PLV_SERVERMAP_STATE_DISCONNECTED) {
                if (Map->DriveLetter == Letter)
                    Map->DriveLetter = 0;
            } else if ((Set & SERVERMAP_STATE_CONNECTED) || (Clear & PLV_SERVERMAP_STATE_DISCONNECTED)) {
                Map->DriveLetter = Letter;
            }
        }
        // As in Connection_Lookup, Set wins over Clear for a bit given in both.
        Map->StateFlags = (Map->StateFlags & ~Clear) | Set;
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}
