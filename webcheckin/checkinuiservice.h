// The check-in UI service: the caller fills the request, asks whether the
// service can process it, and lets it run the server's HTML check-in form
// in the modal form dialog; the form's result code and the option bits
// the dialog adds come back to the caller.
#pragma once

#include "webcheckin/formprops.h"
#include "webcheckin/requestdata.h"

// Option bits of the service.
constexpr LONG CheckinOfferLinks = 0x1;
constexpr LONG CheckinOfferParsing = 0x2;
constexpr LONG CheckinKeepBit = 0x4;
constexpr LONG CheckinUploadLinksOn = 0x8;
constexpr LONG CheckinOfferRoute = 0x40;
constexpr LONG CheckinFormPropsBits = 0x4B;
constexpr LONG CheckinUploadedLinks = 0x10000;
constexpr LONG CheckinAppliedToAll = 0x20000;
constexpr LONG CheckinKeptBit = 0x40000;
constexpr LONG CheckinRouted = 0x80000;

// ProcessRequest's result for a request it cannot process.
constexpr LONG CheckinNotProcessed = -222;

class CCheckinUIService : public MyIDispatchImpl<ICheckinUIService, IID_ICheckinUIService, LIBID_LvWebCheckinUILib> {
public:
    HRESULT get_Client(IClient** pVal) override;
    HRESULT get_RequestData(IRequestData** pVal) override;
    HRESULT CanProcess(LONG* Result) override;
    HRESULT ProcessRequest(LONG flags, LONG* Result) override;
    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;

    // Whether the request can be processed; with formUrl, a target folder
    // that names a form of its own gives its URL. A redirect form must lie
    // on the server's own site.
    bool FindRedirectForm(WString* formUrl);
    // The client's window and request as this library's objects.
    CClient* ClientObject();
    CRequestData* RequestObject();

    LvComPtr<CClient> Client;
    LvComPtr<CRequestData> Request;
    LvBstr RedirectFormUrl;
    LONG Options = 0;
};

// The value of the item's property named by its class schema's entry of
// that type and name (its DefaultValue when the item has none): true when
// one was found and its type is the expected one.
bool FindSchemaPropValue(IDispatch* item, LONG schemaType, const WCHAR* name, VARTYPE expected, VARIANT* value);
