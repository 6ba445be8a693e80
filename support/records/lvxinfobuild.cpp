/*
 * Turns a server reply, given as parallel arrays of property names and value texts, into a packed
 * item record, and sets single named properties in an existing one. LvxInfo_Build opens an editor
 * on the previous record, feeds it one pair after another through Builder::Add and writes the
 * result to a new block. Add maps a name to a numbered property, or keeps it as a named one, and
 * stores the text in the form its value type asks for. Principals and parents arrive as separate
 * title and handle texts, so Builder keeps both halves until they can be paired.
 */
#include "support/records/lvxinfobuild.h"

#include "support/childlist.h"
#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxpropids.h"
#include "support/records/propertyvalue.h"

#include <cstdlib>

using childlist::DocVersion;

namespace {
constexpr DWORD IdHandle = 0x20;
constexpr DWORD IdOwner = 0x40;
constexpr DWORD IdModifiedBy = 0x200;
constexpr DWORD IdParents = 0x400;
constexpr DWORD IdChildren = 0x8000;
constexpr DWORD IdLockedBy = 0x80000800;
// Numbers a double is read from: more characters say nothing more.
constexpr int DoubleChars = 64;

// Two names may carry the same id, as owner.title and owner.handle do; Add then tells them apart
// by the name itself.
struct BuildName {
    const WCHAR* Name;
    DWORD Id;
};
// The server's names of numbered properties whatever the class.
const BuildName BuildNames[] = {
    {u"title", 0x2},
    {u"summary", 0x4},
    {u"description", 0x8},
    {u"keywords", 0x10},
    {u"author", 0x80000008},
    {u"handle", IdHandle},
    {u"owner.title", IdOwner},
    {u"owner.handle", IdOwner},
    {u"create_date", 0x80},
    {u"modified_date", 0x100},
    {u"expiration_date", 0x40000},
    {u"modified_by", IdModifiedBy},
    {u"modified_by.handle", IdModifiedBy},
    {u"private", 0x2000},
    {u"subscriptions", 0x4000},
    {u"children", IdChildren},
    {u"acl", 0x800},
    {u"parent.title", IdParents},
    {u"parent.handle", IdParents},
    {u"isRecord", 0x80000},
    {u"readyForDeclare", 0x100000},
    {u"content_type", 0x80000004},
    {u"max_versions", 0x80000010},
    {u"locked_by", IdLockedBy},
    {u"locked_by.handle", IdLockedBy},
    {u"document", 0x80000002},
    {u"highest_version_used", 0x80000400},
    {u"isInteract", 0x80001000},
    {u"abstract", 0x80000080},
    {u"file1_comment", 0x80000100},
    {u"logo", 0x40000002},
    {u"bg_image", 0x40000004},
    {u"sort_order", 0x40000008},
    {u"url", 0xA0000002},
    {u"expire", 0xC0000002},
    {u"default_scale", 0x20000002},
    {u"__year__", 0x30000002},
    {u"__month__", 0x30000004},
    {u"__day__", 0x30000008},
    {u"__start__", 0x30000010},
    {u"__end__", 0x30000020},
    {u"__num_repeat__", 0x30000040},
    {u"__repeat__", 0x30000080},
    {u"has_time", 0x30000100},
    {u"server.readonly", 0xE0000002},
    {u"siteaccess", 0xE0000004},
    {u"http_protocol", 0xE0000008},
    {u"auto_login", 0xE0000020},
    {u"domains", 0xE0000040},
    {u"localeslicense", 0xE0000100},
};

const WCHAR* const SetPropertyTypes = u"\x01\x02\x03\x07\x09\x0A\x0E";

// The numbered property a server name stands for in a class; 0 for a named one.
DWORD MapName(const WCHAR* name, int classNumber)
{
    // Class 0, not yet known, gets 0x80000040 here like the ordinary classes. LvxInfo_UpdateHeader
    // copies the value of either id into the header's count field.
    if (_wcsicmp(name, u"size") == 0 || _wcsicmp(name, u"getcontentlength") == 0)
        return classNumber == ItemClassMailMessage ? 0xB0000040 : 0x80000040;
    // The member count has its own id per kind of container, so the class must be known before the
    // first name is mapped. That is why ClassOfList looks for it ahead of the build.
    if (_wcsicmp(name, u"n_items") == 0) {
        switch (classNumber) {
        case ItemClassBulletinBoard:
            return 0xC0000010;
        case ItemClassCalendar:
            return 0x20000010;
        case ItemClassWorkspace:
            return 0x70000002;
        default:
            return 0x40000010;
        }
    }
    for (const BuildName& B : BuildNames)
        if (_wcsicmp(name, B.Name) == 0)
            return B.Id;
    // Class 0 means that neither the old record nor the list gave a class, so the names of users
    // are tried as well. An answer equal to the bits of LvxNamedId counts as not found, and the
    // search goes on.
    if (classNumber == 0 || classNumber == ItemClassUser) {
        DWORD Id = LvxInfo_NameToBitsInClass(name, ItemClassUser, LvxNamesStrict);
        if (Id != LvxInfo_TypeBits(LvxNamedId, ItemClassUser))
            return Id;
    }
    if ((classNumber == 0 || classNumber == ItemClassGroup) && _wcsicmp(name, u"change_access") == 0)
        return 0x90000002;
    return 0;
}

// Decides by exclusion: a type not listed is kept as text, even one above LvxTypeLast read from a
// type group. Binary and password are listed and have no case of their own in Add, so their value
// list stays empty.
bool IsStringType(int type)
{
    switch (type) {
    case LvxTypeBinary:
    case LvxTypeBoolean:
    case LvxTypeInteger:
    case LvxTypeFloat:
    case LvxTypeDate:
    case LvxTypePassword:
    case 15:
    case 16:
    case 17:
    case LvxTypeHandle:
    case LvxTypePrincipal:
    case LvxTypeAce:
    case LvxTypeServerRecord:
    case LvxTypeHandleList:
        return false;
    default:
        return true;
    }
}

// Copies the leading ASCII characters, 63 at the most, and lets strtod read them. A text that does
// not start with a number gives 0.0 and still counts as read; what follows a number is ignored, so
// "2.5 cm" gives 2.5.
bool ParseDouble(const WCHAR* text, double& value)
{
    char Narrow[DoubleChars];
    int i = 0;
    for (; i < DoubleChars - 1 && text[i] != 0 && text[i] < 0x80; i++)
        Narrow[i] = (char)text[i];
    Narrow[i] = 0;
    value = strtod(Narrow, NULL);
    return true;
}

// The digits at the start of a text, modulo 2^32 as the run time's
// unsigned conversion wraps them.
DWORD DecimalDword(const WCHAR* text)
{
    // A text without a leading digit gives 0; 4294967297 wraps to 1.
    DWORD Value = 0;
    for (; *text >= u'0' && *text <= u'9'; text++)
        Value = Value * 10 + (DWORD)(*text - u'0');
    return Value;
}

bool EndsWithNoCase(const WCHAR* text, const WCHAR* tail)
{
    SIZE_T N = wcslen(text), T = wcslen(tail);
    return N >= T && _wcsicmp(text + N - T, tail) == 0;
}

// The text of a list's element; "" for an empty slot.
const WCHAR* TextAt(const TStringList& list, int index)
{
    WString* String = NULL;
    return list.GetAt(index, &String) == S_OK ? String->GetText() : u"";
}

bool ToFileTime(const SYSTEMTIME& time, FILETIME& out) { return SystemTimeToFileTime(&time, &out) != FALSE; }

// A date text as the gateway's item properties read it: the FILETIME
// halves after the text, an ISO date or an HTTP date, as the flags say.
bool ReadFileTime(const PropertyValueText& value, FILETIME& out)
{
    if (value.Text == NULL)
        return false;
    // The halves lie behind the text's own NUL as "high:low" in decimal, so the flag may be set
    // only on a text that has this second part: memory after the first NUL is read. "30000000:5"
    // gives high 30000000 and low 5. Without a colon the date forms below are tried.
    if ((value.Flags & ValueFlagsFileTimeAfterText) != 0) {
        const WCHAR* Halves = value.Text + wcslen(value.Text) + 1;
        const WCHAR* Colon = wcschr(Halves, u':');
        if (Colon != NULL) {
            out.dwHighDateTime = DecimalDword(Halves);
            out.dwLowDateTime = DecimalDword(Colon + 1);
            return true;
        }
    }
    SYSTEMTIME Time = {};
    LvsupGMT3 Reader(&Time);
    if ((value.Flags & ValueFlagsIsoDate) != 0 && Reader.ParseDateText(value.Text) == 1)
        return ToFileTime(Time, out);
    if ((value.Flags & ValueFlagsHttpDate) != 0) {
        int Result = Reader.ParseHttpDate(value.Text);
        if (Result == 1 || Result == -1)
            return ToFileTime(Time, out);
    }
    return false;
}

// A principal's display name and handle text, gathered across the list.
struct PrincipalParts {
    DWORD Id;
    WString Name;
    WString Handle;
    // The flags are separate from the texts because an empty text is a valid half: it counts as
    // arrived.
    bool HaveName;
    bool HaveHandle;
};

// The state of one build. The editor belongs to LvxInfo_Build, which opens and closes it. The
// collected halves live as long as the builder, so a title and its handle may come in either order
// with other names between them.
struct Builder {
    LvxInfoEditor* Editor;
    int ClassNumber;
    PrincipalParts Principals[3] = {{IdOwner}, {IdModifiedBy}, {IdLockedBy}};
    TStringList ParentTitles;
    TStringList ParentHandles;

