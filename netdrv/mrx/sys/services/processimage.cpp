/*
 * Finds the image file name of a process and answers the create rules that depend on the program
 * asking. Process_GetImageName asks the kernel for the full path and keeps its last component.
 * Process_CurrentIs compares that with a given name, after noting that the answer holds for this
 * process. The rules that go on to Process_CurrentIs test the file name first, so other names cost
 * no query and leave no note.
 */
#include "processimage.h"

#include "apprules.h"
#include "pathutil.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

// Looked up once; concurrent first uses store the same address.
PZW_QUERY_INFORMATION_PROCESS volatile QueryInformationProcess;

BOOLEAN NameIsOneOf(PCUNICODE_STRING Name, PCWSTR First, PCWSTR Second)
{
    return Name != NULL && (UniStr_CompareWide(Name, First, -1, TRUE) == 0 || UniStr_CompareWide(Name, Second, -1, TRUE) == 0);
}

}  // namespace

NTSTATUS Process_GetImageName(HANDLE Process, PWCHAR Buffer, ULONG Size)
{
    RtlZeroMemory(Buffer, Size);
    PZW_QUERY_INFORMATION_PROCESS Query = QueryInformationProcess;
    if (Query == NULL) {
        UNICODE_STRING Routine;
        RtlInitUnicodeString(&Routine, u"ZwQueryInformationProcess");
        Query = (PZW_QUERY_INFORMATION_PROCESS)MmGetSystemRoutineAddress(&Routine);
        if (Query == NULL)
            return STATUS_UNSUCCESSFUL;
        QueryInformationProcess = Query;
    }
    ULONG Needed = 0;
    // Asked without a buffer only to learn the size; a status other than the length mismatch ends
    // the call.
    NTSTATUS Status = Query(Process, ProcessImageFileName, NULL, 0, &Needed);
    if (Status != STATUS_INFO_LENGTH_MISMATCH)
        return Status;
    auto* Path = static_cast<PUNICODE_STRING>(Pool_Alloc(Needed, PLV_TAG_MISC));
    if (Path == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Status = Query(Process, ProcessImageFileName, Path, Needed, &Needed);
    UNICODE_STRING Last;
    if (NT_SUCCESS(Status) && Size >= sizeof(WCHAR) && UniStr_GetFileName(Path, &Last)) {
        ULONG Room = Size - sizeof(WCHAR);
        // Rounded down to whole characters: with Size 9, Room is 7 and at most 6 bytes are copied.
        // The cleared rest of Buffer ends the string.
        ULONG Bytes = Last.Length <= Room ? Last.Length : Room & ~1u;
        RtlCopyMemory(Buffer, Last.Buffer, Bytes);
        if (Bytes < Last.Length)
            Status = STATUS_NAME_TOO_LONG;
    }
    Pool_Free(Path);
    return Status;
}

NTSTATUS Process_GetCurrentImageName(PWCHAR Buffer, ULONG Size)
{
    return Process_GetImageName(NtCurrentProcess(), Buffer, Size);
}

BOOLEAN Process_CurrentIs(PCWSTR Name)
{
    // Noted before the comparison, because a "no" depends on the process as much as a "yes".
    PsNoteAnswerForProcess();
    WCHAR Image[PLV_IMAGE_NAME_CHARS + 1];
    NTSTATUS Status = Process_GetCurrentImageName(Image, sizeof Image);
    // STATUS_NAME_TOO_LONG is a failure status, so a cut name does not match.
    return NT_SUCCESS(Status) && Name != NULL && WStr_Compare(Image, Name, TRUE) == 0;
}

BOOLEAN Create_IsWordOwnerFile(PCUNICODE_STRING Name)
{
    return NameIsOneOf(Name, u"wdmaud.drv", u"foo") && Process_CurrentIs(u"WINWORD.EXE");
}

BOOLEAN Create_NameMayDependOnProcess(PCUNICODE_STRING Name)
{
    // The folder pictures' switch is per user, so their names count whatever the machine's says.
    return NameIsOneOf(Name, u"wdmaud.drv", u"foo") || NameIsOneOf(Name, u"folder.gif", u"folder.jpg") ||
           Name_IsTempByPattern(Name, NULL) || Name_IsTempByAppPattern(PlvDevice, Name, NULL, FALSE);
}

BOOLEAN Create_IsSpecialAppOpen(PCUNICODE_STRING Name, BOOLEAN FolderPictures)
{
    return FolderPictures && NameIsOneOf(Name, u"folder.gif", u"folder.jpg") && Process_CurrentIs(u"EXPLORER.EXE");
}
