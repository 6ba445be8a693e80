// Queries of single objects: by handle, the hidden children of a folder,
// the lock owner at close, the name before a rename, the parents of a
// folder's default properties, versions and version parameters.
#include "netquery.h"

#include "entryrecord.h"
#include "eventlog.h"
#include "pool.h"
#include "propfind.h"
#include "propreplies.h"
#include "textutil.h"
#include "querystep.h"
#include "trace.h"
#include "xmlscan.h"

namespace {

// The property lines of the version parameters.
constexpr char VersionParamProps[] = "\t<highest_version_used/>\r\n\t<max_versions/>\r\n";

// One depth-0 query of the request's session whose first entry is the answer.
NTSTATUS QueryFirst(PRX_CONTEXT RxContext, ULONG Kind, PCWSTR Target, ULONG QueryFlags, PlvDirEntry** Entry)
{
    *Entry = NULL;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    // The 0 is the depth: the object alone, without children. Op is used only after a successful
    // start, so the early return has nothing to finish.
    NTSTATUS Status = PlvQuery_Start(Kind, Session, Target, 0, QueryFlags, &Op);
    if (!NT_SUCCESS(Status))
        return Status;
    // The send is an argument, so it has run before PlvQuery_TakeFirst looks at the results. The
    // status of both steps together then goes to PlvQuery_Finish, which has to come last because
    // Op is still needed here.
    Status = PlvQuery_TakeFirst(Op, PlvHttp_Propfind(RxContext, Op), Entry);
    PlvQuery_Finish(Op, Status, Session, PlvDevice);
    return Status;
}

// The property reply of a chosen-properties query, or none.
PlvPropertyReply* TakeReply(PlvServerOp* Op)
{
    // Clearing Results hands the reply to the caller, so the later PlvQuery_Finish on the same Op
    // no longer finds it there and the caller has to free it.
    auto* Reply = static_cast<PlvPropertyReply*>(Op->Results);
    Op->Results = NULL;
    return Reply;
}

BOOLEAN NameIs(PCANSI_STRING Name, PCSTR Text)
{
    ANSI_STRING View;
    RtlInitAnsiString(&View, Text);
    return AnsiStr_Compare(Name, &View, FALSE) == 0;
}

// Accepts NULL because a failed query may leave no reply. The contents go first, then the block
// that points to them.
void FreeReply(PlvPropertyReply* Reply)
{
    if (Reply == NULL)
        return;
    PlvPropertyReply_Free(Reply);
    Pool_Free(Reply);
}

}  // namespace

// On STATUS_SUCCESS the caller owns the entry, one pool block, and releases it with Pool_Free as
// the other queries here do; on failure there is nothing to free.
NTSTATUS PlvNetQueryObject(PRX_CONTEXT RxContext, PCWSTR Handle, ULONG QueryFlags, PlvDirEntry** Entry)
{
    return QueryFirst(RxContext, PLVOP_QUERYPROPS, Handle, QueryFlags, Entry);
}

NTSTATUS PlvNetQueryObjectByName(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG QueryFlags,
                                 PlvDirEntry** Entry)
{
    *Entry = NULL;
    // A UNICODE_STRING need not end in a NUL, while the query takes a terminated handle; hence the
    // copy, which is released on either outcome.
    UString Text{};
    if (!UString_AssignUniStr(&Text, Handle))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = PlvNetQueryObject(RxContext, Text.Buffer, QueryFlags, Entry);
    AString_Free(&Text);
    return Status;
}

// Depth 1 lists the folder's children. The caller receives the whole vector and has to free it
// with its entries, as the failure branch does here through PlvHttp_FreeEntries.
NTSTATUS PlvNetQueryHiddenChildrenOnce(PRX_CONTEXT RxContext, PCWSTR Folder, PtrVector** Listing)
{
    *Listing = NULL;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYDIR, Session, Folder, 1, PLV_QUERY_ONLY_HIDDEN, &Op);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PlvHttp_Propfind(RxContext, Op);
    // Detached before the status is looked at, so the entries have one owner on both branches: the
    // caller on STATUS_SUCCESS, this function otherwise. A warning or informational status counts
    // as failure here.
    auto* Entries = static_cast<PtrVector*>(Op->Results);
    Op->Results = NULL;
    if (Status == STATUS_SUCCESS)
        *Listing = Entries;
    else
        PlvHttp_FreeEntries(Entries);
    PlvQuery_Finish(Op, Status, Session, PlvDevice);
    return Status;
}

// LockOwner is written on STATUS_SUCCESS alone; with any other status the caller's old value
// stays, so the status has to be checked before the number is used.
NTSTATUS PlvNetQueryObjectForClose(PRX_CONTEXT RxContext, PCWSTR Handle, PLONG LockOwner)
{
    PlvDirEntry* Entry;
    NTSTATUS Status = QueryFirst(RxContext, PLVOP_QUERYLOCK, Handle, 0, &Entry);
    if (Status == STATUS_SUCCESS) {
        *LockOwner = (LONG)Entry->LockOwnerId;
        Pool_Free(Entry);
    }
    return Status;
}

