// User-mode Win32 stand-in: the types, constants and calls of the Windows API
// that the user-mode deliverables use, with Windows x64 sizes and meanings.
// Files go through the file-name core (platform/fs), the registry through
// the store shared with the kernel (platform/registry), code pages and the
// time zone through platform/nls. HKEY_CURRENT_USER is the calling user's
// hive \Registry\User\S-1-5-21-0-0-0-<uid>, HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\Software\Classes.
#pragma once

#include "nt/ntdef.h"
#include "nt/ntstatus.h"
#include "nt/regtypes.h"
#include "crt/crt.h"
#include "nt/interlocked.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// ---- Types ----
typedef float FLOAT;
typedef double DOUBLE;
typedef unsigned short LANGID;
typedef DWORD LCID;
typedef LONG LSTATUS;
typedef LONG SCODE;
typedef ACCESS_MASK REGSAM;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef UINT* PUINT;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* LPCCH;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BOOL* LPBOOL;
typedef LONG* LPLONG;
typedef WORD* LPWORD;

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;

// Predefined keys: the values Windows gives them, sign-extended on x64.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)(LONG)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)(LONG)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)(LONG)0x80000002)

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260

// ---- Win32 error codes ----
#define NO_ERROR 0L
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PASSWORD 86L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_CONNECTION_REFUSED 1225L
#define ERROR_NETWORK_UNREACHABLE 1231L
#define ERROR_HOST_UNREACHABLE 1232L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_NO_SUCH_USER 1317L
#define ERROR_ACCOUNT_LOCKED_OUT 1909L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_NOT_READY 21L
#define ERROR_CRC 23L
#define ERROR_INTERNAL_ERROR 1359L
#define ERROR_WRITE_FAULT 29L
#define ERROR_GEN_FAILURE 31L
#define ERROR_BAD_NETPATH 53L
#define ERROR_BAD_NET_NAME 67L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L
#define ERROR_IO_PENDING 997L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_NOT_FOUND 1168L
#define ERROR_REQUEST_ABORTED 1235L
#define ERROR_INVALID_ACCOUNT_NAME 1315L
#define ERROR_LOGON_FAILURE 1326L

// ---- HRESULTs ----
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
// A Win32 error as an HRESULT: (error & 0xFFFF) | 0x80070000; 0 stays 0.
inline HRESULT HRESULT_FROM_WIN32(DWORD Error)
{
    return Error == 0 ? S_OK : (HRESULT)((Error & 0x0000FFFF) | 0x80070000);
}

DWORD GetLastError();
void SetLastError(DWORD Error);
// Without a debugger attached, the text goes to the process's standard error.
void OutputDebugStringW(LPCWSTR lpOutputString);

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Sub-key paths are relative and have no leading backslash (ERROR_BAD_PATHNAME).
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Only REG_OPTION_NON_VOLATILE; missing parent keys are created too. The class is not kept.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// A NULL or empty name is the default value. No data buffer: only the size
// (and type); a buffer too small: ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// lpcchValueName: in, the name buffer in characters; out, the name's length.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// A key with sub-keys cannot be deleted (ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegCloseKey(HKEY hKey);
// Deletes the key below (hKey, lpSubKey) with all its sub-keys and values;
// lpSubKey NULL empties hKey itself but keeps it.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// shlwapi's: the key below (hKey, pszSubKey) with all its sub-keys and
// values; ERROR_INVALID_PARAMETER without a sub-key.
LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey);
// Makes every later call of this process on the predefined key hKey go to
// hNewHKey's key instead (hNewHKey may be closed after the call); NULL
// gives hKey its own key back. ERROR_INVALID_HANDLE for a key that is not
// predefined.
LSTATUS RegOverridePredefKey(HKEY hKey, HKEY hNewHKey);

// ---- Memory ----
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000    // kept for callers; no meaning here
#define GMEM_SHARE GMEM_DDESHARE
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A fixed block's handle is its address; a moveable one is locked for it.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
// NULL on success, the handle when it fails.
HGLOBAL GlobalFree(HGLOBAL hMem);
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

// ---- Messages ----
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define LANG_USER_DEFAULT 0x0400

