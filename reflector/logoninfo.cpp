/*
 * Keeps what a login prompt gathered until the driver reports the outcome of that login. AddInfo
 * hands an entry to the locked list; ConfirmCredentials later rebuilds the target name from the
 * driver's map, finds the entry by it, detaches it, and then writes it to the credential manager
 * or reports it as rejected. The name built from the map must therefore equal the TargetName the
 * entry was stored with, character for character. Entries have one owner at a time: the list, then
 * whoever detached them, and deleting one wipes its password.
 */
#include "reflector/logoninfo.h"

#include "reflector/k2uwindow.h"

#include "support/regkey.h"

void WipeSecret(void* data, size_t bytes)
{
    volatile BYTE* Cursor = (volatile BYTE*)data;
    for (size_t i = 0; i < bytes; i++)
        Cursor[i] = 0;
}

// A NULL or empty text clears the whole field. A text as long as the field leaves no terminator,
// so readers must bound their scan as MapFieldLength does.
void SetMapField(WCHAR* field, size_t fieldChars, const WCHAR* text, int count)
{
    size_t n = 0;
    if (text != NULL)
        while (n < fieldChars && (count < 0 || n < (size_t)count) && text[n] != 0)
            n++;
    // The field may be the source's own slot: move, then clear behind.
    if (n != 0 && field != text)
        memmove(field, text, n * sizeof(WCHAR));
    // Clearing the rest keeps a shorter text from leaving the tail of an older one behind: "ab"
    // over "secret" leaves no "cret".
    for (size_t i = n; i < fieldChars; i++)
        field[i] = 0;
}

