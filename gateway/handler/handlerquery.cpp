// The handler's synchronous query: the flag word and the query data (or
// the request properties) turned into search terms, always sent as the XML
// search, its hits written to the query list file.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/objects/lvobjsearch.h"
#include "gateway/objects/searchdate.h"
#include "gateway/objects/searchrequest.h"
#include "gateway/objects/searchsubmit.h"

#include "support/bstring.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/valueenum.h"

#include <new>
#include <string>

namespace {

// The query flag words.
constexpr LONG QueryComplete = 0x1;
// Makes the query data a list of key=value lines. Together with QueryComplete it instead selects
// the form that sends the data as a condition text with the hit count.
constexpr LONG QueryKeyedLines = 0x2;
constexpr LONG QueryCustom = 0x8;
constexpr LONG QueryCreated = 0x1000;
constexpr LONG QueryModified = 0x2000;
constexpr LONG QueryFileType = 0x4000;
constexpr LONG QueryOwnType = 0x4000000;
constexpr LONG QueryInContainer = 0x8000000;
constexpr LONG QueryAsynchronous = 0x20000000;
constexpr LONG QueryAllTerms = 0x40000000;
// The value does not fit a signed 32-bit LONG as a positive number, hence the cast; it is the sign
// bit, and testing it with & works as for the other flags.
constexpr LONG QueryNegated = (LONG)0x80000000;

// The classes a flag adds to object_type, in this order.
struct TypeFlag {
    LONG Flag;
    int Type;
};
// The order of the rows is the order of the names in object_type, whatever the numeric order of
// the flags.
const TypeFlag TypeFlags[] = {{0x1000000, ItemClassFile},  {0x2000000, ItemClassCollection},
                              {0x800000, ItemClassCalendar}, {0x400000, ItemClassBulletinBoard},
                              {0x200000, ItemClassUser},     {0x100000, ItemClassGroup},
                              {0x10000000, ItemClassURL}};

// The query-data lines: the rest of the first line that begins with
// key "=", the whole data without one (or without keyed lines).
struct QueryData {
    std::u16string Text;
    bool Keyed;

    // Falls back to the whole text when the key has no line. With data "AS_TITLE=plan" the key
    // AS_TITLE gives "plan", while AS_OWNER gives the full "AS_TITLE=plan". Callers that must tell
    // a missing line apart use FindLine.
    std::u16string GetQueryValue(const char16_t* key) const
    {
        std::u16string Value;
        return Keyed && FindLine(key, Value) ? Value : Text;
    }
    // Looks for the key at the start of each line, matching case exactly, and leaves value
    // untouched when it returns false. A line "KEY=" counts as found with an empty value.
    bool FindLine(const char16_t* key, std::u16string& value) const
    {
        std::u16string Prefix = std::u16string(key) + u"=";
        size_t From = 0;
        while (From <= Text.size()) {
            size_t End = Text.find(u'\n', From);
            std::u16string Line = Text.substr(From, End == std::u16string::npos ? std::u16string::npos : End - From);
            // Lines may end in CR LF; the search splits at LF, so the CR would otherwise end up in
            // the value.
            if (!Line.empty() && Line.back() == u'\r')
                Line.pop_back();
            if (Line.compare(0, Prefix.size(), Prefix) == 0) {
                value = Line.substr(Prefix.size());
                return true;
            }
            if (End == std::u16string::npos)
                break;
            // In "A=1\nB=2" the first LF is at 3, so the next line starts at 4. The loop ends at
            // the break once no further LF is found.
            From = End + 1;
        }
        return false;
    }
};

// The terms as the body builder takes them: NUL-ended names and values.
struct QueryPairs {
    // Both strings hold Count entries back to back, and entry n of one belongs to entry n of the
    // other. Append through the methods to keep them in step.
    std::u16string Names, Values;
    int Count = 0;

