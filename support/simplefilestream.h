// The plain file stream that shell data transfers and requests take: the
// library's file stream, with seeks in both directions and a clone of the
// whole file.
#pragma once

#include "support/filestream.h"

class StreamOnFileSimple : public CStreamOnFile {
public:
    // Any move that lands between 0 and 4 GiB - 1, backward ones included;
    // one before the start or beyond is refused with
    // STG_E_INVALIDFUNCTION and the position stays.
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    // A memory copy of the whole file from its first byte, positioned at its
    // start; this stream's position stays where it was.
    HRESULT Clone(IStream** ppstm) override;
};
