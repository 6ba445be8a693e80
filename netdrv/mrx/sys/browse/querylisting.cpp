// The listing engines: building the snapshot from its sources and handing
// out its records one per call.
#include "querylisting.h"

#include "devstate.h"
#include "dirinfo.h"
#include "entryhelpers.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "foldermaps.h"
#include "mapsession.h"
#include "netquery.h"
#include "nfcache.h"
#include "openfile.h"
#include "pathresolve.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "propparse.h"
#include "pseudofolders.h"
#include "querysnapshot.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "webcheckouts.h"

// Answers folder queries from a snapshot owned by the open: the initial query gathers the entries,
// keeps those that match the template and packs them, and ReturnRecord then formats one record per
// call. The dispatch picks the remote or the local engine by the net root kind. Both fill a
// private snapshot and swap it in once it is complete, so a failed build leaves the open's earlier
// one in place. Later calls share QueryBuffer and QueryIndex through the open. The hooks supply
// the local folder functions, and an unset hook simply contributes nothing.
PlvQueryListingServices PlvQueryListingHooks;

namespace {

// The handle under which GatherRemote lists the folder and file maps instead of asking the server.
constexpr WCHAR MorePlacesHandle[] = u"Collection-2";
// An exclusive bound: a server of exactly this version is not sent patterns, one of 394496 is.
constexpr ULONG PatternQueryServerVersion = 394495;
// Used both to merge the folder maps into a listing and to count them for the drive root, so that
// the two agree on which maps matter.
constexpr ULONG PlaceMapKinds = 2;
constexpr NTSTATUS STATUS_PARTIAL_NETWORK_ERROR = (NTSTATUS)0x4000000F;
// Failure kinds of the map session's NetworkStatusFlags after a listing.
constexpr ULONG ListingLinkFailed = PLV_NETSTATUS_CONNECT_FAILED;
constexpr ULONG ListingNetworkError = PLV_NETSTATUS_PARTIAL_RECEIVE;
constexpr ULONG ListingBadResponse = PLV_NETSTATUS_BAD_RESPONSE;
// In NT name expressions the double quote is the DOS_DOT wildcard, which matches a period or the
// end of the name. Win32 can put it in a template in place of a typed '.'.
constexpr WCHAR DosDot = u'"';

// A view of the text, not a copy: it must not outlive Text or be written through. The terminator
// is not counted, so ".." gives a Length of 4.
UNICODE_STRING Wide(PCWSTR Text)
{
    USHORT Bytes = (USHORT)(WStr_Length(Text) * sizeof(WCHAR));
    return {Bytes, Bytes, (PWCH)Text};
}

BOOLEAN IsEmptyPath(PCUNICODE_STRING Path) { return Path == NULL || Path->Length == 0 || PlvIsRootName(Path); }

// Scans back to the last backslash: in "\docs\a.txt" (11 characters) Start stops at 6 and the
// result is "a.txt", 10 bytes long. A path without a backslash comes back whole, one that ends in
// a backslash gives an empty name. The result points into Path's buffer.
UNICODE_STRING LastComponent(PCUNICODE_STRING Path)
{
    USHORT Chars = Path->Length / sizeof(WCHAR);
    USHORT Start = Chars;
    while (Start > 0 && Path->Buffer[Start - 1] != u'\\')
        Start--;
    return {(USHORT)((Chars - Start) * sizeof(WCHAR)), (USHORT)((Chars - Start) * sizeof(WCHAR)), Path->Buffer + Start};
}

// The template as entries are matched against it: upper-cased once unless
// the user matches names with case.
struct Matcher {
    // Borrowed from the query, so it must stay valid as long as the matcher.
    PCUNICODE_STRING Template;
    // Owned by the matcher and released by Matcher_Free. It stays empty for an empty template and
    // when case counts.
    UNICODE_STRING Upcased;
    BOOLEAN TryShort;  // no '*' and 8.3 form: short names are tried too
};

// Prepares the template once so that the loop over the entries does not upper-case it again for
// each name. An empty template needs no preparation, since Matcher_Matches accepts everything for
// it.
NTSTATUS Matcher_Init(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Template, Matcher* M)
{
    NTSTATUS Status = STATUS_SUCCESS;
    M->Template = Template;
    M->Upcased = {0, 0, NULL};
    M->TryShort = FALSE;
    if (Template == NULL || Template->Length == 0)
        goto Exit;
    if ((RxContext_GetUserFlags(State, RxContext) & PLV_USER_CASE_SENSITIVE_NAMES) == 0) {
        // The copy can only fail for memory.
        if (!NT_SUCCESS(RtlUpcaseUnicodeString(&M->Upcased, Template, TRUE))) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
    }
    M->TryShort = UniStr_FindChar(Template, u'*') < 0 && UniStr_IsShortName(Template, PlvMRxIsLocalFolderRoot(RxContext));
Exit:
    return Status;
}

// Also works on a zeroed matcher, which lets the builders leave through one exit even before
// Matcher_Init has run.
void Matcher_Free(Matcher* M)
{
    if (M->Upcased.Buffer != NULL)
        RtlFreeUnicodeString(&M->Upcased);
}

// An empty template matches every name.
BOOLEAN Matcher_Matches(const Matcher* M, PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName)
{
    if (M->Template == NULL || M->Template->Length == 0)
        return TRUE;
    if (PlvNameInExpression(&M->Upcased, M->Template, LongName))
        return TRUE;
    // A short name counts only where the template could itself be one, and entries without a short
    // name are skipped.
    return M->TryShort && ShortName != NULL && ShortName->Length != 0 &&
           PlvNameInExpression(&M->Upcased, M->Template, ShortName);
}

BOOLEAN TemplateIs(PCUNICODE_STRING Template, const WCHAR* Text)
{
    // Text and byte length must both agree, so "*.*" (6 bytes) is not taken for "*" (2 bytes).
    return UniStr_CompareWide(Template, Text, -1, FALSE) == 0 && Template->Length == WStr_Length(Text) * sizeof(WCHAR);
}

// Decides just whether room is reserved ahead. A template such as "*.*" gives FALSE here, which
// costs some growing of the snapshot but changes no result.
BOOLEAN Matcher_TakesAll(const Matcher* M)
{
    return M->Template == NULL || M->Template->Length == 0 || TemplateIs(M->Template, u"*");
}

// The room of the records of a whole listing at once, not a copy of them at
// each doubling; short of memory, the appends grow the snapshot as they go.
void ReserveForListing(PlvQuerySnapshot** Snapshot, const PtrVector* Entries, BOOLEAN Class38)
{
    // Summed in 64 bits so that a long listing cannot wrap the total. Titles are added for class
    // 38 alone because AppendEntry stores them for no other class.
    ULONGLONG NameBytes = 0;
    for (LONG I = 0; I < Entries->Count; I++) {
        auto* E = static_cast<const PlvDirEntry*>(Entries->Items[I]);
        if (E != NULL)
            NameBytes += E->LongName.Length + (Class38 ? E->Title.Length : 0);
    }
    // The count includes empty slots, so it may be a little high. A failed reservation needs no
    // handling here.
    PlvQuerySnapshot_Reserve(Snapshot, (ULONG)Entries->Count, NameBytes);
}

// The remote engine's dots rule: wildcards that list everything show them,
// and so does any other wildcard template that matches ".".
BOOLEAN RemoteShowsDots(const Matcher* M)
{
    PCUNICODE_STRING T = M->Template;
    if (T == NULL || T->Length == 0)
        return TRUE;
    // An exact name gets no dot records, not even when the name is "." itself.
    if (!PlvName_HasWildcards(T))
        return FALSE;
    static const WCHAR StarDot[] = {u'*', DosDot, 0};
    static const WCHAR StarDotStar[] = {u'*', DosDot, u'*', 0};
    if (TemplateIs(T, u"*") || TemplateIs(T, u"*.*") || TemplateIs(T, u"*.") || TemplateIs(T, StarDot) ||
        TemplateIs(T, StarDotStar))
        return TRUE;
    // Decides the remaining wildcards by a real match: "*.txt" does not match "." and so shows no
    // dots.
    UNICODE_STRING Dot = Wide(u".");
    return Matcher_Matches(M, &Dot, NULL);
}

LONGLONG SystemTime(const TIME_FIELDS& Fields)
{
    // The runtime call takes a writable pointer, hence the copy. Fields that form no valid date,
    // such as all zeros, give time 0.
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// "." or ".." with the folder's attributes and times.
NTSTATUS AppendDot(PlvQuerySnapshot** Snapshot, PCWSTR Name, ULONG Attributes, const FILE_BASIC_INFORMATION* Times,
                   PCUNICODE_STRING Handle)
{
    // Sizes and change time stay zero, as the caller supplies neither.
    PlvSnapshotFields F;
    RtlZeroMemory(&F, sizeof F);
    // The directory bit is forced, because the attributes passed in may be 0 when there is no FCB
    // or the parent could not be read.
    F.Attributes = Attributes | FILE_ATTRIBUTE_DIRECTORY;
    F.CreationTime = Times->CreationTime.QuadPart;
    F.LastAccessTime = Times->LastAccessTime.QuadPart;
    F.LastWriteTime = Times->LastWriteTime.QuadPart;
    F.ShortName = Wide(Name);
    F.LongName = Wide(Name);
    // The local engine passes no handle, and the field then stays empty.
    if (Handle != NULL)
        F.ObjectHandle = *Handle;
    return PlvQuerySnapshot_Append(Snapshot, &F);
}

// The record of a listed entry; LongName given by the caller.
NTSTATUS AppendEntry(PlvQuerySnapshot** Snapshot, const PlvDirEntry* E, PCUNICODE_STRING LongName, BOOLEAN Class38)
{
    PlvSnapshotFields F;
    RtlZeroMemory(&F, sizeof F);
    BOOLEAN Folder = (E->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    F.Attributes = E->Attributes;
    F.CreationTime = SystemTime(E->CreationTime);
    F.LastAccessTime = SystemTime(E->LastAccessTime);
    F.LastWriteTime = SystemTime(E->LastWriteTime);
    F.ChangeTime = SystemTime(E->ChangeTime);
    // Folders show zero sizes in the general case. Class 38 puts their allocation size back below.
    if (!Folder) {
        F.EndOfFile = E->EndOfFile;
        F.AllocationSize = E->AllocationSize;
    }
    F.ObjectHandle = PlvDirEntry_Text(E, E->ObjectHandle);
    F.ShortName = PlvDirEntry_Text(E, E->ShortName);
    // Taken from the caller rather than the entry, since the local engine cuts a stored path down
    // to its last component.
    F.LongName = *LongName;
    if (Class38) {
        if (Folder)
            F.AllocationSize = E->AllocationSize;
        // These marks travel in spare attribute bits of the snapshot record, so they are added for
        // class 38 alone.
        if (E->ParentCount > 1)
            F.Attributes |= PLV_SNAPSHOT_MULTI_PARENT;
        if (E->LockOwnerId != 0)
            F.Attributes |= PLV_ATTRIBUTE_LOCKED;
        F.Title = PlvDirEntry_Text(E, E->Title);
        // The flag is set from the text, so an entry with an empty title carries no title mark.
        if (F.Title.Length != 0)
            F.Attributes |= PLV_SNAPSHOT_HAS_TITLE;
    }
    return PlvQuerySnapshot_Append(Snapshot, &F);
}

// The start index of a query; -1 becomes 0.
LONG StartIndex(PRX_CONTEXT RxContext, const PlvListingQuery* Q, BOOLEAN Initial)
{
    LONG Start;
    // A restart wins over an index the caller gave. Without either, the scan goes on after the
    // last record returned: QueryIndex 4 gives 5.
    if (Q->RestartScan)
        Start = 0;
    else if (!Q->IndexSpecified)
        Start = Initial ? 0 : RxContext_GetFobxExtension(RxContext)->QueryIndex + 1;
    else
        Start = Q->FileIndex;
    // A FileIndex of 0xFFFFFFFF arrives here as -1 and means the beginning. Other negative values
    // pass through and end as no more files in ReturnRecord.
    return Start == -1 ? 0 : Start;
}

// The new snapshot replaces the open's.
void ReplaceSnapshot(PlvFobxExtension* Open, PlvQuerySnapshot* Snapshot)
{
    // The open takes ownership, so the caller must clear its own pointer afterwards or the
    // snapshot would be freed twice.
    PlvQuerySnapshot_Free(static_cast<PlvQuerySnapshot*>(Open->QueryBuffer));
    Open->QueryBuffer = Snapshot;
}

// The record at Start into the caller's buffer.
NTSTATUS ReturnRecord(PRX_CONTEXT RxContext, PlvListingQuery* Q, LONG Start, BOOLEAN Remote)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    auto* Snapshot = static_cast<PlvQuerySnapshot*>(Open->QueryBuffer);
    PlvSnapshotRecord* R = NULL;
    PlvDirInfoSource Source;
    LONG Before = *Q->Remaining;
    // With 5 records the valid indexes are 0 to 4, and 5 is the normal end of the scan. An empty
    // snapshot ends at once.
    if (Start < 0 || Start >= Snapshot->Count) {
        if (!Remote)
            PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "DirEntry: (None-NoMoreChild)");
        Status = STATUS_NO_MORE_FILES;
        goto Exit;
    }
    R = PlvQuerySnapshot_Find(Snapshot, Start);
    // Applications that keep documents open for editing see them writable
    // unless someone holds the lock.
    if (Remote && Open->AppClass != 0 &&
        (R->Attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | PLV_ATTRIBUTE_LOCKED)) ==
            FILE_ATTRIBUTE_READONLY)
        R->Attributes &= ~FILE_ATTRIBUTE_READONLY;
    // Comes after the attribute change above, so that the formatted record shows it. The change is
    // made in the snapshot itself and lasts for later reads of this record.
    PlvSnapshotRecord_GetSource(R, &Source);
    // Takes the bytes it writes off *Q->Remaining, from which the record's length is worked out
    // below.
    Status = PlvDirInfo_FormatListingRecord(RxContext->Info.FileInformationClass, &Source, Remote, Q->Record,
                                            Q->Remaining);
    if (Status == STATUS_INSUFFICIENT_RESOURCES) {
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 3, "PlvMRxQueryDirectory stopped: Insufficient Space");
        goto Exit;
    }
    if (Status == STATUS_INVALID_PARAMETER) {
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "PlvMRxQueryDirectory stopped: Invalid InfoClass");
        goto Exit;
    }
    if (!NT_SUCCESS(Status))
        goto Exit;
    // If 4096 bytes were left before and 3976 are left now, the record took 120, padding included.
    // MultiEntry advances its write position by this value.
    Q->RecordLength = (ULONG)(Before - *Q->Remaining);
    // The two indexes differ by one: ResumeIndex names the next record for the loop in MultiEntry,
    // QueryIndex the last one returned, to which StartIndex adds 1.
    Q->ResumeIndex = (LONG)R->Index + 1;
    // Moved after the record has been written and not before, so a record that did not fit is
    // offered again by the next call.
    Open->QueryIndex = (LONG)R->Index;