    void AppendQueryPair(const std::u16string& name, const std::u16string& value)
    {
        Names += name + u'\0';
        Values += value + u'\0';
        Count++;
    }
    // One condition takes three pairs, so Count grows by 3. The order prop, op, literal ties the
    // three together, since the names repeat for each condition.
    void AppendCondition(const std::u16string& prop, const std::u16string& op, const std::u16string& value)
    {
        AppendQueryPair(u"prop", prop);
        AppendQueryPair(u"op", op);
        AppendQueryPair(u"literal", value);
    }
};

// Digits and the minus sign are ASCII, so widening char by char gives the right text.
std::u16string Decimal(LONG value)
{
    std::string Text = std::to_string(value);
    return std::u16string(Text.begin(), Text.end());
}

std::u16string ClassName(int type)
{
    LVXITEM_NumericHandle Handle(type);
    return Handle.GetClassName();
}

// A date bound as the server's text; a date that cannot be converted
// stays the empty text.
std::u16string FormatSearchDateText(DATE date, bool isoForm, bool toBound)
{
    std::u16string Text;
    FormatSearchDate(date, isoForm, toBound, Text);
    return Text;
}

// The custom condition's name=value entries of a quoted list, each a
// condition; false for a malformed list.
bool AppendQueryConditions(QueryPairs& pairs, const std::u16string& list, const std::u16string& op)
{
    // The enumerator counts from 1. An entry is split at its first equals sign: "a=b=c" becomes
    // property "a" with value "b=c", and "a=" has an empty value. An entry without a name or
    // without an equals sign ends the run, with the earlier conditions already appended, so the
    // caller must drop the pairs on false.
    QuotedCSVEnumerator Entries(list.c_str());
    if (Entries.GetCount() == 0)
        return false;
    for (int n = 1; n <= Entries.GetCount(); n++) {
        std::u16string Entry = Entries.GetAt(n);
        size_t Equals = Entry.find(u'=');
        if (Equals == 0 || Equals == std::u16string::npos)
            return false;
        pairs.AppendCondition(Entry.substr(0, Equals), op, Entry.substr(Equals + 1));
    }
    return true;
}

}  // namespace

