/*
 * Shows the progress of a gateway exchange in an outside status window. The gateway's events
 * arrive at the callback object, which passes them to the CGatewayNotify it points to; the dialog
 * turns them into a resource text and a percentage and sets both by name on the status object.
 * Open has to come first, since the events return without effect while statusObject is NULL.
 * Cancelling runs the other way: the callback asks the dialog, which reads the window's Canceled
 * property.
 */
#include "servermap/logonstatus.h"
#include "servermap/mapalerts.h"

#include "lvgateway.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <new>

namespace {

constexpr UINT ReceivedText = 5449;     // "Received %dKB of data"
constexpr UINT SentText = 5450;         // "Sent %dKB of data"
constexpr UINT ContactingText = 5451;   // "Contacting Lumavault..."
constexpr UINT ConnectedText = 5452;    // "Connected. Opening transaction..."
constexpr UINT ClosedText = 5453;       // "Transaction closed"
constexpr UINT ReceivingText = 5498;    // "Receiving data..."
constexpr UINT ErrorCaption = 5460;     // "Lumavault Error"
// Tells Show to load the text as it stands; 0 would not do as the mark, because it is a real
// amount.
constexpr LONG NoKilobytes = -1;

// Where the bar stands: an upload moves it from 10 to 30, a download of
// known size from 30 to 90.
constexpr LONG ProgressConnected = 10;
constexpr LONG ProgressSendSpan = 20;
constexpr LONG ProgressReceiveStart = 30;
constexpr LONG ProgressReceiveSpan = 60;

// Rounds up, so 1 byte and 1024 bytes both give 1 and 1025 bytes give 2. The sum is made in 64
// bits because adding 1023 to a size near 2 GB would overflow a LONG.
LONG Kilobytes(LONG bytes) { return (LONG)(((LONGLONG)bytes + 1023) / 1024); }

// start + done * span / total, without the product overflowing 32 bits.
LONG Share(LONG start, LONG done, LONG span, LONG total) { return start + (LONG)((LONGLONG)done * span / total); }

void PutNumber(IDispatch* object, const WCHAR* name, LONG value)
{
    VARIANT Value;
    Value.vt = VT_I4;
    Value.lVal = value;
    Dispatch_PutProperty(object, name, Value);
}

void PutText(IDispatch* object, const WCHAR* name, const WCHAR* text)
{
    VARIANT Value;
    Value.vt = VT_BSTR;
    // The string belongs to this function and is freed after the call. A NULL text, as from a
    // resource that did not load, is replaced here.
    Value.bstrVal = SysAllocString(text != NULL ? text : u"");
    Dispatch_PutProperty(object, name, Value);
    SysFreeString(Value.bstrVal);
}

// A property that cannot be read or converted counts as 0, so a failed read of Canceled means that
// the exchange goes on.
LONG GetNumber(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    if (FAILED(Dispatch_GetProperty(object, name, &Value.Value)) ||
        FAILED(VariantChangeType(&Value.Value, &Value.Value, 0, VT_I4)))
        return 0;
    return Value.Value.lVal;
}

}  // namespace

CLogonStatusDlg::CLogonStatusDlg() : transferComplete(false) {}

CLogonStatusDlg::~CLogonStatusDlg()
{
    // The callback holds a bare pointer to this dialog, so whoever still has a reference to it
    // must not call it after this point.
    callback.Reset();
    statusObject.Reset();
}

