/*
 * Turns an item's property record into typed text entries of an LvxPropertySet for an upload.
 * CollectItemUploadProperties copies the record from the item object, opens an editor on it, adds
 * the upload's own entries and then passes the id of each bit set in the two masks to
 * LvxPropertySet_CollectProperty. That function takes the value from the record, from the item
 * object or from a schema built here, and renders record values through LvxPropertySet_ValuesText
 * and LvxInfo_ValueText. The collecting functions return 0 for failure, which stops the walk and
 * frees the set; a value that is merely missing often counts as success with an empty text.
 */
#include "support/records/lvxcollect.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/moduleids.h"
#include "support/fileutil.h"
#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxpropids.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/xmltext.h"

#include <vector>

namespace {
constexpr int ClassNameChars = 96;
constexpr int NumberChars = 64;
constexpr int DateChars = 64;
// Binary values that carry a text: {u16 length, u16 0x0100, ...} with the
// text at 12 plus the u16 at 10.
constexpr DWORD EmbeddedTextMinimum = 14;
constexpr WORD EmbeddedTextMark = 0x0100;
constexpr DWORD EmbeddedTextAt = 12;
constexpr DWORD EmbeddedSkipAt = 10;

// The element is written when at least one of Bits is set in the entry's rights; they need not all
// be there.
struct RightElement {
    DWORD Bits;
    const WCHAR* Element;
};
const RightElement OldRights[] = {
    {LvxRightManager, u"<managers/>"}, {LvxRightWriter, u"<writers/>"}, {LvxRightReader, u"<readers/>"}};
// Every row also holds the broad right of its kind, so an entry with nothing but LvxRightReader
// yields all three read elements. The row order is the order in the output.
const RightElement DetailedRights[] = {
    {LvxRightReadLinked | LvxRightReader, u"<readlinked/>"},
    {LvxRightReadObject | LvxRightReader, u"<readobject/>"},
    {LvxRightReadHistory | LvxRightReader, u"<readhistory/>"},
    {LvxRightWriteLinked | LvxRightWriter, u"<writelinked/>"},
    {LvxRightWriteObject | LvxRightWriter, u"<writeobject/>"},
    {LvxRightManage | LvxRightManager, u"<manage/>"},
};

// The numbered properties collected as one entry of their own type.
const DWORD PlainIds[] = {
    0x2,        0x4,        0x8,        0x10,       0x2000,     0x40000,    0x80000,    0x100000,   0x10000002,
    0x10000004, 0x10000008, 0x10000010, 0x10000020, 0x10000040, 0x10000080, 0x10000100, 0x10000400, 0x20000002,
    0x30000002, 0x30000004, 0x30000008, 0x30000010, 0x30000020, 0x30000040, 0x30000080, 0x30000100, 0x40000002,
    0x40000004, 0x40000008, 0x80000004, 0x80000008, 0x80000010, 0x80000100, 0x80000200, 0x80001000, 0x90000002,
    0xA0000002, 0xC0000002,
};
// The classes for which a schema can be collected; a request for one of another class fails.
const int SchemaClasses[] = {ItemClassCollection, ItemClassFile,  ItemClassCalendar,   ItemClassBulletinBoard,
                             ItemClassURL,        ItemClassBulletin, ItemClassSavedQuery, ItemClassEvent,
                             ItemClassUser,       ItemClassGroup};
// Indexed by the stored type number once its multi-valued bit is off, so the order must follow the
// type constants. Number 0 has no name.
const WCHAR* const SchemaTypes[] = {NULL, u"String", u"Text", u"URL", u"Boolean", u"Integer", u"Float", u"Menu", u"Date"};

// Close is NULL for a flag. LvxInfo_SchemaItemText goes by that when it chooses between testing a
// number and writing a value.
struct SchemaElement {
    LONG Group;
    const WCHAR* Open;
    const WCHAR* Close;
};
// In the order they are written; the flags are empty elements.
const SchemaElement SchemaOrder[] = {
    {LvxGroupLabel, u"  <label>", u"</label>\r\n"},
    {LvxGroupType, u"  <type>", u"</type>\r\n"},
    {LvxGroupHelp, u"  <help>", u"</help>\r\n"},
    {LvxGroupDefault, u"  <default>", u"</default>\r\n"},
    {LvxGroupRequired, u"  <required/>\r\n", NULL},
    {LvxGroupReadOnly, u"  <read_only/>\r\n", NULL},
    {LvxGroupSystem, u"  <system/>\r\n", NULL},
    {LvxGroupMultiValuedFlag, u"  <multivalued/>\r\n", NULL},
    {LvxGroupMinimum, u"  <minimum>", u"</minimum>\r\n"},
    {LvxGroupMaximum, u"  <maximum>", u"</maximum>\r\n"},
    {LvxGroupMenuItems, u"  <items>", u"</items>\r\n"},
};

bool IsPlainIdOf(DWORD id)
{
    for (DWORD P : PlainIds)
        if (P == id)
            return true;
    return false;
}

// Appends to out and does not clear it, so that an access entry can be built around the reference.
// A class name of Abc and an id of 12 give the handle Abc-12.
int Reference(int classNumber, DWORD id, WString& out)
{
    WCHAR Class[ClassNameChars];
    WString Number;
    return out.Append(u"<lvref handle=\"") &&
           XmlText_AppendEscaped(out, LvxInfo_UrlClassName(classNumber, Class, ClassNameChars)) &&
           Number.Format(u"-%d\"/>", (int)id) && out.Append(Number.GetText());
}

// "%f" without the zeros after the point.
void FloatText(double value, WCHAR* text)
{
    // The buffer must hold NumberChars characters. 2.5 is printed as 2.500000 and cut to 2.5,
    // while 3 ends as "3." because the point itself stays.
    WString_FormatBuffer(text, NumberChars, u"%f", value);
    // Without a point the zeros at the end carry value; cutting them would turn 100 into 1.
    if (wcschr(text, u'.') == NULL)
        return;
    SIZE_T N = wcslen(text);
    while (N > 0 && text[N - 1] == u'0')
        text[--N] = 0;
}

// A text with characters outside ASCII converted in place.
int ConvertText(BOOL* converted, WString& text)
{
    // A result of 0 means the text can stay as it is, a negative one is a failure, and a positive
    // one replaces the text. The flag is set but never cleared here, so over many values it tells
    // whether at least one was converted.
    WString Converted;
    int Result = Text_Utf8Widened(text.GetText(), Converted);
    if (Result <= 0)
        return Result == 0;
    *converted = TRUE;
    return text.Assign(Converted.GetText());
}

// The types whose text LvxInfo_ValueText builds as elements. Escaping that text again would turn
// the elements into plain characters.
bool IsMarkup(int valueType)
{
    return valueType == LvxTypeHandle || valueType == LvxTypePrincipal || valueType == LvxTypeAce ||
           valueType == LvxTypeHandleList;
}

int BinaryText(const BYTE* record, WString& out)
{
    DWORD Length;
    const BYTE* Data = LvxInfo_ValueData(record, &Length);
    // The least length makes sure that the fields at 0, 2 and 10 lie inside the data before they
    // are read.
    if (Length >= EmbeddedTextMinimum && Lvx_Get16(Data) == Length && Lvx_Get16(Data + 2) == EmbeddedTextMark) {
        // A skip field of 4 puts the text at byte 16 of the data.
        DWORD At = EmbeddedTextAt + Lvx_Get16(Data + EmbeddedSkipAt);
        // The embedded text as a text value of its own: inside the data, with its NUL.
        if (At < Length && ((ULONG_PTR)(Data + At) & 1) == 0) {
            const WCHAR* Text = (const WCHAR*)(Data + At);
            // The search for the NUL is bounded by the data. Without one, the value falls through
            // to the hexadecimal form, as it does for an offset outside the data or an odd
            // address.
            SIZE_T Chars = (Length - At) / sizeof(WCHAR);
            if (wcsnlen(Text, Chars) < Chars)
                return out.Assign(Text);
        }
    }
    // The two bytes 0A FF become |*|2|0AFF; a value without data becomes |*|0|.
    out.Format(u"|*|%u|", Length);
    for (DWORD i = 0; i < Length; i++) {
        WCHAR Hex[3];
        WString_FormatBuffer(Hex, 3, u"%02X", Data[i]);
        if (!out.Append(Hex))
            return 0;
    }
    return 1;
}

// A text from the item object, or "" without one.
void ItemText(IUnknown* itemObject, const WCHAR* name, WString& out)
{
    // Cleared first, so that every early return leaves the empty text callers test for.
    out.Clear();
    LvComPtr<IDispatch> Item;
    if (itemObject == NULL || FAILED(itemObject->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item)
        return;
    LvBstr Text;
    if (Dispatch_GetStringProperty(Item.Get(), name, Text.Put()) == S_OK)
        out.Assign(Text.Get());
}

// The version of the item's server, 0 when it cannot be had.
DWORD ServerVersion(IUnknown* itemObject)
{
    LvComPtr<IDispatch> Item;
    if (itemObject == NULL || FAILED(itemObject->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item)
        return 0;
    DWORD Version = 0;
    LvVariant Server, Value;
    // The variant's type is tested before its pointer or number is used, since the fields share
    // storage and another type would be misread. A version of another type counts as not known.
    if (Dispatch_GetProperty(Item.Get(), u"Server", &Server.Value) == S_OK && Server.Value.vt == VT_DISPATCH &&
        Dispatch_GetProperty(Server.Value.pdispVal, u"Version", &Value.Value) == S_OK &&
        (Value.Value.vt == VT_I4 || Value.Value.vt == VT_UI4))
        Version = Value.Value.ulVal;
    Item.Reset();
    return Version;
}

// Takes the first value of the property's type group. The fallback is the caller's choice: string
// for named properties, 0 where nothing but the multi-valued bit is wanted.
DWORD StoredType(const LvxInfoEditor* editor, const LvxProperty* property, DWORD otherwise)
{
    DWORD Type;
    return LvxInfo_ValueDword(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(editor, property, LvxGroupType), 0), &Type)
               ? Type
               : otherwise;
}

int AddEntry(LvxPropertySet* set, DWORD type, const WCHAR* name, const WString& value)
{
    return set->AddValue(LvxPropertyValue{type, name, value.GetText(), FALSE});
}

int ClassSchema(const LvxInfoEditor* editor, const WCHAR* className, WString& out)
{
    WString Head;
    Head.Format(u"<classschema name=\"");
    if (!out.Assign(Head.GetText()) || !XmlText_AppendEscaped(out, className) ||
        !out.Append(u"\">\r\n<legal_children>\r\n</legal_children>\r\n"))
        return 0;
    for (int Position = LvxInfoEditor_FirstProperty(editor); Position != 0;) {
        const WCHAR* Name;
        // Moves Position on, to 0 after the last property, so it has to come before the skip
        // below; otherwise a skipped name would be met forever.
        LvxProperty* Definition = LvxInfoEditor_NextProperty(editor, &Name, &Position);
        if (Name == NULL || wcschr(Name, u' ') != NULL)
            continue;
        if (!out.Append(u"<propschema>\r\n  <name>") || !XmlText_AppendEscaped(out, Name) || !out.Append(u"</name>\r\n"))
            return 0;
        // An item that the definition lacks writes nothing and still counts as success, so a 0
        // here is a real failure.
        for (const SchemaElement& E : SchemaOrder)
            if (!LvxInfo_SchemaItemText(out, editor, Definition, E.Group))
                return 0;
        if (!out.Append(u"</propschema>\r\n"))
            return 0;
    }
    return out.Append(u"</classschema>\r\n");
}

// The item's base class, 0 when it cannot be had.
LONG BaseClass(IUnknown* itemObject)
{
    LvComPtr<IDispatch> Item;
    if (itemObject == NULL || FAILED(itemObject->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item)
        return 0;
    LvVariant Value;
    return Dispatch_GetProperty(Item.Get(), u"BaseTypeNum", VT_I4, &Value.Value) == S_OK ? Value.Value.lVal : 0;
}

// A mail message's header text as "name: value" lines, one per header line
// that has a name (the name ends at the line's first colon).
void HeaderLines(const WCHAR* text, std::vector<WString>& lines)
{
    for (const WCHAR* Line = text; *Line != 0;) {
        const WCHAR* End = Line;
        while (*End != 0 && *End != u'\r' && *End != u'\n')
            End++;
        const WCHAR* Colon = Line;
        while (Colon < End && *Colon != u':')
            Colon++;
        // A line without a colon, or with nothing before it, is dropped. Later colons belong to
        // the value: "From:", a tab and "A:B" become "From: A:B".
        if (Colon < End && Colon > Line) {
            const WCHAR* Value = Colon + 1;
            while (Value < End && (*Value == u' ' || *Value == u'\t'))
                Value++;
            WString Name, Body, Joined;
            if (Name.AssignCount(Line, (int)(Colon - Line)) && Body.AssignCount(Value, (int)(End - Value)) &&
                Joined.Format(u"%s: %s", Name.GetText(), Body.GetText()))
                lines.push_back(Joined);
        }
        Line = End;
        // Takes a run of line ends in one go, so CR LF pairs and blank lines produce no empty
        // lines.
        while (*Line == u'\r' || *Line == u'\n')
            Line++;
    }
}

// A mail message's "headers": with names flags an entry per line, else one
// entry of all lines; nothing when MaxMsgHeaderLen is 0.
int CollectHeaders(const LvxInfoEditor* editor, const LvxProperty* property, DWORD namesFlags, LvxPropertySet* set)
{
    // Leaving the headers out counts as success, so the remaining named properties are still
    // collected.
    if (LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"MaxMsgHeaderLen", 256) == 0)
        return 1;
    const WCHAR* Headers =
        LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(editor, property, LvxGroupValues), 0));
    std::vector<WString> Lines;
    HeaderLines(Headers != NULL ? Headers : u"", Lines);
    // A multi-valued entry is written as it stands, so the text has to be escaped here: by entity
    // for one entry per line, by CDATA inside value elements for the joined entry.
    const DWORD Word = LvxTypeString | LvxEntryMultiValued;
    WString Text;
    for (const WString& Line : Lines) {
        if (namesFlags != 0) {
            WString Escaped;
            if (!XmlText_AppendEscaped(Escaped, Line.GetText()) || !AddEntry(set, Word, u"headers", Escaped))
                return 0;
        } else if (!Text.Append(u"<value>") || !XmlText_AppendCData(Text, Line.GetText()) || !Text.Append(u"</value>")) {
            return 0;
        }
    }
    // The entries per line are already in the set. The joined one is added even when no line had a
    // name, and is then empty.
    return namesFlags != 0 || AddEntry(set, Word, u"headers", Text);
}

