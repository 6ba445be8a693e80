// The server-map dialog (2301): it asks the server through the gateway how
// it logs on, offers the server's domains and the free drive letters,
// follows the automatic web logon as the user types, and accepts itself
// when setup gave all it needs. The search port's notice (2302) beside it.
#include "console/servermapdlg.h"

#include "crt/crt.h"
#include "support/productkeys.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "support/comptr.h"
#include "support/comroot.h"
#include "support/regkey.h"
#include "support/servercerttrust.h"
#include "support/texthelpers.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

#include <cstring>

namespace {

// Used when no domain is given and as the last choice in the domain list. OnOK also leaves it out
// of the account name, where other web domains become a prefix.
constexpr const WCHAR* DefaultDomain = u"Lumavault";
// Counts the terminator: CopyField keeps at most 39 characters of a 40-character field.
constexpr int FieldChars = 40;
// Longer than a field, so that text typed beyond the field's size is compared in full with the web
// user name instead of matching after a cut.
constexpr int ReadChars = 80;
// A bit of the number after the colon in the server's domain list: "Sales:2" is preferred,
// "Sales:1" is not.
constexpr ULONG PreferredDomain = 0x2;
// A size in bytes; divided by the size of a WCHAR it gives 256 characters.
constexpr DWORD AutoLoginDomainsBytes = 512;
constexpr LONG ParamDriveLetter = 31;
// The account name would not fit the server's field.
constexpr DWORD ErrorNameTooLong = 8348;

enum : UINT {
    StringCaption = 1200,
    StringInstruction = 1203,
    StringLetterInUse = 1248,
    StringNotReachable = 1265,
    StringCertificate = 1266,
    StringNext = 1317,
};

// The gateway's login-message record: type 6, then at byte 12 the step
// (1 started, 2 ended) and at byte 16 the kind 6.
constexpr DWORD LoginMessageType = 6;
constexpr SIZE_T LoginMessageBytes = 20;


// Chars leaves out the terminator, hence the extra place. The buffer starts zeroed, so a control
// that yields no text gives an empty string, and the resize drops the unused rest.
std::u16string ItemText(HWND Dialog, int Id, int Chars)
{
    std::u16string Text(Chars + 1, u'\0');
    GetDlgItemTextW(Dialog, Id, &Text[0], Chars + 1);
    Text.resize(wcslen(Text.c_str()));
    return Text;
}

// Each call creates and loads the store anew, so the answer is current, at the price of one load
// per letter in FillDriveCombo. A store that cannot be read counts as not mapped.
BOOL IsDriveLetterMapped(int Letter)
{
    LvComPtr<IStore> Store;
    LONG Result = 0;
    if (FAILED(CreateServerStore(Store.Put())) || !Store || FAILED(Store->Load(&Result)) || Result != 0)
        return FALSE;
    BOOL Mapped = FALSE;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        LONG Param = 0;
        Server->get_ConnectionParam(ParamDriveLetter, &Param);
        // Mapped is overwritten for each server visited, so the FALSE returned after a match has
        // to end the walk; otherwise the next server would replace the answer.
        Mapped = Param == Letter;
        return !Mapped;
    });
    return Mapped;
}

}

// Clears the whole field first, so nothing of a longer earlier text remains and the last place
// stays zero: with 40 places, at most 39 characters are copied. NULL gives an empty field. Text
// must not point into Field, as it would be cleared before the copy.
void CopyField(WCHAR* Field, const WCHAR* Text, size_t Chars)
{
    std::memset(Field, 0, Chars * sizeof(WCHAR));
    if (Text != NULL)
        wcsncpy(Field, Text, Chars - 1);
}

// The sink the gateway tells its login messages to while the query runs.
class LVServerMapDlg::AdviseSink : public MyIUnknownImpl2<IAdviseSink, IID_IAdviseSink> {
public:
    explicit AdviseSink(LVServerMapDlg* Owner) : m_owner(Owner) {}
    // The sink is reference counted and may outlive the dialog, while m_owner is a plain pointer.
    // After this call, late notifications are dropped instead of reaching a destroyed dialog.
    void Forget() { m_owner = nullptr; }

