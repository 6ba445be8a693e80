// File-system and device controls on drive files.
#include "fsctl.h"

#include "astring.h"
#include "devstate.h"
#include "dircacheupdate.h"
#include "direntry.h"
#include "dirnotify.h"
#include "entryinfo.h"
#include "entryrecord.h"
#include "localobject.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "openrules.h"
#include "plvdircache.h"
#include "pool.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

// Change flags of an item change; they are the directory cache's update flags.
constexpr ULONG ChangeName = PLV_DIRUPDATE_RENAME;
constexpr ULONG ChangeContent = PLV_DIRUPDATE_CONTENT;
constexpr ULONG ChangeAttributes = PLV_DIRUPDATE_ATTRIBUTES;
constexpr ULONG ChangeLocked = PLV_DIRUPDATE_LOCKED;
constexpr ULONG ChangeUnlocked = PLV_DIRUPDATE_UNLOCKED;
// ChangeName is left out because a rename is reported by its own pair of notifications; these four
// flags share one "modified" report.
constexpr ULONG ChangeModified = ChangeContent | ChangeAttributes | ChangeLocked | ChangeUnlocked;

// Attribute groups of a change; one of them changes per request.
constexpr ULONG PublicGroup = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL;
constexpr ULONG PrivateGroup = PLV_ATTRIBUTES_PRIVATE;
static_assert(PublicGroup == 0x91);

// The item's strings in the record.
constexpr ULONG StringHandle = 0;
constexpr ULONG StringParent = 1;
constexpr ULONG StringName = 2;
// The values are also the order in which the strings follow one another in the record, as
// SplitStrings numbers them while it walks.
constexpr ULONG StringCount = 3;

// The texts point into the request's input buffer and are not copies, so they are good only while
// the request runs. Bytes leaves out the closing NUL.
struct ItemStrings {
    PCSTR Text[StringCount];
    ULONG Bytes[StringCount];
};

PlvMapSession* SessionOf(PRX_CONTEXT RxContext) { return RxContext_GetMapSession(RxContext); }

// Wraps a NUL-terminated text without copying it; the result must not outlive Text.
UNICODE_STRING View(PCWSTR Text)
{
    UNICODE_STRING V;
    V.Buffer = (PWCH)Text;
    V.Length = V.MaximumLength = (USHORT)(WStr_Length(Text) * sizeof(WCHAR));
    return V;
}

// The strings of a record whose Size lies inside the input; a string
// missing or not ending inside the record is refused.
BOOLEAN SplitStrings(const PlvEntryInfo* Record, ItemStrings* Strings)
{
    PCSTR Cursor = (PCSTR)Record + PLV_ENTRY_INFO_HEAD;
    PCSTR End = (PCSTR)Record + Record->Size;
    for (ULONG I = 0; I < StringCount; I++) {
        // The search stops at the record's end, and a cursor already at the end is refused without
        // a search. Strings "A", "" and "C" take five bytes with their NULs and give the lengths
        // 1, 0 and 1; with the last NUL cut off the record is refused. Bytes behind the third NUL
        // are ignored.
        PCSTR Nul = Cursor < End ? (PCSTR)memchr(Cursor, 0, (size_t)(End - Cursor)) : NULL;
        if (Nul == NULL)
            return FALSE;
        Strings->Text[I] = Cursor;
        Strings->Bytes[I] = (ULONG)(Nul - Cursor);
        Cursor = Nul + 1;
    }
    return TRUE;
}

// Exact equality; an empty text equals only an empty one.
BOOLEAN Utf8Equals(PCSTR Utf8, ULONG Bytes, PCWSTR Wide)
{
    return Bytes == 0 ? Wide[0] == 0 : WStr_CompareUtf8(Wide, Utf8, Bytes, FALSE) == 0;
}

// Picks the filter by the item's own type: collections and workspaces appear as folders on the
// drive, everything else as files.
ULONG NameFilter(LONG ObjectType)
{
    return ObjectType == PLV_OBJECT_TYPE_COLLECTION || ObjectType == PLV_OBJECT_TYPE_WORKSPACE
               ? FILE_NOTIFY_CHANGE_DIR_NAME
               : FILE_NOTIFY_CHANGE_FILE_NAME;
}

