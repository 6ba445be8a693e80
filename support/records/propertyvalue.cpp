/*
 * Reads principal numbers from a value text and splits a multi-value text into a list, leaving the
 * borrowed buffer unchanged.
 */
#include "support/records/propertyvalue.h"

#include "support/records/itemhandle.h"

namespace {
int PrincipalId(const PropertyValueText& value, const WCHAR* prefix)
{
    if (value.Text == NULL)
        return -1;
    SIZE_T N = wcslen(prefix);
    if (_wcsnicmp(value.Text, prefix, N) == 0 && IsNumberText(value.Text + N, FALSE))
        return _wtoi(value.Text + N);
    if (value.Flags != 0 && IsNumberText(value.Text, FALSE))
        return _wtoi(value.Text);
    return -1;
}
}

int PropertyValueText::GroupId() const { return PrincipalId(*this, u"group-"); }

int PropertyValueText::UserId() const { return PrincipalId(*this, u"user-"); }

HRESULT PropertyValueText::SplitValues(TStringList& list) const
{
    if (Text == NULL)
        return E_UNEXPECTED;
    // The first value goes in whatever the flags say, and a later failure leaves the values
    // already added in the list.
    if (list.AddNew(Text) == NULL)
        return E_OUTOFMEMORY;
    if ((Flags & ValueFlagsMoreValues) == 0)
        return S_OK;
    const WCHAR* Count = Text + wcslen(Text) + 1;
    int Left = _wtoi(Count);
    const WCHAR* Value = Count + wcslen(Count) + 1;
    // With "ab" and "c" the count is 5: the passes take 3 and 2 characters, and Left ends at 0.
    while (Left > 0) {
        if (list.AddNew(Value) == NULL)
            return E_OUTOFMEMORY;
        int Chars = (int)wcslen(Value) + 1;
        Left -= Chars;
        Value += Chars;
    }
    return S_OK;
}
