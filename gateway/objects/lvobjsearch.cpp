/*
 * Turns lists of named search terms into a request body, posts it, and reads from the reply which
 * result the server made. The terms arrive as two parallel runs of zero-terminated strings and are
 * written to formText, either as form fields or as an XML search document. Sending moves formText
 * into a new client and clears it, so the body must be built again before each send. A plain post
 * goes to the URL it is given, while a search builds a command URL from it. On completion the
 * reply is parsed, and a transport success can still become a failed search.
 */
#include "gateway/objects/lvobjsearch.h"
#include "gateway/content/contentobject.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/objects/lvauthenticator.h"
#include "gateway/objects/propselection.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int SearchFailed = 20013;
static_assert(SearchWordCount == PropSelection_WordCount, "a search copies the settings' selection record");

// The three pieces are open-ended: the property elements go between the first two, and scope,
// limit, order and conditions go ahead of SearchEnd. Leaving one out breaks the nesting.
const char SelectText[] = "<?xml version=\"1.0\"?>\r\n<searchrequest>\r\n<simplesearch>\r\n<select>\r\n<prop>\r\n";
const char SelectEnd[] = "</prop>\r\n</select>\r\n";
const char SearchEnd[] = "</simplesearch>\r\n</searchrequest>\r\n";

// The classes an object_type mask selects, in the order their words are
// written.
const SearchWord MaskWords[] = {SearchWordDocument, SearchWordCollection, SearchWordBulletinBoard,
                                SearchWordCalendar, SearchWordUrl,        SearchWordSavedQuery,
                                SearchWordUser,     SearchWordGroup,      SearchWordEvent,
                                SearchWordBulletin, SearchWordWorkspace};

struct Term {
    std::u16string Name;
    std::u16string Value;
};

// Both blocks must hold count strings in a row, an empty value still having its terminator. With
// the names "scope" and "page" the first step is 5 + 1 characters and lands on the "p" of "page".
// With a count of 0 neither pointer is read.
std::vector<Term> TermsOf(int count, const WCHAR* names, const WCHAR* values)
{
    std::vector<Term> Out;
    for (int i = 0; i < count; i++) {
        Out.push_back({names, values});
        names += Out.back().Name.size() + 1;
        values += Out.back().Value.size() + 1;
    }
    return Out;
}

bool Is(const std::u16string& name, const WCHAR* word) { return _wcsicmp(name.c_str(), word) == 0; }

// The first match wins. The pointer leads into the vector and holds only while that is unchanged.
// A term with an empty value is still found, which differs from NULL.
const Term* Find(const std::vector<Term>& terms, const WCHAR* name)
{
    for (const Term& T : terms)
        if (Is(T.Name, name))
            return &T;
    return NULL;
}

// Empty parts are kept: "a++b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers that cannot use them have to skip them.
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator)
{
    std::vector<std::u16string> Out;
    size_t From = 0;
    for (size_t At = text.find(separator); At != std::u16string::npos; At = text.find(separator, From)) {
        Out.push_back(text.substr(From, At - From));
        From = At + 1;
    }
    Out.push_back(text.substr(From));
    return Out;
}

// The decimal number at the start of the text (0 without one).
int LeadingNumber(const std::u16string& text)
{
    std::string Digits;
    size_t At = 0;
    if (At < text.size() && (text[At] == u'-' || text[At] == u'+'))
        Digits += (char)text[At++];
    // The limit of ten characters includes a sign. Reading stops at the first other character, so
    // "20:5" gives 20, and a text without digits gives 0.
    while (At < text.size() && text[At] >= u'0' && text[At] <= u'9' && Digits.size() < 10)
        Digits += (char)text[At++];
    return (int)strtol(Digits.c_str(), NULL, 10);
}

// The UTF-8 form; a character above 127 sets the access data's flag.
std::string Utf8Of(const std::u16string& text, CLVAccessData* accessData)
{
    // The flag is only ever set here, not cleared; BuildSearchRequest resets it before it writes
    // the conditions.
    BOOL NonAscii = FALSE;
    Utf8Text Converted(text.c_str(), &NonAscii);
    if (NonAscii && accessData != NULL)
        accessData->utf8 = TRUE;
    return Converted.GetUtf8();
}