// The last component of a path and the folder before it ("\" at the top).
void SplitPath(PCUNICODE_STRING Path, PUNICODE_STRING Folder, PUNICODE_STRING Name)
{
    // Static because Folder may still point at it after the return.
    static const WCHAR Root[] = u"\\";
    USHORT Chars = Path->Length / sizeof(WCHAR), Cut = Chars;
    // Cut ends just behind the last backslash. "\A\b.txt" has 8 characters and gives Cut 3: the
    // name is "b.txt" and the folder the first 2 characters, "\A". "\b.txt" gives Cut 1 and a path
    // without a backslash Cut 0; both get the folder "\". Apart from that root text, both results
    // are views into Path.
    while (Cut > 0 && Path->Buffer[Cut - 1] != u'\\')
        Cut--;
    Name->Buffer = Path->Buffer + Cut;
    Name->Length = Name->MaximumLength = (USHORT)((Chars - Cut) * sizeof(WCHAR));
    if (Cut <= 1) {
        Folder->Buffer = (PWCH)Root;
        Folder->Length = Folder->MaximumLength = sizeof(WCHAR);
    } else {
        Folder->Buffer = Path->Buffer;
        Folder->Length = Folder->MaximumLength = (USHORT)((Cut - 1) * sizeof(WCHAR));
    }
}

// Case counts here, so a rename that changes only the case of a name is still seen as a change.
// RtlCompareMemory returns the number of matching bytes, which is why it is compared with the
// length.
BOOLEAN ExactlyEqual(PCUNICODE_STRING A, PCUNICODE_STRING B)
{
    return A->Length == B->Length && RtlCompareMemory(A->Buffer, B->Buffer, A->Length) == A->Length;
}

// Created: the record's item joins the cached listing of the folder the
// request names.
NTSTATUS ItemCreated(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, const PlvEntryInfo* Record,
                     const ItemStrings* Strings)
{
    NTSTATUS Status;
    PlvDirEntry* Entry = NULL;
    // An item cannot be its own folder, so a record whose handle is that of the named folder is
    // refused before the parent is looked at.
    if (Utf8Equals(Strings->Text[StringHandle], Strings->Bytes[StringHandle], Fcb->ObjectHandle)) {
        Status = STATUS_INVALID_HANDLE;
        goto out;
    }
    // The record must name the request's folder as its parent; otherwise the item would join the
    // listing of a folder it does not belong to.
    if (!Utf8Equals(Strings->Text[StringParent], Strings->Bytes[StringParent], Fcb->ObjectHandle)) {
        Status = STATUS_DATA_ERROR;
        goto out;
    }
    Status = PlvEntryInfo_ToDirEntry(Record, Record->Size, &Entry);
    if (!NT_SUCCESS(Status))
        goto out;
    Status = PlvDirectoryCache_AddEntry(PlvDevice, RxContext, Entry);
    // Watchers hear of the item only once the cache has taken it.
    if (NT_SUCCESS(Status)) {
        UNICODE_STRING Name = PlvDirEntry_Text(Entry, Entry->LongName);
        // The filter follows the created item, not the folder the request names.
        PlvReportChange(SessionOf(RxContext), RxContext_GetRemainingName(RxContext), &Name,
                        NameFilter(Entry->ObjectType), FILE_ACTION_ADDED);
    }
out:
    Pool_Free(Entry);
    return Status;
}

// Unlike a creation or a change, a deletion is reported to watchers even when the cache could not
// remove the entry; the cache's status is still the result.
NTSTATUS ItemDeleted(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open)
{
    UNICODE_STRING Handle = View(Fcb->ObjectHandle);
    NTSTATUS Status = PlvDirectoryCache_RemoveEntryForContext(PlvDevice, RxContext, 0, &Handle, NULL);
    PlvReportChangeForFcb(SessionOf(RxContext), RxContext_GetRemainingName(RxContext), NameFilter(Open->ObjectType),
                          FILE_ACTION_REMOVED);
    return Status;
}

// The new name when it changes the file's: valid as a file name, in Name
// (owned). FALSE leaves Name empty.
BOOLEAN NewName(PRX_CONTEXT RxContext, PlvFobxExtension* Open, const ItemStrings* Strings, UString* Name)
{
    PCSTR Text = Strings->Text[StringName];
    ULONG Bytes = Strings->Bytes[StringName];
    AString_Init(Name);
    // An empty name, or one with the same bytes as the open's, is no rename. The length is
    // compared first, so a name that merely begins with the other one does not count as equal.
    if (Bytes == 0 || (Str_LengthMax(Open->NameUtf8, sizeof Open->NameUtf8) == Bytes &&
                       RtlCompareMemory(Open->NameUtf8, Text, Bytes) == Bytes))
        return FALSE;
    if (!UString_AssignUtf8(Name, Text, (LONG)Bytes))
        goto unchanged;
    {
        // STATUS_FILE_RENAMED: characters were replaced, the name stands.
        NTSTATUS Valid = UString_MakeValidFileName(Name);
        if (!NT_SUCCESS(Valid) && Valid != STATUS_FILE_RENAMED)
            goto unchanged;
        UNICODE_STRING Folder, Current;
        SplitPath(RxContext_GetRemainingName(RxContext), &Folder, &Current);
        // The comparison comes after the clean-up, because replacing characters can turn a
        // different text into the name the file already has. TRUE hands the buffer to the caller,
        // who frees it.
        if (!ExactlyEqual(Name, &Current))
            return TRUE;
    }
unchanged:
    AString_Free(Name);
    return FALSE;
}