    void OnDataChange(FORMATETC*, STGMEDIUM* Medium) override
    {
        if (m_owner == nullptr || Medium == NULL || Medium->tymed != TYMED_HGLOBAL)
            return;
        const BYTE* Record = (const BYTE*)GlobalLock(Medium->hGlobal);
        if (Record == NULL)
            return;
        // The record is valid only until GlobalUnlock, so OnLoginMessage has to copy what it
        // needs. GlobalSize may exceed the size that was asked for, which is why the receiver
        // checks for a minimum.
        m_owner->OnLoginMessage(Record, GlobalSize(Medium->hGlobal));
        GlobalUnlock(Medium->hGlobal);
    }
    void OnViewChange(DWORD, LONG) override {}
    void OnRename(IMoniker*) override {}
    void OnSave() override {}
    void OnClose() override {}

private:
    LVServerMapDlg* m_owner;
};

// Drops leading spaces and empty items but keeps trailing spaces: " a , b,,c" gives "a ", "b" and
// "c". An item with a space before its comma will therefore not match the plain name.
std::vector<std::u16string> SplitCommaList(const std::u16string& List)
{
    std::vector<std::u16string> Items;
    for (size_t From = 0; From < List.size();) {
        while (From < List.size() && List[From] == u' ')
            From++;
        // From may equal the length after trailing spaces; find then reports nothing, substr gives
        // an empty item, and the loop ends.
        size_t Comma = List.find(u',', From);
        std::u16string Item = List.substr(From, Comma == std::u16string::npos ? std::u16string::npos : Comma - From);
        if (!Item.empty())
            Items.push_back(Item);
        if (Comma == std::u16string::npos)
            break;
        From = Comma + 1;
    }
    return Items;
}

// Splits each item at its last colon: "Sales:2" becomes the name Sales with flags 2. "Sales:" has
// flags 0 but still counts as having flags, and ":2" is dropped because its name is empty.
std::vector<DomainListItem> ParseDomainList(const std::u16string& List)
{
    std::vector<DomainListItem> Items;
    for (std::u16string& Item : SplitCommaList(List)) {
        DomainListItem Entry;
        size_t Colon = Item.rfind(u':');
        if (Colon != std::u16string::npos) {
            // The number has to be read before the resize below cuts it off the item.
            Entry.Flags = (ULONG)_wtoi(Item.c_str() + Colon + 1);
            Entry.HasFlags = TRUE;
            Item.resize(Colon);
        }
        Entry.Name = Item;
        if (!Entry.Name.empty())
            Items.push_back(Entry);
    }
    return Items;
}

// Compares whole names without regard to case. A setting that is missing or cannot be read means
// that no domain is listed.
BOOL ReadAutoLoginDomains(const WCHAR* Domain)
{
    WCHAR List[AutoLoginDomainsBytes / sizeof(WCHAR)] = {};
    if (CommonSettingsKey(u"Network").QueryString(u"AutoLoginDomains", AutoLoginDomainsBytes / sizeof(WCHAR), List) !=
        ERROR_SUCCESS)
        return FALSE;
    for (const std::u16string& Item : SplitCommaList(List))
        if (_wcsicmp(Item.c_str(), Domain) == 0)
            return TRUE;
    return FALSE;
}

// The server must offer automatic logon and the domain must not be empty; nothing below overrides
// that. Then the local AutoLoginDomains setting is asked, and after it the server's own list.
BOOL IsAutoLoginDomain(const LogonRecord& Record, const WCHAR* Domain)
{
    if (!(Record.Map.AccessFlags & LOGONACCESS_AUTOLOGON) || Domain == NULL || Domain[0] == 0)
        return FALSE;
    if (ReadAutoLoginDomains(Domain))
        return TRUE;
    std::vector<DomainListItem> Items = ParseDomainList(Record.DomainList);
    // Domain itself is not compared here: when the server lists the default domain alone, any
    // domain that is not empty passes.
    if (Items.size() == 1 && Items[0].Name == DefaultDomain)
        return TRUE;
    for (const DomainListItem& Item : Items)
        if (Item.HasFlags && _wcsicmp(Item.Name.c_str(), Domain) == 0)
            return TRUE;
    return FALSE;
}

// Frame must not be NULL, as its window becomes the parent. The texts are copied into Logon.Map,
// so the caller's strings need not outlive this call. An empty domain becomes the default one.
LVServerMapDlg::LVServerMapDlg(BOOL WizardMode, const WCHAR* Address, const WCHAR* Domain, const WCHAR* User,
                               const WCHAR* Password, int DriveLetter, ProtoFrame* Frame)
    : CMyDialog(ServerMapTemplate, GetModuleHandleW(NULL), Frame->GetWindowHandle()), DriveLetter(DriveLetter),
      WizardMode(WizardMode), Frame(Frame)
{
    m_sink.Attach(new AdviseSink(this));
    CopyField(Logon.Map.ServerAddress, Address, 128);
    CopyField(Logon.Map.Domain, Domain != NULL && Domain[0] != 0 ? Domain : DefaultDomain);
    CopyField(Logon.Map.UserName, User);
    CopyField(Logon.Map.Password, Password);
}

