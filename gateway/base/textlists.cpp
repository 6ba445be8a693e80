/*
 * Helpers that take apart, join and convert texts: property names, quoted lists, header lines,
 * dates, BSTRs and file-name characters. They share no state, and several allocate a result that
 * passes to the caller. Failures are told in different ways: negative status codes, HRESULTs, 0,
 * or a COM error thrown, so check which one a helper uses before calling it.
 */
#include "gateway/base/gatewaytext.h"

#include "support/narrowstring.h"
#include "support/records/lvxinfoeditor.h"
#include "support/texthelpers.h"

#include <cstdlib>
#include <cstring>

namespace {

// These two are the codes that LvOstraStatusName shows as E_BADPARAM and E_SYSRES.
constexpr int BadParam = -222;
constexpr int NoResources = -202;
constexpr size_t LongestQuotedItem = 258;

bool EndsInSeparator(const WString& value)
{
    int Length = value.GetLength();
    return Length > 0 && (value.GetText()[Length - 1] == u';' || value.GetText()[Length - 1] == u',');
}

}  // namespace

// Returns a constant or the caller's own pointer, never a copy, so the result must not be freed
// and may live no longer than name.
const WCHAR* MapPropertyAlias(const WCHAR* name)
{
    if (name == NULL)
        return name;
    if (_wcsicmp(name, u"title") == 0)
        return u"displayname";
    if (_wcsicmp(name, u"content_type") == 0)
        return u"getcontenttype";
    return name;
}

int FormatItemPropertyNames(WString& text, BYTE* block)
{
    text.Clear();
    LvxInfoEditor* Editor = LvxInfoEditor_Open(block);
    if (Editor == NULL)
        return 0;
    int Count = 0;
    for (int Position = LvxInfoEditor_FirstProperty(Editor); Position != 0;) {
        const WCHAR* Name = NULL;
        LvxInfoEditor_NextProperty(Editor, &Name, &Position);
        // A name containing a blank is left out of the list and of the count.
        if (Name == NULL || wcschr(Name, u' ') != NULL)
            continue;
        if ((Count != 0 && !text.Append(u",")) || !text.Append(Name))
            break;
        Count++;
    }
    LvxInfoEditor_Close(Editor);
    return Count;
}

// Packs the items one after another into a single block, each with its terminator: "a" "bc" in
// quotes gives a, 0, b, c, 0 and a count of 2. Text that does not start with a quote is one item
// as a whole. The caller walks the block by count and releases it with free, even when the count
// is 0.
int SplitQuotedList(BSTR text, WCHAR** out, int* count)
{
    *out = NULL;
    *count = 0;
    size_t Length = text != NULL ? wcslen(text) : 0;
    if (Length == 0)
        return BadParam;
    if (text[0] == u'"') {
        size_t Quotes = 0;
        for (size_t At = 0; At < Length; At++)
            Quotes += text[At] == u'"';
        if (Quotes < 2)
            return BadParam;
    }
    // Large enough for any split: an item takes its length plus one here, but its length plus two
    // quotes in the text. The zero fill supplies the terminators.
    WCHAR* Items = (WCHAR*)calloc(Length + 1, sizeof(WCHAR));
    if (Items == NULL)
        return NoResources;
    if (text[0] != u'"') {
        memcpy(Items, text, Length * sizeof(WCHAR));
        *out = Items;
        *count = 1;
        return 0;
    }
    WCHAR* Write = Items;
    const WCHAR* Open = text;
    while (Open != NULL) {
        const WCHAR* Close = wcschr(Open + 1, u'"');
        if (Close == NULL)
            break;
        size_t ItemLength = (size_t)(Close - Open - 1);
        // An empty or overlong item ends the list; the items before it are kept and the call still
        // succeeds.
        if (ItemLength == 0 || ItemLength > LongestQuotedItem)
            break;
        memcpy(Write, Open + 1, ItemLength * sizeof(WCHAR));
        Write += ItemLength + 1;
        ++*count;
        Open = wcschr(Close + 1, u'"');
    }
    *out = Items;
    return 0;
}