    PrincipalParts* PrincipalOf(DWORD id)
    {
        for (PrincipalParts& P : Principals)
            if (P.Id == id)
                return &P;
        return NULL;
    }

    // Adds the principal once both its texts are known; false on memory.
    bool AddPrincipal(LvxValueList* list, PrincipalParts& parts, bool& skip)
    {
        // An incomplete pair is no failure: skip makes Add leave the list empty and report
        // success, and the call for the other half fills it.
        skip = !parts.HaveName || !parts.HaveHandle;
        if (skip)
            return true;
        PropertyValueText Handle{parts.Handle.GetText(), 0};
        int Class = ItemClassUnknown;
        DWORD Id = ItemNoId;
        int Number;
        // A handle text that names neither a user nor a group leaves ItemClassUnknown and
        // ItemNoId, and the name is stored all the same.
        if ((Number = Handle.UserId()) != -1) {
            Class = ItemClassUser;
            Id = (DWORD)Number;
        } else if ((Number = Handle.GroupId()) != -1) {
            Class = ItemClassGroup;
            Id = (DWORD)Number;
        }
        WString Name(parts.Name.GetText());
        // A display name may carry its own handle. In "Ann (User-7)" the mark is at 4, so the name
        // is cut to 3 characters, the blank going too; a mark at 0 leaves an empty name. The class
        // becomes user, while the id stays the one from the handle text.
        int Mark = Name.Find(u"(User-");
        if (Mark >= 0) {
            Class = ItemClassUser;
            if (!Name.Truncate(Mark > 0 ? Mark - 1 : 0))
                return false;
        }
        return LvxInfoEditor_AddText(Editor, list, (WORD)Class, Id, Name.GetText()) != 0;
    }

