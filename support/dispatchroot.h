// IDispatch on the library's COM framework. A dual interface's IDispatch
// members go to the type information of the interface, loaded from its
// type library on first use: the registered version 1.0, else the library
// the module itself carries. Event sinks answer their dispinterface with a
// plain Invoke that derived classes replace.
#pragma once

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comroot.h"

// The type information of Iid from the library LibId: LoadRegTypeLib of
// version 1.0, else LoadTypeLib of the file of the module the support
// library was started in (LvsupModuleCore's instance).
HRESULT Lvsup_LoadTypeInfo(const GUID& LibId, REFIID Iid, ITypeInfo** typeInfo);

// A dual interface I (derived from IDispatch) of the id Iid in the library
// LibId. The type information may be handed in by the object's creator
// (one load for many objects), else it is loaded on first use under the
// object lock and kept.
template <typename I, const IID& Iid, const GUID& LibId> class MyIDispatchImpl : public MyIUnknownImpl2<I, Iid> {
public:
    explicit MyIDispatchImpl(ITypeInfo* typeInfo = NULL) : m_typeInfo(typeInfo)
    {
        if (m_typeInfo != NULL)
            m_typeInfo->AddRef();
    }
    ~MyIDispatchImpl() override
    {
        if (m_typeInfo != NULL)
            m_typeInfo->Release();
    }

    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IDispatch) {
            *out = static_cast<I*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<I, Iid>::FindInterface(riid, out);
    }

    // The type information of I with a reference for the caller.
    virtual HRESULT GetClassTypeInfo(ITypeInfo** out) { return CachedTypeInfo(m_typeInfo, Iid, out); }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo == NULL)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override
    {
        LV_RETURN_IF_FAILED(Lv_OutParam(ppTInfo));
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        return GetClassTypeInfo(ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        LvComPtr<ITypeInfo> Info;
        LV_RETURN_IF_FAILED(GetClassTypeInfo(Info.Put()));
        return DispGetIDsOfNames(Info.Get(), rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        LvComPtr<ITypeInfo> Info;
        LV_RETURN_IF_FAILED(GetClassTypeInfo(Info.Put()));
        return DispInvoke(static_cast<I*>(this), Info.Get(), dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                          puArgErr);
    }

protected:
    // The type information of TypeIid in Cache, loaded under the object
    // lock when it is not there yet; with a reference for the caller.
    HRESULT CachedTypeInfo(ITypeInfo*& Cache, REFIID TypeIid, ITypeInfo** out)
    {
        LV_RETURN_IF_FAILED(Lv_OutParam(out));
        this->Lock();
        HRESULT Hr = S_OK;
        if (Cache == NULL)
            Hr = Lvsup_LoadTypeInfo(LibId, TypeIid, &Cache);
        if (SUCCEEDED(Hr)) {
            Cache->AddRef();
            *out = Cache;
        }
        this->Unlock();
        return Hr;
    }

    ITypeInfo* m_typeInfo;    // referenced; NULL until first needed
};

// The same, also keeping the type information of a second interface of the
// library (OtherIid), which the object hands to the objects it creates.
template <typename I, const IID& Iid, const GUID& LibId, const IID& OtherIid>
class MyIDispatchImpl2 : public MyIDispatchImpl<I, Iid, LibId> {
public:
    explicit MyIDispatchImpl2(ITypeInfo* typeInfo = NULL) : MyIDispatchImpl<I, Iid, LibId>(typeInfo), m_otherTypeInfo(NULL)
    {
    }
    ~MyIDispatchImpl2() override
    {
        if (m_otherTypeInfo != NULL)
            m_otherTypeInfo->Release();
    }

    // The second interface's type information with a reference for the caller.
    virtual HRESULT GetOtherTypeInfo(ITypeInfo** out) { return this->CachedTypeInfo(m_otherTypeInfo, OtherIid, out); }

protected:
    ITypeInfo* m_otherTypeInfo;
};

// A dual interface that scripts may use: IObjectSafety for IDispatch and
// for Iid supports both safety options (3) and starts with both enabled;
// setting needs a mask with one of them (else E_FAIL) and keeps mask AND
// options; any other interface E_NOINTERFACE.
template <typename I, const IID& Iid, const GUID& LibId>
class MyIDispatchWithObjectSafetyImpl : public MyIDispatchImpl<I, Iid, LibId>, public IObjectSafety {
public:
    static constexpr DWORD SupportedSafety = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

    explicit MyIDispatchWithObjectSafetyImpl(ITypeInfo* typeInfo = NULL)
        : MyIDispatchImpl<I, Iid, LibId>(typeInfo), m_safetyOptions(SupportedSafety)
    {
    }

    // One IUnknown for both faces.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIDispatchImpl<I, Iid, LibId>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIDispatchImpl<I, Iid, LibId>::AddRef(); }
    ULONG Release() override { return MyIDispatchImpl<I, Iid, LibId>::Release(); }

    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IObjectSafety) {
            *out = static_cast<IObjectSafety*>(this);
            return TRUE;
        }
        return MyIDispatchImpl<I, Iid, LibId>::FindInterface(riid, out);
    }

    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override
    {
        if (pdwSupportedOptions == NULL || pdwEnabledOptions == NULL)
            return E_POINTER;
        if (riid != IID_IDispatch && riid != Iid)
            return E_NOINTERFACE;
        *pdwSupportedOptions = SupportedSafety;
        *pdwEnabledOptions = m_safetyOptions;
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override
    {
        if (riid != IID_IDispatch && riid != Iid)
            return E_NOINTERFACE;
        if (!(dwOptionSetMask & SupportedSafety))
            return E_FAIL;
        m_safetyOptions = dwOptionSetMask & dwEnabledOptions;
        return S_OK;
    }

protected:
    DWORD m_safetyOptions;
};

// An event sink for the dispinterface I (an IDispatch with the id Iid):
// answers IUnknown, IDispatch and Iid; gives no type information
// (E_NOTIMPL); Invoke answers DISP_E_MEMBERNOTFOUND until a derived class
// takes the events it wants.
template <typename I, const IID& Iid> class MyIDispatchEventSinkImpl : public MyIUnknownImpl2<I, Iid> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IDispatch) {
            *out = static_cast<I*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<I, Iid>::FindInterface(riid, out);
    }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo != NULL)
            *ppTInfo = NULL;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};
