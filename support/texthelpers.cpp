/*
 * Converts text between UTF-16 and code pages, copies and formats into bounded buffers, fetches
 * system and string-table texts, and splits, escapes and unescapes URLs. The converters call the
 * Windows function twice, once for the size and once to fill a block of that size. Nothing is
 * remembered here between calls: a lasting copy lives in the caller's Utf8GlobalWide or
 * LvResourceStringCache. Blocks from the Copy and Alloc functions belong to the caller, who frees
 * them with free.
 */
#include "support/texthelpers.h"

#include "support/utf8text.h"
#include "support/wstring.h"

#include <cctype>
#include <cstdlib>

namespace {
// Starting from an empty cache, the tries use buffers of 1024, 2048 and so on up to 8192
// characters.
constexpr int StringTableTries = 8;
constexpr UINT StringTableStep = 1024;
// These sizes include the terminator, so a scheme keeps at most 39 characters.
constexpr SIZE_T SchemeChars = 40;
constexpr SIZE_T HostChars = 128;
constexpr SIZE_T PathChars = 128;

// Capacity must be at least 1, since capacity - 1 would wrap at 0. A host of 200 characters is cut
// to 127, with the zero at index 127.
void CopyCut(WCHAR* out, SIZE_T capacity, const WCHAR* from, SIZE_T length)
{
    if (out == NULL)
        return;
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(out, from, length * sizeof(WCHAR));
    out[length] = 0;
}
}

std::string Wide_ToNarrow(std::u16string_view text, UINT codePage)
{
    // The Windows function treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return std::string();
    int Bytes = WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)(Bytes > 0 ? Bytes : 0), '\0');
    if (Bytes > 0)
        WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), Out.data(), Bytes, NULL, NULL);
    return Out;
}

std::string Wide_ToNarrow(const WCHAR* text, UINT codePage)
{
    // A string_view must not be built from NULL, so the test comes first.
    return text != NULL ? Wide_ToNarrow(std::u16string_view(text), codePage) : std::string();
}

std::u16string Narrow_ToWide(std::string_view text, UINT codePage)
{
    if (text.empty())
        return std::u16string();
    int Chars = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), NULL, 0);
    std::u16string Out((size_t)(Chars > 0 ? Chars : 0), u'\0');
    if (Chars > 0)
        MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), Out.data(), Chars);
    return Out;
}

std::u16string Narrow_ToWide(const char* text, UINT codePage)
{
    return text != NULL ? Narrow_ToWide(std::string_view(text), codePage) : std::u16string();
}

char* Wide_ToNarrowCopy(const WCHAR* text, UINT codePage)
{
    if (text == NULL)
        return NULL;
    // With -1 as the length the count includes the terminator, so the block needs no extra byte
    // and the second call writes the zero itself.
    int Bytes = WideCharToMultiByte(codePage, 0, text, -1, NULL, 0, NULL, NULL);
    char* Copy = Bytes > 0 ? (char*)malloc((size_t)Bytes) : NULL;
    if (Copy != NULL)
        WideCharToMultiByte(codePage, 0, text, -1, Copy, Bytes, NULL, NULL);
    return Copy;
}

WCHAR* Narrow_ToWideCopy(const char* text, UINT codePage)
{
    if (text == NULL)
        return NULL;
    int Chars = MultiByteToWideChar(codePage, 0, text, -1, NULL, 0);
    auto* Copy = Chars > 0 ? (WCHAR*)malloc((size_t)Chars * sizeof(WCHAR)) : NULL;
    if (Copy != NULL)
        MultiByteToWideChar(codePage, 0, text, -1, Copy, Chars);
    return Copy;
}

WCHAR* Wide_CopyN(const WCHAR* source, int n, WCHAR* destination)
{
    if (destination == NULL || n <= 0)
        return destination;
    if (source == NULL) {
        destination[0] = 0;
        return destination;
    }
    // The search for the end stops after n - 1 characters, so a longer source is not read further.
    // With n = 4, "abcdef" becomes "abc".
    SIZE_T Length = wcsnlen(source, (SIZE_T)n - 1);
    memcpy(destination, source, Length * sizeof(WCHAR));
    destination[Length] = 0;
    return destination;
}

int WString_FormatBuffer(WCHAR* buffer, SIZE_T capacity, const WCHAR* format, ...)
{
    if (buffer == NULL || capacity == 0)
        return -1;
    va_list Arguments;
    va_start(Arguments, format);
    int Written = _vsnwprintf(buffer, capacity, format, Arguments);
    va_end(Arguments);
    // A text of exactly capacity characters leaves no room for the zero and counts as cut too:
    // "abcd" in a buffer of 4 becomes "abc" and returns -1.
    if (Written < 0 || (SIZE_T)Written >= capacity) {
        buffer[capacity - 1] = 0;
        return -1;
    }
    buffer[Written] = 0;
    return Written;
}

