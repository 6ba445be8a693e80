/*
 * Reads, clears, writes and removes single properties of a packed item record, chosen by id or by
 * name. An operation on a record opens a view for the length of one call. Readers take the first
 * value of the values group; writers change the view and hand it to LvxInfoEditor_Serialise, which
 * swaps the caller's block. A return before that step drops the change and leaves *block as it
 * was, while a successful write makes older pointers into the block stale. The functions that take
 * an editor instead of a block work on a view their caller opened and leave it open.
 */
#include "support/records/lvxinfoprops.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxpropids.h"
#include "support/texthelpers.h"

#include <functional>
#include <string>
#include <vector>

namespace {
constexpr DWORD ClientDataId = 0x10000;

// The editor on the block, closed at the end of the scope.
class EditorOn {
public:
    // Open gives NULL for a block it refuses, so callers test Editor before they use it. The
    // destructor needs no such test because Close ignores NULL.
    explicit EditorOn(BYTE* block) : Editor(LvxInfoEditor_Open(block)) {}
    ~EditorOn() { LvxInfoEditor_Close(Editor); }
    // A copy would close the same view a second time.
    EditorOn(const EditorOn&) = delete;
    EditorOn& operator=(const EditorOn&) = delete;

    LvxProperty* Find(DWORD id) const
    {
        // Id 0x10000 stands for a property kept by name, so lookup here, removal in
        // LvxInfo_RemoveProp and creation in LvxInfo_ClearProp each branch on it.
        return id == ClientDataId ? LvxInfoEditor_FindProperty(Editor, u"client_data")
                                  : LvxInfoEditor_FindPropertyById(Editor, id);
    }

    LvxInfoEditor* Editor;
};

const BYTE* FirstValue(const LvxInfoEditor* editor, const LvxProperty* property)
{
    // NULL comes back both for a missing values group and for an empty one. LvxInfo_GetNamedInt
    // has to tell the two apart and so reads the groups itself.
    LvxValueList* Values = LvxInfoEditor_GetValues(editor, property, LvxGroupValues);
    return LvxInfoEditor_ValueCount(Values) > 0 ? LvxInfoEditor_ValueAt(Values, 0) : NULL;
}

// The number a text property writes: hexadecimal after "0x", else decimal;
// a text that reads as 0 without starting with "0" is taken by its first
// four bytes.
int HexDigit(WCHAR c)
{
    // The terminating NUL gives -1 like any other character that is no digit, which is what stops
    // the digit loops at the end of a text.
    return c >= u'0' && c <= u'9'   ? c - u'0'
           : c >= u'a' && c <= u'f' ? c - u'a' + 10
           : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                    : -1;
}

// The text must not be empty, since its first character decides the form; length is the value's
// size in bytes, not in characters.
LONG NumberOfText(const WCHAR* text, DWORD length)
{
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        DWORD Number = 0;
        // "0x1F" gives 1, then 1 * 16 + 15 = 31. The loop ends at the first character that is no
        // hexadecimal digit, so "0x" alone gives 0, and past eight digits only the low 32 bits
        // remain.
        for (const WCHAR* C = text + 2; HexDigit(*C) >= 0; C++)
            Number = Number * 16 + (DWORD)HexDigit(*C);
        return (LONG)Number;
    }
    LONG Number = _wtoi(text);
    // _wtoi gives 0 for a text without a leading number as well as for a written zero; the first
    // character separates them, so "0" stays 0.
    if (Number == 0 && text[0] != u'0') {
        DWORD Bytes = 0;
        // "ab" is stored as the bytes 61 00 62 00 and becomes 0x00620061. The smaller of the two
        // sizes keeps the copy inside the value, and bytes not copied stay 0.
        memcpy(&Bytes, text, length < sizeof Bytes ? length : sizeof Bytes);
        Number = (LONG)Bytes;
    }
    return Number;
}
}

HRESULT LvxInfo_HasProp(BYTE* block, DWORD id)
{
    EditorOn On(block);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    return On.Find(id) != NULL ? 0 : 1;
}

HRESULT LvxInfo_HasNamedProp(BYTE* block, const WCHAR* name)
{
    EditorOn On(block);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    return LvxInfoEditor_FindProperty(On.Editor, name) != NULL ? 0 : 1;
}

