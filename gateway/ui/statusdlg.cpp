/*
 * Drives an outside status window through its dispatch properties. OpenDialog obtains the object,
 * hooks it to the event window, saves its icon, reads what it can report and shows it; the
 * destructor undoes the hooks. Progress notices enter through DispatchProgress and reach the
 * virtual methods, where byte counts pass through the calculator and are forwarded only when the
 * percentage changes. One dialog writes the percentage as status text, the other as a number, with
 * extra fields when the object offers a richer interface. A NULL m_status means not open, and the
 * methods that feed the window then do nothing.
 */
#include "gateway/ui/statusdlg.h"
#include "outside.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/ui/statusparent.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include <cstdarg>
#include <new>


namespace {

// The event window's abort message: a cancel of the user stops the request.
constexpr LONG CancelMessage = 1148;
constexpr UINT PercentDoneText = 2428;
constexpr UINT SizeText = 2498;
constexpr UINT ServerFolderText = 2393;

enum ProgressKind { Progress_SecondLine = 1, Progress_Bytes = 2, Progress_TextId = 16, Progress_Start = 32 };
enum IconState { Icon_None = 0, Icon_Send = 1, Icon_Receive = 2 };

// "%u KB" of a total, rounded up.
void FormatSize(WString& text, LONG total)
{
    // The sum is made in 64 bits so that adding 1023 cannot wrap. 1024 bytes give 1 KB, 1025 give
    // 2.
    text.FormatResource(SizeText, (unsigned)(((ULONGLONG)(DWORD)total + 1023) / 1024));
}

}  // namespace

CConnectStatusDialog::CConnectStatusDialog(CGatewaySettings* owner, const IID& wanted) : m_owner(owner), m_wanted(wanted)
{
}

CConnectStatusDialog::~CConnectStatusDialog()
{
    delete m_progress;
    if (m_status != NULL) {
        PutNumber(u"GatewayEventWindow", 0);
        PutNumber(u"CancelCode", 0);
        VARIANT Icon;
        Icon.vt = VT_BSTR;
        // The VARIANT only borrows the saved string, which is freed once at the end, after its
        // last use.
        Icon.bstrVal = m_savedIconPath;
        Dispatch_PutProperty(m_status, u"IconPath", Icon);
        m_status->Release();
    }
    SysFreeString(m_savedIconPath);
}

CProgressLog* CConnectStatusDialog::MakeProgressLog() { return new (std::nothrow) CProgressLog; }

// Fails without an event window, and also when the dialog is already open, so a second call cannot
// overwrite the counted m_status.
int CConnectStatusDialog::OpenDialog(GatewayEventSource* handler)
{
    HWND EventWindow = handler != NULL ? handler->GetEventWindow() : NULL;
    if (EventWindow == NULL || m_status != NULL)
        return 0;
    // The calculator comes before the status object, so an open dialog always has one and the
    // methods that check m_status can use m_progress without a test. It is kept for another try if
    // opening fails below.
    if (m_progress == NULL)
        m_progress = MakeProgressLog();
    if (m_progress == NULL)
        return 0;
    LvComPtr<IDispatch> Supplied;
    if (m_owner != NULL)
        m_owner->get_StatusObject(Supplied.Put());
    HRESULT Hr;
    if (Supplied.Get() != NULL) {
        Hr = Supplied->QueryInterface(m_wanted, (void**)&m_status);
        // An object that lacks the wanted interface is asked for the basic one instead. m_wanted
        // keeps the lower choice, so a later attempt starts from there.
        if (FAILED(Hr) && m_wanted != IID_IStatusObj) {
            m_wanted = IID_IStatusObj;
            Hr = Supplied->QueryInterface(m_wanted, (void**)&m_status);
        }
        Supplied.Reset();
    } else {
        Hr = CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, m_wanted, (void**)&m_status);
        if (FAILED(Hr) && m_wanted != IID_IStatusObj) {
            m_wanted = IID_IStatusObj;
            Hr = CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, m_wanted, (void**)&m_status);
        }
    }
    if (FAILED(Hr) || m_status == NULL) {
        // Puts the dialog back to its closed state, whatever the failed call left in the pointer.
        m_status = NULL;
        return 0;
    }
    // The property is a 32-bit number; window handles carry no more than 32 significant bits, even
    // in a 64-bit process.
    PutNumber(u"GatewayEventWindow", (LONG)(ULONG_PTR)EventWindow);
    PutNumber(u"CancelCode", CancelMessage);
    // Read before SetIconForDirection can replace the path, since the destructor puts this value
    // back.
    Dispatch_GetStringProperty(m_status, u"IconPath", &m_savedIconPath);
    // The event window has no owner of its own: the status window goes to
    // the active window, or stays on top without one.
    ProgressDialog_AttachOwner(EventWindow, m_status);
    m_canReportStatus = GetNumber(u"CanReportNetworkStatus") != 0;
    m_canReportProgress = GetNumber(u"CanReportNetworkProgress") != 0;
    Dispatch_CallByName(m_status, u"ShowDialog", DISPATCH_METHOD, {}, NULL);
    return 1;
}

