/*
 * Keeps text in a zeroed heap buffer with its capacity and length, and fills it from narrow or
 * wide text, formats, resources, streams and files. Assignments call the virtual Clear before they
 * store the new text, so a derived string drops its other forms at the same moment. AStringW holds
 * up to three forms and makes a missing one when it is asked for; some conversions use up their
 * source, so a pointer from one getter may not survive a call to another. ReadStream sets the
 * capacity but leaves the length at 0, and several methods therefore measure the text itself.
 */
#include "support/narrowstring.h"

#include <new>
#include <string>
#include <string_view>

#include "support/bstring.h"
#include "support/lvsupcore.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

namespace {
constexpr int ResourceTries = 8;
constexpr int ResourceStep = 1024;
// This is a success code, so FAILED does not catch it; a caller that must know whether a
// conversion took place has to compare with S_OK.
constexpr HRESULT NothingToConvert = 1;

// The zeroed memory supplies the terminator that the callers do not write. A request for 0 bytes
// still gets one, so NULL can only mean a lack of memory.
char* AllocBytes(SIZE_T n) { return (char*)calloc(n != 0 ? n : 1, 1); }
}

AString::AString() : m_text(NULL), m_capacity(0), m_length(0) {}

AString::AString(const char* text) : AString() { Assign(text); }

AString::AString(const WCHAR* text) : AString() { AssignWide(text); }

AString::AString(const AString& other) : AString() { AssignN(other.m_text, other.m_length); }

AString::~AString() { free(m_text); }

void AString::Clear()
{
    free(m_text);
    m_text = NULL;
    m_capacity = 0;
    m_length = 0;
}

// Counts to the first zero byte, which can be less than m_length after Append has added bytes with
// zeros among them.
int AString::GetLength() { return m_text != NULL ? (int)strlen(m_text) : 0; }

BOOL AString::IsEmpty() { return m_text == NULL || m_text[0] == 0; }

// The fallback is a literal and must not be written to, so code that edits the text in place goes
// through m_text after a check.
const char* AString::GetText() const { return m_text != NULL ? m_text : ""; }

int AString::Assign(const char* text)
{
    // The old buffer goes before text is read, so text must not point into this string. AssignN is
    // the way to assign a part of the string to itself.
    Clear();
    if (text == NULL)
        return 1;
    SIZE_T Length = strlen(text);
    char* Buffer = AllocBytes(Length + 1);
    if (Buffer == NULL)
        return 0;
    memcpy(Buffer, text, Length);
    m_text = Buffer;
    m_capacity = (UINT)Length + 1;
    m_length = (UINT)Length;
    return 1;
}

int AString::AssignN(const char* text, int n)
{
    if (n < 0)
        return 0;
    if (text == NULL)
        return Assign(NULL);
    SIZE_T Length = strnlen(text, (SIZE_T)n);
    char* Copy = AllocBytes(Length + 1);
    if (Copy == NULL)
        return 0;
    memcpy(Copy, text, Length);
    // The private copy is complete before Assign clears the string, so text may lie in the
    // string's own buffer. A negative n or a failed copy leaves the old text in place.
    int Result = Assign(Copy);
    free(Copy);
    return Result;
}

int AString::AssignWide(const WCHAR* text)
{
    Clear();
    if (text == NULL)
        return 1;
    int Chars = (int)wcslen(text);
    // The count is given without the terminator, so Bytes excludes it as well. Text that converts
    // to nothing still gets a one-byte buffer and counts as success.
    int Bytes = Chars != 0 ? WideCharToMultiByte(CP_ACP, 0, text, Chars, NULL, 0, NULL, NULL) : 0;
    char* Buffer = AllocBytes((SIZE_T)Bytes + 1);
    if (Buffer == NULL)
        return 0;
    if (Bytes != 0)
        WideCharToMultiByte(CP_ACP, 0, text, Chars, Buffer, Bytes, NULL, NULL);
    m_text = Buffer;
    m_capacity = (UINT)Bytes + 1;
    m_length = (UINT)Bytes;
    return 1;
}

int AString::AssignWideN(const WCHAR* text, int n)
{
    if (n < 0)
        return 0;
    if (text == NULL)
        return AssignWide(NULL);
    SIZE_T Length = wcsnlen(text, (SIZE_T)n);
    WCHAR* Copy = (WCHAR*)calloc(Length + 1, sizeof(WCHAR));
    if (Copy == NULL)
        return 0;
    memcpy(Copy, text, Length * sizeof(WCHAR));
    int Result = AssignWide(Copy);
    free(Copy);
    return Result;
}

