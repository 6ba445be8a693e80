/*
 * Keeps the passwords of server maps and their web gateways in the Windows credential store, and
 * asks the user for one when needed. A map's entry is found by a target built from its server name
 * and an account built from domain and user, so writing, reading, prompting and deleting must
 * build both alike. A prompt whose save box was ticked leaves a mark in the map, and the later
 * write then first tries to confirm the credential before writing it directly. The map-level
 * functions at the end combine this store with the crypt store, and use the credential store only
 * in logon modes 4 and 5.
 */
#include "servermap/storedcredentials.h"

#include "servermap/keypaths.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"
#include "servermap/weblogon.h"

#include "cred/cred.h"

#include <cstring>

namespace {

const HRESULT NotFound = (HRESULT)0x80070490;    // ERROR_NOT_FOUND
constexpr DWORD UserFieldChars = 80;
constexpr DWORD PasswordFieldChars = 40;

// Server name "srv1" gives "PLV@srv1". Changing the prefix would leave entries already written out
// of reach.
std::u16string MapTarget(const LVSERVERMAPINFO& map)
{
    return std::u16string(u"PLV@") + map.Text(SlotServerName).GetText();
}

bool IsEmpty(const LVSERVERMAPINFO& map, int slot) { return *map.Text(slot).GetText() == 0; }

HRESULT WriteGeneric(const std::u16string& target, const std::u16string& comment, const std::u16string& user,
                     const BSTR* password, DWORD persist)
{
    CREDENTIALW Credential = {};
    Credential.Type = CRED_TYPE_GENERIC;
    Credential.TargetName = (LPWSTR)target.c_str();
    Credential.Comment = (LPWSTR)comment.c_str();
    Credential.UserName = (LPWSTR)user.c_str();
    Credential.CredentialBlob = (LPBYTE)(password != NULL ? *password : NULL);
    // A NULL pointer or NULL string gives an empty blob. The terminator is not stored: 6
    // characters make 12 bytes, and ReadStoredPassword divides the size back.
    size_t Chars = password != NULL && *password != NULL ? wcslen(*password) : 0;
    Credential.CredentialBlobSize = (DWORD)(Chars * sizeof(WCHAR));
    Credential.Persist = persist;
    if (!CredWriteW(&Credential, 0))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

// Must directly follow the failed call, since any API call in between may replace the last error.
HRESULT DeleteResult()
{
    return GetLastError() == ERROR_NOT_FOUND ? NotFound : E_FAIL;
}

}  // namespace

std::u16string StoredCredentialAccount(const LVSERVERMAPINFO& map)
{
    const WCHAR* Domain = map.Text(SlotDomain).GetText();
    return std::u16string(*Domain != 0 ? Domain : u"Lumavault") + u"\\" + map.Text(SlotUserName).GetText();
}

// FALSE tells Windows to drop the credential a prompt left awaiting confirmation, not to store it.
void ConfirmStoredCredential(const LVSERVERMAPINFO& map)
{
    if (!IsEmpty(map, SlotServerName) && !IsEmpty(map, SlotUserName))
        CredUIConfirmCredentialsW(MapTarget(map).c_str(), FALSE);
}

HRESULT DeleteStoredCredential(const LVSERVERMAPINFO& map)
{
    if (IsEmpty(map, SlotServerName) || IsEmpty(map, SlotUserName))
        return E_INVALIDARG;
    std::u16string Target = MapTarget(map);
    if (CredDeleteW(Target.c_str(), CRED_TYPE_GENERIC, 0))
        return S_OK;
    // Only a missing entry leads on to the second form of target; any other failure ends here,
    // with that form untried.
    if (GetLastError() != ERROR_NOT_FOUND)
        return E_FAIL;
    // The other form adds the account and has another type: "PLV@srv1|dom\ann" for user ann of
    // domain dom.
    std::u16string Legacy = Target + u"|" + StoredCredentialAccount(map);
    return CredDeleteW(Legacy.c_str(), CRED_TYPE_DOMAIN_EXTENDED, 0) ? S_OK : DeleteResult();
}

// Goes through all credentials of the user and takes the first generic one whose target and
// account both match without regard to case. The caller's string is replaced only on success.
HRESULT ReadStoredPassword(const LVSERVERMAPINFO& map, BSTR* password)
{
    if (password == NULL)
        return E_POINTER;
    DWORD Count = 0;
    PCREDENTIALW* Credentials = NULL;
    if (!CredEnumerateW(NULL, 0, &Count, &Credentials))
        return GetLastError() == ERROR_NOT_FOUND ? NotFound : E_FAIL;
    std::u16string Target = MapTarget(map), Account = StoredCredentialAccount(map);
    // Entries of a map without domain were once written as "\user".
    std::u16string Earlier = std::u16string(u"\\") + map.Text(SlotUserName).GetText();
    HRESULT Hr = NotFound;
    for (DWORD i = 0; i < Count; i++) {
        PCREDENTIALW C = Credentials[i];
        if (C->Type != CRED_TYPE_GENERIC || C->TargetName == NULL || C->UserName == NULL ||
            _wcsicmp(C->TargetName, Target.c_str()) != 0)
            continue;
        // The form "\ann" counts only for a map without domain; with a domain set, the full
        // account must match.
        if (_wcsicmp(C->UserName, Account.c_str()) != 0 &&
            (!IsEmpty(map, SlotDomain) || _wcsicmp(C->UserName, Earlier.c_str()) != 0))
            continue;
        // The division drops an odd last byte, so 13 bytes give 6 characters, and a blob of 0 or 1
        // byte counts as no password.
        if (C->CredentialBlobSize / sizeof(WCHAR) == 0) {
            Hr = E_UNEXPECTED;
            break;
        }
        // The blob has no terminator, so its length must be passed along.
        BSTR Text = SysAllocStringLen((const WCHAR*)C->CredentialBlob, C->CredentialBlobSize / sizeof(WCHAR));
        if (Text == NULL) {
            Hr = E_OUTOFMEMORY;
            break;
        }
        WipeBstr(password);
        *password = Text;
        Hr = S_OK;
        break;
    }
    // The enumeration returned the secrets of other programs' entries too, so every blob is
    // cleared, not just the matching one, before the block is freed.
    for (DWORD i = 0; i < Count; i++)
        if (Credentials[i]->CredentialBlob != NULL)
            memset(Credentials[i]->CredentialBlob, 0, Credentials[i]->CredentialBlobSize);
    CredFree(Credentials);
    return Hr;
}

// Asks until the typed user fits the map or the dialog fails or is cancelled. The map may change:
// it can gain a user name and the save mark. What password pointed to is overwritten without being
// freed, so it should hold nothing on entry.
HRESULT PromptForCredentials(LVSERVERMAPINFO& map, BOOL confirm, HWND owner, BSTR* password)
{
    std::u16string Target = MapTarget(map);
    CREDUI_INFOW Info = {};
    Info.cbSize = sizeof Info;
    Info.hwndParent = owner;
    Info.pszCaptionText = u"Lumavault User Logon";
    // With confirm, Windows holds the credential back until CredUIConfirmCredentialsW settles it.
    // Without it, Windows stores nothing and only the state of the save box comes back.
    DWORD Flags = confirm ? CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION |
                                CREDUI_FLAGS_PERSIST | CREDUI_FLAGS_ALWAYS_SHOW_UI
                          : CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX |
                                CREDUI_FLAGS_DO_NOT_PERSIST;
    // Without this flag, Windows may answer a generic prompt from a stored credential without
    // showing the dialog.
    if (!confirm && (map.Get<WORD>(MapStateLow) & 0x8) != 0)
        Flags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
    const WCHAR* Domain = map.Text(SlotDomain).GetText();
    const WCHAR* MapUser = map.Text(SlotUserName).GetText();
    std::u16string Shown = MapUser;
    if (*Domain != 0 && wcschr(MapUser, u'\\') == NULL) {
        Shown = std::u16string(Domain) + u"\\" + MapUser;
        Flags |= CREDUI_FLAGS_KEEP_USERNAME;
    }
    WCHAR User[UserFieldChars] = {};
    WCHAR Password[PasswordFieldChars] = {};
    // Cuts the name to 79 characters; the zeroed array supplies the terminator.
    memcpy(User, Shown.c_str(), (Shown.size() < UserFieldChars ? Shown.size() : UserFieldChars - 1) * sizeof(WCHAR));
    BOOL Save = FALSE;
    HRESULT Hr = S_OK;
    for (;;) {
        DWORD Error = CredUIPromptForCredentialsW(&Info, Target.c_str(), NULL, 0, User, UserFieldChars, Password,
                                                  PasswordFieldChars, &Save, Flags);
        if (Error != NO_ERROR) {
            Hr = Error == ERROR_CANCELLED ? E_ABORT : E_FAIL;
            break;
        }
        // The typed user must be the map's, within its domain.
        const WCHAR* Backslash = wcschr(User, u'\\');
        const WCHAR* Name = User;
        if (Backslash != NULL) {
            std::u16string Before(User, Backslash - User);
            // For domain "dom", "DOM\ann" passes and "other\ann" brings the dialog up again. A
            // name typed without a backslash skips this test.
            if (_wcsicmp(Before.c_str(), Domain) != 0)
                continue;
            Name = Backslash + 1;
        }
        if (*MapUser != 0 && _wcsicmp(Name, MapUser) != 0)
            continue;
        if (*MapUser == 0)
            map.Text(SlotUserName).SetText(Name);
        break;
    }
    if (SUCCEEDED(Hr)) {
        // Runs only for an accepted user. The save mark is set last, so an empty password or a
        // failed allocation leaves the map unmarked.
        if (Password[0] == 0)
            Hr = E_UNEXPECTED;
        else if ((*password = SysAllocString(Password)) == NULL)
            Hr = E_OUTOFMEMORY;
        else if (Save)
            map.Set<WORD>(MapStateHigh, map.Get<WORD>(MapStateHigh) | MapSaveMark);
    }
    // Every way out of the loop is a break, so the typed password is cleared on cancel and error
    // as well.
    ZeroSecret(Password, sizeof Password);
    return Hr;
}

HRESULT WriteStoredCredential(BOOL persist, const LVSERVERMAPINFO& map, const BSTR* password)
{
    std::u16string Target = MapTarget(map);
    // The mark means the user chose to save at the prompt, so a pending credential is confirmed
    // first. ERROR_INVALID_PARAMETER counts as done too; any other error falls through to a direct
    // write.
    if ((map.Get<WORD>(MapStateHigh) & MapSaveMark) != 0) {
        DWORD Error = CredUIConfirmCredentialsW(Target.c_str(), TRUE);
        if (Error == NO_ERROR || Error == ERROR_INVALID_PARAMETER)
            return S_OK;
    }
    return WriteGeneric(Target, u"Lumavault", StoredCredentialAccount(map), password,
                        persist ? CRED_PERSIST_ENTERPRISE : CRED_PERSIST_SESSION);
}

// Builds "<host>~PLV-HTTP-GATEWAY" plus a suffix for the method: host "gw1" with method 1 gives
// "gw1~PLV-HTTP-GATEWAY.NTLM". The result is cut to the buffer and its length returned without the
// terminator; with no room at all the buffer stays untouched.
int BuildGatewayTarget(const WCHAR* url, int bufferChars, WCHAR* buffer, DWORD method)
{
    std::u16string Url = url != NULL ? url : u"";
    std::u16string Name;
    // Scheme and path are dropped and a port is kept. The test is case-sensitive, and other text
    // is taken whole up to 255 characters.
    if (Url.compare(0, 4, u"http") == 0) {
        size_t Start = Url.find(u"://");
        Start = Start == std::u16string::npos ? 0 : Start + 3;
        size_t End = Url.find(u'/', Start);
        Name = Url.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start).substr(0, 127);
    } else {
        Name = Url.substr(0, 255);
    }
    Name += u"~PLV-HTTP-GATEWAY";
    switch (method) {
    case 1: Name += u".NTLM"; break;
    case 2: Name += u".KERBEROS"; break;
    case 4: Name += u".BASIC"; break;
    case 5: Name += u".DIGEST"; break;
    case 6: Name += u".SM"; break;
    default: break;
    }
    if (bufferChars <= 0)
        return 0;
    size_t N = Name.size() < (size_t)bufferChars ? Name.size() : (size_t)bufferChars - 1;
    memcpy(buffer, Name.data(), N * sizeof(WCHAR));
    buffer[N] = 0;
    return (int)N;
}

