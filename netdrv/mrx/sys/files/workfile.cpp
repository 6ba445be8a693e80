// Naming, creating, opening and deleting work files.
#include "workfile.h"

#include "workfilepriv.h"

#include "eventlog.h"
#include "fshelp.h"
#include "localpaths.h"
#include "mapsession.h"
#include "pathutil.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Only what a work file may carry: no EA access, no tree connection, no
// open by id, no backup intent, no reparse point.
constexpr ACCESS_MASK WorkAccessDropped = FILE_READ_EA | FILE_WRITE_EA;
// The bits left clear are 0x00206080: 0x80 tree connection, 0x2000 open by id, 0x4000 backup
// intent, 0x200000 reparse point.
constexpr ULONG WorkOptionsKept = 0xFFDF9F7F;
// Options of an overwrite that shares writing.
constexpr ULONG SharedOverwriteOptions = 0xFF4C8A6F;

// A name in which no file name is found is returned whole, sharing Name's buffer. A NULL Name or
// buffer gives a component of Length 0, which PlvWorkFile_OpenEx tests for.
UNICODE_STRING LastComponent(PCUNICODE_STRING Name)
{
    UNICODE_STRING Component = {0, 0, NULL};
    if (Name != NULL && Name->Buffer != NULL && !UniStr_GetFileName(Name, &Component))
        Component = *Name;
    return Component;
}

}  // namespace