// One condition; the literal goes into CDATA with "]]>" split across two
// sections, so that no literal can end the section early.
std::string Condition(const std::string& op, const std::string& prop, const std::string& literal)
{
    std::string Literal;
    size_t From = 0;
    // A literal of a]]>b is written as a]] at the end of one section and >b at the start of the
    // next, which an XML reader joins again. Text without the sequence is appended unchanged after
    // the loop.
    for (size_t At = literal.find("]]>"); At != std::string::npos; At = literal.find("]]>", From)) {
        Literal.append(literal, From, At - From);
        Literal += "]]]]><![CDATA[>";
        From = At + 3;
    }
    Literal.append(literal, From, std::string::npos);
    // An empty name and "any" both give an empty prop element, which names no property.
    std::string Prop = prop.empty() || _stricmp(prop.c_str(), "any") == 0 ? "<prop/>" : "<prop><" + prop + "/></prop>";
    return "<" + op + ">" + Prop + "<literal><![CDATA[" + Literal + "]]></literal></" + op + ">\r\n";
}

std::string Alternatives(const std::vector<std::string>& conditions)
{
    std::string Out;
    for (const std::string& C : conditions)
        Out += C;
    // A single condition needs no wrapper, and an empty list gives an empty text, so the caller
    // can append the result unchecked.
    return conditions.size() >= 2 ? "<or>\r\n" + Out + "</or>\r\n" : Out;
}

std::string ContentTypeCondition(const std::u16string& type)
{
    return Condition(type.find(u'*') != std::u16string::npos ? "eq" : "contains", "getcontenttype",
                     Wide_ToNarrow(type, CP_ACP));
}

// The host of a URL: between "://" and the next "/", at most 79 characters.
std::u16string HostOf(const WCHAR* url)
{
    // With a scheme of four letters and the host server:8080, Start is 7, the next slash is at 18,
    // and 11 characters are taken, port included. Without "://" the text is read from its
    // beginning, and NULL gives an empty host.
    std::u16string Text = url != NULL ? url : u"";
    size_t Start = Text.find(u"://");
    Start = Start == std::u16string::npos ? 0 : Start + 3;
    size_t End = Text.find(u'/', Start);
    return Text.substr(Start, std::min<size_t>(End == std::u16string::npos ? Text.size() - Start : End - Start, 79));
}

}  // namespace