// Compares the record with the open, copies what differs into the open and returns the matching
// change flags. The caller passes the same open on to the cache, so values and flags must be set
// together. 0 means nothing differed.
ULONG PropertyChanges(PRX_CONTEXT RxContext, PlvFobxExtension* Open, const PlvEntryInfo* Record)
{
    ULONG Flags = 0;
    // Both versions must be above 1 and the record's must be newer. Open 3 and record 5 store 5
    // and flag the content; open 5 and record 3 change nothing.
    if (Record->Version > 1 && Open->VersionNumber > 1 && Open->VersionNumber < Record->Version) {
        Open->VersionNumber = Record->Version;
        Flags |= ChangeContent;
    }
    // Only a record with a write time carries the content's: the item
    // library's lock and unlock records leave both fields 0, which is not
    // the file's size.
    if (Record->LastWriteTime != 0 && (Open->BasicInfo.LastWriteTime.QuadPart < Record->LastWriteTime ||
                                       Open->StandardInfo.EndOfFile.QuadPart != Record->EndOfFile)) {
        // Time and size are taken together. A newer time is enough, and so is a different size,
        // even with an older time; an older time with the same size changes nothing.
        Open->BasicInfo.LastWriteTime.QuadPart = Record->LastWriteTime;
        Open->StandardInfo.EndOfFile.QuadPart = Record->EndOfFile;
        Flags |= ChangeContent;
    }
    // A reference, so the assignments below write straight into the open.
    ULONG& Attributes = Open->BasicInfo.FileAttributes;
    // The public group goes first, and the private one is looked at only when the public bits
    // agree. With 0x21 in the open and 0x80 in the record the difference inside 0x91 is 0x81, so
    // the result is 0xA0: bit 0x20 lies outside the group and stays.
    if (((Attributes ^ Record->Attributes) & PublicGroup) != 0) {
        Attributes = (Attributes & ~PublicGroup) | (Record->Attributes & PublicGroup);
        Flags |= ChangeAttributes;
    } else if (((Attributes ^ Record->Attributes) & PrivateGroup) != 0) {
        Attributes = (Attributes & ~PrivateGroup) | (Record->Attributes & PrivateGroup);
        Flags |= ChangeAttributes;
    }
    ULONG UserNumber = RxContext_GetUserNumber(RxContext);
    // Owner 0 means unlocked. For user 7, a change from 0 to 7 flags locked and from 7 to 0
    // unlocked; 0 to 9, 9 to 0 and 7 to 9 concern another user's lock and count as attribute
    // changes.
    if (Record->LockOwnerId != 0 && Record->LockOwnerId != Open->LockOwnerId) {
        Flags |= Record->LockOwnerId == UserNumber ? ChangeLocked : ChangeAttributes;
        Open->LockOwnerId = Record->LockOwnerId;
    } else if (Record->LockOwnerId == 0 && Open->LockOwnerId != 0) {
        Flags |= Open->LockOwnerId == UserNumber ? ChangeUnlocked : ChangeAttributes;
        Open->LockOwnerId = 0;
    }
    return Flags;
}

