// What a request reads of the gateway's reply: its content data and the
// item descriptors parsed from it.
#pragma once

#include "itemcat.h"
#include "lvgateway.h"

// The content data of the handler's last response.
HRESULT LvResponseContent(IGatewayHandler* handler, IContentData** content);
// The list of the content's parsed item descriptors, walked by the flags.
HRESULT LvContentEnumerator(IContentData* content, LONG flags, IEnumObj** list);
