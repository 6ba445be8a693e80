// Work-file information for create, the open continuation and reads.
#include "workfileinfo.h"

#include "workfilepriv.h"

#include "entryrecord.h"
#include "fshelp.h"
#include "localstore.h"
#include "mapsession.h"
#include "pathutil.h"

namespace {

// Locates the work file of a name below its parent handle and turns what the file system says
// about it into answers for create and read. PlvWorkFile_QueryInfo is the common source: it builds
// the path from the last component and reads times and sizes, which callers compare with the
// server's copy, put into a directory entry, or copy to the FCB header and the open. An open that
// receives them keeps a creation time from elsewhere, and its locked bit is set again from
// LockOwnerId.
UNICODE_STRING LastComponent(PCUNICODE_STRING Name)
{
    UNICODE_STRING Component = {0, 0, NULL};
    // When no file name can be split off, the whole name serves as the component and shares Name's
    // buffer. A NULL name or buffer gives the empty component.
    if (Name != NULL && Name->Buffer != NULL && !UniStr_GetFileName(Name, &Component))
        Component = *Name;
    return Component;
}

PMRX_V_NET_ROOT VNetRootOf(PRX_CONTEXT RxContext)
{
    return RxContext != NULL && RxContext->pFcb != NULL ? RxContext_GetVNetRoot(RxContext) : NULL;
}

// Components in front of the last one.
SHORT DepthOf(PCUNICODE_STRING Name)
{
    SHORT Depth = 0;
    ULONG Count = Name->Buffer != NULL ? Name->Length / sizeof(WCHAR) : 0;
    // Starts at 1 so that a leading backslash does not count: "\a\b\c.txt" has depth 2, and so has
    // "a\b\c.txt".
    for (ULONG I = 1; I < Count; I++)
        if (Name->Buffer[I] == '\\')
            Depth++;
    return Depth;
}

void SetLockedBit(PlvFobxExtension* Open)
{
    // The callers have just overwritten FileAttributes with the work file's, so the bit is written
    // both ways: a lock the open holds is not lost, and a stray bit does not stay.
    if (Open->LockOwnerId != 0)
        Open->BasicInfo.FileAttributes |= PLV_ATTRIBUTE_LOCKED;
    else
        Open->BasicInfo.FileAttributes &= ~PLV_ATTRIBUTE_LOCKED;
}

// The FCB's sizes from the work file's end of file.
void SetFcbSizes(PMRX_FCB Fcb, const FILE_STANDARD_INFORMATION* Standard)
{
    Fcb->Header.AllocationSize = Standard->AllocationSize;
    Fcb->Header.FileSize = Standard->EndOfFile;
    Fcb->Header.ValidDataLength = Standard->EndOfFile;
}

}  // namespace

void PlvFcb_SetSizes(PMRX_FCB Fcb, LONGLONG EndOfFile, LONGLONG Valid)
{
    // Held across all three assignments, so that a thread reading under the resource does not see
    // a new file size with an old valid length.
    RxAcquireExclusiveFcbResourceInMRx(Fcb);
    Fcb->Header.ValidDataLength.QuadPart = Valid;
    Fcb->Header.FileSize.QuadPart = EndOfFile;
    Fcb->Header.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(EndOfFile);
    RxReleaseFcbResourceInMRx(Fcb);
}

