// File calls. Drive paths are a thin layer over the file-name core, UNC
// paths go to the redirector's namespace (unc.cpp). A test may make a
// drive not ready for its next calls, as a drive whose medium is out.
#include "fileint.h"
#include "imageint.h"
#include "win32case.h"
#include "win32test.h"

#include "fs/fsmap.h"
#include "nt/ntsec.h"
#include "nt/nttest.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {
// File-system values the core takes (its header carries no Windows macros).
constexpr uint32_t FileWriteData = 0x0002;
constexpr uint32_t FileListDirectory = 0x0001;
constexpr uint32_t FileReadAttributes = 0x0080;
constexpr uint32_t FileWriteAttributes = 0x0100;
constexpr uint32_t FileShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// NT's dispositions are numbered unlike CreateFile's; the table in CreateFileW translates them.
constexpr uint32_t NtFileCreate = 2, NtFileOpen = 1, NtFileOpenIf = 3, NtFileOverwrite = 4, NtFileOverwriteIf = 5;
// What an open reports in Information when it made the file, as against finding one.
constexpr uint32_t NtFileCreated = 2;
constexpr uint32_t OptDirectoryFile = 0x0001;
constexpr uint32_t OptSynchronousIo = 0x0020;
constexpr uint32_t OptNonDirectoryFile = 0x0040;
constexpr uint32_t OptDeleteOnClose = 0x1000;
// Opens a link itself instead of what it points at.
constexpr uint32_t OptOpenReparsePoint = 0x00200000;
// CreateFile takes attributes and FILE_FLAG_ bits in one value; the flags lie above these 16 bits
// and must not reach the file as attributes.
constexpr uint32_t AttributeMask = 0x0000FFFF;
// FILE_ATTRIBUTE_NORMAL is valid only alone. So 0x80 for a folder becomes 0x10, 0xA0 becomes 0x20,
// and no attributes at all become 0x80.
DWORD AttributesOf(DWORD A, bool Directory)
{
    if (Directory)
        A |= FILE_ATTRIBUTE_DIRECTORY;
    if (A != FILE_ATTRIBUTE_NORMAL)
        A &= ~(DWORD)FILE_ATTRIBUTE_NORMAL;
    return A != 0 ? A : FILE_ATTRIBUTE_NORMAL;
}

DWORD AttributesOf(const plvfs::FileInfo& Info) { return AttributesOf(Info.attributes, Info.directory); }

// Splits a 64-bit time into halves: 0x100000002 gives high 1 and low 2.
void ToFileTime(int64_t Ticks, FILETIME& Ft)
{
    Ft.dwLowDateTime = (DWORD)(uint64_t)Ticks;
    Ft.dwHighDateTime = (DWORD)((uint64_t)Ticks >> 32);
}

void FillFindData(const plvfs::DirEntry& Entry, WIN32_FIND_DATAW& Data)
{
    // Cleared first, so fields not set below, such as a folder's size, read as zero.
    Data = {};
    Data.dwFileAttributes = AttributesOf(Entry.info);
    ToFileTime(Entry.info.times.creation, Data.ftCreationTime);
    ToFileTime(Entry.info.times.lastAccess, Data.ftLastAccessTime);
    ToFileTime(Entry.info.times.lastWrite, Data.ftLastWriteTime);
    if (!Entry.info.directory) {
        Data.nFileSizeHigh = (DWORD)((uint64_t)Entry.info.endOfFile >> 32);
        Data.nFileSizeLow = (DWORD)(uint64_t)Entry.info.endOfFile;
    }
    Win32Path_CopyName(Entry.name, Data);
}

// An open file of the drive core behind the Win32File interface that the handle calls use. Each
// method passes the call on and turns the NT status into a Win32 error; File is filled by
// OpenDrive before the object goes into the handle table.
struct DriveFile : Win32File {
    std::unique_ptr<plvfs::File> File;

