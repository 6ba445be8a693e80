// SSPI sessions of web users and the UserAuth handler.
#include "reflector/sspauth.h"

#include "reflector/k2ureflector.h"
#include "reflector/k2uwindow.h"

#include "support/bytebuffer.h"
#include "win32/win32account.h"

#include <cstring>

namespace {

// Turns a UserAuth payload into the next NTLM message through SSPI, keeping a session object per
// session id between the negotiate and authenticate steps. AuthenticateWebUser bounds the payload
// by m_request and goes through the host, which takes its lock, to PlvSsp_AuthenticateWebUser; the
// message kind and whether the id is known choose the path there. A session needs SelectPackage
// before Authenticate, because that loads the function table and sizes the token buffer, and the
// second step needs SetServerChallenge first. The finished token is copied out and written behind
// an answer head.
constexpr NTSTATUS K2USTATUS_LOGON_FAILURE = (NTSTATUS)0xC000006D;
constexpr NTSTATUS K2USTATUS_BUFFER_TOO_SMALL = (NTSTATUS)0xC0000023;
// An answer whose data passes this is not sent.
constexpr ULONG LargestAnswer = PLV_K2U_REFLECTOR_BUFFER - 1;

constexpr DWORD AuthOptionLogonAccountOnly = 0x1;  // AuthOptions bit 0: the request's credentials are ignored

// A Windows user name has at most 256 characters; one more is for the NUL.
constexpr DWORD UserNameChars = 257;
constexpr DWORD DomainChars = 80;
// Room for the largest SID: an 8-byte head and 15 sub-authorities of 4 bytes, 8 + 60 = 68.
constexpr DWORD SidBytes = 68;

void WipeText(WString& Text)
{
    // The characters are overwritten before Clear, since clearing a string does not by itself
    // promise to erase its old buffer.
    if (!Text.IsEmpty())
        explicit_bzero((void*)Text.GetText(), (size_t)Text.GetLength() * sizeof(WCHAR));
    Text.Clear();
}

// A text of the data area: present when its length (with the NUL) is 2 or
// more, lies inside the area and ends with its NUL.
bool ReadText(const BYTE* Area, ULONG AreaLength, const PlvTextRef& Ref, const char** Out)
{
    *Out = NULL;
    // An absent text is a success with Out NULL, and its offset is not looked at.
    if (Ref.Length < 2)
        return true;
    // In an area of 10 bytes, offset 4 with length 6 just fits (4 + 6 = 10) and its NUL must be at
    // index 9; length 7 is refused. The bounds test comes first because the second operand reads
    // that last byte.
    if ((ULONG)Ref.Offset + Ref.Length > AreaLength || Area[Ref.Offset + Ref.Length - 1] != 0)
        return false;
    *Out = (const char*)Area + Ref.Offset;
    return true;
}

// Slots for which GetAt does not give S_OK are passed over. Index is written only on a hit, so the
// caller's start value survives a miss.
PlvSspAuthSession* FindSession(CppObjList<PlvSspAuthSession>& Sessions, ULONGLONG Id, int* Index)
{
    for (int i = 0; i < Sessions.GetCapacity(); i++) {
        PlvSspAuthSession* Session;
        if (Sessions.GetAt(i, &Session) == S_OK && Session->SessionId() == Id) {
            *Index = i;
            return Session;
        }
    }
    return NULL;
}

// The caller needs its own copy, because the session's buffer is overwritten by the next step and
// wiped and freed with the session.
HRESULT CopyToken(const PlvSspAuthSession& Session, ByteBuffer& Token)
{
    if (!Token.Reserve(Session.TokenLength()))
        return E_OUTOFMEMORY;
    if (Session.TokenLength() != 0)
        memcpy(Token.Data, Session.Token(), Session.TokenLength());
    return S_OK;
}

void DropIdleSessions(CppObjList<PlvSspAuthSession>& Sessions)
{
    LONGLONG Now = PlvSspAuthSession::Now();
    for (int i = 0; i < Sessions.GetCapacity(); i++) {
        PlvSspAuthSession* Session;
        // The limit itself still counts as in use: a session idle for 600 seconds stays, one idle
        // for 601 is removed.
        if (Sessions.GetAt(i, &Session) == S_OK && Now - Session->LastUse() > PLVSSP_SESSION_SECONDS)
            Sessions.RemoveAt(i);
    }
}

// Gives the log's %s a real string for a text that the request left out.
const char* Shown(const char* Text, const char* Absent) { return Text != NULL ? Text : Absent; }

}  // namespace

