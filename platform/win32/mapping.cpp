// File mappings backed by the page file: the memory is a POSIX shared-memory
// object. A named mapping's object is named in its name's shared page
// (namedobj.h), which every holder keeps open, so the memory lasts as long
// as the name does; the last holder removes both. A named mapping carries
// its maker's integrity level: a process below it may not open it.
#include "integrity.h"
#include "namedobj.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Makes and opens shared memory through handles, maps it into views, and answers flush and region
// queries about those views. Creation builds a section and either publishes it under a name or
// unlinks it at once. Handles and views both share ownership of a mapping's core, so a view goes
// on working after its handle is closed. The view table, guarded by one lock, ties base addresses
// to lengths, and the unmap, flush and query calls depend on it.
constexpr uint64_t ViewAlignment = 65536;

// One open of a mapping: its memory and, when named, its name.
struct MappingCore {
    int Fd = -1;
    uint64_t Size = 0;
    bool Writable = true;
    std::shared_ptr<Win32NamedFile> File;
    // The body runs before the members are destroyed, so the descriptor is closed before this open
    // lets go of its name.
    ~MappingCore()
    {
        if (Fd >= 0)
            close(Fd);
    }
};

// What a handle refers to; its write access may be narrower than the mapping's, as when a writable
// mapping is opened for reading only.
struct MappingObject : Win32Object {
    std::shared_ptr<MappingCore> M;
    bool Write = true;    // the handle's access
};

struct View {
    size_t Length;
    std::shared_ptr<MappingCore> M;
};

std::mutex ViewsLock;
std::map<const void*, View> Views;

