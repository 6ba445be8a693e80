// The named-value bag the host and the page share (FormProps of FormProp
// entries), and the list in which a page registers its form controls with
// the property names they edit (LvWebControlMaps of LvWebControlMap).
#pragma once

#include "lvwebcheckinui.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatchroot.h"
#include "support/variantholder.h"

#include <vector>

class CFormProp : public MyIDispatchImpl<IFormProp, IID_IFormProp, LIBID_LvWebCheckinUILib> {
public:
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_Value(VARIANT* pVal) override;
    HRESULT put_Value(VARIANT newVal) override;

    LvBstr Name;
    LvVariant Value;
};

class CFormProps : public MyIDispatchImpl<IFormProps, IID_IFormProps, LIBID_LvWebCheckinUILib> {
public:
    // The value of the entry of that name (case-sensitive); an empty value
    // and S_FALSE without one.
    HRESULT get_Prop(BSTR Name, VARIANT* pVal) override;
    HRESULT put_Prop(BSTR Name, VARIANT newVal) override;

    // The entry's value is the boolean true.
    bool IsTrue(const WCHAR* name);

    std::vector<LvComPtr<CFormProp>> Props;
};

class CControlMap : public MyIDispatchImpl<IControlMap, IID_IControlMap, LIBID_LvWebCheckinUILib> {
public:
    HRESULT get_index(LONG* pVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_Control(IDispatch** pVal) override;
    HRESULT put_Control(IDispatch* newVal) override;

    LONG Index = 0;
    LvBstr Name;
    // Bit 0: the mapped property is required.
    DWORD Flags = 0;
    LvComPtr<IDispatch> Control;
};

class CControlMaps : public MyIDispatchImpl<IControlMaps, IID_IControlMaps, LIBID_LvWebCheckinUILib> {
public:
    HRESULT Clear() override;
    HRESULT Add(IDispatch* Control, BSTR Name, VARIANT flags, VARIANT* MapId) override;
    HRESULT get_count(LONG* pVal) override;
    // By number the map at that position; by text the first map whose
    // name matches (a leading "*" matches a suffix).
    HRESULT get_Item(VARIANT ID, IControlMap** pVal) override;

    std::vector<LvComPtr<CControlMap>> Maps;
};

// A control map's name against a pattern: equal ignoring case; "*T" when
// the first T in the name ends it (case-sensitive), and a name equal to
// T without its leading dot.
bool ControlMap_NameMatches(const WCHAR* pattern, const WCHAR* name);