LVServerMapDlg::~LVServerMapDlg()
{
    // Others may still hold a reference to the sink, so it is cut off from this object rather than
    // expected to vanish with it.
    m_sink->Forget();
}

// The server address is passed to each message as its insert. The result is the button pressed,
// which OnInitDialog compares with IDRETRY.
int LVServerMapDlg::Warn(UINT Id, UINT Buttons)
{
    WString Text, Caption;
    Text.FormatResource(Id, Logon.Map.ServerAddress);
    Caption.FormatResource(StringCaption);
    return MessageBoxW(m_window, Text.GetText(), Caption.GetText(), Buttons | MB_TOPMOST | MB_ICONWARNING);
}

// Runs at each DoModal, so a retry asks the server again. It repeats the query until the network
// answers, or ends the dialog with ServerMapQueryFailed; as that is not IDOK, RunServerMapDialog
// then reads the failure flags in Logon.
BOOL LVServerMapDlg::OnInitDialog()
{
    if (WizardMode) {
        WString Next;
        Next.FormatResource(StringNext);
        SetDlgItemTextW(m_window, IDOK, Next.GetText());
    }
    // With integrated login the account name replaces even a name that was given. If it cannot be
    // obtained, the given name stays.
    if (Logon.Map.UserName[0] == 0 || Logon.IntegratedLogin) {
        WCHAR User[FieldChars] = {};
        if (SUCCEEDED(Frame->GetAccountNames(NULL, 0, User, FieldChars)))
            CopyField(Logon.Map.UserName, User);
    }
    if (ReadOnly) {
        EnableWindow(GetDlgItem(m_window, ServerMapPassword), FALSE);
        EnableWindow(GetDlgItem(m_window, IDOK), FALSE);
    } else {
        WString Instruction;
        Instruction.FormatResource(StringInstruction);
        SetDlgItemTextW(m_window, ServerMapInstruction, Instruction.GetText());
    }
    // Set before the query, because the login messages arrive while QueryLVAutoLogin is running.
    Logon.AdviseSink = static_cast<IAdviseSink*>(m_sink.Get());
    for (;;) {
        HRESULT Query = Frame->QueryLVAutoLogin(&Logon);
        if (Query == S_OK && (Logon.Map.AccessFlags & LOGONACCESS_AUTOLOGON) &&
            IsAutoLoginDomain(Logon, Logon.Map.WwwAuthDomain) && Logon.Map.WwwAuthUserName[0] != 0) {
            // The server named a web user whose domain qualifies, so that name replaces the one at
            // hand and the automatic logon counts as active.
            CopyField(Logon.Map.UserName, Logon.Map.WwwAuthUserName);
            NoteShown = TRUE;
        }
        FillDomainCombo();
        if (!Logon.NetworkFailure) {
            FillDriveCombo();
            SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            // Tested after FillDriveCombo, which may have changed the letter. Taking this branch
            // also rules out automatic acceptance, so the user gets to choose another letter.
            if (WizardMode && DriveLetter != 0 && Frame->GetDriveState((WCHAR)DriveLetter) == 1) {
                WString Text, Caption;
                Text.FormatResource(StringLetterInUse, DriveLetter);
                Caption.FormatResource(StringCaption);
                MessageBoxW(m_window, Text.GetText(), Caption.GetText(), MB_TOPMOST | MB_ICONWARNING);
            } else if (RetryCount == 0 && Logon.Map.Domain[0] != 0 && Logon.Map.UserName[0] != 0) {
                // Reached only in the first round with a domain and a user. Without the RetryCount
                // test, a refused login would be submitted again and again with the same values.
                if (Logon.IntegratedLogin) {
                    if (NoteShown) {
                        // The web logon takes the place of a password, so one that was passed in
                        // is wiped before the dialog accepts itself.
                        ZeroSecret(Logon.Map.Password, sizeof Logon.Map.Password);
                        AutoAccept = TRUE;
                    } else if (CommonSettingsKey(u"DesktopIntegration").QueryDword(u"IWLAppliesSyscredToLVLogon", 0) !=
                                   0 &&
                               SUCCEEDED(Frame->MrxLoadSysCred(Logon.Map.Password, FieldChars)) &&
                               Logon.Map.Password[0] != 0) {
                        AutoAccept = TRUE;
                    }
                } else if (Logon.Map.Password[0] != 0) {
                    AutoAccept = TRUE;
                }
                if (AutoAccept && !ReadOnly)
                    PostMessageW(m_window, WM_COMMAND, IDOK, 0);
            }
            SetDlgItemTextW(m_window, ServerMapAddress, Logon.Map.ServerAddress);
            SetDlgItemTextW(m_window, ServerMapUser, Logon.Map.UserName);
            SetDlgItemTextW(m_window, ServerMapPassword, Logon.Map.Password);
            ShowNote();
            // Set after the texts. On the first showing, the change messages those calls cause
            // thus go to the base class and are not taken for typing, which would re-evaluate the
            // note.
            Initialised = TRUE;
            return TRUE;
        }
        // Without a certificate failure there is nothing the user could approve, so the dialog
        // warns and ends instead of asking for a retry.
        if (!Logon.CertificateFailure) {
            Warn(StringNotReachable, MB_OK);
            EndDialog(ServerMapQueryFailed);
            return TRUE;
        }
        // Retry trusts the certificate this server showed, for its host
        // and port alone; every other check stays as it is.
        if (Warn(StringCertificate, MB_RETRYCANCEL | MB_DEFBUTTON2) != IDRETRY ||
            ServerCertTrust_TrustRefused(Logon.Map.ServerAddress) != S_OK) {
            EndDialog(ServerMapQueryFailed);
            return TRUE;
        }
        // From here the loop runs the query again, now with the certificate trusted.
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Server certificate trusted for %s", Logon.Map.ServerAddress);
    }
}

