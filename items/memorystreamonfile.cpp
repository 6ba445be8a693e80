/*
 * Keeps a file's content in a memory stream and forwards the IStream calls to it, so reading and
 * writing happen in memory. Open or Create sets the path, the flags and the memory stream that the
 * other calls rely on. A change reaches the disk in three steps: Write leaves a pending mark,
 * Commit raises the dirty count, and Close writes the whole content back when that count is not 0.
 * Bytes written without a later Commit or CopyTo therefore never reach the file.
 */
#include "items/memorystreamonfile.h"

#include "ole32/ole32.h"
#include "support/filestream.h"

#include <string>

namespace {
// The memory stream keeps its size in 32 bits.
constexpr ULONGLONG LargestContent = 0xFFFFFFFFull;
// ReadFile and WriteFile move at most this much at a time.
constexpr DWORD Chunk = 0x10000000;

// E_FAIL stands in when no error code was set, because HRESULT_FROM_WIN32 of 0 is S_OK and would
// turn the failure into a success.
HRESULT LastError()
{
    DWORD Error = GetLastError();
    return Error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(Error) : E_FAIL;
}

// Anchors this module's own stream id: its address differs in every module
// that holds a copy of this code.
const char OwnAnchor = 0;

HRESULT WriteAll(HANDLE file, const BYTE* data, ULONGLONG size)
{
    // A content of 600 MiB goes out in three steps of 256, 256 and 88 MiB; a size of 0 writes
    // nothing and succeeds.
    while (size != 0) {
        DWORD Step = size > Chunk ? Chunk : (DWORD)size;
        DWORD Written = 0;
        if (!WriteFile(file, data, Step, &Written, NULL))
            return LastError();
        // A short write has to fail here, or WriteBack would replace the old file with a cut one.
        if (Written != Step)
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        data += Step;
        size -= Step;
    }
    return S_OK;
}
}

const IID IID_ItemMemoryStream = {0x334BE765, 0xA333, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x90}};

// The shared id with its last eight bytes replaced by the address of OwnAnchor, lowest byte first:
// address 0x00007FF612345678 gives 78 56 34 12 F6 7F 00 00. The static is built once, so callers
// may keep the reference.
const IID& ItemStreamOwnIid()
{
    static const IID Own = [] {
        IID Made = IID_CStreamOnFile;
        ULONGLONG Address = (ULONGLONG)(ULONG_PTR)&OwnAnchor;
        for (int i = 0; i < 8; i++)
            Made.Data4[i] = (BYTE)(Address >> (8 * i));
        // Flipping every bit of Data3 keeps the result different from IID_CStreamOnFile whatever
        // the address is.
        Made.Data3 ^= 0xFFFF;
        return Made;
    }();
    return Own;
}

