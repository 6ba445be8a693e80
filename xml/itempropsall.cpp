// The all-properties models: the commit walk over every field of the model
// in a fixed order, each property handed to an output operation.
#include "xml/itempropsall.h"
#include "xml/classschema.h"

#include "xml/datevalues.h"
#include "xml/domains.h"
#include "xml/linkprops.h"
#include "xml/packing.h"
#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/records/lvxpropids.h"
#include "support/texthelpers.h"

#include <cwchar>
#include <new>
#include <vector>

namespace {
// Buffers handed to the helpers below must hold at least this many WCHARs: the helpers write up to
// index 255 and keep that last cell for the NUL.
constexpr int ScratchChars = 256;

// Label ids of the walk's rows the packed form treats on its own.
constexpr UINT LabelHandle = 9675;
// Must stay equal to the literal 9684 that WriteTypeProperties passes for "content_type", since
// the packed form recognises the row by this number alone.
constexpr UINT LabelContentType = 9684;
// Matches the 9737 of the "getclassificationdatalist" rows, the only rows where an empty value is
// dropped from the record.
constexpr UINT LabelPresets = 9737;

// Record ids, not label ids: the first finds the handle property again after it was stored, the
// second is turned into the name it is stored under.
constexpr DWORD HandleProp = 0x20;
constexpr DWORD ContentTypeProp = 0x80000004;

// NULL becomes an empty text. wcsncpy leaves no NUL when the text has 255 or more characters, so
// the last cell is always set; a text of 300 characters keeps its first 255.
void CopyToScratch(WCHAR* scratch, const WCHAR* text)
{
    wcsncpy(scratch, text != NULL ? text : u"", ScratchChars - 1);
    scratch[ScratchChars - 1] = 0;
}

// "%a, %d %b %Y %H:%M:%S GMT" or "%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ".
void FormatDateText(const SYSTEMTIME& date, bool http, WCHAR* out)
{
    // Fixed English names, because the HTTP date form must not follow the user's locale. Days
    // starts at Sunday to match wDayOfWeek, where Sunday is 0.
    static const WCHAR* const Days[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    static const WCHAR* const Months[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                          u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    if (!http) {
        // The fields are printed as they stand, without a time zone conversion: 5 March 2024,
        // 07:08:09 gives "2024-03-05T07:08:09Z".
        _snwprintf(out, ScratchChars - 1, u"%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", date.wYear, date.wMonth, date.wDay,
                   date.wHour, date.wMinute, date.wSecond);
        out[ScratchChars - 1] = 0;
        return;
    }
    // The weekday from the date itself: a parsed date need not carry one.
    SYSTEMTIME Day = date;
    // SystemTimeToFileTime ignores wDayOfWeek, so converting there and back computes it: 5 March
    // 2024 comes back as 2, "Tue". If the date cannot be converted, Day keeps the weekday it came
    // with, and the modulo below keeps the index inside the table.
    FILETIME Time;
    if (SystemTimeToFileTime(&date, &Time))
        FileTimeToSystemTime(&Time, &Day);
    // Guards only the table index: a month of 0 or 13 prints as "Jan" instead of reading outside
    // Months.
    WORD Month = date.wMonth >= 1 && date.wMonth <= 12 ? date.wMonth : 1;
    _snwprintf(out, ScratchChars - 1, u"%s, %2.2d %s %d %2.2d:%2.2d:%2.2d GMT", Days[Day.wDayOfWeek % 7], date.wDay,
               Months[Month - 1], date.wYear, date.wHour, date.wMinute, date.wSecond);
    out[ScratchChars - 1] = 0;
}
}

CItemPropsAll::CItemPropsAll(CXmlParser& owner) : CItemProps(owner) {}

// The two settings are global memory filled by CopyTextToGlobal and go back through
// FreeGlobalText; the two lists were made with new by the readers and may still be NULL, which
// delete accepts.
CItemPropsAll::~CItemPropsAll()
{
    FreeGlobalText(&SiteAccess);
    FreeGlobalText(&HttpProtocol);
    delete LinkProps;
    delete Schemata;
}

// A label without a string gives an empty text, so callers can pass the result on without a NULL
// test.
const WCHAR* CItemPropsAll::LabelText(UINT label)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, label);
    return Text != NULL ? Text : u"";
}

