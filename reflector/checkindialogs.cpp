// The web check-in user interface in the reflector's own process: the
// document check-in object for a new version, the check-in UI service of
// the server's check-in service manager for a new file and for a
// sequential check-in. Their members are reached by name.
#include "reflector/banner.h"
#include "reflector/checkinreply.h"
#include "reflector/k2ureflector.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <string>

namespace {

// A bit of the check-in object's Options, looked at only after DoModal gave 1. It turns that
// completed dialog into a cancelled answer without a property set.
constexpr LONG CheckinDelegated = 0x10000;
// A bit of the service's Options, looked at only after a completed sequential check-in, where it
// sets Status2.
constexpr LONG CheckinApplyToAll = 0x20000;
constexpr LONG AttachAppend = (LONG)0x80000000;
// ProcessRequest's results.
constexpr LONG ServiceAborted = -1;
// The only result for which RunCheckinService returns FALSE although the call itself went well and
// the value is a known one.
constexpr LONG ServiceNothingToDo = 0;
constexpr LONG ServicePropertiesEntered = 2;
constexpr LONG ServiceDone = 3;

// Value owns the string until the property call has returned, so the variant stays valid for the
// whole call.
HRESULT PutText(IDispatch* Object, const WCHAR* Name, const WCHAR* Text)
{
    LvBstr Value(Text);
    if (Value.Get() == NULL)
        return E_OUTOFMEMORY;
    return Dispatch_PutProperty(Object, Name, Variant_Text(Value.Get()));
}

// An object property of Object.
HRESULT GetObject(IDispatch* Object, const WCHAR* Name, LvComPtr<IDispatch>& Out)
{
    LvVariant Value;
    HRESULT Hr = Dispatch_GetProperty(Object, Name, VT_DISPATCH, Value.Put());
    // Only S_OK with an object counts as success. A success code such as S_FALSE, or S_OK with a
    // null pointer, becomes E_NOINTERFACE, so a caller that sees S_OK has a usable Out.
    if (Hr != S_OK || Value.Value.pdispVal == NULL)
        return FAILED(Hr) ? Hr : E_NOINTERFACE;
    Out.Assign(Value.Value.pdispVal);
    return S_OK;
}

// Converts the property in place to a LONG. A property that is missing or does not convert reads
// as 0, so the callers' bit tests then find no option set.
LONG GetNumber(IDispatch* Object, const WCHAR* Name)
{
    LvVariant Value;
    if (Dispatch_GetProperty(Object, Name, VT_EMPTY, Value.Put()) != S_OK ||
        VariantChangeType(Value.Get(), Value.Get(), 0, VT_I4) != S_OK)
        return 0;
    return Value.Value.lVal;
}

// The item's Name and Title as the dialogs show them.
void NameItem(IDispatch* Item, const std::u16string* LocalPath, const char* FileName)
{
    // An item without IItemObj is left unnamed and the check-in goes on. A NULL LocalPath leaves
    // Name alone and sets just the Title, which is how the sequential check-in uses it.
    LvComPtr<IItemObj> Object;
    if (FAILED(Item->QueryInterface(IID_IItemObj, Object.PutVoid())) || !Object)
        return;
    if (LocalPath != NULL) {
        LvBstr Name(LocalPath->c_str());
        Object->put_Name(Name.Get());
    }
    LvBstr Title(Utf8_ToWide(FileName).c_str());
    Object->put_Title(Title.Get());
}

}  // namespace

