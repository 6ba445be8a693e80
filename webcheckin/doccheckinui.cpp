/*
 * Offers a document check-in object whose properties are spread over an item, a check-in service
 * and its request, and whose DoModal runs the dialog. Callers set the item, server, folder and
 * options first; DoModal then loads them into the request and chooses between the HTML form in
 * RunForm and the separate classic component in RunClassic. Both paths report through the same
 * result pointer and write changed options back. UploadStatus keeps the form's own code for later
 * reading.
 */
#include "webcheckin/doccheckinui.h"
#include "webcheckin/formlocation.h"
#include "webcheckin/webcheckinres.h"

#include "lvservermap.h"
#include "support/fileutil.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include <new>

namespace {

// Lets through the five option bits 0x1, 0x2, 0x4, 0x8 and 0x40 and drops the result bits of an
// earlier run: 0x10043 becomes 0x43.
constexpr LONG ServiceOptionsMask = 0x4F;
constexpr LONG FormUploaded = 0, FormCompleted = 2;

}  // namespace

// The allocation can fail without an exception and leave Service null, which is why the methods
// using it test it first.
CDocCheckinUI::CDocCheckinUI() { Service.Attach(new (std::nothrow) CCheckinUIService); }

// The class also answers for ILvCheckin, the interface RunClassic uses on the classic component;
// other ids go to the base class.
BOOL CDocCheckinUI::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_ILvCheckin) {
        *out = static_cast<ILvCheckin*>(this);
        return TRUE;
    }
    return MyIDispatchImpl<IDocCheckinUI, IID_IDocCheckinUI, LIBID_LvWebCheckinUILib>::FindInterface(riid, out);
}

// Creates an empty item when none was given, so properties can be set before put_ItemObject is
// called. The pointer is borrowed from Item and is null if creation fails.
IItemObj* CDocCheckinUI::TheItem()
{
    if (!Item)
        CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_ALL, IID_IItemObj, Item.PutVoid());
    return Item.Get();
}

HRESULT CDocCheckinUI::get_OwnerHwnd(LONG* pVal)
{
    // ClientObject creates the client on demand, so after this test Service->Client can be used
    // directly.
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->ClientObject() == NULL);
    return Service->Client->get_WindowHandle(pVal);
}

HRESULT CDocCheckinUI::put_OwnerHwnd(LONG newVal)
{
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->ClientObject() == NULL);
    return Service->Client->put_WindowHandle(newVal);
}

HRESULT CDocCheckinUI::get_Server(IDispatch** pVal)
{
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->RequestObject() == NULL);
    return Service->Request->get_Server(pVal);
}

HRESULT CDocCheckinUI::put_Server(IDispatch* newVal)
{
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->RequestObject() == NULL);
    return Service->Request->put_Server(newVal);
}

HRESULT CDocCheckinUI::get_ItemObject(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->QueryInterface(IID_IDispatch, (void**)pVal);
}

// The given item replaces the current one, along with any properties set on that one. The item is
// held, not copied, so what the check-in fills in reaches the caller's object.
HRESULT CDocCheckinUI::put_ItemObject(IDispatch* newVal)
{
    LvComPtr<IItemObj> Given;
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, newVal);
    LV_RETURN_IF_FAILED(newVal->QueryInterface(IID_IItemObj, Given.PutVoid()));
    Item = Given;
    return S_OK;
}

HRESULT CDocCheckinUI::get_Options(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Options;
    return S_OK;
}

HRESULT CDocCheckinUI::put_Options(LONG newVal)
{
    // The value stays here until a run: RunForm passes it on masked, RunClassic passes it whole.
    Options = newVal;
    return S_OK;
}

HRESULT CDocCheckinUI::get_Title(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->get_Title(pVal);
}

HRESULT CDocCheckinUI::put_Title(BSTR newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->put_Title(newVal);
}

// An item with handle 0 is treated as a new document and uses its summary; with any other handle
// the text is the comment. put_Summary makes the same choice, so the handle should be set before
// either is used.
HRESULT CDocCheckinUI::get_Summary(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    LONG Handle = 0;
    I->get_HandleNum(&Handle);
    return Handle == 0 ? I->get_Summary(pVal) : I->get_Comment(pVal);
}

HRESULT CDocCheckinUI::put_Summary(BSTR newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    LONG Handle = 0;
    I->get_HandleNum(&Handle);
    return Handle == 0 ? I->put_Summary(newVal) : I->put_Comment(newVal);
}

HRESULT CDocCheckinUI::get_Description(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->get_Description(pVal);
}

HRESULT CDocCheckinUI::put_Description(BSTR newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->put_Description(newVal);
}

HRESULT CDocCheckinUI::get_Keywords(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->get_Keywords(pVal);
}

HRESULT CDocCheckinUI::put_Keywords(BSTR newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->put_Keywords(newVal);
}

HRESULT CDocCheckinUI::get_Filename(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->get_ValidatedFileName(pVal);
}

// The file name is worked out by the item and cannot be set; put_FilePath sets the name instead.
HRESULT CDocCheckinUI::put_Filename(BSTR) { return E_NOTIMPL; }
HRESULT CDocCheckinUI::put_Icon(LONG) { return S_OK; }

