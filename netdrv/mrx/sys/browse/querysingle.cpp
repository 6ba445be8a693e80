// Single-name server queries: when they may be asked.
#include "querysingle.h"

#include "devstate.h"
#include "desktopini.h"
#include "dircacheupdate.h"
#include "dirinfo.h"
#include "entryrecord.h"
#include "handlenames.h"
#include "mapsession.h"
#include "netquery.h"
#include "openfile.h"
#include "openrules.h"
#include "plvdircache.h"
#include "pool.h"
#include "pseudofolders.h"
#include "querylisting.h"
#include "pathutil.h"
#include "settings.h"
#include "textutil.h"

namespace {

// Answers a query for one name in a folder without building a listing of it. A gate decides from
// the admin options, the server version, the folder and the name whether the server may be asked.
// Four independent sources, a pseudo folder's record, the directory cache, the server and the
// user's work files, then each fill a basic and a standard information block and hand them to
// PlvCopyDirInfo. A successful answer sets the open's QueryIndex to 0, which without a snapshot
// marks the listing as ended. The cache and server sources share CopyEntry and free the entry they
// were given on every path.
BOOLEAN IsPseudoFolder(PRX_CONTEXT RxContext)
{
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    if (Fcb == NULL)
        return FALSE;
    UNICODE_STRING Handle = UniStr_SlotView(Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    return UniStr_CompareWide(&Handle, u"Collection-2", -1, FALSE) == 0 ||
           UniStr_CompareWide(&Handle, u"Collection-3", -1, FALSE) == 0;
}

// Read-only documents of a folder the application edits in place are
// shown writable, unless the logged-in user holds their lock.
void ApplyReadOnlyRule(PRX_CONTEXT RxContext, const PlvDirEntry* Entry, FILE_BASIC_INFORMATION* Basic)
{
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    // The mask lets through only entries with the read-only bit and without the directory bit:
    // 0x21 gives 0x01 and goes on, while 0x11 (a read-only folder) gives 0x11 and returns
    // unchanged.
    if (Open == NULL || Open->AppClass == 0 ||
        (Basic->FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != FILE_ATTRIBUTE_READONLY)
        return;
    // An owner of 0 never counts as the user, so an entry without a lock owner loses the bit even
    // if the user number is 0 as well.
    if (Entry->LockOwnerId != 0 && Entry->LockOwnerId == RxContext_GetUserNumber(RxContext))
        return;
    // Only the caller's copy changes; the entry is const here, so what the cache holds keeps its
    // read-only bit.
    Basic->FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
}

// The answer of the cache and server sources: the template as name, the
// entry's short name.
NTSTATUS CopyEntry(PRX_CONTEXT RxContext, const PlvDirEntry* Entry, PCUNICODE_STRING Template,
                   FILE_INFORMATION_CLASS Class, PVOID Buffer, PLONG Remaining)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    RtlZeroMemory(&Basic, sizeof Basic);
    RtlZeroMemory(&Standard, sizeof Standard);
    PlvDirEntry_FillBasicInfo(Entry, &Basic, &Standard);
    ApplyReadOnlyRule(RxContext, Entry, &Basic);
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    // The record carries the name as the request spelled it, not the entry's own long name, so a
    // caller that asked in another case gets its own spelling back.
    NTSTATUS Status = PlvCopyDirInfo(Class, Template, &Short, &Basic, &Standard, 0, Buffer, Remaining);
    if (NT_SUCCESS(Status))
        RxContext_GetFobxExtension(RxContext)->QueryIndex = 0;
    return Status;
}

// The folder's handle text, NUL-terminated.
void FolderText(PRX_CONTEXT RxContext, WCHAR (&Text)[PLV_OPEN_HANDLE_CHARS + 1])
{
    // The array is one character longer than the handle's slot and zeroed first, so a handle that
    // fills the slot still ends in a NUL. Without an FCB the text stays empty.
    RtlZeroMemory(Text, sizeof Text);
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    if (Fcb != NULL)
        memcpy(Text, Fcb->ObjectHandle, sizeof Fcb->ObjectHandle);
}

}  // namespace

BOOLEAN PlvQuerySingle_ServerAllowed(PRX_CONTEXT RxContext, PCUNICODE_STRING Template)
{
    if (PlvAdminOptions & PLV_ADMIN_NO_SINGLE_QUERIES)
        return FALSE;
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    ULONG Version = Session != NULL && Session->ServerMap != NULL ? Session->ServerMap->ServerVersion : 0;
    // Version 0 means not known and has to be tested before the comparison below, which would
    // otherwise refuse it. So 0 gives TRUE even for a ".url" name, 24655 gives FALSE, and 24656
    // goes on to the folder and name tests.
    if (Version == 0)
        return TRUE;
    if (Version < PLV_SINGLE_QUERY_SERVER_VERSION)
        return FALSE;
    if (IsPseudoFolder(RxContext))
        return FALSE;
    return Template == NULL || !UniStr_ExtensionIs(Template, u".url");
}

NTSTATUS PlvQuerySingle_PseudoFolder(PRX_CONTEXT RxContext, ULONG Which, PCUNICODE_STRING Template,
                                     FILE_INFORMATION_CLASS Class, PVOID Buffer, PLONG Remaining)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const PlvDirEntry* Record = NULL;
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    UNICODE_STRING Long, Short;
    if (Open == NULL || Open->PathDepth != -1) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // Which is checked before it is used as an index; the short circuit keeps any other value from
    // reaching the SpecialEntries array.
    if ((Which != PlvSpecialEntry_FurtherPlaces && Which != PlvSpecialEntry_WebCheckouts) ||
        PlvDevice->SpecialEntries[Which] == NULL) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    Record = PlvDevice->SpecialEntries[Which];
    Long = PlvDirEntry_Text(Record, Record->LongName);
    if (!UniStr_Equal(Template, &Long, TRUE)) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        goto Exit;
    }
    RtlZeroMemory(&Basic, sizeof Basic);
    RtlZeroMemory(&Standard, sizeof Standard);
    // Both fillers may refuse, and their status then goes to the caller as it is, with nothing
    // written to Buffer and QueryIndex untouched.
    Status = Which == PlvSpecialEntry_FurtherPlaces
                 ? PlvSpecialRecord_FillMorePlacesInfo(PlvDevice, &Basic, &Standard)
                 : PlvSpecialRecord_FillWebCheckoutsQuery(PlvDevice, &Basic, &Standard);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Short = PlvDirEntry_Text(Record, Record->ShortName);
    // Unlike the other sources, this one answers with the record's own spelling of the name, since
    // the match above ignored case.
    Status = PlvCopyDirInfo(Class, &Long, &Short, &Basic, &Standard, 0, Buffer, Remaining);
    if (NT_SUCCESS(Status))
        Open->QueryIndex = 0;