// Every named property but those the server does not take back, with
// names that can stand as element names.
int CollectNamed(IUnknown* itemObject, const LvxInfoEditor* editor, DWORD namesFlags, LvxPropertySet* set)
{
    // Asked once before the loop, because the answer comes from a call on the item object and is
    // the same for all properties.
    const bool MailMessage = BaseClass(itemObject) == ItemClassMailMessage;
    for (int Position = LvxInfoEditor_FirstProperty(editor); Position != 0;) {
        const WCHAR* Name;
        LvxProperty* Property = LvxInfoEditor_NextProperty(editor, &Name, &Position);
        if (Name == NULL || !XmlText_IsName(Name) || _wcsicmp(Name, u"client_data") == 0 ||
            _wcsicmp(Name, u"parents") == 0)
            continue;
        DWORD Type = StoredType(editor, Property, LvxTypeString);
        int ValueType = (int)(Type & LvxEntryValueType);
        // Access entries are left out of the form with one entry per value; id 0x800 refuses that
        // form altogether.
        if (ValueType == LvxTypeAce && namesFlags != 0)
            continue;
        // The headers of a mail message are split into lines first; a property of that name on
        // another class goes the ordinary way below.
        if (MailMessage && ValueType == LvxTypeString && _wcsicmp(Name, u"headers") == 0) {
            if (!CollectHeaders(editor, Property, namesFlags, set))
                return 0;
            continue;
        }
        // Combines the value type, the record's own multi-valued bit and the declaration mark,
        // which goes to names that start with "xp" in either case.
        DWORD Word = (DWORD)ValueType | (Type & LvxMultiValued) |
                     (_wcsnicmp(Name, u"xp", 2) == 0 ? LvxEntryDeclaration : 0);
        WString Text;
        if (namesFlags != 0) {
            // One entry per value here, so a property without values adds none. The other branch
            // adds one entry for the whole property, even if its text is empty.
            int Values = LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(editor, Property, LvxGroupValues));
            for (int i = 0; i < Values; i++)
                if (!LvxPropertySet_ValuesText(&set->Converted, editor, Property, Word, i, TRUE, 0, Text) ||
                    !AddEntry(set, Word, Name, Text))
                    return 0;
        } else if (!LvxPropertySet_ValuesText(&set->Converted, editor, Property, Word, -1, FALSE, 0, Text) ||
                   !AddEntry(set, Word, Name, Text)) {
            return 0;
        }
    }
    return 1;
}
}

