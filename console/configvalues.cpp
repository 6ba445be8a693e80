/*
 * Reads path values from a chosen root, writes values for the current user and checks or creates
 * single folders. The two typed writers both go through ConfigValue_Write, which opens and closes
 * the key on each call.
 */
#include "console/configvalues.h"

#include "support/fileutil.h"
#include "support/regkey.h"
#include "support/rootpath.h"

namespace {
// 260 characters and the terminating null.
constexpr DWORD PathChars = 261;
}

LSTATUS ConfigValue_ReadPath(HKEY Root, const WCHAR* Key, const WCHAR* Name, std::u16string& Out)
{
    WCHAR Buffer[PathChars] = {};
    LSTATUS Result = RegistryKey(Root, Key).QueryString(Name, PathChars, Buffer);
    Out = Result == ERROR_SUCCESS ? Buffer : u"";
    return Result;
}

LSTATUS ConfigValue_Write(HKEY Root, const WCHAR* Key, const WCHAR* Name, DWORD Type, const void* Data, DWORD Bytes)
{
    HKEY Opened = NULL;
    LSTATUS Result = RegCreateKeyExW(Root, Key, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &Opened, NULL);
    if (Result != ERROR_SUCCESS)
        return Result;
    Result = RegSetValueExW(Opened, Name, 0, Type, (const BYTE*)Data, Bytes);
    RegCloseKey(Opened);
    return Result;
}

LSTATUS ConfigValue_WriteText(const WCHAR* Key, const WCHAR* Name, const std::u16string& Text)
{
    // REG_SZ data counts its null: "Work" is stored as 5 * 2 = 10 bytes.
    return ConfigValue_Write(HKEY_CURRENT_USER, Key, Name, REG_SZ, Text.c_str(),
                             (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS ConfigValue_WriteNumber(const WCHAR* Key, const WCHAR* Name, DWORD Value)
{
    return ConfigValue_Write(HKEY_CURRENT_USER, Key, Name, REG_DWORD, &Value, sizeof Value);
}

BOOL ConfigValue_FolderPresent(const std::u16string& Path)
{
    if (Path.empty())
        return FALSE;
    // Answered from the path's form alone, so a root counts as present even while its drive or
    // server cannot be reached.
    if (IsRootPath(Path.c_str()) || Path_UncDepth(Path.c_str()) == 2)
        return TRUE;
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD ConfigValue_MakeFolder(const std::u16string& Path)
{
    // Creates the last level only; a missing parent is returned as ERROR_PATH_NOT_FOUND (3).
    if (CreateDirectoryW(Path.c_str(), NULL))
        return 0;
    DWORD Error = GetLastError();
    return Error == ERROR_ALREADY_EXISTS ? 0 : Error;
}
