/*
 * Builds, converts and releases tables of item property names and values, each text in a global
 * block of its own. ParseProperties turns selection bits into query and result names, while
 * ToItemProperties and FromItemProperties carry texts between a table and a property collection.
 * The ValueBlock functions walk a block that can hold several terminated texts, its flags telling
 * the form, and the table's length, copy and flatten operations rest on them. Whatever fills a
 * whole table drops its earlier content first, and a pointer handed over is set to NULL at its
 * source so that one owner remains.
 */
#include "gateway/content/propertytable.h"

#include "gateway/content/itemproperties.h"

#include "support/comptr.h"
#include "support/records/propertyvalue.h"
#include "support/wstring.h"

#include <cstring>
#include <new>
#include <vector>

WCHAR* GatewayText_CopyChars(const WCHAR* text, SIZE_T chars)
{
    // GPTR zeroes the block, so the extra character is the terminator and a count of 0 yields an
    // empty text. The count may span inner terminators, which are copied like other characters.
    WCHAR* Copy = (WCHAR*)GlobalAlloc(GPTR, (chars + 1) * sizeof(WCHAR));
    if (Copy != NULL && chars != 0)
        memcpy(Copy, text, chars * sizeof(WCHAR));
    return Copy;
}

WCHAR* GatewayText_Copy(const WCHAR* text)
{
    // NULL becomes an empty text, so a NULL result means only that memory ran out. A caller that
    // must keep NULL apart from empty tests for it before the call.
    if (text == NULL)
        text = u"";
    return GatewayText_CopyChars(text, wcslen(text));
}

void GatewayText_Free(WCHAR** text)
{
    // Clearing the caller's pointer makes a second call on it harmless.
    if (*text != NULL)
        GlobalFree(*text);
    *text = NULL;
}

namespace {
constexpr DWORD MoreValues = ValueFlagsMoreValues;
// The XML library's property conversion hands a multi-valued property as
// its values, each terminated, and one more terminator; the low bits count
// the values. Without this bit more values are in the counted form.
constexpr DWORD MultiValued = ValueFlagsMultiValued;
constexpr DWORD TwoDateFields = ValueFlagsFileTimeAfterText;

// The characters of the block's allocation; a block comes from another
// component's conversion of a server reply, so no part is read past it.
SIZE_T BlockCapacity(const WCHAR* block) { return GlobalSize((HGLOBAL)block) / sizeof(WCHAR); }

// The part at "at" with its terminator, cut at the end of the block.
SIZE_T PartChars(const WCHAR* block, SIZE_T at, SIZE_T capacity)
{
    // Returning 0 at the end lets callers keep adding parts without running past the capacity.
    if (at >= capacity)
        return 0;
    // A part that reaches the end without a terminator counts only its own characters, so a sum of
    // parts never exceeds the capacity.
    SIZE_T Length = wcsnlen(block + at, capacity - at);
    return Length < capacity - at ? Length + 1 : Length;
}
}  // namespace

SIZE_T ValueBlock_Chars(const WCHAR* block, DWORD flags)
{
    if (block == NULL)
        return 0;
    SIZE_T Capacity = BlockCapacity(block);
    SIZE_T First = PartChars(block, 0, Capacity);
    // The order of these tests matters: the date form is settled before the count bits are looked
    // at, and the terminated form before the counted one.
    if (flags & TwoDateFields)
        return First + PartChars(block, First, Capacity);
    // With a count of 2, "a", "b" and the closing terminator measure 2, then 4, then 5 characters.
    // The closing terminator is added only when it is really there.
    if (flags & MultiValued) {
        SIZE_T At = First;
        for (DWORD i = 1; i < (flags & MoreValues); i++)
            At += PartChars(block, At, Capacity);
        return At < Capacity && block[At] == 0 ? At + 1 : At;
    }
    if ((flags & MoreValues) == 0)
        return First;
    // The count field is decimal text that gives the characters after it, terminators included.
    // For "red", "11", "green", "blue" the first value takes 4, the count field 3 and the
    // remainder 11, 18 in all.
    SIZE_T CountChars = PartChars(block, First, Capacity);
    SIZE_T Rest = CountChars != 0 ? (SIZE_T)_wtoi(block + First) : 0;
    SIZE_T Used = First + CountChars;
    // Used is at most Capacity, so the subtraction cannot wrap. A count larger than what is left,
    // or a negative one turned huge by the cast, is cut to the rest of the block.
    return Used + (Rest < Capacity - Used ? Rest : Capacity - Used);
}

