// Drive connections and the redirector's start and stop: ADDCONN opens the
// connection path on the redirector with a tree-connect open, which makes
// the library build the net root; DELCONN takes it out of the library's
// name table again; GETCONN and GETLIST read that table.
//
// A connection belongs to the logon that made it: the drive form of its
// name carries the logon id, and GETCONN and the connection list show a
// caller only the connections of his own logon (every one to the system
// account).
#include "ctlinput.h"

#include "driveconn.h"
#include "eventlog.h"
#include "logname.h"
#include "logonrecord.h"
#include "mrxentry.h"
#include "pool.h"
#include "servermap.h"
#include "trace.h"

namespace {

constexpr ULONG CONNECTION_PATH_CHARS = PLV_CONNECT_PATH_CHARS;
constexpr WCHAR DeviceName[] = u"\\Device\\PLVMRX";
constexpr WCHAR DefaultDomain[] = u"Lumavault";
constexpr CHAR AuthHandleEa[] = "LV.AuthoHandle";
constexpr ULONG LOGON_ID_DIGITS = 16;

typedef PlvConnectRequest ConnectRequest;

void Debug(PCSTR Format, NTSTATUS Status)
{
    PlvLog_Printf(TRACE_DEV_IOCTL, 1, Format, Log_NtStatusName(Status), Status);
}

// The parts of a connection path: the drive letter after the last ';', the
// server and share after the last '@', split at the last backslash.
struct ConnectionPath {
    WCHAR Path[CONNECTION_PATH_CHARS];
    UNICODE_STRING Name;  // the path after the device name
    WCHAR Letter;
    UNICODE_STRING Server;
    UNICODE_STRING Share;
};

BOOLEAN ParsePath(const WCHAR* Source, ConnectionPath* P)
{
    RtlZeroMemory(P, sizeof *P);
    RtlCopyMemory(P->Path, Source, sizeof P->Path);
    P->Path[CONNECTION_PATH_CHARS - 1] = 0;
    ULONG Count = 0;
    while (P->Path[Count] != 0)
        Count++;
    ULONG Device = RTL_NUMBER_OF(DeviceName) - 1;
    ULONG Start = 0;
    if (Count >= Device) {
        UNICODE_STRING Head = {(USHORT)(Device * sizeof(WCHAR)), (USHORT)(Device * sizeof(WCHAR)), P->Path};
        UNICODE_STRING Want;
        RtlInitUnicodeString(&Want, DeviceName);
        if (RtlEqualUnicodeString(&Head, &Want, TRUE))
            Start = Device;
    }
    P->Name.Buffer = P->Path + Start;
    P->Name.Length = P->Name.MaximumLength = (USHORT)((Count - Start) * sizeof(WCHAR));
    LONG Semicolon = -1, At = -1, Backslash = -1;
    for (ULONG I = Start; I < Count; I++) {
        if (P->Path[I] == u';')
            Semicolon = (LONG)I;
        else if (P->Path[I] == u'@')
            At = (LONG)I;
    }
    // "\;X:" names a drive; "\;\" a connection without one.
    if (Semicolon >= 0 && (ULONG)Semicolon + 2 < Count && P->Path[Semicolon + 2] == u':')
        P->Letter = RtlUpcaseUnicodeChar(P->Path[Semicolon + 1]);
    if (At < 0)
        return FALSE;
    for (ULONG I = (ULONG)At + 1; I < Count; I++)
        if (P->Path[I] == u'\\')
            Backslash = (LONG)I;
    if (Backslash < 0 || Backslash == At + 1 || (ULONG)Backslash + 1 == Count)
        return FALSE;
    P->Server.Buffer = P->Path + At + 1;
    P->Server.Length = P->Server.MaximumLength = (USHORT)((Backslash - At - 1) * sizeof(WCHAR));
    P->Share.Buffer = P->Path + Backslash + 1;
    P->Share.Length = P->Share.MaximumLength = (USHORT)((Count - Backslash - 1) * sizeof(WCHAR));
    return TRUE;
}

// The name the library keys the connection by: the drive part "\;X:", or
// "\;" of a connection without a drive, gets the caller's logon id, the
// rest of the path follows.
NTSTATUS DriveFormName(const ConnectionPath* P, const LUID* LogonId, UString* Name)
{
    PCWSTR Text = P->Name.Buffer;
    ULONG Count = P->Name.Length / sizeof(WCHAR);
    if (Count < 3 || Text[0] != u'\\' || Text[1] != u';')
        return STATUS_OBJECT_NAME_INVALID;
    ULONG Head = P->Letter != 0 ? 4 : 2;
    if ((P->Letter != 0 && Text[3] != u':') || (Count > Head && Text[Head] != u'\\'))
        return STATUS_OBJECT_NAME_INVALID;
    ULONGLONG Id = (ULONGLONG)(ULONG)LogonId->HighPart << 32 | LogonId->LowPart;
    WCHAR Digits[LOGON_ID_DIGITS];
    for (ULONG I = 0; I < LOGON_ID_DIGITS; I++)
        Digits[I] = u"0123456789abcdef"[(Id >> (4 * (LOGON_ID_DIGITS - 1 - I))) & 0xF];
    if (!UString_Assign(Name, Text, (LONG)Head) || !UString_Append(Name, Digits, LOGON_ID_DIGITS) ||
        !UString_Append(Name, Text + Head, (LONG)(Count - Head)))
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// One full EA entry (next-entry offset, flags, name length, value length,
// the name with its NUL, the value), aligned to 4 bytes.
struct AuthHandleEaBuffer {
    ULONG NextEntryOffset;
    UCHAR Flags;
    UCHAR NameLength;
    USHORT ValueLength;
    CHAR Name[sizeof AuthHandleEa];
    UCHAR Value[sizeof(ULONGLONG)];
    UCHAR Pad[1];
};
static_assert(sizeof(AuthHandleEaBuffer) % 4 == 0);

ULONG BuildAuthHandleEa(AuthHandleEaBuffer* Buffer, ULONGLONG Handle)
{
    RtlZeroMemory(Buffer, sizeof *Buffer);
    Buffer->NameLength = (UCHAR)(sizeof AuthHandleEa - 1);
    Buffer->ValueLength = sizeof Handle;
    RtlCopyMemory(Buffer->Name, AuthHandleEa, sizeof AuthHandleEa);
    RtlCopyMemory(Buffer->Value, &Handle, sizeof Handle);
    return sizeof *Buffer;
}

// The tree-connect open of a name on the redirector device, as the I/O
// manager sends it: with the calling thread's security context, which
// names the user whose connection it is. The file object is the caller's
// to close.
NTSTATUS OpenTarget(PCUNICODE_STRING Name, PVOID Ea, ULONG EaLength, PFILE_OBJECT* File)
{
    *File = NULL;
    if (PlvRxDeviceObject == NULL)
        return STATUS_REDIRECTOR_NOT_STARTED;
    ACCESS_MASK Access = SYNCHRONIZE | (Ea != NULL ? FILE_WRITE_EA : 0);
    PFILE_OBJECT F = IoHost_CreateFileObject(PlvRxDeviceObject, Name, Access);
    if (F == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIRP Irp = IoHost_AllocateRequest(F, IRP_MJ_CREATE, 0);
    if (Irp == NULL) {
        IoHost_FreeFileObject(F);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
    Sp->Parameters.Create.Options =
        FILE_OPEN_IF << 24 | FILE_CREATE_TREE_CONNECTION | FILE_SYNCHRONOUS_IO_NONALERT;
    Sp->Parameters.Create.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Sp->Parameters.Create.EaLength = EaLength;
    Irp->AssociatedIrp.SystemBuffer = Ea;
    ACCESS_STATE State{};
    State.OriginalDesiredAccess = State.RemainingDesiredAccess = Access;
    SeCaptureSubjectContext(&State.SubjectSecurityContext);
    IO_SECURITY_CONTEXT Security{NULL, &State, Access, 0};
    Sp->Parameters.Create.SecurityContext = &Security;
    IO_STATUS_BLOCK Io;
    NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
    SeReleaseSubjectContext(&State.SubjectSecurityContext);
    if (!NT_SUCCESS(Status)) {
        IoHost_FreeFileObject(F);
        return Status;
    }
    *File = F;
    return STATUS_SUCCESS;
}

void CloseTarget(PFILE_OBJECT File)
{
    const UCHAR Majors[] = {IRP_MJ_CLEANUP, IRP_MJ_CLOSE};
    for (UCHAR Major : Majors) {
        PIRP Irp = IoHost_AllocateRequest(File, Major, 0);
        IO_STATUS_BLOCK Io;
        if (Irp != NULL)
            IoHost_SendRequestAndWait(Irp, &Io);
    }
    IoHost_FreeFileObject(File);
}

// "LV.LogonResult" of a new connection's handle, its value (the logon
// status, the status flags, the length and the server's text) copied to the
// output, whose length becomes the answer's: FALSE when the output holds
// fewer than 12 bytes or the handle does not answer. *Failed when the logon
// status is not 0.
BOOLEAN ReadLogonResult(PlvIoctlCall* C, PFILE_OBJECT File, BOOLEAN* Failed)
{
    *Failed = FALSE;
    constexpr ULONG ValueAt = PLV_LOGON_EA_VALUE_AT;
    // The query keeps room for the entry's head, so the value may fill the
    // output whole.
    constexpr ULONG Spare = PLV_LOGON_RESULT_NEEDS - ValueAt - PLV_LOGON_RESULT_HEAD_BYTES;
    if (C->OutLength < 12 || C->OutLength > MAXULONG - ValueAt - Spare)
        return FALSE;
    UCHAR List[5 + sizeof PLV_LOGON_RESULT_EA] = {};
    List[4] = (UCHAR)(sizeof PLV_LOGON_RESULT_EA - 1);
    RtlCopyMemory(List + 5, PLV_LOGON_RESULT_EA, sizeof PLV_LOGON_RESULT_EA);
    ULONG Length = ValueAt + C->OutLength + Spare;
    auto* Answer = static_cast<PUCHAR>(Pool_Alloc(Length, PLV_TAG_MISC));
    PIRP Irp = Answer != NULL ? IoHost_AllocateRequest(File, IRP_MJ_QUERY_EA, 0) : NULL;
    BOOLEAN Read = FALSE;
    if (Irp != NULL) {
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        Sp->Parameters.QueryEa.Length = Length;
        Sp->Parameters.QueryEa.EaList = List;
        Sp->Parameters.QueryEa.EaListLength = sizeof List;
        Irp->UserBuffer = Answer;
        IO_STATUS_BLOCK Io;
        USHORT ValueLength = 0;
        if (NT_SUCCESS(IoHost_SendRequestAndWait(Irp, &Io)) && Io.Information >= ValueAt) {
            RtlCopyMemory(&ValueLength, Answer + 6, sizeof ValueLength);
            Read = ValueLength >= PLV_LOGON_RESULT_HEAD_BYTES && ValueLength <= C->OutLength && ValueLength <= Io.Information - ValueAt;
        }
        if (Read) {
            RtlCopyMemory(C->Out, Answer + ValueAt, ValueLength);
            C->Information = ValueLength;
            ULONG Logon;
            RtlCopyMemory(&Logon, Answer + ValueAt, sizeof Logon);
            *Failed = Logon != 0;
        }
    }
    if (Answer != NULL) {
        RtlZeroMemory(Answer, Length);
        Pool_Free(Answer);
    }
    return Read;
}

// Finalises the connection behind a tree-connect open of it, which holds
// the V_NET_ROOT in FsContext2.
NTSTATUS FinalizeTarget(PFILE_OBJECT File)
{
    auto* V = static_cast<PMRX_V_NET_ROOT>(File->FsContext2);
    if (V == NULL || V->NodeTypeCode != RDBSS_NTC_V_NETROOT)
        return STATUS_INVALID_DEVICE_REQUEST;
    return RxFinalizeConnection(V->pNetRoot, V, TRUE);
}

// The key a request acts for: the one it carries (flag 0x1), else the
// caller's own.
NTSTATUS RequestKey(const PlvIoctlCall* C, const ConnectRequest* R, SysuserId* Key)
{
    *Key = (R->Flags & PLV_CONNECT_SYSUSER) ? R->SysuserId : C->Caller->Key;
    return PlvCaller_MayActFor(C->State, C->Caller, Key) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// A packed text of the request's string area, terminated in Text (at most
// Capacity characters with the NUL); FALSE when it lies outside the input.
BOOLEAN PackedText(const PlvIoctlCall* C, const PlvConnectText* S, PWCH Text, ULONG Capacity)
{
    ULONG Area = (C->InLength - PLV_CONNECT_TEXT_AREA) / sizeof(WCHAR);
    ULONG Offset = S->Offset, Count = S->Length / sizeof(WCHAR);
    if (Offset > Area || Count > Area - Offset || Count >= Capacity)
        return FALSE;
    RtlCopyMemory(Text, (PUCHAR)C->In + PLV_CONNECT_TEXT_AREA + Offset * sizeof(WCHAR), Count * sizeof(WCHAR));
    Text[Count] = 0;
    return TRUE;
}

void MarkLetter(PlvDeviceState* State, WCHAR Letter, UCHAR Value)
{
    if (Letter < 'A' || Letter > 'Z')
        return;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    State->DriveTable[Letter - 'A'] = Value;
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

// Event 0x402A001B of a connection request: the logon state, the status,
// the path's length, the request's flags, its drive letter ('0' for none)
// and the control code, the key as dump and the path as text.
void LogRequest(const PlvIoctlCall* C, const ConnectRequest* R, const ConnectionPath* P, const SysuserId* Key,
                ULONG LogonState, NTSTATUS Status)
{
    ULONG Chars = 0;
    while (P->Path[Chars] != 0)
        Chars++;
    SysLog_WriteEntryData(0, PLVMSG_IO_CONTROL, LogonState, Status, Chars * sizeof(WCHAR), R->Flags,
                          P->Letter != 0 ? P->Letter : u'0', C->Code, Key, sizeof *Key, P->Path);
}

// "domain\user" or "user" (whose domain is the default one): User is cut at
// its last backslash in place.
void SplitUser(PWCH User, PCWSTR* Domain, PWCH* UserName)
{
    *Domain = DefaultDomain;
    *UserName = User;
    for (PWCH At = User; *At != 0; At++)
        if (*At == u'\\')
            *UserName = At + 1;
    if (*UserName != User) {
        (*UserName)[-1] = 0;
        *Domain = User;
    }
}

// *P and *Key are filled as far as the request was understood, for the
// event; *LogonState is the new connection's.
NTSTATUS CreateConnection(PlvIoctlCall* C, const ConnectRequest* R, ConnectionPath* Parsed, SysuserId* Key,
                          PULONG LogonState)
{
    if (R->Size < sizeof(ConnectRequest))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = RequestKey(C, R, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    ConnectionPath& P = *Parsed;
    if (!ParsePath(R->Path, &P))
        return STATUS_INVALID_PARAMETER;
    AuthHandleEaBuffer Ea;
    ULONG EaLength = (R->Flags & PLV_CONNECT_AUTH_HANDLE) ? BuildAuthHandleEa(&Ea, R->AuthHandle) : 0;
    UString Name;
    AString_Init(&Name);
    Status = DriveFormName(&P, &C->Caller->LogonId, &Name);
    if (!NT_SUCCESS(Status)) {
        AString_Free(&Name);
        return Status;
    }
    SysuserId& Owner = *Key;
    PFILE_OBJECT File = NULL;
    BOOLEAN Refused = FALSE;
    if (R->Flags & PLV_CONNECT_CREDENTIALS) {
        WCHAR User[80], Password[80];
        Status = STATUS_INVALID_PARAMETER;
        if (PackedText(C, &R->User, User, RTL_NUMBER_OF(User)) &&
            PackedText(C, &R->Password, Password, RTL_NUMBER_OF(Password))) {
            PCWSTR Domain;
            PWCH UserName;
            SplitUser(User, &Domain, &UserName);
            ULONG Options = (R->Flags & 0x100 ? 0x1000 : 0) | (R->Flags & 0x400 ? 0x1 : 0) |
                            (R->Flags & 0x800 ? 0x10 : 0) | (R->Flags & 0x200 ? 0x40 : 0);
            if (Domain[0] != 0 && UserName[0] != 0) {
                WCHAR Server[57];
                RtlZeroMemory(Server, sizeof Server);
                RtlCopyMemory(Server, P.Server.Buffer,
                              P.Server.Length < sizeof Server ? P.Server.Length : sizeof Server - sizeof(WCHAR));
                Connection_Remove(C->State, &Owner, 0, &P.Server);
                Status = Connection_Add(C->State, &Owner, 0, CONNECTION_CREDENTIALS | Options, 0, Server, Domain,
                                        UserName, Password, NULL, NULL);
                if (NT_SUCCESS(Status)) {
                    ServerMap_SetConnectionState(C->State, &Owner, &P.Server, 0x20000208, 0x8, P.Letter);
                    Status = OpenTarget(&Name, EaLength != 0 ? &Ea : NULL, EaLength, &File);
                    ULONG& Flags = *LogonState;
                    // The logon result, when the handle answers, tells the
                    // caller how the logon went; else the connection's logon
                    // record does, and only without one the connection
                    // record: the login need not mark the record looked up
                    // here (a prompt's answer logs in with the map's account,
                    // not the request's).
                    BOOLEAN Answered = NT_SUCCESS(Status) && ReadLogonResult(C, File, &Refused);
                    BOOLEAN LoggedIn;
                    if (Answered)
                        LoggedIn = !Refused;
                    else if (const PlvLogonRecord* Logon = NT_SUCCESS(Status) ? LogonRecord_OfFile(File) : NULL)
                        LoggedIn = Logon->LogonStatus == STATUS_SUCCESS;
                    else
                        LoggedIn = NT_SUCCESS(Status) &&
                                   NT_SUCCESS(Connection_LookupByName(C->State, &Owner, &P.Server, &Flags)) &&
                                   (Flags & CONNECTION_LOGGED_IN);
                    if (LoggedIn) {
                        ServerMap_SetConnectionState(C->State, &Owner, &P.Server, 0x1, 0x1, P.Letter);
                    } else if (!Answered && NT_SUCCESS(Status)) {
                        FinalizeTarget(File);
                        CloseTarget(File);
                        File = NULL;
                        Status = STATUS_LOGON_FAILURE;
                    }
                    Connection_Remove(C->State, &Owner, 0, &P.Server);
                }
            }
            RtlZeroMemory(Password, sizeof Password);
        }
    } else {
        Status = OpenTarget(&Name, EaLength != 0 ? &Ea : NULL, EaLength, &File);
        if (NT_SUCCESS(Status))
            ReadLogonResult(C, File, &Refused);
        if (NT_SUCCESS(Status) && !Refused && P.Letter != 0)
            ServerMap_SetConnectionState(C->State, &Owner, &P.Server, 0x1, 0x1, P.Letter);
    }
    // A connection whose logon failed goes at once; the answer says why.
    if (File != NULL && Refused)
        FinalizeTarget(File);
    if (File != NULL)
        CloseTarget(File);
    if (NT_SUCCESS(Status) && !Refused)
        MarkLetter(C->State, P.Letter, 1);
    else if (Status == STATUS_NOT_SUPPORTED)
        Status = STATUS_BAD_NETWORK_NAME;
    AString_Free(&Name);
    return Status;
}

// The name-table names of drive connections: "\;X:<logon id>\PLV@...".
// Copies of those of one letter (0: every letter) and, unless the caller
// is the system account, of his own logon, back to back as UNICODE_STRINGs
// whose texts follow the array. NULL when memory is short; Count 0 when
// none matched.
struct NameList {
    ULONG Count;
    UNICODE_STRING Names[1];
};

BOOLEAN IsDriveName(PCUNICODE_STRING Name, WCHAR Letter)
{
    ULONG Count = Name->Length / sizeof(WCHAR);
    ULONG Head = 4 + LOGON_ID_DIGITS;
    static const WCHAR Plv[] = u"\\PLV@";
    if (Count < Head + 5 || Name->Buffer[0] != u'\\' || Name->Buffer[1] != u';' || Name->Buffer[3] != u':')
        return FALSE;
    if (Letter != 0 && RtlUpcaseUnicodeChar(Name->Buffer[2]) != Letter)
        return FALSE;
    for (ULONG I = 0; I < 5; I++)
        if (RtlUpcaseUnicodeChar(Name->Buffer[Head + I]) != Plv[I])
            return FALSE;
    return TRUE;
}

// A connection of the caller's logon; the system account's are all.
BOOLEAN IsCallers(const PlvCaller* Caller, const V_NET_ROOT* V)
{
    return Caller->IsSystem ||
           (V->LogonId.LowPart == Caller->LogonId.LowPart && V->LogonId.HighPart == Caller->LogonId.HighPart);
}

NameList* CollectNames(const PlvCaller* Caller, WCHAR Letter)
{
    PRDBSS_DEVICE_OBJECT Rx = PlvRxDeviceObject;
    if (Rx == NULL)
        return static_cast<NameList*>(Pool_Alloc(sizeof(NameList), PLV_TAG_MISC));
    for (;;) {
        ULONG Count = 0, Bytes = 0;
        ExAcquireFastMutex(&Rx->TableLock);
        for (PLIST_ENTRY E = Rx->VNetRootTable.Flink; E != &Rx->VNetRootTable; E = E->Flink) {
            auto V = (PV_NET_ROOT)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
            Count++;
            Bytes += V->PrefixName.Length;
        }
        ExReleaseFastMutex(&Rx->TableLock);
        ULONG Size = sizeof(NameList) + Count * sizeof(UNICODE_STRING) + Bytes;
        auto* List = static_cast<NameList*>(Pool_Alloc(Size, PLV_TAG_MISC));
        if (List == NULL)
            return NULL;
        RtlZeroMemory(List, Size);
        PUCHAR Text = (PUCHAR)&List->Names[Count];
        ULONG Seen = 0, Used = 0;
        BOOLEAN Fits = TRUE;
        ExAcquireFastMutex(&Rx->TableLock);
        for (PLIST_ENTRY E = Rx->VNetRootTable.Flink; E != &Rx->VNetRootTable; E = E->Flink) {
            auto V = (PV_NET_ROOT)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
            if (++Seen > Count || Used + V->PrefixName.Length > Bytes) {
                Fits = FALSE;
                break;
            }
            if (!IsCallers(Caller, V) || !IsDriveName(&V->PrefixName, Letter))
                continue;
            UNICODE_STRING& N = List->Names[List->Count];
            RtlCopyMemory(Text + Used, V->PrefixName.Buffer, V->PrefixName.Length);
            N.Buffer = (PWCH)(Text + Used);
            N.Length = N.MaximumLength = V->PrefixName.Length;
            Used += V->PrefixName.Length;
            List->Count++;
        }
        ExReleaseFastMutex(&Rx->TableLock);
        if (Fits)
            return List;
        Pool_Free(List);  // the table grew in between
    }
}

// STATUS_SUCCESS when the name table holds the caller's connection Name
// (a drive's or one without a drive); STATUS_ALREADY_DISCONNECTED when not.
NTSTATUS HoldsName(const PlvCaller* Caller, PCUNICODE_STRING Name)
{
    PRDBSS_DEVICE_OBJECT Rx = PlvRxDeviceObject;
    if (Rx == NULL)
        return STATUS_ALREADY_DISCONNECTED;
    BOOLEAN Found = FALSE;
    ExAcquireFastMutex(&Rx->TableLock);
    for (PLIST_ENTRY E = Rx->VNetRootTable.Flink; E != &Rx->VNetRootTable && !Found; E = E->Flink) {
        auto V = (PV_NET_ROOT)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
        Found = IsCallers(Caller, V) && RtlEqualUnicodeString(&V->PrefixName, Name, TRUE);
    }
    ExReleaseFastMutex(&Rx->TableLock);
    return Found ? STATUS_SUCCESS : STATUS_ALREADY_DISCONNECTED;
}

// Finalises the connection of Name through an open of it, while the
// disconnect is counted (the net-root code reads the count with the
// disconnecting bit).
NTSTATUS FinalizeByPath(PlvDeviceState* State, PCUNICODE_STRING Name)
{
    InterlockedIncrement(&State->DriveConnectionDeletions);
    PFILE_OBJECT File;
    NTSTATUS Status = OpenTarget(Name, NULL, 0, &File);
    if (NT_SUCCESS(Status)) {
        Status = FinalizeTarget(File);
        CloseTarget(File);
    }
    InterlockedDecrement(&State->DriveConnectionDeletions);
    return Status;
}

// TRUE when Key has a map of the server name (maps without owner count).
BOOLEAN HasServerMap(PlvDeviceState* State, const SysuserId* Key, PCUNICODE_STRING Server)
{
    ULONG Size = FIELD_OFFSET(PlvMapSelector, Name) + Server->Length + sizeof(WCHAR);
    auto* Selector = static_cast<PlvMapSelector*>(Pool_Alloc(Size, PLV_TAG_MISC));
    if (Selector == NULL)
        return TRUE;
    RtlZeroMemory(Selector, Size);
    Selector->SysuserId = *Key;
    Selector->LookupFlags = MAPSELECT_SERVER_NAME;
    RtlCopyMemory(Selector->Name, Server->Buffer, Server->Length);
    BOOLEAN Found = ServerMap_FindIndex(State, Selector, NULL) >= 0;
    Pool_Free(Selector);
    return Found;
}

// DELCONN of a letter the drive table no longer marks whose connection the
// name table still holds: it is finalised through an open of its path,
// under a temporary map of the server (the request's domain and user, "*"
// as address) that is removed again. STATUS_INVALID_PARAMETER when this
// does not apply: no letter A to Z, no key in the request, a letter in
// use, or a user with a map of the server.
NTSTATUS ReFinalizeNetroot(PlvIoctlCall* C, const ConnectRequest* R, const ConnectionPath* P, const SysuserId* Key,
                           PCUNICODE_STRING Name)
{
    if (P->Letter < 'A' || P->Letter > 'Z' || (R->Flags & PLV_CONNECT_SYSUSER) == 0)
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&C->State->PlvGlobalLock);
    BOOLEAN InUse = C->State->DriveTable[P->Letter - 'A'] != 0;
    ExReleaseFastMutex(&C->State->PlvGlobalLock);
    if (InUse)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = HoldsName(C->Caller, Name);
    if (!NT_SUCCESS(Status))
        return Status;
    if (HasServerMap(C->State, Key, &P->Server))
        return STATUS_INVALID_PARAMETER;
    PlvServerMap Map;
    RtlZeroMemory(&Map, sizeof Map);
    RtlCopyMemory(Map.ServerName, P->Server.Buffer,
                  P->Server.Length < sizeof Map.ServerName ? P->Server.Length : sizeof Map.ServerName - sizeof(WCHAR));
    Map.ServerAddress[0] = u'*';
    Map.SysuserId = *Key;
    Map.StateFlags = SERVERMAP_STATE_DISCONNECTING;
    Map.AccessFlags = SERVERMAP_ACCESS_TEMPORARY;
    WCHAR User[80];
    if ((R->Flags & PLV_CONNECT_CREDENTIALS) && PackedText(C, &R->User, User, RTL_NUMBER_OF(User))) {
        PCWSTR Domain;
        PWCH UserName;
        SplitUser(User, &Domain, &UserName);
        UNICODE_STRING DomainText, UserText;
        RtlInitUnicodeString(&DomainText, Domain);
        RtlInitUnicodeString(&UserText, UserName);
        RtlCopyMemory(Map.Domain, Domain,
                      DomainText.Length < sizeof Map.Domain ? DomainText.Length : sizeof Map.Domain - sizeof(WCHAR));
        RtlCopyMemory(Map.UserName, UserName,
                      UserText.Length < sizeof Map.UserName ? UserText.Length : sizeof Map.UserName - sizeof(WCHAR));
    }
    ULONG Added;
    Status = ServerMap_Add(C->State, FALSE, &Map, 0, &Added);
    if (NT_SUCCESS(Status)) {
        Status = FinalizeByPath(C->State, Name);
        ULONG Position;
        ServerMap_Remove(C->State, &Map, &Position);
    }
    LogRequest(C, R, P, Key, 0, Status);
    Debug("PlvReFinalizeNetroot stopped: Status=%s (%X)", Status);
    return Status;
}

}  // namespace

NTSTATUS PlvMRxCreateConnection(PlvIoctlCall* Call)
{
    if (PlvRedirectorState < PLVMRX_STARTED) {
        InterlockedCompareExchange(&PlvRedirectorState, PLVMRX_START_IN_PROGRESS, PLVMRX_STARTABLE);
        NTSTATUS Started = PlvMRx_StartRedirector();
        if (!NT_SUCCESS(Started) && Started != STATUS_REDIRECTOR_STARTED)
            return Started;
    }
    PlvLog_Printf(TRACE_DEV_IOCTL, 1, "PlvMRxCreateConnection Start: CanWait=%d, InFSP=%d", 1, 0);
    if (Call->InLength < sizeof(ConnectRequest))
        return STATUS_INVALID_PARAMETER;
    auto* R = static_cast<ConnectRequest*>(Pool_Alloc(Call->InLength, PLV_TAG_MISC));
    if (R == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(R, Call->In, Call->InLength);
    PlvIoctlCall Copy = *Call;
    Copy.In = R;
    ConnectionPath P;
    RtlZeroMemory(&P, sizeof P);
    SysuserId Key;
    RtlZeroMemory(&Key, sizeof Key);
    ULONG LogonState = 0;
    NTSTATUS Status = CreateConnection(&Copy, R, &P, &Key, &LogonState);
    Call->Information = Copy.Information;
    LogRequest(Call, R, &P, &Key, LogonState, Status);
    RtlZeroMemory(R, Call->InLength);
    Pool_Free(R);
    Debug("PlvMRxCreateConnection Stop: Status=%s (%X)", Status);
    return Status;
}

NTSTATUS PlvMRxDeleteConnection(PlvIoctlCall* Call)
{
    PlvLog_Text(TRACE_DEV_IOCTL, 1, "PlvMRxDeleteConnection started");
    if (Call->InLength < sizeof(ConnectRequest))
        return STATUS_INVALID_PARAMETER;
    ConnectRequest R;
    RtlCopyMemory(&R, Call->In, sizeof R);
    SysuserId Key;
    RtlZeroMemory(&Key, sizeof Key);
    ULONG LogonState = 0;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ConnectionPath P;
    RtlZeroMemory(&P, sizeof P);
    UString Name;
    AString_Init(&Name);
    if (R.Size < sizeof R || !ParsePath(R.Path, &P))
        goto Exit;
    Status = RequestKey(Call, &R, &Key);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = DriveFormName(&P, &Call->Caller->LogonId, &Name);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = ReFinalizeNetroot(Call, &R, &P, &Key, &Name);
    if (Status != STATUS_INVALID_PARAMETER)
        goto Exit;
    Status = HoldsName(Call->Caller, &Name);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Connection_LookupByName(Call->State, &Key, &P.Server, &LogonState);
    ServerMap_SetConnectionState(Call->State, &Key, &P.Server, 0x60000000, 0x40000000, P.Letter);
    Status = FinalizeByPath(Call->State, &Name);
    if (NT_SUCCESS(Status))
        ServerMap_SetConnectionState(Call->State, &Key, &P.Server, 0x40000000, 0x20000000, P.Letter);
    else
        ServerMap_SetConnectionState(Call->State, &Key, &P.Server, 0x60000000, 0, P.Letter);
    LogRequest(Call, &R, &P, &Key, LogonState, Status);
    if (!NT_ERROR(Status))
        MarkLetter(Call->State, P.Letter, 0);
Exit:
    AString_Free(&Name);
    Debug("PlvMRxDeleteConnection stopped: Status=%s (%X)", Status);
    return Status;
}

// GETCONN: the remote name ("\PLV@server\share") of the caller's
// connection of a letter; a name longer than the output gives
// STATUS_BUFFER_OVERFLOW with what fits.
NTSTATUS PlvIoctlGetConnection(PlvIoctlCall* Call)
{
    if (Call->InLength < 3)
        return STATUS_INVALID_PARAMETER;
    WCHAR Letter;
    RtlCopyMemory(&Letter, Call->In, sizeof Letter);
    Letter = RtlUpcaseUnicodeChar(Letter);
    SysuserId Key;
    BOOLEAN Known = NT_SUCCESS(SysUser_FindByLogonId(Call->State, &Call->Caller->LogonId, &Key));
    NameList* List = CollectNames(Call->Caller, Letter);
    if (List == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // D to Z are the letters the driver connects.
    NTSTATUS Status = Letter >= 'D' && Letter <= 'Z' ? STATUS_NO_SUCH_LOGON_SESSION : STATUS_BAD_NETWORK_NAME;
    for (ULONG I = 0; I < List->Count; I++) {
        if (Connection_Find(Call->State, &List->Names[I], Known ? &Key : NULL, NULL) < 0)
            continue;
        ULONG Skip = (4 + LOGON_ID_DIGITS) * sizeof(WCHAR);
        ULONG Length = List->Names[I].Length - Skip;
        ULONG Room = Call->OutLength & ~1u;
        ULONG Copied = Length < Room ? Length : Room;
        RtlCopyMemory(Call->Out, (PUCHAR)List->Names[I].Buffer + Skip, Copied);
        Call->Information = Copied;
        Status = Copied == Length ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
        break;
    }
    Pool_Free(List);
    return Status;
}

// GETLIST with input 1: the caller's connections, each completed from its
// server map.
NTSTATUS PlvIoctlListConnections(PlvIoctlCall* Call)
{
    ULONG Value;
    RtlCopyMemory(&Value, Call->In, sizeof Value);
    if (Value != 1 || Call->OutLength < 37)
        return STATUS_INVALID_PARAMETER;
    NameList* List = CollectNames(Call->Caller, 0);
    if (List == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    SysuserId Key;
    BOOLEAN Known = NT_SUCCESS(SysUser_FindByLogonId(Call->State, &Call->Caller->LogonId, &Key));
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG At = PLV_CONN_LIST_HEAD;
    PUCHAR Out = static_cast<PUCHAR>(Call->Out);
    RtlZeroMemory(Out, Call->OutLength);
    for (ULONG I = 0; I < List->Count; I++) {
        PCUNICODE_STRING Name = &List->Names[I];
        ULONG Size = Name->Length + sizeof(PlvConnListEntry) + 4;
        if (Size > MAXUSHORT || Call->OutLength - At < Size) {
            Status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        PlvConnectionInfo Info;
        RtlZeroMemory(&Info, sizeof Info);
        Connection_Find(Call->State, Name, Known ? &Key : NULL, &Info);
        PlvConnListEntry Entry;
        RtlZeroMemory(&Entry, sizeof Entry);
        Entry.Size = (USHORT)Size;
        Entry.DriveLetter = Name->Buffer[2];
        Entry.NodeType = RDBSS_NTC_V_NETROOT;
        Entry.Number = (USHORT)I;
        Entry.Handle = Info.Handle;
        Entry.StateFlags = Info.StateFlags;
        Entry.AccessFlags = Info.AccessFlags;
        Entry.ServerOffset = (USHORT)Info.NameOffset;
        Entry.ServerLength = (USHORT)Info.NameLength;
        RtlCopyMemory(Out + At, &Entry, sizeof Entry);
        RtlCopyMemory(Out + At + sizeof Entry, Name->Buffer, Name->Length);
        At += Size;
    }
    ULONG Count = List->Count;
    Pool_Free(List);
    if (!NT_SUCCESS(Status))
        return Status;
    RtlCopyMemory(Out, &At, sizeof At);
    USHORT Number = (USHORT)Count;
    RtlCopyMemory(Out + 6, &Number, sizeof Number);
    Call->Information = At;
    return STATUS_SUCCESS;
}

NTSTATUS PlvIoctlStart(PlvIoctlCall*)
{
    PlvLog_Printf(TRACE_DEV_IOCTL, 1, "IOCTL_PLVMRX_START: MRxState=%d", PlvRedirectorState);
    switch (PlvRedirectorState) {
    case PLVMRX_STARTABLE:
        PlvLog_Text(TRACE_DEV_IOCTL, 1, "  PLVMRX_STARTABLE");
        if (InterlockedCompareExchange(&PlvRedirectorState, PLVMRX_START_IN_PROGRESS, PLVMRX_STARTABLE) !=
            PLVMRX_STARTABLE)
            return STATUS_INVALID_PARAMETER;
        [[fallthrough]];
    case PLVMRX_START_IN_PROGRESS: {
        PlvLog_Text(TRACE_DEV_IOCTL, 1, "  PLVMRX_START_IN_PROGRESS");
        NTSTATUS Status = PlvMRx_StartRedirector();
        return Status == STATUS_REDIRECTOR_STARTED ? STATUS_SUCCESS : Status;
    }
    case PLVMRX_STARTED:
        PlvLog_Text(TRACE_DEV_IOCTL, 1, "  PLVMRX_STARTED");
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS PlvIoctlStop(PlvIoctlCall*)
{
    PRDBSS_DEVICE_OBJECT Rx = PlvRxDeviceObject;
    BOOLEAN Open = FALSE;
    if (Rx != NULL) {
        ExAcquireFastMutex(&Rx->TableLock);
        Open = !IsListEmpty(&Rx->FcbTable);
        ExReleaseFastMutex(&Rx->TableLock);
    }
    PlvLog_Printf(TRACE_DEV_IOCTL, 1, "IOCTL_PLVMRX_STOP: MRxState=%d, NumberOfActiveFcb=%d", PlvRedirectorState,
                  Open ? 1 : 0);
    if (Open)
        return STATUS_REDIRECTOR_HAS_OPEN_HANDLES;
    if (PlvRedirectorState != PLVMRX_STARTED)
        return STATUS_SUCCESS;
    return PlvMRx_StopRedirector();
}
