/*
 * Turns an item library object into a running server request: a file upload, a replica upload or
 * the creation of a container. Uploads and container creations first load default properties,
 * which can widen the property masks, then collect the properties, build a request and start it; a
 * replica skips the defaults and the collection. Every request starts through Execute, which
 * records it in the context's active slot, and Started decides who owns it afterwards. The access
 * data in the context is shared with the request, so its text encoding flag is set before the
 * properties are handed over.
 */
#include "itemuploaders.h"

#include "gatewaysettings.h"
#include "gatewaytext.h"
#include "itemlibrary.h"
#include "lvobjupload.h"
#include "mailitemprops.h"
#include "xmlcreators.h"

#include "support/fileutil.h"
#include "support/itemhandle.h"
#include "support/lvxcollect.h"
#include "support/lvxpropset.h"

#include <new>

namespace {

// The core bit that sends the title.
constexpr DWORD CoreTitle = 0x2;
// Servers from version 5 on carry a mail item's link type.
constexpr DWORD LinkTypeVersion = 0x4FFFF;
// A replica goes to the document as a new version of its class.
constexpr DWORD ReplicaWord = 0x30000;
// The item library's answer of a class without defaults, which a container
// creation accepts.
constexpr LONG DefaultsNone = 2;

// A request that did not start is deleted and taken out of the caller's slot.
int Started(const ItemRequestContext& context, CLvObject* request, int result, CLvObject** out)
{
    // Only LVOSTR_INPROG passes the request to the caller, who owns it from then on. Any other
    // result, 0 included, ends with the request deleted and *out still NULL from the calling
    // function.
    if (result == LVOSTR_INPROG) {
        *out = request;
        return result;
    }
    // The slot is emptied only while it still names this request, so a different one stored there
    // in the meantime is kept. This comes before the delete, so the slot does not point to freed
    // memory.
    if (context.active != NULL && *context.active == request)
        *context.active = NULL;
    delete request;
    return result;
}

int Execute(const ItemRequestContext& context, CLvObject* request, const WCHAR* targetUrl, int type, int number,
            DWORD flags, CLvObject** out)
{
    // The slot is filled before the start, so it already names the request while the request's own
    // Execute runs.
    if (context.active != NULL)
        *context.active = request;
    return Started(context, request, request->Execute(targetUrl, type, number, flags), out);
}

}  // namespace

// Returns 0 when the setting is off or the library accepts, otherwise the library's number or an
// LVOSTR error. The masks are widened even when the library answers with a number other than 0;
// the container creation depends on this when it goes on after DefaultsNone.
int ItemUpload_LoadDefaults(IDispatch* item, CGatewaySettings* settings, DWORD* core, DWORD* extra)
{
    if (!settings->LoadDefaultProps)
        return 0;
    VARIANT Store, None, Result;
    VariantInit(&Store);
    VariantInit(&None);
    VariantInit(&Result);
    Store.vt = VT_BSTR;
    Store.bstrVal = SysAllocString(settings->LoadablePropsStore != NULL ? settings->LoadablePropsStore : u"");
    if (Store.bstrVal == NULL)
        return LVOSTR_E_SYSRES;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how automation marks an optional argument as left out.
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    HRESULT Hr = ItemLibrary_Call(item, u"LoadDefaultProps", DISPATCH_METHOD,
                                  {ItemLibrary_Long((LONG)settings->LoadablePropIdsCore),
                                   ItemLibrary_Long((LONG)settings->LoadablePropIds), Store, None,
                                   settings->LoadDefaultPropsCriteria},
                                  &Result);
    // ItemLibrary_Call leaves its arguments to the caller, so the string is freed here, before the
    // result is judged, on success and failure alike.
    VariantClear(&Store);
    LONG Refused = 0;
    // A method that returns nothing leaves an empty variant, which converts to 0; a result that
    // cannot be converted counts as 0 too.
    if (SUCCEEDED(Hr) && SUCCEEDED(VariantChangeType(&Result, &Result, 0, VT_I4)))
        Refused = Result.lVal;
    VariantClear(&Result);
    if (FAILED(Hr))
        return LVOSTR_E_FAIL;
    *core |= (DWORD)ItemLibrary_GetIdMask(item, u"CorePropIds", FALSE);
    *extra |= (DWORD)ItemLibrary_GetIdMask(item, u"PropIds", FALSE);
    return Refused;
}