// Reads one element as a link property whose children are the linked objects. An element whose
// kind cannot be read is dropped and its code returned, before any child is looked at.
int CItemPropsAll::ReadLinkProperty(CSafeXmlDomElement& element)
{
    if (LinkProps == NULL)
        LinkProps = new XPLvLinkPropList;
    XPLvLinkProp* Link = new XPLvLinkProp;
    int Result = Link->ReadKind(element);
    if (Result != 0) {
        delete Link;
        return Result;
    }
    // A child that cannot be read or added is deleted here, as the link has not taken it over; the
    // callback returns true for it as for the others.
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        XPLvLinkedObject* Linked = new XPLvLinkedObject;
        Result = Linked->Read(Child);
        if (Result != 0 || FAILED(Link->Add(Linked)))
            delete Linked;
        return true;
    });
    // The list owns the link only after a successful Add. On failure it is still ours to delete,
    // together with what it holds.
    if (FAILED(LinkProps->Add(Link))) {
        delete Link;
        return 1;
    }
    return Result;
}

// The order of the tests matters: a marking pass goes straight to the base and fills nothing here,
// and in links mode the element is taken as a link property whatever its name. Only then are the
// server settings matched by name, and the remaining names fall to the base vocabulary.
int CItemPropsAll::ReadPropertyElement(CSafeXmlDomElement& element, BOOL markOnly)
{
    if (markOnly)
        return CItemProps::ReadPropertyElement(element, TRUE);
    if (LinksMode)
        return ReadLinkProperty(element);
    if (element.IsNamed(u"READ_ONLY")) {
        ServerReadOnly = Text_ToLong(element.GetText());
        return 0;
    }
    WCHAR** Setting = element.IsNamed(u"SITE_ACCESS")     ? &SiteAccess
                      : element.IsNamed(u"HTTP_PROTOCOL") ? &HttpProtocol
                                                          : NULL;
    if (Setting != NULL) {
        // The cell may hold the text of an earlier element of the same name; it is released before
        // the new copy is stored.
        FreeGlobalText(Setting);
        return element.CopyTextToGlobal(Setting);
    }
    if (element.IsNamed(u"AUTO_LOGIN")) {
        AutoLogin = Text_ToLong(element.GetText());
        return 0;
    }
    if (element.IsNamed(u"DOMAINS")) {
        // Made at the first DOMAINS element and kept, so a further one is read into the same list.
        if (Domains == NULL)
            Domains = new XPLvDomainList;
        return Domains->ReadElement(element);
    }
    if (element.IsNamed(u"SCHEMATA")) {
        if (Schemata == NULL && (Schemata = new (std::nothrow) XPLvPropSchemaList) == NULL)
            return 1;
        return Schemata->ReadSchemata(element);
    }
    return CItemProps::ReadPropertyElement(element, FALSE);
}

// The result lies in m_scratch and lasts only until the next Format call. When the numeric handle
// yields no text, the response's href stands in for it.
const WCHAR* CItemPropsAll::FormatOwnHandle()
{
    LVXITEM_NumericHandleOfCustomClass(OwnHandle().ItemType, OwnHandle().HandleNumber).Format(m_scratch, NULL, 96);
    if (m_scratch[0] == 0 && HrefText != NULL)
        CopyToScratch(m_scratch, HrefText);
    return m_scratch;
}

// Number 0 means there is no handle and gives an empty text, without falling back to the href; the
// fallback serves only a nonzero number that cannot be formatted. The result shares m_scratch with
// the other Format methods.
const WCHAR* CItemPropsAll::FormatHandle(DWORD type, DWORD number)
{
    m_scratch[0] = 0;
    if (number == 0)
        return m_scratch;
    LVXITEM_NumericHandleOfCustomClass((int)type, number).Format(m_scratch, NULL, 96);
    if (m_scratch[0] == 0 && HrefText != NULL)
        CopyToScratch(m_scratch, HrefText);
    return m_scratch;
}

