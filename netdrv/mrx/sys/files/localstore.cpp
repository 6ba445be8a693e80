// Finding local files of the store and building their entries.
#include "localstore.h"

#include "localpaths.h"
#include "entryrecord.h"
#include "localstorepriv.h"
#include "mapsession.h"
#include "packedstring.h"
#include "pathutil.h"
#include "pool.h"
#include "textutil.h"

namespace {

// A NULL pointer, a string without buffer and one of zero length all count as absent.
BOOLEAN IsGiven(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL && Text->Length != 0; }

// The share path without its leading backslash.
UNICODE_STRING WithoutLeadingBackslash(PCUNICODE_STRING Path)
{
    // The result is a view of the caller's buffer, valid as long as that is, and nothing is to be
    // freed. One backslash goes at most: \Docs\a.txt becomes Docs\a.txt.
    UNICODE_STRING View = *Path;
    if (View.Length != 0 && View.Buffer[0] == '\\') {
        View.Buffer++;
        View.Length -= sizeof(WCHAR);
        View.MaximumLength = View.Length;
    }
    return View;
}

// Also a view of Path. Where no file name can be split off, the whole text serves as the name.
UNICODE_STRING LastComponent(PCUNICODE_STRING Path)
{
    UNICODE_STRING Name = {0, 0, NULL};
    if (!UniStr_GetFileName(Path, &Name))
        Name = *Path;
    return Name;
}

// LongName of a plain or below-offline entry: the last component at depth
// 0, else the share path without its leading backslash.
UNICODE_STRING PlainLongName(PCUNICODE_STRING Path, LONG Depth)
{
    return Depth <= 0 ? LastComponent(Path) : WithoutLeadingBackslash(Path);
}

// Standard may be NULL when the caller needs only times and attributes. The handle lives only for
// the queries, and a failed open still reaches LocalStore_Close, which ignores NULL.
NTSTATUS QueryLocal(PCUNICODE_STRING LocalPath, ULONG Share, FILE_BASIC_INFORMATION* Basic,
                    FILE_STANDARD_INFORMATION* Standard)
{
    HANDLE File = NULL;
    IO_STATUS_BLOCK Iosb;
    NTSTATUS Status = LocalStore_Open(LocalPath, FILE_READ_ATTRIBUTES, Share, 0, &File);
    if (NT_SUCCESS(Status))
        Status = ZwQueryInformationFile(File, &Iosb, Basic, sizeof *Basic, FileBasicInformation);
    if (NT_SUCCESS(Status) && Standard != NULL)
        Status = ZwQueryInformationFile(File, &Iosb, Standard, sizeof *Standard, FileStandardInformation);
    LocalStore_Close(File);
    return Status;
}

// A local file's entry with the given strings and the file's information.
NTSTATUS EntryOfFile(PCUNICODE_STRING LocalPath, ULONG Share, PCUNICODE_STRING Handle, PCUNICODE_STRING Parents,
                     PCUNICODE_STRING LongName, PlvDirEntry** Entry)
{
    *Entry = NULL;
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    // The file is asked before anything is allocated, so a missing file leaves *Entry NULL and
    // nothing to free.
    NTSTATUS Status = QueryLocal(LocalPath, Share, &Basic, &Standard);
    if (NT_SUCCESS(Status))
        Status = PlvLocalStore_NewEntry(Handle, Parents, LongName, NULL, Entry);
    // CreationTime is passed as the start of four consecutive times, the order in which
    // FILE_BASIC_INFORMATION begins.
    if (NT_SUCCESS(Status))
        LocalStore_FillEntry(*Entry, &Basic.CreationTime, Basic.FileAttributes, Standard.EndOfFile.QuadPart);
    return Status;
}

// The three results are borrowed from the request's V_NET_ROOT and its session: the caller frees
// none of them and must not keep them beyond the request. They are set only on success.
NTSTATUS RequestSrvCall(PRX_CONTEXT RxContext, PMRX_SRV_CALL* SrvCall, ULONG* Kind, const SysuserId** User)
{
    PMRX_V_NET_ROOT VNetRoot = RxContext != NULL && RxContext->pFcb != NULL ? RxContext_GetVNetRoot(RxContext) : NULL;
    const PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    if (Session == NULL || VNetRoot->pNetRoot->pSrvCall == NULL)
        return STATUS_OBJECT_NAME_INVALID;
    *SrvCall = VNetRoot->pNetRoot->pSrvCall;
    *Kind = Session->NetRootKind;
    *User = &Session->User;
    return STATUS_SUCCESS;
}

// The request's storage folder with the share path as sub-path.
NTSTATUS StoragePathOf(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING SubPath, UString* LocalPath)
{
    PMRX_SRV_CALL SrvCall;
    ULONG Kind;
    const SysuserId* User;
    NTSTATUS Status = RequestSrvCall(RxContext, &SrvCall, &Kind, &User);
    if (!NT_SUCCESS(Status))
        return Status;
    // The share path becomes part of a local path, so it is checked before it is joined to the
    // storage folder. An absent sub-path skips the check and is passed on as it is.
    if (IsGiven(SubPath) && !PlvLocalStore_IsSafeSubPath(SubPath))
        return STATUS_OBJECT_NAME_INVALID;
    return PlvGetLocalFileStoragePath(State, SrvCall, User, Kind, SubPath, LocalPath) ? STATUS_SUCCESS
                                                                                : STATUS_INVALID_PARAMETER;
}

}  // namespace