// Returns LVOSTR_INPROG with the request in *out; with any other result *out is NULL and no
// request is left. *error is set only when loading the defaults or collecting the properties
// fails.
int CreateItemUploader(const ItemRequestContext& context, IDispatch* item, const WCHAR* filePath,
                       const WCHAR* targetUrl, int targetType, int targetNumber, int baseType, int objectClass,
                       DWORD core, DWORD extra, BOOL noStatus, CLvObject** out, int* error)
{
    *out = NULL;
    // Any answer but 0 stops the upload, DefaultsNone included, unlike in CreateContainerCreator.
    int Defaults = ItemUpload_LoadDefaults(item, context.settings, &core, &extra);
    if (Defaults != 0) {
        if (error != NULL)
            *error = Defaults;
        return LVOSTR_E_PROPSNOTFOUND;
    }
    // The fallback title is the item's name or, without one, the file name from the path. It is
    // put on the item itself, so it has to happen before the properties are collected from there.
    if (ItemLibrary_GetText(item, u"Title").IsEmpty()) {
        WString Name = ItemLibrary_GetText(item, u"Name");
        ItemLibrary_PutText(item, u"Title", Name.IsEmpty() ? Path_FileName(filePath) : Name.GetText());
    }
    // The title is sent whatever the masks say: a core mask of 0x5 becomes 0x7.
    core |= CoreTitle;
    LvxPropertySet Properties;
    int Collected = 0;
    LvxUploadItem Upload;
    Upload.ItemClass = objectClass;
    Upload.ParentId = (DWORD)targetNumber;
    Upload.ParentClass = targetType;
    Upload.NewItem = objectClass != ItemClassFileVersionRoot;
    if (!CollectItemUploadProperties(core, extra, item, &Properties, &Collected, Upload)) {
        if (error != NULL)
            *error = Collected;
        return LVOSTR_E_PARSEDATA;
    }
    context.accessData->utf8 = Properties.Converted;
    auto* Request = new (std::nothrow) CLvObjFileUploaderEx(context.accessData, context.owner, context.settings);
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    // Until Execute takes the request over, this function owns it, so a failure from here on must
    // delete it.
    if (!Request->SetFormFromProperties(&Properties, filePath)) {
        delete Request;
        return LVOSTR_E_SYSRES;
    }
    // The lowest version number that passes is 0x50000; 0x4FFFF itself does not.
    if (context.accessData->versionNumber > LinkTypeVersion)
        MailItemProps::GetLinkType(item, Request);
    if (noStatus)
        Request->showStatus = FALSE;
    if (targetType == ItemClassMailMessage) {
        MailItemProps::ApplyAttachType(item, Request);
    } else if (targetType == ItemClassUnknown) {
        // A target of unknown class is identified by the parent's handle text, read from the item.
        WString Parent = ItemLibrary_GetText(item, u"ParentHandle");
        if (FAILED(Request->SetTargetHandleText(WString_Text(Parent)))) {
            delete Request;
            return LVOSTR_E_SYSRES;
        }
    }
    // The base type fills the high word and the object class the low word: base type 3 and class
    // 10 give 0x3000A. The mask keeps the upper bits of the class, set when it is negative, out of
    // the base type.
    return Execute(context, Request, targetUrl, targetType, targetNumber,
                   ((DWORD)baseType << 16) | ((DWORD)objectClass & 0xFFFF), out);
}