// A new shared-memory object of the caller alone, under a name nobody can
// guess; its name in Name.
DWORD NewSection(uint64_t Size, char (&Name)[Win32SectionNameChars], int& Fd)
{
    // Goes round again only when the random name is already taken; any other failure ends the
    // call.
    for (;;) {
        unsigned char Random[16];
        if (getrandom(Random, sizeof Random, 0) != (ssize_t)sizeof Random)
            return ERROR_NOT_ENOUGH_MEMORY;
        static const char Hex[] = "0123456789abcdef";
        char* Out = Name;
        for (const char* P = "/plv-"; *P; P++)
            *Out++ = *P;
        // Two hex digits a byte, so 0xA7 gives "a7"; with the 5-character prefix and the ending
        // zero the name fills 38 characters.
        for (unsigned char B : Random) {
            *Out++ = Hex[B >> 4];
            *Out++ = Hex[B & 0xF];
        }
        *Out = 0;
        Fd = shm_open(Name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Fd >= 0)
            break;
        if (errno != EEXIST)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Past the umask, and to its size (zero-filled).
    if (fchmod(Fd, 0600) != 0 || ftruncate(Fd, (off_t)Size) != 0) {
        close(Fd);
        shm_unlink(Name);
        Fd = -1;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// The memory another process made for a name: only its maker's, of mode
// 0600 and at least the size the name's page gives.
DWORD OpenSection(const Win32NamedFile& File, int& Fd)
{
    // Opened for writing even when the mapping is read-only: the access kept on the handle limits
    // the views, not the descriptor.
    Fd = shm_open(File.Page->Section, O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (Fd < 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    struct stat Section, Name;
    // The size check matters because views are bounded by the page's size, and touching pages past
    // the object's end would raise SIGBUS.
    if (fstat(Fd, &Section) != 0 || fstat(File.Fd, &Name) != 0 || Section.st_uid != Name.st_uid ||
        (Section.st_mode & 077) != 0 || (uint64_t)Section.st_size < File.Page->Size) {
        close(Fd);
        Fd = -1;
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

HANDLE Fail(DWORD Error)
{
    Win32_Fail(Error);
    return NULL;
}

HANDLE Insert(std::shared_ptr<MappingCore> M, bool Write, bool Existed)
{
    auto Object = std::make_unique<MappingObject>();
    Object->M = std::move(M);
    Object->Write = Write;
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Set on success too, since a caller of CreateFileMappingW learns only from the last error
    // that the name already existed.
    SetLastError(Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Handle;
}

// Opens (or with Create makes) the mapping of a name.
DWORD OpenNamed(LPCWSTR Name, bool Create, uint64_t Size, bool Writable, std::shared_ptr<MappingCore>& M,
                bool& Existed)
{
    M = std::make_shared<MappingCore>();
    Win32NamedPage Init = {};
    if (Create) {
        // The section is made before the name is opened, because the name's first page contents
        // must already carry the section's name, size and state.
        DWORD Error = NewSection(Size, Init.Section, M->Fd);
        if (Error != ERROR_SUCCESS)
            return Error;
        Init.Size = Size;
        Init.State = Writable ? 1 : 0;
    }
    DWORD Error = Win32Named_Open(Name, Win32NamedKind::Mapping, Create, Init, M->File, Existed);
    // The name was not made by this call, so the section prepared for it is dropped; Fd goes back
    // to -1 so that the destructor does not close it again.
    if (Create && (Error != ERROR_SUCCESS || Existed)) {
        close(M->Fd);
        M->Fd = -1;
        shm_unlink(Init.Section);
    }
    if (Error != ERROR_SUCCESS)
        return Error;
    if (Existed) {
        if (Security_OwnIntegrity() < M->File->Page->Level)
            return ERROR_ACCESS_DENIED;
        Error = OpenSection(*M->File, M->Fd);
        if (Error != ERROR_SUCCESS)
            return Error;
    }
    // Taken from the page and not from the arguments: asking for 8192 bytes under a name made with
    // 4096 yields a mapping of 4096.
    M->Size = M->File->Page->Size;
    M->Writable = M->File->Page->State.load() != 0;
    return ERROR_SUCCESS;
}
}

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName)
{
    // The halves join into 64 bits: high 1 and low 0x1000 give 0x100001000.
    uint64_t Size = (uint64_t)dwMaximumSizeHigh << 32 | dwMaximumSizeLow;
    if (hFile != INVALID_HANDLE_VALUE || Size == 0 || (flProtect != PAGE_READONLY && flProtect != PAGE_READWRITE))
        return Fail(ERROR_INVALID_PARAMETER);
    bool Writable = flProtect == PAGE_READWRITE;
    std::shared_ptr<MappingCore> M;
    bool Existed = false;
    if (lpName != NULL && lpName[0] != 0) {
        DWORD Error = OpenNamed(lpName, true, Size, Writable, M, Existed);
        if (Error != ERROR_SUCCESS)
            return Fail(Error);
    } else {
        M = std::make_shared<MappingCore>();
        char Name[Win32SectionNameChars];
        DWORD Error = NewSection(Size, Name, M->Fd);
        if (Error != ERROR_SUCCESS)
            return Fail(Error);
        // Without a name nobody else needs to open it; the memory lives on through the descriptor
        // and the views, and the system frees it after the last of them.
        shm_unlink(Name);
        M->Size = Size;
        M->Writable = Writable;
    }
    // Read before the call, as M may be moved from before the other arguments are evaluated.
    bool Write = M->Writable;
    return Insert(std::move(M), Write, Existed);
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    if (lpName == NULL || lpName[0] == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<MappingCore> M;
    bool Existed = false;
    DWORD Error = OpenNamed(lpName, false, 0, false, M, Existed);
    if (Error != ERROR_SUCCESS)
        return Fail(Error);
    bool Write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    if (Write && !M->Writable)
        return Fail(ERROR_ACCESS_DENIED);
    return Insert(std::move(M), Write, false);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap)
{
    auto Object = Win32Handle_GetAs<MappingObject>(hFileMappingObject);
    if (!Object)
        return Fail(ERROR_INVALID_HANDLE);
    bool Write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    if (Write && !Object->Write)
        return Fail(ERROR_ACCESS_DENIED);
    uint64_t Offset = (uint64_t)dwFileOffsetHigh << 32 | dwFileOffsetLow;
    // Offsets go in steps of 64 KB, not of a page: 131072 passes, 4096 does not.
    if (Offset % ViewAlignment != 0)
        return Fail(ERROR_MAPPED_ALIGNMENT);
    const MappingCore& M = *Object->M;
    // Subtracting after the first test cannot wrap. With a size of 100000 and an offset of 65536,
    // up to 34464 bytes may be mapped, and a length of 0 maps just those.
    if (Offset >= M.Size || dwNumberOfBytesToMap > M.Size - Offset)
        return Fail(ERROR_ACCESS_DENIED);
    size_t Length = dwNumberOfBytesToMap != 0 ? dwNumberOfBytesToMap : (size_t)(M.Size - Offset);
    void* Base = mmap(nullptr, Length, PROT_READ | (Write ? PROT_WRITE : 0), MAP_SHARED, M.Fd, (off_t)Offset);
    if (Base == MAP_FAILED)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::lock_guard<std::mutex> Guard(ViewsLock);
    Views[Base] = View{Length, Object->M};
    return Base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress)
{
    std::shared_ptr<MappingCore> Kept;
    {
        std::lock_guard<std::mutex> Guard(ViewsLock);
        auto It = Views.find(lpBaseAddress);
        if (It == Views.end())
            return Win32_Fail(ERROR_INVALID_ADDRESS);
        // Unmapped and erased under one lock: once unmapped, the address may be handed to a new
        // view, whose entry must not be the one erased here.
        munmap(const_cast<void*>(lpBaseAddress), It->second.Length);
        Kept = std::move(It->second.M);
        Views.erase(It);
    }
    // A last view lets go of the mapping outside the lock.
    Kept.reset();
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush)
{
    std::lock_guard<std::mutex> Guard(ViewsLock);
    // The first view above the address; the one before it is the only one that can contain it. If
    // there is none before, the address lies below every view.
    auto It = Views.upper_bound(lpBaseAddress);
    if (It == Views.begin())
        return Win32_Fail(ERROR_INVALID_ADDRESS);
    --It;
    auto* Base = (const char*)It->first;
    auto* At = (const char*)lpBaseAddress;
    if (At >= Base + It->second.Length)
        return Win32_Fail(ERROR_INVALID_ADDRESS);
    size_t Page = (size_t)sysconf(_SC_PAGESIZE);
    // msync wants a page-aligned start, so the range grows downwards. With 4096-byte pages,
    // flushing 100 bytes at offset 5000 starts at 4096 and covers 904 + 100 = 1004 bytes, cut off
    // at the view's end.
    const char* Start = Base + (size_t)(At - Base) / Page * Page;
    size_t Rest = (size_t)(Base + It->second.Length - Start);
    size_t Length = dwNumberOfBytesToFlush == 0 ? Rest : std::min(Rest, (size_t)(At - Start) + dwNumberOfBytesToFlush);
    if (msync(const_cast<char*>(Start), Length, MS_SYNC) != 0)
        return Win32_Fail(ERROR_INVALID_ADDRESS);
    return TRUE;
}

// Knows only the views made by MapViewOfFile; an address outside them returns 0, otherwise the
// result is the number of bytes written to the buffer.
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength)
{
    if (lpBuffer == NULL || dwLength < sizeof *lpBuffer) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    std::lock_guard<std::mutex> Guard(ViewsLock);
    auto It = Views.upper_bound(lpAddress);
    if (It == Views.begin()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    --It;
    auto* Base = (const char*)It->first;
    auto* At = (const char*)lpAddress;
    if (At >= Base + It->second.Length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t Page = (size_t)sysconf(_SC_PAGESIZE);
    const char* Start = Base + (size_t)(At - Base) / Page * Page;
    // The region runs from the address's page to the view's end rounded up to a page: for a
    // 5000-byte view and an address at offset 4500, it starts at 4096 and is 4096 bytes long.
    size_t End = (It->second.Length + Page - 1) / Page * Page;
    memset(lpBuffer, 0, sizeof *lpBuffer);
    lpBuffer->BaseAddress = const_cast<char*>(Start);
    lpBuffer->AllocationBase = const_cast<char*>(Base);
    lpBuffer->AllocationProtect = PAGE_READWRITE;
    lpBuffer->RegionSize = (SIZE_T)(Base + End - Start);
    lpBuffer->State = MEM_COMMIT;
    lpBuffer->Protect = PAGE_READWRITE;
    lpBuffer->Type = MEM_MAPPED;
    return sizeof *lpBuffer;
}
