// What the lock, delete, copy and move operations share beyond the
// request frame; the operation's handler is LvOperationHandler's
// (itemoperations.h).
#pragma once

#include "items/itemoperations.h"

// Custom classes are named by their handle texts in requests.
inline bool LvIsCustomClass(LONG type) { return type >= 33 && type <= 255; }

// Holds the item as the handler's LVItemObject for one request (handle -4
// names it); the handler's earlier item comes back with the holder.
class LvGivenItemHold {
public:
    LvGivenItemHold(IGatewayHandler* handler, CItemObj* item) : m_handler(handler)
    {
        handler->get_LVItemObject(&m_previous);
        handler->putref_LVItemObject(static_cast<IItemObj*>(item));
    }
    ~LvGivenItemHold()
    {
        m_handler->putref_LVItemObject(m_previous);
        if (m_previous != NULL)
            m_previous->Release();
    }
    LvGivenItemHold(const LvGivenItemHold&) = delete;
    LvGivenItemHold& operator=(const LvGivenItemHold&) = delete;

private:
    IGatewayHandler* m_handler;
    IDispatch* m_previous = NULL;
};

// The handle number of the server's attachment collection, which the item's
// server map names in its "SDKProps" store (entry "AttachCollection", turned
// on); 0 when it names none.
LONG LvAttachCollectionHandle(CItemObj* item);
