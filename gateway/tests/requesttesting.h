// The requests' test ground: the handler's part (event window and user
// record), an owner that writes down what it hears, an error report object
// and a status dialog that record what a request gives them.
#pragma once

#include "gateway/base/gatewaytext.h"
#include "gateway/objects/lvobject.h"
#include "gateway/objects/lvuser.h"
#include "gateway/http/serverresponse.h"

#include <string>
#include <vector>

// UTF-8, as the expected texts are written.
inline std::string Narrow(const WCHAR* text)
{
    // A NULL text gives an empty string. Each UTF-16 unit is encoded by its size: 0xE9 becomes the
    // two bytes C3 A9, because 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29, and 0x20AC becomes the
    // three bytes E2 82 AC.
    std::string Out;
    for (const WCHAR* At = text != NULL ? text : u""; *At != 0; At++) {
        char16_t C = *At;
        if (C < 0x80) {
            Out += (char)C;
        } else if (C < 0x800) {
            Out += (char)(0xC0 | (C >> 6));
            Out += (char)(0x80 | (C & 0x3F));
        } else {
            Out += (char)(0xE0 | (C >> 12));
            Out += (char)(0x80 | ((C >> 6) & 0x3F));
            Out += (char)(0x80 | (C & 0x3F));
        }
    }
    return Out;
}
// Emptiness is tested first, so an empty WString gives an empty string whatever its GetText
// returns.
inline std::string Narrow(const WString& text) { return Narrow(text.IsEmpty() ? u"" : text.GetText()); }

// The handler's part in the tests: the event window and the user record.
class TestEventSource : public GatewayEventSource {
public:
    TestEventSource(HWND window, CLVAccessData* access, CGatewaySettings* settings)
        : Window(window), User(access, settings)
    {
    }
    // The count moves but nothing is deleted at zero, because the object belongs to whoever made
    // it, in the request fixture a unique_ptr. Balanced calls bring References back to 1.
    ULONG AddRef() override { return ++References; }
    ULONG Release() override { return --References; }
    HWND GetEventWindow() override { return Window; }
    CLvUser& GetUserRecord() override { return User; }

    HWND Window;
    CLvUser User;
    ULONG References = 1;
};

// The request's owner: writes down what it hears, in order.
class RecordingSink : public CAdviseSink {
public:
    // The source is kept as a bare pointer without a reference, so it must outlive the sink; the
    // fixture resets Sink before Source.
    explicit RecordingSink(GatewayEventSource* source) : Source(source) {}
    void OnStart(LONG) override { Heard.push_back("start"); }
    void OnConnected() override { Heard.push_back("connected"); }
    void OnTransfer(LONG, LONG, LONG*) override { Push("transfer"); }
    void OnProgress(LONG, LONG, LONG* cancel) override
    {
        // The event is noted before the cancel answer, so a cancelled request still shows its
        // progress. Without CancelOnProgress the flag stays as the caller set it.
        Push("progress");
        if (CancelOnProgress)
            *cancel = 1;
    }
    void OnComplete(int status, int code) override
    {
        // OnComplete(0, 200) is written as "complete 0 200". These entries do not go through Push,
        // so a doubled completion shows in Heard as well as in Completions, the counter that ends
        // the pumping in the fixture's RunRequest.
        Heard.push_back("complete " + std::to_string(status) + " " + std::to_string(code));
        Completions++;
        Status = status;
        Code = code;
    }
    void OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) override { Heard.push_back("status"); }
    void OnClosed(int status, int) override
    {
        Heard.push_back("closed");
        Closed = status;
    }
    void OnStatusValues(LONG a, LONG b) override
    {
        Heard.push_back("values " + std::to_string(a) + " " + std::to_string(b));
    }
    HRESULT GetEventSource(GatewayEventSource** out) override
    {
        *out = Source;
        // The pointer handed out carries a reference that the caller has to release, as COM asks
        // of a returned interface.
        Source->AddRef();
        return S_OK;
    }
    // Repeated progress counts once.
    void Push(const std::string& what)
    {
        // Only the newest entry is compared: progress, progress, transfer, progress is kept as
        // progress, transfer, progress. The order stays readable without depending on how many
        // blocks a transfer took.
        if (Heard.empty() || Heard.back() != what)
            Heard.push_back(what);
    }

    GatewayEventSource* Source;
    std::vector<std::string> Heard;
    int Completions = 0;
    // The last completion's status and code, and the last close's status.
    int Status = 1, Code = -1, Closed = 1;
    BOOL CancelOnProgress = FALSE;
};

