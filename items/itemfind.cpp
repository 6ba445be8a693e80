// The search below a container as LVFind asks for it: a search request of
// the gateway with the entity types in one term group and the values to
// match in the other, and the local matches of a criteria item against
// found or loaded items.
#include "items/itemcustom.h"
#include "items/itemfind.h"
#include "items/itemfields.h"
#include "items/itempropsets.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/valueenum.h"
#include "support/variantholder.h"

#include <string>

namespace {

// The limit each request starts with; a "MaxHits" parameter on a criteria item replaces it.
constexpr LONG FindMaxHits = 10000;

// A criteria property, the term it gives and its operator.
struct CriteriaTerm {
    // Used to tell the two date rows apart and to recognise the name row. The text getters are
    // chosen by Term, so rows that need no id have 0 here.
    DWORD Id;
    const WCHAR* Term;
    const WCHAR* Operator;
    bool IsDate;
};
// Terms are added in this order. Text rows ask for a part of the text, date rows for the given
// date or later.
const CriteriaTerm CriteriaTerms[] = {
    {0x2, u"displayname", u"contains", false},      {0x4, u"summary", u"contains", false},
    {0x10, u"keywords", u"contains", false},        {0x8, u"description", u"contains", false},
    {0, u"abstract", u"contains", false},           {0x40, u"entityowner", u"contains", false},
    {0x200, u"modified_by", u"contains", false},    {0x80, u"creationdate", u"gte", true},
    {0x100, u"getlastmodified", u"gte", true},      {ItemPropName, u"document", u"contains", false},
    {0, u"getcontenttype", u"contains", false},     {0, u"author", u"contains", false},
};

// The caller owns the string and must clear the variant; the callers here put it into an
// LvVariant. NULL becomes an empty string, which AddTerm later leaves out.
VARIANT TextVariant(const WCHAR* text)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = SysAllocString(text != NULL ? text : u"");
    return Out;
}

// The criteria value of a term: the item's text or date of that row.
HRESULT CriteriaValue(CItemObj* criteria, const CriteriaTerm& row, VARIANT* value)
{
    // The old content is overwritten without being freed, so the caller must pass an empty
    // variant.
    VariantInit(value);
    if (row.IsDate) {
        DATE Date = 0;
        HRESULT Hr = row.Id == 0x80 ? criteria->get_TimeCreated(&Date) : criteria->get_TimeModified(&Date);
        value->vt = VT_DATE;
        // A date that cannot be read becomes 0, which AddTerm treats as not given.
        value->date = SUCCEEDED(Hr) ? Date : 0;
        return S_OK;
    }
    // Stays NULL for a term without a getter, which then yields empty text and so no search term.
    HRESULT (CItemObj::*Get)(BSTR*) = NULL;
    const std::u16string Term = row.Term;
    if (Term == u"displayname")
        Get = &CItemObj::get_Title;
    else if (Term == u"summary")
        Get = &CItemObj::get_Summary;
    else if (Term == u"keywords")
        Get = &CItemObj::get_Keywords;
    else if (Term == u"description")
        Get = &CItemObj::get_Description;
    else if (Term == u"abstract")
        Get = &CItemObj::get_Abstract;
    else if (Term == u"entityowner")
        Get = &CItemObj::get_Owner;
    else if (Term == u"modified_by")
        Get = &CItemObj::get_User;
    else if (Term == u"document")
        Get = &CItemObj::get_Name;
    else if (Term == u"getcontenttype") {
        // The type the item holds; the getter would name one from the file name.
        WString Type;
        GetStringProp(criteria, ItemPropContentType, Type);
        *value = TextVariant(Type.GetText());
        return S_OK;
    }
    else if (Term == u"author")
        Get = &CItemObj::get_Author;
    *value = TextVariant(Get != NULL ? LvItemText(criteria, Get).c_str() : u"");
    return S_OK;
}

// An integer parameter of the criteria item ("MaxHits", "QueryDepth");
// false when it has none.
bool IntegerParam(CItemObj* criteria, const WCHAR* name, LONG* out)
{
    LvBstr Name;
    Name.Attach(SysAllocString(name));
    VARIANT None, Type;
    VariantInit(&None);
    VariantInit(&Type);
    LvVariant Value;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation passes an omitted optional argument.
    // Neither None nor Type holds memory, so they need no clearing.
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    Type.vt = VT_I4;
    Type.lVal = LvxTypeInteger;
    bool Found = false;
    // The value is converted in place, so a text "50" comes out as the number 50. When the value
    // is missing or cannot be converted, out is left unchanged.
    if (criteria->get_LocalProp(Name.Get(), None, Type, Value.Put()) == S_OK &&
        SUCCEEDED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_I4))) {
        *out = Value.Get()->lVal;
        Found = true;
    }
    return Found;
}

