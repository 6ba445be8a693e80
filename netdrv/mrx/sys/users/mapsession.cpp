// Map-session helpers below the mini-redirector's callbacks: share names and
// kinds of a net root, the session's server map and user, the session list,
// the authentication cookie's extended attribute and the entry-information
// record.
#include "mapsession.h"

#include "devstate.h"
#include "pool.h"
#include "sessionhooks.h"
#include "textutil.h"

namespace {

// FILE_FULL_EA_INFORMATION: u32 next offset, u8 flags, u8 name length,
// u16 value length, the name, a NUL, the value.
constexpr ULONG EaNextOffset = 0;
constexpr ULONG EaNameLength = 5;
constexpr ULONG EaValueLength = 6;
constexpr ULONG EaName = 8;
// An entry needs more than this many bytes to hold a name.
constexpr ULONG EaMinEntry = 11;

// Put together byte by byte, low byte first, so the entry needs no particular alignment in memory.
ULONG ReadU32(const UCHAR* At) { return (ULONG)At[0] | (ULONG)At[1] << 8 | (ULONG)At[2] << 16 | (ULONG)At[3] << 24; }
USHORT ReadU16(const UCHAR* At) { return (USHORT)(At[0] | At[1] << 8); }
void WriteU16(PUCHAR At, USHORT Value)
{
    At[0] = (UCHAR)Value;
    At[1] = (UCHAR)(Value >> 8);
}

PMRX_NET_ROOT CreateNetRoot(PRX_CONTEXT RxContext)
{
    // Create shares a union in RX_CONTEXT with the data of other requests, so this and the
    // functions built on it are meaningful only for a create.
    return RxContext != NULL ? RxContext->Create.pNetRoot : NULL;
}

}  // namespace

// Share views the net root's name and lives only as long as it. With server call "\PLV@srv", the
// name "\PLV@srv\Docs\" gives "Docs"; a name equal to the server call's gives TRUE with an empty
// share.
BOOLEAN NetRoot_GetShareName(PMRX_NET_ROOT NetRoot, PUNICODE_STRING Share)
{
    RtlZeroMemory(Share, sizeof *Share);
    if (NetRoot == NULL || NetRoot->pNetRootName == NULL || NetRoot->pSrvCall == NULL ||
        NetRoot->pSrvCall->pSrvCallName == NULL)
        return FALSE;
    PCUNICODE_STRING Name = NetRoot->pNetRootName;
    PCUNICODE_STRING Server = NetRoot->pSrvCall->pSrvCallName;
    USHORT NameChars = Name->Length / sizeof(WCHAR), ServerChars = Server->Length / sizeof(WCHAR);
    if (NameChars < ServerChars || WStr_CompareN(Name->Buffer, Server->Buffer, ServerChars, TRUE) != 0)
        return FALSE;
    PWCH Start = Name->Buffer + ServerChars;
    USHORT Chars = (USHORT)(NameChars - ServerChars);
    if (Chars > 0 && Start[0] == u'\\') {
        Start++;
        Chars--;
    }
    // Chars is tested again because the leading backslash may have been the only character;
    // Start[Chars - 1] would then lie before the text.
    if (Chars > 0 && (Start[Chars - 1] == 0 || Start[Chars - 1] == u'\\'))
        Chars--;
    Share->Buffer = Start;
    Share->Length = Share->MaximumLength = (USHORT)(Chars * sizeof(WCHAR));
    return TRUE;
}

// In "\PLV@srv\Docs" the '@' is at 4, the label starts at 5 and ends at the backslash at 8, giving
// "srv". Unlike NetRoot_GetShareName this needs no server call.
VOID PlvNetRoot_GetLabel(PMRX_NET_ROOT NetRoot, PUNICODE_STRING Label)
{
    RtlZeroMemory(Label, sizeof *Label);
    if (NetRoot == NULL || NetRoot->pNetRootName == NULL)
        return;
    PCUNICODE_STRING Name = NetRoot->pNetRootName;
    USHORT Chars = Name->Length / sizeof(WCHAR), At = 0;
    while (At < Chars && Name->Buffer[At] != u'@')
        At++;
    if (At == Chars)
        return;
    USHORT End = ++At;
    while (End < Chars && Name->Buffer[End] != u'\\')
        End++;
    Label->Buffer = Name->Buffer + At;
    Label->Length = Label->MaximumLength = (USHORT)((End - At) * sizeof(WCHAR));
}

BOOLEAN NetRoot_IsDiskShare(PRX_CONTEXT RxContext)
{
    PMRX_NET_ROOT NetRoot = CreateNetRoot(RxContext);
    // A wildcard net root counts as disk because its connection named no device type.
    return NetRoot != NULL && (NetRoot->Type == NET_ROOT_DISK || NetRoot->Type == NET_ROOT_WILD);
}