    bool AddParents(LvxValueList* list, bool& skip)
    {
        // Titles and handles are paired by position up to the shorter list, so three titles and
        // two handles give two parents. While either list is empty, the property is left without
        // values.
        skip = ParentTitles.GetCount() == 0 || ParentHandles.GetCount() == 0;
        for (int i = 0; !skip && i < ParentTitles.GetCount() && i < ParentHandles.GetCount(); i++) {
            const WCHAR* Handle = TextAt(ParentHandles, i);
            if (Handle[0] == 0)
                continue;
            // A parent the reply names without its title is still the
            // item's parent: moves and parent checks go by its handle.
            int Class, Id;
            LVXITEM_StringHandle_ParseClass(HandleParseCursor{Handle, FALSE, FALSE}, &Class, &Id, NULL);
            if (!LvxInfoEditor_AddText(Editor, list, (WORD)Class, (DWORD)Id, TextAt(ParentTitles, i)))
                return false;
        }
        return true;
    }

    bool AddTitledHandles(LvxValueList* list, const TStringList& values)
    {
        for (int i = 0; i < values.GetCount(); i++) {
            if (!LvxInfoEditor_AddHandleFromTitle(Editor, list, TextAt(values, i)))
                return false;
        }
        return true;
    }

    // The children's "dt1" text: a handle per version; text in another form
    // is read as titled handles.
    bool AddChildren(LvxValueList* list, const TStringList& values)
    {
        LvxChildList Children;
        HRESULT Hr = Children.Parse(TextAt(values, 0));
        if (Hr == E_INVALIDARG)
            return AddTitledHandles(list, values);
        // An error other than short memory leaves the property with an empty list and lets the
        // build go on.
        if (Hr != S_OK)
            return Hr != E_OUTOFMEMORY;
        for (int i = 0; i < Children.GetCapacity(); i++) {
            DocVersion* Version;
            if (Children.GetAt(i, &Version) != S_OK)
                continue;
            int Number = 0;
            int Type = LVXITEM_StringHandleOfCustomClass(Version->Name.GetText()).GetNumberAndType(&Number);
            if (!LvxInfoEditor_AddText(Editor, list, (WORD)Type, (DWORD)Number, u""))
                return false;
        }
        return true;
    }