// The text of a message id: with FORMAT_MESSAGE_FROM_HMODULE from the
// message table of lpSource (a module loaded as data; any language id
// matches its one language), then, with FORMAT_MESSAGE_FROM_SYSTEM as well or
// alone, the English text of the error codes above, ending in "\r\n". With
// FORMAT_MESSAGE_IGNORE_INSERTS the text as it stands; else inserts are
// taken from the array FORMAT_MESSAGE_ARGUMENT_ARRAY names in Arguments
// (a DWORD_PTR array): %1 to %99 a wide text, or with "!fmt!" formatted as
// printf would ("%1!u!"), and the escapes %0 (the end, nothing more), %n
// (CR LF), %r, %t, %b (a blank) and % before any other character (that
// character). The caller's array must hold every insert the text names.
// Inserts without an array are ERROR_INVALID_PARAMETER, as are the width
// flags and FORMAT_MESSAGE_FROM_STRING. With FORMAT_MESSAGE_ALLOCATE_BUFFER
// lpBuffer receives a LocalAlloc block. 0 with ERROR_MR_MID_NOT_FOUND for an
// id without text, ERROR_RESOURCE_TYPE_NOT_FOUND for a module without a
// table.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

// ---- Environment and system ----
// Names are compared ignoring case. Variables are those of the process.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
// Replaces %NAME% of each set variable; an unset one stays as written.
// Returns the characters needed including the terminator.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
// Windows 10 (10.0, build 19045) in the GetVersion layout: major in the low
// byte, minor in the next, build in the high word.
DWORD GetVersion();

// ---- String resources ----
#define ERROR_INVALID_CURSOR_HANDLE 1402L
#define ERROR_INVALID_ICON_HANDLE 1414L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
// One string of a module's string table: its id, text, language (0 for a
// table written by hand) and length in characters (0: up to the text's
// zero), so that a compiled text may hold a zero of its own.
typedef struct _WIN32_STRING_RESOURCE {
    UINT Id;
    LPCWSTR Text;
    LANGID Language;
    UINT Length;
} WIN32_STRING_RESOURCE;
// Makes a string table known under a module handle. The table must stay
// valid while registered; a later call for the module replaces it, NULL
// removes it. Tables set this way are dropped when a test resets the
// platform; those of compiled scripts (Win32ModuleResources, resources.h)
// stay while their module does.
void Win32_SetStringTable(HMODULE Module, const WIN32_STRING_RESOURCE* Table, UINT Count);
// The handle of the module (program or shared library) holding an
// address: the handle LoadLibraryW gives for it; NULL for none.
HMODULE Win32_ModuleOfAddress(const void* Address);
// cchBufferMax 0: *lpBuffer receives a read-only pointer to the text, which
// is not terminated when the table gives a length. Otherwise at most
// cchBufferMax - 1 characters and a zero. Returns the characters copied
// (the text's length for 0), 0 with ERROR_RESOURCE_NAME_NOT_FOUND for a
// missing id (the buffer then holds ""). An id that a table holds in
// several languages gives the first written.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// ---- Version resources ----
// A compiled VERSIONINFO is a record in this section of the module file,
// which GetFileVersionInfoW reads without loading the module.
#define WIN32_RESOURCE_SECTION "plv_rsrc"
typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;    // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
// The bytes of the file's version block (VS_VERSIONINFO, resource id 1);
// 0 with ERROR_RESOURCE_TYPE_NOT_FOUND for a module without one,
// ERROR_BAD_EXE_FORMAT for a file that is no module, else the file's
// error. *lpdwHandle (optional) is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the block; a buffer smaller than the block fails with
// ERROR_INSUFFICIENT_BUFFER rather than holding a cut block.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\" gives the VS_FIXEDFILEINFO, "\StringFileInfo\040704b0\FileVersion" a
// text (*puLen in characters with the zero), "\VarFileInfo\Translation"
// the language and code page words (*puLen in bytes); names are compared
// ignoring case. Every node is checked to lie inside the one holding it;
// FALSE (and *puLen 0) for a missing name or a damaged block.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// ---- Code pages ----
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
// CP_ACP is Windows-1252 and CP_OEMCP 850 (unless a test sets others).
UINT GetACP();
UINT GetOEMCP();
// cbMultiByte / cchWideChar -1: the text up to and including its zero.
// A zero output size asks for the size. Invalid input becomes U+FFFD, or
// fails with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
// An unmappable character becomes lpDefaultChar (else '?') and sets
// *lpUsedDefaultChar; both must be NULL for CP_UTF8.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---- Time ----
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
static_assert(sizeof(FILETIME) == 8);

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;    // 0 is Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
static_assert(sizeof(SYSTEMTIME) == 16);

