// The task-control settings an item hands out: which classes of objects a
// children listing of the item's tasks retrieves. Made by the item on first
// request; no class factory makes them.
#pragma once

#include "itemcat.h"

#include "support/dispatchroot.h"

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

    TCS_RETRIEVALMODE m_retrievalMode = TCS_RETRIEVALMODE_NONE;
    BSTR m_retrievableItemTypes = NULL;
};