std::u16string TextParam(CItemObj* criteria, const WCHAR* name)
{
    LvBstr Name;
    Name.Attach(SysAllocString(name));
    VARIANT None, Type;
    VariantInit(&None);
    VariantInit(&Type);
    LvVariant Value;
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    Type.vt = VT_I4;
    Type.lVal = LvxTypeString;
    std::u16string Out;
    // Unlike IntegerParam this does not convert: a value that is not a string counts as missing.
    // The caller cannot tell a missing parameter from an empty one and uses its default for both.
    if (criteria->get_LocalProp(Name.Get(), None, Type, Value.Put()) == S_OK && Value.Get()->vt == VT_BSTR &&
        Value.Get()->bstrVal != NULL)
        Out = Value.Get()->bstrVal;
    return Out;
}

HRESULT PutText(HRESULT (ISearchTerms::*put)(BSTR), ISearchTerms* terms, const WCHAR* text)
{
    // The string is freed when Text goes out of scope, after the setter has returned.
    LvBstr Text;
    Text.Attach(SysAllocString(text));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (terms->*put)(Text.Get());
}

// A new group of the collection with its conjunct.
HRESULT AddGroup(ISearchTermsCollection* collection, const WCHAR* conjunct, ISearchTerms** group)
{
    *group = NULL;
    VARIANT None;
    VariantInit(&None);
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    LvComPtr<IDispatch> Made;
    // Add returns a plain IDispatch, so the group's own interface is asked for separately and the
    // first pointer let go.
    HRESULT Hr = collection->Add(None, Made.Put());
    if (SUCCEEDED(Hr))
        Hr = Made->QueryInterface(IID_ISearchTerms, (void**)group);
    Made.Reset();
    // If this fails the group has already been handed out, so the caller must release it even on
    // an error; the callers here do so through LvComPtr.
    if (SUCCEEDED(Hr))
        Hr = PutText(&ISearchTerms::put_Conjunct, *group, conjunct);
    return Hr;
}

}  // namespace

CItemObj* LvOwnItemOf(IUnknown* object)
{
    // Borrowed: the object keeps its own item alive.
    LvComPtr<IItemObj> Item;
    // The reference taken here ends on return, so the caller must hold the object for as long as
    // it uses the result.
    if (object == NULL || FAILED(object->QueryInterface(IID_IItemObjFormer1, Item.PutVoid())))
        return NULL;
    return static_cast<CItemObj*>(Item.Get());
}

std::u16string LvItemText(CItemObj* item, HRESULT (CItemObj::*get)(BSTR*))
{
    LvBstr Text;
    std::u16string Out;
    // Success codes other than S_OK count as no text. The copy ends at the first NUL, unlike
    // LvDispatchText and LvCustomText, which take the string's stored length.
    if ((item->*get)(Text.Put()) == S_OK && Text.Get() != NULL)
        Out = Text.Get();
    return Out;
}

HRESULT LvPutItemText(CItemObj* item, HRESULT (CItemObj::*put)(BSTR), const std::u16string& text)
{
    LvBstr Value;
    // An empty text still gives a valid empty string, so NULL here means that memory ran out.
    Value.Attach(SysAllocStringLen(text.data(), (UINT)text.size()));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.Get());
    return (item->*put)(Value.Get());
}

std::u16string LvDispatchText(IDispatch* object, const WCHAR* name)
{
    LvBstr Text;
    std::u16string Out;
    if (Dispatch_GetStringProperty(object, name, Text.Put()) == S_OK && Text.Get() != NULL)
        Out.assign(Text.Get(), SysStringLen(Text.Get()));
    return Out;
}

std::u16string LvCustomText(CItemObj* item, const WCHAR* name)
{
    LvVariant Value;
    std::u16string Out;
    // A property that is missing or not a string reads as empty text.
    if (GetCustomProp(item, 0, LvxTypeString, name, Value.Put()) == S_OK && Value.Get()->vt == VT_BSTR &&
        Value.Get()->bstrVal != NULL)
        Out.assign(Value.Get()->bstrVal, SysStringLen(Value.Get()->bstrVal));
    return Out;
}

