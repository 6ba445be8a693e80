// A narrow byte buffer of a known size, written to streams whole.
#pragma once

#include "com/com.h"

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { free(Data); }

    // Drops the old bytes for n zeroed ones: 1, or 0 without memory.
    int Reserve(DWORD n);
    // The bytes, a final zero byte left out, then a commit: S_OK, E_FAIL
    // when fewer bytes were written, or the stream's failure.
    HRESULT WriteToStream(IStream* stream) const;

    BYTE* Data = NULL;
    DWORD Size = 0;
};
