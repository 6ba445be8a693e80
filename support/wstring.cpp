/*
 * Implements an owning, zero-terminated wide string with a narrow copy made on demand. The
 * assigning methods go through Clear, which frees both buffers, and then install a new one
 * together with its capacity. Methods that derive a text from the current one build it in a
 * temporary first and hand it over with MoveTo or a late Clear, since the source lies in the
 * buffer being replaced. A NULL buffer stands for empty and reads as an empty text. The derived
 * classes at the end escape, convert line ends or decode URLs on top of this.
 */
#include "support/wstring.h"
#include "support/narrowstring.h"

#include "support/lvsupcore.h"
#include "support/texthelpers.h"

#include <string>

namespace {
constexpr int ResourceTries = 8;
constexpr int ResourceStep = 1024;

// Zero-filled and at least one character long, so callers can copy the characters alone and leave
// the terminator to the allocation.
WCHAR* AllocChars(SIZE_T n) { return (WCHAR*)calloc(n != 0 ? n : 1, sizeof(WCHAR)); }
}

bool Stream_BytesLeft(IStream* stream, ULONGLONG& left)
{
    STATSTG Stat;
    ULARGE_INTEGER Position;
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // Seeking by zero from the current place reports the position without moving it. With size 100
    // and position 30, 70 bytes are left; a position past the end gives 0.
    if (FAILED(stream->Seek(Zero, STREAM_SEEK_CUR, &Position)) || FAILED(stream->Stat(&Stat, STATFLAG_NONAME)))
        return false;
    left = Stat.cbSize.QuadPart > Position.QuadPart ? Stat.cbSize.QuadPart - Position.QuadPart : 0;
    return true;
}

WString::WString() : m_text(NULL), m_narrow(NULL), m_capacity(0), m_byteLength(0) {}

WString::WString(const WCHAR* text) : WString() { Assign(text); }

WString::WString(const char* ansiText) : WString() { AssignAnsi(ansiText); }

WString::WString(const WCHAR* text, int n) : WString() { AssignCount(text, n); }

WString::WString(const WString& other) : WString() { Assign(other.m_text); }

WString::~WString()
{
    free(m_text);
    free(m_narrow);
}

// Ends the life of pointers handed out by GetText and GetNarrow. Dropping the narrow copy makes
// GetNarrow convert afresh for the next text.
void WString::Clear()
{
    free(m_text);
    m_text = NULL;
    m_capacity = 0;
    m_byteLength = 0;
    free(m_narrow);
    m_narrow = NULL;
}

int WString::GetLength() const { return m_text != NULL ? (int)wcslen(m_text) : 0; }

BOOL WString::IsEmpty() const { return m_text == NULL || m_text[0] == 0; }

// The old buffer is freed first, so the text must not point into this string. The byte length
// counts the terminator here: "abc" gives capacity 4 and 8 bytes.
int WString::Assign(const WCHAR* text)
{
    Clear();
    if (text == NULL)
        return 1;
    SIZE_T Length = wcslen(text);
    WCHAR* Buffer = AllocChars(Length + 1);
    if (Buffer == NULL)
        return 0;
    memcpy(Buffer, text, Length * sizeof(WCHAR));
    m_text = Buffer;
    m_capacity = (UINT)Length + 1;
    m_byteLength = ((UINT)Length + 1) * 2;
    return 1;
}

int WString::AssignCount(const WCHAR* text, int n)
{
    // Refused before Clear, so a negative count leaves the old text in place.
    if (n < 0)
        return 0;
    Clear();
    if (text == NULL)
        return 1;
    WCHAR* Buffer = AllocChars((SIZE_T)n + 1);
    if (Buffer == NULL)
        return 0;
    // Copies n characters without looking for a terminator, so the source must hold that many and
    // zeros among them are kept. The byte length leaves the terminator out: 3 characters give 6
    // bytes.
    memcpy(Buffer, text, (SIZE_T)n * sizeof(WCHAR));
    m_text = Buffer;
    m_capacity = (UINT)n + 1;
    m_byteLength = (UINT)n * 2;
    return 1;
}

