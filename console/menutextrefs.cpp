/*
 * Takes apart the short references embedded in menu item texts and reports the class of the handle
 * in them. The two bracket parsers share one helper that cuts out the text between the brackets
 * within a given length; the comma form is split on its own. Both handle parsers then let the
 * handle class name the type, and for icons that type decides which output the detail fills.
 */
#include "console/menutextrefs.h"

#include "support/records/itemhandle.h"

#include <string>

namespace {
constexpr int ClassClient = ItemClassLVClient;
constexpr int ClassCollection = ItemClassCollection;
constexpr int ClassDocument = ItemClassFile;
constexpr int IconOfProgramFile = -2;

// The inside of the first "[" ... "]" within length characters.
bool Bracketed(const WCHAR* text, int length, std::u16string& inside)
{
    if (text == NULL)
        return false;
    // Counting stops at length or at a terminator, whichever comes first, so the text needs no
    // terminator within length; a length of 0 or less finds nothing.
    size_t Chars = 0;
    while ((int)Chars < length && text[Chars] != 0)
        Chars++;
    std::u16string_view View(text, Chars);
    size_t Open = View.find(u'[');
    // The closing bracket is sought after the opening one, so "]x[12]" gives "12".
    size_t Close = Open == std::u16string_view::npos ? Open : View.find(u']', Open + 1);
    if (Close == std::u16string_view::npos)
        return false;
    inside.assign(View.substr(Open + 1, Close - Open - 1));
    return true;
}

int ClassOf(const std::u16string& handle)
{
    LVXITEM_StringHandleOfCustomClass Handle(handle.c_str());
    return Handle.GetType();
}
}

int ParseItemHandleSpec(const WCHAR* text, const WCHAR** rest)
{
    const WCHAR* Comma = text != NULL ? wcschr(text, u',') : NULL;
    std::u16string Handle = text == NULL ? u"" : Comma != NULL ? std::u16string(text, (size_t)(Comma - text)) : text;
    // *rest points into the caller's text and is valid only as long as that text is.
    if (rest != NULL)
        *rest = Comma != NULL ? Comma + 1 : NULL;
    return ClassOf(Handle);
}

int ParseIconSpec(const WCHAR* text, int length, WString& handle, WString& iconFile, int* value)
{
    std::u16string Inside;
    if (!Bracketed(text, length, Inside))
        return 0;
    size_t Bar = Inside.find(u'|');
    // Without a bar only the handle is set; iconFile and *value keep what the caller put there.
    if (Bar == std::u16string::npos) {
        handle.Assign(Inside.c_str());
        return 1;
    }
    std::u16string Handle = Inside.substr(0, Bar), Detail = Inside.substr(Bar + 1);
    handle.Assign(Handle.c_str());
    switch (ClassOf(Handle)) {
    case ClassCollection:
        *value = _wtoi(Detail.c_str());
        break;
    case ClassDocument:
        iconFile.Assign(Detail.c_str());
        break;
    case ClassClient:
        // "@app.exe" gives the value -2 and the file "app.exe"; a detail without "@" is read as a
        // number.
        if (!Detail.empty() && Detail[0] == u'@') {
            *value = IconOfProgramFile;
            iconFile.Assign(Detail.c_str() + 1);
        } else {
            *value = _wtoi(Detail.c_str());
        }
        break;
    // For other classes the detail is ignored, yet the result is still 1 because the handle was
    // set.
    default:
        break;
    }
    return 1;
}

int ParseHexBracket(const WCHAR* text, int length, DWORD* value)
{
    std::u16string Inside;
    if (!Bracketed(text, length, Inside))
        return 0;
    DWORD Number = 0;
    // Reading ends at the first character that is no hex digit: "[1F]" gives 1 * 16 + 15 = 31,
    // "[1Fx2]" gives 31 too, and "[]" gives 0 with a result of 1.
    for (WCHAR C : Inside) {
        int Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'a' && C <= u'f' ? C - u'a' + 10
                  : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
        if (Digit < 0)
            break;
        Number = Number * 16 + (DWORD)Digit;
    }
    *value = Number;
    return 1;
}
