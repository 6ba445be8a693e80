// The request base: every server command the gateway sends is one object
// of a class derived from CLvObject. The base creates and binds the HTTP
// client, starts the exchange, hears the client's callbacks, turns the
// client's completion kind into a gateway status and a text, reports
// failures through the error report object and hands everything on to its
// owner (the handler, a task or another request). Subclasses build the URL
// and body, choose the client class, and read the reply in their own
// OnComplete. Every callback runs on the thread of the owner's event window,
// so none overlaps another and nothing here locks; a start may run on
// another thread (an item's worker), so what it sets is set before
// SendRequest hands the exchange to the window.
#pragma once

#include "gateway/http/accessdata.h"
#include "gateway/base/advisesink.h"
#include "gateway/client/httpclient.h"
#include "gateway/base/lvostatus.h"

#include "support/comptr.h"
#include "support/wstring.h"

class CGatewaySettings;
class CLvObject;

// The completion kind of a reply the request's own check refused.
constexpr int RequestKind_ServerTransaction = 17;
// The completion kind of a failure in the client's own processing of a
// reply; the code is the failing gateway status.
constexpr int RequestKind_CommandProcessing = 21;

// The send/receive status dialog as a request drives it.
class RequestStatusDialog {
public:
    virtual ~RequestStatusDialog() = default;
    virtual void SetTitle(const WCHAR* text) = 0;
    // FALSE: sending (send icon); TRUE: receiving.
    virtual void SetReceiving(BOOL receiving) = 0;
    virtual void SetTarget(const WCHAR* text) = 0;
    virtual void AnnounceSize(LONG bytes) = 0;
    virtual void ShowText(const WCHAR* text) = 0;
    // Closes the window; the dialog's result.
    virtual int Close() = 0;
};
// Makes and opens the status dialog of a request bound to the settings;
// NULL when it cannot be made or opened. It is StatusDlg_OpenForRequest
// unless a test puts its own; while it is NULL a request that is to show
// its status cannot be sent.
extern RequestStatusDialog* (*RequestStatusDialog_Open)(CGatewaySettings* settings, CLvObject* request);
// The send/receive dialog (gateway/ui/statusdlg.h) opened on the request's
// event source.
RequestStatusDialog* StatusDlg_OpenForRequest(CGatewaySettings* settings, CLvObject* request);

// The URL class name of an item type: LVXITEM_NumericHandle's name, except
// "File" for documents; empty for the client root; at most 80 characters.
WString LVHandleHttpStringT(int type);
std::string LVHandleHttpStringA(int type);

class CLvObject : public CAdviseSink, public HttpClientOwner {
public:
    CLvObject(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    CLvObject(const CLvObject&) = delete;
    CLvObject& operator=(const CLvObject&) = delete;

    // CAdviseSink.
    void OnStart(LONG startInfo) override;
    void OnConnected() override;
    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnProgress(LONG total, LONG done, LONG* cancel) override;
    void OnComplete(int kind, int code) override;
    void OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                  LONG reserved) override;
    void OnClosed(int status, int code) override;
    void OnStatusValues(LONG value1, LONG value2) override;
    HRESULT GetEventSource(GatewayEventSource** out) override;
    ~CLvObject() override;

