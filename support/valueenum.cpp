/*
 * Holds several values in one heap block of zero-terminated items laid end to end, with a count
 * beside it. A constructor duplicates the text and its Split cuts that copy in place. GetAt and
 * EndOfItems then find items by walking from terminator to terminator, so the count and the
 * terminators have to agree. Append adds to the end of the block, and Join writes the items out
 * again as one text.
 */
#include "support/valueenum.h"

namespace {
// The count is one more than the separators found, so "a,,b" has three items, the middle one
// empty. An empty text has none.
template <typename C> int SplitAtSeparators(C* items, int length, C separator)
{
    int Count = items[0] != 0 ? 1 : 0;
    for (int i = 0; i < length; i++) {
        if (items[i] == separator) {
            items[i] = 0;
            Count++;
        }
    }
    return Count;
}

// Steps over n - 1 items, so the cost grows with n. "a, b" is stored as "a", zero, " b": for item
// 2 the walk moves 1 + 1 characters and then past the blank. The result points into the block and
// is not a copy.
template <typename C> const C* ItemAt(const C* items, int count, int n, SIZE_T (*length)(const C*))
{
    if (items == NULL || n < 1 || n > count)
        return NULL;
    const C* P = items;
    for (int i = 1; i < n; i++)
        P += length(P) + 1;
    if (n > 1)
        while (*P == ' ')
            P++;
    return P;
}

SIZE_T NarrowLength(const char* Text) { return strlen(Text); }
SIZE_T WideLength(const WCHAR* Text) { return wcslen(Text); }
}

StrValueEnumerator::StrValueEnumerator(WCHAR separator)
    : m_items(NULL), m_count(0), m_separator(separator), m_blank(u' '), m_zero(0)
{
}

// A virtual call made here would not reach a subclass. Subclasses with their own cutting start
// from the one-argument constructor instead and get an uncut copy.
StrValueEnumerator::StrValueEnumerator(WCHAR separator, const WCHAR* text) : StrValueEnumerator(separator)
{
    if (text != NULL) {
        m_items = _wcsdup(text);
        if (m_items != NULL)
            StrValueEnumerator::Split((int)wcslen(text));
    }
}

StrValueEnumerator::~StrValueEnumerator() { free(m_items); }

void StrValueEnumerator::Split(int length) { m_count = SplitAtSeparators(m_items, length, m_separator); }

const WCHAR* StrValueEnumerator::GetAt(int n) const { return ItemAt<WCHAR>(m_items, m_count, n, WideLength); }

// For "a" and "bc" this is 2 + 3 = 5. With no items it is 0, so the first Append overwrites the
// empty text.
SIZE_T StrValueEnumerator::EndOfItems() const
{
    SIZE_T Offset = 0;
    for (int i = 0; i < m_count; i++)
        Offset += wcslen(m_items + Offset) + 1;
    return Offset;
}

int StrValueEnumerator::Append(const WCHAR* text)
{
    const WCHAR* Text = text != NULL ? text : u"";
    if (m_items == NULL) {
        m_items = _wcsdup(Text);
        if (m_items == NULL)
            return 0;
        m_count = 1;
        return 1;
    }
    SIZE_T End = EndOfItems();
    SIZE_T Length = wcslen(Text);
    // On failure the old block stays valid and m_items still owns it. On success the block may
    // have moved, so pointers obtained from GetAt before an Append must not be used after it.
    WCHAR* Grown = (WCHAR*)realloc(m_items, (End + Length + 1) * sizeof(WCHAR));
    if (Grown == NULL)
        return 0;
    memcpy(Grown + End, Text, (Length + 1) * sizeof(WCHAR));
    m_items = Grown;
    m_count++;
    return 1;
}

// Total starts at 1 for the terminator, and items after the first add 2 for separator and blank:
// "a" and "b" need 1 + 1 + 3 = 5 characters for "a, b". The zeroed block lets wcscat start on an
// empty text, which is also the result without items.
HRESULT StrValueEnumerator::Join(WCHAR** out) const
{
    SIZE_T Total = 1;
    for (int n = 1; n <= m_count; n++)
        Total += wcslen(GetAt(n)) + (n > 1 ? 2 : 0);
    WCHAR* Text = (WCHAR*)calloc(Total, sizeof(WCHAR));
    if (Text == NULL)
        return E_OUTOFMEMORY;
    const WCHAR JoinText[3] = {m_separator, m_blank, m_zero};
    for (int n = 1; n <= m_count; n++) {
        if (n > 1)
            wcscat(Text, JoinText);
        wcscat(Text, GetAt(n));
    }
    *out = Text;
    return S_OK;
}

