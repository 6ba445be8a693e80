// Byte arrays under compound files: one on a moveable global block, one on
// a disk file that holds a lock other processes see.
#include "storageint.h"

#include "com/comint.h"
#include "win32/fileint.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Supplies the byte arrays that compound files are loaded from and stored to, backed by a global
// memory block or by an open disk file. Both kinds take explicit offsets, hold a mutex while they
// touch the data and refuse region locks. Opening a file resolves the path, opens a handle with a
// share mode and then takes a lock through a second descriptor; if the lock fails, the handle is
// closed again. Failures of the file calls are turned into storage error codes in one place. The
// functions that get a block or path back from an interface pointer recognise only the classes
// defined here.
const IID IID_ILockBytes = {0x0000000a, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
// Clears the whole structure first, so the name is null whatever the caller's flag asked for, and
// there is nothing to free.
HRESULT StatOf(ULONGLONG Size, STATSTG* pstatstg)
{
    if (pstatstg == NULL)
        return STG_E_INVALIDPOINTER;
    *pstatstg = {};
    pstatstg->type = STGTY_LOCKBYTES;
    pstatstg->cbSize.QuadPart = Size;
    return S_OK;
}

// The mutex belongs to the shared block and not to this object, so all holders of the block that
// take it are serialised with each other.
class HGlobalLockBytes final : public Com_Object<HGlobalLockBytes, ILockBytes, IID_ILockBytes> {
public:
    explicit HGlobalLockBytes(std::shared_ptr<Com_GlobalBlock> Shared) : m_shared(std::move(Shared)) {}

    HRESULT ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead != NULL)
            *pcbRead = 0;
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        // Fewer bytes than asked for still count as success, so a caller must look at pcbRead to
        // notice a short read.
        ULONG N = m_shared->ReadAt(ulOffset.QuadPart, pv, cb);
        if (pcbRead != NULL)
            *pcbRead = N;
        return S_OK;
    }

    HRESULT WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten != NULL)
            *pcbWritten = 0;
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        HRESULT Hr = m_shared->WriteAt(ulOffset.QuadPart, pv, cb);
        if (FAILED(Hr))
            return Hr;
        // The block's write reports no partial count: success means all cb bytes, and after a
        // failure the count stays 0.
        if (pcbWritten != NULL)
            *pcbWritten = cb;
        return S_OK;
    }

    // The data is already in its final place in memory.
    HRESULT Flush() override { return S_OK; }

    HRESULT SetSize(ULARGE_INTEGER cb) override
    {
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        return m_shared->SetSize(cb.QuadPart);
    }

    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        // Reports the size the block keeps for itself, not what GlobalSize would say.
        return StatOf(m_shared->Size, pstatstg);
    }

    // Hands out the handle without giving up ownership.
    HGLOBAL Block() const { return m_shared->Block; }

private:
    std::shared_ptr<Com_GlobalBlock> m_shared;
};

// The file's handle does the reading and writing; a descriptor of its own
// holds the open-file-description lock, which conflicts with every other
// open of the file, in this process or another.
class FileLockBytes final : public Com_Object<FileLockBytes, ILockBytes, IID_ILockBytes> {
public:
    // Takes ownership of both handles; LockFd is -1 when the file has no lock of its own.
    FileLockBytes(HANDLE File, int LockFd) : m_file(File), m_lockFd(LockFd) {}
    ~FileLockBytes()
    {
        // The handle goes first and the lock last, so another opener that finds the lock free no
        // longer meets this object's share mode.
        CloseHandle(m_file);
        if (m_lockFd >= 0)
            close(m_lockFd);
    }

    HRESULT ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead != NULL)
            *pcbRead = 0;
        std::lock_guard<std::mutex> Guard(m_lock);
        DWORD N = 0;
        // Position and read must happen under one hold of the mutex, because the handle has a
        // single file position that other threads move too. At the end of the file this gives S_OK
        // with a count of 0.
        if (!SeekTo(ulOffset) || !ReadFile(m_file, pv, cb, &N, NULL))
            return Storage_FromWin32(GetLastError());
        if (pcbRead != NULL)
            *pcbRead = N;
        return S_OK;
    }

    HRESULT WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten != NULL)
            *pcbWritten = 0;
        std::lock_guard<std::mutex> Guard(m_lock);
        DWORD N = 0;
        // A failed seek skips the write, so nothing lands at an old position.
        if (!SeekTo(ulOffset) || !WriteFile(m_file, pv, cb, &N, NULL))
            return Storage_FromWin32(GetLastError());
        if (pcbWritten != NULL)
            *pcbWritten = N;
        return S_OK;
    }

    HRESULT Flush() override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return FlushFileBuffers(m_file) ? S_OK : Storage_FromWin32(GetLastError());
    }

    HRESULT SetSize(ULARGE_INTEGER cb) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        // SetEndOfFile cuts or extends at the current position, hence the seek. The position left
        // behind does no harm, as reads and writes set their own.
        if (!SeekTo(cb) || !SetEndOfFile(m_file))
            return Storage_FromWin32(GetLastError());
        return S_OK;
    }

    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        LARGE_INTEGER Size;
        if (!GetFileSizeEx(m_file, &Size))
            return Storage_FromWin32(GetLastError());
        return StatOf((ULONGLONG)Size.QuadPart, pstatstg);
    }

    // Without a lock descriptor the answer is an empty string, the same as FileLockBytes_LinuxPath
    // gives for other byte arrays.
    std::string LinuxPath() const { return m_lockFd >= 0 ? Win32File_LinuxPath(m_file) : std::string(); }