// Transition dates in day-in-month form: wMonth, wDayOfWeek, wDay as the
// week number (1-5, 5 = last), wHour and wMinute. wMonth 0: no daylight time.
typedef struct _TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);

#define TIME_ZONE_ID_UNKNOWN 0
#define TIME_ZONE_ID_STANDARD 1
#define TIME_ZONE_ID_DAYLIGHT 2
#define TIME_ZONE_ID_INVALID ((DWORD)0xFFFFFFFF)

// The clocks are the kernel stand-in's (real time plus the test offset); the
// zone is the one rule of platform/nls.
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);
// The zone must be NULL or the current one (as GetTimeZoneInformation gives
// it): there is one zone rule on this platform. Another zone gives
// ERROR_INVALID_PARAMETER.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime);
// DOS dates cover 1980 to 2107 with two-second steps.
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);
BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime);

// ---- Files ----
// An open for appending only writes each piece at the end of file.
#define FILE_APPEND_DATA 0x0004
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
// Opens a symbolic link in the last place as itself: it can be queried,
// renamed and deleted, but has no data to read or write.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
#define FILE_WRITE_EA 0x0010
#define FILE_WRITE_ATTRIBUTES 0x0100
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define FILE_FLAG_OVERLAPPED 0x40000000

// An overlapped call's state: Internal holds its NTSTATUS (STATUS_PENDING
// while it runs), InternalHigh the bytes it returned; hEvent (may be NULL) is
// set when it ends.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
static_assert(sizeof(OVERLAPPED) == 32);

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

// Paths: C:\... lives under PLV_ROOT (names looked up ignoring case, share
// modes, attributes and times as the file-name core keeps them);
// \\server\share\... is <PLV_ROOT>/mount/<uid>/server/share/..., the
// redirector's namespace as the calling user's mount has it, whose own
// semantics apply. Relative paths are taken from the current directory
// (C:\ at start). Overlapped I/O is not offered (lpOverlapped must be NULL).
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// A file of a volume named by its id. Only object ids (ObjectIdType) of
// the redirector's namespace: the hint is an open folder of a share and
// the id's first ten bytes are the item's and its parent's numbers as the
// redirector gives its files' object ids (u32 handle, u16 type, u32 parent
// handle, u16 parent type; the parent's 0 when it has none); the mount's
// inode number of a file is its handle with its type in the high half.
// The file is found below the hint.
typedef enum _FILE_ID_TYPE { FileIdType = 0, ObjectIdType = 1, ExtendedFileIdType = 2 } FILE_ID_TYPE;
typedef struct _FILE_ID_DESCRIPTOR {
    DWORD dwSize;
    FILE_ID_TYPE Type;
    union {
        LARGE_INTEGER FileId;
        GUID ObjectId;
    };
} FILE_ID_DESCRIPTOR, *LPFILE_ID_DESCRIPTOR;
HANDLE OpenFileById(HANDLE hVolumeHint, LPFILE_ID_DESCRIPTOR lpFileId, DWORD dwDesiredAccess, DWORD dwShareMode,
                    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwFlagsAndAttributes);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// The low 32 bits; the high ones into *lpFileSizeHigh when given.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);

// Devices: CreateFileW of \\.\NAME opens the host's device \??\NAME through
// the control socket under PLV_ROOT (ERROR_FILE_NOT_FOUND when no host
// serves it or it has no such device). Calls on a handle opened with
// FILE_FLAG_OVERLAPPED and given an OVERLAPPED run overlapped: FALSE with
// ERROR_IO_PENDING while the driver keeps them pending. Closing the handle
// cancels what the driver keeps parked for it.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Files and folders (FILE_FLAG_BACKUP_SEMANTICS) of the mount: the call goes
// to the driver on the handle's own open, a code of the file-system device
// type as a file-system control, any other as a device control, and comes
// back with the driver's exact error and byte count. Input and output of at
// most 16,367 bytes each (one frame of the mount's ioctl); a larger call,
// or one whose code asks read or write access the handle lacks, fails
// before it reaches the driver (ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED).
// Other files have no driver to ask: ERROR_INVALID_FUNCTION.
#define FSCTL_GET_OBJECT_ID 0x0009009C
#define FSCTL_CREATE_OR_GET_OBJECT_ID 0x000900C0
// What both object-id controls give: the 16-byte object id and its 48 bytes
// of extended information (the birth volume, object and domain ids).
typedef struct _FILE_OBJECTID_BUFFER {
    BYTE ObjectId[16];
    BYTE ExtendedInfo[48];
} FILE_OBJECTID_BUFFER, *PFILE_OBJECTID_BUFFER;
static_assert(sizeof(FILE_OBJECTID_BUFFER) == 64);

