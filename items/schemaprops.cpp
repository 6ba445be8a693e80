/*
 * Gives COM callers a property value's type number, name and VARIANT, the latter two as copies
 * they must free, and passes the list's methods on to shared collection helpers working on
 * m_entries.
 */
#include "items/schemaprops.h"

#include "items/collectionenum.h"

HRESULT CSchemaProp::get_TypeNum(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_typeNum;
    return S_OK;
}

HRESULT CSchemaProp::get_Name(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = SysAllocString(m_name.c_str());
    return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSchemaProp::get_value(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // VariantCopy clears its target first, so an uninitialised VARIANT from the caller must be
    // made empty before it.
    VariantInit(pVal);
    return VariantCopy(pVal, &m_value);
}

HRESULT CEnumSchemaProps::get_Length(LONG* pData) { return LvCollection_Length(m_entries, pData); }
HRESULT CEnumSchemaProps::get_nextItem(ISchemaProp** ppProp) { return LvCollection_NextItem(m_entries, ppProp); }
HRESULT CEnumSchemaProps::get_NextPos(LONG* pPos) { return LvCollection_NextPos(m_entries, pPos); }
HRESULT CEnumSchemaProps::reset(LONG* pRes) { return LvCollection_Reset(m_entries, pRes); }
HRESULT CEnumSchemaProps::Next(LONG* pRes, ISchemaProp** ppProp) { return LvCollection_Next(m_entries, pRes, ppProp); }