// Creates one level, since ZwCreateFile makes just the last component of a path; the parent must
// exist already. A folder that is already there counts as success.
BOOLEAN WorkFile_MakeFolder(PCUNICODE_STRING Path)
{
    OBJECT_ATTRIBUTES Object;
    IO_STATUS_BLOCK Iosb;
    HANDLE Folder = NULL;
    // Zw calls from kernel mode skip access checks unless OBJ_FORCE_ACCESS_CHECK asks for them.
    // OBJ_KERNEL_HANDLE keeps the handle out of the calling process's handle table.
    InitializeObjectAttributes(&Object, const_cast<PUNICODE_STRING>(Path),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK, NULL, NULL);
    // FILE_DIRECTORY_FILE makes this fail when a plain file has the name. SYNCHRONIZE has to go
    // with the synchronous option.
    NTSTATUS Status = ZwCreateFile(&Folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, &Object, &Iosb, NULL,
                                   FILE_ATTRIBUTE_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_OPEN_IF, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (NT_SUCCESS(Status))
        ZwClose(Folder);
    return NT_SUCCESS(Status);
}

namespace {

// The map's folder and the WorkFiles folder that holds it.
BOOLEAN MakeMapFolder(const UString* Folder)
{
    UNICODE_STRING Parent;
    // The parent goes first because each call makes one level. A path without a usable parent goes
    // straight to the folder itself.
    if (UniStr_GetParentPath(Folder, &Parent) && Parent.Length != 0 && !WorkFile_MakeFolder(&Parent))
        return FALSE;
    return WorkFile_MakeFolder(Folder);
}

// A work file's name is "[ParentHandle]Name" in the map's folder. The
// whole path must fit the open's record, and the name the local disk's
// limit with room for the mark stream beside it: a name that does not fit
// keeps its first characters and its extension, with a hash of the whole
// name between them, so that each long name has a work file of its own and
// every routine that builds the path finds the same one.
constexpr ULONG LocalNameMaxBytes = 255 - (ARRAYSIZE(PLV_PENDING_STREAM) - 1);
// Counts the dot, so an extension may have up to 15 characters after it; a longer one is treated
// as part of the stem and may be cut.
constexpr ULONG LongNameExtensionChars = 16;
constexpr ULONG LongNameHashDigits = 16;

// UTF-8 bytes of the character at Text[At] and, in *Units, the UTF-16
// units it takes (2 for a surrogate pair).
ULONG Utf8BytesAt(const WCHAR* Text, ULONG Count, ULONG At, ULONG* Units)
{
    WCHAR C = Text[At];
    *Units = 1;
    if (C < 0x80)
        return 1;
    if (C < 0x800)
        return 2;
    // The pair is taken when its second half lies inside Count. A lone surrogate falls through and
    // is counted as 3 bytes, one unit.
    if (C >= 0xD800 && C <= 0xDBFF && At + 1 < Count && Text[At + 1] >= 0xDC00 && Text[At + 1] <= 0xDFFF) {
        *Units = 2;
        return 4;
    }
    return 3;
}

ULONG Utf8Bytes(const WCHAR* Text, ULONG Count)
{
    ULONG Bytes = 0, Units;
    // Steps by the units of each character, so a surrogate pair adds its 4 bytes once.
    for (ULONG At = 0; At < Count; At += Units)
        Bytes += Utf8BytesAt(Text, Count, At, &Units);
    return Bytes;
}

// FNV-1a over the upper-cased name: names that differ only in case are one
// file, as the case-insensitive opens of the work file take them.
ULONGLONG LongNameHash(const WCHAR* Text, ULONG Chars)
{
    ULONGLONG Hash = 0xCBF29CE484222325ULL;
    for (ULONG At = 0; At < Chars; At++) {
        WCHAR C = RtlUpcaseUnicodeChar(Text[At]);
        // Both bytes of each unit go in, low byte first, and the product wraps at 64 bits. The
        // result is part of names on disk: with another order or constant, the work files of long
        // names would no longer be found.
        Hash = (Hash ^ (C & 0xFF)) * 0x100000001B3ULL;
        Hash = (Hash ^ (C >> 8)) * 0x100000001B3ULL;
    }
    return Hash;
}

// Appends the name part of the work file's name to Path, which holds the
// folder (FolderChars long), a backslash and the bracketed parent handle.
BOOLEAN AppendLocalName(UString* Path, ULONG FolderChars, PCUNICODE_STRING Name)
{
    // One character is held back for the terminating NUL, in line with PlvWorkFile_OpenEx, which
    // refuses a path of PLV_OPEN_WORK_PATH_CHARS or more.
    const ULONG PathRoom = PLV_OPEN_WORK_PATH_CHARS - 1;
    const WCHAR* Text = Name->Buffer;
    ULONG Chars = Name->Length / sizeof(WCHAR);
    ULONG Used = Path->Length / sizeof(WCHAR);
    // The bracketed handle belongs to the same file name and uses up part of its limit; the + 1
    // steps over the backslash.
    ULONG HeadBytes = Utf8Bytes(Path->Buffer + FolderChars + 1, Used - FolderChars - 1);
    // The byte limit is 255 less the 11 characters of the stream name, 244. A name that fits both
    // limits is used unchanged.
    if (HeadBytes + Utf8Bytes(Text, Chars) <= LocalNameMaxBytes && Used + Chars <= PathRoom)
        return UString_AppendUniStr(Path, Name);
    // Dot ends up just past the last dot, or 0 without one. For "report.docx" Chars is 11 and Dot
    // 7, the extension with its dot takes 5 and Stem is 6. A name whose sole dot comes first, such
    // as ".profile", has no extension here and is all stem.
    ULONG Dot = Chars;
    while (Dot > 0 && Text[Dot - 1] != u'.')
        Dot--;
    ULONG Stem = Dot > 1 && Chars - Dot + 1 <= LongNameExtensionChars ? Dot - 1 : Chars;
    WCHAR Tail[1 + LongNameHashDigits];
    Tail[0] = u'~';
    ULONGLONG Hash = LongNameHash(Text, Chars);
    // Fills the digits from the right, lowest four bits first. Tail has no NUL and is appended by
    // its length.
    for (ULONG Digit = LongNameHashDigits; Digit > 0; Digit--, Hash >>= 4)
        Tail[Digit] = u"0123456789ABCDEF"[Hash & 0xF];
    ULONG FixedChars = ARRAYSIZE(Tail) + Chars - Stem;
    ULONG FixedBytes = HeadBytes + ARRAYSIZE(Tail) + Utf8Bytes(Text + Stem, Chars - Stem);
    // Not even the handle, hash and extension fit, so there is no name to give. This test also
    // keeps the unsigned subtractions below from wrapping.
    if (FixedBytes > LocalNameMaxBytes || Used + FixedChars > PathRoom)
        return FALSE;
    ULONG RoomBytes = LocalNameMaxBytes - FixedBytes, RoomChars = PathRoom - Used - FixedChars;
    ULONG Kept = 0, Units;
    // Keeps whole characters while both limits allow, so a surrogate pair is never split. With a
    // 34-byte handle part, a 295-letter ASCII stem and ".docx", the fixed part is 34 + 17 + 5 = 56
    // bytes, which leaves room for 188 letters and gives 244 in all, if the path has the room.
    while (Kept < Stem) {
        ULONG Bytes = Utf8BytesAt(Text, Stem, Kept, &Units);
        if (Bytes > RoomBytes || Units > RoomChars)
            break;
        RoomBytes -= Bytes;
        RoomChars -= Units;
        Kept += Units;
    }
    // A failed append leaves Path partly built; WorkFile_BuildPath then frees it.
    return UString_Append(Path, Text, (LONG)Kept) && UString_Append(Path, Tail, ARRAYSIZE(Tail)) &&
           UString_Append(Path, Text + Stem, (LONG)(Chars - Stem));
}

}  // namespace

NTSTATUS WorkFile_OpenPath(PCUNICODE_STRING Path, ACCESS_MASK Access, ULONG Disposition, ULONG Options, ULONG Share,
                           ULONG Attributes, PLARGE_INTEGER AllocationSize, PHANDLE File)
{
    OBJECT_ATTRIBUTES Object;
    IO_STATUS_BLOCK Iosb;
    *File = NULL;
    // Under the requesting user's token a new work file is his alone.
    InitializeObjectAttributes(&Object, const_cast<PUNICODE_STRING>(Path),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK, NULL, NULL);
    NTSTATUS Status = ZwCreateFile(File, Access, &Object, &Iosb, AllocationSize, Attributes, Share, Disposition,
                                   Options, NULL, 0);
    if (!NT_SUCCESS(Status))
        *File = NULL;
    return Status;
}

// The flag alone records that the handle is closed, as its value stays in place. Without the flag
// a second call would close a handle value that may by then belong to something else.
void WorkFile_CloseHandle(PlvFobxExtension* Open)
{
    if (Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE && !Open->WorkFileInvalid) {
        ZwClose(Open->WorkFileHandle);
        Open->WorkFileInvalid = 1;
    }
}

BOOLEAN PlvBuildWorkFilePath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING ParentHandle,
                             PCUNICODE_STRING Name, UString* Path)
{
    return WorkFile_BuildPath(State, VNetRoot, ParentHandle, Name, TRUE, Path);
}