// Opens what exists and creates nothing (FILE_OPEN). SYNCHRONIZE is added to the caller's access
// because FILE_SYNCHRONOUS_IO_NONALERT demands it; with both, the queries on the handle are
// complete when they return. OBJ_KERNEL_HANDLE keeps the handle out of the calling process's
// reach. On success the caller owns the handle and gives it to LocalStore_Close.
NTSTATUS LocalStore_Open(PCUNICODE_STRING LocalPath, ACCESS_MASK Access, ULONG Share, ULONG Options, PHANDLE File)
{
    OBJECT_ATTRIBUTES Object;
    IO_STATUS_BLOCK Iosb;
    *File = NULL;
    InitializeObjectAttributes(&Object, const_cast<PUNICODE_STRING>(LocalPath),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    return ZwCreateFile(File, SYNCHRONIZE | Access, &Object, &Iosb, NULL, 0, Share, FILE_OPEN,
                        FILE_SYNCHRONOUS_IO_NONALERT | Options, NULL, 0);
}

void LocalStore_Close(HANDLE File)
{
    if (File != NULL)
        ZwClose(File);
}

// Times must point to four values in the order creation, last access, last write, change.
// FILE_BASIC_INFORMATION and FILE_BOTH_DIR_INFORMATION both hold them in that order without a gap,
// so callers pass the address of CreationTime. The strings and Size of the entry, set by
// PlvLocalStore_NewEntry, are not touched.
void LocalStore_FillEntry(PlvDirEntry* Entry, const LARGE_INTEGER* Times, ULONG Attributes, LONGLONG EndOfFile)
{
    RtlTimeToTimeFields(const_cast<PLARGE_INTEGER>(&Times[0]), &Entry->CreationTime);
    RtlTimeToTimeFields(const_cast<PLARGE_INTEGER>(&Times[1]), &Entry->LastAccessTime);
    RtlTimeToTimeFields(const_cast<PLARGE_INTEGER>(&Times[2]), &Entry->LastWriteTime);
    RtlTimeToTimeFields(const_cast<PLARGE_INTEGER>(&Times[3]), &Entry->ChangeTime);
    Entry->Attributes = Attributes;
    Entry->EndOfFile = EndOfFile;
    Entry->AllocationSize = PlvDirEntry_AllocationFor(EndOfFile);
}

// Splits a local name of the form [handle@parent]name, as PlvLocalStore_BuildOfflineName makes it.
// The parts are views of FileName's buffer and end with it. On FALSE both handles are empty and
// Name is the whole file name, so a caller can still use it as a plain name.
BOOLEAN PlvLocalStore_ParseBracketName(PCUNICODE_STRING FileName, PlvBracketName* Parts)
{
    RtlZeroMemory(Parts, sizeof *Parts);
    Parts->Name = *FileName;
    ULONG Count = FileName->Buffer != NULL ? FileName->Length / sizeof(WCHAR) : 0;
    if (Count < PLV_OFFLINE_BRACKET_MIN_CHARS || FileName->Buffer[0] != '[')
        return FALSE;
    // Searches from the end, and Close stops one past the last ']'. Zero then means that there is
    // none, and Count that the bracket ends the text and no name follows; both are refused below.
    ULONG Close = Count;
    while (Close > 0 && FileName->Buffer[Close - 1] != ']')
        Close--;
    if (Close == 0 || Close == Count)
        return FALSE;
    Close--;  // index of the last ']'
    // The first '@' inside the brackets parts the two handles. One that stands behind the ']'
    // belongs to the name and does not count, hence the limit at Close.
    ULONG At = 1;
    while (At < Close && FileName->Buffer[At] != '@')
        At++;
    if (At == Close)
        return FALSE;
    // By index, [H1@P2]a.txt has Count 12, At 3 and Close 6: the handle is 3 - 1 = 2 characters
    // from index 1, the parent 6 - 3 - 1 = 2 from index 4, and the name 12 - 6 - 1 = 5 from index
    // 7.
    UNICODE_STRING Handle, Parent, Name;
    Handle.Buffer = FileName->Buffer + 1;
    Handle.Length = Handle.MaximumLength = (USHORT)((At - 1) * sizeof(WCHAR));
    Parent.Buffer = FileName->Buffer + At + 1;
    Parent.Length = Parent.MaximumLength = (USHORT)((Close - At - 1) * sizeof(WCHAR));
    Name.Buffer = FileName->Buffer + Close + 1;
    Name.Length = Name.MaximumLength = (USHORT)((Count - Close - 1) * sizeof(WCHAR));
    // The handles become entry fields and, later, file names of their own.
    if (!PlvLocalStore_IsSafeHandle(&Handle) || !PlvLocalStore_IsSafeHandle(&Parent))
        return FALSE;
    Parts->ObjectHandle = Handle;
    Parts->ParentHandle = Parent;
    Parts->Name = Name;
    return TRUE;
}

// Makes one pool block that holds the entry and copies of its texts, so the sources may go away
// afterwards. The caller owns it and releases it with Pool_Free. Any text may be NULL or empty and
// is then stored as an empty string. Times, attributes and file sizes are not set here;
// LocalStore_FillEntry does that.
NTSTATUS PlvLocalStore_NewEntry(PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                                PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PlvDirEntry** Entry)
{
    *Entry = NULL;
    UNICODE_STRING Empty = {0, 0, NULL};
    // The order must match Slots below, as the two arrays are walked with one index. The last
    // text, the title, is empty for local files.
    PCUNICODE_STRING Texts[] = {IsGiven(ObjectHandle) ? ObjectHandle : &Empty, IsGiven(LongName) ? LongName : &Empty,
                                IsGiven(ParentHandles) ? ParentHandles : &Empty, IsGiven(ShortName) ? ShortName : &Empty,
                                &Empty};
    // The short name is left out of the sum and is therefore held to PLV_SHORT_NAME_MAX_BYTES
    // instead.
    ULONG Counted = (ULONG)Texts[0]->Length + Texts[1]->Length + Texts[2]->Length;
    ULONG Size = PLV_DIR_ENTRY_FOUR_STRING_SIZE + Counted;
    // The lengths are bytes, so the room behind the head is halved before it is compared: it may
    // span at most 65535 characters. Three long strings together can exceed this although each
    // fits a UNICODE_STRING.
    if (Texts[3]->Length > PLV_SHORT_NAME_MAX_BYTES || (Size - PLV_DIR_ENTRY_HEAD) / sizeof(WCHAR) > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    auto* New = (PlvDirEntry*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    New->Size = Size;
    PackedString* Slots[] = {&New->ObjectHandle, &New->LongName, &New->ParentHandles, &New->ShortName, &New->Title};
    // The one cursor runs through all the calls, so that each string is put behind the one before
    // it.
    ULONG Cursor = 0;
    for (ULONG I = 0; I < ARRAYSIZE(Slots); I++)
        PackedString_PutUniStr(Texts[I], Slots[I], PlvDirEntry_TextArea(New), &Cursor);
    *Entry = New;
    return STATUS_SUCCESS;
}

BOOLEAN PlvLocalStore_BuildOfflineName(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User,
                                       PCUNICODE_STRING NameSource,
                                       PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandle, UString* Path)
{
    if (NameSource == NULL || !PlvLocalStore_IsSafeHandle(ObjectHandle) || !PlvLocalStore_IsSafeHandle(ParentHandle))
        return FALSE;
    UNICODE_STRING Name = LastComponent(NameSource);
    UString Bracketed;
    AString_Init(&Bracketed);
    // The chain stops at the first append that fails, so a name cut short by lack of memory never
    // becomes a path. The finished name is checked as a whole too, since NameSource has not been
    // checked before.
    BOOLEAN Done = UString_Append(&Bracketed, u"[", 1) && UString_AppendUniStr(&Bracketed, ObjectHandle) &&
                   UString_Append(&Bracketed, u"@", 1) && UString_AppendUniStr(&Bracketed, ParentHandle) &&
                   UString_Append(&Bracketed, u"]", 1) && UString_AppendUniStr(&Bracketed, &Name) &&
                   PlvLocalStore_IsSafeName(&Bracketed) &&
                   PlvGetLocalFileStoragePath(State, SrvCall, User, PlvNetRoot_OfflineFiles, &Bracketed, Path);
    AString_Free(&Bracketed);
    return Done;
}

// Finds the bracketed file or folder of an offline item when only its plain name is known. Entry
// may be NULL if just the path is wanted. LocalPath must be initialised; its old text is replaced
// on success and freed on failure. With TolerateMissing a missing item is a success whose *Entry
// is NULL, so callers must test the entry as well as the status.
NTSTATUS PlvLocalStore_FindOfflineItem(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                       BOOLEAN TolerateMissing, PlvDirEntry** Entry, UString* LocalPath)
{
    if (Entry != NULL)
        *Entry = NULL;
    // Not found is the answer unless something below replaces it: a storage folder that cannot be
    // opened, a search without a match and a match that is no bracketed name all end as a missing
    // item.
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    HANDLE Folder = NULL;
    IO_STATUS_BLOCK Iosb;
    PUCHAR Buffer = NULL;
    // Both strings are initialised before the first goto, as Exit frees them on every path.
    UString Root, Pattern;
    AString_Init(&Root);
    AString_Init(&Pattern);
    PMRX_SRV_CALL SrvCall;
    ULONG Kind;
    UNICODE_STRING Wanted = Name != NULL ? LastComponent(Name) : UNICODE_STRING{0, 0, NULL};
    const SysuserId* User;
    if (!NT_SUCCESS(RequestSrvCall(RxContext, &SrvCall, &Kind, &User)) ||
        !PlvGetLocalFileStoragePath(State, SrvCall, User, PlvNetRoot_OfflineFiles, NULL, &Root)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // The name goes into a search pattern and a path: no wildcards, no traversal.
    if (!PlvLocalStore_IsSafeName(&Wanted)) {
        Status = STATUS_OBJECT_NAME_INVALID;
        goto Exit;
    }
    // The handles are unknown here, so the asterisk stands for them: *]a.txt matches [H1@P2]a.txt.
    if (!UString_Append(&Pattern, u"*]", 2) || !UString_AppendUniStr(&Pattern, &Wanted)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Buffer = (PUCHAR)Pool_Alloc(PLV_LOCAL_LOOKUP_BUFFER, PLV_TAG_MISC);
    if (Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // One record is asked for, from the start of the folder, so the first match decides; if its
    // name does not parse, no second match is tried.
    if (NT_SUCCESS(LocalStore_Open(&Root, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, 0, FILE_DIRECTORY_FILE, &Folder)) &&
        ZwQueryDirectoryFile(Folder, NULL, NULL, NULL, &Iosb, Buffer, PLV_LOCAL_LOOKUP_BUFFER,
                             FileBothDirectoryInformation, TRUE, &Pattern, TRUE) == STATUS_SUCCESS) {
        auto* Record = (PFILE_BOTH_DIR_INFORMATION)Buffer;
        UNICODE_STRING Found, Short;
        // Record and the names taken from it are used until the entry and LocalPath have their
        // copies, so Buffer is freed only at Exit.
        LocalStore_RecordNames(Record, PLV_LOCAL_LOOKUP_BUFFER, &Found, &Short);
        PlvBracketName Parts;
        if (PlvLocalStore_ParseBracketName(&Found, &Parts) && PlvLocalStore_IsSafeName(&Found)) {
            Status = UString_AssignUniStr(LocalPath, &Root) && UString_Append(LocalPath, u"\\", 1) &&
                             UString_AppendUniStr(LocalPath, &Found)
                         ? STATUS_SUCCESS
                         : STATUS_INSUFFICIENT_RESOURCES;
            if (NT_SUCCESS(Status) && Entry != NULL) {
                Status = PlvLocalStore_NewEntry(&Parts.ObjectHandle, &Parts.ParentHandle, &Parts.Name, &Short, Entry);
                if (NT_SUCCESS(Status))
                    LocalStore_FillEntry(*Entry, &Record->CreationTime, Record->FileAttributes,
                                         Record->EndOfFile.QuadPart);
            }
        }
    }
    // The path is then the plain one, storage folder and name without brackets, and no entry is
    // made. Other failures, such as lack of memory, are not tolerated.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND && TolerateMissing) {
        AString_Free(LocalPath);
        Status = UString_AssignUniStr(LocalPath, &Root) && UString_Append(LocalPath, u"\\", 1) &&
                         UString_AppendUniStr(LocalPath, &Wanted)
                     ? STATUS_SUCCESS
                     : STATUS_INSUFFICIENT_RESOURCES;
    }
Exit:
    // One place undoes a partial result: a path already built when the entry could not be made is
    // dropped, so a failure leaves the caller nothing to free.
    if (!NT_SUCCESS(Status)) {
        AString_Free(LocalPath);
        if (Entry != NULL) {
            Pool_Free(*Entry);
            *Entry = NULL;
        }
    }
    LocalStore_Close(Folder);
    Pool_Free(Buffer);
    AString_Free(&Pattern);
    AString_Free(&Root);
    return Status;
}

// The entry's parent is the handle the caller found for the top-level folder. Its object handle
// stays empty, as names below that folder are used without brackets. The open shares reading,
// writing and deleting.
NTSTATUS PlvLocalStore_QueryEntryBelowOffline(PCUNICODE_STRING Path, LONG Depth, PCUNICODE_STRING LocalPath,
                                              PCUNICODE_STRING ParentHandle, PlvDirEntry** Entry)
{
    UNICODE_STRING Long = WithoutLeadingBackslash(Path);
    return EntryOfFile(LocalPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, ParentHandle, &Long,
                       Entry);
}

// Only the top-level item has a bracketed local name. At depth 0 that is the item itself; below
// it, the first component is looked up and the rest is appended unchanged. If Docs is stored as
// [H1@P2]Docs, then \Docs\sub\a.txt leads to [H1@P2]Docs\sub\a.txt, with parent H1 and the long
// name Docs\sub\a.txt.
NTSTATUS PlvLocalStore_BuildEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                  BOOLEAN TolerateMissing, PlvDirEntry** Entry, UString* LocalPath)
{
    *Entry = NULL;
    if (Path == NULL)
        return STATUS_OBJECT_NAME_INVALID;
    if (Depth <= 0)
        return PlvLocalStore_FindOfflineItem(State, RxContext, Path, TolerateMissing, Entry, LocalPath);
    UNICODE_STRING First, Rest;
    UniStr_SplitFirstComponent(Path, &First, &Rest);
    PlvDirEntry* Folder = NULL;
    NTSTATUS Status = PlvLocalStore_FindOfflineItem(State, RxContext, &First, TolerateMissing, &Folder, LocalPath);
    if (NT_SUCCESS(Status) && !PlvLocalStore_AppendSubPath(LocalPath, &Rest))
        Status = STATUS_OBJECT_NAME_INVALID;
    // Folder is NULL after success when a missing top-level folder was tolerated. The caller then
    // gets a path of plain names and a NULL *Entry.
    if (NT_SUCCESS(Status) && Folder != NULL) {
        UNICODE_STRING Parent = PlvDirEntry_Text(Folder, Folder->ObjectHandle);
        Status = PlvLocalStore_QueryEntryBelowOffline(Path, Depth, LocalPath, &Parent, Entry);
        // Every failure of the query is tolerated, not just a missing file. The entry then holds
        // the parent handle and the long name alone, without the file's information.
        if (!NT_SUCCESS(Status) && TolerateMissing) {
            UNICODE_STRING Long = WithoutLeadingBackslash(Path);
            Status = PlvLocalStore_NewEntry(NULL, &Parent, &Long, NULL, Entry);
        }
    }
    if (!NT_SUCCESS(Status))
        AString_Free(LocalPath);
    // Parent is a view of this entry's text, so the folder's entry has to outlive the calls above.
    Pool_Free(Folder);
    return Status;
}

// For files without known handles: both stay empty. The long name of \Docs\a.txt is a.txt at depth
// 0 and Docs\a.txt below.
NTSTATUS PlvLocalStore_QueryPlainFile(PCUNICODE_STRING Path, PCUNICODE_STRING LocalPath, LONG Depth,
                                      PlvDirEntry** Entry)
{
    UNICODE_STRING Long = PlainLongName(Path, Depth);
    return EntryOfFile(LocalPath, 0, NULL, NULL, &Long, Entry);
}

// Takes the path as it stands in the storage folder of the request's own net root kind, with no
// search for bracketed names.
NTSTATUS PlvLocalStore_GetEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                PlvDirEntry** Entry, UString* LocalPath)
{
    *Entry = NULL;
    if (!IsGiven(Path))
        return STATUS_OBJECT_NAME_INVALID;
    UString Local;
    AString_Init(&Local);
    NTSTATUS Status = StoragePathOf(State, RxContext, Path, &Local);
    if (NT_SUCCESS(Status))
        Status = PlvLocalStore_QueryPlainFile(Path, &Local, Depth, Entry);
    // The path changes owner only when the entry was made, so on failure LocalPath keeps what it
    // held. A caller may pass NULL if it needs the entry alone.
    if (NT_SUCCESS(Status) && LocalPath != NULL)
        AString_MoveOwned(&Local, LocalPath);
    AString_Free(&Local);
    return Status;
}

// Tries the bracketed name first and the plain path last. With TolerateMissing the first step does
// not answer STATUS_OBJECT_NAME_NOT_FOUND, so what follows serves strict lookups; success may then
// also come with a NULL *Entry, as in PlvLocalStore_BuildEntry.
NTSTATUS PlvLocalStore_LookupOffline(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                     BOOLEAN TolerateMissing, PlvDirEntry** Entry, UString* LocalPath)
{
    NTSTATUS Status = PlvLocalStore_BuildEntry(State, RxContext, Path, Depth, TolerateMissing, Entry, LocalPath);
    if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
        return Status;
    // Not found can mean that the top-level folder is missing or just the file below it. Looking
    // for the folder alone tells the two apart.
    if (Depth != 0) {
        UNICODE_STRING First, Rest;
        UniStr_SplitFirstComponent(Path, &First, &Rest);
        Status = PlvLocalStore_FindOfflineItem(State, RxContext, &First, FALSE, NULL, LocalPath);
        // Below a found offline folder the name is its file or none: a plain
        // path of the same name would only hide the folder's missing file
        // behind a missing path, which a create cannot make.
        if (NT_SUCCESS(Status)) {
            Status = PlvLocalStore_AppendSubPath(LocalPath, &Rest)
                         ? PlvLocalStore_QueryPlainFile(Path, LocalPath, Depth, Entry)
                         : STATUS_OBJECT_NAME_INVALID;
            if (!NT_SUCCESS(Status))
                AString_Free(LocalPath);
            return Status;
        }
        AString_Free(LocalPath);
        // Only a folder that is surely absent leads on to the plain path; a failed search is
        // reported as it is.
        if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
            return Status;
    }
    return PlvLocalStore_GetEntry(State, RxContext, Path, Depth, Entry, LocalPath);
}

// Builds the path and creates nothing. On failure LocalPath holds no path that the caller would
// have to free.
NTSTATUS PlvLocalStore_BuildNewFilePath(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path,
                                        LONG Depth, UString* LocalPath)
{
    if (!IsGiven(Path))
        return STATUS_OBJECT_NAME_INVALID;
    UNICODE_STRING Name = LastComponent(Path);
    // A colon in the last component would name an NTFS stream, as in a.txt:s. This test comes
    // before the general check of the path, so such names get their own status.
    for (ULONG I = 0; I < Name.Length / sizeof(WCHAR); I++)
        if (Name.Buffer[I] == ':')
            return STATUS_OBJECT_PATH_NOT_FOUND;
    if (!PlvLocalStore_IsSafeSubPath(Path))
        return STATUS_OBJECT_NAME_INVALID;
    PMRX_SRV_CALL SrvCall;
    ULONG Kind;
    const SysuserId* User;
    NTSTATUS Status = RequestSrvCall(RxContext, &SrvCall, &Kind, &User);
    if (!NT_SUCCESS(Status))
        return Status;
    // A new file below an offline folder must land in the folder's bracketed directory. Without
    // this lookup the path would name a plain Docs beside [H1@P2]Docs. If the folder is not found,
    // the plain path below is used.
    if (Depth >= 1 && Kind == PlvNetRoot_OfflineFiles) {
        UNICODE_STRING First, Rest;
        UniStr_SplitFirstComponent(Path, &First, &Rest);
        if (NT_SUCCESS(PlvLocalStore_FindOfflineItem(State, RxContext, &First, FALSE, NULL, LocalPath))) {
            if (PlvLocalStore_AppendSubPath(LocalPath, &Rest))
                return STATUS_SUCCESS;
            // The whole path has passed the check above, so a failed append is put down to memory.
            AString_Free(LocalPath);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // At depth 0 only the file name is kept; deeper paths keep their folders. A new top-level file
    // thus gets a name without brackets, as no handles are known here.
    UNICODE_STRING Sub = Depth >= 1 ? WithoutLeadingBackslash(Path) : Name;
    return PlvGetLocalFileStoragePath(State, SrvCall, User, Kind, &Sub, LocalPath) ? STATUS_SUCCESS
                                                                            : STATUS_INSUFFICIENT_RESOURCES;
}

// Despite the path given, the entry describes the local folder that holds the file: its name,
// times and attributes, with both sizes 0 and no handles. The file itself need not exist, but its
// folder must.
NTSTATUS PlvLocalStore_QueryFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                 PlvDirEntry** Entry)
{
    *Entry = NULL;
    PMRX_SRV_CALL SrvCall;
    ULONG Kind;
    const SysuserId* User;
    NTSTATUS Status = RequestSrvCall(RxContext, &SrvCall, &Kind, &User);
    if (!NT_SUCCESS(Status))
        return Status;
    UString Local;
    AString_Init(&Local);
    PlvDirEntry* Found = NULL;
    // Missing items are tolerated because only the path counts here; the entry that may come with
    // it is freed at once.
    if (Kind == PlvNetRoot_OfflineFiles && IsGiven(Path))
        Status = PlvLocalStore_BuildEntry(State, RxContext, Path, Depth, TRUE, &Found, &Local);
    else
        Status = StoragePathOf(State, RxContext, Path, &Local);
    Pool_Free(Found);
    // Folder is a view of Local, cut at the last backslash, and Name below is a view of Folder, so
    // Local is freed only after the entry has its copy. For a file in [H1@P2]Docs the entry's long
    // name is [H1@P2]Docs, brackets included.
    UNICODE_STRING Folder = Local, Tail;
    if (NT_SUCCESS(Status) && !UniStr_CutAtLastChar(&Folder, '\\', &Tail))
        Status = STATUS_OBJECT_NAME_INVALID;
    if (NT_SUCCESS(Status)) {
        FILE_BASIC_INFORMATION Basic;
        Status = QueryLocal(&Folder, 0, &Basic, NULL);
        UNICODE_STRING Name = LastComponent(&Folder);
        if (NT_SUCCESS(Status))
            Status = PlvLocalStore_NewEntry(NULL, NULL, &Name, NULL, Entry);
        if (NT_SUCCESS(Status)) {
            // A folder reports no size; the allocation is then set to 0 outright instead of
            // keeping the value derived from the end of file.
            LocalStore_FillEntry(*Entry, &Basic.CreationTime, Basic.FileAttributes, 0);
            (*Entry)->AllocationSize = 0;
        }
    }
    AString_Free(&Local);
    return Status;
}
