// The item record of a drive file, read from its "PLVEAINFO1" attribute.
#include "reflector/k2udriver.h"

#include "reflector/k2uwindow.h"

#include <cstring>

namespace {

constexpr ULONG InfoBuffer = 76;
// In the system's full EA record the name follows a 4-byte link, two single bytes and a 2-byte
// length, hence offset 8.
constexpr ULONG NameAt = 8;
constexpr char InfoName[] = "PLVEAINFO1";
// The values read, at these offsets of the answer.
constexpr ULONG AttributesAt = 20;
constexpr ULONG Value40At = 40;
constexpr ULONG Value44At = 44;
constexpr ULONG Value48At = 48;
// The last value starts at 48 and takes 4 bytes, so 52 bytes must have come back.
constexpr ULONG_PTR AnswerNeeded = Value48At + 4;

typedef decltype(&NtQueryEaFile) QueryEaRoutine;

void Give(const BYTE* Answer, ULONG Offset, ULONG* Out)
{
    // Each output is optional; a NULL one is skipped.
    if (Out != NULL)
        memcpy(Out, Answer + Offset, 4);
}

}  // namespace

NTSTATUS CallNtQueryEaFile(HANDLE File, PIO_STATUS_BLOCK Io, PVOID Buffer, ULONG Index)
{
    HMODULE Ntdll = LoadLibraryW(u"NTDLL.DLL");
    if (Ntdll == NULL)
        return STATUS_NOT_IMPLEMENTED;
    auto Query = (QueryEaRoutine)GetProcAddress(Ntdll, "NtQueryEaFile");
    // The length passed is fixed, so Buffer must hold at least InfoBuffer bytes whatever the
    // caller hands in.
    NTSTATUS Status = Query != NULL ? Query(File, Io, Buffer, InfoBuffer, TRUE, NULL, 0, &Index, FALSE)
                                    : STATUS_NOT_IMPLEMENTED;
    FreeLibrary(Ntdll);
    return Status;
}

HRESULT k2uWindow::QueryFileInfoEa(const WCHAR* Path, ULONG* Attributes, ULONG* Value48, ULONG* Value44,
                                   ULONG* Value40)
{
    // Backup semantics are needed to open a folder as well as a file.
    HANDLE File = CreateFileW(Path, FILE_READ_ATTRIBUTES | FILE_READ_EA, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT Result = E_FAIL;
    // Attributes alone does not start the query; at least one of the other three must be wanted,
    // else the result is E_FAIL.
    if (Value48 != NULL || Value44 != NULL || Value40 != NULL) {
        alignas(8) BYTE Answer[InfoBuffer] = {};
        // The name is in place before the call, and the same buffer then receives the answer.
        memcpy(Answer + NameAt, InfoName, sizeof InfoName);
        IO_STATUS_BLOCK Io = {};
        // An answer too short to hold the values is no answer.
        if (NT_SUCCESS(CallNtQueryEaFile(File, &Io, Answer, 0)) && Io.Information >= AnswerNeeded) {
            Give(Answer, AttributesAt, Attributes);
            Give(Answer, Value48At, Value48);
            Give(Answer, Value44At, Value44);
            Give(Answer, Value40At, Value40);
            Result = S_OK;
        }
    }
    CloseHandle(File);
    return Result;
}
