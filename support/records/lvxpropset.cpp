/*
 * Keeps a growable list of named, typed text entries and produces the pieces of XML for each one.
 * Names, Values and Types are parallel arrays: slots below Count are in use, and those from there
 * up to Capacity hold NULL and LvxEntryUnused. The set owns its strings, and additions go through
 * Append, which takes over its arguments even on failure. For output, WriteTypes gives the opening
 * name with attributes, WriteLinks the closing name and WriteRef the content. Each fills its own
 * buffer in the set, so the three results can be held together until the same function is called
 * again. WriteLinks with check must precede WriteRef, which reads the mark it sets.
 */
#include "support/records/lvxpropset.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/texthelpers.h"
#include "support/xmltext.h"
#include "support/xmlvalue.h"

#include <cstdlib>
#include <new>

namespace {
constexpr int GrowStep = 4;
constexpr int ClassNameChars = 96;
constexpr int ErrorNoMemory = -202;
const WCHAR LinkPrefix[] = u"link.";
constexpr SIZE_T LinkPrefixChars = 5;
// Type names of declarations by value type.
const WCHAR* const DeclaredTypes[] = {u"text", u"string", u"text", u"url", u"boolean",
                                      u"integer", u"float", u"menu", u"date"};

// The prefix is compared without regard to case, and LinkPrefixChars must stay equal to the length
// of LinkPrefix.
bool IsLink(const WCHAR* name) { return name != NULL && _wcsnicmp(name, LinkPrefix, LinkPrefixChars) == 0; }

// NULL is copied as empty text, so a NULL result means only that memory ran out.
WCHAR* Copy(const WCHAR* text)
{
    const WCHAR* Text = text != NULL ? text : u"";
    SIZE_T N = wcslen(Text);
    WCHAR* Out = WString_AllocChars(N + 1);
    if (Out != NULL)
        memcpy(Out, Text, N * sizeof(WCHAR));
    return Out;
}

// Arrays of the given capacity, the new slots unused.
bool GrowTo(LvxPropertySet* set, int grown)
{
    // Each array is stored as soon as its realloc succeeds, because the old block is then gone. If
    // a later one fails, the set stays valid: Capacity is unchanged and some arrays are merely
    // larger than needed.
    WCHAR** Names = (WCHAR**)realloc(set->Names, (SIZE_T)grown * sizeof(WCHAR*));
    if (Names != NULL)
        set->Names = Names;
    WCHAR** Values = Names != NULL ? (WCHAR**)realloc(set->Values, (SIZE_T)grown * sizeof(WCHAR*)) : NULL;
    if (Values != NULL)
        set->Values = Values;
    DWORD* Types = Values != NULL ? (DWORD*)realloc(set->Types, (SIZE_T)grown * sizeof(DWORD)) : NULL;
    if (Types == NULL)
        return false;
    set->Types = Types;
    for (int i = set->Capacity; i < grown; i++) {
        set->Names[i] = NULL;
        set->Values[i] = NULL;
        set->Types[i] = LvxEntryUnused;
    }
    set->Capacity = grown;
    return true;
}

bool Grow(LvxPropertySet* set) { return set->Count < set->Capacity || GrowTo(set, set->Capacity + GrowStep); }

// Owns name and value from the call on and frees both when it fails. Callers can therefore pass
// the results of Copy unchecked, a NULL one counting as failure.
int Append(LvxPropertySet* set, WCHAR* name, WCHAR* value, DWORD type)
{
    if (name == NULL || value == NULL || !Grow(set)) {
        free(name);
        free(value);
        return 0;
    }
    set->Names[set->Count] = name;
    set->Values[set->Count] = value;
    set->Types[set->Count] = type;
    set->Count++;
    return 1;
}

// The link name and direction of "link.NAME.DIRECTION".
void SplitLink(const WCHAR* name, WString& link, WString& direction)
{
    // The caller must have checked IsLink, since the prefix is skipped blindly.
    // "link.child.target" gives "child" and "target"; "link.child" gives "child" and the default
    // "source".
    const WCHAR* Link = name + LinkPrefixChars;
    const WCHAR* Point = wcschr(Link, u'.');
    link.AssignCount(Link, Point != NULL ? (int)(Point - Link) : (int)wcslen(Link));
    direction.Assign(Point != NULL ? Point + 1 : u"source");
}

bool InRange(const LvxPropertySet* set, int index) { return set != NULL && index >= 0 && index < set->Count; }
}

LvxPropertySet::LvxPropertySet() { LvxPropertySet_Init(this); }

LvxPropertySet::~LvxPropertySet() { LvxPropertySet_Free(this); }

