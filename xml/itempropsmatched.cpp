/*
 * Looks up each property it is handed among the caller's wanted names and drops those that match
 * none. With a record cell a match goes on to the base class; without one, Store puts a label
 * block and a values block into the caller's arrays at the index of the wanted name. An unwanted
 * property counts as success (0), so a 1 means that memory ran out. The definitions form has no
 * arrays and adds its lines to the record.
 */
#include "xml/itempropsmatched.h"

#include "xml/classrecords.h"
#include "xml/classschema.h"

#include "support/records/itemhandle.h"

#include <cwchar>
#include <new>
#include <string>

namespace {
// A new global block with the texts, each followed by NUL, and one NUL more.
HGLOBAL PackTexts(const WCHAR* const* texts, int count)
{
    // Starts at 1 for the closing NUL: "ab" and "c" need 1 + 3 + 2 = 6 characters.
    SIZE_T Chars = 1;
    for (int i = 0; i < count; i++)
        Chars += wcslen(texts[i] != NULL ? texts[i] : u"") + 1;
    // GPTR gives fixed, zero-filled memory, so the handle serves as the pointer and the loop below
    // just steps over the terminators.
    WCHAR* Block = (WCHAR*)GlobalAlloc(GPTR, Chars * sizeof(WCHAR));
    if (Block == NULL)
        return NULL;
    WCHAR* At = Block;
    for (int i = 0; i < count; i++) {
        const WCHAR* Text = texts[i] != NULL ? texts[i] : u"";
        size_t Length = wcslen(Text);
        memcpy(At, Text, Length * sizeof(WCHAR));
        At += Length + 1;
    }
    return Block;
}
}

// The names and arrays are kept as pointers, not copied, so they must outlive the model.
CItemPropsMatched::CItemPropsMatched(CXmlParser& owner, LONG wantedCount, const WCHAR* const* wantedNames,
                                     HGLOBAL* values, HGLOBAL* labels, DWORD* flags, HGLOBAL* outputCell)
    : CItemPropsAllAsLvxInfo(owner, outputCell), m_wantedCount(wantedCount), m_wantedNames(wantedNames),
      m_values(values), m_labels(labels), m_flags(flags), m_filled(wantedCount > 0 ? (size_t)wantedCount : 0, false)
{
}

// A name wanted twice gets only its first slot filled. NULL entries are skipped but still count,
// since the slot is also the index into the caller's arrays.
int CItemPropsMatched::FindSlot(const WCHAR* name) const
{
    for (LONG i = 0; i < m_wantedCount && m_wantedNames != NULL; i++) {
        if (m_wantedNames[i] != NULL && _wcsicmp(m_wantedNames[i], name) == 0)
            return (int)i;
    }
    return -1;
}

int CItemPropsMatched::Store(int slot, const WCHAR* label, const WCHAR* const* values, int count, DWORD flags,
                             bool multi)
{
    if (m_values == NULL)
        return 0;
    // Both new blocks are made before the slot is touched, so a failed allocation leaves the
    // earlier value in place.
    HGLOBAL Label = PackTexts(&label, 1);
    HGLOBAL Values;
    if (multi) {
        Values = PackTexts(values, count);
    } else if (flags & DateWithStamp) {
        // The display text and the time stamp after its NUL.
        const WCHAR* Both[] = {values[0], values[0] + wcslen(values[0]) + 1};
        // "May" and "123" become May, NUL, 123, NUL, NUL. A value with this flag must therefore
        // carry a second text right behind its first NUL.
        Values = PackTexts(Both, 2);
    } else {
        Values = PackTexts(values, 1);
    }
    if (Label == NULL || Values == NULL) {
        GlobalFree(Label);
        GlobalFree(Values);
        return 1;
    }
    if (m_filled[slot]) {
        if (m_labels != NULL)
            GlobalFree(m_labels[slot]);
        GlobalFree(m_values[slot]);
    }
    if (m_labels != NULL)
        m_labels[slot] = Label;
    else
        GlobalFree(Label);
    m_values[slot] = Values;
    m_filled[slot] = true;
    // The multi form keeps the high bits and puts the count into the low word: three values on
    // 0x40000 give 0x50003. The single form keeps just DocumentTree and takes the rest from flags.
    if (m_flags != NULL)
        m_flags[slot] = multi ? (m_flags[slot] & ~0xFFFFu) | MultiValued | ((DWORD)count & 0xFFFF)
                              : (m_flags[slot] & DocumentTree) | flags;
    return 0;
}

