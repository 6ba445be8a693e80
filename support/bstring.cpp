/*
 * Keeps owned BSTRs and fills them from wide, ANSI and UTF-8 text. BString's Assign and Append go
 * through LvBstr::Assign and Bstr_AppendN, which build the new string before they free the old
 * one, so a failed allocation keeps the old text. AssignAnsi, AssignUtf8, Prepend and Format clear
 * the string before they allocate the new one, so a failure there leaves it empty.
 */
#include "support/bstring.h"

#include "support/texthelpers.h"

#include <string>

LvBstr::LvBstr(const WCHAR* text) : Bstr(NULL) { Assign(text); }

LvBstr::~LvBstr() { SysFreeString(Bstr); }

int LvBstr::Assign(BSTR& bstr, const WCHAR* text)
{
    BSTR Copy = NULL;
    if (text != NULL && (Copy = SysAllocString(text)) == NULL)
        return 0;
    SysFreeString(bstr);
    bstr = Copy;
    return 1;
}

HRESULT Bstr_AppendN(BSTR* target, const WCHAR* text, int n)
{
    if (target == NULL)
        return E_POINTER;
    if (text == NULL)
        return S_OK;
    SIZE_T Old = SysStringLen(*target);
    SIZE_T Added = n < 0 ? wcslen(text) : wcsnlen(text, (SIZE_T)n);
    // With the final zero the count stays within 0x7FFFFFFF, so the cast to UINT below loses
    // nothing.
    if (Old + Added > 0x7FFFFFFE)
        return E_OUTOFMEMORY;
    WCHAR* Buffer = (WCHAR*)calloc(Old + Added + 1, sizeof(WCHAR));
    if (Buffer == NULL)
        return E_OUTOFMEMORY;
    if (Old != 0)
        memcpy(Buffer, *target, Old * sizeof(WCHAR));
    memcpy(Buffer + Old, text, Added * sizeof(WCHAR));
    BSTR Joined = SysAllocStringLen(Buffer, (UINT)(Old + Added));
    free(Buffer);
    if (Joined == NULL)
        return E_OUTOFMEMORY;
    // Freed only now, because text may point into the old string.
    SysFreeString(*target);
    *target = Joined;
    return S_OK;
}

HRESULT Bstr_CopyChecked(const WCHAR* text, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = SysAllocString(text != NULL ? text : u"");
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

BString::BString(const WCHAR* text) : m_bstr(NULL), m_narrow(NULL) { Assign(text); }

BString::~BString() { Clear(); }

void BString::Clear()
{
    SysFreeString(m_bstr);
    m_bstr = NULL;
    free(m_narrow);
    m_narrow = NULL;
}

int BString::Assign(const WCHAR* text)
{
    free(m_narrow);
    m_narrow = NULL;
    return LvBstr::Assign(m_bstr, text);
}

int BString::AssignN(const WCHAR* text, int n)
{
    if (n < 0)
        return 0;
    if (text == NULL)
        return Assign(NULL);
    // Stops at a zero or at n, so text needs no zero within its first n characters: "abcdef" with
    // 3 stores "abc". With n = 0 the result is an empty BSTR, not NULL.
    SIZE_T Length = wcsnlen(text, (SIZE_T)n);
    WCHAR* Copy = (WCHAR*)calloc(Length + 1, sizeof(WCHAR));
    if (Copy == NULL)
        return 0;
    memcpy(Copy, text, Length * sizeof(WCHAR));
    int Result = Assign(Copy);
    free(Copy);
    return Result;
}

int BString::AssignAnsi(const char* text)
{
    Clear();
    if (text == NULL)
        return 1;
    // A length of -1 makes the count include the final zero, 4 for "abc", so Work needs no extra
    // room.
    int Chars = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (Chars <= 0)
        return 1;
    WCHAR* Work = (WCHAR*)calloc((SIZE_T)Chars, sizeof(WCHAR));
    if (Work == NULL)
        return 0;
    MultiByteToWideChar(CP_ACP, 0, text, -1, Work, Chars);
    m_bstr = SysAllocString(Work);
    free(Work);
    return m_bstr != NULL;
}

int BString::AssignAnsiN(const char* text, int n)
{
    if (n < 0)
        return 0;
    if (text == NULL)
        return AssignAnsi(NULL);
    SIZE_T Length = strnlen(text, (SIZE_T)n);
    char* Copy = (char*)calloc(Length + 1, 1);
    if (Copy == NULL)
        return 0;
    memcpy(Copy, text, Length);
    int Result = AssignAnsi(Copy);
    free(Copy);
    return Result;
}

int BString::AssignUtf8(const char* bytes, int n)
{
    Clear();
    if (bytes == NULL)
        return 1;
    // Zero bytes are kept from MultiByteToWideChar, which treats a length of 0 as an error; the
    // string then stays NULL.
    int Chars = n != 0 ? MultiByteToWideChar(CP_UTF8, 0, bytes, n, NULL, 0) : 0;
    if (Chars <= 0)
        return 1;
    // With an explicit n the count has no final zero, so one more zeroed character ends the text.
    WCHAR* Work = (WCHAR*)calloc((SIZE_T)Chars + 1, sizeof(WCHAR));
    if (Work == NULL)
        return 0;
    MultiByteToWideChar(CP_UTF8, 0, bytes, n, Work, Chars);
    m_bstr = SysAllocString(Work);
    free(Work);
    return m_bstr != NULL;
}

HRESULT BString::Append(const WCHAR* text)
{
    free(m_narrow);
    m_narrow = NULL;
    return Bstr_AppendN(&m_bstr, text, -1);
}

bool BString::Prepend(const WCHAR* text)
{
    // Copied before Clear, so text may point into this string.
    std::u16string Joined = text != NULL ? text : u"";
    if (m_bstr != NULL)
        Joined.append(m_bstr, SysStringLen(m_bstr));
    Clear();
    m_bstr = SysAllocStringLen(Joined.data(), (UINT)Joined.size());
    return m_bstr != NULL;
}

int BString::Format(const WCHAR* format, ...)
{
    // This frees the old text before the arguments are read, so none of them may point into this
    // string.
    Clear();
    va_list Arguments;
    va_start(Arguments, format);
    // A pass over a va_list uses it up, so the counting pass gets a copy and Arguments is left for
    // the writing pass.
    va_list Counting;
    va_copy(Counting, Arguments);
    int Count = _vscwprintf(format, Counting);
    va_end(Counting);
    // SysAllocStringLen adds room for a zero beyond Count, which the Count + 1 given to
    // vswprintf_s relies on.
    if (Count >= 0)
        m_bstr = SysAllocStringLen(NULL, (UINT)Count);
    if (m_bstr != NULL)
        vswprintf_s(m_bstr, (SIZE_T)Count + 1, format, Arguments);
    va_end(Arguments);
    return m_bstr != NULL;
}

char* BString::ToAnsi() const { return Wide_ToNarrowCopy(m_bstr != NULL ? m_bstr : u"", CP_ACP); }

BSTR BString::Get()
{
    if (m_bstr == NULL)
        m_bstr = SysAllocString(u"");
    return m_bstr;
}

BOOL BString::IsEmpty() const { return m_bstr == NULL || m_bstr[0] == 0; }