// A negative conversion result adds nothing, zero keeps the original text, and a positive one uses
// the widened text and marks the whole set as converted.
int LvxPropertySet::AddValue(const LvxPropertyValue& value)
{
    WString Converted;
    const WCHAR* Text = value.Value;
    if (value.Convert) {
        int Result = Text_Utf8Widened(value.Value, Converted);
        if (Result < 0)
            return 0;
        if (Result > 0) {
            Text = Converted.GetText();
            this->Converted = TRUE;
        }
    }
    return Append(this, Copy(value.Name), Copy(Text), value.Type);
}

int LvxPropertySet::AddOwned(WCHAR** value, DWORD type, const WCHAR* name, BOOL declaration)
{
    // Ownership passes at once: the caller's pointer is cleared even if adding fails, so the
    // caller must not free the text. A NULL text becomes an empty value.
    WCHAR* Value = *value;
    *value = NULL;
    return Append(this, Copy(name), Value != NULL ? Value : Copy(u""), type | (declaration ? LvxEntryDeclaration : 0));
}

// Stops at the first failure and leaves the names added before it in the set.
int LvxPropertySet::AddNames(int count, const WCHAR* const* names)
{
    for (int i = 0; i < count; i++)
        if (!AddName(names[i]))
            return 0;
    return 1;
}

int LvxPropertySet::AddName(const WCHAR* name) { return Append(this, Copy(name), Copy(u""), LvxTypeString); }

// Reads count zero-terminated strings lying end to end in each block; only count ends the walk, so
// both blocks must hold that many. Unlike the other additions it returns 0 for success and a
// negative number for failure.
int LvxPropertySet::AddFromMultiString(int count, const WCHAR* names, const WCHAR* values, DWORD type)
{
    const WCHAR* Name = names;
    const WCHAR* Value = values;
    for (int i = 0; i < count; i++) {
        // Handles are stored as links, and type 0 lets each name decide: link names become links,
        // others strings.
        DWORD Type = type == (DWORD)LvxTypeHandle ? LvxEntryLink : type;
        if (type == 0)
            Type = IsLink(Name) ? LvxEntryLink : LvxTypeString;
        if (!Append(this, Copy(Name), Copy(Value), Type))
            return ErrorNoMemory;
        Name += wcslen(Name) + 1;
        Value += wcslen(Value) + 1;
    }
    return 0;
}

// Frees nothing, so use it only on a set that owns no arrays or has just handed them over.
void LvxPropertySet_Init(LvxPropertySet* set)
{
    set->Count = 0;
    set->Names = NULL;
    set->Values = NULL;
    set->Types = NULL;
    set->Converted = FALSE;
    set->Capacity = 0;
}

void LvxPropertySet_Free(LvxPropertySet* set)
{
    // Runs to Capacity, which relies on unused slots being NULL. The closing Init makes a second
    // call harmless, including the one from the destructor.
    for (int i = 0; i < set->Capacity; i++) {
        free(set->Names[i]);
        free(set->Values[i]);
    }
    free(set->Names);
    free(set->Values);
    free(set->Types);
    LvxPropertySet_Init(set);
}

void LvxPropertySet_MoveTo(LvxPropertySet* source, LvxPropertySet* target)
{
    // The target is emptied first, so source and target must be different sets. Afterwards the
    // source is empty and no longer owns the strings.
    LvxPropertySet_Free(target);
    target->Count = source->Count;
    target->Names = source->Names;
    target->Values = source->Values;
    target->Types = source->Types;
    target->Converted = source->Converted;
    target->Capacity = source->Capacity;
    LvxPropertySet_Init(source);
}

// Moves the entries instead of copying them: on success the source is empty and the caller owns
// the new set. When the allocation fails the source keeps its entries.
LvxPropertySet* LvxPropertySet_Clone(LvxPropertySet* source)
{
    LvxPropertySet* Set = new (std::nothrow) LvxPropertySet();
    if (Set != NULL)
        LvxPropertySet_MoveTo(source, Set);
    return Set;
}

int LvxPropertySet_Reserve(LvxPropertySet* set, int count)
{
    // Existing entries are discarded, so reserve before adding. A count of zero or less succeeds
    // with an empty set.
    LvxPropertySet_Free(set);
    return count <= 0 || GrowTo(set, count);
}

