// BSTRs: a 32-bit byte length, the characters and a zero character, on the
// C heap; the pointer given out is to the characters.
#include "com.h"

#include "win32/win32int.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BSTR_POISONED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define BSTR_POISONED 1
#endif
#ifdef BSTR_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr UINT MaxBytes = 0x7FFFFFF0u;

// Short BSTRs (tag names, texts of a reply) are made and freed by the ten
// thousand: each thread keeps some freed blocks per 16-byte size class and
// hands them out again before asking the heap. A block's class follows from
// the length kept before its characters, so any thread may free it.
constexpr size_t ClassBytes = 16;
constexpr size_t Classes = 16;
constexpr unsigned KeptPerClass = 32;

size_t BlockBytes(UINT Bytes) { return sizeof(DWORD) + Bytes + sizeof(WCHAR) + 1; }
size_t ClassOf(UINT Bytes) { return (BlockBytes(Bytes) + ClassBytes - 1) / ClassBytes - 1; }

struct FreeBlock {
    FreeBlock* Next;
};

// Plain data, so that reaching it costs no guard; the first block kept
// makes the thread's closer, which gives the blocks back when it ends. The
// library is loaded with the program, so the blocks sit in its static
// thread storage and every BSTR made or freed reaches them without a call.
struct ThreadBlocks {
    FreeBlock* Head[Classes];
    unsigned Count[Classes];
    bool Closing;
    bool Closable;
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadBlocks Kept;

FreeBlock* Take(size_t Class)
{
    FreeBlock* Block = Kept.Head[Class];
    Kept.Head[Class] = Block->Next;
    Kept.Count[Class]--;
#ifdef BSTR_POISONED
    ASAN_UNPOISON_MEMORY_REGION(Block, (Class + 1) * ClassBytes);
#endif
    return Block;
}

// BSTRs freed by the thread's later destructors go to the heap.
struct ThreadCloser {
    ~ThreadCloser()
    {
        Kept.Closing = true;
        for (size_t Class = 0; Class < Classes; Class++) {
            while (Kept.Head[Class] != NULL)
                free(Take(Class));
        }
    }
};

void* TakeKept(size_t Class) { return Kept.Head[Class] != NULL ? Take(Class) : NULL; }

bool Keep(size_t Class, void* Memory)
{
    if (Kept.Closing || Kept.Count[Class] == KeptPerClass)
        return false;
    if (!Kept.Closable) {
        thread_local ThreadCloser Closer;
        Kept.Closable = true;
    }
    FreeBlock* Block = (FreeBlock*)Memory;
    Block->Next = Kept.Head[Class];
#ifdef BSTR_POISONED
    // A BSTR used after its free still shows as one.
    ASAN_POISON_MEMORY_REGION(Block + 1, (Class + 1) * ClassBytes - sizeof(FreeBlock));
#endif
    Kept.Head[Class] = Block;
    Kept.Count[Class]++;
    return true;
}

BSTR Allocate(UINT Bytes)
{
    if (Bytes > MaxBytes || Win32_TakeAllocationFailure())
        return NULL;
    // Room for the length, the data, and a whole zero character after it.
    size_t Class = ClassOf(Bytes);
    BYTE* Block = Class < Classes ? (BYTE*)TakeKept(Class) : NULL;
    if (Block == NULL)
        Block = (BYTE*)malloc(Class < Classes ? (Class + 1) * ClassBytes : BlockBytes(Bytes));
    if (Block == NULL)
        return NULL;
    *(DWORD*)Block = Bytes;
    BYTE* Data = Block + sizeof(DWORD);
    Data[Bytes] = 0;
    Data[Bytes + 1] = 0;
    Data[Bytes + 2] = 0;
    return (BSTR)Data;
}
}

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

BSTR SysAllocString(const OLECHAR* psz)
{
    if (psz == NULL)
        return NULL;
    return SysAllocStringLen(psz, (UINT)wcslen(psz));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    if (ui > MaxBytes / sizeof(WCHAR))
        return NULL;
    BSTR B = Allocate(ui * (UINT)sizeof(WCHAR));
    if (B == NULL)
        return NULL;
    if (strIn != NULL)
        memcpy(B, strIn, ui * sizeof(WCHAR));
    else
        memset(B, 0, ui * sizeof(WCHAR));
    return B;
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    BSTR B = Allocate(len);
    if (B == NULL)
        return NULL;
    if (psz != NULL)
        memcpy(B, psz, len);
    else
        memset(B, 0, len);
    return B;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (pbstr == NULL)
        return FALSE;
    BSTR New = SysAllocString(psz);
    if (New == NULL && psz != NULL)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = New;
    return TRUE;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString == NULL)
        return;
    BYTE* Block = (BYTE*)bstrString - sizeof(DWORD);
    size_t Class = ClassOf(*(const DWORD*)Block);
    if (Class >= Classes || !Keep(Class, Block))
        free(Block);
}

UINT SysStringByteLen(BSTR bstr) { return bstr == NULL ? 0 : *(const DWORD*)((const BYTE*)bstr - sizeof(DWORD)); }

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(WCHAR); }
