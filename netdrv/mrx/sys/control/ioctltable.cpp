// The control-code table: for every code the checks on the input and
// output lengths that run before its handler, the status a failed check
// answers, who may call it, and its handler. A code whose handler later
// work builds names that work and answers STATUS_NOT_IMPLEMENTED after its
// checks until then.
#include "ioctl.h"

#include "certcache.h"
#include "credcache.h"
#include "mrxentry.h"
#include "objhandle.h"
#include "pool.h"
#include "readcachectl.h"
#include "scramble.h"
#include "servermap.h"
#include "trace.h"
#include "tracering.h"

namespace {

// As an upper bound MAXULONG switches the maximum off, because every ULONG length is at or below
// it.
constexpr ULONG Any = MAXULONG;

// Dispatch tests this after the lengths and before the handler. An Open row gets no caller check
// there, so a handler that touches user or machine data has to make its own, as DebugInfo and
// CacheControl do.
enum class Access : UCHAR {
    Open,     // computes on its input only, or its handler checks the user
    Machine,  // system account or root
};

// Special checks, where two lengths decide together.
enum class Check : UCHAR {
    // Compares both lengths with the row's four bounds, ends included. SaveMap reads only InMin,
    // and the other kinds ignore the bounds, so the numbers in their rows have no effect.
    Plain,
    GetList,         // in 0: out >= 26, else STATUS_BUFFER_TOO_SMALL; in 4; else refused
    DelMap,          // in 1248, or in > 12
    TextInOut,       // 0 < in < out
    TextInOutNul,    // the same, and the input's last byte is NUL
    SaveMap,         // in >= 1272, out 0 or 4
    UndoCheckout,    // in 48, or in >= 49 with out >= 4
    DebugInfo,       // in 20, in 16 with out 0, in 16 with out >= 12
    ConnectionInfo,  // in 4 and out >= 1264, else overflow
    HandleNum,       // in <= 159 and out >= 8, else overflow
    History,         // in 48, else refused; out >= 88, else overflow
};

// A handler runs only after its row's length and access checks passed and with Information at 0.
// It reports the bytes it wrote through Call->Information, not through its return value.
typedef NTSTATUS (*Handler)(PlvIoctlCall* Call);

// The ROW macro fills this by position, so a field that is moved or added here needs the same
// change in the macro.
struct Row {
    ULONG Code;
    PCSTR Name;
    Check Kind;
    ULONG InMin, InMax, OutMin, OutMax;
    // GetList and History answer some failures with fixed statuses of their own instead of this
    // one.
    NTSTATUS Refusal;  // answer of a failed check
    Access Who;
    // Dispatch decides on this pointer alone: NULL answers STATUS_NOT_IMPLEMENTED, but only once
    // the length and caller checks have passed.
    Handler Routine;   // NULL: answered by Later
    PCSTR Later;       // the work that builds the handler
};

// ---- Handlers of bodies built elsewhere ----

NTSTATUS FindMap(PlvIoctlCall* C)
{
    return PlvIoctl_FindMap(C->State, C->Caller, C->In, C->InLength, C->Out, C->OutLength, &C->Information);
}

NTSTATUS RegUser(PlvIoctlCall* C) { return PlvIoctl_RegUser(C->State, C->Caller, C->In, C->InLength); }
// The row admits longer inputs, but the body is told only the size of the structure, so trailing
// bytes do not count as part of the logon.
NTSTATUS MsLogin(PlvIoctlCall* C) { return PlvIoctl_MsLogin(C->State, C->Caller, C->In, sizeof(PlvLogonUser)); }
NTSTATUS SetUserCred(PlvIoctlCall* C) { return PlvIoctl_SetUserCred(C->State, C->Caller, C->In, C->InLength); }

// The text codes work on a pool copy of the input: the output shares the
// buffer and the bodies zero it before they write.
NTSTATUS TextCode(PlvIoctlCall* C, NTSTATUS (*Body)(PCSTR, ULONG, PVOID, ULONG, PULONG))
{
    // The sum cannot wrap: both text checks demand an input shorter than the output, so InLength
    // is at most MAXULONG - 1.
    PCHAR Copy = (PCHAR)Pool_Alloc(C->InLength + 1, PLV_TAG_MISC);
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Copy, C->In, C->InLength);
    ULONG Length = 0;
    NTSTATUS Status = Body(Copy, C->InLength, C->Out, C->OutLength, &Length);
    // The caller's text is wiped before the block returns to the pool, whether the body succeeded
    // or failed.
    RtlZeroMemory(Copy, C->InLength);
    Pool_Free(Copy);
    if (NT_SUCCESS(Status))
        C->Information = Length;
    return Status;
}

