/*
 * Joins a server's base address with its CGI or web path and a tail, and replaces BSTRs in place.
 * Both URL builders share one routine that checks the size before it writes, so a 0 leaves the url
 * buffer untouched. The BSTR helpers take over *text, which must be NULL or a BSTR, since the old
 * one may be freed.
 */
#include "servermap/serverurls.h"

#include "support/bstring.h"
#include "support/lvsupcore.h"
#include "support/texthelpers.h"

#include <cstdarg>

namespace {

// base, a '/' unless it ends in one, the inserted path unless base holds
// marker anywhere, then tail; room counts the inserted path's characters.
int BuildUrl(const WCHAR* base, const WCHAR* marker, const WCHAR* inserted, size_t room, const WCHAR* tail,
             WCHAR* url, size_t capacity)
{
    if (IsEmptyText(base))
        return 0;
    size_t Extra = wcsstr(base, marker) != nullptr ? 0 : room;
    size_t Base = wcslen(base), Tail = tail != nullptr ? wcslen(tail) : 0;
    if (Base + Tail + Extra + 2 > capacity)
        return 0;
    wcscpy(url, base);
    if (url[Base - 1] != u'/')
        wcscat(url, u"/");
    if (Extra != 0)
        wcscat(url, inserted);
    if (tail != nullptr)
        wcscat(url, tail);
    return 1;
}

}  // namespace

int BuildCgiUrl(const WCHAR* base, const WCHAR* command, WCHAR* url, size_t capacity)
{
    return BuildUrl(base, u"/lvcgi/lv.py", u"lvcgi/lv.py/", 13, command, url, capacity);
}

int BuildWebUrl(const WCHAR* base, const WCHAR* path, WCHAR* url)
{
    return BuildUrl(base, u"/lvweb", u"lvweb/", 6, path, url, 128);
}

int BStrFormat(BSTR* text, const WCHAR* format, ...)
{
    va_list Arguments;
    va_start(Arguments, format);
    va_list Counting;
    // Measuring uses up an argument list, so the count runs on a copy and the original stays for
    // the writing.
    va_copy(Counting, Arguments);
    int Length = _vscwprintf(format, Counting);
    va_end(Counting);
    // The old text goes before the second formatting, so no argument may point into it.
    SysFreeString(*text);
    *text = Length >= 0 ? SysAllocStringLen(NULL, (UINT)Length) : NULL;
    if (*text != NULL) {
        memset(*text, 0, ((size_t)Length + 1) * sizeof(WCHAR));
        _vsnwprintf(*text, (size_t)Length + 1, format, Arguments);
    }
    va_end(Arguments);
    return *text != NULL;
}

bool BStrPrepend(BSTR* text, const WCHAR* head)
{
    if (head == NULL)
        return true;
    // The old text is kept until the new one is allocated, so that it can be put back on failure.
    BSTR Old = *text;
    *text = SysAllocString(head);
    if (*text == NULL) {
        *text = Old;
        return false;
    }
    HRESULT Hr = Bstr_AppendN(text, Old, -1);
    SysFreeString(Old);
    return SUCCEEDED(Hr);
}

int BStrAllocate(BSTR* text, UINT characters)
{
    SysFreeString(*text);
    *text = SysAllocStringLen(NULL, characters);
    if (*text != NULL)
        memset(*text, 0, ((size_t)characters + 1) * sizeof(WCHAR));
    return *text != NULL;
}

BSTR BStrOrEmpty(BSTR* text)
{
    if (*text == NULL)
        *text = SysAllocString(u"");
    return *text;
}

int IsEmptyText(const WCHAR* text) { return text == NULL || *text == 0; }

int WStringAppendAnsi(WString& target, const char* narrow) { return target.AppendNarrow(narrow); }
