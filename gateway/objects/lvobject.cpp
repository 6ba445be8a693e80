// The request base's life: construction, the client's callbacks, sending
// and completion. The kind table and the error report are in
// lvobjecterrors.cpp, the URL builders in commandurl.cpp.
#include "gateway/objects/lvobject.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvuser.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Carries one request from construction to completion. A client has to be made through
// CreateHttpClient or AttachOwnClient before SendRequest, which opens the dialog when one is
// wanted, applies the pending name and hands the URL to the client. The client's callbacks then
// update the dialog first and the owner second. OnComplete and a failed start both drop the
// client, so a further send needs a new one.
RequestStatusDialog* (*RequestStatusDialog_Open)(CGatewaySettings* settings, CLvObject* request) = StatusDlg_OpenForRequest;

BOOL AdviseTargets::Assign(CClientRequest* request, CServerResponse* response, GatewayEventSource* source)
{
    CLvUser& User = source->GetUserRecord();
    User.ReplaceExchange(request, response);
    return TRUE;
}

// Takes a reference on the access data and the settings, given back in the destructor. The owner
// is kept as a bare pointer, so it must stay alive for as long as callbacks can arrive. Without
// settings no status dialog is wanted.
CLvObject::CLvObject(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : accessData(accessData), settings(settings), owner(owner)
{
    if (accessData != NULL)
        accessData->AddRef();
    if (settings != NULL) {
        settings->AddRef();
        settings->ErrorDisplayStatus = ERRDISP_NONE;
    }
    showStatus = settings != NULL && settings->Silent == 0;
}

CLvObject::~CLvObject()
{
    // The references are released last, since the client was attached to both objects. Virtual
    // calls made from here reach this class's versions, not a subclass's override.
    if (settings != NULL)
        settings->ResetStorageMedia();
    free(targetHandleText);
    free(targetText);
    DeleteStatusDialog();
    DeleteHttpClient();
    if (settings != NULL)
        settings->Release();
    if (accessData != NULL)
        accessData->Release();
}

WString CLvObject::ProgressText() const
{
    WString Text;
    if (progressTextId != 0)
        Text.LoadModuleResourceText(progressTextId);
    return Text;
}

// NULL clears the name. The copy is made before the old text is freed, so a failed allocation
// keeps the old name and the argument may be targetText itself.
HRESULT CLvObject::SetTargetText(const WCHAR* text)
{
    WCHAR* Copy = NULL;
    if (text != NULL) {
        size_t Bytes = (wcslen(text) + 1) * sizeof(WCHAR);
        Copy = (WCHAR*)malloc(Bytes);
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        memcpy(Copy, text, Bytes);
    }
    free(targetText);
    targetText = Copy;
    return S_OK;
}

void CLvObject::OnStart(LONG startInfo)
{
    if (httpClient != NULL) {
        WString Action = ProgressText();
        httpClient->SetRequestAction(commandId, Action.IsEmpty() ? NULL : Action.GetText());
        WString Trace;
        // The tick count is written as eight hex digits: 123456 gives ID=0001E240.
        Trace.Format(u"ID=%08X, RECONNECTS=%d, NAME=%s", GetTickCount(), httpClient->GetReconnectCount(),
                     targetText != NULL ? targetText : u"");
        httpClient->SetRequestTraceName(Trace.GetText(), (DWORD)commandId);
    }
    if (statusDialog != NULL) {
        statusDialog->SetReceiving(FALSE);
        statusDialog->SetTarget(targetText != NULL ? targetText : u"");
        if (expectedSize != -1)
            statusDialog->AnnounceSize(expectedSize);
        WString Text;
        Text.LoadModuleResourceText(2535);
        statusDialog->ShowText(Text.GetText());
    }
    if (owner != NULL)
        owner->OnStart(startInfo);
}

void CLvObject::OnConnected()
{
    if (statusDialog != NULL) {
        WString Text;
        Text.LoadModuleResourceText(2423);
        statusDialog->ShowText(Text.GetText());
    }
    if (owner != NULL)
        owner->OnConnected();
}

// Upload progress. Text 2424 shows while bytes remain; once done reaches total the dialog returns
// to text 2535, the one OnStart shows. An empty body (0 of 0) gets 2535 at once.
void CLvObject::OnTransfer(LONG total, LONG done, LONG* cancel)
{
    if (statusDialog != NULL) {
        statusDialog->SetReceiving(FALSE);
        WString Text;
        Text.LoadModuleResourceText(done < total ? 2424 : 2535);
        statusDialog->ShowText(Text.GetText());
    }
    if (owner != NULL)
        owner->OnTransfer(total, done, cancel);
}

void CLvObject::OnProgress(LONG total, LONG done, LONG* cancel)
{
    if (statusDialog != NULL) {
        statusDialog->SetReceiving(TRUE);
        WString Text;
        // Kilobytes rounded up: 0 bytes show 0, 1 and 1024 show 1, 1025 shows 2. Going through
        // ULONG keeps a count past 2 GB, negative as a LONG, positive, and the 64-bit sum cannot
        // wrap when 1023 is added.
        Text.FormatResource(2537, (UINT)(((ULONGLONG)(ULONG)done + 1023) / 1024));
        statusDialog->ShowText(Text.GetText());
    }
    if (owner != NULL)
        owner->OnProgress(total, done, cancel);
}

// The incoming kind becomes a status, and it is this status, not the kind, that the owner
// receives. A subclass that reads the reply must do so before calling this, because httpClient is
// NULL afterwards.
void CLvObject::OnComplete(int kind, int code)
{
    status = StatusOfKind(kind);
    errorCode = code;
    WString Text;
    FormatErrorText(kind, code, Text);
    // Stored before the report and before the client goes, as the response is reached through the
    // client.
    if (httpClient != NULL)
        httpClient->GetResponse()->SetCompletion(status, errorCode, Text.IsEmpty() ? u"" : Text.GetText());
    if (kind != HttpKind_Success) {
        ReportResult(kind, code);
    } else if (httpClient != NULL && accessData != NULL) {
        CHttpMessageHeaderBuffer* Answer = httpClient->GetResponse()->EnsureContentData();
        if (Answer != NULL) {
            accessData->ReadServerVersion(*Answer);
            if (Answer->GetAuthScheme(0) != 0)
                accessData->flags |= CLVAccessData::FlagWebAuth;
        }
    }
    // Dropped before the owner hears, so an owner that starts another exchange on this request is
    // not refused by CreateHttpClient. The owner's call comes last and no member is touched after
    // it.
    DeleteHttpClient();
    if (owner != NULL)
        owner->OnComplete(status, errorCode);
}

// Unlike the other callbacks, this one and OnClosed and OnStatusValues end here and are not passed
// to the owner.
void CLvObject::OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) {}