int LvxInfo_ValueText(int valueType, const BYTE* value, DWORD serverVersion, WString& out)
{
    // Cleared up front, because a value that is missing or cannot be read returns 1 with this
    // empty text; 0 is left for a text that could not be built.
    out.Clear();
    int Class;
    DWORD Id, Rights, High, Low, Number;
    double Float;
    const WCHAR* Text;
    WCHAR Buffer[DateChars];
    switch (valueType) {
    case LvxTypeBoolean:
    case LvxTypeInteger:
        if (!LvxInfo_ValueDword(value, &Number))
            return 1;
        // Printed as signed: a stored 0xFFFFFFFF comes out as -1.
        return out.Format(u"%d", (LONG)Number);
    case LvxTypeFloat:
        if (!LvxInfo_ValueDouble(value, &Float))
            return 1;
        FloatText(Float, Buffer);
        return out.Assign(Buffer);
    case LvxTypeDate: {
        // A pair of zeros stands for no date and gives an empty text, not the first day of the
        // FILETIME calendar.
        if (!LvxInfo_PairFields(value, &High, &Low) || (High == 0 && Low == 0))
            return 1;
        // FILETIME has its low half first, while LvxInfo_PairFields hands out the high half first.
        FILETIME Time = {Low, High};
        SYSTEMTIME Utc;
        if (!FileTimeToSystemTime(&Time, &Utc))
            return 1;
        LvsupGMT2(&Utc).Format(Buffer, DateChars, FALSE);
        return out.Assign(Buffer);
    }
    case LvxTypeHandle:
    case LvxTypePrincipal:
    case LvxTypeHandleList:
        if (!LvxInfo_HandleFields(value, &Class, &Id, &Text))
            return 1;
        return Reference(Class, Id, out);
    case LvxTypeAce: {
        if (!LvxInfo_AceFields(value, &Class, &Id, &Text, &Rights))
            return 1;
        if (!out.Assign(u"<ace><principal>") || !Reference(Class, Id, out) || !out.Append(u"</principal><grant>"))
            return 0;
        // The server's version decides how rights are spelled: servers from
        // LvxDetailedRightsVersion on get the single rights, older ones the three broad roles.
        bool Detailed = serverVersion >= LvxDetailedRightsVersion;
        const RightElement* Table = Detailed ? DetailedRights : OldRights;
        SIZE_T Count = Detailed ? sizeof(DetailedRights) / sizeof(DetailedRights[0]) : sizeof(OldRights) / sizeof(OldRights[0]);
        for (SIZE_T i = 0; i < Count; i++)
            if ((Rights & Table[i].Bits) != 0 && !out.Append(Table[i].Element))
                return 0;
        // The cascade mark is not a right, so it stands after the grant element and not inside it.
        return out.Append(u"</grant>") && ((Rights & LvxRightCascade) == 0 || out.Append(u"<cascade/>")) &&
               out.Append(u"</ace>");
    }
    case 15:
    case 16:
    case 17:
    case LvxTypeServerRecord:
        return 1;
    default:
        // A type outside the known range gives an empty text and not a failure, so one odd
        // property does not stop the upload.
        if (valueType < LvxTypeString || valueType > LvxTypeLast)
            return 1;
        Text = LvxInfoEditor_GetText(value);
        return Text != NULL ? out.Assign(Text) : 1;
    }
}

