// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks) over
// whole buffers; results are GlobalAlloc blocks the caller frees with GlobalFree.
#pragma once

#include "com/com.h"

// 4 * ceil(length / 3) characters, not terminated.
HRESULT Base64_EncodeGlobal(const BYTE* bytes, DWORD length, char** block, DWORD* blockLength);
// E_INVALIDARG for a length that is not a multiple of 4, E_FAIL for a
// character outside the alphabet; decoding stops after a padded group.
HRESULT Base64_DecodeGlobal(const char* characters, DWORD length, BYTE** block, DWORD* blockLength);