NTSTATUS Scramble(PlvIoctlCall* C)
{
    // The length is dropped because Cred_ScrambleBase64 takes none. The end of the text must come
    // from its NUL, which is why the rows of the two scramble codes use TextInOutNul.
    return TextCode(C, [](PCSTR T, ULONG, PVOID O, ULONG S, PULONG L) { return Cred_ScrambleBase64(T, O, S, L); });
}
NTSTATUS Unscramble(PlvIoctlCall* C)
{
    return TextCode(C, [](PCSTR T, ULONG, PVOID O, ULONG S, PULONG L) { return Cred_UnscrambleBase64(T, O, S, L); });
}
NTSTATUS B64Encode(PlvIoctlCall* C)
{
    // Here the length is passed on, so the row needs only TextInOut and the input may lack a
    // terminator.
    return TextCode(C, [](PCSTR T, ULONG N, PVOID O, ULONG S, PULONG L) { return Base64_EncodeIoctl(T, N, O, S, L); });
}
NTSTATUS B64Decode(PlvIoctlCall* C)
{
    return TextCode(C, [](PCSTR T, ULONG N, PVOID O, ULONG S, PULONG L) { return Base64_DecodeIoctl(T, N, O, S, L); });
}

NTSTATUS HandleNum(PlvIoctlCall* C)
{
    // Sized for the HandleNum check, which stops inputs at 159 bytes. The copy below tests nothing
    // itself, so raising that limit means enlarging this array too.
    UCHAR Copy[160];
    RtlCopyMemory(Copy, C->In, C->InLength);
    return HandleType_Ioctl(Copy, C->InLength, C->Out, C->OutLength, &C->Information);
}

NTSTATUS ConnectionInfo(PlvIoctlCall*) { return STATUS_SUCCESS; }

// GETLIST without input: the drive table; with input, the connections.
NTSTATUS GetDriveTable(PlvIoctlCall* C)
{
    if (C->InLength != 0)
        return PlvIoctlListConnections(C);
    // The lock is held for the copy alone, so the caller gets one consistent state of the table
    // with respect to others that change it under the same lock.
    ExAcquireFastMutex(&C->State->PlvGlobalLock);
    // The length comes from the field while the GetList check compares with a literal 26. The two
    // must stay in step, or the copy could run past a buffer that passed the check.
    RtlCopyMemory(C->Out, C->State->DriveTable, sizeof C->State->DriveTable);
    ExReleaseFastMutex(&C->State->PlvGlobalLock);
    C->Information = sizeof C->State->DriveTable;
    return STATUS_SUCCESS;
}

NTSTATUS DebugInfo(PlvIoctlCall* C)
{
    if (C->InLength == 20) {
        ULONG Fifth;
        // Reads bytes 16 to 19, the last ULONG of the 20-byte form, and compares them with the
        // output length. With 64 there and an output of 32 the answer is STATUS_BUFFER_OVERFLOW.
        RtlCopyMemory(&Fifth, (PUCHAR)C->In + 16, sizeof Fifth);
        return Fifth == C->OutLength ? STATUS_NOT_IMPLEMENTED : STATUS_BUFFER_OVERFLOW;
    }
    PlvDebugInfoRequest Request;
    // Only the structure's own size is left once the 20-byte form is handled, so the copy is
    // exact. It is taken before TraceLog_CopyOut writes, because output and input may be the same
    // memory.
    RtlCopyMemory(&Request, C->In, sizeof Request);
    if (C->OutLength == 0) {
        // Restarting the trace log changes it for everyone.
        if (!PlvCaller_MayChangeMachine(C->Caller))
            return STATUS_ACCESS_DENIED;
        return TraceLog_Control(C->State, &Request);
    }
    // The ring buffer holds every user's lines.
    if (!PlvCaller_MayChangeMachine(C->Caller))
        return STATUS_ACCESS_DENIED;
    ULONG_PTR Written = 0;
    NTSTATUS Status = TraceLog_CopyOut(C->State, &Request, C->Out, C->OutLength, &Written);
    // Set whatever the status is. Dispatch clears it again on failure, except for
    // STATUS_BUFFER_OVERFLOW, where the partial count reaches the caller.
    C->Information = (ULONG)Written;
    return Status;
}