// Selects the first item that fits the current mode: on a retry the domain used last, with
// integrated login the web logon's domain, otherwise the server's preferred one unless setup named
// a domain. If none fits, the record's domain and then the default are looked up. If those are
// missing too, nothing is selected.
void LVServerMapDlg::FillDomainCombo()
{
    HWND Combo = GetDlgItem(m_window, ServerMapDomainCombo);
    SendMessageW(Combo, CB_RESETCONTENT, 0, 0);
    std::vector<DomainListItem> Items =
        ParseDomainList(Logon.DomainList.empty() ? std::u16string(Logon.Map.Domain) : Logon.DomainList);
    int Chosen = -1;
    for (size_t i = 0; i < Items.size(); i++) {
        const DomainListItem& Item = Items[i];
        LRESULT At = SendMessageW(Combo, CB_ADDSTRING, 0, (LPARAM)Item.Name.c_str());
        // A combo box may sort its entries, so the position it returns can differ from i. The item
        // data keeps the place in the parsed list.
        SendMessageW(Combo, CB_SETITEMDATA, (WPARAM)At, (LPARAM)i);
        // Later items are still added; they just cannot replace the first match.
        if (Chosen >= 0)
            continue;
        if (RetryCount > 0) {
            if (_wcsicmp(Item.Name.c_str(), Logon.Map.Domain) == 0)
                Chosen = (int)At;
        } else if (Logon.IntegratedLogin && Logon.Map.WwwAuthDomain[0] != 0) {
            if (_wcsicmp(Item.Name.c_str(), Logon.Map.WwwAuthDomain) == 0) {
                Chosen = (int)At;
                // Takes over the list's spelling, as the match ignores case and OnOK later puts
                // this text before the user name.
                CopyField(Logon.Map.WwwAuthDomain, Item.Name.c_str());
            }
        } else if (!Logon.DomainFromSetup && (Item.Flags & PreferredDomain)) {
            Chosen = (int)At;
        }
    }
    if (Chosen < 0 && Logon.Map.Domain[0] != 0)
        Chosen = (int)SendMessageW(Combo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)Logon.Map.Domain);
    if (Chosen < 0)
        Chosen = (int)SendMessageW(Combo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)DefaultDomain);
    if (Chosen >= 0)
        SendMessageW(Combo, CB_SETCURSEL, (WPARAM)Chosen, 0);
}

