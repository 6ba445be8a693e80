// A file's bytes read through the platform's own file calls, as the code
// under test sees the file (a drive path, the mount, a UNC name).
#pragma once

#include "win32/win32.h"

#include <string>

// The whole file; "<missing>" when it cannot be opened.
inline std::string PlvTest_ReadLocalFile(const WCHAR* path)
{
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string Bytes;
    char Block[4096];
    DWORD Read = 0;
    while (ReadFile(File, Block, sizeof Block, &Read, NULL) && Read != 0)
        Bytes.append(Block, Read);
    CloseHandle(File);
    return Bytes;
}
