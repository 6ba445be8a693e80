// An IStream over a local file, free-threaded (support/comroot.h). It
// answers IID_CStreamOnFile, the id that every module's file stream
// answers, and SupportStreamOwnIid(), which only the streams of this module
// answer: code holding an IStream reaches the file operations
// (static_cast<CStreamOnFile*> of the pointer that id gives) only for a
// stream of its own module, whose class it knows; another module's file
// stream is a plain IStream to it.
#pragma once

#include "support/comroot.h"

extern const IID IID_CStreamOnFile;
// Unique to the loaded module (each module links its own copy of this
// library).
const IID& SupportStreamOwnIid();

// Stream modes.
constexpr DWORD StreamRead = 0x1;
constexpr DWORD StreamWrite = 0x2;
// Shares reading, and writing too when the stream writes.
constexpr DWORD StreamShareOwn = 0x10;
constexpr DWORD StreamShareRead = 0x20;
constexpr DWORD StreamShareWrite = 0x40;
constexpr DWORD StreamDeleteOnClose = 0x10000000;

class CStreamOnFile : public MyIUnknownImpl2<IStream, IID_IStream> {
public:
    CStreamOnFile();
    ~CStreamOnFile() override;

    BOOL FindInterface(REFIID riid, void** out) override;

    // Creates (CREATE_ALWAYS; a read-only file is deleted first) or opens
    // (OPEN_EXISTING; a hidden or read-only file loses those attributes when
    // they stop the open) a file; mode 0 is StreamRead | StreamWrite for
    // Create, StreamRead for Open. The Win32 error as an HRESULT.
    HRESULT Create(const WCHAR* name, DWORD mode);
    HRESULT Open(const WCHAR* name, DWORD mode);
    // Opens the file again with the current mode.
    HRESULT Reopen();
    // Empties the file in place: created again for reading and writing.
    HRESULT Recreate();
    // Closes the handle and deletes the file when the mode says so.
    HRESULT Close();
    // The file from the current position in a new moveable global block
    // (the caller's); the position stays.
    HRESULT ReadAllToGlobal(HGLOBAL* out);

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    // Forward moves below 4 GB only (the high half must be 0).
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    // Copies through a 1024-byte buffer, adding to the counts the caller
    // zeroed; this stream's position does not move.
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    // Reopens the file when it was written (which commits what was written),
    // records its size (what Revert returns to) and clears the dirty flag;
    // the position stays. E_INVALIDARG without write access or for flags
    // other than 0 and 1.
    HRESULT Commit(DWORD grfCommitFlags) override;
    // Back to the size of the last commit.
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    // An independent copy in memory of the file from the current position.
    HRESULT Clone(IStream** ppstm) override;

    DWORD GetMode() const { return m_mode; }
    const WCHAR* GetFileName() const { return m_fileName; }
    int GetSerialNumber() const { return m_serial; }

    // Streams constructed in this module so far.
    static LONG SerialCounter;

private:
    HRESULT Prepare(const WCHAR* name, DWORD mode);
    HANDLE OpenHandle(DWORD disposition) const;
    HRESULT CommitIfDirty();
    // Before a read of the whole file into memory: commits, and gives the
    // position to restore and the file's size (at most 4 GiB - 1).
    HRESULT PrepareWholeRead(ULONGLONG& at, LARGE_INTEGER& size);
    // The current position, or the error of asking for it.
    HRESULT Position(ULONGLONG& position) const;
    HRESULT MoveTo(ULONGLONG position) const;

    HANDLE m_file;
    ULONGLONG m_committedSize;
    int m_commitCount;
    DWORD m_mode;
    BOOL m_dirty;
    WCHAR* m_fileName;
    int m_serial;
};