// Notices for another owner are dropped. The meaning of value depends on kind: a text pointer, a
// byte count, a string-table id or a total, so sender and switch must agree on the kinds.
void CConnectStatusDialog::DispatchProgress(CGatewaySettings* owner, LONG_PTR value, int kind)
{
    if (owner != m_owner)
        return;
    switch (kind) {
    case Progress_SecondLine:
        SetSecondLine((const WCHAR*)value);
        break;
    case Progress_Bytes:
        ReportBytes((ULONGLONG)value);
        break;
    case Progress_TextId:
        SetStatusTextById((UINT)value);
        break;
    case Progress_Start:
        StartProgress((LONG)value, 0);
        break;
    }
}

void CConnectStatusDialog::SetIconForDirection(BOOL sending)
{
    int Wanted = sending ? Icon_Send : Icon_Receive;
    // Called repeatedly in one direction, this writes the icon path just once; a change of
    // direction writes it again.
    if (m_status == NULL || m_iconState == Wanted)
        return;
    WCHAR Folder[MAX_PATH] = {0};
    LvsupModuleCore.CopyDataFolder(Folder, MAX_PATH);
    WString Path;
    Path.Format(u"%s\\%s", Folder, sending ? u"send.ico" : u"receive.ico");
    PutText(m_status, u"IconPath", Path.GetText());
    m_iconState = Wanted;
}

void CConnectStatusDialog::SetDialogTitle(const WCHAR* text)
{
    if (m_status != NULL && m_canReportStatus)
        PutText(m_status, u"text", text);
}

void CConnectStatusDialog::PutNumber(const WCHAR* name, LONG value)
{
    VARIANT Value;
    Value.vt = VT_I4;
    Value.lVal = value;
    Dispatch_PutProperty(m_status, name, Value);
}

// The string is allocated for this one call and freed here, since the caller of a property put
// keeps ownership of its argument. NULL is sent as an empty text.
void CConnectStatusDialog::PutText(IDispatch* object, const WCHAR* name, const WCHAR* text)
{
    VARIANT Value;
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text != NULL ? text : u"");
    Dispatch_PutProperty(object, name, Value);
    SysFreeString(Value.bstrVal);
}

WString CConnectStatusDialog::ResourceText(UINT id)
{
    WString Text;
    Text.LoadModuleResourceText(id);
    return Text;
}

WString CConnectStatusDialog::ResourceText(UINT id, va_list arguments)
{
    WString Formatted;
    // The temporary holding the format text lives until the end of this statement, long enough for
    // FormatV. The caller starts and ends the argument list.
    Formatted.FormatV(ResourceText(id).GetText(), arguments);
    return Formatted;
}

// Reads a property as a number, converting it in place. A property that is absent or cannot be
// converted gives 0, so an unknown capability counts as not supported. A VARIANT true becomes -1,
// which is why callers compare with 0.
LONG CConnectStatusDialog::GetNumber(const WCHAR* name)
{
    LvVariant Value;
    if (FAILED(Dispatch_GetProperty(m_status, name, &Value.Value)) ||
        FAILED(VariantChangeType(&Value.Value, &Value.Value, 0, VT_I4)))
        return 0;
    return Value.Value.lVal;
}

CStatusDlg::CStatusDlg(CGatewaySettings* owner) : CConnectStatusDialog(owner, IID_IStatusObj) {}

void CStatusDlg::SetStatusText(const WCHAR* text)
{
    // Repeated texts stop here, which spares the status window a redundant update.
    if (m_status == NULL || text == NULL || m_lastText.Compare(text) == 0)
        return;
    m_lastText.Assign(text);
    PutText(m_status, u"SubText", text);
}

void CStatusDlg::FormatStatusText(UINT id, ...)
{
    va_list Arguments;
    va_start(Arguments, id);
    WString Text = ResourceText(id, Arguments);
    va_end(Arguments);
    SetStatusText(Text.GetText());
}

void CStatusDlg::SetStatusTextById(UINT id) { SetStatusText(ResourceText(id).GetText()); }

void CStatusDlg::SetSecondLine(const WCHAR* text) { m_secondLine.Assign(text); }

void CStatusDlg::ReportBytes(ULONGLONG bytes)
{
    if (m_status == NULL || !m_progress->UpdateBytes(bytes))
        return;
    WString Text;
    Text.FormatResource(PercentDoneText, m_progress->percent);
    SetStatusText(Text.GetText());
}

void CStatusDlg::StartProgress(LONG total, int flag)
{
    // A start with an unknown total (-1) or with 0 leaves total at 0, so a later start with a real
    // size is still accepted; after that, further ones are ignored.
    if (m_status == NULL || m_progress->total != 0)
        return;
    m_progress->StartItem(total, flag);
    FormatSize(m_sizeText, total);
}

CProgDlg::CProgDlg(CGatewaySettings* owner) : CConnectStatusDialog(owner, IID_IStatusObjProgress) {}

CProgDlg::~CProgDlg()
{
    if (m_extended != NULL)
        m_extended->Release();
}