// Collects the terms in a fixed order: paging or hit limit, object types, file type, dates,
// conjunction and then the conditions. The result goes to BuildSearchRequest and on to StartQuery.
// Most inputs are request properties, so they must be set before the call.
HRESULT CGatewayHandler::Search(LONG dwFlags, BSTR pszQueryData, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    std::u16string Base = UrlBase();
    if (Base.empty())
        return Answer(LVOSTR_E_BADPARAM, Status);
    // The made-up name is stored in the property, so later queries reuse it and the caller can
    // read it from LVItemListFile. Thread 0x1A2C gives a name part of "[00001A2C]". With stream
    // storage no name is made.
    if (itemListFile.IsEmpty() && settings->GetListStorageMedium() != STGMEDIUM_STREAM) {
        // MakeQueryListFile: one list file per owner thread.
        WCHAR Folder[MAX_PATH] = {};
        LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH);
        itemListFile.Format(u"%s\\[%08X]%s", Folder, (unsigned)ownerThreadId, QueryListFileName);
    }
    LvBstr ListFile(WString_Text(itemListFile));
    settings->put_ItemDescriptorArrayFile(ListFile.Get());

    // Until StartQuery takes the request over, a return from here on has to delete it.
    auto* Request = new (std::nothrow) CLvXmlSearch(accessData, this, settings);
    if (Request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    QueryData Query = {pszQueryData != NULL ? pszQueryData : u"", (dwFlags & QueryKeyedLines) != 0};
    QueryPairs Pairs;
    // With keyed lines one pair is sent whose name is the hit limit, such as "50", and whose value
    // is the query text. Without them the count is 0 and Values carries the raw body. The request
    // properties and other term flags are skipped in both cases.
    if (dwFlags & QueryComplete) {
        // A ready query text: the body itself, or the condition text with
        // the maximum hit count.
        if (dwFlags & QueryKeyedLines)
            Pairs.AppendQueryPair(Decimal(maxItems), Query.Text);
        else
            Pairs.Values = Query.Text;
        Request->BuildSearchRequest(Pairs.Names.c_str(), Pairs.Values.c_str(), Pairs.Count, Base.c_str());
        return StartQuery(Request, dwFlags, Status);
    }

    std::u16string Paging, Sort;
    // The cast gives NULL both when nothing is attached and when the object is of another class.
    // An attached request governs paging and sorting, and maxItems is then not sent.
    auto* Attached = dynamic_cast<CSearchRequest*>(settings->AttachedSearchRequest);
    if (Attached != NULL) {
        if (SearchRequest_PagingText(Attached, Paging))
            Pairs.AppendQueryPair(u"page", Paging);
        if (SearchRequest_SortText(Attached, Sort))
            Pairs.AppendQueryPair(u"sort_by", Sort);
    } else {
        Pairs.AppendQueryPair(u"max_hits", Decimal(maxItems));
    }

    std::u16string Types;
    // Joins the names with "+", so two classes X and Y give "X+Y". Empty names are skipped to
    // avoid a stray plus sign.
    auto AddType = [&Types](const std::u16string& name) {
        if (name.empty())
            return;
        if (!Types.empty())
            Types += u"+";
        Types += name;
    };
    if (dwFlags & QueryOwnType)
        AddType(Query.GetQueryValue(u"AS_TYPE"));
    for (const TypeFlag& T : TypeFlags)
        if (dwFlags & T.Flag)
            AddType(ClassName(T.Type));
    // Sent even when no type flag is set, with an empty value.
    Pairs.AppendQueryPair(u"object_type", Types);
    if (dwFlags & QueryFileType)
        Pairs.AppendQueryPair(u"gwcontent_type", WString_Text(fileType));
    // The lower and upper bound differ in the last argument. The created dates use the ISO form
    // and the modified dates below do not.
    if (dwFlags & QueryCreated) {
        Pairs.AppendQueryPair(u"gwcreate_date_entry1", FormatSearchDateText(createdFrom, true, false));
        Pairs.AppendQueryPair(u"gwcreate_date_entry2", FormatSearchDateText(createdTo, true, true));
    }
    if (dwFlags & QueryModified) {
        Pairs.AppendQueryPair(u"gwmodified_date_entry1", FormatSearchDateText(modifiedFrom, false, false));
        Pairs.AppendQueryPair(u"gwmodified_date_entry2", FormatSearchDateText(modifiedTo, false, true));
    }
    Pairs.AppendQueryPair(u"conjunct", (dwFlags & QueryAllTerms) ? u"and" : u"or");

    // Without an OP_OVERRIDE line the operator stays "contains": the whole
    // query data is no operator.
    std::u16string Op = u"contains";
    if (dwFlags & QueryKeyedLines)
        Query.FindLine(u"OP_OVERRIDE", Op);
    // The mark goes in front after an override was read, so it negates the caller's operator as
    // well as the default, as in "!contains".
    if (dwFlags & QueryNegated)
        Op = u"!" + Op;
    // Each row fills either Value or QueryKey and leaves the other NULL; the loop below picks the
    // source by testing Value.
    struct PropertyFlag {
        LONG Flag;
        const char16_t* Prop;
        const WString* Value;        // a request property, or
        const char16_t* QueryKey;    // a query-data line
    };
    // Built at each call because the rows point at this handler's own fields. Two flags may name
    // the same property: 0x10000 and 0x10 together send two displayname conditions, one from the
    // request property and one from the AS_TITLE line.
    const PropertyFlag Conditions[] = {
        {0x10000, u"displayname", &displayName, NULL}, {0x20000, u"document", &fileName, NULL},
        {0x8000, u"entityowner", &ownerName, NULL},   {0x40000, u"content", &content, NULL},
        {0x80000, u"keywords", &keywords, NULL},      {0x10, u"displayname", NULL, u"AS_TITLE"},
        {0x20, u"document", NULL, u"AS_FILENAME"},    {0x40, u"summary", NULL, u"AS_SUMMARY"},
        {0x80, u"description", NULL, u"AS_DESCRIPTN"}, {0x100, u"keywords", NULL, u"AS_KEYWORD"},
        {0x200, u"author", NULL, u"AS_AUTHOR"},       {0x400, u"entityowner", NULL, u"AS_OWNER"},
        {0x800, u"modified_by", NULL, u"AS_LASTUSER"},
    };
    for (const PropertyFlag& C : Conditions) {
        if (!(dwFlags & C.Flag))
            continue;
        Pairs.AppendCondition(C.Prop, Op, C.Value != NULL ? WString_Text(*C.Value) : Query.GetQueryValue(C.QueryKey));
    }
    if (dwFlags & QueryCustom) {
        // A set LVItemProp names the one property to test. Without it the query data itself must
        // be a quoted list of name=value entries.
        if (!itemProperty.IsEmpty()) {
            Pairs.AppendCondition(WString_Text(itemProperty), Op, Query.GetQueryValue(u"AS_CUSTOM"));
        } else if (!AppendQueryConditions(Pairs, Query.Text, Op)) {
            // The request has not been handed to StartQuery yet, so it is freed here.
            delete Request;
            status = LVOSTR_E_PARSEDATA;
            return Answer(LVOSTR_E_PARSEDATA, Status);
        }
    }
    std::u16string Scope = Base;
    // Container number 0 means the server, so the scope then stays the plain base address even
    // with the flag set.
    if ((dwFlags & QueryInContainer) && containerNumber != 0) {
        LVXITEM_NumericHandleOfCustomClass Container(containerType, (DWORD)containerNumber);
        Scope += Container.FormatStatic();
    }
    Request->BuildSearchRequest(Pairs.Names.c_str(), Pairs.Values.c_str(), Pairs.Count, Scope.c_str());
    return StartQuery(Request, dwFlags, Status);
}

// Starts the request and decides what the caller gets. A nonzero Started is the refusal; a handler
// that is no longer busy has already finished, so its status is the answer. While the request
// still runs, an asynchronous query answers 0 at once and the others wait in AwaitCompletion.
HRESULT CGatewayHandler::StartQuery(CLvXmlSearch* request, LONG flags, LONG* Status)
{
    std::u16string Base = UrlBase();
    LONG Started = 0;
    StartRequestAt(request, Base.c_str(), &Started);
    if (Started != 0 || !IsHandlerBusy())
        return Answer(Started != 0 ? Started : status, Status);
    if (flags & QueryAsynchronous)
        return Answer(0, Status);
    return AwaitCompletion(Status);
}