// The answer comes from the request's target folder, not from the item's own parent.
HRESULT CDocCheckinUI::get_ParentHandle(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = 0;
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->RequestObject() == NULL);
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Folder;
    LV_RETURN_IF_FAILED(Service->Request->get_TargetFolder(Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IItemObj, Folder.PutVoid()));
    return Folder->get_HandleNum(pVal);
}

// The number goes to both the request's folder and the item. DoModal looks at the folder's handle
// to decide whether it must fall back to the item's container, so setting the item alone would not
// be enough.
HRESULT CDocCheckinUI::put_ParentHandle(LONG newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->RequestObject() == NULL);
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Folder;
    LV_RETURN_IF_FAILED(Service->Request->get_TargetFolder(Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IItemObj, Folder.PutVoid()));
    LV_RETURN_IF_FAILED(Folder->put_TypeNum(2));
    LV_RETURN_IF_FAILED(Folder->put_HandleNum(newVal));
    return I->put_Parent(newVal);
}

HRESULT CDocCheckinUI::get_FilePath(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->get_Name(pVal);
}

HRESULT CDocCheckinUI::put_FilePath(BSTR newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->put_Name(newVal);
}

HRESULT CDocCheckinUI::get_Author(BSTR* pVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->get_Author(pVal);
}

HRESULT CDocCheckinUI::put_Author(BSTR newVal)
{
    IItemObj* I = TheItem();
    LV_RETURN_HR_IF_NULL(E_FAIL, I);
    return I->put_Author(newVal);
}

// Holds the result of the last HTML form run, including CheckinNotProcessed for a refused request.
// A classic run leaves it unchanged.
HRESULT CDocCheckinUI::get_UploadStatus(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = UploadStatus;
    return S_OK;
}

bool CDocCheckinUI::UseHtmlVersionCheckin(IServer* server)
{
    LVClientRegistryKey Settings(u"LvClient\\Settings");
    DWORD Value = 0;
    // A readable client value decides alone, in either direction, and neither the server nor the
    // form folder is asked.
    if (Settings.QueryValue(u"UseHtmlVersionCheckin", &Value) == ERROR_SUCCESS)
        return Value != 0;
    LvBstr Collection(u"AdminCfg"), Entry(u"use_html_version_checkin");
    LvComPtr<IPropCollection> Config;
    LvComPtr<ICustomProp> Setting;
    LONG Loaded = 0;
    if (server != NULL && SUCCEEDED(server->get_CustomProps(Collection.Get(), Config.Put())) && Config &&
        SUCCEEDED(Config->Load(&Loaded)) && SUCCEEDED(Config->Find(Entry.Get(), Setting.Put())) && Setting) {
        LvVariant Number;
        // The value is converted first, so the text "0" counts like the number 0. The server
        // setting can only switch the form off here; a nonzero, missing or unconvertible value
        // goes on to the next test.
        if (SUCCEEDED(Setting->get_Value(Number.Put())) &&
            SUCCEEDED(VariantChangeType(Number.Get(), Number.Get(), 0, VT_I4)) && Number.Get()->lVal == 0)
            return false;
    }
    WString Local;
    // When the server uses local forms, the version form must exist in that folder, otherwise the
    // HTML form is not used. Without a server this test is skipped and the answer is true.
    if (server != NULL && UsesLocalForms(server, NULL) && LocalFormFolder(Local) &&
        Local.Append(u"DocVersionCheckin.htm") && !File_Exists(Local.GetText()))
        return false;
    return true;
}

