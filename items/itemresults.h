// What an operation takes from the handler after a request.
#pragma once

#include "items/itemobj.h"

// The server's time
// as the item's modification (and creation) time; the logged-on user
// as the new item's owner or as the changed item's last user.
HRESULT TakeServerTimes(IGatewayHandler* handler, CItemObj* item, bool created);

HRESULT ResolveUserNames(CItemObj* item, IGatewayHandler* handler, bool newItem);