int LvxPropertySet_ValuesText(BOOL* converted, const LvxInfoEditor* editor, const LvxProperty* property,
                              DWORD typeWord, int index, BOOL single, DWORD serverVersion, WString& out)
{
    out.Clear();
    const LvxValueList* Values = LvxInfoEditor_GetValues(editor, property, LvxGroupValues);
    int Count = LvxInfoEditor_ValueCount(Values);
    int ValueType = (int)(typeWord & LvxEntryValueType);
    // A negative index takes all values. With three values, -1 runs from 0 to 3 and 1 runs from 1
    // to 2; an index of 5 gives an empty range and so an empty text.
    int From = index < 0 ? 0 : index;
    int To = index < 0 ? Count : (index < Count ? index + 1 : index);
    WString Text;
    if (ValueType == LvxTypeBinary) {
        for (int i = From; i < To; i++) {
            // Escaped although most forms are hexadecimal, because BinaryText may return an
            // embedded text with markup characters in it.
            WString Escaped;
            if (!BinaryText(LvxInfoEditor_ValueAt(Values, i), Text) || !XmlText_AppendEscaped(Escaped, Text.GetText()))
                return 0;
            // Binary values get value elements by the number of values covered, not by the
            // multi-valued bit: one value stands bare, two or more are each wrapped.
            bool Wrap = To - From > 1;
            if ((Wrap && !out.Append(u"<value>")) || !out.Append(Escaped.GetText()) || (Wrap && !out.Append(u"</value>")))
                return 0;
        }
        return 1;
    }
    bool Multi = (typeWord & LvxEntryMultiValued) != 0;
    for (int i = From; i < To; i++) {
        if (!LvxInfo_ValueText(ValueType, LvxInfoEditor_ValueAt(Values, i), serverVersion, Text))
            return 0;
        bool Markup = IsMarkup(ValueType);
        // Converted before it is escaped, so that the escaping below works on the final
        // characters. Texts that are already elements are left alone.
        if (!Markup && !ConvertText(converted, Text))
            return 0;
        bool Plain = ValueType == LvxTypeString || ValueType == LvxTypeText;
        if (i == From && (!Multi || single)) {
            // Text values of a single-valued entry stay raw: the set escapes
            // them when it writes them. A multi-valued entry is written as
            // it is, so its one value is escaped here.
            if (!((Plain && !Multi) || Markup ? out.Assign(Text.GetText()) : XmlText_AppendEscaped(out, Text.GetText())))
                return 0;
            if (single)
                break;
            continue;
        }
        bool Good;
        // Principals, access entries and handle lists are put one after another without a wrapper.
        // A plain handle also is an element but goes into a value element, unescaped, through the
        // last branch.
        if (ValueType == LvxTypePrincipal || ValueType == LvxTypeAce || ValueType == LvxTypeHandleList)
            Good = out.Append(Text.GetText());
        else if (Plain)
            Good = out.Append(u"<value>") && XmlText_AppendCData(out, Text.GetText()) && out.Append(u"</value>");
        else
            Good = out.Append(u"<value>") &&
                   (Markup ? out.Append(Text.GetText()) : XmlText_AppendEscaped(out, Text.GetText())) &&
                   out.Append(u"</value>");
        if (!Good)
            return 0;
    }
    return 1;
}

