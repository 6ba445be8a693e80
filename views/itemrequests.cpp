/*
 * Runs server requests on the worker's thread, checking the item's type, opening a gateway through
 * its server and having a listing written to the reply file. RunRequest keeps the order of steps
 * for the versions family, while ExecuteRequest and AfterListing are the points where the document
 * view picks its listing and adds a property load. The routing-task worker takes a shorter way and
 * loads through the item itself. Outcomes go back in the status and error code, and a loaded item
 * waits as a saved image in m_updated until the view takes it.
 */
#include "views/itemrequests.h"

#include "views/viewtext.h"

#include "items/objecttree.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/wstring.h"

#include <unistd.h>

namespace {

constexpr DWORD BaseDocument = 3;
constexpr DWORD BaseMailMessage = 19;
// Type numbers of custom classes, listed by handle text.
constexpr LONG FirstCustomType = 33;
constexpr LONG LastCustomType = 255;
// Passed to InitiateHistory in place of an object number when the handle text has been set on the
// gateway.
constexpr LONG HandleByText = -2;
// The document view's property load: the core and the class-specific sets.
constexpr LONG DocViewCoreProps = 0x407FE;
constexpr LONG DocViewClassProps = (LONG)0x80001CDE;
// The routing-task load: gateway mode bits and the load flags.
constexpr LONG RoutingModeBits = 0x10001;
constexpr LONG RoutingLoadFlags = 0x600;

// Logs on and tries Open once more when the first try answers E_INVALIDARG; other failures are not
// retried. lastCall gets the result of the last Open or Logon, so a failed logon is reported with
// its own code. A success without an object becomes E_FAIL.
HRESULT OpenGateway(IServer* server, IGatewayHandler** gateway, HRESULT* lastCall)
{
    LvComPtr<IDispatch> Opened;
    HRESULT Hr = server->Open(Opened.Put());
    if (Hr == E_INVALIDARG) {
        LONG Result = 0;
        Hr = server->Logon(&Result);
        if (SUCCEEDED(Hr))
            Hr = server->Open(Opened.Put());
    }
    *lastCall = Hr;
    if (FAILED(Hr) || !Opened)
        return FAILED(Hr) ? Hr : E_FAIL;
    return Opened->QueryInterface(IID_IGatewayHandler, (void**)gateway);
}

}  // namespace

// The path is made once, on Start's call with NULL, and later calls with an item leave it alone.
// Process id and worker address go in as hex: process 4660 gives a name beginning IVW-1234-.
void ItemVersionsViewWorkerThread::MakeReplyFileName(IItemObj* item)
{
    if (item != NULL)
        return;
    WCHAR Folder[MAX_PATH] = {};
    int Length = LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH);
    WString Path;
    // Adds a backslash only where the folder lacks one. The test of Length comes first so that
    // Folder is not read before its start when no folder came back.
    Path.Format(Length > 0 && Folder[Length - 1] != u'\\' ? u"%s\\IVW-%X-%X.dat" : u"%sIVW-%X-%X.dat", Folder,
                (unsigned)getpid(), (unsigned)(ULONG_PTR)this);
    SetWideText(m_replyFile, Path.GetText() != NULL ? Path.GetText() : u"");
}

BOOL ItemVersionsViewWorkerThread::IsSupportedItem(IItemObj* item)
{
    DWORD Base = GetItemBaseType(item);
    return Base == BaseDocument || Base == BaseMailMessage;
}

// Each step needs the one before, so a failure sets its own status and returns 0 at once. After
// BeginGatewayRequest there is no early return: EndGatewayRequest has to run to detach the report
// from the settings and forget the gateway.
int ItemVersionsViewWorkerThread::RunRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    *errorCode = 0;
    LvComPtr<IErrorReportObj> Report;
    // With no report object there is nothing to store a phrase in, so the status alone tells of
    // this failure.
    if (FAILED(CreateErrorReportObject(Report.Put()))) {
        *status = WorkerStatusNoReport;
        return 0;
    }
    if (!IsSupportedItem(item)) {
        SetErrorFromResource(Report.Get(), WorkerStatusInvalidItem, 0, TextInvalidObjectType);
        *status = WorkerStatusInvalidItem;
        return 0;
    }
    LvComPtr<IDispatch> ServerDispatch;
    LvComPtr<IServer> Server;
    HRESULT Hr = item->get_Server(ServerDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = ServerDispatch ? ServerDispatch->QueryInterface(IID_IServer, (void**)Server.Put()) : E_FAIL;
    if (FAILED(Hr)) {
        SetErrorFromResource(Report.Get(), WorkerStatusNoServer, Hr, TextServerMapNotFound);
        *status = WorkerStatusNoServer;
        return 0;
    }
    LvComPtr<IGatewayHandler> Opened;
    HRESULT LastCall = S_OK;
    if (FAILED(OpenGateway(Server.Get(), Opened.Put(), &LastCall))) {
        SetErrorFromResource(Report.Get(), WorkerStatusNoGateway, LastCall, TextGatewayFailedToOpen);
        *status = WorkerStatusNoGateway;
        return 0;
    }
    LvComPtr<IGatewaySettings> Settings = BeginGatewayRequest(Opened.Get(), Report.Get());
    // The worker uses the same path for each request, so a file left by an earlier one goes before
    // the new listing is written.
    DeleteFileW(m_replyFile.GetWide());
    LONG Version = 0;
    Server->get_Version(&Version);
    // Must be set before ExecuteRequest, where the document view chooses its listing by it.
    m_serverVersion = (DWORD)Version;
    ExecuteRequest(item, status, errorCode);
    return EndGatewayRequest(Settings.Get(), Report.Get(), *status, *errorCode);
}