// Checks the payload in one pass and leaves pointers into it, so the object is usable only while
// the payload's memory stays valid and unchanged. Kind, SessionId and the password's position are
// set after the last check; after FALSE they still have their zero defaults, though some text
// pointers may already be set.
BOOL PlvSspChallenge::Read(const BYTE* Payload, ULONG Room)
{
    *this = PlvSspChallenge();
    if (Payload == NULL || Room < PLV_K2U_AUTH_HEAD)
        return FALSE;
    PlvK2UAuth Head;
    // Copied into a local so that the payload need not be aligned for the structure; the size test
    // above guarantees that this many bytes exist.
    memcpy(&Head, Payload, PLV_K2U_AUTH_HEAD);
    // Head.Size comes from the payload itself, so it must cover at least the head, or the
    // subtraction below would wrap, and must not pass Room.
    if (Head.Size < PLV_K2U_AUTH_HEAD || Head.Size > Room)
        return FALSE;
    const BYTE* Area = Payload + PLV_K2U_AUTH_HEAD;
    ULONG AreaLength = Head.Size - PLV_K2U_AUTH_HEAD;
    // Texts: workstation (not used here), domain, user name, password.
    const char* Workstation;
    if (!ReadText(Area, AreaLength, Head.Texts[0], &Workstation) || !ReadText(Area, AreaLength, Head.Texts[1], &Domain) || !ReadText(Area, AreaLength, Head.Texts[2], &UserName) ||
        !ReadText(Area, AreaLength, Head.Texts[3], &Password) || !ReadText(Area, AreaLength, Head.Target, &Target))
        return FALSE;
    if ((ULONG)Head.Challenge.Offset + Head.Challenge.Length > AreaLength)
        return FALSE;
    // An empty challenge stays NULL with length 0 whatever its offset says.
    if (Head.Challenge.Length != 0) {
        Challenge = Area + Head.Challenge.Offset;
        ChallengeLength = Head.Challenge.Length;
    }
    if (Password != NULL) {
        // Text offsets count from the data area behind the head, while this one counts from the
        // start of the payload, so the head's size is added.
        PasswordOffset = PLV_K2U_AUTH_HEAD + Head.Texts[3].Offset;
        PasswordLength = Head.Texts[3].Length;
    }
    Kind = Head.Kind;
    SessionId = Head.Context;
    return TRUE;
}

PlvSspAuthSession::PlvSspAuthSession(ULONGLONG SessionId) : m_sessionId(SessionId), m_package(u"NTLM") {}

// Close comes first because releasing the handles needs the function table, which belongs to the
// library that Close unloads.
PlvSspAuthSession::~PlvSspAuthSession()
{
    Close();
    WipePassword();
    if (m_token != NULL)
        explicit_bzero(m_token, m_tokenCapacity);
    free(m_token);
    if (m_challenge != NULL)
        explicit_bzero(m_challenge, m_challengeLength);
    free(m_challenge);
}

LONGLONG PlvSspAuthSession::Now()
{
    FILETIME Time;
    GetSystemTimeAsFileTime(&Time);
    // FILETIME counts steps of 100 ns, so 10,000,000 of them make one second.
    return (LONGLONG)(((ULONGLONG)Time.dwHighDateTime << 32) | Time.dwLowDateTime) / 10000000;
}

void PlvSspAuthSession::WipePassword() { WipeText(m_password); }

// On failure m_table stays NULL, which makes SelectPackage and Authenticate give up, and m_status
// keeps the reason. The logon account is read here, before the request's texts are taken, so
// TakeIdentity can replace it.
BOOL PlvSspAuthSession::LoadSecurityInterface()
{
    m_securityLibrary = LoadLibraryW(u"security.dll");
    if (m_securityLibrary == NULL) {
        m_status = (SECURITY_STATUS)GetLastError();
        return FALSE;
    }
    auto Init = (INIT_SECURITY_INTERFACE_W)GetProcAddress(m_securityLibrary, "InitSecurityInterfaceW");
    if (Init == NULL) {
        m_status = (SECURITY_STATUS)GetLastError();
        return FALSE;
    }
    m_table = Init();
    if (m_table == NULL) {
        m_status = SEC_E_SECPKG_NOT_FOUND;
        return FALSE;
    }
    QueryLogonAccount();
    return TRUE;
}

