// The property setters and the remover: the body of each, the request that
// carries it and the check of the server's multistatus reply.
#include "gateway/objects/propsetter.h"

#include "gateway/content/contentobject.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/http/serverresponse.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxpropids.h"

#include <new>

namespace {

constexpr int SetPropsFailed = 20010;

// Compares the first five characters in any case, so "LINK.x" is a link name too.
BOOL IsLinkName(const WCHAR* name) { return _wcsnicmp(name, u"link.", 5) == 0; }

// The standard type of a property name; links and names without one as said.
DWORD XmlTypeOf(const WCHAR* name)
{
    // 0 means the name has no standard id. A standard name takes its own type even if it begins
    // with "link.".
    DWORD Id = LvxInfo_NameToBits(name);
    if (Id != 0)
        return (DWORD)LvxInfo_PropertyType(Id);
    return IsLinkName(name) ? LvxEntryLink : (DWORD)LvxTypeString;
}

}  // namespace

CLvObjectPropSetter::CLvObjectPropSetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_SETPROPS;
    progressTextId = 2466;
}

CLvObjectPropSetter::~CLvObjectPropSetter() { FreeProperties(); }

// Resets the pointer as well, so it can be called repeatedly and the loops that test properties
// for NULL see an empty set.
void CLvObjectPropSetter::FreeProperties()
{
    delete properties;
    properties = NULL;
}

// Replaces any earlier set. It is all or nothing: a failure frees the whole set, and the NULL test
// in the loop then ends it, so no half-filled list remains.
int CLvObjectPropSetter::SetProperties(int count, const WCHAR* const* names, const WCHAR* const* values)
{
    FreeProperties();
    properties = new (std::nothrow) LvxPropertySet();
    for (int i = 0; properties != NULL && i < count; i++) {
        // Made anew for each property. Entry points into this text, which lives only until the end
        // of the pass.
        WString Value;
        Value.Assign(values != NULL && values[i] != NULL ? values[i] : u"");
        // Encoded here because BuildBody joins the values unchanged: a raw "&" or "=" in a value
        // would be read as form syntax. Names are not encoded.
        if (!Value.FormEncode()) {
            FreeProperties();
            break;
        }
        LvxPropertyValue Entry = {LvxTypeString, names[i], Value.IsEmpty() ? u"" : Value.GetText(), FALSE};
        if (!properties->AddValue(Entry))
            FreeProperties();
    }
    return 1;
}

// Two properties A and B with values 1 and 2 give "A=1&B=2"; the separator goes before every pair
// but the first. No properties give an empty body, which counts as built.
int CLvObjectPropSetter::BuildBody(WString& out)
{
    out.Assign(u"");
    for (int i = 0; properties != NULL && i < properties->Count; i++) {
        if ((i != 0 && !out.Append(u"&")) || !out.Append(properties->Names[i]) || !out.Append(u"=") ||
            !out.Append(properties->Values[i]))
            return 0;
    }
    return 1;
}

// Needs a client attached by the calling method, of a type derived from CHttpClientPost. BuildBody
// is virtual, so the same steps send form text or XML.
int CLvObjectPropSetter::SendBody(const WCHAR* url)
{
    WString Body;
    if (!BuildBody(Body))
        return LVOSTR_E_SYSRES;
    // From here on the set is gone even if the next steps fail, so another attempt must supply the
    // properties again. A failed BuildBody returns earlier and keeps them.
    FreeProperties();
    int Result = static_cast<CHttpClientPost*>(httpClient)->SetBody(Body.IsEmpty() ? u"" : Body.GetText());
    if (Result != 0)
        return Result;
    return SendRequest(url);
}

int CLvObjectPropSetter::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // Refused before the client is created; the properties given earlier stay in place.
    if (type != ItemClassFile && type != ItemClassCollection)
        return LVOSTR_E_BADPARAM;
    int Result = AttachOwnClient(new (std::nothrow) CHttpClientPost(this));
    if (Result != 0)
        return Result;
    SetTargetHandle(type, number, flags);
    FormatTargetName(NULL);
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, u"ApplyProps", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return SendBody(Url.GetText());
}

void CLvObjectPropSetter::OnComplete(int kind, int code)
{
    // The reply must confirm the target that was set before sending, by its text as well as by
    // type and number. A mismatch is turned into the failure code before the base sees it.
    if (kind == HttpKind_Success && httpClient != NULL)
        TakeVerifiedReply(httpClient->GetResponse()->VerifySetProps(targetHandleText, targetType, targetNumber),
                          SetPropsFailed, &kind, &code);
    CLvObject::OnComplete(kind, code);
}

CLvXmlPropSetter::CLvXmlPropSetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjectPropSetter(accessData, owner, settings)
{
}

int CLvXmlPropSetter::CreateHttpClient() { return AttachOwnClient(new (std::nothrow) CHttpClientXmlPost(this)); }

