/*
 * Drives the forms of the web check-in library for the shell commands, in two ways. The service
 * way makes an item in an enumeration, fills a request through PrepareService, runs ProcessService
 * and turns the status into a command result with FormResult. The dialog way sets server, item,
 * path and owner on a document check-in dialog and reads its result and options after it closes.
 * Result 1 is a success code that means stop, so callers compare with S_OK and do not rely on
 * FAILED.
 */
#include "shellext/checkinforms.h"

#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "lvwebcheckinui.h"

namespace {

constexpr UINT TextLibraryFault = 535;
constexpr UINT TextLibraryStatus = 536;
constexpr LONG AttachNew = (LONG)0x80000000;
// Combined with the item's present mode by OR, so other bits stay: mode 0x4 becomes 0x10005.
constexpr LONG UploadGatewayMode = 0x10001;
constexpr LONG ProcessFlagsForm = 4;
constexpr DWORD WriteProtected = 19;    // ERROR_WRITE_PROTECT

void ShowWarning(HWND owner, const WCHAR* text)
{
    MessageBoxW(owner, text, TResString(99).GetText(), MB_ICONWARNING);
}

void ShowLibraryStatus(HWND owner, LONG status)
{
    TResString Message(0);
    Message.Format(TextLibraryStatus, u"LvWebCheckinUI.dll", (int)status);
    ShowWarning(owner, Message.GetText());
}

// An enumeration holding one new item of the class, made in the folder.
HRESULT NewItemInEnumeration(IItemObj* folder, const WCHAR* className, IEnumObj** items, IItemObj** item)
{
    // Both results are held locally and handed over only at the end. An early return releases them
    // and leaves the caller's pointers as they were.
    LvComPtr<IEnumObj> Items;
    if (FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Items.PutVoid())))
        return E_UNEXPECTED;
    LvBstr Class(className);
    LvComPtr<IDispatch> Created;
    LV_RETURN_IF_FAILED(folder->CreateObject(Class.Get(), Created.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Created.Get());
    LvComPtr<IItemObj> New;
    LV_RETURN_IF_FAILED(Created.As(IID_IItemObj, &New));
    VARIANT Flags = {};
    Flags.vt = VT_I4;
    Flags.lVal = AttachNew;
    LvComPtr<IDispatch> Attached;
    // The object that Attach2 gives back is not needed and is released on return. The caller gets
    // the item that was attached.
    LV_RETURN_IF_FAILED(Items->Attach2(New.Get(), Flags, Attached.Put()));
    *items = Items.Detach();
    *item = New.Detach();
    return S_OK;
}

// The service's result as the commands answer it: 0 done, 1 nothing to
// do, E_ABORT cancelled, E_FAIL (shown) for any other status.
HRESULT FormResult(HWND owner, LONG status)
{
    if (status == CheckinFormDone)
        return S_OK;
    // These are no errors, so no message is shown. Statuses 2, 0, 3 and -1 are settled without
    // one, while 7, say, is shown with its number and becomes E_FAIL.
    if (status == 0 || status == 3)
        return 1;
    if (status == CheckinFormCancelled)
        return E_ABORT;
    ShowLibraryStatus(owner, status);
    return E_FAIL;
}