// An image of the image-name table answers at its installed path as a file.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
// CreateFileW and CreateDirectoryW: a descriptor with a DACL present
// (security/security.h) creates the file (0600) or folder (0700) for its
// creator alone.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
BOOL DeleteFileW(LPCWSTR lpFileName);
// Renames a file of a drive; with MOVEFILE_REPLACE_EXISTING a file of the new
// name is replaced in one step (readers see the old or the new file).
#define MOVEFILE_REPLACE_EXISTING 0x00000001
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// MoveFileExW without flags: an existing file of the new name stays.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
// A copy of the file's content under the new name; an existing target is
// replaced unless bFailIfExists (ERROR_FILE_EXISTS).
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// CopyFileW with progress: the routine is called once before the first
// block (CALLBACK_STREAM_SWITCH) and after every block
// (CALLBACK_CHUNK_FINISHED). PROGRESS_CANCEL from it, or *pbCancel set,
// ends the copy with ERROR_REQUEST_ABORTED and the target removed;
// PROGRESS_STOP ends it so too but keeps the part written; PROGRESS_QUIET
// stops the calls.
#define CALLBACK_CHUNK_FINISHED 0x00000000
#define CALLBACK_STREAM_SWITCH 0x00000001
#define PROGRESS_CONTINUE 0
#define PROGRESS_CANCEL 1
#define PROGRESS_STOP 2
#define PROGRESS_QUIET 3
#define COPY_FILE_FAIL_IF_EXISTS 0x00000001
typedef DWORD (*LPPROGRESS_ROUTINE)(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred,
                                    LARGE_INTEGER StreamSize, LARGE_INTEGER StreamBytesTransferred,
                                    DWORD dwStreamNumber, DWORD dwCallbackReason, HANDLE hSourceFile,
                                    HANDLE hDestinationFile, LPVOID lpData);
BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                 LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags);
// Wildcards in the last component follow Windows: '*' and '?' as the file
// system matches them, "*.*" also matching names without a dot, "*." only
// those; '[' and ']' are ordinary. Names compare ignoring case.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
// Purely textual: '/' becomes '\', "." and ".." are resolved, relative paths
// are taken from the current directory. Returns the length written, or the
// size needed (terminator included) when the buffer is too small.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
// The first of TMP, TEMP and USERPROFILE that holds a full Windows path, else
// C:\Windows\Temp\; always with a trailing backslash.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// C:\Windows (drive C: is a folder of the root); the length, or the size
// needed with the terminator when the buffer is too small.
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
// C:\Windows\System32, as GetWindowsDirectoryW.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// DOS device definitions of drive letters, per user. A raw target
// \Device\PLVMRX\;X:\server\share names that share of the redirector;
// any other target is a Windows path. QueryDosDeviceW gives the target (or,
// for no name, the defined letters), each NUL-terminated, then a NUL.
#define DDD_RAW_TARGET_PATH 0x00000001
#define DDD_REMOVE_DEFINITION 0x00000002
#define DDD_EXACT_MATCH_ON_REMOVE 0x00000004
#define DDD_NO_BROADCAST_SYSTEM 0x00000008
BOOL DefineDosDeviceW(DWORD dwFlags, LPCWSTR lpDeviceName, LPCWSTR lpTargetPath);
DWORD QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax);
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
UINT GetDriveTypeW(LPCWSTR lpRootPathName);
// The volume of a root ("A:\\", a UNC share; NULL the current directory's)
// in clusters; counts above 32 bits are cut to 0xFFFFFFFF.
BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters);
// <path>\<up to 3 prefix characters><4 hex digits>.TMP; with uUnique 0 a free
// number is chosen and the file created empty. Returns the number used.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);

