// Requests on the user's account on a gateway session: a new account from
// the map wizard's data, the password change, the user's own object and
// handle, and a plain GET through a client request.
#include "servermap/gateway.h"

#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

namespace {

// Bits of the map's options word, not of the gateway mode; ModeBits translates them.
constexpr DWORD OptionsHandlerMode = 0x4000;
constexpr DWORD OptionsReportErrors = 0x8000;
constexpr LONG UserClass = 14;
// The enumerator's result word for its last item.
constexpr LONG LastItem = 259;

// The temporary BSTR is wiped before it goes, since some callers pass a password. A null value is
// sent as an empty text, and a failed allocation returns before the item is touched.
HRESULT PutText(IItemObj* item, const WCHAR* name, const WCHAR* value)
{
    LvBstr Name(name);
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(value != NULL ? value : u"");
    if (Value.bstrVal == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = item->put_CustomProp(Name.Get(), 1, Value);
    WipeBstr(&Value.bstrVal);
    return Hr;
}

// An item object of the map for a handle text, as IItemObj.
HRESULT CreateItem(IServer* server, const WCHAR* handle, LvComPtr<IDispatch>& dispatch, LvComPtr<IItemObj>& item)
{
    // Both references are to the same object: GetProps takes it as IDispatch, the property calls
    // need IItemObj. A success that delivers no object is turned into E_FAIL, so callers need to
    // test the result alone.
    LvBstr Handle(handle);
    HRESULT Hr = server->CreateObject(Handle.Get(), dispatch.Put());
    if (FAILED(Hr))
        return Hr;
    if (dispatch.Get() == NULL)
        return E_FAIL;
    return dispatch->QueryInterface(IID_IItemObj, item.PutVoid());
}

// Options 0xC000 give 0x10001, options 0x4000 give 0x1; other option bits are dropped.
LONG ModeBits(DWORD options)
{
    return ((options & OptionsHandlerMode) ? 0x1 : 0) | ((options & OptionsReportErrors) ? 0x10000 : 0);
}

}  // namespace

HRESULT CGateway::CreateClientRequest(IClientRequest** request)
{
    return CoCreateInstance(CLSID_ClientRequest, NULL, 0x17, IID_IClientRequest, (void**)request);
}

HRESULT CGateway::CreateAccount(const ServerMapRecord& wizardData)
{
    error = 0;
    // Preset to a failure: if LVCreate returns without writing a status, the test below still ends
    // in E_FAIL. It is also what stays in the session when the item cannot be created.
    status = -500;
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IItemObj> Item;
    HRESULT Hr = CreateItem(server, u"User", Dispatch, Item);
    if (FAILED(Hr))
        return Hr;
    LvBstr Name(wizardData.userName);
    Item->put_Name(Name.Get());
    PutText(Item.Get(), u"password", wizardData.password);
    PutText(Item.Get(), u"first_name", wizardData.firstName);
    PutText(Item.Get(), u"last_name", wizardData.lastName);
    PutText(Item.Get(), u"email", wizardData.email);
    // The domain is left off the item when the wizard has none, while the fields above are sent
    // even when they are empty.
    if (wizardData.domain[0] != 0)
        PutText(Item.Get(), u"domain", wizardData.domain);
    Item->AttachGateway(handler, VARIANT_FALSE);
    Hr = Item->LVCreate(&status);
    // The gateway status outranks the call's own result: a nonzero status gives E_FAIL even when
    // LVCreate reported success, and the item then supplies the error code.
    if (status != 0) {
        Item->get_LVErrorCode(&error);
        return E_FAIL;
    }
    return Hr;
}

// The change is a property save on the "ThisUser" item. It does not go through this session's
// handler and leaves the session's status alone; the save's own status goes to out.
HRESULT CGateway::ChangePassword(const WCHAR* password, LONG* out)
{
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IItemObj> Item;
    HRESULT Hr = CreateItem(server, u"ThisUser", Dispatch, Item);
    if (FAILED(Hr))
        return Hr;
    // These masks keep other properties out of the save. The core mask has all 32 bits set; the
    // second has its low 28 bits set except 0x100, so that one group is not excluded.
    Item->put_ExcludedProps(0x0FFFFEFF);
    Item->put_ExcludedCoreProps((LONG)0xFFFFFFFF);
    // A failed put stops here, unlike in CreateAccount, because the save would otherwise run
    // without the new password.
    Hr = PutText(Item.Get(), u"password", password);
    if (FAILED(Hr))
        return Hr;
    LONG Mode = 0, Options = 0;
    Item->get_LVGatewayMode(&Mode);
    server->get_Options(&Options);
    // The item's present mode is read first and ORed in, so its own bits survive. With option
    // 0x8000 set, for example, 0x810000 is added to them.
    Item->put_LVGatewayMode(Mode | ModeBits((DWORD)Options) | 0x800000);
    LONG Saved = 0;
    Hr = Item->LVSaveProps(&Saved);
    if (FAILED(Hr))
        Item->get_LVErrorCode(&error);
    // Handed out after a failed save too, so a caller can look at the status as well as the
    // result.
    if (out != NULL)
        *out = Saved;
    return Hr;
}

HRESULT CGateway::GetUserInfo(DWORD options, IDispatch** userItem)
{
    *userItem = NULL;
    // The object is addressed by the handle the map already holds: 12 becomes "User-12".
    // LookupUserHandle is the method that stores such a handle in the map.
    LONG UserHandle = 0;
    server->get_UserHandle(&UserHandle);
    WString Handle;
    Handle.Format(u"%s-%d", u"User", (int)UserHandle);
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IItemObj> Item;
    HRESULT Hr = CreateItem(server, Handle.GetText(), Dispatch, Item);
    if (FAILED(Hr))
        return Hr;
    Item->AttachServerMap(server, VARIANT_TRUE);
    LONG Bits = ModeBits(options), Before = 0;
    if (Bits != 0)
        SetMode(Bits, Bits, &Before);
    LONG Core = 0x20;
    LONG Version = 0;
    server->get_Version(&Version);
    // The version is major << 16 | minor, so this means 5.0 (0x50000) and later; 4.9 is 0x40009
    // and keeps core mask 0x20. For newer servers the expiration property is placed on the item
    // with date 0 before the fetch.
    if (Version > 0x4FFFF) {
        LvBstr Name(u"passwordExpiration");
        VARIANT Never;
        VariantInit(&Never);
        Never.vt = VT_DATE;
        Never.date = 0;
        Item->put_CustomProp(Name.Get(), 8, Never);
        Core = 0x21;
    }
    // The error is read directly after the fetch, before another call on the handler can replace
    // it.
    Hr = GetProps(Core, 0x100004BE, Dispatch.Get(), &status);
    if (handler != NULL)
        handler->GetLastError(&error);
    if (Bits != 0)
        SetMode(Bits, 0, &Before);
    if (FAILED(Hr))
        return Hr;
    *userItem = Dispatch.Detach();
    return Hr;
}

// Searches for the map's user name and stores the handle of the first user found in the map. The
// result tells whether the search and the reading of its reply worked, not whether a user was
// found; without a match the map's handle stays as it was.
HRESULT CGateway::LookupUserHandle(DWORD options)
{
    LONG Flags = 0;
    server->get_SessionFlags(&Flags);
    // The session flags carry two words: 0x00120034 gives access word 0x0034 and authentication
    // word 0x0012.
    HRESULT Hr = PrepareAccessData(options, (WORD)Flags, (WORD)((DWORD)Flags >> 16), NULL);
    if (FAILED(Hr))
        return Hr;
    LvBstr UserName;
    server->get_UserName(UserName.Put());
    if (UserName.Get() == NULL || *UserName.Get() == 0)
        return E_INVALIDARG;
    handler->put_LVDisplayName(UserName.Get());
    handler->put_LVMaxItems(1);
    LvBstr Query(u"OP_OVERRIDE=eq");
    Hr = handler->Search(0x210002, Query.Get(), &status);
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IServerResponse> Response;
    LvComPtr<IDispatch> Content;
    LvComPtr<IContentData> Data;
    if (FAILED(handler->get_ServerResponse(Response.Put())) || Response.Get() == NULL ||
        FAILED(Response->get_ContentData(Content.Put())) || Content.Get() == NULL ||
        FAILED(Content->QueryInterface(IID_IContentData, Data.PutVoid())))
        return Hr;
    LvComPtr<IDispatch> ArrayDispatch;
    LvComPtr<IItemDescriptorArray> Array;
    Hr = Data->get_ItemDescriptorArray(ArrayDispatch.Put());
    if (FAILED(Hr) || ArrayDispatch.Get() == NULL ||
        FAILED(ArrayDispatch->QueryInterface(IID_IItemDescriptorArray, Array.PutVoid())))
        return Hr;
    VARIANT EnumFlags;
    VariantInit(&EnumFlags);
    EnumFlags.vt = VT_I4;
    EnumFlags.lVal = 0x4E;
    LvComPtr<IDispatch> EnumDispatch;
    LvComPtr<IEnumObj> Enumerator;
    Hr = Array->get_Enumerator(EnumFlags, EnumDispatch.Put());
    if (FAILED(Hr) || EnumDispatch.Get() == NULL ||
        FAILED(EnumDispatch->QueryInterface(IID_IEnumObj, Enumerator.PutVoid())))
        return Hr;
    LONG Reset = 0;
    Enumerator->reset(&Reset);
    // The item is examined before the result word, because the enumerator delivers its last item
    // together with LastItem; testing the word first would lose it. A failed call or a null item
    // also ends the loop.
    for (;;) {
        LONG Result = 0;
        LvComPtr<IDispatch> Next;
        if (FAILED(Enumerator->Next(&Result, Next.Put())) || Next.Get() == NULL)
            break;
        LvComPtr<IItemObj> Found;
        if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Found.PutVoid()))) {
            LONG Type = 0, Number = 0;
            Found->get_TypeNum(&Type);
            Found->get_HandleNum(&Number);
            // Other item types and a zero handle are passed over, so neither can overwrite the
            // map's user handle.
            if (Type == UserClass && Number != 0) {
                server->put_UserHandle(Number);
                break;
            }
        }
        if (Result == LastItem)
            break;
    }
    return Hr;
}