int LvxPropertySet_RemoveAt(LvxPropertySet* set, int index)
{
    if (!InRange(set, index))
        return 0;
    free(set->Names[index]);
    free(set->Values[index]);
    // With five entries and index 1, After is 3: entries 2 to 4 move down one place.
    int After = set->Count - index - 1;
    memmove(set->Names + index, set->Names + index + 1, (SIZE_T)After * sizeof(WCHAR*));
    memmove(set->Values + index, set->Values + index + 1, (SIZE_T)After * sizeof(WCHAR*));
    memmove(set->Types + index, set->Types + index + 1, (SIZE_T)After * sizeof(DWORD));
    set->Count--;
    // The last slot still holds a pointer that was moved down; without clearing it, freeing the
    // set would free that string twice.
    set->Names[set->Count] = NULL;
    set->Values[set->Count] = NULL;
    set->Types[set->Count] = LvxEntryUnused;
    return 1;
}

const WCHAR* LvxInfo_UrlClassName(int classNumber, WCHAR* buffer, int size)
{
    LVXITEM_NumericHandleOfCustomClass Handle(classNumber, ItemNoId);
    Handle.Format(buffer, u"File", size);
    return buffer;
}

const WCHAR* LvxPropertySet_WriteTypes(LvxPropertySet* set, int index, int itemClass, DWORD itemId)
{
    if (!InRange(set, index))
        return NULL;
    const WCHAR* Name = set->Names[index];
    DWORD Type = set->Types[index];
    int ValueType = (int)(Type & LvxEntryValueType);
    WString& Out = set->OpenText;
    Out.Clear();
    // The limit keeps ValueType inside DeclaredTypes, which ends with the date type. Declarations
    // of later types fall through to the bare name.
    if ((Type & LvxEntryDeclaration) != 0 && ValueType <= LvxTypeDate) {
        Out.Format(u"%s type=\"%s\"%s", Name, DeclaredTypes[ValueType],
                   (Type & LvxEntryMultiValued) != 0 ? u" ismultivalued=\"1\"" : u"");
    } else if ((Type & LvxEntryDeclaration) == 0 && IsLink(Name)) {
        WString Link, Direction;
        SplitLink(Name, Link, Direction);
        Out.Format(u"%s direction=\"", Link.GetText());
        XmlText_AppendEscaped(Out, Direction.GetText());
        Out.Append(u"\"");
    } else if ((Type & LvxEntryDeclaration) == 0 && ValueType == LvxTypeAce) {
        // Only here do itemClass and itemId matter: the handle is the class text followed by the
        // number, so item 12 ends in "-12".
        WCHAR Class[ClassNameChars];
        Out.Format(u"%s handle=\"", Name);
        XmlText_AppendEscaped(Out, LvxInfo_UrlClassName(itemClass, Class, ClassNameChars));
        WString Id;
        Id.Format(u"-%u\"", itemId);
        Out.Append(Id.GetText());
    } else if ((Type & LvxEntryDeclaration) == 0 && ValueType == LvxTypePassword) {
        Out.Format(u"%s encoding=\"text\"", Name);
    } else {
        Out.Assign(Name);
    }
    return Out.GetText();
}

const WCHAR* LvxPropertySet_WriteLinks(int index, LvxPropertySet* set, BOOL check)
{
    if (!InRange(set, index))
        return NULL;
    const WCHAR* Name = set->Names[index];
    if (!IsLink(Name)) {
        set->CloseName.Assign(Name);
        return set->CloseName.GetText();
    }
    WString Direction;
    // The closing name is the link name alone, without prefix or direction, matching the name that
    // WriteTypes opens with.
    SplitLink(Name, set->CloseName, Direction);
    if (check) {
        LVXITEM_StringHandleOfCustomClass Handle(set->Values[index]);
        int Class = Handle.GetType();
        // Only a value that parses as a handle with a class above ItemClassServer and a non-zero
        // number is marked. The mark stays in Types.
        if (Class > ItemClassServer && Class != ItemClassUnknown && Handle.GetNumber() != 0)
            set->Types[index] |= LvxEntryReference;
    }
    return set->CloseName.GetText();
}

const WCHAR* LvxPropertySet_WriteRef(int index, LvxPropertySet* set)
{
    if (!InRange(set, index))
        return NULL;
    DWORD Type = set->Types[index];
    int ValueType = (int)(Type & LvxEntryValueType);
    const WCHAR* Value = set->Values[index];
    WString& Out = set->ValueText;
    Out.Clear();
    if ((Type & LvxEntryReference) != 0) {
        Out.Assign(u"<lvref handle=\"");
        XmlText_AppendEscaped(Out, Value);
        // Escaping runs only for single string or text values, and on success has already filled
        // Out. Other types, multi-valued entries and values for which it returns false are copied
        // unchanged.
        Out.Append(u"\"></lvref>");
    } else if ((Type & LvxEntryMultiValued) != 0 || (ValueType != LvxTypeString && ValueType != LvxTypeText) ||
               !XmlValue_Escape(Value, Out)) {
        Out.Assign(Value);
    }
    return Out.GetText();
}
