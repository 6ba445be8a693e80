/*
 * Turns items of the item library into upload or creation requests and starts them: a single file,
 * a replica, a container, a list below a container, a mail message with attachments, an item with
 * renditions. Apart from the replica, the creators gather an item's properties into a property set
 * under the core and extra masks, which the item's defaults can widen, and build a request from
 * it. Each creator clears *out first and ends in Execute, which hands out a request that is
 * running and deletes one that is not. The context's access data, settings and active slot are
 * shared by them all, and utf8 there has to be set before the request starts. Items are written to
 * as well as read: an empty title, a name or a parent handle may be filled in on the way.
 */
#include "gateway/tasks/itemuploaders.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/objects/lvobjuploadbulk.h"
#include "gateway/objects/mailitemprops.h"
#include "gateway/objects/xmlcreators.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxpropset.h"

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
// A bulk upload's word: documents below the container.
constexpr DWORD BulkWord = 0x30003;
// A bulk entry that could not be prepared.
constexpr int EntryFailed = -210;
// An attachment's defaults when its message asks for them: its named
// properties, with the item library's criteria 3.
constexpr LONG AttachmentDefaultsCore = 1;
constexpr LONG AttachmentCriteria = 3;
// Attach2's flag that files a new rendition first.
constexpr LONG RenditionFirst = 0x40000000;
// The title of an item that has none of its own.
constexpr UINT NewDocumentText = 2451;

// A request that did not start is deleted and taken out of the caller's slot.
int Started(const ItemRequestContext& context, CLvObject* request, int result, CLvObject** out)
{
    // Only LVOSTR_INPROG passes the request to the caller. With any other result, success
    // included, *out keeps the NULL its creator put there.
    if (result == LVOSTR_INPROG) {
        *out = request;
        return result;
    }
    // The slot is emptied before the delete so that it never points at a freed request, and only
    // while it still holds this one; a request put there meanwhile stays.
    if (context.active != NULL && *context.active == request)
        *context.active = NULL;
    delete request;
    return result;
}

int Execute(const ItemRequestContext& context, CLvObject* request, const WCHAR* targetUrl, int type, int number,
            DWORD flags, CLvObject** out)
{
    // The slot is filled before the start, so whoever looks at it while Execute runs already finds
    // this request. Started takes it back if the start fails. A context without a slot is allowed.
    if (context.active != NULL)
        *context.active = request;
    return Started(context, request, request->Execute(targetUrl, type, number, flags), out);
}

// An entry's upload properties, as a new item of its own class.
int CollectEntry(IDispatch* item, DWORD core, DWORD extra, LvxPropertySet* set, int* error)
{
    // Parent number and class keep their defaults here: an entry is described by its own TypeNum
    // alone, and the callers tie it to its parent through the request.
    LvxUploadItem Entry;
    Entry.ItemClass = ItemLibrary_GetLong(item, u"TypeNum");
    Entry.NewItem = TRUE;
    return CollectItemUploadProperties(core, extra, item, set, error, Entry);
}

// The first item of a list (a counted reference), or NULL.
LvComPtr<IDispatch> FirstItem(IDispatch* list)
{
    LvComPtr<IDispatch> First;
    ItemLibrary_ForEachItem(list, [&](IDispatch* item) {
        First.Assign(item);
        // E_ABORT ends the walk after the first item. An empty list never gets here, and the
        // result stays NULL.
        return E_ABORT;
    });
    return First;
}

// The part of a text after its last backslash.
const WCHAR* LastPart(const WCHAR* text)
{
    // "C:\docs\plan.doc" gives "plan.doc", a text without a backslash comes back whole, and one
    // that ends in a backslash gives an empty text. The result points into the argument, so it
    // lives no longer than that; the argument must not be NULL.
    const WCHAR* Slash = wcsrchr(text, u'\\');
    return Slash != NULL ? Slash + 1 : text;
}

}  // namespace