int AString::AssignWideUtf8(const WCHAR* text)
{
    Clear();
    if (text == NULL)
        return 1;
    int Chars = (int)wcslen(text);
    int Bytes = Chars != 0 ? WideCharToMultiByte(CP_UTF8, 0, text, Chars, NULL, 0, NULL, NULL) : 0;
    // Unlike AssignWide, an empty text leaves no buffer at all, so m_text stays NULL and the
    // capacity 0.
    if (Bytes <= 0)
        return 1;
    char* Buffer = AllocBytes((SIZE_T)Bytes + 1);
    if (Buffer == NULL)
        return 0;
    WideCharToMultiByte(CP_UTF8, 0, text, Chars, Buffer, Bytes, NULL, NULL);
    m_text = Buffer;
    m_capacity = (UINT)Bytes + 1;
    m_length = (UINT)Bytes;
    return 1;
}

int AString::Append(const void* bytes, int n)
{
    if (bytes == NULL)
        return 1;
    bool Whole = n == -1;
    if (n < -1)
        return 0;
    SIZE_T Length = Whole ? strlen((const char*)bytes) : (SIZE_T)n;
    // With "ab" held and "cd" added with n = -1, Length is 2, Copied is 3 with the terminator, the
    // buffer has 5 bytes and the new length is 4.
    SIZE_T Copied = Whole ? Length + 1 : Length;
    SIZE_T Old = m_text != NULL ? m_length : 0;
    char* Buffer = AllocBytes(Old + Length + 1);
    if (Buffer == NULL)
        return 0;
    if (Old != 0)
        memcpy(Buffer, m_text, Old);
    memcpy(Buffer + Old, bytes, Copied);
    // The old buffer is released only after both parts are copied, so bytes may point into this
    // string, and a failed allocation leaves the text unchanged.
    Clear();
    m_text = Buffer;
    m_capacity = (UINT)(Old + Length + 1);
    m_length = (UINT)(Old + Length);
    return 1;
}

int AString::AppendWide(const WCHAR* text)
{
    AString Converted;
    if (!Converted.AssignWide(text))
        return 0;
    return Append(Converted.GetText(), (int)Converted.m_length);
}

char* AString::Reserve(UINT size)
{
    // The old text is lost even when the allocation then fails. The length stays 0, so a caller
    // that knows how much it wrote has to set m_length itself, as FormatV does.
    Clear();
    char* Buffer = AllocBytes(size);
    if (Buffer == NULL)
        return NULL;
    m_text = Buffer;
    m_capacity = size;
    return Buffer;
}

int AString::FormatV(const char* format, va_list arguments)
{
    va_list Counting;
    // Counting uses up an argument list, so it runs on a copy and the original is left for the
    // real formatting. Reserve then clears the string, so no argument may point to its own text.
    va_copy(Counting, arguments);
    int Count = _vscprintf(format, Counting);
    va_end(Counting);
    if (Count < 0 || Reserve((UINT)Count + 1) == NULL)
        return 0;
    int Written = vsprintf_s(m_text, (SIZE_T)Count + 1, format, arguments);
    m_length = Written > 0 ? (UINT)Written : 0;
    return 1;
}

int AString::Format(const char* format, ...)
{
    va_list Arguments;
    va_start(Arguments, format);
    int Result = FormatV(format, Arguments);
    va_end(Arguments);
    return Result;
}

int AString::FormEncode()
{
    if (m_length == 0)
        return 1;
    // An escape such as %20 takes three bytes for one, so four bytes for each source byte plus a
    // terminator leave enough room.
    char* Work = (char*)calloc((SIZE_T)m_length * 4 + 1, 1);
    if (Work == NULL)
        return 0;
    Url_PercentEscape(GetText(), Work, NULL);
    int Result = Assign(Work);
    free(Work);
    return Result;
}

int AString::LoadResourceText(HMODULE module, UINT id)
{
    Clear();
    for (int Try = 1; Try <= ResourceTries; Try++) {
        int Size = ResourceStep * Try;
        WCHAR* Buffer = (WCHAR*)calloc((SIZE_T)Size, sizeof(WCHAR));
        if (Buffer == NULL)
            return 0;
        int Loaded = LoadStringW(module, id, Buffer, Size);
        // LoadStringW cuts a long text without an error, so a completely filled buffer may hold
        // only a part. A text of 1023 characters fills the first buffer of 1024 and is loaded
        // again with 2048.
        if (Loaded < Size - 1) {
            int Result = AssignWide(Buffer);
            free(Buffer);
            return Result;
        }
        free(Buffer);
    }
    return 1;
}