// Adds the richer interface on top of the base's opening. The query fails when the object offers
// just the basic one, and m_extended then stays NULL, which makes SetStatusText use the single
// text field.
int CProgDlg::OpenDialog(GatewayEventSource* handler)
{
    if (!CConnectStatusDialog::OpenDialog(handler))
        return 0;
    if (m_status->QueryInterface(IID_IStatusObjProgress, (void**)&m_extended) != S_OK)
        m_extended = NULL;
    // ProgressDialog_AttachOwner puts CreateThread to 0 when it finds a parent window, so a
    // nonzero value is expected only for a window without one.
    if (m_extended != NULL && GetNumber(u"CreateThread") != 0) {
        VARIANT Own;
        Own.vt = VT_I4;
        Own.lVal = 1;
        Dispatch_PutProperty(m_extended, u"OwnThread", Own);
    }
    if (m_canReportProgress)
        Dispatch_CallByName(m_status, u"ShowProgress", DISPATCH_METHOD, {}, NULL);
    return 1;
}

void CProgDlg::SetStatusText(const WCHAR* text)
{
    if (m_status == NULL || text == NULL || m_lastText.Compare(text) == 0)
        return;
    m_lastText.Assign(text);
    // The richer interface has a field of its own for the details, so the main text goes out
    // alone.
    if (m_extended != NULL) {
        PutText(m_extended, u"MainText", text);
        return;
    }
    // With one field for everything, the parts are joined: the text, then the second line below
    // it, then the size in brackets if known, as in "(12 KB)".
    WString Combined;
    if (m_secondLine.IsEmpty())
        Combined.Assign(text);
    else if (m_sizeText.IsEmpty())
        Combined.Format(u"%s\n%s", text, m_secondLine.GetText());
    else
        Combined.Format(u"%s\n%s (%s)", text, m_secondLine.GetText(), m_sizeText.GetText());
    PutText(m_status, u"SubText", Combined.GetText());
}

void CProgDlg::FormatStatusText(UINT id, ...)
{
    va_list Arguments;
    va_start(Arguments, id);
    WString Text = ResourceText(id, Arguments);
    va_end(Arguments);
    SetStatusText(Text.GetText());
}

void CProgDlg::SetStatusTextById(UINT id) { SetStatusText(ResourceText(id).GetText()); }

void CProgDlg::SetSecondLine(const WCHAR* text)
{
    if (m_status == NULL)
        return;
    m_secondLine.Assign(text);
    RefreshDetail();
}

void CProgDlg::ReportBytes(ULONGLONG bytes)
{
    // The calculator is updated before the capability is tested, so ProgressLog() has the current
    // percentage even when the window cannot show it.
    if (m_status == NULL || !m_progress->UpdateBytes(bytes) || !m_canReportProgress)
        return;
    PutNumber(u"Progress", m_progress->percent);
}

void CProgDlg::StartProgress(LONG total, int flag)
{
    if (m_status == NULL)
        return;
    // Unlike CStatusDlg, each call begins a new item. The percentage sent next need not be 0: a
    // tree-walk calculator starts at the low end of the item's slice.
    m_progress->StartItem(total, flag);
    if (m_canReportProgress)
        PutNumber(u"Progress", m_progress->percent);
    // The size text has to be set first, because RefreshDetail builds the detail field from it.
    FormatSize(m_sizeText, total);
    RefreshDetail();
}

void CProgDlg::RefreshDetail()
{
    if (m_extended == NULL)
        return;
    WString Detail;
    if (m_sizeText.IsEmpty())
        Detail.Assign(u"");
    else
        Detail.Format(u"%s\n%s", m_secondLine.IsEmpty() ? u"" : m_secondLine.GetText(), m_sizeText.GetText());
    PutText(m_extended, u"DetailText", Detail.GetText());
}

void CProgDlg::PassOn(const WCHAR* name, const WCHAR* text)
{
    if (m_extended != NULL && m_canReportStatus)
        PutText(m_extended, name, text);
}

void CProgDlg::SetCaptionLine1(UINT id)
{
    m_captionLine1.LoadModuleResourceText(id);
    PassOn(u"CaptionLine1", m_captionLine1.GetText());
}

void CProgDlg::SetCaptionLine2(UINT id)
{
    m_captionLine2.LoadModuleResourceText(id);
    PassOn(u"CaptionLine2", m_captionLine2.GetText());
}

void CProgDlg::SetServerFolderTarget(const WCHAR* server)
{
    m_target.FormatResource(ServerFolderText, server != NULL ? server : u"");
    PassOn(u"TargetText", m_target.GetText());
}

void CProgDlg::SetItemTarget(UINT id, int type, int number, const WCHAR* server)
{
    // Handle stays a named local so that the class name it returns remains valid during the
    // formatting. The text behind id must take a string, a number and a string, in that order.
    LVXITEM_NumericHandleOfCustomClass Handle(type, ItemNoId);
    m_target.FormatResource(id, Handle.GetClassName(), number, server != NULL ? server : u"");
    PassOn(u"TargetText", m_target.GetText());
}