// Path must be initialised on entry, because every failure frees it, even one before anything was
// assigned.
BOOLEAN WorkFile_BuildPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING ParentHandle,
                           PCUNICODE_STRING Name, BOOLEAN MakeFolders, UString* Path)
{
    BOOLEAN Done = FALSE;
    UString Folder;
    AString_Init(&Folder);
    UNICODE_STRING Component = LastComponent(Name);
    const PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    if (Session == NULL || Session->ServerMap == NULL)
        goto Exit;
    // Both become one file name inside the user's folder.
    if (!PlvLocalStore_IsSafeHandle(ParentHandle) || !PlvLocalStore_IsSafeName(&Component))
        goto Exit;
    if (!PlvGetLocalFileStoragePath(State, VNetRoot->pNetRoot->pSrvCall, &Session->User, PlvNetRoot_Home, NULL, &Folder))
        goto Exit;
    if (MakeFolders && !MakeMapFolder(&Folder)) {
        // The %S below needs a NUL-terminated string, which a counted ParentHandle need not be, so
        // a copy is printed.
        UString Shown;
        AString_Init(&Shown);
        if (UString_AssignUniStr(&Shown, ParentHandle))
            PLVSYSLOGPRINTF(u"FLDCREATE", STATUS_OBJECT_NAME_INVALID, 0, 0, 0, Session->ServerMap->Handle, 0,
                            "%S '%wZ'", Shown.Buffer, static_cast<PCUNICODE_STRING>(&Folder));
        AString_Free(&Shown);
    }
    // Builds Folder\[ParentHandle]Name; the first step that fails stops the rest.
    Done = UString_AssignUniStr(Path, &Folder) && UString_Append(Path, u"\\[", 2) &&
           UString_AppendUniStr(Path, ParentHandle) && UString_Append(Path, u"]", 1) &&
           AppendLocalName(Path, Folder.Length / sizeof(WCHAR), &Component);
    // Checks the finished path as a whole, after its parts were checked one by one above.
    Done = Done && PlvLocalStore_IsUnder(&Folder, Path);
Exit:
    if (!Done)
        AString_Free(Path);
    AString_Free(&Folder);
    return Done;
}

