// A process's own copy of a storage slot: a compound file in memory,
// transacted, which SaveStorage copies back into the slot once committed.
#pragma once

#include "ole32/ole32.h"
#include "support/comroot.h"

// Stat with this flag tells the size of the memory under the storage
// (SaveStorage's question; the memory itself is reached through ILockBytes).
constexpr DWORD IpcStorageStatMemory = 0x80000001;

class IpcStorage : public MyIUnknownImpl2<IStorage, IID_IStorage> {
public:
    IpcStorage() = default;
    ~IpcStorage() override;

    // Opens the compound file in data (length bytes), or with data NULL
    // creates an empty one.
    HRESULT Init(const BYTE* data, DWORD length);

    HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                         IStream** ppstm) override
    {
        return m_storage->CreateStream(pwcsName, grfMode, reserved1, reserved2, ppstm);
    }
    HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                       IStream** ppstm) override
    {
        return m_storage->OpenStream(pwcsName, reserved1, grfMode, reserved2, ppstm);
    }
    HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                          IStorage** ppstg) override
    {
        return m_storage->CreateStorage(pwcsName, grfMode, reserved1, reserved2, ppstg);
    }
    HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                        DWORD reserved, IStorage** ppstg) override
    {
        return m_storage->OpenStorage(pwcsName, pstgPriority, grfMode, snbExclude, reserved, ppstg);
    }
    HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) override
    {
        return m_storage->CopyTo(ciidExclude, rgiidExclude, snbExclude, pstgDest);
    }
    HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                          DWORD grfFlags) override
    {
        return m_storage->MoveElementTo(pwcsName, pstgDest, pwcsNewName, grfFlags);
    }
    HRESULT Commit(DWORD grfCommitFlags) override { return m_storage->Commit(grfCommitFlags); }
    HRESULT Revert() override { return m_storage->Revert(); }
    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) override
    {
        return m_storage->EnumElements(reserved1, reserved2, reserved3, ppenum);
    }
    HRESULT DestroyElement(const OLECHAR* pwcsName) override { return m_storage->DestroyElement(pwcsName); }
    HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override
    {
        return m_storage->RenameElement(pwcsOldName, pwcsNewName);
    }
    HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                            const FILETIME* pmtime) override
    {
        return m_storage->SetElementTimes(pwcsName, pctime, patime, pmtime);
    }
    HRESULT SetClass(REFCLSID clsid) override { return m_storage->SetClass(clsid); }
    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override
    {
        return m_storage->SetStateBits(grfStateBits, grfMask);
    }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

protected:
    // ILockBytes is the memory's own.
    HRESULT FindExtraInterface(REFIID riid, void** out) override;

private:
    ILockBytes* m_bytes = NULL;
    IStorage* m_storage = NULL;
};
