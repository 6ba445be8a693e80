// What the file calls share: full Windows paths and the two kinds of open
// file (a drive path through the file-name core, a UNC path in the
// redirector's namespace).
#pragma once

#include "win32int.h"

#include <string>

// A full path from any form the calls accept: '/' becomes '\', relative
// forms are taken from the current directory, "." and ".." are resolved and
// a final component loses its trailing dots and blanks. Windows paths only:
// a drive form C:\... or a UNC form \\server\share\....
bool Win32Path_Full(LPCWSTR Path, std::u16string& Full, DWORD& Error);
bool Win32Path_IsUnc(const std::u16string& Full);
// The length of a full path's root: "C:" or "\\server\share" (or "\\server").
size_t Win32Path_RootLength(const std::u16string& P);
// <PLV_ROOT>/mount/<uid>: the calling user's mount of the redirector's
// namespace, as each logon session has its own.
std::string Win32Path_MountFolder();
// \\server\share\rest -> <PLV_ROOT>/mount/<uid>/server/share/rest.
bool Win32Path_UncToLinux(const std::u16string& Full, std::string& Linux);
// X:\rest of a drive the user defined -> <root>/drives/<uid>/X:/rest.
bool Win32Path_DefinedDrive(const std::u16string& Full, std::string& Linux);

struct Win32File : Win32Object {
    // Synchronous reads at the end give TRUE with 0 bytes, as on Windows.
    virtual DWORD Read(void* Buffer, DWORD Length, DWORD& Transferred) = 0;
    virtual DWORD Write(const void* Buffer, DWORD Length, DWORD& Transferred) = 0;
    virtual DWORD Size(int64_t& Size) = 0;
    virtual DWORD SetEnd() = 0;
    virtual DWORD Flush() = 0;
    // What GetFileInformationByHandle tells; a handle that is no file on a
    // disk has none.
    virtual DWORD Information(BY_HANDLE_FILE_INFORMATION& Info) { return ERROR_INVALID_FUNCTION; }
    // The full path the open has now (GetFinalPathNameByHandleW without its
    // prefix); only a file of a drive has one.
    virtual DWORD CurrentName(std::u16string& Path) { return ERROR_INVALID_FUNCTION; }
    virtual DWORD Standard(FILE_STANDARD_INFO& Info) { return ERROR_INVALID_PARAMETER; }
    // GetFileInformationByHandleEx's folder listing into Buffer (Used
    // bytes); only a folder of the mount lists.
    virtual DWORD ListFolder(bool Restart, void* Buffer, DWORD Length, DWORD& Used) { return ERROR_INVALID_PARAMETER; }
    // SetFileTime: a NULL time is left as it is.
    virtual DWORD SetTimes(const FILETIME* Creation, const FILETIME* LastAccess, const FILETIME* LastWrite)
    {
        return ERROR_INVALID_FUNCTION;
    }
    // DeviceIoControl on the open: the driver's status and the Returned
    // bytes of output it gave (none for an error status), or a status of
    // the platform's own for a call that never reached the driver. Only a
    // file of the mount has a driver to ask.
    virtual NTSTATUS Control(DWORD Code, const void* Input, DWORD InputLength, void* Output, DWORD OutputLength,
                             DWORD& Returned)
    {
        Returned = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The value of the open's extended attribute Name (the Linux xattr
    // "user.<Name>"); only a file of the mount has them.
    virtual NTSTATUS QueryEa(const std::string& Name, std::string& Value) { return STATUS_EAS_NOT_SUPPORTED; }
    // Sets the open's extended attribute Name to Value (the xattr of the
    // mount, which hands it to the redirector).
    virtual NTSTATUS SetEa(const std::string& Name, const std::string& Value) { return STATUS_EAS_NOT_SUPPORTED; }
    // The Linux file under the open, for locks that other processes see;
    // empty for a handle that has none.
    virtual std::string LinuxPath() const { return {}; }
    // The byte offset of the open.
    virtual int64_t Position() = 0;
    virtual void SetPosition(int64_t Offset) = 0;
};

// The Linux file under a file handle (Win32File::LinuxPath); empty for
// any other handle.
std::string Win32File_LinuxPath(HANDLE File);

struct Win32Find : Win32Object {
    // ERROR_NO_MORE_FILES at the end.
    virtual DWORD Next(WIN32_FIND_DATAW& Data) = 0;
};

// Devices (\\.\NAME), opened through the host's control socket.
bool Win32Device_IsName(LPCWSTR Name);
HANDLE Win32Device_Open(LPCWSTR Name, DWORD Access, DWORD ShareMode, DWORD FlagsAndAttributes);

// The UNC side, in the redirector's namespace. A sequential writer's share
// mode reaches the driver (fsfront/fscreatehint.h); every other open shares
// all, as the mount's opens do.
DWORD Unc_CreateFile(const std::string& Linux, DWORD Access, DWORD ShareMode, DWORD Disposition,
                     DWORD FlagsAndAttributes, std::unique_ptr<Win32File>& File, bool& Existed);
DWORD Unc_FindFirst(const std::string& LinuxFolder, const std::u16string& Pattern, std::unique_ptr<Win32Find>& Find,
                    WIN32_FIND_DATAW& Data);
DWORD Unc_GetAttributes(const std::string& Linux, DWORD& Attributes);
// The read-only attribute as the file's write bits; ERROR_NOT_SUPPORTED for
// attributes the mount cannot carry.
DWORD Unc_SetAttributes(const std::string& Linux, DWORD Attributes);
DWORD Unc_CreateDirectory(const std::string& Linux);
DWORD Unc_RemoveDirectory(const std::string& Linux);
DWORD Unc_DeleteFile(const std::string& Linux);
// A rename within the redirector's namespace; Replace as MOVEFILE_REPLACE_EXISTING.
DWORD Unc_MoveFile(const std::string& From, const std::string& To, bool Replace);
// The file below the hint's folder whose inode number is the id (in the
// folder whose inode number is the parent id, when one is given). The
// mount's inode numbers are an object's number with its type number in the
// high half.
DWORD Unc_OpenById(const Win32File* Hint, ULONGLONG Id, ULONGLONG ParentId, DWORD Access, DWORD FlagsAndAttributes,
                   std::unique_ptr<Win32File>& File);

// Win32 wildcards in the form the file system matches: '?' -> DOS_QM, '.'
// before a wildcard or at the end -> DOS_DOT, '*' before a '.' -> DOS_STAR.
std::u16string Win32Path_FileSystemPattern(std::u16string_view Pattern);
void Win32Path_CopyName(std::u16string_view Name, WIN32_FIND_DATAW& Data);