// ---- C run-time pieces of user-mode programs (heap from <cstdlib>) ----
WCHAR* _wcsdup(const WCHAR* String);
char* _strdup(const char* String);
int _wtoi(const WCHAR* String);
// Format into a buffer of Count characters; -1 (and "") when it does not fit.
int vswprintf_s(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, va_list Args);
int vsprintf_s(char* Buffer, SIZE_T Count, const char* Format, va_list Args);
int swprintf_s(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, ...);
int sprintf_s(char* Buffer, SIZE_T Count, const char* Format, ...);

// ---- Error codes used by the calls below ----
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_NOT_OWNER 288L
#define ERROR_DLL_INIT_FAILED 1114L

// ---- Synchronisation ----
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 ((DWORD)0x00000000)
#define WAIT_ABANDONED_0 ((DWORD)0x00000080)
#define WAIT_TIMEOUT ((DWORD)258)
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define MAXIMUM_WAIT_OBJECTS 64
#define ERROR_TOO_MANY_POSTS 298L
// Named events, mutexes and semaphores share one namespace per user: a plain
// name and "Local\name" are the calling user's alone, "Global\name" is one
// namespace for the machine (under PLV_ROOT), and any other backslash gives
// ERROR_PATH_NOT_FOUND. Names are compared with case. A named object is one
// object for every process that holds it and lasts while a handle of some
// process holds it; creating a name that exists opens it with
// ERROR_ALREADY_EXISTS (its initial state and ownership arguments ignored),
// and a name held by an object of another kind gives ERROR_INVALID_HANDLE.
// An object is reachable by its creator's user and root alone
// (ERROR_ACCESS_DENIED for others); security attributes are not read.
//
// A mutex belongs to the thread that takes it, which may take it again (one
// release each). A mutex whose owner thread (or, for a named one, process)
// ended without releasing it is taken with WAIT_ABANDONED, once.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);
// A missing name gives ERROR_FILE_NOT_FOUND. The access is not checked
// beyond the object's owner.
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// lInitialCount 0..lMaximumCount, lMaximumCount above 0 (else
// ERROR_INVALID_PARAMETER). A release beyond the maximum gives
// ERROR_TOO_MANY_POSTS and leaves the count alone.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x001F0003
#define MUTEX_ALL_ACCESS 0x001F0001
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS 0x001F0003

// ---- File mappings ----
// Only mappings backed by the page file (hFile INVALID_HANDLE_VALUE), of a
// size above 0 (else ERROR_INVALID_PARAMETER). A named mapping lives in the
// namespace of the named objects above (a name held by an object of another
// kind: ERROR_INVALID_HANDLE) and lasts while a handle or view of some
// process holds it; its memory is a shared-memory object of mode 0600 of its
// creator. Creating a name that exists opens it with ERROR_ALREADY_EXISTS
// and its own size. A new mapping's memory is zero.
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_MAPPED_ALIGNMENT 1132L
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
// A missing name gives ERROR_FILE_NOT_FOUND; FILE_MAP_WRITE of a read-only
// mapping ERROR_ACCESS_DENIED.
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// A view of dwNumberOfBytesToMap bytes (0: to the end) from the offset, a
// multiple of 65536 (else ERROR_MAPPED_ALIGNMENT); past the end
// ERROR_ACCESS_DENIED. Views of one mapping in any process see one memory.
// The view keeps the mapping when its handle is closed.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
// lpBaseAddress must be what MapViewOfFile gave (else ERROR_INVALID_ADDRESS).
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);
// The region of a view (only views are known): from the page of lpAddress
// to the view's end, rounded up to whole pages as the system maps them;
// another address gives 0 and ERROR_INVALID_PARAMETER.
#define MEM_COMMIT 0x00001000
#define MEM_MAPPED 0x00040000
#define ERROR_BAD_LENGTH 24L
typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

// Event, mutex, semaphore, thread and process handles. An event or a
// semaphore is taken by the wait it satisfies (auto-reset events are reset,
// a semaphore's count goes down by one); threads and processes are signalled
// once they have ended. Any other handle gives WAIT_FAILED with
// ERROR_INVALID_HANDLE. A wait for all takes every object at one moment or
// none; it may not name one object twice (ERROR_INVALID_PARAMETER), nor may
// a wait name none or more than MAXIMUM_WAIT_OBJECTS. A wait for any answers
// with the lowest index among the signalled objects. There are no APCs: the
// alertable forms never end with WAIT_IO_COMPLETION.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                               BOOL bAlertable);
// 0 gives up the rest of the time slice. Waits and sleeps run on the real
// monotonic clock, whatever a test does to the clocks below.
void Sleep(DWORD dwMilliseconds);