Exit:
    return Status;
}

// A failed listing source as the caller sees it; the map session keeps
// what kind of failure it was and when.
NTSTATUS MapSourceFailure(PRX_CONTEXT RxContext, NTSTATUS Status)
{
    ULONG Flag;
    NTSTATUS Mapped;
    // Many statuses become three, each with its own flag. Whatever is not listed counts as a bad
    // response, so the caller does not see the source's original status.
    switch (Status) {
    case STATUS_IO_TIMEOUT:
    case STATUS_NETWORK_UNREACHABLE:
    case STATUS_HOST_UNREACHABLE:
    case STATUS_CONNECTION_REFUSED:
    case STATUS_NETWORK_ACCESS_DENIED:
        Flag = ListingLinkFailed;
        Mapped = STATUS_LINK_FAILED;
        break;
    case STATUS_UNEXPECTED_NETWORK_ERROR:
    case STATUS_PARTIAL_NETWORK_ERROR:
        Flag = ListingNetworkError;
        Mapped = STATUS_UNEXPECTED_NETWORK_ERROR;
        break;
    default:
        Flag = ListingBadResponse;
        Mapped = STATUS_INVALID_NETWORK_RESPONSE;
        break;
    }
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session != NULL) {
        LARGE_INTEGER Now;
        KeQuerySystemTime(&Now);
        // The flag is added to those already set, while Time is overwritten and so tells of the
        // latest failure.
        Session->NetworkStatusFlags |= Flag;
        Session->Time = Now.QuadPart;
    }
    return Mapped;
}