// Scans once, opening a pair at the first colon of a line and adding to its value at each line
// feed. A line starting with a tab continues the value: "A: x;", then a tab and "y", gives A the
// value "x; y". Once a pair exists, a line without a colon is also added to the last one.
void SplitHeaderText(const WCHAR* text, std::vector<WStringPair>& out)
{
    if (text == NULL)
        return;
    std::vector<WStringPair> Pairs;
    bool Pending = false;
    bool ExpectName = true;
    size_t LineStart = 0;
    size_t ValueStart = 0;
    size_t Length = wcslen(text);
    for (size_t At = 0; At < Length; At++) {
        if (ExpectName && text[At] == u':') {
            Pairs.emplace_back();
            Pending = true;
            Pairs.back().Name.AssignCount(text + LineStart, (int)(At - LineStart));
            size_t Next = At + 1;
            while (Next < Length && wcschr(u" \t\r\n", text[Next]) != NULL)
                Next++;
            ValueStart = Next;
            ExpectName = false;
            // The loop's own increment then lands on the first character of the value.
            At = Next - 1;
            continue;
        }
        if (text[At] != u'\n')
            continue;
        // Text before any named header still needs a pair to go into, so it gets this fixed name.
        if (!Pending) {
            Pairs.emplace_back();
            Pending = true;
            Pairs.back().Name.Assign(u"X-LVClient-HeaderCreator");
        }
        size_t Start = ExpectName ? LineStart : ValueStart;
        size_t End = At > Start && text[At - 1] == u'\r' ? At - 1 : At;
        WString Piece;
        if (End > Start)
            Piece.AssignCount(text + Start, (int)(End - Start));
        WString& Value = Pairs.back().Value;
        // Joined pieces get a blank only after ';' or ',', and not when the piece brings its own.
        if (EndsInSeparator(Value) && (Piece.IsEmpty() || Piece.GetText()[0] != u' '))
            Value.Append(u" ");
        if (!Piece.IsEmpty())
            Value.Append(Piece.GetText());
        size_t Next = At + 1;
        while (Next < Length && text[Next] == u'\t')
            Next++;
        if (Next > At + 1) {
            ValueStart = Next;
            ExpectName = false;
        } else {
            LineStart = Next;
            ExpectName = true;
        }
        At = Next - 1;
    }
    // Added at the end, so entries already in out stay in front.
    for (WStringPair& Pair : Pairs)
        out.push_back(Pair);
}

// Returns 1 with the date, or 0 with -1.0 in out for a date out of range and 0.0 for other
// failures. The user's locale decides the order of day and month.
int ParseDateText(DATE* out, const WCHAR* text)
{
    HRESULT Hr = VarDateFromStr(text, LOCALE_USER_DEFAULT, 0, out);
    if (SUCCEEDED(Hr))
        return 1;
    *out = Hr == DISP_E_OVERFLOW ? -1.0 : 0.0;
    return 0;
}

void Bstr_Assign(BSTR& target, const WCHAR* text)
{
    if (target == text)
        return;
    // Copied before the old string is freed: text may point into target, and target survives when
    // the allocation throws.
    BSTR Copy = SysAllocString(text);
    if (Copy == NULL && text != NULL)
        ThrowComError(E_OUTOFMEMORY);
    SysFreeString(target);
    target = Copy;
}

HRESULT Bstr_Append(BSTR& target, const WCHAR* text)
{
    if (text == NULL || text[0] == 0)
        return S_OK;
    BSTR Piece = SysAllocString(text);
    if (Piece == NULL)
        return E_OUTOFMEMORY;
    BSTR Joined = NULL;
    HRESULT Hr = VarBstrCat(target, Piece, &Joined);
    SysFreeString(Piece);
    if (SUCCEEDED(Hr)) {
        // The old string goes only after the join has succeeded, so a failure leaves target as it
        // was.
        SysFreeString(target);
        target = Joined;
    }
    return Hr;
}

// The variant must be initialised, since its old content is cleared first; for the same reason
// text must not be the variant's own string.
void Variant_SetBstr(VARIANT* variant, const WCHAR* text)
{
    VariantClear(variant);
    variant->vt = VT_BSTR;
    variant->bstrVal = SysAllocString(text);
    if (variant->bstrVal == NULL && text != NULL) {
        variant->vt = VT_ERROR;
        variant->scode = E_OUTOFMEMORY;
        ThrowComError(E_OUTOFMEMORY);
    }
}

char* Bstr_ToAnsi(BSTR text) { return Wide_ToNarrowCopy(text, CP_ACP); }

const WCHAR* WString_Text(const WString& text) { return text.IsEmpty() ? u"" : text.GetText(); }

HRESULT Ansi_ToBstr(const std::string& text, BSTR* out)
{
    WString Wide(text.c_str());
    return Bstr_CopyChecked(WString_Text(Wide), out);
}

std::string Ansi_Lower(std::string text)
{
    for (char& c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// Works in place and keeps the length: "a b:c." becomes "a_b_c_". A dot is replaced only at the
// very end.
void GatewayName_MakeSafe(WCHAR* text)
{
    size_t Length = wcslen(text);
    for (size_t i = 0; i < Length; i++)
        if (text[i] <= 32 || wcschr(u":\\/*?\"<>|", text[i]) != NULL)
            text[i] = u'_';
    if (Length > 0 && text[Length - 1] == u'.')
        text[Length - 1] = u'_';
}