// The service's client and request for a task on the folder (with the
// sources when they are made already), and whether it can process them.
HRESULT PrepareService(ICheckinUIService* service, HWND owner, const WCHAR* clientField, const WCHAR* clientText,
                       const WCHAR* task, IServer* server, IItemObj* folder, IEnumObj* items, BOOL quietRefusal,
                       LvComPtr<IRequestData>& request)
{
    LvComPtr<IClient> Client;
    LV_RETURN_IF_FAILED(service->get_Client(Client.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Client.Get());
    LvBstr Text(clientText);
    // The client text goes into one of two properties: Library for exactly that name, Application
    // for any other.
    if (std::u16string(clientField) == u"Library")
        Client->put_Library(Text.Get());
    else
        Client->put_Application(Text.Get());
    Client->put_WindowHandle((LONG)(LONG_PTR)owner);
    LV_RETURN_IF_FAILED(service->get_RequestData(request.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, request.Get());
    // NULL leaves the request's task alone, for a service that was already opened for its task, as
    // in RunDocCheckin.
    if (task != NULL) {
        LvBstr Task(task);
        request->put_Task(Task.Get());
    }
    request->put_Server(server);
    if (folder != NULL)
        request->put_TargetFolder(folder);
    // RunFolderForm passes NULL here and sets the items itself, once the service has accepted the
    // request.
    if (items != NULL)
        request->put_SourceItems(items);
    LONG Can = 0;
    // A failing call and an answer of 0 are both a refusal. quietRefusal drops only the message;
    // the result is E_FAIL either way. The question comes last because server, folder and items
    // must be in the request by then.
    if (FAILED(service->CanProcess(&Can)) || Can == 0) {
        if (!quietRefusal)
            ShowWarning(owner, TResString(TextLibraryFault).GetText());
        return E_FAIL;
    }
    return S_OK;
}

// ProcessRequest: a failing call is shown and returned.
HRESULT ProcessService(ICheckinUIService* service, HWND owner, LONG flags, LONG* status)
{
    HRESULT Hr = service->ProcessRequest(flags, status);
    if (FAILED(Hr))
        ShowWarning(owner, TResString(TextLibraryFault).GetText());
    return Hr;
}

// The "NewObject" and "AddFile" forms on one new item of the class.
HRESULT RunFolderForm(HWND owner, IServer* server, IItemObj* folder, const WCHAR* task, const WCHAR* className,
                      IEnumObj** items, LONG* status)
{
    LvComPtr<ICheckinUIService> Service;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_CheckinUIService, NULL, CLSCTX_INPROC_SERVER, IID_ICheckinUIService, Service.PutVoid()));
    LvComPtr<IRequestData> Request;
    // The service is asked before any item is made, so a refusal leaves no new object behind.
    LV_RETURN_IF_FAILED(
        PrepareService(Service.Get(), owner, u"Library", u"LumavaultDrive", task, server, folder, NULL, FALSE, Request));
    LvComPtr<IEnumObj> Items;
    LvComPtr<IItemObj> New;
    LV_RETURN_IF_FAILED(NewItemInEnumeration(folder, className, Items.Put(), New.Put()));
    LONG Map = 0;
    server->get_InstanceId(&Map);
    // The item gets its server's id before the form sees it through the request.
    New->put_LVServerMapId(Map);
    Request->put_SourceItems(Items.Get());
    // S_OK from here on says only that the form ran. The caller must still pass status through
    // FormResult before it uses the items, which are handed out even after a cancel.
    LV_RETURN_IF_FAILED(ProcessService(Service.Get(), owner, ProcessFlagsForm, status));
    *items = Items.Detach();
    return S_OK;
}

HRESULT NewDocCheckinUI(LvComPtr<IDocCheckinUI>& dialog)
{
    return CoCreateInstance(CLSID_DocCheckinUI, NULL, CLSCTX_INPROC_SERVER, IID_IDocCheckinUI, dialog.PutVoid());
}

}  // namespace

std::vector<LvComPtr<IItemObj>> EnumItems(IEnumObj* items)
{
    std::vector<LvComPtr<IItemObj>> Out;
    LONG Reset = 0;
    // The reset makes the list start at the first item wherever an earlier walk stopped, so the
    // same enumeration can be read again. A missing enumeration or a failing reset gives an empty
    // list.
    if (items == NULL || FAILED(items->reset(&Reset)))
        return Out;
    for (;;) {
        LONG Result = 0;
        LvComPtr<IDispatch> Each;
        // The walk ends at the first failing call or missing object. An object that is no IItemObj
        // is skipped and does not end it.
        if (FAILED(items->Next(&Result, Each.Put())) || !Each)
            return Out;
        LvComPtr<IItemObj> Item;
        if (SUCCEEDED(Each.As(IID_IItemObj, &Item)))
            Out.push_back(Item);
    }
}

