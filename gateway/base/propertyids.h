// Property identifiers: a property bit word with the item type it applies
// to and, for properties outside the standard table, its name; and their
// list, which writes every change through to the per-type words of the
// gateway settings that own it.
#pragma once

#include "lvgateway.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

class CGatewaySettings;
class CPropertyIDs;

typedef MyIDispatchImpl<IPropertyID, IID_IPropertyID, LIBID_LVGATEWAYLib> PropertyIdBase;
typedef MyIDispatchImpl<IPropertyIDs, IID_IPropertyIDs, LIBID_LVGATEWAYLib> PropertyIdsBase;

class CPropertyID : public PropertyIdBase {
public:
    CPropertyID() = default;
    ~CPropertyID() override;

    HRESULT get_ID(LONG* value) override;
    HRESULT put_ID(LONG value) override;
    HRESULT get_ItemType(LONG* value) override;
    HRESULT put_ItemType(LONG value) override;
    HRESULT get_Text(BSTR* value) override;
    HRESULT put_Text(BSTR value) override;
    HRESULT get_PropType(LONG* value) override;
    HRESULT put_PropType(LONG value) override;
    HRESULT get_Flags(LONG* value) override;
    HRESULT put_Flags(LONG value) override;

    CPropertyIDs* Owner = NULL;    // not counted
    LONG ItemType = 0;
    DWORD ID = 0;
    LONG PropType = 0;
    LONG Flags = 0;
    BSTR Text = NULL;
};

class CPropertyIDs : public PropertyIdsBase {
public:
    CPropertyIDs() = default;
    ~CPropertyIDs() override;

    BOOL FindInterface(REFIID riid, void** out) override;
    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    HRESULT Add(VARIANT ID, VARIANT ItemType, IDispatch** PropertyID) override;
    HRESULT Remove(VARIANT Index) override;
    HRESULT Clear() override;
    HRESULT get_Count(LONG* value) override;
    HRESULT get_PropertyID(VARIANT Index, IDispatch** value) override;
    HRESULT get_List(VARIANT Prefix, VARIANT Suffix, BSTR* value) override;
    HRESULT Load(VARIANT PropNames, VARIANT Options) override;

    // The stream record: version 4, three zero bytes, the count, then per
    // element ID, ItemType, text length, PropType, Flags and the text.
    // Counts and lengths are bounded by what the stream holds.
    CLSID GetClassId() const { return CLSID_PropertyIDs; }
    HRESULT LoadStream(IStream* stream);
    HRESULT SaveStream(IStream* stream, DWORD flags);

    // The settings' words rebuilt from the list: 2 while loading, 1
    // without settings, else 0.
    int WriteThrough();

    CObjCollection<IPropertyID> Elements;
    BOOL Loading = FALSE;
    CGatewaySettings* Settings = NULL;    // not counted; the settings own the list

private:
    // A new element owned by this list, added.
    HRESULT NewElement(CPropertyID** out);
    void Compact();
};
