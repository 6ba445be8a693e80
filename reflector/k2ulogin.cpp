// Login requests: the way to the credentials chosen by the map's flags, the
// web and product credential prompts, the stored server credential, and
// the confirmation of prompted credentials once the driver reports the
// login's outcome. Passwords are never logged; the request map's copies
// are wiped once the answer holds them.
#include "reflector/banner.h"
#include "reflector/k2uwindow.h"
#include "reflector/logoninfo.h"

#include "support/texthelpers.h"
#include "support/wstring.h"

namespace {

constexpr NTSTATUS StatusPromptUnfinished = (NTSTATUS)0xC000009A;
// With confirmation expected, CredUI does not keep what was typed until it is confirmed; that is
// why a successful prompt's Info goes to the host's list instead of being deleted. The persist
// flag saves without showing a check box.
constexpr DWORD PromptFlagsBase =
    CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION | CREDUI_FLAGS_PERSIST;
constexpr ULONG StateDomainAlone = 0x1000;   // the domain is not combined with the user name
constexpr ULONG StateSmClearFirst = 0x100000;
constexpr ULONG StateSiteMinder = 0x100;
constexpr ULONG StateStoredCredential = 0x200;
constexpr ULONG AccessFailedBefore = 0x4;
constexpr ULONG AnswerProduct = 0x408;
constexpr ULONG AnswerWeb = 0x420;
constexpr ULONG EventSmCredentialExpired = 15;

void WipeMapPasswords(PlvServerMap* map)
{
    WipeSecret(map->Password, sizeof map->Password);
    WipeSecret(map->WwwAuthPassword, sizeof map->WwwAuthPassword);
}

// The characters before the first backslash, -1 without one.
int BackslashAt(const WCHAR* text, int length)
{
    // The index equals the length of the domain part: "CORP\ann" gives 3 + 1 = 4.
    for (int i = 0; i < length; i++)
        if (text[i] == u'\\')
            return i;
    return -1;
}
int BackslashAt(const WCHAR* text) { return BackslashAt(text, (int)wcslen(text)); }

// Both texts of a map field equal, case ignored.
template <size_t N> bool FieldEqualsNoCase(const WCHAR (&field)[N], const WCHAR* text, int count)
{
    // The lengths are compared first, so a text that is only the beginning of the field does not
    // match.
    return MapFieldLength(field) == count && _wcsnicmp(field, text, count) == 0;
}

// The prompt: the result, logged.
DWORD Prompt(ProtoFrame* host, PlvLogonInfo* info, DWORD flags)
{
    DWORD Result = CredUIPromptForCredentialsW(&info->PromptInfo, info->TargetName, NULL, 0, info->UserName,
                                               LogonUserChars, info->Password, LogonPasswordChars, &info->Save, flags);
    host->LogFormat(K2ULOG_RESULT, u"CredUIPromptForCredentials: Result=%d", (int)Result);
    return Result;
}

}  // namespace

// The tests run in order of precedence and the first match wins: with 0x100 and 0x200 both set the
// SiteMinder way is taken and the stored credential is not tried. State is read once, so flags set
// on the map by a login do not change the choice.
BOOL k2uReflector::OnLoginDlg(PlvServerMap* Map)
{
    BOOL Done;
    ULONG State = Map->StateFlags;
    // The flags decide the way; the line lets the console tell which.
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] LoginDlg StateFlags=%X, AccessFlags=%X", m_index, State,
                       Map->AccessFlags);
    if (State & StateSiteMinder) {
        // Without the form flag this login is refused at once and no prompt appears.
        if (!(Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM)) {
            Response()->Status = K2USTATUS_NOT_SUPPORTED;
            Done = FALSE;
        } else {
            if (State & StateSmClearFirst) {
                m_host->HandleEvent(EventSmCredentialExpired, NULL, Map);
                // The saved credential is deleted before the login runs, so the login cannot pick
                // it up again.
                ClearSMCreds(Map);
            }
            Done = RunSMLogin(Map);
        }
    } else if (State & SERVERMAP_STATE_PROMPT) {
        Done = RunWWWLoginDialog(Map);
    } else if (State & (SERVERMAP_STATE_SESSION_EXPIRED | SERVERMAP_STATE_LOGON_FAILURE)) {
        Done = LVClient_RunLoginDialog(Map);
    } else {
        // The stored credential is tried only when the state allows it and the logon mode is 5. If
        // a test fails or the credential does not fit, the user is prompted.
        Done = (State & StateStoredCredential) && GetNetworkLogonMode() == 5 && UseStoredServerCredential(Map);
        if (!Done)
            Done = RunLVLoginDialog(Map);
    }
    // Each way comes through here, successful or not, so the caller must take the passwords from
    // the response and not from Map.
    WipeMapPasswords(Map);
    return Done;
}

