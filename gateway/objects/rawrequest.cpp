// Requests without a command of their own: the caller-composed ("raw")
// request of the handler's Submit and the plain GET of a URL.
#include "gateway/objects/lvobject.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"

#include <cstring>
#include <new>

namespace {

struct MethodId {
    const char* Method;
    LONG Id;
};

const MethodId Methods[] = {
    {"get", CMDID_HTTP_GET},           {"head", CMDID_HTTP_HEAD},         {"put", CMDID_HTTP_PUT},
    {"post", CMDID_HTTP_POST},         {"delete", CMDID_HTTP_DELETE},     {"link", CMDID_HTTP_LINK},
    {"unlink", CMDID_HTTP_UNLINK},     {"option", CMDID_HTTP_OPTION},     {"propfind", CMDID_HTTP_PROPFIND},
    {"proppatch", CMDID_HTTP_PROPPATCH}, {"mkcol", CMDID_HTTP_MKCOL},     {"mkres", CMDID_HTTP_MKRES},
};

// A POST to the server's paths, by the first of these its URI holds.
const struct {
    const WCHAR* Segment;
    LONG Id;
} PostCommands[] = {
    {u"/PROPFIND/", CMDID_GETPROPS}, {u"/PROPPATCH/", CMDID_SETPROPS}, {u"/MKCOL/", CMDID_MKDIR},
    {u"/COPY/", CMDID_COPY},         {u"/MOVE/", CMDID_MOVE},          {u"/DELETE/", CMDID_DELETE},
    {u"/Login", CMDID_LOGIN},        {u"/Lock/", CMDID_LOCK},          {u"/Unlock/", CMDID_UNLOCK},
    {u"/Get/", CMDID_DOWNLOAD},      {u"/CheckOut/", CMDID_CHECKOUT},  {u"/ApplyUpload/", CMDID_UPLOAD},
    {u"/Search", CMDID_SEARCH},
};

}  // namespace

// The method is lowered first, so "POST" and "post" match alike, and a NULL or unknown method
// gives CMDID_CUSTOM. Only a POST whose URI holds "/lvweb/" or "/lvcgi/lv.py/" is refined further:
// "/lvweb/Lock/a" gives CMDID_LOCK. The URI search is case-sensitive, so "/lvweb/lock/a" stays
// CMDID_HTTP_POST.
LONG RawRequestCommandId(const char* method, const WCHAR* uri)
{
    std::string Lower = Ansi_Lower(method != NULL ? method : "");
    LONG Id = CMDID_CUSTOM;
    for (const MethodId& Entry : Methods)
        if (Lower == Entry.Method)
            Id = Entry.Id;
    if (Id != CMDID_HTTP_POST || uri == NULL || (wcsstr(uri, u"/lvweb/") == NULL && wcsstr(uri, u"/lvcgi/lv.py/") == NULL))
        return Id;
    // Table order decides, not the position in the URI: a URI holding both "/MOVE/" and "/COPY/"
    // gives CMDID_COPY, whichever comes first in it.
    for (const auto& Entry : PostCommands)
        if (wcsstr(uri, Entry.Segment) != NULL)
            return Entry.Id;
    return Id;
}

// Attach is handed the caller's request itself, so the send at the end gets no URL. The target
// text is the method, a space and the path, such as "GET /a.txt".
int CLvObject::SubmitRawRequest(CClientRequest* request)
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    httpClient = new (std::nothrow) CHttpClientEx(this);
    if (httpClient == NULL)
        return LVOSTR_E_SYSRES;
    if (httpClient->Attach(accessData, settings, request) != 0) {
        // The guard at the top refuses while httpClient is set, so a client that could not be set
        // up must not stay behind.
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    const WCHAR* Uri = request->Path.IsEmpty() ? u"" : request->Path.GetText();
    commandId = RawRequestCommandId(request->Method.IsEmpty() ? "" : request->Method.GetText(), Uri);
    WString Target;
    Target.AssignAnsi(request->Method.IsEmpty() ? "" : request->Method.GetText());
    Target.Append(u" ");
    Target.Append(Uri);
    if (FAILED(SetTargetText(Target.GetText()))) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    return SendRequest(NULL);
}

// Works once per client: a second call while httpClient is set fails. The client is prepared and
// the target text set before the base class sends the URL.
int CLvObjGet::SendRequest(const WCHAR* url)
{
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    httpClient = new (std::nothrow) CHttpClientGet(this);
    if (httpClient == NULL)
        return LVOSTR_E_SYSRES;
    if (PrepareHttpClient(httpClient) != 0 || FAILED(SetTargetText(url))) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    return CLvObject::SendRequest(url);
}

// The body size and the handle named by the reply are stored before the base class handles the
// completion. On a success without a body the length becomes 0; without a handle, resultNumber and
// resultType keep their former values.
void CLvObjGet::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        CServerResponse* Response = httpClient->GetResponse();
        CHttpContentData* Body = Response->EnsureBody();
        receivedLength = Body != NULL ? Body->GetSize() : 0;
        CHttpMessageHeaderBuffer* Answer = Response->EnsureContentData();
        if (Answer != NULL && !Answer->LvHandle.empty()) {
            int Type = 0;
            resultNumber = (int)Answer->GetLvHandle(&Type);
            resultType = Type;
        }
    }
    CLvObject::OnComplete(kind, code);
}