BOOL ValueBlock_Split(const WCHAR* block, DWORD flags, std::vector<std::u16string>& out)
{
    out.clear();
    if (block == NULL)
        return FALSE;
    SIZE_T Capacity = BlockCapacity(block);
    SIZE_T First = PartChars(block, 0, Capacity);
    // The first text is listed for every form, so a TRUE result comes with at least one entry,
    // which ValueBlock_CountedCopy relies on for Texts[0].
    out.emplace_back(block, wcsnlen(block, Capacity));
    if (flags & TwoDateFields) {
        out.emplace_back(block + First, wcsnlen(block + First, Capacity - First));
        return TRUE;
    }
    if ((flags & MoreValues) == 0)
        return TRUE;
    if (flags & MultiValued) {
        SIZE_T At = First;
        // The count includes the first value already listed, hence the start at 1. The capacity
        // test ends the list early when the flags promise more values than the block holds.
        for (DWORD Listed = 1; Listed < (flags & MoreValues) && At < Capacity; Listed++) {
            out.emplace_back(block + At, wcsnlen(block + At, Capacity - At));
            At += PartChars(block, At, Capacity);
        }
        return TRUE;
    }
    SIZE_T End = ValueBlock_Chars(block, flags);
    // Starts behind the count field, which is no value itself. Since At is below End, PartChars
    // returns at least 1 even for an empty value, so the loop always advances.
    for (SIZE_T At = First + PartChars(block, First, Capacity); At < End;) {
        SIZE_T Chars = PartChars(block, At, End);
        out.emplace_back(block + At, wcsnlen(block + At, End - At));
        At += Chars;
    }
    return TRUE;
}

WCHAR* ValueBlock_CountedCopy(const WCHAR* block, DWORD flags)
{
    std::vector<std::u16string> Texts;
    if (!ValueBlock_Split(block, flags, Texts))
        return NULL;
    std::u16string Rest;
    // The count covers only the values after the first, each with its terminator. "a", "b", "c"
    // give a remainder of 4 characters, so the block reads "a", "4", "b", "c".
    for (size_t i = 1; i < Texts.size(); i++)
        Rest.append(Texts[i]).push_back(u'\0');
    WString Count;
    Count.Format(u"%u", (unsigned)Rest.size());
    std::u16string Counted = Texts[0];
    Counted.push_back(u'\0');
    Counted.append(Count.GetText()).push_back(u'\0');
    Counted += Rest;
    return GatewayText_CopyChars(Counted.data(), Counted.size());
}