// The item supplies its own type, number and texts here, so the caller gives only the file and the
// URL. There is no separate error number, as no defaults are loaded and no properties collected.
int CreateItemReplicaUploader(const ItemRequestContext& context, IDispatch* item, const WCHAR* filePath,
                              const WCHAR* targetUrl, CLvObject** out)
{
    *out = NULL;
    int Type = ItemLibrary_GetLong(item, u"TypeNum");
    int Number = ItemLibrary_GetLong(item, u"HandleNum");
    WString Comment = ItemLibrary_GetText(item, u"Comment");
    WString Title = ItemLibrary_GetText(item, u"Title");
    WString FileName = ItemLibrary_GetText(item, u"Filename");
    auto* Request = new (std::nothrow) CLvObjFileUploader(context.accessData, context.owner, context.settings);
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    // The title is assigned only after the fields were set; if either step fails, the request was
    // never started and is deleted here.
    if (!Request->SetVersionUploadFields(WString_Text(Comment), Type, Number, filePath, WString_Text(Title),
                                         WString_Text(FileName)) ||
        !Request->titleText.Assign(WString_Text(Title))) {
        delete Request;
        return LVOSTR_E_SYSRES;
    }
    Request->showStatus = FALSE;
    // A type of 10 gives 0x3000A, so the low word carries the class as in an ordinary upload.
    return Execute(context, Request, targetUrl, Type, Number, ReplicaWord + (DWORD)Type, out);
}

int CreateContainerCreator(const ItemRequestContext& context, IDispatch* item, DWORD core, DWORD extra,
                           const WCHAR* targetUrl, CLvObject** out, int* error)
{
    *out = NULL;
    int Type = ItemLibrary_GetLong(item, u"TypeNum");
    int BaseType = ItemLibrary_GetLong(item, u"BaseTypeNum");
    // Refused before the defaults are loaded, so the item is still unchanged.
    if (BaseType == ItemClassFile || BaseType == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    int Defaults = ItemUpload_LoadDefaults(item, context.settings, &core, &extra);
    if (Defaults != 0 && Defaults != DefaultsNone) {
        if (error != NULL)
            *error = Defaults;
        return LVOSTR_E_PROPSNOTFOUND;
    }
    LvxPropertySet Properties;
    int Collected = 0;
    if (!CollectItemUploadProperties(core, extra, item, &Properties, &Collected)) {
        if (error != NULL)
            *error = Collected;
        return LVOSTR_E_PARSEDATA;
    }
    int ParentType = ItemLibrary_GetLong(item, u"ParentTypeNum");
    int ParentNumber = ItemLibrary_GetLong(item, u"ParentHandleNum");
    CLvXmlEntityCreator* Creator;
    // The base type only selects the creator class. A type without a case of its own gets the
    // plain entity creator, and from here on all of them are handled through that base class.
    switch (BaseType) {
    case ItemClassCollection:
        Creator = new (std::nothrow) CLvXmlCollectionCreator(context.accessData, context.owner, context.settings);
        break;
    case ItemClassCalendar:
    case ItemClassBulletinBoard:
        Creator = new (std::nothrow) CLvXmlContainerCreator(context.accessData, context.owner, context.settings);
        break;
    case ItemClassUser:
        Creator = new (std::nothrow) CLvXmlUserCreator(context.accessData, context.owner, context.settings);
        break;
    case ItemClassGroup:
        Creator = new (std::nothrow) CLvXmlGroupCreator(context.accessData, context.owner, context.settings);
        break;
    default:
        Creator = new (std::nothrow) CLvXmlEntityCreator(context.accessData, context.owner, context.settings);
        break;
    }
    if (Creator == NULL)
        return LVOSTR_E_SYSRES;
    context.accessData->utf8 = Properties.Converted;
    // A request in progress outlives this function while Properties is a local, so its contents
    // are handed over before the start.
    Creator->TakeProperties(&Properties);
    // The target is the parent read from the item, while the flags describe the new object: base
    // type 5 and type 7 give 0x50007.
    return Execute(context, Creator, targetUrl, ParentType, ParentNumber,
                   (DWORD)BaseType * 0x10000 + ((DWORD)Type & 0xFFFF), out);
}
