// Default properties and the check-in dialog. A ".props" record comes from
// a user-mode program and is read as untrusted input: its entry table and
// every entry's text are checked against the bytes read before any is used.
#include "defaultprops.h"

#include "fshelp.h"
#include "localpaths.h"
#include "logname.h"
#include "objhandle.h"
#include "openfile.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userparams.h"

#include "seqjob.h"
#include "serveropshooks.h"

namespace {

constexpr ULONG HeaderBytes = sizeof(PlvDefaultPropsHeader);

// Class names that stand for "no class".
constexpr char PlainClass[] = "File";

// Splits the text at the given colon: "Title:Report" with Length 12 and Colon 5 gives the name
// "Title" and the value "Report". The pair belongs to PropertyList once added; until then a
// failure has to delete it here.
BOOLEAN AddProperty(PlvServerOp* Op, PCSTR Text, ULONG Length, ULONG Colon)
{
    NameValue* Pair = NameValue_New();
    if (Pair == NULL)
        return FALSE;
    if (!AString_Assign(&Pair->Name, Text, (LONG)Colon) ||
        !AString_Assign(&Pair->Value, Text + Colon + 1, (LONG)(Length - Colon - 1)) ||
        PtrVector_Add(&Op->PropertyList, Pair, NULL) != 0) {
        NameValue_Delete(Pair);
        return FALSE;
    }
    return TRUE;
}

// Text has no terminator, so everything goes by Length. A '-' or ':' anywhere rules the text out,
// as does an empty text or exactly "File"; the comparison is case-sensitive, so "file" would pass.
BOOLEAN IsClassName(PCSTR Text, ULONG Length)
{
    for (ULONG I = 0; I < Length; I++)
        if (Text[I] == '-' || Text[I] == ':')
            return FALSE;
    return Length != 0 && !(Length == sizeof PlainClass - 1 && RtlEqualMemory(Text, PlainClass, Length));
}

// "<owner's folder of the map>\<handle>.props\<name>" into Path (empty on entry).
NTSTATUS BuildPath(PlvDeviceState* State, PlvMapSession* Session, const UString* Handle, PCUNICODE_STRING Name,
                   UString* Path)
{
    // The handle and the name become parts of a local path, so both are checked before any of it
    // is built.
    if (!PlvLocalStore_IsSafeHandle(Handle) || !PlvLocalStore_IsSafeName(Name) ||
        !PlvBuildUserWorkPath(State, Session, &Session->ServerMap->SysuserId, Handle, u".props", Path))
        return STATUS_UNSUCCESSFUL;
    if (!UString_Append(Path, u"\\", 1) || !UString_AppendUniStr(Path, Name)) {
        AString_Free(Path);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Path built and the file there: TRUE; else FALSE with the status in *Status
// (STATUS_NO_SUCH_FILE when the path was built but names no file).
BOOLEAN Found(PlvDeviceState* State, PlvMapSession* Session, const UString* Handle, PCUNICODE_STRING Name,
              UString* Path, NTSTATUS* Status)
{
    *Status = BuildPath(State, Session, Handle, Name, Path);
    if (*Status != STATUS_SUCCESS)
        return FALSE;
    LONGLONG Size;
    if (Filesys_QueryFileSize(Path->Buffer, &Size))
        return TRUE;
    // Path is emptied again because BuildPath expects it so, and the search calls this function
    // repeatedly with the same string.
    AString_Free(Path);
    *Status = STATUS_NO_SUCH_FILE;
    return FALSE;
}

// The first ".props" file that exists, read; STATUS_NO_SUCH_FILE when none does.
NTSTATUS SearchAndRead(PlvDeviceState* State, PlvMapSession* Session, PlvFobxExtension* Open, PlvServerOp* Op,
                       AString* ClassName)
{
    UNICODE_STRING DefaultFile, DefaultVersion;
    RtlInitUnicodeString(&DefaultFile, u"DefaultProps.File");
    RtlInitUnicodeString(&DefaultVersion, u"DefaultProps.Version");
    UString Handle, Name, Path, Parent;
    // All four strings are initialised before the first jump to exit, which frees every one of
    // them.
    AString_Init(&Handle);
    AString_Init(&Name);
    AString_Init(&Path);
    AString_Init(&Parent);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    BOOLEAN TargetIsFolder = FALSE;
    if (!UString_AssignUtf8(&Handle, Op->Target, -1) ||
        !UString_AssignUtf8(&Name, Op->NamePattern != NULL ? Op->NamePattern : "", -1))
        goto exit;
    // The search goes from specific to general: first the target's own name, then
    // "DefaultProps.File" under the same handle unless a folder is involved, then the parents. A
    // status other than STATUS_NO_SUCH_FILE ends it at once.
    TargetIsFolder = ClassList_IsFolderType(State, &Handle, 2, TRUE, Session);
    if (Found(State, Session, &Handle, &Name, &Path, &Status))
        goto read;
    if (Status != STATUS_NO_SUCH_FILE)
        goto exit;
    if (!Open->StandardInfo.Directory && !TargetIsFolder) {
        if (Found(State, Session, &Handle, &DefaultFile, &Path, &Status))
            goto read;
        if (Status != STATUS_NO_SUCH_FILE)
            goto exit;
    }
    Status = STATUS_NO_SUCH_FILE;
    // PathDepth bounds the climb: a depth of 3 allows two steps up, and a depth of 1 allows none.
    // Without the hook there is no way to find a parent, and the search ends with
    // STATUS_NO_SUCH_FILE.
    for (LONG Step = 1; Step < Open->PathDepth && PlvServerOpHooks.DefaultPropsFindEntry != NULL; Step++) {
        if (PlvServerOpHooks.DefaultPropsFindEntry(State, Session, Handle.Buffer, &Parent) != STATUS_SUCCESS) {
            Status = STATUS_NO_SUCH_FILE;
            goto exit;
        }
        AString_Free(&Handle);
        // The parent's string moves into Handle. Parent is then initialised afresh, so that the
        // two do not own the same buffer and free it twice at exit.
        Handle = Parent;
        AString_Init(&Parent);
        if (Found(State, Session, &Handle, TargetIsFolder ? &DefaultVersion : &DefaultFile, &Path, &Status))
            goto read;
        if (Status != STATUS_NO_SUCH_FILE)
            goto exit;
    }
    goto exit;
read:
    PlvLog_Printf(TRACE_WORK_FILE, 1, "PlvDefaultProps_Apply: reading %S", Path.Buffer);
    Status = PlvDefaultProps_ReadFile(Path.Buffer, Open, Op, ClassName);
exit:
    AString_Free(&Handle);
    AString_Free(&Name);
    AString_Free(&Path);
    AString_Free(&Parent);
    return Status;
}

NTSTATUS RunCheckinUI(PlvMapSession* Session, PlvFobxExtension* Open, PlvServerOp* Op)
{
    PlvLog_Printf(TRACE_WORK_FILE, 1, "PlvRunCheckinUI: Destination=%S; '%s'", Open->ObjectHandle,
                  Op->NamePattern != NULL ? Op->NamePattern : "");
    // The mark is set before the dialog is called, so it stays set even when the dialog is
    // cancelled or no hook is present.
    Open->CheckinUiShown = 1;
    auto* Dialog = PlvServerOpHooks.CheckinDlg;
    NTSTATUS Status = Dialog != NULL ? Dialog(Session, Open, Op) : STATUS_NOT_FOUND;
    // Every failure, the absent dialog included, becomes STATUS_CANCELLED for the caller.
    return Status == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_CANCELLED;
}

}

NTSTATUS PlvDefaultProps_ParseLine(const UCHAR* Record, ULONG Length, PlvFobxExtension* Open, PlvServerOp* Op,
                                   AString* ClassName)
{
    PlvDefaultPropsHeader Header;
    if (Length < HeaderBytes)
        return STATUS_UNSUCCESSFUL;
    // The header is copied out because the record is raw bytes without a promised alignment. Its
    // Size may be smaller than the bytes read but not larger, and the later bounds are taken from
    // Size.
    RtlCopyMemory(&Header, Record, HeaderBytes);
    if (Header.Size > Length)
        return STATUS_UNSUCCESSFUL;
    // A ProcessId of 0 fits any process; another value must be that of the process that opened the
    // file.
    if (Header.Version != PLV_DEFAULT_PROPS_VERSION || (Header.ProcessId != 0 && Header.ProcessId != Open->ProcessId))
        return STATUS_INVALID_PARAMETER;
    if ((Header.Flags & PLV_DEFAULT_PROPS_EXPIRES) != 0 && Time_Now() - Header.Time > PLV_DEFAULT_PROPS_LIFETIME)
        return STATUS_TRANSACTION_OBJECT_EXPIRED;
    // The whole table and every text within Size before anything is taken.
    ULONG TextStart = HeaderBytes + Header.TextBase;
    if (Header.Size < HeaderBytes + (ULONG)Header.Count * sizeof(PlvDefaultPropsEntry) || TextStart > Header.Size)
        return STATUS_FILE_CORRUPT_ERROR;
    const UCHAR* Table = Record + HeaderBytes;
    for (ULONG I = 0; I < Header.Count; I++) {
        PlvDefaultPropsEntry Entry;
        RtlCopyMemory(&Entry, Table + I * sizeof Entry, sizeof Entry);
        // Offsets count from TextStart, so an entry with Offset 10 and Length 5 needs at least 15
        // bytes of text area. The sum is formed as a ULONG before it is compared.
        if (Entry.Length > PLV_DEFAULT_PROPS_MAX_TEXT || (ULONG)Entry.Offset + Entry.Length > Header.Size - TextStart)
            return STATUS_FILE_CORRUPT_ERROR;
    }
    // This status stays when no entry holds a colon, even if a class name was taken, so the caller
    // must look at ClassName as well.
    NTSTATUS Status = PLV_DEFAULT_PROPS_NO_PROPERTY;
    for (ULONG I = 0; I < Header.Count; I++) {
        PlvDefaultPropsEntry Entry;
        RtlCopyMemory(&Entry, Table + I * sizeof Entry, sizeof Entry);
        PCSTR Text = (PCSTR)Record + TextStart + Entry.Offset;
        ULONG Colon = 0;
        // Only the first colon separates, so a value may contain further ones. The length bounds
        // the scan, as the texts are not terminated.
        while (Colon < Entry.Length && Text[Colon] != ':')
            Colon++;
        if (Colon < Entry.Length) {
            // Pairs added by earlier entries stay in the operation's list when this fails; the
            // list's owner has to free them.
            if (!AddProperty(Op, Text, Entry.Length, Colon))
                return STATUS_INSUFFICIENT_RESOURCES;
            Status = STATUS_SUCCESS;
        } else if (I == 0 && IsClassName(Text, Entry.Length)) {
            AString_Free(ClassName);
            if (!AString_Assign(ClassName, Text, (LONG)Entry.Length))
                return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return Status;
}

NTSTATUS PlvDefaultProps_ReadFile(PCWSTR Path, PlvFobxExtension* Open, PlvServerOp* Op, AString* ClassName)
{
    LONGLONG Size = 0;
    if (!Filesys_QueryFileSize(Path, &Size))
        return STATUS_NO_SUCH_FILE;
    // The limits are applied before the allocation, so that the file's size alone cannot demand an
    // arbitrary amount of pool.
    if (Size < (LONGLONG)PLV_DEFAULT_PROPS_MIN_BYTES || Size > (LONGLONG)PLV_DEFAULT_PROPS_MAX_BYTES)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    ULONG Read = 0;
    HANDLE File = NULL;
    auto* Record = (PUCHAR)Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC);
    if (Record == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto exit;
    }
    File = Filesys_Open(Path, FSOPEN_READ);
    if (File == NULL || !Filesys_Read(File, NULL, Record, (ULONG)Size, &Read))
        goto exit;
    // The handle is closed before the parse because the file may be deleted right after it.
    // Clearing File keeps the exit path from closing it twice.
    Filesys_Close(File);
    File = NULL;
    // The parser gets the count actually read, which may be below Size if the file shrank after
    // the query.
    Status = PlvDefaultProps_ParseLine(Record, Read, Open, Op, ClassName);
    // The file is removed, when its header asks for it, only once it was consumed or has expired.
    // These three results also prove that a full header was read, so Flags may be looked at. A
    // corrupt record, or one meant for another process, stays on disk.
    if ((Status == STATUS_SUCCESS || Status == PLV_DEFAULT_PROPS_NO_PROPERTY ||
         Status == STATUS_TRANSACTION_OBJECT_EXPIRED) &&
        (((PlvDefaultPropsHeader*)Record)->Flags & PLV_DEFAULT_PROPS_DELETE) != 0)
        Filesys_DeleteFile(Path);
exit:
    if (File != NULL)
        Filesys_Close(File);
    Pool_Free(Record);
    PlvLog_Printf(TRACE_WORK_FILE, 1, "PlvDefaultProps_ReadFile: %S: Status=%s (%X)", Path, Log_NtStatusName(Status),
                  Status);
    return Status;
}

NTSTATUS PlvDefaultProps_Apply(PlvDeviceState* State, PlvMapSession* Session, PlvFobxExtension* Open,
                               PlvServerOp* Op, AString* ClassName)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN Required = !PlvCheckMetadataAccess(Session->ServerMap, Open);
    NTSTATUS Status;
    // A count of zero or less leads to the dialog, a positive one to the search for a record file.
    if (State->CheckoutSuspendCount <= 0) {
        Status = Required ? STATUS_NO_TXF_METADATA : PLV_DEFAULT_PROPS_NOT_REQUIRED;
        // Directories never get the dialog. Files whose properties are not required get it only
        // when the user parameter is not 0.
        if (Open->StandardInfo.Directory || (!Required && UserParam_GetForMap(State, Session, PlvUserParam_FilemanUsesUI) == 0))
            return Status;
        Status = RunCheckinUI(Session, Open, Op);
    } else {
        Status = SearchAndRead(State, Session, Open, Op, ClassName);
    }
    // When properties are required, a cancelled dialog, a missing file or a record without any
    // property all end as STATUS_NO_TXF_METADATA. Lack of memory keeps its own status, as it says
    // nothing about the properties.
    if (Required && Status != STATUS_SUCCESS && Status != STATUS_INSUFFICIENT_RESOURCES)
        Status = STATUS_NO_TXF_METADATA;
    return Status;
}
