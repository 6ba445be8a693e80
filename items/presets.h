// The user's property presets on a server (coclass EnumPresets): named
// sets of classification data kept in the server map's custom property
// "presets" of the collection "UserInfo". Its text holds the presets as
// the content of a "classificationdatalist" element; its number holds the
// default preset's number in bits 0 to 7 and the use-personal-preset
// switch in bit 31, the other bits kept. Both classes are safe for scripting.
#pragma once

#include "itemcat.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

#include <string>

class CPreset : public MyIDispatchWithObjectSafetyImpl<IPreset, IID_IPreset, LIBID_LVITEMCATLib> {
public:
    HRESULT get_DisplayName(BSTR* pVal) override;
    HRESULT get_RecordType(LONG* pVal) override;
    HRESULT get_LVOwnerHandle(BSTR* pVal) override;
    HRESULT get_Name(BSTR* pVal) override;

    std::u16string m_name;
    std::u16string m_ownerHandle;
    std::u16string m_ownerDisplayName;
    DWORD m_recordType = 0;
    DWORD m_number = 0;    // from 1
};

class CEnumPresets : public MyIDispatchWithObjectSafetyImpl<IEnumPresets, IID_IEnumPresets, LIBID_LVITEMCATLib> {
public:
    explicit CEnumPresets(LONG flags = 0) : m_flags(flags) {}
    ~CEnumPresets() override;

    HRESULT get_Length(LONG* pVal) override;
    HRESULT get_nextItem(IPreset** ppPreset) override;
    HRESULT get_NextPos(LONG* pVal) override;
    HRESULT Next(LONG* pRes, IPreset** ppPreset) override;
    HRESULT reset(LONG* pRes) override;
    HRESULT AddItemObject(IDispatch* pItemObj) override;
    HRESULT get_UsePersonalPreset(VARIANT_BOOL* pVal) override;
    HRESULT put_UsePersonalPreset(VARIANT_BOOL newVal) override;
    HRESULT get_DefaultPreset(IPreset** pVal) override;
    HRESULT put_DefaultPreset(IDispatch* newVal) override;

    // The flags the list was made with.
    LONG m_flags;

private:
    HRESULT ReloadIfNeeded();
    // The "presets" property of the server's "UserInfo" collection: the
    // collection and the property (both the caller's to release).
    HRESULT OpenPresets(IDispatch** collection, IDispatch** property);
    // Rewrites the number through change and saves the collection.
    template <class Change> HRESULT StoreNumber(Change change);

    LONG m_instanceId = 0;
    IDispatch* m_server = NULL;    // referenced
    CObjCollection<IPreset> m_presets;
    bool m_reloadNeeded = false;
    VARIANT_BOOL m_usePersonalPreset = VARIANT_FALSE;
    CPreset* m_defaultPreset = NULL;    // referenced
};
