// The server-map codes: remove, enumerate, count, load and save maps with
// their logon texts, and the custom object classes of a map's server.
// Each acts for the user the record names, which must be the caller's own
// unless the caller is the system account; maps without owner are
// machine-wide and change only for the system account or an elevated
// caller.
#include "ctlinput.h"

#include "classlist.h"
#include "driveconn.h"
#include "logname.h"
#include "mappassword.h"
#include "netroot.h"
#include "pool.h"
#include "savedconn.h"
#include "serverop.h"
#include "servermap.h"
#include "trace.h"
#include "userflags.h"
#include "userlogin.h"

namespace {

constexpr ULONG LOADMAP_SIZE_ONLY = 0x80000000;

BOOLEAN KeyEmpty(const SysuserId* Key)
{
    for (CHAR C : Key->Name)
        if (C != 0)
            return FALSE;
    return TRUE;
}

BOOLEAN MayChangeMap(const PlvIoctlCall* C, const PlvServerMap* Map)
{
    return KeyEmpty(&Map->SysuserId) ? PlvCaller_MayChangeMachine(C->Caller)
                                     : PlvCaller_MayActFor(C->State, C->Caller, &Map->SysuserId);
}

void AnswerIndex(PlvIoctlCall* C, ULONG Position)
{
    if (C->OutLength >= sizeof(USHORT)) {
        USHORT Index = (USHORT)Position;
        RtlCopyMemory(C->Out, &Index, sizeof Index);
        C->Information = sizeof Index;
    }
}

}  // namespace

