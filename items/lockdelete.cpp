// LVLock and LVDelete: a document locked or unlocked on the server, an
// item deleted or removed from one of its containers; each then clears the
// container's cached listing and tells the change monitor and the
// redirector.
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemnotices.h"
#include "items/itemops.h"
#include "items/itempersist.h"
#include "items/itemstatus.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "items/gatewayrequest.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"

#include <string>

namespace {

// Request handles: the item named by LVObjectHandle, the item given as
// LVItemObject, a parent named by the "?SOURCE=" text.
constexpr LONG NamedObject = -2;
constexpr LONG GivenItem = -4;
constexpr LONG NamedParent = -3;

constexpr DWORD OptNoCompound = 0x800;
constexpr DWORD OptNoChangeNotices = 0x400000;
constexpr DWORD OptDeleteEverywhere = 0x200000;
// Goes to put_Options together with an option bit: OptAdd before the compound container is
// deleted, OptRemove afterwards. The cast is needed because the top bit does not fit a positive
// LONG.
constexpr LONG OptAdd = (LONG)0x80000000;
constexpr LONG OptRemove = 0x40000000;
constexpr DWORD ModeSilentErrors = 0x10000;
constexpr DWORD ModeListened = 0x1;

constexpr LONG LVOSTR_E_HTTP = -400;
constexpr LONG VersionReference = 4;
constexpr LONG Workspace = 20;

// The caller owns the new string; here each one is attached to an LvBstr, which frees it.
BSTR Text(const std::u16string& text) { return SysAllocStringLen(text.data(), (UINT)text.size()); }

// The lock owner after a lock: the handler's user (named as the item's
// server names him), none after an unlock.
void RefreshLockOwner(CItemObj* item, IGatewayHandler* handler, bool locked)
{
    if (!locked) {
        item->put_IsLocked(VARIANT_FALSE);
        return;
    }
    LvBstr Token;
    LONG User = 0;
    LONG Status = 0;
    // Called for the user's handle; the token text itself is dropped at once.
    handler->GetAuthToken(Token.Put(), &User, &Status);
    Token.Reset();
    LvBstr Name;
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    // Without a server map the name stays NULL, and the owner is written with an empty name but
    // still with the user's handle.
    if (SUCCEEDED(GetServerMap(item, Server.Put(), &Error)) && Server) {
        Dispatch_GetStringProperty(Server.Get(), u"UserName", Name.Put());
        Server.Reset();
    }
    PutReferenceProp(item, Name.Get() != NULL ? Name.Get() : u"", User, ItemPropLockedBy, ItemUserType);
    Name.Reset();
    SetLockState(item, -1);
}

// A version reference deletes the version it names, through a copy that
// carries the version's own handle.
HRESULT DeleteVersionReference(CItemObj* item, LONG* status)
{
    // The work is done on a copy so that the item keeps its own handle and type. An allocation can
    // fail in two ways, a NULL object or an object without its info block, and both are tested.
    LvComPtr<CItemObj> Copy;
    Copy.Attach(new (std::nothrow) CItemObj);
    if (!Copy || Copy->m_infoBlock == NULL) {
        Copy.Reset();
        *status = LVOSTR_E_SYSRES;
        return S_FALSE;
    }
    LONG Result = 0;
    item->CopyTo(static_cast<IItemObj*>(Copy.Get()), 0, &Result);
    LvVariant App, Reference;
    VARIANT Type;
    App.Get()->vt = VT_BSTR;
    App.Get()->bstrVal = SysAllocString(u"LVXAttrib");
    VariantInit(&Type);
    Type.vt = VT_I4;
    Type.lVal = 1;
    LvBstr Name;
    Name.Attach(SysAllocString(u"lvref"));
    HRESULT Hr = Copy->get_LocalProp(Name.Get(), *App.Get(), Type, Reference.Put());
    Name.Reset();
    App.Reset();
    bool Loaded = true;
    const VARIANT* Got = Reference.Get();
    // A nonempty text is the version's handle, and the version number is taken from the item to go
    // with it. Anything else, a failed read included, makes the copy load its properties from the
    // server first.
    if (Hr == S_OK && Got->vt == VT_BSTR && Got->bstrVal != NULL && Got->bstrVal[0] != 0) {
        Copy->put_Handle(Got->bstrVal);
        LONG Version = 0;
        item->get_VersionNum(&Version);
        Copy->put_VersionNum(Version);
    } else {
        Copy->put_ExcludedCoreProps(-33);
        // The extra mode bit is meant for this load alone; the item's plain mode is put back
        // before the delete.
        Copy->m_gatewayMode = item->m_gatewayMode | ModeListened;
        LONG Status = 0;
        Loaded = Copy->LVLoadProps(&Status) == S_OK && Status == 0;
    }
    Reference.Reset();
    // No delete is tried on a copy whose properties could not be loaded; the item takes over the
    // copy's error state instead.
    if (!Loaded) {
        CopyErrorState(Copy.Get(), item);
    } else {
        Copy->m_gatewayMode = item->m_gatewayMode;
        LvComPtr<IDispatch> StatusObject;
        // The copy is given the item's status object, so that the delete works with the same one.
        if (item->m_statusObject != NULL &&
            SUCCEEDED(item->m_statusObject->QueryInterface(IID_IDispatch, StatusObject.PutVoid()))) {
            Copy->put_StatusObject(StatusObject.Get());
            StatusObject.Reset();
        }
        LONG Status = 0;
        // A whole LVDelete of its own, with its busy check, task step and notices; this is why the
        // caller branches here before doing any of these for the item.
        Hr = Copy->LVDelete(&Status);
        if (Hr != S_OK || Status != 0)
            CopyErrorState(Copy.Get(), item);
    }
    // The caller holds the item and never sees the copy, so the outcome is carried over before the
    // copy is released.
    item->m_operationStatus = Copy->m_operationStatus;
    item->m_errorCode = Copy->m_errorCode;
    *status = Copy->m_operationStatus;
    Hr = *status != 0 ? S_FALSE : S_OK;
    Copy.Reset();
    return Hr;
}

// The compound container goes before the item; one the server no longer
// has does not stop the delete.
HRESULT DeleteCompoundContainer(CItemObj* item, LONG* status)
{
    // Nothing to delete counts as success, and the caller goes on with the item.
    if (item->m_compoundContainer == NULL || IsEmptyItem(item->m_compoundContainer))
        return S_OK;
    LvComPtr<CItemObj> Container(item->m_compoundContainer);
    // OptNoCompound is the option that makes LVDelete skip this step, and the item carries it
    // while its container is being deleted.
    item->put_Options(OptAdd | OptNoCompound);
    DWORD Mode = Container->m_gatewayMode;
    Container->m_gatewayMode |= ModeSilentErrors;
    LONG Status = 0;
    // Loading first shows whether the server still has the container; the delete is tried only if
    // the load succeeded.
    HRESULT Hr = Container->LVLoadProps(&Status);
    if (Hr == S_OK && Status == 0) {
        DWORD Options = Container->m_options;
        Container->m_options |= OptNoChangeNotices;
        Hr = Container->LVDelete(&Status);
        // Puts back just the notice bit as it was and keeps other option changes made during the
        // delete. If the bit was set before, it stays set; if it was clear, it is cleared again.
        Container->m_options = (Container->m_options & ~OptNoChangeNotices) | (Options & OptNoChangeNotices);
    }
    // The mode and the item's option are restored before the result is judged, so the failure
    // return leaves neither changed.
    Container->m_gatewayMode = Mode;
    item->put_Options(OptRemove | OptNoCompound);
    // Status -400 with error code 404 means the container is gone and the item's delete may go on;
    // -400 with 403, for example, stops it.
    bool Gone = Status == LVOSTR_E_HTTP && Container->m_errorCode == 404;
    if ((Hr != S_OK || Status != 0) && !Gone) {
        item->m_operationStatus = Status;
        item->m_errorCode = Container->m_errorCode;
        *status = Status;
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    return S_OK;
}

}  // namespace

// Refuses anything but a base type 3 item with a nonzero handle, then either hands the work to a
// task or sends the request here. The lock state, cache and listeners are updated only after the
// server has confirmed.
HRESULT CItemObj::LVLock(LONG lLock, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    std::u16string Handle = LvItemText(this, &CItemObj::get_Handle);
    if (Base != 3 || LvItemNumber(this, &CItemObj::get_HandleNum) == 0) {
        *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    RaiseOpen();
    bool Lock = lLock != 0;
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_BOOL;
    // Any nonzero lLock becomes VARIANT_TRUE. The same value goes to the task and to InitiateLock,
    // so both paths ask for the same thing.
    Argument.boolVal = Lock ? VARIANT_TRUE : VARIANT_FALSE;
    HRESULT Tasked = S_OK;
    if (LvTaskContext::RunOperationTask(this, LvTaskLockItem, &Argument, ItemCaptionLock, pRes, &Tasked))
        return Tasked;

    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionLock, Handler.Put());
    if (Code != 0) {
        *pRes = Code;
        return S_FALSE;
    }
    LONG Target = LvItemNumber(this, &CItemObj::get_HandleNum);
    // An item of a custom class is named by its handle text: the text is set on the handler and
    // the request carries -2 in place of a number. The text must be set before InitiateLock.
    if (LvIsCustomClass(LvItemNumber(this, &CItemObj::get_TypeNum))) {
        LvBstr Named;
        Named.Attach(Text(Handle));
        Handler->put_LVObjectHandle(Named.Get());
        Named.Reset();
        Target = NamedObject;
    }
    LONG Status = 0;
    // Paired with EndGatewayRequest below, which is reached after a failed request too, because
    // the steps in between return their errors instead of leaving the method.
    BeginGatewayRequest(Handler.Get(), this);
    HRESULT Hr = LvGuardedRequest(&Status, [&]() {
        HRESULT Step = Handler->InitiateLock(Argument.boolVal, Target, NULL, NULL, NULL, &Status);
        // A request that was not accepted has nothing to wait for, so each step runs only if the
        // one before left success and status 0.
        if (SUCCEEDED(Step) && Status == 0)
            Step = Handler->AwaitCompletion(&Status);
        if (SUCCEEDED(Step) && Status == 0) {
            ClearContainerCache(this, Handler.Get());
            RefreshLockOwner(this, Handler.Get(), Lock);
            LvNotifyChangeMonitor(this, ItemChangeLock);
            LvNotifyRedirectorOfItemChange(this, ItemChangeLock, Lock);
        }
        return Step;
    });
    HRESULT Ended = EndGatewayRequest(this, Handler.Get());
    m_operationStatus = Status;
    *pRes = Status;
    // The request's own failure takes precedence over one from ending it.
    return LvRequestResult(FAILED(Hr) ? Hr : Ended, Status);
}

HRESULT CItemObj::LVDelete(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    LONG ObjectType = 0;
    // Tested against S_OK rather than with FAILED, so S_FALSE also counts as a bad object format.
    if (get_ObjectTypeNum(&ObjectType) != S_OK) {
        ReportError(this, LVOSTR_E_BADPARAM, ItemCaptionDelete, ItemTextBadObjectFormat);
        *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // Comes before the task step, since the copy's own LVDelete takes that step.
    if (LvItemNumber(this, &CItemObj::get_TypeNum) == VersionReference)
        return DeleteVersionReference(this, pRes);
    HRESULT Tasked = S_OK;
    if (LvTaskContext::RunOperationTask(this, LvTaskDelete, NULL, ItemCaptionDelete, pRes, &Tasked))
        return Tasked;

    LONG Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    *pRes = 0;
    // *pRes was cleared just above because DeleteCompoundContainer writes it only on failure. Any
    // result but S_OK ends the delete with the item itself untouched on the server.
    if ((Base == 3 || Base == 8 || Base == 10) && !(m_options & OptNoCompound)) {
        HRESULT Hr = DeleteCompoundContainer(this, pRes);
        if (Hr != S_OK)
            return Hr;
    }

    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionDelete, Handler.Put());
    if (Code != 0) {
        *pRes = Code;
        return S_FALSE;
    }
    LONG Parents = LvItemNumber(this, &CItemObj::get_ParentCount);
    LONG Status = 0;
    BeginGatewayRequest(Handler.Get(), this);
    HRESULT Hr = LvGuardedRequest(&Status, [&]() {
        HRESULT Step;
        // An item with one parent or none is deleted outright, as is any item with
        // OptDeleteEverywhere. With 2 parents and no such option it is only taken out of the
        // parent it names and stays in the other.
        if ((m_options & OptDeleteEverywhere) || Parents <= 1) {
            // Lives to the end of this block, so the handler keeps the item until the completion
            // has been awaited.
            LvGivenItemHold Given(Handler.Get(), this);
            Step = Handler->InitiateDelete(0, GivenItem, NULL, NULL, NULL, &Status);
            if (SUCCEEDED(Step) && Status == 0)
                Step = Handler->AwaitCompletion(&Status);
        } else {
            LONG ParentType = LvItemNumber(this, &CItemObj::get_ParentTypeNum);
            LvBstr Source;
            LONG Parent = LvItemNumber(this, &CItemObj::get_ParentHandleNum);
            // A parent of a custom class or a workspace is named by text, with -3 as its handle;
            // for any other parent the number is sent and Source stays NULL.
            if (LvIsCustomClass(ParentType) || ParentType == Workspace) {
                Source.Attach(Text(u"?SOURCE=" + LvItemText(this, &CItemObj::get_ParentHandle)));
                Parent = NamedParent;
            }
            Step = Handler->InitiateDisown(static_cast<IItemObj*>(this), Parent, Source.Get(), NULL, NULL, &Status);
            Source.Reset();
            if (SUCCEEDED(Step) && Status == 0)
                Step = Handler->AwaitCompletion(&Status);
        }
        // Both ways end here: removal from one container is announced as a deletion too, and a
        // failed request clears no cache and sends no notice.
        if (SUCCEEDED(Step) && Status == 0) {
            ClearContainerCache(this, Handler.Get());
            LvNotifyChangeMonitor(this, ItemChangeDeleted);
            LvNotifyRedirectorOfItemChange(this, ItemChangeDeleted, false);
        }
        return Step;
    });
    HRESULT Ended = EndGatewayRequest(this, Handler.Get());
    m_operationStatus = Status;
    *pRes = Status;
    return LvRequestResult(FAILED(Hr) ? Hr : Ended, Status);
}