NTSTATUS PlvWorkFile_BuildPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                               PCUNICODE_STRING ParentHandle, UString* Path)
{
    // Only the last component of Name matters here; the folder is told by ParentHandle.
    UNICODE_STRING Component = LastComponent(Name);
    return PlvBuildWorkFilePath(State, VNetRoot, ParentHandle, &Component, Path) ? STATUS_SUCCESS
                                                                                 : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS PlvWorkFile_QueryInfo(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                               PCUNICODE_STRING ParentHandle, FILE_BASIC_INFORMATION* Basic,
                               FILE_STANDARD_INFORMATION* Standard)
{
    UString Path;
    AString_Init(&Path);
    UNICODE_STRING Component = LastComponent(Name);
    NTSTATUS Status;
    if (!WorkFile_BuildPath(State, VNetRoot, ParentHandle, &Component, FALSE, &Path))
        Status = STATUS_NO_MEMORY;
    else
        Status = Filesys_QueryBasicInfo(Path.Buffer, Basic, Standard);
    // An empty file keeps the allocation size the file system reported. The status is tested first
    // because Standard holds nothing usable after a failed query.
    if (NT_SUCCESS(Status) && Standard != NULL && Standard->EndOfFile.QuadPart != 0)
        Standard->AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Standard->EndOfFile.QuadPart);
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvWorkFile_QueryInfoByText(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Name, PCWSTR ParentHandle,
                                     FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard)
{
    UNICODE_STRING NameView, ParentView;
    // A NULL text becomes an empty string with a NULL buffer, which LastComponent accepts.
    RtlInitUnicodeString(&NameView, Name);
    RtlInitUnicodeString(&ParentView, ParentHandle);
    return PlvWorkFile_QueryInfo(State, VNetRoot, &NameView, &ParentView, Basic, Standard);
}

LONG PlvWorkFile_CompareTimes(const FILE_BASIC_INFORMATION* Server, const FILE_BASIC_INFORMATION* Work)
{
    LONGLONG ServerWrite = Server->LastWriteTime.QuadPart;
    // With the work file written at second 0 and the server's copy at second 30, the sum equals
    // the server's time and the answer is 0. With the server at second 100 the last access
    // decides: at second 80 it gives 110 and the answer 0, at second 60 it gives 90 and the answer
    // -1.
    if (Work->LastWriteTime.QuadPart + PLV_WORK_FRESHNESS >= ServerWrite)
        return 0;
    return Work->LastAccessTime.QuadPart + PLV_WORK_FRESHNESS < ServerWrite ? -1 : 0;
}

LONG PlvWorkFile_IsOlderThanServer(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING ParentHandle, const FILE_BASIC_INFORMATION* Server)
{
    FILE_BASIC_INFORMATION Work;
    // A failed query gives the same answer as a stale file, so callers cannot tell the two apart.
    // Only the times are needed, hence no standard information.
    if (!NT_SUCCESS(PlvWorkFile_QueryInfo(State, VNetRootOf(RxContext), Name, ParentHandle, &Work, NULL)))
        return -1;
    return PlvWorkFile_CompareTimes(Server, &Work);
}

NTSTATUS PlvWorkFile_CopyInfoToOpen(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                    PCUNICODE_STRING ParentHandle, PlvFobxExtension* Open)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    NTSTATUS Status = PlvWorkFile_QueryInfo(State, VNetRootOf(RxContext), Name, ParentHandle, &Basic, &Standard);
    if (!NT_SUCCESS(Status))
        return Status;
    // Saved before BasicInfo is replaced as a whole below.
    LARGE_INTEGER Creation = Open->BasicInfo.CreationTime;
    // Applied again without a condition, so an empty file gets its size by the rule here too,
    // which the query leaves out.
    Standard.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Standard.EndOfFile.QuadPart);
    SetFcbSizes(RxContext->pFcb, &Standard);
    Open->BasicInfo = Basic;
    Open->StandardInfo = Standard;
    Open->BasicInfo.CreationTime = Creation;
    SetLockedBit(Open);
    return STATUS_SUCCESS;
}