namespace {

// The plain passwords of two kept fields are the same text.
BOOLEAN SamePlainPassword(const PlvServerMap* A, const PlvServerMap* B)
{
    WCHAR Left[MAP_PASSWORD_CHARS], Right[MAP_PASSWORD_CHARS];
    BOOLEAN Same = NT_SUCCESS(MapPassword_Open(A, Left)) && NT_SUCCESS(MapPassword_Open(B, Right)) &&
                   RtlEqualMemory(Left, Right, sizeof Left);
    RtlZeroMemory(Left, sizeof Left);
    RtlZeroMemory(Right, sizeof Right);
    return Same;
}

// A connected map takes new credentials only after a logon with them: its
// connections go on with their sessions' logins, so a refused password
// would otherwise be kept unseen and the caller told it was taken. The
// logon runs in a session of no net root around a copy of the stored map
// with the record's account; STATUS_SUCCESS also when nothing is to check
// or the server cannot say (the map then changes as before).
NTSTATUS CheckChangedCredentials(PlvDeviceState* State, const PlvServerMap* Record)
{
    if (!ServerMap_HasPassword(Record))
        return STATUS_SUCCESS;
    struct {
        PlvMapSelector Selector;
        WCHAR Tail[RTL_NUMBER_OF(Record->ServerName)];
    } Find;
    RtlZeroMemory(&Find, sizeof Find);
    Find.Selector.SysuserId = Record->SysuserId;
    Find.Selector.LookupFlags = MAPSELECT_SERVER_NAME;
    RtlCopyMemory(Find.Selector.Name, Record->ServerName, sizeof Record->ServerName);
    auto* Copy = static_cast<PlvServerMap*>(Pool_Alloc(sizeof(PlvServerMap), PLV_TAG_MISC));
    auto* Session = static_cast<PlvMapSession*>(Pool_Alloc(sizeof(PlvMapSession), PLV_TAG_MISC));
    if (Copy == NULL || Session == NULL) {
        ServerMap_FreeCopy(Copy);
        Pool_Free(Session);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (ServerMap_FindIndex(State, &Find.Selector, Copy) < 0 || (Copy->StateFlags & SERVERMAP_STATE_CONNECTED) == 0 ||
        SamePlainPassword(Copy, Record)) {
        ServerMap_FreeCopy(Copy);
        Pool_Free(Session);
        return STATUS_SUCCESS;
    }
    RtlCopyMemory(Copy->ServerAddress, Record->ServerAddress, sizeof Copy->ServerAddress);
    RtlCopyMemory(Copy->Domain, Record->Domain, sizeof Copy->Domain);
    RtlCopyMemory(Copy->UserName, Record->UserName, sizeof Copy->UserName);
    RtlCopyMemory(Copy->Password, Record->Password, sizeof Copy->Password);
    MapSession_InitStandalone(Session, Copy);
    PlvSavedConnections_Reset(Session, TRUE);
    Session->Flags |= PLV_MAP_SESSION_NEVER_SAVE_CONNECTIONS;
    NTSTATUS Status = PlvNetNRExDoUserLoginExpress(PLVOP_LOGIN, State, Session);
    MapSession_Free(Session, TRUE);
    Pool_Free(Session);
    return Status == STATUS_LOGON_FAILURE || Status == STATUS_WRONG_PASSWORD ? Status : STATUS_SUCCESS;
}

}  // namespace

// The record's password is kept scrambled from the start (the table lets
// exactly one record through).
NTSTATUS PlvIoctlAddMap(PlvIoctlCall* C)
{
    PlvServerMap Record;
    RtlCopyMemory(&Record, C->In, sizeof Record);
    NTSTATUS Status = MapPassword_Seal(&Record);
    if (NT_SUCCESS(Status) && MayChangeMap(C, &Record))
        Status = CheckChangedCredentials(C->State, &Record);
    if (NT_SUCCESS(Status))
        Status = PlvIoctl_AddMap(C->State, C->Caller, &Record, sizeof Record, C->Out, C->OutLength, &C->Information);
    RtlZeroMemory(&Record, sizeof Record);
    return Status;
}

static NTSTATUS DelMapByRecord(PlvIoctlCall* C)
{
    PlvServerMap Map;
    RtlCopyMemory(&Map, C->In, sizeof Map);
    if (!MayChangeMap(C, &Map))
        return STATUS_ACCESS_DENIED;
    ULONG Position;
    NTSTATUS Status = ServerMap_RemoveForCaller(C->State, &Map, PlvCaller_MayChangeMachine(C->Caller), &Position);
    if (!NT_SUCCESS(Status))
        return Status;
    Connection_RemoveForMap(C->State, &Map);
    MapSlots_ClearIndex(C->State, &Map.SysuserId, Map.Handle);
    AnswerIndex(C, Position);
    return STATUS_SUCCESS;
}

// By name a user removes only maps he owns; the system account any.
static NTSTATUS DelMapByName(PlvIoctlCall* C)
{
    const PlvCaller* Caller = C->Caller;
    if (!Caller->IsSystem && !PlvCaller_MayActFor(C->State, Caller, &Caller->Key))
        return STATUS_ACCESS_DENIED;
    ULONG Chars = C->InLength / sizeof(WCHAR);
    PWCH Text = static_cast<PWCH>(Pool_Alloc((Chars + 1) * sizeof(WCHAR), PLV_TAG_MISC));
    if (Text == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Text, C->In, Chars * sizeof(WCHAR));
    Text[Chars] = 0;
    UNICODE_STRING Name;
    NTSTATUS Status = RtlInitUnicodeStringEx(&Name, Text);
    PlvServerMap Removed;
    ULONG Position;
    if (NT_SUCCESS(Status))
        Status = ServerMap_RemoveByName(C->State, &Name, NULL, Caller->IsSystem ? NULL : &Caller->Key, &Removed,
                                        &Position);
    Pool_Free(Text);
    if (!NT_SUCCESS(Status))
        return Status;
    Connection_RemoveForMap(C->State, &Removed);
    AnswerIndex(C, Position);
    return STATUS_SUCCESS;
}

NTSTATUS PlvIoctlDelMap(PlvIoctlCall* C) { return C->InLength == sizeof(PlvServerMap) ? DelMapByRecord(C) : DelMapByName(C); }

// GETMAP and GETMAPLIST: the maps of the named user, else of the caller
// (every map for the system account).
NTSTATUS PlvIoctlGetServerMaps(PlvIoctlCall* C)
{
    USHORT Start;
    RtlCopyMemory(&Start, C->In, sizeof Start);
    SysuserId Key = C->Caller->Key;
    BOOLEAN Named = C->InLength == sizeof Start + sizeof Key;
    if (Named)
        RtlCopyMemory(&Key, (PUCHAR)C->In + sizeof Start, sizeof Key);
    else if (C->Caller->IsSystem)
        RtlZeroMemory(&Key, sizeof Key);
    if ((Named || !C->Caller->IsSystem) && !PlvCaller_MayActFor(C->State, C->Caller, &Key))
        return STATUS_ACCESS_DENIED;
    PlvLog_Printf(TRACE_DEV_IOCTL, 1, "PlvIoctlGetServerMaps: StartingIndex=%d, MaxMaps=%d (BufferLen=%d)", (ULONG)Start,
                  C->OutLength / (ULONG)sizeof(PlvServerMap), C->OutLength);
    NTSTATUS Status = STATUS_BUFFER_TOO_SMALL;
    if (C->OutLength >= sizeof(PlvServerMap)) {
        CHAR User[sizeof(SysuserId) + 1];
        PlvIoctl_KeyText(&Key, User);
        ULONG Bytes = 0;
        ServerMap_Enumerate(C->State, Start, C->Code == IOCTL_PLVMRX_GETMAP, User, C->Out, C->OutLength, &Bytes,
                            PlvCaller_MayChangeMachine(C->Caller));
        C->Information = Bytes;
        Status = STATUS_SUCCESS;
    }
    PlvLog_Printf(TRACE_DEV_IOCTL, 1, "PlvIoctlGetServerMaps stopped: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

// COUNTMAPS: the input is the key as text, cut at its first control
// character; an empty text counts the caller's maps.
NTSTATUS PlvIoctlCountMaps(PlvIoctlCall* C)
{
    SysuserId Key;
    RtlZeroMemory(&Key, sizeof Key);
    ULONG Length = 0;
    const UCHAR* In = static_cast<const UCHAR*>(C->In);
    while (Length < C->InLength && In[Length] >= 0x20)
        Length++;
    if (Length > sizeof Key.Name)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Key.Name, In, Length);
    if (Length == 0 && !C->Caller->IsSystem)
        Key = C->Caller->Key;
    if (KeyEmpty(&Key) ? !C->Caller->IsSystem : !PlvCaller_MayActFor(C->State, C->Caller, &Key))
        return STATUS_ACCESS_DENIED;
    CHAR User[sizeof(SysuserId) + 1];
    PlvIoctl_KeyText(&Key, User);
    USHORT Count = ServerMap_CountForUser(C->State, User);
    RtlCopyMemory(C->Out, &Count, sizeof Count);
    C->Information = sizeof Count;
    return STATUS_SUCCESS;
}

// The saved logon texts that a LOADMAP asks for, from the map's record.
namespace {

struct SavedTexts {
    PlvConnectionCopy* Record;
    PCSTR Text[2];
    ULONG Length[2];
};

void ReadSavedTexts(PlvDeviceState* State, const PlvServerMap* Map, ULONG Flags, SavedTexts* Saved)
{
    RtlZeroMemory(Saved, sizeof *Saved);
    if (!NT_SUCCESS(Connection_GetUser(State, Map, 1, &Saved->Record)))
        return;
    const ULONG Slots[2] = {ConnSlot_CookieText, ConnSlot_UserHandle};
    const ULONG Wanted[2] = {PLV_SAVEMAP_COOKIE, PLV_SAVEMAP_USER_HANDLE};
    for (ULONG I = 0; I < 2; I++) {
        ULONG Length = Saved->Record->Lengths[Slots[I]];
        if ((Flags & Wanted[I]) != 0 && Length != 0) {
            Saved->Text[I] = Saved->Record->Texts + Saved->Record->Offsets[Slots[I]];
            Saved->Length[I] = Length;
        }
    }
}

}  // namespace

NTSTATUS PlvIoctlLoadMap(PlvIoctlCall* C)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    PlvServerMap Map;
    SavedTexts Saved;
    RtlZeroMemory(&Saved, sizeof Saved);
    ULONG Flags = Selector->LookupFlags;
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId))
        goto Exit;
    Status = STATUS_BAD_NETWORK_NAME;
    if (ServerMap_FindIndex(C->State, Selector, &Map) < 0)
        goto Exit;
    if (!PlvCaller_MayChangeMachine(C->Caller))
        ServerMap_HideMachineSecrets(&Map);
    {
        ULONG Size = sizeof(PlvServerMap);
        if (Flags & (PLV_SAVEMAP_COOKIE | PLV_SAVEMAP_USER_HANDLE)) {
            ReadSavedTexts(C->State, &Map, Flags, &Saved);
            Size = sizeof(PlvSaveMapRequest);
            for (ULONG I = 0; I < 2; I++)
                Size += Saved.Text[I] != NULL ? Saved.Length[I] + 1 : 0;
        }
        if (Flags & LOADMAP_SIZE_ONLY) {
            RtlCopyMemory(C->Out, &Size, sizeof Size);
            C->Information = sizeof Size;
            Status = STATUS_SUCCESS;
            goto Exit;
        }
        Status = STATUS_BUFFER_TOO_SMALL;
        if (C->OutLength < Size)
            goto Exit;
        RtlZeroMemory(C->Out, Size);
        RtlCopyMemory(C->Out, &Map, sizeof Map);
        if (Size > sizeof(PlvServerMap)) {
            auto* Answer = static_cast<PlvSaveMapRequest*>(C->Out);
            const ULONG Announce[2] = {PLV_SAVEMAP_COOKIE, PLV_SAVEMAP_USER_HANDLE};
            ULONG At = 0;
            for (ULONG I = 0; I < 2; I++) {
                if (Saved.Text[I] == NULL)
                    continue;
                Answer->SaveFlags |= Announce[I];
                Answer->Texts[I].Offset = (USHORT)At;
                Answer->Texts[I].Length = (USHORT)Saved.Length[I];
                RtlCopyMemory((PUCHAR)C->Out + PLV_SAVEMAP_TEXT_AREA + At, Saved.Text[I], Saved.Length[I]);
                At += Saved.Length[I] + 1;
            }
        }
        C->Information = Size;
        Status = STATUS_SUCCESS;
    }
