// The handler's upload of an item object: a document as a new document or
// a new version, a version into its document and a rendition into its
// version, each built by the item uploaders and, unless the settings run
// asynchronously, waited for and its answer written back into the item.
// Failures before a request runs go to the error report under UPLOAD.
#include "gatewayhandler.h"

#include "gatewaysettings.h"
#include "gatewaytext.h"
#include "itemlibrary.h"

#include "support/itemhandle.h"

#include <new>

namespace {

// What the handler reads of the item first.
struct UploadItem {
    IDispatch* Item;
    LONG Type, Handle, BaseType, ParentType, ParentHandle;
};

HRESULT Refuse(CGatewayHandler& handler, const UploadItem& item, int status, const WCHAR* text, LONG* Status)
{
    WString Title = ItemLibrary_GetText(item.Item, u"Title");
    handler.ReportHandlerError(CMDID_UPLOAD, status, text, WString_Text(Title));
    handler.status = status;
    return CGatewayHandler::Answer(status, Status);
}

// The path the upload names: the argument's text, or the item's Name.
WString FileArgument(const VARIANT& file, IDispatch* item)
{
    WString Path;
    if (file.vt == VT_BSTR && file.bstrVal != NULL && file.bstrVal[0] != 0)
        Path.Assign(file.bstrVal);
    else if (file.vt == (VT_BYREF | VT_BSTR) && file.pbstrVal != NULL && *file.pbstrVal != NULL &&
             (*file.pbstrVal)[0] != 0)
        Path.Assign(*file.pbstrVal);
    else
        Path.Assign(WString_Text(ItemLibrary_GetText(item, u"Name")));
    return Path;
}

BOOL IsFile(const WCHAR* path)
{
    DWORD Attributes = GetFileAttributesW(path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// After the builder's start: the refusal of a request that did not start,
// else Status 0 and S_FALSE while it runs asynchronously, else its end
// awaited (S_OK) and, on success, the item updated.
template <typename Update>
HRESULT FinishUpload(CGatewayHandler& handler, int result, const WCHAR* failureText, const WCHAR* name,
                     LONG* Status, Update update)
{
    LONG Started = 0;
    handler.EndStart(result, &Started);
    if (Started != 0) {
        handler.ReportHandlerError(CMDID_UPLOAD, Started, failureText, name);
        return CGatewayHandler::Answer(Started, Status);
    }
    LONG Final = handler.status;
    if (handler.IsBusy()) {
        if (handler.settings->Asynchronous) {
            if (Status != NULL)
                *Status = 0;
            return S_FALSE;
        }
        handler.AwaitCompletion(&Final);
    }
    if (Final == 0)
        update();
    if (Status != NULL)
        *Status = Final;
    return S_OK;
}

// The single file of a document, version or rendition into its container.
HRESULT UploadFile(CGatewayHandler& handler, const UploadItem& item, LONG core, LONG extra, const VARIANT& file,
                   int containerType, int containerNumber, int objectClass, LONG* Status)
{
    WString Path = FileArgument(file, item.Item);
    if (Path.IsEmpty() || !IsFile(Path.GetText()))
        return Refuse(handler, item, LVOSTR_E_BADPARAM, u"FILENAME INVALID OR MISSING", Status);
    std::u16string Base = handler.UrlBase();
    int Result = handler.StartBuiltRequest([&](const ItemRequestContext& context) {
        CLvObject* Request = NULL;
        return CreateItemUploader(context, item.Item, Path.GetText(), Base.c_str(), containerType, containerNumber,
                                  ItemClassFile, objectClass, (DWORD)core, (DWORD)extra, FALSE, &Request, NULL);
    });
    return FinishUpload(handler, Result, u"FILE UPLOAD INITIALIZATION FAILURE", Path.GetText(), Status,
                        [&]() {
                            ItemLibrary_PutLong(item.Item, u"HandleNum", handler.replyHandle);
                            VARIANT Unlocked;
                            VariantInit(&Unlocked);
                            Unlocked.vt = VT_BOOL;
                            Unlocked.boolVal = VARIANT_FALSE;
                            ItemLibrary_Put(item.Item, u"IsLocked", Unlocked);
                        });
}

// An item object held by the item (a counted reference), or NULL.
IDispatch* ItemObjectOf(IDispatch* item, const WCHAR* name)
{
    VARIANT Value;
    VariantInit(&Value);
    IDispatch* Object = NULL;
    if (SUCCEEDED(ItemLibrary_Call(item, name, DISPATCH_PROPERTYGET, {}, &Value)) && Value.vt == VT_DISPATCH &&
        Value.pdispVal != NULL) {
        Object = Value.pdispVal;
        Object->AddRef();
    }
    VariantClear(&Value);
    return Object;
}

// A rendition's container: the version its parent object is, or the
// version above a parent of type 4.
BOOL RenditionContainer(IDispatch* item, int* type, int* number)
{
    IDispatch* Parent = ItemObjectOf(item, u"ParentItemObject");
    if (Parent != NULL && ItemLibrary_GetLong(Parent, u"TypeNum") == ItemClassFileVersionRoot) {
        IDispatch* Above = ItemObjectOf(Parent, u"ParentItemObject");
        Parent->Release();
        Parent = Above;
    }
    if (Parent == NULL)
        return FALSE;
    *type = ItemLibrary_GetLong(Parent, u"TypeNum");
    *number = ItemLibrary_GetLong(Parent, u"HandleNum");
    Parent->Release();
    return *type != 0 && *number != 0;
}

}  // namespace

HRESULT CGatewayHandler::Upload(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, VARIANT pFileName,
                                LONG* Status)
{
    if (IsBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    handleList.Clear();
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    UploadItem Item{pItemDisp,
                    ItemLibrary_GetLong(pItemDisp, u"TypeNum"),
                    ItemLibrary_GetLong(pItemDisp, u"HandleNum"),
                    ItemLibrary_GetLong(pItemDisp, u"BaseTypeNum"),
                    ItemLibrary_GetLong(pItemDisp, u"ParentTypeNum"),
                    ItemLibrary_GetLong(pItemDisp, u"ParentHandleNum")};
    switch (Item.BaseType) {
    case ItemClassFile:
        // A document the server holds takes the file as its new version.
        if (Item.Handle != 0)
            return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, ItemClassFile, Item.Handle,
                              ItemClassFileVersionRoot, Status);
        return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, Item.ParentType, Item.ParentHandle,
                          Item.Type != 0 ? Item.Type : ItemClassFile, Status);
    case ItemClassFileVersionRoot:
        if (Item.ParentType == ItemClassLVClient || Item.ParentType == ItemClassUnknown ||
            Item.ParentHandle != Item.Handle)
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"VERSION CONTAINER NOT SPECIFIED", Status);
        return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, Item.ParentType, Item.ParentHandle,
                          ItemClassFileVersionRoot, Status);
    case ItemClassRendition: {
        int Type = 0, Number = 0;
        if (!RenditionContainer(pItemDisp, &Type, &Number))
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"INVALID CONTAINMENT FOR RENDITION", Status);
        return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, Type, Number, ItemClassRendition, Status);
    }
    case ItemClassMailMessage:
    case ItemClassCollection:
        // Their parts go with the bulk uploaders.
        return E_NOTIMPL;
    default:
        return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"UNSUPPORTED OBJECT TYPE", Status);
    }
}
