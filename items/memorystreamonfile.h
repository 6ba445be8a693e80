// The item library's stream over a copy of a local file in memory: the
// whole file is read into a memory stream when opened, and the memory goes
// back to the file when the stream is closed, so that item content can be
// handed out as an IStream and changed in place (support/filestream.h's
// CStreamOnFile reads and writes the file itself). Free-threaded
// (support/comroot.h).
//
// Other modules' file streams answer the same shared id
// (IID_CStreamOnFile) but are other classes: code of this library casts a
// stream to its class only after ItemStreamOwnIid() says that it is one of
// its own; any other stream is used as a plain IStream.
#pragma once

#include "support/comroot.h"

// The id a module-internal caller passes to QueryInterface to tell that a
// stream is this library's CMemoryStreamOnFile: unique to the loaded module,
// answered by no other module's stream.
const IID& ItemStreamOwnIid();
// The memory stream's own id, passed on to the memory stream.
extern const IID IID_ItemMemoryStream;

namespace items {

// Open and create flags.
constexpr DWORD StreamFileRead = 0x1;
constexpr DWORD StreamFileWrite = 0x2;
constexpr DWORD StreamFileDeleteOnClose = 0x10000000;

class CMemoryStreamOnFile : public MyIUnknownImpl2<IStream, IID_IStream> {
public:
    CMemoryStreamOnFile();
    ~CMemoryStreamOnFile() override;

    BOOL FindInterface(REFIID riid, void** out) override;
    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    // A new empty stream for the path (flags 0: read and write); an
    // existing file of that name is deleted.
    HRESULT Create(const WCHAR* path, DWORD flags);
    // The whole file read into memory (flags 0: read). A file larger than
    // the memory stream can hold (4 GiB - 1) is refused with
    // ERROR_FILE_TOO_LARGE rather than read in part.
    HRESULT Open(const WCHAR* path, DWORD flags);
    HRESULT Unsupported() { return E_NOTIMPL; }
    // Writes committed changes back, releases the memory and deletes the
    // file when the flags say so. The write-back goes to a temporary file
    // beside the target that then replaces it, so a failure leaves the old
    // file whole; that failure is the answer (the stream is closed anyway).
    HRESULT Close();

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    // STG_E_ACCESSDENIED without the write flag.
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    // A negative move is refused (E_INVALIDARG).
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    // Commits a pending write first.
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    // Marks what was written for the write-back; E_INVALIDARG without the
    // write flag or for flags other than 0 and 1.
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override { return E_NOTIMPL; }

    const WCHAR* GetPath() const { return m_path; }
    DWORD GetFlags() const { return m_flags; }
    LONG GetSerialNumber() const { return m_serial; }

    // Streams made in this module so far.
    static LONG SerialCounter;

private:
    HRESULT KeepPath(const WCHAR* path, DWORD flags);
    HRESULT WriteBack();

    LONG m_serial;
    IStream* m_memory;
    WCHAR* m_path;
    LONG m_dirty;
    DWORD m_flags;
    BOOL m_pendingWrite;
};

}  // namespace items