    DWORD Read(void* Buffer, DWORD Length, DWORD& Transferred) override
    {
        uint32_t N = 0;
        plvfs::Status S = File->Read(plvfs::File::CurrentPosition, Buffer, Length, N);
        Transferred = N;
        // The end of the file is no error to ReadFile: it succeeds with a count of 0, which the
        // reading loops take as their end.
        return S == STATUS_END_OF_FILE ? ERROR_SUCCESS : Win32_ErrorFromStatus(S);
    }
    DWORD Write(const void* Buffer, DWORD Length, DWORD& Transferred) override
    {
        uint32_t N = 0;
        plvfs::Status S = File->Write(plvfs::File::CurrentPosition, Buffer, Length, N);
        Transferred = N;
        return Win32_ErrorFromStatus(S);
    }
    DWORD Size(int64_t& Size) override
    {
        plvfs::StandardInfo Info;
        plvfs::Status S = File->QueryStandard(Info);
        Size = Info.endOfFile;
        return Win32_ErrorFromStatus(S);
    }
    // The file ends where its position stands, so this shortens or extends it; callers move the
    // position first.
    DWORD SetEnd() override { return Win32_ErrorFromStatus(File->SetEndOfFile(File->Position())); }
    int64_t Position() override { return File->Position(); }
    void SetPosition(int64_t Offset) override { File->SetPosition(Offset); }
    DWORD Flush() override { return Win32_ErrorFromStatus(File->Flush()); }
    std::string LinuxPath() const override { return File->LinuxPath(); }
    DWORD SetTimes(const FILETIME* Creation, const FILETIME* LastAccess, const FILETIME* LastWrite) override
    {
        // A time not given becomes 0. In NT's basic information a zero time, like the zero
        // attributes passed below, means that the value stays as it is.
        auto Ticks = [](const FILETIME* Ft) {
            return Ft == NULL ? (int64_t)0 : (int64_t)(((uint64_t)Ft->dwHighDateTime << 32) | Ft->dwLowDateTime);
        };
        plvfs::Times T;
        T.creation = Ticks(Creation);
        T.lastAccess = Ticks(LastAccess);
        T.lastWrite = Ticks(LastWrite);
        return Win32_ErrorFromStatus(File->SetBasic(T, 0));
    }
    DWORD Information(BY_HANDLE_FILE_INFORMATION& Info) override
    {
        plvfs::FileInfo I;
        plvfs::Status S = File->Query(I);
        // Returns before Info is cleared, so a failed query leaves the caller's structure alone.
        if (S != STATUS_SUCCESS)
            return Win32_ErrorFromStatus(S);
        Info = {};
        Info.dwFileAttributes = AttributesOf(I);
        ToFileTime(I.times.creation, Info.ftCreationTime);
        ToFileTime(I.times.lastAccess, Info.ftLastAccessTime);
        ToFileTime(I.times.lastWrite, Info.ftLastWriteTime);
        Info.nFileSizeHigh = (DWORD)((uint64_t)I.endOfFile >> 32);
        Info.nFileSizeLow = (DWORD)(uint64_t)I.endOfFile;
        Info.nNumberOfLinks = I.links;
        // The 64-bit file number goes out in two halves; a caller has to join both to compare
        // files.
        Info.nFileIndexHigh = (DWORD)(I.fileId >> 32);
        Info.nFileIndexLow = (DWORD)I.fileId;
        return ERROR_SUCCESS;
    }
    DWORD CurrentName(std::u16string& Path) override { return Win32_ErrorFromStatus(File->CurrentName(Path)); }
    DWORD Standard(FILE_STANDARD_INFO& Info) override
    {
        plvfs::StandardInfo I;
        plvfs::Status S = File->QueryStandard(I);
        if (S != STATUS_SUCCESS)
            return Win32_ErrorFromStatus(S);
        Info.AllocationSize.QuadPart = I.allocationSize;
        Info.EndOfFile.QuadPart = I.endOfFile;
        Info.NumberOfLinks = I.links;
        Info.DeletePending = I.deletePending;
        Info.Directory = I.directory;
        return ERROR_SUCCESS;
    }
};

// A search on a drive. The open folder keeps the place in the listing, and Pattern is the one
// FindFirstFileW began with, already in the file system's form.
struct DriveFind : Win32Find {
    std::unique_ptr<plvfs::File> Folder;
    std::u16string Pattern;

    DWORD Next(WIN32_FIND_DATAW& Data) override
    {
        // The current entry was handed out by the call before, FindFirstFileW's for the first
        // time, so step on before reading.
        Folder->NextEntry();
        plvfs::DirEntry Entry;
        plvfs::Status S = Folder->CurrentEntry(Pattern, false, Entry);
        // Either status means here that nothing more matches. FindFirstFileW reports the same two
        // as a missing file, since there nothing matched at all.
        if (S != STATUS_SUCCESS)
            return S == STATUS_NO_MORE_FILES || S == STATUS_NO_SUCH_FILE ? ERROR_NO_MORE_FILES
                                                                           : Win32_ErrorFromStatus(S);
        FillFindData(Entry, Data);
        return ERROR_SUCCESS;
    }
};

// Guards NotReady, which tests set while calls on any thread may count it down.
std::mutex NotReadyLock;
// By upper-case drive letter, how many more calls are to find the drive not ready.
std::map<char16_t, ULONG> NotReady;

void ResetNotReady()
{
    std::lock_guard<std::mutex> Guard(NotReadyLock);
    NotReady.clear();
}
// Runs at start-up for its side effect alone: the comma expression registers the reset and yields
// true.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetNotReady), true);

// Changes only a to z; other characters come back as they are. Both the setter and the lookup use
// it, so "c:" and "C:" share one count.
char16_t UpperDrive(char16_t C) { return C >= u'a' && C <= u'z' ? (char16_t)(C - 32) : C; }

