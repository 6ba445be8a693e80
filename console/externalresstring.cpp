/*
 * Chooses a resource module, loads it and hands out its strings. The constructor sets LibraryPath
 * to the bare module name, to the language satellite in the installer's folder or to the module in
 * that folder, then calls Load. LoadText later reads from the loaded module.
 */
#include "console/externalresstring.h"

#include "support/regkey.h"

#include <cwchar>

namespace {
const WCHAR InstallerPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer";
const WCHAR SatelliteName[] = u"PATRONSatellite.dll";

// "X:\" or "\" alone, or "\\server\share" without more.
bool IsRootPath(const WCHAR* Path)
{
    size_t Length = wcslen(Path);
    if (Length == 1 && Path[0] == u'\\')
        return true;
    if (Length == 3 && Path[1] == u':' && Path[2] == u'\\')
        return true;
    if (Length > 2 && Path[0] == u'\\' && Path[1] == u'\\') {
        const WCHAR* Share = wcschr(Path + 2, u'\\');
        if (Share == NULL)
            return true;
        const WCHAR* Rest = wcschr(Share + 1, u'\\');
        return Rest == NULL || Rest[1] == 0;
    }
    return false;
}

// Folder and name into the path buffer; false when they do not fit.
bool JoinPath(WCHAR (&Buffer)[MAX_PATH], const WCHAR* Folder, const WCHAR* Name)
{
    size_t FolderLength = wcslen(Folder);
    size_t NameLength = wcslen(Name);
    // One place stays free for the terminator: with MAX_PATH 260, 259 characters fit. On failure
    // the buffer is left unchanged.
    if (FolderLength + NameLength >= MAX_PATH)
        return false;
    memmove(Buffer, Folder, FolderLength * sizeof(WCHAR));
    memcpy(Buffer + FolderLength, Name, (NameLength + 1) * sizeof(WCHAR));
    return true;
}
}  // namespace

TExternalResString::TExternalResString(const WCHAR* moduleFileName)
{
    LanguageId = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"LangId", 0);
    WCHAR Folder[MAX_PATH] = {};
    RegistryKey Installer(HKEY_LOCAL_MACHINE, InstallerPath);
    if (Installer.QueryString(u"Programs", MAX_PATH, Folder) != ERROR_SUCCESS || Folder[0] == 0) {
        // Without the folder the module is found by its name.
        if (!JoinPath(LibraryPath, u"", moduleFileName)) {
            LastError = ERROR_FILENAME_EXCED_RANGE;
            return;
        }
        Load();
        return;
    }
    size_t Length = wcslen(Folder);
    // Folder is not empty here, so Length - 1 is a valid index; the backslash is added only if it
    // and the terminator fit.
    if (Folder[Length - 1] != u'\\' && Length + 1 < MAX_PATH) {
        Folder[Length] = u'\\';
        Folder[Length + 1] = 0;
    }
    // The satellite needs a language other than 0 and an existing file; otherwise the module's
    // path replaces it below.
    if (LanguageId != 0 && JoinPath(LibraryPath, Folder, SatelliteName) && !IsRootPath(LibraryPath) &&
        GetFileAttributesW(LibraryPath) != INVALID_FILE_ATTRIBUTES) {
        Load();
        return;
    }
    if (!JoinPath(LibraryPath, Folder, moduleFileName)) {
        // Clears a satellite path that may be left from the test above.
        LibraryPath[0] = 0;
        LastError = ERROR_FILENAME_EXCED_RANGE;
        return;
    }
    Load();
}

int TExternalResString::LoadText(UINT Id)
{
    // Cleared first, so a failed lookup leaves no earlier text behind.
    Clear();
    if (Module == NULL || !LoadResourceText(Module, Id))
        return 0;
    return (int)GetLength();
}