HRESULT LvxInfo_GetInt(BYTE* block, DWORD id, LONG* value)
{
    EditorOn On(block);
    DWORD Number = 0;
    // A record that cannot be opened ends up as a NULL value here and gives 1, the same as an
    // absent property. *value is written only on success.
    const BYTE* First = On.Editor != NULL ? FirstValue(On.Editor, On.Find(id)) : NULL;
    if (First == NULL || !LvxInfo_ValueDword(First, &Number))
        return 1;
    *value = (LONG)Number;
    return 0;
}

HRESULT LvxInfo_GetNamedInt(BYTE* block, const WCHAR* name, LONG* value)
{
    EditorOn On(block);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    LvxProperty* Property = LvxInfoEditor_FindProperty(On.Editor, name);
    LvxValueList* Values = LvxInfoEditor_GetValues(On.Editor, Property, LvxGroupValues);
    // A property without a values group is an error, while a group that holds no values counts as
    // unset.
    if (Values == NULL)
        return E_FAIL;
    if (LvxInfoEditor_ValueCount(Values) == 0)
        return 1;
    const BYTE* First = LvxInfoEditor_ValueAt(Values, 0);
    LvxValueList* Types = LvxInfoEditor_GetValues(On.Editor, Property, LvxGroupType);
    DWORD Type = 0;
    // Only a type group whose first value is LvxTypeString selects the text reading. With another
    // type, or without a type group, the value is read as a DWORD.
    bool Text = LvxInfoEditor_ValueCount(Types) > 0 && LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type) &&
                Type == LvxTypeString;
    if (!Text) {
        DWORD Number = 0;
        if (!LvxInfo_ValueDword(First, &Number))
            return 1;
        *value = (LONG)Number;
        return 0;
    }
    // For a string property of this name, compared without case, the presence of a value is the
    // answer: the text is not looked at, so even an empty one gives 1.
    if (_wcsicmp(name, u"isAssociatedCollection") == 0) {
        *value = 1;
        return 0;
    }
    DWORD Length = 0;
    const WCHAR* String = LvxInfoEditor_GetText(First);
    // The empty text has to be caught here because NumberOfText relies on a first character.
    if (String == NULL || *String == 0 || LvxInfo_ValueData(First, &Length) == NULL)
        return 1;
    *value = NumberOfText(String, Length);
    return 0;
}

namespace {
HRESULT RemoveAndReplace(BYTE** block, const std::function<int(LvxInfoEditor*)>& remove)
{
    EditorOn On(*block);
    // When remove reports 0 nothing is written, so the caller's block keeps its address.
    if (On.Editor == NULL || !remove(On.Editor))
        return 1;
    // Serialise frees the old block before the view is closed. That order holds because the write
    // has already made the new block the editor's own and pointed the values into it.
    return LvxInfoEditor_Serialise(On.Editor, block);
}
}

HRESULT LvxInfo_RemoveProp(BYTE** block, DWORD id)
{
    return RemoveAndReplace(block, [id](LvxInfoEditor* Editor) {
        return id == ClientDataId ? LvxInfoEditor_RemoveNamedProperty(Editor, u"client_data")
                                  : LvxInfoEditor_RemoveProperty(Editor, id);
    });
}

HRESULT LvxInfo_RemoveNamedProp(BYTE** block, const WCHAR* name)
{
    return RemoveAndReplace(block,
                            [name](LvxInfoEditor* Editor) { return LvxInfoEditor_RemoveNamedProperty(Editor, name); });
}

bool LvxInfo_IsTextType(int type)
{
    return type == LvxTypeString || type == LvxTypeText || type == LvxTypeUrl || type == LvxTypeMenu ||
           type == LvxTypeEmail || type == LvxTypeFileName;
}