// Gives "name (handle)", so the name "Ann" with number 0 gives "Ann ()". The name must not point
// into m_scratch, which is overwritten here.
const WCHAR* CItemPropsAll::FormatPair(const WCHAR* name, DWORD type, DWORD number)
{
    // Copied out first, because FormatHandle returns m_scratch and the print below writes to that
    // same buffer.
    WString Handle(FormatHandle(type, number));
    _snwprintf(m_scratch, ScratchChars - 1, u"%s (%s)", name != NULL ? name : u"",
               Handle.GetText() != NULL ? Handle.GetText() : u"");
    m_scratch[ScratchChars - 1] = 0;
    return m_scratch;
}

// -1 marks a number that was never read. It gives NULL, which the Add methods take as "no
// property", while 0 is a real value and gives "0".
const WCHAR* CItemPropsAll::FormatNumber(LONG number)
{
    if (number == -1)
        return NULL;
    // A length past 31 bits keeps its full text beside the capped number.
    XPCustomProp* Long = number == 0x7FFFFFFF && Custom != NULL ? Custom->FindLongContentLength() : NULL;
    // Text has room for a single pointer, so the long form is used only when the property has
    // exactly one value.
    if (Long != NULL && Long->GetCount() == 1) {
        const WCHAR* Text = NULL;
        Long->CollectTexts(&Text);
        CopyToScratch(m_scratch, Text);
        return m_scratch;
    }
    _snwprintf(m_scratch, ScratchChars - 1, u"%d", number);
    m_scratch[ScratchChars - 1] = 0;
    return m_scratch;
}

// A year of 0 marks a date that was not received; it gives an empty text and leaves the flags
// alone. The label is not used here, but the packed form chooses its date format by it.
const WCHAR* CItemPropsAll::FormatDate(const SYSTEMTIME& date, UINT label, DWORD* flags)
{
    m_scratch[0] = 0;
    if (date.wYear == 0)
        return m_scratch;
    DateDisplayValue Value;
    if (Value.Set(date) != S_OK || Value.Text == NULL)
        return m_scratch;
    // Both texts, the display form first: the first reads as the value,
    // and a consumer of the second part finds it after the first's NUL.
    size_t First = wcslen(Value.Text);
    // Value.Text holds two texts back to back. With 10 and 20 characters, Both is 10 + 1 + 20 =
    // 31: the NUL between them is counted, the final one is not.
    size_t Both = First + 1 + wcslen(Value.Text + First + 1);
    // At most 255 characters are kept, so that the closing NUL still fits; a longer pair loses the
    // end of its second text.
    size_t Kept = Both < ScratchChars - 1 ? Both : ScratchChars - 1;
    memcpy(m_scratch, Value.Text, Kept * sizeof(WCHAR));
    m_scratch[Kept] = 0;
    *flags |= Value.Flags | DateWithStamp;
    return m_scratch;
}

// FormatDate is overridden by the packed form, so the same walk yields each output's own date
// format. A date with year 0 writes no property at all.
void CItemPropsAll::WriteDate(const WCHAR* name, UINT label, const SYSTEMTIME& date)
{
    if (date.wYear == 0)
        return;
    DWORD Flags = 0;
    const WCHAR* Text = FormatDate(date, label, &Flags);
    AddLabelledProperty(name, label, Text, Flags);
}

// Appends one property as a run of NUL-terminated texts. After the label, name and first value, a
// single property ends with an empty text, while a multiple one has a length there and then its
// further values. The results are joined with |, so a failed append does not stop the later ones.
int CItemPropsAll::WriteTexts(const WCHAR* label, const WCHAR* name, const WCHAR* const* values, int count,
                              bool multi)
{
    auto Put = [&](const WCHAR* text) {
        if (text == NULL)
            text = u"";
        return m_owner.AppendText(text, (int)wcslen(text) + 1);
    };
    int Failed = Put(label) | Put(name) | Put(count > 0 ? values[0] : u"");
    if (!multi)
        return Failed | Put(u"");
    // Counts the characters of the values after the first, each with its NUL, so a reader can step
    // over them. For "a", "bcd", "ef" it is 4 + 3 = 7, written as "7" ahead of "bcd" and "ef";
    // with one value or none it is "0".
    size_t Rest = 0;
    for (int i = 1; i < count; i++)
        Rest += wcslen(values[i] != NULL ? values[i] : u"") + 1;
    WCHAR Number[24];
    _snwprintf(Number, 23, u"%u", (unsigned)Rest);
    Number[23] = 0;
    Failed |= Put(Number);
    for (int i = 1; i < count; i++)
        Failed |= Put(values[i]);
    return Failed;
}