HRESULT LvPutCustomText(CItemObj* item, const WCHAR* name, const WCHAR* text)
{
    LvVariant Value;
    // A NULL text leaves the variant VT_EMPTY, so PutCustomProp can tell it from an empty string.
    if (text != NULL) {
        Value.Get()->vt = VT_BSTR;
        Value.Get()->bstrVal = SysAllocString(text);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.Get()->bstrVal);
    }
    return PutCustomProp(item, 0, LvxTypeString, name, Value.Get());
}

LONG LvItemNumber(CItemObj* item, HRESULT (CItemObj::*get)(LONG*))
{
    LONG Value = 0;
    // A failed getter and a stored 0 look the same to the caller. Other success codes are accepted
    // here, unlike in LvItemText.
    if (FAILED((item->*get)(&Value)))
        return 0;
    return Value;
}

bool LvEqualNoCase(const std::u16string& a, const std::u16string& b)
{
    // Comparing the sizes first keeps a mere prefix from matching: "plan" and "plans" differ
    // before any character is looked at.
    return a.size() == b.size() && _wcsnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

int LvSearchTerms::AddTerm(ISearchTerms* terms, const WCHAR* name, const WCHAR* op, const VARIANT& value)
{
    // Empty values are left out here, so callers can offer every criteria field without testing
    // it: a criteria item with no summary simply adds no summary term. The result is 1 for a value
    // left out, otherwise the HRESULT of Add, so 0 means the term was added.
    if (value.vt == VT_BSTR && (value.bstrVal == NULL || value.bstrVal[0] == 0))
        return 1;
    if (value.vt == VT_DATE && value.date == 0)
        return 1;
    if (value.vt == VT_EMPTY)
        return 1;
    LvVariant Name, Operator;
    *Name.Put() = TextVariant(name);
    *Operator.Put() = TextVariant(op);
    LvComPtr<IDispatch> Term;
    HRESULT Hr = terms->Add(*Name.Get(), *Operator.Get(), value, Term.Put());
    // Add hands back the new term, which needs no further changes and is released at once.
    Term.Reset();
    return (int)Hr;
}

int LvSearchTerms::AddTextTerm(ISearchTerms* terms, const WCHAR* name, const WCHAR* op, const WCHAR* text)
{
    LvVariant Value;
    *Value.Put() = TextVariant(text);
    return AddTerm(terms, name, op, *Value.Get());
}

int LvSearchTerms::AddModifiedSince(ISearchTerms* terms, DATE date)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_DATE;
    Value.date = date;
    // A date of 0 adds no term, by AddTerm's own rule.
    return AddTerm(terms, u"getlastmodified", u"gte", Value);
}

void LvSearchTerms::AddEntityTypes(LONG baseType, ISearchTerms* terms)
{
    // Each list ends with NULL, which stops the loop below. The terms are alternatives, so the
    // group they go into should be joined by "or", as the type group in BuildSearchRequest is.
    static const WCHAR* const ServerTypes[] = {u"Collection", NULL};
    static const WCHAR* const CollectionTypes[] = {u"File", u"URL", u"BulletinBoard", u"Calendar", u"Collection",
                                                   NULL};
    static const WCHAR* const CalendarTypes[] = {u"Event", NULL};
    static const WCHAR* const BoardTypes[] = {u"Bulletin", NULL};
    static const WCHAR* const GroupTypes[] = {u"User", u"Group", NULL};
    // A base type not named here has no list, so its type group gets no terms from this method.
    const WCHAR* const* Types = baseType == ItemClassServer        ? ServerTypes
                                : baseType == ItemClassCollection  ? CollectionTypes
                                : baseType == ItemClassCalendar    ? CalendarTypes
                                : baseType == ItemClassBulletinBoard ? BoardTypes
                                : baseType == ItemClassGroup       ? GroupTypes
                                                                   : NULL;
    for (; Types != NULL && *Types != NULL; Types++)
        AddTextTerm(terms, u"entitytype", u"eq", *Types);
}

