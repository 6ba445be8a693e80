#include "sysuser.h"

#include "mapsession.h"

#include "buffers.h"
#include "dircache.h"
#include "eventlog.h"
#include "k2u.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"
#include "userconfig.h"

namespace {

constexpr ULONG LogonSlotChars = 40;
constexpr ULONG FolderLimitChars = 168;
// Value 1 of the notice that a user's logon password changed.
constexpr ULONG UserNoticeCredentialsChanged = 14;
const WCHAR DosDevicesPrefix[] = u"\\DosDevices\\";
constexpr ULONG DosDevicesChars = sizeof DosDevicesPrefix / sizeof(WCHAR) - 1;

// Slots from user mode need not hold their NUL; every read stops at the slot.
template <ULONG N>
BOOLEAN SlotEqual(const WCHAR (&A)[N], const WCHAR (&B)[N], BOOLEAN CaseInsensitive)
{
    UNICODE_STRING VA = UniStr_SlotView(A, N), VB = UniStr_SlotView(B, N);
    return RtlEqualUnicodeString(&VA, &VB, CaseInsensitive);
}

template <ULONG N>
BOOLEAN SlotEmpty(const WCHAR (&A)[N])
{
    return A[0] == 0;
}

template <ULONG N>
void SlotTerminate(WCHAR (&A)[N])
{
    A[N - 1] = 0;
}

void KeyOfSlot(SysuserId* Key, const WCHAR* UserName, ULONG Chars)
{
    WCHAR Name[LogonSlotChars + 1];
    ULONG n = WStr_SlotLength(UserName, Chars < LogonSlotChars ? Chars : LogonSlotChars);
    RtlCopyMemory(Name, UserName, n * sizeof(WCHAR));
    Name[n] = 0;
    UserKey_FromName(Key, NULL, Name);
}

BOOLEAN KeyEqualIgnoringCase(const SysuserId* A, const SysuserId* B)
{
    return Str_CompareN(A->Name, B->Name, sizeof A->Name, TRUE) == 0;
}

void FreeNode(PlvSysUser* Node)
{
    PtrVector_Delete(&Node->Credentials);
    Pool_Free(Node);
}

// Writes "\DosDevices\<folder>\" into Slot, or nothing for a folder too long.
void SetFolderSlot(WCHAR (&Slot)[PLV_SETUP_FOLDER_CHARS], const WCHAR (&Folder)[PLV_SETUP_FOLDER_CHARS])
{
    RtlZeroMemory(Slot, sizeof Slot);
    ULONG n = WStr_SlotLength(Folder, PLV_SETUP_FOLDER_CHARS);
    if (n >= FolderLimitChars)
        return;
    RtlCopyMemory(Slot, DosDevicesPrefix, DosDevicesChars * sizeof(WCHAR));
    RtlCopyMemory(Slot + DosDevicesChars, Folder, n * sizeof(WCHAR));
    ULONG End = DosDevicesChars + n;
    if (n != 0 && Slot[End - 1] != u'\\')
        Slot[End] = u'\\';
}

}  // namespace

void UserKey_FromName(SysuserId* Key, PCWSTR Domain, PCWSTR UserName)
{
    (void)Domain;
    RtlZeroMemory(Key, sizeof *Key);
    if (UserName == NULL)
        return;
    ULONG Chars = WStr_Length(UserName);
    if (Chars > sizeof Key->Name)
        return;
    // Room for every character at its longest, so that a name the key cannot
    // hold shows as too long instead of as a key cut after a character.
    CHAR Oem[4 * sizeof Key->Name];
    ULONG Bytes = 0;
    NTSTATUS Status = RtlUpcaseUnicodeToOemN(Oem, sizeof Oem, &Bytes, UserName, Chars * sizeof(WCHAR));
    if (!NT_SUCCESS(Status) || Bytes >= sizeof Key->Name)
        return;
    RtlCopyMemory(Key->Name, Oem, Bytes);
}

BOOLEAN UserKey_Equal(const SysuserId* Key1, const SysuserId* Key2)
{
    return RtlEqualMemory(Key1->Name, Key2->Name, sizeof Key1->Name);
}

BOOLEAN UserKey_IsGlobal(const SysuserId* Key) { return Key->Name[0] == '*' && Key->Name[1] == 0; }