void CLvObject::OnClosed(int, int) {}

void CLvObject::OnStatusValues(LONG, LONG) {}

// An owner may itself be a request, so the question climbs the chain until one answers. Without an
// owner the result is E_FAIL and out is NULL.
HRESULT CLvObject::GetEventSource(GatewayEventSource** out)
{
    *out = NULL;
    return owner != NULL ? owner->GetEventSource(out) : E_FAIL;
}

HWND CLvObject::GetEventWindow()
{
    LvComPtr<GatewayEventSource> Source;
    if (FAILED(GetEventSource(Source.Put())) || Source.Get() == NULL)
        return NULL;
    HWND Window = Source->GetEventWindow();
    return Window;
}

void CLvObject::SetEventTargets(CClientRequest* request, CServerResponse* response)
{
    LvComPtr<GatewayEventSource> Source;
    if (FAILED(GetEventSource(Source.Put())) || Source.Get() == NULL)
        return;
    AdviseTargets::Assign(request, response, Source.Get());
}

// Refuses while a client is held. When Attach fails, its own code is returned and the client stays
// in httpClient until DeleteHttpClient or the destructor removes it.
int CLvObject::CreateHttpClient()
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    httpClient = new (std::nothrow) CHttpClient(this);
    if (httpClient == NULL)
        return LVOSTR_E_SYSRES;
    return httpClient->Attach(accessData, settings, NULL);
}

