// Path resolution: the walk over a path's components and the one-step
// lookup in its source order.
#include "pathresolve.h"

#include "desktopini.h"
#include "devstate.h"
#include "dircacheupdate.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "foldermaps.h"
#include "handlenames.h"
#include "mapsession.h"
#include "netconn.h"
#include "netquery.h"
#include "nfcache.h"
#include "openfile.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "propparse.h"
#include "pseudofolders.h"
#include "querysingle.h"
#include "settings.h"
#include "textutil.h"
#include "webcheckouts.h"

namespace {

// The pseudo folders' handle texts. FromRoot hands them out, and RunStep compares the folder text
// of the next step with them, so both uses must keep the same spelling.
constexpr WCHAR MorePlacesHandle[] = u"Collection-2";
constexpr WCHAR WebCheckoutsHandle[] = u"Collection-3";
// Narrow twin of WebCheckoutsHandle for PlvResolveContextPath, which keeps its handles as narrow
// strings. The two texts must stay equal, or the walk no longer notices that it is below the web
// check-outs.
constexpr CHAR WebCheckoutsHandleText[] = "Collection-3";
// Category of the cache-query event.
constexpr ULONG CacheQueryCategory = 1;

// One step's question and where its answer goes (both outputs optional).
struct Step {
    PlvDeviceState* State;
    PRX_CONTEXT RxContext;
    PCWSTR FolderText;     // NUL-terminated, "" for the root
    // Borrows FolderText, as Name borrows the caller's string, so both must outlive the step.
    UNICODE_STRING Folder; // view of FolderText
    PCUNICODE_STRING Name;
    BOOLEAN Short;         // 8.3 form: the server knows no such names
    ULONG Mask;
    // Stays 0 until RunStep has ruled out the pseudo folders and web check-outs. The cache,
    // single-query and listing steps need it set.
    ULONG NamingBits;
    AString* Handle;
    PlvDirEntry** Entry;
};

BOOLEAN FolderIs(const Step& S, PCWSTR Handle) { return UniStr_CompareWide(&S.Folder, Handle, -1, FALSE) == 0; }

// Hands the found entry out: its handle text when asked, the entry itself
// or freed. Found is taken over in every case.
NTSTATUS Hand(Step& S, PlvDirEntry* Found, PCUNICODE_STRING HandleText)
{
    NTSTATUS Status = STATUS_SUCCESS;
    // The handle text is copied first because HandleText may point into Found, which can be freed
    // below. If the copy fails, the entry is not handed out either, so the caller never gets an
    // entry together with a failure.
    if (S.Handle != NULL && !AString_AssignUniStr(S.Handle, HandleText))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(Status) && S.Entry != NULL) {
        *S.Entry = Found;
        // The caller owns the entry now. Clearing the pointer keeps the free below from releasing
        // it.
        Found = NULL;
    }
    Pool_Free(Found);
    return Status;
}

NTSTATUS HandEntry(Step& S, PlvDirEntry* Found)
{
    // This view points into Found and stays valid because Hand copies the text before it lets the
    // entry go.
    UNICODE_STRING Own = PlvDirEntry_Text(Found, Found->ObjectHandle);
    return Hand(S, Found, &Own);
}

// The pseudo folder of the drive root that Name stands for (its long name,
// or for an 8.3 name its short name, case ignored); Count when none.
ULONG RootPseudoFolder(const Step& S)
{
    const PlvSpecialEntry Slots[] = {PlvSpecialEntry_FurtherPlaces, PlvSpecialEntry_WebCheckouts};
    for (PlvSpecialEntry Slot : Slots) {
        const PlvDirEntry* Record = S.State->SpecialEntries[Slot];
        // A slot may have no record. Its folder then cannot be matched, and the name goes on to
        // the ordinary lookup.
        if (Record == NULL)
            continue;
        UNICODE_STRING Long = PlvDirEntry_Text(Record, Record->LongName);
        UNICODE_STRING Short = PlvDirEntry_Text(Record, Record->ShortName);
        // The short name counts only when the request itself has the 8.3 form. The long name is
        // compared in either case.
        if (UniStr_Equal(S.Name, &Long, TRUE) || (S.Short && UniStr_Equal(S.Name, &Short, TRUE)))
            return Slot;
    }
    return PlvSpecialEntry_Count;
}