BOOL k2uReflector::RunWWWLoginDialog(PlvServerMap* Map)
{
    // Set first, so that a return that sets no status of its own reports an unfinished prompt;
    // cancelling and success overwrite it.
    Response()->Status = StatusPromptUnfinished;
    // Owned here until AddInfo at the end; each earlier return has to delete it.
    auto* Info = new PlvLogonInfo;
    PromptBanner Banner(m_host, PlvBannerConnect);
    WString Caption;
    Caption.LoadModuleResourceText(202);
    Info->PromptInfo.hwndParent = m_host->GetWindowHandle();
    Info->PromptInfo.pszCaptionText = Caption.GetText();
    BuildGatewayCredTarget(*Map, Info->TargetName);
    SetMapField(Info->Label, Map->WwwAuthRealm, MapFieldLength(Map->WwwAuthRealm));

    // The user field: the web domain, then a backslash and the web user
    // while they fit.
    int Domain = MapFieldLength(Map->WwwAuthDomain);
    int User = MapFieldLength(Map->WwwAuthUserName);
    memcpy(Info->UserName, Map->WwwAuthDomain, Domain * sizeof(WCHAR));
    int At = Domain;
    // "CORP" and "ann" need 4 + 1 + 3 = 8 characters and become "CORP\ann". The strict comparison
    // keeps room for the NUL. If the user does not fit, the field holds the domain alone.
    if (At + (Domain != 0 ? 1 : 0) + User < LogonUserChars) {
        if (Domain != 0)
            Info->UserName[At++] = u'\\';
        memcpy(Info->UserName + At, Map->WwwAuthUserName, User * sizeof(WCHAR));
    }

    DWORD Flags = PromptFlagsBase;
    // Without this flag CredUI may return a stored credential with no dialog, and a credential
    // that has just failed would be used again.
    if (Map->AccessFlags & (AccessFailedBefore | SERVERMAP_ACCESS_DIGEST))
        Flags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
    if (Map->AccessFlags & AccessFailedBefore)
        Flags |= CREDUI_FLAGS_INCORRECT_PASSWORD;

    for (;;) {
        DWORD Result = Prompt(m_host, Info, Flags);
        if (Result != NO_ERROR) {
            if (Result == ERROR_CANCELLED) {
                m_host->LogText(K2ULOG_RESULT, u"RunWWWLoginDialog is canceled");
                Response()->Status = K2USTATUS_CANCELLED;
            }
            delete Info;
            return FALSE;
        }
        int Split = BackslashAt(Info->UserName);
        bool Right;
        // "CORP\ann" replaces both the domain and the user. "CORP\" replaces the domain but leaves
        // no user, so the prompt is repeated with the new domain.
        if (Split >= 0) {
            SetMapField(Map->WwwAuthDomain, Info->UserName, Split);
            SetMapField(Map->WwwAuthUserName, Info->UserName + Split + 1);
            Right = Map->WwwAuthUserName[0] != 0;
        } else {
            int Typed = (int)wcslen(Info->UserName);
            // Text without a backslash that equals the map's domain is the prefilled domain left
            // unchanged, not a user name. Other text becomes the user, and the map's domain stays.
            Right = !(MapFieldLength(Map->WwwAuthDomain) != 0 &&
                      FieldEqualsNoCase(Map->WwwAuthDomain, Info->UserName, Typed)) &&
                    Typed != 0;
            if (Right)
                SetMapField(Map->WwwAuthUserName, Info->UserName);
        }
        if (Right)
            break;
        // A domain alone, or no user: say so and ask again with the domain
        // and a backslash in the field.
        WString Text;
        FormatSystemError(ERROR_INVALID_ACCOUNT_NAME, Text);
        MessageBoxW(Banner.Window(), Text.GetText(), Banner.Caption(), MB_OK | MB_ICONWARNING);
        Info->WipePassword();
        int Kept = MapFieldLength(Map->WwwAuthDomain);
        SetMapField(Info->UserName, Map->WwwAuthDomain, Kept);
        Info->UserName[Kept] = u'\\';
        // The repeated prompt must appear even if a stored credential could answer it.
        Flags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
    }

    SetMapField(Map->WwwAuthPassword, Info->Password);
    // An empty user or password ends the login without asking again; the status stays unfinished.
    if (Map->WwwAuthUserName[0] == 0 || Map->WwwAuthPassword[0] == 0) {
        delete Info;
        return FALSE;
    }
    // The flags have to be set before the map is copied into the response, or the driver would not
    // see them.
    Map->StateFlags |= AnswerWeb;
    Response()->ServerMap = *Map;
    Response()->Status = STATUS_SUCCESS;
    // From here the list owns Info, which is needed once the login's outcome is known.
    m_host->GetLogonInfoList()->AddInfo(Info);
    return TRUE;
}

