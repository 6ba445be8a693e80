// UNC paths: \\server\share\path is <PLV_ROOT>/mount/<uid>/server/share/path,
// the redirector's namespace as the file-system front end mounts it for the
// calling user. The redirector decides about case, sharing and attributes
// there, so these calls are plain POSIX calls on the mounted path.
#include "fileint.h"

#include "fs/fsmap.h"
#include "fsfront/fscreatehint.h"
#include "fsfront/fsinodes.h"
#include "fsfront/fsioctl.h"
#include "nt/ntfile.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {
// Turns Win32 file operations on a Linux path into POSIX calls, and the errno values that come
// back into Win32 errors or NT statuses. Unc_CreateFile opens a descriptor and hands it to a
// UncFile, which owns it and serves the later reads, listings, extended attributes and control
// calls. Unc_FindFirst reads a folder in one go into a UncFind that is then stepped through, while
// the remaining path functions need no open file. Unc_OpenById searches for a path by inode number
// and ends in Unc_CreateFile. The constant is the distance in 100 ns ticks from 1601, where
// FILETIME starts, to 1970.
constexpr int64_t EpochDelta = 116444736000000000LL;

// ENOENT becomes a missing file here; callers that must tell a missing folder apart ask
// MissingError first. An errno without a case of its own ends as ERROR_INVALID_FUNCTION.
DWORD ErrorOfErrno(int Error)
{
    switch (Error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// A missing parent folder is a missing path, as Windows tells them apart.
DWORD MissingError(const std::string& Path)
{
    // Everything before the last slash is the parent: for /m/a/b.txt it is /m/a. If that is a
    // folder, only the last name is missing; if it is absent or a file, the path is.
    std::string Parent = Path.substr(0, Path.rfind('/'));
    struct stat St;
    return stat(Parent.c_str(), &St) == 0 && S_ISDIR(St.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

void ToFileTime(const timespec& Ts, FILETIME& Ft)
{
    // One and a half seconds after the start of 1970 gives 10000000 + 5000000 + EpochDelta =
    // 116444736015000000. Anything finer than 100 ns is cut off.
    int64_t Ticks = (int64_t)Ts.tv_sec * 10000000 + Ts.tv_nsec / 100 + EpochDelta;
    Ft.dwLowDateTime = (DWORD)(uint64_t)Ticks;
    Ft.dwHighDateTime = (DWORD)((uint64_t)Ticks >> 32);
}

DWORD AttributesOf(const struct stat& St)
{
    // Only the owner's write bit counts: mode 0444 is read-only even for a caller who could write
    // anyway. FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in when no other bit is
    // set.
    DWORD A = S_ISDIR(St.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (!(St.st_mode & S_IWUSR))
        A |= FILE_ATTRIBUTE_READONLY;
    return A != 0 ? A : FILE_ATTRIBUTE_NORMAL;
}

void FillFindData(const std::u16string& Name, const struct stat& St, WIN32_FIND_DATAW& Data)
{
    Data = {};
    Data.dwFileAttributes = AttributesOf(St);
    // struct stat has no creation time, so the time of the last status change takes its place; it
    // moves when, for instance, the mode changes.
    ToFileTime(St.st_ctim, Data.ftCreationTime);
    ToFileTime(St.st_atim, Data.ftLastAccessTime);
    ToFileTime(St.st_mtim, Data.ftLastWriteTime);
    if (!S_ISDIR(St.st_mode)) {
        Data.nFileSizeHigh = (DWORD)((uint64_t)St.st_size >> 32);
        Data.nFileSizeLow = (DWORD)(uint64_t)St.st_size;
    }
    Win32Path_CopyName(Name, Data);
}

std::u16string FromUtf8(const char* Text)
{
    // With a length of -1 the count includes the end mark, which the last resize drops: "ab" gives
    // 3, then 2 characters. A failed conversion gives 0 and ends as an empty string.
    int N = MultiByteToWideChar(CP_UTF8, 0, Text, -1, NULL, 0);
    std::u16string Out((size_t)(N > 0 ? N : 1), u'\0');
    if (N > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text, -1, Out.data(), N);
    Out.resize(Out.size() - 1);
    return Out;
}

constexpr ACCESS_MASK ReadData = 0x0001;
constexpr ACCESS_MASK WriteData = 0x0002;
constexpr ACCESS_MASK AppendData = 0x0004;

// The specific rights an open asked for, its generic ones mapped as a file's.
ACCESS_MASK GrantedOf(DWORD Access)
{
    // The mask removes the generic bits, which are the top four, once they have been mapped to
    // specific ones below. GENERIC_WRITE with DELETE (0x00010000) becomes 0x00010006.
    ACCESS_MASK Granted = Access & 0x01FFFFFF;
    if (Access & (GENERIC_READ | GENERIC_ALL))
        Granted |= ReadData;
    if (Access & (GENERIC_WRITE | GENERIC_ALL))
        Granted |= WriteData | AppendData;
    return Granted;
}

// A control call the mount refused before the driver saw it.
NTSTATUS StatusOfIoctlErrno(int Error)
{
    switch (Error) {
    case ENOTTY:    // not a file of the mount
        return STATUS_INVALID_DEVICE_REQUEST;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case EINTR:
        return STATUS_CANCELLED;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// What the mount's getxattr or setxattr answered, back in the driver's terms.
NTSTATUS StatusOfXattrErrno(int Error)
{
    // EACCES and EPERM get different statuses here, unlike in the other two mappings. ERANGE is
    // missing because QueryEa deals with it before asking.
    switch (Error) {
    case ENODATA:
        return STATUS_NONEXISTENT_EA_ENTRY;
    case ENOTSUP:
        return STATUS_EAS_NOT_SUPPORTED;
    case EACCES:
        return STATUS_ACCESS_DENIED;
    case EPERM:
        return STATUS_PRIVILEGE_NOT_HELD;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

LARGE_INTEGER TicksOf(const timespec& Ts)
{
    FILETIME Ft;
    ToFileTime(Ts, Ft);
    LARGE_INTEGER Ticks;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    Ticks.QuadPart = (LONGLONG)(((uint64_t)Ft.dwHighDateTime << 32) | Ft.dwLowDateTime);
    return Ticks;
}

// One entry of a folder listing as its record.
struct ListedEntry {
    std::u16string Name;
    struct stat St;
};

// The record's size, rounded up as the next one is aligned.
DWORD RecordLength(const ListedEntry& E)
{
    // The name starts at offset 104, so three characters need 110 bytes and take 112. The next
    // record's 64-bit fields rely on that multiple of 8.
    DWORD Length = (DWORD)(offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + E.Name.size() * sizeof(WCHAR));
    return (Length + 7) & ~7u;
}

void FillRecord(const ListedEntry& E, FILE_ID_BOTH_DIR_INFO* Record)
{
    // Clears the fixed part only; the name is written last, without an end mark, and its length is
    // given in bytes. NextEntryOffset stays 0, which marks the last record, until ListFolder links
    // another one behind it.
    memset(Record, 0, offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
    Record->CreationTime = TicksOf(E.St.st_ctim);
    Record->LastAccessTime = TicksOf(E.St.st_atim);
    Record->LastWriteTime = TicksOf(E.St.st_mtim);
    Record->ChangeTime = TicksOf(E.St.st_ctim);
    if (!S_ISDIR(E.St.st_mode)) {
        Record->EndOfFile.QuadPart = E.St.st_size;
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
        // 4096 bytes.
        Record->AllocationSize.QuadPart = (LONGLONG)E.St.st_blocks * 512;
    }
    Record->FileAttributes = AttributesOf(E.St);
    Record->FileNameLength = (DWORD)(E.Name.size() * sizeof(WCHAR));
    // The front end's own numbers stand for files the drive numbers not.
    Record->FileId.QuadPart = (uint64_t)E.St.st_ino >= FsFront_OwnInodes ? 0 : (LONGLONG)E.St.st_ino;
    memcpy(Record->FileName, E.Name.data(), E.Name.size() * sizeof(WCHAR));
}

struct UncFile : Win32File {
    // Owned: closed by the destructor, so the object must not share it with another owner.
    int Fd = -1;
    // The file position lives here and not in the descriptor; pread and pwrite take it as an
    // argument and leave the kernel's own position alone.
    int64_t Offset = 0;
    ACCESS_MASK Granted = 0;
    // A folder's listing as the last restart read it, and the next entry.
    bool Listed = false;
    std::vector<ListedEntry> Listing;
    size_t Next = 0;

    ~UncFile() override
    {
        if (Fd >= 0)
            close(Fd);
    }
    DWORD Read(void* Buffer, DWORD Length, DWORD& Transferred) override
    {
        // At the end of the file pread gives 0, which is reported as success with nothing
        // transferred. After an error the position has not moved.
        ssize_t N = pread(Fd, Buffer, Length, Offset);
        if (N < 0)
            return ErrorOfErrno(errno);
        Transferred = (DWORD)N;
        Offset += N;
        return ERROR_SUCCESS;
    }
    DWORD Write(const void* Buffer, DWORD Length, DWORD& Transferred) override
    {
        ssize_t N = pwrite(Fd, Buffer, Length, Offset);
        if (N < 0)
            return ErrorOfErrno(errno);
        Transferred = (DWORD)N;
        Offset += N;
        return ERROR_SUCCESS;
    }
    DWORD Size(int64_t& Size) override
    {
        struct stat St;
        if (fstat(Fd, &St) != 0)
            return ErrorOfErrno(errno);
        Size = St.st_size;
        return ERROR_SUCCESS;
    }
    // Cuts or extends the file to the current position, so SetPosition has to come first: position
    // 100 makes it 100 bytes long.
    DWORD SetEnd() override { return ftruncate(Fd, Offset) == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno); }
    int64_t Position() override { return Offset; }
    void SetPosition(int64_t To) override { Offset = To; }
    // The mount keeps the last access and write times; a creation time has
    // nothing to go to there and is left.
    DWORD SetTimes(const FILETIME* Creation, const FILETIME* LastAccess, const FILETIME* LastWrite) override
    {
        // A null time becomes UTIME_OMIT, which makes futimens leave that time as it is. The
        // array's order, access before write, is fixed by futimens.
        auto Of = [](const FILETIME* Ft) {
            if (Ft == NULL)
                return timespec{0, UTIME_OMIT};
            int64_t Ticks = (int64_t)(((uint64_t)Ft->dwHighDateTime << 32) | Ft->dwLowDateTime) - EpochDelta;
            return timespec{(time_t)(Ticks / 10000000), (long)(Ticks % 10000000) * 100};
        };
        const timespec Times[2] = {Of(LastAccess), Of(LastWrite)};
        return futimens(Fd, Times) == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno);
    }
    DWORD Flush() override { return fsync(Fd) == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno); }
    DWORD Information(BY_HANDLE_FILE_INFORMATION& Info) override
    {
        struct stat St;
        if (fstat(Fd, &St) != 0)
            return ErrorOfErrno(errno);
        Info = {};
        Info.dwFileAttributes = AttributesOf(St);
        ToFileTime(St.st_ctim, Info.ftCreationTime);
        ToFileTime(St.st_atim, Info.ftLastAccessTime);
        ToFileTime(St.st_mtim, Info.ftLastWriteTime);
        Info.nFileSizeHigh = (DWORD)((uint64_t)St.st_size >> 32);
        Info.nFileSizeLow = (DWORD)(uint64_t)St.st_size;
        Info.nNumberOfLinks = (DWORD)St.st_nlink;
        // Both halves together are st_ino, the number Unc_OpenById compares with.
        Info.nFileIndexHigh = (DWORD)((uint64_t)St.st_ino >> 32);
        Info.nFileIndexLow = (DWORD)St.st_ino;
        return ERROR_SUCCESS;
    }
    DWORD ListFolder(bool Restart, void* Buffer, DWORD Length, DWORD& Used) override
    {
        Used = 0;
        // Next outlives the call, so a following call without Restart goes on where the buffer was
        // full. After a failed read Listed is still false and the folder is read again.
        if (Restart || !Listed) {
            DWORD Error = ReadListing();
            if (Error != ERROR_SUCCESS)
                return Error;
        }
        if (Next >= Listing.size())
            return ERROR_NO_MORE_FILES;
        FILE_ID_BOTH_DIR_INFO* Last = NULL;
        for (; Next < Listing.size(); Next++) {
            const ListedEntry& E = Listing[Next];
            DWORD Needed = (DWORD)(offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + E.Name.size() * sizeof(WCHAR));
            if (Used + Needed > Length)
                break;
            auto* Record = (FILE_ID_BOTH_DIR_INFO*)((BYTE*)Buffer + Used);
            FillRecord(E, Record);
            // The link is written only once a further record has fitted, so the last one in the
            // buffer keeps 0.
            if (Last != NULL)
                Last->NextEntryOffset = (DWORD)((BYTE*)Record - (BYTE*)Last);
            Last = Record;
            Used += RecordLength(E);
        }
        // Reached with no record when even the first entry does not fit. Next has not moved then,
        // so the same entry comes again with a larger buffer.
        return Last != NULL ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    DWORD ReadListing()
    {
        Listing.clear();
        Next = 0;
        // Stays false until the whole folder has been read, so a failure halfway does not pass for
        // a listing.
        Listed = false;
        ListedEntry Dot{u".", {}}, DotDot{u"..", {}};
        if (fstat(Fd, &Dot.St) != 0)
            return ErrorOfErrno(errno);
        if (!S_ISDIR(Dot.St.st_mode))
            return ERROR_INVALID_PARAMETER;
        if (fstatat(Fd, "..", &DotDot.St, 0) != 0)
            return ErrorOfErrno(errno);
        Listing.push_back(Dot);
        Listing.push_back(DotDot);
        // closedir closes the descriptor it was given, so Fd itself cannot be used. A fresh open
        // also starts at the first entry, whereas a dup would share its read position with Fd.
        int Own = openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* D = Own >= 0 ? fdopendir(Own) : nullptr;
        if (D == nullptr) {
            // Saved because close may change errno.
            int Error = errno;
            if (Own >= 0)
                close(Own);
            return ErrorOfErrno(Error);
        }
        while (dirent* E = readdir(D)) {
            // The two dot entries are skipped as they already head the list. An entry that
            // disappears between readdir and fstatat is left out without failing the listing, and
            // a link is described as itself, not as its target.
            ListedEntry Entry{FromUtf8(E->d_name), {}};
            if (Entry.Name == u"." || Entry.Name == u".." ||
                fstatat(dirfd(D), E->d_name, &Entry.St, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            Listing.push_back(std::move(Entry));
        }
        closedir(D);
        Listed = true;
        return ERROR_SUCCESS;
    }
    // The size first: a value may change between the two calls, and then
    // the second one fails with ERANGE and is asked again.
    NTSTATUS QueryEa(const std::string& Name, std::string& Value) override
    {
        std::string Attribute = "user." + Name;
        for (;;) {
            ssize_t Size = fgetxattr(Fd, Attribute.c_str(), NULL, 0);
            if (Size < 0)
                return StatusOfXattrErrno(errno);
            Value.resize((size_t)Size);
            ssize_t Got = fgetxattr(Fd, Attribute.c_str(), Value.data(), Value.size());
            if (Got >= 0) {
                // The value may have become shorter since the size was asked, so the string is cut
                // to what was read.
                Value.resize((size_t)Got);
                return STATUS_SUCCESS;
            }
            if (errno != ERANGE)
                return StatusOfXattrErrno(errno);
        }
    }
    NTSTATUS SetEa(const std::string& Name, const std::string& Value) override
    {
        // Linux keeps freely named attributes under "user."; QueryEa adds the same prefix. The
        // flags of 0 below let the call create the attribute or replace it.
        std::string Attribute = "user." + Name;
        if (fsetxattr(Fd, Attribute.c_str(), Value.data(), Value.size(), 0) != 0)
            return StatusOfXattrErrno(errno);
        return STATUS_SUCCESS;
    }
    // One frame ioctl (fsfront/fsioctl.h); a call too large for a frame
    // never leaves the process.
    NTSTATUS Control(DWORD Code, const void* Input, DWORD InputLength, void* Output, DWORD OutputLength,
                     DWORD& Returned) override
    {
        Returned = 0;
        ULONG Length = FsIoctl_FrameLength(InputLength, OutputLength);
        if (Length == 0)
            return STATUS_INVALID_PARAMETER;
        if (!FsIoctl_AccessAllows(Code, Granted))
            return STATUS_ACCESS_DENIED;
        // One buffer serves both ways: it goes out as an FsIoctlCall followed by the input, and
        // after the ioctl it is read as an FsIoctlAnswer followed by the output.
        std::vector<UCHAR> Frame(Length);
        FsIoctlCall Call{Code, InputLength, OutputLength, 0};
        memcpy(Frame.data(), &Call, sizeof Call);
        // Input may be null when there is nothing to send, and memcpy must not be given a null
        // pointer.
        if (InputLength != 0)
            memcpy(Frame.data() + sizeof Call, Input, InputLength);
        if (ioctl(Fd, FsIoctl_Command(Length), Frame.data()) != 0)
            return StatusOfIoctlErrno(errno);
        FsIoctlAnswer Answer;
        if (!FsIoctl_ReadAnswer(Frame.data(), Length, OutputLength, &Answer))
            return STATUS_UNSUCCESSFUL;
        // Only statuses of error severity end here without data. A warning such as
        // STATUS_BUFFER_OVERFLOW still delivers its partial output and is returned along with it.
        if (NT_ERROR(Answer.Status))
            return Answer.Status;
        if (Answer.Information != 0)
            memcpy(Output, Frame.data() + sizeof Answer, Answer.Information);
        Returned = Answer.Information;
        return Answer.Status;
    }
};

struct UncFind : Win32Find {
    std::vector<WIN32_FIND_DATAW> Entries;
    size_t Cursor = 0;

    DWORD Next(WIN32_FIND_DATAW& Data) override
    {
        // Entry 0 was already handed out by Unc_FindFirst, so the cursor steps before it reads and
        // the first call gives entry 1.
        if (++Cursor >= Entries.size())
            return ERROR_NO_MORE_FILES;
        Data = Entries[Cursor];
        return ERROR_SUCCESS;
    }
};
}

DWORD Unc_CreateFile(const std::string& Linux, DWORD Access, DWORD ShareMode, DWORD Disposition,
                     DWORD FlagsAndAttributes, std::unique_ptr<Win32File>& File, bool& Existed)
{
    struct stat St;
    // Set before any error return, so the caller learns whether the path existed even when the
    // open fails. stat follows links, so a link to a folder counts as a folder.
    Existed = stat(Linux.c_str(), &St) == 0;
    bool Folder = Existed && S_ISDIR(St.st_mode);
    // A folder opens only with backup semantics, and only as it is.
    if (Folder && (!(FlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) ||
                   (Disposition != OPEN_EXISTING && Disposition != OPEN_ALWAYS)))
        return ERROR_ACCESS_DENIED;
    ACCESS_MASK Granted = GrantedOf(Access);
    bool Read = Granted & ReadData;
    bool Write = Granted & (WriteData | AppendData);
    // An open that asks for neither reading nor writing data, such as one for attributes only,
    // still needs a descriptor and gets a read-only one.
    int Flags = O_CLOEXEC | (Folder ? O_RDONLY | O_DIRECTORY : Read && Write ? O_RDWR : Write ? O_WRONLY : O_RDONLY);
    // A folder is treated as OPEN_EXISTING even for OPEN_ALWAYS, which keeps O_CREAT from being
    // combined with O_DIRECTORY.
    switch (Folder ? OPEN_EXISTING : Disposition) {
    case CREATE_NEW:
        Flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        Flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        Flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        Flags |= O_TRUNC;
        break;
    default:
        break;
    }
    // Counts only when the open creates the file; the process umask then takes bits away.
    int Mode = (FlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // A sequential writer's share mode and option go with its open, set on
    // its folder for this thread just before.
    std::string Parent = Linux.substr(0, Linux.rfind('/'));
    bool Hinted = false;
    if (Write && !Folder && (FlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)) {
        const FsCreateHint Hint{ShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                                FILE_SEQUENTIAL_ONLY};
        // A mount that refuses the hint does not fail the open; the file is then opened without it
        // and nothing needs removing.
        Hinted = setxattr(Parent.c_str(), FsCreateHintName, &Hint, sizeof Hint, 0) == 0;
    }
    int Fd = open(Linux.c_str(), Flags, Mode);
    // removexattr may overwrite errno, and the error mapping below needs the one from open.
    int OpenErrno = errno;
    if (Hinted)
        removexattr(Parent.c_str(), FsCreateHintName);
    errno = OpenErrno;
    if (Fd < 0)
        return errno == EEXIST ? ERROR_FILE_EXISTS : errno == ENOENT ? MissingError(Linux) : ErrorOfErrno(errno);
    auto Unc = std::make_unique<UncFile>();
    Unc->Fd = Fd;
    Unc->Granted = Granted;
    File = std::move(Unc);
    return ERROR_SUCCESS;
}

DWORD Unc_FindFirst(const std::string& LinuxFolder, const std::u16string& Pattern, std::unique_ptr<Win32Find>& Find,
                    WIN32_FIND_DATAW& Data)
{
    DIR* D = opendir(LinuxFolder.c_str());
    if (D == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorOfErrno(errno);
    auto Result = std::make_unique<UncFind>();
    while (dirent* E = readdir(D)) {
        std::u16string Name = FromUtf8(E->d_name);
        // Here links are followed, unlike in ReadListing, so a link is shown with its target's
        // size and times, and one whose target is gone is left out.
        struct stat St;
        if (!plvfs::NameMatches(Pattern, Name) || fstatat(dirfd(D), E->d_name, &St, 0) != 0)
            continue;
        WIN32_FIND_DATAW Entry;
        FillFindData(Name, St, Entry);
        Result->Entries.push_back(Entry);
    }
    closedir(D);
    if (Result->Entries.empty())
        return ERROR_FILE_NOT_FOUND;
    Data = Result->Entries[0];
    Find = std::move(Result);
    return ERROR_SUCCESS;
}

DWORD Unc_GetAttributes(const std::string& Linux, DWORD& Attributes)
{
    struct stat St;
    if (stat(Linux.c_str(), &St) != 0)
        return errno == ENOENT ? MissingError(Linux) : ErrorOfErrno(errno);
    Attributes = AttributesOf(St);
    return ERROR_SUCCESS;
}

DWORD Unc_SetAttributes(const std::string& Linux, DWORD Attributes)
{
    // The mount carries the read-only attribute alone, as the write bits.
    if (Attributes & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_NOT_SUPPORTED;
    struct stat St;
    if (stat(Linux.c_str(), &St) != 0)
        return errno == ENOENT ? MissingError(Linux) : ErrorOfErrno(errno);
    // Setting read-only takes all three write bits, 0644 to 0444; clearing it gives back the
    // owner's alone, 0444 to 0644, which is the bit AttributesOf looks at. The other accepted
    // attributes change nothing. The mask below removes the file type bits from st_mode.
    mode_t Mode = (Attributes & FILE_ATTRIBUTE_READONLY) ? St.st_mode & ~(mode_t)0222 : St.st_mode | S_IWUSR;
    return chmod(Linux.c_str(), Mode & 07777) == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno);
}

DWORD Unc_CreateDirectory(const std::string& Linux)
{
    if (mkdir(Linux.c_str(), 0777) == 0)
        return ERROR_SUCCESS;
    // mkdir reports ENOENT when a folder above the new one is missing, so no second look at the
    // parent is needed.
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorOfErrno(errno);
}

DWORD Unc_RemoveDirectory(const std::string& Linux)
{
    if (rmdir(Linux.c_str()) == 0)
        return ERROR_SUCCESS;
    return errno == ENOENT ? MissingError(Linux) : errno == ENOTDIR ? ERROR_DIRECTORY : ErrorOfErrno(errno);
}

DWORD Unc_DeleteFile(const std::string& Linux)
{
    struct stat St;
    // Asked beforehand so that a folder gives access denied. As stat follows links, a link to a
    // folder is refused as well.
    if (stat(Linux.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
        return ERROR_ACCESS_DENIED;
    if (unlink(Linux.c_str()) == 0)
        return ERROR_SUCCESS;
    return errno == ENOENT ? MissingError(Linux) : ErrorOfErrno(errno);
}

DWORD Unc_MoveFile(const std::string& From, const std::string& To, bool Replace)
{
    struct stat St;
    // lstat, because rename moves a link itself: a link whose target is gone can still be moved.
    if (lstat(From.c_str(), &St) != 0)
        return errno == ENOENT ? MissingError(From) : ErrorOfErrno(errno);
    bool Exists = lstat(To.c_str(), &St) == 0;
    // Windows replaces files only; a rename never takes a folder's place.
    if (Exists && (!Replace || S_ISDIR(St.st_mode)))
        return Replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
    // RENAME_NOREPLACE makes the kernel refuse a target that appeared after the check above, where
    // a plain rename would overwrite it.
    int Done = Replace ? rename(From.c_str(), To.c_str())
                       : renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE);
    // A file system without the flag: the check above stands for it.
    if (Done != 0 && !Replace && (errno == EINVAL || errno == ENOSYS))
        Done = rename(From.c_str(), To.c_str());
    if (Done == 0)
        return ERROR_SUCCESS;
    // The source was found above, so ENOENT is taken to concern the target, whose parent folder is
    // then looked at.
    if (errno == ENOENT)
        return MissingError(To);
    return errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrorOfErrno(errno);
}

namespace {
// Root's own entries are the first level, so entries up to 32 levels below Root are found.
constexpr int IdSearchDepth = 32;

// The entry of the folder whose inode number is the wanted one; "" when
// none. Links are never followed.
std::string EntryWithInode(const std::string& Folder, ino_t Wanted, bool FoldersOnly)
{
    DIR* D = opendir(Folder.c_str());
    if (D == nullptr)
        return {};
    std::string Found;
    while (dirent* E = readdir(D)) {
        std::string Name = E->d_name;
        if (Name == "." || Name == "..")
            continue;
        std::string Path = Folder + "/" + Name;
        struct stat St;
        // Inode numbers are compared alone, without the device. FoldersOnly serves the search for
        // a parent, where a file cannot be the answer.
        if (lstat(Path.c_str(), &St) == 0 && St.st_ino == Wanted && (!FoldersOnly || S_ISDIR(St.st_mode))) {
            Found = Path;
            break;
        }
    }
    closedir(D);
    return Found;
}

// Breadth first below Root: the first entry with the inode number.
std::string FindInode(const std::string& Root, ino_t Wanted, bool FoldersOnly)
{
    // Level holds the folders of one depth and Next collects their subfolders, so a match near
    // Root wins over a deeper one. Root's own number is not compared.
    std::vector<std::string> Level{Root};
    for (int Depth = 0; Depth < IdSearchDepth && !Level.empty(); Depth++) {
        std::vector<std::string> Next;
        for (const std::string& Folder : Level) {
            std::string Found = EntryWithInode(Folder, Wanted, FoldersOnly);
            if (!Found.empty())
                return Found;
            // The folder is read a second time for its subfolders, after the search in it found
            // nothing. lstat keeps links to folders out, so a link cannot lead the search in a
            // circle.
            DIR* D = opendir(Folder.c_str());
            if (D == nullptr)
                continue;
            while (dirent* E = readdir(D)) {
                std::string Name = E->d_name;
                struct stat St;
                std::string Path = Folder + "/" + Name;
                if (Name != "." && Name != ".." && lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
                    Next.push_back(Path);
            }
            closedir(D);
        }
        Level = std::move(Next);
    }
    return {};
}
}

DWORD Unc_OpenById(const Win32File* Hint, ULONGLONG Id, ULONGLONG ParentId, DWORD Access, DWORD FlagsAndAttributes,
                   std::unique_ptr<Win32File>& File)
{
    auto* Folder = dynamic_cast<const UncFile*>(Hint);
    // The cast gives null for a null hint too. An Id of 0 is what FillRecord reports for an entry
    // without a usable number, so it cannot be searched for.
    if (Folder == nullptr || Id == 0)
        return ERROR_INVALID_PARAMETER;
    char Link[64];
    // The kernel shows an open descriptor's path as the target of this link. readlink writes no
    // end mark, so the string is built from the length it returns.
    snprintf(Link, sizeof Link, "/proc/self/fd/%d", Folder->Fd);
    char Target[4096];
    ssize_t N = readlink(Link, Target, sizeof Target - 1);
    if (N <= 0)
        return ERROR_INVALID_HANDLE;
    std::string Root(Target, (size_t)N);
    std::string Found;
    if (ParentId != 0) {
        struct stat St;
        std::string ParentFolder;
        // FindInode looks only below Root, so Root itself has to be compared here. Knowing the
        // parent matters for hard links: the same number can stand in several folders, and only
        // the entry directly in that parent is taken.
        if (stat(Root.c_str(), &St) == 0 && St.st_ino == (ino_t)ParentId)
            ParentFolder = Root;
        else
            ParentFolder = FindInode(Root, (ino_t)ParentId, true);
        if (!ParentFolder.empty())
            Found = EntryWithInode(ParentFolder, (ino_t)Id, false);
    } else {
        Found = FindInode(Root, (ino_t)Id, false);
    }
    if (Found.empty())
        return ERROR_FILE_NOT_FOUND;
    bool Existed = false;
    // The usual rules apply to what was found: a folder opens only if FlagsAndAttributes has
    // FILE_FLAG_BACKUP_SEMANTICS.
    return Unc_CreateFile(Found, Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                          FlagsAndAttributes, File, Existed);
}