StrValueEnumeratorA::StrValueEnumeratorA(char separator, const char* text)
    : m_items(NULL), m_count(0), m_separator(separator), m_blank(' '), m_zero(0)
{
    if (text != NULL) {
        m_items = _strdup(text);
        if (m_items != NULL)
            StrValueEnumeratorA::Split((int)strlen(text));
    }
}

StrValueEnumeratorA::~StrValueEnumeratorA() { free(m_items); }

void StrValueEnumeratorA::Split(int length) { m_count = SplitAtSeparators(m_items, length, m_separator); }

const char* StrValueEnumeratorA::GetAt(int n) const { return ItemAt<char>(m_items, m_count, n, NarrowLength); }

QuotedSvEnumerator::QuotedSvEnumerator(const WCHAR* text) : StrValueEnumerator(u',')
{
    if (text != NULL) {
        m_items = _wcsdup(text);
        if (m_items != NULL)
            QuotedSvEnumerator::Split((int)wcslen(text));
    }
}

// Compacts in place: dropped quotes make Write fall behind Read, so nothing unread is overwritten.
// For "x,y",z with the quotes in the text, the comma inside them is copied, the later one becomes
// a terminator, and the count is 2.
void QuotedSvEnumerator::Split(int length)
{
    WCHAR* Items = m_items;
    m_count = Items[0] != 0 ? 1 : 0;
    int Write = 0;
    int Read = 0;
    while (Read < length) {
        WCHAR C = Items[Read];
        if (C == u'"') {
            int Close = Read + 1;
            while (Close < length && Items[Close] != u'"')
                Close++;
            if (Close >= length) {
                // Never closed: the rest of the text belongs to this item.
                for (int i = Read + 1; i < length; i++)
                    Items[Write++] = Items[i];
                Read = length;
                break;
            }
            for (int i = Read + 1; i < Close; i++)
                Items[Write++] = Items[i];
            // Provisional: Write does not advance, so text following the closing quote overwrites
            // this zero and joins the same item.
            Items[Write] = 0;
            Read = Close + 1;
        } else if (C == m_separator) {
            Items[Write++] = 0;
            m_count++;
            Read++;
        } else {
            Items[Write++] = C;
            Read++;
        }
    }
    // When nothing was dropped, Write equals length and the copy's own terminator already ends the
    // last item.
    if (Write < length)
        Items[Write] = 0;
}

QuotedCSVEnumeratorW::QuotedCSVEnumeratorW(const WCHAR* text) : StrValueEnumerator(u',')
{
    if (text != NULL) {
        m_items = _wcsdup(text);
        if (m_items != NULL)
            QuotedCSVEnumeratorW::Split((int)wcslen(text));
    }
}

void QuotedCSVEnumeratorW::Split(int length)
{
    // The values move to the front of the copy, each ended by a zero; an
    // unclosed quote holds no value.
    WCHAR* Items = m_items;
    int Write = 0;
    m_count = 0;
    for (int Read = 0; Read < length; Read++) {
        if (Items[Read] != u'"')
            continue;
        int Close = Read + 1;
        while (Close < length && Items[Close] != u'"')
            Close++;
        if (Close >= length)
            break;
        for (int i = Read + 1; i < Close; i++)
            Items[Write++] = Items[i];
        // Two quotes were read for this one terminator, so Write cannot overtake Read.
        Items[Write++] = 0;
        m_count++;
        // The loop's increment then steps past the closing quote, which would otherwise be taken
        // for an opening one.
        Read = Close;
    }
    if (Write < length)
        Items[Write] = 0;
}

QuotedSvNameValueEnumerator::~QuotedSvNameValueEnumerator()
{
    Name.Clear();
    Value.Clear();
}