// A letter remembered for this domain, user and server beats the caller's. A letter that another
// server map holds is dropped to 0, which lets the loop take the first free one from Z downward:
// with Z in use and Y free, that is Y.
void LVServerMapDlg::FillDriveCombo()
{
    int Remembered = ReadDrivePreference(Logon.Map.Domain, Logon.Map.UserName, Logon.Map.ServerAddress);
    if (Remembered != 0)
        DriveLetter = Remembered;
    if (DriveLetter != 0 && IsDriveLetterMapped(DriveLetter))
        DriveLetter = 0;
    HWND Combo = GetDlgItem(m_window, ServerMapDriveCombo);
    SendMessageW(Combo, CB_RESETCONTENT, 0, 0);
    int Selected = -1;
    int Added = 0;
    for (WCHAR Letter = u'Z'; Letter >= u'D'; Letter--) {
        WCHAR Root[] = {Letter, u':', u'\\', 0};
        UINT Type = GetDriveTypeW(Root);
        // These two drive types mean that nothing is attached at the letter. The store is asked as
        // well, since a server map can hold a letter that shows no drive at the moment.
        if ((Type != DRIVE_UNKNOWN && Type != DRIVE_NO_ROOT_DIR) || IsDriveLetterMapped(Letter))
            continue;
        WCHAR Item[] = {Letter, u':', 0};
        LRESULT At = SendMessageW(Combo, CB_ADDSTRING, 0, (LPARAM)Item);
        SendMessageW(Combo, CB_SETITEMDATA, (WPARAM)At, (LPARAM)Letter);
        if (DriveLetter == 0)
            DriveLetter = Letter;
        if (Letter == DriveLetter)
            Selected = (int)At;
        Added++;
    }
    // A wanted letter that is in use is not in the list, so the first entry is shown instead.
    // DriveLetter keeps the wanted value, which lets OnInitDialog warn about it; OnOK reads the
    // list afresh.
    SendMessageW(Combo, CB_SETCURSEL, (WPARAM)(Selected >= 0 ? Selected : 0), 0);
    if (Added > 0)
        CheckDlgButton(m_window, ServerMapDriveCheck, BST_CHECKED);
}

void LVServerMapDlg::ShowNote()
{
    // While the automatic logon applies, no password is needed, so the field is disabled.
    EnableWindow(GetDlgItem(m_window, ServerMapPassword), !NoteShown && !ReadOnly);
    ShowWindow(GetDlgItem(m_window, ServerMapAutoLoginNote), NoteShown ? SW_SHOW : SW_HIDE);
}

// Follows the user's edits once the dialog is filled and the server offers automatic logon; other
// commands go to the base class. The note is dropped first and comes back only if the new text or
// domain still fits.
BOOL LVServerMapDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (!Initialised || !(Logon.Map.AccessFlags & LOGONACCESS_AUTOLOGON))
        return CMyDialog::OnCommand(wParam, lParam);
    WORD Code = HIWORD(wParam);
    if (Code == EN_CHANGE) {
        NoteShown = FALSE;
        // The comparison is exact, including case. The web domain must be in the list too, or the
        // note stays off.
        if (ItemText(m_window, ServerMapUser, ReadChars) == Logon.Map.WwwAuthUserName) {
            LRESULT At = SendDlgItemMessageW(m_window, ServerMapDomainCombo, CB_FINDSTRINGEXACT, (WPARAM)-1,
                                             (LPARAM)Logon.Map.WwwAuthDomain);
            if (At != CB_ERR) {
                SendDlgItemMessageW(m_window, ServerMapDomainCombo, CB_SETCURSEL, (WPARAM)At, 0);
                NoteShown = TRUE;
            }
        }
    } else if (Code == CBN_SELCHANGE) {
        NoteShown = FALSE;
        std::u16string Domain = ItemText(m_window, ServerMapDomainCombo, ReadChars);
        if (IsAutoLoginDomain(Logon, Domain.c_str())) {
            SetDlgItemTextW(m_window, ServerMapUser, Logon.Map.WwwAuthUserName);
            // Must follow SetDlgItemTextW: that call sends EN_CHANGE, which enters this method
            // again and may clear the flag.
            NoteShown = TRUE;
        }
    } else {
        return CMyDialog::OnCommand(wParam, lParam);
    }
    ShowNote();
    return TRUE;
}

