// Whole-file reads and writes for the shell's own files.
#include "shellfile.h"

namespace {
// Call it before any other Win32 call can overwrite the error. A last error of 0 becomes
// ERROR_GEN_FAILURE, since HRESULT_FROM_WIN32(0) is S_OK and would report a failure as success.
HRESULT LastError()
{
    DWORD Error = GetLastError();
    return HRESULT_FROM_WIN32(Error != ERROR_SUCCESS ? Error : ERROR_GEN_FAILURE);
}
}

HRESULT ShellFile_Read(LPCWSTR Path, std::vector<BYTE>& Bytes)
{
    Bytes.clear();
    HANDLE File = CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LastError();
    HRESULT Hr = S_OK;
    BYTE Chunk[16384];
    for (;;) {
        DWORD Got = 0;
        if (!ReadFile(File, Chunk, sizeof(Chunk), &Got, NULL)) {
            Hr = LastError();
            break;
        }
        // A successful read of zero bytes is the end of the file: 20000 bytes arrive as 16384,
        // 3616 and 0.
        if (Got == 0)
            break;
        Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
    }
    CloseHandle(File);
    return Hr;
}

HRESULT ShellFile_Write(LPCWSTR Path, const std::vector<BYTE>& Bytes)
{
    HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LastError();
    HRESULT Hr = S_OK;
    size_t Done = 0;
    while (Done < Bytes.size()) {
        DWORD Wrote = 0;
        // The cap keeps the count within a DWORD: 2500000 bytes go out as 1048576, 1048576 and
        // 402848.
        DWORD Want = (DWORD)std::min<size_t>(Bytes.size() - Done, 1u << 20);
        // Without the zero check, a write that makes no progress would loop forever.
        if (!WriteFile(File, Bytes.data() + Done, Want, &Wrote, NULL) || Wrote == 0) {
            Hr = LastError();
            break;
        }
        Done += Wrote;
    }
    if (!CloseHandle(File) && SUCCEEDED(Hr))
        Hr = LastError();
    return Hr;
}
