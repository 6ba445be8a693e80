/*
 * Lists the COM classes of the LVGateway module and answers requests for class objects,
 * registration and unregistration from that list. A row joins a class's name, CLSID and
 * description to the factory for its implementation, where it has one. The three entry points keep
 * no state and pass the same table to the shared ModuleClasses functions, so a row added or
 * changed affects all three together.
 */
#include "gateway/module/classtable.h"

#include "gateway/http/clientrequest.h"
#include "gateway/content/contentobject.h"
#include "gateway/handler/gatewayclient.h"
#include "gateway/handler/gatewayhandler.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemproperties.h"
#include "gateway/base/propertyids.h"
#include "gateway/objects/searchrequest.h"
#include "gateway/objects/searchterms.h"
#include "gateway/http/serverresponse.h"

#include "support/classtable.h"


// The LVAccessData row has NULL in place of a factory: the class is listed with its name and
// CLSID, but this table offers no way to create it, so code that uses the rows must test the
// factory before calling it. The bound has to grow with the list. A seventeenth row would not
// compile under 16, while a bound above the number of rows would add entries with null names and a
// zero CLSID.
const GatewayClass GatewayClasses[16] = {
    {u"GatewayHandler", {0x7EEAC15F, 0x282E, 0x11D4, {0xBA, 0x6E, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient Gateway Handler", ModuleClass_Factory<CGatewayHandler>},
    {u"GatewayClient", {0x0917F042, 0x2ABB, 0x11D4, {0xBA, 0x6E, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient GatewayClient Class", ModuleClass_Factory<CGatewayClient>},
    {u"LVAccessData", {0xB64E98A1, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway LVAccessData Class", NULL},
    {u"GatewaySettings", {0xB64E98A3, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient GatewaySettings Class", ModuleClass_Factory<CGatewaySettings>},
    {u"ServerResponse", {0xB64E98A5, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient ServerResponse Class", ModuleClass_Factory<CServerResponse>},
    {u"ClientRequest", {0xB64E98A7, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient ClientRequest Class", ModuleClass_Factory<CClientRequest>},
    {u"ContentData", {0x7D510B57, 0x3E29, 0x11D4, {0xBA, 0x77, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient Gateway ContentData Class", ModuleClass_Factory<CContentData>},
    {u"ItemDescriptorArray", {0x7D510B59, 0x3E29, 0x11D4, {0xBA, 0x77, 0x00, 0x10, 0x4B, 0xC6, 0x42, 0x5F}},
     u"LVClient Gateway ItemDescriptorArray Class", ModuleClass_Factory<CItemDescriptorArray>},
    {u"ItemProperties", {0x9E9AD1A9, 0xFDB8, 0x4630, {0x8B, 0x6A, 0x92, 0x83, 0xEA, 0x24, 0xA6, 0x21}},
     u"LVClient Gateway ItemProperties Class", ModuleClass_Factory<CItemProperties>},
    {u"ItemProperty", {0x22E55ADA, 0x61E9, 0x4108, {0xAA, 0xA1, 0xD6, 0x28, 0x56, 0xD7, 0xEA, 0xA2}},
     u"LVClient Gateway ItemProperty Class", ModuleClass_Factory<CItemProperty>},
    {u"SearchRequest", {0xEA8818E3, 0x4366, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchRequest Class", ModuleClass_Factory<CSearchRequest>},
    {u"PropertyID", {0xF47468D2, 0x5EAB, 0x4386, {0xB2, 0xFA, 0xF0, 0x35, 0xA9, 0xB3, 0x10, 0x81}},
     u"LVClient Gateway PropertyID Class", ModuleClass_Factory<CPropertyID>},
    {u"PropertyIDs", {0x66910DA8, 0xD911, 0x46CD, {0x91, 0xDA, 0xB2, 0xA2, 0x2E, 0xAB, 0x6D, 0x1F}},
     u"LVClient Gateway PropertyIDs Class", ModuleClass_Factory<CPropertyIDs>},
    {u"SearchTerm", {0x8264DF01, 0x43D9, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchTerm Class", ModuleClass_Factory<CSearchTerm>},
    {u"SearchTerms", {0x8264DF03, 0x43D9, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchTerms Class", ModuleClass_Factory<CSearchTerms>},
    {u"SearchTermsCollection", {0x8264DF05, 0x43D9, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}},
     u"LVClient Gateway SearchTermsCollection Class", ModuleClass_Factory<CSearchTermsCollection>},
};

namespace {

// The row count is worked out from the array's size, 16 here, and so follows its bound. The table
// points to the rows instead of copying them, which holds because the array lives as long as the
// module.
const ModuleClassTable GatewayClassTable = {u"LVGateway", &LIBID_LVGATEWAYLib, 1, 0, TRUE, GatewayClasses,
                                               sizeof GatewayClasses / sizeof GatewayClasses[0]};

}  // namespace

// The result comes back unchanged, and *out is not touched here, so its value after a failure is
// whatever the shared function leaves.
HRESULT GatewayClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    return ModuleClasses_GetClassObject(GatewayClassTable, rclsid, riid, out);
}

// The path is handed on as given, and a failure of the shared code reaches the caller as it is.
HRESULT GatewayClasses_Register(const WCHAR* path) { return ModuleClasses_Register(GatewayClassTable, path); }

// Works from the same table as the registration, so a CLSID changed between the two would leave
// the old entry out of its reach.
HRESULT GatewayClasses_Unregister() { return ModuleClasses_Unregister(GatewayClassTable); }