namespace {

// The method is part of the target, so an entry written under NTLM is not found by a delete under
// BASIC.
std::u16string GatewayTarget(const LVSERVERMAPINFO& map)
{
    WCHAR Name[256];
    int N = BuildGatewayTarget(map.Text(SlotBaseURL).GetText(), 256, Name, MapWebMethod(map));
    return std::u16string(Name, N);
}

}  // namespace

HRESULT DeleteGatewayCredential(const LVSERVERMAPINFO& map)
{
    std::u16string Target = GatewayTarget(map);
    if (Target.empty())
        return E_UNEXPECTED;
    return CredDeleteW(Target.c_str(), CRED_TYPE_GENERIC, 0) ? S_OK : DeleteResult();
}

HRESULT WriteGatewayCredential(const LVSERVERMAPINFO& map, const BSTR* password)
{
    // Both parts are required here, so the default domain of StoredCredentialAccount never comes
    // into play.
    if (IsEmpty(map, SlotDomain) || IsEmpty(map, SlotUserName))
        return E_INVALIDARG;
    std::u16string Target = GatewayTarget(map);
    if (Target.empty())
        return E_UNEXPECTED;
    std::u16string Comment = u"Lumavault";
    if (!IsEmpty(map, SlotTitle))
        Comment += std::u16string(u":") + map.Text(SlotTitle).GetText();
    return WriteGeneric(Target, Comment, StoredCredentialAccount(map), password, CRED_PERSIST_ENTERPRISE);
}

