// The record a row of the property tree carries: the texts of its two
// columns, its values, the schema's limits and menu choices, and the flags
// the tree window and the editors read and set.
#pragma once

#include "com/com.h"

#include <list>
#include <string>
#include <vector>

// Property type numbers of the schema entries that the control treats apart.
enum PropertyTypeNumber : LONG {
    PropertyTypeNone = 0,
    PropertyTypeText = 1,
    PropertyTypeLongText = 2,
    PropertyTypeBoolean = 4,
    PropertyTypeInteger = 5,
    PropertyTypeReal = 6,
    PropertyTypeMenu = 7,
    PropertyTypeDate = 8,
};

// The status of the choice cursor: an entry is under it, or the list is done.
constexpr DWORD ChoiceAvailable = 0;
constexpr DWORD ChoicesExhausted = 259;

// The empty value of a property type: an empty text, FALSE, 0, 0.0 or the
// date 0; VT_EMPTY (left untouched) for any other type.
void EmptyValueOfType(LONG typeNumber, VARIANT* out);

class PropertyRow {
public:
    PropertyRow();
    ~PropertyRow();
    PropertyRow(const PropertyRow&) = delete;
    PropertyRow& operator=(const PropertyRow&) = delete;

    // Segment index of the column texts; separators are added up to it.
    void SetColumnText(int index, const WCHAR* text);
    // Segment index, empty when the texts have fewer segments.
    std::u16string GetColumnText(int index) const;

    // The values replaced by v: an array (other than a byte array) gives
    // one value per element; none gives one empty value and sets no value.
    void SetValues(const VARIANT* v);
    // The value into an empty out VARIANT: a VT_ARRAY|VT_VARIANT of all
    // values when multi-valued, else the first; 0 when out holds a value or
    // there is none to give.
    int GetValue(VARIANT* out) const;
    // A copy of value index into an empty out VARIANT; 0 otherwise.
    int GetValueAt(int index, VARIANT* out) const;
    size_t ValueCount() const { return m_values.size(); }

    // Appends a choice; the list always begins with the empty text.
    void AddChoice(const WCHAR* text);
    // The cursor on the first entry (index -1), or on the second (index 0)
    // when the blank choice is not offered.
    HRESULT ResetChoices(DWORD* status);
    // The entry under the cursor and its index, then the cursor moves on.
    void NextChoice(std::u16string* text, int* index, DWORD* status);
    // Choice index, that is entry index + 1 (entry 0 is the blank, -1).
    HRESULT GetChoiceText(int index, BSTR* out) const;
    const std::vector<std::u16string>& Choices() const { return m_choices; }

    void SetDefaultValue(const VARIANT* v);
    void SetMaximumValue(const VARIANT* v);
    void SetMinimumValue(const VARIANT* v);
    void GetDefaultValue(VARIANT* out) const;
    void GetMaximumValue(VARIANT* out) const;
    void GetMinimumValue(VARIANT* out) const;
    const VARIANT& MinimumValue() const { return m_minimum; }
    const VARIANT& MaximumValue() const { return m_maximum; }

    // A menu row that is not required offers the blank choice.
    void SetRequired(BOOL required);

    LONG TypeNumber = PropertyTypeNone;
    BOOL BlankChoice = FALSE;
    BOOL Editable = FALSE;
    BOOL LabelFitted = FALSE;
    BOOL Modified = FALSE;
    BOOL MultiValued = FALSE;
    BOOL ReadOnly = FALSE;
    BOOL Required = FALSE;
    BOOL KeepMenuOrder = TRUE;
    std::u16string HelpText;
    WCHAR Separator = u'\u00B6';
    BOOL ModifiedMark = FALSE;
    BOOL NoValue = FALSE;
    SYSTEMTIME LastDatePart = {};
    SYSTEMTIME LastTimePart = {};

private:
    void ClearValues();

    std::u16string m_columnTexts;
    std::list<VARIANT> m_values;
    VARIANT m_default;
    VARIANT m_maximum;
    VARIANT m_minimum;
    std::vector<std::u16string> m_choices;
    size_t m_choiceCursor = 0;
    int m_choiceIndex = -1;
};
