/*
 * Implements a COM stream on a Win32 file handle, keeping the file's name and mode so that the
 * handle can be closed and opened again. Create and Open go through Prepare and OpenHandle, and
 * one of them must succeed before reading or writing. Write sets m_dirty; Commit, which CopyTo,
 * Clone and ReadAllToGlobal run first on a dirty stream, reopens the file and clears it. Those
 * three read from the current position and then put it back, because they share one file pointer
 * with Read, Write and Seek.
 */
#include "support/filestream.h"

#include "support/comerror.h"
#include "support/fileutil.h"

namespace {
constexpr DWORD CopyChunk = 1024;
// A write that put fewer bytes than asked (ERROR_WRITE_FAULT).
constexpr HRESULT ShortWrite = (HRESULT)0x8007001DL;

HRESULT LastErrorResult()
{
    // Some failures leave no error code; HRESULT_FROM_WIN32(0) would be S_OK and turn them into
    // success.
    DWORD Error = GetLastError();
    return Error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(Error) : E_FAIL;
}
}

const IID IID_CStreamOnFile = {0x334BE765, 0xA333, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x91}};

const IID& SupportStreamOwnIid()
{
    // The address of a module-local object tells the modules apart.
    static const char Anchor = 0;
    // Built once, on the first call. The address fills the last eight bytes, low byte first, and
    // Data2 is inverted (0xA333 becomes 0x5CCC), so the id cannot equal IID_CStreamOnFile whatever
    // the address.
    static const IID Own = [] {
        IID Made = IID_CStreamOnFile;
        ULONGLONG Address = (ULONGLONG)(ULONG_PTR)&Anchor;
        for (int i = 0; i < 8; i++)
            Made.Data4[i] = (BYTE)(Address >> (8 * i));
        Made.Data2 ^= 0xFFFF;
        return Made;
    }();
    return Own;
}
LONG CStreamOnFile::SerialCounter = 0;

CStreamOnFile::CStreamOnFile()
    : m_file(INVALID_HANDLE_VALUE), m_committedSize(0), m_commitCount(0), m_mode(0), m_dirty(FALSE), m_fileName(NULL),
      m_serial(InterlockedIncrement(&SerialCounter))
{
}

CStreamOnFile::~CStreamOnFile() { Close(); }

BOOL CStreamOnFile::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_CStreamOnFile || riid == SupportStreamOwnIid()) {
        *out = static_cast<IStream*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IStream, IID_IStream>::FindInterface(riid, out);
}

HRESULT CStreamOnFile::Prepare(const WCHAR* name, DWORD mode)
{
    // Close still needs the old name and mode, for StreamDeleteOnClose, so it runs before either
    // is replaced.
    Close();
    if (name == NULL)
        return E_INVALIDARG;
    m_fileName = _wcsdup(name);
    if (m_fileName == NULL)
        return E_OUTOFMEMORY;
    m_mode = mode;
    m_committedSize = 0;
    m_commitCount = 0;
    m_dirty = FALSE;
    return S_OK;
}