// The text form keeps the first name and has no use for the alternative.
int CItemPropsAll::AddAltNamedProperty(const WCHAR* name, const WCHAR* alternative, UINT label, const WCHAR* value,
                                       DWORD flags)
{
    return AddLabelledProperty(name, label, value, flags);
}

// NULL means the reply had no such property and nothing is written; an empty text is a value and
// is written. The name doubles as the label.
int CItemPropsAll::AddProperty(const WCHAR* name, const WCHAR* value, DWORD flags)
{
    if (value == NULL)
        return 0;
    return WriteTexts(name, name, &value, 1, false);
}

// The flags have no place in the text form, and a value is written only up to its first NUL, so of
// a date's two texts the display form appears.
int CItemPropsAll::AddLabelledProperty(const WCHAR* name, UINT label, const WCHAR* value, DWORD flags)
{
    if (value == NULL)
        return 0;
    return WriteTexts(LabelText(label), name, &value, 1, false);
}

// There is no test for an empty list: a count of 0 still writes the property, with an empty value
// and the length "0".
int CItemPropsAll::AddMultiProperty(const WCHAR* name, const WCHAR* const* values, int count)
{
    return WriteTexts(name, name, values, count, true);
}

int CItemPropsAll::AddLabelledMultiProperty(const WCHAR* name, UINT label, const WCHAR* const* values, int count)
{
    return WriteTexts(LabelText(label), name, values, count, true);
}

// The text form splits the lock owner into two properties under one label. A NULL handle text
// leaves out the second; type and number matter only to the packed form.
int CItemPropsAll::SetLockedBy(const WCHAR* name, const WCHAR* handleText, DWORD type, DWORD number)
{
    if (int Failed = AddLabelledProperty(u"locked_by", 9682, name, 0))
        return Failed;
    return AddLabelledProperty(u"locked_by.handle", 9682, handleText, 0);
}

void CItemPropsAll::WriteParents()
{
    DWORD Count = Parents.Count();
    // One entry more than there are parents, so the array is never empty, and each entry starts as
    // a valid empty text. The array is refilled for each of the three lists, so each must be
    // written before the next fill.
    std::vector<const WCHAR*> Strings(Count + 1, u"");
    int Made = GetParentStrings(Strings.data(), TRUE);
    AddLabelledMultiProperty(u"parents", 9686, Strings.data(), Made);
    Made = GetParentStrings(Strings.data(), FALSE);
    AddLabelledMultiProperty(u"parent.handle", 9687, Strings.data(), Made);
    for (DWORD i = 0; i < Count; i++)
        Strings[i] = Parents.NameAt(i) != NULL ? Parents.NameAt(i) : u"";
    AddLabelledMultiProperty(u"parent.title", 9686, Strings.data(), (int)Count);
}

