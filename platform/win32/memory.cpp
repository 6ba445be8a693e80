// Global and local memory over the C heap. A fixed block is returned by its
// address; a moveable block by the address of its header plus 8, which no
// data address (always 16-aligned) can be, so every call tells them apart.
#include "win32int.h"
#include "win32test.h"

#include "nt/nttest.h"

#include <cstddef>

namespace {
constexpr uint32_t BlockMagic = 0x4D4C4750;    // "PGLM"
constexpr ULONG_PTR MoveableTag = 8;

struct alignas(16) BlockHeader {
    uint32_t Magic;
    uint32_t Flags;
    SIZE_T Size;
    LONG Locks;
    void* Data;    // moveable blocks: the data, allocated apart
};
static_assert(sizeof(BlockHeader) == 32);

// Asked at every allocation: in the static thread storage of a library
// loaded with the program, reached without a call.
[[gnu::tls_model("initial-exec")]] thread_local ULONG FailCount;

void ResetHooks() { FailCount = 0; }
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetHooks), true);

BlockHeader* HeaderOf(HGLOBAL Handle)
{
    if (Handle == NULL)
        return NULL;
    ULONG_PTR Value = (ULONG_PTR)Handle;
    BlockHeader* H = (Value & 15) == MoveableTag ? (BlockHeader*)(Value - MoveableTag)
                                                 : (Value & 15) == 0 ? (BlockHeader*)Value - 1 : NULL;
    return H != NULL && H->Magic == BlockMagic ? H : NULL;
}

bool IsMoveable(HGLOBAL Handle) { return ((ULONG_PTR)Handle & 15) == MoveableTag; }

void* HeapBlock(SIZE_T Bytes, bool Zero) { return Zero ? calloc(1, Bytes) : malloc(Bytes); }

// The C heap's blocks are already 16-aligned: a plain allocation spares the
// aligned allocator's detour on every block.
static_assert(alignof(std::max_align_t) >= 16);

HGLOBAL Allocate(UINT Flags, SIZE_T Bytes)
{
    if (Win32_TakeAllocationFailure() || Bytes > ((SIZE_T)1 << 40)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    bool Zero = (Flags & GMEM_ZEROINIT) != 0;
    if (Flags & GMEM_MOVEABLE) {
        BlockHeader* H = (BlockHeader*)malloc(sizeof(BlockHeader));
        void* Data = HeapBlock(Bytes != 0 ? Bytes : 1, Zero);
        if (H == NULL || Data == NULL) {
            free(H);
            free(Data);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        *H = {BlockMagic, Flags, Bytes, 0, Data};
        return (HGLOBAL)((ULONG_PTR)H + MoveableTag);
    }
    BlockHeader* H = (BlockHeader*)malloc(sizeof(BlockHeader) + ((Bytes + 15) & ~(SIZE_T)15));
    if (H == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    *H = {BlockMagic, Flags, Bytes, 0, NULL};
    if (Zero)
        memset(H + 1, 0, Bytes);
    return (HGLOBAL)(H + 1);
}

HGLOBAL Free(HGLOBAL Handle)
{
    BlockHeader* H = HeaderOf(Handle);
    if (H == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Handle;
    }
    H->Magic = 0;
    free(H->Data);
    free(H);
    return NULL;
}
}

bool Win32_TakeAllocationFailure()
{
    if (FailCount == 0)
        return false;
    FailCount--;
    return true;
}

void Win32Test_FailAllocations(ULONG Count) { FailCount = Count; }

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return Allocate(uFlags, dwBytes); }

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags)
{
    BlockHeader* H = HeaderOf(hMem);
    if (H == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    // A fixed block cannot move without the caller's consent, so only
    // moveable blocks change size.
    if (!IsMoveable(hMem)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (Win32_TakeAllocationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    void* Data = realloc(H->Data, dwBytes != 0 ? dwBytes : 1);
    if (Data == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if ((uFlags & GMEM_ZEROINIT) && dwBytes > H->Size)
        memset((BYTE*)Data + H->Size, 0, dwBytes - H->Size);
    H->Data = Data;
    H->Size = dwBytes;
    return hMem;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    BlockHeader* H = HeaderOf(hMem);
    if (H == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (!IsMoveable(hMem))
        return hMem;
    __atomic_add_fetch(&H->Locks, 1, __ATOMIC_SEQ_CST);
    return H->Data;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    BlockHeader* H = HeaderOf(hMem);
    if (H == NULL)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (!IsMoveable(hMem))
        return FALSE;
    if (__atomic_load_n(&H->Locks, __ATOMIC_SEQ_CST) == 0)
        return Win32_Fail(ERROR_NOT_LOCKED);
    LONG Remaining = __atomic_sub_fetch(&H->Locks, 1, __ATOMIC_SEQ_CST);
    if (Remaining == 0)
        SetLastError(NO_ERROR);
    return Remaining != 0;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    BlockHeader* H = HeaderOf(hMem);
    if (H == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return H->Size;
}

HGLOBAL GlobalFree(HGLOBAL hMem) { return hMem == NULL ? NULL : Free(hMem); }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return Allocate(uFlags, uBytes); }

HLOCAL LocalFree(HLOCAL hMem) { return hMem == NULL ? NULL : Free(hMem); }
