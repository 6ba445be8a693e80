// The imaging module: its factory class and its registration.
#include "imagingint.h"

#include "com/comint.h"

// Raised and lowered by the constructors and destructors of the bitmap, converter and factory
// classes; atomic because these may run on different threads.
std::atomic<LONG> ImagingObjectCount{0};

namespace {
// Stored at process attach for DllRegisterServer, which has no instance handle passed to it.
HINSTANCE ModuleInstance;

HRESULT CreateFactory(REFIID riid, void** ppv)
{
    IWICImagingFactory* Factory = ImagingFactory_New();
    return Com_HandOver(Factory, riid, ppv);
}
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    if (Reason == DLL_PROCESS_ATTACH)
        ModuleInstance = Instance;
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Com_GetClassObject<CreateFactory, ImagingObjectCount>(rclsid, CLSID_WICImagingFactory, riid, ppv);
}

// A bitmap or converter still held after its factory is released keeps the answer at S_FALSE.
WIN32_EXPORT HRESULT DllCanUnloadNow() { return ImagingObjectCount == 0 ? S_OK : S_FALSE; }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Com_RegisterServer(ModuleInstance, CLSID_WICImagingFactory, u"WIC Imaging Factory");
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return Com_UnregisterServer(CLSID_WICImagingFactory); }