int CLvXmlPropSetter::SetProperties(int count, const WCHAR* const* names, const WCHAR* const* values)
{
    FreeProperties();
    properties = new (std::nothrow) LvxPropertySet();
    for (int i = 0; properties != NULL && i < count; i++) {
        // The type is looked up later from this mapped name, not from the caller's spelling.
        const WCHAR* Name = MapPropertyAlias(names[i]);
        const WCHAR* Value = values != NULL && values[i] != NULL ? values[i] : u"";
        BOOL NonAscii = FALSE;
        // Stays in scope until AddValue below, because Value may point into its buffer. Declared
        // inside the if, it would leave Value dangling.
        Utf8Text Text(Value, &NonAscii);
        if (NonAscii) {
            Value = Text.GetEscaped();
            if (accessData != NULL)
                accessData->utf8 = TRUE;
        }
        // A NULL Value here means the escaped text could not be had; it is treated like a failed
        // add, and the whole set is dropped.
        if (Value == NULL || !properties->AddValue({XmlTypeOf(Name), Name, Value, FALSE}))
            FreeProperties();
    }
    return 1;
}

// The old set is freed first, so set must not be the one this object already holds.
void CLvXmlPropSetter::TakeProperties(LvxPropertySet* set)
{
    FreeProperties();
    properties = LvxPropertySet_Clone(set);
}

// Writes one line for each property, then wraps them all in the container and the operation
// element. The order of the calls matters because they work on the shared set. targetType and
// targetNumber are read here, so the target must be set before the body is built.
int CLvXmlPropSetter::BuildBody(WString& out)
{
    WString Lines;
    Lines.Assign(u"");
    int Links = 0;
    for (int i = 0; properties != NULL && i < properties->Count; i++) {
        // In this order: the closing name marks references, which the value then writes.
        WString Close, Value, Line;
        Close.Assign(LvxPropertySet_WriteLinks(i, properties, TRUE));
        Value.Assign(LvxPropertySet_WriteRef(i, properties));
        const WCHAR* Open = LvxPropertySet_WriteTypes(properties, i, targetType, (DWORD)targetNumber);
        if (Open == NULL || Close.IsEmpty())
            return 0;
        // An entry marked as a declaration is not counted as a link even when its name begins with
        // "link.".
        if ((properties->Types[i] & LvxEntryDeclaration) == 0 && IsLinkName(properties->Names[i]))
            Links++;
        if (!Line.Format(u"<%s>%s</%s>\r\n", Open, Value.IsEmpty() ? u"" : Value.GetText(), Close.GetText()) ||
            !Lines.Append(Line.GetText()))
            return 0;
    }
    // A single counted link is enough to name the container links, and it then encloses every line
    // of the body.
    const WCHAR* Container = Links != 0 ? u"links" : u"prop";
    return out.Format(u"<?xml version=\"1.0\" ?>\r\n<propertyupdate>\r\n<%s>\r\n<%s>\r\n%s</%s>\r\n</%s>\r\n"
                      u"</propertyupdate>",
                      operation, Container, Lines.GetText(), Container, operation);
}

int CLvXmlPropSetter::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // Every type but the unknown one is accepted, unlike the form setter.
    if (type == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    int Result = CreateHttpClient();
    if (Result != 0)
        return Result;
    // Must come before SendBody, since BuildBody passes the target to the type writer.
    SetTargetHandle(type, number, flags);
    FormatTargetName(NULL);
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, u"PROPPATCH", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return SendBody(Url.GetText());
}

int CLvXmlPropSetter::Prepare(const WCHAR* baseUrl, IDispatch* item)
{
    int Result = CreateHttpClient();
    if (Result != 0)
        return Result;
    if (FAILED(SetTargetHandleFromItem(item)))
        return LVOSTR_E_SYSRES;
    // A version root is addressed as its parent's type. It has to follow SetTargetHandleFromItem,
    // which sets the target, and come before SendBody, as both the body and the check of the reply
    // use targetType.
    if (ItemLibrary_GetLong(item, u"TypeNum") == ItemClassFileVersionRoot)
        targetType = ItemLibrary_GetLong(item, u"ParentTypeNum");
    FormatTargetName(item);
    WString Url;
    HRESULT Built = BuildItemCommandUrl(Url, item, u"PROPPATCH", baseUrl);
    if (FAILED(Built))
        return Built;
    // A version's preferred mark is not the client's to set.
    WString Handle = ItemLibrary_GetText(item, u"Handle");
    // 11 is the length of "v_Document-", so any handle with this prefix matches, whatever number
    // follows.
    if (!Handle.IsEmpty() && wcsncmp(Handle.GetText(), u"v_Document-", 11) == 0) {
        for (int i = 0; properties != NULL && i < properties->Count; i++) {
            if (wcscmp(properties->Names[i], u"ispreferred") == 0) {
                // Done before SendBody, which builds the body and frees the set. The loop stops at
                // once, so only the first entry of that exact name goes and the shifted indexes
                // are not walked.
                LvxPropertySet_RemoveAt(properties, i);
                break;
            }
        }
    }
    return SendBody(Url.GetText());
}

CLvXmlPropRemover::CLvXmlPropRemover(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvXmlPropSetter(accessData, owner, settings)
{
    // Set after the base constructor, so it replaces the default "set". BuildBody uses it for the
    // opening and closing tags; the rest of the request is the setter's.
    operation = u"remove";
}