// Writes the properties that depend on the item type, in a fixed order. False means only that the
// type has no case here, which makes Commit try again with the base type; a type without
// properties of its own must therefore still return true.
bool CItemPropsAll::WriteTypeProperties(DWORD type)
{
    auto Text = [&](const WCHAR* name, UINT label, int row) { AddLabelledProperty(name, label, Texts[row], 0); };
    auto Number = [&](const WCHAR* name, UINT label, int row) {
        AddLabelledProperty(name, label, FormatNumber(Numbers[row]), 0);
    };
    // The flag decides whether the second name "memberlength" is offered to the output operation;
    // the value and the label are the same either way.
    auto Members = [&](bool alternative) {
        if (alternative)
            AddAltNamedProperty(u"n_items", u"memberlength", 9680, FormatNumber(Numbers[NumberMemberLength]), 0);
        else
            Number(u"n_items", 9680, NumberMemberLength);
    };
    auto Content = [&]() {
        Text(u"document", 9683, TextDocument);
        Text(u"content_type", 9684, TextContentType);
        Number(u"size", 9685, NumberMemberLength);
        Text(u"abstract", 9692, TextAbstract);
    };
    switch (type) {
    case 2:
        Text(u"logo", 9672, TextLogo);
        Text(u"bg_image", 9673, TextBgImage);
        Text(u"sort_order", 9674, TextSortOrder);
        Members(true);
        return true;
    case 3: {
        Text(u"author", 9671, TextAuthor);
        Number(u"max_versions", 9681, NumberMaxVersions);
        Number(u"highest_version_used", 9722, NumberHighestVersion);
        Number(u"isInteract", 9732, NumberIsInteract);
        const XPLvRef& Lock = Refs[RefLockOwner];
        if (Lock.HandleNumber == 0xFFFFFFFF) {
            // The text form shows no owner; the packed form keeps the
            // user type and -1, as a listing does.
            SetLockedBy(u"", u"", ItemClassUser, 0xFFFFFFFF);
        } else {
            // Kept in a string of its own, since FormatHandle returns the shared scratch buffer.
            // Without a lock owner the number is 0: "locked_by" is still written, as an empty
            // text, but the NULL handle text suppresses "locked_by.handle".
            WString Handle(Lock.HandleNumber != 0 ? FormatHandle(Lock.ItemType, Lock.HandleNumber) : u"");
            SetLockedBy(Lock.DisplayName != NULL ? Lock.DisplayName : u"",
                        Lock.HandleNumber != 0 ? Handle.GetText() : NULL, Lock.ItemType, Lock.HandleNumber);
        }
        Content();
        // Here a missing classification is shown as an empty text, which the packed form then
        // drops. Types 14 and 19 pass the NULL on and so write nothing in either form.
        AddLabelledProperty(u"getclassificationdatalist", 9737, ClassificationText != NULL ? ClassificationText : u"",
                            0);
        return true;
    }
    case 4:
    case 11:
    case 12:
        Content();
        // Type 11 shares the content rows of 4 and 12 but carries no version number.
        if (type != 11)
            Number(u"version_number", 9730, NumberVersion);
        Text(u"revision_comments", 9731, TextComment);
        return true;
    case 5:
        Number(u"default_scale", 9693, NumberDefaultScale);
        Members(false);
        return true;
    case 6:
        Text(u"expire", 9694, TextExpire);
        Members(false);
        return true;
    case 7:
        Text(u"url", 9695, TextUrl);
        return true;
    case 8:
    // Known types without extra properties; returning true keeps Commit from falling back to the
    // base type.
    case 9:
    case 13:
        return true;
    case 10: {
        static const struct {
            const WCHAR* Name;
            UINT Label;
            int Row;
        } Rows[] = {{u"__year__", 9712, NumberYear},         {u"__month__", 9713, NumberMonth},
                    {u"__day__", 9714, NumberDay},           {u"__start__", 9715, NumberStart},
                    {u"__end__", 9716, NumberEnd},           {u"__num_repeat__", 9717, NumberNumRepeat},
                    {u"__repeat__", 9718, NumberRepeat},     {u"has_time", 9719, NumberHasTime}};
        // The output follows the order of the table, and numbers still at -1 are skipped by way of
        // FormatNumber's NULL.
        for (const auto& R : Rows)
            Number(R.Name, R.Label, R.Row);
        return true;
    }
    case 14: {
        static const struct {
            const WCHAR* Name;
            UINT Label;
            int Row;
        } Rows[] = {{u"first_name", 9696, TextFirstName}, {u"last_name", 9697, TextLastName},
                    {u"email", 9698, TextEmail},          {u"mailstop", 9699, TextMailstop},
                    {u"phone", 9700, TextPhone},          {u"use_upload_helper", 9701, TextUseUploadHelper},
                    {u"username", 9702, TextUserName},    {u"password", 9703, TextPassword},
                    {u"last_login", 9704, TextLastLogin}, {u"homepage", 9705, TextHomepage}};
        for (const auto& R : Rows)
            Text(R.Name, R.Label, R.Row);
        AddLabelledProperty(u"getclassificationdatalist", 9737, ClassificationText, 0);
        Text(u"getrmrole", 9735, TextRmRole);
        Number(u"can_declare", 9736, NumberCanDeclare);
        return true;
    }
    case 15:
        Number(u"change_access", 9706, NumberChangeAccess);
        Members(false);
        return true;
    case 19:
        // The same number that other types write as "size", under the same label but another name.
        Number(u"getcontentlength", 9685, NumberMemberLength);
        AddLabelledProperty(u"getclassificationdatalist", 9737, ClassificationText, 0);
        return true;
    case 20:
        Members(true);
        return true;
    default:
        return false;
    }
}

