// The persistence tear-off of the gateway's persistable classes: a small
// object made on each query for IPersistStream or IPersist, holding a
// reference on its owner and a module lock, whose Load and Save are the
// owner's stream format.
#pragma once

#include "support/classfactory.h"

#include <string>

#include <new>

// Owner: a COM object with GetClassId(), LoadStream(IStream*) and
// SaveStream(IStream*, flags); the flags are Save's second argument, whose
// high bits some records read as options.
template <typename Owner> class CPersistStream : public IPersistStream {
public:
    explicit CPersistStream(Owner* owner, IUnknown* ownerUnknown) : m_owner(owner), m_unknown(ownerUnknown), m_count(1)
    {
        m_unknown->AddRef();
        InterlockedIncrement(&ModuleLockCount);
    }
    virtual ~CPersistStream()
    {
        m_unknown->Release();
        InterlockedDecrement(&ModuleLockCount);
    }
    CPersistStream(const CPersistStream&) = delete;
    CPersistStream& operator=(const CPersistStream&) = delete;

    // The tear-off for riid when it is IPersistStream or IPersist.
    static HRESULT Make(Owner* owner, IUnknown* ownerUnknown, REFIID riid, void** out)
    {
        *out = NULL;
        if (riid != IID_IPersistStream && riid != IID_IPersist)
            return E_NOINTERFACE;
        auto* TearOff = new (std::nothrow) CPersistStream(owner, ownerUnknown);
        if (TearOff == NULL)
            return E_OUTOFMEMORY;
        *out = static_cast<IPersistStream*>(TearOff);
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == NULL)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream) {
            *ppvObject = static_cast<IPersistStream*>(this);
            m_count++;
            return S_OK;
        }
        *ppvObject = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        ULONG Count = --m_count;
        if (Count == 0)
            delete this;
        return Count;
    }
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = m_owner->GetClassId();
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override { return pStm != NULL ? m_owner->LoadStream(pStm) : E_POINTER; }
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override { return pStm != NULL ? m_owner->SaveStream(pStm, (DWORD)fClearDirty) : E_POINTER; }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override { return E_NOTIMPL; }

private:
    Owner* m_owner;
    IUnknown* m_unknown;    // counted
    ULONG m_count;          // plain: a tear-off belongs to its caller's thread
};

// Exactly bytes into buffer: the read's error, or E_FAIL when fewer came.
HRESULT Stream_ReadExact(IStream* stream, void* buffer, ULONG bytes);

class WString;
// The fixed head of a record: the read's error, E_FAIL when fewer bytes
// came, E_INVALIDARG when its first byte is not the version.
HRESULT Stream_ReadRecord(IStream* stream, void* record, ULONG bytes, BYTE version);
// chars UTF-16 characters without terminator into text.
HRESULT Stream_ReadWide(IStream* stream, DWORD chars, WString& text);
