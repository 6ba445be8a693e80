/*
 * Fetches the content of one document or version from its server into a local reply file.
 * MakeReplyFileName picks the file, and RunRequest then validates the item, opens the server's
 * gateway and downloads into m_replyFile, so the name has to be set before the request runs.
 * Outcomes travel through the status and error code pointers and an error report that the gateway
 * request shares. Derived workers can narrow the accepted items through IsSupportedItem and add a
 * step through AfterDownload.
 */
#include "views/versiondownload.h"

#include "views/pictureobject.h"
#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/lvsupcore.h"
#include "support/records/itemhandle.h"
#include "support/wstring.h"

namespace {

constexpr LONG BaseDocument = 3;
constexpr LONG BaseVersion = 4;
constexpr LONG FirstCustomType = 33;
constexpr LONG LastCustomType = 255;
constexpr LONG HandleByText = -2;
constexpr int HandleTextChars = 80;

// A server property that succeeds but yields no object is turned into E_FAIL, so a success code in
// hr means the returned pointer is set.
LvComPtr<IServer> ServerOf(IItemObj* item, HRESULT* hr)
{
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IServer> Server;
    *hr = item->get_Server(Dispatch.Put());
    if (SUCCEEDED(*hr))
        *hr = Dispatch ? Dispatch->QueryInterface(IID_IServer, (void**)Server.Put()) : E_FAIL;
    return Server;
}

}  // namespace

HRESULT LvVersionPictureFileName(IItemObj* item, IServer* server, AStringW& path)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, item);
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, server);
    LONG Instance = 0, Handle = 0, Version = 0;
    server->get_InstanceId(&Instance);
    item->get_HandleNum(&Handle);
    item->get_VersionNum(&Version);
    WCHAR Folder[MAX_PATH] = {};
    int Length = LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH);
    WString Path;
    // A backslash is added only when the folder text does not already end in one. Instance 0x1A,
    // handle 300 and version 2 give IVDWT-1A-12C-2.dat.
    Path.Format(Length > 0 && Folder[Length - 1] != u'\\' ? u"%s\\IVDWT-%X-%X-%X.dat" : u"%sIVDWT-%X-%X-%X.dat",
                Folder, (unsigned)Instance, (unsigned)Handle, (unsigned)Version);
    SetWideText(path, Path.GetText() != NULL ? Path.GetText() : u"");
    return S_OK;
}

ItemVersionDownloadWorkerThread::~ItemVersionDownloadWorkerThread() { Stop(); }

// Without an item nothing changes and the current reply file stays. Otherwise the old file is
// deleted before m_replyFile is renamed, because afterwards its name would be lost.
void ItemVersionDownloadWorkerThread::MakeReplyFileName(IItemObj* item)
{
    if (item == NULL)
        return;
    DeleteReplyFile();
    HRESULT Hr = S_OK;
    LvComPtr<IServer> Server = ServerOf(item, &Hr);
    if (FAILED(Hr) || !Server)
        return;
    m_replyFile.Clear();
    LvVersionPictureFileName(item, Server.Get(), m_replyFile);
}

