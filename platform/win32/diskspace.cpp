// Free space of a volume: the file system that holds the drive's folder
// (a defined drive's target, the root's drive folder, or a UNC share's),
// as statvfs tells it, in clusters of the file system's fragment size.
// A test may cap a drive's free space until the platform reset.
#include "fileint.h"
#include "win32test.h"

#include "fs/fsmap.h"
#include "nt/nttest.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sys/statvfs.h>

namespace {
constexpr DWORD SectorBytes = 512;

std::mutex LimitLock;
std::map<char16_t, ULONGLONG> Limits;

void ResetLimits()
{
    std::lock_guard<std::mutex> Guard(LimitLock);
    Limits.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetLimits), true);

char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? (char16_t)(C - 32) : C; }

DWORD Clip(ULONGLONG Value) { return (DWORD)std::min<ULONGLONG>(Value, 0xFFFFFFFFull); }

// The Linux folder of a volume's root; an error for a root that names none.
DWORD RootFolder(const std::u16string& Full, std::string& Linux)
{
    if (Win32Path_IsUnc(Full))
        return Win32Path_UncToLinux(Full, Linux) ? ERROR_SUCCESS : ERROR_BAD_NETPATH;
    if (Full.size() < 2 || Full[1] != u':')
        return ERROR_INVALID_NAME;
    if (Win32Path_DefinedDrive(Full.substr(0, 2), Linux))
        return ERROR_SUCCESS;
    return plvfs::MapPath(Full.substr(0, 2) + u"\\", Linux) == STATUS_SUCCESS ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}
}

void Win32Test_LimitFreeSpace(WCHAR Drive, ULONGLONG Bytes)
{
    std::lock_guard<std::mutex> Guard(LimitLock);
    Limits[Upper(Drive)] = Bytes;
}

BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters)
{
    WCHAR Current[MAX_PATH];
    if (lpRootPathName == nullptr) {
        if (GetCurrentDirectoryW(MAX_PATH, Current) == 0)
            return FALSE;
        lpRootPathName = Current;
    }
    std::u16string Full;
    std::string Linux;
    DWORD Error = ERROR_SUCCESS;
    if (!Win32Path_Full(lpRootPathName, Full, Error) || (Error = RootFolder(Full, Linux)) != ERROR_SUCCESS) {
        SetLastError(Error);
        return FALSE;
    }
    struct statvfs Volume;
    if (statvfs(Linux.c_str(), &Volume) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    ULONGLONG ClusterBytes = Volume.f_frsize != 0 ? Volume.f_frsize : Volume.f_bsize;
    DWORD Sector = ClusterBytes >= SectorBytes && ClusterBytes % SectorBytes == 0 ? SectorBytes : (DWORD)ClusterBytes;
    ULONGLONG Free = Volume.f_bavail;
    if (!Win32Path_IsUnc(Full)) {
        std::lock_guard<std::mutex> Guard(LimitLock);
        auto Limit = Limits.find(Upper(Full[0]));
        if (Limit != Limits.end())
            Free = std::min<ULONGLONG>(Free, Limit->second / ClusterBytes);
    }
    if (lpSectorsPerCluster != nullptr)
        *lpSectorsPerCluster = (DWORD)(ClusterBytes / Sector);
    if (lpBytesPerSector != nullptr)
        *lpBytesPerSector = Sector;
    if (lpNumberOfFreeClusters != nullptr)
        *lpNumberOfFreeClusters = Clip(Free);
    if (lpTotalNumberOfClusters != nullptr)
        *lpTotalNumberOfClusters = Clip(Volume.f_blocks);
    return TRUE;
}