std::u16string LvEntityTypeName(LONG typeNumber)
{
    // Files are named here directly; every other type takes the class name of its numeric handle.
    if (typeNumber == ItemClassFile)
        return u"File";
    LVXITEM_NumericHandle Handle((int)typeNumber);
    return Handle.GetClassName();
}

// Builds a request of the form (type or type ...) and (value joined to value ...). The criteria
// variant selects one of four ways to fill the two groups: a string is split into words, a date
// means changed since then, an object is a criteria item, and anything else limits the types
// alone. Once a step fails, Hr makes the later steps fall through to the end. Results of adding
// single terms do not enter Hr, since a left-out value is normal.
HRESULT BuildSearchRequest(LONG* depth, CItemObj* item, const VARIANT& criteria, ISearchRequest* request)
{
    *depth = 0;
    // An item with handle number 0 has no handle to search below, so the request then gets no
    // scope.
    std::u16string Handle = LvItemNumber(item, &CItemObj::get_HandleNum) != 0 ? LvItemText(item, &CItemObj::get_Handle) : u"";
    HRESULT Hr = S_OK;
    if (!Handle.empty()) {
        LvBstr Scope;
        Scope.Attach(SysAllocString(Handle.c_str()));
        Hr = request->put_Scope(Scope.Get());
    }
    if (SUCCEEDED(Hr))
        Hr = request->put_MaxHits(FindMaxHits);
    LvComPtr<ISearchTermsCollection> Collection;
    {
        // The inner block lets go of the dispatch pointer as soon as Collection has its own
        // reference.
        LvComPtr<IDispatch> CollectionDispatch;
        if (SUCCEEDED(Hr))
            Hr = request->get_SearchTermsCollection(CollectionDispatch.Put());
        if (SUCCEEDED(Hr))
            Hr = CollectionDispatch->QueryInterface(IID_ISearchTermsCollection, Collection.PutVoid());
    }
    if (SUCCEEDED(Hr)) {
        LvBstr And;
        And.Attach(SysAllocString(u"and"));
        // Joins the two groups, so a hit must satisfy both the types and the values.
        Hr = Collection->put_Conjunct(And.Get());
    }
    LvComPtr<ISearchTerms> Types, Values;
    if (SUCCEEDED(Hr))
        Hr = AddGroup(Collection.Get(), u"or", Types.Put());
    if (SUCCEEDED(Hr))
        Hr = AddGroup(Collection.Get(), u"and", Values.Put());
    LONG Base = LvItemNumber(item, &CItemObj::get_BaseTypeNum);
    if (SUCCEEDED(Hr) && criteria.vt == VT_BSTR) {
        LvSearchTerms::AddEntityTypes(Base, Types.Get());
        // The value group was made with "and"; for words it becomes "or", so one matching word in
        // one field is enough.
        Hr = PutText(&ISearchTerms::put_Conjunct, Values.Get(), u"or");
        QuotedCSVEnumeratorW Words(criteria.bstrVal != NULL ? criteria.bstrVal : u"");
        // Words are numbered from 1. Two words below a collection give four terms, title and
        // document name for each; below other containers they give two.
        for (int n = 1; SUCCEEDED(Hr) && n <= Words.GetCount(); n++) {
            LvSearchTerms::AddTextTerm(Values.Get(), u"displayname", u"contains", Words.GetAt(n));
            if (Base == ItemClassCollection)
                LvSearchTerms::AddTextTerm(Values.Get(), u"document", u"contains", Words.GetAt(n));
        }
    } else if (SUCCEEDED(Hr) && criteria.vt == VT_DATE) {
        LvSearchTerms::AddEntityTypes(Base, Types.Get());
        LvSearchTerms::AddModifiedSince(Values.Get(), criteria.date);
    } else if (SUCCEEDED(Hr) && criteria.vt == VT_DISPATCH && criteria.pdispVal != NULL) {
        // The result is borrowed from the variant's object, which the caller keeps alive during
        // this call. An object that is not an item ends in E_NOINTERFACE.
        CItemObj* Criteria = LvOwnItemOf(criteria.pdispVal);
        if (Criteria == NULL) {
            Hr = E_NOINTERFACE;
        } else {
            LONG Type = LvItemNumber(Criteria, &CItemObj::get_TypeNum);
            // Criteria without a type of their own search for the type of the item searched in.
            if (Type == 0 || Type == ItemClassUnknown)
                Type = LvItemNumber(item, &CItemObj::get_TypeNum);
            if (Type > ItemClassCustomBase)
                Type = LvItemNumber(Criteria, &CItemObj::get_BaseTypeNum);
            LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", LvEntityTypeName(Type).c_str());
            LONG Number = 0;
            // Number is used just after a successful read, so sharing it between the two
            // parameters carries nothing over.
            if (IntegerParam(Criteria, u"MaxHits", &Number))
                request->put_MaxHits(Number);
            if (IntegerParam(Criteria, u"QueryDepth", &Number))
                *depth = Number;
            std::u16string Conjunct = TextParam(Criteria, u"Conjunct");
            // Without a "Conjunct" parameter, all the criteria's values must match.
            Hr = PutText(&ISearchTerms::put_Conjunct, Values.Get(), Conjunct.empty() ? u"and" : Conjunct.c_str());
            // For a user the document row of the table is skipped and the item's name is sent as
            // "username" after the loop instead.
            bool UserCriteria = LvItemNumber(Criteria, &CItemObj::get_TypeNum) == ItemClassUser;
            for (const CriteriaTerm& Row : CriteriaTerms) {
                // A user's name is its user name, no document's.
                if (UserCriteria && Row.Id == ItemPropName)
                    continue;
                LvVariant Value;
                // Fields the criteria item leaves empty come back as empty text or date 0, and
                // AddTerm drops them.
                CriteriaValue(Criteria, Row, Value.Put());
                LvSearchTerms::AddTerm(Values.Get(), Row.Term, Row.Operator, *Value.Get());
            }
            if (UserCriteria)
                LvSearchTerms::AddTextTerm(Values.Get(), u"username", u"contains", LvItemText(Criteria, &CItemObj::get_Name).c_str());
            WString Names;
            DWORD Mask = 0;
            GetCorePropNames(Criteria, Names, &Mask, 0);
            // The names come as one comma-separated text. A NULL list becomes empty and the loop
            // is not entered.
            std::u16string All = Names.GetText() != NULL ? Names.GetText() : u"";
            // For "color,LVX MaxHits,size" the passes start at 0, 6 and 18: "color" is looked up,
            // "LVX MaxHits" is passed over for its blank, and "size" ends the loop because no
            // comma follows it.
            for (size_t From = 0; !All.empty() && From <= All.size();) {
                size_t Comma = All.find(u',', From);
                std::u16string Name = All.substr(From, Comma == std::u16string::npos ? std::u16string::npos : Comma - From);
                LvVariant Value;
                // Scoped names ("LVX MaxHits") are the item's own settings.
                if (Name.find(u' ') == std::u16string::npos &&
                    GetCustomProp(Criteria, 0, LvxTypeString, Name.c_str(), Value.Put()) == S_OK)
                    LvSearchTerms::AddTerm(Values.Get(), Name.c_str(), u"contains", *Value.Get());
                Value.Reset();
                if (Comma == std::u16string::npos)
                    break;
                From = Comma + 1;
            }
        }
    } else if (SUCCEEDED(Hr)) {
        LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
        // An item of a custom class gives its own type name first, then goes on with its base
        // type, so that both are searched for.
        if (Type > ItemClassCustomBase) {
            LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", LvItemText(item, &CItemObj::get_Type).c_str());
            Type = Base;
        }
        LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", LvEntityTypeName(Type).c_str());
        static const LONG CollectionMembers[] = {ItemClassFile, ItemClassCalendar, ItemClassBulletinBoard,
                                                 ItemClassURL};
        // The types that can lie inside the container are added beside its own. For an item of a
        // custom class based on a collection this makes six terms: the custom name, the
        // collection's name and the four members.
        if (Base == ItemClassCollection)
            for (LONG Member : CollectionMembers)
                LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", LvEntityTypeName(Member).c_str());
        else if (Base == ItemClassCalendar)
            LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", u"Event");
        else if (Base == ItemClassBulletinBoard)
            LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", u"Bulletin");
        else if (Base == ItemClassGroup)
            LvSearchTerms::AddTextTerm(Types.Get(), u"entitytype", u"eq", u"User");
    }
    Values.Reset();
    Types.Reset();
    Collection.Reset();
    return Hr;
}