HRESULT CLogonStatusDlg::Open(HWND parent)
{
    // Window handles have only 32 significant bits on 64-bit Windows too, so the cast to LONG
    // loses nothing.
    auto* Callback = new (std::nothrow) CCallbackStatusUI2(this, (LONG)(LONG_PTR)parent);
    if (Callback == NULL)
        return E_OUTOFMEMORY;
    callback.Attach(Callback);
    HRESULT Hr = CoCreateInstance(CLSID_StatusObj, NULL,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                      CLSCTX_REMOTE_SERVER,
                                  IID_IStatusObj, statusObject.PutVoid());
    // The callback made above stays in place after a failure, so it can still be handed out
    // without a status window.
    if (FAILED(Hr)) {
        statusObject.Reset();
        WString Text;
        WString Caption;
        Text.Format(u"Unable to create IStatusObj for network status display.\r\n\r\nError code: 0x%X\r\nLibrary "
                    u"file: %s",
                    (unsigned)Hr, u"Kitbase.dll");
        Caption.LoadModuleResourceText(ErrorCaption);
        LvAlertConsole(Text.GetText(), Caption.GetText() != NULL ? Caption.GetText() : u"");
        return Hr;
    }
    // The thread setting and the parent are put in before the dialog is shown. Their results are
    // ignored, and Open returns that of ShowProgress alone.
    VARIANT No;
    No.vt = VT_BOOL;
    No.boolVal = VARIANT_FALSE;
    Dispatch_PutProperty(statusObject.Get(), u"CreateThread", No);
    PutNumber(statusObject.Get(), u"ParentWindow", (LONG)(LONG_PTR)parent);
    Dispatch_CallByName(statusObject.Get(), u"ShowDialog", DISPATCH_METHOD, {}, NULL);
    return Dispatch_CallByName(statusObject.Get(), u"ShowProgress", DISPATCH_METHOD, {}, NULL);
}

void CLogonStatusDlg::Show(UINT textId, LONG kilobytes)
{
    WString Text;
    if (kilobytes == NoKilobytes)
        Text.LoadModuleResourceText(textId);
    else
        Text.FormatResource(textId, (int)kilobytes);
    PutText(statusObject.Get(), u"SubText", Text.GetText());
}

LONG CLogonStatusDlg::Progress() { return GetNumber(statusObject.Get(), u"Progress"); }

void CLogonStatusDlg::SetProgress(LONG percent) { PutNumber(statusObject.Get(), u"Progress", percent); }

void CLogonStatusDlg::ShowText(const WCHAR* text)
{
    if (statusObject.Get() != NULL)
        PutText(statusObject.Get(), u"Text", text);
}

void CLogonStatusDlg::Connect()
{
    if (statusObject.Get() == NULL)
        return;
    Show(ContactingText, NoKilobytes);
    SetProgress(0);
}

void CLogonStatusDlg::ConnectComplete()
{
    if (statusObject.Get() == NULL)
        return;
    Show(ConnectedText, NoKilobytes);
    SetProgress(ProgressConnected);
}

void CLogonStatusDlg::Send(DWORD total, DWORD done)
{
    LONG Total = (LONG)total;
    LONG Done = (LONG)done;
    // The test for a total of 0 also keeps Share from dividing by zero.
    if (statusObject.Get() == NULL || Total <= 0)
        return;
    Show(SentText, Kilobytes(Done));
    // With 512 of 2048 bytes sent the bar stands at 10 + 512 * 20 / 2048 = 15.
    SetProgress(Share(ProgressConnected, Done, ProgressSendSpan, Total));
}

void CLogonStatusDlg::Receive(DWORD total, DWORD done)
{
    // The callback passes its LONG values as DWORD, so an unknown size of -1 arrives as
    // 0xFFFFFFFF; the cast back makes it -1 again for the test below.
    LONG Total = (LONG)total;
    LONG Done = (LONG)done;
    if (statusObject.Get() == NULL)
        return;
    if (Done != 0)
        Show(ReceivedText, Kilobytes(Done));
    else
        Show(ReceivingText, NoKilobytes);
    if (Total == -1) {
        // Of unknown size: each block closes an eighth of the remaining gap.
        LONG Now = Progress();
        // From 30 the bar goes to 38, then to 45. Integer division adds nothing once the gap is
        // below 8, so it comes to rest at 93 until Close.
        SetProgress(Now + (100 - Now) / 8);
        // Without a size no block can be told to be the last, so each one counts as the possible
        // end.
        transferComplete = true;
    } else if (Total != 0) {
        // With 1000 of 4000 bytes received the bar stands at 30 + 1000 * 60 / 4000 = 45.
        SetProgress(Share(ProgressReceiveStart, Done, ProgressReceiveSpan, Total));
        transferComplete = Done == Total;
    } else if (Done == 0) {
        transferComplete = true;
    }
}