BOOLEAN NetRoot_PrintToDisk(PRX_CONTEXT RxContext)
{
    PMRX_NET_ROOT NetRoot = CreateNetRoot(RxContext);
    if (NetRoot == NULL || NetRoot->Type != NET_ROOT_PRINT)
        return FALSE;
    // The type changes on the net root itself, so it holds for everyone using it:
    // NetRoot_IsDiskShare is TRUE from now on, and a second call here returns FALSE.
    NetRoot->Type = NET_ROOT_DISK;
    return TRUE;
}

PlvMapSession* NetRoot_SessionOfCaller(PMRX_NET_ROOT NetRoot, PRX_CONTEXT RxContext, PBOOLEAN Made)
{
    auto* Context = NetRoot != NULL ? static_cast<PlvNetRootContext*>(NetRoot->Context) : NULL;
    if (Context == NULL)
        return NULL;
    UCHAR Sid[PLV_MAP_SESSION_MAX_SID];
    ULONG SidLength = PlvGetSIDFromRxContext(RxContext, Sid);
    // SIDs vary in length, so the lengths are compared first and only that many bytes after them.
    for (PlvMapSession* Session = Context->Sessions; Session != NULL; Session = Session->NextOnNetRoot)
        if (Session->SidLength == SidLength && RtlEqualMemory(Session->Sid, Sid, SidLength))
            return Session;
    // Without Made this is a pure lookup, as NetRoot_IsFreshIpc uses it.
    if (Made == NULL)
        return NULL;
    auto* Session = static_cast<PlvMapSession*>(Pool_AllocNonPaged(sizeof(PlvMapSession)));
    if (Session == NULL)
        return NULL;
    // Only the SID is filled in. The caller sets up the rest and links the session with
    // NetRoot_AddSession; until then nothing else refers to it. *Made is written only on this
    // path, so the caller must set it to FALSE beforehand.
    RtlCopyMemory(Session->Sid, Sid, SidLength);
    Session->SidLength = SidLength;
    *Made = TRUE;
    return Session;
}

VOID NetRoot_AddSession(PMRX_NET_ROOT NetRoot, PlvMapSession* Session)
{
    auto* Context = static_cast<PlvNetRootContext*>(NetRoot->Context);
    // The new session points at the old head before it becomes the head; in the other order a walk
    // of the list could miss the older sessions.
    Session->NextOnNetRoot = Context->Sessions;
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Context->Sessions), Session);
}

BOOLEAN NetRoot_IsFreshIpc(PRX_CONTEXT RxContext)
{
    PMRX_NET_ROOT NetRoot = CreateNetRoot(RxContext);
    if (NetRoot == NULL || NetRoot->Context == NULL)
        return FALSE;
    PlvMapSession* Session = NetRoot_SessionOfCaller(NetRoot, RxContext, NULL);
    UNICODE_STRING Share;
    return (Session == NULL || Session->NodeTypeCode == 0) && NetRoot_GetShareName(NetRoot, &Share) &&
           UniStr_CompareWide(&Share, u"IPC$", -1, TRUE) == 0;
}

BOOLEAN MapSession_BindServerMap(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL)
        return FALSE;
    if (Session->ServerMap != NULL)
        return TRUE;
    // No NULL test is needed on the V_NET_ROOT: the session found above was reached through it.
    PMRX_NET_ROOT NetRoot = RxContext_GetVNetRoot(RxContext)->pNetRoot;
    // The map is stored in the session, so later calls return above without a lookup. Success with
    // no map still counts as failure.
    return NT_SUCCESS(ServerMap_FindForNetRoot(PlvDevice, NetRoot->pSrvCall, &Session->User, NULL,
                                               &Session->ServerMap)) &&
           Session->ServerMap != NULL;
}

// Callers must expect an all-zero result: PlvBuildUserWorkPath refuses such a key, while
// PlvGetLocalFileStoragePath takes it to mean the base data folder.
SysuserId MapSession_StoreOwner(const PlvMapSession* Session)
{
    SysuserId Owner;
    RtlZeroMemory(&Owner, sizeof Owner);
    if (Session != NULL && Session->User.Name[0] != 0)
        Owner = Session->User;
    else if (Session != NULL && Session->ServerMap != NULL)
        Owner = Session->ServerMap->SysuserId;
    return Owner;
}

BOOLEAN MapSession_GetLogonId(PMRX_V_NET_ROOT VNetRoot, PlvMapSession* Session)
{
    if (Session == NULL)
        return FALSE;
    if (Session->User.Name[0] != 0)
        return TRUE;
    // The lookup writes straight into the session, so it is needed only until User has a name.
    return VNetRoot != NULL && NT_SUCCESS(SysUser_FindByLogonId(PlvDevice, &VNetRoot->LogonId, &Session->User));
}

