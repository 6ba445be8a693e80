// The queries with re-login: each attempt builds its own operation, so the
// loop of reloginwrap.h repeats the whole query once after a restored login.
#include "netquery.h"

#include "entryrecord.h"
#include "eventlog.h"
#include "psock.h"
#include "reloginwrap.h"
#include "serveropshooks.h"
#include "settings.h"

namespace {

// Activity kind of a failed listing.
constexpr ULONG ActivityListingFailed = 16;
// The entry-filter word of the hidden-children query's event.
constexpr ULONG HiddenChildrenWord = 2;

// Needs both the system log bit and a nonzero low byte of the troubleshoot options: 0x100 there is
// not enough, 0x101 is. Callers ask before they build the event's text.
BOOLEAN UsageEventsOn()
{
    return (PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && (PlvTroubleshootOptions & 0xFF) != 0;
}

// Events 0x402A0019 and 0x402A001A: the socket layer's last error, the
// status, the retry, the query's word and the cache level; the path or
// handle as the dump, a second text as the insertion.
void WriteQueryEvent(NTSTATUS MessageId, NTSTATUS Status, BOOLEAN Retried, ULONG Word, PCWSTR Path, PCWSTR Text)
{
    // The socket error is read only now, after the query and any repeat of it, so socket calls
    // made in between would change what the event shows.
    SysLog_WriteEntryWide2(0, MessageId, (ULONG)PSOCK_WSAGetLastError(), Status, 0, Retried ? 1 : 0, Word,
                           PlvDirectoryCacheLevel, Path, Text);
}

// Carries the arguments through the single PVOID of PlvRelogin_RunOperation. It sits on the
// caller's stack and holds only pointers, so a second attempt gets the same inputs and writes to
// the same Listing. Pattern is NULL for the hidden-children query, which does not read it.
struct ListingCall {
    PCWSTR Folder;
    PCUNICODE_STRING Pattern;
    PtrVector** Listing;
};

// One attempt; Context has to be a ListingCall, as the cast is unchecked.
NTSTATUS HiddenOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<ListingCall*>(Context);
    return PlvNetQueryHiddenChildrenOnce(RxContext, Call->Folder, Call->Listing);
}

NTSTATUS DirectoryOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<ListingCall*>(Context);
    return PlvNetQueryDirectory(RxContext, Call->Folder, Call->Pattern, Call->Listing);
}

// Arguments of one single-entry query. Handle and Entry point to the caller's variables, so a
// repeated attempt writes to the same places as the first.
struct SingleCall {
    ULONG Options;
    PCWSTR Folder;
    PCUNICODE_STRING Name;
    ULONG Filter;
    AString* Handle;
    PlvDirEntry** Entry;
};

NTSTATUS SingleOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<SingleCall*>(Context);
    return PlvNetQuerySingleEntry(RxContext, Call->Options, Call->Folder, Call->Name, Call->Filter, Call->Handle,
                                  Call->Entry);
}

// Arguments of a query by handle instead of by folder and name.
struct ObjectCall {
    PCWSTR Handle;
    ULONG QueryFlags;
    PlvDirEntry** Entry;
};

NTSTATUS ObjectOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<ObjectCall*>(Context);
    return PlvNetQueryObject(RxContext, Call->Handle, Call->QueryFlags, Call->Entry);
}

// Shared by the two version queries. Each wrapper sets only its own output, Versions or Params,
// and leaves the other NULL, so a call has to be paired with the matching routine below.
struct VersionCall {
    PCWSTR Handle;
    PCSTR LogText;
    PtrVector** Versions;
    PlvVersionParams* Params;
};

// Uses Versions and ignores Params.
NTSTATUS VersionsOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<VersionCall*>(Context);
    return PlvNetQueryVersions(RxContext, Call->Handle, Call->LogText, Call->Versions);
}

// Uses Params and ignores Versions.
NTSTATUS VersionInfoOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<VersionCall*>(Context);
    return PlvNetQueryVersionInfo(RxContext, Call->Handle, Call->LogText, Call->Params);
}

}  // namespace

