/*
 * Reduces a seek of either origin to an absolute STREAM_SEEK_SET on the base stream, once the
 * target is known to be in range. Clone borrows the same file position: it goes to the start, lets
 * the base class copy from there, and returns to the place it noted first.
 */
#include "support/simplefilestream.h"

#include "support/comerror.h"

namespace {
LARGE_INTEGER Offset(LONGLONG value)
{
    LARGE_INTEGER Out;
    Out.QuadPart = value;
    return Out;
}
}

HRESULT StreamOnFileSimple::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    ULARGE_INTEGER Here = {};
    LV_RETURN_IF_FAILED(CStreamOnFile::Seek(Offset(0), STREAM_SEEK_CUR, &Here));
    ULARGE_INTEGER Start = {};
    if (dwOrigin == STREAM_SEEK_CUR)
        Start = Here;
    else if (dwOrigin == STREAM_SEEK_END)
        LV_RETURN_IF_FAILED(CStreamOnFile::Seek(Offset(0), STREAM_SEEK_END, &Start));
    // At position 100 a move of -30 from STREAM_SEEK_CUR gives 70, while -101 gives -1 and is
    // refused.
    LONGLONG Target = (LONGLONG)Start.QuadPart + dlibMove.QuadPart;
    if (Target < 0 || Target > 0xFFFFFFFFLL) {
        // Asking for the end has already moved the file position, so a refusal must restore it.
        CStreamOnFile::Seek(Offset((LONGLONG)Here.QuadPart), STREAM_SEEK_SET, NULL);
        return STG_E_INVALIDFUNCTION;
    }
    return CStreamOnFile::Seek(Offset(Target), STREAM_SEEK_SET, plibNewPosition);
}

HRESULT StreamOnFileSimple::Clone(IStream** ppstm)
{
    ULARGE_INTEGER Here = {};
    LV_RETURN_IF_FAILED(CStreamOnFile::Seek(Offset(0), STREAM_SEEK_CUR, &Here));
    HRESULT Hr = CStreamOnFile::Seek(Offset(0), STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr))
        Hr = CStreamOnFile::Clone(ppstm);
    // A clone already made is the caller's even if the way back fails.
    CStreamOnFile::Seek(Offset((LONGLONG)Here.QuadPart), STREAM_SEEK_SET, NULL);
    return Hr;
}