int ItemVersionDownloadWorkerThread::RunRequest(IItemObj* item, LONG* status, LONG* errorCode)
{
    *errorCode = 0;
    LONG Base = 0, Type = 0;
    item->get_BaseTypeNum(&Base);
    item->get_TypeNum(&Type);
    LvComPtr<IErrorReportObj> Report;
    if (FAILED(CreateErrorReportObject(Report.Put()))) {
        *status = WorkerStatusNoReport;
        return 0;
    }
    // Each refusal puts its message in the report and its code in status, then ends the request
    // before the gateway download starts.
    auto Refuse = [&](LONG code, HRESULT hr, UINT text) {
        SetErrorFromResource(Report.Get(), code, hr, text);
        *status = code;
        return 0;
    };
    if (Base != BaseDocument && Base != BaseVersion)
        return Refuse(WorkerStatusInvalidItem, 0, TextInvalidObjectType);
    LONG Handle = 0, Version = 0;
    item->get_HandleNum(&Handle);
    if (Handle == 0)
        return Refuse(WorkerStatusInvalidItem, 0, TextInvalidObjectHandle);
    // For a version, Type is replaced by the parent's type, since the custom class test further
    // down needs the document's type, not the version's own.
    if (Base == BaseVersion) {
        item->get_VersionNum(&Version);
        if (Version == 0)
            return Refuse(WorkerStatusInvalidItem, 0, TextInvalidObjectVersion);
        item->get_ParentTypeNum(&Type);
    }
    if (!IsSupportedItem(item))
        return Refuse(WorkerStatusInvalidItem, 0, TextUnsupportedDataType);
    HRESULT Hr = S_OK;
    LvComPtr<IServer> Server = ServerOf(item, &Hr);
    if (FAILED(Hr))
        return Refuse(WorkerStatusNoServer, Hr, TextServerMapNotFound);
    LvComPtr<IDispatch> Opened;
    LvComPtr<IGatewayHandler> Gateway;
    Hr = Server->Open(Opened.Put());
    if (SUCCEEDED(Hr))
        Hr = Opened ? Opened->QueryInterface(IID_IGatewayHandler, (void**)Gateway.Put()) : E_FAIL;
    if (FAILED(Hr))
        return Refuse(WorkerStatusNoGateway, Hr, TextGatewayFailedToOpen);
    LvBstr Name;
    if (FAILED(item->get_Name(Name.Put())) || Name.Get() == NULL)
        Name.Assign(u"");
    LvComPtr<IGatewaySettings> Settings = BeginGatewayRequest(Gateway.Get(), Report.Get());
    bool Finished = false;
    ComError_Guard([&]() {
        // Types 33 to 255 pass their handle as text through the gateway property, and the numeric
        // argument becomes -2. With type 40 and handle 1234 the download is called with -2; with
        // type 32 it is called with 1234 itself.
        if (Type >= FirstCustomType && Type <= LastCustomType) {
            WCHAR Text[HandleTextChars + 1] = {};
            LVXITEM_NumericHandleOfCustomClass Custom((int)Type, (DWORD)Handle);
            Custom.Format(Text, NULL, HandleTextChars);
            LvBstr HandleText(Text);
            Gateway->put_LVObjectHandle(HandleText.Get());
            Handle = HandleByText;
        }
        LvBstr File(m_replyFile.GetWide() != NULL ? m_replyFile.GetWide() : u"");
        HRESULT Made = Gateway->InitiateDownload(0, Handle, Version, File.Get(), Name.Get(), NULL, NULL, NULL, status);
        // Waiting makes sense only for a download that was really started, so both the call's
        // result and status must be clean. AwaitCompletion then overwrites status, which is tested
        // again before the AfterDownload hook. The error code is fetched after the wait whether or
        // not it succeeded.
        if (Made == S_OK && *status == 0) {
            Gateway->AwaitCompletion(status);
            if (*status == 0) {
                SetState(WorkerDownloaded);
                AfterDownload(item, Server.Get(), *status, *errorCode);
            }
            Gateway->GetLastError(errorCode);
        }
        Finished = true;
        return Made;
    });
    // Finished stays false when the guarded block is left by an exception, which is then reported
    // as a status of its own. EndGatewayRequest still runs, so every BeginGatewayRequest here is
    // matched.
    if (!Finished)
        *status = WorkerStatusException;
    return EndGatewayRequest(Settings.Get(), Report.Get(), *status, *errorCode);
}

BOOL ItemPictViewWorkerThread::IsSupportedItem(IItemObj* item)
{
    LONG Format = PictureFormatOfItem(item);
    return Format != PictureFormatNone && Format != PictureFormatTiff && Format != PictureFormatTarga;
}
