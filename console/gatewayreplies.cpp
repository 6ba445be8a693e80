// The items of the gateway's last reply (gatewayreplies.h).
#include "console/gatewayreplies.h"

#include "support/comerror.h"

// Walks from the gateway to its response and on to the response's content object. A getter that
// succeeds but hands out NULL ends in E_UNEXPECTED, so the next step never runs on a null pointer.
// On success the caller owns the reference in content.
HRESULT GatewayReplyContent(IGatewayHandler* gateway, IContentData** content)
{
    *content = NULL;
    LvComPtr<IServerResponse> Response;
    LvComPtr<IDispatch> ContentDispatch;
    LV_RETURN_IF_FAILED(gateway->get_ServerResponse(Response.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Response.Get());
    LV_RETURN_IF_FAILED(Response->get_ContentData(ContentDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ContentDispatch.Get());
    return ContentDispatch->QueryInterface(IID_IContentData, (void**)content);
}

// Clears items first, so a caller finds NULL there after a failed getter.
HRESULT ContentItems(IContentData* content, LONG flags, IEnumObj** items)
{
    *items = NULL;
    LvComPtr<IDispatch> ArrayDispatch, EnumDispatch;
    LvComPtr<IItemDescriptorArray> Array;
    LV_RETURN_IF_FAILED(content->get_ItemDescriptorArray(ArrayDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ArrayDispatch.Get());
    LV_RETURN_IF_FAILED(ArrayDispatch->QueryInterface(IID_IItemDescriptorArray, Array.PutVoid()));
    VARIANT Flags;
    // A VT_I4 variant owns no memory, so no return path needs a VariantClear.
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = flags;
    LV_RETURN_IF_FAILED(Array->get_Enumerator(Flags, EnumDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, EnumDispatch.Get());
    return EnumDispatch->QueryInterface(IID_IEnumObj, (void**)items);
}
