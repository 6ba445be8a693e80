// The server's password rules (RetrievePasswordPolicy: the reply's element,
// the 24-byte structure or the numbered rule lines) and ChangePassword
// through the gateway session.
#include "servermap/serverpassword.h"

#include "servermap/gateway.h"
#include "servermap/server.h"
#include "servermap/submitrequest.h"
#include "servermap/xmlelements.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"
#include "msxml/msxml.h"

#include <cstring>
#include <cwchar>

namespace {

// Asks the site for its password rules, hands them out as an XML element, lines of text or a byte
// array, and changes the password through a gateway session. FetchPolicyElement sends the request
// and finds the property element, PasswordPolicyText turns that into a record and, if wanted, into
// text, and RetrievePasswordPolicy picks the form. The fetch can succeed with S_FALSE and no
// element, so its callers test the element as well as the HRESULT. Reading the rules can also
// update the map's session lifetime, and a successful password change is passed on to
// put_Password.
constexpr LONG UnusableReply = -501;
// Any number other than these three makes RetrievePasswordPolicy answer with the session lifetime
// alone.
constexpr LONG PolicyAsXml = 1;
constexpr LONG PolicyAsText = 2;
constexpr LONG PolicyAsStruct = 3;

// The rule texts of the string table.
constexpr UINT TextTimeout = 5529;
constexpr UINT TextMinimumLength = 5530;
constexpr UINT TextClasses = 5531;
// Indexed by bit number in the policy's Rules, so the order must follow rule bits 0 to 3.
constexpr UINT TextClassNames[4] = {5532, 5533, 5534, 5535};
constexpr UINT TextMayReuse = 5536;
constexpr UINT TextMayUseVariants = 5537;
constexpr UINT TextMayNotReuse = 5539;
constexpr UINT TextMayNotUseVariants = 5540;
constexpr UINT TextAging = 5542;
constexpr UINT TextClassBeforeLast = 5543;
constexpr UINT TextLastClass = 5544;

// The children of password_constraints and the rule bit of each flag.
struct ConstraintName {
    const WCHAR* Name;
    DWORD Bit;    // 0: a number field
};
// ReadConstraints passes over a child element that is neither listed here nor one of the two
// number fields it handles itself.
constexpr ConstraintName RuleBits[] = {
    {u"must_contain_alpha", PolicyRuleAlpha},
    {u"must_contain_numeric", PolicyRuleNumeric},
    {u"must_contain_punctuation", PolicyRulePunctuation},
    {u"must_contain_mixed_case", PolicyRuleMixedCase},
    {u"may_reuse_current_password", PolicyRuleMayReuse},
    {u"may_use_username_variants", PolicyRuleMayUseVariants},
};

// A number is passed through unchecked and words are matched without regard to case. Null, another
// variant type or an unknown word gives 0.
LONG PolicyFlags(const VARIANT* flags)
{
    if (flags == NULL)
        return 0;
    if (flags->vt == VT_I4)
        return flags->lVal;
    if (flags->vt != VT_BSTR || flags->bstrVal == NULL)
        return 0;
    if (_wcsicmp(flags->bstrVal, u"policyxml") == 0)
        return PolicyAsXml;
    if (_wcsicmp(flags->bstrVal, u"policytext") == 0)
        return PolicyAsText;
    if (_wcsicmp(flags->bstrVal, u"policystruct") == 0)
        return PolicyAsStruct;
    return 0;
}

// The node's name, compared exactly.
bool NodeNamed(IXMLDOMNode* node, const WCHAR* name)
{
    LvBstr Name;
    // The comparison includes case and any namespace prefix, since nodeName is the qualified name.
    // A name that cannot be read counts as no match.
    return SUCCEEDED(node->get_nodeName(Name.Put())) && Name.Get() != NULL && wcscmp(Name.Get(), name) == 0;
}

// The element's text as the C library reads a decimal number.
DWORD NodeNumber(IXMLDOMNode* node)
{
    CSafeXmlDomElement Element(node);
    const WCHAR* Text = Element.Text();
    // Reading stops at the first character that is no digit: "12 days" gives 12 and "abc" gives 0.
    // A text of "-1" wraps to 0xFFFFFFFF, which InRange turns away.
    return Text != NULL ? (DWORD)_wtoi(Text) : 0;
}

// Each child node of a node, in order.
template <typename Visit> void EachChild(IXMLDOMNode* node, Visit visit)
{
    LvComPtr<IXMLDOMNodeList> Children;
    LONG Length = 0;
    // A child list that cannot be had is treated as an empty one, so callers never learn of the
    // failure.
    if (FAILED(node->get_childNodes(Children.Put())) || !Children || FAILED(Children->get_length(&Length)))
        return;
    for (LONG Index = 0; Index < Length; Index++) {
        LvComPtr<IXMLDOMNode> Child;
        // Items that fail are skipped, so visit never gets null. The pointer is only lent for the
        // call; a visitor that keeps it needs its own reference.
        if (Children->get_item(Index, Child.Put()) == S_OK && Child)
            visit(Child.Get());
    }
}

void ReadConstraints(IXMLDOMNode* constraints, PasswordPolicyRecord& policy)
{
    EachChild(constraints, [&](IXMLDOMNode* child) {
        if (NodeNamed(child, u"minimum_password_length")) {
            policy.MinimumLength = NodeNumber(child);
        } else if (NodeNamed(child, u"password_aging_interval")) {
            policy.AgingDays = NodeNumber(child);
        } else {
            for (const ConstraintName& Rule : RuleBits)
                if (NodeNamed(child, Rule.Name)) {
                    // Only the lowest bit of the number counts, so "1" sets the rule and "0" or
                    // "2" clears it. As each element sets or clears its bit, the last of several
                    // with the same name decides.
                    if (NodeNumber(child) & 1)
                        policy.Rules |= Rule.Bit;
                    else
                        policy.Rules &= ~Rule.Bit;
                }
        }
    });
}

// A string that is missing or empty counts as a failure, just like a failed append;
// PasswordPolicyText reports both as E_OUTOFMEMORY.
bool AppendText(WString& out, UINT id)
{
    WString Line;
    return Line.LoadModuleResourceText(id) > 0 && out.Append(Line.GetText());
}

bool AppendFormatted(WString& out, UINT id, const WCHAR* argument)
{
    WString Line;
    return Line.FormatResource(id, argument) > 0 && out.Append(Line.GetText());
}

bool AppendNumber(WString& out, UINT id, DWORD number)
{
    WString Line;
    return Line.FormatResource(id, (int)number) > 0 && out.Append(Line.GetText());
}

// Zero is what the cleared record holds for a value the reply did not give. The upper bound keeps
// the number positive when AppendNumber casts it to int.
bool InRange(DWORD value) { return value >= 1 && value <= 0x7FFFFFFE; }

// The PROPFIND of the site's two policy properties.
HRESULT PolicyRequest(IClientRequest** out)
{
    *out = NULL;
    LvComPtr<IPropertyIDs> Names;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_PropertyIDs, NULL, CLSCTX_ALL, IID_IPropertyIDs, Names.PutVoid()));
    for (const WCHAR* Name : {u"password_constraints", u"time_interval_for_inactive_sessions"}) {
        VARIANT Id, Type;
        VariantInit(&Id);
        Id.vt = VT_I4;
        Id.lVal = 1;
        VariantInit(&Type);
        Type.vt = VT_I4;
        Type.lVal = 0;
        LvComPtr<IDispatch> Entry;
        LvComPtr<IPropertyID> Property;
        // Add takes no name; the entry it returns is queried for IPropertyID and given its name
        // there.
        LV_RETURN_IF_FAILED(Names->Add(Id, Type, Entry.Put()));
        LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Entry.Get());
        LV_RETURN_IF_FAILED(Entry->QueryInterface(IID_IPropertyID, Property.PutVoid()));
        LvBstr Text(Name);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
        LV_RETURN_IF_FAILED(Property->put_Text(Text.Get()));
    }
    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(SubmitRequest_Create(u"POST", u"PROPFIND/Server", false, Request.Put()));
    // In WebDAV a Depth of 0 asks for the resource itself, without its members.
    LvBstr Depth(u"Depth");
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Depth.Get());
    VARIANT Zero;
    VariantInit(&Zero);
    Zero.vt = VT_I4;
    Zero.lVal = 0;
    LV_RETURN_IF_FAILED(Request->put_Header(Depth.Get(), Zero));
    LvComPtr<IDispatch> Content;
    LvComPtr<IContentData> Data;
    LV_RETURN_IF_FAILED(Request->get_ContentData(Content.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Content.Get());
    LV_RETURN_IF_FAILED(Content->QueryInterface(IID_IContentData, Data.PutVoid()));
    VARIANT List;
    VariantInit(&List);
    List.vt = VT_DISPATCH;
    // Borrowed without AddRef: Names still owns the reference, so List must not be cleared with
    // VariantClear.
    List.pdispVal = Names.Get();
    LV_RETURN_IF_FAILED(Data->Add(List));
    *out = Request.Detach();
    return S_OK;
}

}  // namespace