HRESULT ItemVersionsViewWorkerThread::HistoryList(IItemObj* item, LONG* status, LONG* errorCode)
{
    // Set only as the guarded body's last step. If it is still false afterwards, the body was left
    // early, and the request ends with WorkerStatusException whatever the guard returned.
    bool Finished = false;
    HRESULT Hr = ComError_Guard([&]() {
        LONG Number = 0, Type = 0;
        item->get_HandleNum(&Number);
        item->get_TypeNum(&Type);
        // Types 33 to 255 are asked for by text, which must reach the gateway before the listing
        // starts. Type 40 with number 17 is sent as -2 plus its handle; type 3 with number 17 is
        // sent as 17.
        if (Type >= FirstCustomType && Type <= LastCustomType) {
            LvBstr Handle;
            if (FAILED(item->get_Handle(Handle.Put())) || Handle.Get() == NULL)
                Handle.Assign(u"");
            Gateway()->put_LVObjectHandle(Handle.Get());
            Number = HandleByText;
        }
        LvBstr File(m_replyFile.GetWide());
        HRESULT Made = Gateway()->InitiateHistory(File.Get(), Number, NULL, NULL, NULL, status);
        if (Made == S_OK && *status == 0) {
            Made = Gateway()->AwaitCompletion(status);
            if (Made == S_OK)
                Made = AfterListing(item, status);
            // Read after AfterListing, so the code also covers a property load made there.
            Gateway()->GetLastError(errorCode);
        }
        Finished = true;
        return Made;
    });
    if (!Finished) {
        *status = WorkerStatusException;
        return E_FAIL;
    }
    return Hr;
}

HRESULT ItemVersionsViewWorkerThread::ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    return HistoryList(item, status, errorCode);
}

// Stopped first: the thread may still be storing into the slot.
ItemDocViewWorkerThread::~ItemDocViewWorkerThread()
{
    Stop();
    FreeSlot(m_updated);
}

// Answers 1 while a request runs, since TakeSlot then gives NULL. The image is used up by the
// call, so a second one without a new load answers 1 too.
HRESULT ItemDocViewWorkerThread::TakeUpdatedItem(IItemObj* target)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, target);
    return TakeUpdatedItemInto(TakeSlot(m_updated), target);
}

HRESULT ItemDocViewWorkerThread::ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    // The high word holds the major version: 0x00030005 gives 3 and the history list, 0x00040000
    // gives 4 and the object tree.
    if ((m_serverVersion >> 16) <= 3)
        return HistoryList(item, status, errorCode);
    LvObjectTree2 Tree(Gateway(), m_replyFile.GetWide());
    Tree.InitFromItem(item);
    HRESULT Hr = Tree.Request();
    *status = Tree.Status;
    *errorCode = Tree.LastError;
    return Hr;
}

HRESULT ItemDocViewWorkerThread::AfterListing(IItemObj* item, LONG* status)
{
    if (Parameter2() != 0)
        return 0;
    bool Finished = false;
    HRESULT Hr = ComError_Guard([&]() {
        LvComPtr<IDispatch> Item;
        HRESULT Loaded = item->QueryInterface(IID_IDispatch, (void**)Item.Put());
        if (SUCCEEDED(Loaded))
            Loaded = Gateway()->GetProps(DocViewCoreProps, DocViewClassProps, Item.Get(), status);
        HGLOBAL Image = NULL;
        // Only a complete load is saved, so the view is not handed a half-filled item. StoreSlot
        // takes over the image and frees the one before.
        if (Loaded == S_OK && *status == 0 && SUCCEEDED(SaveObjectToHGlobal(item, &Image)))
            StoreSlot(m_updated, Image);
        Finished = true;
        return Loaded;
    });
    if (!Finished) {
        *status = WorkerStatusException;
        return E_FAIL;
    }
    return Hr;
}

ItemRoutingTaskWorkerThread::~ItemRoutingTaskWorkerThread()
{
    // The thread has to end here and not in the base destructor, which runs when m_updated and
    // this class's DiscardResults are already gone.
    Stop();
    FreeSlot(m_updated);
}

HRESULT ItemRoutingTaskWorkerThread::TakeUpdatedItem(IItemObj* target)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, target);
    return TakeUpdatedItemInto(TakeSlot(m_updated), target);
}

// Sets no running gateway, so ClearRequest has none to cancel while this load is under way.
int ItemRoutingTaskWorkerThread::RunRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    *errorCode = 0;
    LvComPtr<IErrorReportObj> Report;
    if (FAILED(CreateErrorReportObject(Report.Put()))) {
        *status = WorkerStatusNoReport;
        return 0;
    }
    if (GetItemBaseType(item) != BaseDocument) {
        SetErrorFromResource(Report.Get(), WorkerStatusInvalidItem, 0, TextInvalidObjectType);
        *status = WorkerStatusInvalidItem;
        return 0;
    }
    LONG Mode = 0;
    item->get_LVGatewayMode(&Mode);
    // Adds the routing bits to those already set: a mode of 4 becomes 0x10005.
    item->put_LVGatewayMode(Mode | RoutingModeBits);
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = RoutingLoadFlags;
    HRESULT Hr = item->LVLoadProps2(Flags, status);
    if (FAILED(Hr)) {
        LONG Code = 0;
        item->get_LVErrorCode(&Code);
        *errorCode = Code;
        StoreErrorReport(Report.Get(), *status, *errorCode, NULL);
        return 0;
    }
    HGLOBAL Image = NULL;
    // The item loaded here is the worker's own; its properties reach the view only through this
    // image.
    if (SUCCEEDED(SaveObjectToHGlobal(item, &Image)))
        StoreSlot(m_updated, Image);
    return 1;
}