HRESULT CmdCreateCollection(HWND owner, IServer* server, IItemObj* folder)
{
    if (IsServerReadOnly(server)) {
        WString Text;
        FormatSystemError(WriteProtected, Text);
        ShowWarning(owner, Text.GetText());
        // Gives 0x80070013, the same value the check-in commands return for a read-only server.
        return HRESULT_FROM_WIN32(WriteProtected);
    }
    LvComPtr<IEnumObj> Items;
    LONG Status = 0;
    LV_RETURN_IF_FAILED(RunFolderForm(owner, server, folder, u"NewObject", u"Collection", Items.Put(), &Status));
    HRESULT Hr = FormResult(owner, Status);
    // Only a confirmed form goes on to the creation below; 1 and E_ABORT are passed up as they
    // are.
    if (Hr != S_OK)
        return Hr;
    LONG Map = 0;
    server->get_InstanceId(&Map);
    // The server's id goes on each item ahead of LVCreate, which works on the item as it then
    // stands.
    for (const LvComPtr<IItemObj>& Item : EnumItems(Items.Get())) {
        LONG Created = 0;
        Item->put_LVServerMapId(Map);
        Item->LVCreate(&Created);
    }
    return S_OK;
}

HRESULT RunAddFileForm(HWND owner, IServer* server, IItemObj* folder, IEnumObj** items)
{
    // Checked ahead of the form, so a refused out pointer ends the call before the user has
    // entered anything.
    LV_RETURN_IF_FAILED(Lv_OutParam(items));
    LvComPtr<IEnumObj> Items;
    LONG Status = 0;
    LV_RETURN_IF_FAILED(RunFolderForm(owner, server, folder, u"AddFile", u"File", Items.Put(), &Status));
    HRESULT Hr = FormResult(owner, Status);
    if (Hr != S_OK)
        return Hr;
    // Every item left in the enumeration is marked, not only the one made for the form.
    for (const LvComPtr<IItemObj>& Item : EnumItems(Items.Get())) {
        LONG Mode = 0;
        Item->get_LVGatewayMode(&Mode);
        Item->put_LVGatewayMode(Mode | UploadGatewayMode);
    }
    *items = Items.Detach();
    return S_OK;
}

HRESULT RunDocCheckin(HWND owner, IServer* server, IItemObj* folder, const WCHAR* title, const WCHAR* localPath,
                      IItemObj** created)
{
    LvComPtr<IDispatch> ManagerObject;
    // This service comes from the server's own manager, unlike the folder forms, which create
    // theirs from the class directly.
    LV_RETURN_IF_FAILED(server->get_CheckinServiceManager(ManagerObject.Put()));
    LvComPtr<ICheckinServiceManager> Manager;
    LV_RETURN_IF_FAILED(ManagerObject.As(IID_ICheckinServiceManager, &Manager));
    LvComPtr<IEnumObj> Items;
    LvComPtr<IItemObj> New;
    LV_RETURN_IF_FAILED(NewItemInEnumeration(folder, u"File", Items.Put(), New.Put()));
    LvBstr Title(title), Path(localPath);
    New->put_Title(Title.Get());
    // The title serves as Title and Filename, while Name carries the local path. For a title
    // "Plan.doc" and a path "C:\tmp\x1.doc", the document is named by the first and found by the
    // second.
    New->put_Filename(Title.Get());
    New->put_Name(Path.Get());
    LvBstr Task(u"DocCheckin");
    VARIANT ServiceId = {};
    ServiceId.vt = VT_I4;
    LvComPtr<IDispatch> ServiceObject;
    LV_RETURN_IF_FAILED(Manager->OpenUIService(Task.Get(), &ServiceId, ServiceObject.Put()));
    LvComPtr<ICheckinUIService> Service;
    LV_RETURN_IF_FAILED(ServiceObject.As(IID_ICheckinUIService, &Service));
    // The service processes no request without its target folder.
    LvComPtr<IRequestData> Request;
    // A refusal is quiet here: the caller gets E_FAIL without a message. A failing ProcessRequest
    // or an unexpected status is still shown.
    LV_RETURN_IF_FAILED(PrepareService(Service.Get(), owner, u"Application", u"LVDriveK2User", NULL, server, folder,
                                       Items.Get(), TRUE, Request));
    LONG Status = 0;
    LV_RETURN_IF_FAILED(ProcessService(Service.Get(), owner, 0, &Status));
    HRESULT Hr = FormResult(owner, Status);
    // The caller takes over the reference on success. With any other result *created is not
    // written, so it should be set to NULL beforehand.
    if (Hr == S_OK && created != NULL)
        *created = New.Detach();
    return Hr;
}