int WString::AssignAnsi(const char* text)
{
    Clear();
    if (text == NULL)
        return 1;
    int Bytes = (int)strlen(text);
    // MultiByteToWideChar reports failure for a length of zero, so an empty text skips both calls
    // and becomes an allocated empty string.
    int Converted = Bytes != 0 ? MultiByteToWideChar(CP_ACP, 0, text, Bytes, NULL, 0) : 0;
    WCHAR* Buffer = AllocChars((SIZE_T)Converted + 1);
    if (Buffer == NULL)
        return 0;
    if (Converted != 0)
        MultiByteToWideChar(CP_ACP, 0, text, Bytes, Buffer, Converted);
    m_text = Buffer;
    m_capacity = (UINT)Converted + 1;
    m_byteLength = (UINT)Converted * 2;
    return 1;
}

int WString::AssignUtf8(const char* text)
{
    Clear();
    if (text == NULL)
        return 1;
    // A length of -1 includes the terminator in Count: "ab" gives 3, hence capacity 4 and 6 bytes.
    int Count = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    if (Count <= 0)
        return 1;
    WCHAR* Buffer = AllocChars((SIZE_T)Count + 1);
    if (Buffer == NULL)
        return 0;
    MultiByteToWideChar(CP_UTF8, 0, text, -1, Buffer, Count);
    m_text = Buffer;
    m_capacity = (UINT)Count + 1;
    m_byteLength = (UINT)Count * 2;
    return 1;
}

// Converts into a temporary, so a failed conversion leaves this string unchanged.
int WString::AppendNarrow(const char* text)
{
    WString Converted;
    if (!Converted.AssignAnsi(text != NULL ? text : ""))
        return 0;
    return Append(Converted.GetText());
}

int WString::AppendBmpExtension() { return Append(u".bmp"); }

int WString::Append(const WCHAR* text)
{
    if (text == NULL)
        return 1;
    SIZE_T Old = (SIZE_T)GetLength();
    SIZE_T Added = wcslen(text);
    WCHAR* Buffer = AllocChars(Old + Added + 1);
    if (Buffer == NULL)
        return 0;
    if (Old != 0)
        memcpy(Buffer, m_text, Old * sizeof(WCHAR));
    memcpy(Buffer + Old, text, Added * sizeof(WCHAR));
    // The old buffer goes after both parts are copied. The added text may therefore be this
    // string's own, and a failed allocation loses nothing.
    Clear();
    m_text = Buffer;
    m_capacity = (UINT)(Old + Added + 1);
    m_byteLength = (UINT)(Old + Added) * 2;
    return 1;
}

// The capacity n includes the terminator. The byte length stays 0 until the caller sets it, and
// the returned buffer still belongs to the string.
WCHAR* WString::Reserve(UINT n)
{
    Clear();
    WCHAR* Buffer = AllocChars(n);
    if (Buffer == NULL)
        return NULL;
    m_text = Buffer;
    m_capacity = n;
    return Buffer;
}

int WString::FormatV(const WCHAR* format, va_list arguments)
{
    va_list Counting;
    // Counting uses up a va_list, so it works on a copy and the original is left for the real
    // formatting.
    va_copy(Counting, arguments);
    int Count = _vscwprintf(format, Counting);
    va_end(Counting);
    // Reserve frees the old text, so neither the format nor an argument may point into this
    // string. Formatting 42 with "%u" counts 2 and reserves 3 characters.
    if (Count < 0 || Reserve((UINT)Count + 1) == NULL)
        return 0;
    int Written = vswprintf_s(m_text, (SIZE_T)Count + 1, format, arguments);
    m_byteLength = Written > 0 ? (UINT)Written * 2 : 0;
    return 1;
}

int WString::Format(const WCHAR* format, ...)
{
    va_list Arguments;
    va_start(Arguments, format);
    int Result = FormatV(format, Arguments);
    va_end(Arguments);
    return Result;
}