void CLogonStatusDlg::Close()
{
    if (statusObject.Get() == NULL)
        return;
    Show(ClosedText, NoKilobytes);
    // After a partial transfer of known size the bar stays where it is. The flag is reset so that
    // the next exchange on the same window starts afresh.
    if (transferComplete) {
        SetProgress(100);
        transferComplete = false;
    }
}

BOOL CLogonStatusDlg::IsCancelled()
{
    if (statusObject.Get() == NULL)
        return FALSE;
    // VARIANT_TRUE converts to -1, not 1, hence the comparison with 0.
    return GetNumber(statusObject.Get(), u"Canceled") != 0;
}

void CLogonStatusDlg::SetGateway(IUnknown* gateway)
{
    if (statusObject.Get() == NULL || gateway == NULL)
        return;
    LvComPtr<IGatewayHandler> Handler;
    LvComPtr<IGatewayClient> Client;
    LONG Window = 0;
    LONG Code = 0;
    // The steps depend on each other from left to right, and a failure in one leaves both
    // properties of the window unset.
    if (FAILED(gateway->QueryInterface(IID_IGatewayHandler, Handler.PutVoid())) ||
        FAILED(Handler->get_GatewayClient(Client.Put())) || Client.Get() == NULL ||
        FAILED(Client->get_CancelWindow(&Window)) || FAILED(Client->get_CancelCode(&Code)))
        return;
    PutNumber(statusObject.Get(), u"GatewayEventWindow", Window);
    PutNumber(statusObject.Get(), u"CancelCode", Code);
}

CCallbackStatusUI::CCallbackStatusUI(CGatewayNotify* notify, LONG context) : notify(notify), context(context) {}

LONG CCallbackStatusUI::IsCanceled() { return notify->IsCancelled(); }
LONG CCallbackStatusUI::GetOwnerWindow() { return 0; }
LONG CCallbackStatusUI::GetContext() { return context; }
LONG CCallbackStatusUI::OnOpen(IUnknown*) { return 0; }

LONG CCallbackStatusUI::OnConnect()
{
    notify->Connect();
    return 0;
}

LONG CCallbackStatusUI::OnConnectComplete()
{
    notify->ConnectComplete();
    return 0;
}

LONG CCallbackStatusUI::OnSend(LONG total, LONG done)
{
    notify->Send((DWORD)total, (DWORD)done);
    return 0;
}

LONG CCallbackStatusUI::OnReceive(LONG total, LONG done)
{
    notify->Receive((DWORD)total, (DWORD)done);
    return 0;
}

LONG CCallbackStatusUI::OnClose()
{
    notify->Close();
    return 0;
}

LONG CCallbackStatusUI::OnStatus(LONG, LPCWSTR) { return 0; }

LONG CCallbackStatusUI::SetGateway(IUnknown* gateway)
{
    notify->SetGateway(gateway);
    return 0;
}

CCallbackStatusUI2::CCallbackStatusUI2(CLogonStatusDlg* dialog, LONG context) : CCallbackStatusUI(dialog, context) {}

LONG CCallbackStatusUI2::OnStatus(LONG code, LPCWSTR text)
{
    // A gateway event's value is its record: the status values it carries
    // (around an error dialog) are no text to show.
    if (code == StatusCodeGatewayEvent)
        return 0;
    // The cast holds because the constructor takes nothing but a CLogonStatusDlg.
    static_cast<CLogonStatusDlg*>(notify)->ShowText(text != NULL ? text : u"");
    return 0;
}
