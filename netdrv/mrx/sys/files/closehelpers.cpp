// The close helpers: checksum, caches after an upload, check-in decisions.
#include "closehelpers.h"

#include "checkininfo.h"
#include "createhelpers.h"
#include "editsession.h"

#include "dircacheupdate.h"
#include "dirnotify.h"
#include "fshelp.h"
#include "handlelessrename.h"
#include "mapsession.h"
#include "openrules.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "propparse.h"
#include "textutil.h"
#include "userconfig.h"
#include "userflags.h"

namespace {

// Must stay even: the loop in PlvWorkFile_Checksum pairs bytes within one block, so an odd size
// would split a 16-bit word across two reads and change the second sum. Any other even size gives
// the same sums.
constexpr ULONG ChecksumBlock = 4096;
// Keeps both running sums at 65534 or less, so each fits the 16-bit half it gets in Sums[1].
constexpr ULONG FletcherModulus = 65535;
// A handle text cut to the FCB's slot, which keeps its terminator.
constexpr USHORT HandleBytes = (PLV_OPEN_HANDLE_CHARS - 1) * sizeof(WCHAR);
// Per-user flag: only a renamed open that holds the lock records check-in
// information, an object without lock owner none.
constexpr ULONG UserCheckinOnlyLocked = 0x40000000;
// The user's file event of a mail program's close: process, size and sums.
constexpr ULONG FileEventResave = 0x4;

// Works from the owner, lock owner and attributes already in the open and overwrites the
// attributes in place, so callers set OwnerId and LockOwnerId first.
VOID RecomputeAttributes(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    PlvHttp_ComputeAttributes(RxContext_GetUserFlags(State, RxContext), FALSE, Open->OwnerId, Open->LockOwnerId,
                              RxContext_GetUserNumber(RxContext), Open->BasicInfo.FileAttributes,
                              &Open->BasicInfo.FileAttributes);
}

// The per-user rule of locked-only check-ins: TRUE when it decides, with
// the answer in *Decided.
BOOLEAN LockedOnlyRule(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open,
                       BOOLEAN* Decided)
{
    // Without the flag *Decided stays unwritten; callers may read it only after TRUE.
    if (!RxContext_HasUserFlag(State, RxContext, UserCheckinOnlyLocked))
        return FALSE;
    *Decided = Open->Renamed && Open->LockedByOpen != 0;
    return TRUE;
}

}  // namespace

// Slot must hold PLV_OPEN_HANDLE_CHARS characters. A NULL handle or a failed conversion leaves the
// old handle standing, since the slot is touched only once the wide text exists.
VOID PlvClose_SetHandle(PWCHAR Slot, PCSTR Handle)
{
    UString Wide{};
    if (Handle != NULL && UString_AssignUtf8(&Wide, Handle, -1)) {
        // Zeroing the whole slot first supplies the terminator and removes the tail of a longer
        // earlier handle. Lengths here are in bytes, not characters.
        RtlZeroMemory(Slot, PLV_OPEN_HANDLE_CHARS * sizeof(WCHAR));
        RtlCopyMemory(Slot, Wide.Buffer, Wide.Length < HandleBytes ? Wide.Length : HandleBytes);
    }
    AString_Free(&Wide);
}

// The slot is briefly empty while it is rewritten; the exclusive FCB resource keeps holders of the
// shared resource from reading it half done. The caller must not already hold the resource shared,
// as that would deadlock.
VOID PlvClose_SetFcbHandle(PMRX_FCB Fcb, PCSTR Handle)
{
    RxAcquireExclusiveFcbResourceInMRx(Fcb);
    PlvClose_SetHandle(Fcb_GetExtension(Fcb)->ObjectHandle, Handle);
    RxReleaseFcbResourceInMRx(Fcb);
}