// FALSE means that the dialog object could not be created, and the response is then untouched.
// Once the dialog exists the result is TRUE, even after a cancel, and the outcome is in the
// response's Status.
BOOL k2uReflector::CheckinNewVersion(IDispatch* Document, IServer* Server, const PlvK2UCheckin* Request,
                                     const k2uCheckinTexts& Texts, ULONG StatusHint)
{
    m_host->LogText(K2ULOG_RESULT, u"CheckinNewVersion");
    CLSID Class;
    LvComPtr<IDispatch> Dialog;
    if (FAILED(CLSIDFromProgID(u"LvWebCheckinUI.DocCheckinUI.1", &Class)) ||
        FAILED(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Dialog.PutVoid())) || !Dialog)
        return FALSE;
    std::u16string LocalPath = k2uCheckinLocalPath(Request);
    NameItem(Document, &LocalPath, Texts.FileName);
    LvComPtr<IDispatch> ServerObject;
    Server->QueryInterface(IID_IDispatch, ServerObject.PutVoid());
    Dispatch_PutProperty(Dialog.Get(), u"Server", Variant_Object(ServerObject.Get()));
    Dispatch_PutProperty(Dialog.Get(), u"ItemObject", Variant_Object(Document));
    PutText(Dialog.Get(), u"FilePath", LocalPath.c_str());
    // Starts at a value other than the 1 of completion, so a DoModal call that stores no number
    // ends in the cancel branch.
    LONG Result = 0;
    {
        // The braces keep the banner alive just for the modal call. Its window is the dialog's
        // owner, so it must exist before DoModal and may go only after it returns.
        PromptBanner Banner(m_host, PlvBannerVersionCheckin);
        // Window handles have 32 significant bits on 64-bit Windows too, so the value survives the
        // cast to LONG.
        Dispatch_PutProperty(Dialog.Get(), u"OwnerHwnd", Variant_Long((LONG)(LONG_PTR)Banner.Window()));
        Dispatch_CallForNumber(Dialog.Get(), u"DoModal", {}, &Result);
    }
    PlvK2UResponse* Resp = Response();
    if (Result == 1) {
        if (GetNumber(Dialog.Get(), u"Options") & CheckinDelegated) {
            m_host->LogText(K2ULOG_RESULT, u"CheckinUI delegated");
            Resp->Status = K2USTATUS_CANCELLED;
        } else {
            m_host->LogText(K2ULOG_RESULT, u"CheckinUI completed");
            // Reads the same object that the dialog got as ItemObject, and only after the dialog
            // has completed.
            BuildLvxPropSetFromItemObj(Document);
            Resp->Status = 0;
        }
    } else {
        m_host->LogText(K2ULOG_RESULT, u"CheckinUI canceled");
        // A cancel normally answers pending. When the hint says that the process is terminating,
        // it answers cancelled instead.
        Resp->Status = StatusHint == (ULONG)K2USTATUS_PROCESS_IS_TERMINATING ? K2USTATUS_CANCELLED : K2USTATUS_PENDING;
    }
    return TRUE;
}

BOOL k2uReflector::CheckinNewFile(IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                                  const k2uCheckinTexts& Texts, ULONG StatusHint)
{
    m_host->LogText(K2ULOG_RESULT, u"CheckinNewFile");
    return RunCheckinService(FALSE, Parent, Server, Request, Texts, StatusHint);
}

BOOL k2uReflector::CheckinSequentialFile(IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                                         const k2uCheckinTexts& Texts, ULONG StatusHint)
{
    m_host->LogText(K2ULOG_RESULT, u"CheckinSequentialFile");
    return RunCheckinService(TRUE, Parent, Server, Request, Texts, StatusHint);
}

