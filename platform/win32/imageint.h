// What the loader and the process calls share: the image-name table and
// the resolution of a Windows image name or path to the file that runs.
#pragma once

#include "win32int.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct Win32Image {
    std::u16string Name;           // as the system names it, e.g. plvk2u.exe
    std::u16string WindowsPath;    // where it is installed, e.g. C:\Program Files\Pelam\LVDrive\plvk2u.exe
    std::string File;              // the built file
};

// Names and paths compare ignoring case.
bool Win32Image_SameName(std::u16string_view A, std::u16string_view B);
// A name without any folder, drive or separator.
bool Win32Image_IsBareName(std::u16string_view Name);
std::u16string_view Win32Image_LastComponent(std::u16string_view Path);
// The image of a name, case ignored; a name without extension takes
// DefaultExtension (".dll" for libraries, ".exe" for programs).
bool Win32Image_ByName(std::u16string_view Name, std::u16string_view DefaultExtension, Win32Image& Image);
// The image that File is, if any.
bool Win32Image_ByFile(const std::string& File, Win32Image& Image);
// An image is installed at this full Windows path (case ignored).
bool Win32Image_InstalledAt(std::u16string_view WindowsPath);

// The file of an image named by a program or library name or path: a bare
// name only through the table (no search path: ERROR_MOD_NOT_FOUND, or
// ERROR_FILE_NOT_FOUND for programs, when it is not there), a path whose last
// component is a system image name the built file, any other drive path its
// file (names looked up ignoring case). WindowsPath is the path the image
// has for GetModuleFileNameW.
DWORD Win32Image_Resolve(LPCWSTR Name, std::u16string_view DefaultExtension, DWORD NotFound, std::string& File,
                         std::u16string& WindowsPath);
// The Windows path of a loaded file: its image's, else the drive path under
// PLV_ROOT it lies in; FALSE when it has none.
bool Win32Image_WindowsPathOf(const std::string& File, std::u16string& WindowsPath);

// Reads Size bytes at Offset of a file (checked to lie inside it); false
// when it cannot.
using Win32FileReader = std::function<bool(ULONGLONG Offset, void* Buffer, ULONGLONG Size)>;
// The data of the resource record of that type and id in a module file of
// FileSize bytes, read without loading the module. ERROR_BAD_EXE_FORMAT for
// a file that is no module, ERROR_RESOURCE_TYPE_NOT_FOUND when it has no
// such record.
DWORD Win32Module_ReadResource(const Win32FileReader& Read, ULONGLONG FileSize, DWORD Type, DWORD Id,
                               std::vector<BYTE>& Block);
// The message table's data (nt/ntmsgtable.h) of a module loaded as data,
// empty when it has none; false for any other handle.
bool Win32Module_MessageTable(HMODULE Module, std::vector<BYTE>& Table);