void PlvSspAuthSession::QueryLogonAccount()
{
    WCHAR User[UserNameChars] = {};
    DWORD Length = UserNameChars;
    if (GetUserNameW(User, &Length))
        m_userName.Assign(User);
    WCHAR Domain[DomainChars] = {};
    DWORD Chars = GetEnvironmentVariableW(u"USERDOMAIN", Domain, DomainChars);
    // With a buffer that is too small the function returns the size needed, not 0, so the upper
    // bound is needed as well. A missing or too long variable leads to the account lookup below.
    if (Chars != 0 && Chars < DomainChars) {
        m_domain.Assign(Domain);
        return;
    }
    BYTE Sid[SidBytes];
    DWORD SidLength = sizeof Sid;
    DWORD DomainLength = DomainChars;
    SID_NAME_USE Use;
    if (!m_userName.IsEmpty() &&
        LookupAccountNameW(NULL, m_userName.GetText(), Sid, &SidLength, Domain, &DomainLength, &Use))
        m_domain.Assign(Domain);
}

// Prepares a new exchange but leaves existing handles alone: Authenticate deletes the old context
// because m_first is set, and goes on using credentials already acquired.
BOOL PlvSspAuthSession::SelectPackage(const WCHAR* Package)
{
    if (m_table == NULL && !LoadSecurityInterface())
        return FALSE;
    m_package.Assign(Package);
    PSecPkgInfoW Info = NULL;
    m_status = m_table->QuerySecurityPackageInfoW((WCHAR*)m_package.GetText(), &Info);
    if (m_status != SEC_E_OK)
        return FALSE;
    // Read before the next line frees the package information.
    ULONG MaxToken = Info->cbMaxToken;
    m_table->FreeContextBuffer(Info);
    // The buffer only grows. Authenticate passes its full capacity, so it must hold the package's
    // largest token.
    if (m_tokenCapacity < MaxToken) {
        BYTE* Grown = (BYTE*)calloc(MaxToken, 1);
        if (Grown == NULL) {
            m_status = SEC_E_INSUFFICIENT_MEMORY;
            return FALSE;
        }
        free(m_token);
        m_token = Grown;
        m_tokenCapacity = MaxToken;
    }
    m_first = TRUE;
    m_complete = FALSE;
    m_tokenLength = 0;
    m_lastUse = Now();
    return TRUE;
}

// Copies the bytes, since they point into the request buffer. The new copy is made before the old
// one is released, so running out of memory leaves the former challenge in place. Length 0 clears
// it.
HRESULT PlvSspAuthSession::SetServerChallenge(const BYTE* Bytes, ULONG Length)
{
    BYTE* Copy = NULL;
    if (Length != 0) {
        Copy = (BYTE*)malloc(Length);
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        memcpy(Copy, Bytes, Length);
    }
    if (m_challenge != NULL)
        explicit_bzero(m_challenge, m_challengeLength);
    free(m_challenge);
    m_challenge = Copy;
    m_challengeLength = Length;
    m_lastUse = Now();
    return S_OK;
}

// Texts that are NULL leave the session's value as it was, so a password given alone is paired
// with the logon account's name. The result depends on presence, not on comparison: the same user
// name sent again also gives TRUE, and a domain alone gives FALSE.
BOOL PlvSspAuthSession::TakeIdentity(const char* Domain, const char* UserName, const char* Password)
{
    if (Domain != NULL)
        m_domain.AssignAnsi(Domain);
    if (UserName != NULL)
        m_userName.AssignAnsi(UserName);
    if (Password != NULL) {
        WipePassword();
        m_password.AssignAnsi(Password);
    }
    return UserName != NULL || Password != NULL;
}

