// The owned UTF-16 string class of the user-mode deliverables. Operations
// that can fail answer 1 for success and 0 for an allocation failure; stream
// readers answer HRESULTs. Buffers come from the C run-time heap.
#pragma once

#include "com/com.h"

class WString {
public:
    WString();
    WString(const WCHAR* text);
    // The first n characters of text.
    WString(const WCHAR* text, int n);
    explicit WString(const char* ansiText);
    WString(const WString& other);
    WString& operator=(const WString&) = delete;
    virtual ~WString();

    // Frees the text and the narrow copy.
    virtual void Clear();
    // Characters up to the terminating zero.
    virtual int GetLength() const;
    virtual BOOL IsEmpty() const;

    int Assign(const WCHAR* text);
    // Exactly n characters of text (it need not be terminated) and a zero.
    int AssignCount(const WCHAR* text, int n);
    int AssignAnsi(const char* text);
    int AssignUtf8(const char* text);
    int AppendNarrow(const char* text);
    int Append(const WCHAR* text);
    // Appends ".bmp".
    int AppendBmpExtension();
    // Empties the string and gives it n zeroed characters; NULL on failure.
    WCHAR* Reserve(UINT n);
    int FormatV(const WCHAR* format, va_list arguments);
    int Format(const WCHAR* format, ...);
    int LoadResourceText(HMODULE module, UINT id);
    int LoadModuleResourceText(UINT id);
    // The module's string-table text id formatted.
    int FormatResource(UINT id, ...);
    int FormatResourceV(UINT id, va_list arguments);
    // Form-encoded through the ANSI code page, as AString::FormEncode.
    int FormEncode();

    // The text in the ANSI code page, built once; "" when there is no text.
    const char* GetNarrow();
    const WCHAR* GetText() const;
    HRESULT ToBstr(BSTR* out) const;
    BSTR DetachBstr() const;
    // Reads n bytes of UTF-16 text; the result is terminated whatever the
    // stream holds, and a length beyond what the stream still holds fails
    // (E_FAIL) before anything is allocated.
    HRESULT ReadStream(ULONG n, IStream* stream);
    // The whole stream from its start as text: after the bytes FF FE as
    // UTF-16, else in the ANSI code page. E_INVALIDARG for a stream over
    // 4 GB, E_FAIL for a short read.
    HRESULT ReadTextStream(IStream* stream);

    int Find(const WCHAR* pattern) const;
    // The index of the character, -1 when it is absent or there is no text.
    int FindChar(WCHAR character) const;
    // The first occurrence of pattern replaced: E_INVALIDARG when there is
    // none, E_OUTOFMEMORY.
    HRESULT ReplaceFirst(const WCHAR* pattern, const WCHAR* replacement);
    // The index of the first comma at or after start (0 or less: from the
    // beginning), -1 when there is none.
    int FindCommaFrom(int start) const;
    // Drops the blanks (0x20 only) at the beginning; 1, or 0 when the text
    // cannot be stored.
    int TrimLeadingSpaces();
    int Compare(const WCHAR* text) const;
    int CompareNoCase(const WCHAR* text) const;
    int TrimTrailingBlanks();
    // A text that ends in a line feed (as a system message does) loses its
    // trailing line feeds, then its trailing carriage returns; 1.
    int TrimTrailingNewline();
    int Truncate(int n);
    void MoveTo(WString& target);

protected:
    WCHAR* m_text;
    char* m_narrow;
    UINT m_capacity;      // characters, terminator included
    UINT m_byteLength;    // as each assignment sets it
};

// A text kept on one line of a "name=value" text: each backslash written
// as two, each CR as backslash and "r", each LF as backslash and "n".
class TStringEscaped : public WString {
public:
    explicit TStringEscaped(const WCHAR* text = NULL) { AssignEscaped(text); }

    // The escaped form of text (NULL: empty); 0 when no memory.
    int AssignEscaped(const WCHAR* text);
};

// A text whose line ends may be CR LF pairs, read with LF alone.
class TStringCrLf : public WString {
public:
    using WString::WString;

    // The text itself without a CR LF pair; else a copy with each pair as
    // one LF, kept until the next call.
    const WCHAR* GetLfText();

private:
    WString m_lfText;
};

// A URL kept wide: built from its narrow form with the %XX escapes decoded
// and the bytes read as UTF-8.
class TStringUrl : public WString {
public:
    explicit TStringUrl(const char* url);
};

// The bytes a stream still holds after its current position; false when
// the stream cannot tell.
bool Stream_BytesLeft(IStream* stream, ULONGLONG& left);