int WString::LoadResourceText(HMODULE module, UINT id)
{
    Clear();
    for (int Try = 1; Try <= ResourceTries; Try++) {
        int Size = ResourceStep * Try;
        WCHAR* Buffer = AllocChars((SIZE_T)Size);
        if (Buffer == NULL)
            return 0;
        int Loaded = LoadStringW(module, id, Buffer, Size);
        // LoadStringW cuts a text to Size - 1 characters, so a result of exactly that length may
        // be incomplete and is retried with a larger buffer: 1023 characters pass on the second
        // try, with 2048. A missing resource loads 0 characters and ends as an empty text.
        if (Loaded < Size - 1) {
            UINT Capacity = (UINT)Loaded + 1;
            // If shrinking fails, the larger block is still valid, and the capacity then records
            // its full size.
            WCHAR* Shrunk = (WCHAR*)realloc(Buffer, Capacity * sizeof(WCHAR));
            if (Shrunk != NULL)
                Buffer = Shrunk;
            else
                Capacity = (UINT)Size;
            m_text = Buffer;
            m_capacity = Capacity;
            m_byteLength = Capacity * 2;
            return 1;
        }
        free(Buffer);
    }
    // Reached when the text filled even the last buffer of 8 * 1024 characters; the string is then
    // empty.
    return 1;
}

int WString::FormEncode()
{
    if (IsEmpty())
        return 1;
    AString Narrow(GetText());
    // The encoding runs on a narrow copy, and this text is replaced after it has succeeded.
    return Narrow.FormEncode() && AssignAnsi(Narrow.GetText());
}

int WString::LoadModuleResourceText(UINT id) { return LoadResourceText(LvsupModuleCore.ResourceModule, id); }

// The format comes from the module's string table; without an entry the result is 0 and the
// current text stays.
int WString::FormatResourceV(UINT id, va_list arguments)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    return Text != NULL ? FormatV(Text, arguments) : 0;
}

int WString::FormatResource(UINT id, ...)
{
    va_list Arguments;
    va_start(Arguments, id);
    int Result = FormatResourceV(id, Arguments);
    va_end(Arguments);
    return Result;
}

// Converts once and keeps the copy until Clear, which also frees it. A failed conversion returns
// an empty text and is tried again on the next call.
const char* WString::GetNarrow()
{
    if (m_text != NULL && m_narrow == NULL) {
        int Bytes = WideCharToMultiByte(CP_ACP, 0, m_text, -1, NULL, 0, NULL, NULL);
        char* Copy = Bytes > 0 ? (char*)calloc((SIZE_T)Bytes, 1) : NULL;
        if (Copy != NULL) {
            WideCharToMultiByte(CP_ACP, 0, m_text, -1, Copy, Bytes, NULL, NULL);
            m_narrow = Copy;
        }
    }
    return m_narrow != NULL ? m_narrow : "";
}

const WCHAR* WString::GetText() const { return m_text != NULL ? m_text : u""; }