// Milliseconds of the interrupt clock (nt/ntke.h): monotonic, and moved ahead
// of real time only by a test that advances the clock. GetTickCount is its
// low 32 bits.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// A critical section is a recursive lock of one process.
typedef struct _CRITICAL_SECTION {
    PVOID DebugInfo;    // the lock itself
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;    // the owner's thread id
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
static_assert(sizeof(CRITICAL_SECTION) == 40);
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// A thread that does not own the section leaves nothing.
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Threads ----
#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
// The thread runs lpStartAddress(lpParameter); its result is the exit code.
// With CREATE_SUSPENDED it starts at ResumeThread. The stack size is the
// platform's (dwStackSize is a hint that is not taken).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// The previous suspend count; (DWORD)-1 with ERROR_INVALID_HANDLE.
DWORD ResumeThread(HANDLE hThread);
// STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// The pseudo handle of the calling process.
HANDLE GetCurrentProcess();

typedef struct _PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
} PROCESS_MEMORY_COUNTERS, *PPROCESS_MEMORY_COUNTERS;
// The calling process's resident set now and at its peak (the other
// counters 0); only the calling process can be asked.
BOOL GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb);
// 1088 slots per process, each NULL in every thread until set there; a
// freed slot reads NULL again in every thread when it is handed out anew.
DWORD TlsAlloc();
BOOL TlsFree(DWORD dwTlsIndex);
// Sets the last error to ERROR_SUCCESS (a stored NULL is a value).
LPVOID TlsGetValue(DWORD dwTlsIndex);
BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

// ---- Processes ----
typedef struct HWND__* HWND;
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define STARTF_USESHOWWINDOW 0x00000001
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008
#define ERROR_NO_ASSOCIATION 1155L

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
static_assert(sizeof(STARTUPINFOW) == 104);

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;
static_assert(sizeof(PROCESS_INFORMATION) == 24);

// Starts one of our programs: the image is lpApplicationName, else the first
// token of lpCommandLine (quoted or up to a blank), resolved as LoadLibraryW
// resolves libraries but with ".exe" (a bare name that the image-name table
// does not know gives ERROR_FILE_NOT_FOUND; a drive file that cannot run
// ERROR_BAD_EXE_FORMAT). The child sees the whole command line in
// GetCommandLineW (and, split as Windows splits it, in its argv), starts in
// lpCurrentDirectory (ERROR_DIRECTORY when that is no folder) or this
// process's current directory, with lpEnvironment (ANSI, or UTF-16 with
// CREATE_UNICODE_ENVIRONMENT) or this process's environment, and with the
// show command of a STARTF_USESHOWWINDOW start-up record. It keeps this
// process's PLV_ROOT and standard streams; no handle is inherited and
// CREATE_SUSPENDED is not offered (ERROR_NOT_SUPPORTED). The process handle
// and the thread handle are signalled when the child ends.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while it runs; then the 32-bit code the program ended with
// (ExitProcess, wWinMain's result, TerminateProcess's code), or for a program
// that ended another way its exit status or the status of the signal that
// ended it (STATUS_ACCESS_VIOLATION for SIGSEGV and SIGBUS, else
// STATUS_CONTROL_C_EXIT).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetProcessId(HANDLE Process);
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
// A process by id, of the caller's user (any process for root): one this
// process started shares its start's state, exit code included; any other
// is watched through Linux, and its exit code reads STILL_ACTIVE while it
// runs and 0 once it ended, since Linux tells a process's exit code to its
// parent alone. ERROR_INVALID_PARAMETER for 0 or an id no process has,
// ERROR_ACCESS_DENIED for another user's and for the system process (4).
// The rights asked for are not checked further. The handle is signalled
// when the process ends; TerminateProcess does not take it.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The path of the program the process runs, as it was when the handle was
// opened: its Windows path, or its Linux path for a program outside the
// drives; *lpdwSize is the buffer's room in characters and becomes the
// length written without the NUL (ERROR_INSUFFICIENT_BUFFER when it does
// not fit). Only dwFlags 0 (Win32 paths) is offered; a process whose
// program Linux did not show when it was opened (a kernel thread, one
// that had ended) gives ERROR_GEN_FAILURE.
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize);
// Ends the process with this code; the process that started it reads all
// 32 bits.
[[noreturn]] void ExitProcess(UINT uExitCode);
// Returns 0 once the process's first message loop has found its queue
// empty, WAIT_TIMEOUT when that does not happen in time, and WAIT_FAILED
// when the process ended first or was not started by CreateProcessW.
DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);
// The command line this process was started with; for one not started by
// CreateProcessW, its arguments quoted as Windows quotes them.
LPWSTR GetCommandLineW();
// Only dwFlags and wShowWindow (STARTF_USESHOWWINDOW when the starter gave
// a show command) are filled; the rest is zero.
void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo);