HRESULT CServer::FetchPolicyElement(IXMLDOMNode** element)
{
    *element = NULL;
    WORD Version = Map.Get<WORD>(MapVersion);
    // The high byte is the major and the low byte the minor version: 0x0402 is turned away without
    // a request and 0x0403 goes on. A version of 0 is tried too.
    if (Version != 0 && ((Version >> 8) < 4 || ((Version >> 8) == 4 && (Version & 0xFF) < 3)))
        return S_FALSE;
    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(PolicyRequest(Request.Put()));
    put_LastError(0);
    VARIANT Sent, Kinds, Answer;
    VariantInit(&Sent);
    Sent.vt = VT_DISPATCH;
    Sent.pdispVal = Request.Get();
    VariantInit(&Kinds);
    Kinds.vt = VT_I4;
    Kinds.lVal = (LONG)SubmitAnswerXml;
    VariantInit(&Answer);
    DWORD Saved = Options;
    // Open refuses a map marked as logged out unless this option is set. It holds for this one
    // call and is put back before the result is looked at, so no return path leaves it on.
    Options |= ServerOptOpenLoggedOut;
    HRESULT Hr = SubmitHTTPRequest(&Sent, &Kinds, NULL, &Answer);
    Options = Saved;
    if (FAILED(Hr)) {
        VariantClear(&Answer);
        return Hr;
    }
    // A number in place of a document becomes the last error, and the caller gets S_FALSE without
    // an element. VT_I4 owns nothing, so there is nothing to clear.
    if (Answer.vt == VT_I4) {
        put_LastError(Answer.lVal);
        return S_FALSE;
    }
    LvComPtr<IXMLDOMDocument> Document;
    if (Answer.vt != VT_DISPATCH || Answer.pdispVal == NULL ||
        FAILED(Answer.pdispVal->QueryInterface(IID_IXMLDOMDocument, Document.PutVoid()))) {
        VariantClear(&Answer);
        put_LastError(UnusableReply);
        return S_FALSE;
    }
    // Document has its own reference from QueryInterface, so the variant can let go of its one.
    VariantClear(&Answer);
    LvComPtr<IXMLDOMElement> Root;
    Hr = Document->get_documentElement(Root.Put());
    if (FAILED(Hr))
        return Hr;
    LV_RETURN_HR_IF_NULL(E_FAIL, Root.Get());
    return XmlElementByPath(Root.Get(), u"response/propstat/prop", element);
}