// The count must include the terminator. Zero is raised to one, so NULL means only that memory is
// short.
WCHAR* WString_AllocChars(SIZE_T n) { return (WCHAR*)calloc(n != 0 ? n : 1, sizeof(WCHAR)); }

void* Memory_AllocZero(SIZE_T n) { return calloc(n != 0 ? n : 1, 1); }

Utf8GlobalWide::Utf8GlobalWide(const char* source) : Source(source), Converted(NULL) {}

Utf8GlobalWide::~Utf8GlobalWide() { Release(); }

void Utf8GlobalWide::Release()
{
    if (Converted != NULL)
        GlobalFree(Converted);
    // Cleared so that the destructor does not free the block again and the next use converts anew.
    Converted = NULL;
}

const WCHAR* Utf8_ToGlobalWide(Utf8GlobalWide& reference)
{
    if (reference.Converted == NULL) {
        const char* Source = reference.Source != NULL ? reference.Source : "";
        int Chars = MultiByteToWideChar(CP_UTF8, 0, Source, -1, NULL, 0);
        // A failed conversion falls back to one character, and the zeroed block then reads as "".
        if (Chars <= 0)
            Chars = 1;
        // GPTR gives fixed, zeroed memory, so the result is a usable pointer and the spare
        // character ends the text whatever the conversion writes.
        WCHAR* Block = (WCHAR*)GlobalAlloc(GPTR, ((SIZE_T)Chars + 1) * sizeof(WCHAR));
        // Converted stays NULL here, so a later call tries again.
        if (Block == NULL)
            return u"";
        MultiByteToWideChar(CP_UTF8, 0, Source, -1, Block, Chars);
        reference.Converted = Block;
    }
    return reference.Converted;
}

const WCHAR* StringTable_Get(LvResourceStringCache* cache, HMODULE module, UINT id)
{
    // A hit is judged by the id alone, so a cache must be kept to one module.
    if (cache->Buffer != NULL && cache->Id == id)
        return cache->Buffer;
    for (int Try = 0; Try < StringTableTries; Try++) {
        if (cache->Buffer == NULL) {
            if (cache->Capacity == 0)
                cache->Capacity = StringTableStep;
            cache->Buffer = (WCHAR*)calloc(cache->Capacity, sizeof(WCHAR));
            if (cache->Buffer == NULL) {
                cache->Capacity = 0;
                cache->Id = 0;
                return NULL;
            }
        }
        int Loaded = LoadStringW(module, id, cache->Buffer, (int)cache->Capacity);
        // LoadStringW cuts a long text to capacity - 1 characters without an error. A result that
        // full, such as 1023 of 1024, may be cut and is loaded again into a larger buffer.
        if (Loaded < (int)cache->Capacity - 1) {
            cache->Id = id;
            return cache->Buffer;
        }
        free(cache->Buffer);
        cache->Buffer = NULL;
        cache->Capacity += StringTableStep;
    }
    cache->Id = 0;
    return NULL;
}

int FormatSystemError(DWORD error, WString& text)
{
    WCHAR* Buffer = NULL;
    // The system allocates the text and stores its address in Buffer, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, because no arguments are passed.
    DWORD Length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  NULL, error, LANG_USER_DEFAULT, (LPWSTR)&Buffer, 0, NULL);
    if (Length == 0 || Buffer == NULL)
        return 0;
    int Result = text.Assign(Buffer);
    LocalFree(Buffer);
    return Result;
}

std::string SystemErrorLine(DWORD error)
{
    WString Text;
    if (!FormatSystemError(error, Text))
        return "error " + std::to_string(error);
    std::string Line = Wide_ToUtf8(Text.GetText());
    // System messages usually end in a line break, which would split the caller's line.
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    return Line;
}

int Url_Split(const WCHAR* url, WCHAR* scheme, WCHAR* host, WCHAR* path)
{
    const WCHAR* Marker = url != NULL ? wcsstr(url, u"://") : NULL;
    if (Marker == NULL) {
        CopyCut(scheme, SchemeChars, u"", 0);
        CopyCut(host, HostChars, u"", 0);
        CopyCut(path, PathChars, u"", 0);
        return 0;
    }
    const WCHAR* HostStart = Marker + 3;
    const WCHAR* Slash = wcschr(HostStart, u'/');
    const WCHAR* HostEnd = Slash != NULL ? Slash : HostStart + wcslen(HostStart);
    CopyCut(scheme, SchemeChars, url, (SIZE_T)(HostStart - url));
    CopyCut(host, HostChars, HostStart, (SIZE_T)(HostEnd - HostStart));
    if (Slash != NULL)
        CopyCut(path, PathChars, Slash, wcslen(Slash));
    else
        CopyCut(path, PathChars, u"/", 1);
    return 1;
}