// Gives out the fixed handle text instead of the record's own ObjectHandle, so that a walk that
// passes the handle on as its next folder text is recognized by FolderIs.
NTSTATUS FromRoot(Step& S, ULONG Slot)
{
    PlvDirEntry* Found = NULL;
    NTSTATUS Status = Slot == PlvSpecialEntry_FurtherPlaces ? PlvSpecialRecord_GetMorePlaces(S.State, &Found)
                                                            : PlvSpecialRecord_GetWebCheckouts(S.State, &Found);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Slot == PlvSpecialEntry_FurtherPlaces ? MorePlacesHandle : WebCheckoutsHandle);
    return Hand(S, Found, &Handle);
}

// The check-out folder Name of the web check-outs folder, or (Document
// set) the document inside the check-out folder the folder text names.
NTSTATUS FromWebCheckouts(Step& S, BOOLEAN Document)
{
    UString Handle;
    AString_Init(&Handle);
    PlvDirEntry* Found = NULL;
    // With Document set, S.Folder is the check-out folder's name, not a handle;
    // PlvResolveContextPath prepares it that way. Without it the folder text is not needed, since
    // Name itself is the check-out folder.
    NTSTATUS Status =
        Document ? PlvWebCheckout_ResolveByName(S.State, S.RxContext, &S.Folder, S.Name, &Handle, &Found)
                 : PlvWebCheckout_Resolve(S.State, S.RxContext, S.Name, &Handle, &Found);
    if (NT_SUCCESS(Status))
        Status = Hand(S, Found, &Handle);
    else
        Pool_Free(Found);
    AString_Free(&Handle);
    return Status;
}

// The informational event of a miss in a folder the cache does not hold.
void LogCacheQuery(const Step& S)
{
    SysLog_WriteEntryUniStr(CacheQueryCategory, PLVMSG_CACHE_QUERY_STATUS, 0, STATUS_NO_SUCH_FILE,
                            S.RxContext->MajorFunction, 0, S.Mask, PlvDirectoryCacheLevel, &S.Folder, S.Name);
}

// The cache's answer (*Answered): the entry handed out, or
// STATUS_OBJECT_NAME_NOT_FOUND for a known miss; a failure of the folder's
// own lookup other than its absence also answers.
NTSTATUS FromCache(Step& S, BOOLEAN* Answered)
{
    *Answered = TRUE;
    // Only fills the lookup's parameter and is dropped at once. HandEntry takes the handle text
    // from the found entry instead.
    AString Handle;
    AString_Init(&Handle);
    PlvDirEntry* Found = NULL;
    NTSTATUS Status = PlvDirectoryCache_FindChildEntry(S.State, S.RxContext, S.NamingBits, &S.Folder, S.Name, S.Mask,
                                                       &Handle, &Found);
    AString_Free(&Handle);
    if (NT_SUCCESS(Status))
        return HandEntry(S, Found);
    // Asked only after the directory cache had no hit, so a cached entry wins over a recorded miss
    // of the same name.
    if (NT_SUCCESS(PlvNFDircache_Lookup(S.State, S.RxContext, S.NamingBits, &S.Folder, NULL, S.Name, NULL)))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *Answered = FALSE;
    // For the root there is no folder entry to check. Success with *Answered FALSE means "not
    // known here" and sends RunStep on to the server.
    if (S.Folder.Length == 0)
        return STATUS_SUCCESS;
    PlvDirEntry* Own = NULL;
    // Only the status matters, so the entry is freed at once. Success means the folder is known
    // but the name is not, which leaves the question open. STATUS_NO_SUCH_FILE is logged and
    // leaves it open too. Another failure becomes the step's answer.
    Status = PlvDirectoryCache_FindEntryForContext(S.State, S.RxContext, &S.Folder, FALSE, &Own);
    Pool_Free(Own);
    if (Status == STATUS_NO_SUCH_FILE) {
        // The cache lost the folder, so its silence says nothing about the
        // name: logged, and the server is asked where it may be.
        LogCacheQuery(S);
        return STATUS_SUCCESS;
    }
    *Answered = !NT_SUCCESS(Status);
    return Status;
}

