// Listing a local folder into directory entries. Names by the net root's kind:
//   kinds 1, 2  work files "[" folder handle "]" name: ParentHandles the
//               bracket text, LongName the name (the whole name without a
//               ']', or with AdminOptions 0x100000 when the bracket text is
//               no folder handle of the class list); folders keep their name
//   kind 3      the file name; every file is read-only
//   kind 4      top level: the bracketed offline name parsed (else whole);
//               inside an offline folder: LongName the listed folder's path,
//               "\" and the name, ParentHandles the folder's handle
// Folders whose name begins with '.' are skipped, as are records that end
// with no name. The vector grows with the folder: nothing caps a listing
// but the number of batches read.
#include "localstore.h"

#include "buffers.h"
#include "classlist.h"
#include "direntlist.h"
#include "eventlog.h"
#include "localpaths.h"
#include "entryrecord.h"
#include "localstorepriv.h"
#include "mapsession.h"
#include "objhandle.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

constexpr ULONG AdminBracketFolderHandlesOnly = 0x100000;
// Event category of a share without a local folder.
constexpr ULONG EventCategoryLocalFolder = 2;

struct ListContext {
    PlvDeviceState* State;
    const PlvMapSession* Session;
    ULONG Kind;
    BOOLEAN TopLevel;            // kind 4 at the share's top level
    UNICODE_STRING FolderPath;   // the listed folder's share path without leading backslash
    WCHAR FolderHandle[PLV_LOCAL_FOLDER_HANDLE_CHARS];
    PtrVector* Entries;
};

UNICODE_STRING View(const WCHAR* Text, ULONG Chars)
{
    UNICODE_STRING V;
    V.Buffer = const_cast<PWCH>(Text);
    V.Length = V.MaximumLength = (USHORT)(Chars * sizeof(WCHAR));
    return V;
}

// The bracket text names a folder class of the session's server.
BOOLEAN IsFolderHandle(const ListContext* Context, PCUNICODE_STRING Bracket)
{
    WCHAR Text[PLV_LOCAL_FOLDER_HANDLE_CHARS];
    if (Bracket->Length >= sizeof Text)
        return FALSE;
    RtlCopyMemory(Text, Bracket->Buffer, Bracket->Length);
    Text[Bracket->Length / sizeof(WCHAR)] = 0;
    return ClassList_IsFolderName(Context->State, Text, Context->Session);
}