BOOLEAN PlvWorkFile_RefreshForReader(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                     PCUNICODE_STRING ParentHandle, const NT_CREATE_PARAMETERS* Params,
                                     const FILE_BASIC_INFORMATION* ServerBasic,
                                     const FILE_STANDARD_INFORMATION* ServerStandard, PlvFobxExtension* Open,
                                     NTSTATUS* OpenStatus)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    if (!NT_SUCCESS(PlvWorkFile_QueryInfo(State, VNetRootOf(RxContext), Name, ParentHandle, &Basic, &Standard)))
        return FALSE;
    // Only the last write counts here. A recent access does not make the file fresh, as it can in
    // PlvWorkFile_CompareTimes.
    if (Basic.LastWriteTime.QuadPart + PLV_WORK_FRESHNESS < ServerBasic->LastWriteTime.QuadPart)
        return FALSE;
    *OpenStatus = PlvWorkFile_OpenOrCreate(State, RxContext->pRelevantSrvOpen, Name, Params, Open);
    // The FCB and the open take the new values only after a successful open; a failure leaves the
    // sizes and information they had.
    if (NT_SUCCESS(*OpenStatus)) {
        Standard.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Standard.EndOfFile.QuadPart);
        SetFcbSizes(RxContext->pFcb, &Standard);
        Open->BasicInfo = Basic;
        Open->StandardInfo = Standard;
        Open->BasicInfo.CreationTime = ServerBasic->CreationTime;
        SetLockedBit(Open);
    }
    // Also after a failed open: TRUE says that the create was dealt with here, and the caller must
    // look at *OpenStatus.
    return TRUE;
}

NTSTATUS PlvCreate_TryOpenWorkFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING ParentHandle, const NT_CREATE_PARAMETERS* Params)
{
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = PlvWorkFile_BuildPath(State, VNetRoot, Name, ParentHandle, &Path);
    if (!NT_SUCCESS(Status)) {
        // Replaces the builder's status, so that a missing path reads the same as from
        // PlvWorkFile_QueryInfo.
        Status = STATUS_NO_MEMORY;
    } else {
        OBJECT_ATTRIBUTES Object;
        IO_STATUS_BLOCK Iosb;
        HANDLE File = NULL;
        LARGE_INTEGER Allocation = Params->AllocationSize;
        // The forced access check makes the file's security apply although the call comes from
        // kernel mode. The kernel handle keeps the short-lived handle out of the calling process's
        // handle table.
        InitializeObjectAttributes(&Object, &Path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK,
                                   NULL, NULL);
        Status = ZwCreateFile(&File, Params->DesiredAccess, &Object, &Iosb, &Allocation, Params->FileAttributes,
                              Params->ShareAccess, Params->Disposition, Params->CreateOptions, NULL, 0);
        // Only the status is wanted. The handle must not stay open, since it would count in the
        // share checks of the opens that follow.
        if (NT_SUCCESS(Status))
            ZwClose(File);
    }
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvCreate_EntryFromWorkFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                     PCUNICODE_STRING ParentHandle, PlvDirEntry** Entry)
{
    *Entry = NULL;
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    NTSTATUS Status = PlvWorkFile_QueryInfo(State, VNetRootOf(RxContext), Name, ParentHandle, &Basic, &Standard);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Component = LastComponent(Name);
    UString Short;
    AString_Init(&Short);
    if (!UString_MakeShortName(&Short, Component.Buffer, Component.Length / sizeof(WCHAR), u"", 0)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Status = PlvLocalStore_NewEntry(NULL, ParentHandle, &Component, &Short, Entry);
    if (!NT_SUCCESS(Status))
        goto Exit;
    {
        PlvDirEntry* New = *Entry;
        // The entry holds its times as split calendar fields, so each 64-bit file time is
        // converted; no time zone is applied.
        RtlTimeToTimeFields(&Basic.CreationTime, &New->CreationTime);
        RtlTimeToTimeFields(&Basic.LastAccessTime, &New->LastAccessTime);
        RtlTimeToTimeFields(&Basic.LastWriteTime, &New->LastWriteTime);
        RtlTimeToTimeFields(&Basic.ChangeTime, &New->ChangeTime);
        New->Attributes = Basic.FileAttributes;
        New->EndOfFile = Standard.EndOfFile.QuadPart;
        New->AllocationSize = Standard.EndOfFile.QuadPart;
        New->PathDepth = DepthOf(Name);
        New->ObjectType = (Basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PLV_OBJECT_TYPE_COLLECTION
                                                                           : PLV_OBJECT_TYPE_DOCUMENT;
    }
Exit:
    // Reached on success as well: the short name is only a temporary of this function, whereas
    // *Entry goes to the caller.
    AString_Free(&Short);
    return Status;
}