    // One name and its value text; false when memory is short.
    bool Add(const WCHAR* name, const WCHAR* text, DWORD flags)
    {
        DWORD Id = MapName(name, ClassNumber);
        LvxProperty* Property;
        int Type;
        DWORD Stored = 0;
        // The type of a numbered property follows from its id, that of a named one from its type
        // group. Stored is the type already on record; the end of the method uses it to decide
        // whether a type group has to be written.
        if (Id != 0) {
            Type = LvxInfo_PropertyType(Id);
            Property = LvxInfoEditor_Insert(Editor, Id);
            Stored = (DWORD)Type;
        } else {
            Property = LvxInfoEditor_NewProperty(Editor, name);
            Type = LvxTypeString;
            DWORD Value;
            // A named property without a readable type group stays a string. A type of 0x80000005
            // gives Stored the full value and Type 5.
            if (LvxInfo_ValueDword(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Property, LvxGroupType), 0),
                                   &Value)) {
                Stored = Value;
                Type = (int)(Value & ~LvxMultiValued);
            }
            flags |= Type == LvxTypeDate ? ValueFlagsIsoDate : 0;
        }
        LvxValueList* List = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues);
        // A property that could not be made is NULL and yields a NULL list, so this test covers
        // the failures above as well.
        if (List == NULL)
            return false;
        // The text replaces the values taken over from the previous record instead of being
        // appended to them.
        LvxInfoEditor_EmptyValueList(Editor, List);
        PropertyValueText Value{text, flags};
        TStringList Values;
        if (Value.SplitValues(Values) != S_OK)
            return false;
        bool Skip = false;
        bool Good = true;
        // Types whose values stand alone are stored text by text. Dates, handles, principals and
        // handle lists match nothing in this loop and are stored after it, since they need the
        // whole text or the list as a unit.
        for (int i = 0; Good && i < Values.GetCount(); i++) {
            const WCHAR* T = TextAt(Values, i);
            switch (Type) {
            case LvxTypeBoolean:
            case LvxTypeInteger:
                if (IsNumberText(T, FALSE))
                    Good = LvxInfoEditor_AddInt(Editor, List, _wtoi(T)) != 0;
                break;
            case LvxTypeFloat: {
                double D;
                Good = ParseDouble(T, D) && LvxInfoEditor_AddDouble(Editor, List, D) != 0;
                break;
            }
            case LvxTypeAce:
                // An access entry that does not parse is left out and the remaining ones are still
                // stored.
                LvxInfoEditor_AddAceFromText(Editor, List, T);
                break;
            case LvxTypeServerRecord:
                LvxInfoEditor_AddServerRecordFromText(Editor, List, T);
                break;
            default:
                if (IsStringType(Type))
                    Good = LvxInfoEditor_AddString(Editor, List, T) != 0;
                break;
            }
        }
        switch (Type) {
        case LvxTypeDate: {
            FILETIME Time = {0, 0};
            // A date that cannot be read is stored as 0/0, the unset date, so the property keeps
            // exactly one value.
            if (!ReadFileTime(Value, Time))
                Time = {0, 0};
            Good = LvxInfoEditor_AddRange(Editor, List, Time.dwHighDateTime, Time.dwLowDateTime) != 0;
            break;
        }
        case LvxTypeHandle: {
            int Class, Number;
            LVXITEM_StringHandle_ParseClass(HandleParseCursor{text, FALSE, FALSE}, &Class, &Number, NULL);
            Good = LvxInfoEditor_AddText(Editor, List, (WORD)Class, (DWORD)Number, u"") != 0;
            break;
        }
        case LvxTypePrincipal:
            // A named principal has no separate handle text, so it becomes a user with id 0 and
            // the text as its name.
            if (Id == 0) {
                Good = LvxInfoEditor_AddText(Editor, List, ItemClassUser, 0, text) != 0;
            } else if (PrincipalParts* Parts = PrincipalOf(Id)) {
                bool IsHandle = EndsWithNoCase(name, u".handle");
                WString& Part = IsHandle ? Parts->Handle : Parts->Name;
                (IsHandle ? Parts->HaveHandle : Parts->HaveName) = true;
                Good = Part.Assign(text) && AddPrincipal(List, *Parts, Skip);
            }
            break;
        case LvxTypeHandleList:
            if (Id == IdChildren) {
                Good = AddChildren(List, Values);
            } else if (Id == IdParents) {
                TStringList& Into = _wcsicmp(name, u"parent.title") == 0 ? ParentTitles : ParentHandles;
                Into.DeleteAll();
                for (int i = 0; Good && i < Values.GetCount(); i++)
                    Good = Into.AddNew(TextAt(Values, i)) != NULL;
                Good = Good && AddParents(List, Skip);
            } else {
                Good = AddTitledHandles(List, Values);
            }
            break;
        default:
            break;
        }
        if (!Good || Skip)
            return Good;
        bool Multi = (flags & ValueFlagsMultiValued) != 0 &&
                     (Type == LvxTypeBoolean || Type == LvxTypeInteger || Type == LvxTypeFloat || IsStringType(Type));
        // A type group is written when no type is on record or when the property turns
        // multi-valued: an integer then gets 5 | 0x80000000 = 0x80000005. The mark is not taken
        // back when a later text holds a single value.
        if (Stored == 0 || (Multi && (Stored & LvxMultiValued) == 0)) {
            LvxValueList* Types = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType);
            if (Types == NULL)
                return false;
            LvxInfoEditor_EmptyValueList(Editor, Types);
            return LvxInfoEditor_AddInt(Editor, Types, (LONG)((DWORD)Type | (Multi ? LvxMultiValued : 0))) != 0;
        }
        return true;
    }
};

