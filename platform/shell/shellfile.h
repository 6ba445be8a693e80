// Whole files read and written through the Win32 file calls, so the shell's
// own files take every path form the calls accept.
#pragma once

#include "win32/win32.h"

#include <vector>

// The file's bytes; the Win32 error as an HRESULT when it cannot be read.
HRESULT ShellFile_Read(LPCWSTR Path, std::vector<BYTE>& Bytes);
// Replaces the file (made when missing) with the bytes.
HRESULT ShellFile_Write(LPCWSTR Path, const std::vector<BYTE>& Bytes);
