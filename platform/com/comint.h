// What the COM stand-in's files share: class keys as COM reads them.
#pragma once

#include "com.h"

#include <atomic>
#include <string>

// Opens HKEY_CURRENT_USER\Software\Classes\<SubKey> for reading, else
// HKEY_CLASSES_ROOT\<SubKey>: a per-user registration comes first.
LSTATUS Com_OpenClassKey(const std::u16string& SubKey, HKEY* Key);
// A REG_SZ or REG_EXPAND_SZ value (expanded) of an open key.
bool Com_QueryString(HKEY Key, LPCWSTR Name, std::u16string& Text);
// A value of the class key found by Com_OpenClassKey.
bool Com_QueryClassString(const std::u16string& SubKey, LPCWSTR Name, std::u16string& Text);
// "{...}" of a GUID.
std::u16string Com_GuidText(const GUID& Guid);

// The reference count and QueryInterface of the stand-in's own objects:
// Derived implements I, answers IUnknown and each of Iids with it, starts
// with one reference and is deleted with its last.
template <class Derived, class I, const IID&... Iids>
class Com_Object : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        if (riid != IID_IUnknown && ((riid != Iids) && ...)) {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG Left = --m_refs;
        if (Left == 0)
            delete static_cast<Derived*>(this);
        return Left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};
