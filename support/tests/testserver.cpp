// An in-process server for the tests, built as every module of the system
// is: it carries the support library, initialises its core when it is
// loaded and serves two classes of the library, a file stream over a
// temporary file that goes with the stream, and a connection point.
#include "support/classfactory.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/connpoint.h"
#include "support/fileutil.h"
#include "support/filestream.h"
#include "support/lvsupcore.h"

#include <new>

namespace {
const CLSID ClsidTempFileStream = {0x2F0D7A61, 0x0C4E, 0x4B7B, {0x9A, 0x55, 0x31, 0x6E, 0x0B, 0x7C, 0x21, 0x01}};
const CLSID ClsidConnectionPoint = {0x2F0D7A61, 0x0C4E, 0x4B7B, {0x9A, 0x55, 0x31, 0x6E, 0x0B, 0x7C, 0x21, 0x02}};

HRESULT CreateTempFileStream(REFIID riid, void** ppv)
{
    WCHAR Name[MAX_PATH];
    DWORD Error = Path_MakeTempFileName(Name);
    if (Error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Error);
    LvComPtr<CStreamOnFile> Stream = LvComPtr_Make<CStreamOnFile>();
    if (!Stream)
        return E_OUTOFMEMORY;
    LV_RETURN_IF_FAILED(Stream->Create(Name, StreamRead | StreamWrite | StreamDeleteOnClose));
    return Stream->QueryInterface(riid, ppv);
}

HRESULT CreateConnectionPoint(REFIID riid, void** ppv)
{
    LvComPtr<CMyConnectionPoint> Point = LvComPtr_Make<CMyConnectionPoint>();
    if (!Point)
        return E_OUTOFMEMORY;
    return Point->QueryInterface(riid, ppv);
}

class CTestClassFactory : public MyIClassFactoryImpl {
public:
    explicit CTestClassFactory(const CLSID& clsid) : m_clsid(clsid) {}

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (ppvObject == NULL)
            return E_POINTER;
        *ppvObject = NULL;
        if (pUnkOuter != NULL)
            return CLASS_E_NOAGGREGATION;
        return m_clsid == ClsidTempFileStream ? CreateTempFileStream(riid, ppvObject)
                                              : CreateConnectionPoint(riid, ppvObject);
    }

private:
    CLSID m_clsid;
};
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    return Module_DllMain(Instance, Reason, "SUPTEST");
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (rclsid != ClsidTempFileStream && rclsid != ClsidConnectionPoint)
        return CLASS_E_CLASSNOTAVAILABLE;
    LvComPtr<CTestClassFactory> Factory = LvComPtr_Make<CTestClassFactory>(rclsid);
    if (!Factory)
        return E_OUTOFMEMORY;
    return Factory->QueryInterface(riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

// What the host may ask the server about its start-up: the text of string
// 2400 from its resource module (the satellite when it loaded).
WIN32_EXPORT int TestServer_ResourceText(WCHAR* buffer, int capacity)
{
    return LoadStringW(LvsupModuleCore.ResourceModule, 2400, buffer, capacity);
}