// "open" (or no verb) and "runas" of a program: lpFile is an image as CreateProcessW
// takes it (a file that is no ".exe" gives ERROR_NO_ASSOCIATION with
// SE_ERR_NOASSOC), lpParameters follows it on the command line, lpDirectory
// is the current directory and nShow the show command. SEE_MASK_NOCLOSEPROCESS
// returns the process handle; SEE_MASK_WAITFORINPUTIDLE waits up to a minute
// for the program to go idle. hInstApp is 33 on success, else an SE_ERR_ code.
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_WAITFORINPUTIDLE 0x02000000
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    union {
        HANDLE hIcon;
        HANDLE hMonitor;
    };
    HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);
// The verb "runas" of a program that does not run elevated starts it
// through the elevation broker (platform/security): the system image that
// lpFile names, its parameters and working folder, as root once the user
// consented. A refused consent gives SE_ERR_ACCESSDENIED and ERROR_CANCELLED
// (1223); a caller who is no administrator, or a file that is no system
// image, SE_ERR_ACCESSDENIED and ERROR_ACCESS_DENIED; no broker
// SE_ERR_ACCESSDENIED and ERROR_SERVICE_NOT_ACTIVE. The process handle
// waits for the elevated program and gives its exit code. An elevated
// caller's "runas" is "open".
#define ERROR_SERVICE_NOT_ACTIVE 1062L
// ShellExecuteExW's hInstApp.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);

// The Linux user's name (getpwuid); *pcbBuffer is in characters with the
// zero, in and out; too small a buffer gives ERROR_INSUFFICIENT_BUFFER with
// the size needed. The A form is in the ANSI code page.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);