HRESULT CServer::PasswordPolicyText(BSTR* text, PasswordPolicyRecord* policy)
{
    if (text != NULL)
        *text = NULL;
    // Starts from zero, so a rule that the reply leaves out reads as not set.
    PasswordPolicyRecord Policy = {};
    Policy.Size = sizeof(PasswordPolicyRecord);
    LvComPtr<IXMLDOMNode> Element;
    HRESULT Hr = FetchPolicyElement(Element.Put());
    if (FAILED(Hr))
        return Hr;
    if (Element) {
        EachChild(Element.Get(), [&](IXMLDOMNode* child) {
            if (NodeNamed(child, u"password_constraints")) {
                ReadConstraints(child, Policy);
            } else if (NodeNamed(child, u"time_interval_for_inactive_sessions")) {
                Policy.InactivityMinutes = NodeNumber(child);
                // get_ConnectionParam falls back on this copy of the lifetime when the store has
                // no value to give.
                Map.Set<DWORD>(MapSessLife, Policy.InactivityMinutes);
            }
        });
    }
    // The caller must fill in Size beforehand; a record with another size is left untouched,
    // though the method still succeeds.
    if (policy != NULL && policy->Size == sizeof(PasswordPolicyRecord))
        *policy = Policy;
    if (text == NULL)
        return Hr;
    WString Lines;
    Lines.Assign(u"");
    if (Element) {
        // After the first failure each later append is skipped, and the partial text is dropped.
        bool Ok = true;
        if (InRange(Policy.AgingDays))
            Ok = Ok && AppendNumber(Lines, TextAging, Policy.AgingDays);
        if (InRange(Policy.InactivityMinutes))
            Ok = Ok && AppendNumber(Lines, TextTimeout, Policy.InactivityMinutes);
        if (Policy.MinimumLength != 0)
            Ok = Ok && AppendNumber(Lines, TextMinimumLength, Policy.MinimumLength);
        int Classes = 0;
        for (int Bit = 0; Bit < 4; Bit++)
            Classes += (Policy.Rules >> Bit) & 1;
        if (Classes != 0) {
            WString List;
            List.Assign(u"");
            int Written = 0;
            for (int Bit = 0; Bit < 4 && Ok; Bit++) {
                if (!((Policy.Rules >> Bit) & 1))
                    continue;
                WString Name;
                Ok = Name.LoadModuleResourceText(TextClassNames[Bit]) > 0;
                Written++;
                if (!Ok)
                    break;
                // With bits 0, 1 and 2 set, Classes is 3: the first two names use
                // TextClassBeforeLast and the third, when Written reaches 3, uses TextLastClass. A
                // lone class is just a space and its name.
                if (Classes == 1)
                    Ok = List.Append(u" ") && List.Append(Name.GetText());
                else
                    Ok = AppendFormatted(List, Written < Classes ? TextClassBeforeLast : TextLastClass, Name.GetText());
            }
            Ok = Ok && AppendFormatted(Lines, TextClasses, List.GetText());
        }
        // This line and the next are written either way, so a reply that has neither flag yields
        // both "may not" texts.
        Ok = Ok && AppendText(Lines, Policy.Rules & PolicyRuleMayReuse ? TextMayReuse : TextMayNotReuse);
        Ok = Ok && AppendText(Lines, Policy.Rules & PolicyRuleMayUseVariants ? TextMayUseVariants : TextMayNotUseVariants);
        if (!Ok)
            return E_OUTOFMEMORY;
    }
    *text = SysAllocString(Lines.GetText() != NULL ? Lines.GetText() : u"");
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, *text);
    // Hr instead of S_OK, so that an S_FALSE from the fetch reaches the caller along with the
    // empty string.
    return Hr;
}

