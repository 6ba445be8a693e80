/*
 * Turns a text into a single file-name component, and checks that a path below a root passes
 * through no link. The first works on the text alone; the second asks the file system about each
 * entry on the way down.
 */
#include "support/safepath.h"

#include "support/fileutil.h"

#include <string>

namespace {
bool IsDeviceName(const std::u16string& Name)
{
    // Windows takes the part before the first dot, blanks trimmed, as the device.
    std::u16string Base = Name.substr(0, Name.find(u'.'));
    while (!Base.empty() && Base.back() == u' ')
        Base.pop_back();
    for (auto& C : Base)
        if (C >= u'a' && C <= u'z')
            C = (WCHAR)(C - u'a' + u'A');
    static const WCHAR* const Plain[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const WCHAR* P : Plain)
        if (Base == P)
            return true;
    if (Base.size() != 4 || (Base.compare(0, 3, u"COM") != 0 && Base.compare(0, 3, u"LPT") != 0))
        return false;
    WCHAR Digit = Base[3];
    // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
    return (Digit >= u'1' && Digit <= u'9') || Digit == u'\x00B9' || Digit == u'\x00B2' || Digit == u'\x00B3';
}

bool NotFound(DWORD Error) { return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND; }
}

BOOL LocalName_SafeComponent(const WCHAR* text, WCHAR* out, int capacity)
{
    if (out == NULL || capacity <= 0)
        return FALSE;
    // Working on a copy lets out be the same buffer as text.
    std::u16string Name = text != NULL ? text : u"";
    for (auto& C : Name)
        if (C < u' ' || wcschr(u"\\/:*?\"<>|", C) != NULL)
            C = u'_';
    for (size_t i = Name.size(); i > 0 && (Name[i - 1] == u'.' || Name[i - 1] == u' '); i--)
        Name[i - 1] = u'_';
    // Trailing dots are already replaced here: "NUL." has become "NUL_" and needs no prefix, while
    // "nul.txt" becomes "_nul.txt".
    if (Name.empty() || IsDeviceName(Name))
        Name.insert(Name.begin(), u'_');
    if (Name.size() >= (size_t)capacity) {
        out[0] = 0;
        return FALSE;
    }
    Name.copy(out, Name.size());
    out[Name.size()] = 0;
    return TRUE;
}

BOOL Path_StaysUnder(const WCHAR* path, const WCHAR* root)
{
    WCHAR Full[MAX_PATH], Root[MAX_PATH];
    if (!Path_IsUnder(path, root) || !Path_Canonical(path, Full, MAX_PATH) || !Path_Canonical(root, Root, MAX_PATH))
        return FALSE;
    // Each entry below the root in turn, the path's own last: one that is
    // missing has nothing below it yet, one that is a file nothing at all.
    SIZE_T Length = wcslen(Full);
    // For root "C:\a" and path "C:\a\b\c" End starts at 5 and stops at 6 and 8, testing "C:\a\b"
    // and then the whole path. A root ending in a backslash needs no extra step.
    for (SIZE_T End = wcslen(Root) + (Root[wcslen(Root) - 1] == u'\\' ? 0 : 1); End <= Length; End++) {
        if (End != Length && Full[End] != u'\\')
            continue;
        WCHAR Saved = Full[End];
        Full[End] = 0;
        DWORD Attributes = GetFileAttributesW(Full);
        DWORD Error = GetLastError();
        Full[End] = Saved;
        // Any error other than a missing entry counts as a refusal, since the entry may exist and
        // be a link.
        if (Attributes == INVALID_FILE_ATTRIBUTES)
            return NotFound(Error) ? TRUE : FALSE;
        if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return FALSE;
        if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY))
            return TRUE;
    }
    return TRUE;
}