// CACHECONTROL: flag 8 belongs to the read cache, the certificate bits to
// the certificate cache, the rest to the directory cache; what the directory
// cache does not take (STATUS_NOT_IMPLEMENTED) goes to the read cache's
// statistics and file list.
NTSTATUS CertCacheControl(PlvIoctlCall* C)
{
    CertCacheRequest* Request = (CertCacheRequest*)Pool_Alloc(C->InLength, PLV_TAG_MISC);
    if (Request == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The user key is checked and then used from this one copy, so output written over the input
    // cannot change the request halfway.
    RtlCopyMemory(Request, C->In, C->InLength);
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    if (PlvCaller_MayActFor(C->State, C->Caller, &Request->UserKey))
        Status = CertCache_Control(C->State, Request, C->InLength, C->OutLength, C->Out, &C->Information);
    Pool_Free(Request);
    return Status;
}

NTSTATUS CacheControl(PlvIoctlCall* C)
{
    ULONG Flags;
    RtlCopyMemory(&Flags, C->In, sizeof Flags);
    // With none of these bits set the directory cache is asked first. If the read-cache flag and a
    // certificate bit are both set, the read cache wins, because the branch to CertCacheControl
    // requires that flag to be clear.
    if ((Flags & (PLV_CACHECTL_READ_CACHE | CERT_CONTROL_ADD_REMOVE | CERT_CONTROL_READ)) == 0) {
        // On STATUS_NOT_IMPLEMENTED the record is read from C->In afterwards, so this call must
        // leave the buffer unchanged when it declines a request.
        NTSTATUS Status = PlvIoctlCacheControl(C);
        if (Status != STATUS_NOT_IMPLEMENTED)
            return Status;
    } else if ((Flags & PLV_CACHECTL_READ_CACHE) == 0)
        return CertCacheControl(C);
    // The output shares the buffer: the record is read whole first.
    PlvCacheControlRecord Record;
    // The row's minimum of 200 bytes is what covers this fixed-size read; the record must not grow
    // beyond it without raising the row's InMin.
    RtlCopyMemory(&Record, C->In, sizeof Record);
    // Drops any count the directory cache may have set before it declined.
    C->Information = 0;
    // One check serves both read-cache paths below. The first also receives the caller's machine
    // right as an argument, since acting for a user does not imply it.
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Record.SysuserId))
        return STATUS_ACCESS_DENIED;
    if (Flags & PLV_CACHECTL_READ_CACHE)
        return PlvIoctlCacheControlRead(C->State, &Record, PlvCaller_MayChangeMachine(C->Caller), C->OutLength, C->Out,
                                        &C->Information);
    return PlvIoctlReadCacheControl(C->State, &Record, C->OutLength, C->Out, &C->Information);
}

// ---- The table, ordered by code ----
constexpr NTSTATUS Refused = STATUS_INVALID_DEVICE_REQUEST;
// This is a warning status, for which NT_SUCCESS is false. As a refusal it therefore ends the call
// like an error, while a handler that returns it keeps its byte count.
constexpr NTSTATUS Overflow = STATUS_BUFFER_OVERFLOW;
constexpr PCSTR TopLevel = "The top-level dispatch";

