// Work files whose changes a program closed or flushed and that the server
// does not hold yet. The upload runs after the program's close has
// returned, and a check-in may wait for user mode for long: a driver that
// dies meanwhile would leave the only copy in a work file that the next open
// of the name takes for its own. The mark says so on the disk, so that the
// next start saves that copy where a failed check-in saves its content and
// reports it.
#include "workfile.h"

#include "fshelp.h"
#include "localpaths.h"
#include "localstorepriv.h"
#include "mapsession.h"
#include "pathutil.h"
#include "pool.h"
#include "serveropshooks.h"
#include "textutil.h"

#include "deferredclose.h"

namespace {

constexpr ULONG ListBuffer = 0x10000;

BOOLEAN MarkPathOf(PCWSTR WorkFilePath, UString* Path)
{
    return WorkFilePath != NULL && WorkFilePath[0] != 0 && UString_Append(Path, WorkFilePath, -1) &&
           UString_Append(Path, PLV_PENDING_STREAM, -1);
}

BOOLEAN CopySlot(PWCHAR Slot, ULONG Chars, PCUNICODE_STRING Text)
{
    ULONG Length = Text != NULL && Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0;
    if (Length >= Chars)
        return FALSE;
    if (Length != 0)
        RtlCopyMemory(Slot, Text->Buffer, Length * sizeof(WCHAR));
    Slot[Length] = 0;
    return TRUE;
}

NTSTATUS WriteMark(PCWSTR WorkFilePath, const PlvPendingMark* Mark)
{
    UString Path{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (MarkPathOf(WorkFilePath, &Path)) {
        HANDLE File = Filesys_Open(Path.Buffer, FSOPEN_REPLACE);
        ULONG Written = 0;
        Status = File == NULL                                          ? PlvGetLastStatus()
                 : !Filesys_Write(File, Mark, sizeof *Mark, &Written)  ? PlvGetLastStatus()
                 : Written != sizeof *Mark                             ? STATUS_DISK_FULL
                                                                       : STATUS_SUCCESS;
        Filesys_Close(File);
    }
    AString_Free(&Path);
    return Status;
}

// The mark of the work file at Path: TRUE with a whole record whose texts
// end inside their slots; *Found tells whether there is a mark at all.
BOOLEAN ReadMark(PCWSTR WorkFilePath, PlvPendingMark* Mark, BOOLEAN* Found)
{
    *Found = FALSE;
    UString Path{};
    BOOLEAN Whole = FALSE;
    if (MarkPathOf(WorkFilePath, &Path)) {
        HANDLE File = Filesys_Open(Path.Buffer, FSOPEN_READ);
        if (File != NULL) {
            *Found = TRUE;
            ULONG Read = 0;
            LARGE_INTEGER Offset{};
            RtlZeroMemory(Mark, sizeof *Mark);
            Whole = Filesys_Read(File, &Offset, Mark, sizeof *Mark, &Read) && Read == sizeof *Mark &&
                    Mark->Size == sizeof *Mark &&
                    WStr_SlotLength(Mark->ObjectHandle, PLV_OPEN_HANDLE_CHARS) < PLV_OPEN_HANDLE_CHARS &&
                    WStr_SlotLength(Mark->ParentHandle, PLV_OPEN_HANDLE_CHARS) < PLV_OPEN_HANDLE_CHARS &&
                    WStr_SlotLength(Mark->Path, PLV_PENDING_PATH_CHARS) < PLV_PENDING_PATH_CHARS;
            Filesys_Close(File);
        }
    }
    AString_Free(&Path);
    return Whole;
}

// The first file of Folder whose mark another start wrote, or whose mark is
// no record, into WorkPath (empty on entry); FALSE when there is none.
BOOLEAN FindLeftMark(PlvDeviceState* State, PCUNICODE_STRING Folder, UString* WorkPath, PlvPendingMark* Mark,
                     BOOLEAN* Whole)
{
    HANDLE Handle = NULL;
    BOOLEAN Found = FALSE;
    auto* Buffer = (PUCHAR)Pool_Alloc(ListBuffer, PLV_TAG_MISC);
    if (Buffer == NULL ||
        !NT_SUCCESS(LocalStore_Open(Folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    FILE_DIRECTORY_FILE, &Handle)))
        goto Exit;
    for (BOOLEAN First = TRUE; !Found; First = FALSE) {
        IO_STATUS_BLOCK Iosb;
        NTSTATUS Status = ZwQueryDirectoryFile(Handle, NULL, NULL, NULL, &Iosb, Buffer, ListBuffer,
                                               FileBothDirectoryInformation, FALSE, NULL, First);
        if (!NT_SUCCESS(Status) || Status == STATUS_BUFFER_OVERFLOW)
            break;
        ULONG Offset = 0, Filled = (ULONG)Iosb.Information;
        while (!Found && Offset + offsetof(FILE_BOTH_DIR_INFORMATION, FileName) <= Filled) {
            auto* Entry = (const FILE_BOTH_DIR_INFORMATION*)(Buffer + Offset);
            ULONG Room = Filled - Offset - offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
            if (Entry->FileNameLength > Room || Entry->FileNameLength > MAXUSHORT)
                break;
            if ((Entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                UNICODE_STRING Name = {(USHORT)Entry->FileNameLength, (USHORT)Entry->FileNameLength,
                                       const_cast<PWCH>(Entry->FileName)};
                AString_Free(WorkPath);
                BOOLEAN Marked = FALSE;
                if (UString_AssignUniStr(WorkPath, Folder) && UString_Append(WorkPath, u"\\", 1) &&
                    UString_AppendUniStr(WorkPath, &Name)) {
                    *Whole = ReadMark(WorkPath->Buffer, Mark, &Marked);
                    Found = Marked && (!*Whole || Mark->DriverStart != State->StartTime);
                }
            }
            if (Entry->NextEntryOffset == 0)
                break;
            Offset += Entry->NextEntryOffset;
        }
    }
Exit:
    if (!Found)
        AString_Free(WorkPath);
    LocalStore_Close(Handle);
    Pool_Free(Buffer);
    return Found;
}

VOID RescueOne(PlvDeviceState* State, PlvMapSession* Session, PCWSTR WorkPath, PlvPendingMark* Mark)
{
    UNICODE_STRING Object, Parent, Path, Folder = {}, Name = {};
    RtlInitUnicodeString(&Object, Mark->ObjectHandle);
    RtlInitUnicodeString(&Parent, Mark->ParentHandle);
    RtlInitUnicodeString(&Path, Mark->Path);
    UniStr_GetParentPath(&Path, &Folder);
    UniStr_GetFileName(&Path, &Name);
    BOOLEAN Saved = NT_SUCCESS(PlvWorkFile_MoveToUserFolder(State, Session, &Session->ServerMap->SysuserId, &Parent,
                                                            NULL, &Name, WorkPath));
    // Content that could not be saved stays where it is, marked as this
    // start's, so that the search ends; the next start tries again.
    if (!Saved) {
        Mark->DriverStart = State->StartTime;
        WriteMark(WorkPath, Mark);
    }
    PlvWorkFile_PostRescue(State, Session, &Object, &Parent, &Folder, &Name, Saved);
}

}  // namespace

NTSTATUS PlvWorkFile_MarkPending(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    if (Open->WorkFilePath[0] == 0)
        return STATUS_SUCCESS;
    const PlvFcbExtension* FcbExt = RxContext->pFcb != NULL ? Fcb_GetExtension(RxContext->pFcb) : NULL;
    auto* Mark = (PlvPendingMark*)Pool_Alloc(sizeof(PlvPendingMark), PLV_TAG_MISC);
    if (Mark == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Mark, sizeof *Mark);
    Mark->Size = sizeof *Mark;
    Mark->DriverStart = State->StartTime;
    NTSTATUS Status = STATUS_NAME_TOO_LONG;
    UNICODE_STRING Object = {}, Parent = {};
    if (FcbExt != NULL) {
        RtlInitUnicodeString(&Object, FcbExt->ObjectHandle);
        RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    }
    if (CopySlot(Mark->ObjectHandle, PLV_OPEN_HANDLE_CHARS, &Object) &&
        CopySlot(Mark->ParentHandle, PLV_OPEN_HANDLE_CHARS, &Parent) &&
        CopySlot(Mark->Path, PLV_PENDING_PATH_CHARS, RxContext_GetRemainingName(RxContext)))
        Status = WriteMark(Open->WorkFilePath, Mark);
    Pool_Free(Mark);
    return Status;
}

BOOLEAN PlvWorkFile_IsPending(PCWSTR WorkFilePath)
{
    UString Path{};
    LONGLONG Size;
    BOOLEAN Marked = MarkPathOf(WorkFilePath, &Path) && Filesys_QueryFileSize(Path.Buffer, &Size);
    AString_Free(&Path);
    return Marked;
}

VOID PlvWorkFile_ClearPending(PCWSTR WorkFilePath)
{
    UString Path{};
    if (MarkPathOf(WorkFilePath, &Path))
        Filesys_DeleteFile(Path.Buffer);
    AString_Free(&Path);
}

VOID PlvWorkFile_RescueLeftPending(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot)
{
    PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    if (Session == NULL || Session->ServerMap == NULL || VNetRoot->pNetRoot->pSrvCall == NULL)
        return;
    UString Folder{}, WorkPath{};
    auto* Mark = (PlvPendingMark*)Pool_Alloc(sizeof(PlvPendingMark), PLV_TAG_MISC);
    BOOLEAN Whole = FALSE;
    if (Mark != NULL &&
        PlvGetLocalFileStoragePath(State, VNetRoot->pNetRoot->pSrvCall, &Session->User, Session->NetRootKind, NULL,
                                   &Folder)) {
        // Each rescue changes the folder: the listing starts again after it.
        while (FindLeftMark(State, &Folder, &WorkPath, Mark, &Whole)) {
            if (Whole)
                RescueOne(State, Session, WorkPath.Buffer, Mark);
            else
                PlvWorkFile_ClearPending(WorkPath.Buffer);
            AString_Free(&WorkPath);
        }
    }
    AString_Free(&Folder);
    Pool_Free(Mark);
}

VOID PlvWorkFile_PostRescue(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING ObjectHandle,
                            PCUNICODE_STRING ParentHandle, PCUNICODE_STRING Folder, PCUNICODE_STRING Name,
                            BOOLEAN Saved)
{
    // The event's bit for a work file that was saved into the temporary folder.
    constexpr ULONG ActivityRescueSaved = 0x2000000;
    BOOLEAN NewDocument = ObjectHandle->Length == 0;
    PCUNICODE_STRING Handle = NewDocument ? ParentHandle : ObjectHandle;
    ULONG Outcome = (NewDocument ? PLV_DEFERRED_DOCUMENT_FAILED : PLV_DEFERRED_VERSION_FAILED) |
                    (Saved ? ActivityRescueSaved : 0);
    ServerOpHooks_PostForCheckin(State, Session, Handle, Name, Folder, Handle, Outcome | PLV_DEFERRED_OUTCOME_EVENT,
                                 (ULONG)STATUS_REQUEST_ABORTED, 0, 0);
}
