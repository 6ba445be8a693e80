/*
 * A small COM server that exports the module entry points and hands them to the shared class
 * factory code. Its single class reports the module's object and lock counts, so a client can
 * watch them change.
 */
#include "support/tests/factoryserver.h"
#include "support/classfactory.h"

namespace {
class CFactoryProbe : public MyIUnknownImpl2<IFactoryProbe, IidFactoryProbe> {
public:
    // The probe is itself a framework object while it answers.
    LONG Objects() override { return ModuleObjectCount; }
    LONG Locks() override { return ModuleLockCount; }
};
}

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return Module_DllMain(instance, reason, "FACTTEST");
}

WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Module_GetClassObject<CFactoryProbe>(ClsidFactoryProbe, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Module_RegisterServer(ClsidFactoryProbe, u"Lumavault Factory Test Object");
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(ClsidFactoryProbe); }