// The code and its printed name come from the same token: START yields IOCTL_PLVMRX_START and
// "START", so the two cannot drift apart.
#define ROW(Name, Kind, InMin, InMax, OutMin, OutMax, Refusal, Who, Routine, Later) \
    {IOCTL_PLVMRX_##Name, #Name, Check::Kind, InMin, InMax, OutMin, OutMax, Refusal, Access::Who, Routine, Later}

// Handlers rely on these bounds instead of testing again: PlvIoctlAddMap copies a whole record
// because only 1248 bytes pass, and PlvIoctlGetServerMaps reads a USHORT because at least 2 do.
// Check the handler before loosening a row. Where two codes share a handler, as GETMAP and
// GETMAPLIST do, it can tell them apart by Call->Code.
const Row Table[] = {
    ROW(ADDCONN, Plain, 0, Any, 0, Any, Refused, Open, PlvMRxCreateConnection, NULL),
    ROW(GETCONN, Plain, 0, Any, 0, Any, Refused, Open, PlvIoctlGetConnection, NULL),
    ROW(DELCONN, Plain, 0, Any, 0, Any, Refused, Open, PlvMRxDeleteConnection, NULL),
    ROW(GETLIST, GetList, 0, Any, 0, Any, Refused, Open, GetDriveTable, NULL),
    ROW(START, Plain, 0, Any, 0, Any, Refused, Machine, PlvIoctlStart, NULL),
    ROW(STOP, Plain, 0, Any, 0, Any, Refused, Machine, PlvIoctlStop, NULL),
    ROW(ADDMAP, Plain, 1248, 1248, 0, Any, Refused, Open, PlvIoctlAddMap, NULL),
    ROW(DELMAP, DelMap, 0, Any, 0, Any, Refused, Open, PlvIoctlDelMap, NULL),
    ROW(GETMAP, Plain, 2, Any, 0, Any, Refused, Open, PlvIoctlGetServerMaps, NULL),
    ROW(GETMAPLIST, Plain, 2, Any, 0, Any, Refused, Open, PlvIoctlGetServerMaps, NULL),
    ROW(COUNTMAPS, Plain, 0, Any, 2, Any, Refused, Open, PlvIoctlCountMaps, NULL),
    ROW(FINDMAP, Plain, 48, Any, 2, Any, Refused, Open, FindMap, NULL),
    ROW(LOADMAP, Plain, 48, Any, 4, Any, Refused, Open, PlvIoctlLoadMap, NULL),
    ROW(SAVEMAP, SaveMap, 1272, Any, 0, Any, Refused, Open, PlvIoctlSaveMap, NULL),
    ROW(GETPARAM, Plain, 36, Any, 48, Any, Refused, Open, PlvIoctlGetParam, NULL),
    ROW(U8ENCRYPT, TextInOutNul, 0, Any, 0, Any, Refused, Open, Scramble, NULL),
    ROW(U8DECRYPT, TextInOutNul, 0, Any, 0, Any, Refused, Open, Unscramble, NULL),
    ROW(B64ENCODE, TextInOut, 0, Any, 0, Any, Refused, Open, B64Encode, NULL),
    ROW(B64DECODE, TextInOut, 0, Any, 0, Any, Refused, Open, B64Decode, NULL),
    ROW(GETUSERCRED, Plain, 776, Any, 776, Any, Refused, Open, PlvIoctlGetUserCred, NULL),
    ROW(GETWEBUSERCRED, Plain, 84, Any, 84, Any, Refused, Open, PlvIoctlGetWebUserCred, NULL),
    ROW(PARSERESP, Plain, 6, Any, 184, Any, Refused, Open, PlvIoctlParseResp, NULL),
    ROW(PARSECHAL, Plain, 461, Any, 872, Any, Refused, Open, PlvIoctlParseChal, NULL),
    ROW(RESPCHAL, Plain, 460, Any, 300, Any, Refused, Open, PlvIoctlRespChal, NULL),
    ROW(SETCERTCACHE, Plain, 24, Any, 4, Any, Refused, Open, PlvIoctlCertPassCode, NULL),
    ROW(GETCERTCACHE, Plain, 24, Any, 56, Any, Refused, Open, PlvIoctlStoreClientCert, NULL),
    ROW(UNDOWEBCHECKOUT, UndoCheckout, 0, Any, 0, Any, Refused, Open, PlvIoctlUndoWebCheckout, NULL),
    ROW(CLEARDIRCACHE, Plain, 48, Any, 0, Any, Refused, Open, PlvIoctlClearDirCache, NULL),
    ROW(ADDFOLDERMAP, Plain, 208, Any, 0, Any, Refused, Open, PlvIoctlAddFolderMap, NULL),
    ROW(REMOVEFOLDERMAP, Plain, 208, Any, 0, Any, Refused, Open, PlvIoctlRemoveFolderMap, NULL),
    ROW(COUNTFOLDERMAPS, Plain, 48, Any, 4, Any, Refused, Open, PlvIoctlCountFolderMaps, NULL),
    ROW(GETFOLDERMAP, Plain, 48, Any, 208, Any, Refused, Open, PlvIoctlGetFolderMap, NULL),
    ROW(CLEARFOLDERMAPS, Plain, 48, Any, 0, Any, Refused, Open, PlvIoctlClearFolderMaps, NULL),
    ROW(ADDFILEMAP, Plain, 208, Any, 0, Any, Refused, Open, PlvIoctlAddFileMap, NULL),
    ROW(REMOVEFILEMAP, Plain, 208, Any, 0, Any, Refused, Open, PlvIoctlRemoveFileMap, NULL),
    ROW(COUNTFILEMAPS, Plain, 48, Any, 4, Any, Refused, Open, PlvIoctlCountFileMaps, NULL),
    ROW(GETFILEMAP, Plain, 48, Any, 208, Any, Refused, Open, PlvIoctlGetFileMap, NULL),
    ROW(CLEARFILEMAPS, Plain, 48, Any, 0, Any, Refused, Open, PlvIoctlClearFileMaps, NULL),
    ROW(LISTWORKS, Plain, 1264, Any, 0, Any, Refused, Open, PlvIoctlListWorks, NULL),
    ROW(LISTEDITS, Plain, 1264, Any, 0, Any, Refused, Open, PlvIoctlListEdits, NULL),
    ROW(CACHECONTROL, Plain, 200, Any, 0, Any, Refused, Open, CacheControl, NULL),
    ROW(LISTCHANGES, Plain, 1264, Any, 0, Any, Refused, Open, PlvIoctlListChanges, NULL),
    ROW(DEBUGINFO, DebugInfo, 0, Any, 0, Any, Refused, Open, DebugInfo, NULL),
    ROW(CONNECTIONINFO, ConnectionInfo, 0, Any, 0, Any, Overflow, Open, ConnectionInfo, NULL),
    ROW(LVOBJHANDLENUM, HandleNum, 0, Any, 0, Any, Overflow, Open, HandleNum, NULL),
    ROW(GETLVCLASSLIST, Plain, 49, Any, 4, Any, Refused, Open, PlvIoctlGetClassSchema, NULL),
    ROW(QUERYVISMAP, Plain, 48, Any, 4, Any, Refused, Open, PlvIoctlFindHandleVisMap, NULL),
    ROW(ADDVISMAP, Plain, 208, Any, 0, Any, Refused, Open, PlvIoctlAddHandleVisMap, NULL),
    ROW(REMOVEVISMAP, Plain, 208, Any, 0, Any, Refused, Open, PlvIoctlRemoveHandleVisMap, NULL),
    ROW(COUNTVISMAPS, Plain, 48, Any, 4, Any, Refused, Open, PlvIoctlCountHandleVisMaps, NULL),
    ROW(GETVISMAP, Plain, 48, Any, 208, Any, Refused, Open, PlvIoctlGetHandleVisMap, NULL),
    ROW(CLEARVISMAPS, Plain, 48, Any, 0, Any, Refused, Open, PlvIoctlClearHandleVisMaps, NULL),
    ROW(OPENHTTPSESSION, Plain, 1256, Any, 8, Any, Refused, Open, PlvIoctlUserHttpSessionOpen, NULL),
    ROW(HTTPREQUEST, Plain, 96, Any, 80, Any, Refused, Open, PlvIoctlUserHttpSessionRequest, NULL),
    ROW(CLOSEHTTPSESSION, Plain, 8, 8, 0, 0, Refused, Open, PlvIoctlUserHttpSessionClose, NULL),
    ROW(QUERYHTTPSESSION, Plain, 24, Any, 8, Any, Refused, Open, PlvIoctlUserHttpSessionQuery, NULL),
    ROW(GETACTIVITYHISTORY, History, 0, Any, 0, Any, Refused, Machine, PlvIoctlGetActivityHistory, NULL),
    // Taken by the top-level dispatch before RDBSS; answered here only
    // when a caller reaches the table another way.
    ROW(K2UREQ, Plain, 0, Any, 40, Any, Overflow, Open, NULL, TopLevel),
    ROW(REGUSER, Plain, 36, 36, 0, Any, Refused, Open, RegUser, NULL),
    ROW(SETHOSTADDR, Plain, 33, 511, 0, Any, Refused, Machine, PlvIoctlSetHostAddr, NULL),
    ROW(SETPARAM, Plain, 47, Any, 0, Any, Refused, Open, PlvIoctlSetParam, NULL),
    ROW(REPORTCHANGE, Plain, 96, Any, 0, Any, Refused, Open, PlvIoctlReportChange, NULL),
    ROW(CACHEFSPATH, Plain, 96, Any, 0, Any, Refused, Open, PlvIoctlCacheFsPath, NULL),
    ROW(MSLOGIN, Plain, 336, Any, 0, Any, Refused, Open, MsLogin, NULL),
    ROW(SETUSERCRED, Plain, 776, Any, 0, Any, Refused, Open, SetUserCred, NULL),
    ROW(K2URESP, Plain, 1272, Any, 0, Any, Overflow, Open, NULL, TopLevel),
    ROW(K2UCANCEL, Plain, 40, Any, 0, Any, Overflow, Open, PlvIoctlK2UCancel, NULL),
    ROW(CHECKINWORK, Plain, 1368, Any, 0, Any, Refused, Open, PlvIoctlCheckinWork, NULL),
    ROW(LOCKWORK, Plain, 1408, Any, 0, Any, Refused, Open, PlvIoctlLockWork, NULL),
    ROW(UNLOCKWORK, Plain, 1408, Any, 0, Any, Refused, Open, PlvIoctlLockWork, NULL),
    ROW(QUERYOFFLINE, Plain, 636, Any, 216, Any, Overflow, Open, PlvIoctlQueryOffline, NULL),
    ROW(DEBUGPRINT, Plain, 10, Any, 0, Any, Overflow, Open, PlvIoctlDebugOutput, NULL),
    ROW(SETLVCLASSLIST, Plain, 48, Any, 0, Any, Refused, Open, PlvIoctlUpdateClassSchema, NULL),
};
#undef ROW

// A linear search that returns the first match, so a second row with the same code would never be
// reached. The result points into the constant table and needs no release.
const Row* Find(ULONG Code)
{
    for (const Row& R : Table)
        if (R.Code == Code)
            return &R;
    return NULL;
}

// STATUS_SUCCESS when the lengths pass the row's checks.
NTSTATUS CheckLengths(const Row& R, const PlvIoctlCall& C)
{
    ULONG In = C.InLength, Out = C.OutLength;
    // A length without a buffer is refused for every kind, which lets the cases below and the
    // handlers read In whenever its length is not zero.
    if (In > 0 && C.In == NULL)
        return R.Refusal;
    if (Out > 0 && C.Out == NULL)
        return R.Refusal;
    switch (R.Kind) {
    case Check::Plain:
        // Both ends count: SETHOSTADDR, with 33 to 511, takes inputs of 33 and 511 bytes and
        // refuses 32 and 512.
        return In >= R.InMin && In <= R.InMax && Out >= R.OutMin && Out <= R.OutMax ? STATUS_SUCCESS : R.Refusal;
    case Check::GetList:
        // An output of 25 bytes gets STATUS_BUFFER_TOO_SMALL. For the 4-byte form the output
        // length is not looked at here, so PlvIoctlListConnections has to respect it.
        if (In == 0)
            return Out >= 26 ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
        return In == 4 ? STATUS_SUCCESS : R.Refusal;
    case Check::DelMap:
        // The handler picks its form by length: exactly one record removes by record, anything
        // else by name. An input of 13 bytes passes and is read as 13 / 2 = 6 characters, the odd
        // byte dropped.
        return In == sizeof(PlvServerMap) || In > 12 ? STATUS_SUCCESS : R.Refusal;
    case Check::TextInOut:
        // Strictly shorter: 10 bytes in need at least 11 out.
        return In > 0 && In < Out ? STATUS_SUCCESS : R.Refusal;
    case Check::TextInOutNul:
        // In > 0 must be tested first, since In - 1 would wrap for an empty input and index far
        // outside the buffer.
        return In > 0 && In < Out && ((const UCHAR*)C.In)[In - 1] == 0 ? STATUS_SUCCESS : R.Refusal;
    case Check::SaveMap:
        // The handler returns its ULONG result only for an output of 4. SaveText subtracts
        // PLV_SAVEMAP_TEXT_AREA from the input length untested, so InMin must not fall below that
        // offset.
        return In >= R.InMin && (Out == 0 || Out == 4) ? STATUS_SUCCESS : R.Refusal;
    case Check::UndoCheckout:
        return In == 48 || (In >= 49 && Out >= 4) ? STATUS_SUCCESS : R.Refusal;
    case Check::DebugInfo:
        // The 16-byte form with an output of 1 to 11 bytes is refused: 0 selects control, and 12
        // or more selects copying out.
        return In == 20 || (In == sizeof(PlvDebugInfoRequest) && (Out == 0 || Out >= 12)) ? STATUS_SUCCESS : R.Refusal;
    case Check::ConnectionInfo:
        return In == 4 && Out >= 1264 ? STATUS_SUCCESS : R.Refusal;
    case Check::HandleNum:
        return In <= 159 && Out >= 8 ? STATUS_SUCCESS : R.Refusal;
    case Check::History:
        if (In != 48)
            return STATUS_INVALID_DEVICE_REQUEST;
        return Out >= 88 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
    }
    // A Check value added without a case ends up here, so its codes are refused rather than let
    // through.
    return R.Refusal;
}

}  // namespace

