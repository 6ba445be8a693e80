// The property getters: the form and XML requests and the reading of their
// replies into the caller's property table.
#include "gateway/objects/propgetter.h"

#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/content/propertytable.h"
#include "gateway/http/serverresponse.h"

#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <new>

namespace {

constexpr int GetPropsFailed = 20011;

// Request flags: the body asked for links only.
constexpr DWORD LinksAsked = 1;

}  // namespace

// The prefix picks the form. "link.parent.both" gives an element parent with direction "both", and
// "link.parent" one with "source". ">acl>owner" gives an element acl whose attributes element
// holds owner. A plain "title" gives an empty element title. isLink is set on every path, so the
// caller need not initialize it.
std::string PropElement_Format(const std::string& name, BOOL* isLink)
{
    *isLink = FALSE;
    if (name.compare(0, 5, "link.") == 0) {
        *isLink = TRUE;
        std::string Rest = name.substr(5);
        size_t Dot = Rest.find('.');
        // Without a dot, Dot is npos and substr takes the whole rest. With several, only the first
        // one splits: "a.b.c" is link "a" with direction "b.c".
        std::string Link = Rest.substr(0, Dot);
        std::string Direction = Dot == std::string::npos ? "source" : Rest.substr(Dot + 1);
        return "<" + Link + " direction=\"" + Direction + "\"/>\r\n";
    }
    if (!name.empty() && name[0] == '>') {
        std::string Rest = name.substr(1);
        // For "acl>owner" Next is 3, so the element is "acl" and the attribute "owner". Without a
        // second mark the attribute is empty and the rest becomes a plain element.
        size_t Next = Rest.find('>');
        std::string Attribute = Next == std::string::npos ? "" : Rest.substr(Next + 1);
        if (!Attribute.empty()) {
            std::string Element = Rest.substr(0, Next);
            return "<" + Element + "><attributes><" + Attribute + "/></attributes></" + Element + ">\r\n";
        }
        return "<" + Rest + "/>\r\n";
    }
    return "<" + name + "/>\r\n";
}

CLvObjectPropGetter::CLvObjectPropGetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_GETPROPS;
    progressTextId = 2467;
}

// Only the pointer is kept, and OnComplete writes through it, so the table must outlive the
// request.
int CLvObjectPropGetter::SetResultList(PropertyTable* table)
{
    resultList = table;
    return 1;
}

// Both pointers must stay valid until OnComplete has run. A non-NULL output makes it choose the
// counted parse.
int CLvObjectPropGetter::SetOutput(PropertyTable* table, ULONG_PTR* out)
{
    resultList = table;
    output = out;
    return 1;
}

int CLvObjectPropGetter::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // The form command serves only these two types; the XML getter refuses only the unknown type.
    if (type != ItemClassFile && type != ItemClassCollection)
        return LVOSTR_E_BADPARAM;
    int Result = AttachOwnClient(new (std::nothrow) CHttpClientGet(this));
    if (Result != 0)
        return LVOSTR_E_SYSRES;
    SetTargetHandle(type, number, flags);
    FormatTargetName(NULL);
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, u"ViewProps", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return SendRequest(Url.GetText());
}

void CLvObjectPropGetter::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL && resultList != NULL) {
        // Bit 0: the values into the table; bit 1: the reply answers links.
        DWORD Mode = flags != 0 ? 3 : 1;
        // The reply belongs to the client, so it is read here, before the base's OnComplete runs.
        CServerResponse* Response = httpClient->GetResponse();
        LONG Parsed = output != NULL ? Response->ParsePropertiesCounted(Mode, resultList, output)
                                     : Response->ParseProperties(Mode, resultList);
        // Any nonzero parse result turns a successful transfer into a server failure, so the base
        // never reports success for a table that could not be filled.
        if (Parsed != 0) {
            kind = RequestKind_ServerTransaction;
            code = GetPropsFailed;
        } else {
            // The object's handle is taken from the reply, and only after a good parse. With no
            // result list it is not read at all.
            resultNumber = (int)Response->GetParsedResultHandle(&resultType);
        }
    }
    CLvObject::OnComplete(kind, code);
}

int CLvXmlPropGetter::CreateHttpClient()
{
    auto* Client = new (std::nothrow) CHttpClientXmlPost(this);
    // Set before the client is attached, and only if the allocation succeeded.
    if (Client != NULL)
        Client->DepthIndex = 1;
    return AttachOwnClient(Client) != 0 ? LVOSTR_E_SYSRES : 0;
}

int CLvXmlPropGetter::Execute(const WCHAR* baseUrl, int type, int number, DWORD)
{
    if (type == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    int Result = CreateHttpClient();
    if (Result != 0)
        return Result;
    // The caller's flags are dropped and 0 is passed. SendBody sets the flags itself when the
    // table asks for links.
    SetTargetHandle(type, number, 0);
    FormatTargetName(NULL);
    return SendBody(baseUrl, NULL);
}

// Differs from Execute in that the target handle, its name and the URL all come from the item. The
// client must be attached first, as SendBody writes the body into it.
int CLvXmlPropGetter::Prepare(const WCHAR* baseUrl, IDispatch* item)
{
    int Result = CreateHttpClient();
    if (Result != 0)
        return Result;
    if (FAILED(SetTargetHandleFromItem(item)))
        return LVOSTR_E_SYSRES;
    FormatTargetName(item);
    return SendBody(baseUrl, item);
}

int CLvXmlPropGetter::SendBody(const WCHAR* baseUrl, IDispatch* item)
{
    std::string Elements;
    // A selection's query names are the server's (its result names, such as
    // "title", are the client's); a table of names alone asks by those.
    BOOL Queries = resultList != NULL && resultList->QueryCount != 0;
    // Query names win as soon as there is one; EntryCount counts only when there are none. With no
    // table Names is 0, and the body asks with an empty prop element.
    DWORD Names = resultList == NULL ? 0 : Queries ? resultList->QueryCount : resultList->EntryCount, Links = 0;
    for (DWORD i = 0; i < Names; i++) {
        BOOL IsLink = FALSE;
        Elements += PropElement_Format(
            Wide_ToNarrow(Queries ? resultList->QueryNames[i] : resultList->Names[i], CP_ACP), &IsLink);
        if (IsLink)
            Links++;
    }
    // The server answers either links or properties, never both at once.
    if (Links != 0 && Links != Names)
        return LVOSTR_E_BADPARAM;
    std::string Body;
    if (Links != 0) {
        // Remembered for OnComplete, which then parses with mode 3 (values and links) instead of
        // 1.
        flags = LinksAsked;
        Body = "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<links>\r\n" + Elements + "</links>\r\n</propfind>\r\n";
    } else {
        Body = "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n" + Elements + "</prop>\r\n</propfind>\r\n";
    }
    // The cast holds because both callers have just attached a CHttpClientXmlPost through
    // CreateHttpClient.
    if (static_cast<CHttpClientPost*>(httpClient)->SetBodyText(Body.c_str()) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    HRESULT Built = item != NULL ? BuildItemCommandUrl(Url, item, u"PROPFIND", baseUrl)
                                 : BuildCommandUrl(Url, u"PROPFIND", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return SendRequest(Url.GetText());
}
