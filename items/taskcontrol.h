// The task-control settings an item hands out: which classes of objects a
// children listing of the item's tasks retrieves, and named options that
// scripting callers reach through the dispatch interface. Made by the item
// on first request; no class factory makes them.
#pragma once

#include "itemcat.h"

#include "support/dispatchroot.h"

#include <string>
#include <vector>

// The dispatch ids of the named options: "DontKeepClientPropsInXMLDOM",
// the second flag and the text kept in memory (properties), and
// "ClearSchemaEnumeratorCache" (a method).
constexpr DISPID TcsDispidDontKeepClientProps = 0x20001;
constexpr DISPID TcsDispidSecondOption = 0x20002;
constexpr DISPID TcsDispidTextOption = 0x20003;
constexpr DISPID TcsDispidClearSchemaCache = 0x10003;

class CTaskControlSettings
    : public MyIDispatchImpl<ITaskControlSettings, IID_ITaskControlSettings, LIBID_LVITEMCATLib> {
public:
    CTaskControlSettings() = default;
    ~CTaskControlSettings() override
    {
        SysFreeString(m_retrievableItemTypes);
        SysFreeString(m_textOption);
    }

    HRESULT get_RetrievableItemTypes(BSTR* pVal) override;
    // NULL clears the list.
    HRESULT put_RetrievableItemTypes(BSTR newVal) override;
    HRESULT get_RetrievalMode(TCS_RETRIEVALMODE* pVal) override;
    // Stored as given.
    HRESULT put_RetrievalMode(TCS_RETRIEVALMODE newVal) override;

    // The option names first, then the type information.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    // The options first; what they answer E_NOTIMPL goes to the type information.
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // The dispatch id of an option name (without regard to case), for one
    // name only; E_NOTIMPL for others.
    static HRESULT FindOptionName(const WCHAR* name, UINT count, DISPID* id);
    // The options' properties and method; E_NOTIMPL for other ids.
    HRESULT InvokeOption(DISPID id, WORD kind, DISPPARAMS* arguments, VARIANT* result);

    // The settings' part of an item persist record: u32 retrieval mode,
    // u32 "DontKeepClientPropsInXMLDOM", u32 the second option, then the
    // type list in the ANSI code page with its NUL. The narrow text is
    // kept until the list changes.
    std::vector<BYTE> SaveToBlock();
    // A part of length bytes from the stream; one of 12 bytes or fewer is
    // skipped. E_FAIL for a short read, E_OUTOFMEMORY.
    HRESULT LoadFromStream(IStream* stream, ULONG length);

    TCS_RETRIEVALMODE m_retrievalMode = TCS_RETRIEVALMODE_NONE;
    BSTR m_retrievableItemTypes = NULL;
    // Options that travel with the settings: rendered XML views leave the
    // client-side properties out, and a second flag carried as it came.
    DWORD m_dontKeepClientPropsInXmlDom = 0;
    DWORD m_secondOption = 0;
    // A text option kept in memory only.
    BSTR m_textOption = NULL;

private:
    std::string m_narrowTypes;
    bool m_narrowKept = false;
};

class CItemObj;
// The item's own task-control settings (the item keeps the reference);
// NULL when it has none.
CTaskControlSettings* LvTaskSettingsOf(CItemObj* item);