// Looks up the row, checks lengths, then the caller, then runs the handler, and finally corrects
// the byte count. Because lengths come first, a caller without rights who sends a wrong length
// sees the row's refusal and not STATUS_ACCESS_DENIED.
NTSTATUS PlvIoctl_Dispatch(PlvIoctlCall* Call)
{
    // Cleared before the first return, so a refused call reports no bytes.
    Call->Information = 0;
    const Row* R = Find(Call->Code);
    if (R == NULL)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS Status = CheckLengths(*R, *Call);
    if (!NT_SUCCESS(Status))
        return Status;
    if (R->Who == Access::Machine && !PlvCaller_MayChangeMachine(Call->Caller))
        return STATUS_ACCESS_DENIED;
    Status = R->Routine != NULL ? R->Routine(Call) : STATUS_NOT_IMPLEMENTED;
    // A handler never answers more than the caller's buffer holds, and the
    // write codes return no data (but QUERYOFFLINE).
    if (!NT_SUCCESS(Status) && Status != STATUS_BUFFER_OVERFLOW)
        Call->Information = 0;
    // A handler that reports 100 bytes for a 64-byte buffer is cut to 64. This corrects only the
    // count; keeping the writes inside the buffer is the handler's job.
    if (Call->Information > Call->OutLength)
        Call->Information = Call->OutLength;
    // In the Windows control-code layout bits 14 and 15 hold the required access. The shift binds
    // tighter than the mask, so this reads (Code >> 14) & 3.
    if ((Call->Code >> 14 & 3) == PLVMRX_ACCESS_WRITE && Call->Code != IOCTL_PLVMRX_QUERYOFFLINE)
        Call->Information = 0;
    return Status;
}

