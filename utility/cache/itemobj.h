// The item library's item objects (IItemObj) and enumerators (IEnumObj)
// as the hierarchy cache calls them, created in-process by class id: the
// interfaces are the library's own, generated from its type library, so
// that their slots cannot differ. Calls with a result word report refusal
// in it (0 on success).
#pragma once

#include "com/com.h"

#include "itemcat.h"

// EnumObjects: the item's parents.
constexpr LONG ItemObjParents = 1;

// A reference of an interface, released with its holder.
template <class T> class ItemRef {
public:
    ItemRef() = default;
    ~ItemRef() { Reset(); }
    ItemRef(const ItemRef&) = delete;
    ItemRef& operator=(const ItemRef&) = delete;
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void Reset()
    {
        if (m_p != NULL)
            m_p->Release();
        m_p = NULL;
    }
    // Takes the interface iid of any object.
    HRESULT From(IUnknown* object, REFIID iid)
    {
        Reset();
        return object == NULL ? E_POINTER : object->QueryInterface(iid, (void**)&m_p);
    }

private:
    T* m_p = NULL;
};
