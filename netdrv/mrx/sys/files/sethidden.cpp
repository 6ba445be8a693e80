// Hiding and unhiding on the server.
#include "sethidden.h"

#include "astring.h"
#include "devstate.h"
#include "dircacheupdate.h"
#include "direntry.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "netquery.h"
#include "objectops.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "propparse.h"
#include "setfileinfo.h"
#include "textutil.h"
#include "workfile.h"

namespace {

// A handle text the FCB can hold.
BOOLEAN FitsHandle(PCUNICODE_STRING Handle) { return Handle->Length / sizeof(WCHAR) < PLV_OPEN_HANDLE_CHARS; }

// Text must have passed FitsHandle: the copy has no bound of its own, and the terminator needs the
// one character that check leaves free. Length counts bytes, so a text of 12 bytes has 6
// characters and the zero goes to index 6.
void SetSlot(PWCHAR Slot, PCUNICODE_STRING Text)
{
    USHORT Chars = Text->Length / sizeof(WCHAR);
    RtlCopyMemory(Slot, Text->Buffer, Text->Length);
    Slot[Chars] = 0;
}

// The listed entry of Folder whose long name is the open's (case ignored);
// NULL when none is. Listing owns it.
const PlvDirEntry* FindListed(PtrVector* Listing, PCUNICODE_STRING Name)
{
    // A NULL listing ends the loop at once and counts as "not listed".
    for (LONG I = 0; Listing != NULL && I < Listing->Count; I++) {
        auto* Entry = (const PlvDirEntry*)Listing->Items[I];
        UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
        if (UniStr_Equal(&Long, Name, TRUE))
            return Entry;
    }
    return NULL;
}

// The listed object takes its mark off again and returns to the cache.
NTSTATUS Relist(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open, const PlvDirEntry* Listed)
{
    NTSTATUS Status = STATUS_INTERNAL_ERROR;
    PlvDirEntry* Copy = NULL;
    // STATUS_INTERNAL_ERROR stands only for a handle that does not fit; from the request on,
    // Status is the server's answer.
    UNICODE_STRING Handle = PlvDirEntry_Text(Listed, Listed->ObjectHandle);
    if (!FitsHandle(&Handle))
        goto Exit;
    SetSlot(Fcb->ObjectHandle, &Handle);
    Status = PlvNetSetProp(RxContext, Open, Fcb->ObjectHandle, PLV_CLIENT_DATA_PROP, PLV_CLIENT_DATA_UNHIDDEN);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // The listed entry is const and goes away with the listing, so the cache is given a changed
    // copy. Status already holds the server's success here: without memory the object is still
    // unhidden, only its cache entry is not added.
    Copy = (PlvDirEntry*)Pool_Duplicate(Listed, Listed->Size, PLV_TAG_MISC);
    if (Copy == NULL)
        goto Exit;
    // Both bits must go, or the cached entry would still describe a hidden object.
    Copy->Attributes &= ~(FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA);
    PlvDirectoryCache_AddEntry(PlvDevice, RxContext, Copy);
Exit:
    Pool_Free(Copy);
    return Status;
}

// The object was taken off the server when it was hidden: the work file
// goes up as a new object of the folder.
NTSTATUS UploadAgain(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open)
{
    AString NewHandle;
    AString_Init(&NewHandle);
    // The upload is passed no folder, only the open, so the open's handle slot is loaded with the
    // parent's handle first.
    WStr_CopyN(Open->ObjectHandle, Fcb->ParentHandle, PLV_OPEN_HANDLE_CHARS - 1);
    NTSTATUS Status = PlvNetUploadLVFileWithRelogin(RxContext, Open, &NewHandle, FALSE);
    if (NT_SUCCESS(Status)) {
        ULONG Written = 0;
        // The server's handle is UTF-8. The limit keeps one character back for the terminator, and
        // Written counts bytes: 40 bytes written put the zero at index 20.
        RtlUTF8ToUnicodeN(Fcb->ObjectHandle, (PLV_OPEN_HANDLE_CHARS - 1) * sizeof(WCHAR), &Written, NewHandle.Buffer,
                          NewHandle.Length);
        Fcb->ObjectHandle[Written / sizeof(WCHAR)] = 0;
    }
    AString_Free(&NewHandle);
    return Status;
}

}  // namespace

