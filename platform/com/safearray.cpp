// One-dimensional safe arrays: a prefix holding the element type, the
// header and the data in one heap block. The elements own what they hold
// (texts, variants, interface references) and the array frees it.
#include "com.h"

#include "win32/win32int.h"

#include <new>

namespace {
constexpr ULONG MaxBytes = 0x7FFFFFF0u;

// The element type lives just before the header, as Windows keeps it.
struct Block {
    ULONGLONG Reserved;
    DWORD Pad;
    VARTYPE Type;
    WORD Pad2;
    SAFEARRAY Array;
};
static_assert(offsetof(Block, Array) == 16 && offsetof(Block, Type) == 12);

Block* BlockOf(SAFEARRAY* Array) { return (Block*)((BYTE*)Array - offsetof(Block, Array)); }

ULONG ElementSize(VARTYPE Vt)
{
    switch (Vt) {
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_BOOL:
        return 2;
    case VT_I4:
        return 4;
    case VT_R8:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

USHORT FeaturesOf(VARTYPE Vt)
{
    switch (Vt) {
    case VT_BSTR:
        return FADF_BSTR;
    case VT_UNKNOWN:
        return FADF_UNKNOWN;
    case VT_DISPATCH:
        return FADF_DISPATCH;
    case VT_VARIANT:
        return FADF_VARIANT;
    default:
        return 0;
    }
}

VARTYPE TypeOf(SAFEARRAY* Array) { return BlockOf(Array)->Type; }

// Frees what one element owns and zeroes it.
void ClearElement(VARTYPE Vt, void* Element)
{
    switch (Vt) {
    case VT_BSTR:
        SysFreeString(*(BSTR*)Element);
        *(BSTR*)Element = NULL;
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (*(IUnknown**)Element != NULL)
            (*(IUnknown**)Element)->Release();
        *(IUnknown**)Element = NULL;
        break;
    case VT_VARIANT:
        VariantClear((VARIANT*)Element);
        break;
    default:
        break;
    }
}

// Copies one element into zeroed storage.
HRESULT CopyElement(VARTYPE Vt, const void* From, void* To)
{
    switch (Vt) {
    case VT_BSTR: {
        BSTR Source = *(const BSTR*)From;
        BSTR Copy = NULL;
        if (Source != NULL) {
            Copy = SysAllocStringByteLen((LPCSTR)Source, SysStringByteLen(Source));
            if (Copy == NULL)
                return E_OUTOFMEMORY;
        }
        *(BSTR*)To = Copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* Source = *(IUnknown* const*)From;
        if (Source != NULL)
            Source->AddRef();
        *(IUnknown**)To = Source;
        return S_OK;
    }
    case VT_VARIANT:
        VariantInit((VARIANT*)To);
        return VariantCopy((VARIANT*)To, (const VARIANT*)From);
    default:
        memcpy(To, From, ElementSize(Vt));
        return S_OK;
    }
}

HRESULT Element(SAFEARRAY* Array, LONG* Indices, void** Out)
{
    if (Array == NULL || Indices == NULL || Out == NULL)
        return E_INVALIDARG;
    const SAFEARRAYBOUND& Bound = Array->rgsabound[0];
    LONGLONG Offset = (LONGLONG)Indices[0] - Bound.lLbound;
    if (Offset < 0 || Offset >= (LONGLONG)Bound.cElements)
        return DISP_E_BADINDEX;
    *Out = (BYTE*)Array->pvData + Offset * Array->cbElements;
    return S_OK;
}
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    ULONG Size = ElementSize(vt);
    if (Size == 0 || cDims != 1 || rgsabound == NULL || rgsabound[0].cElements > MaxBytes / Size ||
        Win32_TakeAllocationFailure())
        return NULL;
    SIZE_T Bytes = sizeof(Block) + (SIZE_T)rgsabound[0].cElements * Size;
    Block* B = (Block*)calloc(1, Bytes);
    if (B == NULL)
        return NULL;
    B->Type = vt;
    SAFEARRAY* Array = &B->Array;
    Array->cDims = 1;
    Array->fFeatures = FADF_FIXEDSIZE | FADF_HAVEVARTYPE | FeaturesOf(vt);
    Array->cbElements = Size;
    Array->pvData = B + 1;
    Array->rgsabound[0] = rgsabound[0];
    return Array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND Bound = {cElements, lLbound};
    return SafeArrayCreate(vt, 1, &Bound);
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == NULL)
        return E_INVALIDARG;
    psa->cLocks++;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == NULL)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    psa->cLocks--;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == NULL || ppvData == NULL)
        return E_INVALIDARG;
    psa->cLocks++;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == NULL)
        return S_OK;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    VARTYPE Vt = TypeOf(psa);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; i++)
        ClearElement(Vt, (BYTE*)psa->pvData + (SIZE_T)i * psa->cbElements);
    free(BlockOf(psa));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == NULL)
        return E_INVALIDARG;
    *ppsaOut = NULL;
    if (psa == NULL)
        return S_OK;
    VARTYPE Vt = TypeOf(psa);
    SAFEARRAY* Copy = SafeArrayCreate(Vt, 1, psa->rgsabound);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; i++) {
        SIZE_T Offset = (SIZE_T)i * psa->cbElements;
        HRESULT Hr = CopyElement(Vt, (BYTE*)psa->pvData + Offset, (BYTE*)Copy->pvData + Offset);
        if (FAILED(Hr)) {
            SafeArrayDestroy(Copy);
            return Hr;
        }
    }
    *ppsaOut = Copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa == NULL ? 0 : psa->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == NULL ? 0 : psa->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == NULL || pvt == NULL)
        return E_INVALIDARG;
    *pvt = TypeOf(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == NULL || plLbound == NULL)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == NULL || plUbound == NULL)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plUbound = (LONG)((LONGLONG)psa->rgsabound[0].lLbound + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) { return Element(psa, rgIndices, ppvData); }

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    void* Slot;
    HRESULT Hr = Element(psa, rgIndices, &Slot);
    if (FAILED(Hr))
        return Hr;
    if (pv == NULL)
        return E_INVALIDARG;
    return CopyElement(TypeOf(psa), Slot, pv);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    void* Slot;
    HRESULT Hr = Element(psa, rgIndices, &Slot);
    if (FAILED(Hr))
        return Hr;
    VARTYPE Vt = TypeOf(psa);
    // Texts and interfaces are passed as themselves, the rest by address.
    const void* From = (Vt == VT_BSTR || Vt == VT_UNKNOWN || Vt == VT_DISPATCH) ? (const void*)&pv : pv;
    if (From == NULL)
        return E_INVALIDARG;
    alignas(VARIANT) BYTE Copy[sizeof(VARIANT)] = {};
    Hr = CopyElement(Vt, From, Copy);
    if (FAILED(Hr))
        return Hr;
    ClearElement(Vt, Slot);
    memcpy(Slot, Copy, psa->cbElements);
    return S_OK;
}