int CLvObject::PrepareHttpClient(CHttpClient* client) { return client->Attach(accessData, settings, NULL); }

// Owns the client from the call on, whatever the result: it is deleted when another is already
// held or when binding fails. NULL is accepted, so a caller can pass a failed allocation straight
// in and get LVOSTR_E_SYSRES.
int CLvObject::AttachOwnClient(CHttpClient* client)
{
    if (httpClient != NULL) {
        delete client;
        return LVOSTR_E_FAIL;
    }
    httpClient = client;
    if (client == NULL || PrepareHttpClient(client) != 0) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    return 0;
}

// Reads the reply through httpClient, so it must run before CLvObject::OnComplete deletes the
// client. On a refusal kind and code are rewritten in place and the result handle is left as it
// was.
void CLvObject::TakeVerifiedReply(LONG verification, int failCode, int* kind, int* code)
{
    if (verification != 0) {
        *kind = RequestKind_ServerTransaction;
        *code = failCode;
        return;
    }
    resultNumber = httpClient->GetResponse()->GetParsedResultHandle(&resultType);
}

int CLvObject::Prepare(const WCHAR*, IDispatch*) { return LVOSTR_E_NOTIMPL; }

int CLvObject::Execute(const WCHAR*, int, int, DWORD) { return LVOSTR_E_FAIL; }

int CLvObject::SendRequest(const WCHAR* url)
{
    if (showStatus && !ShowStatusDialog())
        return LVOSTR_E_SYSRES;
    if (httpClient == NULL)
        return LVOSTR_E_FAIL;
    // Has to come before GoOnline, because OnStart reads targetText. The item is let go after one
    // use, so a later send keeps whatever name is set by then.
    if (namingItem) {
        FormatTargetName(namingItem.Get());
        namingItem.Reset();
    }
    // In progress before the client hands the request to the window, whose
    // thread may complete it before GoOnline returns here.
    status = LVOSTR_INPROG;
    int Kind = httpClient->GoOnline(url);
    // The exchange may already be complete on the window's thread, with status changed and the
    // client deleted, so the constant is returned and no member is read.
    if (Kind == 0)
        return LVOSTR_INPROG;
    // A start that failed is not sent through OnComplete or ReportResult here; the caller learns
    // of it from the return value, status and errorCode.
    switch (Kind) {
    case HttpKind_Cancelled:
        status = LVOSTR_E_CANCEL;
        errorCode = 0;
        break;
    case HttpKind_SetUp:
    case HttpKind_OutOfMemory:
        status = LVOSTR_E_SYSRES;
        errorCode = 14;
        break;
    case HttpKind_NoLookup:
        status = LVOSTR_E_WINSOCK;
        errorCode = 1232;
        break;
    case HttpKind_WebLogin:
        status = LVOSTR_E_LOGIN_REFUSED;
        errorCode = httpClient->GetCode();
        break;
    case HttpKind_ExternalLogin:
        status = LVOSTR_E_UNHANDLEDREDIR;
        errorCode = httpClient->GetCode();
        break;
    default:
        status = LVOSTR_E_BADPARAM;
        errorCode = 87;
        break;
    }
    // Only after the switch, since the login cases take their code from the client.
    DeleteHttpClient();
    return status;
}

HRESULT CLvObject::TakeResultObject(IUnknown** out)
{
    if (out != NULL)
        *out = NULL;
    return E_NOTIMPL;
}

void CLvObject::DeleteHttpClient()
{
    delete httpClient;
    httpClient = NULL;
}

// Returns 1 when the dialog is open or none is wanted, 0 when it could not be opened, which makes
// SendRequest give up.
int CLvObject::ShowStatusDialog()
{
    if (!showStatus)
        return 1;
    RequestStatusDialog* Dialog = RequestStatusDialog_Open != NULL ? RequestStatusDialog_Open(settings, this) : NULL;
    if (Dialog == NULL)
        return 0;
    if (progressTextId != 0)
        Dialog->SetTitle(ProgressText().GetText());
    WString Text;
    Text.LoadModuleResourceText(2419);
    Dialog->ShowText(Text.GetText());
    // The old dialog is closed only once its replacement is open, so a failed opening leaves it in
    // place.
    DeleteStatusDialog();
    statusDialog = Dialog;
    return 1;
}