// Sums[0] is the plain byte sum modulo 2^32, Sums[1] a Fletcher sum over little-endian 16-bit
// words. Bytes 01 02 03 04 give Sums[0] = 10; the words 513 and 1027 take A to 513, then 1540, and
// B to 513, then 2053, so Sums[1] = 0x08050604. An empty file gives 0 and 0. On failure Sums is
// left unwritten, so check the status before using it.
NTSTATUS PlvWorkFile_Checksum(HANDLE File, ULONG Sums[2])
{
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG ByteSum = 0, A = 0, B = 0;
    LARGE_INTEGER Offset = {};
    IO_STATUS_BLOCK Io;
    FILE_POSITION_INFORMATION Position = {};
    auto* Buffer = static_cast<PUCHAR>(Pool_Alloc(ChecksumBlock, PLV_TAG_MISC));
    if (Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    for (;;) {
        Io.Information = 0;
        Status = ZwReadFile(File, NULL, NULL, NULL, &Io, Buffer, ChecksumBlock, &Offset, NULL);
        // Reached by an empty file or one whose size is a multiple of the block, where the last
        // full block does not yet show the end.
        if (Status == STATUS_END_OF_FILE) {
            Status = STATUS_SUCCESS;
            break;
        }
        if (!NT_SUCCESS(Status))
            goto Exit;
        ULONG Read = (ULONG)Io.Information;
        for (ULONG I = 0; I < Read; I++)
            ByteSum += Buffer[I];
        // The last byte of an odd-sized file has no partner and counts in ByteSum alone.
        for (ULONG I = 0; I + 1 < Read; I += 2) {
            A = (A + (Buffer[I] | (ULONG)Buffer[I + 1] << 8)) % FletcherModulus;
            B = (B + A) % FletcherModulus;
        }
        Offset.QuadPart += Read;
        // A short read is taken as the end of the file and saves one more request.
        if (Read < ChecksumBlock)
            break;
    }
    Sums[0] = ByteSum;
    Sums[1] = B << 16 | A;
Exit:
    // Success or failure, the file position goes back to 0, so a later reader of the same handle
    // that relies on the position starts at the beginning.
    ZwSetInformationFile(File, &Io, &Position, sizeof Position, FilePositionInformation);
    if (Buffer != NULL)
        Pool_Free(Buffer);
    return Status;
}

// TRUE means that the event recorded for this handle has the same process, size and checksums as
// the work file now. Whatever prevents the comparison (no handle, no process, an unreadable work
// file, no earlier event) yields FALSE.
BOOLEAN PlvClose_UpdateUserEventList(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                                     PlvFobxExtension* Open)
{
    BOOLEAN Unchanged = FALSE;
    HANDLE File = Open->WorkFileHandle;
    HANDLE Opened = NULL;
    ULONG Sums[2];
    PlvFileEventData Now = {}, Last = {};
    NTSTATUS Status;
    if (Handle == NULL || Handle[0] == 0 || Open->ProcessId == 0)
        goto Exit;
    // After an upload PlvMRxCloseSrvOpen puts the closed handle's value back and sets
    // WorkFileInvalid, so a non-NULL handle alone does not prove that it can be read. The file is
    // then opened by path, and only that own handle is closed at Exit.
    if (File == NULL || File == PLV_NO_WORK_FILE || Open->WorkFileInvalid) {
        Opened = Filesys_Open(Open->WorkFilePath, FSOPEN_READ_SHARED);
        if (Opened == NULL)
            goto Exit;
        File = Opened;
    }
    if (!NT_SUCCESS(PlvWorkFile_Checksum(File, Sums)))
        goto Exit;
    Now.OpenValue = (ULONGLONG)Open->StandardInfo.EndOfFile.QuadPart;
    // Packs both sums into one value: 0x08050604 and 10 become 0x080506040000000A.
    Now.Checksum = (ULONGLONG)Sums[1] << 32 | Sums[0];
    Now.ProcessId = Open->ProcessId;
    Status = UserConfig_QueryFileEvent(State, RxContext, Handle, FileEventResave, &Last, NULL);
    // The first close of this handle has nothing to compare with: it records the current values
    // and returns FALSE.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        UserConfig_RemoveFileEvent(State, RxContext, FileEventResave, TRUE);
        UserConfig_AddFileEvent(State, RxContext, Handle, Open->NameUtf8, FileEventResave, &Now);
    } else if (NT_SUCCESS(Status) || Status == STATUS_TRANSACTION_OBJECT_EXPIRED) {
        Unchanged = Last.ProcessId == Now.ProcessId && Last.OpenValue == Now.OpenValue && Last.Checksum == Now.Checksum;
        UserConfig_MarkFileEvent(State, RxContext, Handle, FileEventResave, FALSE);
    }
Exit:
    if (Opened != NULL)
        Filesys_Close(Opened);
    return Unchanged;
}