// Brings the open up to date first, then the cache from the open, then tells the watchers. One
// request may carry a rename and property changes together; both go to the cache in a single
// update.
NTSTATUS ItemChanged(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open, const PlvEntryInfo* Record,
                     const ItemStrings* Strings)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Flags = 0;
    UString Name;
    AString_Init(&Name);
    PUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
    UNICODE_STRING Folder, OldName;
    // Folder and OldName are views into the request's path and keep the old name for the
    // notifications after the open has taken the new one.
    SplitPath(Path, &Folder, &OldName);
    if ((Record->Index & PLV_ITEMCHANGE_NAME) != 0 && NewName(RxContext, Open, Strings, &Name)) {
        // The cache's rename takes the open's name.
        ULONG Written = 0;
        // One byte is held back for the NUL written below. A name whose UTF-8 form does not fit
        // fails the request before the cache is touched.
        if (!NT_SUCCESS(RtlUnicodeToUTF8N(Open->NameUtf8, sizeof Open->NameUtf8 - 1, &Written, Name.Buffer,
                                          Name.Length))) {
            Status = STATUS_OBJECT_NAME_INVALID;
            goto out;
        }
        Open->NameUtf8[Written] = 0;
        Flags |= ChangeName;
    }
    if ((Record->Index & PLV_ITEMCHANGE_PROPERTIES) != 0)
        Flags |= PropertyChanges(RxContext, Open, Record);
    // A record that matches the open already is a success without cache update or notification.
    if (Flags == 0)
        goto out;
    {
        UNICODE_STRING Handle = View(Fcb->ObjectHandle);
        PCUNICODE_STRING NameSource = (Flags & ChangeName) != 0 ? &Name : &OldName;
        Status = PlvDirectoryCache_UpdateEntry(PlvDevice, RxContext, &Handle, NameSource, Open, Flags);
    }
    // After a failed cache update nothing is reported, so watchers are not sent to a listing that
    // still shows the old state.
    if (!NT_SUCCESS(Status))
        goto out;
    if ((Flags & ChangeName) != 0) {
        ULONG Filter = NameFilter(Open->ObjectType);
        // The old name must be reported directly before the new one, since watchers pair the two
        // records by their order.
        PlvReportChange(SessionOf(RxContext), &Folder, &OldName, Filter, FILE_ACTION_RENAMED_OLD_NAME);
        PlvReportChange(SessionOf(RxContext), &Folder, &Name, Filter, FILE_ACTION_RENAMED_NEW_NAME);
    }
    if ((Flags & ChangeModified) != 0)
        PlvReportChangeForFcb(SessionOf(RxContext), Path, FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_ACTION_MODIFIED);
out:
    AString_Free(&Name);
    return Status;
}

}  // namespace

// Answers with numbers taken from the handle texts of the file and its folder, together with the
// owner, the object type and the map. Nothing is written to the output unless every check has
// passed.
NTSTATUS PlvMRxFsCtlObjectId(PRX_CONTEXT RxContext, const PlvFsCtlParameters* Control)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvMapSession* Session = SessionOf(RxContext);
    PlvObjectIdAnswer Answer;
    PlvHandleNumber Object, Parent;
    // Fields and padding that are not set below reach the caller as zeros.
    RtlZeroMemory(&Answer, sizeof Answer);
    if (Control->pOutputBuffer == NULL || Control->OutputBufferLength < sizeof Answer) {
        Status = STATUS_BUFFER_TOO_SMALL;
        goto out;
    }
    if (Fcb == NULL || Open == NULL) {
        Status = STATUS_INVALID_HANDLE;
        goto out;
    }
    // The root of a local-folder share can know its folder but not yet its own object. The lookup
    // may fill in ObjectHandle; whether it did is decided by the test that follows, not by a
    // status.
    if (PlvMRxIsLocalFolderRoot(RxContext) && Fcb->ObjectHandle[0] == 0 && Fcb->ParentHandle[0] != 0)
        PlvLocalStore_ResolveServerObject(RxContext);
    // The share root, and a file not yet on the server, are no server
    // object: the shell extension tells them by this code.
    if (Fcb->ObjectHandle[0] == 0) {
        Status = STATUS_INTERNAL_ERROR;
        goto out;
    }
    HandleType_Lookup(Fcb->ObjectHandle, &Object);
    HandleType_Lookup(Fcb->ParentHandle, &Parent);
    Answer.ObjectNumber = Object.ObjectNumber;
    Answer.TypeCode = (USHORT)Object.TypeNumber;
    Answer.ParentNumber = Parent.ObjectNumber;
    Answer.ParentTypeCode = (USHORT)Parent.TypeNumber;
    RtlCopyMemory(Answer.OwnerId, &Open->OwnerId, sizeof Answer.OwnerId);
    Answer.ObjectType = (UCHAR)Open->ObjectType;
    Answer.VolumeSerial = PLV_VOLUME_SERIAL;
    // 0 tells the caller that no server map stands behind the file.
    Answer.MapIndex = Session != NULL && Session->ServerMap != NULL ? Session->ServerMap->Handle : 0;
    // Repeats the answer's own leading bytes, so it must stay behind the assignments above.
    RtlCopyMemory(Answer.BirthObjectId, &Answer, sizeof Answer.BirthObjectId);
    RtlCopyMemory(Control->pOutputBuffer, &Answer, sizeof Answer);
    RxContext->InformationToReturn = sizeof Answer;
out:
    return Status;
}