Exit:
    return Status;
}

NTSTATUS PlvQuerySingle_Cache(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, FILE_INFORMATION_CLASS Class,
                              PVOID Buffer, PLONG Remaining, PLONGLONG Stamp)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvDirEntry* Found = NULL;
    WCHAR Folder[PLV_OPEN_HANDLE_CHARS + 1];
    FolderText(RxContext, Folder);
    UNICODE_STRING FolderView = UniStr_SlotView(Folder, PLV_OPEN_HANDLE_CHARS);
    // The naming bits depend on the request and the folder's handle text, and the server source
    // derives them the same way, so both address the same cached names.
    ULONG NamingBits = PlvHandleNameBits_ForContextText(PlvDevice, RxContext, Folder, PLV_NAMING_BIT_SETS);
    Status = PlvDirectoryCache_FindChildEntry(PlvDevice, RxContext, NamingBits, &FolderView, Template, 0, NULL, &Found);
    if (!NT_SUCCESS(Status))
        goto Exit;
    *Stamp = Found->CacheStamp;
    // The stamp is already stored at this point, so the caller has it even when the record does
    // not fit and the copy fails.
    Status = CopyEntry(RxContext, Found, Template, Class, Buffer, Remaining);
Exit:
    if (Found != NULL)
        Pool_Free(Found);
    return Status;
}