BOOL k2uReflector::RunLVLoginDialog(PlvServerMap* Map)
{
    Response()->Status = StatusPromptUnfinished;
    auto* Info = new PlvLogonInfo;
    PromptBanner Banner(m_host, PlvBannerUserLogon);

    // A user name written with its domain: the domain moves to Domain, the
    // map's own kept aside.
    WCHAR KeptDomain[40];
    bool DomainKept = false;
    int Split = BackslashAt(Map->UserName, MapFieldLength(Map->UserName));
    // "CORP\ann" becomes domain CORP and user ann. The user part goes through a local buffer
    // because source and target are the same field.
    if (Split >= 0) {
        SetMapField(KeptDomain, Map->Domain, MapFieldLength(Map->Domain));
        DomainKept = true;
        WCHAR User[40];
        SetMapField(User, Map->UserName + Split + 1, MapFieldLength(Map->UserName) - Split - 1);
        SetMapField(Map->Domain, Map->UserName, Split);
        SetMapField(Map->UserName, User, MapFieldLength(User));
    }
    WString Caption;
    Caption.LoadModuleResourceText(203);
    // Built after the split, so that the target is formed from the separated domain and user.
    BuildServerCredTarget(*Map, Info->TargetName);

    ULONG State = Map->StateFlags;
    for (;;) {
        Info->PromptInfo.hwndParent = Banner.Window();
        Info->PromptInfo.pszCaptionText = Caption.GetText();
        DWORD Flags = PromptFlagsBase;
        if (State & (SERVERMAP_STATE_LOGIN_FAILED | SERVERMAP_STATE_CREDENTIALS))
            Flags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
        else if ((State & SERVERMAP_STATE_SESSION_EXPIRED) && GetNetworkLogonMode() == 1)
            Flags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
        // With the stored-credential bit set the dialog is shown without the wrong-password hint,
        // even after a failed login.
        if (State & StateStoredCredential)
            Flags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
        else if (State & SERVERMAP_STATE_LOGIN_FAILED)
            Flags |= CREDUI_FLAGS_INCORRECT_PASSWORD;
        int Domain = MapFieldLength(Map->Domain), User = MapFieldLength(Map->UserName);
        if (User != 0 && Domain != 0 && !(State & StateDomainAlone)) {
            _snwprintf(Info->UserName, LogonUserChars, u"%.*s\\%.*s", Domain, Map->Domain, User, Map->UserName);
            // The name is complete, so the dialog shows it read-only and asks for the password
            // alone.
            Flags |= CREDUI_FLAGS_KEEP_USERNAME;
        }
        DWORD Result = Prompt(m_host, Info, Flags);
        if (Result != NO_ERROR) {
            if (Result == ERROR_CANCELLED) {
                m_host->LogText(K2ULOG_RESULT, u"RunLVLoginDialog is canceled");
                Response()->Status = K2USTATUS_CANCELLED;
            }
            delete Info;
            return FALSE;
        }
        // The name could not be edited, so the map's domain and user stand as they are.
        if (Flags & CREDUI_FLAGS_KEEP_USERNAME)
            break;
        Split = BackslashAt(Info->UserName);
        // The domain was split off only for the prompt: the map gets its own domain back, and the
        // typed text is taken whole as the user name, backslash included.
        if (DomainKept) {
            SetMapField(Map->UserName, Info->UserName);
            SetMapField(Map->Domain, KeptDomain, MapFieldLength(KeptDomain));
            break;
        }
        // A name without a domain leaves the map's domain in force.
        if (Split < 0) {
            SetMapField(Map->UserName, Info->UserName);
            break;
        }
        if (MapFieldLength(Map->Domain) != 0) {
            if (FieldEqualsNoCase(Map->Domain, Info->UserName, Split)) {
                SetMapField(Map->UserName, Info->UserName + Split + 1);
                break;
            }
            // With a domain in the map and this bit clear, only an empty user name can have led
            // here; otherwise the name would have been read-only.
            if (!(State & StateDomainAlone)) {
                // Another domain than the map's: ask again.
                Info->WipePassword();
                continue;
            }
        }
        SetMapField(Map->Domain, Info->UserName, Split);
        SetMapField(Map->UserName, Info->UserName + Split + 1);
        break;
    }

    SetMapField(Map->Password, Info->Password);
    // As in the web prompt, an empty user or password fails without another round.
    if (Map->UserName[0] == 0 || Map->Password[0] == 0) {
        delete Info;
        return FALSE;
    }
    Map->StateFlags |= AnswerProduct;
    // A domain that differs from this literal only in case is rewritten in the literal's spelling;
    // 9 is its length without the NUL.
    if (FieldEqualsNoCase(Map->Domain, u"Lumavault", 9))
        SetMapField(Map->Domain, u"Lumavault");
    Response()->ServerMap = *Map;
    Response()->Status = STATUS_SUCCESS;
    m_host->GetLogonInfoList()->AddInfo(Info);
    return TRUE;
}

