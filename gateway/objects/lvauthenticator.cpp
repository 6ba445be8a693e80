/*
 * Logs a user in and turns the server's answer into session data. Each SendRequest creates a POST
 * client, attaches the access data, names the user as the target, builds a body from the stored
 * credentials and passes the URL to CLvObject::SendRequest. The form request percent-encodes its
 * values; the XML request fills a template, and its virtual BuildExtra lets the second form add a
 * new password. Both share OnComplete, which moves the cookies into the access data and turns a
 * successful reply into a refusal when no user is logged in afterwards.
 */
#include "gateway/objects/lvauthenticator.h"

#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"

#include "support/narrowstring.h"
#include "support/texthelpers.h"

#include <new>

namespace {

constexpr int LoginRefusedKind = 17;
constexpr int LoginRefusedCode = 20001;
constexpr UINT UserTargetText = 2421;

// A value of the form body: its UTF-8 bytes percent-encoded, so that "&",
// "=", "+" and "%" stay inside the value.
std::string FormValue(const std::string& utf8)
{
    AString Value;
    if (!Value.Assign(utf8.c_str()) || !Value.FormEncode())
        return std::string();
    return Value.GetText() != NULL ? Value.GetText() : "";
}

}  // namespace

// For example, "a]]>b" becomes "a]]]]><![CDATA[>b": the first section ends after "a]]" and the
// second starts with ">b", so a parser joins them back into the original text.
std::u16string Cdata_Split(const std::u16string& text)
{
    std::u16string Out;
    size_t From = 0;
    for (size_t At = text.find(u"]]>"); At != std::u16string::npos; At = text.find(u"]]>", From)) {
        Out.append(text, From, At - From);
        Out += u"]]]]><![CDATA[>";
        // The search resumes after the three source characters; the inserted text goes only to Out
        // and is never searched.
        From = At + 3;
    }
    Out.append(text, From, std::u16string::npos);
    return Out;
}

CLvObjAuthenticator::CLvObjAuthenticator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = 1;
    progressTextId = 2459;
}

HRESULT CLvObjAuthenticator::SetUserTarget()
{
    WString Target;
    Target.FormatResource(UserTargetText, accessData->userName.c_str());
    return SetTargetText(Target.GetText());
}

std::string CLvObjAuthenticator::Utf8Of(const std::u16string& text)
{
    // The mark is only ever raised here: an ASCII text after a non-ASCII one leaves it set.
    for (char16_t C : text)
        if (C > 127)
            accessData->utf8 = TRUE;
    return Wide_ToUtf8(text);
}

int CLvObjAuthenticator::SendRequest(const WCHAR* baseUrl)
{
    auto* Client = new (std::nothrow) CHttpClientPost(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    // Stored before the steps that can fail, so that an early return leaves the client with the
    // request.
    httpClient = Client;
    if (Client->Attach(accessData, settings, NULL) != 0 || FAILED(SetUserTarget()))
        return LVOSTR_E_SYSRES;
    WString Url;
    Url.Format(u"%sApplyLogin", baseUrl);
    std::string Password = Utf8Of(accessData->password);
    std::string User = Utf8Of(accessData->userName);
    std::string Body = "username=" + FormValue(User) + "&password=" + FormValue(Password);
    int Result = Client->SetBodyText(Body.c_str());
    if (Result != 0)
        return status = Result;
    return CLvObject::SendRequest(Url.GetText());
}

void CLvObjAuthenticator::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        CHttpMessageHeaderBuffer* Answer = httpClient->GetResponse()->EnsureContentData();
        if (Answer != NULL)
            accessData->TakeLoginCookies(*Answer);
        // An HTTP success alone does not prove a login; the access data decides once the cookies
        // have been taken.
        if (accessData->get_IsUserLoggedIn()) {
            // The session's cookies are the bound server map's token.
            std::string Cookies = accessData->cookieText;
            accessData->StoreCookieText(Cookies.c_str());
            resultType = 14;
            resultNumber = (int)accessData->userHandle;
        } else {
            // The base class then sees a failure, and FormatErrorText recognises this exact pair.
            kind = LoginRefusedKind;
            code = LoginRefusedCode;
        }
    }
    CLvObject::OnComplete(kind, code);
}

void CLvObjAuthenticator::FormatErrorText(int kind, int code, WString& text)
{
    if (kind == LoginRefusedKind && code == LoginRefusedCode) {
        text.FormatResource(2693, targetText != NULL ? targetText : u"");
        return;
    }
    CLvObject::FormatErrorText(kind, code, text);
}

CLvXmlAuthenticator::CLvXmlAuthenticator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjAuthenticator(accessData, owner, settings)
{
}

int CLvXmlAuthenticator::SendRequest(const WCHAR* baseUrl)
{
    auto* Client = new (std::nothrow) CHttpClientXmlPost(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    httpClient = Client;
    if (FAILED(SetUserTarget()))
        return LVOSTR_E_SYSRES;
    WString Url;
    Url.Format(u"%sLogin", baseUrl);
    std::string Body;
    // Building the body also settles the UTF-8 mark, so this comes before the request is sent.
    if (!BuildBody(Body))
        return LVOSTR_E_BADPARAM;
    if (Client->Attach(accessData, settings, NULL) != 0)
        return LVOSTR_E_SYSRES;
    int Result = Client->SetBodyText(Body.c_str());
    if (Result != 0)
        return status = Result;
    return CLvObject::SendRequest(Url.GetText());
}

BOOL CLvXmlAuthenticator::BuildBody(std::string& out)
{
    // Cleared before BuildExtra and the two texts below, each of which may raise it, so that the
    // mark describes this body alone.
    accessData->utf8 = FALSE;
    std::string Extra;
    if (!BuildExtra(Extra))
        return FALSE;
    std::string Password = Utf8Of(Cdata_Split(accessData->password));
    std::string User = Utf8Of(Cdata_Split(accessData->userName));
    AString Body;
    // The template takes its values in this order: user, password, extra elements.
    if (!Body.FormatResource(2433, User.c_str(), Password.c_str(), Extra.c_str()) || Body.GetText() == NULL)
        return FALSE;
    out = Body.GetText();
    return TRUE;
}

BOOL CLvXmlAuthenticator::BuildExtra(std::string& out)
{
    out.clear();
    // A missing domain is no error: the element is left out and the body is still made.
    if (accessData->domain.empty())
        return TRUE;
    out = "\t<domain><![CDATA[" + Utf8Of(Cdata_Split(accessData->domain)) + "]]></domain>\r\n";
    return TRUE;
}

CLvXmlAuthenticator2::CLvXmlAuthenticator2(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvXmlAuthenticator(accessData, owner, settings)
{
    commandId = 33;
    progressTextId = 2801;
}

BOOL CLvXmlAuthenticator2::BuildExtra(std::string& out)
{
    std::string Domain;
    // The qualified call fetches just the domain element, which is empty without a domain; the new
    // password is then put in front of it.
    if (!CLvXmlAuthenticator::BuildExtra(Domain))
        return FALSE;
    out = "\t<newpassword encoding=\"text\"><![CDATA[" + Utf8Of(Cdata_Split(accessData->newPassword)) +
          "]]></newpassword>\r\n" + Domain;
    return TRUE;
}