NTSTATUS PlvNetRename_QueryTarget(PRX_CONTEXT RxContext, PCWSTR Handle, AString* Name)
{
    PlvDirEntry* Entry;
    NTSTATUS Status = PlvNetQueryObjectWithRelogin(RxContext, Handle, PLV_QUERY_VALID_NAMES, &Entry);
    if (Status != STATUS_SUCCESS)
        return Status;
    // The name is taken out of Entry's packed texts, so the UTF-8 copy has to be made before Entry
    // is freed below.
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    if (!AString_AssignUniStrUtf8(Name, &Long))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    Pool_Free(Entry);
    return Status;
}

// Takes the device state and session in place of a request, and therefore sends through
// PlvHttp_NRExPropfind. Both outputs are optional. ParentCount is written first, so it can already
// be set when copying Parents fails with STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvNetQueryDefaultProps(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Path, PUSHORT ParentCount,
                                 AString* Parents)
{
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYLOCK, Session, Path, 0, PLV_QUERY_NAME_PARENTS, &Op);
    if (!NT_SUCCESS(Status))
        return Status;
    PlvDirEntry* Entry = NULL;
    Status = PlvQuery_TakeFirst(Op, PlvHttp_NRExPropfind(State, Session, Op), &Entry);
    if (Status == STATUS_SUCCESS) {
        if (ParentCount != NULL)
            *ParentCount = Entry->ParentCount;
        UNICODE_STRING Text = PlvDirEntry_Text(Entry, Entry->ParentHandles);
        if (Parents != NULL && !AString_AssignUniStr(Parents, &Text))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        Pool_Free(Entry);
    }
    PlvQuery_Finish(Op, Status, Session, State);
    return Status;
}

NTSTATUS PlvNetQueryVersions(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText, PtrVector** Versions)
{
    *Versions = NULL;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYVERSIONS, Session, Handle, 1, PLV_QUERY_VERSIONS, &Op);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PlvHttp_Propfind(RxContext, Op);
    auto* Records = static_cast<PtrVector*>(Op->Results);
    Op->Results = NULL;
    // A reply without a single version is turned into an error, so a caller that sees
    // STATUS_SUCCESS can rely on at least one record.
    if (Status == STATUS_SUCCESS && (Records == NULL || Records->Count == 0))
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetQueryVersions of %s '%s': Status=%X", Op->Target,
                  LogText != NULL ? LogText : "", Status);
    // Both log calls come before the branch below because this one still reads Records. A missing
    // list is logged as (ULONG)-1, which is 0xFFFFFFFF, and an empty one as 0, so the two can be
    // told apart.
    PLVSYSLOGPRINTF(u"LVVersions", Status, Records != NULL ? (ULONG)Records->Count : (ULONG)-1, 0, 0, 0, 0,
                    "%S '%s'", Handle, LogText != NULL ? LogText : "");
    if (Status == STATUS_SUCCESS)
        *Versions = Records;
    else
        PtrVector_Delete(&Records);
    PlvQuery_Finish(Op, Status, Session, PlvDevice);
    return Status;
}

NTSTATUS PlvNetQueryVersionInfo(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText, PlvVersionParams* Params)
{
    // Zeroed before anything can fail: after an error, or when the reply leaves a property out,
    // the caller finds 0 and not an old number.
    Params->HighestVersion = 0;
    Params->MaxVersions = 0;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYPROPS, Session, Handle, 0, PLV_QUERY_CHOSEN, &Op);
    if (!NT_SUCCESS(Status))
        return Status;
    // PlvHttp_PropfindBody puts these lines between the head and tail of the chosen-properties
    // body. The text is a constant, so it outlives Op and needs no freeing.
    Op->ExtraPath = VersionParamProps;
    Status = PlvHttp_Propfind(RxContext, Op);
    PlvPropertyReply* Reply = TakeReply(Op);
    if (Status == STATUS_SUCCESS && Reply == NULL)
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (Status == STATUS_SUCCESS && Reply->Properties != NULL)
        for (LONG I = 0; I < Reply->Properties->Count; I++) {
            auto* Property = static_cast<PlvPropertyEntry*>(Reply->Properties->Items[I]);
            if (Property == NULL)
                continue;
            // Entries hold offsets into the reply's text, not pointers. The name is delimited by
            // its length and not by a NUL, hence the counted view.
            ANSI_STRING Name = {Property->NameLength, Property->NameLength, Reply->Text.Buffer + Property->NameOffset};
            PCSTR Value = Reply->Text.Buffer + Property->ValueOffset;
            ULONG Number = (ULONG)PlvXml_ParseNumber(Value, Value + Property->ValueLength);
            if (NameIs(&Name, "highest_version_used"))
                Params->HighestVersion = Number;
            else if (NameIs(&Name, "max_versions"))
                Params->MaxVersions = Number;
        }
    // Params holds plain numbers, so nothing refers to the reply any more and it can go before the
    // logging.
    FreeReply(Reply);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "FileVersionParams of %s '%s': HighestVersion=%d, MaxVersions=%d", Op->Target,
                  LogText != NULL ? LogText : "", Params->HighestVersion, Params->MaxVersions);
    // The event gets just the low eight bits of the maximum: 300 is logged as 44 (300 - 256),
    // while Params keeps the full number.
    PLVSYSLOGPRINTF(u"LVVersionInfo", Status, Params->HighestVersion, Params->MaxVersions & 0xFF, 0, 0, 0,
                    "%S '%s'", Handle, LogText != NULL ? LogText : "");
    PlvQuery_Finish(Op, Status, Session, PlvDevice);
    return Status;
}
