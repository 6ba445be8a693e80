// Request URLs: the server's CGI base, a command word and the handle of
// the object the command works on.
#include "gateway/objects/lvobject.h"

#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"

#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int HttpClassNameChars = 80;

// Whether the command stands as whole path segments in the part of the
// base after its CGI path (after the host when it has none), so that a
// host or folder that merely contains the word does not count.
BOOL HoldsCommandSegment(const WCHAR* base, const WCHAR* command)
{
    size_t CommandLength = wcslen(command);
    // wcsstr finds an empty word at once in any text, so an empty command is turned away here.
    if (CommandLength == 0)
        return FALSE;
    const WCHAR* Path = base;
    const WCHAR* Scheme = wcsstr(base, u"://");
    if (Scheme != NULL) {
        Path = wcschr(Scheme + 3, u'/');
        if (Path == NULL)
            return FALSE;
    }
    const WCHAR* Cgi = wcsstr(Path, u"lvcgi/lv.py/");
    if (Cgi != NULL)
        Path = Cgi + wcslen(u"lvcgi/lv.py/") - 1;
    // A hit inside a longer word must not end the search. In "/Viewer/View" the first hit fails on
    // the "e" after it and the second one counts.
    for (const WCHAR* At = wcsstr(Path, command); At != NULL; At = wcsstr(At + 1, command)) {
        WCHAR Before = At == Path ? u'/' : At[-1];
        WCHAR After = At[CommandLength];
        if (Before == u'/' && (After == 0 || After == u'/' || After == u'?' || After == u'#'))
            return TRUE;
    }
    return FALSE;
}



}  // namespace

// The client type has no name and gives an empty string, which is why callers test IsEmpty before
// GetText.
WString LVHandleHttpStringT(int type)
{
    WString Name;
    if (type == ItemClassLVClient)
        return Name;
    LVXITEM_NumericHandleOfCustomClass Handle(type, ItemNoId);
    const WCHAR* Text = type == ItemClassFile ? u"File" : Handle.GetClassName();
    Name.AssignCount(Text, (int)std::min<size_t>(wcslen(Text), HttpClassNameChars));
    return Name;
}

std::string LVHandleHttpStringA(int type)
{
    WString Name = LVHandleHttpStringT(type);
    return Wide_ToNarrow(Name.IsEmpty() ? u"" : Name.GetText(), CP_ACP);
}

// Returns 0 for a URL built here, 1 when the base already holds the command and is copied
// unchanged, and E_UNEXPECTED for a handle of the client type. Since 1 is no failure to FAILED, a
// caller that appends to the URL must test for 0.
HRESULT CLvObject::FormatCommandUrl(WString& out, const WCHAR* command, int type, int number, const WCHAR* base,
                                    BOOL withHandle, const WCHAR* handleText)
{
    if (base == NULL)
        base = u"";
    if (command != NULL && HoldsCommandSegment(base, command)) {
        out.Assign(base);
        return 1;
    }
    WString Base;
    Base.Assign(base);
    size_t BaseLength = wcslen(base);
    if (BaseLength != 0 && base[BaseLength - 1] != u'/')
        Base.Append(u"/");
    const WCHAR* B = Base.IsEmpty() ? u"" : Base.GetText();
    if (command == NULL) {
        out.Assign(B);
        return 0;
    }
    // Tested before the type, so a command without a handle can be formed even for the client
    // type.
    if (!withHandle) {
        out.Format(u"%s%s", B, command);
        return 0;
    }
    if (type == ItemClassLVClient)
        return E_UNEXPECTED;
    // A handle text given by the caller wins over type and number.
    if (handleText != NULL) {
        out.Format(u"%s%s/%s", B, command, handleText);
        return 0;
    }
    WString Name = LVHandleHttpStringT(type);
    const WCHAR* N = Name.IsEmpty() ? u"" : Name.GetText();
    if (type != ItemClassServer && number != 0)
        out.Format(u"%s%s/%s-%d", B, command, N, number);
    else
        out.Format(u"%s%s/%s", B, command, N);
    return 0;
}

HRESULT CLvObject::BuildCommandUrl(WString& out, const WCHAR* command, const WCHAR* base, BOOL withHandle)
{
    return FormatCommandUrl(out, command, targetType, targetNumber, base, withHandle, targetHandleText);
}

HRESULT CLvObject::BuildItemCommandUrl(WString& out, IDispatch* item, const WCHAR* command, const WCHAR* base)
{
    int Type = ItemLibrary_GetLong(item, u"TypeNum");
    WString Handle;
    // Only an item of unknown class is addressed by its own handle text; the others are by type
    // and number.
    if (Type == ItemClassUnknown)
        ItemLibrary_GetText(item, u"Handle").MoveTo(Handle);
    return FormatCommandUrl(out, command, Type, ItemLibrary_GetLong(item, u"HandleNum"), base, TRUE,
                            Handle.IsEmpty() ? NULL : Handle.GetText());
}

HRESULT CLvObject::BuildCommandUrlWithName(WString& out, const WCHAR* command, const WCHAR* base, const WCHAR* name)
{
    HRESULT Result = BuildCommandUrl(out, command, base, TRUE);
    // On 1 the base already names its object, so the name is not added a second time to it.
    if (Result == 0) {
        out.Append(u"/");
        out.Append(name);
    }
    return Result;
}
