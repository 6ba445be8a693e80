// A holder of one counted reference to a COM object. The reference goes
// with the holder, so an error path frees what it took without a release
// ladder. A raw pointer given to the constructor or to Assign is the
// caller's and gets a reference of its own; Attach takes over a reference
// the caller already owns (a creation's or a getter's), Put hands the slot
// to an out-parameter, and Detach gives the reference to the caller.
#pragma once

#include "com/com.h"

#include <cstddef>
#include <new>
#include <utility>

template <typename T> class LvComPtr {
public:
    LvComPtr() noexcept : m_p(NULL) {}
    LvComPtr(std::nullptr_t) noexcept : m_p(NULL) {}
    explicit LvComPtr(T* p) noexcept : m_p(p)
    {
        if (m_p != NULL)
            m_p->AddRef();
    }
    LvComPtr(const LvComPtr& other) noexcept : LvComPtr(other.m_p) {}
    LvComPtr(LvComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = NULL; }
    ~LvComPtr() { Reset(); }

    LvComPtr& operator=(const LvComPtr& other) noexcept
    {
        Assign(other.m_p);
        return *this;
    }
    LvComPtr& operator=(LvComPtr&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    LvComPtr& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    // Holds p with a reference of its own; p may be what is held already.
    void Assign(T* p) noexcept
    {
        if (p != NULL)
            p->AddRef();
        Attach(p);
    }
    // Takes over the caller's reference to p, releasing what was held.
    void Attach(T* p) noexcept
    {
        T* Old = m_p;
        m_p = p;
        if (Old != NULL)
            Old->Release();
    }
    T* Detach() noexcept
    {
        T* p = m_p;
        m_p = NULL;
        return p;
    }
    void Reset() noexcept { Attach(NULL); }

    // The empty slot for an out-parameter that fills it with a reference.
    T** Put() noexcept
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != NULL; }

    // A new reference into the caller's out-parameter (NULL when nothing is
    // held): E_POINTER without one.
    HRESULT CopyTo(T** out) const noexcept
    {
        if (out == NULL)
            return E_POINTER;
        *out = m_p;
        if (m_p != NULL)
            m_p->AddRef();
        return S_OK;
    }
    // QueryInterface of the held object: E_POINTER when nothing is held
    // (out is emptied then), else what the object answers. out may be this
    // holder itself.
    template <typename U> HRESULT As(REFIID iid, LvComPtr<U>* out) const noexcept
    {
        if (out == NULL)
            return E_POINTER;
        if (m_p == NULL) {
            out->Reset();
            return E_POINTER;
        }
        U* Found = NULL;
        HRESULT hr = m_p->QueryInterface(iid, reinterpret_cast<void**>(&Found));
        out->Attach(SUCCEEDED(hr) ? Found : NULL);
        return hr;
    }
    // The same into a caller's out-parameter, as a QueryInterface forwards.
    HRESULT QueryTo(REFIID iid, void** out) const noexcept
    {
        if (out == NULL)
            return E_POINTER;
        *out = NULL;
        return m_p != NULL ? m_p->QueryInterface(iid, out) : E_POINTER;
    }

private:
    T* m_p;
};

// A new object's first reference in a holder: empty when there is no memory.
template <typename T, typename... Args> LvComPtr<T> LvComPtr_Make(Args&&... args)
{
    LvComPtr<T> Made;
    Made.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
    return Made;
}

template <typename T> bool operator==(const LvComPtr<T>& a, const T* b) { return a.Get() == b; }
template <typename T> bool operator!=(const LvComPtr<T>& a, const T* b) { return a.Get() != b; }
