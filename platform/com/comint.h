// What the COM stand-in's files share: class keys as COM reads them.
#pragma once

#include "com.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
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

// What a platform module's DllRegisterServer writes under HKEY_CLASSES_ROOT:
// CLSID\{clsid} with its description and InProcServer32 naming the module
// (threading model Both); E_ACCESSDENIED when the keys cannot be written.
HRESULT Com_RegisterServer(HINSTANCE Module, REFCLSID Clsid, const std::u16string& Description);
// Removes CLSID\{clsid} with everything below it.
HRESULT Com_UnregisterServer(REFCLSID Clsid);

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

// Hands a new object (made with its one reference) to the caller as riid:
// the reference of the making goes, the caller's stays when it answers.
template <class Object>
HRESULT Com_HandOver(Object* Made, REFIID riid, void** ppv)
{
    HRESULT Hr = Made->QueryInterface(riid, ppv);
    Made->Release();
    return Hr;
}

// The dispatch face of a stand-in's object that is called early bound
// only: no type information and no member by name.
template <class Face> class Com_NoMembers : public Face {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo == NULL)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo != NULL)
            *ppTInfo = NULL;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override
    {
        for (UINT I = 0; rgDispId != NULL && I < cNames; I++)
            rgDispId[I] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// The class object of a platform module's class: it makes objects through
// Create, without aggregation, and counts itself and the server's locks in
// Live, which the module's DllCanUnloadNow reads with its objects.
template <HRESULT (*Create)(REFIID, void**), std::atomic<LONG>& Live>
class Com_ClassFactory final : public Com_Object<Com_ClassFactory<Create, Live>, IClassFactory, IID_IClassFactory> {
public:
    Com_ClassFactory() { Live++; }
    ~Com_ClassFactory() { Live--; }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (pUnkOuter != NULL)
            return CLASS_E_NOAGGREGATION;
        return Create(riid, ppv);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            Live++;
        else
            Live--;
        return S_OK;
    }
};

// DllGetClassObject of a module whose one class is Clsid.
template <HRESULT (*Create)(REFIID, void**), std::atomic<LONG>& Live>
HRESULT Com_GetClassObject(REFCLSID Wanted, REFCLSID Clsid, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (Wanted != Clsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* Factory = new (std::nothrow) Com_ClassFactory<Create, Live>;
    if (Factory == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Factory->QueryInterface(riid, ppv);
    Factory->Release();
    return Hr;
}

// The block and its logical size, shared by a stream and its clones (or by
// a byte array). The operations are called under Lock.
struct Com_GlobalBlock {
    std::mutex Lock;
    HGLOBAL Block = NULL;
    ULONGLONG Size = 0;
    bool DeleteOnRelease = false;
    ~Com_GlobalBlock()
    {
        if (DeleteOnRelease && Block != NULL)
            GlobalFree(Block);
    }
    // New bytes read as zeros.
    HRESULT SetSize(ULONGLONG NewSize);
    // The bytes read, none past the end.
    ULONG ReadAt(ULONGLONG Offset, void* Buffer, ULONG Length);
    // Grows the block as needed.
    HRESULT WriteAt(ULONGLONG Offset, const void* Buffer, ULONG Length);
};
// The block of a new stream or byte array: a new empty one when Block is
// NULL, else the given block at its whole size.
HRESULT Com_NewGlobalBlock(HGLOBAL Block, BOOL DeleteOnRelease, std::shared_ptr<Com_GlobalBlock>& Shared);

// A stream's new position for Seek: STG_E_INVALIDFUNCTION for an unknown
// origin or a position before the start.
HRESULT Com_SeekTarget(LARGE_INTEGER Move, DWORD Origin, ULONGLONG Position, ULONGLONG Size, ULONGLONG& Target);
// IStream::CopyTo through Source's Read and Target's Write.
HRESULT Com_StreamCopyTo(IStream* Source, IStream* Target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                         ULARGE_INTEGER* pcbWritten);