NTSTATUS SysUser_Register(PlvDeviceState* State, const PlvRegUserRequest* Request)
{
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        SysuserId Key;
        KeyOfSlot(&Key, Node->Logon.UserName, LogonSlotChars);
        if (!UserKey_Equal(&Key, &Request->Key))
            continue;
        Status = STATUS_USER_EXISTS;
        if (Request->Flags & PLV_REGUSER_REGISTER) {
            if (!(Node->StateFlags & PLV_SYSUSER_REGISTERED)) {
                Node->StateFlags |= PLV_SYSUSER_REGISTERED;
                State->SysUsersRegistered++;
                Status = STATUS_SUCCESS;
            }
        } else if (Request->Flags & PLV_REGUSER_UNREGISTER) {
            if (Node->StateFlags & PLV_SYSUSER_REGISTERED) {
                Node->StateFlags &= ~PLV_SYSUSER_REGISTERED;
                State->SysUsersRegistered--;
                Status = STATUS_SUCCESS;
            } else {
                Status = STATUS_NO_SUCH_USER;
            }
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Request->Flags & PLV_REGUSER_UNREGISTER) {
        PlvDirectoryCache_RemoveUser(State, &Request->Key);
        ServerMap_RemoveForUser(State, &Request->Key);
        UserConfig_RemoveForUser(State, &Request->Key);
        SysUser_RemoveUserEntries(State, &Request->Key);
    }
    return Status;
}

LONG SysUser_Matches(const PlvLogonUser* Record, const PlvSysUser* Node)
{
    if (!SlotEqual(Node->Logon.UserName, Record->UserName, TRUE))
        return 1;
    if (SlotEqual(Node->Logon.Domain, Record->Domain, TRUE))
        return 0;
    if (Record->LogonKind == 0 &&
        (SlotEqual(Record->Domain, Node->Setup.WksDomain, TRUE) || SlotEqual(Record->Domain, Node->Setup.NetDomain, TRUE)))
        return 0;
    return 1;
}

namespace {

// What an accepted logon changed: whether the password did, and the key
// of the notice that says so.
struct LogonChange {
    BOOLEAN Changed;
    SysuserId NoticeKey;
};

// SysUser_UpdateLogon under the lock, without its notice.
LONG UpdateLogonLocked(PlvDeviceState* State, const PlvLogonUser* Record, LogonChange* Change)
{
    LONG Index = 0;
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink, Index++) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (SysUser_Matches(Record, Node) != 0)
            continue;
        LUID FirstLogonId = Node->Logon.LogonId;
        RtlZeroMemory(Change, sizeof *Change);
        if (Record->LogonKind == 0) {
            if (!SlotEmpty(Record->Domain) && SlotEmpty(Node->Logon.Domain))
                RtlCopyMemory(Node->Logon.Domain, Record->Domain, sizeof Node->Logon.Domain);
            if (!SlotEmpty(Record->Password) && !SlotEqual(Record->Password, Node->Logon.Password, FALSE)) {
                RtlCopyMemory(Node->Logon.Password, Record->Password, sizeof Node->Logon.Password);
                Change->Changed = TRUE;
            }
        } else {
            Change->Changed = !SlotEqual(Record->Password, Node->Logon.Password, FALSE);
            RtlCopyMemory(&Node->Logon, Record, sizeof Node->Logon);
            KeyOfSlot(&Change->NoticeKey, Node->Logon.UserName, LogonSlotChars);
        }
        Node->Logon.LogonId = FirstLogonId;
        return Index;
    }
    return -1;
}

BOOLEAN HoldsSid(const PlvSysUser* Node, const PlvCaller* Caller)
{
    return Node->OwnerSidLength != 0 && Node->OwnerSidLength == Caller->SidLength &&
           RtlEqualMemory(Node->OwnerSid, Caller->Sid, Caller->SidLength);
}

BOOLEAN LogonIdIsZero(const LUID& Id) { return Id.LowPart == 0 && Id.HighPart == 0; }

BOOLEAN LogonIdEqual(const LUID& A, const LUID& B) { return A.LowPart == B.LowPart && A.HighPart == B.HighPart; }

