// What the request builders share around the gateway handler: the
// server's version number, element paths in XML replies and the request
// for an item's property names (a request object submitted to the
// handler).
#pragma once

#include "itemobj.h"
#include "lvgateway.h"

#include "msxml/msxml.h"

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

// The names of the item's properties as the server lists them: the child
// nodes of the reply's "response/propstat/prop". The gateway status goes to
// *status (-202 without a request object, -232 for a reply without XML);
// the reply's HTTP code becomes the item's LVErrorCode.
HRESULT LvRequestPropNames(IGatewayHandler* handler, CItemObj* item, IXMLDOMNodeList** out, LONG* status);