BOOL k2uReflector::UseStoredServerCredential(PlvServerMap* Map)
{
    WCHAR Target[LogonTargetChars];
    BuildServerCredTarget(*Map, Target);
    PCREDENTIALW Stored = NULL;
    if (!CredReadW(Target, CRED_TYPE_GENERIC, 0, &Stored))
        return FALSE;
    WCHAR Expected[LogonUserChars + 1];
    const WCHAR* StoredUser = Stored->UserName != NULL ? Stored->UserName : u"";
    // The expected name is built in the form the stored one has, with or without a domain, so that
    // like is compared with like.
    if (wcschr(StoredUser, u'\\') != NULL)
        _snwprintf(Expected, LogonUserChars + 1, u"%.*s\\%.*s", MapFieldLength(Map->Domain), Map->Domain,
                   MapFieldLength(Map->UserName), Map->UserName);
    else
        _snwprintf(Expected, LogonUserChars + 1, u"%.*s", MapFieldLength(Map->UserName), Map->UserName);
    BOOL Used = FALSE;
    // This comparison respects case. A credential saved for another user is left unused, and
    // OnLoginDlg goes on to the prompt.
    if (wcscmp(StoredUser, Expected) == 0) {
        // A secret that does not fit clears the password and is not used.
        WipeSecret(Map->Password, sizeof Map->Password);
        // The size is in bytes. One byte less than the field means that a blob of whole characters
        // leaves at least one zero character at the end.
        if (Stored->CredentialBlobSize <= sizeof Map->Password - 1) {
            memcpy(Map->Password, Stored->CredentialBlob, Stored->CredentialBlobSize);
            Map->StateFlags |= SERVERMAP_STATE_CREDENTIALS;
            Response()->ServerMap = *Map;
            Response()->Status = STATUS_SUCCESS;
            Used = TRUE;
        }
    }
    // Wiped before CredFree, which only releases the memory. Every path after a successful read
    // comes through here.
    WipeSecret(Stored->CredentialBlob, Stored->CredentialBlobSize);
    CredFree(Stored);
    return Used;
}

HRESULT k2uReflector::ClearSMCreds(const PlvServerMap* Map)
{
    WCHAR Target[LogonTargetChars];
    // The success code 1 stands for no target name and so nothing to delete.
    HRESULT Result = 1;
    // A failed delete puts the Win32 error into the low word of an HRESULT: error 1168 (0x490),
    // not found, becomes 0x80070490.
    if (BuildGatewayCredTarget(*Map, Target, true) != 0)
        Result = CredDeleteW(Target, CRED_TYPE_GENERIC, 0) ? S_OK : (HRESULT)(0x80070000 | GetLastError());
    m_host->LogFormat(K2ULOG_RESULT, u"ClearSMCreds result: 0x%X", (unsigned)Result);
    return Result;
}
