/*
 * Holds the table of the gateway's COM classes and serves from it class objects, registration and
 * unregistration. A request for a class object finds the row by its CLSID and lets the row's
 * function make the factory. Registration writes the type library first and then a fixed set of
 * registry values per row; unregistration removes the same keys. A class added to the table is
 * therefore covered by all three, with no further code.
 */
#include "classtable.h"

#include "clientrequest.h"
#include "contentobject.h"
#include "gatewayclient.h"
#include "gatewayhandler.h"
#include "gatewaysettings.h"
#include "itemdescriptors.h"
#include "itemproperties.h"
#include "propertyids.h"
#include "searchrequest.h"
#include "searchterms.h"
#include "serverresponse.h"

#include "support/classfactory.h"

#include <new>
#include <string>

namespace {

// The factory of a framework class of the gateway. The classes do not
// delegate their IUnknown, so an outer object is refused.
template <typename T> HRESULT FactoryOf(REFIID riid, void** out)
{
    // Allocation does not throw here, so that no C++ exception crosses the COM boundary and the
    // caller gets an HRESULT instead.
    auto* Factory = new (std::nothrow) MyIClassFactoryNoAggrImpl<T>;
    if (Factory == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Factory->QueryInterface(riid, out);
    // Drops the creator's reference. QueryInterface has given the caller one of its own; if it
    // refused the interface, this release lets the factory go.
    Factory->Release();
    return Hr;
}

std::u16string GuidText(const GUID& guid)
{
    // A GUID in braces takes 38 characters, plus the terminator.
    WCHAR Text[39];
    StringFromGUID2(guid, Text, 39);
    return Text;
}

// For GatewayClient this writes the CLSID key with its subkeys, then "LVGateway.GatewayClient.1"
// and "LVGateway.GatewayClient", which both lead back to the CLSID. It stops at the first value
// that fails, leaving those already written in place.
LSTATUS RegisterClass(const GatewayClass& Class, const std::u16string& path)
{
    std::u16string Clsid = GuidText(Class.Clsid);
    std::u16string Key = u"CLSID\\" + Clsid;
    std::u16string ProgId = std::u16string(u"LVGateway.") + Class.Name;
    std::u16string VersionedProgId = ProgId + u".1";
    // Key, value name and text, with NULL naming the key's default value. "Both" lets COM create
    // the object directly in the caller's apartment, whether single- or multi-threaded, so the
    // classes must stand calls under either model. A new key outside these three trees would also
    // have to be added to GatewayClasses_Unregister.
    const std::pair<std::u16string, std::pair<const WCHAR*, std::u16string>> Values[] = {
        {Key, {NULL, Class.DisplayName}},
        {Key + u"\\ProgID", {NULL, VersionedProgId}},
        {Key + u"\\VersionIndependentProgID", {NULL, ProgId}},
        {Key + u"\\Programmable", {NULL, u""}},
        {Key + u"\\InprocServer32", {NULL, path}},
        {Key + u"\\InprocServer32", {u"ThreadingModel", u"Both"}},
        {Key + u"\\TypeLib", {NULL, GuidText(LIBID_LVGATEWAYLib)}},
        {VersionedProgId, {NULL, Class.DisplayName}},
        {VersionedProgId + u"\\CLSID", {NULL, Clsid}},
        {ProgId, {NULL, Class.DisplayName}},
        {ProgId + u"\\CLSID", {NULL, Clsid}},
        {ProgId + u"\\CurVer", {NULL, VersionedProgId}},
    };
    for (const auto& Value : Values) {
        LSTATUS Result = Module_SetClassesText(Value.first, Value.second.first, Value.second.second);
        if (Result != ERROR_SUCCESS)
            return Result;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Each row holds the name, CLSID, display name and factory function. Name becomes part of the
// ProgID and clients store the CLSID, so changing either breaks existing callers. LVAccessData has
// no factory: it is registered, but asking for its class object is refused. The array size must
// grow with the rows; a size too large would leave zeroed rows, whose NULL name the registration
// code cannot take.
const GatewayClass GatewayClasses[16] = {
    {u"GatewayHandler", {0x7EEAC15F, 0x282E, 0x11D4, {0xBA, 0x6E, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient Gateway Handler", FactoryOf<CGatewayHandler>},
    {u"GatewayClient", {0x0917F042, 0x2ABB, 0x11D4, {0xBA, 0x6E, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient GatewayClient Class", FactoryOf<CGatewayClient>},
    {u"LVAccessData", {0xB64E98A1, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway LVAccessData Class", NULL},
    {u"GatewaySettings", {0xB64E98A3, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient GatewaySettings Class", FactoryOf<CGatewaySettings>},
    {u"ServerResponse", {0xB64E98A5, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient ServerResponse Class", FactoryOf<CServerResponse>},
    {u"ClientRequest", {0xB64E98A7, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient ClientRequest Class", FactoryOf<CClientRequest>},
    {u"ContentData", {0x7D510B57, 0x3E29, 0x11D4, {0xBA, 0x77, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient Gateway ContentData Class", FactoryOf<CContentData>},
    {u"ItemDescriptorArray", {0x7D510B59, 0x3E29, 0x11D4, {0xBA, 0x77, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient Gateway ItemDescriptorArray Class", FactoryOf<CItemDescriptorArray>},
    {u"ItemProperties", {0x9E9AD1A9, 0xFDB8, 0x4630, {0x8B, 0x6A, 0x92, 0x83, 0xEA, 0x24, 0xA6, 0x21}},
     u"LVClient Gateway ItemProperties Class", FactoryOf<CItemProperties>},
    {u"ItemProperty", {0x22E55ADA, 0x61E9, 0x4108, {0xAA, 0xA1, 0xD6, 0x28, 0x56, 0xD7, 0xEA, 0xA2}},
     u"LVClient Gateway ItemProperty Class", FactoryOf<CItemProperty>},
    {u"SearchRequest", {0xEA8818E3, 0x4366, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchRequest Class", FactoryOf<CSearchRequest>},
    {u"PropertyID", {0xF47468D2, 0x5EAB, 0x4386, {0xB2, 0xFA, 0xF0, 0x35, 0xA9, 0xB3, 0x10, 0x81}},
     u"LVClient Gateway PropertyID Class", FactoryOf<CPropertyID>},
    {u"PropertyIDs", {0x66910DA8, 0xD911, 0x46CD, {0x91, 0xDA, 0xB2, 0xA2, 0x2E, 0xAB, 0x6D, 0x1F}},
     u"LVClient Gateway PropertyIDs Class", FactoryOf<CPropertyIDs>},
    {u"SearchTerm", {0x8264DF01, 0x43D9, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchTerm Class", FactoryOf<CSearchTerm>},
    {u"SearchTerms", {0x8264DF03, 0x43D9, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchTerms Class", FactoryOf<CSearchTerms>},
    {u"SearchTermsCollection", {0x8264DF05, 0x43D9, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchTermsCollection Class", FactoryOf<CSearchTermsCollection>},
};

// After the check of out itself, failures leave *out NULL, as COM callers expect. An unknown CLSID
// and a row without a factory give the same answer.
HRESULT GatewayClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    for (const GatewayClass& Class : GatewayClasses) {
        if (Class.Clsid != rclsid)
            continue;
        return Class.GetFactory != NULL ? Class.GetFactory(riid, out) : CLASS_E_CLASSNOTAVAILABLE;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT GatewayClasses_Register(const WCHAR* path)
{
    ITypeLib* Library = NULL;
    // The type library is loaded from the same path that is registered as the server, so the
    // module must carry it as a resource.
    HRESULT Hr = LoadTypeLib(path, &Library);
    if (SUCCEEDED(Hr)) {
        Hr = RegisterTypeLib(Library, path, NULL);
        Library->Release();
    }
    // Without its type library no class is registered, so the TypeLib subkeys do not point at
    // something that is absent.
    if (FAILED(Hr))
        return Hr;
    for (const GatewayClass& Class : GatewayClasses) {
        LSTATUS Result = RegisterClass(Class, path);
        // No rollback: classes registered before the failure stay. GatewayClasses_Unregister can
        // clear such a partial state, since it accepts missing class keys.
        if (Result != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32((DWORD)Result);
    }
    return S_OK;
}

// Goes on after a failure to remove as much as it can, and returns the first error met.
HRESULT GatewayClasses_Unregister()
{
    // Version 1.0, the neutral language and the 64-bit platform identify the registration to
    // remove and must match the library's own attributes.
    HRESULT First = UnRegisterTypeLib(LIBID_LVGATEWAYLib, 1, 0, LANG_NEUTRAL, SYS_WIN64);
    for (const GatewayClass& Class : GatewayClasses) {
        std::u16string ProgId = std::u16string(u"LVGateway.") + Class.Name;
        // Deleting a tree takes the subkeys with it, so the three roots cover the values that
        // RegisterClass wrote.
        for (const std::u16string& Key : {u"CLSID\\" + GuidText(Class.Clsid), ProgId + u".1", ProgId}) {
            LSTATUS Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
            // A key that is not there counts as removed. Testing First keeps a later error from
            // replacing an earlier one.
            if (Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND && SUCCEEDED(First))
                First = HRESULT_FROM_WIN32((DWORD)Result);
        }
    }
    return First;
}