// A non-empty NewHandle means the server made a new object, which gets a new cache entry and
// raises the folder's child count; NULL or empty means the existing object's content changed and
// its entry is updated. Both branches clear the lock owner before the attributes are computed.
VOID PlvClose_UpdateCache(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                          PCUNICODE_STRING Leaf, PCUNICODE_STRING Folder, PCSTR NewHandle, PlvFobxExtension* Open)
{
    PlvFcbExtension* FcbExt = RxContext_GetFcbExtension(RxContext);
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    BOOLEAN Created = NewHandle != NULL && NewHandle[0] != 0;
    UNICODE_STRING Parent, Handle;
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    if (Created) {
        // Must come before Handle is set up below: that string points into the FCB's slot and
        // takes its length at that moment.
        PlvClose_SetFcbHandle(RxContext->pFcb, NewHandle);
        PlvHandlelessRename_OnClose(State, RxContext, FcbExt, Open, Folder, Leaf);
        Open->ObjectType = 3;
        Open->OwnerId = RxContext_GetUserNumber(RxContext);
        Open->ModifierId = 0;
        Open->LockOwnerId = 0;
        RecomputeAttributes(State, RxContext, Open);
        RtlInitUnicodeString(&Handle, FcbExt->ObjectHandle);
        PlvDirectoryCache_UpdateFromClose(State, RxContext, &Handle, Name, Open);
        PlvDirectoryCache_AdjustChildCountForContext(State, RxContext, &Parent, 1);
        PlvDirectoryCache_StampChildren(State, Session, RxContext->pFcb->pNetRoot->pNetRootName, &Parent,
                                        PLV_STAMP_CONFIRMED);
    } else {
        Open->ModifierId = RxContext_GetUserNumber(RxContext);
        Open->LockOwnerId = 0;
        // Only an unknown type is filled in; a type the open already has is kept.
        if (Open->ObjectType == 0)
            Open->ObjectType = 3;
        RecomputeAttributes(State, RxContext, Open);
        RtlInitUnicodeString(&Handle, FcbExt->ObjectHandle);
        PlvDirectoryCache_UpdateEntry(State, RxContext, &Handle, Leaf, Open,
                                      PLV_DIRUPDATE_UNLOCKED | PLV_DIRUPDATE_ATTRIBUTES | PLV_DIRUPDATE_CONTENT);
    }
    PlvDirectoryCache_StampChainForContext(State, RxContext, &Parent, PLV_STAMP_CONFIRMED);
    // Reported last, when the cache already shows the new state to whoever lists the folder in
    // response.
    PlvReportChange(Session, Folder, Leaf, Created ? PLV_CLOSE_FILTER_CREATED : PLV_CLOSE_FILTER_MODIFIED,
                    Created ? FILE_ACTION_ADDED : FILE_ACTION_MODIFIED);
}