HRESULT CheckinWithForm(HWND owner, IServer* server, const WCHAR* filePath, IItemObj* item)
{
    LvComPtr<IDocCheckinUI> Dialog;
    LV_RETURN_IF_FAILED(NewDocCheckinUI(Dialog));
    LvBstr Name;
    // The validated name becomes the title before the dialog gets the item. If there is none, the
    // item keeps the title it has.
    if (SUCCEEDED(item->get_ValidatedFileName(Name.Put())) && Name.Get() != NULL)
        item->put_Title(Name.Get());
    Dialog->put_Server(server);
    Dialog->put_ItemObject(item);
    // A caller without a local file passes NULL, as CmdCheckinNewVersion does, and the dialog then
    // gets an empty path.
    LvBstr Path(filePath != NULL ? filePath : u"");
    Dialog->put_FilePath(Path.Get());
    Dialog->put_OwnerHwnd((LONG)(LONG_PTR)owner);
    LONG Result = 0;
    LV_RETURN_IF_FAILED(Dialog->DoModal(&Result));
    if (Result == 0)
        return E_ABORT;
    LONG Options = 0;
    Dialog->get_Options(&Options);
    // Looked at only after the dialog was confirmed. The 1 tells the caller to leave the rest of
    // the check-in alone.
    if (Options & CheckinDelegatedOption)
        return 1;
    // Repaints the area the dialog covered at once, since the caller may go on to a long copy
    // before it handles messages again.
    if (owner != NULL)
        UpdateWindow(owner);
    return S_OK;
}

int OpenDocCheckinUI(IItemObj* item, HWND owner)
{
    LvComPtr<IDocCheckinUI> Dialog;
    if (FAILED(NewDocCheckinUI(Dialog)))
        return 0;
    LvComPtr<IDispatch> Server;
    item->get_Server(Server.Put());
    LvBstr Path;
    item->get_Name(Path.Put());
    Dialog->put_OwnerHwnd((LONG)(LONG_PTR)owner);
    Dialog->put_Server(Server.Get());
    Dialog->put_ItemObject(item);
    Dialog->put_FilePath(Path.Get());
    LONG Result = 0;
    // Only a result of exactly 1 counts as confirmed. A failing call, a cancel and any other value
    // give 0, as does a dialog that can't be created.
    return SUCCEEDED(Dialog->DoModal(&Result)) && Result == 1 ? 1 : 0;
}

HRESULT OpenVersionCheckinUI(const std::vector<LvComPtr<IItemObj>>& items, HWND owner, IServer* server)
{
    LvComPtr<IDocCheckinUI> Dialog;
    // The empty test has to come first, because front() below needs at least one item.
    if (items.empty() || FAILED(NewDocCheckinUI(Dialog)))
        return E_UNEXPECTED;
    IItemObj* First = items.front().Get();
    LvBstr Path;
    First->get_Name(Path.Put());
    Dialog->put_Server(server);
    Dialog->put_ItemObject(First);
    Dialog->put_FilePath(Path.Get());
    Dialog->put_OwnerHwnd((LONG)(LONG_PTR)owner);
    LONG Result = 0;
    // A failing dialog and a cancelled one give the same E_ABORT, so callers can't tell them
    // apart.
    if (FAILED(Dialog->DoModal(&Result)) || Result == 0)
        return E_ABORT;
    LONG Options = 0;
    Dialog->get_Options(&Options);
    if (Options & CheckinDelegatedOption)
        return 1;
    // The user fills in the dialog once for the whole list. With a single item there is nobody to
    // pass the comment to.
    if (items.size() > 1)
        CopyCommentToItems(First, items);
    return S_OK;
}

void CopyCommentToItems(IItemObj* first, const std::vector<LvComPtr<IItemObj>>& items)
{
    LvBstr Comment;
    first->get_Comment(Comment.Put());
    for (const LvComPtr<IItemObj>& Item : items) {
        // The items are compared by pointer, so first has to be the very interface pointer held in
        // the list, as OpenVersionCheckinUI passes it.
        if (Item.Get() == first)
            continue;
        LONG Base = 0, Handle = 0;
        Item->get_BaseTypeNum(&Base);
        Item->get_HandleNum(&Handle);
        // Both conditions must hold: base type 3 with handle 0 is passed over, and so is another
        // base type with a valid handle.
        if (Base == 3 && Handle != 0)
            Item->put_Comment(Comment.Get());
    }
}
