/*
 * Ties the CLSIDs of the LVGateway module to the C++ classes behind them and serves COM's requests
 * for class objects, registration and unregistration from that table. The rows take their CLSIDs
 * from named constants and their factories from the ModuleClass_Factory template. The entry points
 * only add the table to the caller's arguments and return what the shared ModuleClasses functions
 * answer.
 */
#include "gateway/module/gatewayclasses.h"

#include "gateway/http/accessdataface.h"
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

#include "support/moduleclasses.h"


// Every row has a factory here; LVAccessData is created through CLVAccessDataFace, while the other
// rows name a class that matches their own name. A row's CLSID and factory must belong together,
// as the compiler would accept a mismatch and clients would get the wrong object. Keep the bound
// equal to the number of rows, since unfilled rows would be all zero, with a null factory.
const GatewayClass GatewayClasses[16] = {
    {u"GatewayHandler", CLSID_GatewayHandler,
     u"LVClient Gateway Handler", ModuleClass_Factory<CGatewayHandler>},
    {u"GatewayClient", CLSID_GatewayClient,
     u"LVClient GatewayClient Class", ModuleClass_Factory<CGatewayClient>},
    {u"LVAccessData", CLSID_LVAccessData,
     u"LVClient Gateway LVAccessData Class", ModuleClass_Factory<CLVAccessDataFace>},
    {u"GatewaySettings", CLSID_GatewaySettings,
     u"LVClient GatewaySettings Class", ModuleClass_Factory<CGatewaySettings>},
    {u"ServerResponse", CLSID_ServerResponse,
     u"LVClient ServerResponse Class", ModuleClass_Factory<CServerResponse>},
    {u"ClientRequest", CLSID_ClientRequest,
     u"LVClient ClientRequest Class", ModuleClass_Factory<CClientRequest>},
    {u"ContentData", CLSID_ContentData,
     u"LVClient Gateway ContentData Class", ModuleClass_Factory<CContentData>},
    {u"ItemDescriptorArray", CLSID_ItemDescriptorArray,
     u"LVClient Gateway ItemDescriptorArray Class", ModuleClass_Factory<CItemDescriptorArray>},
    {u"ItemProperties", CLSID_ItemProperties,
     u"LVClient Gateway ItemProperties Class", ModuleClass_Factory<CItemProperties>},
    {u"ItemProperty", CLSID_ItemProperty,
     u"LVClient Gateway ItemProperty Class", ModuleClass_Factory<CItemProperty>},
    {u"SearchRequest", CLSID_SearchRequest,
     u"LVClient Gateway SearchRequest Class", ModuleClass_Factory<CSearchRequest>},
    {u"PropertyID", CLSID_PropertyID,
     u"LVClient Gateway PropertyID Class", ModuleClass_Factory<CPropertyID>},
    {u"PropertyIDs", CLSID_PropertyIDs,
     u"LVClient Gateway PropertyIDs Class", ModuleClass_Factory<CPropertyIDs>},
    {u"SearchTerm", CLSID_SearchTerm,
     u"LVClient Gateway SearchTerm Class", ModuleClass_Factory<CSearchTerm>},
    {u"SearchTerms", CLSID_SearchTerms,
     u"LVClient Gateway SearchTerms Class", ModuleClass_Factory<CSearchTerms>},
    {u"SearchTermsCollection", CLSID_SearchTermsCollection,
     u"LVClient Gateway SearchTermsCollection Class", ModuleClass_Factory<CSearchTermsCollection>},
};

namespace {

// The count divides the size of the whole array by that of a row, giving 16, so it needs no change
// when the bound does.
const ModuleClassTable GatewayClassTable = {u"LVGateway", &LIBID_LVGATEWAYLib, 1, 0, TRUE, GatewayClasses,
                                               sizeof GatewayClasses / sizeof GatewayClasses[0]};

}  // namespace

// A class missing from the table cannot be found through this call, even if its CLSID constant
// exists.
HRESULT GatewayClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    return ModuleClasses_GetClassObject(GatewayClassTable, rclsid, riid, out);
}

HRESULT GatewayClasses_Register(const WCHAR* path) { return ModuleClasses_Register(GatewayClassTable, path); }

// Takes no path, unlike the registration; the table alone tells which classes to remove.
HRESULT GatewayClasses_Unregister() { return ModuleClasses_Unregister(GatewayClassTable); }
