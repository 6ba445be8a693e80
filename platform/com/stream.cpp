// The stream on a moveable global block.
#include "com.h"
#include "comint.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
class HGlobalStream final : public Com_Object<HGlobalStream, IStream, IID_ISequentialStream, IID_IStream> {
public:
    explicit HGlobalStream(std::shared_ptr<Com_GlobalBlock> Shared) : m_shared(std::move(Shared)) {}


    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        ULONG N = m_shared->ReadAt(m_position, pv, cb);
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
        HRESULT Hr = m_shared->WriteAt(m_position, pv, cb);
        if (FAILED(Hr))
            return Hr;
        m_position += cb;
        if (pcbWritten != NULL)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        HRESULT Hr = Com_SeekTarget(dlibMove, dwOrigin, m_position, m_shared->Size, m_position);
        if (FAILED(Hr))
            return Hr;
        if (plibNewPosition != NULL)
            plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        std::lock_guard<std::mutex> Guard(m_shared->Lock);
        return m_shared->SetSize(libNewSize.QuadPart);
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return Com_StreamCopyTo(this, pstm, cb, pcbRead, pcbWritten);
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
    std::shared_ptr<Com_GlobalBlock> m_shared;
    ULONGLONG m_position = 0;
};
}

HRESULT Com_NewGlobalBlock(HGLOBAL Block, BOOL DeleteOnRelease, std::shared_ptr<Com_GlobalBlock>& Shared)
{
    Shared = std::make_shared<Com_GlobalBlock>();
    if (Block == NULL) {
        Block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (Block == NULL)
            return E_OUTOFMEMORY;
    } else {
        Shared->Size = GlobalSize(Block);
    }
    Shared->Block = Block;
    Shared->DeleteOnRelease = DeleteOnRelease != FALSE;
    return S_OK;
}

HRESULT Com_GlobalBlock::SetSize(ULONGLONG NewSize)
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

ULONG Com_GlobalBlock::ReadAt(ULONGLONG Offset, void* Buffer, ULONG Length)
{
    ULONGLONG Left = Offset < Size ? Size - Offset : 0;
    ULONG N = Left < Length ? (ULONG)Left : Length;
    if (N != 0) {
        memcpy(Buffer, (const BYTE*)GlobalLock(Block) + Offset, N);
        GlobalUnlock(Block);
    }
    return N;
}

HRESULT Com_GlobalBlock::WriteAt(ULONGLONG Offset, const void* Buffer, ULONG Length)
{
    if (Offset + Length > Size) {
        HRESULT Hr = SetSize(Offset + Length);
        if (FAILED(Hr))
            return Hr;
    }
    if (Length != 0) {
        memcpy((BYTE*)GlobalLock(Block) + Offset, Buffer, Length);
        GlobalUnlock(Block);
    }
    return S_OK;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    if (ppstm == NULL)
        return E_INVALIDARG;
    *ppstm = NULL;
    std::shared_ptr<Com_GlobalBlock> Shared;
    HRESULT Hr = Com_NewGlobalBlock(hGlobal, fDeleteOnRelease, Shared);
    if (FAILED(Hr))
        return Hr;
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

HRESULT Com_SeekTarget(LARGE_INTEGER Move, DWORD Origin, ULONGLONG Position, ULONGLONG Size, ULONGLONG& Target)
{
    LONGLONG Base;
    switch (Origin) {
    case STREAM_SEEK_SET:
        Base = 0;
        break;
    case STREAM_SEEK_CUR:
        Base = (LONGLONG)Position;
        break;
    case STREAM_SEEK_END:
        Base = (LONGLONG)Size;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    LONGLONG To = Base + Move.QuadPart;
    if (To < 0)
        return STG_E_INVALIDFUNCTION;
    Target = (ULONGLONG)To;
    return S_OK;
}

HRESULT Com_StreamCopyTo(IStream* Source, IStream* Target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                         ULARGE_INTEGER* pcbWritten)
{
    if (Target == NULL)
        return STG_E_INVALIDPOINTER;
    ULONGLONG Done = 0, Written = 0;
    BYTE Chunk[4096];
    HRESULT Hr = S_OK;
    while (Done < cb.QuadPart) {
        ULONG Want = cb.QuadPart - Done < sizeof(Chunk) ? (ULONG)(cb.QuadPart - Done) : (ULONG)sizeof(Chunk);
        ULONG Got = 0, Put = 0;
        Hr = Source->Read(Chunk, Want, &Got);
        if (FAILED(Hr) || Got == 0)
            break;
        Done += Got;
        Hr = Target->Write(Chunk, Got, &Put);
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