// Offline-files drives reach the server only while the connection holds.
NTSTATUS CheckConnection(const Step& S)
{
    return PlvMRxIsNetRootKind(S.RxContext, PlvNetRoot_OfflineFiles) ? PlvCheckNetworkConnection(S.RxContext)
                                                                     : STATUS_SUCCESS;
}

BOOLEAN ListedEntryMatches(const Step& S, const PlvDirEntry* Listed)
{
    // A mask of 0 accepts every entry. Otherwise one shared bit is enough: with
    // PLV_RESOLVE_FOLDERS a file of the right name is passed over and the search goes on.
    if (S.Mask != 0 && (Listed->Attributes & S.Mask) == 0)
        return FALSE;
    // Starts non-zero, so a match needs both a TRUE return and a Result that the call has set to
    // 0.
    LONG Result = 1;
    if ((S.NamingBits & PLV_NAMING_HANDLES) != 0 &&
        PlvDirEntry_BracketHandleMatches(S.NamingBits, S.Name, Listed, &Result) && Result == 0)
        return TRUE;
    UNICODE_STRING Long = PlvDirEntry_Text(Listed, Listed->LongName);
    if (UniStr_Equal(&Long, S.Name, TRUE))
        return TRUE;
    UNICODE_STRING Short = PlvDirEntry_Text(Listed, Listed->ShortName);
    return S.Short && UniStr_Equal(&Short, S.Name, TRUE);
}

// A listing of the folder, which also replaces the folder's cached
// children; the first entry that matches is the answer.
NTSTATUS FromListing(Step& S)
{
    // Checked before anything is allocated, so a failure can return directly without passing Exit.
    NTSTATUS Status = CheckConnection(S);
    if (!NT_SUCCESS(Status))
        return Status;
    PtrVector* Listing = NULL;
    Status = PlvNetQueryDirectoryWithRelogin(S.RxContext, S.FolderText, NULL, &Listing);
    if (!NT_SUCCESS(Status))
        goto Exit;
    {
        UNICODE_STRING NoPath = {0, 0, NULL};
        // The cache is a hint: a listing it cannot take still answers.
        PlvDirectoryCache_StoreListingForContext(S.State, S.RxContext, &S.Folder, &NoPath, 0, Listing);
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        for (LONG I = 0; I < Listing->Count; I++) {
            auto* Listed = static_cast<PlvDirEntry*>(Listing->Items[I]);
            if (Listed == NULL || !ListedEntryMatches(S, Listed))
                continue;
            // Detaching takes the entry out of the vector, so that freeing the listing at Exit
            // does not release what HandEntry has passed to the caller. The loop has to end here,
            // as the vector has changed.
            PtrVector_DetachAt(Listing, I);
            Status = HandEntry(S, Listed);
            break;
        }
    }
Exit:
    PlvHttp_FreeEntries(Listing);
    return Status;
}