Exit:
    if (Saved.Record != NULL)
        Pool_Free(Saved.Record);
    Pool_Free(Selector);
    return Status;
}

// A text of a save request; FALSE when it does not lie inside the input.
static BOOLEAN SaveText(const PlvSaveMapRequest* Request, ULONG InLength, ULONG I, PCSTR* Text, ULONG* Length)
{
    ULONG Area = InLength - PLV_SAVEMAP_TEXT_AREA;
    ULONG Offset = Request->Texts[I].Offset, Count = Request->Texts[I].Length;
    if (Offset > Area || Count > Area - Offset)
        return FALSE;
    *Text = (PCSTR)Request + PLV_SAVEMAP_TEXT_AREA + Offset;
    *Length = Count;
    return TRUE;
}

NTSTATUS PlvIoctlSaveMap(PlvIoctlCall* C)
{
    auto* Request = static_cast<PlvSaveMapRequest*>(Pool_Alloc(C->InLength, PLV_TAG_MISC));
    if (Request == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Request, C->In, C->InLength);
    ULONG Flags = Request->SaveFlags;
    ULONG Result = 0;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    if (MayChangeMap(C, &Request->Map))
        Status = MapPassword_Seal(&Request->Map);
    if (NT_SUCCESS(Status))
        Status = ServerMap_AddForCaller(C->State, TRUE, &Request->Map, Flags, PlvCaller_MayChangeMachine(C->Caller),
                                        &Result);
    if (NT_SUCCESS(Status) && (Flags & (PLV_SAVEMAP_COOKIE | PLV_SAVEMAP_USER_HANDLE))) {
        CHAR Owner[sizeof(SysuserId) + 1];
        PlvIoctl_KeyText(&Request->Map.SysuserId, Owner);
        PlvServerMap Stored;
        ULONG Bytes = 0;
        ServerMap_Enumerate(C->State, Result & 0xFFFF, TRUE, Owner, &Stored, sizeof Stored, &Bytes, TRUE);
        if (Bytes == sizeof Stored) {
            // A token login without password leaves no stale login behind.
            if ((Stored.StateFlags & SERVERMAP_STATE_TOKEN) && !ServerMap_HasPassword(&Stored)) {
                Connection_AddSaved(C->State, &Stored, NULL, 0, CONNSAVE_CLEAR_LOGIN | ConnSlot_Password);
                Connection_AddSaved(C->State, &Stored, NULL, 0, ConnSlot_CookieText);
            }
            // A connection record made here keeps the login in its own form.
            PlvServerMap Opened;
            if (NT_SUCCESS(MapPassword_OpenCopy(&Stored, &Opened))) {
                const ULONG Announce[2] = {PLV_SAVEMAP_COOKIE, PLV_SAVEMAP_USER_HANDLE};
                const ULONG Slots[2] = {ConnSlot_CookieText, ConnSlot_UserHandle};
                for (ULONG I = 0; I < 2; I++) {
                    PCSTR Text;
                    ULONG Length;
                    if ((Flags & Announce[I]) && SaveText(Request, C->InLength, I, &Text, &Length))
                        Connection_AddSaved(C->State, &Opened, Text, Length, CONNSAVE_CREATE | Slots[I]);
                }
            }
            RtlZeroMemory(&Opened, sizeof Opened);
        }
        RtlZeroMemory(&Stored, sizeof Stored);
    }
    RtlZeroMemory(Request, C->InLength);
    Pool_Free(Request);
    if (NT_SUCCESS(Status) && C->OutLength == sizeof Result) {
        RtlCopyMemory(C->Out, &Result, sizeof Result);
        C->Information = sizeof Result;
    }
    return Status;
}