private:
    bool SeekTo(ULARGE_INTEGER Offset)
    {
        LARGE_INTEGER To;
        // Offsets of 2^63 and above turn negative here, and seeking to them from the start of the
        // file fails.
        To.QuadPart = (LONGLONG)Offset.QuadPart;
        return SetFilePointerEx(m_file, To, NULL, FILE_BEGIN) != FALSE;
    }

    // Guards the position of m_file across each seek and the call that depends on it.
    std::mutex m_lock;
    HANDLE m_file;
    int m_lockFd;
};

// The lock of a compound file: -1 with Hr set when another open holds a
// conflicting one (or the file cannot be reached). Files without a Linux
// file under them (the mount's) are only locked by their share mode.
int LockFile(const std::string& Linux, bool Writable, bool Exclusive, bool Created, HRESULT& Hr)
{
    Hr = S_OK;
    // Here -1 comes with S_OK, so the caller has to test Hr and not the descriptor.
    if (Linux.empty())
        return -1;
    // An exclusive lock needs a descriptor open for writing, also for an
    // exclusive reader; one that may not write the file keeps out writers
    // only.
    int Fd = open(Linux.c_str(), (Writable || Exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // Clearing Exclusive also changes the lock type chosen below to a read lock, the only kind a
    // read-only descriptor can hold.
    if (Fd < 0 && !Writable && Exclusive && errno == EACCES) {
        Exclusive = false;
        Fd = open(Linux.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (Fd < 0) {
        Hr = STG_E_ACCESSDENIED;
        return -1;
    }
    // A compound file made here is for its owner alone.
    if (Created)
        fchmod(Fd, 0600);
    // Start and length stay zero, which covers the whole file however far it grows; this kind of
    // lock also requires the process id to be zero.
    struct flock L = {};
    L.l_type = Exclusive ? F_WRLCK : F_RDLCK;
    L.l_whence = SEEK_SET;
    // The call does not wait, so a conflict is reported at once. Read locks can be held side by
    // side; a write lock excludes all others.
    if (fcntl(Fd, F_OFD_SETLK, &L) != 0) {
        close(Fd);
        Hr = STG_E_SHAREVIOLATION;
        return -1;
    }
    return Fd;
}
}

HRESULT Storage_FromWin32(DWORD Error)
{
    // A failed call that left no error code must still give a failure.
    if (Error == ERROR_SUCCESS)
        return STG_E_UNKNOWN;
    // Error 183 joins 80, so both end as 0x80030050, STG_E_FILEALREADYEXISTS.
    if (Error == ERROR_ALREADY_EXISTS)
        Error = ERROR_FILE_EXISTS;
    // Codes up to 0xFF go into the storage facility: 32 (0x20) becomes 0x80030020,
    // STG_E_SHAREVIOLATION. Larger ones do not fit that scheme and keep the Win32 form.
    return Error <= 0xFF ? (HRESULT)(0x80030000u | Error) : HRESULT_FROM_WIN32(Error);
}

HRESULT FileLockBytes_Open(const OLECHAR* Path, DWORD CreationDisposition, bool Writable, bool Exclusive,
                           ILockBytes** Out, std::u16string& Full)
{
    *Out = NULL;
    DWORD Error;
    if (!Win32Path_Full(Path, Full, Error))
        return Storage_FromWin32(Error);
    // The share mode keeps out this process's other opens at once; the lock
    // keeps out the other processes'.
    DWORD Share = Exclusive ? 0 : FILE_SHARE_READ;
    HANDLE File = CreateFileW(Full.c_str(), GENERIC_READ | (Writable ? GENERIC_WRITE : 0), Share, NULL,
                              CreationDisposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return Storage_FromWin32(GetLastError());
    // This is also true for OPEN_ALWAYS on a file that already existed, so such a file gets the
    // owner-only mode as well.
    bool Created = CreationDisposition != OPEN_EXISTING;
    HRESULT Hr;
    int Fd = LockFile(Win32File_LinuxPath(File), Writable, Exclusive, Created, Hr);
    if (FAILED(Hr)) {
        // Nothing owns the handle until the object is built, so it has to be closed by hand here.
        CloseHandle(File);
        return Hr;
    }
    *Out = new FileLockBytes(File, Fd);
    return S_OK;
}

std::string FileLockBytes_LinuxPath(ILockBytes* Bytes)
{
    // A null pointer or another implementation of ILockBytes gives null from the cast and so an
    // empty path.
    FileLockBytes* File = dynamic_cast<FileLockBytes*>(Bytes);
    return File != NULL ? File->LinuxPath() : std::string();
}

HRESULT CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, ILockBytes** pplkbyt)
{
    if (pplkbyt == NULL)
        return E_INVALIDARG;
    *pplkbyt = NULL;
    std::shared_ptr<Com_GlobalBlock> Shared;
    HRESULT Hr = Com_NewGlobalBlock(hGlobal, fDeleteOnRelease, Shared);
    if (FAILED(Hr))
        return Hr;
    *pplkbyt = new HGlobalLockBytes(std::move(Shared));
    return S_OK;
}

// The block returned is only borrowed: it stays with the byte array, which may free it at the last
// release, so the caller must not free it while the array lives.
HRESULT GetHGlobalFromILockBytes(ILockBytes* plkbyt, HGLOBAL* phglobal)
{
    if (phglobal == NULL)
        return E_INVALIDARG;
    *phglobal = NULL;
    // Only arrays made by CreateILockBytesOnHGlobal pass; a file's array or null gives
    // E_INVALIDARG.
    HGlobalLockBytes* Bytes = dynamic_cast<HGlobalLockBytes*>(plkbyt);
    if (Bytes == NULL)
        return E_INVALIDARG;
    *phglobal = Bytes->Block();
    return S_OK;
}