// The class of the previous record wins. Only if that is 0, or there is no record, does the first
// "handle" pair with both texts present decide; the search ends there even when its class is
// unknown, and 0 is returned.
int ClassOfList(const BYTE* block, const WCHAR* const* names, const WCHAR* const* values, int count)
{
    int Class = block != NULL && LvxInfoBlock_Size(block) >= LvxHeaderSize ? Lvx_Get16(block + LvxAtClass) : 0;
    for (int i = 0; Class == 0 && i < count; i++) {
        if (names[i] == NULL || values[i] == NULL || _wcsicmp(names[i], u"handle") != 0)
            continue;
        int Parsed, Id;
        LVXITEM_StringHandle_ParseClass(HandleParseCursor{values[i], FALSE, FALSE}, &Parsed, &Id, NULL);
        if (Parsed != ItemClassUnknown)
            Class = Parsed;
        break;
    }
    return Class;
}
}

int LvxInfo_Build(const WCHAR* const* names, const WCHAR* const* values, int count, const DWORD* flags, BYTE** block)
{
    Builder B{NULL, ClassOfList(*block, names, values, count)};
    // The editor's values point into *block, so the caller's block must stay in place until the
    // write below has copied them.
    B.Editor = LvxInfoEditor_Open(*block);
    if (B.Editor == NULL)
        return LvxBuildUnreadable;
    int Result = 0;
    for (int i = 0; Result == 0 && i < count; i++)
        if (names[i] != NULL && values[i] != NULL && !B.Add(names[i], values[i], flags != NULL ? flags[i] : 0))
            Result = LvxBuildNoMemory;
    BYTE* Built = NULL;
    if (Result == 0) {
        Built = (BYTE*)GlobalAlloc(GPTR, LvxInfoEditor_BlockSize(B.Editor));
        if (Built == NULL)
            Result = LvxBuildNoMemory;
        else if (LvxInfoEditor_WriteBlock(B.Editor, Built) == 0)
            Result = LvxBuildUnreadable;
    }
    // Closing reads the size field of the editor's block, which after a write is Built, so it has
    // to come before Built is freed.
    LvxInfoEditor_Close(B.Editor);
    if (Result != 0) {
        if (Built != NULL)
            GlobalFree(Built);
        return Result;
    }
    *block = Built;
    return 0;
}

HRESULT LvxInfo_SetProperty(const WCHAR* name, const WCHAR* text, int valueType, BYTE** block)
{
    int Type = valueType == 0 ? LvxTypeString : valueType;
    // The range is tested before the cast to 16 bits, which would turn 0x10001 into 1 and let it
    // pass.
    if (Type <= 0 || Type > 0xFF || wcschr(SetPropertyTypes, (WCHAR)Type) == NULL)
        return E_INVALIDARG;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(*block);
    // 1 passes the SUCCEEDED test although nothing was set, so callers have to compare the result
    // with 0.
    if (Editor == NULL)
        return 1;
    LvxProperty* Property = LvxInfoEditor_NewProperty(Editor, name);
    LvxValueList* Types = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType);
    LvxValueList* Values = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues);
    HRESULT Hr = E_OUTOFMEMORY;
    if (Types != NULL && Values != NULL) {
        LvxInfoEditor_EmptyValueList(Editor, Types);
        LvxInfoEditor_EmptyValueList(Editor, Values);
        // Serialise frees the old block and replaces *block, so pointers into the old record are
        // dead afterwards.
        if (LvxInfoEditor_AddInt(Editor, Types, Type) && LvxInfoEditor_AddString(Editor, Values, text))
            Hr = LvxInfoEditor_Serialise(Editor, block);
    }
    LvxInfoEditor_Close(Editor);
    return Hr;
}
