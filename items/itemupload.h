// Uploads: the item's content, the result list of a bulk transfer, the
// version limit, the default properties and the access-control parts.
// The gateway status goes to *status.
#pragma once

#include "items/itemobj.h"

HRESULT UploadContent(CItemObj* item, LONG* status);

// A bulk transfer's handle list becomes the child list of a collection
// whose gateway mode asks for result lists.
HRESULT BuildResultListFromHandleList(CItemObj* item, IGatewayHandler* handler, bool withTimesAndUsers, bool pairMode);

HRESULT EnsureVersionLimit(CItemObj* item, IGatewayHandler* handler, LONG* status);

HRESULT ApplyDefaultPropsRequest(IGatewayHandler* handler, CItemObj* item, const VARIANT* criteria);

// Sends the access-control parts the item carries.
HRESULT GetAclMask(IGatewayHandler* handler, CItemObj* item, LONG* status);