LONG PlvCountDocumentVersions(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension*)
{
    PlvVersionParams Params = {};
    if (!NT_SUCCESS(PlvNetQueryVersionInfoWithRelogin(RxContext, Fcb->ObjectHandle, "CountVersions", &Params)))
        return -1;
    // Either value settles the answer without a second request for the version list.
    if (Params.HighestVersion == 1 || Params.MaxVersions == 1)
        return 1;
    PtrVector* Versions = NULL;
    LONG Count = -1;
    // Count stays -1 unless the query succeeds and also delivers a list, so a caller can tell
    // "unknown" from a real number.
    if (NT_SUCCESS(PlvNetQueryVersionsWithRelogin(RxContext, Fcb->ObjectHandle, "CountVersions", &Versions)) &&
        Versions != NULL)
        Count = Versions->Count;
    PtrVector_Delete(&Versions);
    return Count;
}

NTSTATUS PlvSetHiddenAttributeProp(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open)
{
    NTSTATUS Status;
    UNICODE_STRING Name;
    PlvWorkFile_Delete(Open, FALSE);
    // Without a remaining name there is no path for the work file, and the call ends before the
    // server is asked for anything.
    Status = RxContext_GetRemainingName(RxContext) != NULL
                 ? PlvWorkFile_OpenForAttributes(PlvDevice, RxContext->pRelevantSrvOpen, RxContext_GetRemainingName(RxContext), Open)
                 : STATUS_OBJECT_NAME_NOT_FOUND;
    if (!NT_SUCCESS(Status))
        goto Exit;
    // The content must be in the work file before the object may be deleted below, since
    // afterwards the work file holds what the user keeps. A failure up to and including the
    // attribute step leaves the server object as it was.
    Status = PlvNetDownloadLVFile(RxContext, Open, Fcb->ObjectHandle);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (!Filesys_SetAttributes(Open->WorkFileHandle, 0, FILE_ATTRIBUTE_HIDDEN)) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    RtlInitUnicodeString(&Name, u"");
    UniStr_GetFileName(RxContext_GetRemainingName(RxContext), &Name);
    // Deleting would lose older versions, so it needs a count of exactly 1, unless the transport
    // has the hidden property, in which case versions are not even counted. A count of -1
    // (unreadable) or 3 leads to the mark, which keeps the object.
    if (PlvTransport_Has(PLV_TRANSPORT_HIDDEN_PROPERTY) || PlvCountDocumentVersions(RxContext, Fcb, Open) == 1) {
        Status = PlvNetDeleteLVObject(RxContext, Open, Fcb, Fcb->ObjectHandle, &Name);
    } else {
        Status = PlvNetSetProp(RxContext, Open, Fcb->ObjectHandle, PLV_CLIENT_DATA_PROP, PLV_CLIENT_DATA_HIDDEN);
        if (NT_SUCCESS(Status)) {
            // The cached entry is dropped only once the server has taken the mark; after a refused
            // request the folder still shows the document.
            UNICODE_STRING Handle;
            RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
            PlvDirectoryCache_RemoveEntryForContext(PlvDevice, RxContext, 0, &Handle, &Name);
        }
    }
    if (NT_SUCCESS(Status))
        Open->OpenKind = PlvOpenKind_Hidden;
Exit:
    return Status;
}

NTSTATUS PlvClearHiddenAttributeProp(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PtrVector* Listing = NULL;
    const PlvDirEntry* Listed = NULL;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"");
    UniStr_GetFileName(RxContext_GetRemainingName(RxContext), &Name);
    // With the hidden property, hiding deletes the object whatever its versions, so there is no
    // marked object to look for and the file is uploaded. Otherwise the parent's hidden children
    // are searched for the open's name; a failed query leaves Listed NULL and also leads to the
    // upload.
    if (!PlvTransport_Has(PLV_TRANSPORT_HIDDEN_PROPERTY) &&
        NT_SUCCESS(PlvNetQueryHiddenChildren(RxContext, Fcb->ParentHandle, &Listing)))
        Listed = FindListed(Listing, &Name);
    Status = Listed != NULL ? Relist(RxContext, Fcb, Open, Listed) : UploadAgain(RxContext, Fcb, Open);
    Open->ServerChanged = 1;
    Open->OpenKind = PlvOpenKind_ServerObject;
    // Listed points into the listing, so this must stay behind the call to Relist.
    PlvHttp_FreeEntries(Listing);
    return Status;
}
