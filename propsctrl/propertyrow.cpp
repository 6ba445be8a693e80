/*
 * Keeps what one tree row shows and holds: column texts packed into one string, a list of values,
 * three limits and the menu choices. SetValues replaces the whole list and splits arrays into
 * elements, which GetValue puts together again for a multi-valued row. The choices are walked with
 * a cursor that ResetChoices places before NextChoice is called. The row owns the VARIANTs it
 * stores, so they are copied on the way out and freed by ClearValues or the destructor.
 */
#include "propsctrl/propertyrow.h"

// The members of out are overwritten without a VariantClear, so out must not hold anything that
// needs freeing.
void EmptyValueOfType(LONG typeNumber, VARIANT* out)
{
    switch (typeNumber) {
    case 1:
    case 2:
    case 3:
    case 7:
    case 12:
    case 19:
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(u"");
        break;
    case PropertyTypeBoolean:
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_FALSE;
        break;
    case PropertyTypeInteger:
        out->vt = VT_I4;
        out->lVal = 0;
        break;
    case PropertyTypeReal:
        out->vt = VT_R8;
        out->dblVal = 0.0;
        break;
    case PropertyTypeDate:
        out->vt = VT_DATE;
        out->date = 0.0;
        break;
    default:
        break;
    }
}

PropertyRow::PropertyRow()
{
    VariantInit(&m_default);
    VariantInit(&m_maximum);
    VariantInit(&m_minimum);
}

PropertyRow::~PropertyRow()
{
    ClearValues();
    VariantClear(&m_default);
    VariantClear(&m_maximum);
    VariantClear(&m_minimum);
}

void PropertyRow::SetColumnText(int index, const WCHAR* text)
{
    if (index < 0 || text == NULL)
        return;
    size_t Start = 0;
    int Segment = 0;
    for (; Segment < index; Segment++) {
        size_t At = m_columnTexts.find(Separator, Start);
        if (At == std::u16string::npos)
            break;
        Start = At + 1;
    }
    // The texts ended before the wanted segment, so only the missing separators are added: index 1
    // on "Size" appends one separator and then the text.
    if (Segment < index) {
        m_columnTexts.append((size_t)(index - Segment), Separator);
        m_columnTexts += text;
        return;
    }
    size_t End = m_columnTexts.find(Separator, Start);
    m_columnTexts.replace(Start, End == std::u16string::npos ? std::u16string::npos : End - Start, text);
}

std::u16string PropertyRow::GetColumnText(int index) const
{
    if (index < 0)
        return {};
    size_t Start = 0;
    for (int Segment = 0; Segment < index; Segment++) {
        size_t At = m_columnTexts.find(Separator, Start);
        if (At == std::u16string::npos)
            return {};
        Start = At + 1;
    }
    size_t End = m_columnTexts.find(Separator, Start);
    return m_columnTexts.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
}

void PropertyRow::ClearValues()
{
    for (VARIANT& Value : m_values)
        VariantClear(&Value);
    m_values.clear();
}

void PropertyRow::SetValues(const VARIANT* v)
{
    ClearValues();
    // A byte array counts as one value and goes on to the single-value copy below.
    if (v != NULL && (v->vt & VT_ARRAY) != 0 && v->vt != (VT_ARRAY | VT_UI1)) {
        SAFEARRAY* Array = v->parray;
        VARTYPE Element = (VARTYPE)(v->vt & ~VT_ARRAY);
        LONG Lower = 0, Upper = -1;
        // An array that is missing or not one-dimensional leaves the row with no values at all,
        // whereas NULL leaves one empty value.
        if (Array == NULL || SafeArrayGetDim(Array) != 1 || FAILED(SafeArrayGetLBound(Array, 1, &Lower)) ||
            FAILED(SafeArrayGetUBound(Array, 1, &Upper)))
            return;
        for (LONG i = Lower; i <= Upper; i++) {
            VARIANT Value;
            VariantInit(&Value);
            if (Element == VT_VARIANT) {
                if (FAILED(SafeArrayGetElement(Array, &i, &Value)))
                    continue;
            } else if (Element == VT_BSTR) {
                BSTR Text = NULL;
                if (FAILED(SafeArrayGetElement(Array, &i, &Text)))
                    continue;
                Value.vt = VT_BSTR;
                Value.bstrVal = Text;
            } else {
                continue;
            }
            // The list takes over the string or other data in Value, so it must not be cleared
            // here.
            m_values.push_back(Value);
        }
        return;
    }
    VARIANT Value;
    VariantInit(&Value);
    if (v != NULL)
        VariantCopy(&Value, v);
    m_values.push_back(Value);
    NoValue = v == NULL;
}