// Walks the model once and hands each property to the virtual output operations, so one walk
// serves the text form and the packed record. The order of the calls is the order of the text
// output.
int CItemPropsAll::Commit()
{
    // Decoding comes before the first write, because the walk passes the text cells on as they
    // are. A failure returns 24 with nothing written.
    if (!DecodeEscapedTexts() || (Schemata != NULL && !Schemata->DecodeEscapes(*this)))
        return 24;
    AddLabelledProperty(u"handle", 9675, FormatOwnHandle(), 0);
    AddLabelledProperty(u"title", 9666, Texts[TextDisplayName], 0);
    AddLabelledProperty(u"summary", 9667, Texts[TextSummary], 0);
    AddLabelledProperty(u"description", 9668, Texts[TextDescription], 0);
    AddLabelledProperty(u"keywords", 9670, Texts[TextKeywords], 0);
    const XPLvRef& Owner = Refs[RefOwner];
    if (Owner.DisplayName != NULL) {
        // Each formatted text must be consumed before the next Format call, as they share
        // m_scratch; the pair and the handle are therefore written by separate calls.
        AddLabelledProperty(u"entityowner", 9676, FormatPair(Owner.DisplayName, Owner.ItemType, Owner.HandleNumber),
                            0);
        AddLabelledProperty(u"owner.title", 9676, Owner.DisplayName, 0);
        AddLabelledProperty(u"owner.handle", 9691, FormatHandle(Owner.ItemType, Owner.HandleNumber), 0);
    }
    WriteDate(u"create_date", 9677, Dates[DateCreation]);
    WriteDate(u"modified_date", 9678, Dates[DateLastModified]);
    const XPLvRef& Modifier = Refs[RefModifiedBy];
    if (Modifier.DisplayName != NULL) {
        AddLabelledProperty(u"modified_by", 9679,
                            FormatPair(Modifier.DisplayName, Modifier.ItemType, Modifier.HandleNumber), 0);
        AddLabelledProperty(u"modified_by.handle", 9679, FormatHandle(Modifier.ItemType, Modifier.HandleNumber), 0);
    } else if (EmptyMask & 0x200) {
        // No modifier name was read, but bit 0x200 of EmptyMask is set: both properties are still
        // written, built from an empty name and ItemNoId.
        AddLabelledProperty(u"modified_by", 9679, FormatPair(u"", ItemClassUser, ItemNoId), 0);
        AddLabelledProperty(u"modified_by.handle", 9679, FormatHandle(ItemClassUser, ItemNoId), 0);
    }
    // Private starts at -1, so without a value from the reply this writes nothing.
    AddLabelledProperty(u"private", 9708, FormatNumber(Private), 0);
    AddLabelledProperty(u"isRecord", 9733, FormatNumber(Numbers[NumberIsRecord]), 0);
    AddLabelledProperty(u"readyForDeclare", 9734, FormatNumber(Numbers[NumberDeclareReady]), 0);
    // Three outcomes: a date is written as such, bit 0x40000 of EmptyMask without a date writes an
    // empty text, and neither writes no property.
    if (Dates[DateExpiration].wYear != 0)
        WriteDate(u"expiration_date", 9724, Dates[DateExpiration]);
    else if (EmptyMask & 0x40000)
        AddLabelledProperty(u"expiration_date", 9724, u"", 0);
    WriteParents();
    // The lists get this object to write through, so their entries reach the same output as the
    // walk's own.
    if (Children != NULL)
        Children->FormatDisplay(*this, u"children", 9710);
    if (Subscriptions != NULL)
        Subscriptions->FormatDisplay(*this, u"subscriptions", 9711);
    if (Acl != NULL)
        Acl->FormatDisplay(*this);
    AddLabelledProperty(u"server.readonly", 9688, FormatNumber(ServerReadOnly), 0);
    AddLabelledProperty(u"siteaccess", 9689, SiteAccess, 0);
    AddLabelledProperty(u"http_protocol", 9690, HttpProtocol, 0);
    AddLabelledProperty(u"auto_login", 9720, FormatNumber(AutoLogin), 0);
    if (Domains != NULL)
        Domains->FormatDisplay(*this);
    if (Schemata != NULL)
        Schemata->WriteSchemataProperty(*this);
    // The own handle's type is tried first. If it has no case, BaseTypeStep works out TypeNumber
    // and the rows of that type are written instead; a type unknown both ways adds no rows.
    if (!WriteTypeProperties(OwnHandle().ItemType)) {
        BaseTypeStep();
        WriteTypeProperties(TypeNumber);
    }
    if (LinkProps != NULL)
        LinkProps->Write(*this);
    if (Custom != NULL)
        Custom->FormatDisplay(*this);
    // Must stay last: the packed form builds its record here and closes the editor.
    FinishOutput();
    return 0;
}

