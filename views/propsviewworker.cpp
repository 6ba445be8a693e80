// The property and record views' load: one PROPFIND of the item through
// the worker's gateway, asking for the folder class's shown properties,
// a document's file links and a mail message's configured fields; the
// parsed item goes into the reply file as an item-descriptor array.
#include "views/itemrequests.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include <string>

namespace {

constexpr LONG BaseDocument = 3;
constexpr LONG BaseMailMessage = 19;
// The gateway's property sets: no core set but the display name and the
// dates for every item, none per type, the document's own for documents.
constexpr LONG CoreProps = 0x10020;
constexpr LONG AllTypes = -1;
// The cast is needed because 0x80000006 has its top bit set and does not fit a signed LONG; the
// same bits are passed on as a negative number.
constexpr LONG DocumentProps = (LONG)0x80000006;
constexpr LONG DescriptorsInFile = 1;
// A default list must stay under 1024 characters, since LoadNameList copies it whole, with its
// terminator, into a buffer of this size.
constexpr DWORD SettingChars = 1024;

const WCHAR ShownPropsKey[] = u"LvKvt\\ItemPane\\ShownProps";
const WCHAR ShownItemPropsKey[] = u"LvKvt\\ItemPane\\ShownItemProps";
const WCHAR DefaultShownProps[] = u"summary,description,keywords,abstract,url";
const WCHAR DefaultMailProps[] = u"subject, from, to, cc, received, postedDate, contentType, body";

// The comma-separated setting of the name (the key's unnamed value for
// none) split into names, the default when it is not there.
CSVEnumerator* LoadNameList(const WCHAR* key, const WCHAR* valueName, const WCHAR* defaultText)
{
    WCHAR Text[SettingChars] = {};
    LVClientRegistryKey Settings(key);
    if (Settings.Open(KEY_READ) == ERROR_SUCCESS)
        Settings.QueryStringDefault(Text, SettingChars, valueName, defaultText);
    else
        std::char_traits<char16_t>::copy(Text, defaultText, std::char_traits<char16_t>::length(defaultText) + 1);
    // The caller owns the enumerator and must delete it, as AddItemTypeProperties and
    // ExecuteRequest do.
    return new CSVEnumerator(Text);
}

// The entry is first added with 0 for both numbers and then given the name as its text, so it is
// already in the list when the text is set.
HRESULT AddNamedProperty(IPropertyIDs* list, const WCHAR* name)
{
    LvComPtr<IDispatch> Added;
    LvComPtr<IPropertyID> Entry;
    LV_RETURN_IF_FAILED(list->Add(Variant_Long(0), Variant_Long(0), Added.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Added.Get());
    LV_RETURN_IF_FAILED(Added->QueryInterface(IID_IPropertyID, Entry.PutVoid()));
    LvBstr Text(name);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return Entry->put_Text(Text.Get());
}

HRESULT AddNames(IPropertyIDs* list, CSVEnumerator& names)
{
    // The enumerator counts from 1, so five names are read at 1 to 5. The first failure ends the
    // loop, and the names added before it stay in the list.
    for (int I = 1; I <= names.GetCount(); I++)
        LV_RETURN_IF_FAILED(AddNamedProperty(list, names.GetAt(I)));
    return S_OK;
}

}  // namespace

CSVEnumerator* LoadShownPropertyNames(const WCHAR* folderClassName)
{
    // A null or empty class name reads the value "Collection", so such a folder still gets a list
    // of names.
    const WCHAR* Name = folderClassName != NULL && folderClassName[0] != 0 ? folderClassName : u"Collection";
    return LoadNameList(ShownPropsKey, Name, DefaultShownProps);
}

// The answer lies in the success code: S_OK when the item's schemas name the property, S_FALSE
// when they do not or cannot be walked. Callers must compare with S_OK, because SUCCEEDED accepts
// both.
HRESULT HasClientFileLinkProperty(IItemObj* item)
{
    LvComPtr<IDispatch> Schemas;
    LV_RETURN_IF_FAILED(item->get_SchemaEnumerator(Schemas.Put()));
    LvComPtr<IEnumSchema> Walk;
    if (!Schemas || FAILED(Schemas->QueryInterface(IID_IEnumSchema, Walk.PutVoid())))
        return S_FALSE;
    LONG Result = 0;
    Walk->reset(&Result);
    for (;;) {
        LvComPtr<IItemSchema> Entry;
        // This is the way out when no schema matches: the end of the enumeration, an error and an
        // empty entry all count as not found.
        if (Walk->Next(&Result, Entry.Put()) != S_OK || !Entry)
            return S_FALSE;
        LvBstr Name;
        if (SUCCEEDED(Entry->get_Name(Name.Put())) && Name.Get() != NULL &&
            std::u16string(Name.Get()) == u"clientFileLink")
            return S_OK;
    }
}

// Returns 0 when the item's base type has extra properties to ask for and 1 when it has none. Base
// type 3 gives 0 only if the schemas hold clientFileLink, 19 gives 0 with the mail list, and
// another type gives 1. Failures to add a name are not reported.
HRESULT AddItemTypeProperties(IItemObj* item, IPropertyIDs* list)
{
    LONG Base = 0;
    // The result is not checked: if the call leaves Base at 0, the item matches neither type and
    // gets no extra names.
    item->get_BaseTypeNum(&Base);
    if (Base == BaseDocument) {
        if (HasClientFileLinkProperty(item) != S_OK)
            return 1;
        AddNamedProperty(list, u"clientFileLink");
        return 0;
    }
    if (Base != BaseMailMessage)
        return 1;
    LvBstr TypeId;
    item->get_typeId(TypeId.Put());
    // A mail item without a type id reads the key's unnamed value, which LoadNameList takes a NULL
    // name to mean.
    const WCHAR* ValueName = TypeId.Get() != NULL && TypeId.Get()[0] != 0 ? TypeId.Get() : NULL;
    CSVEnumerator* Names = LoadNameList(ShownItemPropsKey, ValueName, DefaultMailProps);
    AddNames(list, *Names);
    delete Names;
    return 0;
}

HRESULT ItemPropsViewWorkerThread::ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    // Tells a load that ran to a return from one that an exception cut short. Each return inside
    // the guarded function must set it first, or an ordinary failure would be reported as
    // WorkerStatusException.
    bool Finished = false;
    HRESULT Hr = ComError_Guard([&]() -> HRESULT {
        LvBstr Handle;
        item->get_Handle(Handle.Put());
        std::u16string Uri = u"PROPFIND/" + std::u16string(Handle.Get() != NULL ? Handle.Get() : u"");
        LvComPtr<IClientRequest> Request;
        HRESULT Last = CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_ALL, IID_IClientRequest, Request.PutVoid());
        if (FAILED(Last)) {
            Finished = true;
            return Last;
        }
        // The PROPFIND travels as a POST whose URI starts with the method's name. Depth 0 limits
        // it to the item itself, without its children.
        LvBstr Method(u"POST"), Target(Uri.c_str()), Depth(u"Depth"), File(m_replyFile.GetWide());
        Request->put_Method(Method.Get());
        Request->put_Header(Depth.Get(), Variant_Long(0));
        Request->put_RequestURI(Target.Get());

        LvComPtr<IGatewaySettings> Settings;
        LvComPtr<IDispatch> QueriedDispatch;
        LvComPtr<IPropertyIDs> Queried;
        if (SUCCEEDED(Gateway()->get_GatewaySettings(Settings.Put())) && Settings) {
            Settings->put_AddLVCGI(1);
            Settings->put_ItemDescriptorArrayStorage((LVX_STGMEDIUM)DescriptorsInFile);
            Settings->put_ItemDescriptorArrayFile(File.Get());
            LONG Base = 0;
            item->get_BaseTypeNum(&Base);
            // VT_ERROR with DISP_E_PARAMNOTFOUND is the COM form of an omitted optional argument,
            // so the core set is given without a type.
            VARIANT NoType;
            VariantInit(&NoType);
            NoType.vt = VT_ERROR;
            NoType.scode = DISP_E_PARAMNOTFOUND;
            Settings->put_QueriedPropertyIDs(NoType, CoreProps);
            Settings->put_QueriedPropertyIDs(Variant_Long(AllTypes), 0);
            if (Base == BaseDocument)
                Settings->put_QueriedPropertyIDs(Variant_Long(BaseDocument), DocumentProps);
            // Queried stays null if a step here fails; the block below is then skipped and the
            // request goes out without a property list.
            if (SUCCEEDED(Settings->get_QueriedProperties(QueriedDispatch.Put())) && QueriedDispatch)
                QueriedDispatch->QueryInterface(IID_IPropertyIDs, Queried.PutVoid());
        }
        if (Queried) {
            LVXITEM_NumericHandleOfCustomClass Folder((int)Parameter1());
            CSVEnumerator* Names = LoadShownPropertyNames(Folder.GetClassName());
            // The result is ignored on purpose of the flow: a name that cannot be added does not
            // stop the load.
            AddNames(Queried.Get(), *Names);
            delete Names;
            AddItemTypeProperties(item, Queried.Get());
            LvComPtr<IDispatch> ContentDispatch;
            LvComPtr<IContentData> Content;
            if (SUCCEEDED(Request->get_ContentData(ContentDispatch.Put())) && ContentDispatch &&
                SUCCEEDED(ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid()))) {
                Content->Add(Variant_Object(QueriedDispatch.Get()));
            }
        }
        Last = Gateway()->Submit(Request.Get(), status);
        // Only S_OK leads to parsing; another success code is returned as it is. The parse then
        // replaces both the result and the status that Submit gave.
        if (Last == S_OK) {
            LvComPtr<IServerResponse> Response;
            LvComPtr<IDispatch> ContentDispatch;
            LvComPtr<IContentData> Content;
            Last = Gateway()->get_ServerResponse(Response.Put());
            if (SUCCEEDED(Last) && Response)
                Last = Response->get_ContentData(ContentDispatch.Put());
            if (SUCCEEDED(Last) && ContentDispatch &&
                SUCCEEDED(ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid())))
                Last = Content->ParseDirectory(Variant_Long(0), status);
        }
        // Reached after a failed submit or parse as well as after a good one, so errorCode is
        // filled in each of these cases.
        Gateway()->GetLastError(errorCode);
        Finished = true;
        return Last;
    });
    // After an exception only the status is set here; errorCode keeps what it held.
    if (!Finished) {
        *status = WorkerStatusException;
        return E_FAIL;
    }
    return Hr;
}
