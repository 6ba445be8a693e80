// The schema requests and the reading of their replies.
#include "gateway/objects/schemagetter.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/objects/listreply.h"
#include "gateway/objects/propselection.h"
#include "gateway/http/serverresponse.h"

#include "support/texthelpers.h"

#include <new>

namespace {

constexpr int SchemaFailed = 20014;
constexpr UINT PropfindBody = 2551;
constexpr DWORD SchemataWord = 0xE0000010;
constexpr DWORD LinkSchemaWord = 0xE0000400;
constexpr DWORD FirstLinkSchemaVersion = 0x50000;

// True for a version above 0x50000, or for exactly 0x50000 with a nonzero revision: 0x50000 with
// revision 0 is refused, with revision 1 accepted.
BOOL HasLinkSchema(const CLVAccessData* access)
{
    return access->versionNumber > FirstLinkSchemaVersion ||
           (access->versionNumber == FirstLinkSchemaVersion && access->revision != 0);
}

}  // namespace

CLvObjSchemaGetter::CLvObjSchemaGetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    ListRequest_DeleteStaleFile(settings);
    commandId = CMDID_DIR;
    progressTextId = 2460;
    // The check would ask for the very schema this request fetches.
    skipSchemaCheck = 1;
}

// A client already attached is used again; only without one is a CHttpClientGet made.
int CLvObjSchemaGetter::SendRequest(const WCHAR* url)
{
    if (httpClient == NULL && AttachOwnClient(new (std::nothrow) CHttpClientGet(this)) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    FormatCommandUrl(Url, NULL, 0, 0, url, FALSE, NULL);
    return CLvObject::SendRequest(Url.GetText());
}

// The client must be attached before the body can be set, and the body set before the send. The
// final call goes straight to CLvObject, past CLvObjSchemaGetter::SendRequest, because
// BuildCommandUrl has already formed the URL.
int CLvXmlSchemaGetter::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (AttachOwnClient(new (std::nothrow) CHttpClientXmlPost(this)) != 0)
        return LVOSTR_E_SYSRES;
    std::string Elements;
    // The link schema needs both a nonzero number and a server that has it; otherwise the class
    // schemas are asked for.
    PropSelection_Append(number != 0 && HasLinkSchema(accessData) ? LinkSchemaWord : SchemataWord, Elements,
                         PropSelection_OwnGroup);
    WString List(Elements.c_str()), Body;
    Body.FormatResource(PropfindBody, List.GetText() != NULL ? List.GetText() : u"");
    std::string Text = Wide_ToNarrow(Body.IsEmpty() ? u"" : Body.GetText(), CP_ACP);
    // The cast holds only while the client attached above is a kind of CHttpClientPost.
    int Given = static_cast<CHttpClientPost*>(httpClient)->SetBodyText(Text.c_str());
    if (Given != 0)
        return Given;
    SetTargetHandle(type, number, 0);
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, u"PROPFIND", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return CLvObject::SendRequest(Url.GetText());
}

// Reads the reply before the base class is told, so that a reply that came in but cannot be parsed
// is passed on as a failed request and not as a success.
void CLvObjSchemaGetter::OnComplete(int kind, int code)
{
    CServerResponse* Response = httpClient != NULL ? httpClient->GetResponse() : NULL;
    if (kind == HttpKind_Success) {
        ListRequest_ShowText(this, 2406);
        VARIANT Params;
        VariantInit(&Params);
        // Params stays VT_EMPTY for target number 0; any other number is passed to ParseSchema as
        // VT_I4.
        if (targetNumber != 0) {
            Params.vt = VT_I4;
            Params.lVal = targetNumber;
        }
        LONG Parsed = Response != NULL ? Response->ParseSchema(Params) : LVOSTR_E_FAIL;
        if (Parsed != 0) {
            ListRequest_ReportParseFailure(settings, Parsed, TRUE);
            kind = RequestKind_ServerTransaction;
            code = SchemaFailed;
        }
    }
    CLvObject::OnComplete(kind, code);
}