namespace {
// The order matters to both walks: LvxInfo_GetUserRef keeps the last match and LvxInfo_SetUserRef
// stops at the first.
const DWORD ReferenceIds[] = {0x20, 0x400, 0x40, 0x200, 0x80000800};

// Holds its own copy of the name, so it stays usable after the record it was read from has been
// replaced or freed.
struct Reference {
    LONG Type = 0;
    LONG Handle = 0;
    std::u16string Name;
};

bool ReadReference(const BYTE* record, Reference& out)
{
    int Class = 0;
    DWORD Id = 0;
    const WCHAR* Text = NULL;
    if (!LvxInfo_HandleFields(record, &Class, &Id, &Text))
        return false;
    out = {(LONG)Class, (LONG)Id, Text};
    return true;
}

int SetReferenceAt(LvxInfoEditor* editor, LvxValueList* values, int index, const Reference& value)
{
    // The type goes into the record as a WORD, so only values from 0 to 65535 read back unchanged.
    return LvxInfoEditor_SetRefAt(editor, values, index, (WORD)value.Type, (DWORD)value.Handle, value.Name.c_str());
}

// The editor's change written into a new block that replaces *block.
HRESULT Replace(EditorOn& on, BYTE** block) { return LvxInfoEditor_Serialise(on.Editor, block); }

// The values of the property (numbered or named), emptied, and its type
// group set to type when a type is given.
LvxValueList* EmptiedValues(LvxInfoEditor* editor, LvxProperty* property, int type)
{
    // A negative type leaves the type group alone. A NULL return may leave the view half changed,
    // so the caller must give up without serialising it.
    if (type >= 0) {
        LvxValueList* Types = LvxInfoEditor_AddProperty(editor, property, LvxGroupType);
        if (Types == NULL)
            return NULL;
        // The group may already hold a type. Emptying it first makes the new type its first value,
        // the one the readers look at.
        LvxInfoEditor_EmptyValueList(editor, Types);
        if (!LvxInfoEditor_AddInt(editor, Types, type))
            return NULL;
    }
    LvxValueList* Values = LvxInfoEditor_AddProperty(editor, property, LvxGroupValues);
    if (Values != NULL)
        LvxInfoEditor_EmptyValueList(editor, Values);
    return Values;
}

// One empty value of the type: 1, 0 for a type without one (-1 when memory is short).
int AddEmptyValue(LvxInfoEditor* editor, LvxValueList* values, int type)
{
    // Three results are needed because LvxInfo_ClearNamedProp answers "no empty form" with an
    // empty text but a lack of memory with an error.
    int Added;
    if (type == LvxTypeBoolean || type == LvxTypeInteger)
        Added = LvxInfoEditor_AddInt(editor, values, 0);
    else if (type == LvxTypeDate || type == 17)
        Added = LvxInfoEditor_AddRange(editor, values, 0, 0);
    else if (LvxInfo_IsTextType(type) || type == LvxTypePassword)
        Added = LvxInfoEditor_AddString(editor, values, u"");
    else
        return 0;
    return Added ? 1 : -1;
}
}

HRESULT LvxInfo_GetUserRef(BYTE* block, DWORD mask, DWORD* id, LONG* type, LONG* handle, WString* name)
{
    EditorOn On(block);
    bool Found = false;
    // The loop does not stop at a match, so a later property overwrites the outputs of an earlier
    // one: with mask 0x60 and values in both 0x20 and 0x40, the caller gets 0x40.
    for (DWORD Id : ReferenceIds) {
        Reference First;
        // All bits of the id must be in the mask. This matters for 0x80000800, which has two: a
        // mask of 0x800 alone does not select it.
        if ((mask & Id) != Id || On.Editor == NULL || !ReadReference(FirstValue(On.Editor, On.Find(Id)), First))
            continue;
        if (First.Handle == -1)
            First = {First.Type, 0, u""};
        if (id != NULL)
            *id = Id;
        if (type != NULL)
            *type = First.Type;
        if (handle != NULL)
            *handle = First.Handle;
        if (name != NULL && !name->Assign(First.Name.c_str()))
            return E_OUTOFMEMORY;
        Found = true;
    }
    return Found ? 0 : 1;
}