int AString::FormatResource(UINT id, ...)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    AString Format;
    // The format becomes narrow text, so a plain %s takes a char string. The arguments must match
    // the specifiers in the resource, which the compiler cannot check.
    if (Text == NULL || !Format.AssignWide(Text))
        return 0;
    va_list Arguments;
    va_start(Arguments, id);
    int Result = FormatV(Format.GetText(), Arguments);
    va_end(Arguments);
    return Result;
}

HRESULT AString::ToBstrN(BSTR* out, int n) const
{
    if (m_text == NULL || n <= 0) {
        *out = SysAllocString(u"");
        return *out != NULL ? S_OK : E_OUTOFMEMORY;
    }
    // The byte count n covers no terminator, and neither does Chars; SysAllocStringLen adds one of
    // its own. n must not exceed the bytes in the buffer.
    int Chars = MultiByteToWideChar(CP_ACP, 0, m_text, n, NULL, 0);
    *out = SysAllocStringLen(NULL, (UINT)Chars);
    if (*out == NULL)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, m_text, n, *out, Chars);
    return S_OK;
}

// Goes by the capacity because ReadStream sets no length: after reading 10 bytes the capacity is
// 11 and the length 0, and 10 bytes are converted.
HRESULT AString::ToWide(BSTR* out) const { return ToBstrN(out, m_capacity != 0 ? (int)m_capacity - 1 : 0); }

HRESULT AString::ReadStream(IStream* stream, ULONG n)
{
    if (n == 0)
        return S_OK;
    ULONGLONG Left;
    if (Stream_BytesLeft(stream, Left) && Left < n)
        return E_FAIL;
    // n + 1 would wrap to 0 in the next call.
    if (n == 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    // The extra byte is never read into and stays zero as the terminator.
    char* Buffer = Reserve(n + 1);
    if (Buffer == NULL)
        return E_OUTOFMEMORY;
    ULONG Read = 0;
    HRESULT Hr = stream->Read(Buffer, n, &Read);
    if (FAILED(Hr))
        return Hr;
    return Read < n ? E_FAIL : Hr;
}

HRESULT AString::GetFileContent(const WCHAR* path)
{
    Clear();
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        return Error != 0 ? HRESULT_FROM_WIN32(Error) : E_FAIL;
    }
    HRESULT Hr = S_OK;
    DWORD Size = GetFileSize(File, NULL);
    // The value 0xFFFFFFFF can be an error or a size, and only the last error tells them apart.
    if (Size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        Hr = HRESULT_FROM_WIN32(GetLastError());
    } else if (Size == 0) {
        Hr = Assign("") ? S_OK : E_OUTOFMEMORY;
    } else if (Size == 0xFFFFFFFFu) {
        // Size + 1 would not fit the capacity field.
        Hr = E_OUTOFMEMORY;
    } else {
        // The buffer stays local until the whole file is in it, so a failed or short read leaves
        // the string empty and not half filled.
        char* Buffer = AllocBytes((SIZE_T)Size + 1);
        DWORD Read = 0;
        if (Buffer == NULL) {
            Hr = E_OUTOFMEMORY;
        } else if (!::ReadFile(File, Buffer, Size, &Read, NULL)) {
            DWORD Error = GetLastError();
            Hr = Error != 0 ? HRESULT_FROM_WIN32(Error) : E_FAIL;
            free(Buffer);
        } else if (Read < Size) {
            Hr = E_UNEXPECTED;
            free(Buffer);
        } else {
            m_text = Buffer;
            m_capacity = Size + 1;
            m_length = Size;
        }
    }
    CloseHandle(File);
    return Hr;
}

HRESULT AString::ReadFile(const WCHAR* path)
{
    HRESULT Hr = GetFileContent(path);
    // The casts matter where char is signed: the byte 0xFF would otherwise compare as -1 and never
    // match.
    if (FAILED(Hr) || m_length < 2 || (unsigned char)m_text[0] != 0xFF || (unsigned char)m_text[1] != 0xFE)
        return Hr;
    SIZE_T Bytes = m_length - 2;
    // The text after the mark, ended by two zero bytes (three for an odd count).
    WCHAR* Wide = (WCHAR*)calloc(Bytes / 2 + 2, sizeof(WCHAR));
    if (Wide == NULL) {
        Clear();
        return E_OUTOFMEMORY;
    }
    // Must come before AssignWide, which frees m_text. The bytes FF FE 41 00 leave two bytes to
    // copy and give the text "A".
    memcpy(Wide, m_text + 2, Bytes);
    int Result = AssignWide(Wide);
    free(Wide);
    if (!Result) {
        Clear();
        return E_OUTOFMEMORY;
    }
    return Hr;
}