// Needs a cell in out for each parent. The pointers lead into ParentStrings, which the next call
// empties, so they last no longer than that.
int CItemPropsMatched::GetParentStrings(const WCHAR** out, BOOL withText)
{
    ParentStrings.DeleteAll();
    int Made = 0;
    for (DWORD i = 0; i < Parents.Count(); i++) {
        LVHandleStringT Handle((int)Parents.TypeAt(i), Parents.NumberAt(i));
        WString* Text = new (std::nothrow) WString;
        if (Text == NULL || FAILED(ParentStrings.Add(Text))) {
            delete Text;
            // Stopping instead of skipping keeps the filled cells of out in one run from 0 to Made
            // - 1.
            break;
        }
        if (withText) {
            // Brackets and semicolons of a name would break "name (handle)".
            std::u16string Name;
            for (const WCHAR* C = Parents.NameAt(i); C != NULL && *C != 0; C++)
                Name += *C == u'(' ? (WCHAR)0xFD3E : *C == u')' ? (WCHAR)0xFD3F : *C == u';' ? (WCHAR)0x037E : *C;
            Text->Format(u"%s (%s)", Name.c_str(), Handle.GetText() != NULL ? Handle.GetText() : u"");
        } else {
            Text->Assign(Handle.GetText());
        }
        out[i] = Text->GetText();
        Made++;
    }
    return Made;
}

// The order of the wanted names decides, not name before alternative: if "b" is wanted ahead of
// "a", a property a with the alternative b goes to the slot of b.
int CItemPropsMatched::AddAltNamedProperty(const WCHAR* name, const WCHAR* alternative, UINT label,
                                           const WCHAR* value, DWORD flags)
{
    if (value == NULL)
        return 0;
    for (LONG i = 0; i < m_wantedCount && m_wantedNames != NULL; i++) {
        const WCHAR* Wanted = m_wantedNames[i];
        if (Wanted == NULL)
            continue;
        const WCHAR* Matched = _wcsicmp(Wanted, name) == 0                               ? name
                               : alternative != NULL && _wcsicmp(Wanted, alternative) == 0 ? alternative
                                                                                          : NULL;
        if (Matched == NULL)
            continue;
        if (m_outputCell != NULL) {
            CItemPropsAllAsLvxInfo::AddLabelledProperty(Matched, label, value, 0);
            return 0;
        }
        return Store((int)i, LabelText(label), &value, 1, flags, false);
    }
    return 0;
}

int CItemPropsMatched::AddProperty(const WCHAR* name, const WCHAR* value, DWORD flags)
{
    if (value == NULL)
        return 0;
    int Slot = FindSlot(name);
    // A document's version tree answers a wish for its children.
    if (Slot < 0 && TypeNumber == ItemClassFile && wcscmp(name, u"LVXAttrib DocumentTree") == 0) {
        // Tried only when the tree's own name is not wanted. The bit is set before Store runs,
        // which preserves it when it rewrites the flags word.
        Slot = FindSlot(u"children");
        if (Slot >= 0 && m_flags != NULL)
            m_flags[Slot] |= DocumentTree;
    }
    if (Slot < 0)
        return 0;
    if (m_outputCell != NULL) {
        CItemPropsAllAsLvxInfo::AddProperty(name, value, 0);
        return 0;
    }
    return Store(Slot, name, &value, 1, flags, false);
}

int CItemPropsMatched::AddLabelledProperty(const WCHAR* name, UINT label, const WCHAR* value, DWORD flags)
{
    if (value == NULL)
        return 0;
    int Slot = FindSlot(name);
    if (Slot < 0)
        return 0;
    if (m_outputCell != NULL) {
        CItemPropsAllAsLvxInfo::AddLabelledProperty(name, label, value, 0);
        return 0;
    }
    return Store(Slot, LabelText(label), &value, 1, flags, false);
}

// The values are not tested for NULL here as in the single forms; in array mode PackTexts turns a
// NULL among them into an empty text.
int CItemPropsMatched::AddMultiProperty(const WCHAR* name, const WCHAR* const* values, int count)
{
    int Slot = FindSlot(name);
    if (Slot < 0)
        return 0;
    if (m_outputCell != NULL) {
        CItemPropsAllAsLvxInfo::AddMultiProperty(name, values, count);
        return 0;
    }
    return Store(Slot, name, values, count, 0, true);
}

int CItemPropsMatched::AddLabelledMultiProperty(const WCHAR* name, UINT label, const WCHAR* const* values, int count)
{
    int Slot = FindSlot(name);
    if (Slot < 0)
        return 0;
    if (m_outputCell != NULL) {
        CItemPropsAllAsLvxInfo::AddLabelledMultiProperty(name, label, values, count);
        return 0;
    }
    return Store(Slot, LabelText(label), values, count, 0, true);
}

CItemPropsMatchedSchema::CItemPropsMatchedSchema(CXmlParser& owner, LONG wantedCount,
                                                 const WCHAR* const* wantedNames, HGLOBAL* outputCell)
    : CItemPropsMatched(owner, wantedCount, wantedNames, NULL, NULL, NULL, outputCell)
{
    if (Schemata == NULL)
        Schemata = new (std::nothrow) XPLvPropSchemaList;
}

int CItemPropsMatchedSchema::AddToInfo(LvxInfoEditor* editor, const WCHAR* name, int count,
                                       const WCHAR* const* values)
{
    // The lines lead with their flags word, then the property's name; the
    // flags also tell RFC 1123 default dates.
    for (int i = 0; i < count; i++)
        AddDefinitionProperty(editor, values[i], DefinitionFields::UpToMenuItems);
    return 0;
}