HRESULT LvxInfo_SetUserRef(DWORD ordinaryMask, DWORD classMask, DWORD* id, DWORD flags, LONG type, LONG handle,
                           const WCHAR* name, BYTE** block)
{
    EditorOn On(*block);
    if (On.Editor == NULL)
        return 1;
    DWORD Chosen = 0;
    LvxProperty* Property = NULL;
    for (DWORD Id : ReferenceIds) {
        // 0x80000800 is the one id of the list looked up in classMask; the other four use
        // ordinaryMask.
        DWORD Mask = Id < 0x10000000 ? ordinaryMask : classMask;
        // The property only has to exist to be chosen. It may have no values yet, in which case
        // the reference is appended further down.
        if ((Mask & Id) == Id && (Property = On.Find(Id)) != NULL) {
            Chosen = Id;
            break;
        }
    }
    if (Property == NULL)
        return 1;
    LvxValueList* Values = LvxInfoEditor_AddProperty(On.Editor, Property, LvxGroupValues);
    if (Values == NULL)
        return E_OUTOFMEMORY;
    Reference Stored;
    // Without a readable first value Stored keeps its defaults, type 0, handle 0 and an empty
    // name, and these fill in whatever the flags do not give.
    bool HasFirst = ReadReference(LvxInfoEditor_ValueAt(Values, 0), Stored);
    // The flag with a NULL name means an empty name was given, which differs from no name given:
    // that case may keep a stored one.
    std::u16string Name = (flags & LvxRefNameGiven) != 0 && name != NULL ? name : u"";
    bool NameGiven = (flags & LvxRefNameGiven) != 0;
    bool Both = (flags & LvxRefTypeGiven) != 0 && (flags & LvxRefHandleGiven) != 0;
    if (Both && HasFirst && LvxInfoEditor_ValueCount(Values) > 1) {
        // The reference is already in front, so the call succeeds without writing a new block.
        if (Stored.Type == type && Stored.Handle == handle)
            return 0;
        // The reference moves to the front: the old first takes its place.
        for (int i = 1; i < LvxInfoEditor_ValueCount(Values); i++) {
            Reference Later;
            // With values A, B, C and B asked for, B's place receives A here and the first place
            // receives B below, giving B, A, C. If no later value matches, the first is simply
            // overwritten and A is not kept.
            if (!ReadReference(LvxInfoEditor_ValueAt(Values, i), Later) || Later.Type != type ||
                Later.Handle != handle)
                continue;
            // Taking over the name found in the list and marking it as given keeps it from being
            // emptied below, where the type or handle differs from the old first value.
            if (!NameGiven) {
                Name = Later.Name;
                NameGiven = true;
            }
            if (!SetReferenceAt(On.Editor, Values, i, Stored))
                return E_OUTOFMEMORY;
        }
    }
    if (id != NULL)
        *id = Chosen;
    Reference Written = {(flags & LvxRefTypeGiven) != 0 ? type : Stored.Type,
                         (flags & LvxRefHandleGiven) != 0 ? handle : Stored.Handle, Name};
    // A stored name belongs to its type and handle. If the first value has handle 5 and name "A",
    // giving only handle 7 writes an empty name, while giving only handle 5 keeps "A".
    bool Changed = !HasFirst || Written.Type != Stored.Type || Written.Handle != Stored.Handle;
    if (!NameGiven)
        Written.Name = Changed ? u"" : Stored.Name;
    int Done = HasFirst ? SetReferenceAt(On.Editor, Values, 0, Written)
                        : LvxInfoEditor_AddText(On.Editor, Values, (WORD)Written.Type, (DWORD)Written.Handle,
                                                Written.Name.c_str());
    if (!Done)
        return E_OUTOFMEMORY;
    return Replace(On, block);
}

