/*
 * Decides whether a check-in request can run through an HTML form, finds that form and shows it in
 * a modal dialog. The client and request objects are created on first use and then kept, so
 * callers fill in the same objects that CanProcess and ProcessRequest later read. FindRedirectForm
 * makes the decision from the target folder's type and schema properties. ProcessRequest leaves
 * the form's address in RedirectFormUrl and the flags in Options before the dialog runs.
 */
#include "webcheckin/checkinuiservice.h"
#include "webcheckin/formdlg.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/siteurl.h"

#include <new>

namespace {

const WCHAR RedirectProperty[] = u"redirect_lvclient_webcheckinui";
const WCHAR FormPropertyPrefix[] = u"form_lvclient_webcheckinui_";
constexpr LONG SchemaTypeFlag = 4;
constexpr LONG SchemaTypeText = 3;
constexpr LONG ServerItemType = 1;

// The object is made on the first request and stays in the slot, so later calls hand out the same
// one.
template <typename T> HRESULT HandOut(LvComPtr<T>& slot, REFIID iid, void** out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    if (!slot)
        slot.Attach(new (std::nothrow) T);
    if (!slot)
        return E_FAIL;
    return slot->QueryInterface(iid, out);
}

// Gives -1 for a null object or one that is not an item, which matches none of the types tested
// here.
LONG TypeOf(IDispatch* item)
{
    LvComPtr<IItemObj> Item;
    LONG Type = -1;
    if (item != NULL && SUCCEEDED(item->QueryInterface(IID_IItemObj, Item.PutVoid())))
        Item->get_TypeNum(&Type);
    return Type;
}

}  // namespace

HRESULT CCheckinUIService::get_Client(IClient** pVal) { return HandOut(Client, IID_IClient, (void**)pVal); }

HRESULT CCheckinUIService::get_RequestData(IRequestData** pVal)
{
    return HandOut(Request, IID_IRequestData, (void**)pVal);
}

// The getter is called only to make sure the object exists; its extra reference goes away with
// Made. The returned pointer is borrowed from Client and is null when creation failed.
CClient* CCheckinUIService::ClientObject()
{
    LvComPtr<IClient> Made;
    get_Client(Made.Put());
    return Client.Get();
}

CRequestData* CCheckinUIService::RequestObject()
{
    LvComPtr<IRequestData> Made;
    get_RequestData(Made.Put());
    return Request.Get();
}

HRESULT CCheckinUIService::CanProcess(LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    CRequestData* R = RequestObject();
    *Result = ClientObject() != NULL && R != NULL && R->Server && R->TargetFolder && FindRedirectForm(NULL) ? 1 : 0;
    return S_OK;
}

HRESULT CCheckinUIService::ProcessRequest(LONG flags, LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    // The address of an earlier request must not carry over, because this one may end without a
    // form of its own.
    RedirectFormUrl.Reset();
    CRequestData* R = RequestObject();
    CClient* C = ClientObject();
    WString Form;
    if (R == NULL || C == NULL || !R->SourceItems || !R->TargetFolder || !FindRedirectForm(&Form)) {
        *Result = CheckinNotProcessed;
        return S_FALSE;
    }
    if (Form.GetLength() != 0)
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !RedirectFormUrl.Assign(Form.GetText()));
    // The window handle is kept as a LONG and widened through DWORD so that its top bit is not
    // sign-extended: 0x80000001 stays 0x80000001 in a 64-bit handle.
    CFormDlg Dialog(this, C->WindowHandle != 0 ? FormDialogOwned : FormDialogFree,
                    (HWND)(ULONG_PTR)(DWORD)C->WindowHandle);
    // The flags replace whatever put_Options stored. They are set before DoModal because the
    // dialog adds its own bits to this field.
    Options = flags;
    *Result = (LONG)Dialog.DoModal();
    return S_OK;
}

HRESULT CCheckinUIService::get_Options(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Options;
    return S_OK;
}

HRESULT CCheckinUIService::put_Options(LONG newVal)
{
    Options = newVal;
    return S_OK;
}