namespace items {

LONG CMemoryStreamOnFile::SerialCounter = 0;

// InterlockedIncrement returns the raised value, so streams made at the same time in several
// threads still get different numbers, starting at 1.
CMemoryStreamOnFile::CMemoryStreamOnFile()
    : m_serial(InterlockedIncrement(&SerialCounter)), m_memory(NULL), m_path(NULL), m_dirty(0), m_flags(0),
      m_pendingWrite(FALSE)
{
}

CMemoryStreamOnFile::~CMemoryStreamOnFile() { Close(); }

BOOL CMemoryStreamOnFile::FindInterface(REFIID riid, void** out)
{
    // Both ids hand out the IStream pointer, so a caller that asked with the own id has to cast
    // down from IStream to reach the class.
    if (riid == IID_CStreamOnFile || riid == ItemStreamOwnIid()) {
        *out = static_cast<IStream*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IStream, IID_IStream>::FindInterface(riid, out);
}

HRESULT CMemoryStreamOnFile::FindExtraInterface(REFIID riid, void** out)
{
    if (riid == IID_ItemMemoryStream && m_memory != NULL)
        return m_memory->QueryInterface(riid, out);
    return E_NOINTERFACE;
}

// The copy is made before the old path is freed: a caller may pass the string from GetPath, and a
// failed allocation leaves the old path and flags in place.
HRESULT CMemoryStreamOnFile::KeepPath(const WCHAR* path, DWORD flags)
{
    if (path == NULL)
        return E_INVALIDARG;
    WCHAR* Copy = _wcsdup(path);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    free(m_path);
    m_path = Copy;
    m_flags = flags;
    return S_OK;
}

// Whatever an earlier stream held is dropped without a write-back. The new file itself appears
// only when Close writes back a committed change.
HRESULT CMemoryStreamOnFile::Create(const WCHAR* path, DWORD flags)
{
    HRESULT Hr = KeepPath(path, flags != 0 ? flags : StreamFileRead | StreamFileWrite);
    if (FAILED(Hr))
        return Hr;
    DeleteFileW(m_path);
    if (m_memory != NULL) {
        m_memory->Release();
        m_memory = NULL;
    }
    m_dirty = 0;
    m_pendingWrite = FALSE;
    return CreateStreamOnHGlobal(NULL, TRUE, &m_memory);
}

HRESULT CMemoryStreamOnFile::Open(const WCHAR* path, DWORD flags)
{
    HRESULT Hr = KeepPath(path, flags != 0 ? flags : StreamFileRead);
    if (FAILED(Hr))
        return Hr;
    if (m_memory != NULL) {
        m_memory->Release();
        m_memory = NULL;
    }
    m_dirty = 0;
    m_pendingWrite = FALSE;
    // Other openers may read but not write while the copy is made, so the content can't change
    // halfway.
    HANDLE File = CreateFileW(m_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LastError();
    LARGE_INTEGER Size = {};
    HGLOBAL Block = NULL;
    if (!GetFileSizeEx(File, &Size))
        Hr = LastError();
    else if ((ULONGLONG)Size.QuadPart > LargestContent)
        Hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    else if ((Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)Size.QuadPart)) == NULL)
        Hr = LastError();
    // An empty file skips the copy, since a movable block of 0 bytes has no memory to lock, but
    // still gets its stream.
    if (SUCCEEDED(Hr) && Size.QuadPart != 0) {
        BYTE* Data = (BYTE*)GlobalLock(Block);
        for (ULONGLONG At = 0; SUCCEEDED(Hr) && At < (ULONGLONG)Size.QuadPart;) {
            ULONGLONG Left = (ULONGLONG)Size.QuadPart - At;
            DWORD Step = Left > Chunk ? Chunk : (DWORD)Left, Read = 0;
            if (!ReadFile(File, Data + At, Step, &Read, NULL))
                Hr = LastError();
            else if (Read != Step)
                Hr = E_FAIL;
            At += Read;
        }
        GlobalUnlock(Block);
    }
    CloseHandle(File);
    if (SUCCEEDED(Hr))
        Hr = CreateStreamOnHGlobal(Block, TRUE, &m_memory);
    // Once the stream exists it owns the block and frees it on its last release; only without a
    // stream is the block freed here.
    if (FAILED(Hr) && Block != NULL && m_memory == NULL)
        GlobalFree(Block);
    return Hr;
}

HRESULT CMemoryStreamOnFile::WriteBack()
{
    if (m_memory == NULL)
        return E_POINTER;
    if (!(m_flags & StreamFileWrite) || m_dirty == 0)
        return S_OK;
    HGLOBAL Block = NULL;
    STATSTG Stat = {};
    HRESULT Hr = GetHGlobalFromStream(m_memory, &Block);
    // The size comes from the stream, because the global block may be larger than the content.
    if (SUCCEEDED(Hr))
        Hr = m_memory->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    // The new content goes to a file of its own in the same folder first,
    // so that the old file is replaced whole or not at all.
    std::u16string Temporary = std::u16string(m_path) + u".lvnew";
    HANDLE File = CreateFileW(Temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LastError();
    const BYTE* Data = (const BYTE*)GlobalLock(Block);
    Hr = WriteAll(File, Data, Stat.cbSize.QuadPart);
    GlobalUnlock(Block);
    // The handle must be closed before the move, as it was opened without sharing. A failed close
    // counts as a failed write but doesn't hide an earlier error.
    if (!CloseHandle(File) && SUCCEEDED(Hr))
        Hr = LastError();
    if (SUCCEEDED(Hr) && !MoveFileExW(Temporary.c_str(), m_path, MOVEFILE_REPLACE_EXISTING))
        Hr = LastError();
    if (FAILED(Hr)) {
        DeleteFileW(Temporary.c_str());
        return Hr;
    }
    m_dirty = 0;
    return S_OK;
}

// The write-back needs both the memory and the path, so it comes before either is let go. A second
// call finds nothing to do and answers S_OK. The destructor drops the result, so a caller who
// needs it calls Close first.
HRESULT CMemoryStreamOnFile::Close()
{
    HRESULT Hr = m_memory != NULL ? WriteBack() : S_OK;
    if (m_memory != NULL) {
        m_memory->Release();
        m_memory = NULL;
    }
    if (m_path != NULL && (m_flags & StreamFileDeleteOnClose))
        DeleteFileW(m_path);
    free(m_path);
    m_path = NULL;
    m_pendingWrite = FALSE;
    m_dirty = 0;
    return Hr;
}

HRESULT CMemoryStreamOnFile::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    return m_memory != NULL ? m_memory->Read(pv, cb, pcbRead) : E_UNEXPECTED;
}

HRESULT CMemoryStreamOnFile::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (!(m_flags & StreamFileWrite))
        return STG_E_ACCESSDENIED;
    if (cb == 0) {
        if (pcbWritten != NULL)
            *pcbWritten = 0;
        return S_OK;
    }
    if (m_memory == NULL)
        return E_UNEXPECTED;
    m_pendingWrite = TRUE;
    return m_memory->Write(pv, cb, pcbWritten);
}