// Authenticate acquires credentials only when none are held, so the old handles must be released
// for a new identity to take effect. This runs the first step only; the caller runs Authenticate
// again to use the challenge.
BOOL PlvSspAuthSession::Restart()
{
    ReleaseHandles();
    m_first = TRUE;
    m_complete = FALSE;
    return Authenticate();
}

// Runs the first or second step according to m_first. The first acquires credentials if needed and
// starts a context without input; the second continues that context with the stored challenge. On
// success the token and its length are in the session and m_first is off, so the next call is the
// second step.
BOOL PlvSspAuthSession::Authenticate()
{
    if (m_table == NULL)
        return FALSE;
    // Starting again would overwrite m_context with a new handle, so the old context is deleted
    // first.
    if (m_first && m_haveContext) {
        m_table->DeleteSecurityContext(&m_context);
        m_haveContext = FALSE;
    }
    if (m_first && !m_haveCredentials) {
        // An explicit identity only with both user and password; else the
        // logged-on user's own credentials.
        SEC_WINNT_AUTH_IDENTITY_W Identity = {};
        void* AuthData = NULL;
        // The user name is normally filled from the logon account, so it is the password that
        // decides. Without one, AuthData stays NULL and SSPI takes the credentials of the calling
        // user.
        if (!m_userName.IsEmpty() && !m_password.IsEmpty()) {
            Identity.User = (USHORT*)m_userName.GetText();
            Identity.UserLength = (ULONG)m_userName.GetLength();
            if (!m_domain.IsEmpty()) {
                Identity.Domain = (USHORT*)m_domain.GetText();
                Identity.DomainLength = (ULONG)m_domain.GetLength();
            }
            Identity.Password = (USHORT*)m_password.GetText();
            Identity.PasswordLength = (ULONG)m_password.GetLength();
            Identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
            AuthData = &Identity;
        }
        TimeStamp Expiry;
        m_status = m_table->AcquireCredentialsHandleW(NULL, (WCHAR*)m_package.GetText(), SECPKG_CRED_OUTBOUND, NULL,
                                                      AuthData, NULL, NULL, &m_credentials, &Expiry);
        // The credentials handle holds what it needs of the password.
        WipePassword();
        // Tested only after the password has been wiped, so a failed acquisition does not leave it
        // in the session either.
        if (m_status != SEC_E_OK)
            return FALSE;
        m_haveCredentials = TRUE;
    }
    SecBuffer In = {m_challengeLength, SECBUFFER_TOKEN, m_challenge};
    SecBufferDesc InDesc = {SECBUFFER_VERSION, 1, &In};
    // On input the size is the room available; the package replaces it with the number of bytes
    // written, which is read back below as the token's length.
    SecBuffer Out = {m_tokenCapacity, SECBUFFER_TOKEN, m_token};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
    ULONG Attributes = 0;
    TimeStamp Expiry;
    m_status = m_table->InitializeSecurityContextW(
        &m_credentials, m_first ? NULL : &m_context, m_targetName.IsEmpty() ? NULL : (WCHAR*)m_targetName.GetText(),
        m_contextRequirements, 0, SECURITY_NATIVE_DREP, m_first ? NULL : &InDesc, 0, &m_context, &OutDesc,
        &Attributes, &Expiry);
    // SSPI errors are negative, while SEC_I_ codes such as SEC_I_CONTINUE_NEEDED are positive and
    // mean that a token was made, so a comparison with SEC_E_OK would reject the normal negotiate
    // step.
    if (m_status < 0)
        return FALSE;
    m_haveContext = TRUE;
    if ((m_status == SEC_I_COMPLETE_NEEDED || m_status == SEC_I_COMPLETE_AND_CONTINUE) &&
        m_table->CompleteAuthToken != NULL) {
        // Some packages have to finish the token in place before it is sent, so this runs before
        // its length is taken.
        SECURITY_STATUS Completed = m_table->CompleteAuthToken(&m_context, &OutDesc);
        if (Completed != SEC_E_OK) {
            m_status = Completed;
            return FALSE;
        }
    }
    m_tokenLength = Out.cbBuffer;
    m_first = FALSE;
    m_complete = !(m_status == SEC_I_CONTINUE_NEEDED || m_status == SEC_I_COMPLETE_AND_CONTINUE);
    return TRUE;
}

