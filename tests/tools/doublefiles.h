// What the outside programs' and objects' doubles share: their files read
// whole and appended to as Windows programs do, and a number property of
// an object they are handed, read by name.
#pragma once

#include "support/dispatch.h"
#include "support/variantholder.h"
#include "win32/win32.h"

#include <string>

// The file's bytes; none when it cannot be read.
inline std::string DoubleFile_Read(const WCHAR* path)
{
    std::string Bytes;
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return Bytes;
    char Buffer[4096];
    DWORD Read = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Read, NULL) && Read != 0)
        Bytes.append(Buffer, Read);
    CloseHandle(File);
    return Bytes;
}

// Appends the bytes to the file, made when missing.
inline void DoubleFile_Append(const WCHAR* path, const std::string& bytes)
{
    HANDLE File = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER Zero = {};
    SetFilePointerEx(File, Zero, NULL, FILE_END);
    DWORD Written = 0;
    WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL);
    CloseHandle(File);
}

// The object's number property of that name; 0 when it has none.
inline LONG DoubleObject_Number(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    if (object == NULL || Dispatch_GetProperty(object, name, Value.Put()) != S_OK ||
        VariantChangeType(Value.Get(), Value.Get(), 0, VT_I4) != S_OK)
        return 0;
    return Value.Get()->lVal;
}