void AString::MoveTo(AString& target)
{
    target.Clear();
    target.m_text = m_text;
    target.m_capacity = m_capacity;
    target.m_length = m_length;
    // The buffer now belongs to target; without this line the Clear below would free it. The
    // target must be a different object, since its Clear runs first.
    m_text = NULL;
    Clear();
}

AStringW::~AStringW()
{
    free(m_wide);
    SysFreeString(m_bstr);
}

void AStringW::Clear()
{
    // All three forms go together. The assignments inherited from AString reach this override, so
    // no wide or BSTR text can outlive the narrow text it belonged to.
    AString::Clear();
    free(m_wide);
    m_wide = NULL;
    SysFreeString(m_bstr);
    m_bstr = NULL;
}

int AStringW::GetLength()
{
    // The narrow form may have to be made first, which frees the wide text or the BSTR. A pointer
    // from GetWide or GetBstr may thus be invalid after asking for the length.
    GetNarrow();
    return AString::GetLength();
}

BOOL AStringW::IsEmpty()
{
    GetNarrow();
    return AString::IsEmpty();
}

const char* AStringW::GetNarrow()
{
    // Wide text passes through the ANSI code page here and its source is dropped, so a later
    // GetWide shows only the characters that code page could hold.
    if (m_text == NULL) {
        if (m_wide != NULL)
            NarrowFromWide();
        else
            NarrowFromBstr();
    }
    return GetText();
}

const WCHAR* AStringW::GetWide()
{
    if (m_wide == NULL) {
        if (m_bstr != NULL)
            WideFromBstr();
        else
            WideFromNarrow();
    }
    return m_wide != NULL ? m_wide : u"";
}

BSTR AStringW::GetBstr()
{
    if (m_bstr == NULL) {
        if (m_wide != NULL)
            BstrFromWide();
        else
            BstrFromNarrow();
    }
    // The string keeps ownership, so the caller must not free the result. It is NULL when nothing
    // is held or memory ran out.
    return m_bstr;
}

BSTR* AStringW::BstrOut()
{
    // The callee overwrites the pointer without freeing what it held, so the old BSTR has to be
    // released first.
    Clear();
    return &m_bstr;
}

void AStringW::AttachWide(WCHAR* heapText)
{
    Clear();
    // Released later with free, so the text must come from malloc, calloc or a function built on
    // them such as _wcsdup.
    m_wide = heapText;
}

HRESULT AStringW::NarrowFromWide()
{
    if (m_wide == NULL)
        return NothingToConvert;
    // Taken out first: the assignment's Clear would free it.
    WCHAR* Wide = m_wide;
    m_wide = NULL;
    int Result = AssignWide(Wide);
    free(Wide);
    return Result ? S_OK : E_OUTOFMEMORY;
}

int AStringW::RefreshNarrow()
{
    if (m_wide == NULL)
        return 1;
    // Kept out of the assignment's Clear, which would free them.
    WCHAR* Wide = m_wide;
    BSTR Bstr = m_bstr;
    m_wide = NULL;
    m_bstr = NULL;
    // The narrow text is cleared before the new buffer is allocated, so without memory it ends up
    // empty, while the wide text and the BSTR are put back either way.
    AssignWide(Wide);
    m_wide = Wide;
    m_bstr = Bstr;
    return 0;
}

HRESULT AStringW::NarrowFromBstr()
{
    if (m_bstr == NULL)
        return NothingToConvert;
    LvBstr Bstr;
    Bstr.Attach(m_bstr);
    // Emptied before the assignment, whose Clear would otherwise free the text it is about to
    // read.
    m_bstr = NULL;
    int Result = AssignWide(Bstr.Get());
    return Result ? S_OK : E_OUTOFMEMORY;
}

