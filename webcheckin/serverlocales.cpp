// The server's language list, asked of the server when its map has none,
// so that the server's form comes from the folder of the server's default
// locale.
#include "webcheckin/formlocation.h"

#include "itemcat.h"
#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

namespace {

// A map found by its InstanceId.
constexpr LONG FindByInstanceId = (LONG)0x80000020;
// SubmitHTTPRequest's answer as an item object.
constexpr LONG AnswerAsItem = 2;

// Builds the request without sending it; QueryServerLocales submits it. The caller's pointer stays
// NULL until each step has succeeded, so a failure hands over no half-built request.
HRESULT LocalesRequest(IClientRequest** out)
{
    *out = NULL;
    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest, Request.PutVoid()));
    LvBstr Method(u"POST"), Uri(u"PROPFIND/Server"),
        Body(u"<propfind><prop><localeslicense/></prop></propfind>");
    // A text that could not be allocated shows up here as NULL, and stopping now keeps a request
    // with a missing method, address or body from being built.
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Method.Get());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Uri.Get());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Body.Get());
    LV_RETURN_IF_FAILED(Request->put_Method(Method.Get()));
    LV_RETURN_IF_FAILED(Request->put_RequestURI(Uri.Get()));
    LvComPtr<IDispatch> Content;
    LvComPtr<IContentData> Data;
    LV_RETURN_IF_FAILED(Request->get_ContentData(Content.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Content.Get());
    LV_RETURN_IF_FAILED(Content->QueryInterface(IID_IContentData, Data.PutVoid()));
    VARIANT Default;
    VariantInit(&Default);
    LV_RETURN_IF_FAILED(Data->DeclareXML(Default, Default));
    LV_RETURN_IF_FAILED(Data->put_Text(Body.Get()));
    *out = Request.Detach();
    return S_OK;
}

// The list set on the stored map of the server, the store saved under its
// protection, and the caller's object loaded again.
HRESULT StoreServerLocales(IServer* server, VARIANT& locales)
{
    // Works on a store object of its own: the caller's server gives just its InstanceId, by which
    // the same map is found in the freshly loaded store. Load has to come before Find, and a map
    // that is not found ends in E_UNEXPECTED before anything is changed.
    LvComPtr<IStore> Store;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()));
    LONG Id = 0, Result = 0;
    LV_RETURN_IF_FAILED(server->get_InstanceId(&Id));
    LV_RETURN_IF_FAILED(Store->Load(&Result));
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = Id;
    LvComPtr<IServer> Stored;
    LV_RETURN_IF_FAILED(Store->Find(&Criterion, FindByInstanceId, Stored.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Stored.Get());
    LV_RETURN_IF_FAILED(Stored->put_Locales(locales));
    LV_RETURN_IF_FAILED(Stored->Save(&Result));
    Stored.Reset();
    // Unprotect follows whatever Save returns, so a protection once gained is given up again. When
    // Protect fails, both are skipped and the reload below still decides the result.
    if (SUCCEEDED(Store->Protect(&Result))) {
        Store->Save(&Result);
        Store->Unprotect(&Result);
    }
    return server->Load(&Result);
}

}  // namespace

// Chains the steps: LocalesRequest builds the question, the server submits it, and the
// "localeslicense" property of the answer goes to StoreServerLocales. An answer without that
// property as an object is E_UNEXPECTED, and the stored map stays as it was.
HRESULT QueryServerLocales(IServer* server)
{
    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(LocalesRequest(Request.Put()));
    LvVariant Sent, Kinds, Answer;
    Sent.Value.vt = VT_DISPATCH;
    // The reference moves from Request into the variant, so Request is empty from here on.
    Sent.Value.pdispVal = Request.Detach();
    Kinds.Value.vt = VT_I4;
    Kinds.Value.lVal = AnswerAsItem;
    LV_RETURN_IF_FAILED(server->SubmitHTTPRequest(&Sent.Value, &Kinds.Value, NULL, &Answer.Value));
    LvComPtr<IItemObj> Item;
    // The type is tested before pdispVal is read, because the variant's members share one storage.
    if (Answer.Value.vt != VT_DISPATCH || Answer.Value.pdispVal == NULL ||
        FAILED(Answer.Value.pdispVal->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return E_UNEXPECTED;
    LvBstr Name(u"localeslicense");
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Name.Get());
    LvVariant Locales;
    if (FAILED(Item->get_CustomProp(Name.Get(), LvxTypeServerRecord, &Locales.Value)) ||
        Locales.Value.vt != VT_DISPATCH || Locales.Value.pdispVal == NULL)
        return E_UNEXPECTED;
    return StoreServerLocales(server, Locales.Value);
}