HANDLE CStreamOnFile::OpenHandle(DWORD disposition) const
{
    DWORD Access = ((m_mode & StreamRead) ? GENERIC_READ : 0) | ((m_mode & StreamWrite) ? GENERIC_WRITE : 0);
    // With no share flag the file is exclusive to this handle. StreamShareOwn alone lets others
    // read, and also write when StreamWrite is set.
    DWORD Share = 0;
    if (m_mode & StreamShareOwn)
        Share |= FILE_SHARE_READ | ((m_mode & StreamWrite) ? FILE_SHARE_WRITE : 0);
    if (m_mode & StreamShareRead)
        Share |= FILE_SHARE_READ;
    if (m_mode & StreamShareWrite)
        Share |= FILE_SHARE_WRITE;
    return CreateFileW(m_fileName, Access, Share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

HRESULT CStreamOnFile::Create(const WCHAR* name, DWORD mode)
{
    HRESULT Hr = Prepare(name, mode != 0 ? mode : StreamRead | StreamWrite);
    if (FAILED(Hr))
        return Hr;
    m_file = OpenHandle(CREATE_ALWAYS);
    if (m_file != INVALID_HANDLE_VALUE)
        return S_OK;
    // Saved at once, since GetFileAttributesW may replace the thread's last error.
    DWORD Error = GetLastError();
    DWORD Attributes = GetFileAttributesW(m_fileName);
    if (Error != ERROR_ACCESS_DENIED || Attributes == INVALID_FILE_ATTRIBUTES ||
        !(Attributes & FILE_ATTRIBUTE_READONLY))
        return HRESULT_FROM_WIN32(Error);
    // Windows does not delete a file marked read-only, so the attribute is cleared first.
    if (!SetFileAttributesW(m_fileName, FILE_ATTRIBUTE_NORMAL) || !DeleteFileW(m_fileName))
        return LastErrorResult();
    m_file = OpenHandle(CREATE_ALWAYS);
    return m_file != INVALID_HANDLE_VALUE ? S_OK : LastErrorResult();
}

HRESULT CStreamOnFile::Open(const WCHAR* name, DWORD mode)
{
    HRESULT Hr = Prepare(name, mode != 0 ? mode : StreamRead);
    if (FAILED(Hr))
        return Hr;
    // Clearing the attributes leads to another try. If that is refused as well, the test no longer
    // finds either attribute and ends the loop with the error.
    for (;;) {
        m_file = OpenHandle(OPEN_EXISTING);
        if (m_file != INVALID_HANDLE_VALUE)
            return S_OK;
        DWORD Error = GetLastError();
        DWORD Attributes = GetFileAttributesW(m_fileName);
        if (Error != ERROR_ACCESS_DENIED || Attributes == INVALID_FILE_ATTRIBUTES ||
            !(Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) ||
            !SetFileAttributesW(m_fileName, FILE_ATTRIBUTE_NORMAL))
            return HRESULT_FROM_WIN32(Error);
    }
}

HRESULT CStreamOnFile::Reopen()
{
    if (m_fileName == NULL)
        return E_UNEXPECTED;
    // The old handle goes first because without share flags it would block the new open. The new
    // handle starts at position 0, and after a failure m_file is invalid.
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = OpenHandle(OPEN_EXISTING);
    return m_file != INVALID_HANDLE_VALUE ? S_OK : LastErrorResult();
}

HRESULT CStreamOnFile::Recreate()
{
    if (m_fileName == NULL)
        return E_UNEXPECTED;
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    // The mode is replaced as a whole, so share flags and StreamDeleteOnClose no longer apply
    // afterwards.
    m_mode = StreamRead | StreamWrite;
    m_file = OpenHandle(CREATE_ALWAYS);
    return m_file != INVALID_HANDLE_VALUE ? S_OK : LastErrorResult();
}

HRESULT CStreamOnFile::Close()
{
    // The handle is opened without FILE_SHARE_DELETE, so it must be closed before DeleteFileW can
    // work. Clearing both fields makes a second call do nothing.
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (m_fileName != NULL && (m_mode & StreamDeleteOnClose))
        DeleteFileW(m_fileName);
    free(m_fileName);
    m_fileName = NULL;
    return S_OK;
}

HRESULT CStreamOnFile::Position(ULONGLONG& position) const
{
    LARGE_INTEGER Zero = {}, At;
    if (!SetFilePointerEx(m_file, Zero, &At, FILE_CURRENT))
        return LastErrorResult();
    position = (ULONGLONG)At.QuadPart;
    return S_OK;
}

HRESULT CStreamOnFile::MoveTo(ULONGLONG position) const
{
    LARGE_INTEGER To;
    To.QuadPart = (LONGLONG)position;
    return SetFilePointerEx(m_file, To, NULL, FILE_BEGIN) ? S_OK : LastErrorResult();
}

HRESULT CStreamOnFile::Commit(DWORD grfCommitFlags)
{
    if (!(m_mode & StreamWrite) || grfCommitFlags > 1)
        return E_INVALIDARG;
    m_commitCount++;
    LARGE_INTEGER Size;
    if (!GetFileSizeEx(m_file, &Size))
        return LastErrorResult();
    m_committedSize = (ULONGLONG)Size.QuadPart;
    if (!m_dirty)
        return S_OK;
    // The reopen commits what was written; the caller's position is kept
    // (the reads that commit first go on from it).
    ULONGLONG At;
    HRESULT Hr = Position(At);
    if (SUCCEEDED(Hr))
        Hr = Reopen();
    if (SUCCEEDED(Hr))
        Hr = GetFileSizeEx(m_file, &Size) ? S_OK : LastErrorResult();
    if (SUCCEEDED(Hr))
        Hr = MoveTo(At);
    if (FAILED(Hr))
        return Hr;
    m_committedSize = (ULONGLONG)Size.QuadPart;
    // Reached only when each step worked; a failed commit leaves the stream dirty, so the next one
    // tries again.
    m_dirty = FALSE;
    return S_OK;
}

HRESULT CStreamOnFile::CommitIfDirty() { return m_dirty ? Commit(0) : S_OK; }

HRESULT CStreamOnFile::PrepareWholeRead(ULONGLONG& at, LARGE_INTEGER& size)
{
    HRESULT Hr = CommitIfDirty();
    if (SUCCEEDED(Hr))
        Hr = Position(at);
    if (SUCCEEDED(Hr) && !GetFileSizeEx(m_file, &size))
        Hr = LastErrorResult();
    // ReadFile takes a 32-bit count, so one call could not read a larger file.
    if (SUCCEEDED(Hr) && size.QuadPart > 0xFFFFFFFFLL)
        Hr = E_OUTOFMEMORY;
    return Hr;
}

HRESULT CStreamOnFile::ReadAllToGlobal(HGLOBAL* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    ULONGLONG At = 0;
    LARGE_INTEGER Size;
    HRESULT Hr = PrepareWholeRead(At, Size);
    if (FAILED(Hr))
        return Hr;
    // The block has the whole file's size, not the remainder's: in a 100-byte file at position 40,
    // 60 bytes are read and the last 40 stay zero through GHND.
    HGLOBAL Block = GlobalAlloc(GHND, (SIZE_T)Size.QuadPart);
    if (Block == NULL)
        return LastErrorResult();
    DWORD Read = 0;
    Hr = ReadFile(m_file, GlobalLock(Block), (DWORD)Size.QuadPart, &Read, NULL) ? S_OK : LastErrorResult();
    GlobalUnlock(Block);
    MoveTo(At);
    *out = Block;
    return Hr;
}

HRESULT CStreamOnFile::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    DWORD Read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so the end shows in *pcbRead and not
    // in the result.
    if (!ReadFile(m_file, pv, cb, &Read, NULL))
        return LastErrorResult();
    if (pcbRead != NULL)
        *pcbRead = Read;
    return S_OK;
}

HRESULT CStreamOnFile::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (!(m_mode & StreamWrite))
        return STG_E_ACCESSDENIED;
    if (cb == 0)
        return S_OK;
    // Set before the write, because a failed write may still have changed the file.
    m_dirty = TRUE;
    DWORD Written = 0;
    if (!WriteFile(m_file, pv, cb, &Written, NULL))
        return LastErrorResult();
    if (pcbWritten != NULL)
        *pcbWritten = Written;
    return Written == cb ? S_OK : ShortWrite;
}

