// The stream on a moveable global block.
#include "com.h"
#include "comint.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
// The block and its logical size, shared by a stream and its clones.
struct SharedBlock {
    std::mutex Lock;
    HGLOBAL Block = NULL;
    ULONGLONG Size = 0;
    bool DeleteOnRelease = false;
    ~SharedBlock()
    {
        if (DeleteOnRelease && Block != NULL)
            GlobalFree(Block);
    }
    // Called under Lock.
    HRESULT Grow(ULONGLONG NewSize)
    {
        if (NewSize > 0xFFFFFFFFull)
            return STG_E_MEDIUMFULL;
        if (NewSize > GlobalSize(Block)) {
            SIZE_T Capacity = GlobalSize(Block) * 2 > NewSize ? GlobalSize(Block) * 2 : (SIZE_T)NewSize;
            if (GlobalReAlloc(Block, Capacity, GMEM_MOVEABLE) == NULL)
                return E_OUTOFMEMORY;
        }
        if (NewSize > Size) {
            BYTE* Data = (BYTE*)GlobalLock(Block);
            memset(Data + Size, 0, (SIZE_T)(NewSize - Size));
            GlobalUnlock(Block);
        }
        Size = NewSize;
        return S_OK;
    }
};

class HGlobalStream final : public Com_Object<HGlobalStream, IStream, IID_ISequentialStream, IID_IStream> {
public:
    explicit HGlobalStream(std::shared_ptr<SharedBlock> Shared) : m_shared(std::move(Shared)) {}


    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        ULONGLONG Left = m_position < m_shared->Size ? m_shared->Size - m_position : 0;
        ULONG N = Left < cb ? (ULONG)Left : cb;
        if (N != 0) {
            const BYTE* Data = (const BYTE*)GlobalLock(m_shared->Block);
            memcpy(pv, Data + m_position, N);
            GlobalUnlock(m_shared->Block);
        }
        m_position += N;
        if (pcbRead != NULL)
            *pcbRead = N;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten != NULL)
            *pcbWritten = 0;
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        if (m_position + cb > m_shared->Size) {
            HRESULT Hr = m_shared->Grow(m_position + cb);
            if (FAILED(Hr))
                return Hr;
        }
        if (cb != 0) {
            BYTE* Data = (BYTE*)GlobalLock(m_shared->Block);
            memcpy(Data + m_position, pv, cb);
            GlobalUnlock(m_shared->Block);
        }
        m_position += cb;
        if (pcbWritten != NULL)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        LONGLONG Base;
        switch (dwOrigin) {
        case STREAM_SEEK_SET:
            Base = 0;
            break;
        case STREAM_SEEK_CUR:
            Base = (LONGLONG)m_position;
            break;
        case STREAM_SEEK_END:
            Base = (LONGLONG)m_shared->Size;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        LONGLONG Target = Base + dlibMove.QuadPart;
        if (Target < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = (ULONGLONG)Target;
        if (plibNewPosition != NULL)
            plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        if (libNewSize.QuadPart <= m_shared->Size) {
            m_shared->Size = libNewSize.QuadPart;
            return S_OK;
        }
        return m_shared->Grow(libNewSize.QuadPart);
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (pstm == NULL)
            return STG_E_INVALIDPOINTER;
        ULONGLONG Done = 0, Written = 0;
        BYTE Chunk[4096];
        HRESULT Hr = S_OK;
        while (Done < cb.QuadPart) {
            ULONG Want = cb.QuadPart - Done < sizeof(Chunk) ? (ULONG)(cb.QuadPart - Done) : (ULONG)sizeof(Chunk);
            ULONG Got = 0, Put = 0;
            Read(Chunk, Want, &Got);
            if (Got == 0)
                break;
            Done += Got;
            Hr = pstm->Write(Chunk, Got, &Put);
            Written += Put;
            if (FAILED(Hr))
                break;
        }
        if (pcbRead != NULL)
            pcbRead->QuadPart = Done;
        if (pcbWritten != NULL)
            pcbWritten->QuadPart = Written;
        return Hr;
    }

    // Memory streams are not transacted.
    HRESULT Commit(DWORD grfCommitFlags) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override
    {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (pstatstg == NULL)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        *pstatstg = {};
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = m_shared->Size;
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) override
    {
        if (ppstm == NULL)
            return STG_E_INVALIDPOINTER;
        HGlobalStream* Copy = new HGlobalStream(m_shared);
        {
            std::lock_guard<std::mutex> Guard(m_shared->Lock);
            Copy->m_position = m_position;
        }
        *ppstm = Copy;
        return S_OK;
    }

    HGLOBAL Block() const { return m_shared->Block; }

private:
    std::shared_ptr<SharedBlock> m_shared;
    ULONGLONG m_position = 0;
};
}

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    if (ppstm == NULL)
        return E_INVALIDARG;
    *ppstm = NULL;
    auto Shared = std::make_shared<SharedBlock>();
    if (hGlobal == NULL) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (hGlobal == NULL)
            return E_OUTOFMEMORY;
        Shared->Size = 0;
    } else {
        Shared->Size = GlobalSize(hGlobal);
    }
    Shared->Block = hGlobal;
    Shared->DeleteOnRelease = fDeleteOnRelease != FALSE;
    *ppstm = new HGlobalStream(std::move(Shared));
    return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal)
{
    if (pstm == NULL || phglobal == NULL)
        return E_INVALIDARG;
    HGlobalStream* Stream = dynamic_cast<HGlobalStream*>(pstm);
    if (Stream == NULL)
        return E_INVALIDARG;
    *phglobal = Stream->Block();
    return S_OK;
}