NTSTATUS PlvWorkFile_Create(PCUNICODE_STRING Path, PlvFobxExtension* Open, ACCESS_MASK DesiredAccess,
                            ULONG Disposition, ULONG CreateOptions, ULONG ShareAccess, ULONG FileAttributes,
                            PLARGE_INTEGER AllocationSize)
{
    AString Dump;
    AString_Init(&Dump);
    if (PlvDumpCreateParameters(Disposition, CreateOptions, DesiredAccess, ShareAccess, FileAttributes, &Dump))
        PlvLog_Printf(TRACE_WORK_FILE, 3, "PlvWorkFile_Create: %wZ\r\n%s", Path, Dump.Buffer);
    AString_Free(&Dump);
    // The old value is overwritten without being closed, so the open must hold no live handle on
    // entry.
    Open->WorkFileHandle = NULL;
    Open->WorkFileInvalid = 0;
    // READONLY with ARCHIVE (0x21) becomes NORMAL, while READONLY with HIDDEN (0x3) passes through
    // whole, read-only bit included.
    if (FileAttributes != 0 && FileAttributes != FILE_ATTRIBUTE_NORMAL &&
        (FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY)) == 0)
        FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // The driver reads the work file's times and size through the handle
    // (its freshness against the server's copy), which a writer's access
    // alone does not allow.
    DesiredAccess = (DesiredAccess & ~WorkAccessDropped) | FILE_READ_ATTRIBUTES;
    CreateOptions &= WorkOptionsKept;
    // The system refuses a synchronous open whose access lacks SYNCHRONIZE.
    if (CreateOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT))
        DesiredAccess |= SYNCHRONIZE;
    HANDLE File = NULL;
    NTSTATUS Status = WorkFile_OpenPath(Path, DesiredAccess, Disposition, CreateOptions, ShareAccess, FileAttributes,
                                        AllocationSize, &File);
    if (NT_SUCCESS(Status))
        Open->WorkFileHandle = File;
    return Status;
}