// Has the item load its default properties and adds the masks it then reports to *core and *extra.
// Bits are only added, so what the caller asked for stays. Returns 0 when the setting is off or
// nothing was refused, otherwise the item's own number or an LVOSTR error; callers pass that on
// through *error.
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
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the Automation way to leave out an optional argument,
    // which keeps the criteria after it in its place.
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    HRESULT Hr = ItemLibrary_Call(item, u"LoadDefaultProps", DISPATCH_METHOD,
                                  {ItemLibrary_Long((LONG)settings->LoadablePropIdsCore),
                                   ItemLibrary_Long((LONG)settings->LoadablePropIds), Store, None,
                                   settings->LoadDefaultPropsCriteria},
                                  &Result);
    VariantClear(&Store);
    LONG Refused = 0;
    // The answer may come in any numeric variant type, so it is converted in place to a LONG
    // before it is read. An empty answer converts to 0 and counts as nothing refused.
    if (SUCCEEDED(Hr) && SUCCEEDED(VariantChangeType(&Result, &Result, 0, VT_I4)))
        Refused = Result.lVal;
    VariantClear(&Result);
    if (FAILED(Hr))
        return LVOSTR_E_FAIL;
    *core |= (DWORD)ItemLibrary_GetIdMask(item, u"CorePropIds", FALSE);
    *extra |= (DWORD)ItemLibrary_GetIdMask(item, u"PropIds", FALSE);
    return Refused;
}

// Uploads one file with the item's properties to the target. The order matters: defaults first, as
// they widen the masks, then the title, then the collecting that reads both, and only then the
// request.
int CreateItemUploader(const ItemRequestContext& context, IDispatch* item, const WCHAR* filePath,
                       const WCHAR* targetUrl, int targetType, int targetNumber, int baseType, int objectClass,
                       DWORD core, DWORD extra, BOOL noStatus, CLvObject** out, int* error)
{
    *out = NULL;
    int Defaults = ItemUpload_LoadDefaults(item, context.settings, &core, &extra);
    // Every answer but 0 stops the upload here, also the 2 that CreateContainerCreator lets pass.
    if (Defaults != 0) {
        if (error != NULL)
            *error = Defaults;
        return LVOSTR_E_PROPSNOTFOUND;
    }
    // An empty title is filled from the item's name, or from the file name in the path if that is
    // empty too. It is written into the item because the properties are collected from there.
    if (ItemLibrary_GetText(item, u"Title").IsEmpty()) {
        WString Name = ItemLibrary_GetText(item, u"Name");
        ItemLibrary_PutText(item, u"Title", Name.IsEmpty() ? Path_FileName(filePath) : Name.GetText());
    }
    // Set whether or not the title was just filled in, so the title is sent even if the caller's
    // mask leaves it out.
    core |= CoreTitle;
    LvxPropertySet Properties;
    int Collected = 0;
    LvxUploadItem Upload;
    Upload.ItemClass = objectClass;
    Upload.ParentId = (DWORD)targetNumber;
    Upload.ParentClass = targetType;
    // Every class counts as a new item except ItemClassFileVersionRoot.
    Upload.NewItem = objectClass != ItemClassFileVersionRoot;
    if (!CollectItemUploadProperties(core, extra, item, &Properties, &Collected, Upload)) {
        if (error != NULL)
            *error = Collected;
        return LVOSTR_E_PARSEDATA;
    }
    // The flag belongs to the shared access data, not to the request, so it is overwritten for
    // each upload, also with FALSE; a value left by an earlier one would otherwise apply to this
    // text.
    context.accessData->utf8 = Properties.Converted;
    auto* Request = new (std::nothrow) CLvObjFileUploaderEx(context.accessData, context.owner, context.settings);
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    if (!Request->SetFormFromProperties(&Properties, filePath)) {
        delete Request;
        return LVOSTR_E_SYSRES;
    }
    // 0x4FFFF is the last value below major version 5: 0x50000 passes the test, 0x4FFFF does not.
    if (context.accessData->versionNumber > LinkTypeVersion)
        MailItemProps::GetLinkType(item, Request);
    if (noStatus)
        Request->showStatus = FALSE;
    if (targetType == ItemClassMailMessage) {
        MailItemProps::ApplyAttachType(item, Request);
    } else if (targetType == ItemClassUnknown) {
        // With an unknown target class the number alone does not name the parent, so the item's
        // ParentHandle text is given to the request as its target.
        WString Parent = ItemLibrary_GetText(item, u"ParentHandle");
        if (FAILED(Request->SetTargetHandleText(WString_Text(Parent)))) {
            delete Request;
            return LVOSTR_E_SYSRES;
        }
    }
    // The base type goes in the high half and the class in the low half: 3 and 144 give 0x30090.
    // The mask keeps a negative class from spilling its sign bits over the base type; -1 becomes
    // 0xFFFF.
    return Execute(context, Request, targetUrl, targetType, targetNumber,
                   ((DWORD)baseType << 16) | ((DWORD)objectClass & 0xFFFF), out);
}

