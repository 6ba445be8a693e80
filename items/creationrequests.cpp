// The creation requests of LVCreate by the item's type: a collection or
// another container made by the handler's creation request, a document by
// the upload of its local file, any other object by the handler's
// creation request with its step helper.
#include "itemoperations.h"
#include "itemfields.h"
#include "itemfind.h"
#include "itemnotices.h"
#include "itemtexts.h"
#include "uploadhelper.h"

#include "support/lvxinfoblock.h"
#include "support/wstring.h"

#include <string>

namespace {
constexpr DWORD OptSaveAcl = 0x800000;
constexpr LONG MailTitleChars = 253;

LONG CoreMaskOf(CItemObj* item)
{
    VARIANT Held;
    VariantInit(&Held);
    Held.vt = VT_I4;
    Held.lVal = 0;
    LONG Core = 0;
    item->get_CorePropIds(Held, &Core);
    return (LONG)((DWORD)Core & ~item->m_excludedCoreProps);
}

LONG PropMaskOf(CItemObj* item)
{
    VARIANT None;
    VariantInit(&None);
    LONG Class = 0;
    item->get_PropIds(None, &Class);
    return Class;
}

// The handler's creation request and its completion; the new handle.
HRESULT CreateOnServer(IGatewayHandler* handler, CItemObj* item, LONG core, LONG type, LONG* handle, LONG* status)
{
    HRESULT Made = handler->InitiateCreateObject(core, type, static_cast<IItemObj*>(item), status);
    if (SUCCEEDED(Made) && *status == 0)
        Made = handler->AwaitCompletion(status);
    if (SUCCEEDED(Made) && *status == 0) {
        LONG Bytes = 0, Percent = 0;
        Made = handler->GetTransferInfo(&Bytes, &Percent, handle);
    }
    return Made;
}
}  // namespace

HRESULT CItemObj::CreateCollection(CItemObj* item, LONG* status)
{
    *status = 0;
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    DWORD Parent = GetHeader(item, LvxAtFirstParent, 4);
    IGatewayHandler* Handler = NULL;
    LONG Code = LvOperationHandler(item, ItemCaptionCreateCollection, &Handler);
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    WString Title;
    if (GetStringProp(item, ItemPropTitle, Title) != 0 || Title.IsEmpty()) {
        ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionCreateCollection, ItemTextNoTitle);
        *status = LVOSTR_E_BADPARAM;
        Handler->Release();
        return S_FALSE;
    }
    BeginGatewayRequest(Handler, item);
    if (!LvIsCustomType(Type))
        PutHeader(item, LvxAtClass, 2, 2);
    if (Parent == 0)
        PutHeader(item, LvxAtFirstParent, 4, 1);
    LONG Core = CoreMaskOf(item), Class = PropMaskOf(item);
    LvApplyExclusions(item, &Core, &Class);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        LONG Handle = 0;
        HRESULT Made = CreateOnServer(Handler, item, Core, Class, &Handle, status);
        if (FAILED(Made) || *status != 0)
            return Made;
        PutHeader(item, LvxAtClass, 2, (DWORD)Type);
        item->put_HandleNum(Handle);
        TakeServerTimes(Handler, item, true);
        ResolveUserNames(item, Handler, true);
        if (item->m_options & OptSaveAcl) {
            LONG AclStatus = 0;
            GetAclMask(Handler, item, &AclStatus);
            item->m_options &= ~OptSaveAcl;
        }
        LvNotifyChangeMonitor(item, 1);
        LvNotifyRedirectorOfItemChange(item, 1, false);
        return Made;
    });
    if (Hr == S_OK && *status != 0 && *status != LVOSTR_E_BADLINK)
        ReportError(item, *status, ItemCaptionCreateCollection, ItemTextGatewayFault);
    EndGatewayRequest(item, Handler);
    PutHeader(item, LvxAtClass, 2, (DWORD)Type);
    PutHeader(item, LvxAtFirstParent, 4, Parent);
    if (*status == LVOSTR_E_BADLINK)
        ReportError(item, LVOSTR_E_BADLINK, ItemCaptionCreateCollection, ItemTextGatewayFault);
    Handler->Release();
    return LvRequestResult(Hr, *status);
}