namespace {

// A standard or class flag with its query name and the result names it
// adds (none given: the query name).
struct Selection {
    DWORD Bit;
    const WCHAR* Query;
    // Unused places are NULL. When the first one is set, the query name itself is not added, so a
    // row that wants it among the results must repeat it.
    const WCHAR* Results[3];
};

// Names enter the table in row order, not in bit order, so moving a row changes the order of the
// request and of the entries.
const Selection StandardSelections[] = {
    {0x2, u"displayname", {u"title"}},
    {0x4, u"summary"},
    {0x8, u"description"},
    {0x10, u"keywords"},
    {0x20, u"handle"},
    {0x40, u"entityowner", {u"owner.title", u"owner.handle"}},
    {0x80, u"creationdate", {u"create_date"}},
    {0x100, u"getlastmodified", {u"modified_date"}},
    {0x40000, u"expiration_date"},
    {0x200, u"modified_by", {u"modified_by", u"modified_by.handle"}},
    {0x400, u"parents", {u"parent.title", u"parent.handle", u"parents"}},
    {0x10000, u"client_data"},
    {0x80000, u"isRecord"},
    {0x100000, u"readyForDeclare"},
    {0x2000, u"private"},
    {0x8000, NULL, {u"children"}},    // the query name by item type
    {0x800, u"acl"},
};

// Shared by several class lists below, so a change here reaches all of them.
const Selection Members = {0x10, u"memberlength", {u"n_items"}};

const Selection ServerSelections[] = {
    {0x2, u"read_only", {u"server.readonly"}},
    {0x4, u"site_access", {u"siteaccess"}},
    {0x8, u"http_protocol"},
    {0x10, u"schemata"},
    {0x20, u"auto_login"},
    {0x40, u"domains"},
    {0x80, u"clientlicense"},
    {0x100, u"localeslicense"},
    {0x800, u"advancedclientlicense"},
    {0x1000, u"time_interval_for_inactive_sessions"},
};
const Selection CollectionSelections[] = {{0x2, u"logo"}, {0x4, u"bg_image"}, {0x8, u"sort_order"}, Members};
const Selection DocumentSelections[] = {
    {0x2, u"document"},
    {0x4, u"getcontenttype", {u"content_type"}},
    {0x8, u"author"},
    {0x10, u"max_versions"},
    {0x400, u"highest_version_used"},
    {0x1000, u"isInteract"},
    {0x800, u"lockdiscovery", {u"locked_by", u"locked_by.handle"}},
    {0x40, u"getcontentlength", {u"size"}},
    {0x80, u"abstract"},
    {0x2000, u"getclassificationdatalist"},
    {0x100, u"file1_comment"},
};
const Selection CalendarSelections[] = {{0x2, u"default_scale"}, Members};
const Selection BoardSelections[] = {{0x2, u"expire"}, Members};
const Selection UrlSelections[] = {{0x2, u"url"}};
const Selection EventSelections[] = {
    {0x2, u"__year__"},     {0x4, u"__month__"},         {0x8, u"__day__"},     {0x10, u"__start__"},
    {0x20, u"__end__"},     {0x40, u"__num_repeat__"},   {0x80, u"__repeat__"}, {0x100, u"has_time"},
};
const Selection UserSelections[] = {
    {0x2, u"first_name"},
    {0x4, u"last_name"},
    {0x8, u"email"},
    {0x10, u"mailstop"},
    {0x20, u"phone"},
    {0x40, u"use_upload_helper"},
    {0x80, u"username"},
    {0x100, u"password"},
    {0x200, u"last_login"},
    {0x400, u"homepage"},
    {0x800, u"getrmrole"},
    {0x1000, u"can_declare"},
    {0x2000, u">getclassificationdatalist>processed", {u"getclassificationdatalist"}},
};
const Selection GroupSelections[] = {{0x2, u"change_access"}, Members};
const Selection MailSelections[] = {{0x2000, u"getclassificationdatalist"}, {0x40, u"getcontentlength"}};
const Selection WorkspaceSelections[] = {{0x2, u"memberlength", {u"n_items"}}};

struct ClassSelections {
    int ItemType;
    const Selection* First;
    size_t Count;
};
// The array's length is deduced here, so a row added to a list needs no count changed by hand.
template <size_t N> constexpr ClassSelections Of(int type, const Selection (&list)[N]) { return {type, list, N}; }
// An item type without a row here gets no class names, whatever its class flags.
const ClassSelections ClassTable[] = {
    Of(1, ServerSelections),   Of(2, CollectionSelections), Of(3, DocumentSelections), Of(5, CalendarSelections),
    Of(6, BoardSelections),    Of(7, UrlSelections),        Of(10, EventSelections),   Of(14, UserSelections),
    Of(15, GroupSelections),   Of(19, MailSelections),      Of(20, WorkspaceSelections),
};

// The two lists are not parallel: one query can bring several results. Flags 0x2 and 0x40 give two
// queries but three results, "title", "owner.title" and "owner.handle". Each query brings at least
// one result, so Results is never the shorter list.
struct NameLists {
    std::vector<std::u16string> Queries, Results;

    void Add(const Selection& entry, const WCHAR* query)
    {
        Queries.push_back(query);
        if (entry.Results[0] == NULL)
            Results.push_back(query);
        for (const WCHAR* Result : entry.Results)
            if (Result != NULL)
                Results.push_back(Result);
    }
};

BOOL StoreList(WCHAR** array, const std::vector<std::u16string>& names)
{
    // On failure the copies made so far stay in the array and the caller's Free releases them; the
    // places not reached are still NULL from the allocation.
    for (size_t i = 0; i < names.size(); i++) {
        array[i] = GatewayText_Copy(names[i].c_str());
        if (array[i] == NULL)
            return FALSE;
    }
    return TRUE;
}

// The parentheses zero the elements, which lets Free run over an array that is only partly filled.
template <typename T> T* ZeroedArray(DWORD n) { return new (std::nothrow) T[n](); }

}  // namespace

BOOL PropertyTable::Allocate(DWORD n)
{
    Free();
    if (n == 0)
        return FALSE;
    QueryNames = ZeroedArray<WCHAR*>(n);
    Names = ZeroedArray<WCHAR*>(n);
    Values = ZeroedArray<WCHAR*>(n);
    DisplayNames = ZeroedArray<WCHAR*>(n);
    Flags = ZeroedArray<DWORD>(n);
    // Both counts are still 0 here, so Free only deletes the arrays that were obtained. EntryCount
    // is set once all five exist, and QueryCount is left to the caller.
    if (QueryNames == NULL || Names == NULL || Values == NULL || DisplayNames == NULL || Flags == NULL) {
        Free();
        return FALSE;
    }
    EntryCount = n;
    return TRUE;
}