// Sends the file to the document the item itself stands for: type and number come from the item,
// not from the caller. No defaults are loaded and no property set is collected; comment, title and
// file name are passed directly.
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
    // Both steps copy texts into the request, and the title is assigned only if the first step
    // worked. A failure of either one deletes the request before it was ever in the active slot.
    if (!Request->SetVersionUploadFields(WString_Text(Comment), Type, Number, filePath, WString_Text(Title),
                                         WString_Text(FileName)) ||
        !Request->titleText.Assign(WString_Text(Title))) {
        delete Request;
        return LVOSTR_E_SYSRES;
    }
    Request->showStatus = FALSE;
    // The type is added to the word unmasked, so 144 gives 0x30090. The high half stays 3 only for
    // types from 0 to 0xFFFF.
    return Execute(context, Request, targetUrl, Type, Number, ReplicaWord + (DWORD)Type, out);
}

// Creates a container on the server from the item's properties. Class, base class and parent are
// read from the item; the caller supplies only the masks and the URL.
int CreateContainerCreator(const ItemRequestContext& context, IDispatch* item, DWORD core, DWORD extra,
                           const WCHAR* targetUrl, CLvObject** out, int* error)
{
    *out = NULL;
    int Type = ItemLibrary_GetLong(item, u"TypeNum");
    int BaseType = ItemLibrary_GetLong(item, u"BaseTypeNum");
    // Files and unknown classes are turned away before the item is changed or anything is
    // allocated.
    if (BaseType == ItemClassFile || BaseType == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    int Defaults = ItemUpload_LoadDefaults(item, context.settings, &core, &extra);
    // An answer of 2 goes on with the masks as they are by then; any other answer but 0 is
    // reported through *error.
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
    // The base type, not the item's own type, picks the creator, so a subclass of a collection
    // still gets the collection creator. Base types without a creator of their own use the general
    // one.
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
    // Converted is read before the set is handed to the creator, so nothing depends on what
    // TakeProperties leaves behind in it.
    context.accessData->utf8 = Properties.Converted;
    Creator->TakeProperties(&Properties);
    return Execute(context, Creator, targetUrl, ParentType, ParentNumber,
                   (DWORD)BaseType * 0x10000 + ((DWORD)Type & 0xFFFF), out);
}

// Sends a whole list below one container as a single request. It is all or nothing: the first item
// that fails ends the walk, the request is deleted and nothing is sent.
int CreateBulkItemUploader(const ItemRequestContext& context, IDispatch* container, IDispatch* list,
                           const WCHAR* targetUrl, const WCHAR* folderPath, int itemType, CLvObject** out, int* error)
{
    *out = NULL;
    LONG ContainerNumber = ItemLibrary_GetLong(container, u"HandleNum");
    // The entries are placed by the container's handle, so a container without a number is
    // refused, as is a missing list.
    if (ContainerNumber == 0 || list == NULL)
        return LVOSTR_E_BADPARAM;
    auto* Request = new (std::nothrow) CLvObjFileUploaderBulk(context.accessData, context.owner, context.settings);
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    // The form starts with an empty property set, since the request as a whole has none; each item
    // brings its own through PrepareBulkUpload.
    LvxPropertySet None;
    if (!Request->SetFormFromProperties(&None, folderPath)) {
        delete Request;
        return LVOSTR_E_SYSRES;
    }
    WString Handle = ItemLibrary_GetText(container, u"Handle");
    int Result = 0, Index = 0;
    // The callback's return value only stops the walk. The reason is kept in Result, which is
    // checked after the walk and has to be set before each E_ABORT.
    ItemLibrary_ForEachItem(list, [&](IDispatch* item) {
        DWORD Core = 0, Extra = 0;
        int Defaults = ItemUpload_LoadDefaults(item, context.settings, &Core, &Extra);
        if (Defaults != 0) {
            if (error != NULL)
                *error = Defaults;
            Result = LVOSTR_E_PROPSNOTFOUND;
            return E_ABORT;
        }
        // The parent handle must be in the item before CollectEntry runs, as it is read from
        // there.
        ItemLibrary_PutText(item, u"ParentHandle", WString_Text(Handle));
        // ItemUpload_LoadDefaults reads these masks only when the defaults setting is on. Reading
        // them here covers the other case; adding the same bits twice changes nothing.
        Core |= (DWORD)ItemLibrary_GetIdMask(item, u"CorePropIds", FALSE);
        Extra |= (DWORD)ItemLibrary_GetIdMask(item, u"PropIds", FALSE);
        LvxPropertySet Properties;
        int Collected = 0;
        if (!CollectEntry(item, Core, Extra, &Properties, &Collected)) {
            if (error != NULL)
                *error = Collected;
            Result = LVOSTR_E_PARSEDATA;
            return E_ABORT;
        }
        // Entries are numbered from 0 in list order. The number also advances on a failure, but
        // then the walk ends, so a request that is sent has no gaps.
        if (!Request->PrepareBulkUpload(item, &Properties, Index++)) {
            if (error != NULL)
                *error = EntryFailed;
            Result = LVOSTR_E_PARSEDATA;
            return E_ABORT;
        }
        // The flag is only raised here: one converted entry switches it on for the whole request,
        // and a later plain entry must not switch it off again.
        if (Properties.Converted)
            context.accessData->utf8 = TRUE;
        return S_OK;
    });
    if (Result != 0) {
        delete Request;
        return Result;
    }
    return Execute(context, Request, targetUrl, itemType, ContainerNumber, BulkWord, out);
}

// Sends a new mail message and its attachments as one request. The message's own properties make
// the form, and each attachment is then added to it as a numbered entry. A failing attachment
// drops the whole message.
int CreateMailMessageUploader(const ItemRequestContext& context, IDispatch* mail, IDispatch* list, DWORD core,
                              DWORD extra, const WCHAR* targetUrl, int targetType, int targetNumber, int baseType,
                              int objectClass, const WCHAR* filePath, LvxPropertySet* update, CLvObject** out,
                              int* error)
{
    *out = NULL;
    // A message that already has a number exists on the server and is refused.
    if (ItemLibrary_GetLong(mail, u"HandleNum") != 0)
        return LVOSTR_E_BADPARAM;
    int Defaults = ItemUpload_LoadDefaults(mail, context.settings, &core, &extra);
    if (Defaults != 0) {
        if (error != NULL)
            *error = Defaults;
        return LVOSTR_E_PROPSNOTFOUND;
    }
    if (ItemLibrary_GetText(mail, u"Title").IsEmpty()) {
        VARIANT Name, Subject;
        VariantInit(&Name);
        VariantInit(&Subject);
        Name.vt = VT_BSTR;
        Name.bstrVal = SysAllocString(u"subject");
        WString Title;
        // The subject serves as title only if the call works and returns a real string. In all
        // other cases, an empty subject included, the title comes from the module's text resource.
        if (Name.bstrVal != NULL &&
            SUCCEEDED(ItemLibrary_Call(mail, u"Prop", DISPATCH_PROPERTYGET, {Name}, &Subject)) &&
            Subject.vt == VT_BSTR && Subject.bstrVal != NULL)
            Title.Assign(Subject.bstrVal);
        if (Title.IsEmpty())
            Title.LoadModuleResourceText(NewDocumentText);
        ItemLibrary_PutText(mail, u"Title", WString_Text(Title));
        VariantClear(&Subject);
        VariantClear(&Name);
    }
    core |= CoreTitle;
    LvxPropertySet Properties;
    int Collected = 0;
    LvxUploadItem Message;
    // The collecting treats the item as a mail message whatever objectClass the caller gave;
    // objectClass only goes into the word for Execute.
    Message.ItemClass = ItemClassMailMessage;
    if (!CollectItemUploadProperties(core, extra, mail, &Properties, &Collected, Message)) {
        if (error != NULL)
            *error = Collected;
        return LVOSTR_E_PARSEDATA;
    }
    context.accessData->utf8 = Properties.Converted;
    CLvObjFileUploaderBulk* Request;
    // With an update set the derived request is used and given that set. The NULL test before
    // TakeProperties is needed because the shared allocation check comes only after both branches.
    if (update != NULL) {
        auto* Updating =
            new (std::nothrow) CLvObjFileUploaderBulk2(context.accessData, context.owner, context.settings);
        if (Updating != NULL)
            Updating->TakeProperties(update);
        Request = Updating;
    } else {
        Request = new (std::nothrow) CLvObjFileUploaderBulk(context.accessData, context.owner, context.settings);
    }
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    if (!Request->SetFormFromProperties(&Properties, filePath)) {
        delete Request;
        return LVOSTR_E_PARSEDATA;
    }
    BOOL Preload = FALSE;
    VARIANT Name, Value;
    VariantInit(&Name);
    VariantInit(&Value);
    Name.vt = VT_BSTR;
    Name.bstrVal = SysAllocString(u"PreloadAttachProps");
    // Preloading needs a genuine VT_BOOL that is true. A missing property, a failed call or
    // another type leaves it off.
    if (Name.bstrVal != NULL && SUCCEEDED(ItemLibrary_Call(mail, u"LocalProp", DISPATCH_PROPERTYGET, {Name}, &Value)))
        Preload = Value.vt == VT_BOOL && Value.boolVal != VARIANT_FALSE;
    VariantClear(&Value);
    VariantClear(&Name);
    int Result = 0, Index = 0;
    if (list != NULL)
        ItemLibrary_ForEachItem(list, [&](IDispatch* attachment) {
            if (Preload) {
                VARIANT Store, None, Criteria, Refused;
                VariantInit(&Store);
                VariantInit(&None);
                VariantInit(&Refused);
                Store.vt = VT_BSTR;
                Store.bstrVal = SysAllocString(WString_Text(WString(context.settings->LoadablePropsStore)));
                None.vt = VT_ERROR;
                None.scode = DISP_E_PARAMNOTFOUND;
                Criteria = ItemLibrary_Long(AttachmentCriteria);
                HRESULT Hr = ItemLibrary_Call(attachment, u"LoadDefaultProps", DISPATCH_METHOD,
                                              {ItemLibrary_Long(AttachmentDefaultsCore), ItemLibrary_Long(0), Store,
                                               None, Criteria},
                                              &Refused);
                VariantClear(&Store);
                // Stricter than ItemUpload_LoadDefaults: an answer that does not convert to a
                // number counts as a failure here, just like a number other than 0.
                BOOL Loaded = SUCCEEDED(Hr) && SUCCEEDED(VariantChangeType(&Refused, &Refused, 0, VT_I4)) &&
                              Refused.lVal == 0;
                VariantClear(&Refused);
                if (!Loaded) {
                    Result = LVOSTR_E_PROPSNOTFOUND;
                    return E_ABORT;
                }
            }
            LvxPropertySet Entry;
            int EntryError = 0;
            // The masks are read after the preloading, so properties that it brought in are
            // collected too.
            if (!CollectEntry(attachment, (DWORD)ItemLibrary_GetIdMask(attachment, u"CorePropIds", FALSE),
                              (DWORD)ItemLibrary_GetIdMask(attachment, u"PropIds", FALSE), &Entry, &EntryError)) {
                if (error != NULL)
                    *error = EntryError;
                Result = LVOSTR_E_PARSEDATA;
                return E_ABORT;
            }
            if (!Request->PrepareBulkUpload(attachment, &Entry, Index++)) {
                if (error != NULL)
                    *error = EntryFailed;
                Result = LVOSTR_E_PARSEDATA;
                return E_ABORT;
            }
            return S_OK;
        });
    if (Result != 0) {
        delete Request;
        return Result;
    }
    // An update runs without status messages of its own; a plain message keeps the request's
    // default.
    if (update != NULL)
        Request->showStatus = FALSE;
    return Execute(context, Request, targetUrl, targetType, targetNumber,
                   ((DWORD)baseType << 16) | ((DWORD)objectClass & 0xFFFF), out);
}

// Uploads an item made of several files. The item's properties are collected once and go with
// every rendition. If a main path is given, the list may be changed first so that this file leads
// it.
int CreateRenditionUploader(const ItemRequestContext& context, IDispatch* item, IDispatch* list,
                            const WCHAR* mainPath, DWORD core, DWORD extra, const WCHAR* targetUrl, int targetType,
                            int targetNumber, int baseType, int objectClass, BOOL noStatus, CLvObject** out,
                            int* error)
{
    *out = NULL;
    if (list == NULL)
        return LVOSTR_E_BADPARAM;
    // Only an item without a number gets defaults, a title and the title bit. An existing item is
    // sent with just the masks the caller chose, so its title is not touched unasked.
    if (ItemLibrary_GetLong(item, u"HandleNum") == 0) {
        int Defaults = ItemUpload_LoadDefaults(item, context.settings, &core, &extra);
        if (Defaults != 0) {
            if (error != NULL)
                *error = Defaults;
            return LVOSTR_E_PROPSNOTFOUND;
        }
        if (ItemLibrary_GetText(item, u"Title").IsEmpty()) {
            WString Title;
            Title.Assign(WString_Text(ItemLibrary_GetText(item, u"Name")));
            // The title is looked for in the item's name, then in the first rendition's name, then
            // in the text resource.
            if (Title.IsEmpty()) {
                LvComPtr<IDispatch> First = FirstItem(list);
                if (First)
                    Title.Assign(WString_Text(ItemLibrary_GetText(First.Get(), u"Name")));
            }
            if (Title.IsEmpty())
                Title.LoadModuleResourceText(NewDocumentText);
            // Names may be full paths, so only the last part becomes the title: "C:\docs\plan.doc"
            // is stored as "plan.doc".
            ItemLibrary_PutText(item, u"Title", LastPart(WString_Text(Title)));
        }
        core |= CoreTitle;
    }
    LvxPropertySet Properties;
    int Collected = 0;
    LvxUploadItem Upload;
    Upload.ItemClass = objectClass;
    Upload.ParentId = (DWORD)targetNumber;
    Upload.ParentClass = targetType;
    if (!CollectItemUploadProperties(core, extra, item, &Properties, &Collected, Upload)) {
        if (error != NULL)
            *error = Collected;
        return LVOSTR_E_PARSEDATA;
    }
    context.accessData->utf8 = Properties.Converted;
    auto* Request = new (std::nothrow) CLvObjFileUploaderCompound(context.accessData, context.owner, context.settings);
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    // Makes the main file the first of the list. A first rendition without a name simply takes the
    // path, one that already names the file is kept, and otherwise, or with an empty list, a new
    // rendition is attached in front.
    if (mainPath != NULL && *mainPath != 0) {
        LvComPtr<IDispatch> First = FirstItem(list);
        WString FirstName;
        if (First)
            FirstName.Assign(WString_Text(ItemLibrary_GetText(First.Get(), u"Name")));
        if (First && FirstName.IsEmpty()) {
            // Only the last parts are compared, without regard to case: "D:\a\Plan.doc" matches
            // "C:\b\plan.doc", and the rendition then keeps its own path.
            ItemLibrary_PutText(First.Get(), u"Name", mainPath);
        } else if (!First || _wcsicmp(LastPart(FirstName.GetText()), LastPart(mainPath)) != 0) {
            // The main file leads as a rendition of its own.
            VARIANT Class, Made;
            VariantInit(&Class);
            VariantInit(&Made);
            Class.vt = VT_BSTR;
            Class.bstrVal = SysAllocString(u"Rendition");
            HRESULT Hr = ItemLibrary_Call(item, u"CreateObject", DISPATCH_METHOD, {Class}, &Made);
            if (SUCCEEDED(Hr) && Made.vt == VT_DISPATCH && Made.pdispVal != NULL) {
                ItemLibrary_PutText(Made.pdispVal, u"Name", mainPath);
                VARIANT Attached;
                VariantInit(&Attached);
                Hr = ItemLibrary_Call(list, u"Attach2", DISPATCH_METHOD,
                                      {Made, ItemLibrary_Long(RenditionFirst)}, &Attached);
                VariantClear(&Attached);
            } else if (SUCCEEDED(Hr)) {
                // A call that worked but returned no object is turned into a failure, so the one
                // test below covers creating and attaching alike.
                Hr = E_FAIL;
            }
            VariantClear(&Made);
            VariantClear(&Class);
            // The variants are already cleared at this point, so the early return has only the
            // request to free.
            if (FAILED(Hr)) {
                delete Request;
                return LVOSTR_E_PARSEDATA;
            }
        }
    }
    int Result = 0, Index = 0;
    ItemLibrary_ForEachItem(list, [&](IDispatch* rendition) {
        // The index moves on only after a success, which lets the second try below use the same
        // position again.
        if (Request->AddRendition(&Properties, rendition, Index)) {
            Index++;
            return S_OK;
        }
        // A first rendition without a file of its own takes the item's.
        if (Index == 0 && (mainPath == NULL || *mainPath == 0)) {
            // This second try is for position 0 without a main path only. The name is written into
            // the rendition itself, and if that does not help either, the whole upload is given
            // up.
            ItemLibrary_PutText(rendition, u"Name", WString_Text(ItemLibrary_GetText(item, u"Name")));
            if (Request->AddRendition(&Properties, rendition, Index)) {
                Index++;
                return S_OK;
            }
        }
        if (error != NULL)
            *error = EntryFailed;
        Result = LVOSTR_E_PARSEDATA;
        return E_ABORT;
    });
    // Renditions added before the failure go with the request; nothing has been sent yet, as
    // Execute comes only after the complete walk.
    if (Result != 0) {
        delete Request;
        return Result;
    }
    if (noStatus)
        Request->showStatus = FALSE;
    return Execute(context, Request, targetUrl, targetType, targetNumber,
                   ((DWORD)baseType << 16) | ((DWORD)objectClass & 0xFFFF), out);
}