// Where the remote entries came from, for the additions and the cache.
enum Source { FromCache, FromServer, FromPatternQuery, FromMaps, FromWebCheckouts };

// The folder's handle text, NUL-terminated in Handle.
NTSTATUS FolderHandle(PRX_CONTEXT RxContext, PCUNICODE_STRING FolderPath, WCHAR (&Handle)[PLV_SNAPSHOT_HANDLE_CHARS + 1])
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvDirEntry* Resolved = NULL;
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    UNICODE_STRING Text = {0, 0, NULL};
    // The array has one element more than is ever copied into it, so clearing it first guarantees
    // the terminator.
    RtlZeroMemory(Handle, sizeof Handle);
    // The root of a drive has no handle, and the result stays empty. A folder map is the
    // exception: its root stands for a real folder whose handle is in the FCB.
    if (IsEmptyPath(FolderPath)) {
        if (Fcb != NULL && PlvMRxIsNetRootKind(RxContext, PlvNetRoot_FolderMap))
            Text = UniStr_SlotView(Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    } else {
        if (Fcb != NULL)
            Text = UniStr_SlotView(Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        // The slower way, used when the open did not record a handle: the path is resolved again,
        // and a failure there ends the query.
        if (Text.Length == 0) {
            PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "ParentHandle not found in FCB!");
            Status = PlvResolveContextPath(RxContext, FolderPath, NULL, &Resolved);
            if (!NT_SUCCESS(Status))
                goto Exit;
            Text = PlvDirEntry_Text(Resolved, Resolved->ObjectHandle);
        }
    }
    {
        ULONG Chars = Text.Length / sizeof(WCHAR);
        // A longer handle is cut to fit, not refused.
        if (Chars > PLV_SNAPSHOT_HANDLE_CHARS)
            Chars = PLV_SNAPSHOT_HANDLE_CHARS;
        if (Chars != 0)
            memcpy(Handle, Text.Buffer, Chars * sizeof(WCHAR));
    }
Exit:
    // Text may point into the resolved entry, so it must not be freed before the copy above.
    if (Resolved != NULL)
        Pool_Free(Resolved);
    return Status;
}