CLvObjPost::CLvObjPost(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjGet(accessData, owner, settings)
{
    commandId = CMDID_HTTP_POST;
    progressTextId = 2471;
}

int CLvObjPost::SetSearchTerms(int count, const WCHAR* names, const WCHAR* values)
{
    formText.Clear();
    std::string Body;
    // The terms q and page with the values one and 2 give "q=one&page=2". Only the values are
    // form-encoded; the names go in as given.
    for (const Term& T : TermsOf(count, names, values)) {
        AString Value(T.Value.c_str());
        Value.FormEncode();
        if (!Body.empty())
            Body += "&";
        Body += Wide_ToNarrow(T.Name, CP_ACP) + "=" + Value.GetText();
    }
    return formText.Assign(Body.c_str());
}

int CLvObjPost::AttachBody(CHttpClientPost* client)
{
    int Result = AttachOwnClient(client);
    if (Result != 0)
        return Result;
    // The text is set through httpClient, which holds the client once AttachOwnClient has
    // succeeded. formText is cleared whatever SetBodyText answers, so a second send without new
    // terms would have an empty body.
    Result = static_cast<CHttpClientPost*>(httpClient)->SetBodyText(formText.GetText());
    formText.Clear();
    return Result;
}

int CLvObjPost::SendRequest(const WCHAR* url)
{
    int Result = AttachBody(new (std::nothrow) CHttpClientPost(this));
    if (Result != 0)
        return Result;
    if (FAILED(SetTargetText(url)))
        return LVOSTR_E_SYSRES;
    // Goes to CLvObject directly, past CLvObjGet, with the client and its body already attached.
    return CLvObject::SendRequest(url);
}

CLvObjSearch::CLvObjSearch(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjPost(accessData, owner, settings)
{
    commandId = CMDID_SEARCH;
    progressTextId = 2472;
    // The selection is copied when the request is made, so later changes to the settings' words do
    // not reach it. The custom property names are read only when the XML body is built.
    PropSelection_CopyWords(settings, selectionWords);
}

int CLvObjSearch::SendToCommand(CHttpClientPost* client, const WCHAR* command, const WCHAR* url)
{
    int Result = AttachBody(client);
    if (Result != 0)
        return Result;
    // The target text is just the host, as the command URL sent below differs from the URL passed
    // in.
    if (FAILED(SetTargetText(HostOf(url).c_str())))
        return LVOSTR_E_SYSRES;
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, command, url, FALSE);
    if (FAILED(Built))
        return Built;
    return CLvObject::SendRequest(Url.GetText());
}

int CLvObjSearch::SendRequest(const WCHAR* url)
{
    return SendToCommand(new (std::nothrow) CHttpClientPost(this), u"ApplySearch", url);
}

void CLvObjSearch::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        CServerResponse* Response = httpClient->GetResponse();
        LvComPtr<IDispatch> Dispatch;
        LvComPtr<IContentData> Content;
        // Starting at -1 makes each way of not reaching the parser count as a failure. A parse
        // call that fails is also set back to -1, in case it had written 0.
        LONG Status = -1;
        if (SUCCEEDED(Response->get_ContentData(Dispatch.Put())) &&
            SUCCEEDED(Dispatch->QueryInterface(IID_IContentData, Content.PutVoid())) &&
            FAILED(Content->ParseQueryResults(&Status)))
            Status = -1;
        Content.Reset();
        Dispatch.Reset();
        // The exchange itself worked, so the kind is changed as well as the code; otherwise the
        // owner would take the failed search for a success.
        if (Status != 0) {
            kind = RequestKind_ServerTransaction;
            code = SearchFailed;
        } else {
            int Type = 0;
            resultNumber = (int)Response->GetParsedResultHandle(&Type);
            resultType = Type;
        }
    }
    CLvObject::OnComplete(kind, code);
}

int CLvXmlSearch::SendRequest(const WCHAR* url)
{
    return SendToCommand(new (std::nothrow) CHttpClientXmlPost(this), u"Search", url);
}