HRESULT Bytes_ToHex(const BYTE* bytes, ULONG length, BSTR* out)
{
    static const WCHAR Digits[] = u"0123456789ABCDEF";
    // The upper limit keeps the doubled length at 0x7FFFFFFE or below, so it cannot overflow. On
    // failure *out is left untouched.
    if (bytes == NULL || length == 0 || length > 0x3FFFFFFF)
        return E_INVALIDARG;
    BSTR Text = SysAllocStringLen(NULL, length * 2);
    if (Text == NULL)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < length; i++) {
        // The high half comes first: 0xAF gives "AF".
        Text[2 * i] = Digits[bytes[i] >> 4];
        Text[2 * i + 1] = Digits[bytes[i] & 0xF];
    }
    *out = Text;
    return S_OK;
}

void Url_PercentEscape(const char* text, char* out, int* length)
{
    static const char Digits[] = "0123456789ABCDEF";
    int N = 0;
    // Read as unsigned, so a byte of 0x80 or more gives digit indexes from 0 to 15 and not
    // negative ones. "a b" becomes "a%20b", a length of 5 without the terminator.
    for (const unsigned char* P = (const unsigned char*)text; *P != 0; P++) {
        bool Plain = (*P >= 'A' && *P <= 'Z') || (*P >= 'a' && *P <= 'z') || (*P >= '0' && *P <= '9') ||
                     *P == '-' || *P == '.' || *P == '_' || *P == '~';
        if (out != NULL) {
            if (Plain) {
                out[N] = (char)*P;
            } else {
                out[N] = '%';
                out[N + 1] = Digits[*P >> 4];
                out[N + 2] = Digits[*P & 0xF];
            }
        }
        N += Plain ? 1 : 3;
    }
    if (out != NULL)
        out[N] = 0;
    if (length != NULL)
        *length = N;
}

int Text_Utf8Widened(const WCHAR* text, WString& out)
{
    Utf8Text Converted(text);
    if (!Converted.NonAscii)
        return 0;
    // U+00E9 is C3 A9 in UTF-8 and so becomes the two characters U+00C3 and U+00A9.
    const WCHAR* Widened = Converted.GetEscaped();
    return Widened != NULL && out.Assign(Widened) ? 1 : -1;
}

bool LvIsNumericText(const WCHAR* text, bool allowPoint)
{
    if (text == NULL || *text == 0)
        return false;
    // One sign is passed over, so "+-5" fails at the second.
    if (*text == u'-' || *text == u'+')
        text++;
    for (; *text != 0; text++) {
        if (!(*text >= u'0' && *text <= u'9') && !(allowPoint && *text == u'.'))
            return false;
    }
    return true;
}

int LvUnescapeUrl(const char* text, char* buffer, int size)
{
    if (text == NULL)
        return 0;
    size_t Length = strlen(text);
    char* Work = buffer;
    if (Work == NULL) {
        // Decoding never lengthens a text, so its own length and a zero are enough for the count.
        Work = (char*)malloc(Length + 1);
        if (Work == NULL)
            return 0;
        size = (int)Length + 1;
    }
    if (size <= 0)
        return 0;
    int Written = 0;
    for (size_t i = 0; i < Length && Written < size - 1;) {
        char C = text[i];
        // A "%" needs two characters after it.
        if (C != '%' || i + 2 >= Length) {
            Work[Written++] = C;
            i++;
            continue;
        }
        char First = text[i + 1];
        // The cast matters because isxdigit does not accept negative values, which a plain char of
        // 0x80 or more can be.
        if (!isxdigit((unsigned char)First)) {
            // A "%" before anything but a digit only drops out.
            Work[Written++] = First;
            i += 2;
            continue;
        }
        char Digits[3] = {First, text[i + 2], 0};
        unsigned long Value = strtoul(Digits, NULL, 16);
        // "%41" gives "A". A value of 0 would end the text early, so "%00" writes its first digit,
        // "0", instead.
        Work[Written++] = Value >= 1 && Value <= 255 ? (char)Value : First;
        i += 3;
    }
    Work[Written] = 0;
    if (buffer == NULL)
        free(Work);
    return Written;
}

std::u16string Wide_OfField(const WCHAR* field, size_t chars)
{
    size_t Length = 0;
    // The bound is tested before the character, so a full field without a NUL is not read past its
    // end.
    while (Length < chars && field[Length] != 0)
        Length++;
    return std::u16string(field, Length);
}