// The class-list codes: the selector's index field carries the base type
// (a u16 for SETLVCLASSLIST, a u32 for GETLVCLASSLIST) and is cleared
// before the map is looked up; the server key comes from the map.
static NTSTATUS ClassListMap(PlvIoctlCall* C, PlvMapSelector* Selector, AString* Key)
{
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId))
        return STATUS_ACCESS_DENIED;
    PlvServerMap Map;
    if (ServerMap_FindIndex(C->State, Selector, &Map) < 0)
        return STATUS_INVALID_PARAMETER;
    return ClassList_ServerKeyOfMap(&Map, Key);
}

NTSTATUS PlvIoctlUpdateClassSchema(PlvIoctlCall* C)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG BaseType = Selector->StartPosition;
    Selector->StartPosition = 0;
    AString Key, Names;
    AString_Init(&Key);
    AString_Init(&Names);
    NTSTATUS Status = ClassListMap(C, Selector, &Key);
    if (NT_SUCCESS(Status)) {
        if (Selector->Name[0] == 0)
            Status = PlvObjectClassList_RemoveClassEntry(C->State, Key.Buffer, BaseType, NULL);
        else if (!AString_AssignWide(&Names, Selector->Name, -1))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        else
            Status = ClassList_AddList(C->State, Key.Buffer, BaseType, Names.Buffer);
    }
    AString_Free(&Names);
    AString_Free(&Key);
    Pool_Free(Selector);
    return Status;
}

NTSTATUS PlvIoctlGetClassSchema(PlvIoctlCall* C)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG BaseType = (ULONG)Selector->StartPosition | (ULONG)Selector->Reserved << 16;
    Selector->StartPosition = Selector->Reserved = 0;
    AString Key;
    AString_Init(&Key);
    NTSTATUS Status = ClassListMap(C, Selector, &Key);
    Pool_Free(Selector);
    if (NT_SUCCESS(Status)) {
        ULONG Length = 0;
        Status = ClassList_GetIoctl(C->State, Key.Buffer, BaseType, C->Out, C->OutLength, &Length);
        if (Status == STATUS_BUFFER_TOO_SMALL) {
            // The size a caller learns with a 4-byte buffer.
            RtlCopyMemory(C->Out, &Length, sizeof Length);
            C->Information = sizeof Length;
            Status = STATUS_SUCCESS;
        } else if (NT_SUCCESS(Status)) {
            C->Information = Length;
        }
    }
    AString_Free(&Key);
    return Status;
}