// Takes an item change from user mode. The checks run from the outside in: buffer length and map,
// the calling user, the record's bounds, its change bits; only then does exactly one of the three
// handlers run. Strings is filled by SplitStrings and must not be read before that.
NTSTATUS PlvMRxFsCtlUpdateProperties(PRX_CONTEXT RxContext, const PlvFsCtlParameters* Control)
{
    NTSTATUS Status;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvMapSession* Session = SessionOf(RxContext);
    auto Head = (const PlvItemChangeHead*)Control->pInputBuffer;
    const PlvEntryInfo* Record = NULL;
    ItemStrings Strings;
    PlvCaller Caller;
    // The order counts: the key in Head is read only after the buffer is known to be there and
    // long enough, and the map only after the session is known to exist. The key must be that of
    // the user who owns this map.
    if (Head == NULL || Control->InputBufferLength < PLV_ITEMCHANGE_MIN_INPUT || Fcb == NULL || Open == NULL ||
        Session == NULL || Session->ServerMap == NULL ||
        !UserKey_Equal(&Head->SysuserId, &Session->ServerMap->SysuserId)) {
        Status = STATUS_INVALID_PARAMETER;
        goto out;
    }
    // The key names a user; only that user (or the system) may speak for him.
    Status = PlvCaller_Capture(&Caller);
    if (!NT_SUCCESS(Status))
        goto out;
    if (!PlvCaller_MayActFor(PlvDevice, &Caller, &Head->SysuserId)) {
        Status = STATUS_INVALID_PARAMETER;
        goto out;
    }
    Record = (const PlvEntryInfo*)((const UCHAR*)Head + sizeof(PlvItemChangeHead));
    // Size comes from the caller, so it is held against the input left behind the head before
    // SplitStrings uses it as its limit.
    if (Record->Size < PLV_ITEMCHANGE_MIN_RECORD ||
        Record->Size > Control->InputBufferLength - sizeof(PlvItemChangeHead) || !SplitStrings(Record, &Strings)) {
        Status = STATUS_DATA_ERROR;
        goto out;
    }
    if ((Record->Index & PLV_ITEMCHANGE_ANY) == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto out;
    }
    // Creation wins over deletion and deletion over the other changes: a record marked both
    // created and renamed is only added to the listing.
    if ((Record->Index & PLV_ITEMCHANGE_CREATED) != 0)
        Status = ItemCreated(RxContext, Fcb, Record, &Strings);
    else if ((Record->Index & PLV_ITEMCHANGE_DELETED) != 0)
        Status = ItemDeleted(RxContext, Fcb, Open);
    else
        Status = ItemChanged(RxContext, Fcb, Open, Record, &Strings);
out:
    return Status;
}

// Known to the dispatcher but refused whatever the input.
NTSTATUS PlvMRxFsCtlPrivate2(PRX_CONTEXT, const PlvFsCtlParameters*) { return STATUS_INVALID_HANDLE; }

// Sends a file-system control to its handler. Requests outside the driver's net roots, and minor
// functions other than a user's request, are refused before the code is looked at.
NTSTATUS PlvMRxFsCtl(PRX_CONTEXT RxContext)
{
    NTSTATUS Status;
    const PlvFsCtlParameters* Control = &RxContext->LowIoContext.ParamsFor.FsCtl;
    if (!PlvMRxIsKnownNetRoot(RxContext) || Control->MinorFunction != IRP_MN_USER_FS_REQUEST) {
        Status = STATUS_INVALID_DEVICE_REQUEST;
        goto out;
    }
    switch (Control->FsControlCode) {
    // An object's ID is derived from its handle, so it can be neither set nor removed.
    case PLV_FSCTL_SET_OBJECT_ID:
    case PLV_FSCTL_DELETE_OBJECT_ID:
        Status = STATUS_ACCESS_DENIED;
        break;
    case PLV_FSCTL_GET_OBJECT_ID:
    // Create-or-get has nothing to create and gives the same answer as a plain query, including
    // the failure for a file without an object.
    case PLV_FSCTL_CREATE_OR_GET_OBJECT_ID:
        Status = PlvMRxFsCtlObjectId(RxContext, Control);
        break;
    case PLV_FSCTL_GET_REPARSE_POINT:
        Status = STATUS_UNSUCCESSFUL;
        break;
    case FSCTL_PLVMRX_RESERVED:
        Status = PlvMRxFsCtlPrivate2(RxContext, Control);
        break;
    case FSCTL_PLVMRX_SETITEMINFO:
        Status = PlvMRxFsCtlUpdateProperties(RxContext, Control);
        break;
    default:
        Status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
out:
    return Status;
}

// No device control is supported on drive files.
NTSTATUS PlvMRxIoCtl(PRX_CONTEXT) { return STATUS_INVALID_DEVICE_REQUEST; }