HRESULT CMemoryStreamOnFile::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    // This holds for every origin: even from the current position or the end, going back takes an
    // absolute move.
    if (dlibMove.QuadPart < 0)
        return E_INVALIDARG;
    return m_memory != NULL ? m_memory->Seek(dlibMove, dwOrigin, plibNewPosition) : E_UNEXPECTED;
}

HRESULT CMemoryStreamOnFile::SetSize(ULARGE_INTEGER libNewSize)
{
    // A size change alone sets no pending mark; it needs a Commit to reach the file.
    return m_memory != NULL ? m_memory->SetSize(libNewSize) : E_UNEXPECTED;
}

HRESULT CMemoryStreamOnFile::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten)
{
    if (m_memory == NULL)
        return E_UNEXPECTED;
    if (m_pendingWrite) {
        HRESULT Hr = Commit(STGC_DEFAULT);
        if (FAILED(Hr))
            return Hr;
    }
    return m_memory->CopyTo(pstm, cb, pcbRead, pcbWritten);
}

HRESULT CMemoryStreamOnFile::Commit(DWORD grfCommitFlags)
{
    if (!(m_flags & StreamFileWrite) || grfCommitFlags > 1)
        return E_INVALIDARG;
    if (m_memory == NULL)
        return E_UNEXPECTED;
    // Counts even when nothing is pending, and before the memory stream answers; WriteBack asks
    // only whether the count is 0.
    InterlockedIncrement(&m_dirty);
    HRESULT Hr = m_memory->Commit(grfCommitFlags);
    if (SUCCEEDED(Hr))
        m_pendingWrite = FALSE;
    return Hr;
}

HRESULT CMemoryStreamOnFile::Revert()
{
    m_pendingWrite = FALSE;
    return m_memory != NULL ? m_memory->Revert() : E_UNEXPECTED;
}

HRESULT CMemoryStreamOnFile::LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType)
{
    return m_memory != NULL ? m_memory->LockRegion(libOffset, cb, dwLockType) : E_UNEXPECTED;
}

HRESULT CMemoryStreamOnFile::UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType)
{
    return m_memory != NULL ? m_memory->UnlockRegion(libOffset, cb, dwLockType) : E_UNEXPECTED;
}

HRESULT CMemoryStreamOnFile::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    return m_memory != NULL ? m_memory->Stat(pstatstg, grfStatFlag) : E_UNEXPECTED;
}

}  // namespace items