// The texts of one record's entry by the kind's rules; FALSE to skip it.
// Long may be built into Built.
BOOLEAN NamesOf(ListContext* Context, const FILE_BOTH_DIR_INFORMATION* Record, PCUNICODE_STRING Name,
                PUNICODE_STRING Handle, PUNICODE_STRING Parents, PUNICODE_STRING Long, UString* Built)
{
    BOOLEAN Folder = (Record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    RtlZeroMemory(Handle, sizeof *Handle);
    RtlZeroMemory(Parents, sizeof *Parents);
    *Long = *Name;
    if (Name->Length == 0 || (Folder && Name->Buffer[0] == '.'))
        return FALSE;
    switch (Context->Kind) {
    case PlvNetRoot_Home:
    case PlvNetRoot_FolderMap: {
        ULONG Count = Name->Length / sizeof(WCHAR), Close = Count;
        while (Close > 0 && Name->Buffer[Close - 1] != ']')
            Close--;
        if (Folder || Close == 0 || Name->Buffer[0] != '[')
            break;
        UNICODE_STRING Bracket = View(Name->Buffer + 1, Close - 2);
        if ((PlvAdminOptions & AdminBracketFolderHandlesOnly) && !IsFolderHandle(Context, &Bracket))
            break;
        *Parents = Bracket;
        *Long = View(Name->Buffer + Close, Count - Close);
        break;
    }
    case PlvNetRoot_OfflineFiles:
        if (Context->TopLevel) {
            PlvBracketName Parts;
            PlvLocalStore_ParseBracketName(Name, &Parts);
            *Handle = Parts.ObjectHandle;
            *Parents = Parts.ParentHandle;
            *Long = Parts.Name;
        } else {
            UNICODE_STRING Kept = View(Context->FolderHandle, WStr_SlotLength(Context->FolderHandle, ARRAYSIZE(Context->FolderHandle)));
            *Parents = Kept;
            if (Context->FolderPath.Length != 0) {
                if (!UString_AppendUniStr(Built, &Context->FolderPath) || !UString_Append(Built, u"\\", 1) ||
                    !UString_AppendUniStr(Built, Name))
                    return FALSE;
                *Long = *Built;
            }
        }
        break;
    default:
        break;
    }
    return Long->Length != 0;
}

// Adds the entry of one listed record.
NTSTATUS AddRecord(ListContext* Context, const FILE_BOTH_DIR_INFORMATION* Record, ULONG Room)
{
    UNICODE_STRING Name, Short, Handle, Parents, Long;
    LocalStore_RecordNames(Record, Room, &Name, &Short);
    UString Built;
    AString_Init(&Built);
    NTSTATUS Status = STATUS_SUCCESS;
    PlvDirEntry* Entry = NULL;
    if (NamesOf(Context, Record, &Name, &Handle, &Parents, &Long, &Built)) {
        Status = PlvLocalStore_NewEntry(&Handle, &Parents, &Long, &Short, &Entry);
        if (NT_SUCCESS(Status)) {
            ULONG Attributes = Record->FileAttributes;
            if (Context->Kind == PlvNetRoot_SubmissionBoxes)
                Attributes = (Attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
            LocalStore_FillEntry(Entry, &Record->CreationTime, Attributes, Record->EndOfFile.QuadPart);
            if (PtrVector_Add(Context->Entries, Entry, NULL) != S_OK) {
                Pool_Free(Entry);
                Status = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    AString_Free(&Built);
    return Status;
}

// The folder to list and, inside an offline folder, its handle.
NTSTATUS FindFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, ListContext* Context, PCUNICODE_STRING FolderPath,
                    LONG Depth, UString* Local)
{
    if (Depth < 0) {
        PMRX_NET_ROOT NetRoot = RxContext->pFcb->pNetRoot;
        UNICODE_STRING Empty = {0, 0, NULL};
        PCUNICODE_STRING Sub = FolderPath != NULL && FolderPath->Length != 0 ? FolderPath : &Empty;
        if ((Sub->Length == 0 || PlvLocalStore_IsSafeSubPath(Sub)) &&
            PlvGetLocalFileStoragePath(State, NetRoot->pSrvCall, &Context->Session->User, Context->Kind, Sub, Local))
            return STATUS_SUCCESS;
        ULONG Kind = Context->Kind;
        SysLog_WriteEntry(EventCategoryLocalFolder, STATUS_BAD_NETWORK_PATH, 0, STATUS_INVALID_PARAMETER, 0, 0, 0, 0, &Kind,
                          sizeof Kind, NetRoot->pNetRootName);
        return STATUS_INVALID_PARAMETER;
    }
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    // Only an offline share has bracketed top-level folders to look in.
    if (Context->Kind == PlvNetRoot_OfflineFiles)
        Status = PlvLocalStore_BuildEntry(State, RxContext, FolderPath, Depth, FALSE, &Entry, Local);
    if (!NT_SUCCESS(Status))
        Status = PlvLocalStore_GetEntry(State, RxContext, FolderPath, Depth, &Entry, Local);
    if (NT_SUCCESS(Status) && Entry != NULL) {
        UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        if (Handle.Length < sizeof Context->FolderHandle)
            RtlCopyMemory(Context->FolderHandle, Handle.Buffer, Handle.Length);
        else
            Status = STATUS_OBJECT_NAME_INVALID;
    }
    Pool_Free(Entry);
    return Status;
}

}  // namespace

void LocalStore_RecordNames(const FILE_BOTH_DIR_INFORMATION* Record, ULONG Room, PUNICODE_STRING Name,
                            PUNICODE_STRING ShortName)
{
    constexpr ULONG NameOffset = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    ULONG NameBytes = Record->FileNameLength;
    if (Room < NameOffset || NameBytes > Room - NameOffset)
        NameBytes = Room < NameOffset ? 0 : (Room - NameOffset) & ~1u;
    if (NameBytes > MAXUSHORT - 1)
        NameBytes = (MAXUSHORT - 1) & ~1u;
    *Name = View(Record->FileName, NameBytes / sizeof(WCHAR));
    ULONG ShortBytes = (UCHAR)Record->ShortNameLength;
    if (ShortBytes > sizeof Record->ShortName)
        ShortBytes = sizeof Record->ShortName;
    *ShortName = View(Record->ShortName, ShortBytes / sizeof(WCHAR));
}

NTSTATUS PlvLocalStore_ListFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING FolderPath,
                                  LONG Depth, PCUNICODE_STRING Pattern, BOOLEAN Prune, PtrVector** Entries)
{
    *Entries = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    HANDLE Folder = NULL;
    IO_STATUS_BLOCK Iosb;
    PUCHAR Buffer = NULL;
    ULONG Calls = 0;
    UString Local;
    AString_Init(&Local);
    ListContext Context;
    RtlZeroMemory(&Context, sizeof Context);
    const PlvMapSession* Session = RxContext != NULL && RxContext->pFcb != NULL ? RxContext_GetMapSession(RxContext) : NULL;
    if (Session == NULL || RxContext->pFcb->pNetRoot->pSrvCall == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    Context.State = State;
    Context.Session = Session;
    Context.Kind = Session->NetRootKind;
    Context.TopLevel = Depth < 0;
    if (FolderPath != NULL && FolderPath->Buffer != NULL) {
        Context.FolderPath = *FolderPath;
        if (Context.FolderPath.Length != 0 && Context.FolderPath.Buffer[0] == '\\') {
            Context.FolderPath.Buffer++;
            Context.FolderPath.Length -= sizeof(WCHAR);
        }
    }
    Status = FindFolder(State, RxContext, &Context, FolderPath, Depth, &Local);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Shared: a listed folder is itself open on the drive (the listing's own
    // open holds it with list access), and the listing only reads.
    Status = LocalStore_Open(&Local, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_DIRECTORY_FILE, &Folder);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (Prune)
        PlvDirentList_PruneLocalFolder(State, RxContext);
    Context.Entries = PtrVector_New();
    Buffer = (PUCHAR)Pool_Alloc(PLV_LOCAL_LIST_BUFFER, PLV_TAG_MISC);
    if (Context.Entries == NULL || Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    for (Calls = 0; Calls < PLV_LOCAL_LIST_MAX_CALLS; Calls++) {
        BOOLEAN First = Calls == 0;
        Status = ZwQueryDirectoryFile(Folder, NULL, NULL, NULL, &Iosb, Buffer, PLV_LOCAL_LIST_BUFFER,
                                      FileBothDirectoryInformation, FALSE,
                                      First ? const_cast<PUNICODE_STRING>(Pattern) : NULL, First);
        if (Status == STATUS_PENDING || Status == STATUS_NO_MORE_FILES) {
            Status = STATUS_SUCCESS;
            break;
        }
        if (!NT_SUCCESS(Status) || Status == STATUS_BUFFER_OVERFLOW)
            break;
        // Each record must lie inside what the call filled.
        ULONG Offset = 0, Filled = (ULONG)Iosb.Information;
        while (NT_SUCCESS(Status) && Offset + offsetof(FILE_BOTH_DIR_INFORMATION, FileName) <= Filled) {
            auto* Record = (const FILE_BOTH_DIR_INFORMATION*)(Buffer + Offset);
            Status = AddRecord(&Context, Record, Filled - Offset);
            if (Record->NextEntryOffset == 0)
                break;
            Offset += Record->NextEntryOffset;
        }
        if (!NT_SUCCESS(Status))
            break;
    }
    if (Calls == PLV_LOCAL_LIST_MAX_CALLS) {
        UNICODE_STRING Shown = Local;
        SysLog_WriteEntry(0, PLVMSG_ENUMERATION_CAPACITY_EXCEEDED, Calls, Status, 0, 0, 0, 0, NULL,
                          0, &Shown);
    }
Exit:
    if (NT_SUCCESS(Status) && Status != STATUS_BUFFER_OVERFLOW) {
        *Entries = Context.Entries;
    } else {
        PtrVector_Delete(&Context.Entries);
    }
    LocalStore_Close(Folder);
    Pool_Free(Buffer);
    AString_Free(&Local);
    return Status;
}
