// Free-standing text helpers of the support library.
#pragma once

#include "com/com.h"
#include "support/lvsupcore.h"

#include <string>
#include <string_view>

class WString;

// The ASCII capitals in lower case, every other character as it is.
inline WCHAR Wide_AsciiLower(WCHAR c) { return c >= u'A' && c <= u'Z' ? (WCHAR)(c + (u'a' - u'A')) : c; }

// UTF-16 to the bytes of a code page (CP_UTF8, CP_ACP, CP_OEMCP) and back,
// the one converter family of every module. A pointer is a zero-terminated
// text, NULL an empty one; a view converts exactly its units, zeros
// included. No result holds a terminator. Nothing is dropped and nothing
// fails: bad UTF-8 and a lone surrogate become U+FFFD (EF BF BD in UTF-8),
// a character the ANSI or OEM page lacks becomes '?'.
std::string Wide_ToNarrow(std::u16string_view text, UINT codePage);
std::string Wide_ToNarrow(const WCHAR* text, UINT codePage);
std::u16string Narrow_ToWide(std::string_view text, UINT codePage);
std::u16string Narrow_ToWide(const char* text, UINT codePage);
inline std::string Wide_ToUtf8(std::u16string_view text) { return Wide_ToNarrow(text, CP_UTF8); }
inline std::string Wide_ToUtf8(const WCHAR* text) { return Wide_ToNarrow(text, CP_UTF8); }
inline std::u16string Utf8_ToWide(std::string_view text) { return Narrow_ToWide(text, CP_UTF8); }
inline std::u16string Utf8_ToWide(const char* text) { return Narrow_ToWide(text, CP_UTF8); }
// The same conversions of a zero-terminated text into a malloc block with
// its terminator, for fields that C code frees: NULL for a NULL text or
// when memory is short (these never throw).
char* Wide_ToNarrowCopy(const WCHAR* text, UINT codePage);
WCHAR* Narrow_ToWideCopy(const char* text, UINT codePage);

// At most n - 1 characters of source and a zero. With no source the
// destination becomes ""; with n = 0 there is no room and it is left alone.
WCHAR* Wide_CopyN(const WCHAR* source, int n, WCHAR* destination);
// Formats into a caller's buffer of capacity characters (cut to fit, always
// terminated); the characters written, or -1 when the text was cut.
int WString_FormatBuffer(WCHAR* buffer, SIZE_T capacity, const WCHAR* format, ...);
WCHAR* WString_AllocChars(SIZE_T n);
// Not empty, an optional sign, then only digits (and points when allowed).
bool LvIsNumericText(const WCHAR* text, bool allowPoint);
void* Memory_AllocZero(SIZE_T n);

// A caller's UTF-8 text with a UTF-16 copy in global memory, made on demand.
class Utf8GlobalWide {
public:
    explicit Utf8GlobalWide(const char* source);
    Utf8GlobalWide(const Utf8GlobalWide&) = delete;
    Utf8GlobalWide& operator=(const Utf8GlobalWide&) = delete;
    ~Utf8GlobalWide();

    // Frees the wide copy; the next use makes it again.
    void Release();

    const char* Source;
    WCHAR* Converted;
};
// The copy, or "" when its block cannot be allocated.
const WCHAR* Utf8_ToGlobalWide(Utf8GlobalWide& reference);

// A string-table text of the module, valid until the next call on the same
// cache; NULL when it cannot be loaded.
const WCHAR* StringTable_Get(LvResourceStringCache* cache, HMODULE module, UINT id);
// The system's text for a Win32 error; 0 when it has none.
int FormatSystemError(DWORD error, WString& text);
// The same as one line of UTF-8 for a program's message, "error N" when the
// system has no text.
std::string SystemErrorLine(DWORD error);
// scheme (40 characters, "://" included), host (128, port included) and path
// (128, "/" when the URL has none); each output optional. 0 without "://".
int Url_Split(const WCHAR* url, WCHAR* scheme, WCHAR* host, WCHAR* path);

// Two upper-case hexadecimal digits a byte: E_INVALIDARG for no bytes,
// E_OUTOFMEMORY.
HRESULT Bytes_ToHex(const BYTE* bytes, ULONG length, BSTR* out);
// Letters, digits and - . _ ~ as they are, every other byte as %XX. The
// output needs 3 * input + 1 bytes; without one only *length is set.
void Url_PercentEscape(const char* text, char* out, int* length);
// Decodes the %XX escapes of a URL into buffer (at most size - 1 bytes and
// a zero): the bytes written. Without a buffer only the count is made; 0
// when no working buffer can be had.
int LvUnescapeUrl(const char* text, char* buffer, int size);
// A text with characters outside ASCII as its UTF-8 bytes widened, one
// character a byte, so that a body written one byte a character carries
// the UTF-8 its charset mark announces; 1 when it was converted, 0 when it
// is ASCII (out untouched), -1 when memory is short.
int Text_Utf8Widened(const WCHAR* text, WString& out);

// A fixed text field of a record: its characters up to its NUL, or all
// Chars of them when it has none.
std::u16string Wide_OfField(const WCHAR* field, size_t chars);