// Whether a user's own logon record may register its key. A node that the
// system announced is only taken over by the account it names, and not
// from another logon session.
BOOLEAN MayRegisterLocked(PlvDeviceState* State, const PlvLogonUser* Record, const SysuserId* Key,
                          const PlvCaller* Registrant)
{
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (!UserKey_Equal(&Node->Key, Key))
            continue;
        if (Node->OwnerSidLength != 0) {
            if (!HoldsSid(Node, Registrant))
                return FALSE;
        } else if (SysUser_Matches(Record, Node) != 0 ||
                   !(LogonIdIsZero(Node->Logon.LogonId) || LogonIdEqual(Node->Logon.LogonId, Registrant->LogonId))) {
            return FALSE;
        }
    }
    return TRUE;
}

void BindLocked(PlvDeviceState* State, const SysuserId* Key, const PlvCaller* Registrant)
{
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (UserKey_Equal(&Node->Key, Key) && Node->OwnerSidLength == 0) {
            RtlCopyMemory(Node->OwnerSid, Registrant->Sid, Registrant->SidLength);
            Node->OwnerSidLength = Registrant->SidLength;
        }
    }
}

// Under the lock: checks the registrant, updates the node the record
// belongs to or appends *Spare (taken, so the caller frees it only when it
// is still there), and binds the key. STATUS_NOT_FOUND without Spare when
// no node matches.
NTSTATUS AcceptLogonLocked(PlvDeviceState* State, const PlvLogonUser* Record, const SysuserId* Key,
                           const PlvCaller* Registrant, PlvSysUser** Spare, LogonChange* Change, PULONG Count,
                           PULONG Index)
{
    if (Registrant != NULL && !MayRegisterLocked(State, Record, Key, Registrant))
        return STATUS_ACCESS_DENIED;
    if (UpdateLogonLocked(State, Record, Change) < 0) {
        if (Spare == NULL)
            return STATUS_NOT_FOUND;
        PlvSysUser* Node = *Spare;
        *Spare = NULL;
        RtlCopyMemory(&Node->Logon, Record, sizeof Node->Logon);
        Node->Key = *Key;
        InsertTailList(&State->SysUsers, &Node->Links);
        *Count = List_Count(&State->SysUsers);
        State->SysUserNodes = (USHORT)*Count;
        *Index = *Count - 1;
    }
    if (Registrant != NULL)
        BindLocked(State, Key, Registrant);
    return STATUS_SUCCESS;
}

}  // namespace

LONG SysUser_UpdateLogon(PlvDeviceState* State, const PlvLogonUser* Record)
{
    LogonChange Change;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Index = UpdateLogonLocked(State, Record, &Change);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Index >= 0 && Change.Changed)
        SysUser_NotifyUserMode(State, &Change.NoticeKey, UserNoticeCredentialsChanged, Record->LogonKind,
                               Record->UpdateOnly, 0);
    return Index;
}

NTSTATUS SysUser_AddLogonUser(PlvDeviceState* State, const PlvLogonUser* Record, const PlvCaller* Registrant)
{
    if (Record == NULL)
        return STATUS_INVALID_PARAMETER;
    if (Registrant != NULL && Registrant->IsSystem)
        Registrant = NULL;
    SysuserId Key;
    KeyOfSlot(&Key, Record->UserName, LogonSlotChars);
    ULONG Count = (ULONG)-1, Index = (ULONG)-1;
    LogonChange Change = {};
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = AcceptLogonLocked(State, Record, &Key, Registrant, NULL, &Change, &Count, &Index);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // A new node is allocated outside the lock; the record is checked and
    // matched again once the lock is held anew.
    if (Status == STATUS_NOT_FOUND) {
        PlvSysUser* Node = NULL;
        if (Record->UpdateOnly)
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
        else if ((Node = (PlvSysUser*)Pool_Alloc(sizeof(PlvSysUser), PLV_TAG_MISC)) == NULL)
            Status = STATUS_INSUFFICIENT_RESOURCES;
        if (Node != NULL) {
            ExAcquireFastMutex(&State->PlvGlobalLock);
            Status = AcceptLogonLocked(State, Record, &Key, Registrant, &Node, &Change, &Count, &Index);
            ExReleaseFastMutex(&State->PlvGlobalLock);
            if (Node != NULL)
                FreeNode(Node);
        }
    }
    if (NT_SUCCESS(Status) && Change.Changed)
        SysUser_NotifyUserMode(State, &Change.NoticeKey, UserNoticeCredentialsChanged, Record->LogonKind,
                               Record->UpdateOnly, 0);
    WCHAR Domain[LogonSlotChars + 1] = {}, User[LogonSlotChars + 1] = {};
    RtlCopyMemory(Domain, Record->Domain, WStr_SlotLength(Record->Domain, LogonSlotChars) * sizeof(WCHAR));
    RtlCopyMemory(User, Record->UserName, WStr_SlotLength(Record->UserName, LogonSlotChars) * sizeof(WCHAR));
    SysLog_WriteEntryWide2(0, PLVMSG_IO_CONTROL, PlvSequentialWriteOptions, Status, Record->UpdateOnly ? 4 : 0, Count,
                           Index, 0x14A370, Domain, User);
    return Status;
}

