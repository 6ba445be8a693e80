// An in-process server for the COM tests: one class whose objects answer
// IUnknown only, counted so that DllCanUnloadNow tells when they are gone.
// It tells its attach and detach through an environment variable.
#include "com/com.h"

#include <atomic>

namespace {
// classes_test.cpp registers the server under this same value, so the two constants must change
// together.
const CLSID ClsidTestObject = {0x6B1C2E40, 0x3F5A, 0x4C11, {0x9E, 0x21, 0x5D, 0x0A, 0x7B, 0x33, 0x44, 0x01}};
// The number of live TestObjects, which decides whether the module may be unloaded.
std::atomic<LONG> Objects{0};

class TestObject final : public IUnknown {
public:
    TestObject() { Objects++; }
    ~TestObject() { Objects--; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown) {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The new count is kept in a local because m_refs is gone after the delete.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

private:
    // Starts at 1, the reference of whoever creates the object.
    std::atomic<ULONG> m_refs{1};
};

// Its single instance is a global that is never deleted, so the reference counts are fixed and
// QueryInterface need not add one.
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        *ppv = NULL;
        if (pUnkOuter != NULL)
            return CLASS_E_NOAGGREGATION;
        // The object starts with one reference. On success QueryInterface adds the caller's, and
        // the release leaves that one. If the interface is refused, the same release deletes the
        // object, so Objects drops back.
        TestObject* Object = new TestObject;
        HRESULT Hr = Object->QueryInterface(riid, ppv);
        Object->Release();
        return Hr;
    }
    HRESULT LockServer(BOOL fLock) override { return S_OK; }
};
Factory TheFactory;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (rclsid != ClsidTestObject) {
        *ppv = NULL;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return TheFactory.QueryInterface(riid, ppv);
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    // Written to the process environment, where it outlasts the module.
    SetEnvironmentVariableW(u"TestServerState", Reason == DLL_PROCESS_ATTACH ? u"attached" : u"detached");
    return TRUE;
}

// CoFreeUnusedLibraries asks this; S_FALSE keeps the module loaded while an object still needs its
// code.
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Objects == 0 ? S_OK : S_FALSE; }