// The flags are cleared afterwards, so calling this again, as Restart followed by Close does,
// releases nothing twice.
void PlvSspAuthSession::ReleaseHandles()
{
    if (m_table != NULL && m_haveContext)
        m_table->DeleteSecurityContext(&m_context);
    if (m_table != NULL && m_haveCredentials)
        m_table->FreeCredentialsHandle(&m_credentials);
    m_haveContext = FALSE;
    m_haveCredentials = FALSE;
}

void PlvSspAuthSession::Close()
{
    ReleaseHandles();
    if (m_securityLibrary != NULL)
        FreeLibrary(m_securityLibrary);
    m_securityLibrary = NULL;
    // The table lies in the library just unloaded. NULL makes Authenticate refuse and
    // SelectPackage load the interface again.
    m_table = NULL;
}

// Four cases follow from the kind and the id: negotiate on a known id repeats the first step,
// authenticate on a known id finishes the exchange, negotiate on a new id creates a session, and
// the rest, such as authenticate without a session, give E_UNEXPECTED. Token is filled only when
// the result is a success.
HRESULT PlvSsp_AuthenticateWebUser(ProtoFrame* Host, DWORD AuthOptions, CppObjList<PlvSspAuthSession>& Sessions,
                                   const BYTE* Payload, ULONG Room, ByteBuffer& Token)
{
    PlvSspChallenge Request;
    if (!Request.Read(Payload, Room)) {
        Host->LogTextA(K2ULOG_RESULT, "SspiAuthenticateWebUser: malformed payload");
        return E_INVALIDARG;
    }
    Host->LogFormatA(K2ULOG_RESULT,
                     "SspiAuthenticateWebUser: Options=%X, SessionId=%I64X, ChallengeType=%X, Target=%s; "
                     "LogonAccount=%s\\%s",
                     AuthOptions, Request.SessionId, Request.Kind, Shown(Request.Target, "(nil)"),
                     Shown(Request.Domain, "(default)"), Shown(Request.UserName, "(default)"));
    Host->LogDump(K2ULOG_RESULT, u"ServerChallenge", Request.Challenge, Request.ChallengeLength, 0);
    bool TakeCredentials = !(AuthOptions & AuthOptionLogonAccountOnly);
    int Index = -1;
    PlvSspAuthSession* Session = FindSession(Sessions, Request.SessionId, &Index);
    HRESULT Hr;
    if (Session != NULL && Request.Kind == PLV_K2U_AUTH_NEGOTIATE) {
        // A repeated negotiate begins the exchange again on the session's
        // credentials: a context waiting for a challenge takes no second
        // negotiate.
        Hr = Session->SelectPackage(u"NTLM") && Session->Authenticate() ? CopyToken(*Session, Token) : E_FAIL;
        Host->LogFormatA(K2ULOG_RESULT, "Processed NTLM_NEGOTIATE(2): RES=%X", Hr);
        return Hr;
    }
    if (Session != NULL && Request.Kind == PLV_K2U_AUTH_AUTHENTICATE) {
        // The negotiate message names no account, so credentials given only
        // now are taken by beginning the exchange again with them.
        bool Fresh = TakeCredentials && Session->TakeIdentity(Request.Domain, Request.UserName, Request.Password);
        Hr = Session->SetServerChallenge(Request.Challenge, Request.ChallengeLength);
        // With new credentials Restart makes a fresh first step and the second Authenticate then
        // answers the stored challenge. Without them the waiting context is continued directly.
        if (SUCCEEDED(Hr))
            Hr = (!Fresh || Session->Restart()) && Session->Authenticate() ? CopyToken(*Session, Token) : E_FAIL;
        // Removed whether or not the step succeeded, so a further attempt has to begin with a
        // negotiate. The token has been copied by now, and Session is not used after this line.
        Sessions.RemoveAt(Index);
        Host->LogFormatA(K2ULOG_RESULT, "Processed NTLM_AUTHENTICATE: RES=%X", Hr);
        DropIdleSessions(Sessions);
        return Hr;
    }
    if (Session == NULL && Request.Kind == PLV_K2U_AUTH_NEGOTIATE) {
        auto* Created = new PlvSspAuthSession(Request.SessionId);
        Hr = E_FAIL;
        if (Created->SelectPackage(u"NTLM")) {
            // Must follow SelectPackage, which fills in the logon account; the other way round,
            // that account would replace the request's names.
            if (TakeCredentials)
                Created->TakeIdentity(Request.Domain, Request.UserName, Request.Password);
            if (Created->Authenticate())
                Hr = CopyToken(*Created, Token);
        }
        // The session enters the list only once its first step has succeeded. Until then it
        // belongs to this function, which deletes it on failure, a failed Add included.
        if (SUCCEEDED(Hr) && FAILED(Sessions.Add(Created)))
            Hr = E_OUTOFMEMORY;
        if (FAILED(Hr))
            delete Created;
        Host->LogFormatA(K2ULOG_RESULT, "Processed NTLM_NEGOTIATE: RES=%X", Hr);
        return Hr;
    }
    Host->LogTextA(K2ULOG_RESULT, "ChallengeType invalid");
    return E_UNEXPECTED;
}

