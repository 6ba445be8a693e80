/*
 * Implements the locale list and its records as COM objects. Append adds an empty record that the
 * caller fills through the put methods, and Next walks the records from a position that Reset sets
 * back to the start. The list holds one reference to each record, so a record handed out outlives
 * the list while its caller keeps a reference.
 */
#include "servermap/localelist.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <new>

CLocaleRecord::~CLocaleRecord()
{
    SysFreeString(m_name);
    SysFreeString(m_displayName);
}

HRESULT CLocaleRecord::get_LocaleName(BSTR* value) { return Bstr_CopyChecked(m_name, value); }
HRESULT CLocaleRecord::put_LocaleName(BSTR value) { return LvBstr::Assign(m_name, value) ? S_OK : E_OUTOFMEMORY; }
HRESULT CLocaleRecord::get_DisplayName(BSTR* value) { return Bstr_CopyChecked(m_displayName, value); }

HRESULT CLocaleRecord::put_DisplayName(BSTR value)
{
    return LvBstr::Assign(m_displayName, value) ? S_OK : E_OUTOFMEMORY;
}

CLocaleList::~CLocaleList()
{
    for (CLocaleRecord* Record : m_records)
        Record->Release();
}

HRESULT CLocaleList::get_Count(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)m_records.size();
    return S_OK;
}

HRESULT CLocaleList::Append(ILocaleRecord** record)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(record));
    LvComPtr<CLocaleRecord> Made;
    Made.Attach(new (std::nothrow) CLocaleRecord);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
    try {
        // Made still owns the record here, so a failed push_back releases it.
        m_records.push_back(Made.Get());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The reference detached from Made becomes the list's; AddRef adds the caller's.
    CLocaleRecord* Record = Made.Detach();
    Record->AddRef();
    *record = Record;
    return S_OK;
}

HRESULT CLocaleList::Reset()
{
    m_next = 0;
    return S_OK;
}

HRESULT CLocaleList::Next(ILocaleRecord** record)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(record));
    // The position stays at the end, so a record appended later is returned by the following call.
    if (m_next >= m_records.size())
        return S_FALSE;
    *record = m_records[m_next++];
    (*record)->AddRef();
    return S_OK;
}
