// The process lock, the user's block lock and the view that every
// operation of a store holds while it works on the block.
#pragma once

#include "servermap/mapstore.h"

#include <ctime>
#include <optional>

inline DWORD StoreU32(const BYTE* view, DWORD offset)
{
    DWORD Value;
    memcpy(&Value, view + offset, 4);
    return Value;
}

inline void StorePutU32(BYTE* view, DWORD offset, DWORD value) { memcpy(view + offset, &value, 4); }

// The change time of the block: now.
void StampChange(BYTE* view);

// The process lock, the user's block lock and the view, for one operation.
class StoreAccess {
public:
    explicit StoreAccess(LvServerMapBaseStore& store) : m_store(store)
    {
        store.m_lock.Enter();
        if (store.m_mutex != NULL) {
            DWORD Wait = WaitForSingleObject(store.m_mutex, StoreLockWait);
            m_held = Wait == WAIT_OBJECT_0 || Wait == WAIT_ABANDONED_0;
        }
    }
    ~StoreAccess()
    {
        m_view.reset();
        if (m_held)
            ReleaseMutex(m_store.m_mutex);
        m_store.m_lock.Leave();
    }
    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;

    BOOL Open() const { return m_store.m_mapping != NULL; }
    // E_UNEXPECTED when the block is not open, E_FAIL without a view.
    HRESULT Begin()
    {
        if (!Open())
            return E_UNEXPECTED;
        return View() != nullptr ? S_OK : E_FAIL;
    }
    // Whether a writer's token passes the block's protection.
    bool Passes(DWORD token)
    {
        DWORD Protection = StoreU32(View(), StoreProtection);
        return Protection == 0 || Protection == token;
    }
    // NULL when the block lock could not be had or the view not mapped.
    BYTE* View()
    {
        if (!m_held || m_store.m_mapping == NULL)
            return nullptr;
        if (!m_view)
            m_view.emplace(m_store.m_mapping);
        return m_view->View;
    }
    // The entry list over the data area; E_UNEXPECTED for a chain that does not hold.
    HRESULT List(PersistIpcServerMaps& list)
    {
        BYTE* Block = View();
        DWORD Capacity = StoreU32(Block, StoreCapacity);
        if (Capacity > m_store.m_blockSize - StoreData)
            return E_UNEXPECTED;
        return list.Create(Block + StoreData, Capacity);
    }

private:
    LvServerMapBaseStore& m_store;
    bool m_held = false;
    std::optional<MemoryMappedFileAccessor> m_view;
};

// Runs an operation on the entry of a handle under the store's locks:
// E_INVALIDARG for handle 0 or one no entry has.
template <typename F> HRESULT Store_WithEntry(LvServerMapBaseStore& store, DWORD handle, F operation)
{
    StoreAccess Access(store);
    if (!Access.Open())
        return E_UNEXPECTED;
    if (handle == 0)
        return E_INVALIDARG;
    HRESULT Hr = Access.Begin();
    PersistIpcServerMaps List;
    if (SUCCEEDED(Hr))
        Hr = Access.List(List);
    if (FAILED(Hr))
        return Hr;
    PersistIpcServerMap* Record = List.FindByHandle(handle);
    return Record != nullptr ? operation(Access.View(), List, *Record) : E_INVALIDARG;
}
