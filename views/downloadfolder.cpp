/*
 * Chooses and creates the folder for local copies and judges file names by their text alone,
 * without touching any file. The Windows user name becomes a folder name, so it has to pass the
 * same test as a file name.
 */
#include "views/downloadfolder.h"

#include "support/lvsupcore.h"

#include <cwctype>

namespace {
// Types the shell runs rather than opens.
const WCHAR* const ProgramTypes[] = {u"exe", u"com", u"bat", u"cmd", u"scr", u"pif", u"msi", u"msp", u"js",
                                     u"jse", u"vbs", u"vbe", u"wsf", u"wsh", u"ps1", u"lnk", u"hta", u"cpl",
                                     u"reg", u"url", u"dll", u"jar", u"application"};

bool SameIgnoringCase(const std::u16string& a, const WCHAR* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; i++)
        if (towlower((wint_t)a[i]) != towlower((wint_t)b[i]))
            return false;
    // Both texts must end together, so "js" does not match "jse".
    return i == a.size() && b[i] == 0;
}
}  // namespace

std::u16string DocViewDownloadFolder()
{
    WCHAR Cache[MAX_PATH] = {};
    // A zero result may mean that the client folders are not loaded yet, hence one load and a
    // second try.
    if (LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH) == 0) {
        LvsupModuleCore.LoadClientFolders();
        if (LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH) == 0)
            return u"";
    }
    WCHAR User[257] = {};
    DWORD UserChars = 257;
    if (!GetUserNameW(User, &UserChars) || !IsPlainFileName(User))
        return u"";
    std::u16string Folder = std::u16string(Cache) + u"\\DocView";
    // The result is not needed: without this parent, creating the user's folder below fails and
    // gives the empty path.
    CreateDirectoryW(Folder.c_str(), NULL);
    Folder += u"\\";
    Folder += User;
    if (!CreateDirectoryW(Folder.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return u"";
    return Folder;
}

BOOL IsPlainFileName(const WCHAR* name)
{
    if (name == NULL || name[0] == 0)
        return FALSE;
    std::u16string Name(name);
    if (Name == u"." || Name == u"..")
        return FALSE;
    return Name.find_first_of(u"\\/:") == std::u16string::npos;
}

BOOL IsLaunchedAsProgram(const WCHAR* name)
{
    std::u16string Name(name != NULL ? name : u"");
    // Windows ignores trailing dots and blanks: "run.exe." is run.exe.
    while (!Name.empty() && (Name.back() == u'.' || Name.back() == u' '))
        Name.pop_back();
    // For "a.pdf.EXE" Dot is 5 and Type is "EXE", which matches "exe".
    size_t Dot = Name.rfind(u'.');
    if (Dot == std::u16string::npos)
        return FALSE;
    std::u16string Type = Name.substr(Dot + 1);
    for (const WCHAR* Known : ProgramTypes)
        if (SameIgnoringCase(Type, Known))
            return TRUE;
    return FALSE;
}
