/*
 * Runs the modal logon dialogs: the text members prefill the controls, and OK copies the typed
 * texts back before EndDialog(1). OnInitDialog drives the opening and calls the virtual
 * InitControls, where derived dialogs add domain entries or the server's password policy; their
 * OnOK overrides decide what is read and checked. A refused OK returns without ending the dialog,
 * so the user can correct the entry.
 */
#include "servermap/logondlg.h"
#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/lvsupcore.h"

#include <string>
#include <vector>

namespace {

constexpr UINT DefaultDomainText = 5503;    // "Lumavault"
constexpr UINT TooShortText = 5525;         // "Entered new password is too short."
constexpr UINT NoMatchText = 5526;          // "New password does not match confirmation."
constexpr UINT ErrorCaption = 5460;         // "Lumavault Error"
constexpr DWORD OptionKeepHandler = 0x2000;
// The fields' buffers: the server address, every other text.
constexpr int ServerChars = 128;
constexpr int FieldChars = 80;

// A field's text, read into a buffer that is zeroed when it goes.
template <int Chars> struct FieldText {
    FieldText(HWND dialog, int id)
    {
        // Leaves an empty text if the control cannot be read.
        Text[0] = 0;
        GetDlgItemTextW(dialog, id, Text, Chars);
    }
    // Runs on every way out of OnOK, the early returns included.
    ~FieldText() { ZeroSecret(Text, sizeof Text); }
    // A copy would be a second buffer holding the secret.
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;
    bool Empty() const { return Text[0] == 0; }

    WCHAR Text[Chars + 1];    // room for a "/" after the longest server address
};

bool IsEmpty(BSTR text) { return text == NULL || text[0] == 0; }

void Enable(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

void ShowError(HWND owner, UINT text)
{
    WString Message;
    WString Caption;
    Message.LoadModuleResourceText(text);
    Caption.LoadModuleResourceText(ErrorCaption);
    MessageBoxW(owner, Message.GetText(), Caption.GetText(), MB_OK);
}

// The entries of a domain text: split at ";", an empty entry between two
// separators kept, the blanks before each entry after the first dropped.
std::vector<std::u16string> DomainEntries(const WCHAR* text)
{
    // "A; B;;C" gives "A", "B", "" and "C". A separator at the very end adds no entry, so "A;"
    // gives "A" alone.
    std::vector<std::u16string> Entries;
    if (text == NULL || text[0] == 0)
        return Entries;
    std::u16string Entry;
    const WCHAR* At = text;
    for (;;) {
        if (!Entries.empty())
            while (*At == u' ')
                At++;
        const WCHAR* End = At;
        while (*End != 0 && *End != u';')
            End++;
        Entries.emplace_back(At, End);
        if (*End == 0 || End[1] == 0)
            break;
        At = End + 1;
    }
    return Entries;
}

}  // namespace

BSTR LogonDlg_DefaultDomain()
{
    // The satellite (when one is loaded) before the module's own resources.
    HMODULE Modules[2] = {LvsupModuleCore.ResourceModule, LvsupModuleCore.ModuleInstance};
    for (int Index = 0; Index < 2; Index++) {
        // Both handles can be the same module; a second lookup would find nothing new.
        if (Index == 1 && Modules[1] == Modules[0])
            break;
        WString Text;
        // An empty resource text counts as missing. The caller frees the string returned.
        if (Text.LoadResourceText(Modules[Index], DefaultDomainText) && !Text.IsEmpty())
            return SysAllocString(Text.GetText());
    }
    return NULL;
}

CLogonDlg::CLogonDlg(UINT templateId, HWND parent)
    : CMyDialog(templateId, LvsupModuleCore.ResourceModule, parent), serverAndUserFixed(false),
      credentialsLocked(false), server(NULL), userName(NULL), password(NULL), domain(NULL), topMost(false)
{
}

CLogonDlg::~CLogonDlg()
{
    SysFreeString(server);
    SysFreeString(userName);
    WipeBstr(&password);
    SysFreeString(domain);
}

void CLogonDlg::Store(BSTR& member, const WCHAR* text, bool wipe)
{
    // The copy is made before the old text is freed, so text may point into the member itself.
    BSTR Copy = SysAllocString(text);
    if (wipe)
        WipeBstr(&member);
    else
        SysFreeString(member);
    member = Copy;
}

BOOL CLogonDlg::OnInitDialog()
{
    InitControls();
    // Over a minimized parent the dialog ends at once with the Cancel result.
    if (m_parent != NULL && IsIconic(m_parent)) {
        EndDialog(2);
        return TRUE;
    }
    // This comes after InitControls, so a caller's note replaces a policy text that CLogonDlg4 has
    // put in the same field. Clearing it keeps it from showing again at the next run.
    if (!note.IsEmpty()) {
        SetDlgItemTextW(m_window, LogonNoteField, note.GetText());
        note.Clear();
    }
    CenterOnDesktop();
    if (topMost)
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    else
        SetForegroundWindow(m_window);
    // Centering can give a negative left or top edge, for example with a dialog larger than the
    // desktop; the window then moves to the origin with its size unchanged.
    RECT Placed;
    if (GetWindowRect(m_window, &Placed) && (Placed.left < 0 || Placed.top < 0))
        SetWindowPos(m_window, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
}

void CLogonDlg::InitControls()
{
    SetDlgItemTextW(m_window, LogonServerField, server != NULL ? server : u"");
    SetDlgItemTextW(m_window, LogonUserField, userName != NULL ? userName : u"");
    SetDlgItemTextW(m_window, LogonPasswordField, u"");
    // This switch is tested first and wins over serverAndUserFixed; the server field then stays
    // enabled.
    if (credentialsLocked) {
        Enable(m_window, LogonUserField, false);
        Enable(m_window, LogonPasswordField, false);
    } else if (serverAndUserFixed) {
        Enable(m_window, LogonUserField, false);
        Enable(m_window, LogonServerField, false);
    } else {
        // With neither switch set, a preset text is fixed and an empty one is left for the user to
        // fill.
        if (!IsEmpty(server))
            Enable(m_window, LogonServerField, false);
        if (!IsEmpty(userName))
            Enable(m_window, LogonUserField, false);
    }
}

void CLogonDlg::OnOK()
{
    FieldText<ServerChars> Server(m_window, LogonServerField);
    FieldText<FieldChars> User(m_window, LogonUserField);
    FieldText<FieldChars> Password(m_window, LogonPasswordField);
    FieldText<FieldChars> Domain(m_window, LogonDomainField);
    // The domain may be empty, the other three may not. The members are still untouched when this
    // check refuses the entry.
    if (User.Empty() || Password.Empty() || Server.Empty()) {
        MessageBeep(MB_OK);
        return;
    }
    // Server is not empty here, so Length - 1 is valid. At most 127 characters were read: the
    // slash then goes to index 127 and the terminator to 128, the last of the 129 elements.
    size_t Length = wcslen(Server.Text);
    if (Server.Text[Length - 1] != u'/') {
        Server.Text[Length] = u'/';
        Server.Text[Length + 1] = 0;
    }
    Store(server, Server.Text, false);
    Store(userName, User.Text, false);
    Store(password, Password.Text, true);
    Store(domain, Domain.Text, false);
    EndDialog(1);
}

CLogonDlg3::CLogonDlg3(UINT templateId, HWND parent) : CLogonDlg(templateId, parent), keepUserEditable(false) {}

void CLogonDlg3::InitControls()
{
    CLogonDlg::InitControls();
    std::vector<std::u16string> Entries = DomainEntries(domain);
    HWND Domains = GetDlgItem(m_window, LogonDomainField);
    // The first entry becomes the text of the combo box and is not added to its list; the loop
    // below adds the rest. "A;B" shows A and offers B.
    if (!Entries.empty())
        SetWindowTextW(Domains, Entries[0].c_str());
    for (size_t Index = 1; Index < Entries.size(); Index++)
        SendMessageW(Domains, CB_ADDSTRING, 0, (LPARAM)Entries[Index].c_str());
    // The default is offered when there is no entry, or a single one other than the default's
    // name. Two or more entries are taken as a complete choice.
    if (Entries.empty() || (Entries.size() == 1 && Entries[0] != u"Lumavault")) {
        LvBstr Default;
        Default.Attach(LogonDlg_DefaultDomain());
        if (Default.Get() != NULL)
            SendMessageW(Domains, CB_ADDSTRING, 0, (LPARAM)Default.Get());
    }
    // A preset user name fixes the domain as well, unless keepUserEditable is set.
    if (credentialsLocked || (!IsEmpty(userName) && !keepUserEditable))
        EnableWindow(Domains, FALSE);
}

CLogonDlg3b::CLogonDlg3b(UINT templateId, HWND parent) : CLogonDlg3(templateId, parent) {}

void CLogonDlg3b::InitControls() { CLogonDlg3::InitControls(); }

// Replaces the base check, which would refuse an empty password. Server, user name and domain keep
// the values the caller set.
void CLogonDlg3b::OnOK()
{
    FieldText<FieldChars> Password(m_window, LogonPasswordField);
    Store(password, Password.Text, true);
    EndDialog(1);
}

// The policy starts with its size and zeros, so a minimum length of 0 applies until a server
// record replaces it.
CLogonDlg4::CLogonDlg4(IServer* serverObject, HWND parent, bool changeOnServer, bool expired)
    : CLogonDlg(expired ? LogonTemplateExpired : LogonTemplateChange, parent), newPassword(NULL),
      serverObject(serverObject), policy{sizeof(LogonPasswordPolicy), 0, 0, 0, 0, 0}, changeOnServer(changeOnServer),
      expired(expired)
{
}

CLogonDlg4::~CLogonDlg4() { WipeBstr(&newPassword); }

namespace {

// The server object's policy text, and its record copied into policy when
// the sizes agree. The handler the object keeps is not used for the request.
HRESULT AskPolicy(IServer* server, LogonPasswordPolicy& policy, BSTR* text)
{
    LONG Saved = 0;
    HRESULT Hr = server->get_Options(&Saved);
    if (FAILED(Hr))
        return Hr;
    // The option is cleared only for these requests; past this point every path reaches the
    // put_Options below that restores the saved value.
    server->put_Options(Saved & ~(LONG)OptionKeepHandler);
    VARIANT Flags;
    Flags.vt = VT_BSTR;
    Flags.bstrVal = SysAllocString(u"policytext");
    VARIANT Text;
    VariantInit(&Text);
    Hr = server->RetrievePasswordPolicy(&Flags, &Text);
    VariantClear(&Flags);
    if (Hr == S_OK && Text.vt == VT_BSTR) {
        *text = Text.bstrVal;
        // The string now belongs to the caller; without this reset the VariantClear at the end
        // would free it too.
        VariantInit(&Text);
        Flags.vt = VT_BSTR;
        Flags.bstrVal = SysAllocString(u"policystruct");
        VARIANT Record;
        VariantInit(&Record);
        // The record is optional: if this request fails or has another form, policy keeps its
        // values and the text is still returned with S_OK.
        if (server->RetrievePasswordPolicy(&Flags, &Record) == S_OK && Record.vt == (VT_ARRAY | VT_UI1) &&
            Record.parray != NULL && SafeArrayGetDim(Record.parray) == 1) {
            void* Bytes = NULL;
            LONG Low = 0, High = -1;
            SafeArrayGetLBound(Record.parray, 1, &Low);
            SafeArrayGetUBound(Record.parray, 1, &High);
            // SAFEARRAY bounds are inclusive, so 0 to 23 is 24 bytes. The initial bounds 0 and -1
            // count as zero bytes if they cannot be read.
            if (High - Low + 1 == (LONG)sizeof policy && SUCCEEDED(SafeArrayAccessData(Record.parray, &Bytes))) {
                memcpy(&policy, Bytes, sizeof policy);
                // The copy overwrote Size with the server's value.
                policy.Size = sizeof policy;
                SafeArrayUnaccessData(Record.parray);
            }
        }
        VariantClear(&Record);
        VariantClear(&Flags);
    } else if (Hr == S_OK) {
        // Success without a string is turned into a failure, so the caller does not use an unset
        // text.
        Hr = E_UNEXPECTED;
    }
    VariantClear(&Text);
    server->put_Options(Saved);
    return Hr;
}

}  // namespace

void CLogonDlg4::InitControls()
{
    CLogonDlg::InitControls();
    SetDlgItemTextW(m_window, LogonDomainField, domain != NULL ? domain : u"");
    if (serverObject == NULL)
        return;
    LvBstr Text;
    // Also fills the policy whose minimum length OnOK checks. On failure the note field is left as
    // it is.
    if (AskPolicy(serverObject, policy, Text.Put()) == S_OK)
        SetDlgItemTextW(m_window, LogonNoteField, Text.Get() != NULL ? Text.Get() : u"");
}

void CLogonDlg4::OnOK()
{
    FieldText<FieldChars> Old(m_window, LogonPasswordField);
    FieldText<FieldChars> New(m_window, LogonNewPasswordField);
    // Both passwords are stored before the checks, so they hold the last typed texts even after a
    // refused OK; the next OK wipes and replaces them.
    Store(password, Old.Text, true);
    Store(newPassword, New.Text, true);
    // With a minimum of 8, seven characters are refused and eight pass.
    if (wcslen(New.Text) < policy.MinimumLength) {
        ShowError(m_window, TooShortText);
        return;
    }
    FieldText<FieldChars> Confirmation(m_window, LogonConfirmField);
    if (wcscmp(Confirmation.Text, New.Text) != 0) {
        ShowError(m_window, NoMatchText);
        return;
    }
    if (changeOnServer && serverObject != NULL) {
        VARIANT Reason;
        VariantInit(&Reason);
        // For an expired password the typed old one is handed to the server object first, and the
        // reason is 1. Otherwise the reason is passed as an omitted optional argument.
        if (expired) {
            serverObject->put_Password(password);
            Reason.vt = VT_I4;
            Reason.lVal = 1;
        } else {
            Reason.vt = VT_ERROR;
            Reason.scode = DISP_E_PARAMNOTFOUND;
        }
        LONG Result = 0;
        HRESULT Hr = serverObject->ChangePassword(newPassword, &Reason, &Result);
        VariantClear(&Reason);
        // Any result but S_OK, S_FALSE included, keeps the dialog open.
        if (Hr != S_OK)
            return;
    }
    EndDialog(1);
}
