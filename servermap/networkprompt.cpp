// The network-credential prompt a logon runs after the web server refused
// the user's network password: the outside prompt asks, and its answer
// becomes the map's web-logon credential. The typed password goes from the
// prompt into the token and from the token into the crypt object; each
// text that held it is zeroed when it goes, and none is kept in AuthToken.
#include "servermap/server.h"

#include "outside.h"
#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

namespace {

constexpr LONG PromptFlags = 5;
constexpr DWORD SiteMinderMethod = 6;

}  // namespace

HRESULT CServer::RunNetworkCredentialPrompt()
{
    LvComPtr<ICredentialPrompt> Prompt;
    if (FAILED(CoCreateInstance(CLSID_CredentialPrompt, NULL, CLSCTX_INPROC_SERVER, IID_ICredentialPrompt,
                                Prompt.PutVoid())))
        return S_FALSE;
    DWORD Saved = Options;
    Options |= ServerOptWebLogonCred;
    WCHAR Host[128];
    Url_Split(Map.Text(SlotBaseURL).GetText(), NULL, Host, NULL);
    if (WCHAR* Port = wcschr(Host, u':'))
        *Port = 0;
    LvBstr HostText(Host), User(Map.Text(SlotUserName).GetText());
    Prompt->SetHostName(HostText.Get());
    Prompt->SetUserName(User.Get());
    LONG Result = -1;
    HRESULT Hr = S_FALSE;
    if (Prompt->Prompt(PromptFlags, &Result) == S_OK && Result == 0) {
        LvBstr Typed;
        BSTR Password = NULL, Token = NULL;
        if (SUCCEEDED(Prompt->GetUserName(Typed.Put())) && SUCCEEDED(Prompt->GetPassword(&Password)) &&
            SUCCEEDED(BuildWebLogonToken(SiteMinderMethod, NULL, Typed.Get() != NULL ? Typed.Get() : u"",
                                         Map.Text(SlotDomain).GetText(), Password != NULL ? Password : u"",
                                         &Token)))
            Hr = put_AuthToken(Token) == S_OK ? S_OK : S_FALSE;
        WipeBstr(&Token);
        WipeBstr(&Password);
    }
    Options = Saved;
    return Hr;
}
