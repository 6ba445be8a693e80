// The outside enumeration and data-wrapper objects of the XML filter's
// query results, as test doubles: the enumeration keeps the wrappers it is
// given in order and shows them to tests through a probe interface.
#include "tests/tools/enumdispprobe.h"
#include "xml/enumdisp.h"

#include "support/classfactory.h"
#include "support/tests/nameddispatch.h"

#include <string>
#include <vector>

namespace {

// Collects name and data pairs in the order they are added and gives their texts back by index. A
// caller fills a wrapper, then hands it to the enumeration, which holds a reference to it until
// its own end. The texts stay in the wrapper and are read when asked for, so a change made after
// the adding still shows.
class CDataWrapperDouble : public MyIUnknownImpl2<IDataWrapper, IID_IDataWrapper> {
public:
    HRESULT put_Name(BSTR name) override
    {
        Name = name != NULL ? name : u"";
        return S_OK;
    }
    HRESULT put_Data(VARIANT data) override
    {
        // Only text is kept: a VT_I4 of 5, like a NULL string, leaves the data empty.
        Data = data.vt == VT_BSTR && data.bstrVal != NULL ? data.bstrVal : u"";
        return S_OK;
    }

    std::u16string Name;
    std::u16string Data;
};

class CEnumDispDouble : public ProbedDouble<IEnumDisp, IID_IEnumDisp, IEnumDispProbe, IID_IEnumDispProbe> {
public:
    ~CEnumDispDouble() override
    {
        for (IDataWrapper* Item : m_items)
            Item->Release();
    }

    HRESULT Add(IUnknown* item) override
    {
        IDataWrapper* Wrapper = NULL;
        // The reference QueryInterface returns is the one the list keeps, and the destructor
        // releases it. An item added twice is listed twice.
        if (item == NULL || FAILED(item->QueryInterface(IID_IDataWrapper, (void**)&Wrapper)))
            return E_INVALIDARG;
        m_items.push_back(Wrapper);
        return S_OK;
    }

    int Count() override { return (int)m_items.size(); }
    HRESULT Item(int index, BSTR* name, BSTR* data) override
    {
        if (index < 0 || index >= (int)m_items.size())
            return E_INVALIDARG;
        // The interface has only setters as used here, so the texts are taken from the fields;
        // this relies on the wrapper being this module's own class.
        auto* Wrapper = static_cast<CDataWrapperDouble*>(m_items[index]);
        *name = SysAllocString(Wrapper->Name.c_str());
        *data = SysAllocString(Wrapper->Data.c_str());
        return S_OK;
    }

private:
    std::vector<IDataWrapper*> m_items;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "ENUMDISP"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    HRESULT Hr = Module_GetClassObject<CEnumDispDouble>(CLSID_EnumDispObject, c, i, o);
    // Only an unknown class leads to the second try; any other answer to the first goes back as it
    // is.
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CDataWrapperDouble>(CLSID_DataWrapperObject, c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    HRESULT Hr = Module_RegisterServer(CLSID_EnumDispObject, u"Enumeration (test double)");
    return SUCCEEDED(Hr) ? Module_RegisterServer(CLSID_DataWrapperObject, u"Data wrapper (test double)") : Hr;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    // The second class is unregistered whatever the first call answers, and its result is the one
    // returned.
    Module_UnregisterServer(CLSID_EnumDispObject);
    return Module_UnregisterServer(CLSID_DataWrapperObject);
}