int LvxInfo_SchemaItemText(WString& text, const LvxInfoEditor* editor, const LvxProperty* definition, LONG groupType)
{
    const LvxValueList* Values = LvxInfoEditor_GetValues(editor, definition, groupType);
    const BYTE* First = LvxInfoEditor_ValueAt(Values, 0);
    if (First == NULL)
        return 1;
    const SchemaElement* Element = NULL;
    for (const SchemaElement& E : SchemaOrder)
        if (E.Group == groupType)
            Element = &E;
    if (Element == NULL)
        return 1;
    DWORD Number;
    // A flag is written when its number is not zero. A zero or unreadable number writes nothing
    // and still counts as success, so 0 is returned only when the append fails.
    if (Element->Close == NULL)
        return !LvxInfo_ValueDword(First, &Number) || Number == 0 || text.Append(Element->Open);
    WString Value;
    if (groupType == LvxGroupType) {
        if (!LvxInfo_ValueDword(First, &Number))
            return 1;
        // The multi-valued bit would push the number past the end of the name table. A
        // multi-valued type 5 thus becomes 5 and is named Integer; a type without a name leaves
        // the element out.
        Number &= ~LvxMultiValued;
        const WCHAR* Name = Number < sizeof(SchemaTypes) / sizeof(SchemaTypes[0]) ? SchemaTypes[Number]
                          : Number == LvxTypeFileName                            ? u"File"
                                                                                 : NULL;
        return Name == NULL || (text.Append(Element->Open) && text.Append(Name) && text.Append(Element->Close));
    }
    if (groupType == LvxGroupMenuItems) {
        if (!text.Append(Element->Open))
            return 0;
        // Menu items are the one group of which every value is written; the others use the first.
        for (int i = 0; i < LvxInfoEditor_ValueCount(Values); i++)
            if (!text.Append(u"    <item>") ||
                !XmlText_AppendEscaped(text, LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(Values, i))) ||
                !text.Append(u"</item>\r\n"))
                return 0;
        return text.Append(Element->Close);
    }
    // Label and help are texts; default, minimum and maximum take the
    // definition's own type.
    int ValueType = LvxTypeString;
    if (groupType == LvxGroupDefault || groupType == LvxGroupMinimum || groupType == LvxGroupMaximum)
        ValueType = (int)(StoredType(editor, definition, LvxTypeString) & LvxEntryValueType);
    if (!LvxInfo_ValueText(ValueType, First, 0, Value))
        return 0;
    return text.Append(Element->Open) && XmlText_AppendEscaped(text, Value.GetText()) && text.Append(Element->Close);
}

