// BSTRs: a 32-bit byte length, the characters and a zero character, on the
// C heap; the pointer given out is to the characters.
#include "com.h"

#include "win32/win32int.h"

namespace {
constexpr UINT MaxBytes = 0x7FFFFFF0u;

BSTR Allocate(UINT Bytes)
{
    if (Bytes > MaxBytes || Win32_TakeAllocationFailure())
        return NULL;
    // Room for the length, the data, and a whole zero character after it.
    BYTE* Block = (BYTE*)malloc(sizeof(DWORD) + Bytes + sizeof(WCHAR) + 1);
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
    if (bstrString != NULL)
        free((BYTE*)bstrString - sizeof(DWORD));
}

UINT SysStringByteLen(BSTR bstr) { return bstr == NULL ? 0 : *(const DWORD*)((const BYTE*)bstr - sizeof(DWORD)); }

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(WCHAR); }
