// Growable arrays of element pointers. An added element takes the first
// empty slot, so the index of an element never moves; the array grows by
// eight slots at a time. CppObjListSimple does not own its elements,
// CppObjList deletes them when it is emptied or destroyed.
#pragma once

#include "com/com.h"
#include "support/wstring.h"

template <class T> class CppObjListSimple {
public:
    CppObjListSimple() : m_capacity(0), m_used(0), m_slots(NULL) {}
    CppObjListSimple(const CppObjListSimple&) = delete;
    CppObjListSimple& operator=(const CppObjListSimple&) = delete;
    virtual ~CppObjListSimple() { RemoveAll(); }

    HRESULT Add(T* element, int* index = NULL)
    {
        if (element == NULL)
            return E_POINTER;
        for (int i = 0; i < m_capacity; i++) {
            if (m_slots[i] == NULL) {
                m_slots[i] = element;
                m_used++;
                if (index != NULL)
                    *index = i;
                return S_OK;
            }
        }
        T** Grown = (T**)realloc(m_slots, ((SIZE_T)m_capacity + Step) * sizeof(T*));
        if (Grown == NULL)
            return E_OUTOFMEMORY;
        memset(Grown + m_capacity, 0, Step * sizeof(T*));
        m_slots = Grown;
        int Slot = m_capacity;
        m_slots[Slot] = element;
        m_capacity += Step;
        m_used++;
        if (index != NULL)
            *index = Slot;
        return S_OK;
    }

    // S_FALSE with NULL for an empty slot.
    HRESULT GetAt(int index, T** out) const
    {
        if (m_slots == NULL)
            return E_POINTER;
        if (index < 0 || index >= m_capacity)
            return E_INVALIDARG;
        *out = m_slots[index];
        return *out != NULL ? S_OK : S_FALSE;
    }

    int GetCount() const { return m_used; }
    int GetCapacity() const { return m_capacity; }

    // Closes the gaps that removed elements left: the elements move to the
    // front in their order, the array keeps its size.
    void Compact()
    {
        int To = 0;
        for (int From = 0; From < m_capacity; From++) {
            if (m_slots[From] == NULL)
                continue;
            m_slots[To] = m_slots[From];
            if (To++ != From)
                m_slots[From] = NULL;
        }
    }

    // Empties the list without deleting the elements; 1 when there was no array.
    int RemoveAll()
    {
        if (m_slots == NULL)
            return 1;
        for (int i = 0; i < m_capacity; i++) {
            if (m_slots[i] != NULL) {
                m_slots[i] = NULL;
                m_used--;
            }
        }
        free(m_slots);
        m_slots = NULL;
        m_capacity = 0;
        return 0;
    }

protected:
    static constexpr int Step = 8;
    int m_capacity;
    int m_used;
    T** m_slots;
};

template <class T> class CppObjList : public CppObjListSimple<T> {
    using Base = CppObjListSimple<T>;

public:
    CppObjList() = default;
    ~CppObjList() override { DeleteAll(); }

    // Takes over this list's array; the target's own array is not freed, so
    // it must be empty.
    virtual void MoveTo(CppObjList& target)
    {
        target.m_capacity = this->m_capacity;
        target.m_used = this->m_used;
        target.m_slots = this->m_slots;
        this->m_capacity = 0;
        this->m_used = 0;
        this->m_slots = NULL;
    }

    // Deletes every element, last slot first; 1 when there was no array.
    int DeleteAll()
    {
        if (this->m_slots == NULL)
            return 1;
        for (int i = this->m_capacity - 1; i >= 0; i--) {
            if (this->m_slots[i] != NULL) {
                delete this->m_slots[i];
                this->m_slots[i] = NULL;
                this->m_used--;
            }
        }
        free(this->m_slots);
        this->m_slots = NULL;
        this->m_capacity = 0;
        return 0;
    }

    // Deletes the element of a slot and empties it; S_FALSE for an empty slot.
    HRESULT RemoveAt(int index)
    {
        T* Element;
        HRESULT Hr = Base::GetAt(index, &Element);
        if (Hr != S_OK)
            return Hr;
        delete Element;
        this->m_slots[index] = NULL;
        this->m_used--;
        return S_OK;
    }
};

class TStringList : public CppObjList<WString> {
public:
    // The pattern of every cached listing of one collection in a cache
    // folder: folder "\" host "[" type "-" number "~*.lvxdir" (number -1:
    // "*.lvxdir", every listing); FALSE when it cannot be stored.
    BOOL InitDirCachePattern(const WCHAR* folder, const WCHAR* host, int type, int number);
    // Adds the full path of each entry matching the pattern (but names
    // ending in "." and paths of 260 characters or more); the first, NULL
    // when none was added.
    WString* FindFiles();

    // A copy of text added to the list; NULL when that failed.
    WString* AddNew(const WCHAR* text)
    {
        WString* String = new WString(text);
        if (FAILED(Add(String))) {
            delete String;
            return NULL;
        }
        return String;
    }

private:
    WString m_pattern;
    int m_folderLength = 0;
};