// S_OK comes with content for HTTP 200 and 207, S_FALSE means the server answered with another
// code, and a failure means there was no usable answer. Both outputs are cleared first.
HRESULT CGateway::SubmitGet(const WCHAR* url, LONG* httpStatus, IDispatch** content)
{
    *httpStatus = 0;
    *content = NULL;
    if (handler == NULL)
        return E_UNEXPECTED;
    LvComPtr<IGatewaySettings> Settings;
    if (FAILED(handler->get_GatewaySettings(Settings.Put())) || Settings.Get() == NULL)
        return E_UNEXPECTED;
    LvComPtr<IClientRequest> Request;
    HRESULT Hr = CreateClientRequest(Request.Put());
    if (FAILED(Hr))
        return Hr;
    LvBstr Method(u"GET"), Uri(url), Agent(u"[none]");
    Request->put_Method(Method.Get());
    Request->put_RequestURI(Uri.Get());
    Request->put_LvHttpProtocolVersion(-1);
    Request->put_UserAgent(Agent.Get());
    // The settings belong to the handler and outlast this request, so these two values are saved
    // here and put back right after Submit, ahead of every later return.
    LONG AddLvCgi = 0, NoErrorDialog = 0;
    Settings->get_AddLVCGI(&AddLvCgi);
    Settings->get_NoErrorDialog(&NoErrorDialog);
    Settings->put_AddLVCGI(0);
    Settings->put_Silent(1);
    Settings->put_NoErrorDialog(1);
    Hr = handler->Submit(Request.Get(), &status);
    Settings->put_NoErrorDialog(NoErrorDialog);
    Settings->put_AddLVCGI(AddLvCgi);
    // A refusal still carries a server reply, so it is read like a success: a refused request
    // answered with 404 sets *httpStatus to 404 and returns S_FALSE. Other failures go on to fetch
    // the handler's error.
    if (SUCCEEDED(Hr) || status == GatewayStatusRefused) {
        LvComPtr<IServerResponse> Response;
        HRESULT Got = handler->get_ServerResponse(Response.Put());
        if (FAILED(Got) || Response.Get() == NULL)
            return FAILED(Got) ? Got : E_UNEXPECTED;
        Response->get_HTTPResultCode(httpStatus);
        if (*httpStatus == 200 || *httpStatus == 207)
            return Response->get_ContentData(content);
        return S_FALSE;
    }
    handler->GetLastError(&error);
    return Hr;
}