HRESULT AStringW::WideFromBstr()
{
    if (m_bstr == NULL)
        return NothingToConvert;
    WCHAR* Wide = _wcsdup(m_bstr);
    if (Wide == NULL)
        return E_OUTOFMEMORY;
    // The BSTR is released only once the copy exists, so a failure keeps the text. A pointer
    // handed out by GetBstr ends here.
    m_wide = Wide;
    SysFreeString(m_bstr);
    m_bstr = NULL;
    return S_OK;
}

HRESULT AStringW::WideFromNarrow()
{
    if (m_text == NULL)
        return NothingToConvert;
    // The length -1 takes the terminator along: "ab" gives Chars = 3. The narrow text is kept, so
    // both forms exist afterwards.
    int Chars = MultiByteToWideChar(CP_ACP, 0, m_text, -1, NULL, 0);
    WCHAR* Wide = Chars > 0 ? (WCHAR*)calloc((SIZE_T)Chars, sizeof(WCHAR)) : NULL;
    if (Wide == NULL)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, m_text, -1, Wide, Chars);
    m_wide = Wide;
    return S_OK;
}

HRESULT AStringW::BstrFromWide()
{
    if (m_wide == NULL)
        return NothingToConvert;
    BSTR Bstr = SysAllocString(m_wide);
    if (Bstr == NULL)
        return E_OUTOFMEMORY;
    m_bstr = Bstr;
    free(m_wide);
    m_wide = NULL;
    return S_OK;
}

HRESULT AStringW::BstrFromNarrow()
{
    if (m_text == NULL)
        return NothingToConvert;
    int Chars = MultiByteToWideChar(CP_ACP, 0, m_text, -1, NULL, 0);
    BSTR Bstr = Chars > 0 ? SysAllocStringLen(NULL, (UINT)Chars) : NULL;
    if (Bstr == NULL)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, m_text, -1, Bstr, Chars);
    m_bstr = Bstr;
    return S_OK;
}

int AString::Prepend(const char* text)
{
    if (text == NULL || *text == 0)
        return 1;
    SIZE_T Added = strlen(text), Own = strlen(GetText());
    char* Joined = AllocBytes(Added + Own + 1);
    if (Joined == NULL)
        return 0;
    memcpy(Joined, text, Added);
    memcpy(Joined + Added, GetText(), Own);
    UINT Length = (UINT)(Added + Own);
    // Both parts are already in the new buffer, so text may point into this string.
    Clear();
    m_text = Joined;
    m_capacity = Length + 1;
    m_length = Length;
    return 1;
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}

// The trims and the search go by the text itself: a stream read leaves the
// length unset.
void AString::TrimLeadingBlanks()
{
    SIZE_T Length = strlen(GetText()), Skip = 0;
    while (Skip < Length && IsBlank(m_text[Skip]))
        Skip++;
    if (Skip == 0)
        return;
    // The ranges overlap, hence memmove, and the extra byte is the terminator. For "  ab", Length
    // is 4 and Skip 2, so 3 bytes move and the new length is 2.
    memmove(m_text, m_text + Skip, Length - Skip + 1);
    m_length = (UINT)(Length - Skip);
}

void AString::TrimTrailingBlanks()
{
    SIZE_T Length = strlen(GetText());
    while (Length > 0 && IsBlank(m_text[Length - 1]))
        m_text[--Length] = 0;
    if (m_text != NULL)
        m_length = (UINT)Length;
}

int AString::FindLast(const char* pattern) const
{
    SIZE_T Length = pattern != NULL ? strlen(pattern) : 0, Own = strlen(GetText());
    if (Length == 0 || Length > Own)
        return -1;
    // Starts at the last place where the pattern fits. For "ab" in "abcab", At begins at 4 and is
    // lowered to 3 before the first comparison, which matches. Testing before lowering keeps the
    // unsigned counter from wrapping below 0.
    for (SIZE_T At = Own - Length + 1; At-- > 0;) {
        if (memcmp(m_text + At, pattern, Length) == 0)
            return (int)At;
    }
    return -1;
}

int AStringList::FindNoCase(const char* text) const
{
    for (int i = 0; i < m_capacity; i++) {
        // Empty slots are skipped, so the result is a slot number and not a count of entries. A
        // NULL text finds an entry that is empty.
        if (m_slots[i] != NULL && _stricmp(m_slots[i]->GetText(), text != NULL ? text : "") == 0)
            return i;
    }
    return -1;
}

int AStringList::AddCopy(const char* text)
{
    AString* Copy = new (std::nothrow) AString;
    // On success the copy is left to the list; after a failure at any of the three steps it is
    // still ours to delete.
    if (Copy == NULL || !Copy->Assign(text) || FAILED(Add(Copy))) {
        delete Copy;
        return 0;
    }
    return 1;
}

