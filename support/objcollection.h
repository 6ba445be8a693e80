// Collections of object pointers in a slot array that grows by eight
// zeroed slots: a new element takes the first empty slot, removing one
// empties its slot, and Compact closes the gaps keeping the order.
// CObjCollection holds one COM reference per element; CObjCollectionNoRef
// holds plain pointers whose objects live elsewhere. Both keep a cursor:
// the current element and its 1-based position (0: none), which Reset and
// Next walk.
#pragma once

#include "support/comerror.h"
#include "support/objlist.h"

template <class T, bool Counted> class CObjCollectionBase : public CppObjListSimple<T> {
    using Base = CppObjListSimple<T>;

public:
    CObjCollectionBase() : m_current(NULL), m_position(0) {}
    ~CObjCollectionBase() override { DeleteAll(); }

    // E_POINTER for no element, E_OUTOFMEMORY when the array cannot grow
    // (nothing is then taken); *index gets the slot.
    HRESULT Add(T* element, int* index = NULL)
    {
        HRESULT Hr = Base::Add(element, index);
        if constexpr (Counted) {
            if (Hr == S_OK)
                element->AddRef();
        }
        return Hr;
    }

    // The element of a slot (with a reference added when counted): S_OK,
    // S_FALSE and NULL for an empty slot, E_INVALIDARG outside the slots,
    // E_POINTER when there are none.
    HRESULT GetAt(int index, T** out) const
    {
        LV_RETURN_IF_FAILED(Lv_OutParam(out));
        HRESULT Hr = Base::GetAt(index, out);
        if constexpr (Counted) {
            if (Hr == S_OK)
                (*out)->AddRef();
        }
        return Hr;
    }

    // Releases (when counted) and forgets the element of a slot, with the
    // results of GetAt.
    HRESULT RemoveAt(int index)
    {
        if (m_slots == NULL)
            return E_POINTER;
        if (index < 0 || index >= m_capacity)
            return E_INVALIDARG;
        T* Element = m_slots[index];
        if (Element == NULL)
            return S_FALSE;
        m_slots[index] = NULL;
        m_used--;
        if (m_current == Element)
            ForgetCursor();
        Drop(Element);
        return S_OK;
    }

    // The slot of that very object, -1 when it is not held.
    int IndexOf(const T* element) const
    {
        for (int i = 0; element != NULL && i < m_capacity; i++)
            if (m_slots[i] == element)
                return i;
        return -1;
    }

    // Removes that very object: RemoveAt's results, E_INVALIDARG when it is not held.
    HRESULT Remove(const T* element)
    {
        if (m_slots == NULL)
            return E_POINTER;
        int Index = IndexOf(element);
        return Index < 0 ? E_INVALIDARG : RemoveAt(Index);
    }

    // Releases (when counted) every element, frees the slots; capacity and
    // count 0, no cursor.
    void DeleteAll()
    {
        T** Slots = m_slots;
        int Capacity = m_capacity;
        m_slots = NULL;
        m_capacity = 0;
        m_used = 0;
        ForgetCursor();
        // The array is detached first: a released element may reach back
        // into this collection.
        for (int i = 0; i < Capacity; i++)
            if (Slots[i] != NULL)
                Drop(Slots[i]);
        free(Slots);
    }

    using Base::GetCapacity;
    using Base::GetCount;
    // Emptying without a release would lose the references: DeleteAll.
    int RemoveAll() = delete;

    // Moves the elements to the front slots, keeping their order; the
    // cursor's position follows its element.
    void Compact()
    {
        int To = 0;
        for (int From = 0; From < m_capacity; From++) {
            if (m_slots[From] == NULL)
                continue;
            if (m_slots[From] == m_current)
                m_position = To + 1;
            m_slots[To++] = m_slots[From];
        }
        for (int i = To; i < m_capacity; i++)
            m_slots[i] = NULL;
    }

    // Compacts and makes the first element current: S_OK, or S_FALSE for an
    // empty collection (no cursor).
    HRESULT Reset()
    {
        ForgetCursor();
        if (m_used == 0)
            return S_FALSE;
        Compact();
        m_current = m_slots[0];
        m_position = 1;
        return S_OK;
    }

    // The current element (a reference added when counted), and the cursor
    // moves to the next element; S_FALSE and NULL when there is none.
    HRESULT Next(T** out)
    {
        if (out == NULL)
            return E_POINTER;
        *out = m_current;
        if (m_current == NULL)
            return S_FALSE;
        if constexpr (Counted)
            m_current->AddRef();
        int Slot = m_position;
        while (Slot < m_capacity && m_slots[Slot] == NULL)
            Slot++;
        if (Slot < m_capacity) {
            m_current = m_slots[Slot];
            m_position = Slot + 1;
        } else {
            ForgetCursor();
        }
        return S_OK;
    }

    T* GetCurrent() const { return m_current; }
    // 1 + the slot of the current element, 0 without one.
    int GetPosition() const { return m_position; }

protected:
    using Base::m_capacity;
    using Base::m_slots;
    using Base::m_used;

    static void Drop(T* element)
    {
        if constexpr (Counted)
            element->Release();
    }
    void ForgetCursor()
    {
        m_current = NULL;
        m_position = 0;
    }

    T* m_current;
    int m_position;
};

template <class T> class CObjCollection : public CObjCollectionBase<T, true> {};

template <class T> class CObjCollectionNoRef : public CObjCollectionBase<T, false> {};
