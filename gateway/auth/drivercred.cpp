// The eight credential calls on the driver. Request and answer buffers are
// zero-filled global blocks, wiped before they are freed: most carry a
// password.
#include "gateway/auth/drivercred.h"

#include "gateway/auth/authsession.h"
#include "gateway/base/certificates.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/base/gatewaytext.h"

#include "support/driverclient.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "win32/win32account.h"

#include <cstring>

namespace {

constexpr ULONG CredRequestSize = 1088;
constexpr ULONG CredEntryLengthField = 312;
constexpr ULONG WebCredReplySize = 580;
constexpr ULONG RespChalReplySize = 8492;
// The driver's answer to a registration of a user it has marked already.
constexpr DWORD ErrorUserExists = 1316;
// The method word of the web credential request.
constexpr ULONG WebCredMethod = 16;

// A zero-filled global block wiped and freed with its holder.
class SecretBlock {
public:
    // GPTR gives fixed, zeroed memory, so the handle is itself the pointer. The zeroes matter:
    // fields a caller leaves unset and terminators it does not write reach the driver as 0. A
    // failed allocation leaves m_data NULL, so callers test Data() before they use At or Call.
    explicit SecretBlock(SIZE_T size) : m_size(size), m_data((BYTE*)GlobalAlloc(GPTR, size)) {}
    ~SecretBlock()
    {
        if (m_data != NULL) {
            WipeText(m_data, m_size);
            GlobalFree(m_data);
        }
    }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    BYTE* Data() const { return m_data; }
    DWORD Size() const { return (DWORD)m_size; }
    template <class T> T* At(size_t offset) const { return (T*)(m_data + offset); }

private:
    SIZE_T m_size;
    BYTE* m_data;
};

// Keeps the low 16 bits of the error and adds the Win32 facility: error 87 (0x57) becomes
// 0x80070057, which is E_INVALIDARG, and error 5 becomes E_ACCESSDENIED. DriverCred_GetUserCred
// relies on the first when it decides whether to try another identity.
HRESULT Win32Result(DWORD error) { return (HRESULT)((error & 0xFFFF) | 0x80070000); }

// One open of the device for the calls of one operation.
class DriverDevice {
public:
    DriverDevice()
        : m_handle(DriverClient_Open(0, FILE_FLAG_OVERLAPPED))
    {
    }
    ~DriverDevice()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;
    BOOL IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HRESULT Call(DWORD code, const SecretBlock& in, DWORD inSize, SecretBlock* out, DWORD* returned)
    {
        DWORD Error = DriverClient_Call(m_handle, code, in.Data(), inSize, out != NULL ? out->Data() : NULL,
                                        out != NULL ? (DWORD)out->Size() : 0, returned);
        return Error == ERROR_SUCCESS ? S_OK : Win32Result(Error);
    }

private:
    HANDLE m_handle;
};

// Copies at most chars - 1 characters and always terminates, so a 40 character slot keeps the
// first 39. A NULL text gives an empty slot. Characters after the terminator keep what they held,
// unlike in PutNarrow.
void PutWide(WCHAR* slot, size_t chars, const WCHAR* text)
{
    size_t N = 0;
    while (text != NULL && N + 1 < chars && text[N] != 0) {
        slot[N] = text[N];
        N++;
    }
    slot[N] = 0;
}

// Cuts the text to size - 1 bytes and zeroes the whole remainder, so nothing of an earlier, longer
// value stays behind the new one. size must be at least 1, since size - 1 would wrap, and text
// must not point into slot.
void PutNarrow(char* slot, size_t size, const char* text)
{
    size_t N = text != NULL ? strnlen(text, size - 1) : 0;
    memcpy(slot, text, N);
    memset(slot + N, 0, size - N);
}

std::string SlotText(const char* slot, size_t size) { return std::string(slot, strnlen(slot, size)); }

void CurrentWindowsUser(WCHAR user[257])
{
    DWORD Size = 257;
    if (!GetUserNameW(user, &Size))
        user[0] = 0;
}

void UserKeyInto(char key[32])
{
    SysuserId Key;
    DriverClient_CallerKey(&Key);
    memcpy(key, Key.Name, sizeof Key.Name);
}

// The scheme names of the driver's answer and their bits.
const struct {
    const char* Name;
    ULONG Bit;
} SchemeNames[] = {{"Basic", PLV_CRED_BASIC},        {"Digest", PLV_CRED_DIGEST},         {"NTLM", PLV_CRED_NTLM},
                   {"Negotiate", PLV_CRED_NEGOTIATE}, {"Kerberos", PLV_CRED_KERBEROS},     {"SiteMinder", PLV_CRED_SITEMINDER},
                   {"Lumavault", PLV_CRED_LUMAVAULT}};

// The GETUSERCRED request of an operation with the identity and the entry.
void FillCredRequest(const SecretBlock& block, ULONG operation, const WCHAR* domain, const WCHAR* user,
                     const PlvCredEntry& entry)
{
    PlvCredReply* Request = block.At<PlvCredReply>(0);
    Request->Flags = operation;
    PutWide(Request->Domain, 40, domain);
    PutWide(Request->UserName, 40, user);
    Request->DataLength = CredEntryLengthField;
    memcpy(Request->Data, &entry, sizeof entry);
}

// The realm parameter of a challenge: quoted, or up to the next comma.
std::string ChallengeRealm(const std::string& parameters)
{
    char Realm[PLV_CRED_TEXT_BYTES] = "";
    // For realm="Sales, EU", nonce="x" the value runs from quote to quote and gives Sales, EU; for
    // realm=Sales, nonce=x it ends at the comma and gives Sales. Without a closing quote or comma
    // it runs to the end of the text. No realm or no equals sign gives an empty string.
    size_t At = parameters.find("realm");
    if (At == std::string::npos || (At = parameters.find('=', At)) == std::string::npos)
        return "";
    At++;
    size_t End;
    if (At < parameters.size() && parameters[At] == '"') {
        At++;
        End = parameters.find('"', At);
    } else {
        End = parameters.find(',', At);
    }
    if (End == std::string::npos)
        End = parameters.size();
    PutNarrow(Realm, sizeof Realm, parameters.substr(At, End - At).c_str());
    return Realm;
}

BOOL IsBasicOrNtlm(int kind) { return kind == AuthKind_Basic || kind == AuthKind_NTLM; }

}  // namespace