NTSTATUS SysUser_RemoveUserEntries(PlvDeviceState* State, const SysuserId* Key)
{
    if (State->SysUsers.Flink == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvSysUser* Found = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Blink; Entry != &State->SysUsers; Entry = Entry->Blink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        SysuserId NodeKey;
        KeyOfSlot(&NodeKey, Node->Logon.UserName, LogonSlotChars);
        if (UserKey_Equal(&NodeKey, Key)) {
            Found = Node;
            RemoveEntryList(&Node->Links);
            State->SysUserNodes = State->SysUserNodes != 0 ? (USHORT)(State->SysUserNodes - 1) : 0;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Found == NULL)
        return STATUS_INVALID_PARAMETER;
    FreeNode(Found);
    return STATUS_SUCCESS;
}

NTSTATUS SysUser_FreeAll(PlvDeviceState* State)
{
    if (State->SysUsers.Flink == NULL)
        return STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    while (!IsListEmpty(&State->SysUsers)) {
        PLIST_ENTRY Entry = RemoveTailList(&State->SysUsers);
        FreeNode(CONTAINING_RECORD(Entry, PlvSysUser, Links));
    }
    State->SysUserNodes = 0;
    State->SysUsersRegistered = 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

LONG SysUser_SetFolders(PlvDeviceState* State, const PlvUserSetup* Setup)
{
    SysuserId Key;
    KeyOfSlot(&Key, Setup->UserName, LogonSlotChars);
    LONG Index = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink, Index++) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (!KeyEqualIgnoringCase(&Node->Key, &Key))
            continue;
        ULONG SidBytes = Setup->SidLength < PLV_USER_SETUP_MAX_SID ? Setup->SidLength : PLV_USER_SETUP_MAX_SID;
        RtlZeroMemory(&Node->Setup, sizeof Node->Setup);
        RtlCopyMemory(&Node->Setup, Setup, PLV_USER_SETUP_FIXED + SidBytes);
        Node->Setup.SidLength = SidBytes;
        UNICODE_STRING Domain = UniStr_SlotView(Node->Logon.Domain, LogonSlotChars);
        if (Domain.Length == 0 || (Domain.Length == sizeof(WCHAR) && Domain.Buffer[0] == u'.')) {
            const WCHAR* From = !SlotEmpty(Setup->WksDomain) ? Setup->WksDomain : Setup->ComputerName;
            RtlZeroMemory(Node->Logon.Domain, sizeof Node->Logon.Domain);
            RtlCopyMemory(Node->Logon.Domain, From, WStr_SlotLength(From, LogonSlotChars - 1) * sizeof(WCHAR));
        }
        SetFolderSlot(Node->Setup.HomeFolder, Setup->HomeFolder);
        SetFolderSlot(Node->Setup.WorkFolder, Setup->WorkFolder);
        SetFolderSlot(Node->Setup.TempFolder, Setup->TempFolder);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return Index;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return -1;
}

namespace {

// The folder of the first node that Which picks out: by key, or by SID when
// Sid is given.
struct FolderOwner {
    const SysuserId* Key;
    PCVOID Sid;
    ULONG SidLength;
};

BOOLEAN FolderOwnerIs(const PlvSysUser* Node, const FolderOwner* Which)
{
    if (Which->Sid != NULL)
        return Node->Setup.SidLength == Which->SidLength && RtlEqualMemory(Node->Setup.Sid, Which->Sid, Which->SidLength);
    return KeyEqualIgnoringCase(&Node->Key, Which->Key);
}

LONG GetFolderOf(PlvDeviceState* State, const FolderOwner* Which, ULONG Folder, PCWSTR SubPath, UString* Path)
{
    if (Folder >= PlvUserFolder_Count)
        return -1;
    LONG Index = 0;
    LONG Result = -1;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink, Index++) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (!FolderOwnerIs(Node, Which))
            continue;
        const WCHAR* Slot = Folder == PlvUserFolder_Home ? Node->Setup.HomeFolder
                            : Folder == PlvUserFolder_Work ? Node->Setup.WorkFolder
                                                           : Node->Setup.TempFolder;
        BOOLEAN Done = UString_Assign(Path, Slot, (LONG)WStr_SlotLength(Slot, PLV_SETUP_FOLDER_CHARS));
        if (Done && SubPath != NULL && SubPath[0] != 0)
            Done = UString_Append(Path, SubPath, -1) && UString_Append(Path, u"\\", 1);
        if (Done)
            Result = Index;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

}  // namespace

LONG SysUser_GetFolder(PlvDeviceState* State, const SysuserId* Key, ULONG Folder, PCWSTR SubPath, UString* Path)
{
    FolderOwner Which = {Key, NULL, 0};
    return GetFolderOf(State, &Which, Folder, SubPath, Path);
}

LONG SysUser_GetFolderForMap(PlvDeviceState* State, const PlvMapSession* Session, ULONG Folder, PCWSTR SubPath,
                             UString* Path)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return -1;
    // A stored SID longer than the session's buffer cannot be the caller's.
    if (Session->SidLength > sizeof(Session->Sid))
        return -1;
    FolderOwner Which = {&Session->ServerMap->SysuserId, Session->SidLength != 0 ? Session->Sid : NULL,
                         Session->SidLength};
    return GetFolderOf(State, &Which, Folder, SubPath, Path);
}