// ---- Modules ----
// A generic routine address that callers cast to the routine's type; void
// (*)() is the one type the compiler lets them cast to any other.
typedef void (*FARPROC)();
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
// A module's named entry points are what its shared library exports (every
// module is built with hidden visibility).
#define WIN32_EXPORT extern "C" __attribute__((visibility("default")))
// A module's exports by ordinal, as its .def file would give them: a module
// exports one WIN32_ORDINAL_TABLE under this name, and GetProcAddress of an
// ordinal finds the export of that name.
typedef struct _WIN32_EXPORT_ORDINAL {
    WORD Ordinal;
    const char* Name;
} WIN32_EXPORT_ORDINAL;
typedef struct _WIN32_ORDINAL_TABLE {
    const WIN32_EXPORT_ORDINAL* Exports;
    UINT Count;
} WIN32_ORDINAL_TABLE;
#define WIN32_ORDINAL_TABLE_SYMBOL "Win32ModuleOrdinals"
// A module is a shared library. A bare name (no folder) is one of the
// image-name table: the system's images (PLVNP.dll, LVGateway.dll, ...) are
// the built files, and the Windows libraries that code loads by name
// (security.dll, MSI.dll, comctl32.dll, winhttp.dll, ...) the stand-in that
// exports their routines with C names; a name without extension takes
// ".dll". Any other bare name gives ERROR_MOD_NOT_FOUND: no search path is
// walked, not even the current directory. A path whose last component is a
// name of the table is that image wherever the path puts it; any other
// drive path is its file (relative forms taken from the current directory,
// names looked up ignoring case), and UNC paths give ERROR_NOT_SUPPORTED. A
// missing file gives ERROR_MOD_NOT_FOUND, one that is no shared library
// ERROR_BAD_EXE_FORMAT. The first load runs the module's exported DllMain
// with DLL_PROCESS_ATTACH (FALSE: ERROR_DLL_INIT_FAILED, nothing stays
// loaded); loading it again counts one more load of the same handle, and the
// last FreeLibrary runs DllMain with DLL_PROCESS_DETACH and unloads it.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
// hFile NULL. Flags 0 is LoadLibraryW. Either flag loads the module as
// data, found as LoadLibraryW finds it: its file is read for its message
// table (FormatMessageW with FORMAT_MESSAGE_FROM_HMODULE), nothing of it
// runs, and GetProcAddress finds nothing in it. Loading the same file as
// data again counts one more load of the same handle. Other flags give
// ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL FreeLibrary(HMODULE hLibModule);
// Exports by name, or by an ordinal (a value up to 0xFFFF in place of the
// name) through the module's ordinal table; ERROR_PROC_NOT_FOUND when there
// is none. The program's own handle (GetModuleHandleW(NULL)) finds its exports too.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// NULL: the program. A name: a module this process loaded, by its file
// name or its path, case ignored (ERROR_MOD_NOT_FOUND otherwise); no load is
// counted.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The Windows path of a module (NULL: the program): the path it was loaded
// by; for the program and any other mapped module (a library the program
// links, a handle from Win32_ModuleOfAddress) the installed path of the
// system's image it is (the folder the table gives, e.g. C:\Program
// Files\Pelam\LVDrive\plvk2u.exe), else for a file under PLV_ROOT its drive
// path. A module without one gives ERROR_MOD_NOT_FOUND. A path that does not
// fit is cut to nSize - 1 characters and a zero, returns nSize and sets
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// ---- Registry enumeration ----
// lpcchName: in, the name buffer in characters; out, the name's length. The
// class is not kept (an empty one is returned when asked for).
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// ---- File information ----
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
// The path an open file of a drive has now, "\\?\C:\..." in the spelling on
// disk; a rename by another process shows at once. The characters written
// without the terminator, or the size needed with it when the buffer is too
// small; 0 with the last error when the file has no name left
// (ERROR_FILE_NOT_FOUND) or the handle is no file of a drive. Only
// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS (0) is supported.
#define FILE_NAME_NORMALIZED 0x0
#define VOLUME_NAME_DOS 0x0
DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags);
// A folder's entries as FILE_ID_BOTH_DIR_INFO records, as many whole ones
// as fit: "." (the folder itself) and ".." first. The first call and the
// restart class begin at the start, each other call goes on where the last
// stopped; ERROR_NO_MORE_FILES after the last entry, ERROR_MORE_DATA when
// the next does not fit at all, ERROR_BAD_LENGTH for a buffer smaller
// than one record. Folders of the redirector's namespace
// only, whose FileId is the entry's inode number on the mount: a server
// object's number with its type number in the high half, 0 for one the
// drive numbers not.
typedef enum _FILE_INFO_BY_HANDLE_CLASS {
    FileStandardInfo = 1,
    FileIdBothDirectoryInfo = 10,
    FileIdBothDirectoryRestartInfo = 11,
} FILE_INFO_BY_HANDLE_CLASS;
typedef struct _FILE_ID_BOTH_DIR_INFO {
    DWORD NextEntryOffset;
    DWORD FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    DWORD FileAttributes;
    DWORD FileNameLength;
    DWORD EaSize;
    CHAR ShortNameLength;
    WCHAR ShortName[12];
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
} FILE_ID_BOTH_DIR_INFO, *PFILE_ID_BOTH_DIR_INFO;
static_assert(sizeof(FILE_ID_BOTH_DIR_INFO) == 112 && offsetof(FILE_ID_BOTH_DIR_INFO, FileName) == 104);
// FileStandardInfo: of a drive's open file itself, NumberOfLinks 0 once
// another process removed it.
typedef struct _FILE_STANDARD_INFO {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    DWORD NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
} FILE_STANDARD_INFO, *PFILE_STANDARD_INFO;
static_assert(sizeof(FILE_STANDARD_INFO) == 24);
BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize);
// Needs FILE_WRITE_ATTRIBUTES; a NULL time is left as it is.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);

// ---- Locales ----
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007F

// ---- Windows and messages ----
#include "win32window.h"

// ---- Dialog templates, menus and icons of modules ----
#include "resources.h"

// ---- Dialogs, controls, menus and property sheets ----
#include "win32dialog.h"
#include "win32comctl.h"