    virtual int CreateHttpClient();
    // The command for an item object (IItemObj); LVOSTR_E_NOTIMPL here.
    virtual int Prepare(const WCHAR* baseUrl, IDispatch* item);
    // The command for a handle; LVOSTR_E_FAIL here.
    virtual int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags);
    // Starts the exchange on the client made before; LVOSTR_INPROG while it runs.
    virtual int SendRequest(const WCHAR* url);
    // Hands a result object over; E_NOTIMPL here.
    virtual HRESULT TakeResultObject(IUnknown** out);
    virtual void DeleteHttpClient();
    virtual int ShowStatusDialog();
    virtual int DeleteStatusDialog();
    virtual void GetErrorStringId(int kind, UINT* id);
    virtual void FormatErrorText(int kind, int code, WString& text);
    virtual void ReportResult(int kind, int code);

    // HttpClientOwner: the event source's window and advise targets.
    HWND GetEventWindow() override;
    void SetEventTargets(CClientRequest* request, CServerResponse* response) override;

    // Binds a client this request owns to the access data and settings:
    // proxy, the output file of the file medium, the cookie text. 0, or
    // the client's kind (5 when the cookie text cannot be set).
    int PrepareHttpClient(CHttpClient* client);
    // A client of this request's own making as httpClient, bound; when it
    // cannot be made or bound it is gone and the result LVOSTR_E_SYSRES.
    int AttachOwnClient(CHttpClient* client);
    // Sends a request the caller composed whole.
    int SubmitRawRequest(CClientRequest* request);

    void SetTargetHandle(int type, int number, DWORD flags);
    HRESULT SetTargetHandleFromItem(IDispatch* item);
    // The handle text of a target of class 16; E_OUTOFMEMORY.
    HRESULT SetTargetHandleText(const WCHAR* text);
    HRESULT FormatTargetName(IDispatch* item);
    HRESULT FormatTransferTargetName(int destType, int destNumber);
    // The item whose title and handle name the request in place of the
    // command's own name: applied by SendRequest before the exchange goes
    // to the window, whose thread reads the name when it starts.
    void NameAfterItem(IDispatch* item) { namingItem.Assign(item); }
    void SetDestination(int type, int number);

    // URL builders: 0 built, 1 when the base already held the command (out
    // is the base), E_UNEXPECTED for a handle without a target.
    static HRESULT FormatCommandUrl(WString& out, const WCHAR* command, int type, int number, const WCHAR* base,
                                    BOOL withHandle, const WCHAR* handleText);
    HRESULT BuildCommandUrl(WString& out, const WCHAR* command, const WCHAR* base, BOOL withHandle);
    HRESULT BuildItemCommandUrl(WString& out, IDispatch* item, const WCHAR* command, const WCHAR* base);
    HRESULT BuildCommandUrlWithName(WString& out, const WCHAR* command, const WCHAR* base, const WCHAR* name);

    // The status of a completion kind.
    static int StatusOfKind(int kind);

    CLVAccessData* accessData;
    CGatewaySettings* settings;
    CHttpClient* httpClient = NULL;
    CAdviseSink* owner;
    RequestStatusDialog* statusDialog = NULL;
    ULONGLONG receivedLength = 0;
    int targetType = 0, targetNumber = 0;
    int resultType = 0, resultNumber = 0;
    int status = 0;
    int errorCode = 0;
    UINT progressTextId = 0;
    WCHAR* targetText = NULL;
    LONG expectedSize = -1;
    LONG commandId = 0;
    BOOL showStatus;
    int skipSchemaCheck = 0;
    WCHAR* targetHandleText = NULL;
    DWORD flags = 0;
    // The destination of a copy or move.
    int destinationType = 0, destinationNumber = 0;
    LvComPtr<IDispatch> namingItem;

protected:
    // The text of progressTextId, empty without one.
    WString ProgressText() const;
    // Replaces targetText; E_OUTOFMEMORY.
    HRESULT SetTargetText(const WCHAR* text);
    // A reply check's verification: 0 takes the reply's parsed result as
    // the result handle, anything else makes the completion kind 17 with
    // the command's server code.
    void TakeVerifiedReply(LONG verification, int failCode, int* kind, int* code);
};

// A GET of a given URL; the body stays in the reply for the caller.
class CLvObjGet : public CLvObject {
public:
    CLvObjGet(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    int SendRequest(const WCHAR* url) override;
    void OnComplete(int kind, int code) override;
};

// The command id of a caller-composed request: by method, and for POST to
// the server's paths by the first command segment the URI holds.
LONG RawRequestCommandId(const char* method, const WCHAR* uri);
