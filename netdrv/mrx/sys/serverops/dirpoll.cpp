/*
 * Runs one polling step: it takes a base listing, obtains a newer one, has the two compared and
 * hands the newer one back as the base of the next step. Holding the folder's claim decides the
 * source, the server with it and the directory cache without it. Old and Current are owned here
 * until one of them is moved to *Previous; the common exit frees what was not moved.
 */
#include "dirpoll.h"

#include "buffers.h"
#include "claimedquery.h"
#include "dirchanges.h"
#include "logname.h"
#include "netquery.h"
#include "plvdircache.h"
#include "propfind.h"
#include "trace.h"

namespace {

// System time units of 100 ns, so an Interval of 300000000 is logged as 30s.
constexpr LONGLONG Second = 10000000;

}

NTSTATUS PlvNetNRExQueryDirectoryChanges(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                                         PCWSTR Prefix, PCWSTR Folder, PCWSTR FolderPath, ULONG Option,
                                         LONGLONG Interval, PtrVector** Previous, PtrVector** Changes)
{
    NTSTATUS Status = STATUS_SUCCESS;
    // The caller's listing is taken over and *Previous cleared; at the exit a *Previous that is
    // still NULL means that no new listing replaced it.
    PtrVector* Old = *Previous;
    PtrVector* Current = NULL;
    PlvClaimedQuery* Claim = NULL;
    UNICODE_STRING PrefixView, Handle, Path;
    *Previous = NULL;
    *Changes = NULL;
    RtlInitUnicodeString(&PrefixView, Prefix);
    RtlInitUnicodeString(&Handle, Folder);
    RtlInitUnicodeString(&Path, FolderPath);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2,
                  "PlvNetNRExQueryDirectoryChanges Start: %wZ; %wZ\\%wZ; Interval=%I64ds\nLVPath='%wZ'", NetRootName,
                  &PrefixView, &Handle, Interval / Second, &Path);
    // The cached children have to be read before the server's answer is stored below, or the new
    // listing would be compared with itself. STATUS_NO_MORE_FILES is no failure here: the step
    // goes on without cached children.
    if (Old == NULL) {
        Status = PlvDirectoryCache_GetChildren(State, Session, NetRootName, &Handle, &Old);
        if (Status != STATUS_SUCCESS && Status != STATUS_NO_MORE_FILES)
            goto Exit;
    }
    PlvDevClaimLVDirectoryQuery(State, Session, Interval, &Handle, &Path, &Claim);
    // Only the claim holder queries the server, passes TRUE to update the not-found cache, and
    // stores the listing for the others.
    if (Claim != NULL) {
        Status = PlvNetNRExQueryDirectory(State, Session, Prefix, Folder, FolderPath, &Current);
        if (NT_SUCCESS(Status))
            Status = PlvAnalyzeDirectoryChanges(State, Session, NetRootName, &Handle, &Path, TRUE, Old, Current,
                                                Changes);
        if (NT_SUCCESS(Status)) {
            // A cache that is off or full only loses the next step's comparison base.
            PlvDirectoryCache_StoreListing(State, Session, NetRootName, &Handle, &Path, 0, Current);
            *Previous = Current;
            // The listing now belongs to the caller; clearing Current keeps the exit from freeing
            // it.
            Current = NULL;
        }
    } else {
        Status = PlvDirectoryCache_GetChildren(State, Session, NetRootName, &Handle, &Current);
        if (Status == STATUS_SUCCESS)
            Status = PlvAnalyzeDirectoryChanges(State, Session, NetRootName, &Handle, &Path, FALSE, Old, Current,
                                                Changes);
        if (Status == STATUS_SUCCESS) {
            *Previous = Current;
            Current = NULL;
        } else if (Status != STATUS_INSUFFICIENT_RESOURCES) {
            // Other failures of the cache path are reported alike, as a cache with nothing to
            // offer.
            Status = STATUS_NO_MORE_FILES;
        }
    }
Exit:
    // The claim is given up only after the new listing has been stored, so a thread that finds the
    // claim free also finds that listing's result behind it.
    if (Claim != NULL)
        PlvDevDismissLVDirectoryQuery(State, Claim);
    // Without a new listing the caller keeps its base for the next step.
    if (*Previous == NULL) {
        *Previous = Old;
        Old = NULL;
    }
    // After a successful step this frees the old base; after a failed comparison the next call
    // frees the unused new listing.
    PlvHttp_FreeEntries(Old);
    PlvHttp_FreeEntries(Current);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvNetNRExQueryDirectoryChanges Stop: Status=%s (%X); QuerySource=%s",
                  Log_NtStatusName(Status), Status, Claim != NULL ? "Remote" : "Cache");
    return Status;
}
