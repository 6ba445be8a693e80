// Query directory: the request checks, the single-name chain and the
// record loop over the listing engines.
#include "querydir.h"

#include "desktopini.h"
#include "devstate.h"
#include "entryhelpers.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "mapsession.h"
#include "nfcache.h"
#include "openfile.h"
#include "openrules.h"
#include "plvdircache.h"
#include "pool.h"
#include "pseudofolders.h"
#include "querylisting.h"
#include "querysingle.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "webcheckouts.h"

namespace {

// Bytes a single answer may write: the largest fixed part, the name and the
// rounding to 8 bytes.
constexpr ULONG SingleAnswerSlack = 104 + 8;

// MultiEntry links its records through the NextEntryOffset field at their start, so a class
// admitted here must begin with it. The quick sources and both listing engines must also be able
// to format it.
BOOLEAN ClassSupported(FILE_INFORMATION_CLASS Class)
{
    switch (Class) {
    case FileDirectoryInformation:
    case FileFullDirectoryInformation:
    case FileBothDirectoryInformation:
    case FileNamesInformation:
    case FileIdBothDirectoryInformation:
    case FileIdFullDirectoryInformation:
        return TRUE;
    default:
        return FALSE;
    }
}

// Both settings must agree: the system log bit, and something set in the low byte of the
// troubleshooting options. Higher troubleshooting bits alone write no event.
BOOLEAN QueryEventsOn()
{
    return (PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && (PlvTroubleshootOptions & 0xFF) != 0;
}

// Reads pFobx without a test, so it may run only after PlvMRxQueryDirectory has checked it. That
// is why the early refusals there write no event.
void WriteQueryEvent(PRX_CONTEXT RxContext, ULONG Category, NTSTATUS MessageId, NTSTATUS Answer, ULONG Records)
{
    if (!QueryEventsOn())
        return;
    const auto& Q = RxContext->QueryDirectory;
    // One flag to a byte, since the shifts bind tighter than the ors: an initial query with
    // restart and no index gives 1 | 0x100 = 0x101, and a lone index gives 0x10000.
    ULONG Unique = (Q.InitialQuery ? 1u : 0u) | (Q.RestartScan ? 1u : 0u) << 8 | (Q.IndexSpecified ? 1u : 0u) << 16;
    AString Utf8;
    AString_Init(&Utf8);
    AString_AssignUniStrUtf8(&Utf8, &RxContext->pFobx->UnicodeQueryTemplate);
    SysLog_WriteEntry(Category, MessageId, Unique, Answer, (ULONG)RxContext->Info.FileInformationClass,
                      PlvDirectoryCacheLevel, Records, 0, Utf8.Buffer, Utf8.Length,
                      RxContext_GetRemainingName(RxContext));
    AString_Free(&Utf8);
}

// The cache's answer, kept only while the entry is young enough; an older
// one is taken back.
NTSTATUS FromCache(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, BOOLEAN* Answered)
{
    // The answer is written straight into the caller's buffer before its age is known. Everything
    // the write may change is therefore saved first: the buffer's start, LengthRemaining and the
    // open's QueryIndex.
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    LONG Before = RxContext->Info.LengthRemaining;
    LONG IndexBefore = Open->QueryIndex;
    LONGLONG Stamp = 0;
    // A negative remainder counts as zero, which keeps the conversion to ULONG from producing a
    // huge copy length.
    ULONG Saved = Before > 0 ? (ULONG)Before : 0;
    PUCHAR Copy = NULL;
    *Answered = FALSE;
    // Saves no more than one answer can overwrite. With 4096 bytes left and the template "a.txt"
    // (10 bytes) that is 112 + 10 = 122 bytes, while a buffer with 60 bytes left is saved whole.
    if (Saved > SingleAnswerSlack + Template->Length)
        Saved = SingleAnswerSlack + Template->Length;
    // The extra byte keeps the request from being for zero bytes when the buffer has no room left.
    Copy = static_cast<PUCHAR>(Pool_Alloc(Saved + 1, PLV_TAG_MISC));
    if (Copy == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    memcpy(Copy, RxContext->Info.Buffer, Saved);
    Status = PlvQuerySingle_Cache(RxContext, Template, RxContext->Info.FileInformationClass, RxContext->Info.Buffer,
                                  &RxContext->Info.LengthRemaining, &Stamp);
    if (NT_SUCCESS(Status)) {
        if (!PlvDirectoryCache_StampExpired(Stamp, PlvDirEntriesCacheSlowExpirySeconds)) {
            *Answered = TRUE;
            goto Exit;
        }
        // Takes the expired answer back so that the next source starts from the state the caller
        // passed in. Status is still a success here, so the caller must go by *Answered.
        memcpy(RxContext->Info.Buffer, Copy, Saved);
        RxContext->Info.LengthRemaining = Before;
        Open->QueryIndex = IndexBefore;
        goto Exit;
    }
    if (PlvDirectoryCacheLevel > 3 &&
        PlvQueryDirectory_FolderIsFresh(RxContext, PlvDirCacheSingleEntryQueryExpirySeconds, FALSE)) {
        Status = STATUS_NO_SUCH_FILE;
        *Answered = TRUE;
    }
Exit:
    if (Copy != NULL)
        Pool_Free(Copy);
    // Copy has been freed on every way here. The status means an answer only together with
    // *Answered.
    return Status;
}

// The chain of quick sources for one exact name; *Answered FALSE when the
// listing engine must answer.
NTSTATUS SingleName(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, BOOLEAN* Answered)
{
    // The order of the sources matters, as the first that answers ends the chain. *Answered starts
    // TRUE, so a plain jump to Exit makes the current Status final, and the places that need the
    // listing engine clear it first.
    NTSTATUS Status = STATUS_SUCCESS;
    FILE_INFORMATION_CLASS Class = RxContext->Info.FileInformationClass;
    PVOID Buffer = RxContext->Info.Buffer;
    PLONG Remaining = &RxContext->Info.LengthRemaining;
    PUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
    UNICODE_STRING Collection;
    ULONG Kind = PlvMRxGetNetRootKind(RxContext);
    *Answered = TRUE;
    // Status still holds its initial success when either pseudo folder answers, so nothing has to
    // be assigned before leaving.
    if (NT_SUCCESS(PlvQuerySingle_PseudoFolder(RxContext, PlvSpecialEntry_FurtherPlaces, Template, Class, Buffer,
                                               Remaining)) ||
        NT_SUCCESS(PlvQuerySingle_PseudoFolder(RxContext, PlvSpecialEntry_WebCheckouts, Template, Class, Buffer,
                                               Remaining)))
        goto Exit;
    // Directly in the web check-outs folder this answer is final, failures included. Neither the
    // caches nor the server are asked about the name.
    if (Path != NULL && PlvMRxIsWebCheckoutsPath(PlvDevice, Path)) {
        Status = PlvWebCheckout_QuerySingle(PlvDevice, RxContext, Template, RxContext->QueryDirectory.RestartScan,
                                            Class, Buffer, Remaining);
        goto Exit;
    }
    if (Path != NULL && PlvMRxIsWebCheckoutsFolder(PlvDevice, RxContext, Path, &Collection)) {
        Status = PlvWebCheckout_QueryEntry(PlvDevice, RxContext, &Collection, Template, FALSE, Class, Buffer,
                                           Remaining);
        // A name missing from the check-out falls through to the sources below. Any other result,
        // good or bad, ends the chain.
        if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
            goto Exit;
    }
    // Asked before the directory cache and the server, so the user's work file wins over what they
    // hold under the same name.
    if (NT_SUCCESS(PlvQuerySingle_WorkFile(RxContext, Template, Class, Buffer, Remaining))) {
        Status = STATUS_SUCCESS;
        goto Exit;
    }
    if (Kind == PlvNetRoot_SubmissionBoxes || Kind == PlvNetRoot_OfflineFiles) {
        // The local folder's listing answers the name.
        *Answered = FALSE;
        goto Exit;
    }
    if (PlvDirectoryCacheLevel > 2) {
        Status = FromCache(RxContext, Template, Answered);
        if (*Answered || Status == STATUS_INSUFFICIENT_RESOURCES)
            goto Exit;
    }
    *Answered = FALSE;
    // A name the server may not be asked for singly goes to the listing engine, which is why
    // *Answered was cleared just above.
    if (!PlvQuerySingle_ServerAllowed(RxContext, Template))
        goto Exit;
    *Answered = TRUE;
    // Success of the lookup means that the name is known to be missing, so it turns into a
    // not-found answer and saves the server request.
    if (NT_SUCCESS(PlvNFDircache_LookupForQuery(PlvDevice, RxContext, Template, NULL))) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        goto Exit;
    }
    Status = PlvQuerySingle_Server(RxContext, Template, Class, Buffer, Remaining);
    // A server without the single-name query hands the name to the listing engine. A missing name
    // is remembered for the lookup above, and other failures go to the caller as they are.
    if (Status == STATUS_NOT_IMPLEMENTED)
        *Answered = FALSE;
    else if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
        PlvNFDircache_AddForQuery(PlvDevice, RxContext, Template);
Exit:
    return Status;
}

// Tries the quick chain first and falls back to one dispatch to the listing engine, which writes
// at most one record.
NTSTATUS SingleEntry(PRX_CONTEXT RxContext, PCUNICODE_STRING Template)
{
    NTSTATUS Status = STATUS_SUCCESS;
    const auto& Q = RxContext->QueryDirectory;
    BOOLEAN Answered = FALSE;
    PlvListingQuery L;
    // The quick chain serves just the first query for an exact name. A continued query has to go
    // on from the open's snapshot, and a wildcard may stand for many names.
    if (Template->Length != 0 && Q.InitialQuery && !PlvName_HasWildcards(Template)) {
        Status = SingleName(RxContext, Template, &Answered);
        if (Answered)
            goto Exit;
    }
    RtlZeroMemory(&L, sizeof L);
    L.FileIndex = (LONG)Q.FileIndex;
    L.IndexSpecified = Q.IndexSpecified;
    L.RestartScan = Q.RestartScan;
    L.InitialQuery = Q.InitialQuery;
    L.FolderPath = RxContext_GetRemainingName(RxContext);
    L.Template = Template;
    L.Record = RxContext->Info.Buffer;
    // Points at the request's own counter, so what the engine writes is taken off LengthRemaining
    // directly.
    L.Remaining = &RxContext->Info.LengthRemaining;
    Status = PlvQueryDirectoryDispatch(RxContext, &L);
    // An initial query that found nothing reports a missing file, and a continued one keeps the
    // plain end of the list. The test reads the request's own flag because the dispatch may set
    // L.InitialQuery to build a snapshot.
    if (Status == STATUS_NO_MORE_FILES && Template->Length != 0 && Q.InitialQuery) {
        Status = STATUS_NO_SUCH_FILE;
        if (!PlvName_HasWildcards(Template))
            PlvNFDircache_AddForQuery(PlvDevice, RxContext, Template);
    }
Exit:
    WriteQueryEvent(RxContext, 2, PLVMSG_SINGLE_QUERY_COMPLETED, Status, 0);
    return Status;
}

// Recognises the full scan an Office application starts with: the template is exactly one '*', two
// bytes long. The length is tested before Buffer[0] is read, so an empty template is not touched.
BOOLEAN OfficeShortcut(PRX_CONTEXT RxContext, PCUNICODE_STRING Template)
{
    const auto& Q = RxContext->QueryDirectory;
    return RxContext->Info.FileInformationClass == FileFullDirectoryInformation && Q.RestartScan && Q.InitialQuery &&
           !Q.IndexSpecified && (PlvAdminOptions & PLV_ADMIN_NO_OFFICE_SHORTCUT) == 0 &&
           Template->Length == sizeof(WCHAR) && Template->Buffer[0] == u'*' && RxContext_IsOfficeApp(RxContext);
}

// Fills the buffer by asking the engine for one record at a time and chaining them. With records
// of 120 and 104 bytes, the first lies at offset 0 with NextEntryOffset 120 and the second at 120
// with NextEntryOffset 0.
NTSTATUS MultiEntry(PRX_CONTEXT RxContext, PCUNICODE_STRING Template)
{
    NTSTATUS Status = STATUS_SUCCESS;
    const auto& Q = RxContext->QueryDirectory;
    PUCHAR Next = static_cast<PUCHAR>(RxContext->Info.Buffer);
    PFILE_NAMES_INFORMATION Last = NULL;
    ULONG Records = 0;
    PlvListingQuery L;
    RtlZeroMemory(&L, sizeof L);
    L.FileIndex = (LONG)Q.FileIndex;
    L.IndexSpecified = Q.IndexSpecified;
    L.RestartScan = Q.RestartScan;
    L.InitialQuery = Q.InitialQuery;
    L.FolderPath = RxContext_GetRemainingName(RxContext);
    L.Template = Template;
    L.Remaining = &RxContext->Info.LengthRemaining;
    // A restart of a fresh, complete cached folder keeps the snapshot.
    if (L.RestartScan && PlvDirectoryCacheLevel > 4 &&
        PlvQueryDirectory_FolderIsFresh(RxContext, PlvDirCacheMultiEntryQueryExpirySeconds, TRUE))
        L.RestartScan = FALSE;
    // At the limit the loop ends with the last record's success, and the next call goes on after
    // the open's QueryIndex.
    while (Records < PLV_QUERY_DIRECTORY_MAX_RECORDS) {
        L.Record = Next;
        Status = PlvQueryDirectoryDispatch(RxContext, &L);
        if (!NT_SUCCESS(Status))
            break;
        // Every record class begins with NextEntryOffset and FileIndex.
        Last = reinterpret_cast<PFILE_NAMES_INFORMATION>(Next);
        // Assumes that another record follows. The last one is corrected after the loop, when it
        // is known to be the last.
        Last->NextEntryOffset = L.RecordLength;
        Next += L.RecordLength;
        Records++;
        // The caller's position flags apply to the first record alone. Left set, a restart would
        // return record 0 again and an initial query would rebuild the snapshot for each record,
        // so later rounds go by index.
        L.RestartScan = FALSE;
        L.InitialQuery = FALSE;
        L.IndexSpecified = TRUE;
        L.FileIndex = L.ResumeIndex;
    }
    if (Last != NULL) {
        // Ends the chain. Running out of entries or room after at least one record is a success,
        // and QueryIndex has not passed the record that did not fit: if 0 to 4 fitted, the next
        // call starts at 5. Without any record the status stays as it was.
        Last->NextEntryOffset = 0;
        if (Status == STATUS_NO_MORE_FILES || Status == STATUS_INSUFFICIENT_RESOURCES)
            Status = STATUS_SUCCESS;
    }
    WriteQueryEvent(RxContext, 1, PLVMSG_DIRECTORY_QUERY_COMPLETED, Status, Records);
    return Status;
}

}  // namespace

BOOLEAN PlvQueryDirectory_FolderIsFresh(PRX_CONTEXT RxContext, ULONG Seconds, BOOLEAN Complete)
{
    if (PlvDirectoryCacheLevel < 3)
        return FALSE;
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    // The handle is a view of the text in the FCB extension, not a copy. Without an extension the
    // cache is asked with an empty handle.
    UNICODE_STRING Handle = Fcb != NULL ? UniStr_SlotView(Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS)
                                        : UNICODE_STRING{0, 0, NULL};
    return Complete ? PlvDirectoryCache_IsListingComplete(PlvDevice, RxContext, &Handle, Seconds)
                    : PlvDirectoryCache_IsEntryFresh(PlvDevice, RxContext, &Handle, FALSE, Seconds);
}

// Runs its checks before the request's buffer is touched, then picks one of three ways to answer:
// a single entry, the Office shortcut, or the record loop.
NTSTATUS PlvMRxQueryDirectory(PRX_CONTEXT RxContext)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PCUNICODE_STRING Template = NULL;
    // The request is served on this thread; one that may wait is no longer
    // asynchronous.
    if ((RxContext->Flags & (RX_CONTEXT_FLAG_ASYNC_OPERATION | RX_CONTEXT_FLAG_WAIT)) ==
        (RX_CONTEXT_FLAG_ASYNC_OPERATION | RX_CONTEXT_FLAG_WAIT))
        RxContext->Flags &= ~RX_CONTEXT_FLAG_ASYNC_OPERATION;
    if (PlvDevice != NULL && PlvTransport_IsOn(PlvDevice, PLV_TRANSPORT_WAIT_FOR_USER_MODE) && PlvUserModeReady == 0) {
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "PlvMRxQueryDirectory aborted (UserMode not ready)");
        // Until user mode is ready the folder looks as if it had no more entries, rather than
        // failing with an error.
        Status = STATUS_NO_MORE_FILES;
        goto Exit;
    }
    if (!ClassSupported(RxContext->Info.FileInformationClass)) {
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "PlvMRxQueryDirectory Stop: Unsupported FileInfoClass");
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // The template is stored in the FOBX and the listing position in its extension, so neither
    // path below can work without both.
    if (RxContext->pFobx == NULL || RxContext_GetFobxExtension(RxContext) == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    Template = &RxContext->pFobx->UnicodeQueryTemplate;
    if (RxContext->QueryDirectory.ReturnSingleEntry) {
        Status = SingleEntry(RxContext, Template);
    } else if (OfficeShortcut(RxContext, Template)) {
        // The answer is an end of list with no record. LengthRemaining stays untouched, and no
        // snapshot is built.
        RtlZeroMemory(RxContext->Info.Buffer, (SIZE_T)RxContext->Info.Length);
        Status = STATUS_NO_MORE_FILES;
    } else {
        Status = MultiEntry(RxContext, Template);
    }
Exit:
    return Status;
}