// Gives 0 for a match, after copying the candidate into the criteria item, 1 for a candidate of a
// fitting type that does not match, and ItemFindOtherType when the types differ.
int MatchItem(IItemObj* criteria, IItemObj* candidate)
{
    LONG CriteriaType = 0, CandidateType = 0;
    criteria->get_TypeNum(&CriteriaType);
    candidate->get_TypeNum(&CandidateType);
    // Does for interface pointers what LvItemText does for CItemObj, as both arguments here are
    // known just by their interface.
    auto Text = [](IItemObj* item, HRESULT (IItemObj::*get)(BSTR*)) {
        LvBstr Value;
        std::u16string Out;
        if ((item->*get)(Value.Put()) == S_OK && Value.Get() != NULL)
            Out = Value.Get();
        return Out;
    };
    auto UserName = [&](IItemObj* item) {
        LvBstr Name(u"username");
        LvVariant Value;
        std::u16string Out;
        if (item->get_CustomProp(Name.Get(), 1, Value.Put()) == S_OK && Value.Get()->vt == VT_BSTR &&
            Value.Get()->bstrVal != NULL)
            Out = Value.Get()->bstrVal;
        Value.Reset();
        Name.Reset();
        // A user without a "username" property is compared by its item name.
        return Out.empty() ? Text(item, &IItemObj::get_Name) : Out;
    };
    bool Matched;
    // Criteria of type 0 or ItemClassUnknown accept candidates of every type.
    if (CriteriaType != 0 && CriteriaType != ItemClassUnknown && CriteriaType != CandidateType)
        return ItemFindOtherType;
    LONG CriteriaHandle = 0, CandidateHandle = 0;
    criteria->get_HandleNum(&CriteriaHandle);
    candidate->get_HandleNum(&CandidateHandle);
    // The same nonzero handle settles the match without looking at any text; 0 means no handle and
    // must not make two items equal. Otherwise the candidate's type decides what is compared, so
    // criteria of unknown type are still matched by user name against a user.
    if (CriteriaHandle != 0 && CriteriaHandle == CandidateHandle)
        Matched = true;
    else if (CandidateType == ItemClassUser)
        Matched = LvEqualNoCase(UserName(criteria), UserName(candidate));
    else
        Matched = LvEqualNoCase(Text(criteria, &IItemObj::get_Title), Text(candidate, &IItemObj::get_Title));
    if (!Matched)
        return 1;
    LvComPtr<IDispatch> Target;
    LONG Result = 0;
    // The copy is what hands the found item's data to the caller. Its outcome does not change the
    // result, which stays 0 for a match.
    if (SUCCEEDED(criteria->QueryInterface(IID_IDispatch, Target.PutVoid())))
        candidate->CopyTo(Target.Get(), 0, &Result);
    return 0;
}