// The single-name query; *Answered FALSE when the listing must answer.
NTSTATUS FromSingleQuery(Step& S, BOOLEAN CacheUsed, BOOLEAN* Answered)
{
    *Answered = TRUE;
    // A lost connection is an answer: *Answered is still TRUE, so RunStep returns this status and
    // does not try the listing.
    NTSTATUS Status = CheckConnection(S);
    if (!NT_SUCCESS(Status))
        return Status;
    if (!PlvQuerySingle_ServerAllowed(S.RxContext, S.Name)) {
        *Answered = FALSE;
        return STATUS_SUCCESS;
    }
    AString Handle;
    AString_Init(&Handle);
    PlvDirEntry* Found = NULL;
    Status = PlvNetQuerySingleEntryWithRelogin(S.RxContext, S.NamingBits, S.FolderText, S.Name, S.Mask, &Handle,
                                               &Found);
    AString_Free(&Handle);
    if (NT_SUCCESS(Status)) {
        // A view into Found, used to drop the old cached entry before the new one is added. Both
        // cache calls come before HandEntry, which may free Found or give it to the caller.
        UNICODE_STRING Own = PlvDirEntry_Text(Found, Found->ObjectHandle);
        PlvDirectoryCache_RemoveEntryForContext(S.State, S.RxContext, S.NamingBits, &Own, S.Name);
        PlvDirectoryCache_AddEntry(S.State, S.RxContext, Found);
        return HandEntry(S, Found);
    }
    Pool_Free(Found);
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        // With the cache in use, FromCache has already missed this name. Without it the cache was
        // never asked and may still hold an entry that the server has just denied, so it is
        // removed.
        if (!CacheUsed)
            PlvDirectoryCache_RemoveChildByName(S.State, S.RxContext, &S.Folder, S.Name);
        PlvNFDircache_AddFromContext(S.State, S.RxContext, &S.Folder, S.Name);
        *Answered = !S.Short;
        return Status;
    }
    *Answered = Status != STATUS_UNEXPECTED_NETWORK_ERROR;
    return Status;
}

// Runs the sources in order until one answers. Pseudo folders, mapped places and web check-outs
// return directly, whatever ServerAllowed and UseCache say; those two flags govern only the cache,
// the single query and the listing.
NTSTATUS RunStep(Step& S, BOOLEAN ServerAllowed, BOOLEAN UseCache)
{
    if (S.Folder.Length == 0) {
        ULONG Slot = RootPseudoFolder(S);
        if (Slot != PlvSpecialEntry_Count)
            return FromRoot(S, Slot);
    } else if (FolderIs(S, MorePlacesHandle)) {
        return PlvResolveMappedName(S.RxContext, S.Name, S.Handle, FALSE, S.Entry);
    } else if (FolderIs(S, WebCheckoutsHandle)) {
        return FromWebCheckouts(S, FALSE);
    }
    // Tested after the folder comparisons on purpose. PlvResolveContextPath passes this mask for
    // every last component below the web check-outs, also when that component is the check-out
    // folder itself. In that case the folder is still Collection-3, and the branch above must take
    // it as a folder, not as a document.
    if (S.Mask & PLV_ATTRIBUTE_WEB_CHECKOUTS)
        return FromWebCheckouts(S, TRUE);
    S.NamingBits = PlvHandleNameBits_ForContextText(S.State, S.RxContext, S.FolderText, PLV_NAMING_BIT_SETS);
    BOOLEAN Answered = FALSE;
    NTSTATUS Status;
    if (UseCache) {
        Status = FromCache(S, &Answered);
        if (Answered)
            return Status;
    }
    // What the cache could not decide counts as not found here. With UseCache FALSE as well, every
    // name that gets this far ends here.
    if (!ServerAllowed)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Status = FromSingleQuery(S, UseCache, &Answered);
    if (Answered)
        return Status;
    return FromListing(S);
}

// The next component of Rest, which loses it and its separator; TRUE when
// a '\' followed it.
BOOLEAN NextComponent(PUNICODE_STRING Rest, PUNICODE_STRING Component)
{
    USHORT Chars = Rest->Length / sizeof(WCHAR);
    USHORT At = 0;
    while (At < Chars && Rest->Buffer[At] != u'\\')
        At++;
    Component->Buffer = Rest->Buffer;
    Component->Length = Component->MaximumLength = (USHORT)(At * sizeof(WCHAR));
    BOOLEAN Separated = At < Chars;
    USHORT Taken = Separated ? At + 1 : At;
    Rest->Buffer += Taken;
    Rest->Length = (USHORT)(Rest->Length - Taken * sizeof(WCHAR));
    Rest->MaximumLength = Rest->Length;
    return Separated;
}

}  // namespace

