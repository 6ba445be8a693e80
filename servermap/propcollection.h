// Named collections of custom properties of a server map, kept under the
// map's entry of the server list: the PropCollection and CustomProp classes.
#pragma once

#include "lvservermap.h"

#include "support/dispatchroot.h"

#include <string>
#include <utility>
#include <vector>

typedef MyIDispatchImpl<ICustomProp, IID_ICustomProp, LIBID_LVServerMap> CustomPropBase;
typedef MyIDispatchImpl<IPropCollection, IID_IPropCollection, LIBID_LVServerMap> PropCollectionBase;

// Flags bits that type a property's value.
constexpr LONG CustomPropInteger = 0x10000;
constexpr LONG CustomPropBoolean = 0x20000;
constexpr LONG CustomPropDate = 0x40000;
constexpr DISPID DispidVarValue = 0x20001;

class CCustomProp : public CustomPropBase {
public:
    CCustomProp() = default;
    ~CCustomProp() override;

    HRESULT get_Name(BSTR* value) override { return Get(Name, value); }
    HRESULT put_Name(BSTR value) override { return Put(Name, value); }
    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT get_ID(BSTR* value) override { return Get(ID, value); }
    HRESULT put_ID(BSTR value) override { return Put(ID, value); }
    HRESULT get_Description(BSTR* value) override { return Get(Description, value); }
    HRESULT put_Description(BSTR value) override { return Put(Description, value); }
    HRESULT get_Flags(LONG* value) override;
    HRESULT put_Flags(LONG value) override;
    HRESULT get_Attribute(BSTR Name, BSTR* value) override;
    HRESULT put_Attribute(BSTR Name, BSTR value) override;

    // "VarValue", a read-only property beside the type library's members:
    // the value typed by Flags.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT GetVarValue(VARIANT* out) const;

    BSTR ID = NULL;
    BSTR Name = NULL;
    BSTR Description = NULL;
    BSTR Value = NULL;
    LONG Flags = 0;
    // Created on first use.
    std::vector<std::pair<std::u16string, std::u16string>>* Attributes = nullptr;

private:
    static HRESULT Get(BSTR field, BSTR* out);
    static HRESULT Put(BSTR& field, BSTR value);
};

class CPropCollection : public PropCollectionBase {
public:
    CPropCollection() = default;
    ~CPropCollection() override;

    // What the server object binds a collection to.
    void Bind(DWORD serverIndex, DWORD serverOptions, const WCHAR* id);

    HRESULT get_Length(LONG* value) override;
    HRESULT get_Name(BSTR* value) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT Add(BSTR ID, ICustomProp** Item) override;
    HRESULT Remove(BSTR ID) override;
    HRESULT Next(LONG* Result, ICustomProp** Item) override;
    HRESULT get_NextItem(ICustomProp** value) override;
    HRESULT get_NextPos(LONG* value) override;
    HRESULT Reset(LONG* Result) override;
    HRESULT get_ID(BSTR* value) override;
    HRESULT put_ID(BSTR value) override;
    HRESULT Load(LONG* Result) override;
    HRESULT Save(LONG* Result) override;
    HRESULT Close(LONG* Result) override;
    HRESULT Find(BSTR ID, ICustomProp** Item) override;
    // The server object's flush: writes only when a save was deferred.
    HRESULT Flush(LONG* Result);

private:
    HRESULT Write(LONG* Result);
    std::u16string KeyPath() const;

    BSTR m_id = NULL;
    BSTR m_name = NULL;
    DWORD m_serverIndex = 0;
    DWORD m_serverOptions = 0;
    std::vector<CCustomProp*> m_items;    // one reference each
    int m_cursor = -1;                    // the next item, -1 none
    LONG m_position = -1;
    DWORD m_deferredSaves = 0;
};
