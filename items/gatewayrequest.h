// What the request builders share around the gateway handler: the
// server's version number, element paths in XML replies, request objects
// for "PROPFIND/<handle>" and the lists their replies give, and the
// request for an item's property names.
#pragma once

#include "items/gatewayreply.h"
#include "items/itemobj.h"
#include "items/itemstatus.h"
#include "lvgateway.h"

#include "msxml/msxml.h"
#include "support/comerror.h"
#include "support/comptr.h"

// The handler's LVVersion "major.minor" as (major << 16) | minor; minor 0
// without a "."; 0 for an empty text or a failed call.
DWORD LvGatewayVersionNumber(IGatewayHandler* handler);

// The first child element of the node whose tag name is the name: S_OK,
// or E_FAIL when there is none.
HRESULT LvFindChildElement(IXMLDOMElement** out, const WCHAR* name, IXMLDOMNode* parent);
// Down a "/"-separated path of tag names, each step by LvFindChildElement:
// S_OK with the element, E_FAIL when a step is missing, E_INVALIDARG for an
// empty path.
HRESULT LvFindElementPath(IXMLDOMElement** out, const WCHAR* path, IXMLDOMNode* start);

// A new request object: POST "PROPFIND/<the item's handle>" with the Depth
// header's value (a VT_BSTR "0" or "1", or a VT_I4) and the XML body.
// E_FAIL when no request object could be made.
HRESULT LvNewPropfindRequest(CItemObj* item, const VARIANT& depth, const WCHAR* body, IClientRequest** request);

// Runs the gateway calls of a request between its begin and end: an
// exception inside them becomes status LVOSTR_E_BADLINK with the
// HRESULT it raised.
template <class Calls> HRESULT LvGuardedRequest(LONG* status, Calls calls)
{
    bool Finished = false;
    HRESULT Hr = ComError_Guard([&]() {
        HRESULT Made = calls();
        Finished = true;
        return Made;
    });
    if (!Finished)
        *status = LVOSTR_E_BADLINK;
    return Hr;
}

// An operation's answer: a failure as it is, else S_FALSE when the call
// or the status was not a plain success.
inline HRESULT LvRequestResult(HRESULT hr, LONG status)
{
    return FAILED(hr) ? hr : (hr != S_OK || status != 0) ? S_FALSE : S_OK;
}

// The list becomes the item's child list; the old one is released.
void LvSetChildList(CItemObj* item, IEnumObj* list);

// Calls visit(item) for each item of the list from its start until visit
// answers false; the list's position moves. The first failure of the walk.
template <class Visit> HRESULT LvForEachListed(IEnumObj* list, Visit visit)
{
    LONG Result = 0;
    HRESULT Hr = list->reset(&Result);
    while (SUCCEEDED(Hr) && Result == 0) {
        LvComPtr<IDispatch> Item;
        Hr = list->Next(&Result, Item.Put());
        if (FAILED(Hr) || !Item || !visit(Item.Get()))
            break;
    }
    return Hr;
}

// The document element of the handler's last reply; the reply's HTTP code
// becomes the item's LVErrorCode, and *status -232 when the reply holds no XML.
HRESULT LvReplyRoot(IGatewayHandler* handler, CItemObj* item, IXMLDOMElement** root, LONG* status);

// The names of the item's properties as the server lists them: the child
// nodes of the reply's "response/propstat/prop". The gateway status goes to
// *status (-202 without a request object, -232 for a reply without XML);
// the reply's HTTP code becomes the item's LVErrorCode.
HRESULT LvRequestPropNames(IGatewayHandler* handler, CItemObj* item, IXMLDOMNodeList** out, LONG* status);