int LvxPropertySet_CollectProperty(DWORD id, IUnknown* itemObject, const LvxInfoEditor* editor, DWORD namesFlags,
                                   LvxPropertySet* set)
{
    WString Text;
    if (IsPlainIdOf(id)) {
        LvxProperty* Property = LvxInfoEditor_FindPropertyById(editor, id);
        // A plain property the record lacks is a failure here, and in CollectItemUploadProperties
        // it ends the whole collection.
        if (Property == NULL)
            return 0;
        // The type comes from the id and not from the record; the record adds just its
        // multi-valued bit.
        DWORD Word = (DWORD)LvxInfo_PropertyType(id) | (StoredType(editor, Property, 0) & LvxMultiValued);
        if (!LvxPropertySet_ValuesText(&set->Converted, editor, Property, Word, -1, FALSE, 0, Text))
            return 0;
        if (id == 0x2000 && Text.GetText()[0] == u'0')
            Text.Clear();
        return AddEntry(set, Word, LvxInfo_NameTable(id, namesFlags), Text);
    }
    switch (id) {
    case LvxNamedId:
        return CollectNamed(itemObject, editor, namesFlags, set);
    case 0x20: {
        WString Handle;
        ItemText(itemObject, u"Handle", Handle);
        return XmlText_AppendEscaped(Text, Handle.GetText()) && AddEntry(set, LvxTypeHandle, u"handle", Text);
    }
    case 0x40: {
        ItemText(itemObject, u"Owner", Text);
        // The handle stands in the last pair of parentheses: "Name (A) (User-7)" gives User-7. An
        // owner text without such a pair adds no entry and is not an error.
        const WCHAR* Open = wcsrchr(Text.GetText(), u'(');
        const WCHAR* Close = Open != NULL ? wcschr(Open, u')') : NULL;
        if (Close == NULL)
            return 1;
        WString Handle;
        return Handle.AssignCount(Open + 1, (int)(Close - Open - 1)) &&
               AddEntry(set, LvxEntryReference, u"entityowner", Handle);
    }
    // Accepted without an entry; the default's 0 would end the collection.
    case 0x400:
        return 1;
    case 0x800: {
        LvxProperty* Property = LvxInfoEditor_FindPropertyById(editor, 0x800);
        // The access list may be stored under its id or under its name; the id is tried first.
        if (Property == NULL)
            Property = LvxInfoEditor_FindProperty(editor, u"acl");
        if (Property == NULL || namesFlags != 0)
            return 0;
        return LvxPropertySet_ValuesText(&set->Converted, editor, Property, LvxTypeAce, -1, FALSE,
                                         ServerVersion(itemObject), Text) &&
               AddEntry(set, LvxTypeAce, u"acl", Text);
    }
    case 0x10000: {
        // CollectNamed passes this name over, so this bit is what brings it into the set.
        LvxProperty* Property = LvxInfoEditor_FindProperty(editor, u"client_data");
        return Property != NULL &&
               LvxPropertySet_ValuesText(&set->Converted, editor, Property, LvxTypeString, -1, FALSE, 0, Text) &&
               AddEntry(set, LvxTypeString, u"client_data", Text);
    }
    case 0xE0000010: {
        // The class field may be read only when the block is at least as long as its header.
        int Class = LvxInfoBlock_Size(editor->Block) >= LvxHeaderSize ? Lvx_Get16(editor->Block + LvxAtClass) : 0;
        for (int C : SchemaClasses) {
            if (C != Class)
                continue;
            WCHAR Name[ClassNameChars];
            return ClassSchema(editor, LvxInfo_UrlClassName(Class, Name, ClassNameChars), Text) &&
                   AddEntry(set, LvxTypeText, u"schemata", Text);
        }
        return 0;
    }
    default:
        return 0;
    }
}