NTSTATUS PlvNetQueryHiddenChildren(PRX_CONTEXT RxContext, PCWSTR Folder, PtrVector** Listing)
{
    ListingCall Call = {Folder, NULL, Listing};
    BOOLEAN Retried;
    // A success at the first attempt is logged only with EVENTLOG_POSTPROCESS_EVENTS set; failures
    // and repeated queries are logged regardless of that option.
    NTSTATUS Status = PlvRelogin_RunOperation(RxContext, HiddenOnce, &Call, &Retried);
    if (Status != STATUS_SUCCESS || Retried || (PlvEventLogOptions & EVENTLOG_POSTPROCESS_EVENTS) != 0)
        WriteQueryEvent(PLVMSG_DIRECTORY_QUERY_COMPLETED, Status, Retried, HiddenChildrenWord, Folder, NULL);
    return Status;
}

NTSTATUS PlvNetQuerySingleEntryWithRelogin(PRX_CONTEXT RxContext, ULONG Options, PCWSTR Folder,
                                           PCUNICODE_STRING Name, ULONG Filter, AString* Handle, PlvDirEntry** Entry)
{
    SingleCall Call = {Options, Folder, Name, Filter, Handle, Entry};
    BOOLEAN Retried;
    NTSTATUS Status = PlvRelogin_RunOperation(RxContext, SingleOnce, &Call, &Retried);
    // Unlike the hidden-children query, success and failure are logged alike here, and only the
    // options decide.
    if (UsageEventsOn()) {
        // Name is a counted string that need not end in a NUL, while the event takes a plain
        // PCWSTR, hence the copy. It is freed only after the event is written.
        UString Text{};
        UString_AssignUniStr(&Text, Name);
        WriteQueryEvent(PLVMSG_SINGLE_QUERY_COMPLETED, Status, Retried, Filter, Folder, Text.Buffer);
        AString_Free(&Text);
    }
    return Status;
}

NTSTATUS PlvNetQueryVersionsWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText, PtrVector** Versions)
{
    VersionCall Call = {Handle, LogText, Versions, NULL};
    // The NULL says that the caller does not ask whether the query was repeated; no event is
    // written here that would show it.
    return PlvRelogin_RunOperation(RxContext, VersionsOnce, &Call, NULL);
}

NTSTATUS PlvNetQueryVersionInfoWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText,
                                           PlvVersionParams* Params)
{
    VersionCall Call = {Handle, LogText, NULL, Params};
    return PlvRelogin_RunOperation(RxContext, VersionInfoOnce, &Call, NULL);
}

NTSTATUS PlvNetQueryObjectWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, ULONG QueryFlags, PlvDirEntry** Entry)
{
    ObjectCall Call = {Handle, QueryFlags, Entry};
    BOOLEAN Retried;
    NTSTATUS Status = PlvRelogin_RunOperation(RxContext, ObjectOnce, &Call, &Retried);
    if (UsageEventsOn()) {
        UString Long{};
        // *Entry is read only after success, since a failed query need not have set it.
        if (Status == STATUS_SUCCESS) {
            UNICODE_STRING Text = PlvDirEntry_Text(*Entry, (*Entry)->LongName);
            UString_AssignUniStr(&Long, &Text);
        }
        // The word is 0 because this query has no entry filter. "(n/a)" stands in for the long
        // name when the query failed or the copy has no buffer.
        WriteQueryEvent(PLVMSG_SINGLE_QUERY_COMPLETED, Status, Retried, 0, Handle,
                        Long.Buffer != NULL ? Long.Buffer : u"(n/a)");
        AString_Free(&Long);
    }
    return Status;
}

NTSTATUS PlvNetQueryDirectoryWithRelogin(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Pattern,
                                         PtrVector** Listing)
{
    ListingCall Call = {Folder, Pattern, Listing};
    NTSTATUS Status = PlvRelogin_RunOperation(RxContext, DirectoryOnce, &Call, NULL);
    // Reported once, with the final status, after any repeat. A first attempt that fails and then
    // succeeds after the login is restored posts nothing.
    if (Status != STATUS_SUCCESS) {
        UNICODE_STRING FolderView;
        // FolderView only points at Folder's characters, so there is nothing to free.
        RtlInitUnicodeString(&FolderView, Folder);
        ServerOpHooks_PostForQuery(RxContext, &FolderView, Pattern, ActivityListingFailed, Status);
    }
    return Status;
}