HRESULT CItemObj::CreateDocument(CItemObj* item, LONG* status)
{
    *status = 0;
    // A document without a usable file gets one of the library's (from a
    // template or an empty temporary file), which alone goes again after
    // the upload: the caller's own file is never deleted.
    HRESULT Made = 1;
    bool MadeHere = false;
    if (GetLocalFileSize(item, true, NULL) != 0) {
        std::u16string Before = LvLocalFileOf(item);
        bool Existed = !Before.empty() && GetFileAttributesW(Before.c_str()) != INVALID_FILE_ATTRIBUTES;
        Made = EnsureLocalFileName(item);
        if (SUCCEEDED(Made) && GetLocalFileSize(item, true, NULL) != 0)
            Made = E_FAIL;
        if (FAILED(Made)) {
            ReportError(item, LVOSTR_E_CREATEFILE, ItemCaptionCreate, ItemTextTempFile);
            *status = LVOSTR_E_CREATEFILE;
            return S_FALSE;
        }
        MadeHere = !(Existed && LvLocalFileOf(item) == Before);
    }
    std::u16string Path = LvLocalFileOf(item);
    HRESULT Hr = UploadContent(item, status);
    if (Hr == S_OK && *status == 0 && MadeHere) {
        DeleteFileW(Path.c_str());
        size_t Slash = Path.rfind(u'\\');
        if (Made != S_OK || Slash == std::u16string::npos)
            RemoveProp(item, ItemPropName);
        else
            PutStringProp(item, Path.c_str() + Slash + 1, ItemPropName);
    }
    return Hr;
}

HRESULT CItemObj::CreateGenericObject(CItemObj* item, LONG type, LONG* status)
{
    *status = 0;
    IGatewayHandler* Handler = NULL;
    LONG Code = LvOperationHandler(item, ItemCaptionCreateOther, &Handler);
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    UploadHelper* Helper = (item->m_options & OptSaveAcl) ? new UploadHelper(Handler, item, 0) : NULL;
    HRESULT Hr = Helper != NULL ? Helper->PreProcess(status) : S_OK;
    if (Hr != S_OK) {
        delete Helper;
        Handler->Release();
        return Hr;
    }
    if (type == 19) {
        WString Title;
        bool Missing = GetStringProp(item, ItemPropTitle, Title) != 0 || Title.IsEmpty() ||
                       wcslen(Title.GetText()) > (size_t)MailTitleChars;
        VARIANT Subject;
        VariantInit(&Subject);
        if (Missing && GetCustomProp(item, 0, LvxTypeString, u"subject", &Subject) == S_OK && Subject.vt == VT_BSTR)
            item->put_Title(Subject.bstrVal);
        VariantClear(&Subject);
    }
    LONG Core = CoreMaskOf(item), Class = PropMaskOf(item);
    BeginGatewayRequest(Handler, item);
    Hr = LvGuardedRequest(status, [&]() {
        LONG Handle = 0;
        HRESULT Made = CreateOnServer(Handler, item, Core, Class, &Handle, status);
        if (FAILED(Made) || *status != 0)
            return Made;
        item->put_HandleNum(Handle);
        ResolveUserNames(item, Handler, true);
        TakeServerTimes(Handler, item, true);
        if (Helper != NULL)
            Made = Helper->PostProcess(Core, Class, status);
        LvNotifyChangeMonitor(item, 1);
        LvNotifyRedirectorOfItemChange(item, 1, false);
        return Made;
    });
    if (*status == LVOSTR_E_BADLINK)
        ReportError(item, LVOSTR_E_BADLINK, ItemCaptionCreateOther, ItemTextGatewayFault);
    EndGatewayRequest(item, Handler);
    delete Helper;
    Handler->Release();
    return LvRequestResult(Hr, *status);
}