namespace {

// The clamp leaves room for the terminator: n = 130 becomes 127 and the zero goes to target[127].
int PutTarget(const WCHAR* text, int n, WCHAR (&target)[LogonTargetChars])
{
    if (n > LogonTargetChars - 1)
        n = LogonTargetChars - 1;
    memcpy(target, text, n * sizeof(WCHAR));
    target[n] = 0;
    return n;
}

// The order of the tests decides when several bits are set: NTLM together with BASIC gives
// ".NTLM".
const WCHAR* GatewaySuffix(ULONG access, bool forSmClear)
{
    if (access & SERVERMAP_ACCESS_NTLM)
        return u".NTLM";
    if (access & SERVERMAP_ACCESS_BASIC)
        return u".BASIC";
    if (access & SERVERMAP_ACCESS_DIGEST)
        return u".DIGEST";
    if (access & SERVERMAP_ACCESS_KERBEROS)
        return u".KERBEROS";
    // Normally the SiteMinder bit counts only when it is the sole bit in access; with forSmClear
    // other bits beside it do not matter.
    if (forSmClear ? (access & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0 : access == SERVERMAP_ACCESS_SITEMINDER_FORM)
        return u".SM";
    return u"";
}

// A stored 0 is returned as it is; the fallback stands in only when the query does not succeed.
DWORD LogonModeOf(HKEY root, const WCHAR* path, DWORD fallback)
{
    DWORD Value = 0;
    return RegistryKey(root, path).QueryValue(u"LogonMode", &Value) == ERROR_SUCCESS ? Value : fallback;
}

const WCHAR CommonNetwork[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";
const WCHAR UserNetwork[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";

}  // namespace

int BuildGatewayCredTarget(const PlvServerMap& map, WCHAR (&target)[LogonTargetChars], bool forSmClear)
{
    // Large enough uncut: 127 host characters, 17 for the marker and 9 for ".KERBEROS" make 153 of
    // 160. The terminator is added by PutTarget.
    WCHAR Name[LogonTargetChars + 32];
    int Address = MapFieldLength(map.ServerAddress);
    int Start = -1;
    for (int i = 0; i + 2 < Address; i++)
        if (map.ServerAddress[i] == u':' && map.ServerAddress[i + 1] == u'/' && map.ServerAddress[i + 2] == u'/') {
            Start = i + 3;
            break;
        }
    if (Start < 0)
        return PutTarget(u"", 0, target);
    int n = 0;
    // The host ends at the next slash, so a port stays part of the name: "gw:8443/x" yields
    // "gw:8443".
    for (int i = Start; i < Address && map.ServerAddress[i] != u'/' && n < LogonTargetChars - 1; i++)
        Name[n++] = map.ServerAddress[i];
    for (const WCHAR* Part : {(const WCHAR*)u"~PLV-HTTP-GATEWAY", GatewaySuffix(map.AccessFlags, forSmClear)})
        for (; *Part != 0; Part++)
            Name[n++] = *Part;
    // The cut falls on the end of the name, so a host longer than 110 characters costs part of the
    // marker and the suffix.
    return PutTarget(Name, n, target);
}

int BuildServerCredTarget(const PlvServerMap& map, WCHAR (&target)[LogonTargetChars])
{
    // A ServerName that fills its 56 characters brings the text to exactly 60, without a
    // terminator; the length passed to PutTarget stands in for one.
    WCHAR Name[4 + 56];
    memcpy(Name, u"PLV@", 4 * sizeof(WCHAR));
    int n = MapFieldLength(map.ServerName);
    memcpy(Name + 4, map.ServerName, n * sizeof(WCHAR));
    return PutTarget(Name, 4 + n, target);
}

DWORD GetNetworkLogonMode()
{
    DWORD Common = LogonModeOf(HKEY_LOCAL_MACHINE, CommonNetwork, 0);
    return Common != 0 ? Common : LogonModeOf(HKEY_CURRENT_USER, UserNetwork, 0);
}

DWORD GetWebLogonMode() { return GetNetworkLogonMode() == 1 ? 1 : 5; }

PlvLogonInfo::PlvLogonInfo()
{
    memset(TargetName, 0, sizeof TargetName);
    memset(Label, 0, sizeof Label);
    memset(UserName, 0, sizeof UserName);
    memset(Password, 0, sizeof Password);
    Save = FALSE;
    memset(&PromptInfo, 0, sizeof PromptInfo);
    PromptInfo.cbSize = sizeof PromptInfo;
}

PlvLogonInfo::~PlvLogonInfo() { WipePassword(); }

DWORD PlvLogonInfo::WriteWebCredential()
{
    // The longest comment is 10 characters for "Lumavault:" and 39 of the label, which with the
    // terminator stays below the 56 available.
    WCHAR Comment[16 + LogonLabelChars];
    if (Label[0] != 0)
        _snwprintf(Comment, 16 + LogonLabelChars, u"%s:%s", u"Lumavault", Label);
    else
        wcscpy(Comment, u"Lumavault");
    CREDENTIALW Credential = {};
    Credential.Type = CRED_TYPE_GENERIC;
    Credential.TargetName = TargetName;
    Credential.Comment = Comment;
    Credential.UserName = UserName;
    Credential.CredentialBlob = (LPBYTE)Password;
    // The blob size is in bytes and leaves out the terminator: a password of 4 characters gives 8.
    Credential.CredentialBlobSize = (DWORD)(wcsnlen(Password, LogonPasswordChars) * sizeof(WCHAR));
    // Only the user's own setting is read here, not the machine's, and a missing value counts as
    // 5.
    Credential.Persist =
        LogonModeOf(HKEY_CURRENT_USER, UserNetwork, 5) == 5 ? CRED_PERSIST_ENTERPRISE : CRED_PERSIST_SESSION;
    if (CredWriteW(&Credential, 0))
        return 0;
    // A failed write must not come back as 0, which callers read as success, so an unset last
    // error is replaced.
    DWORD Error = GetLastError();
    return Error != 0 ? Error : ERROR_NOT_ENOUGH_MEMORY;
}

HRESULT PlvLogonInfoList::AddInfo(PlvLogonInfo* info)
{
    m_lock.Enter();
    HRESULT Hr = Add(info);
    m_lock.Leave();
    // After a failure the caller's pointer is dead, because the entry has been deleted here.
    if (FAILED(Hr))
        delete info;
    return Hr;
}

// ConfirmCredentials calls this with the lock already held, so the lock must admit its owning
// thread again. The result stays dependable only while the caller holds that lock, since another
// thread could detach and delete the entry.
PlvLogonInfo* PlvLogonInfoList::FindTarget(const WCHAR* target)
{
    PlvLogonInfo* Found = NULL;
    m_lock.Enter();
    for (int i = 0; i < m_capacity && Found == NULL; i++)
        if (m_slots[i] != NULL && wcscmp(m_slots[i]->TargetName, target) == 0)
            Found = m_slots[i];
    m_lock.Leave();
    return Found;
}

PlvLogonInfo* PlvLogonInfoList::FindGatewayTarget(const PlvServerMap& map)
{
    WCHAR Target[LogonTargetChars];
    BuildGatewayCredTarget(map, Target);
    return FindTarget(Target);
}

PlvLogonInfo* PlvLogonInfoList::FindServerTarget(const PlvServerMap& map)
{
    WCHAR Target[LogonTargetChars];
    BuildServerCredTarget(map, Target);
    return FindTarget(Target);
}

// Leaves a NULL slot instead of moving the others up, which is why FindTarget skips empty slots.
// An entry that is not in the list changes nothing.
void PlvLogonInfoList::Detach(PlvLogonInfo* info)
{
    m_lock.Enter();
    for (int i = 0; i < m_capacity; i++)
        if (m_slots[i] == info) {
            m_slots[i] = NULL;
            m_used--;
            break;
        }
    m_lock.Leave();
}

void k2uReflector::ConfirmCredentials(const PlvServerMap* Map, const PlvK2UEvent* Event)
{
    PlvLogonInfoList* List = m_host->GetLogonInfoList();
    List->Lock();
    PlvLogonInfo* Info = NULL;
    // The gateway flag is tested first; with both flags set only the gateway entry is looked up.
    if (Map->StateFlags & SERVERMAP_STATE_WWW_CREDENTIALS)
        Info = List->FindGatewayTarget(*Map);
    else if (Map->StateFlags & SERVERMAP_STATE_CREDENTIALS)
        Info = List->FindServerTarget(*Map);
    // Finding and detaching under one lock keeps two workers from getting the same entry. Once
    // detached it belongs to this call, so the credential calls below run without the lock.
    if (Info != NULL)
        List->Detach(Info);
    List->Unlock();
    if (Info == NULL)
        return;
    DWORD Result = 0;
    if (Event->Kind == K2UCHANGE_LOGINWORKED)
        Result = Info->WriteWebCredential();
    else if (Event->Kind == K2UCHANGE_LOGINFAILED)
        Result = CredUIConfirmCredentialsW(Info->TargetName, FALSE);
    m_host->LogFormat(K2ULOG_RESULT, u"PlvLogonInfo::ConfirmCred for '%s' returned %d", Info->TargetName, (int)Result);
    // Comes after the log line, which still reads TargetName. An event of another kind also ends
    // here, with Result 0 and the entry dropped.
    delete Info;
}

PlvLogonInfoList* k2uWindow::GetLogonInfoList() { return &m_logonInfos; }