// An error report object of the test's own, handed in through the settings.
typedef MyIDispatchImpl<IErrorReportObj, IID_IErrorReportObj, LIBID_LVGATEWAYLib> ReportBase;
class RecordingReport : public ReportBase {
public:
    HRESULT Init(IDispatch* request, IDispatch* response, IDispatch*, IDispatch*) override
    {
        // Only the presence of the two objects is noted. No reference is taken, so the report does
        // not keep a request or response alive.
        HadRequest = request != NULL;
        HadResponse = response != NULL;
        return S_OK;
    }
    HRESULT SetErrorInfo(BSTR command, BSTR type, BSTR phrase, BSTR logFile) override
    {
        // The texts are copied during the call because the BSTRs belong to the caller; a NULL one
        // is stored as an empty string.
        Command = Narrow(command);
        Type = Narrow(type);
        Phrase = Narrow(phrase);
        LogFile = Narrow(logFile);
        return S_OK;
    }
    // The answer follows ShowDialog: ERRDISP_NONE until the first dialog was asked for,
    // ERRDISP_MSGBOX from then on.
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override
    {
        *value = Shown > 0 ? ERRDISP_MSGBOX : ERRDISP_NONE;
        return S_OK;
    }
    HRESULT ShowDialog(VARIANT details) override
    {
        Shown++;
        // Only the variant's type is kept, not its content. The field starts as VT_ERROR, so it
        // takes Shown to tell a call with that type from no call.
        DetailsType = details.vt;
        return S_OK;
    }
    // From here on the interface's methods exist so that the class can be instantiated. They leave
    // their out parameters unwritten, so a caller has to look at the result before it reads a
    // value.
    HRESULT Report() override { return E_NOTIMPL; }
    HRESULT get_Silent(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Silent(LONG) override { return E_NOTIMPL; }
    HRESULT get_ErrorDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ErrorDescription(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ErrorPhrase(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ErrorPhrase(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ErrorType(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ErrorType(BSTR) override { return E_NOTIMPL; }
    HRESULT get_AttemptedCommand(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_AttemptedCommand(BSTR) override { return E_NOTIMPL; }
    HRESULT get_LogFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_LogFile(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ClientRequest(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ServerResponse(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_GatewaySettings(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_LVAccessData(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_GatewayInternalUse(LONG*) override { return E_NOTIMPL; }
    HRESULT put_GatewayInternalUse(LONG) override { return E_NOTIMPL; }
    HRESULT get_StatusCode(LONG*) override { return E_NOTIMPL; }
    HRESULT put_StatusCode(LONG) override { return E_NOTIMPL; }
    HRESULT get_errorCode(LONG*) override { return E_NOTIMPL; }
    HRESULT put_errorCode(LONG) override { return E_NOTIMPL; }

    std::string Command, Type, Phrase, LogFile;
    BOOL HadRequest = FALSE, HadResponse = FALSE;
    int Shown = 0;
    VARTYPE DetailsType = VT_ERROR;
};

// The status dialog's lines as a request sets them.
class RecordingDialog : public RequestStatusDialog {
public:
    // The lines go into the test's own vector, held by reference: it must outlive the dialog, and
    // the test can still read it when the dialog is gone.
    explicit RecordingDialog(std::vector<std::string>& lines) : Lines(lines) {}
    void SetTitle(const WCHAR* text) override { Lines.push_back("title " + Narrow(text)); }
    // Only a change of direction is a line.
    void SetReceiving(BOOL receiving) override
    {
        // Receiving starts at -1, which equals neither TRUE nor FALSE, so the first call adds a
        // line for either direction.
        if (receiving != Receiving)
            Lines.push_back(receiving ? "receiving" : "sending");
        Receiving = receiving;
    }
    void SetTarget(const WCHAR* text) override { Lines.push_back("target " + Narrow(text)); }
    void AnnounceSize(LONG bytes) override { Lines.push_back("size " + std::to_string(bytes)); }
    void ShowText(const WCHAR* text) override
    {
        // A text shown twice in a row is one line; the same text after some other line is written
        // again.
        std::string Line = "text " + Narrow(text);
        if (Lines.empty() || Lines.back() != Line)
            Lines.push_back(Line);
    }
    int Close() override
    {
        Lines.push_back("closed");
        return 1;
    }
    std::vector<std::string>& Lines;
    BOOL Receiving = -1;
};

