// Save sessions: an application's temporary save name tied to the document
// it stands for, found among the folder's children or among the remembered
// temporary names.
#include "editsession.h"

#include "editsessionpriv.h"

#include "entryrecord.h"
#include "mapsession.h"
#include "netquery.h"
#include "plvdircache.h"
#include "pool.h"
#include "propparse.h"
#include "savetemp.h"
#include "servermap.h"
#include "settings.h"
#include "tempnames.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// Returns 0 when the open has no session or no map.
ULONG MapHandleOf(PRX_CONTEXT RxContext)
{
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL && Session->ServerMap != NULL ? Session->ServerMap->Handle : 0;
}

// The path up to its last separator.
UNICODE_STRING ParentOf(PCUNICODE_STRING Path)
{
    // The result is a view into Path's buffer, not a copy. "\Docs\a.doc" gives "\Docs"; a path
    // whose only separator is the leading one, or that has none, gives an empty string.
    UNICODE_STRING Parent = {};
    if (Path == NULL || Path->Buffer == NULL)
        return Parent;
    ULONG End = Path->Length / sizeof(WCHAR);
    while (End > 0 && Path->Buffer[End - 1] != '\\')
        End--;
    Parent.Buffer = Path->Buffer;
    Parent.Length = Parent.MaximumLength = (USHORT)(End > 0 ? (End - 1) * sizeof(WCHAR) : 0);
    return Parent;
}

// Also a view into Path: "\Docs\a.doc" has 11 characters and the scan stops at Start 6, leaving
// the 5 characters of "a.doc". A path that ends in a separator gives an empty name.
UNICODE_STRING LastOf(PCUNICODE_STRING Path)
{
    ULONG Count = Path->Length / sizeof(WCHAR), Start = Count;
    while (Start > 0 && Path->Buffer[Start - 1] != '\\')
        Start--;
    USHORT Bytes = (USHORT)((Count - Start) * sizeof(WCHAR));
    return UNICODE_STRING{Bytes, Bytes, Path->Buffer + Start};
}

// The folder's children that may be the document: the directory cache's
// when it is on, else the server's listing for the pattern.
NTSTATUS ListChildren(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                      PCUNICODE_STRING Pattern, PtrVector** Children, BOOLEAN* FromCache)
{
    *FromCache = PlvDirectoryCacheLevel != 0;
    // FromCache is written before anything can fail, because the caller picks the way to release
    // Children by it even after an error.
    if (*FromCache)
        return PlvDirectoryCache_GetChildrenForContext(State, RxContext, Folder, Children);
    UString FolderText;
    AString_Init(&FolderText);
    if (!UString_AssignUniStr(&FolderText, Folder))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = PlvNetQueryDirectoryWithRelogin(RxContext, FolderText.Buffer, Pattern, Children);
    AString_Free(&FolderText);
    return Status;
}

}  // namespace

