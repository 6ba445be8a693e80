// A global memory block and its size, owned: the holder frees its block.
#pragma once

#include "win32/win32.h"

class GlobalBuffer {
public:
    GlobalBuffer() = default;
    ~GlobalBuffer() { Free(); }
    GlobalBuffer(const GlobalBuffer&) = delete;
    GlobalBuffer& operator=(const GlobalBuffer&) = delete;

    void Free();
    // Frees the own block and takes the caller's, clearing both variables.
    void Attach(HGLOBAL& block, DWORD& size);
    // Hands block and size over; the holder is empty afterwards.
    void Detach(HGLOBAL* block, DWORD* size);

    HGLOBAL Block = NULL;
    DWORD Size = 0;
};