NTSTATUS PlvWorkFile_OpenEx(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PlvFobxExtension* Open,
                            ACCESS_MASK DesiredAccess, ULONG Disposition, ULONG CreateOptions, ULONG ShareAccess,
                            ULONG FileAttributes, PLARGE_INTEGER AllocationSize)
{
    // ZwCreateFile may be called at PASSIVE_LEVEL alone.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return STATUS_INVALID_DEVICE_STATE;
    UNICODE_STRING Component = LastComponent(Name);
    if (Component.Length == 0)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    UString Path;
    AString_Init(&Path);
    const PlvFcbExtension* FcbExt = SrvOpen != NULL ? Fcb_GetExtension(SrvOpen->pFcb) : NULL;
    UNICODE_STRING Parent;
    if (FcbExt == NULL)
        goto Exit;
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    if (!PlvBuildWorkFilePath(State, SrvOpen->pVNetRoot, &Parent, &Component, &Path) ||
        Path.Length / sizeof(WCHAR) >= PLV_OPEN_WORK_PATH_CHARS)
        goto Exit;
    // Zeroing first leaves the copied path NUL-terminated; PlvWorkFile_Delete later passes it on
    // as a plain string.
    RtlZeroMemory(Open->WorkFilePath, sizeof Open->WorkFilePath);
    RtlCopyMemory(Open->WorkFilePath, Path.Buffer, Path.Length);
    Status = PlvWorkFile_Create(&Path, Open, DesiredAccess, Disposition, CreateOptions, ShareAccess, FileAttributes,
                                AllocationSize);
    if (Status == STATUS_ACCESS_DENIED) {
        // A read-only work file refuses the overwrite: clear the attribute
        // and try once more.
        HANDLE File = NULL;
        // Asks for attribute access alone, which a read-only file still grants. If this open or
        // the clearing fails, the caller gets the first STATUS_ACCESS_DENIED.
        if (NT_SUCCESS(WorkFile_OpenPath(&Path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                                         FILE_SYNCHRONOUS_IO_NONALERT, ShareAccess, 0, NULL, &File))) {
            BOOLEAN Cleared = Filesys_SetAttributes(File, FILE_ATTRIBUTE_READONLY, 0);
            ZwClose(File);
            if (Cleared)
                Status = PlvWorkFile_Create(&Path, Open, DesiredAccess, Disposition, CreateOptions, ShareAccess,
                                            FileAttributes, AllocationSize);
        }
    }
    // PlvWorkFile_Delete takes an empty path to mean that there is no work file. A path left here
    // would let it delete a file this open never got.
    if (!NT_SUCCESS(Status))
        RtlZeroMemory(Open->WorkFilePath, sizeof Open->WorkFilePath);
Exit:
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvWorkFile_Open(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PlvFobxExtension* Open,
                          const NT_CREATE_PARAMETERS* Params)
{
    ULONG Options = FILE_SYNCHRONOUS_IO_NONALERT, Share = 0, Attributes = 0;
    if (Params != NULL && (Params->ShareAccess & FILE_SHARE_WRITE)) {
        // The mask drops FILE_SYNCHRONOUS_IO_ALERT (0x10), which may not be combined with the
        // NONALERT option already set, and FILE_DELETE_ON_CLOSE (0x1000).
        Options |= Params->CreateOptions & SharedOverwriteOptions;
        Share = Params->ShareAccess;
    }
    // A value of all ones would pass the mask as both HIDDEN and TEMPORARY, so it is left out and
    // Attributes stays 0.
    if (Params != NULL && Params->FileAttributes != (ULONG)-1)
        Attributes = Params->FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
    return PlvWorkFile_OpenEx(State, SrvOpen, Name, Open, GENERIC_READ | GENERIC_WRITE, FILE_OVERWRITE_IF, Options, Share,
                              Attributes, NULL);
}

NTSTATUS PlvWorkFile_OpenOrCreate(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name,
                                  const NT_CREATE_PARAMETERS* Params, PlvFobxExtension* Open)
{
    // With the "if" forms narrowed, a missing work file comes back as a failure instead of being
    // created empty. Params must not be NULL here, unlike in PlvWorkFile_Open.
    ULONG Disposition = Params->Disposition;
    if (Disposition == FILE_OPEN_IF)
        Disposition = FILE_OPEN;
    else if (Disposition == FILE_OVERWRITE_IF)
        Disposition = FILE_OVERWRITE;
    NTSTATUS Status = PlvWorkFile_OpenEx(State, SrvOpen, Name, Open, Params->DesiredAccess, Disposition,
                                         Params->CreateOptions | FILE_SYNCHRONOUS_IO_NONALERT, Params->ShareAccess,
                                         Params->FileAttributes, NULL);
    // Tests the disposition as requested, before narrowing. These three give up the old content
    // anyway, so deleting it loses nothing the request wanted kept; a refused plain open keeps its
    // file and its status.
    if (Status == STATUS_ACCESS_DENIED &&
        (Params->Disposition == FILE_SUPERSEDE || Params->Disposition == FILE_OVERWRITE ||
         Params->Disposition == FILE_OVERWRITE_IF)) {
        // The result is not looked at: the open that follows decides the status.
        PlvWorkFile_DeleteByName(State, SrvOpen, Name);
        Status = PlvWorkFile_Open(State, SrvOpen, Name, Open, Params);
    }
    return Status;
}

NTSTATUS PlvWorkFile_OpenForAttributes(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING NewName,
                                       PlvFobxExtension* Open)
{
    // An existing work file of that name is emptied by FILE_OVERWRITE_IF.
    return PlvWorkFile_OpenEx(State, SrvOpen, NewName, Open, GENERIC_READ | GENERIC_WRITE, FILE_OVERWRITE_IF,
                              FILE_SYNCHRONOUS_IO_NONALERT, 0, 0, NULL);
}

NTSTATUS PlvWorkFile_DeleteByName(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name)
{
    const PlvFcbExtension* FcbExt = SrvOpen != NULL ? Fcb_GetExtension(SrvOpen->pFcb) : NULL;
    if (FcbExt == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    UString Path;
    AString_Init(&Path);
    UNICODE_STRING Parent;
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    // Name may be a full path, as the path builder takes its last component. No open's handle or
    // WorkFilePath is touched here.
    NTSTATUS Status = PlvBuildWorkFilePath(State, SrvOpen->pVNetRoot, &Parent, Name, &Path)
                          ? Filesys_DeleteFile(Path.Buffer)
                          : STATUS_OBJECT_NAME_NOT_FOUND;
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvWorkFile_Delete(PlvFobxExtension* Open, BOOLEAN Delete)
{
    if (Open->WorkFilePath[0] == 0)
        return STATUS_SUCCESS;
    // The close comes before the deletion, so that this open's own handle does not stand in its
    // way.
    WorkFile_CloseHandle(Open);
    // Set here as well because WorkFile_CloseHandle leaves the flag alone when there was no handle
    // to close.
    Open->WorkFileInvalid = 1;
    return Delete ? Filesys_DeleteFile(Open->WorkFilePath) : STATUS_SUCCESS;
}
