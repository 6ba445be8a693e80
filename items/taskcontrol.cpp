#include "taskcontrol.h"

HRESULT CTaskControlSettings::get_RetrievableItemTypes(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = SysAllocString(m_retrievableItemTypes != NULL ? m_retrievableItemTypes : u"");
    return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTaskControlSettings::put_RetrievableItemTypes(BSTR newVal)
{
    BSTR Copy = NULL;
    if (newVal != NULL && (Copy = SysAllocString(newVal)) == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(m_retrievableItemTypes);
    m_retrievableItemTypes = Copy;
    return S_OK;
}

HRESULT CTaskControlSettings::get_RetrievalMode(TCS_RETRIEVALMODE* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_retrievalMode;
    return S_OK;
}

HRESULT CTaskControlSettings::put_RetrievalMode(TCS_RETRIEVALMODE newVal)
{
    m_retrievalMode = newVal;
    return S_OK;
}
