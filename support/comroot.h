// The library's own small COM framework for hand-written objects: a root
// with a reference count under a lock and an aggregated free-threaded
// marshaler, and IUnknown for one interface on top of it. Every object of
// the framework counts itself in the module's object counter, which the
// module's DllCanUnloadNow consults.
#pragma once

#include "com/com.h"

// Objects of the framework alive in this module.
extern LONG ModuleObjectCount;

class MyCOMRoot {
public:
    MyCOMRoot();
    virtual ~MyCOMRoot();
    MyCOMRoot(const MyCOMRoot&) = delete;
    MyCOMRoot& operator=(const MyCOMRoot&) = delete;

    // Waits for the lock (which its owning thread may take again) and
    // returns the new lock depth.
    virtual LONG Lock();
    // Releases one level; 0 when the object was not locked.
    virtual LONG Unlock();

protected:
    LONG m_refCount;
    LONG m_lockDepth;
    // A critical section, not a mutex object: every listed item is an
    // object of the framework and takes the lock for each reference count,
    // which through a handle's look-up was a third of the client's time in
    // an upload that checks each file against a cached listing.
    CRITICAL_SECTION m_section;
    IUnknown* m_marshaler;    // the free-threaded marshaler's inner IUnknown, owned
};

// IUnknown of the interface I, thread-safe, answering IMarshal through the
// free-threaded marshaler so that the object's pointers may be used from
// every thread as they are.
template <typename I> class MyIUnknownImpl : public MyCOMRoot, public I {
public:
    MyIUnknownImpl()
    {
        InterlockedIncrement(&ModuleObjectCount);
        m_refCount = 1;
        CoCreateFreeThreadedMarshaler(static_cast<I*>(this), &m_marshaler);
    }
    ~MyIUnknownImpl() override { InterlockedDecrement(&ModuleObjectCount); }

    // The interface part for an id this object answers; IUnknown here.
    virtual BOOL FindInterface(REFIID riid, void** out)
    {
        if (riid != IID_IUnknown)
            return FALSE;
        *out = static_cast<I*>(this);
        return TRUE;
    }
    // The answer for an id that FindInterface does not take (out is cleared).
    virtual HRESULT FindExtraInterface(REFIID riid, void** out) { return E_NOINTERFACE; }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == NULL)
            return E_POINTER;
        Lock();
        if (m_refCount == 0) {
            Unlock();
            *ppvObject = NULL;
            return E_NOINTERFACE;
        }
        if (riid == IID_IMarshal && m_marshaler != NULL) {
            HRESULT Hr = m_marshaler->QueryInterface(riid, ppvObject);
            Unlock();
            return SUCCEEDED(Hr) ? S_OK : Hr;
        }
        if (FindInterface(riid, ppvObject)) {
            m_refCount++;
            Unlock();
            return S_OK;
        }
        Unlock();
        *ppvObject = NULL;
        return FindExtraInterface(riid, ppvObject);
    }
    ULONG AddRef() override
    {
        Lock();
        ULONG Count = (ULONG)++m_refCount;
        Unlock();
        return Count;
    }
    ULONG Release() override
    {
        Lock();
        ULONG Count = (ULONG)--m_refCount;
        Unlock();
        if (Count == 0)
            delete this;
        return Count;
    }
};

// The same, also answering the interface's own id.
template <typename I, const IID& Iid> class MyIUnknownImpl2 : public MyIUnknownImpl<I> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == Iid) {
            *out = static_cast<I*>(this);
            return TRUE;
        }
        return MyIUnknownImpl<I>::FindInterface(riid, out);
    }
};

// The same for an interface and its base, both answered with the one pointer.
template <typename I, const IID& Iid, typename B, const IID& BaseIid>
class MyIUnknownImpl3 : public MyIUnknownImpl2<I, Iid> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == BaseIid) {
            *out = static_cast<B*>(static_cast<I*>(this));
            return TRUE;
        }
        return MyIUnknownImpl2<I, Iid>::FindInterface(riid, out);
    }
};