// TRUE when a call on this drive path is to find the drive not ready.
bool TakeNotReady(const std::u16string& Full)
{
    // Paths without a drive letter, such as UNC paths, are not affected.
    if (Full.size() < 2 || Full[1] != u':')
        return false;
    std::lock_guard<std::mutex> Guard(NotReadyLock);
    auto It = NotReady.find(UpperDrive(Full[0]));
    if (It == NotReady.end() || It->second == 0)
        return false;
    // Each failed call uses up one: with a count of 2 the next two calls on the drive fail and the
    // third goes through.
    It->second--;
    return true;
}

// The full path of a call, or FALSE with the last error set.
bool FullPath(LPCWSTR Path, std::u16string& Full, std::string* Unc)
{
    DWORD Error;
    // Unc tells callers where to go: filled, the path belongs to the redirector, through a UNC
    // name or a defined drive; still empty, it belongs to the drive core. A caller that passes
    // nullptr does this mapping itself. The drive's readiness is asked before that, so a defined
    // drive can be made not ready too.
    if (!Win32Path_Full(Path, Full, Error))
        return Win32_Fail(Error);
    if (TakeNotReady(Full))
        return Win32_Fail(ERROR_NOT_READY);
    if (Unc != nullptr && Win32Path_IsUnc(Full) && !Win32Path_UncToLinux(Full, *Unc))
        return Win32_Fail(ERROR_INVALID_NAME);
    // A defined drive's files are its target's, found through its link.
    if (Unc != nullptr && !Win32Path_IsUnc(Full))
        Win32Path_DefinedDrive(Full, *Unc);
    return true;
}

// The one way to the drive core for the calls here that take a path. Full must be a full drive
// path; Information tells whether the file was created or found.
plvfs::Status OpenDrive(const std::u16string& Full, uint32_t Access, uint32_t Share, uint32_t Disposition,
                        uint32_t Options, uint32_t Attributes, std::unique_ptr<plvfs::File>& File,
                        uint32_t& Information, const SECURITY_ATTRIBUTES* Security = NULL)
{
    plvfs::CreateParams P;
    // A descriptor with a DACL makes what this open creates its creator's alone.
    P.ownerOnly = Security != NULL && NtSec_DescriptorIsPrivate(Security->lpSecurityDescriptor);
    // NT wants SYNCHRONIZE with synchronous I/O, which in turn gives the file the current position
    // that DriveFile reads and writes at. The right to read attributes lets size and information
    // be queried even on a file opened for writing alone.
    P.desiredAccess = Access | SYNCHRONIZE | FileReadAttributes;
    P.shareAccess = Share;
    P.disposition = Disposition;
    P.options = Options | OptSynchronousIo;
    P.fileAttributes = Attributes;
    return plvfs::Open(nullptr, Full, P, File, Information);
}

// Finds any kind of open file, drive or UNC, and sets the last error when the handle is none. The
// shared pointer keeps the file alive for the length of the call.
std::shared_ptr<Win32File> FileOf(HANDLE Handle)
{
    auto File = Win32Handle_GetAs<Win32File>(Handle);
    if (File == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    return File;
}

// Removes a file or folder of a drive path by marking it for deletion; a
// link is removed itself, never what it points at.
BOOL DeleteDrive(const std::u16string& Full, uint32_t Options)
{
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    // Options names the kind that is expected, so DeleteFileW does not remove a folder nor
    // RemoveDirectoryW a file. Sharing everything keeps this open from clashing with others over
    // its own share mode.
    plvfs::Status S =
        OpenDrive(Full, DELETE, FileShareAll, NtFileOpen, Options | OptOpenReparsePoint, 0, File, Information);
    if (S == STATUS_SUCCESS)
        S = File->SetDeletePending(true);
    return S == STATUS_SUCCESS ? TRUE : Win32_FailStatus(S);
}
}

void Win32Test_DriveNotReady(WCHAR Drive, ULONG Calls)
{
    std::lock_guard<std::mutex> Guard(NotReadyLock);
    // Replaces an earlier count and does not add to it; 0 makes the drive ready again.
    NotReady[UpperDrive(Drive)] = Calls;
}

