/*
 * Puts an IStorage in front of another storage and holds a reference on the ILockBytes given with
 * it for as long as the wrapper lives. Storage calls pass straight through with their arguments
 * and results unchanged, so the wrapped storage decides about names, modes and errors. Streams,
 * substorages and enumerators come back as the wrapped storage made them, without a wrapper of
 * their own. Only a request for ILockBytes is answered from elsewhere, by the byte array.
 */
#include "items/storageonlockbytes.h"

// Both pointers are used without a check and so must not be NULL. The references taken here are
// the wrapper's own; the caller still releases those it holds.
MyIStorageOnLockBytes::MyIStorageOnLockBytes(IStorage* storage, ILockBytes* lockBytes)
    : m_storage(storage), m_lockBytes(lockBytes)
{
    m_storage->AddRef();
    m_lockBytes->AddRef();
}

// The storage goes first: if this was its last reference, it is torn down while the byte array is
// still held.
MyIStorageOnLockBytes::~MyIStorageOnLockBytes()
{
    m_storage->Release();
    m_lockBytes->Release();
}

// The reference handed out counts on the byte array, not on this wrapper. For another interface
// id, out is left as it was.
HRESULT MyIStorageOnLockBytes::FindExtraInterface(REFIID riid, void** out)
{
    return riid == IID_ILockBytes ? m_lockBytes->QueryInterface(riid, out) : E_NOINTERFACE;
}

HRESULT MyIStorageOnLockBytes::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                            DWORD reserved2, IStream** ppstm)
{
    return m_storage->CreateStream(pwcsName, grfMode, reserved1, reserved2, ppstm);
}

HRESULT MyIStorageOnLockBytes::OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                                          IStream** ppstm)
{
    return m_storage->OpenStream(pwcsName, reserved1, grfMode, reserved2, ppstm);
}

HRESULT MyIStorageOnLockBytes::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                             DWORD reserved2, IStorage** ppstg)
{
    return m_storage->CreateStorage(pwcsName, grfMode, reserved1, reserved2, ppstg);
}

HRESULT MyIStorageOnLockBytes::OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                           SNB snbExclude, DWORD reserved, IStorage** ppstg)
{
    return m_storage->OpenStorage(pwcsName, pstgPriority, grfMode, snbExclude, reserved, ppstg);
}

HRESULT MyIStorageOnLockBytes::CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest)
{
    return m_storage->CopyTo(ciidExclude, rgiidExclude, snbExclude, pstgDest);
}

HRESULT MyIStorageOnLockBytes::MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                                             DWORD grfFlags)
{
    return m_storage->MoveElementTo(pwcsName, pstgDest, pwcsNewName, grfFlags);
}

// Only the storage is committed; the byte array gets no Flush from here.
HRESULT MyIStorageOnLockBytes::Commit(DWORD grfCommitFlags) { return m_storage->Commit(grfCommitFlags); }

HRESULT MyIStorageOnLockBytes::Revert() { return m_storage->Revert(); }

HRESULT MyIStorageOnLockBytes::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum)
{
    return m_storage->EnumElements(reserved1, reserved2, reserved3, ppenum);
}

HRESULT MyIStorageOnLockBytes::DestroyElement(const OLECHAR* pwcsName) { return m_storage->DestroyElement(pwcsName); }

HRESULT MyIStorageOnLockBytes::RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName)
{
    return m_storage->RenameElement(pwcsOldName, pwcsNewName);
}

HRESULT MyIStorageOnLockBytes::SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime,
                                               const FILETIME* patime, const FILETIME* pmtime)
{
    return m_storage->SetElementTimes(pwcsName, pctime, patime, pmtime);
}

HRESULT MyIStorageOnLockBytes::SetClass(REFCLSID clsid) { return m_storage->SetClass(clsid); }

HRESULT MyIStorageOnLockBytes::SetStateBits(DWORD grfStateBits, DWORD grfMask)
{
    return m_storage->SetStateBits(grfStateBits, grfMask);
}

HRESULT MyIStorageOnLockBytes::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    return m_storage->Stat(pstatstg, grfStatFlag);
}
