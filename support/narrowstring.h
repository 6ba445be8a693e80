// The owned narrow string class (ANSI code page, sometimes UTF-8) and its
// dual form that also holds the text as UTF-16 or a BSTR and converts
// between the forms on demand. 1 for success, 0 for an allocation failure;
// stream and file readers answer HRESULTs.
#pragma once

#include "com/com.h"
#include "support/objlist.h"

class AString {
public:
    AString();
    AString(const char* text);
    AString(const WCHAR* text);
    // A copy of the other's text (empty when the copy cannot be had).
    AString(const AString& other);
    AString& operator=(const AString&) = delete;
    virtual ~AString();

    // Every assignment begins with this call.
    virtual void Clear();
    virtual int GetLength();
    virtual BOOL IsEmpty();

    int Assign(const char* text);
    int AssignN(const char* text, int n);
    int AssignWide(const WCHAR* text);
    int AssignWideN(const WCHAR* text, int n);
    int AssignWideUtf8(const WCHAR* text);
    // n bytes (zeros allowed); n = -1: the whole text and its terminator.
    int Append(const void* bytes, int n);
    int AppendWide(const WCHAR* text);
    char* Reserve(UINT size);
    int FormatV(const char* format, va_list arguments);
    int Format(const char* format, ...);
    int LoadResourceText(HMODULE module, UINT id);
    int FormatResource(UINT id, ...);
    // Percent-encoded in place for a form body (letters, digits and - . _ ~
    // stay); 0 only when the work buffer cannot be had.
    int FormEncode();
    HRESULT ToBstrN(BSTR* out, int n) const;
    HRESULT ToWide(BSTR* out) const;
    // n bytes from the stream; a length beyond what the stream still holds
    // fails (E_FAIL) before anything is allocated.
    HRESULT ReadStream(IStream* stream, ULONG n);
    HRESULT GetFileContent(const WCHAR* path);
    // As GetFileContent; a UTF-16 little-endian file (FF FE first) is
    // converted to the ANSI code page.
    HRESULT ReadFile(const WCHAR* path);
    void MoveTo(AString& target);
    // Puts the text before the string's own: 1, or 0 without memory.
    int Prepend(const char* text);
    // Drop blanks (space, tab, CR, LF) at the front or the end.
    void TrimLeadingBlanks();
    void TrimTrailingBlanks();
    // The byte offset of the pattern's last occurrence, -1 when none.
    int FindLast(const char* pattern) const;
    // Every occurrence of the pattern, left to right and not overlapping,
    // replaced: 1, or 0 without memory (the old text kept). A text without
    // one, and an empty pattern, leave the string as it is.
    int ReplacePattern(const char* pattern, const char* replacement);
    // Drops every leading occurrence of the character.
    void TrimLeft(char character);
    // Drops the spaces at the end.
    void TrimRight();
    // The offset of the first match, case ignored (ASCII), -1 when none or
    // when either text is missing.
    int FindNoCase(const char* text) const;
    // Creates or truncates the file and writes the text's bytes without a
    // terminator: S_OK, the Win32 error as an HRESULT (E_FAIL for none),
    // E_UNEXPECTED for a short write.
    HRESULT WriteToFile(const WCHAR* path) const;
    // Form 16 (low word): as UTF-16 with the mark FF FE, without it when
    // the high word is not 0; form 8: as UTF-8; any other form: the bytes.
    // A string whose length is 0 while its buffer holds text is written
    // with its buffer's length (less a final NUL).
    HRESULT WriteToFileAs(const WCHAR* path, DWORD form) const;

    // The text, "" when there is none.
    const char* GetText() const;
    // The bytes held, zeros inside counted (GetLength stops at the first).
    UINT GetByteLength() const { return m_text != NULL ? m_length : 0; }

protected:
    char* m_text;
    UINT m_capacity;    // bytes, terminator included
    UINT m_length;      // bytes of text, terminator excluded
};

class AStringW : public AString {
public:
    AStringW() = default;
    ~AStringW() override;

    void Clear() override;
    int GetLength() override;
    BOOL IsEmpty() override;

    const char* GetNarrow();
    const WCHAR* GetWide();
    BSTR GetBstr();

    // The other two ways in: a COM out parameter that leaves its BSTR here,
    // and a heap UTF-16 text the string takes over. Both drop what was held.
    BSTR* BstrOut();
    void AttachWide(WCHAR* heapText);

    // 1: nothing to convert from; S_OK after a conversion; E_OUTOFMEMORY.
    HRESULT NarrowFromWide();
    HRESULT NarrowFromBstr();
    HRESULT WideFromBstr();
    HRESULT WideFromNarrow();
    HRESULT BstrFromWide();
    HRESULT BstrFromNarrow();
    // The narrow copy made again from the wide text, which stays: 1 when
    // there is no wide text, else 0 (the narrow text empty without memory).
    int RefreshNarrow();

private:
    BSTR m_bstr = NULL;
    WCHAR* m_wide = NULL;
};

class AStringList : public CppObjList<AString> {
public:
    // The slot of the first entry equal to the text without regard to
    // case, -1 when none.
    int FindNoCase(const char* text) const;
    // Appends a copy of the text: 1, or 0 without memory.
    int AddCopy(const char* text);
};
