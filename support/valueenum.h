// Enumerators over texts that hold several values split by a separator:
// the text is copied once, cut in place at the separators, and its items
// are handed out by number (from 1). The quoted forms honour double quotes.
#pragma once

#include "support/wstring.h"

class StrValueEnumerator {
public:
    StrValueEnumerator(WCHAR separator, const WCHAR* text);
    StrValueEnumerator(const StrValueEnumerator&) = delete;
    StrValueEnumerator& operator=(const StrValueEnumerator&) = delete;
    virtual ~StrValueEnumerator();

    // Cuts the first length characters of the copy at the separators.
    virtual void Split(int length);

    // Item n (1 to the count); items after the first without leading blanks.
    const WCHAR* GetAt(int n) const;
    int GetCount() const { return m_count; }
    int Append(const WCHAR* text);
    // All items joined by the separator and a blank, in a heap text the
    // caller frees.
    HRESULT Join(WCHAR** out) const;

protected:
    // For the subclasses that split in their own way.
    explicit StrValueEnumerator(WCHAR separator);
    // The offset just past the terminator of the last item.
    SIZE_T EndOfItems() const;

    WCHAR* m_items;
    int m_count;
    WCHAR m_separator;
    WCHAR m_blank;
    WCHAR m_zero;
};

class StrValueEnumeratorA {
public:
    StrValueEnumeratorA(char separator, const char* text);
    StrValueEnumeratorA(const StrValueEnumeratorA&) = delete;
    StrValueEnumeratorA& operator=(const StrValueEnumeratorA&) = delete;
    virtual ~StrValueEnumeratorA();

    virtual void Split(int length);
    const char* GetAt(int n) const;
    int GetCount() const { return m_count; }

protected:
    char* m_items;
    int m_count;
    char m_separator;
    char m_blank;
    char m_zero;
};

class CSVEnumerator : public StrValueEnumerator {
public:
    explicit CSVEnumerator(const WCHAR* text) : StrValueEnumerator(u',', text) {}
};

// Quotes are removed, separators inside quotes stay part of the item, and
// text on both sides of a quoted run joins into one item.
class QuotedSvEnumerator : public StrValueEnumerator {
public:
    explicit QuotedSvEnumerator(const WCHAR* text);
    void Split(int length) override;
};

class QuotedCSVEnumerator : public QuotedSvEnumerator {
public:
    explicit QuotedCSVEnumerator(const WCHAR* text) : QuotedSvEnumerator(text) {}
};

// Only the values between double quotes count, whatever separates them
// ("\"a\", \"b, c\"" holds a and b, c); a text without quotes holds none.
class QuotedCSVEnumeratorW : public StrValueEnumerator {
public:
    explicit QuotedCSVEnumeratorW(const WCHAR* text);
    void Split(int length) override;
    // One more value at the end: 1, or 0 when memory is short.
    int AddItem(const WCHAR* text) { return Append(text); }
};

// Adds the name and value of the current item, which its users fill by
// cutting an item at its first "=".
class QuotedSvNameValueEnumerator : public QuotedSvEnumerator {
public:
    explicit QuotedSvNameValueEnumerator(const WCHAR* text) : QuotedSvEnumerator(text) {}
    ~QuotedSvNameValueEnumerator() override;

    WString Name;
    WString Value;
};

class QuotedNameValueEnumerator : public QuotedSvNameValueEnumerator {
public:
    explicit QuotedNameValueEnumerator(const WCHAR* text) : QuotedSvNameValueEnumerator(text) {}
};
