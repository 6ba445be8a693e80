// What the hierarchy cache calls of the item library's item objects (the
// library's own interface) and enumerators, created in-process by class
// id: of the enumerator only these members. Calls with a result word
// report refusal in it (0 on success).
#pragma once

#include "com/com.h"

#include "itemcat.h"

// The item library's class that gives item objects (IItemObj) and
// enumerators (IEnumObj).
extern const CLSID CLSID_EnumObj;
extern const IID IID_IEnumObj;

// EnumObjects: the item's parents.
constexpr LONG ItemObjParents = 1;

struct IEnumObj : IDispatch {
    virtual HRESULT get_Length(LONG* length) = 0;
    virtual HRESULT reset(LONG* result) = 0;
    // The current item with a reference; the result word becomes nonzero at the end.
    virtual HRESULT Next(LONG* result, IDispatch** item) = 0;
    // Appends a blank item and returns it with a reference.
    virtual HRESULT newItem(IDispatch** item) = 0;
    virtual HRESULT RemoveItem(IDispatch* item, LONG* result) = 0;
    // The number of items of the list that belong to the given item.
    virtual HRESULT GetLengthOf(IDispatch* item, LONG flags, LONG* count) = 0;
    virtual HRESULT Attach(IDispatch* item, LONG* result) = 0;
};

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