void LVServerMapDlg::OnOK()
{
    // 0 means no drive letter, the result when the box is not checked or the list has no
    // selection.
    DriveLetter = 0;
    if (IsDlgButtonChecked(m_window, ServerMapDriveCheck) == BST_CHECKED) {
        LRESULT At = SendDlgItemMessageW(m_window, ServerMapDriveCombo, CB_GETCURSEL, 0, 0);
        if (At != CB_ERR)
            DriveLetter = (int)SendDlgItemMessageW(m_window, ServerMapDriveCombo, CB_GETITEMDATA, (WPARAM)At, 0);
    }
    CopyField(Logon.Map.Domain, ItemText(m_window, ServerMapDomainCombo, FieldChars).c_str());
    CopyField(Logon.Map.UserName, ItemText(m_window, ServerMapUser, FieldChars).c_str());
    // The automatic logon belongs to one account, so another user name turns it off and the entry
    // is treated as an ordinary login.
    if (NoteShown && wcscmp(Logon.Map.UserName, Logon.Map.WwwAuthUserName) != 0)
        NoteShown = FALSE;
    if (NoteShown) {
        if (IsAutoLoginDomain(Logon, Logon.Map.Domain))
            CopyField(Logon.Map.UserName, Logon.Map.WwwAuthUserName);
        if (Logon.Map.WwwAuthDomain[0] != 0 && wcscmp(Logon.Map.WwwAuthDomain, DefaultDomain) != 0) {
            std::u16string Account = std::u16string(Logon.Map.WwwAuthDomain) + u"\\" + Logon.Map.UserName;
            // The field holds 39 characters. A 20-character domain, the backslash and a
            // 19-character user make 40, so the message appears and the dialog stays open, with
            // UserName not yet replaced.
            if (Account.size() > FieldChars - 1) {
                WString Text;
                FormatSystemError(ErrorNameTooLong, Text);
                MessageBoxW(m_window, Text.GetText(), NULL, MB_OK);
                return;
            }
            CopyField(Logon.Map.UserName, Account.c_str());
        }
        // The domain now travels in the user name where one was needed, so the separate field is
        // emptied.
        CopyField(Logon.Map.Domain, u"");
        Logon.Map.AccessFlags |= LOGONACCESS_AUTOLOGON;
    }
    ZeroSecret(Logon.Map.Password, sizeof Logon.Map.Password);
    if (!(Logon.Map.AccessFlags & LOGONACCESS_AUTOLOGON)) {
        std::u16string Typed = ItemText(m_window, ServerMapPassword, FieldChars);
        CopyField(Logon.Map.Password, Typed.c_str());
        // Typed is a second copy of the password outside the record, so it is wiped here.
        if (!Typed.empty())
            ZeroSecret(&Typed[0], Typed.size() * sizeof(WCHAR));
    }
    // An empty name keeps the dialog open. The check comes last because the steps above may still
    // change the name.
    if (Logon.Map.UserName[0] == 0) {
        MessageBeep(0);
        return;
    }
    EndDialog(IDOK);
}

// Ignores records that are too short or of another type. Word 3 is the step: a start stores the id
// and the current tick count, an end resets both to 0 and brings this window back to the front.
void LVServerMapDlg::OnLoginMessage(const BYTE* Record, SIZE_T Size)
{
    if (Size < LoginMessageBytes)
        return;
    DWORD Words[5];
    // Copied, because the record lies in memory that the sink unlocks afterwards. Five DWORDs are
    // exactly the 20 bytes checked above, so word 3 is byte 12 and word 4 is byte 16.
    std::memcpy(Words, Record, sizeof Words);
    if (Words[0] != LoginMessageType || Words[4] != LoginMessageType)
        return;
    LVClientRegistryKey ExtGate(u"LvOstra\\ExtGate");
    if (Words[3] == 1) {
        ExtGate.SetDword(u"LoginMsgId", 1);
        ExtGate.SetDword(u"LoginMsgTime", GetTickCount());
    } else if (Words[3] == 2) {
        ExtGate.SetDword(u"LoginMsgTime", 0);
        ExtGate.SetDword(u"LoginMsgId", 0);
        // A message can arrive while the dialog has no window.
        if (m_window != NULL)
            SetForegroundWindow(m_window);
    }
}

UserConfigDlg::UserConfigDlg(HWND Parent, DWORD Port)
    : CMyDialog(UserConfigTemplate, GetModuleHandleW(NULL), Parent), m_port(Port)
{
}

BOOL UserConfigDlg::OnInitDialog()
{
    // The text is set here and not in the constructor, because the control exists only once the
    // window does. Port 8080 would show as "localhost:8080".
    WString Text;
    Text.Format(u"localhost:%d", (int)m_port);
    SetDlgItemTextW(m_window, UserConfigPort, Text.GetText());
    // Raises the notice above other windows; the two flags keep its position and size, so the
    // zeros are ignored.
    SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return TRUE;
}