HRESULT LvxInfo_FromItemObject(IUnknown* itemObject, BYTE** block)
{
    *block = NULL;
    LvComPtr<IDispatch> Item;
    if (itemObject == NULL || FAILED(itemObject->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item)
        return E_FAIL;
    // GetPropStruct fills the VARIANT it is given.
    LvVariant Record;
    VARIANT Out;
    VariantInit(&Out);
    // A by-reference argument: the method puts its byte array into Record, which therefore has to
    // live until the copy below is made.
    Out.vt = VT_VARIANT | VT_BYREF;
    Out.byref = &Record.Value;
    HRESULT Hr = Dispatch_CallByName(Item.Get(), u"GetPropStruct", DISPATCH_METHOD, {Out}, NULL);
    Item.Reset();
    // Exactly a byte array is accepted; with another type the parray field would not be an array
    // pointer.
    if (FAILED(Hr) || Record.Value.vt != (VT_ARRAY | VT_UI1) || Record.Value.parray == NULL)
        return E_FAIL;
    // These defaults make an empty range, so bounds that cannot be read lead to 0 bytes and a
    // refusal below. Bounds of 0 and 99 make 100 bytes.
    LONG Low = 0, High = -1;
    SafeArrayGetLBound(Record.Value.parray, 1, &Low);
    SafeArrayGetUBound(Record.Value.parray, 1, &High);
    DWORD Bytes = High >= Low ? (DWORD)(High - Low + 1) : 0;
    const BYTE* Data = NULL;
    // The least length comes first because the block's size field is read from this data next.
    if (Bytes < LvxHeaderSize || FAILED(SafeArrayAccessData(Record.Value.parray, (void**)&Data)))
        return E_FAIL;
    // The array's own length bounds the record, whatever its size field says.
    Hr = LvxInfoBlock_Size(Data) <= Bytes ? LvxInfo_Copy(Data, block) : E_FAIL;
    SafeArrayUnaccessData(Record.Value.parray);
    // A malformed record is reported like an absent one; other codes pass unchanged. On success
    // the caller owns the block and frees it with GlobalFree.
    return Hr == E_INVALIDARG ? E_FAIL : Hr;
}

namespace {
constexpr int HandleChars = 96;
const WCHAR OctetStream[] = u"application/octet-stream";
const WCHAR OpenXmlPrefix[] = u"application/vnd.openxmlformats";
const WCHAR MachineFileMonitorKey[] = u"SOFTWARE\\Pelam\\Lumavault Client\\FileMonitor";

// The item's MIME type into out; 1 when the server takes it as it is, 0
// when it is empty or is one of Office's XML formats that the item's
// server is older than the machine's settings ask for.
int IsContentTypeAllowed(WString& out, IUnknown* itemObject)
{
    ItemText(itemObject, u"MimeType", out);
    // The text in out is empty here as well, so the caller has to put in a type of its own.
    if (out.GetText()[0] == 0)
        return 0;
    if (wcsncmp(out.GetText(), OpenXmlPrefix, wcslen(OpenXmlPrefix)) != 0)
        return 1;
    DWORD Minimum = RegistryKey(HKEY_LOCAL_MACHINE, MachineFileMonitorKey).QueryDword(u"MinLVVersionForMso2007", 0);
    // The server is asked only when a minimum is set, which spares the calls on the item object
    // otherwise.
    DWORD Version = Minimum != 0 ? ServerVersion(itemObject) : 0;
    // With a minimum of 700, version 650 gives 0 and 700 gives 1. An unknown version, 0, is let
    // through.
    return Minimum == 0 || Version == 0 || Version >= Minimum ? 1 : 0;
}

int AddText(LvxPropertySet* set, const WCHAR* name, const WCHAR* value, BOOL convert)
{
    return set->AddValue(LvxPropertyValue{LvxTypeString, name, value, convert});
}

// The parent, file-name, title and content-type entries an upload carries
// besides the requested ids.
int AddUploadEntries(const LvxUploadItem& item, DWORD coreMask, DWORD classMask, IUnknown* itemObject,
                     LvxPropertySet* set)
{
    if (item.ParentId != 0) {
        WCHAR Handle[HandleChars] = {0};
        WString Text;
        // Without a known class no handle can be composed from class and id, so the item object's
        // own parent handle is used, cut to 95 characters.
        if (item.ParentClass == ItemClassUnknown) {
            WString Whole;
            ItemText(itemObject, u"ParentHandle", Whole);
            Text.AssignCount(Whole.GetText(), (int)wcsnlen(Whole.GetText(), HandleChars - 1));
        } else {
            LVXITEM_NumericHandle(item.ParentClass, item.ParentId).Format(Handle, u"File", HandleChars);
            Text.Assign(Handle);
        }
        if (!AddEntry(set, LvxTypeHandle, u"parent", Text))
            return 0;
    }
    WString FileName;
    if ((item.ParentId != 0 || item.NewItem) && item.ItemClass != ItemClassCollection &&
        item.ItemClass != ItemClassMailMessage) {
        // Compared with the full id, since the class code shares the top bits with other ids: a
        // mask of 0x80000004 would pass a plain non-zero test through 0x80000000 alone. When the
        // id was asked for, the mask walk collects the property itself.
        if ((classMask & 0x80000200) != 0x80000200) {
            WString Path;
            ItemText(itemObject, u"Filename", Path);
            // The object's name stands in when it has no file name.
            if (Path.GetText()[0] == 0)
                ItemText(itemObject, u"Name", Path);
            FileName.Assign(Path_FileName(Path.GetText()));
            if (FileName.GetText()[0] != 0 && !AddText(set, u"file1_name", FileName.GetText(), TRUE))
                return 0;
        }
        if (item.ItemClass == ItemClassRendition && (classMask & 0x80000004) != 0x80000004) {
            WString Type;
            ItemText(itemObject, u"MimeType", Type);
            if (!AddText(set, u"content_type", Type.GetText()[0] != 0 ? Type.GetText() : OctetStream, FALSE))
                return 0;
        }
    }
    if (!item.NewItem)
        return 1;
    if ((coreMask & 0x2) == 0 && !AddText(set, u"title", FileName.GetText(), TRUE))
        return 0;
    if ((classMask & 0x80000004) != 0x80000004) {
        WString Type;
        if (!IsContentTypeAllowed(Type, itemObject))
            Type.Assign(OctetStream);
        if (!AddText(set, u"content_type", Type.GetText(), FALSE))
            return 0;
    }
    return 1;
}
}

int CollectItemUploadProperties(DWORD coreMask, DWORD classMask, IUnknown* itemObject, LvxPropertySet* set,
                                int* error, const LvxUploadItem& item)
{
    *error = 0;
    BYTE* Block = NULL;
    LvxInfoEditor* Editor = NULL;
    // Block can be set even though this fails, when the copy worked but the editor did not open;
    // it is then freed here.
    if (FAILED(LvxInfo_FromItemObject(itemObject, &Block)) || (Editor = LvxInfoEditor_Open(Block)) == NULL) {
        if (Block != NULL)
            GlobalFree(Block);
        *error = LvxCollectNoRecord;
        return 0;
    }
    // The top four bits are a class code shared by all ids of the mask; the rest are single
    // properties. 0x80000204 splits into the ids 0x80000004 and 0x80000200.
    const DWORD ClassCode = classMask & 0xF0000000;
    const DWORD ClassBits = classMask & 0x0FFFFFFF;
    // One entry per bit asked for; the named properties one each.
    int Wanted = 0;
    // The shift pushes the bit out after the 32nd round, which makes it 0 and ends the loop.
    for (DWORD Bit = 1; Bit != 0; Bit <<= 1) {
        if (coreMask & Bit)
            Wanted += Bit == LvxNamedId ? LvxInfoEditor_NamedCount(Editor) : 1;
        if (ClassBits & Bit)
            Wanted++;
    }
    // The upload's own entries go in ahead of those the masks ask for; if either step fails, the
    // walk below does not start.
    int Result = LvxPropertySet_Reserve(set, Wanted + 4) && AddUploadEntries(item, coreMask, classMask, itemObject, set);
    // For the same bit the core property comes before the class property. The first failure ends
    // the walk through Result.
    for (DWORD Bit = 1; Result != 0 && Bit != 0; Bit <<= 1) {
        if ((coreMask & Bit) && !LvxPropertySet_CollectProperty(Bit, itemObject, Editor, item.NamesFlags, set))
            Result = 0;
        if (Result != 0 && (ClassBits & Bit) &&
            !LvxPropertySet_CollectProperty(Bit | ClassCode, itemObject, Editor, item.NamesFlags, set))
            Result = 0;
    }
    // The editor works on the block, so it is closed before the block is freed. Both go on success
    // and on failure, as the set holds the result by now.
    LvxInfoEditor_Close(Editor);
    GlobalFree(Block);
    if (Result == 0) {
        // After a failure the caller gets no partly filled set: the entries gathered so far are
        // dropped with it.
        LvxPropertySet_Free(set);
        *error = LvxCollectFailed;
    }
    return Result;
}
