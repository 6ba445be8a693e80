// The typed values of a property definition: CSchemaProp is one value,
// CEnumSchemaProps the list of them an item schema's PropsEnumerator hands
// out. Neither class is creatable.
#pragma once

#include "itemcat.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

#include <string>

class CSchemaProp : public MyIDispatchImpl<ISchemaProp, IID_ISchemaProp, LIBID_LVITEMCATLib> {
public:
    CSchemaProp(DWORD typeNum, const std::u16string& name) : m_typeNum(typeNum), m_name(name) { VariantInit(&m_value); }
    ~CSchemaProp() override { VariantClear(&m_value); }

    HRESULT get_TypeNum(LONG* pVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT get_value(VARIANT* pVal) override;

    DWORD m_typeNum;
    std::u16string m_name;
    VARIANT m_value;
};

class CEnumSchemaProps : public MyIDispatchImpl<IEnumSchemaProps, IID_IEnumSchemaProps, LIBID_LVITEMCATLib> {
public:
    HRESULT get_Length(LONG* pData) override;
    HRESULT get_nextItem(ISchemaProp** ppProp) override;
    HRESULT get_NextPos(LONG* pPos) override;
    HRESULT reset(LONG* pRes) override;
    HRESULT Next(LONG* pRes, ISchemaProp** ppProp) override;

    CObjCollection<ISchemaProp> m_entries;
};