// The entries of a remote folder and where they came from.
NTSTATUS GatherRemote(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvListingQuery* Q, const Matcher* M,
                      PCWSTR HandleText, PtrVector** Entries, Source* From)
{
    // Tries the cache, the map folder, the web check-outs and the server in that order. *From
    // tells BuildRemote how to treat errors and whether the listing is worth remembering. Whatever
    // is in *Entries, even after a failure, belongs to the caller to free.
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    const PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    UNICODE_STRING Handle = Wide(HandleText);
    BOOLEAN InWebCheckouts = (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_WEB_CHECKOUTS) != 0;
    // A restart asks for current data, so it may use the cache just at level 4 and above with a
    // nonzero fast expiry. Web check-outs do not come from the cache at all.
    BOOLEAN CacheAllowed = !InWebCheckouts &&
                           (!Q->RestartScan || (PlvDirectoryCacheLevel > 3 && PlvDirEntriesCacheFastExpirySeconds != 0));
    *Entries = NULL;
    // The listing must be complete as well as fresh, or cached single entries would pass for the
    // whole folder. If either step fails, the sources below are tried.
    if (CacheAllowed &&
        PlvDirectoryCache_IsListingComplete(State, RxContext, &Handle, PlvDirEntriesCacheFastExpirySeconds) &&
        NT_SUCCESS(PlvDirectoryCache_GetChildrenForContext(State, RxContext, &Handle, Entries))) {
        *From = FromCache;
        goto Exit;
    }
    // The length is compared too: 12 characters, so 26 bytes with the terminator, minus 2 gives
    // 24.
    if (UniStr_CompareWide(&Handle, MorePlacesHandle, -1, FALSE) == 0 && Handle.Length == sizeof MorePlacesHandle - 2) {
        *From = FromMaps;
        *Entries = PtrVector_New();
        if (*Entries == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        // Folder maps come first, and file maps are added only if that worked. A failure of either
        // fails the whole listing.
        Status = PlvFolderMapList_MergeIntoListing(State, RxContext, Map, PlaceMapKinds, *Entries);
        if (NT_SUCCESS(Status))
            Status = PlvFileMapList_MergeIntoListing(State, RxContext, Map, *Entries);
        goto Exit;
    }
    if (InWebCheckouts) {
        *From = FromWebCheckouts;
        // Depth 0 is the folder of check-outs itself, depth 1 a single check-out. Nothing exists
        // below that.
        if (Open->PathDepth == 0) {
            *Entries = PtrVector_New();
            Status = *Entries == NULL ? STATUS_INSUFFICIENT_RESOURCES
                                      : PlvWebCheckoutList_MergeIntoListing(State, RxContext, Map, *Entries);
        } else if (Open->PathDepth == 1) {
            // A check-out opened as a folder lists its one document.
            PlvWebCheckout* Checkout = NULL;
            UNICODE_STRING Name = LastComponent(Q->FolderPath);
            Status = PlvWebCheckoutList_FindByHandle(State, Map, &Name, &Checkout);
            if (NT_SUCCESS(Status)) {
                // The copy is made before the check-out is freed, because the listing has to own
                // an entry of its own.
                PlvDirEntry* Copy = PlvSpecialRecord_Copy(&Checkout->Entry);
                Pool_Free(Checkout);
                *Entries = PtrVector_New();
                // Until it has been added, the copy belongs to this block and is freed here on
                // failure. The list itself is left for the caller to free.
                if (Copy == NULL || *Entries == NULL || PtrVector_Add(*Entries, Copy, NULL) != 0) {
                    if (Copy != NULL)
                        Pool_Free(Copy);
                    Status = STATUS_INSUFFICIENT_RESOURCES;
                }
            }
        } else {
            Status = STATUS_NO_SUCH_FILE;
        }
        goto Exit;
    }
    // Short names are compared on this side, so a template that needs them fetches the full
    // listing. A server that filtered by pattern might leave out entries that match by short name
    // alone.
    if ((M->TryShort) || !PlvServer_SupportsPatternQuery(Q->Template, Map)) {
        *From = FromServer;
        Status = PlvNetQueryDirectoryWithRelogin(RxContext, HandleText, NULL, Entries);
    } else {
        *From = FromPatternQuery;
        Status = PlvNetQueryDirectoryWithRelogin(RxContext, HandleText, Q->Template, Entries);
    }
    // Tells the not-found cache which names do exist. An empty listing has nothing to teach it.
    if (NT_SUCCESS(Status) && *Entries != NULL && (*Entries)->Count != 0)
        PlvNFDircache_ApplyListing(State, RxContext, *Entries);
Exit:
    return Status;
}

// The hidden work files of the folder (stored under names that begin with
// the folder's bracketed handle) join the listing, last first. A work-file
// folder that cannot be read adds nothing.
NTSTATUS AddHiddenWorkFiles(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR HandleText, PtrVector* Entries)
{
    // Local owns the entries it read until they are handed over one by one, and whatever is left
    // in it is freed at Exit.
    NTSTATUS Status = STATUS_SUCCESS;
    PtrVector* Local = NULL;
    UNICODE_STRING Top = {0, 0, NULL};
    // "[" handle "]*.*"
    WCHAR Text[PLV_SNAPSHOT_HANDLE_CHARS + 5];
    ULONG Chars = WStr_Length(HandleText);
    UNICODE_STRING Pattern;
    if (PlvQueryListingHooks.ListLocalFolder == NULL)
        goto Exit;
    Text[0] = u'[';
    memcpy(Text + 1, HandleText, Chars * sizeof(WCHAR));
    memcpy(Text + 1 + Chars, u"]*.*", 5 * sizeof(WCHAR));
    Pattern = Wide(Text);
    // The empty path with depth -1 means the top of the local folder, the same convention as in
    // BuildLocal.
    if (!NT_SUCCESS(PlvQueryListingHooks.ListLocalFolder(State, RxContext, &Top, -1, &Pattern, FALSE, &Local)))
        goto Exit;
    // Going backwards keeps the indexes still to be visited valid while entries are detached.
    for (LONG I = Local->Count - 1; I >= 0; I--) {
        auto* E = static_cast<PlvDirEntry*>(Local->Items[I]);
        if (E == NULL || (E->Attributes & FILE_ATTRIBUTE_HIDDEN) == 0)
            continue;
        // Added first and detached second: if the add fails, Local still owns the entry and frees
        // it, and after success just Entries does.
        if (PtrVector_Add(Entries, E, NULL) != 0) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        PtrVector_DetachAt(Local, I);
    }
Exit:
    PlvHttp_FreeEntries(Local);
    return Status;
}

// What a server or map listing gains: the pseudo folders at the drive root,
// the hidden work files elsewhere; then the cache learns the listing.
NTSTATUS AddAndRemember(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvListingQuery* Q, PCWSTR HandleText,
                        PtrVector* Entries, Source From)
{
    // The additions are made before the cache is told, so a later cached listing already contains
    // them. That is why BuildRemote skips this function for entries from the cache. A pattern
    // result is merged as a part, while a server or map listing is stored as the whole folder.
    NTSTATUS Status = STATUS_SUCCESS;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    const PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    UNICODE_STRING Handle = Wide(HandleText);
    if (Handle.Length == 0) {
        PlvDirEntry* Special = NULL;
        // A user who hides the folder still sees it as long as there are maps in it, since they
        // could not be reached otherwise.
        if ((RxContext_GetUserFlags(State, RxContext) & PLV_USER_HIDE_MORE_PLACES) == 0 ||
            PlvFolderMapList_Count(State, Map, PlaceMapKinds) != 0) {
            Status = PlvSpecialRecord_GetMorePlaces(State, &Special);
            if (!NT_SUCCESS(Status))
                goto Exit;
            // Entries owns the record once it has been added. Until then it has to be freed here.
            if (PtrVector_Add(Entries, Special, NULL) != 0) {
                Pool_Free(Special);
                Status = STATUS_INSUFFICIENT_RESOURCES;
                goto Exit;
            }
        }
        Special = NULL;
        // Less strict than the step above: if the web check-outs record cannot be had, the listing
        // goes on without it, and only a failed add is an error.
        if (NT_SUCCESS(PlvSpecialRecord_GetWebCheckouts(State, &Special)) && PtrVector_Add(Entries, Special, NULL) != 0) {
            Pool_Free(Special);
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
    } else if ((RxContext_GetUserFlags(State, RxContext) & PLV_USER_NO_HIDDEN_WORK_FILES) == 0) {
        Status = AddHiddenWorkFiles(State, RxContext, HandleText, Entries);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    // The cache is a hint: a listing it cannot take still answers.
    if (From == FromPatternQuery)
        PlvDirectoryCache_MergeListing(State, RxContext, &Handle, Q->FolderPath, 0, Entries);
    else if (From == FromServer || From == FromMaps)
        PlvDirectoryCache_StoreListingForContext(State, RxContext, &Handle, Q->FolderPath, 0, Entries);
Exit:
    return Status;
}

// Works in a fixed order: handle, matcher, dots, entries, additions, filter, swap. The dots go in
// first and so hold the lowest indexes.
NTSTATUS BuildRemote(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvListingQuery* Q)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvQuerySnapshot* Snapshot = NULL;
    PtrVector* Entries = NULL;
    Source From = FromServer;
    WCHAR Handle[PLV_SNAPSHOT_HANDLE_CHARS + 1];
    // Settled when the snapshot is built, as titles and extra marks are stored then and not when a
    // record is returned.
    BOOLEAN Class38 = RxContext->Info.FileInformationClass == FileIdFullDirectoryInformation;
    Matcher M;
    // Cleared before the first jump to Exit, because Matcher_Free runs there even if FolderHandle
    // fails.
    RtlZeroMemory(&M, sizeof M);
    Status = FolderHandle(RxContext, Q->FolderPath, Handle);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = Matcher_Init(State, RxContext, Q->Template, &M);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = PlvQuerySnapshot_New(&Snapshot);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (RemoteShowsDots(&M)) {
        UNICODE_STRING HandleView = Wide(Handle);
        ULONG Attributes = RxContext->pFcb != NULL ? RxContext->pFcb->Attributes : 0;
        Status = AppendDot(&Snapshot, u".", Attributes, &Open->BasicInfo, &HandleView);
        // The drive root has an empty handle and shows "." without "..".
        if (NT_SUCCESS(Status) && Handle[0] != 0) {
            UNICODE_STRING Parent = Fcb != NULL ? UniStr_SlotView(Fcb->ParentHandle, PLV_OPEN_HANDLE_CHARS)
                                                : UNICODE_STRING{0, 0, NULL};
            // The parent's record carries this folder's own attributes and times. Only the handle
            // is the parent's.
            Status = AppendDot(&Snapshot, u"..", Attributes, &Open->BasicInfo, &Parent);
        }
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    Status = GatherRemote(State, RxContext, Q, &M, Handle, &Entries, &From);
    if (!NT_SUCCESS(Status)) {
        // A memory shortage is passed on as it is, because it says nothing about the network.
        // Failures of the other sources are translated and noted in the map session.
        if (From != FromCache && Status != STATUS_INSUFFICIENT_RESOURCES)
            Status = MapSourceFailure(RxContext, Status);
        goto Exit;
    }
    // A single-entry pattern query with hits needs no additions and is not put into the cache.
    // Without hits the additions still run, since a hidden work file may be the one that matches.
    if (From != FromCache && From != FromWebCheckouts &&
        !(From == FromPatternQuery && RxContext->QueryDirectory.ReturnSingleEntry && Entries->Count != 0)) {
        Status = AddAndRemember(State, RxContext, Q, Handle, Entries, From);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    // Reserved only if every entry will be kept. A narrower template could leave most of the room
    // unused.
    if (Matcher_TakesAll(&M))
        ReserveForListing(&Snapshot, Entries, Class38);
    for (LONG I = 0; I < Entries->Count; I++) {
        auto* E = static_cast<PlvDirEntry*>(Entries->Items[I]);
        if (E == NULL)
            continue;
        UNICODE_STRING Long = PlvDirEntry_Text(E, E->LongName);
        UNICODE_STRING Short = PlvDirEntry_Text(E, E->ShortName);
        // Filters pattern results as well, because the pseudo folders and work files added above
        // were not chosen by the template.
        if (!Matcher_Matches(&M, &Long, &Short))
            continue;
        Status = AppendEntry(&Snapshot, E, &Long, Class38);
        if (!NT_SUCCESS(Status)) {
            UNICODE_STRING Folder = LastComponent(Q->FolderPath);
            // The event data is the snapshot's size when the append failed, and its record count
            // goes into the event as well.
            ULONG Size = (ULONG)sizeof(PlvQuerySnapshot) + Snapshot->Capacity;
            SysLog_WriteEntry(2, PLVMSG_ENUMERATION_CAPACITY_EXCEEDED, (ULONG)Snapshot->Count, STATUS_INSUFFICIENT_RESOURCES,
                              0, 0, 0, 0, &Size, sizeof Size, &Folder);
            goto Exit;
        }
    }
    // The open's earlier snapshot is freed here and not sooner, so a failed rebuild loses nothing.
    ReplaceSnapshot(Open, Snapshot);
    // Ownership has passed to the open. Clearing the pointer keeps the cleanup below from freeing
    // a snapshot in use.
    Snapshot = NULL;
Exit:
    PlvQuerySnapshot_Free(Snapshot);
    PlvHttp_FreeEntries(Entries);
    Matcher_Free(&M);
    return Status;
}

// Follows the same plan as BuildRemote with the local folder as its one source. No handle is
// looked up, and neither the caches nor the server take part.
NTSTATUS BuildLocal(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvListingQuery* Q)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvQuerySnapshot* Snapshot = NULL;
    PtrVector* Entries = NULL;
    PlvDirEntry* Parent = NULL;
    // The root is depth -1. It shows no dots, and its entries' names are used as they are stored.
    LONG Depth = IsEmptyPath(Q->FolderPath) ? -1 : PlvPath_Depth(Q->FolderPath);
    UNICODE_STRING Dot = Wide(u".");
    Matcher M;
    RtlZeroMemory(&M, sizeof M);
    Status = Matcher_Init(State, RxContext, Q->Template, &M);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = PlvQuerySnapshot_New(&Snapshot);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Differs from the remote rule: any template that matches "." shows both dots, an exact "."
    // included.
    if (Depth >= 0 && Matcher_Matches(&M, &Dot, NULL)) {
        ULONG Attributes = RxContext->pFcb != NULL ? RxContext->pFcb->Attributes : 0;
        FILE_BASIC_INFORMATION ParentInfo;
        RtlZeroMemory(&ParentInfo, sizeof ParentInfo);
        ULONG ParentAttributes = 0;
        Status = AppendDot(&Snapshot, u".", Attributes, &Open->BasicInfo, NULL);
        if (!NT_SUCCESS(Status))
            goto Exit;
        // Reading the folder's entry is optional. Without it ".." still appears, with zero times
        // and no attribute but the directory bit.
        if (PlvQueryListingHooks.QueryLocalFile != NULL &&
            NT_SUCCESS(PlvQueryListingHooks.QueryLocalFile(State, RxContext, Q->FolderPath, Depth, &Parent))) {
            PlvDirEntry_FillBasicInfo(Parent, &ParentInfo, NULL);
            ParentAttributes = Parent->Attributes;
        }
        Status = AppendDot(&Snapshot, u"..", ParentAttributes, &ParentInfo, NULL);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    // A folder that cannot be listed counts as empty, and the snapshot then holds the dots at
    // most. The restart flag is passed on only for templates that are empty or begin with '*'.
    if (PlvQueryListingHooks.ListLocalFolder != NULL &&
        NT_SUCCESS(PlvQueryListingHooks.ListLocalFolder(State, RxContext, Q->FolderPath, Depth, NULL,
                                                        PlvQueryTemplate_IsSpecific(Q->Template) ? FALSE
                                                                                                 : Q->RestartScan,
                                                        &Entries))) {
        for (LONG I = 0; I < Entries->Count; I++) {
            auto* E = static_cast<PlvDirEntry*>(Entries->Items[I]);
            if (E == NULL)
                continue;
            UNICODE_STRING Long = PlvDirEntry_Text(E, E->LongName);
            // Below the root the stored name is a path, so "box\a.txt" is matched and recorded as
            // "a.txt".
            if (Depth >= 0)
                Long = LastComponent(&Long);
            UNICODE_STRING Short = PlvDirEntry_Text(E, E->ShortName);
            if (!Matcher_Matches(&M, &Long, &Short))
                continue;
            // FALSE leaves out titles, lock marks and folder allocation sizes for local entries,
            // whatever class was asked for.
            Status = AppendEntry(&Snapshot, E, &Long, FALSE);
            if (!NT_SUCCESS(Status))
                goto Exit;
        }
    }
    ReplaceSnapshot(Open, Snapshot);
    Snapshot = NULL;
Exit:
    if (Parent != NULL)
        Pool_Free(Parent);
    PlvQuerySnapshot_Free(Snapshot);
    PlvHttp_FreeEntries(Entries);
    Matcher_Free(&M);
    return Status;
}

}  // namespace

BOOLEAN PlvQueryDirectory_HasSnapshot(PRX_CONTEXT RxContext)
{
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    return Open != NULL && Open->QueryBuffer != NULL;
}

// Tells an open that has no listing and no position from one whose snapshot is gone but whose
// QueryIndex has moved. The dispatch ends the first and rebuilds for the second.
BOOLEAN PlvQueryDirectory_NotStarted(PRX_CONTEXT RxContext)
{
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    return Open != NULL && Open->QueryBuffer == NULL && Open->QueryIndex == 0;
}

// Looks at the first character alone: "a*.txt" is specific, "*.txt" is not. A missing or empty
// template is not specific either.
BOOLEAN PlvQueryTemplate_IsSpecific(PCUNICODE_STRING Template)
{
    return Template != NULL && Template->Length != 0 && Template->Buffer[0] != u'*';
}

// Templates that take in the whole folder are sent as plain listings, which can then be stored in
// the cache as complete. Without a server map the version is unknown and the answer is FALSE.
BOOLEAN PlvServer_SupportsPatternQuery(PCUNICODE_STRING Template, const PlvServerMap* Map)
{
    return Map != NULL && Map->ServerVersion > PatternQueryServerVersion && Template != NULL &&
           Template->Length != 0 && !TemplateIs(Template, u"*") && !TemplateIs(Template, u"*.*");
}

NTSTATUS PlvQueryDirectoryRemote(PRX_CONTEXT RxContext, PlvListingQuery* Query)
{
    NTSTATUS Status = STATUS_SUCCESS;
    // An index the caller gave is honoured even on an initial query. If there is none, the initial
    // query starts at 0 and QueryIndex from an earlier scan is not read.
    LONG Start = StartIndex(RxContext, Query, Query->InitialQuery);
    if (Query->InitialQuery) {
        Status = BuildRemote(PlvDevice, RxContext, Query);
        if (!NT_SUCCESS(Status))
            goto Exit;
    } else if (!PlvQueryDirectory_HasSnapshot(RxContext)) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    Status = ReturnRecord(RxContext, Query, Start, TRUE);
Exit:
    return Status;
}

// Unlike the remote engine, an initial query starts at record 0 here even if the caller gave an
// index.
NTSTATUS PlvQueryDirectoryLocal(PRX_CONTEXT RxContext, PlvListingQuery* Query)
{
    NTSTATUS Status = STATUS_SUCCESS;
    LONG Start = 0;
    if (Query->InitialQuery) {
        Status = BuildLocal(PlvDevice, RxContext, Query);
        if (!NT_SUCCESS(Status))
            goto Exit;
    } else if (!PlvQueryDirectory_HasSnapshot(RxContext)) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    } else {
        Start = StartIndex(RxContext, Query, FALSE);
    }
    Status = ReturnRecord(RxContext, Query, Start, FALSE);
Exit:
    return Status;
}

// The one way into both engines. It settles whether a snapshot must be built first, and may change
// Query->InitialQuery to say so.
NTSTATUS PlvQueryDirectoryDispatch(PRX_CONTEXT RxContext, PlvListingQuery* Query)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Kind = PlvMRxGetNetRootKind(RxContext);
    if (RxContext_GetFobxExtension(RxContext) == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (!Query->InitialQuery) {
        // A continued query on an open that has neither a snapshot nor a position ends quietly
        // instead of starting a listing.
        if (PlvQueryDirectory_NotStarted(RxContext)) {
            Status = STATUS_NO_MORE_FILES;
            goto Exit;
        }
        // A position without a snapshot means the listing has to be built again, so the query is
        // treated as an initial one. Otherwise the engines would fail it with an internal error.
        if (!PlvQueryDirectory_HasSnapshot(RxContext))
            Query->InitialQuery = TRUE;
    }
    // SingleName tests for the same two kinds to send names here, so a new local kind has to be
    // added in both places.
    if (Kind == PlvNetRoot_SubmissionBoxes || Kind == PlvNetRoot_OfflineFiles)
        Status = PlvQueryDirectoryLocal(RxContext, Query);
    else
        Status = PlvQueryDirectoryRemote(RxContext, Query);
Exit:
    return Status;
}