HRESULT LvxInfo_ClearProp(BYTE** block, DWORD id)
{
    int Type = LvxInfo_PropertyType(id);
    if (Type == LvxTypeHandle || Type == LvxTypePrincipal || Type == LvxTypeHandleList) {
        // Passing the id as both masks lets it match on either side of the 0x10000000 split. Only
        // the handle is given, so the stored type stays and later values of a list are not
        // touched.
        HRESULT Hr = LvxInfo_SetUserRef(id, id, NULL, LvxRefHandleGiven, 0, 0, NULL, block);
        // Any result but 1 is final. With 1 nothing has been written, so the block can be opened
        // again below.
        if (Hr != 1)
            return Hr;
        // No reference property of that id yet: a new one of type and handle 0.
        EditorOn On(*block);
        // An id that selects none of ReferenceIds also arrives here. Insert may then find an
        // existing property, whose values are replaced by the single empty reference.
        LvxValueList* Values = On.Editor != NULL ? EmptiedValues(On.Editor, LvxInfoEditor_Insert(On.Editor, id), -1)
                                                 : NULL;
        if (Values == NULL)
            return On.Editor == NULL ? 1 : E_OUTOFMEMORY;
        return LvxInfoEditor_AddText(On.Editor, Values, 0, 0, u"") ? Replace(On, block) : E_OUTOFMEMORY;
    }
    EditorOn On(*block);
    if (On.Editor == NULL)
        return 1;
    // This check admits just the types AddEmptyValue has a form for, so below only its -1 needs
    // handling and its 0 cannot occur.
    if (!(LvxInfo_IsTextType(Type) || Type == LvxTypePassword || Type == LvxTypeBoolean || Type == LvxTypeInteger ||
          Type == LvxTypeDate || Type == 17))
        return 1;
    LvxProperty* Property = id == ClientDataId ? LvxInfoEditor_NewProperty(On.Editor, u"client_data")
                                               : LvxInfoEditor_Insert(On.Editor, id);
    // The type group is left as it is, because a numbered property's type follows from its id
    // through LvxInfo_PropertyType.
    LvxValueList* Values = EmptiedValues(On.Editor, Property, -1);
    if (Values == NULL || AddEmptyValue(On.Editor, Values, Type) < 0)
        return E_OUTOFMEMORY;
    return Replace(On, block);
}

HRESULT LvxInfo_ClearNamedProp(BYTE** block, const WCHAR* name, int type)
{
    EditorOn On(*block);
    if (On.Editor == NULL)
        return 1;
    LvxValueList* Values = EmptiedValues(On.Editor, LvxInfoEditor_NewProperty(On.Editor, name), type);
    // Every type without a number or date form takes the empty text.
    int Added = Values != NULL ? AddEmptyValue(On.Editor, Values, type) : -1;
    if (Added == 0)
        Added = LvxInfoEditor_AddString(On.Editor, Values, u"") ? 1 : -1;
    return Added > 0 ? Replace(On, block) : E_OUTOFMEMORY;
}

HRESULT LvxInfo_SetNamedDate(BYTE** block, const WCHAR* name, DATE date)
{
    EditorOn On(*block);
    if (On.Editor == NULL)
        return 1;
    FILETIME File = {0, 0};
    SYSTEMTIME Time;
    // Date 0 skips the conversion and keeps both halves 0, the form the readers take as no date;
    // converted, it would become a real day in 1899. A failed conversion returns before the view
    // is changed.
    if (date != 0 && (!VariantTimeToSystemTime(date, &Time) || !SystemTimeToFileTime(&Time, &File)))
        return E_INVALIDARG;
    LvxValueList* Values = EmptiedValues(On.Editor, LvxInfoEditor_NewProperty(On.Editor, name), LvxTypeDate);
    if (Values == NULL || !LvxInfoEditor_AddRange(On.Editor, Values, File.dwHighDateTime, File.dwLowDateTime))
        return E_OUTOFMEMORY;
    return Replace(On, block);
}

HRESULT LvxInfoEditor_GetVariantTime(BYTE* block, DWORD id, DATE* date)
{
    EditorOn On(block);
    DWORD High = 0, Low = 0;
    const BYTE* First = On.Editor != NULL ? FirstValue(On.Editor, On.Find(id)) : NULL;
    // The high half is stored first, as LvxInfo_SetNamedDate writes it, whereas FILETIME starts
    // with the low half; swapping the two would yield a wrong date without an error.
    if (First == NULL || !LvxInfo_PairFields(First, &High, &Low))
        return 1;
    *date = 0;
    FILETIME File = {Low, High};
    SYSTEMTIME Time;
    // Both halves 0, or a time the system cannot convert, leave *date at 0 and still return 0,
    // since the property does have a date value.
    if ((High != 0 || Low != 0) && FileTimeToSystemTime(&File, &Time))
        SystemTimeToVariantTime(&Time, date);
    return 0;
}

int LvxInfo_ItemTypeOfId(DWORD id)
{
    // Version properties have a class code of their own.
    return id >> LvxClassCodeShift == 0x6 ? ItemClassVersion : LvxInfo_ClassOfId(id);
}

