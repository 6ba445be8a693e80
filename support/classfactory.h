// The class factory of the library's COM framework and the exports that
// every in-process server of the client builds from it: one creatable
// class per module, registered as "Both".
#pragma once

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comroot.h"

#include <initializer_list>
#include <new>
#include <string>

// IClassFactory::LockServer locks held on this module.
extern LONG ModuleLockCount;

// A class factory that makes nothing (CreateInstance E_NOTIMPL); it counts
// LockServer locks for DllCanUnloadNow.
class MyIClassFactoryImpl : public MyIUnknownImpl2<IClassFactory, IID_IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL fLock) override;
};

// The factory of the framework class T (default-constructed, reference
// count 1, then its FinalConstruct when it has one, whose failure is the
// answer). A refused interface destroys the new object again.
template <typename T> class MyIClassFactoryNoAggrImpl : public MyIClassFactoryImpl {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        LV_RETURN_IF_FAILED(Lv_OutParam(ppvObject));
        if (pUnkOuter != NULL)
            return CLASS_E_NOAGGREGATION;
        return NewObject(riid, ppvObject);
    }

    virtual HRESULT NewObject(REFIID riid, void** out)
    {
        LvComPtr<T> Object;
        Object.Attach(new (std::nothrow) T);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Object.Get());
        if constexpr (requires(T& Made) { Made.FinalConstruct(); })
            LV_RETURN_IF_FAILED(Object->FinalConstruct());
        return Object->QueryInterface(riid, out);
    }
};

// The factory of a class T that may be aggregated: with an outer object
// only IUnknown may be asked for (CLASS_E_NOAGGREGATION otherwise), and
// the answer is T's inner, non-delegating IUnknown (T::Aggregate).
template <typename T> class MyIClassFactoryAggrImpl : public MyIClassFactoryNoAggrImpl<T> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        LV_RETURN_IF_FAILED(Lv_OutParam(ppvObject));
        if (pUnkOuter == NULL)
            return this->NewObject(riid, ppvObject);
        if (riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        T* Object = new (std::nothrow) T;
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Object);
        *ppvObject = Object->Aggregate(pUnkOuter);
        return S_OK;
    }
};

template <typename T> HRESULT ModuleClass_AggregatableFactory(REFIID riid, void** out)
{
    LvComPtr<MyIClassFactoryAggrImpl<T>> Factory;
    Factory.Attach(new (std::nothrow) MyIClassFactoryAggrImpl<T>);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Factory.Get());
    return Factory->QueryInterface(riid, out);
}

// What every module reports from DllGetVersion: file version 6.6.
constexpr DWORD ModuleVersion = 0x00060006;

// DllMain of a module: at process attach the module's core is initialised
// for moduleName and its satellite loaded (texts come from the module
// itself when there is none); at detach the satellite is unloaded. TRUE.
BOOL Module_DllMain(HINSTANCE instance, DWORD reason, const char* moduleName);

// The factory of a class whose objects do not delegate their IUnknown, so
// an outer object is refused.
template <typename T> HRESULT ModuleClass_Factory(REFIID riid, void** out)
{
    LvComPtr<MyIClassFactoryNoAggrImpl<T>> Factory;
    Factory.Attach(new (std::nothrow) MyIClassFactoryNoAggrImpl<T>);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Factory.Get());
    return Factory->QueryInterface(riid, out);
}

// DllGetClassObject of a module whose one class is T of the id clsid.
template <typename T> HRESULT Module_GetClassObject(const CLSID& clsid, REFCLSID rclsid, REFIID riid, void** ppv)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppv));
    if (rclsid != clsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return ModuleClass_Factory<T>(riid, ppv);
}

// S_OK when no framework object lives and no lock is held, else S_FALSE.
HRESULT Module_CanUnloadNow();

// One REG_SZ value of a key below HKEY_CLASSES_ROOT (name NULL: the
// default value), the key made when missing.
LSTATUS Module_SetClassesText(const std::u16string& key, const WCHAR* name, const std::u16string& text);
// One value of a registration, for Module_SetClassesTexts.
struct ModuleClassesText {
    std::u16string Key;
    const WCHAR* Name;    // NULL: the default value
    std::u16string Text;
};
// Each value in turn; the first failure ends the writing and is the answer.
LSTATUS Module_SetClassesTexts(std::initializer_list<ModuleClassesText> values);
// An id as the registry writes it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string Guid_Text(const GUID& guid);

// Writes, below HKEY_CLASSES_ROOT, "CLSID\{clsid}" with the display name,
// its "InProcServer32" with the module's path and ThreadingModel "Both", and
// its "DefaultIcon" (the module's first icon). E_ACCESSDENIED when the class
// key itself cannot be written; the two sub-keys are not checked.
HRESULT Module_RegisterServer(const CLSID& clsid, const WCHAR* displayName);
// Deletes "CLSID\{clsid}" with everything below it; the null class id is
// never unregistered.
HRESULT Module_UnregisterServer(const CLSID& clsid);