int CLvObject::DeleteStatusDialog()
{
    if (statusDialog == NULL)
        return 0;
    int Result = statusDialog->Close();
    delete statusDialog;
    statusDialog = NULL;
    return Result;
}

void CLvObject::SetTargetHandle(int type, int number, DWORD flags)
{
    targetType = type;
    targetNumber = number;
    this->flags = flags;
}

namespace {



// The text must not be NULL. The copy comes from malloc and is released with free, as the
// destructor does.
WCHAR* DuplicateText(const WCHAR* text)
{
    size_t Bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    WCHAR* Copy = (WCHAR*)malloc(Bytes);
    if (Copy != NULL)
        memcpy(Copy, text, Bytes);
    return Copy;
}

}  // namespace

// Type and number identify the target when the type is known; for ItemClassUnknown the item's
// handle text is kept as well.
HRESULT CLvObject::SetTargetHandleFromItem(IDispatch* item)
{
    SetTargetHandle(ItemLibrary_GetLong(item, u"TypeNum"), ItemLibrary_GetLong(item, u"HandleNum"), 0);
    if (targetType != ItemClassUnknown)
        return S_OK;
    WString Handle = ItemLibrary_GetText(item, u"Handle");
    return SetTargetHandleText(Handle.IsEmpty() ? u"" : Handle.GetText());
}

HRESULT CLvObject::SetTargetHandleText(const WCHAR* text)
{
    WCHAR* Copy = DuplicateText(text);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    free(targetHandleText);
    targetHandleText = Copy;
    return S_OK;
}

// Relies on the target handle being set already. A server is named by its class alone; otherwise
// an item's title wins, so title "Plan" with handle "Document-12" gives "Plan (Document-12)".
// Without an item or title the numeric handle is formatted.
HRESULT CLvObject::FormatTargetName(IDispatch* item)
{
    LVXITEM_NumericHandleOfCustomClass Handle(targetType, (DWORD)targetNumber);
    if (targetType == ItemClassServer)
        return SetTargetText(Handle.GetClassName());
    if (item != NULL) {
        WString Title = ItemLibrary_GetText(item, u"Title");
        if (!Title.IsEmpty()) {
            WString Text;
            WString ItemHandle = ItemLibrary_GetText(item, u"Handle");
            if (!Text.Format(u"%s (%s)", Title.GetText(), ItemHandle.IsEmpty() ? u"" : ItemHandle.GetText()))
                return E_OUTOFMEMORY;
            return SetTargetText(Text.GetText());
        }
    }
    WCHAR Text[256];
    Handle.Format(Text, NULL, 256);
    return SetTargetText(Text);
}

HRESULT CLvObject::FormatTransferTargetName(int destType, int destNumber)
{
    WString Source;
    // A handle text takes the place of the class name and is cut to its first 80 characters, so
    // one of 200 adds only 80 to the line.
    if (targetHandleText != NULL)
        Source.AssignCount(targetHandleText, (int)std::min<size_t>(wcslen(targetHandleText), 80));
    else
        Source.Assign(LVXITEM_NumericHandleOfCustomClass(targetType, (DWORD)targetNumber).GetClassName());
    WString Destination;
    Destination.Assign(LVXITEM_NumericHandleOfCustomClass(destType, (DWORD)destNumber).GetClassName());
    WString Text;
    if (!Text.FormatResource(2403, Source.IsEmpty() ? u"" : Source.GetText(), targetNumber,
                             Destination.IsEmpty() ? u"" : Destination.GetText(), destNumber))
        return E_OUTOFMEMORY;
    return SetTargetText(Text.GetText());
}

void CLvObject::SetDestination(int type, int number)
{
    destinationType = type;
    destinationNumber = number;
}

CLvObjGet::CLvObjGet(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    // Set at construction because OnStart passes the command id and progress text to the client,
    // and ShowStatusDialog takes its title from that text.
    commandId = CMDID_HTTP_GET;
    progressTextId = 2470;
}