// Success is S_FALSE, not S_OK, so callers must test with SUCCEEDED. The crypt store comes first;
// the credential store is asked only in logon modes 4 and 5.
HRESULT ReadMapPassword(LVSERVERMAPINFO& map, BSTR* password, BOOL askCrypt)
{
    WipeBstr(password);
    HRESULT Crypt = CryptReadMapPassword(map, password);
    if (SUCCEEDED(Crypt) && SysStringLen(*password) != 0)
        return S_FALSE;
    WipeBstr(password);
    if (!IsLogonMode4Or5())
        return E_FAIL;
    // With askCrypt, a successful but empty crypt read is final: S_FALSE with no password, and the
    // credential store is not asked.
    HRESULT Hr;
    // The crypt store's credential of the map is what was just read.
    if (askCrypt && SUCCEEDED(Crypt))
        Hr = S_FALSE;
    else if (askCrypt && Crypt == E_OUTOFMEMORY)
        Hr = E_OUTOFMEMORY;
    else
        Hr = SUCCEEDED(ReadStoredPassword(map, password)) ? S_FALSE : E_FAIL;
    // Reached on failure too; the two earlier returns leave the token as it was.
    map.Text(SlotAuthToken).Clear();
    return Hr;
}

// Writes to both stores and drops both results, so a caller cannot tell whether the password was
// kept.
void SaveMapCredential(LVSERVERMAPINFO& map, const BSTR* password)
{
    if (!IsLogonMode4Or5())
        return;
    CryptSaveMapPassword(map, password != NULL ? *password : NULL);
    WriteStoredCredential(TRUE, map, password);
}

// The token goes in every logon mode, the stored entry only in modes 4 and 5.
void DeleteMapCredentials(LVSERVERMAPINFO& map)
{
    map.Text(SlotAuthToken).Clear();
    if (IsLogonMode4Or5())
        DeleteStoredCredential(map);
}

// Answers S_OK even when nothing was saved: no map, an empty password or a user handle of 0 skips
// the work silently.
HRESULT LvServerMapStore::StoreCredential(DWORD token, LVSERVERMAPINFO* map, BSTR* password)
{
    if (map != NULL && password != NULL && SysStringLen(*password) != 0 && map->Get<DWORD>(MapUserHandle) != 0)
        SaveMapCredential(*map, password);
    return S_OK;
}