std::string Win32File_LinuxPath(HANDLE File)
{
    auto Open = Win32Handle_GetAs<Win32File>(File);
    // No open file gives an empty string, and the last error is not set here.
    return Open != nullptr ? Open->LinuxPath() : std::string();
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    // Indexed by CreateFile's disposition, 1 to 5, with a filler at 0: CREATE_ALWAYS (2) becomes
    // NtFileOverwriteIf (5). The range check below has to come before the lookup.
    static const uint32_t Dispositions[] = {0, NtFileCreate, NtFileOverwriteIf, NtFileOpen, NtFileOpenIf,
                                            NtFileOverwrite};
    // TRUNCATE_EXISTING changes the content, so it needs write access in the request.
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
        (dwCreationDisposition == TRUNCATE_EXISTING && !(dwDesiredAccess & (GENERIC_WRITE | FileWriteData)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Device names are sorted out first, before the path rules could turn them into names of files
    // in a folder.
    if (Win32Device_IsName(lpFileName))
        return Win32Device_Open(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
    std::u16string Full;
    std::string Unc;
    if (!FullPath(lpFileName, Full, &Unc))
        return INVALID_HANDLE_VALUE;
    std::unique_ptr<Win32File> File;
    bool Existed = false;
    if (!Unc.empty()) {
        DWORD Error = Unc_CreateFile(Unc, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes,
                                     File, Existed);
        if (Error != ERROR_SUCCESS) {
            SetLastError(Error);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        auto Drive = std::make_unique<DriveFile>();
        // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without it the core is told to
        // refuse one.
        uint32_t Options = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) ? 0 : OptNonDirectoryFile;
        if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
            Options |= OptDeleteOnClose;
        if (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT)
            Options |= OptOpenReparsePoint;
        uint32_t Information = 0;
        plvfs::Status S = OpenDrive(Full, dwDesiredAccess, dwShareMode, Dispositions[dwCreationDisposition], Options,
                                    dwFlagsAndAttributes & AttributeMask, Drive->File, Information,
                                    lpSecurityAttributes);
        if (S != STATUS_SUCCESS) {
            // CreateFile reports an existing name as ERROR_FILE_EXISTS, unlike CreateDirectory.
            SetLastError(S == STATUS_OBJECT_NAME_COLLISION ? ERROR_FILE_EXISTS : Win32_ErrorFromStatus(S));
            return INVALID_HANDLE_VALUE;
        }
        // Kept for the last error below, where CREATE_ALWAYS and OPEN_ALWAYS report a file that
        // was there.
        Existed = Information != NtFileCreated;
        File = std::move(Drive);
    }
    HANDLE Handle = Win32Handle_Insert(std::move(File));
    if (Handle == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // Success sets the last error too. A caller tells a found file from a new one by
    // ERROR_ALREADY_EXISTS, as CopyFileExW does, so nothing after this may change it.
    bool ReportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(ReportsExisting && Existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return Handle;
}

HANDLE OpenFileById(HANDLE hVolumeHint, LPFILE_ID_DESCRIPTOR lpFileId, DWORD dwDesiredAccess, DWORD dwShareMode,
                    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwFlagsAndAttributes)
{
    auto Hint = Win32Handle_GetAs<Win32File>(hVolumeHint);
    // Of the descriptor's forms only the object id is taken, since its bytes carry both the file's
    // number and its parent's.
    if (lpFileId == NULL || lpFileId->dwSize != sizeof(FILE_ID_DESCRIPTOR) || lpFileId->Type != ObjectIdType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (Hint == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    const BYTE* Id = (const BYTE*)&lpFileId->ObjectId;
    // Number (32 bits) and type (16 bits) of the file, then of its parent.
    DWORD Number, ParentNumber;
    WORD Type, ParentType;
    // Copied byte by byte because the fields are packed: the parent's number starts at byte 6,
    // where a DWORD is not aligned.
    memcpy(&Number, Id, 4);
    memcpy(&Type, Id + 4, 2);
    memcpy(&ParentNumber, Id + 6, 4);
    memcpy(&ParentType, Id + 10, 2);
    // The type goes above the 32-bit number: type 2 and number 0x1234 give 0x200001234. The cast
    // comes before the shift, which a 16-bit type could not hold. A number of 0 means no id,
    // whatever its type says.
    ULONGLONG FileId = Number == 0 ? 0 : (ULONGLONG)Type << 32 | Number;
    ULONGLONG ParentId = ParentNumber == 0 ? 0 : (ULONGLONG)ParentType << 32 | ParentNumber;
    std::unique_ptr<Win32File> File;
    // The hint is any open file; the redirector uses it to resolve the ids, so there is no drive
    // branch here.
    DWORD Error = Unc_OpenById(Hint.get(), FileId, ParentId, dwDesiredAccess, dwFlagsAndAttributes, File);
    if (Error != ERROR_SUCCESS) {
        SetLastError(Error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE Opened = Win32Handle_Insert(std::move(File));
    if (Opened == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(NO_ERROR);
    return Opened;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    // Set before the first check, so that the count is 0 on an invalid handle as well.
    if (lpNumberOfBytesRead != NULL)
        *lpNumberOfBytesRead = 0;
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    // Overlapped calls are refused, which makes the count pointer mandatory. A NULL buffer passes
    // only with a length of 0.
    if (lpOverlapped != NULL || (lpBuffer == NULL && nNumberOfBytesToRead != 0) || lpNumberOfBytesRead == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    DWORD Transferred = 0;
    // The count is stored whether or not the read failed, so bytes moved before an error are
    // reported.
    DWORD Error = File->Read(lpBuffer, nNumberOfBytesToRead, Transferred);
    *lpNumberOfBytesRead = Transferred;
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten != NULL)
        *lpNumberOfBytesWritten = 0;
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    if (lpOverlapped != NULL || (lpBuffer == NULL && nNumberOfBytesToWrite != 0) || lpNumberOfBytesWritten == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Nothing to write is a success once handle and arguments are checked; the file is not
    // touched.
    if (nNumberOfBytesToWrite == 0)
        return TRUE;
    DWORD Transferred = 0;
    DWORD Error = File->Write(lpBuffer, nNumberOfBytesToWrite, Transferred);
    *lpNumberOfBytesWritten = Transferred;
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    // The origin of the move. Only FILE_END has to ask the file, so only there can finding it
    // fail.
    int64_t Base;
    switch (dwMoveMethod) {
    case FILE_BEGIN:
        Base = 0;
        break;
    case FILE_CURRENT:
        Base = File->Position();
        break;
    case FILE_END: {
        DWORD Error = File->Size(Base);
        if (Error != ERROR_SUCCESS)
            return Win32_Fail(Error);
        break;
    }
    default:
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    }
    // In a file of 100 bytes, -20 from FILE_END gives 80, while -120 gives -20 and is refused with
    // the position unchanged. A target beyond the end is accepted; CopyFileExW needs that to
    // announce a size.
    int64_t Target = Base + liDistanceToMove.QuadPart;
    if (Target < 0)
        return Win32_Fail(ERROR_NEGATIVE_SEEK);
    File->SetPosition(Target);
    if (lpNewFilePointer != NULL)
        lpNewFilePointer->QuadPart = Target;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    if (lpFileSize == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    int64_t Size = 0;
    DWORD Error = File->Size(Size);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    lpFileSize->QuadPart = Size;
    return TRUE;
}

// The size in two halves: 0x140000000 bytes give high 1 and low 0x40000000. A caller that passes
// no high pointer sees the low half alone.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    LARGE_INTEGER Size;
    if (!GetFileSizeEx(hFile, &Size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh != NULL)
        *lpFileSizeHigh = (DWORD)Size.HighPart;
    // A size whose low half is all ones is told apart by the last error.
    SetLastError(NO_ERROR);
    return Size.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    // Cuts or extends the file at its current position, so SetFilePointerEx usually comes before.
    DWORD Error = File->SetEnd();
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    DWORD Error = File->Flush();
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName)
{
    std::u16string Full;
    std::string Unc;
    if (!FullPath(lpFileName, Full, &Unc))
        return INVALID_FILE_ATTRIBUTES;
    if (!Unc.empty()) {
        DWORD Attributes;
        DWORD Error = Unc_GetAttributes(Unc, Attributes);
        if (Error != ERROR_SUCCESS) {
            SetLastError(Error);
            return INVALID_FILE_ATTRIBUTES;
        }
        return Attributes;
    }
    // A link answers for itself (FILE_ATTRIBUTE_REPARSE_POINT), as on Windows.
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    // Asks for no access of its own, as OpenDrive adds the right to read attributes, and shares
    // everything, so that files in use can be asked about.
    plvfs::Status S = OpenDrive(Full, 0, FileShareAll, NtFileOpen, OptOpenReparsePoint, 0, File, Information);
    uint32_t Attributes = 0;
    // The real file is asked first; the image table answers only where the drive has no such name
    // or path.
    if (S == STATUS_SUCCESS)
        S = File->QueryAttributes(Attributes);
    // The system's programs are where the image table installs them.
    if ((S == STATUS_OBJECT_NAME_NOT_FOUND || S == STATUS_OBJECT_PATH_NOT_FOUND) && Win32Image_InstalledAt(Full))
        return FILE_ATTRIBUTE_ARCHIVE;
    if (S != STATUS_SUCCESS) {
        SetLastError(Win32_ErrorFromStatus(S));
        return INVALID_FILE_ATTRIBUTES;
    }
    // The folder bit is among the attributes already.
    return AttributesOf(Attributes, false);
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes)
{
    std::u16string Full;
    std::string Unc;
    if (!FullPath(lpFileName, Full, &Unc))
        return FALSE;
    if (!Unc.empty()) {
        DWORD Error = Unc_SetAttributes(Unc, dwFileAttributes);
        return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
    }
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    // Opened without OptOpenReparsePoint, so unlike GetFileAttributesW this goes through a link to
    // its target.
    plvfs::Status S = OpenDrive(Full, FileWriteAttributes, FileShareAll, NtFileOpen, 0, 0, File, Information);
    // The folder bit cannot be changed by a caller and is dropped. If nothing is left,
    // FILE_ATTRIBUTE_NORMAL stands for it, since 0 would mean no change: 0x11 sets 0x01, and 0x10
    // alone sets NORMAL.
    DWORD Attributes = dwFileAttributes & ~(DWORD)FILE_ATTRIBUTE_DIRECTORY;
    if (S == STATUS_SUCCESS)
        S = File->SetBasic(plvfs::Times{}, Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL);
    return S == STATUS_SUCCESS ? TRUE : Win32_FailStatus(S);
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    std::u16string Full;
    std::string Unc;
    if (!FullPath(lpPathName, Full, &Unc))
        return FALSE;
    if (!Unc.empty()) {
        DWORD Error = Unc_CreateDirectory(Unc);
        return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
    }
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    // NtFileCreate never opens an existing name, so a folder or file already there makes the call
    // fail. The new folder's handle is closed when File goes out of scope.
    plvfs::Status S = OpenDrive(Full, FileListDirectory, FileShareAll, NtFileCreate, OptDirectoryFile, 0, File,
                                Information, lpSecurityAttributes);
    return S == STATUS_SUCCESS ? TRUE : Win32_FailStatus(S);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName)
{
    std::u16string Full;
    std::string Unc;
    if (!FullPath(lpPathName, Full, &Unc))
        return FALSE;
    if (!Unc.empty()) {
        DWORD Error = Unc_RemoveDirectory(Unc);
        return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
    }
    return DeleteDrive(Full, OptDirectoryFile);
}

BOOL DeleteFileW(LPCWSTR lpFileName)
{
    std::u16string Full;
    std::string Unc;
    if (!FullPath(lpFileName, Full, &Unc))
        return FALSE;
    if (!Unc.empty()) {
        DWORD Error = Unc_DeleteFile(Unc);
        return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
    }
    return DeleteDrive(Full, OptNonDirectoryFile);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists)
{
    return CopyFileExW(lpExistingFileName, lpNewFileName, NULL, NULL, NULL,
                       bFailIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

// Copies through the public file calls, so source and target may each lie on a drive or a share.
// The target gets its full size first, then the data in chunks with the caller asked after each,
// then the source's write time. Error holds the first failure and decides at the end whether the
// target stays.
BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                 LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags)
{
    if ((dwCopyFlags & ~(DWORD)COPY_FILE_FAIL_IF_EXISTS) != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Others may read the source meanwhile but not write it, so its size and content hold still
    // during the copy.
    HANDLE From = CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (From == INVALID_HANDLE_VALUE)
        return FALSE;
    LARGE_INTEGER Total = {}, Done = {};
    if (!GetFileSizeEx(From, &Total)) {
        // Saved, because closing the source may change the last error; the other ways out do the
        // same.
        DWORD Error = GetLastError();
        CloseHandle(From);
        return Win32_Fail(Error);
    }
    // The target is written once from start to end, by this open alone, and
    // its size is told before the first byte, as Windows' copy does: the
    // drive streams such a copy to the server.
    HANDLE To = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, NULL,
                            (dwCopyFlags & COPY_FILE_FAIL_IF_EXISTS) ? CREATE_NEW : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (To == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        CloseHandle(From);
        return Win32_Fail(Error);
    }
    // Must follow the open directly, while the last error still tells a found file from a new one.
    // It decides below whether a failed copy may delete the target.
    const bool Created = GetLastError() != ERROR_ALREADY_EXISTS;
    const LARGE_INTEGER Start = {};
    // Moving beyond the end and setting the end there gives the file its size; the position then
    // has to go back to 0 for the data. An empty source skips this, and a failure is left for the
    // writes to meet.
    if (Total.QuadPart > 0 && SetFilePointerEx(To, Total, NULL, FILE_BEGIN))
        SetEndOfFile(To);
    SetFilePointerEx(To, Start, NULL, FILE_BEGIN);
    DWORD Error = ERROR_SUCCESS;
    // Set only by PROGRESS_STOP, which ends the copy but keeps what was written.
    bool KeepPart = false;
    // The caller's answer: false when the copy is to end here.
    auto Continue = [&](DWORD Reason) {
        // The cancel flag is looked at before the routine is called, so a cancelled copy makes no
        // further progress call.
        if (pbCancel != NULL && *pbCancel) {
            Error = ERROR_REQUEST_ABORTED;
            return false;
        }
        if (lpProgressRoutine == NULL)
            return true;
        // The file counts as one stream, so the totals for the file and for stream 1 are the same.
        switch (lpProgressRoutine(Total, Done, Total, Done, 1, Reason, From, To, lpData)) {
        case PROGRESS_CONTINUE:
            return true;
        case PROGRESS_QUIET:
            // Ends the progress calls; the cancel flag is still honoured after every chunk.
            lpProgressRoutine = NULL;
            return true;
        case PROGRESS_STOP:
            KeepPart = true;
            Error = ERROR_REQUEST_ABORTED;
            return false;
        // PROGRESS_CANCEL and unknown answers end the copy without keeping the part.
        default:
            Error = ERROR_REQUEST_ABORTED;
            return false;
        }
    };
    // Chunks of 1 MiB: a file of 2.5 MiB takes three full or partial ones, with a progress call
    // before the first and after each.
    std::vector<BYTE> Buffer(1 << 20);
    DWORD Read = 0;
    // Asked once before any data, with Done at 0. A refusal has set Error already, so the steps
    // below treat it like a failure during the copy.
    if (Continue(CALLBACK_STREAM_SWITCH)) {
        while (ReadFile(From, Buffer.data(), (DWORD)Buffer.size(), &Read, NULL) && Read != 0) {
            DWORD Written = 0;
            if (!WriteFile(To, Buffer.data(), Read, &Written, NULL)) {
                Error = GetLastError();
                break;
            }
            // A write that succeeds but stores less is taken as a full disk; going on would leave
            // a gap in the copy.
            if (Written != Read) {
                Error = ERROR_DISK_FULL;
                break;
            }
            Done.QuadPart += Read;
            if (!Continue(CALLBACK_CHUNK_FINISHED))
                break;
        }
        if (Error == ERROR_SUCCESS && Read != 0)
            Error = GetLastError();
    }
    // The copy keeps the source's last write time, as Windows' does; a
    // target that cannot take it keeps its own.
    BY_HANDLE_FILE_INFORMATION Source;
    // Done after the last write, which would set a new time, and before the handles are closed.
    if (Error == ERROR_SUCCESS && GetFileInformationByHandle(From, &Source))
        SetFileTime(To, NULL, NULL, &Source.ftLastWriteTime);
    CloseHandle(From);
    // A copy that did not finish leaves no partial target it created behind.
    // A target that stood before stays: on the drive its removal would
    // delete the document with all its versions.
    if (!CloseHandle(To) && Error == ERROR_SUCCESS)
        Error = GetLastError();
    // Comes after both closes, as the target was opened without sharing and could not be deleted
    // while open.
    if (Error != ERROR_SUCCESS && !KeepPart && Created)
        DeleteFileW(lpNewFileName);
    // Sets the error again, since the calls that clean up may have changed it.
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

namespace {
// The volume a full path lies on: its drive, or its server and share.
std::u16string VolumeOf(const std::u16string& Full)
{
    // Upper case makes the comparison ignore case, so \\srv\docs\a and \\SRV\Docs\b lie on one
    // volume.
    std::u16string Volume = Full.substr(0, Win32Path_RootLength(Full));
    CharUpperBuffW(Volume.data(), (DWORD)Volume.size());
    return Volume;
}
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    // Replacing is the only flag taken. A NULL target and MOVEFILE_COPY_ALLOWED are refused, so a
    // move here never turns into a copy.
    if (lpNewFileName == NULL || (dwFlags & ~(DWORD)MOVEFILE_REPLACE_EXISTING) != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::u16string From, To;
    std::string FromUnc, ToUnc;
    if (!FullPath(lpExistingFileName, From, &FromUnc) || !FullPath(lpNewFileName, To, &ToUnc))
        return FALSE;
    // A defined drive fills its Unc string but keeps its letter in the full path. A move between
    // such a drive and the share behind it therefore counts as one between volumes.
    if (!FromUnc.empty() || !ToUnc.empty()) {
        // Without MOVEFILE_COPY_ALLOWED a move stays on its share.
        if (FromUnc.empty() || ToUnc.empty() || VolumeOf(From) != VolumeOf(To))
            return Win32_Fail(ERROR_NOT_SAME_DEVICE);
        DWORD Error = Unc_MoveFile(FromUnc, ToUnc, (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0);
        return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
    }
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    // DELETE is the right NT asks for to rename. No option limits the kind, so files and folders
    // move alike.
    plvfs::Status S = OpenDrive(From, DELETE, FileShareAll, NtFileOpen, 0, 0, File, Information);
    if (S == STATUS_SUCCESS)
        S = File->Rename(NULL, To, (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0);
    return S == STATUS_SUCCESS ? TRUE : Win32_FailStatus(S);
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName)
{
    // No flags, so an existing target is not replaced.
    return MoveFileExW(lpExistingFileName, lpNewFileName, 0);
}

// Splits the name into folder and pattern, opens the folder and returns its first match; the
// handle then holds the search for FindNextFileW. The folder goes through the full-path rules, the
// pattern does not.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    std::u16string Full;
    if (lpFindFileData == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (lpFileName == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The pattern is taken as written: the full-path rules would drop the
    // trailing dot that "*." depends on.
    std::u16string Raw = lpFileName;
    std::replace(Raw.begin(), Raw.end(), u'/', u'\\');
    size_t RawSlash = Raw.rfind(u'\\');
    size_t RawColon = Raw.size() >= 2 && Raw[1] == u':' ? 1 : std::u16string::npos;
    size_t Cut = RawSlash != std::u16string::npos ? RawSlash : RawColon;
    std::u16string Pattern = Cut != std::u16string::npos ? Raw.substr(Cut + 1) : Raw;
    std::u16string FolderPart = Cut == std::u16string::npos ? u"." : Raw.substr(0, Cut + 1);
    if (!FullPath(FolderPart.c_str(), Full, nullptr))
        return INVALID_HANDLE_VALUE;
    if (Full.back() == u'\\' && (Full.size() > 3 || Win32Path_IsUnc(Full)))
        Full.pop_back();
    std::u16string Folder = Full;
    Full += u"\\" + Pattern;
    if (Pattern.empty() || (Win32Path_IsUnc(Full) && Folder.find(u'\\', 2) == std::u16string::npos)) {
        // A folder named with a trailing backslash, or a server without a share.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string FsPattern = Win32Path_FileSystemPattern(Pattern);
    std::unique_ptr<Win32Find> Find;
    std::string Linux;
    // For a defined drive the test itself fills Linux. For a UNC path it stays empty, and the
    // folder is translated in the next step.
    if (Win32Path_IsUnc(Full) || Win32Path_DefinedDrive(Folder, Linux)) {
        if (Linux.empty() && !Win32Path_UncToLinux(Folder, Linux)) {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
        DWORD Error = Unc_FindFirst(Linux, FsPattern, Find, *lpFindFileData);
        if (Error != ERROR_SUCCESS) {
            SetLastError(Error);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        // The root needs its backslash to be opened as a folder.
        if (Folder.size() == 2)
            Folder += u'\\';
        auto Drive = std::make_unique<DriveFind>();
        uint32_t Information;
        plvfs::Status S = OpenDrive(Folder, FileListDirectory, FileShareAll, NtFileOpen, OptDirectoryFile, 0,
                                    Drive->Folder, Information);
        plvfs::DirEntry Entry;
        if (S == STATUS_SUCCESS)
            S = Drive->Folder->CurrentEntry(FsPattern, true, Entry);
        if (S != STATUS_SUCCESS) {
            // A missing folder is a missing path; an empty match a missing file.
            SetLastError(S == STATUS_OBJECT_NAME_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                         : S == STATUS_NO_SUCH_FILE || S == STATUS_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND
                                                                                  : Win32_ErrorFromStatus(S));
            return INVALID_HANDLE_VALUE;
        }
        // The first match goes to the caller now; DriveFind::Next steps past it before it reads.
        FillFindData(Entry, *lpFindFileData);
        // Stored before Drive is moved into Find, as the pointer is empty afterwards.
        Drive->Pattern = FsPattern;
        Find = std::move(Drive);
    }
    HANDLE Handle = Win32Handle_Insert(std::move(Find));
    if (Handle == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return Handle;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    auto Find = Win32Handle_GetAs<Win32Find>(hFindFile);
    if (Find == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpFindFileData == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Drive and UNC searches answer alike here; the end of the listing arrives as
    // ERROR_NO_MORE_FILES from a drive.
    DWORD Error = Find->Next(*lpFindFileData);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL FindClose(HANDLE hFindFile)
{
    // The type is checked before closing, so a file's handle passed by mistake is refused and
    // stays open.
    if (Win32Handle_GetAs<Win32Find>(hFindFile) == nullptr || !Win32Handle_Close(hFindFile))
        return Win32_Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    // NULL pointers go through as they are; the file object decides what a time not given means.
    DWORD Error = File->SetTimes(lpCreationTime, lpLastAccessTime, lpLastWriteTime);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    if (lpFileInformation == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    DWORD Error = File->Information(*lpFileInformation);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return 0;
    // Only the normalized name with a drive letter or UNC root is offered. A NULL buffer is
    // allowed with a size of 0, to ask for the length. Win32_Fail's FALSE is the 0 that reports
    // failure.
    if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) || (lpszFilePath == NULL && cchFilePath != 0))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::u16string Name;
    DWORD Error = File->CurrentName(Name);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    Name.insert(0, u"\\\\?\\");
    // Too small a buffer returns the size with the terminator, success the length without it.
    // C:\a.txt with its prefix has 12 characters: a buffer of 12 gets the answer 13 and is not
    // written, one of 13 gets 12.
    if (Name.size() >= cchFilePath)
        return (DWORD)Name.size() + 1;
    memcpy(lpszFilePath, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
    return (DWORD)Name.size();
}

BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize)
{
    auto File = FileOf(hFile);
    if (File == nullptr)
        return FALSE;
    // The one class answered from a fixed structure; the folder classes below fill the buffer with
    // entries.
    if (FileInformationClass == FileStandardInfo) {
        if (lpFileInformation == NULL)
            return Win32_Fail(ERROR_INVALID_PARAMETER);
        if (dwBufferSize < sizeof(FILE_STANDARD_INFO))
            return Win32_Fail(ERROR_BAD_LENGTH);
        DWORD Error = File->Standard(*(FILE_STANDARD_INFO*)lpFileInformation);
        return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
    }
    if ((FileInformationClass != FileIdBothDirectoryInfo && FileInformationClass != FileIdBothDirectoryRestartInfo) ||
        lpFileInformation == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Room for at least the fixed part of one entry is required before the folder is asked.
    if (dwBufferSize < sizeof(FILE_ID_BOTH_DIR_INFO))
        return Win32_Fail(ERROR_BAD_LENGTH);
    DWORD Used = 0;
    // The restart class begins the listing again, the other goes on where the last call stopped.
    // DriveFile does not override ListFolder, so a drive handle gets the answer of Win32File
    // itself. Used is not passed on, as this call has no parameter for it.
    DWORD Error = File->ListFolder(FileInformationClass == FileIdBothDirectoryRestartInfo, lpFileInformation,
                                   dwBufferSize, Used);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}