HRESULT CServer::RetrievePasswordPolicy(VARIANT* Flags, VARIANT* Policy)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Policy);
    switch (PolicyFlags(Flags)) {
    case PolicyAsXml: {
        LvComPtr<IXMLDOMNode> Element;
        HRESULT Hr = FetchPolicyElement(Element.Put());
        if (FAILED(Hr))
            return Hr;
        IDispatch* Out = NULL;
        if (Element && FAILED(Element->QueryInterface(IID_IDispatch, (void**)&Out)))
            Out = NULL;
        // Cleared only once the fetch has succeeded, so a failed call leaves the caller's value
        // alone. The caller must pass an initialised VARIANT, since VariantClear acts on its type.
        VariantClear(Policy);
        Policy->vt = VT_DISPATCH;
        Policy->pdispVal = Out;
        return Out != NULL ? Hr : S_FALSE;
    }
    case PolicyAsText: {
        BSTR Text = NULL;
        HRESULT Hr = PasswordPolicyText(&Text, NULL);
        if (FAILED(Hr))
            return Hr;
        VariantClear(Policy);
        // Ownership of the string passes to the caller's variant.
        Policy->vt = VT_BSTR;
        Policy->bstrVal = Text;
        return Hr;
    }
    case PolicyAsStruct: {
        PasswordPolicyRecord Record = {};
        // Without this PasswordPolicyText would not fill the record.
        Record.Size = sizeof(PasswordPolicyRecord);
        HRESULT Hr = PasswordPolicyText(NULL, &Record);
        if (FAILED(Hr))
            return Hr;
        SAFEARRAY* Bytes = SafeArrayCreateVector(VT_UI1, 0, sizeof(PasswordPolicyRecord));
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Bytes);
        void* Data = NULL;
        if (FAILED(SafeArrayAccessData(Bytes, &Data))) {
            SafeArrayDestroy(Bytes);
            return E_OUTOFMEMORY;
        }
        // The array holds the raw bytes of the record, so a change to its layout reaches whoever
        // reads them.
        memcpy(Data, &Record, sizeof(Record));
        // The lock has to go before the array is handed over, because a locked array cannot be
        // destroyed by a later VariantClear.
        SafeArrayUnaccessData(Bytes);
        VariantClear(Policy);
        Policy->vt = VT_ARRAY | VT_UI1;
        Policy->parray = Bytes;
        return Hr;
    }
    default: {
        LONG Life = 0;
        // Sends no policy request: the value comes from the store or, failing that, from the map
        // record.
        get_ConnectionParam(LVCONNECTIONPARAMID_SESSIONLIFETIME, &Life);
        VariantClear(Policy);
        Policy->vt = VT_I4;
        Policy->lVal = Life;
        return S_OK;
    }
    }
}

