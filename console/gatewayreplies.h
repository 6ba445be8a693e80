// The items of the gateway's last reply, as the console's lookups and the
// search worker read them.
#pragma once

#include "itemcat.h"
#include "lvgateway.h"

#include "support/comerror.h"
#include "support/comptr.h"

// The content of the gateway's last reply.
HRESULT GatewayReplyContent(IGatewayHandler* gateway, IContentData** content);
// The enumerator of the content's parsed items, with the enumerator flags.
HRESULT ContentItems(IContentData* content, LONG flags, IEnumObj** items);

// Each item of the enumerator from its start, until Visit returns a value
// other than S_OK; that value, or S_OK at the end.
template <class F> HRESULT ForEachListedItem(IEnumObj* items, F Visit)
{
    // Next hands out an item and says whether it was the last.
    LONG End = 0;
    LV_RETURN_IF_FAILED(items->reset(&End));
    while (End == 0) {
        LvComPtr<IDispatch> Next;
        if (FAILED(items->Next(&End, Next.Put())) || !Next)
            return S_OK;
        LvComPtr<IItemObj> Item;
        if (FAILED(Next->QueryInterface(IID_IItemObj, Item.PutVoid())))
            continue;
        HRESULT Hr = Visit(Item.Get());
        if (Hr != S_OK)
            return Hr;
    }
    return S_OK;
}