NTSTATUS PlvQuerySingle_Server(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, FILE_INFORMATION_CLASS Class,
                               PVOID Buffer, PLONG Remaining)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvDirEntry* Found = NULL;
    WCHAR Folder[PLV_OPEN_HANDLE_CHARS + 1];
    UNICODE_STRING FolderView;
    // Declared without initialisers because the wildcard test below jumps to Exit, and C++ does
    // not allow a goto past an initialised variable.
    ULONG NamingBits;
    if (PlvName_HasWildcards(Template)) {
        Status = STATUS_NOT_IMPLEMENTED;
        goto Exit;
    }
    FolderText(RxContext, Folder);
    FolderView = UniStr_SlotView(Folder, PLV_OPEN_HANDLE_CHARS);
    NamingBits = PlvHandleNameBits_ForContextText(PlvDevice, RxContext, Folder, PLV_NAMING_BIT_SETS);
    Status = PlvNetQuerySingleEntryWithRelogin(RxContext, NamingBits, Folder, Template, 0, NULL, &Found);
    if (NT_SUCCESS(Status)) {
        // The key is the handle the server just returned, not the folder's. Removal comes before
        // the add; in the reverse order it could take the fresh entry out again.
        UNICODE_STRING Own = PlvDirEntry_Text(Found, Found->ObjectHandle);
        PlvDirectoryCache_RemoveEntryForContext(PlvDevice, RxContext, NamingBits, &Own, Template);
        PlvDirectoryCache_AddEntry(PlvDevice, RxContext, Found);
        // The cache is renewed before the copy, so a record that does not fit still leaves the new
        // entry behind for the next query.
        Status = CopyEntry(RxContext, Found, Template, Class, Buffer, Remaining);
    } else if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        // Status stays STATUS_OBJECT_NAME_NOT_FOUND; dropping the cached child keeps the cache
        // from still answering for a name the server has denied.
        PlvDirectoryCache_RemoveChildByName(PlvDevice, RxContext, &FolderView, Template);
    } else if (Status == STATUS_UNEXPECTED_NETWORK_ERROR) {
        Status = STATUS_NOT_IMPLEMENTED;
    }
Exit:
    if (Found != NULL)
        Pool_Free(Found);
    return Status;
}

NTSTATUS PlvQuerySingle_WorkFile(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, FILE_INFORMATION_CLASS Class,
                                 PVOID Buffer, PLONG Remaining)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    PUNICODE_STRING Folder = NULL;
    UString Path;
    // Initialised ahead of the first goto, because Exit frees Path whichever way it is reached.
    AString_Init(&Path);
    if (PlvQueryListingHooks.QueryWorkFile == NULL) {
        Status = STATUS_NOT_IMPLEMENTED;
        goto Exit;
    }
    Folder = RxContext->pRelevantSrvOpen != NULL ? Fcb_GetName(RxContext->pRelevantSrvOpen, Open) : NULL;
    // The root's name already ends in the separator.
    if (Folder == NULL || !UString_AppendUniStr(&Path, Folder) ||
        ((Path.Length == 0 || Path.Buffer[Path.Length / sizeof(WCHAR) - 1] != u'\\') &&
         !UString_Append(&Path, u"\\", 1)) ||
        !UString_AppendUniStr(&Path, Template)) {
        Status = STATUS_NO_SUCH_FILE;
        goto Exit;
    }
    RtlZeroMemory(&Basic, sizeof Basic);
    RtlZeroMemory(&Standard, sizeof Standard);
    Status = PlvQueryListingHooks.QueryWorkFile(PlvDevice, RxContext_GetVNetRoot(RxContext), &Path, &Basic, &Standard, NULL);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // A work file has no directory entry here, hence no short name, and the read-only rule of
    // CopyEntry is not applied.
    Status = PlvCopyDirInfo(Class, Template, NULL, &Basic, &Standard, 0, Buffer, Remaining);
    if (NT_SUCCESS(Status))
        Open->QueryIndex = 0;
Exit:
    AString_Free(&Path);
    return Status;
}
