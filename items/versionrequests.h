// A document's versions and their renditions as the server lists them.
// Each runs its request between the frame's begin and end on the handler;
// the gateway status goes to *status (-222 for an item of the wrong type,
// with no request).
#pragma once

#include "items/itemobj.h"

// The properties of one version.
HRESULT LoadVersionInfo(CItemObj* item, IGatewayHandler* handler, LONG* status);

// Documents (3) and their version roots (4): the versions as children.
HRESULT LoadVersionList(CItemObj* item, IGatewayHandler* handler, LONG* status);

// Versions (12): the renditions as children.
HRESULT LoadRenditions(CItemObj* item, IGatewayHandler* handler, LONG* status);

HRESULT LoadHistoryList(CItemObj* item, IGatewayHandler* handler, LONG* status);
