// The handler's request properties: the inputs and outputs of requests
// that do not travel as arguments, and its child objects. Gets hand out
// copies (texts as new BSTRs).
#include "gateway/handler/gatewayhandler.h"

#include "gateway/http/accessdataface.h"
#include "gateway/http/clientrequest.h"
#include "gateway/handler/gatewayclient.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/base/propertyaccess.h"
#include "gateway/http/serverresponse.h"

#include "support/bstring.h"
#include "support/records/itemhandle.h"

#include <new>

namespace {

// Keeps the state that queries and uploads work on. Plain values pass through ValueOut and
// StoreValue, texts through GetText and PutText, and the settings, request and response objects
// through GetChild. The object handle is held in two forms, replyType with replyHandle and
// objectHandleText, and the setters of either form bring the other up to date. containerType and
// containerNumber form one pair that put_LVCollHandle and put_LVContainerHandle both write, so the
// later call wins. Property id masks are passed on to settings, while the times and the version
// are read from serverResponse.
HRESULT GetText(const WString& text, BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = SysAllocString(WString_Text(text));
    // SysAllocString gives NULL when memory runs out, so the pointer itself is the success test.
    // The caller owns the text and frees it with SysFreeString.
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

// NULL and an empty value both clear the text and succeed, so E_OUTOFMEMORY can come only from a
// failed Assign.
HRESULT PutText(WString& text, BSTR value)
{
    if (value == NULL || *value == 0) {
        text.Clear();
        return S_OK;
    }
    return text.Assign(value) ? S_OK : E_OUTOFMEMORY;
}

// A child object by its interface, with a reference; E_FAIL without one.
template <typename I> HRESULT GetChild(IUnknown* child, REFIID iid, I** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // The out pointer is already NULL here, so a caller that ignores E_FAIL is not left with a
    // stray pointer.
    if (child == NULL)
        return E_FAIL;
    // A successful QueryInterface adds the reference that the caller must release.
    return child->QueryInterface(iid, (void**)value);
}

}  // namespace

// Formats replyType and replyHandle into objectHandleText, the reverse of the parsing in
// put_LVObjectHandle. When formatting fails, the previous text stays.
void CGatewayHandler::RebuildObjectHandle()
{
    LvBstr Text;
    if (SUCCEEDED(FormatNumericHandle(Text.Put(), replyType, (DWORD)replyHandle)))
        objectHandleText.Assign(Text.Get());
}

HRESULT CGatewayHandler::get_LVHandle(LONG* value) { return ValueOut(replyHandle, value); }
// The text form has to follow the number, so it is rebuilt with the type held at this moment. Type
// and number may be set in either order, because the later setter formats both.
HRESULT CGatewayHandler::put_LVHandle(LONG value)
{
    replyHandle = value;
    RebuildObjectHandle();
    return S_OK;
}

HRESULT CGatewayHandler::get_LVItemListFile(BSTR* value) { return GetText(itemListFile, value); }
// An empty name deletes the file named before.
HRESULT CGatewayHandler::put_LVItemListFile(BSTR value)
{
    if (value == NULL || *value == 0) {
        // The delete comes before Clear, because Clear drops the name that DeleteFileW needs. A
        // failed delete is ignored and the call still returns S_OK. Naming another file instead
        // leaves the old one on disk.
        if (!itemListFile.IsEmpty())
            DeleteFileW(itemListFile.GetText());
        itemListFile.Clear();
        return S_OK;
    }
    return PutText(itemListFile, value);
}

HRESULT CGatewayHandler::get_LVMaxItems(LONG* value) { return ValueOut(maxItems, value); }
HRESULT CGatewayHandler::put_LVMaxItems(LONG value) { return StoreValue(maxItems, value); }

HRESULT CGatewayHandler::get_LVCollHandle(LONG* value) { return ValueOut(containerNumber, value); }
// Sets the class along with the number, so a container of another class set through
// put_LVContainerHandle is replaced as a whole. The getter hands out the number whatever class the
// pair holds.
HRESULT CGatewayHandler::put_LVCollHandle(LONG value)
{
    containerType = ItemClassCollection;
    containerNumber = value;
    return S_OK;
}

HRESULT CGatewayHandler::get_LVFileHandle(LONG* value) { return ValueOut(fileHandle, value); }
HRESULT CGatewayHandler::put_LVFileHandle(LONG value) { return StoreValue(fileHandle, value); }

HRESULT CGatewayHandler::get_LVFileType(BSTR* value) { return GetText(fileType, value); }
HRESULT CGatewayHandler::put_LVFileType(BSTR value) { return PutText(fileType, value); }
HRESULT CGatewayHandler::get_LVFileName(BSTR* value) { return GetText(fileName, value); }
HRESULT CGatewayHandler::put_LVFileName(BSTR value) { return PutText(fileName, value); }
HRESULT CGatewayHandler::get_LVDisplayName(BSTR* value) { return GetText(displayName, value); }
HRESULT CGatewayHandler::put_LVDisplayName(BSTR value) { return PutText(displayName, value); }
HRESULT CGatewayHandler::get_LVOwner(BSTR* value) { return GetText(ownerName, value); }
HRESULT CGatewayHandler::put_LVOwner(BSTR value) { return PutText(ownerName, value); }
HRESULT CGatewayHandler::get_LVItemProp(BSTR* value) { return GetText(itemProperty, value); }
HRESULT CGatewayHandler::put_LVItemProp(BSTR value) { return PutText(itemProperty, value); }
HRESULT CGatewayHandler::get_LVContent(BSTR* value) { return GetText(content, value); }
HRESULT CGatewayHandler::put_LVContent(BSTR value) { return PutText(content, value); }
HRESULT CGatewayHandler::get_LVKeywords(BSTR* value) { return GetText(keywords, value); }
HRESULT CGatewayHandler::put_LVKeywords(BSTR value) { return PutText(keywords, value); }
HRESULT CGatewayHandler::get_LVHandleList(BSTR* value) { return GetText(handleList, value); }
HRESULT CGatewayHandler::put_LVHandleList(BSTR value) { return PutText(handleList, value); }

HRESULT CGatewayHandler::get_LVCreatedTimeFrom(DATE* value) { return ValueOut(createdFrom, value); }
HRESULT CGatewayHandler::put_LVCreatedTimeFrom(DATE value) { return StoreValue(createdFrom, value); }
HRESULT CGatewayHandler::get_LVCreatedTimeTo(DATE* value) { return ValueOut(createdTo, value); }
HRESULT CGatewayHandler::put_LVCreatedTimeTo(DATE value) { return StoreValue(createdTo, value); }
HRESULT CGatewayHandler::get_LVModifiedTimeFrom(DATE* value) { return ValueOut(modifiedFrom, value); }
HRESULT CGatewayHandler::put_LVModifiedTimeFrom(DATE value) { return StoreValue(modifiedFrom, value); }
HRESULT CGatewayHandler::get_LVModifiedTimeTo(DATE* value) { return ValueOut(modifiedTo, value); }
HRESULT CGatewayHandler::put_LVModifiedTimeTo(DATE value) { return StoreValue(modifiedTo, value); }

HRESULT CGatewayHandler::get_PropAttrIds(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    // The mask is not cached in the handler, so without settings there is nothing to report and
    // the call fails.
    return settings != NULL ? settings->get_PropertyAttributeIDs(value) : E_FAIL;
}
HRESULT CGatewayHandler::put_PropAttrIds(LONG value)
{
    return settings != NULL ? settings->put_PropertyAttributeIDs(value) : E_FAIL;
}

// The core word: QueriedPropertyIDs without an item type.
HRESULT CGatewayHandler::get_PropIds(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    if (settings == NULL)
        return E_FAIL;
    // VariantInit leaves the variant VT_EMPTY, which is how the settings are told that no item
    // type is meant. GetItemPropIds passes a VT_I4 instead to ask about one type.
    VARIANT NoType;
    VariantInit(&NoType);
    return settings->get_QueriedPropertyIDs(NoType, value);
}
HRESULT CGatewayHandler::put_PropIds(LONG value)
{
    if (settings == NULL)
        return E_FAIL;
    VARIANT NoType;
    VariantInit(&NoType);
    return settings->put_QueriedPropertyIDs(NoType, value);
}

HRESULT CGatewayHandler::GetItemPropIds(LONG nItemType, LONG* PropIds)
{
    if (PropIds == NULL)
        return E_POINTER;
    if (settings == NULL)
        return E_FAIL;
    VARIANT Type;
    VariantInit(&Type);
    Type.vt = VT_I4;
    Type.lVal = nItemType;
    return settings->get_QueriedPropertyIDs(Type, PropIds);
}

// Reports through Status and not through the return value. S_OK comes back even when settings is
// NULL or refuses the mask, and Status then holds LVOSTR_E_BADPARAM. A caller that passes NULL for
// Status gets no sign of the failure.
HRESULT CGatewayHandler::SetItemPropIds(LONG nItemType, LONG fPropIds, LONG* Status)
{
    VARIANT Type;
    VariantInit(&Type);
    Type.vt = VT_I4;
    Type.lVal = nItemType;
    HRESULT Hr = settings != NULL ? settings->put_QueriedPropertyIDs(Type, fPropIds) : E_FAIL;
    if (Status != NULL)
        *Status = FAILED(Hr) ? LVOSTR_E_BADPARAM : 0;
    return S_OK;
}

// The three values of the last answer; S_FALSE and an empty value before one.
HRESULT CGatewayHandler::get_LVTime(DATE* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = 0;
    // Before the first answer the caller sees the zero stored above together with S_FALSE. With an
    // answer present, its own result code is passed through.
    return serverResponse != NULL ? serverResponse->get_RemoteTime(value) : S_FALSE;
}
// The value is dropped, since the getter reads the time from the server's answer. Assigning the
// property succeeds without effect.
HRESULT CGatewayHandler::put_LVTime(DATE) { return S_OK; }

HRESULT CGatewayHandler::get_LVVersion(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    if (serverResponse != NULL)
        return serverResponse->get_LVVersion(value);
    *value = SysAllocString(u"");
    return S_FALSE;
}
HRESULT CGatewayHandler::put_LVVersion(BSTR) { return S_OK; }

HRESULT CGatewayHandler::get_LocalTime(DATE* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = 0;
    return serverResponse != NULL ? serverResponse->get_ReceivedTime(value) : S_FALSE;
}
HRESULT CGatewayHandler::put_LocalTime(DATE) { return S_OK; }

// Made on first use; it learns the event window every time.
HRESULT CGatewayHandler::get_GatewayClient(IGatewayClient** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // A client put in by putref_GatewayClient is kept; one is made here only while the field is
    // empty.
    if (gatewayClient == NULL) {
        auto* Client = new (std::nothrow) CGatewayClient;
        if (Client == NULL)
            return E_OUTOFMEMORY;
        gatewayClient = Client;
    }
    // The field may hold a client that came through putref_GatewayClient and is another class
    // behind the same interface. The cast then gives NULL and the window is not set.
    auto* Ours = dynamic_cast<CGatewayClient*>(gatewayClient);
    if (Ours != NULL)
        Ours->SetCancelWindow(GetEventWindow());
    // This reference belongs to the caller; the one behind the field stays with the handler.
    gatewayClient->AddRef();
    *value = gatewayClient;
    return S_OK;
}

// Takes the new reference before letting the old one go, so passing in the client already held
// does not destroy it in between. An object without the interface is refused and the held client
// stays. NULL empties the field, and the next get_GatewayClient makes a new client.
HRESULT CGatewayHandler::putref_GatewayClient(IDispatch* value)
{
    IGatewayClient* Client = NULL;
    if (value != NULL && FAILED(value->QueryInterface(IID_IGatewayClient, (void**)&Client)))
        return E_NOINTERFACE;
    if (gatewayClient != NULL)
        gatewayClient->Release();
    gatewayClient = Client;
    return S_OK;
}

// Makes a new face object at each call, so two gets return different pointers over the same
// accessData. Without accessData the out pointer stays NULL and the call fails.
HRESULT CGatewayHandler::get_LVAccessData(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (accessData == NULL)
        return E_FAIL;
    CLVAccessDataFace* Face = new (std::nothrow) CLVAccessDataFace(accessData);
    if (Face == NULL)
        return E_OUTOFMEMORY;
    *value = static_cast<ILVAccessData*>(Face);
    return S_OK;
}

HRESULT CGatewayHandler::get_GatewaySettings(IGatewaySettings** value)
{
    return GetChild(settings, IID_IGatewaySettings, value);
}

HRESULT CGatewayHandler::get_ClientRequest(IClientRequest** value)
{
    return GetChild(clientRequest, IID_IClientRequest, value);
}

HRESULT CGatewayHandler::get_ServerResponse(IServerResponse** value)
{
    return GetChild(serverResponse, IID_IServerResponse, value);
}

HRESULT CGatewayHandler::get_LVObjectHandle(BSTR* value) { return GetText(objectHandleText, value); }
// Stores the text first, then parses the stored copy into replyType and replyHandle, which
// LVObjectTypeNum and LVHandle report. If storing fails, both numbers keep their old values.
HRESULT CGatewayHandler::put_LVObjectHandle(BSTR value)
{
    HRESULT Hr = PutText(objectHandleText, value);
    if (SUCCEEDED(Hr))
        replyType = LVXITEM_StringHandleOfCustomClass(WString_Text(objectHandleText)).GetNumberAndType(&replyHandle);
    return Hr;
}

HRESULT CGatewayHandler::get_LVObjectTypeNum(LONG* value) { return ValueOut(replyType, value); }
HRESULT CGatewayHandler::put_LVObjectTypeNum(LONG value)
{
    replyType = value;
    RebuildObjectHandle();
    return S_OK;
}

// Number 0 reads as the server.
HRESULT CGatewayHandler::get_LVContainerHandle(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    if (containerNumber == 0) {
        *value = SysAllocString(u"Server");
        return *value != NULL ? S_OK : E_OUTOFMEMORY;
    }
    return FormatNumericHandle(value, containerType, (DWORD)containerNumber);
}
// NULL or empty text selects the server, held as number 0 under the collection class. Other text
// is split into class and number by the handle parser. Search reads the same pair when a query is
// limited to a container.
HRESULT CGatewayHandler::put_LVContainerHandle(BSTR value)
{
    if (value == NULL || *value == 0) {
        containerType = ItemClassCollection;
        containerNumber = 0;
        return S_OK;
    }
    containerType = LVXITEM_StringHandleOfCustomClass(value).GetNumberAndType(&containerNumber);
    return S_OK;
}

HRESULT CGatewayHandler::get_LVItemObject(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = itemObject;
    if (itemObject == NULL)
        return E_NOINTERFACE;
    itemObject->AddRef();
    return S_OK;
}

// The object must answer the item interface; NULL lets the held one go.
HRESULT CGatewayHandler::putref_LVItemObject(IDispatch* value)
{
    if (value == NULL) {
        if (itemObject != NULL)
            itemObject->Release();
        itemObject = NULL;
        return S_FALSE;
    }
    // The interface is asked for before the held object is touched, so a refused object leaves the
    // old one in place. The reference gained here becomes the field's own, which is why no AddRef
    // follows.
    IDispatch* Item = NULL;
    HRESULT Hr = value->QueryInterface(IID_IItemObj, (void**)&Item);
    if (FAILED(Hr))
        return Hr;
    if (itemObject != NULL)
        itemObject->Release();
    itemObject = Item;
    return Hr;
}