// The cell belongs to the caller and must outlive this object. It may already hold a record, which
// is then edited, or NULL for a new one.
CItemPropsAllAsLvxInfo::CItemPropsAllAsLvxInfo(CXmlParser& owner, HGLOBAL* outputCell)
    : CItemPropsAll(owner), m_outputCell(outputCell)
{
}

// The editor is still open only if the walk did not reach FinishOutput. It is then closed and the
// caller's block unlocked, with the cell left unchanged.
CItemPropsAllAsLvxInfo::~CItemPropsAllAsLvxInfo()
{
    if (m_editor == NULL)
        return;
    LvxInfoEditor_Close(m_editor);
    if (*m_outputCell != NULL)
        GlobalUnlock(*m_outputCell);
}

// Opens the editor at the first property that needs it; later calls just return true. A record
// already in the cell stays locked until FinishOutput or the destructor, as the editor was opened
// on its memory. Without a cell there is nothing to edit and the result is false.
bool CItemPropsAllAsLvxInfo::OpenEditor()
{
    if (m_editor != NULL || m_outputCell == NULL)
        return m_editor != NULL;
    BYTE* Record = *m_outputCell != NULL ? (BYTE*)GlobalLock(*m_outputCell) : NULL;
    m_editor = LvxInfoEditor_Open(Record);
    if (m_editor == NULL && Record != NULL)
        GlobalUnlock(*m_outputCell);
    return m_editor != NULL;
}

// Turns the record function's positive success value into the 0 of the output operations;
// otherwise the result is 12.
int CItemPropsAllAsLvxInfo::AddToInfo(LvxInfoEditor* editor, const WCHAR* name, int count, const WCHAR* const* values)
{
    return LvxInfo_SetPropertyFromTexts(editor, name, count, values) > 0 ? 0 : 12;
}

int CItemPropsAllAsLvxInfo::AddProperty(const WCHAR* name, const WCHAR* value, DWORD flags)
{
    // Tested before OpenEditor, so that a walk without values opens no editor and leaves the cell
    // alone.
    if (value == NULL)
        return 0;
    if (!OpenEditor())
        return 1;
    // The owner's and modifier's halves and the parent lists stay out of the
    // record: the pairs and "parents" carry them.
    if (wcscmp(name, u"owner.title") == 0 || wcscmp(name, u"owner.handle") == 0 ||
        wcscmp(name, u"modified_by.handle") == 0)
        return 0;
    return AddToInfo(m_editor, name, 1, &value);
}

int CItemPropsAllAsLvxInfo::AddLabelledProperty(const WCHAR* name, UINT label, const WCHAR* value, DWORD flags)
{
    // The record keeps each property under the id a listing gives it, so
    // that an item rendered as XML reads back to the same record: the
    // content type's result name is not a name of the table, the own handle
    // carries the item's title, and a classification the reply did not have
    // is no property.
    switch (label) {
    case LabelContentType:
        return CItemPropsAllAsLvxInfo::AddProperty(LvxInfo_NameOf(ContentTypeProp), value, flags);
    case LabelHandle:
        return AddOwnHandle(value);
    case LabelPresets:
        // Type 3 passes an empty text for a classification it did not get; a NULL from the other
        // types is dropped later by AddProperty.
        if (value != NULL && *value == 0)
            return 0;
        break;
    }
    return CItemPropsAllAsLvxInfo::AddProperty(name, value, flags);
}