bool MatchItemPattern(CItemObj* criteria, CItemObj* candidate)
{
    LONG CriteriaType = LvItemNumber(criteria, &CItemObj::get_TypeNum);
    // As in MatchItem, criteria without a known type fit every candidate.
    if (CriteriaType != 0 && CriteriaType != ItemClassUnknown &&
        CriteriaType != LvItemNumber(candidate, &CItemObj::get_TypeNum))
        return false;
    // The pattern comes from the title and falls back to the name, while the candidate below is
    // read the other way round, name first.
    std::u16string Pattern = LvItemText(criteria, &CItemObj::get_Title);
    if (Pattern.empty())
        Pattern = LvItemText(criteria, &CItemObj::get_Name);
    size_t Star = Pattern.find(u'*');
    // Without a star the text is not compared at all: a fitting type is enough for true.
    if (Star == std::u16string::npos)
        return true;
    std::u16string Name = LvItemText(candidate, &CItemObj::get_Name);
    if (Name.empty())
        Name = LvItemText(candidate, &CItemObj::get_Title);
    // Just the first star is a wildcard; a later one stays in Tail and must occur literally.
    // "re*.txt" splits into "re" and ".txt", which fit both ends of "Report.TXT" regardless of
    // case.
    std::u16string Head = Pattern.substr(0, Star), Tail = Pattern.substr(Star + 1);
    // Head and tail must not share characters: "ab*ba" needs at least four, so "aba" is refused
    // although it starts with "ab" and ends with "ba". The test also keeps the subtraction below
    // from going under zero.
    if (Name.size() < Head.size() + Tail.size())
        return false;
    return LvEqualNoCase(Name.substr(0, Head.size()), Head) &&
           LvEqualNoCase(Name.substr(Name.size() - Tail.size()), Tail);
}