std::u16string DriverCred_TargetInfoName(const PlvAuthRecord& record, USHORT id)
{
    // Pairs of {u16 id, u16 length in bytes, UTF-16 value}, ending at id 0
    // or a length that is 0, negative or past the end.
    size_t Length = record.TargetInfoLength < PLV_AUTH_TARGET_INFO_BYTES ? record.TargetInfoLength
                                                                          : PLV_AUTH_TARGET_INFO_BYTES;
    const BYTE* Info = record.TargetInfo;
    size_t At = 0;
    while (At + 4 <= Length) {
        // Both numbers are little-endian byte pairs. With 02 00 08 00 at position 0 the id is 2
        // and the value has 8 bytes, four characters, so the next pair starts at 12.
        USHORT Id = (USHORT)(Info[At] | Info[At + 1] << 8);
        // As a SHORT, a length of 0x8000 or more turns negative and ends the walk at the next
        // test, before it is cast to size_t.
        SHORT Bytes = (SHORT)(Info[At + 2] | Info[At + 3] << 8);
        if (Id == 0 || Bytes <= 0 || At + 4 + (size_t)Bytes > Length)
            break;
        if (Id == id) {
            std::u16string Value;
            for (SHORT I = 0; I + 1 < Bytes; I += 2)
                Value += (WCHAR)(Info[At + 4 + I] | Info[At + 5 + I] << 8);
            return Value;
        }
        At += 4 + Bytes;
    }
    return u"";
}