NTSTATUS PlvResolvePath(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Name, BOOLEAN ServerAllowed,
                        BOOLEAN UseCache, ULONG AttributeMask, AString* Handle, PlvDirEntry** Entry)
{
    if (RxContext == NULL || Name == NULL || PlvDevice == NULL)
        return STATUS_INVALID_PARAMETER;
    // Cleared only once the arguments have passed. A caller that looks at *Entry after a failure
    // has to set it to NULL beforehand.
    if (Entry != NULL)
        *Entry = NULL;
    Step S = {};
    S.State = PlvDevice;
    S.RxContext = RxContext;
    S.FolderText = Folder != NULL ? Folder : u"";
    // The view has the length of the text up to its NUL, so an empty or NULL Folder gives Length
    // 0, which the steps take as the root.
    RtlInitUnicodeString(&S.Folder, S.FolderText);
    S.Name = Name;
    S.Short = UniStr_IsShortName(Name, PlvMRxIsLocalFolderRoot(RxContext));
    S.Mask = AttributeMask;
    S.Handle = Handle;
    S.Entry = Entry;
    return RunStep(S, ServerAllowed, UseCache);
}

NTSTATUS PlvResolvePathEx(PRX_CONTEXT RxContext, PCSTR Folder, PCUNICODE_STRING Name, ULONG AttributeMask,
                          AString* Handle, PlvDirEntry** Entry)
{
    UString Wide;
    AString_Init(&Wide);
    if (!UString_AssignAnsi(&Wide, Folder != NULL ? Folder : "", -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    // Scratch remembers whether this call wrote the folder into the FCB extension. Only then is it
    // removed after the step; an extension that an open has filled is left alone.
    BOOLEAN Scratch = PlvFcbExtension_SetResolveParent(RxContext, &Wide);
    NTSTATUS Status =
        PlvResolvePath(RxContext, Wide.Buffer, Name, TRUE, PlvDirectoryCacheLevel != 0, AttributeMask, Handle, Entry);
    if (Scratch)
        PlvFcbExtension_ClearResolveParent(RxContext);
    AString_Free(&Wide);
    return Status;
}

// Narrows the folder text only to go through PlvResolvePathEx, which sets and clears the resolve
// scratch around the step. Calling PlvResolvePath directly would skip that.
NTSTATUS PlvResolvePathString(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Name, ULONG AttributeMask,
                              PlvDirEntry** Entry)
{
    AString Narrow;
    AString_Init(&Narrow);
    if (!AString_AssignWide(&Narrow, Folder != NULL ? Folder : u"", -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = PlvResolvePathEx(RxContext, Narrow.Buffer, Name, AttributeMask, NULL, Entry);
    AString_Free(&Narrow);
    return Status;
}

NTSTATUS PlvResolveContextPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCWSTR Alternative,
                               PlvDirEntry** Entry)
{
    if (Entry != NULL)
        *Entry = NULL;
    if (RxContext == NULL || Path == NULL || PlvDevice == NULL)
        return STATUS_INVALID_PARAMETER;
    AString Current;
    AString_Init(&Current);
    NTSTATUS Status = STATUS_SUCCESS;
    // Copies the caller's string header, so the walk moves its own view while Path stays as it
    // was.
    UNICODE_STRING Rest = *Path, Component;
    ULONG Depth = 0;
    BOOLEAN BelowWebCheckouts = FALSE;
    if (PlvMRxIsNetRootKind(RxContext, PlvNetRoot_FolderMap)) {
        Status = PlvMRxGetHomePath(PlvDevice, RxContext, &Current);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    // Runs while a '\' follows the component, so the last one is left in Component for the lookup
    // after the loop. Empty components, such as the one before a leading '\', are skipped and do
    // not count in Depth.
    while (NextComponent(&Rest, &Component)) {
        if (Component.Length == 0)
            continue;
        AString Next;
        AString_Init(&Next);
        // Only the handle is asked for, as it is the next step's folder text. It goes into Next
        // because Current is still being read as the folder of this step.
        Status = PlvResolvePathEx(RxContext, Current.Buffer, &Component, PLV_RESOLVE_FOLDERS, &Next, NULL);
        if (!NT_SUCCESS(Status)) {
            AString_Free(&Next);
            goto Exit;
        }
        // Decided once, by the first component. For "\X\Y\doc" where X resolves to Collection-3, Y
        // is resolved at depth 1 and its name replaces its handle in Current. Depth is then 2, and
        // doc is looked up with folder text "Y" and the web check-outs mask.
        if (Depth == 0)
            BelowWebCheckouts = AnsiStr_EqualStr(&Next, WebCheckoutsHandleText, TRUE);
        // Check-out folders are addressed by name.
        if (BelowWebCheckouts && Depth == 1) {
            AString_Free(&Next);
            if (!AString_AssignUniStr(&Next, &Component)) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
                goto Exit;
            }
        }
        // The old folder text is released before Current takes over Next's buffer, which is
        // therefore not freed here.
        AString_Free(&Current);
        AString_MoveOwned(&Next, &Current);
        Depth++;
    }
    Status = STATUS_INVALID_PARAMETER;
    // Covers an empty path and one that ends in '\', since both leave an empty last component.
    if (Component.Length == 0)
        goto Exit;
    Status = PlvResolvePathEx(RxContext, Current.Buffer, &Component, BelowWebCheckouts ? PLV_ATTRIBUTE_WEB_CHECKOUTS : 0,
                              NULL, Entry);
    // Depth 2 means the document lies directly in the check-out folder. The second lookup uses
    // mask 0, so it runs as an ordinary step in the folder Alternative names and not as a web
    // check-out lookup.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND && BelowWebCheckouts && Depth == 2 && Alternative != NULL)
        Status = PlvResolvePathString(RxContext, Alternative, &Component, 0, Entry);
Exit:
    AString_Free(&Current);
    return Status;
}

NTSTATUS PlvResolveRelativePath(PRX_CONTEXT RxContext, PCWSTR Start, PCUNICODE_STRING Path, PlvDirEntry** Entry)
{
    if (Entry != NULL)
        *Entry = NULL;
    if (Path == NULL || Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    UString Current;
    AString_Init(&Current);
    if (!UString_Assign(&Current, Start != NULL ? Start : u"", -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    UNICODE_STRING Rest = *Path, Component;
    // Dropped here so that the walk starts with a real component. Further empty components are
    // skipped in the loop.
    if (Rest.Length != 0 && Rest.Buffer[0] == u'\\') {
        Rest.Buffer++;
        Rest.Length -= sizeof(WCHAR);
    }
    ULONG Mask = 0;
    while (NextComponent(&Rest, &Component)) {
        if (Component.Length == 0)
            continue;
        PlvDirEntry* Folder = NULL;
        Status = PlvResolvePathString(RxContext, Current.Buffer, &Component, PLV_RESOLVE_FOLDERS, &Folder);
        if (!NT_SUCCESS(Status))
            goto Exit;
        // Overwritten for each folder, so the last lookup gets the bit of its direct parent only.
        // It stays 0 when Path has a single component.
        Mask = Folder->Attributes & PLV_ATTRIBUTE_WEB_CHECKOUTS;
        {
            // Points into Folder, so the handle must be copied into Current before Folder is
            // freed.
            UNICODE_STRING Own = PlvDirEntry_Text(Folder, Folder->ObjectHandle);
            AString_Free(&Current);
            BOOLEAN Taken = UString_AssignUniStr(&Current, &Own);
            Pool_Free(Folder);
            // Set ahead of the test for the failure path. When the copy succeeded, the next step
            // or the code after the loop overwrites it.
            Status = STATUS_INSUFFICIENT_RESOURCES;
            if (!Taken)
                goto Exit;
        }
    }
    Status = STATUS_INVALID_PARAMETER;
    if (Component.Length == 0)
        goto Exit;
    Status = PlvResolvePathString(RxContext, Current.Buffer, &Component, Mask, Entry);
Exit:
    AString_Free(&Current);
    return Status;
}

NTSTATUS PlvResolvePathForRename(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, UString* Handle)
{
    if (Handle == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvDirEntry* Found = NULL;
    // Without an Alternative, a document missing from its check-out folder is simply not found.
    // The entry is needed only for its handle text and is freed before returning.
    NTSTATUS Status = PlvResolveContextPath(RxContext, Path, NULL, &Found);
    if (NT_SUCCESS(Status)) {
        UNICODE_STRING Own = PlvDirEntry_Text(Found, Found->ObjectHandle);
        if (!UString_AssignUniStr(Handle, &Own))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    Pool_Free(Found);
    return Status;
}

NTSTATUS PlvResolveMappedName(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, AString* Handle, BOOLEAN UpdateCache,
                              PlvDirEntry** Entry)
{
    if (Entry != NULL)
        *Entry = NULL;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    // The maps hang on the session's server map, so without one there is nothing to search.
    if (PlvDevice == NULL || Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvMapRecord* Map = NULL;
    NTSTATUS Status = PlvFolderMapList_FindByName(PlvDevice, Session->ServerMap, Name, PLV_FOLDERMAP_KIND_PLACE,
                                                  (PlvFolderMap**)&Map);
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
        Status = PlvFileMapList_FindByName(PlvDevice, Session->ServerMap, Name, (PlvFileMap**)&Map);
    if (!NT_SUCCESS(Status))
        return Status;
    // A view into Map, used again for the cache removal below; this is why Map is freed last.
    UNICODE_STRING Own = UniStr_SlotView(Map->ObjectHandle, PLV_MAP_HANDLE_CHARS);
    if (Handle != NULL && !AString_AssignUniStr(Handle, &Own)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // A caller that wants just the handle is done without a server request, with the success
    // status of the map lookup.
    if (Entry == NULL && !UpdateCache)
        goto Exit;
    {
        PlvDirEntry* Found = NULL;
        // Handle has been filled by now, so a failing query returns an error with the handle text
        // already set. The caller still frees it.
        Status = PlvNetQueryObjectWithRelogin(RxContext, Map->ObjectHandle, 0, &Found);
        if (NT_SUCCESS(Status) && UpdateCache) {
            // DisplayName is the record's variable tail. Its room is what Size leaves after the
            // fixed part, counted in characters, which keeps the view inside the record.
            UNICODE_STRING Display =
                UniStr_SlotView(Map->DisplayName, (Map->Size - offsetof(PlvMapRecord, DisplayName)) / sizeof(WCHAR));
            // The old entry is removed by handle and display name before the fresh one is added.
            // AddEntry has to come before the hand-over below, while Found is still owned here.
            PlvDirectoryCache_RemoveEntryForContext(PlvDevice, RxContext, PLV_NAMING_COMPUTED, &Own, &Display);
            PlvDirectoryCache_AddEntry(PlvDevice, RxContext, Found);
        }
        if (NT_SUCCESS(Status) && Entry != NULL) {
            *Entry = Found;
            Found = NULL;
        }
        Pool_Free(Found);
    }
Exit:
    Pool_Free(Map);
    return Status;
}

BOOLEAN PlvFcbExtension_SetResolveParent(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder)
{
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    // The length must be below the field's size, not equal to it, so that at least one zero
    // character stays behind the text. The type code check protects an extension that an open has
    // filled.
    if (Fcb == NULL || Folder == NULL || Folder->Length >= sizeof Fcb->ParentHandle ||
        Fcb->NodeTypeCode == PLV_NTC_FCB_EXTENSION)
        return FALSE;
    Fcb->NodeTypeCode = PLV_NTC_FCB_RESOLVING;
    Fcb->NodeByteSize = sizeof *Fcb;
    // Clearing the whole field first ends the copied text with a zero and leaves nothing of a
    // longer earlier handle behind it.
    RtlZeroMemory(Fcb->ParentHandle, sizeof Fcb->ParentHandle);
    RtlCopyMemory(Fcb->ParentHandle, Folder->Buffer, Folder->Length);
    return TRUE;
}

BOOLEAN PlvFcbExtension_ClearResolveParent(PRX_CONTEXT RxContext)
{
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    // Acts only on the resolving mark. If the extension has received another type code since it
    // was set, it no longer counts as scratch and its contents stay.
    if (Fcb == NULL || Fcb->NodeTypeCode != PLV_NTC_FCB_RESOLVING)
        return FALSE;
    Fcb->NodeTypeCode = 0;
    Fcb->NodeByteSize = 0;
    RtlZeroMemory(Fcb->ParentHandle, sizeof Fcb->ParentHandle);
    return TRUE;
}