// TRUE does not prove that information was stored: a hidden file returns TRUE with nothing
// recorded. Under the locked-only flag that rule alone decides, so the program and hidden checks
// below it are not reached.
BOOLEAN PlvClose_SetCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                PCWSTR ObjectHandle, PCUNICODE_STRING Path)
{
    // The value 255 skips every rule below and records directly.
    if (Open->LockedByOpen != 255) {
        BOOLEAN Decided;
        if (LockedOnlyRule(State, RxContext, Open, &Decided))
            return Decided && SetCheckinInfo(State, RxContext, Open, ObjectHandle, Path);
        if (Open->SilentCheckinApp || Open->ConsoleApp)
            return FALSE;
        if ((Open->BasicInfo.FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0)
            return TRUE;
    }
    return SetCheckinInfo(State, RxContext, Open, ObjectHandle, Path);
}

BOOLEAN PlvClose_SetCheckinInfoForName(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                       PCSTR ObjectHandle, PCUNICODE_STRING Path)
{
    if ((Open->RequestedAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return FALSE;
    BOOLEAN Decided;
    if (LockedOnlyRule(State, RxContext, Open, &Decided) && !Decided)
        return FALSE;
    // Silent and console programs are refused only for users without the locked-only flag; with
    // it, passing the rule above is enough, as in PlvClose_SetCheckinInfo.
    if (!RxContext_HasUserFlag(State, RxContext, UserCheckinOnlyLocked) && (Open->SilentCheckinApp || Open->ConsoleApp))
        return FALSE;
    ANSI_STRING Handle;
    RtlInitAnsiString(&Handle, ObjectHandle);
    return PlvSetCheckinInfoForName(State, RxContext, Open, &Handle, Path);
}

// Calls SetCheckinInfo directly, so the user and program rules of PlvClose_SetCheckinInfo do not
// apply here. The information is stored first; if that fails, no edit session is added.
NTSTATUS PlvClose_SaveCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                  PCUNICODE_STRING Path)
{
    PlvFcbExtension* FcbExt = RxContext_GetFcbExtension(RxContext);
    NTSTATUS Status = STATUS_SUCCESS;
    UNICODE_STRING Parent, Handle;
    if (Path == NULL || Path->Length == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (!SetCheckinInfo(State, RxContext, Open, FcbExt->ObjectHandle, Path)) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    // Only STATUS_NO_SUCH_FILE leads to a new session. One already at the path is kept and the
    // call succeeds, so repeated closes do not add a second.
    if (PlvEditSessionList_CopyByPath(State, RxContext->pFcb->pNetRoot->pNetRootName, Path, PLV_EDIT_MODE_ANY,
                                      NULL) != STATUS_NO_SUCH_FILE)
        goto Exit;
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    RtlInitUnicodeString(&Handle, FcbExt->ObjectHandle);
    Status = PlvEditSessionList_AddForClose(State, RxContext, &Parent, &Handle, Path, Open->ImageName,
                                            Open->ProcessId);
Exit:
    return Status;
}

// Does nothing when the process's open file is already known under Path and handle. Otherwise it
// makes sure the path has check-in information and a session, then points that session at this
// open's work file.
NTSTATUS PlvClose_UpdateEditSession(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                    PCUNICODE_STRING Path, PCUNICODE_STRING Folder, const PlvWorkFileCopy* Record)
{
    NTSTATUS Status;
    UString Joined{}, Previous{};
    UNICODE_STRING Handle, Current;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    if (PlvOpenFile_Lookup(RxContext, Open->ProcessId, Path, &Handle) == STATUS_SUCCESS)
        return STATUS_SUCCESS;
    if (Record != NULL && Record->Record.CurrentName[0] != 0 && Folder != NULL) {
        RtlInitUnicodeString(&Current, Record->Record.CurrentName);
        // The root folder is itself a backslash and is left out, else the path would start with
        // two: "\" and "a.doc" give "\a.doc", "\docs" and "a.doc" give "\docs\a.doc".
        BOOLEAN Root = Folder->Length == sizeof(WCHAR) && Folder->Buffer[0] == u'\\';
        if (!(Root || UString_AppendUniStr(&Joined, Folder)) || !UString_Append(&Joined, u"\\", 1) ||
            !UString_AppendUniStr(&Joined, &Current)) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        // Path now points at Joined, which therefore has to live until Exit.
        Path = &Joined;
    }
    Status = PlvClose_SaveCheckinInfo(State, RxContext, Open, Path);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = PlvEditSessionList_UpdateFromClose(State, RxContext, Open, Open->WorkFilePath, &Previous);
    if (NT_SUCCESS(Status) && Previous.Length != 0) {
        RtlInitUnicodeString(&Current, Open->WorkFilePath);
        // The session's former work file is replaced and goes. The comparison guards the case
        // where both paths are the same, in which deleting would destroy the content the session
        // now refers to.
        if (!UniStr_Equal(&Previous, &Current, TRUE))
            Filesys_DeleteFile(Previous.Buffer);
    }
Exit:
    AString_Free(&Joined);
    AString_Free(&Previous);
    return Status;
}

// Finds the local folder of a server object through the directory cache and reports the change
// there. Name is reported as the caller gives it and is not checked against the last part of the
// path found.
NTSTATUS PlvReportFolderChange(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                               PCUNICODE_STRING ParentHandle, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING Name,
                               ULONG Filter, ULONG Action)
{
    NTSTATUS Status;
    UString Path{}, Collection{};
    UNICODE_STRING Folder;
    if (ParentHandle == NULL || ParentHandle->Length == 0 || ObjectHandle == NULL || ObjectHandle->Length == 0)
        return STATUS_INVALID_PARAMETER;
    Status = PlvDirectoryCache_BuildLocalPath(State, Session, NetRootName, ParentHandle, ObjectHandle, FALSE, &Path);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // A successful lookup may still give an empty path, which counts as failure. ParentHandle is
    // copied because the report takes a bare pointer and a UNICODE_STRING need not be terminated.
    if (Path.Length == 0 || !UString_AssignUniStr(&Collection, ParentHandle)) {
        Status = Path.Length == 0 ? STATUS_UNSUCCESSFUL : STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // The object's own name is the last one; its folder is the rest.
    if (!UniStr_GetParentPath(&Path, &Folder) || Folder.Length == 0)
        RtlInitUnicodeString(&Folder, u"\\");
    Status = PlvReportChangeForServerMap(State, Session, Collection.Buffer, &Folder, Name, Filter, Action)
                 ? STATUS_SUCCESS
                 : STATUS_UNSUCCESSFUL;
Exit:
    AString_Free(&Path);
    AString_Free(&Collection);
    return Status;
}

// Computes the attributes as they would be with the given LockOwner, whatever lock the cached
// entry shows; EndCheckinDecision passes 0 after unlocking. An empty or uncached handle is treated
// as a normal file with owner 0.
ULONG PlvClose_GetEntryAttributes(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG LockOwner)
{
    ULONG UserFlags = RxContext_GetUserFlags(PlvDevice, RxContext);
    ULONG Attributes = FILE_ATTRIBUTE_NORMAL;
    ULONG Owner = 0;
    PlvDirEntry* Entry = NULL;
    if (Handle->Length != 0 &&
        PlvDirectoryCache_FindEntryForContext(PlvDevice, RxContext, Handle, FALSE, &Entry) == STATUS_SUCCESS) {
        Attributes = Entry->Attributes;
        // The owner is passed on only for users with this flag; for others it stays 0, even when
        // the entry names one.
        if (UserFlags & PLV_USER_OWNER_WRITABLE)
            Owner = Entry->OwnerId;
    }
    Pool_Free(Entry);
    ULONG Word = 0;
    PlvHttp_ComputeAttributes(UserFlags, FALSE, Owner, LockOwner, RxContext_GetUserNumber(RxContext), Attributes,
                              &Word);
    return Word;
}