HRESULT CDocCheckinUI::DoModal(LONG* plRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, plRes);
    *plRes = 0;
    LV_RETURN_HR_IF(E_FAIL, !Service || Service->ClientObject() == NULL || Service->RequestObject() == NULL);
    // Item is tested directly and not through TheItem, which would create an empty item to check
    // in.
    LV_RETURN_HR_IF(E_UNEXPECTED, !Item);
    CRequestData* Request = Service->Request.Get();
    LvComPtr<IDispatch> Made, FolderMade;
    LvComPtr<IEnumObj> Sources;
    // RunForm reads the first source back as the filled item, so entries of an earlier call must
    // not remain ahead of this one.
    Request->put_SourceItems(NULL);
    LV_RETURN_IF_FAILED(Request->get_SourceItems(Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IEnumObj, Sources.PutVoid()));
    VARIANT Flags;
    VariantInit(&Flags);
    LvComPtr<IDispatch> Attached;
    LV_RETURN_IF_FAILED(Sources->Attach2(Item.Get(), Flags, Attached.Put()));
    LvComPtr<IItemObj> Folder;
    LV_RETURN_IF_FAILED(Request->get_TargetFolder(FolderMade.Put()));
    LV_RETURN_IF_FAILED(FolderMade->QueryInterface(IID_IItemObj, Folder.PutVoid()));
    LONG FolderHandle = 0;
    Folder->get_HandleNum(&FolderHandle);
    // No folder was chosen, so the item's own container becomes the target. If it cannot be had,
    // the empty folder stays.
    if (FolderHandle == 0) {
        LvComPtr<IDispatch> Container;
        if (SUCCEEDED(Item->get_ContainerItemObject(Container.Put())) && Container)
            Request->put_TargetFolder(Container.Get());
    }
    // Remembered because the check-in may change the item's parent; it is compared and restored
    // after the run.
    LvBstr Parent;
    Item->get_ParentHandle(Parent.Put());

    LONG Handle = 0;
    Item->get_HandleNum(&Handle);
    LvComPtr<IServer> Server;
    if (Request->Server)
        Request->Server->QueryInterface(IID_IServer, Server.PutVoid());
    bool Form = false;
    LONG CanProcess = 0;
    // An existing item becomes its own target folder, so the service looks for the form properties
    // in the item's schema. For example, handle 57 with the client value set to 0 skips this
    // branch, leaves Form false and goes to the classic dialog, while handle 0 lets CanProcess
    // decide.
    if (Handle != 0 && UseHtmlVersionCheckin(Server.Get())) {
        LvComPtr<IDispatch> Self;
        Item->QueryInterface(IID_IDispatch, Self.PutVoid());
        Request->put_TargetFolder(Self.Get());
        Request->Task.Assign(u"DocVersionCheckin");
        Service->CanProcess(&CanProcess);
        Form = CanProcess != 0;
    } else {
        Request->Task.Assign(u"DocCheckin");
        if (Handle == 0) {
            Service->CanProcess(&CanProcess);
            Form = CanProcess != 0;
        }
    }
    HRESULT Hr = Form ? RunForm(plRes) : RunClassic(plRes);
    LvBstr Now;
    Item->get_ParentHandle(Now.Put());
    // Runs after failure as well as success. An item that had no parent text before keeps whatever
    // the run gave it.
    if (SysStringLen(Parent.Get()) != 0 &&
        (Now.Get() == NULL || wcscmp(Now.Get(), Parent.Get()) != 0))
        Item->put_ParentHandle(Parent.Get());
    return Hr;
}

// Expects the request prepared by DoModal, which has also set plRes to 0. A request the service
// declines arrives as S_FALSE and becomes E_FAIL, with the status in plRes. Form codes other than
// 0 and 2 return S_OK and leave plRes at 0.
HRESULT CDocCheckinUI::RunForm(LONG* plRes)
{
    HRESULT Hr = Service->ProcessRequest(Options & ServiceOptionsMask, &UploadStatus);
    if (Hr != S_OK) {
        *plRes = UploadStatus;
        return E_FAIL;
    }
    if (UploadStatus != FormUploaded && UploadStatus != FormCompleted)
        return S_OK;
    *plRes = 1;
    // Takes over the bits the dialog added, so get_Options shows them to the caller.
    Options = Service->Options;
    LvComPtr<IDispatch> Made, First;
    LvComPtr<IEnumObj> Sources;
    LvComPtr<IItemObj> Filled;
    LV_RETURN_IF_FAILED(Service->Request->get_SourceItems(Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IEnumObj, Sources.PutVoid()));
    LONG Status = 0;
    // The enumerator may have been advanced during the run, so it is rewound to get the first
    // source.
    Sources->reset(&Status);
    LV_RETURN_IF_FAILED(Sources->Next(&Status, First.Put()));
    LV_RETURN_HR_IF(E_FAIL, !First);
    LV_RETURN_IF_FAILED(First->QueryInterface(IID_IItemObj, Filled.PutVoid()));
    // If the form filled the same object there is nothing to copy; otherwise its values are copied
    // into the item the caller holds.
    if (Filled.Get() == Item.Get())
        return S_OK;
    return Filled->CopyTo(Item.Get(), 0, &Status);
}

// Relies on DoModal having checked that the client and the request exist. If the component cannot
// be created, the user sees a message with the error code and the caller gets that code.
HRESULT CDocCheckinUI::RunClassic(LONG* plRes)
{
    LvComPtr<ILvCheckin> Classic;
    HRESULT Hr = CoCreateInstance(CLSID_LvCheckin, NULL, CLSCTX_ALL, IID_ILvCheckin, Classic.PutVoid());
    if (FAILED(Hr)) {
        WString Caption, Text;
        Caption.LoadModuleResourceText(StringCaption);
        Text.FormatResource(StringClassicMissing, (unsigned)Hr);
        MessageBoxW(NULL, Text.GetText(), Caption.GetText(), MB_OK | MB_ICONWARNING);
        return Hr;
    }
    Classic->put_OwnerHwnd(Service->Client->WindowHandle);
    if (Service->Request->Server)
        Classic->put_Server(Service->Request->Server.Get());
    LvComPtr<IDispatch> Self;
    Item->QueryInterface(IID_IDispatch, Self.PutVoid());
    Classic->put_ItemObject(Self.Get());
    Classic->put_Options(Options);
    Hr = Classic->DoModal(plRes);
    // The options are read back only after success, so a failed run keeps the previous ones.
    if (SUCCEEDED(Hr))
        Classic->get_Options(&Options);
    return Hr;
}