BOOL DriverCred_LogonIdentity(int mode, WCHAR domain[40], WCHAR user[40])
{
    RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
    // Both outputs are emptied first and the user is looked up before the mode is considered, so
    // after FALSE the user can be set while the domain is empty.
    domain[0] = 0;
    user[0] = 0;
    Info.QueryString(u"UserName", 40, user);
    if (user[0] == 0) {
        WCHAR Name[257];
        CurrentWindowsUser(Name);
        PutWide(user, 40, Name);
    }
    switch (mode) {
    case 1:
        Info.QueryString(u"Domain", 40, domain);
        return domain[0] != 0;
    case 2:
    case 3: {
        WCHAR Value[257] = {};
        DWORD Length = GetEnvironmentVariableW(mode == 2 ? u"USERDOMAIN" : u"USERDNSDOMAIN", Value, 257);
        // GetEnvironmentVariableW returns 0 for an absent or empty variable, and the size it needs
        // when 257 is too small; both count as no domain. A value that fits the buffer is still
        // cut to 39 characters for the slot.
        if (Length == 0 || Length >= 257)
            return FALSE;
        PutWide(domain, 40, Value);
        return TRUE;
    }
    case 4: {
        LPBYTE Buffer = NULL;
        // Level 100 allocates the record, which is freed once the group name is copied out. If the
        // call fails, the mode still counts as found with an empty domain, so a walk over modes 1
        // to 4 has at least one identity to try.
        if (NetWkstaGetInfo(NULL, 100, &Buffer) == 0) {
            PutWide(domain, 40, ((WKSTA_INFO_100*)Buffer)->wki100_langroup);
            NetApiBufferFree(Buffer);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

HRESULT DriverCred_Query(ULONG operation, PlvCredEntry* entry)
{
    if (entry->Url[0] == 0)
        return E_INVALIDARG;
    if (operation == DriverCredOp_Realm && entry->Type != PLV_CRED_BASIC && entry->Type != PLV_CRED_NTLM)
        return E_INVALIDARG;
    WCHAR Domain[40], User[40];
    int Mode = 1;
    // Only the first mode that yields an identity is used: when the driver refuses it the next one
    // is not tried, unlike in DriverCred_GetUserCred.
    while (Mode <= 4 && !DriverCred_LogonIdentity(Mode, Domain, User))
        Mode++;
    if (Mode > 4)
        return E_ACCESSDENIED;
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(CredRequestSize), Answer(CredRequestSize);
    if (Request.Data() == NULL || Answer.Data() == NULL)
        return E_OUTOFMEMORY;
    FillCredRequest(Request, operation, Domain, User, *entry);
    HRESULT Result = Device.Call(IOCTL_PLVMRX_GETUSERCRED, Request, Request.Size(), &Answer, NULL);
    if (FAILED(Result))
        return Result;
    const PlvCredReply* Reply = Answer.At<PlvCredReply>(0);
    ULONG Length = Reply->DataLength < Answer.Size() - PLV_CRED_REPLY_HEADER ? Reply->DataLength
                                                                            : Answer.Size() - PLV_CRED_REPLY_HEADER;
    std::string Text = SlotText((const char*)Reply->Data, Length);
    if (operation == DriverCredOp_Scheme) {
        for (const auto& Scheme : SchemeNames)
            if (Text == Scheme.Name) {
                entry->Type = Scheme.Bit;
                return S_OK;
            }
        return E_FAIL;
    }
    // A realm too long for the field fails instead of being cut, since PutNarrow would make a
    // different realm of it.
    if (Text.size() >= PLV_CRED_TEXT_BYTES)
        return E_FAIL;
    PutNarrow(entry->Realm, sizeof entry->Realm, Text.c_str());
    return S_OK;
}

HRESULT DriverCred_GetUserCred(PlvAuthSession* session)
{
    if (session->authOptions & AuthOption_NoDriverQuery)
        return E_ACCESSDENIED;
    if (!IsBasicOrNtlm(session->kind))
        return E_INVALIDARG;
    PlvCredEntry Query = {};
    Query.Type = session->kind == AuthKind_Basic ? PLV_CRED_BASIC : PLV_CRED_NTLM;
    session->PutServerKey(Query);
    memcpy(Query.Realm, session->Credential().Realm, sizeof Query.Realm);
    memcpy(Query.Domain, session->Credential().Domain, sizeof Query.Domain);
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(CredRequestSize), Answer(CredRequestSize);
    if (Request.Data() == NULL || Answer.Data() == NULL)
        return E_OUTOFMEMORY;
    HRESULT Result = E_ACCESSDENIED;
    // Each identity is tried until the driver has an entry for it. Only E_INVALIDARG, from the
    // driver's error 87 or for an entry that is neither Basic nor NTLM, moves on to the next mode;
    // another failure ends the loop. The last result is returned.
    for (int Mode = 1; Mode <= 4; Mode++) {
        WCHAR Domain[40], User[40];
        if (!DriverCred_LogonIdentity(Mode, Domain, User))
            continue;
        session->cacheFlags &= ~AuthCache_LoadedFromDriver;
        FillCredRequest(Request, DriverCredOp_Entry, Domain, User, Query);
        DWORD Returned = 0;
        Result = Device.Call(IOCTL_PLVMRX_GETUSERCRED, Request, Request.Size(), &Answer, &Returned);
        if (FAILED(Result)) {
            if (Result == E_INVALIDARG)
                continue;
            break;
        }
        // The driver answers the header and the entry it found.
        const PlvCredReply* Reply = Answer.At<PlvCredReply>(0);
        // The returned byte count is tested before DataLength is read, because the answer block is
        // larger than what the driver may have written and is reused between modes.
        if (Returned < PLV_CRED_REPLY_HEADER + sizeof(PlvCredEntry) || Reply->DataLength != sizeof(PlvCredEntry)) {
            Result = E_FAIL;
            break;
        }
        const PlvCredEntry* Found = (const PlvCredEntry*)Reply->Data;
        if ((Found->Type & (PLV_CRED_BASIC | PLV_CRED_NTLM)) == 0) {
            Result = E_INVALIDARG;
            continue;
        }
        // 1 stands until the entry proves complete. An entry without a domain leaves the session's
        // credential untouched; one with a domain replaces it whole, and S_OK then still needs a
        // user, a password and a successful push. Callers must tell 1 from 0 themselves, since
        // SUCCEEDED accepts both.
        Result = 1;
        if (Found->Domain[0] != 0) {
            session->Credential() = *Found;
            session->cacheFlags |= AuthCache_LoadedFromDriver;
            if (Found->User[0] != 0 && Found->Password[0] != 0 && SUCCEEDED(session->PushToAccessData()))
                Result = S_OK;
        }
        break;
    }
    return Result;
}

HRESULT DriverCred_Store(PlvAuthSession* session)
{
    session->PushToAccessData();
    PlvCredEntry& Working = session->Credential();
    // The domain may be empty, the realm, user and password may not. These refusals come before
    // AuthCache_StoredInDriver is cleared, so they leave the flag as it was.
    if (Working.Realm[0] == 0 || Working.User[0] == 0 || Working.Password[0] == 0)
        return E_UNEXPECTED;
    if (!IsBasicOrNtlm(session->kind))
        return E_INVALIDARG;
    session->cacheFlags &= ~AuthCache_StoredInDriver;
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(CredRequestSize);
    if (Request.Data() == NULL)
        return E_OUTOFMEMORY;
    // The scheme and server key go into a copy, so the working credential stays as it is. The copy
    // is made after the last early return, so the wipe below is always reached; a return added
    // between the two would leave the password on the stack.
    PlvCredEntry Entry = Working;
    Entry.Type = session->kind == AuthKind_Basic ? PLV_CRED_BASIC : PLV_CRED_NTLM;
    session->PutServerKey(Entry);
    HRESULT Result = E_ACCESSDENIED;
    for (int Mode = 1; Mode <= 4; Mode++) {
        WCHAR Domain[40], User[40];
        if (!DriverCred_LogonIdentity(Mode, Domain, User))
            continue;
        FillCredRequest(Request, DriverCredOp_Entry, Domain, User, Entry);
        Result = Device.Call(IOCTL_PLVMRX_SETUSERCRED, Request, Request.Size(), NULL, NULL);
        if (SUCCEEDED(Result)) {
            session->cacheFlags |= AuthCache_StoredInDriver;
            break;
        }
    }
    WipeText(&Entry, sizeof Entry);
    return Result;
}

HRESULT DriverCred_GetWebUserCred(PlvAuthSession* session)
{
    session->cacheFlags &= ~AuthCache_LoadedFromDriver;
    PlvCredEntry& Working = session->Credential();
    // The challenge's realm replaces the working one before the device is opened, so it stays
    // changed when a later step fails. It has to be in place before Texts is built, which reads
    // it.
    PutNarrow(Working.Realm, sizeof Working.Realm, ChallengeRealm(session->challenge).c_str());
    std::string Texts[3] = {Wide_ToUtf8(session->ServerKey()), SlotText(Working.Realm, sizeof Working.Realm),
                            SlotText(Working.User, sizeof Working.User)};
    // These are places in Strings for server, realm and user. The answer uses the same places for
    // realm and user and adds the domain at 3 and the password at 5.
    const int Slots[3] = {1, 2, 4};
    // Each text takes its length plus one byte for a terminator, which the zero-filled block
    // already supplies. Texts of 5, 4 and 3 bytes get the offsets 0, 6 and 11 from Data and add 15
    // bytes to Size.
    size_t Size = sizeof(HttpAuthRecord) - 4;
    for (const std::string& Text : Texts)
        Size += Text.size() + 1;
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(Size), Answer(WebCredReplySize);
    if (Request.Data() == NULL || Answer.Data() == NULL)
        return E_OUTOFMEMORY;
    HttpAuthRecord* Record = Request.At<HttpAuthRecord>(0);
    Record->Size = (ULONG)Size;
    Record->AuthMethod = WebCredMethod;
    UserKeyInto(Record->UserKey.Name);
    size_t Offset = 0;
    for (int I = 0; I < 3; I++) {
        Record->Strings[Slots[I]].Length = (USHORT)Texts[I].size();
        Record->Strings[Slots[I]].Offset = (USHORT)Offset;
        memcpy(Request.Data() + offsetof(HttpAuthRecord, Data) + Offset, Texts[I].data(), Texts[I].size());
        Offset += Texts[I].size() + 1;
    }
    DWORD Returned = 0;
    HRESULT Result = Device.Call(IOCTL_PLVMRX_GETWEBUSERCRED, Request, Request.Size(), &Answer, &Returned);
    if (FAILED(Result))
        return Result;
    if (Returned < sizeof(HttpAuthRecord))
        return E_UNEXPECTED;
    const HttpAuthRecord* Reply = Answer.At<HttpAuthRecord>(0);
    struct {
        int Slot;
        char* Field;
    } Fields[] = {{2, Working.Realm}, {3, Working.Domain}, {4, Working.User}, {5, Working.Password}};
    for (const auto& F : Fields) {
        const HttpAuthStringDesc& Desc = Reply->Strings[F.Slot];
        size_t Start = offsetof(HttpAuthRecord, Data) + Desc.Offset;
        // Offset and length come from the answer, so the text has to end within the bytes
        // returned; the sum is formed in size_t, where two 16-bit values cannot wrap it. An absent
        // or overlong text clears its field, so an old password does not stay beside a new user.
        if (Desc.Length == 0 || Start + Desc.Length > Returned) {
            memset(F.Field, 0, PLV_CRED_TEXT_BYTES);
            continue;
        }
        PutNarrow(F.Field, PLV_CRED_TEXT_BYTES, std::string((const char*)Answer.Data() + Start, Desc.Length).c_str());
    }
    session->cacheFlags |= AuthCache_LoadedFromDriver;
    return S_OK;
}

HRESULT DriverCred_RespondChallenge(PlvCredEntry* entry, const std::string& challenge, std::string& answer)
{
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(PLV_CHALLENGE_MIN + challenge.size()), Answer(RespChalReplySize);
    if (Request.Data() == NULL || Answer.Data() == NULL)
        return E_OUTOFMEMORY;
    PlvChallengeRequest* Built = Request.At<PlvChallengeRequest>(0);
    Built->Entry = *entry;
    Built->ChallengeLength = (ULONG)challenge.size();
    memcpy(Built->Challenge, challenge.data(), challenge.size());
    HRESULT Result = E_ACCESSDENIED;
    for (int Mode = 1; Mode <= 4; Mode++) {
        if (!DriverCred_LogonIdentity(Mode, Built->WindowsDomain, Built->WindowsUserName))
            continue;
        DWORD Returned = 0;
        Result = Device.Call(IOCTL_PLVMRX_RESPCHAL, Request, Request.Size(), &Answer, &Returned);
        // A driver failure tries the next identity, but an answer of the wrong size ends the call.
        // entry and answer are written only on success, so the caller's values survive a failure.
        if (FAILED(Result))
            continue;
        if (Returned < PLV_RESPCHAL_MIN_OUT)
            return E_UNEXPECTED;
        ULONG Length = *Answer.At<ULONG>(sizeof(PlvCredEntry));
        // The answer is the entry, a length and then the text. The subtraction is unsigned and
        // relies on PLV_RESPCHAL_MIN_OUT being no less than PLV_RESPCHAL_VALUE_OFFSET. The text is
        // taken by its length, so it needs no terminator.
        if (Length > Returned - PLV_RESPCHAL_VALUE_OFFSET)
            return E_UNEXPECTED;
        *entry = *Answer.At<PlvCredEntry>(0);
        answer.assign((const char*)Answer.Data() + PLV_RESPCHAL_VALUE_OFFSET, Length);
        return S_OK;
    }
    return Result;
}

HRESULT DriverCred_NtlmParseChallenge(PlvAuthSession* session, const BYTE* message, DWORD length)
{
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(PLV_CHALLENGE_MIN + length), Answer(sizeof(PlvAuthRecord));
    if (Request.Data() == NULL || Answer.Data() == NULL)
        return E_OUTOFMEMORY;
    PlvChallengeRequest* Built = Request.At<PlvChallengeRequest>(0);
    Built->Entry.Type = PLV_CRED_NTLM;
    session->PutServerKey(Built->Entry);
    Built->ChallengeLength = length;
    memcpy(Built->Challenge, message, length);
    // The driver parses for the caller's own user only: the request names
    // him by his logon identity, as RESPCHAL's does.
    DWORD Returned = 0;
    HRESULT Result = E_ACCESSDENIED;
    for (int Mode = 1; Mode <= 4; Mode++) {
        if (!DriverCred_LogonIdentity(Mode, Built->WindowsDomain, Built->WindowsUserName))
            continue;
        Result = Device.Call(IOCTL_PLVMRX_PARSECHAL, Request, Request.Size(), &Answer, &Returned);
        if (SUCCEEDED(Result))
            break;
    }
    if (FAILED(Result))
        return Result;
    if (Returned != sizeof(PlvAuthRecord))
        return E_UNEXPECTED;
    PlvAuthRecord& Record = session->ntlmChallenge;
    Record = *Answer.At<PlvAuthRecord>(0);
    std::string Names[5];
    for (USHORT Id = 1; Id <= 4; Id++)
        Names[Id] = Wide_ToNarrow(DriverCred_TargetInfoName(Record, Id).c_str(), CP_ACP);
    const std::string& DnsDomain = Names[4];
    // With bit 0x10 of the client options, a DNS domain that contains a dot replaces a differing
    // realm: realm CORP and DNS domain corp.local give corp.local and target type 2, logged as
    // DOMAIN. A name without a dot, or one that differs only in case, changes nothing.
    if ((session->GetClientAuthOptions() & 0x10) != 0 && DnsDomain.find('.') != std::string::npos &&
        _stricmp(DnsDomain.c_str(), SlotText(Record.Entry.Realm, sizeof Record.Entry.Realm).c_str()) != 0) {
        PutNarrow(Record.Entry.Realm, sizeof Record.Entry.Realm, DnsDomain.c_str());
        Record.TargetType = 2;
    }
    GatewayLog& Log = GatewayApp.Log();
    if (Log.IsEnabled())
        Log.PrintfRaw("SERVER-NTLM: %s (%s) [%d/0x%08X/Server=%s/Domain=%s/DnsDomain=%s/Host=%s]\r\n",
                      SlotText(Record.Entry.Realm, sizeof Record.Entry.Realm).c_str(),
                      Record.TargetType == 2 ? "DOMAIN" : "SERVER", 2, Record.NegotiateFlags, Names[1].c_str(),
                      Names[2].c_str(), DnsDomain.c_str(), Names[3].c_str());
    session->cacheFlags |= AuthCache_NtlmChallengeParsed;
    // AuthFlag_Challenged replaces AuthFlag_FirstSent only here, after a complete parse, so a
    // failed one leaves the session's flags as they were.
    session->flags = (session->flags & ~AuthFlag_FirstSent) | AuthFlag_Challenged;
    return S_OK;
}

HRESULT DriverCred_ParseNtlmMessage(const BYTE* message, DWORD length, PlvNtlmSummary* summary)
{
    HRESULT Result = S_FALSE;
    GatewayLog& Log = GatewayApp.Log();
    // Fewer than 7 bytes are not sent to the driver: the result stays S_FALSE, which SUCCEEDED
    // accepts, and summary is not written. The identity line at the end is logged either way.
    if (length >= 7) {
        DriverDevice Device;
        SecretBlock Request(length + 6), Answer(sizeof(PlvNtlmSummary));
        if (!Device.IsOpen()) {
            Result = E_ACCESSDENIED;
        } else if (Request.Data() == NULL || Answer.Data() == NULL) {
            Result = E_OUTOFMEMORY;
        } else {
            PlvNtlmParseRequest* Built = Request.At<PlvNtlmParseRequest>(0);
            Built->Length = (USHORT)length;
            memcpy(Built->Message, message, length);
            DWORD Returned = 0;
            Result = Device.Call(IOCTL_PLVMRX_PARSERESP, Request, Request.Size(), &Answer, &Returned);
            if (SUCCEEDED(Result) && Returned != sizeof(PlvNtlmSummary))
                Result = E_UNEXPECTED;
            if (SUCCEEDED(Result)) {
                *summary = *Answer.At<PlvNtlmSummary>(0);
                if (Log.IsEnabled()) {
                    std::string User = SlotText(summary->UserName, sizeof summary->UserName);
                    Log.PrintfRaw("CLIENT-NTLM: %s\\%s [%d/0x%08X/Host=%s]\r\n",
                                  SlotText(summary->Domain, sizeof summary->Domain).c_str(),
                                  User.empty() ? "(N/A)" : User.c_str(), summary->MessageType,
                                  summary->NegotiateFlags,
                                  SlotText(summary->Workstation, sizeof summary->Workstation).c_str());
                }
            }
        }
    }
    if (Log.IsEnabled()) {
        WCHAR Domain[40], User[40];
        if (!DriverCred_LogonIdentity(3, Domain, User))
            DriverCred_LogonIdentity(4, Domain, User);
        Log.PrintfRaw("CLIENT-LAN: %s\\%s\r\n", Wide_ToNarrow(Domain, CP_ACP).c_str(),
                      Wide_ToNarrow(User, CP_ACP).c_str());
    }
    return Result;
}

HRESULT DriverCred_RegisterUser()
{
    DriverDevice Device;
    if (!Device.IsOpen())
        return E_ACCESSDENIED;
    SecretBlock Request(sizeof(PlvRegUserRequest));
    if (Request.Data() == NULL)
        return E_OUTOFMEMORY;
    PlvRegUserRequest* Built = Request.At<PlvRegUserRequest>(0);
    Built->Flags = PLV_REGUSER_REGISTER;
    UserKeyInto(Built->Key.Name);
    HRESULT Result = Device.Call(IOCTL_PLVMRX_REGUSER, Request, Request.Size(), NULL, NULL);
    // The registration is a probe: when it succeeds, the mark it set is taken off again with the
    // same block, only Flags changed. The second result is ignored because the answer is already
    // known.
    if (SUCCEEDED(Result)) {
        Built->Flags = PLV_REGUSER_UNREGISTER;
        Device.Call(IOCTL_PLVMRX_REGUSER, Request, Request.Size(), NULL, NULL);
        return S_OK;
    }
    // Error 1316 arrives as 0x80070524. It is passed on as 1, which SUCCEEDED accepts, so a caller
    // that cares must compare the value.
    return Result == HRESULT_FROM_WIN32(ErrorUserExists) ? 1 : E_FAIL;
}

HRESULT DriverCred_SendWindowsLogon(const PlvCredEntry& working)
{
    WCHAR Domain[40], User[40];
    if (!DriverCred_LogonIdentity(1, Domain, User))
        return E_UNEXPECTED;
    WCHAR Process[257];
    CurrentWindowsUser(Process);
    if (Domain[0] == 0 || User[0] == 0 || _wcsicmp(User, Process) != 0)
        return E_INVALIDARG;
    DriverDevice Device;
    if (!Device.IsOpen())
        return HRESULT_FROM_WIN32(GetLastError());
    SecretBlock Request(sizeof(PlvLogonUser));
    if (Request.Data() == NULL)
        return E_OUTOFMEMORY;
    PlvLogonUser* Logon = Request.At<PlvLogonUser>(0);
    PutWide(Logon->StationName, 40, u"LVGATEWAY");
    PutWide(Logon->Domain, 40, Domain);
    PutWide(Logon->UserName, 40, User);
    // The password goes along only when the working user is spelled exactly like the UserInfo
    // user, case included. Otherwise its slot stays empty and the logon is still sent.
    if (SlotText(working.User, sizeof working.User) == Wide_ToUtf8(User)) {
        std::u16string Password = Utf8_ToWide(SlotText(working.Password, sizeof working.Password).c_str());
        PutWide(Logon->Password, 40, Password.c_str());
        WipeString(Password);
    }
    return Device.Call(IOCTL_PLVMRX_MSLOGIN, Request, Request.Size(), NULL, NULL);
}