BOOL PropertyTable::InitForLineage()
{
    if (!Allocate(2))
        return FALSE;
    // Set before the texts are copied, because Free releases only the first QueryCount query
    // names.
    QueryCount = 2;
    const WCHAR* Queries[] = {u"displayname", u"parents"};
    const WCHAR* Results[] = {u"title", u"parent.handle"};
    for (DWORD i = 0; i < 2; i++) {
        QueryNames[i] = GatewayText_Copy(Queries[i]);
        Names[i] = GatewayText_Copy(Results[i]);
        if (QueryNames[i] == NULL || Names[i] == NULL) {
            Free();
            return FALSE;
        }
    }
    return TRUE;
}

BOOL PropertyTable::SetName(DWORD index, const WCHAR* text)
{
    if (index >= EntryCount)
        return FALSE;
    // The copy is made before the old name is freed, so a failure leaves the entry as it was, and
    // the text may be the entry's own current name.
    WCHAR* Copy = GatewayText_Copy(text);
    if (Copy == NULL)
        return FALSE;
    GatewayText_Free(&Names[index]);
    Names[index] = Copy;
    return TRUE;
}

BOOL PropertyTable::SetValue(DWORD index, const WCHAR* text, UINT stringId)
{
    if (index >= EntryCount)
        return FALSE;
    WCHAR* Copy = GatewayText_Copy(text);
    if (Copy == NULL)
        return FALSE;
    GatewayText_Free(&Values[index]);
    Values[index] = Copy;
    // A plain text is a single value; a count left over from the former value would make
    // ValueBlock_Chars look for a count field in it.
    Flags[index] = 0;
    if (stringId == 0)
        return TRUE;
    WString Display;
    // From here on FALSE concerns the display name only: the new value and its cleared flags stay.
    if (!Display.LoadModuleResourceText(stringId))
        return FALSE;
    WCHAR* DisplayCopy = GatewayText_Copy(Display.GetText());
    if (DisplayCopy == NULL)
        return FALSE;
    GatewayText_Free(&DisplayNames[index]);
    DisplayNames[index] = DisplayCopy;
    return TRUE;
}

SIZE_T PropertyTable::ValueLength(DWORD index) const
{
    // An index out of range and an entry without a value both give 0.
    return index < EntryCount ? ValueBlock_Chars(Values[index], Flags[index]) : 0;
}

BOOL PropertyTable::FlattenedValue(DWORD index, std::u16string& out) const
{
    out.clear();
    std::vector<std::u16string> Texts;
    if (index >= EntryCount || !ValueBlock_Split(Values[index], Flags[index], Texts))
        return FALSE;
    for (size_t i = 0; i < Texts.size(); i++)
        out += (i == 0 ? u"" : u",") + Texts[i];
    return TRUE;
}

BOOL PropertyTable::ParseProperties(int itemType, DWORD standardFlags, DWORD classFlags, const WCHAR* extraNames,
                                    BOOL valuesWanted)
{
    // The old content goes even when the selection turns out to be empty.
    Free();
    classFlags &= 0x0FFFFFFF;
    NameLists Lists;
    for (const Selection& Entry : StandardSelections) {
        if (!(standardFlags & Entry.Bit))
            continue;
        const WCHAR* Query = Entry.Query;
        // Only the query name depends on the item type; the result is "children" in each case.
        if (Query == NULL)
            Query = itemType == 19 ? u"mail_message_tree" : itemType == 3 ? u"document_tree" : u"children";
        Lists.Add(Entry, Query);
    }
    for (const ClassSelections& Class : ClassTable) {
        if (Class.ItemType != itemType)
            continue;
        for (size_t i = 0; i < Class.Count; i++)
            if (classFlags & Class.First[i].Bit)
                Lists.Add(Class.First[i], Class.First[i].Query);
    }
    if (extraNames != NULL) {
        std::u16string Extra = extraNames;
        // Only the blanks around the whole list are trimmed, not those around a single name: " a,
        // b " gives "a" and " b". A list of blanks alone adds no names.
        size_t Start = Extra.find_first_not_of(u' ');
        size_t End = Extra.find_last_not_of(u' ');
        Extra = Start == std::u16string::npos ? u"" : Extra.substr(Start, End - Start + 1);
        // The last piece has no comma behind it, so Comma becomes the size and From the size plus
        // 1, which ends the loop.
        for (size_t From = 0; !Extra.empty() && From <= Extra.size();) {
            size_t Comma = Extra.find(u',', From);
            if (Comma == std::u16string::npos)
                Comma = Extra.size();
            std::u16string Piece = Extra.substr(From, Comma - From);
            Lists.Queries.push_back(Piece);
            Lists.Results.push_back(Piece);
            From = Comma + 1;
        }
    }
    // Nothing selected is a success with an empty table. Without this return Allocate would answer
    // FALSE for 0 entries, which would look like a failure.
    if (Lists.Results.empty())
        return TRUE;
    // All arrays get the number of results, which also leaves room for the query names, as these
    // are never more.
    if (!Allocate((DWORD)Lists.Results.size()))
        return FALSE;
    // Set before the copying so that Free after a failure reaches the query names already stored.
    QueryCount = (DWORD)Lists.Queries.size();
    if (!StoreList(QueryNames, Lists.Queries) || !StoreList(Names, Lists.Results)) {
        Free();
        return FALSE;
    }
    // EntryCount stays set although these arrays are gone, so the methods that read or set values
    // must not be used on such a table. Free tests each array for NULL for the same reason.
    if (!valuesWanted) {
        delete[] Values;
        delete[] DisplayNames;
        delete[] Flags;
        Values = DisplayNames = NULL;
        Flags = NULL;
    }
    return TRUE;
}