// Derives a pattern from the temporary name, looks among the folder's children for the document
// that fits it, and records a save session that carries the temporary path together with the
// document's name and handle. The ordinary session of the same process and document is swapped out
// in the same step.
NTSTATUS PlvEditSessionList_AddForSaveTempName(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                               PCUNICODE_STRING FolderHandle, PCUNICODE_STRING InitialHandle,
                                               PCUNICODE_STRING TempPath, PCWSTR ImageName, ULONGLONG ProcessId)
{
    NTSTATUS Status = STATUS_SUCCESS;
    UString Pattern;
    AString_Init(&Pattern);
    PtrVector* Children = NULL;
    BOOLEAN FromCache = FALSE;
    UNICODE_STRING Folder = {};
    const PlvDirEntry* Document = NULL;
    PlvEditSessionEntry *New = NULL, *Replaced = NULL;
    if (!EditSession_TrackingOn() ||
        (RxContext_GetUserFlags(State, RxContext) & PLV_USER_NO_SAVE_SESSIONS) != 0) {
        Status = STATUS_INVALID_DEVICE_REQUEST;
        goto Exit;
    }
    if (RxContext == NULL || RxContext->pFcb == NULL || RxContext->pFcb->pNetRoot == NULL ||
        !PlvIsSaveTempName(TempPath, NULL)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // A name that passed fails now only for want of memory.
    if (!PlvIsSaveTempName(TempPath, &Pattern)) {
        Status = STATUS_NO_MEMORY;
        goto Exit;
    }
    // The caller's folder handle goes first, then the parent handle kept with the FCB; with
    // neither, Folder stays empty.
    if (FolderHandle != NULL) {
        Folder = *FolderHandle;
    } else if (const PlvFcbExtension* Extension = Fcb_GetExtension(RxContext->pFcb)) {
        Folder = UniStr_SlotView(Extension->ParentHandle, PLV_OPEN_HANDLE_CHARS);
    }
    Status = ListChildren(State, RxContext, &Folder, &Pattern, &Children, &FromCache);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // The first child that fits ends the loop. Document points into Children, so the list has to
    // live until the session is built and the old one has been looked up.
    for (LONG I = 0; Children != NULL && I < Children->Count && Document == NULL; I++) {
        const auto* Child = (const PlvDirEntry*)Children->Items[I];
        UNICODE_STRING Long = PlvDirEntry_Text(Child, Child->LongName);
        if (PlvNameMatchesPattern(&Pattern, &Long))
            Document = Child;
    }
    if (Document == NULL) {
        Status = STATUS_NO_SUCH_FILE;
        goto Exit;
    }
    {
        // These locals have a block of their own because the jumps to Exit may not enter the scope
        // of initialized variables.
        UNICODE_STRING Handle = PlvDirEntry_Text(Document, Document->ObjectHandle);
        UNICODE_STRING Name = PlvDirEntry_Text(Document, Document->LongName);
        SysuserId Owner;
        EditSession_OwnerOf(RxContext, &Owner);
        PlvEditSessionTexts Texts = {RxContext->pFcb->pNetRoot->pNetRootName, TempPath, InitialHandle, &Name,
                                     &Handle, &Folder};
        Status = PlvEditSessionEntry_Create(&Texts, MapHandleOf(RxContext), ImageName, ProcessId, TRUE, &Owner, &New);
        if (!NT_SUCCESS(Status))
            goto Exit;
        PCUNICODE_STRING NetRootName = RxContext->pFcb->pNetRoot->pNetRootName;
        // Lookup, removal and insertion share one hold of the lock, so no other thread sees the
        // document with both sessions or with neither. EditSession_InsertHead takes the lock
        // itself and cannot be used here.
        ExAcquireFastMutex(&State->PlvGlobalLock);
        // The document's ordinary session becomes this save session.
        for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
            PlvEditSessionEntry* Entry = EditSession_Of(Link);
            if (!Entry->SaveSession && Entry->ProcessId == ProcessId &&
                EditSession_OnNetRoot(Entry, NetRootName, FALSE) &&
                EditSession_TextIs(Entry, Entry->ObjectHandle, &Handle, TRUE)) {
                Replaced = Entry;
                break;
            }
        }
        if (Replaced != NULL) {
            RemoveEntryList(&Replaced->Link);
            // Closes that still wait for a check-in move over with their size and work file.
            // Otherwise the rescue at driver stop, which looks for a nonzero CloseCount and a work
            // path, would no longer find that content.
            if (Replaced->CloseCount != 0) {
                New->CloseCount = Replaced->CloseCount;
                New->FileSize = Replaced->FileSize;
                RtlCopyMemory(New->WorkPath, Replaced->WorkPath, sizeof New->WorkPath);
            }
        }
        InsertHeadList(&State->EditSessions, &New->Link);
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
// Every path ends here. Replaced is already unlinked, so it is freed outside the lock, while New
// belongs to the list once inserted. Exits before the listing find FromCache FALSE and Children
// NULL.
Exit:
    Pool_Free(Replaced);
    if (FromCache)
        PtrVector_Delete(&Children);
    else
        PlvHttp_FreeEntries(Children);
    AString_Free(&Pattern);
    return Status;
}

// Handles the other order of events: the temporary name was remembered earlier and the document's
// real name appears now. The matching remembered entry is taken and turned into a save session for
// the new path.
NTSTATUS PlvEditSessionList_AddForNewSaveTarget(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                PCUNICODE_STRING FolderHandle, PCUNICODE_STRING NewPath,
                                                PCWSTR ImageName, ULONGLONG ProcessId)
{
    if (RxContext == NULL || RxContext->pFcb == NULL || RxContext->pFcb->pNetRoot == NULL)
        return STATUS_NO_SUCH_FILE;
    PlvTempNameEntry* Taken = NULL;
    // On success the entry belongs to this function, which frees it at the end whether or not a
    // session comes of it.
    NTSTATUS Status = PlvTempNameList_TakeMatch(State, RxContext->pFcb, FolderHandle, NewPath, ProcessId, TRUE, &Taken);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING TempPath = PlvTempNameEntry_Text(Taken, Taken->TempPath);
    UNICODE_STRING TempFolder = ParentOf(&TempPath), NewFolder = ParentOf(NewPath);
    // Both names must lie in the same folder, case ignored: "\Docs\x.tmp" and "\docs\a.doc" pair
    // up, "\Temp\x.tmp" and "\Docs\a.doc" give STATUS_INTERNAL_ERROR.
    if (!RtlEqualUnicodeString(&TempFolder, &NewFolder, TRUE)) {
        Status = STATUS_INTERNAL_ERROR;
    } else {
        UNICODE_STRING Name = LastOf(NewPath);
        SysuserId Owner;
        EditSession_OwnerOf(RxContext, &Owner);
        // The target has no object handle yet, so that text is NULL. Such a session is later
        // recognized by its parent handle and name instead. TempPath is a view into Taken, which
        // therefore has to outlive the creation.
        PlvEditSessionTexts Texts = {RxContext->pFcb->pNetRoot->pNetRootName, &TempPath, NULL, &Name, NULL,
                                     FolderHandle};
        PlvEditSessionEntry* New;
        Status = PlvEditSessionEntry_Create(&Texts, MapHandleOf(RxContext), ImageName, ProcessId, TRUE, &Owner, &New);
        if (NT_SUCCESS(Status))
            EditSession_InsertHead(State, New);
    }
    Pool_Free(Taken);
    return Status;
}