int PropertyRow::GetValue(VARIANT* out) const
{
    if (out == NULL || out->vt != VT_EMPTY)
        return 0;
    if (MultiValued) {
        // An empty list still gives an array, of zero elements, and returns 1. Elements are copied
        // into it, so the row keeps its own values.
        SAFEARRAY* Array = SafeArrayCreateVector(VT_VARIANT, 0, (ULONG)m_values.size());
        if (Array == NULL)
            return 0;
        LONG i = 0;
        for (const VARIANT& Value : m_values) {
            SafeArrayPutElement(Array, &i, (void*)&Value);
            i++;
        }
        out->vt = VT_ARRAY | VT_VARIANT;
        out->parray = Array;
        return 1;
    }
    if (m_values.empty())
        return 0;
    // After SetValues(NULL) the first value is VT_EMPTY, so out stays empty although 1 is
    // returned.
    VariantCopy(out, &m_values.front());
    return 1;
}

int PropertyRow::GetValueAt(int index, VARIANT* out) const
{
    if (out == NULL || out->vt != VT_EMPTY || index < 0 || (size_t)index >= m_values.size())
        return 0;
    auto At = m_values.begin();
    std::advance(At, index);
    VariantCopy(out, &*At);
    return 1;
}

void PropertyRow::AddChoice(const WCHAR* text)
{
    if (text == NULL)
        return;
    if (m_choices.empty())
        m_choices.emplace_back();
    m_choices.emplace_back(text);
}

HRESULT PropertyRow::ResetChoices(DWORD* status)
{
    if (status == NULL)
        return E_INVALIDARG;
    m_choiceCursor = 0;
    m_choiceIndex = -1;
    if (!BlankChoice && !m_choices.empty()) {
        m_choiceCursor = 1;
        m_choiceIndex = 0;
    }
    *status = m_choiceCursor < m_choices.size() ? ChoiceAvailable : ChoicesExhausted;
    return S_OK;
}

// The status describes the entry after the one handed out, so the last text arrives together with
// ChoicesExhausted. With the blank not offered and the choices A and B, the calls give A with
// index 0 and ChoiceAvailable, then B with index 1 and ChoicesExhausted; a further call leaves
// text and index alone.
void PropertyRow::NextChoice(std::u16string* text, int* index, DWORD* status)
{
    if (text == NULL || index == NULL || status == NULL)
        return;
    if (m_choiceCursor >= m_choices.size()) {
        *status = ChoicesExhausted;
        return;
    }
    *text = m_choices[m_choiceCursor];
    *index = m_choiceIndex;
    m_choiceCursor++;
    m_choiceIndex++;
    *status = m_choiceCursor < m_choices.size() ? ChoiceAvailable : ChoicesExhausted;
}

HRESULT PropertyRow::GetChoiceText(int index, BSTR* out) const
{
    // Entry index + 1 must exist, so a row without choices refuses even -1, the blank.
    if (out == NULL || index < -1 || (size_t)(index + 1) >= m_choices.size())
        return E_INVALIDARG;
    *out = SysAllocString(m_choices[(size_t)(index + 1)].c_str());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

namespace {
// NULL leaves the field as it was. v must not be the field itself, which is cleared before the
// copy.
void CopyInto(VARIANT& field, const VARIANT* v)
{
    if (v == NULL)
        return;
    VariantClear(&field);
    VariantCopy(&field, v);
}

void CopyOut(const VARIANT& field, VARIANT* out)
{
    if (out == NULL)
        return;
    // Cleared first, so out must be an initialised VARIANT.
    VariantClear(out);
    VariantCopy(out, &field);
}
}

void PropertyRow::SetDefaultValue(const VARIANT* v) { CopyInto(m_default, v); }
void PropertyRow::SetMaximumValue(const VARIANT* v) { CopyInto(m_maximum, v); }
void PropertyRow::SetMinimumValue(const VARIANT* v) { CopyInto(m_minimum, v); }
void PropertyRow::GetDefaultValue(VARIANT* out) const { CopyOut(m_default, out); }
void PropertyRow::GetMaximumValue(VARIANT* out) const { CopyOut(m_maximum, out); }
void PropertyRow::GetMinimumValue(VARIANT* out) const { CopyOut(m_minimum, out); }

void PropertyRow::SetRequired(BOOL required)
{
    Required = required;
    // TypeNumber has to be set before this call, as CreateRow does, or a menu row gets no blank
    // choice.
    if (TypeNumber == PropertyTypeMenu && !required)
        BlankChoice = TRUE;
}