// The lock covers the whole call because the session found in the list is used until the token is
// copied; another thread could otherwise remove it meanwhile.
HRESULT k2uWindow::SspiAuthenticateWebUser(const BYTE* Payload, ULONG Room, ByteBuffer& Token)
{
    Lock();
    HRESULT Hr = PlvSsp_AuthenticateWebUser(this, m_authOptions, m_sspSessions, Payload, Room, Token);
    Unlock();
    return Hr;
}

// Returns TRUE on failure too; the outcome is in the response's Status, and DataLength stays 0
// unless an answer was written.
BOOL k2uReflector::AuthenticateWebUser(const BYTE* Payload)
{
    m_host->LogTextA(K2ULOG_RESULT, "AuthenticateWebUser");
    ULONG Room = 0;
    // Room is what remains of the request buffer from Payload on. A pointer outside it leaves 0,
    // which Read refuses, and the request ends as a logon failure.
    if (Payload >= m_request && Payload <= m_request + sizeof m_request)
        Room = (ULONG)(m_request + sizeof m_request - Payload);
    ByteBuffer Token;
    HRESULT Hr = m_host->SspiAuthenticateWebUser(Payload, Room, Token);
    // The password has been used; it stays in no buffer of the worker.
    PlvSspChallenge Request;
    // Done after the host call, which reads the password in place, and before the result is
    // examined, so failed logins are covered as well. The same Read supplies the kind and session
    // id for the answer.
    if (Request.Read(Payload, Room) && Request.PasswordLength != 0)
        explicit_bzero(m_request + (Payload - m_request) + Request.PasswordOffset, Request.PasswordLength);
    PlvK2UResponse* Response = this->Response();
    Response->DataLength = 0;
    if (FAILED(Hr)) {
        m_host->LogTextA(K2ULOG_RESULT, "LOGON_FAILURE");
        Response->Status = (ULONG)K2USTATUS_LOGON_FAILURE;
        return TRUE;
    }
    m_host->LogDump(K2ULOG_RESULT, u"ClientResponse", Token.Data, Token.Size, 0);
    Response->Status = 0;
    ULONG Length = Token.Size + PLVSSP_ANSWER_HEAD;
    // Compared before anything is written. A token that is too large gives only the status, with
    // no partial data.
    if (Length > LargestAnswer) {
        Response->Status = (ULONG)K2USTATUS_BUFFER_TOO_SMALL;
    } else {
        PlvK2UAuth Answer = {};
        Answer.Size = (USHORT)Length;
        Answer.Kind = Request.Kind;
        Answer.Context = Request.SessionId;
        Answer.Token.Length = (USHORT)Token.Size;
        BYTE* Data = ResponseData();
        // Clears the whole announced length, which is 4 bytes more than head and token together,
        // so no earlier content of the buffer is sent in that rest.
        memset(Data, 0, Length);
        memcpy(Data, &Answer, PLV_K2U_AUTH_HEAD);
        if (Token.Size != 0)
            memcpy(Data + PLV_K2U_AUTH_HEAD, Token.Data, Token.Size);
        Response->DataLength = Length;
    }
    m_host->LogFormatA(K2ULOG_RESULT, "SUCCESS (Status=%X, OutputLength=%d)", Response->Status,
                       (int)Response->DataLength);
    return TRUE;
}
