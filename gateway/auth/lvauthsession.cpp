// The product login through the server map's logon dialog.
#include "gateway/auth/lvauthsession.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclient.h"
#include "gateway/http/serverresponse.h"

#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

#include <cstdlib>
#include <new>

namespace {

// Login reports this when the logon dialog answers 1, and ErrorRefused for each other answer that
// is not S_OK.
constexpr DWORD ErrorCancelled = 1223;
constexpr DWORD ErrorRefused = 65;

// Each result carries the 0x100000 bit, and reasons 1 to 3 add to it: reason 2 gives 0x110001. Any
// other reason, including the initial 0, gets the bare 0x100000.
DWORD DialogFlagsOf(DWORD reason)
{
    switch (reason) {
    case 1:
        return 0x100004;
    case 2:
        return 0x110001;
    case 3:
        return 0x110002;
    default:
        return 0x100000;
    }
}

}  // namespace

LVAuthSession::~LVAuthSession()
{
    // Both strings hold secrets, so they are overwritten before their memory goes back to the
    // heap.
    WipeString(password);
    WipeString(loginResult);
    if (serverResponse != NULL)
        serverResponse->Release();
}

int LVAuthSession::BeginRound(CHttpSocket* connection) { return PlvAuthSession::BeginRound(connection); }

void LVAuthSession::EndRound()
{
    // loginResult stays, so a login made in one round still satisfies GetAuthorization in the
    // next.
    flags &= ~(AuthFlag_Challenged | AuthFlag_Answered);
    PlvAuthSession::EndRound();
}

// Success comes with an empty out: the login adds no authorization text, because its token travels
// as a cookie once CommitCredentials has run.
int LVAuthSession::GetAuthorization(std::string& out)
{
    out.clear();
    if (loginResult.empty())
        return 0;
    flags |= AuthFlag_Answered;
    return 1;
}

// The login message has the form reason, colon, user, newline, domain: "2:anna\nSALES" sets reason
// 2, userName anna and domain SALES. An empty text keeps the earlier values and still counts as a
// challenge.
int LVAuthSession::SetChallenge(const char* text)
{
    // Compared with S_OK because a cancelled dialog returns 1, which SUCCEEDED would accept.
    if (text == NULL)
        return Login() == S_OK;
    if (*text != 0) {
        std::string Message = text;
        size_t Colon = Message.find(':');
        size_t Line = Message.find('\n', Colon == std::string::npos ? 0 : Colon);
        if (Colon == std::string::npos || Line == std::string::npos)
            return 0;
        reason = (DWORD)strtoul(Message.c_str(), NULL, 10);
        userName = Utf8_ToWide(Message.substr(Colon + 1, Line - Colon - 1).c_str());
        domain = Utf8_ToWide(Message.substr(Line + 1).c_str());
    }
    CopyServerResponse();
    flags |= AuthFlag_Challenged;
    return 1;
}

// Copies the client's response by saving it to a memory stream and loading that into a new object.
// If a step fails, the previous copy stays in place.
void LVAuthSession::CopyServerResponse()
{
    CServerResponse* Current = client != NULL ? client->GetResponse() : NULL;
    LvComPtr<CServerResponse> Copy;
    if (Current != NULL)
        Copy.Attach(new (std::nothrow) CServerResponse);
    LvComPtr<IStream> Stream;
    // Copy is also empty when there is no current response, so Current is not NULL below this
    // test.
    if (!Copy || CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()) != S_OK)
        return;
    LARGE_INTEGER Start = {};
    // Saving leaves the stream at its end, so it must be rewound before loading.
    if (Current->SaveStream(Stream.Get(), 0) == S_OK && Stream->Seek(Start, STREAM_SEEK_SET, NULL) == S_OK &&
        Copy->LoadStream(Stream.Get()) == S_OK) {
        if (serverResponse != NULL)
            serverResponse->Release();
        serverResponse = Copy.Detach();
    }
}

HRESULT LVAuthSession::Login()
{
    CLVAccessData* Access = AccessData();
    if (Access == NULL) {
        lastError = 31;
        return E_UNEXPECTED;
    }
    LvComPtr<IDispatch> Found;
    LvComPtr<IServer> Map;
    if (FAILED(Access->FindServerMapObject(Found.Put())) || Found.Get() == NULL ||
        FAILED(Found->QueryInterface(IID_IServer, Map.PutVoid())) || !Map) {
        lastError = 12;
        return E_FAIL;
    }
    // Empty names are not written, which leaves the map's own domain and user in place.
    if (!domain.empty()) {
        LvBstr Domain(domain.c_str());
        Map->put_Domain(Domain.Get());
    }
    if (!userName.empty()) {
        LvBstr User(userName.c_str());
        Map->put_UserName(User.Get());
    }
    VARIANT Flags, Password;
    // Initialised up front so that VariantClear is valid even if the dialog leaves Password
    // untouched.
    VariantInit(&Flags);
    VariantInit(&Password);
    Flags.vt = VT_I4;
    Flags.lVal = (LONG)DialogFlagsOf(reason);
    HRESULT Answer = Map->RunLogonDialog(&Flags, &Password);
    HRESULT Outcome;
    if (Answer != S_OK) {
        lastError = Answer == 1 ? ErrorCancelled : ErrorRefused;
        Outcome = Answer;
    } else if (Password.vt == VT_BSTR) {
        WipeString(password);
        password = Password.bstrVal != NULL ? Password.bstrVal : u"";
        LvBstr Token;
        Map->get_AuthToken(Token.Put());
        WipeString(loginResult);
        // Without a token loginResult is empty, and GetAuthorization and CommitCredentials then
        // return 0.
        loginResult = Token.Get() != NULL ? Wide_ToNarrow(Token.Get(), CP_ACP) : std::string();
        // The session the dialog opened is its map's user's: a login request
        // answered from the access data names that user, not the number the
        // refused request left.
        LONG Handle = 0;
        if (SUCCEEDED(Map->get_UserHandle(&Handle)) && Handle != 0)
            Access->userHandle = (DWORD)Handle;
        lastError = 0;
        Outcome = S_OK;
    } else {
        lastError = 13;
        Outcome = E_UNEXPECTED;
    }
    // Freeing a BSTR does not erase it, so the password is wiped first, by its length in bytes.
    if (Password.vt == VT_BSTR && Password.bstrVal != NULL)
        WipeText(Password.bstrVal, SysStringByteLen(Password.bstrVal));
    VariantClear(&Password);
    return Outcome;
}

int LVAuthSession::ForgetCredentials(BOOL)
{
    WipeString(loginResult);
    return 1;
}

int LVAuthSession::CommitCredentials()
{
    CLVAccessData* Access = AccessData();
    // Without a token nothing is written, so a failed login leaves the access data's cookies and
    // password alone.
    if (loginResult.empty() || Access == NULL)
        return 0;
    Access->MergeCookieText(loginResult.c_str());
    Access->put_Password(password.c_str());
    return 1;
}
