/*
 * Judges by its text alone whether a path may be deleted. LvAutoDelete_Remove asks
 * LvAutoDelete_Allowed first, which turns down forms that would mislead a prefix comparison and
 * then accepts a path below the Work folder or, failing that, the temporary folder.
 */
#include "support/autodelete.h"

#include "support/lvsupcore.h"

#include "crt/crt.h"

#include <string>

namespace {

bool IsDriveAbsolute(const std::u16string& Path)
{
    return Path.size() > 3 && ((Path[0] >= u'A' && Path[0] <= u'Z') || (Path[0] >= u'a' && Path[0] <= u'z')) &&
           Path[1] == u':' && Path[2] == u'\\';
}

bool HasDotComponent(const std::u16string& Path)
{
    size_t Start = 3;
    // The "<=" lets a trailing backslash count: for "C:\a\" Start reaches 5, the part is empty and
    // the path is refused.
    while (Start <= Path.size()) {
        size_t End = Path.find(u'\\', Start);
        if (End == std::u16string::npos)
            End = Path.size();
        std::u16string Part = Path.substr(Start, End - Start);
        if (Part.empty() || Part == u"." || Part == u"..")
            return true;
        Start = End + 1;
    }
    return false;
}

// The path lies strictly below the folder (compared without regard to case).
bool IsBelow(const std::u16string& Path, std::u16string Folder)
{
    // The added x lets a root such as "C:\" pass, and an empty folder fails here before back() is
    // called.
    if (!IsDriveAbsolute(Folder + u"x"))
        return false;
    // Without the closing backslash "C:\Work" would also match "C:\Workshop\a".
    if (Folder.back() != u'\\')
        Folder += u'\\';
    return Path.size() > Folder.size() && _wcsnicmp(Path.c_str(), Folder.c_str(), Folder.size()) == 0;
}

}  // namespace

bool LvAutoDelete_Allowed(const WCHAR* path)
{
    if (path == NULL)
        return false;
    std::u16string Path(path);
    if (!IsDriveAbsolute(Path) || Path.find(u'/') != std::u16string::npos || HasDotComponent(Path))
        return false;
    if (LvsupModuleCore.WorkFolder[0] != 0 && IsBelow(Path, LvsupModuleCore.WorkFolder))
        return true;
    WCHAR Temp[MAX_PATH];
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    return Length > 0 && Length < MAX_PATH && IsBelow(Path, Temp);
}

bool LvAutoDelete_Remove(const WCHAR* path)
{
    return LvAutoDelete_Allowed(path) && DeleteFileW(path);
}
