// The per-user configuration's registry and folder steps: paths read as
// REG_SZ or expanded REG_EXPAND_SZ, values written through a key created
// on first write, and the folder checks both configurations share.
#pragma once

#include "com/com.h"

#include <string>

// A path value (at most 260 characters): the read's error, Out empty on failure.
LSTATUS ConfigValue_ReadPath(HKEY Root, const WCHAR* Key, const WCHAR* Name, std::u16string& Out);
LSTATUS ConfigValue_Write(HKEY Root, const WCHAR* Key, const WCHAR* Name, DWORD Type, const void* Data, DWORD Bytes);
// REG_SZ and REG_DWORD under HKEY_CURRENT_USER.
LSTATUS ConfigValue_WriteText(const WCHAR* Key, const WCHAR* Name, const std::u16string& Text);
LSTATUS ConfigValue_WriteNumber(const WCHAR* Key, const WCHAR* Name, DWORD Value);
// A root (a backslash, a drive root, a share root) or an existing folder.
BOOL ConfigValue_FolderPresent(const std::u16string& Path);
// 0, or the creation's error (an existing folder is no error).
DWORD ConfigValue_MakeFolder(const std::u16string& Path);