HRESULT CStreamOnFile::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    // A negative move has a negative HighPart (-1 gives -1), so this refuses backward moves as
    // well as those of 4 GiB and more.
    if (dlibMove.HighPart != 0)
        return E_INVALIDARG;
    DWORD Method = dwOrigin == STREAM_SEEK_CUR ? FILE_CURRENT : dwOrigin == STREAM_SEEK_END ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER At;
    if (!SetFilePointerEx(m_file, dlibMove, &At, Method))
        return LastErrorResult();
    if (plibNewPosition != NULL)
        plibNewPosition->QuadPart = (ULONGLONG)At.QuadPart;
    return S_OK;
}

HRESULT CStreamOnFile::SetSize(ULARGE_INTEGER libNewSize)
{
    ULONGLONG At;
    HRESULT Hr = Position(At);
    if (FAILED(Hr))
        return Hr;
    // SetEndOfFile cuts or extends at the file pointer, so the pointer moves to the new size and
    // then back. Shrinking to 4 bytes at position 10 leaves the position at 10, past the end.
    Hr = MoveTo(libNewSize.QuadPart);
    if (SUCCEEDED(Hr) && !SetEndOfFile(m_file))
        Hr = LastErrorResult();
    HRESULT Back = MoveTo(At);
    return FAILED(Hr) ? Hr : Back;
}

