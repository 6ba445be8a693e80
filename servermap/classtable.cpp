/*
 * Serves the module's COM classes from one table: it hands out their class factories and writes or
 * removes their registry entries. ServerMapClasses_GetClassObject, ServerMapClasses_Register and
 * ServerMapClasses_Unregister all loop over ServerMapClasses, so a new row is created, registered
 * and removed without further code. Registration stops at the first failure, while removal goes on
 * and reports the first one.
 */
#include "classtable.h"

#include "customprops.h"
#include "lvservermap.h"

#include "support/classfactory.h"

#include <new>
#include <string>
#include <utility>

namespace {

// The reference from new is released after QueryInterface, so on success the caller holds the only
// one, and a refused interface frees the factory.
template <typename T> HRESULT FactoryOf(REFIID riid, void** out)
{
    auto* Factory = new (std::nothrow) MyIClassFactoryNoAggrImpl<T>;
    if (Factory == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Factory->QueryInterface(riid, out);
    Factory->Release();
    return Hr;
}

std::u16string GuidText(const GUID& guid)
{
    // A GUID in braces takes 38 characters, and the terminator makes 39.
    WCHAR Text[39];
    StringFromGUID2(guid, Text, 39);
    return Text;
}

const ServerMapClass ServerMapClasses[] = {
    {u"PropCollection", CLSID_PropCollection, u"PropCollection Class", FactoryOf<CPropCollection>},
    {u"CustomProp", CLSID_CustomProp, u"CustomProp Class", FactoryOf<CCustomProp>},
};

std::u16string ProgIdOf(const ServerMapClass& Class) { return std::u16string(u"LVServerMap.") + Class.Name; }

LSTATUS RegisterClass(const ServerMapClass& Class, const std::u16string& path)
{
    std::u16string Clsid = GuidText(Class.Clsid);
    std::u16string Key = u"CLSID\\" + Clsid;
    std::u16string ProgId = ProgIdOf(Class);
    std::u16string VersionedProgId = ProgId + u".1";
    // A NULL value name stands for the key's default value. The class points to both ProgIDs and
    // each ProgID back to the class, while CurVer leads from the plain name to the one ending in
    // .1.
    const std::pair<std::u16string, std::pair<const WCHAR*, std::u16string>> Values[] = {
        {Key, {NULL, Class.DisplayName}},
        {Key + u"\\ProgID", {NULL, VersionedProgId}},
        {Key + u"\\VersionIndependentProgID", {NULL, ProgId}},
        {Key + u"\\InprocServer32", {NULL, path}},
        {Key + u"\\InprocServer32", {u"ThreadingModel", u"Both"}},
        {Key + u"\\TypeLib", {NULL, GuidText(LIBID_LVServerMap)}},
        {VersionedProgId, {NULL, Class.DisplayName}},
        {VersionedProgId + u"\\CLSID", {NULL, Clsid}},
        {ProgId, {NULL, Class.DisplayName}},
        {ProgId + u"\\CLSID", {NULL, Clsid}},
        {ProgId + u"\\CurVer", {NULL, VersionedProgId}},
    };
    // Values written before a failure stay in the registry.
    for (const auto& Value : Values) {
        LSTATUS Result = Module_SetClassesText(Value.first, Value.second.first, Value.second.second);
        if (Result != ERROR_SUCCESS)
            return Result;
    }
    return ERROR_SUCCESS;
}

}  // namespace

HRESULT ServerMapClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    for (const ServerMapClass& Class : ServerMapClasses)
        if (Class.Clsid == rclsid)
            return Class.GetFactory != NULL ? Class.GetFactory(riid, out) : CLASS_E_CLASSNOTAVAILABLE;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerMapClasses_Register(const WCHAR* path)
{
    // The type library goes first, and no class is registered if it fails. The library is released
    // whether or not RegisterTypeLib succeeded.
    ITypeLib* Library = NULL;
    HRESULT Hr = LoadTypeLib(path, &Library);
    if (SUCCEEDED(Hr)) {
        Hr = RegisterTypeLib(Library, path, NULL);
        Library->Release();
    }
    if (FAILED(Hr))
        return Hr;
    for (const ServerMapClass& Class : ServerMapClasses) {
        LSTATUS Result = RegisterClass(Class, path);
        if (Result != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32((DWORD)Result);
    }
    return S_OK;
}

HRESULT ServerMapClasses_Unregister()
{
    // The version, 1.5, has to match the registered library. A failure here is kept as the result,
    // but the class keys are still deleted.
    HRESULT First = UnRegisterTypeLib(LIBID_LVServerMap, 1, 5, LANG_NEUTRAL, SYS_WIN64);
    for (const ServerMapClass& Class : ServerMapClasses) {
        std::u16string ProgId = ProgIdOf(Class);
        for (const std::u16string& Key : {u"CLSID\\" + GuidText(Class.Clsid), ProgId + u".1", ProgId}) {
            LSTATUS Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
            // A key that is already gone is no failure, so removal can be repeated for the
            // classes.
            if (Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND && SUCCEEDED(First))
                First = HRESULT_FROM_WIN32((DWORD)Result);
        }
    }
    return First;
}