NTSTATUS SysUser_GetForConnection(PlvDeviceState* State, PCVOID Sid, ULONG SidLength, SysuserId* Key)
{
    // A SID that no user's setup block carries names nobody: it is never
    // taken for the only user logged on, which would hand that user's
    // identity to any other caller.
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    if (Sid == NULL || SidLength == 0)
        return Status;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (Node->Setup.SidLength == SidLength && RtlEqualMemory(Node->Setup.Sid, Sid, SidLength)) {
            *Key = Node->Key;
            Status = STATUS_SUCCESS;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS SysUser_FindByLogonId(PlvDeviceState* State, const LUID* LogonId, SysuserId* Key)
{
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (Node->Logon.LogonId.LowPart == LogonId->LowPart && Node->Logon.LogonId.HighPart == LogonId->HighPart) {
            *Key = Node->Key;
            Status = STATUS_SUCCESS;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS SysUser_GetSid(PlvDeviceState* State, const SysuserId* Key, PUCHAR Sid, PULONG SidLength)
{
    NTSTATUS Status = STATUS_NOT_FOUND;
    *SidLength = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (!UserKey_Equal(&Node->Key, Key))
            continue;
        const UCHAR* Named = Node->OwnerSidLength != 0 ? Node->OwnerSid : Node->Setup.Sid;
        ULONG Length = Node->OwnerSidLength != 0 ? Node->OwnerSidLength : Node->Setup.SidLength;
        if (Length == 0 || (*SidLength != 0 && (Length != *SidLength || !RtlEqualMemory(Named, Sid, Length)))) {
            Status = STATUS_NOT_FOUND;
            break;
        }
        RtlCopyMemory(Sid, Named, Length);
        *SidLength = Length;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!NT_SUCCESS(Status)) {
        RtlZeroMemory(Sid, SECURITY_MAX_SID_SIZE);
        *SidLength = 0;
    }
    return Status;
}

NTSTATUS SysUser_FindForMap(PlvDeviceState* State, const PlvServerMap* Map)
{
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (!KeyEqualIgnoringCase(&Node->Key, &Map->SysuserId))
            continue;
        if (SlotEqual(Node->Logon.Domain, Map->WwwAuthRealm, TRUE) &&
            SlotEqual(Node->Logon.UserName, Map->WwwAuthUserName, TRUE) && SlotEmpty(Node->Logon.Password)) {
            RtlZeroMemory(Node->Logon.Password, sizeof Node->Logon.Password);
            RtlCopyMemory(Node->Logon.Password, Map->WwwAuthPassword,
                          WStr_SlotLength(Map->WwwAuthPassword, LogonSlotChars - 1) * sizeof(WCHAR));
        }
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS SysUser_NotifyUserMode(PlvDeviceState* State, const SysuserId* Key, ULONG Value1, ULONG Value2,
                                ULONGLONG Value3, ULONGLONG Value4)
{
    auto* Map = static_cast<PlvServerMap*>(Pool_Alloc(sizeof(PlvServerMap), PLV_TAG_MISC));
    if (Map == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Map->ServerName[0] = u'*';
    Map->SysuserId = *Key;
    UNICODE_STRING Empty = {};
    NTSTATUS Status = PlvK2U_ChangeNotification(State, Map, &Empty, &Empty, &Empty, PLV_K2U_EVENT_ACTIVITY, Value1,
                                                Value2, Value3, Value4);
    Pool_Free(Map);
    return Status;
}

WCHAR UniStr_DriveLetterOf(PCUNICODE_STRING Text)
{
    ULONG Chars = Text->Length / sizeof(WCHAR);
    for (ULONG i = 0; i < Chars; i++) {
        if (Text->Buffer[i] != u':')
            continue;
        if (i == 0)
            return 0;
        WCHAR Letter = Text->Buffer[i - 1];
        return Letter >= u'A' && Letter <= u'Z' ? Letter : u'0';
    }
    return 0;
}

NTSTATUS PlvCaller_Capture(PlvCaller* Caller)
{
    RtlZeroMemory(Caller, sizeof *Caller);
    SECURITY_SUBJECT_CONTEXT Context;
    SeCaptureSubjectContext(&Context);
    PACCESS_TOKEN Token = SeQuerySubjectContextToken(&Context);
    TOKEN_OWNER* Owner = NULL;
    UNICODE_STRING Name = {};
    NTSTATUS Status = SeQueryInformationToken(Token, TokenOwner, (PVOID*)&Owner);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (!RtlValidSid(Owner->Owner)) {
        Status = STATUS_INVALID_SID;
        goto Exit;
    }
    Caller->SidLength = RtlLengthSid(Owner->Owner);
    RtlCopyMemory(Caller->Sid, Owner->Owner, Caller->SidLength);
    Status = SeQueryAuthenticationIdToken(Token, &Caller->LogonId);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Caller->IsSystem = SeTokenIsSystem(Token);
    if (!Caller->IsSystem) {
        Status = SeQueryUserNameToken(Token, &Name);
        if (!NT_SUCCESS(Status))
            goto Exit;
        WCHAR Text[LogonSlotChars];
        ULONG Chars = Name.Length / sizeof(WCHAR);
        if (Chars >= LogonSlotChars) {
            Status = STATUS_NAME_TOO_LONG;
            goto Exit;
        }
        RtlCopyMemory(Text, Name.Buffer, Name.Length);
        Text[Chars] = 0;
        UserKey_FromName(&Caller->Key, NULL, Text);
        if (Caller->Key.Name[0] == 0)
            Status = STATUS_NAME_TOO_LONG;
    }
Exit:
    if (Owner != NULL)
        ExFreePool(Owner);
    RtlFreeUnicodeString(&Name);
    SeReleaseSubjectContext(&Context);
    return Status;
}

BOOLEAN PlvCaller_MayActForLocked(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key)
{
    if (Caller->IsSystem)
        return TRUE;
    if (Caller->Key.Name[0] == 0 || !UserKey_Equal(&Caller->Key, Key) || State->SysUsers.Flink == NULL)
        return FALSE;
    BOOLEAN Held = FALSE;
    for (PLIST_ENTRY Entry = State->SysUsers.Flink; Entry != &State->SysUsers; Entry = Entry->Flink) {
        PlvSysUser* Node = CONTAINING_RECORD(Entry, PlvSysUser, Links);
        if (!UserKey_Equal(&Node->Key, Key))
            continue;
        if (!HoldsSid(Node, Caller))
            return FALSE;
        Held = TRUE;
    }
    return Held;
}

BOOLEAN PlvCaller_MayActFor(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key)
{
    if (Caller->IsSystem)
        return TRUE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN May = PlvCaller_MayActForLocked(State, Caller, Key);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return May;
}

BOOLEAN PlvCaller_IsElevated(const PlvCaller* Caller)
{
    static const ULONG Root[] = {0x00000501, 0x05000000, 21, 0, 0, 0, 0};
    return Caller != NULL && Caller->SidLength == sizeof Root && RtlEqualMemory(Caller->Sid, Root, sizeof Root);
}

BOOLEAN PlvCaller_MayChangeMachine(const PlvCaller* Caller)
{
    return Caller != NULL && (Caller->IsSystem || PlvCaller_IsElevated(Caller));
}

NTSTATUS PlvIoctl_RegUser(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength)
{
    if (In == NULL || InLength != sizeof(PlvRegUserRequest))
        return STATUS_INVALID_PARAMETER;
    PlvRegUserRequest Request;
    RtlCopyMemory(&Request, In, sizeof Request);
    if (!PlvCaller_MayActFor(State, Caller, &Request.Key))
        return STATUS_ACCESS_DENIED;
    return SysUser_Register(State, &Request);
}

NTSTATUS PlvIoctl_MsLogin(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength)
{
    if (In == NULL || InLength != sizeof(PlvLogonUser))
        return STATUS_INVALID_PARAMETER;
    PlvLogonUser Record;
    RtlCopyMemory(&Record, In, sizeof Record);
    SlotTerminate(Record.StationName);
    SlotTerminate(Record.Domain);
    SlotTerminate(Record.UserName);
    SlotTerminate(Record.Password);
    SysuserId Key;
    UserKey_FromName(&Key, Record.Domain, Record.UserName);
    if (Key.Name[0] == 0)
        return STATUS_INVALID_PARAMETER;
    // The registration itself is checked against the key's holder.
    if (!Caller->IsSystem && (Caller->Key.Name[0] == 0 || !UserKey_Equal(&Caller->Key, &Key)))
        return STATUS_ACCESS_DENIED;
    // Logon ids find the user of a logon session; only the system account
    // may name a session other than the caller's own.
    BOOLEAN NoLogonId = Record.LogonId.LowPart == 0 && Record.LogonId.HighPart == 0;
    BOOLEAN OwnLogonId = Record.LogonId.LowPart == Caller->LogonId.LowPart && Record.LogonId.HighPart == Caller->LogonId.HighPart;
    if (!Caller->IsSystem && !NoLogonId && !OwnLogonId)
        return STATUS_ACCESS_DENIED;
    NTSTATUS Status = SysUser_AddLogonUser(State, &Record, Caller);
    if (NT_SUCCESS(Status))
        Status = AddUserConfig(State, &Record);
    return Status;
}

NTSTATUS PlvIoctl_SetUserSetup(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength)
{
    if (In == NULL || InLength <= PLV_USER_SETUP_FIXED)
        return STATUS_INVALID_PARAMETER;
    ULONG SidLength;
    RtlCopyMemory(&SidLength, (const UCHAR*)In + offsetof(PlvUserSetup, SidLength), sizeof SidLength);
    if (SidLength > InLength - PLV_USER_SETUP_FIXED)
        return STATUS_INVALID_PARAMETER;
    PlvUserSetup* Setup = (PlvUserSetup*)Pool_Alloc(sizeof(PlvUserSetup), PLV_TAG_MISC);
    if (Setup == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    SysuserId Key;
    RtlCopyMemory(Setup, In, InLength < sizeof *Setup ? InLength : sizeof *Setup);
    KeyOfSlot(&Key, Setup->UserName, LogonSlotChars);
    // The SID of the block is what connections are matched by: a user may
    // store his own only.
    if (!PlvCaller_MayActFor(State, Caller, &Key) ||
        (!Caller->IsSystem && (SidLength != Caller->SidLength || !RtlEqualMemory(Setup->Sid, Caller->Sid, SidLength)))) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    if (SysUser_SetFolders(State, Setup) < 0)
        Status = STATUS_NOT_FOUND;
Exit:
    Pool_Free(Setup);
    return Status;
}