HRESULT CStreamOnFile::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten)
{
    if (cb.HighPart != 0)
        return E_INVALIDARG;
    if (pstm == NULL)
        return E_POINTER;
    HRESULT Hr = CommitIfDirty();
    ULONGLONG At = 0;
    if (SUCCEEDED(Hr))
        Hr = Position(At);
    if (FAILED(Hr))
        return Hr;
    BYTE* Buffer = (BYTE*)GlobalAlloc(GMEM_FIXED, CopyChunk);
    if (Buffer == NULL)
        return E_OUTOFMEMORY;
    // A cb of 2500 goes in chunks of 1024, 1024 and 452. The file's end stops the loop with
    // success, so 0xFFFFFFFF copies the rest of a smaller file.
    ULONG Remaining = cb.LowPart;
    while (Remaining != 0) {
        DWORD Chunk = Remaining < CopyChunk ? Remaining : CopyChunk;
        DWORD Got = 0;
        if (!ReadFile(m_file, Buffer, Chunk, &Got, NULL)) {
            Hr = LastErrorResult();
            break;
        }
        if (pcbRead != NULL)
            pcbRead->QuadPart += Got;
        if (Got == 0)
            break;
        ULONG Put = 0;
        Hr = pstm->Write(Buffer, Got, &Put);
        if (pcbWritten != NULL)
            pcbWritten->QuadPart += Put;
        if (FAILED(Hr) || Got < Chunk)
            break;
        Remaining -= Got;
    }
    GlobalFree(Buffer);
    MoveTo(At);
    return Hr;
}

HRESULT CStreamOnFile::Revert()
{
    m_dirty = FALSE;
    ULARGE_INTEGER Size;
    Size.QuadPart = m_committedSize;
    return SetSize(Size);
}

HRESULT CStreamOnFile::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    if (pstatstg == NULL)
        return E_POINTER;
    *pstatstg = {};
    pstatstg->type = STGTY_STREAM;
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(m_file, &Info))
        return LastErrorResult();
    pstatstg->cbSize.QuadPart = ((ULONGLONG)Info.nFileSizeHigh << 32) | Info.nFileSizeLow;
    pstatstg->mtime = Info.ftLastWriteTime;
    pstatstg->ctime = Info.ftCreationTime;
    pstatstg->atime = Info.ftLastAccessTime;
    if (!(grfStatFlag & STATFLAG_NONAME) && m_fileName != NULL) {
        // Only the name after the last backslash is given, in COM task memory that the caller
        // frees with CoTaskMemFree.
        const WCHAR* Name = Path_FileName(m_fileName);
        SIZE_T Bytes = (wcslen(Name) + 1) * sizeof(WCHAR);
        pstatstg->pwcsName = (LPOLESTR)CoTaskMemAlloc(Bytes);
        if (pstatstg->pwcsName == NULL)
            return STG_E_INSUFFICIENTMEMORY;
        memcpy(pstatstg->pwcsName, Name, Bytes);
    }
    return S_OK;
}

HRESULT CStreamOnFile::Clone(IStream** ppstm)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppstm));
    ULONGLONG At = 0;
    LARGE_INTEGER Size;
    HRESULT Hr = PrepareWholeRead(At, Size);
    if (FAILED(Hr))
        return Hr;
    IStream* Memory = NULL;
    Hr = CreateStreamOnHGlobal(NULL, TRUE, &Memory);
    if (FAILED(Hr))
        return Hr;
    ULARGE_INTEGER MemorySize;
    MemorySize.QuadPart = (ULONGLONG)Size.QuadPart;
    HGLOBAL Block = NULL;
    // The size is set before the block is fetched, since a resize may replace it. Reading straight
    // into the block leaves the memory stream's position at 0.
    Hr = Memory->SetSize(MemorySize);
    if (SUCCEEDED(Hr))
        Hr = GetHGlobalFromStream(Memory, &Block);
    if (SUCCEEDED(Hr)) {
        DWORD Read = 0;
        Hr = ReadFile(m_file, GlobalLock(Block), (DWORD)Size.QuadPart, &Read, NULL) ? S_OK : LastErrorResult();
        GlobalUnlock(Block);
    }
    if (SUCCEEDED(Hr))
        Memory->Commit(0);
    MoveTo(At);
    *ppstm = Memory;
    return Hr;
}