void AString::TrimLeft(char character)
{
    SIZE_T Length = strlen(GetText()), Skip = 0;
    // The scan ends before the terminator, so a zero character removes nothing. Trimming '0' from
    // "007" leaves "7".
    while (Skip < Length && m_text[Skip] == character)
        Skip++;
    if (Skip == 0)
        return;
    memmove(m_text, m_text + Skip, Length - Skip + 1);
    m_length = (UINT)(Length - Skip);
}

void AString::TrimRight()
{
    SIZE_T Length = strlen(GetText());
    while (Length > 0 && m_text[Length - 1] == ' ')
        Length--;
    if (m_text != NULL) {
        m_text[Length] = 0;
        m_length = (UINT)Length;
    }
}

int AString::ReplacePattern(const char* pattern, const char* replacement)
{
    if (m_text == NULL || pattern == NULL || *pattern == 0)
        return 1;
    std::string_view Old(m_text, m_length), Pattern(pattern);
    std::string New;
    size_t From = 0;
    for (size_t At = Old.find(Pattern); At != std::string_view::npos; At = Old.find(Pattern, From)) {
        New.append(Old.substr(From, At - From));
        New += replacement != NULL ? replacement : "";
        // The search goes on behind the match and never looks at inserted text, so a replacement
        // that contains the pattern cannot loop. Replacing "aa" by "b" in "aaa" gives "ba".
        From = At + Pattern.size();
    }
    // The pattern is not empty, so any match moves From above 0.
    if (From == 0)
        return 1;
    New.append(Old.substr(From));
    return AssignN(New.data(), (int)New.size());
}

int AString::FindNoCase(const char* text) const
{
    if (m_text == NULL || text == NULL)
        return -1;
    // Works on lower-case copies, so the string itself is unchanged and the offset fits the
    // original, as no byte is added or removed. An empty text is found at 0.
    std::string Own(m_text), Wanted(text);
    for (std::string* S : {&Own, &Wanted})
        for (char& C : *S)
            if (C >= 'A' && C <= 'Z')
                C = (char)(C - 'A' + 'a');
    size_t At = Own.find(Wanted);
    return At == std::string::npos ? -1 : (int)At;
}

namespace {
HRESULT WriteBytes(const WCHAR* path, const void* bytes, DWORD count)
{
    // An existing file is emptied at once, so a write that fails later does not bring its old
    // content back. Nobody else can open the file meanwhile.
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        return Error != 0 ? HRESULT_FROM_WIN32(Error) : E_FAIL;
    }
    DWORD Written = 0;
    BOOL Done = WriteFile(File, bytes, count, &Written, NULL);
    // Taken before CloseHandle, which may change the last error.
    DWORD Error = Done ? 0 : GetLastError();
    CloseHandle(File);
    if (!Done)
        return Error != 0 ? HRESULT_FROM_WIN32(Error) : E_FAIL;
    return Written < count ? E_UNEXPECTED : S_OK;
}
}

HRESULT AString::WriteToFile(const WCHAR* path) const { return WriteBytes(path, GetText(), m_length); }

HRESULT AString::WriteToFileAs(const WCHAR* path, DWORD form) const
{
    SIZE_T Length = m_length;
    if (Length == 0 && m_text != NULL && m_capacity > 0 && m_text[0] != 0)
        Length = m_text[m_capacity - 1] == 0 ? m_capacity - 1 : m_capacity;
    std::string_view Bytes(m_text != NULL ? m_text : "", Length);
    if (LOWORD(form) == 16) {
        std::u16string Wide = Narrow_ToWide(Bytes, CP_ACP);
        // The mark is one more UTF-16 unit, stored low byte first: "ab" becomes three units, or 6
        // bytes. Form 0x00010010 has 16 in the low word and 1 in the high word, so it gets no
        // mark.
        if (HIWORD(form) == 0)
            Wide.insert(Wide.begin(), (char16_t)0xFEFF);
        return WriteBytes(path, Wide.data(), (DWORD)(Wide.size() * sizeof(char16_t)));
    }
    if (LOWORD(form) == 8) {
        std::string Utf8 = Wide_ToUtf8(Narrow_ToWide(Bytes, CP_ACP));
        return WriteBytes(path, Utf8.data(), (DWORD)Utf8.size());
    }
    return WriteBytes(path, Bytes.data(), (DWORD)Bytes.size());
}