HRESULT PropertyTable::ToItemProperties(CItemProperties* collection)
{
    HRESULT Hr = collection->Clear();
    if (FAILED(Hr))
        return Hr;
    for (DWORD i = 0; i < EntryCount; i++) {
        LvComPtr<CItemProperty> Property;
        if (FAILED(collection->AddProperty(Property.Put())))
            return E_FAIL;
        // The name moves to the property, and clearing the entry keeps Free from releasing it
        // again. When a later add fails, the names already moved stay with the collection and the
        // others with the table.
        Property->Id = Names[i];
        Names[i] = NULL;
    }
    return S_OK;
}

HRESULT PropertyTable::FromItemProperties(CItemProperties* collection, BOOL copy)
{
    Free();
    int Count = collection->Properties.GetCount();
    if (Count == 0)
        return S_OK;
    if (!Allocate((DWORD)Count))
        return E_OUTOFMEMORY;
    DWORD Index = 0;
    // The collection can have empty slots, so Slot and Index run separately: properties in slots 0
    // and 2 become entries 0 and 1.
    for (int Slot = 0; Slot < collection->Properties.GetCapacity() && Index < EntryCount; Slot++) {
        LvComPtr<CItemProperty> Property;
        if (collection->Properties.GetAt(Slot, Property.Put()) != S_OK)
            continue;
        Flags[Index] = Property->ValueFlags;
        if (copy) {
            // NULL is tested first because GatewayText_Copy would turn a missing text into an
            // empty one.
            Names[Index] = Property->Id != NULL ? GatewayText_Copy(Property->Id) : NULL;
            DisplayNames[Index] = Property->DisplayName != NULL ? GatewayText_Copy(Property->DisplayName) : NULL;
            // The length comes from the flags, as a copy up to the first terminator would lose the
            // further values or the time text.
            Values[Index] = Property->Value != NULL
                                ? GatewayText_CopyChars(Property->Value,
                                                        ValueBlock_Chars(Property->Value, Property->ValueFlags))
                                : NULL;
        } else {
            Names[Index] = Property->Id;
            Values[Index] = Property->Value;
            DisplayNames[Index] = Property->DisplayName;
            // The table now owns the three blocks; pointers left in the property would give each
            // block two owners.
            Property->Id = Property->Value = Property->DisplayName = NULL;
        }
        Property.Reset();
        Index++;
    }
    return S_OK;
}

void PropertyTable::Free()
{
    // Query names have a count of their own, as they can be fewer than the entries or absent, as
    // in a table filled from a collection.
    for (DWORD i = 0; QueryNames != NULL && i < QueryCount; i++)
        GatewayText_Free(&QueryNames[i]);
    for (DWORD i = 0; i < EntryCount; i++) {
        if (Names != NULL)
            GatewayText_Free(&Names[i]);
        if (Values != NULL)
            GatewayText_Free(&Values[i]);
        if (DisplayNames != NULL)
            GatewayText_Free(&DisplayNames[i]);
    }
    delete[] QueryNames;
    delete[] Names;
    delete[] Values;
    delete[] DisplayNames;
    delete[] Flags;
    // Cleared pointers and counts let the table be filled again, and make the destructor's call
    // after an explicit Free do nothing.
    QueryNames = Names = Values = DisplayNames = NULL;
    Flags = NULL;
    QueryCount = EntryCount = 0;
}