// The count chooses between three forms. With 0, values is the finished body. With 1, the name is
// the result limit and the value a ready-made run of conditions. With more, the document is put
// together term by term.
int CLvXmlSearch::BuildSearchRequest(const WCHAR* names, const WCHAR* values, int count, const WCHAR* scopeHref)
{
    formText.Clear();
    std::vector<Term> Terms = TermsOf(count, names, values);
    std::u16string Scope = scopeHref != NULL ? scopeHref : u"";
    if (count == 0)
        return formText.Assign(Utf8Of(values != NULL ? values : u"", accessData).c_str());

    // The select list: the core word, the classes' words, the custom names.
    DWORD Mask = 0;
    if (count == 1) {
        Mask = 0xFFFFFFFF;
    } else {
        for (const Term& T : Terms) {
            // Only the first object_type term with a value counts, because the loop ends after it.
            if (!Is(T.Name, u"object_type") || T.Value.empty())
                continue;
            for (const std::u16string& Class : Split(T.Value, u'+')) {
                LVXITEM_StringHandleOfCustomClass Handle(Class.c_str());
                int Type = Handle.GetType();
                // Type 5 sets bit 5, and type 258 sets bit 2, as only the low five bits are used.
                // Types above ItemClassCustomBase and below 256 set none, so they add no class
                // word to the select list.
                if (Type <= ItemClassCustomBase || Type >= 256)
                    Mask |= 1u << (Type & 31);
            }
            break;
        }
    }
    std::string Props;
    PropSelection_Append(selectionWords[SearchWordCore], Props, 0);
    // A ready-made query does not tell which classes it is after, so the words of all classes are
    // added to the core word.
    if (count == 1) {
        for (int i = 1; i < SearchWordCount; i++)
            PropSelection_Append(selectionWords[i], Props, PropSelection_OwnGroup);
    } else {
        // A class is written only when its bit is in the mask. Without an object_type term the
        // mask is 0, and the list holds just the core word's properties and the custom names.
        for (SearchWord Word : MaskWords)
            if (Mask & (1u << PropSelection_WordTypes[Word]))
                PropSelection_Append(selectionWords[Word], Props, PropSelection_OwnGroup);
    }
    // The lowest bit of the core word switches the custom names on. The loop runs over the list's
    // capacity, so empty slots are expected and skipped.
    if ((selectionWords[SearchWordCore] & 0x1) && settings != NULL && settings->CustomPropertyNames != NULL) {
        TStringList& Custom = *settings->CustomPropertyNames;
        for (int i = 0; i < Custom.GetCapacity(); i++) {
            WString* Name = NULL;
            if (Custom.GetAt(i, &Name) == S_OK && Name != NULL && Name->GetLength() != 0)
                Props += PropSelection_Element(Wide_ToNarrow(Name->GetText(), CP_ACP).c_str());
        }
    }
    std::string Body = SelectText + Props + SelectEnd;

    // With the name "50" the limit becomes 50 results. The scope comes from scopeHref alone, since
    // there is no room for a scope term.
    if (count == 1) {
        Body += Utf8Of(u"<from><scope><href>" + Scope + u"</href></scope></from>\r\n<limit><nresults>" +
                           Terms[0].Name + u"</nresults></limit>\r\n<where><and>\n" + Terms[0].Value +
                           u"\n</and></where>\r\n",
                       accessData);
        Body += SearchEnd;
        return formText.Assign(Body.c_str());
    }

    // A scope term takes the place of scopeHref even when its value is empty.
    const Term* ScopeTerm = Find(Terms, u"scope");
    Body += "<from><scope><href>" + Wide_ToNarrow(ScopeTerm != NULL ? ScopeTerm->Value : Scope, CP_ACP) +
            "</href></scope></from>\r\n";
    // "20:5" asks for offset 20 and 5 results; "20" and "20:0" both fall back to 10 results. A
    // page term shuts out max_hits, and without either no limit is written.
    if (const Term* Page = Find(Terms, u"page")) {
        int Offset = LeadingNumber(Page->Value);
        size_t Colon = Page->Value.find(u':');
        int Size = Colon != std::u16string::npos ? LeadingNumber(Page->Value.substr(Colon + 1)) : 0;
        Body += "<limit><pageoffset>" + std::to_string(Offset) + "</pageoffset><pageresults>" +
                std::to_string(Size != 0 ? Size : 10) + "</pageresults></limit>\r\n";
    } else if (const Term* Hits = Find(Terms, u"max_hits")) {
        Body += "<limit><nresults>" + Wide_ToNarrow(Hits->Value, CP_ACP) + "</nresults></limit>\r\n";
    }
    if (const Term* Sort = Find(Terms, u"sort_by")) {
        std::string Specs;
        for (const std::u16string& Key : Split(Sort->Value, u',')) {
            if (Key.empty())
                continue;
            size_t Colon = Key.find(u':');
            // Without a colon substr takes the whole key. "title:descending" sorts by Object.title
            // with a direction, while "Doc.size" has a dot already and is kept as it is, without
            // one.
            std::u16string Property = Key.substr(0, Colon);
            std::string Direction = Colon != std::u16string::npos
                                        ? "<" + Wide_ToNarrow(Key.substr(Colon + 1), CP_ACP) + "/>\r\n"
                                        : std::string();
            if (Property.find(u'.') == std::u16string::npos)
                Property = u"Object." + Property;
            Specs += "<sortspec>\r\n<propname>" + Wide_ToNarrow(Property, CP_ACP) + "</propname>\r\n" + Direction +
                     "</sortspec>\r\n";
        }
        if (!Specs.empty())
            Body += "<orderby>\r\n" + Specs + "</orderby>\r\n";
    }
    Body += "<where><and>\r\n";
    // Cleared just before the conditions, so that afterwards it tells whether the title or a free
    // literal held a character above 127; these are the values that go through Utf8Of from here
    // on.
    if (accessData != NULL)
        accessData->utf8 = FALSE;

    // The fixed conditions, in the order of their terms.
    for (const Term& T : Terms) {
        if (T.Value.empty())
            continue;
        if (Is(T.Name, u"object_type")) {
            std::vector<std::string> Classes;
            // "a+b" gives two conditions inside one "or", since an object has to match just one of
            // the classes.
            for (const std::u16string& Class : Split(T.Value, u'+'))
                Classes.push_back(Condition("eq", "entitytype", Wide_ToNarrow(Class, CP_ACP)));
            Body += Alternatives(Classes);
        } else if (Is(T.Name, u"gwcontent_type")) {
            // "any" sets no restriction, so it adds no condition at all.
            if (Is(T.Value, u"any"))
                continue;
            std::vector<std::string> Types;
            for (const std::u16string& Type : Split(T.Value, u','))
                Types.push_back(ContentTypeCondition(Type));
            Body += Alternatives(Types);
        } else if (Is(T.Name, u"gwcreate_date_entry1")) {
            // Each end of a date range is a condition of its own and includes the date given, so a
            // range may be open on either side.
            Body += Condition("gte", "creationdate", Wide_ToNarrow(T.Value, CP_ACP));
        } else if (Is(T.Name, u"gwcreate_date_entry2")) {
            Body += Condition("lte", "creationdate", Wide_ToNarrow(T.Value, CP_ACP));
        } else if (Is(T.Name, u"gwmodified_date_entry1")) {
            Body += Condition("gte", "getlastmodified", Wide_ToNarrow(T.Value, CP_ACP));
        } else if (Is(T.Name, u"gwmodified_date_entry2")) {
            Body += Condition("lte", "getlastmodified", Wide_ToNarrow(T.Value, CP_ACP));
        } else if (Is(T.Name, u"gwtitle")) {
            Body += Condition(T.Value.find(u'*') != std::u16string::npos ? "eq" : "contains", "displayname",
                              Utf8Of(T.Value, accessData));
        }
    }

    // The free conditions: prop, op and literal as three terms in a row.
    const Term* Conjunct = Find(Terms, u"conjunct");
    // "and" counts as no joining word, because the conditions already stand inside the "and" of
    // the where part.
    std::string Joining = Conjunct != NULL && !Conjunct->Value.empty() && !Is(Conjunct->Value, u"and")
                              ? Wide_ToNarrow(Conjunct->Value, CP_ACP)
                              : "";
    std::string Free;
    // Written as i + 2 < size because the size is unsigned and subtracting from it would wrap for
    // a short list. An incomplete triple is passed over one term at a time.
    for (size_t i = 0; i + 2 < Terms.size(); i++) {
        if (!Is(Terms[i].Name, u"prop") || !Is(Terms[i + 1].Name, u"op") || !Is(Terms[i + 2].Name, u"literal"))
            continue;
        std::string Op = Wide_ToNarrow(Terms[i + 1].Value, CP_ACP);
        // An operator of "!eq" is sent as "eq" inside a "not" element.
        bool Negated = !Op.empty() && Op[0] == '!';
        std::string Text = Condition(Negated ? Op.substr(1) : Op, Wide_ToNarrow(Terms[i].Value, CP_ACP),
                                     Utf8Of(Terms[i + 2].Value, accessData));
        Free += Negated ? "<not>" + Text + "</not>\r\n" : Text;
        // Together with the loop's own step this moves on by three terms, to the one behind the
        // literal.
        i += 2;
    }
    if (!Free.empty())
        Body += Joining.empty() ? Free : "<" + Joining + ">\r\n" + Free + "</" + Joining + ">\r\n";
    Body += "</and></where>\r\n";
    Body += SearchEnd;
    return formText.Assign(Body.c_str());
}