NTSTATUS AuthCookie_Find(PCVOID EaBuffer, ULONG Length, PCSTR Name, PANSI_STRING Value)
{
    RtlZeroMemory(Value, sizeof *Value);
    const UCHAR* Entry = static_cast<const UCHAR*>(EaBuffer);
    if (Entry == NULL || Name == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG Remaining = Length;
    ULONG NameChars = Str_Length(Name);
    // More than EaMinEntry bytes must remain, so the fixed header can be read before any length is
    // known. A list that is empty or too short ends in STATUS_INVALID_PARAMETER.
    for (ULONG Count = 0; Count < PLV_EA_MAX_ENTRIES && Remaining > EaMinEntry; Count++) {
        ULONG Next = ReadU32(Entry + EaNextOffset);
        UCHAR EntryNameLength = Entry[EaNameLength];
        USHORT EntryValueLength = ReadU16(Entry + EaValueLength);
        // The 1 is the NUL behind the name. A 4-character name with a 10-byte value takes 8 + 4 +
        // 1 + 10 = 23 bytes. The largest possible sum, 65799, cannot overflow a ULONG.
        ULONG Size = EaName + EntryNameLength + 1 + EntryValueLength;
        if (Size > Remaining || Entry[EaName + EntryNameLength] != 0)
            return STATUS_EA_LIST_INCONSISTENT;
        // For that 23-byte entry the smallest valid next offset is 24. Since Next is at least Size
        // and at most Remaining, the walk always advances and the subtraction below cannot wrap.
        if (Next != 0 && (Next < Size || Next > Remaining || (Next & 3) != 0))
            return STATUS_EA_LIST_INCONSISTENT;
        if (EntryNameLength == NameChars && Str_CompareN((PCSTR)Entry + EaName, Name, NameChars, TRUE) == 0) {
            // The value may be empty and need not end with a NUL, so callers go by Length. Entries
            // behind the match are not checked.
            Value->Buffer = (PCHAR)Entry + EaName + EntryNameLength + 1;
            Value->Length = Value->MaximumLength = EntryValueLength;
            return STATUS_SUCCESS;
        }
        if (Next == 0)
            break;
        Entry += Next;
        Remaining -= Next;
    }
    return STATUS_INVALID_PARAMETER;
}

VOID EaInfo_FromEntry(const UCHAR* Source, PUCHAR Record, ULONG Length)
{
    // (target offset, source offset, width) of the copied fields.
    static const UCHAR Copies[][3] = {{72, 24, 8}, {88, 12, 4}, {92, 32, 4}, {96, 36, 4},
                                      {100, 40, 4}, {104, 44, 2}, {106, 48, 2}};
    // Cleared over the full Length first, so record fields that nothing below sets read as zero.
    RtlZeroMemory(Record, Length);
    if (Length < PLV_ENTRY_INFO_SIZE || Source == NULL)
        return;
    ULONG RecordLength = PLV_ENTRY_INFO_SIZE;
    RtlCopyMemory(Record, &RecordLength, sizeof RecordLength);
    LARGE_INTEGER Time;
    // Copied into an aligned local because Source is a plain byte pointer. These are bytes 56 to
    // 63, the furthest this function reads.
    RtlCopyMemory(&Time, Source + 56, sizeof Time);
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Time, &Fields);
    const SHORT Parts[] = {Fields.Year, Fields.Month, Fields.Day, Fields.Hour, Fields.Minute, Fields.Second,
                            Fields.Milliseconds, Fields.Weekday};
    // Eight 16-bit values in TIME_FIELDS order fill bytes 36 to 51 of the record, the weekday
    // last. The time is split as it stands, with no time-zone conversion.
    for (ULONG I = 0; I < RTL_NUMBER_OF(Parts); I++)
        WriteU16(Record + 36 + 2 * I, (USHORT)Parts[I]);
    for (const auto& Copy : Copies)
        RtlCopyMemory(Record + Copy[0], Source + Copy[1], Copy[2]);
    ULONGLONG Size;
    RtlCopyMemory(&Size, Source + 24, sizeof Size);
    // Rounds down to a multiple of 4096 and adds one block: 5000 gives 4096 + 4096 = 8192, and an
    // empty file gets 4096. The unrounded size went to offset 72 through Copies.
    ULONGLONG Allocation = (Size & ~(ULONGLONG)4095) + 4096;
    RtlCopyMemory(Record + 80, &Allocation, sizeof Allocation);
}
