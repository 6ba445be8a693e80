// A process's own copy of a stream slot: a memory stream that Commit
// copies back into the slot, and whose position the slot keeps.
#pragma once

#include "support/comroot.h"
#include "utility/config/configobject.h"

class IpcStream : public MyIUnknownImpl2<IStream, IID_IStream> {
public:
    IpcStream() = default;
    ~IpcStream() override;

    // Fills the memory stream from the slot's data and position.
    HRESULT Init(CConfigObject* owner, LONG slot, const BYTE* data, DWORD length, DWORD position);

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override { return m_memory->Read(pv, cb, pcbRead); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override { return m_memory->SetSize(libNewSize); }
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return m_memory->CopyTo(pstm, cb, pcbRead, pcbWritten);
    }
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override
    {
        return m_memory->LockRegion(libOffset, cb, dwLockType);
    }
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override
    {
        return m_memory->UnlockRegion(libOffset, cb, dwLockType);
    }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override { return m_memory->Clone(ppstm); }

private:
    // The slot's mapping when it is open here.
    HANDLE Mapping() const;

    CConfigObject* m_owner = NULL;    // referenced
    LONG m_slot = 0;
    IStream* m_memory = NULL;
    LONG m_pendingWrites = 0;
    LONG m_failedCommits = 0;
};