HRESULT CServer::ChangePassword(BSTR newVal, VARIANT* Reason, LONG* Result)
{
    LONG Why = 0;
    // Only 1 makes a difference below, given as a number or as the word "Password-Expired" in
    // either case.
    if (Reason != NULL && Reason->vt == VT_I4)
        Why = Reason->lVal;
    else if (Reason != NULL && Reason->vt == VT_BSTR && Reason->bstrVal != NULL &&
             _wcsicmp(Reason->bstrVal, u"Password-Expired") == 0)
        Why = 1;
    CGateway Session(GetIServer());
    // Returning here leaves Result unwritten.
    LV_RETURN_IF_FAILED(StartSession(Session));
    const WCHAR* Password = newVal != NULL ? newVal : u"";
    HRESULT Hr;
    if (Why == 1) {
        // Has to be in place before Logon runs, since with an expired password the change is made
        // as part of the logon.
        Session.newPassword = SysAllocString(Password);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Session.newPassword);
        Hr = Session.Logon();
        if (Hr == S_OK)
            put_Password(newVal);
        // Recorded whether the logon worked or not.
        put_LastError(Session.error);
        if (Result != NULL)
            *Result = Session.status;
    } else {
        LONG Saved = 0;
        Hr = Session.ChangePassword(Password, &Saved);
        // Both must hold: the call can succeed with a non-zero code in Saved, and then the stored
        // password stays as it is. Result receives that code, where the branch above gives the
        // session's status.
        if (Hr == S_OK && Saved == 0)
            put_Password(newVal);
        if (Result != NULL)
            *Result = Saved;
    }
    return Hr;
}
