// Safe arrays of bytes: the header and the data in one heap block.
#include "com.h"

#include "win32/win32int.h"

namespace {
constexpr ULONG MaxElements = 0x7FFFFFF0u;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (vt != VT_UI1 || cDims != 1 || rgsabound == NULL || rgsabound[0].cElements > MaxElements ||
        Win32_TakeAllocationFailure())
        return NULL;
    SIZE_T Bytes = sizeof(SAFEARRAY) + rgsabound[0].cElements;
    SAFEARRAY* Array = (SAFEARRAY*)calloc(1, Bytes);
    if (Array == NULL)
        return NULL;
    Array->cDims = 1;
    Array->fFeatures = FADF_FIXEDSIZE | FADF_HAVEVARTYPE;
    Array->cbElements = 1;
    Array->pvData = Array + 1;
    Array->rgsabound[0] = rgsabound[0];
    return Array;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == NULL || ppvData == NULL)
        return E_INVALIDARG;
    psa->cLocks++;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (psa == NULL)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    psa->cLocks--;
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == NULL)
        return S_OK;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    free(psa);
    return S_OK;
}