HRESULT LvHexToDouble(const WCHAR* text, int length, double* value)
{
    if (text == NULL || length != 16)
        return E_INVALIDARG;
    BYTE Bytes[8];
    for (int i = 0; i < 8; i++) {
        int Pair = 0;
        for (int j = 0; j < 2; j++) {
            // A text that ends early fails at its NUL, so nothing beyond it is read. *value is
            // written only after all 16 digits have passed.
            int Digit = HexDigit(text[i * 2 + j]);
            if (Digit < 0)
                return E_INVALIDARG;
            Pair = Pair * 16 + Digit;
        }
        // The text has the highest byte first and memory the lowest: "3FF0000000000000" puts 3F
        // into Bytes[7] and F0 into Bytes[6], which is the double 1.0.
        Bytes[7 - i] = (BYTE)Pair;
    }
    memcpy(value, Bytes, sizeof Bytes);
    return S_OK;
}

HRESULT LvxInfoEditor_GetValueAsText(const LvxInfoEditor* editor, const LvxProperty* property, int valueType,
                                     WString& text)
{
    // Clearing first means that a return without a value does not leave the caller an earlier
    // text.
    text.Clear();
    const BYTE* First = FirstValue(editor, property);
    if (First == NULL)
        return 1;
    if (LvxInfo_IsTextType(valueType)) {
        const WCHAR* String = LvxInfoEditor_GetText(First);
        return String != NULL && text.Assign(String) ? S_OK : E_FAIL;
    }
    DWORD Number = 0, High = 0, Low = 0;
    double Real = 0;
    switch (valueType) {
    case LvxTypeBinary: {
        DWORD Length = 0;
        const BYTE* Data = LvxInfo_ValueData(First, &Length);
        // Two digits for each byte and one place for the NUL: the bytes 0A FF need 5 characters
        // and give "0AFF".
        WCHAR* Out = Data != NULL ? text.Reserve(Length * 2 + 1) : NULL;
        if (Out == NULL)
            return E_FAIL;
        // Each call writes two digits and a NUL, hence the limit of 3; the next call overwrites
        // that NUL and the last one ends the text.
        for (DWORD i = 0; i < Length; i++)
            WString_FormatBuffer(Out + i * 2, 3, u"%02X", Data[i]);
        return S_OK;
    }
    case LvxTypeBoolean:
        return LvxInfo_ValueDword(First, &Number) && text.Format(u"%d", Number != 0 ? 1 : 0) ? S_OK : E_FAIL;
    case LvxTypeInteger:
        // The cast restores the sign: a stored 0xFFFFFFFF is written as "-1".
        return LvxInfo_ValueDword(First, &Number) && text.Format(u"%d", (int)Number) ? S_OK : E_FAIL;
    case LvxTypeFloat:
        return LvxInfo_ValueDouble(First, &Real) && text.Format(u"%f", Real) ? S_OK : E_FAIL;
    case LvxTypeDate: {
        if (!LvxInfo_PairFields(First, &High, &Low))
            return E_FAIL;
        FILETIME File = {Low, High};
        SYSTEMTIME Time;
        // Both halves 0 are no date.
        if ((High == 0 && Low == 0) || !FileTimeToSystemTime(&File, &Time))
            return text.Assign(u"") ? S_OK : E_FAIL;
        // The time is written as stored, without a shift to local time and without its
        // milliseconds, for example 2024-03-05T07:08:09Z.
        return text.Format(u"%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", Time.wYear, Time.wMonth, Time.wDay, Time.wHour,
                           Time.wMinute, Time.wSecond)
                   ? S_OK
                   : E_FAIL;
    }
    default:
        return E_NOTIMPL;
    }
}

HRESULT LvxInfoEditor_IsUnsetType(const LvxInfoEditor* editor, const LvxProperty* property)
{
    LvxValueList* Types = LvxInfoEditor_GetValues(editor, property, LvxGroupType);
    DWORD Type = 0;
    if (LvxInfoEditor_ValueCount(Types) == 0 || !LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type))
        return E_UNEXPECTED;
    // The DWORD reader returns a stored -1 as 0xFFFFFFFF. EmptiedValues writes only types from 0
    // up, so setting a type there also removes this mark.
    return Type == 0xFFFFFFFF ? 1 : 0;
}