// The length comes from the capacity and not from a search for a zero, so embedded zeros survive:
// capacity 4 gives a BSTR of 3 characters. The caller owns the result.
HRESULT WString::ToBstr(BSTR* out) const
{
    *out = m_text == NULL || m_capacity <= 1 ? SysAllocString(u"") : SysAllocStringLen(m_text, m_capacity - 1);
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// Returns a copy and leaves this string as it was; NULL means that memory was short.
BSTR WString::DetachBstr() const
{
    BSTR Result;
    return SUCCEEDED(ToBstr(&Result)) ? Result : NULL;
}

HRESULT WString::ReadStream(ULONG n, IStream* stream)
{
    // Counts here are bytes. Zero bytes succeed without touching the old text.
    if (n == 0)
        return S_OK;
    ULONGLONG Left;
    // Checked before Clear and the allocation, so a length larger than the stream costs neither
    // the old text nor memory. A stream that cannot report its size goes on to the read.
    if (Stream_BytesLeft(stream, Left) && Left < n)
        return E_FAIL;
    Clear();
    // Rounds up to whole characters and adds a terminator: 5 bytes need 5 + 1 + 2 = 8, a capacity
    // of 4.
    SIZE_T Size = (SIZE_T)n + n % 2 + 2;
    // Zero-filled, so the text ends in a zero character after the last
    // (possibly half) character read, whatever the stream delivers.
    WCHAR* Buffer = (WCHAR*)calloc(Size, 1);
    if (Buffer == NULL)
        return E_OUTOFMEMORY;
    m_text = Buffer;
    m_capacity = (UINT)(Size / 2);
    ULONG Read = 0;
    HRESULT Hr = stream->Read(Buffer, n, &Read);
    if (FAILED(Hr))
        return Hr;
    // A short read fails, but the part that arrived stays in the string.
    return Read < n ? E_FAIL : Hr;
}

HRESULT WString::ReadTextStream(IStream* stream)
{
    STATSTG Stat = {};
    HRESULT Hr = stream->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    // A single Read takes a 32-bit count, so larger streams are refused.
    if (Stat.cbSize.QuadPart > 0xFFFFFFFF)
        return E_INVALIDARG;
    LARGE_INTEGER Zero = {};
    if (FAILED(Hr = stream->Seek(Zero, STREAM_SEEK_SET, NULL)))
        return Hr;
    ULONG Size = (ULONG)Stat.cbSize.QuadPart, Read = 0;
    std::string Bytes(Size, '\0');
    if (Size != 0 && (FAILED(Hr = stream->Read(Bytes.data(), Size, &Read)) || Read != Size))
        return E_FAIL;
    // FF FE is the byte order mark of little-endian UTF-16. It is left out of the text: 8 bytes
    // give (8 - 2) / 2 = 3 characters. Other content is converted from the ANSI code page, up to
    // its first zero byte.
    if (Size >= 2 && (BYTE)Bytes[0] == 0xFF && (BYTE)Bytes[1] == 0xFE) {
        std::u16string Text((Size - 2) / 2, u'\0');
        memcpy(Text.data(), Bytes.data() + 2, Text.size() * sizeof(WCHAR));
        return AssignCount(Text.data(), (int)Text.size()) ? S_OK : E_OUTOFMEMORY;
    }
    return AssignAnsi(Bytes.c_str()) ? S_OK : E_OUTOFMEMORY;
}

int WString::Find(const WCHAR* pattern) const
{
    if (m_text == NULL || pattern == NULL)
        return -1;
    const WCHAR* Hit = wcsstr(m_text, pattern);
    return Hit != NULL ? (int)(Hit - m_text) : -1;
}

HRESULT WString::ReplaceFirst(const WCHAR* pattern, const WCHAR* replacement)
{
    int At = Find(pattern);
    // Find returns -1 for a NULL pattern, so the test on the left protects the access on the
    // right.
    if (At < 0 || pattern[0] == 0)
        return E_INVALIDARG;
    // Built apart from the string, because Assign frees the buffer that these pieces come from.
    // Replacing "b" in "abc" with "xy" joins "a", "xy" and "c".
    std::u16string Text(m_text, (size_t)At);
    Text += replacement != NULL ? replacement : u"";
    Text += m_text + At + wcslen(pattern);
    return Assign(Text.c_str()) ? S_OK : E_OUTOFMEMORY;
}

int WString::FindChar(WCHAR character) const
{
    if (m_text == NULL || m_text[0] == 0)
        return -1;
    const WCHAR* Hit = wcschr(m_text, character);
    return Hit != NULL ? (int)(Hit - m_text) : -1;
}

int WString::FindCommaFrom(int start) const
{
    int Length = GetLength();
    if (m_text == NULL || Length == 0)
        return -1;
    // A negative start searches from the beginning; one at or past the end finds nothing.
    for (int i = start > 0 ? start : 0; i < Length; i++)
        if (m_text[i] == u',')
            return i;
    return -1;
}

int WString::TrimLeadingSpaces()
{
    if (m_text == NULL || m_text[0] != u' ')
        return 1;
    const WCHAR* P = m_text;
    while (*P == u' ')
        P++;
    WString Trimmed;
    // P points into this string's buffer, so the rest is copied out before MoveTo frees it. If the
    // copy fails, the text is unchanged.
    if (!Trimmed.Assign(P))
        return 0;
    Trimmed.MoveTo(*this);
    return 1;
}

// A string without a buffer compares as smaller, even against an empty text.
int WString::Compare(const WCHAR* text) const { return m_text != NULL ? wcscmp(m_text, text) : -1; }

int WString::CompareNoCase(const WCHAR* text) const { return m_text != NULL ? _wcsicmp(m_text, text) : -1; }

int WString::TrimTrailingBlanks()
{
    if (m_text == NULL)
        return 1;
    int Length = GetLength();
    int Kept = Length;
    // Spaces alone are cut; tabs and line ends stay. "a" followed by two spaces goes from length 3
    // to 1.
    while (Kept > 0 && m_text[Kept - 1] == u' ')
        Kept--;
    if (Kept == Length)
        return 1;
    WString Trimmed;
    if (!Trimmed.AssignCount(m_text, Kept))
        return 0;
    Trimmed.MoveTo(*this);
    return 1;
}

int WString::TrimTrailingNewline()
{
    if (m_text == NULL)
        return 1;
    int Length = GetLength();
    if (Length == 0 || m_text[Length - 1] != u'\n')
        return 1;
    // Line feeds go first and then the carriage returns before them, so one CR LF pair is removed
    // whole. After two pairs the first remains, because the second loop stops at its line feed. A
    // text that ends in a bare carriage return was left alone above.
    while (Length > 0 && m_text[Length - 1] == u'\n')
        Length--;
    while (Length > 0 && m_text[Length - 1] == u'\r')
        Length--;
    // Kept in place when a copy cannot be made: the cut text, its length as it was.
    WString Trimmed;
    if (Trimmed.AssignCount(m_text, Length))
        Trimmed.MoveTo(*this);
    else
        m_text[Length] = 0;
    return 1;
}

int WString::Truncate(int n)
{
    // A count of zero or less drops the buffer altogether; one beyond the length keeps the whole
    // text.
    if (m_text == NULL || n <= 0) {
        Clear();
        return 1;
    }
    int Length = GetLength();
    WString Copy;
    if (!Copy.AssignCount(m_text, n < Length ? n : Length))
        return 0;
    Copy.MoveTo(*this);
    return 1;
}

void WString::MoveTo(WString& target)
{
    // The target's old buffers are freed before it takes over this one, so the target must be a
    // different string.
    target.Clear();
    target.m_text = m_text;
    target.m_capacity = m_capacity;
    target.m_byteLength = m_byteLength;
    // Ownership has passed to the target. Without this, Clear would free the buffer the target now
    // holds.
    m_text = NULL;
    Clear();
}

int TStringEscaped::AssignEscaped(const WCHAR* text)
{
    Clear();
    if (text == NULL)
        return 1;
    // This count and the writing loop below must agree on what is escaped, or the buffer would not
    // fit. The letter a, a line feed and the letter b take 1 + 2 + 1 = 4 characters.
    SIZE_T Length = 0;
    for (const WCHAR* P = text; *P != 0; P++)
        Length += *P == u'\\' || *P == u'\r' || *P == u'\n' ? 2 : 1;
    WCHAR* Out = Reserve((UINT)Length + 1);
    if (Out == NULL)
        return 0;
    for (const WCHAR* P = text; *P != 0; P++) {
        WCHAR Escape = *P == u'\\' ? u'\\' : *P == u'\r' ? u'r' : *P == u'\n' ? u'n' : 0;
        if (Escape != 0) {
            *Out++ = u'\\';
            *Out++ = Escape;
        } else {
            *Out++ = *P;
        }
    }
    // Reserve left the byte length at 0; as in Assign, the terminator is counted.
    m_byteLength = ((UINT)Length + 1) * 2;
    return 1;
}

// Gives the string's own text when it holds no CR LF pair or memory is short, and otherwise a copy
// in m_lfText that lasts until the next conversion. The string itself is not changed.
const WCHAR* TStringCrLf::GetLfText()
{
    const WCHAR* Text = GetText();
    if (Text == NULL || wcsstr(Text, u"\r\n") == NULL)
        return Text;
    WCHAR* Copy = m_lfText.Reserve((UINT)wcslen(Text) + 1);
    if (Copy == NULL)
        return Text;
    WCHAR* To = Copy;
    for (const WCHAR* From = Text; *From != 0; From++) {
        // Drops a carriage return that stands before a line feed and keeps a lone one. Looking one
        // character ahead stays inside the text, since the current one is not the terminator.
        if (From[0] != u'\r' || From[1] != u'\n')
            *To++ = *From;
    }
    *To = 0;
    return Copy;
}

TStringUrl::TStringUrl(const char* url)
{
    if (url == NULL)
        return;
    size_t Size = strlen(url) + 1;
    char* Decoded = (char*)malloc(Size);
    if (Decoded == NULL)
        return;
    // Unescaping comes before the UTF-8 conversion because one character may be spread over
    // several escapes: %C3%A9 is two bytes but a single letter.
    LvUnescapeUrl(url, Decoded, (int)Size);
    AssignUtf8(Decoded);
    free(Decoded);
}