// Works in two steps: the handle is stored from its text, then its first value is found again and
// rewritten with the same class and number plus the item's title. Without a title the plain handle
// stays.
int CItemPropsAllAsLvxInfo::AddOwnHandle(const WCHAR* handleText)
{
    int Result = CItemPropsAllAsLvxInfo::AddProperty(u"handle", handleText, 0);
    const WCHAR* Name = Texts[TextDisplayName];
    if (Result != 0 || m_editor == NULL || Name == NULL || *Name == 0)
        return Result;
    LvxProperty* Handle = LvxInfoEditor_FindPropertyById(m_editor, HandleProp);
    LvxValueList* Values = Handle != NULL ? LvxInfoEditor_GetValues(m_editor, Handle, LvxGroupValues) : NULL;
    int Class = 0;
    DWORD Number = 0;
    const WCHAR* Text = NULL;
    // A handle whose fields cannot be read back remains as it was stored, which does not count as
    // an error.
    if (Values == NULL || !LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, 0), &Class, &Number, &Text))
        return 0;
    return LvxInfoEditor_SetRefAt(m_editor, Values, 0, (WORD)Class, Number, Name) ? 0 : 1;
}

// An empty list adds nothing to the record, whereas the text form writes it with an empty value.
int CItemPropsAllAsLvxInfo::AddMultiProperty(const WCHAR* name, const WCHAR* const* values, int count)
{
    if (values == NULL || count == 0)
        return 0;
    if (!OpenEditor())
        return 1;
    if (wcscmp(name, u"parent.title") == 0 || wcscmp(name, u"parent.handle") == 0)
        return 0;
    return AddToInfo(m_editor, name, count, values);
}

// The record has no labels; the name alone identifies the property.
int CItemPropsAllAsLvxInfo::AddLabelledMultiProperty(const WCHAR* name, UINT label, const WCHAR* const* values,
                                                     int count)
{
    return CItemPropsAllAsLvxInfo::AddMultiProperty(name, values, count);
}

const WCHAR* CItemPropsAllAsLvxInfo::FormatDate(const SYSTEMTIME& date, UINT label, DWORD* flags)
{
    m_scratch[0] = 0;
    if (date.wYear == 0)
        return m_scratch;
    // Only the modified date (label 9678) takes the HTTP form, such as "Tue, 05 Mar 2024 07:08:09
    // GMT"; other dates become "2024-03-05T07:08:09Z". The flag tells which of the two was
    // written.
    bool Http = label == 9678;
    FormatDateText(date, Http, m_scratch);
    *flags |= Http ? HttpDate : IsoDate;
    return m_scratch;
}

// Stores the lock owner as a single reference of type, number and name, so the separate handle
// text is not needed.
int CItemPropsAllAsLvxInfo::SetLockedBy(const WCHAR* name, const WCHAR* handleText, DWORD type, DWORD number)
{
    if (m_outputCell == NULL)
        return CItemPropsAll::SetLockedBy(name, handleText, type, number);
    if (!OpenEditor())
        return 1;
    LvxProperty* Lock = LvxInfoEditor_Insert(m_editor, 0x80000800);
    LvxValueList* Values = Lock != NULL ? LvxInfoEditor_AddProperty(m_editor, Lock, LvxGroupValues) : NULL;
    if (Values == NULL)
        return 1;
    // The record may come from the caller with an earlier lock owner in it; emptying the list
    // makes the new one replace it instead of joining it.
    LvxInfoEditor_EmptyValueList(m_editor, Values);
    return LvxInfoEditor_AddText(m_editor, Values, (WORD)type, number, name) ? 0 : 1;
}

// Without an editor nothing was written and the cell keeps what it had. Otherwise the record is
// serialised while the old block is still locked, and only then is the editor closed.
int CItemPropsAllAsLvxInfo::FinishOutput()
{
    if (m_editor == NULL)
        return 0;
    BYTE* Record = NULL;
    bool Made = LvxInfoEditor_BlockSize(m_editor) > 0 && LvxInfoEditor_Serialise(m_editor, &Record) == S_OK;
    LvxInfoEditor_Close(m_editor);
    // Cleared so that the destructor does not close the editor and unlock the block a second time.
    m_editor = NULL;
    if (*m_outputCell != NULL) {
        GlobalUnlock(*m_outputCell);
        // The old block is freed only once its replacement exists; if serialising failed, the cell
        // keeps the old record, now unlocked.
        if (Made)
            GlobalFree(*m_outputCell);
    }
    if (Made)
        *m_outputCell = Record;
    return 0;
}