bool CCheckinUIService::FindRedirectForm(WString* formUrl)
{
    CRequestData* R = RequestObject();
    if (R == NULL)
        return false;
    IDispatch* Folder = R->TargetFolder.Get();
    // A target of this type is accepted for the SetDefaultProps task alone, and its schema is not
    // consulted.
    if (TypeOf(Folder) == ServerItemType)
        return R->Task.Get() != NULL && wcscmp(R->Task.Get(), u"SetDefaultProps") == 0;
    LvVariant Redirect;
    // Without a usable redirect property the request is accepted and formUrl stays untouched,
    // which ProcessRequest sees as an empty form address.
    if (!FindSchemaPropValue(Folder, SchemaTypeFlag, RedirectProperty, VT_BOOL, Redirect.Put()))
        return true;
    if (Redirect.Get()->boolVal == VARIANT_FALSE || formUrl == NULL)
        return false;
    WString Name;
    if (FAILED(RequestData_FormName(R, Name)))
        return false;
    WString Property(FormPropertyPrefix);
    if (!Property.Append(Name.GetText()))
        return false;
    // Only the letters A to Z are lowered, in place. A form name of DocCheckin gives
    // form_lvclient_webcheckinui_doccheckin.
    for (WCHAR* c = (WCHAR*)Property.GetText(); *c != 0; c++)
        if (*c >= u'A' && *c <= u'Z')
            *c = (WCHAR)(*c - u'A' + u'a');
    LvVariant Url;
    if (!FindSchemaPropValue(Folder, SchemaTypeText, Property.GetText(), VT_BSTR, Url.Put()) ||
        SysStringLen(Url.Get()->bstrVal) == 0)
        return false;
    // The form runs with the session's cookies and the scripting objects:
    // it must come from the server's own site.
    LvComPtr<IServer> Server;
    LvBstr Address;
    // Any step that fails refuses the form. An address without a scheme separator is refused too,
    // before the two sites are compared.
    if (!R->Server || FAILED(R->Server->QueryInterface(IID_IServer, Server.PutVoid())) ||
        FAILED(Server->get_LumavaultAddress(Address.Put())) || Address.Get() == NULL ||
        wcsstr(Url.Get()->bstrVal, u"://") == NULL || IsOtherServer(Address.Get(), Url.Get()->bstrVal))
        return false;
    return formUrl->Assign(Url.Get()->bstrVal) != 0;
}

// Walks the schema until Next fails or yields no entry. The first entry with the right type and
// name settles the answer, even if its value then has another type than expected. The caller
// passes an initialised VARIANT, since it is cleared before use, and has to clear it afterwards.
bool FindSchemaPropValue(IDispatch* item, LONG schemaType, const WCHAR* name, VARTYPE expected, VARIANT* value)
{
    LvComPtr<IItemObj> Item;
    LvComPtr<IDispatch> Made;
    LvComPtr<IEnumSchema> Schema;
    if (item == NULL || FAILED(item->QueryInterface(IID_IItemObj, Item.PutVoid())) ||
        FAILED(Item->get_SchemaEnumerator(Made.Put())) || !Made ||
        FAILED(Made->QueryInterface(IID_IEnumSchema, Schema.PutVoid())))
        return false;
    LONG Status = 0;
    Schema->reset(&Status);
    while (true) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schema->Next(&Status, Entry.Put())) || !Entry)
            return false;
        LONG Type = 0;
        LvBstr Entryname;
        if (FAILED(Entry->get_TypeNum(&Type)) || Type != schemaType || FAILED(Entry->get_Name(Entryname.Put())) ||
            Entryname.Get() == NULL || wcscmp(Entryname.Get(), name) != 0)
            continue;
        LvBstr Name(name);
        VariantClear(value);
        if (FAILED(Item->get_CustomProp(Name.Get(), schemaType, value))) {
            VariantClear(value);
            Entry->get_DefaultValue(value);
        }
        return value->vt == expected;
    }
}
