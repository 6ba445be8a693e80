// Small routines the gateway's requests and handler share: the names and
// string-table ids of status codes, Winsock errors and HTTP statuses; item
// handles passed inside URLs; quoted lists, raw header text and form
// encoding; and a few BSTR and VARIANT helpers. None keeps state.
#pragma once

#include "support/bstring.h"
#include "support/wstring.h"

#include <string>
#include <vector>

// The gateway status code's name without "LVOSTR_", or its decimal text
// (kept per thread until that thread's next call).
const char* LvOstraStatusName(int code);
// The string-table id of a Winsock error's or an HTTP status's text; 0 for
// one without.
UINT LvErrorToStringId(int code);
UINT HttpStatusToStringId(int status);
// A C run-time error number as a Win32 error code; others unchanged.
int MapWin32ErrorToLvError(int n);

// The handle after parameter ("?LVOBJECT=" and the like) up to the next
// "?" or the end, as class number and number; parameter and value are cut
// out of the URL. E_INVALIDARG for an empty URL, E_FAIL without the
// parameter.
HRESULT ExtractUrlHandle(WString& url, const WCHAR* parameter, int* type, int* number);
// number -3: from the URL's "?LVOBJECT="; -2: from the handle text; S_OK
// then, E_FAIL when that is missing. Any other number: S_FALSE.
HRESULT ResolveObjectHandle(int* type, int* number, WString& url, const WCHAR* handleText);
HRESULT ResolveParentAndObjectType(int* parentNumber, int* parentType, WString& url, const WCHAR* handleText, int* type,
                                   int* baseType);
HRESULT ResolveObjectAndParent(int* type, WString& url, int* number, const WCHAR* handleText, int* parentType,
                               int* parentNumber);
// The text cut at its first "?".
void CutAtQuery(WCHAR* text);
// Characters of :\/*?"<>|, those up to the blank and a final full stop
// become '_'.
void GatewayName_MakeSafe(WCHAR* text);

// "title" and "content_type" as the server names them; others unchanged.
const WCHAR* MapPropertyAlias(const WCHAR* name);
// The names of the record's named properties that hold no blank, joined
// by commas into text: how many there are (0 also for a record that
// cannot be opened).
int FormatItemPropertyNames(WString& text, BYTE* block);
// The texts between successive pairs of double quotes (or the whole text
// when it does not begin with one), each followed by a NUL, in a new
// array the caller frees with free(); 0, -222 for an empty text or a lone
// quote, -202 without memory.
int SplitQuotedList(BSTR text, WCHAR** out, int* count);

struct WStringPair {
    WStringPair() = default;
    WString Name;
    WString Value;
};
// Raw header text as (name, value) pairs; tab-continued lines join their
// value, and lines before any name go to "X-LVClient-HeaderCreator".
void SplitHeaderText(const WCHAR* text, std::vector<WStringPair>& out);

// A date text in the user's locale: 1; 0 with the date -1.0 for an
// overflow, 0.0 for any other failure.
int ParseDateText(DATE* out, const WCHAR* text);
// Replaces target by a copy of text unless it is that very BSTR; raises
// E_OUTOFMEMORY.
void Bstr_Assign(BSTR& target, const WCHAR* text);
// Appends text unless it is empty; the old BSTR is freed on success.
HRESULT Bstr_Append(BSTR& target, const WCHAR* text);
// The variant becomes a string of text; a failed copy leaves VT_ERROR with
// E_OUTOFMEMORY and raises it.
void Variant_SetBstr(VARIANT* variant, const WCHAR* text);
// A malloc'd narrow copy in the ANSI code page; NULL for NULL or no memory.
char* Bstr_ToAnsi(BSTR text);

// A WString's text, "" when it has none.
const WCHAR* WString_Text(const WString& text);
// An ANSI text as a new BSTR: E_POINTER without out, E_OUTOFMEMORY.
HRESULT Ansi_ToBstr(const std::string& text, BSTR* out);
// The text with its ASCII letters in lower case.
std::string Ansi_Lower(std::string text);

// The LVX_OBJTYPE of an item class number; custom classes (above 32) are
// their own, anything else -1.
int ObjTypeOfItemType(int itemType);
// The handle text of a numeric handle (96 characters at most) as a BSTR.
HRESULT FormatNumericHandle(BSTR* out, int type, DWORD number);