// Makes a new item, wraps it in a list, opens the named service, fills in its Client and
// RequestData, asks CanProcess and then runs ProcessRequest. Sequential picks the task name,
// leaves the item's Name unset and reads Options at the end. A FALSE from before ProcessRequest
// leaves the response untouched, while after that call Status is set on every path, also on those
// that return FALSE.
BOOL k2uReflector::RunCheckinService(BOOL Sequential, IDispatch* Parent, IServer* Server,
                                     const PlvK2UCheckin* Request, const k2uCheckinTexts& Texts, ULONG StatusHint)
{
    const WCHAR* Task = Sequential ? u"SeqCheckin" : u"DocCheckin";
    LvComPtr<IItemObj> Folder;
    LvComPtr<IDispatch> Item;
    LvBstr FileClass(u"File");
    // The parent creates the new item, so it must offer IItemObj; without it no service is opened.
    if (FAILED(Parent->QueryInterface(IID_IItemObj, Folder.PutVoid())) || !Folder ||
        FAILED(Folder->CreateObject(FileClass.Get(), Item.Put())) || !Item)
        return FALSE;
    LvComPtr<IDispatch> Manager;
    HRESULT Hr = Server->get_CheckinServiceManager(Manager.Put());
    if (FAILED(Hr) || !Manager) {
        m_host->LogFormat(K2ULOG_RESULT, u"Server.get_CheckinServiceManager failed: HR=%X", (unsigned)Hr);
        return FALSE;
    }
    std::u16string LocalPath = k2uCheckinLocalPath(Request);
    NameItem(Item.Get(), Sequential ? NULL : &LocalPath, Texts.FileName);
    LvComPtr<IEnumObj> Items;
    if (FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Items.PutVoid())) ||
        !Items) {
        m_host->LogText(K2ULOG_RESULT, u"EnumObj Creation failed");
        return FALSE;
    }
    LvComPtr<IDispatch> Attached;
    // The service takes its source as a list, so the single new item is attached to an ItemCat
    // object, which is passed below as SourceItems.
    Items->Attach2(Item.Get(), Variant_Long(AttachAppend), Attached.Put());
    LvComPtr<IDispatch> Service;
    LvBstr TaskText(Task);
    Hr = Dispatch_CallForObject(Manager.Get(), u"OpenUIService", {Variant_Text(TaskText.Get())}, Service.Put());
    if (FAILED(Hr) || !Service) {
        m_host->LogFormat(K2ULOG_RESULT, Sequential ? u"SeqCheckin Open failed: HR=%X" : u"DocCheckin Open failed: HR=%X",
                          (unsigned)Hr);
        return FALSE;
    }
    LvComPtr<IDispatch> Client, RequestData, ItemList;
    // The results are not needed here: a property that is missing leaves its pointer null, the
    // matching puts are skipped, and CanProcess decides whether the service can work without them.
    GetObject(Service.Get(), u"Client", Client);
    GetObject(Service.Get(), u"RequestData", RequestData);
    Items->QueryInterface(IID_IDispatch, ItemList.PutVoid());
    if (Client)
        PutText(Client.Get(), u"Application", u"LVDriveK2User");
    if (RequestData) {
        Dispatch_PutProperty(RequestData.Get(), u"TargetFolder", Variant_Object(Parent));
        Dispatch_PutProperty(RequestData.Get(), u"SourceItems", Variant_Object(ItemList.Get()));
    }
    LONG Can = 0;
    Hr = Dispatch_CallForNumber(Service.Get(), u"CanProcess", {}, &Can);
    // Asked before the banner is made, so a refusal shows nothing to the user. A successful call
    // that yields 0 is a refusal as well.
    if (FAILED(Hr) || Can == 0) {
        m_host->LogFormat(K2ULOG_RESULT, u"DocCheckin.CanProcess failed: HR=%X, RES=%d", (unsigned)Hr, (int)Can);
        return FALSE;
    }
    LONG Result = 0;
    {
        PromptBanner Banner(m_host, PlvBannerNewFileCheckin);
        // The window belongs to the banner, so the handle can be set only inside this scope and
        // has to be there before ProcessRequest.
        if (Client)
            Dispatch_PutProperty(Client.Get(), u"WindowHandle", Variant_Long((LONG)(LONG_PTR)Banner.Window()));
        Hr = Dispatch_CallForNumber(Service.Get(), u"ProcessRequest", {Variant_Long(0)}, &Result);
    }
    PlvK2UResponse* Resp = Response();
    if (SUCCEEDED(Hr) && Result == ServiceNothingToDo) {
        m_host->LogText(K2ULOG_RESULT, u"CheckinDlg already finished upload");
        Resp->Status = K2USTATUS_CANCELLED;
        return FALSE;
    }
    if (SUCCEEDED(Hr) && (Result == ServicePropertiesEntered || Result == ServiceDone)) {
        m_host->LogText(K2ULOG_RESULT, u"CheckinDlg completed");
        BuildLvxPropSetFromItemObj(Item.Get());
        Resp->Status = 0;
        if (Sequential) {
            LONG Options = GetNumber(Service.Get(), u"Options");
            m_host->LogFormat(K2ULOG_RESULT, u"LVCHECKIN option flags=0x%X", (unsigned)Options);
            // Status stays 0 for this file and Status2 carries the wider choice: Options 0x20000
            // sets it to pending, 0x10000 leaves it as it was.
            if (Options & CheckinApplyToAll)
                Resp->Status2 = K2USTATUS_PENDING;
        }
        return TRUE;
    }
    // The user's own cancel is a final answer, hence TRUE, with the same choice of status as in
    // CheckinNewVersion.
    if (SUCCEEDED(Hr) && Result == ServiceAborted) {
        m_host->LogText(K2ULOG_RESULT, u"CheckinDlg canceled");
        Resp->Status = StatusHint == (ULONG)K2USTATUS_PROCESS_IS_TERMINATING ? K2USTATUS_CANCELLED : K2USTATUS_PENDING;
        return TRUE;
    }
    // Reached by a failed call and by a result outside the four known ones: S_OK with 1, for
    // example, is logged as failed and answered as cancelled.
    m_host->LogFormat(K2ULOG_RESULT, u"CheckinDlg failed: HR=%X, RES=%d", (unsigned)Hr, (int)Result);
    Resp->Status = K2USTATUS_CANCELLED;
    return FALSE;
}