// Turns the RDBSS context into a PlvIoctlCall, runs it through the table and hands back the status
// and byte count.
NTSTATUS PlvMRxDevFcbXXXControlFile(PRX_CONTEXT RxContext)
{
    if (RxContext->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto& F = RxContext->LowIoContext.ParamsFor.FsCtl;
    PlvCaller Caller;
    // A caller whose identity cannot be read acts for no user.
    if (!NT_SUCCESS(PlvCaller_Capture(&Caller)))
        RtlZeroMemory(&Caller, sizeof Caller);
    // The device state is expected directly behind the RDBSS device object, which is what + 1
    // steps over. The initializer is positional and must follow the field order of PlvIoctlCall.
    PlvIoctlCall Call = {(PlvDeviceState*)(RxContext->RxDeviceObject + 1), &Caller, F.FsControlCode,
                         F.pInputBuffer, F.InputBufferLength, F.pOutputBuffer, F.OutputBufferLength, 0};
    NTSTATUS Status = PlvIoctl_Dispatch(&Call);
    RxContext->InformationToReturn = Call.Information;
    // Call points at this stack copy of the caller's identity, so no handler may keep the pointer
    // beyond its return.
    RtlZeroMemory(&Caller, sizeof Caller);
    return Status;
}

// Gives the name without the IOCTL_PLVMRX_ prefix, or NULL for a code not in the table. The string
// is a constant and must not be freed.
PCSTR PlvIoctl_Name(ULONG Code)
{
    const Row* R = Find(Code);
    return R != NULL ? R->Name : NULL;
}

// Returns 0 past the last row, so the table can be walked by counting up from 0 until 0 comes
// back.
ULONG PlvIoctl_CodeAt(ULONG Index) { return Index < ARRAYSIZE(Table) ? Table[Index].Code : 0; }
