/*
 * Keeps a compound file in a memory block and serves IStorage on top of it. Init makes the block
 * and opens or creates the storage over it; Stat and FindExtraInterface let a caller reach the
 * size and bytes of the block below the storage.
 */
#include "utility/config/ipcstorage.h"

IpcStorage::~IpcStorage()
{
    if (m_storage != NULL)
        m_storage->Release();
    if (m_bytes != NULL)
        m_bytes->Release();
}

HRESULT IpcStorage::Init(const BYTE* data, DWORD length)
{
    // TRUE lets the byte array own its memory, which goes with its last reference.
    HRESULT Hr = CreateILockBytesOnHGlobal(NULL, TRUE, &m_bytes);
    if (FAILED(Hr))
        return Hr;
    if (data == NULL)
        return StgCreateDocfileOnILockBytes(
            m_bytes, STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &m_storage);
    ULARGE_INTEGER Start = {};
    ULONG Written = 0;
    Hr = m_bytes->WriteAt(Start, data, length, &Written);
    if (SUCCEEDED(Hr))
        Hr = m_bytes->Flush();
    if (SUCCEEDED(Hr))
        Hr = StgOpenStorageOnILockBytes(m_bytes, NULL, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, NULL,
                                        0, &m_storage);
    return Hr;
}

HRESULT IpcStorage::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    if (grfStatFlag != IpcStorageStatMemory)
        return m_storage->Stat(pstatstg, grfStatFlag);
    if (pstatstg == NULL)
        return STG_E_INVALIDPOINTER;
    STATSTG Memory;
    HRESULT Hr = m_bytes->Stat(&Memory, STATFLAG_NONAME);
    if (SUCCEEDED(Hr))
        Hr = m_storage->Stat(pstatstg, STATFLAG_NONAME);
    if (SUCCEEDED(Hr))
        Hr = m_bytes->Flush();
    // The other fields describe the storage; only the size is replaced by that of the memory
    // beneath.
    if (SUCCEEDED(Hr))
        pstatstg->cbSize = Memory.cbSize;
    return Hr;
}

HRESULT IpcStorage::FindExtraInterface(REFIID riid, void** out)
{
    return riid == IID_ILockBytes ? m_bytes->QueryInterface(riid, out) : E_NOINTERFACE;
}
