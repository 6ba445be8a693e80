// The task-control settings an item hands out: which classes of objects a
// children listing of the item's tasks retrieves. Made by the item on first
// request; no class factory makes them.
#pragma once

#include "itemcat.h"

#include "support/dispatchroot.h"

#include <vector>

class CTaskControlSettings
    : public MyIDispatchImpl<ITaskControlSettings, IID_ITaskControlSettings, LIBID_LVITEMCATLib> {
public:
    CTaskControlSettings() = default;
    ~CTaskControlSettings() override { SysFreeString(m_retrievableItemTypes); }

    HRESULT get_RetrievableItemTypes(BSTR* pVal) override;
    // NULL clears the list.
    HRESULT put_RetrievableItemTypes(BSTR newVal) override;
    HRESULT get_RetrievalMode(TCS_RETRIEVALMODE* pVal) override;
    // Stored as given.
    HRESULT put_RetrievalMode(TCS_RETRIEVALMODE newVal) override;

    // The settings' part of an item persist record: u32 retrieval mode,
    // u32 "DontKeepClientPropsInXMLDOM", u32 the second option, then the
    // type list as narrow text with its NUL.
    std::vector<BYTE> SaveToBlock() const;
    // A part of length bytes from the stream; one of 12 bytes or fewer is
    // skipped. E_FAIL for a short read, E_OUTOFMEMORY.
    HRESULT LoadFromStream(IStream* stream, ULONG length);

    TCS_RETRIEVALMODE m_retrievalMode = TCS_RETRIEVALMODE_NONE;
    BSTR m_retrievableItemTypes = NULL;
    // Options that travel with the settings: rendered XML views leave the
    // client-side properties out, and a second flag carried as it came.
    DWORD m_dontKeepClientPropsInXmlDom = 0;
    DWORD m_secondOption = 0;
};
