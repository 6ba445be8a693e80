// Libraries loaded at run time and the module's satellite resource library.
#include "support/extlibrary.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

namespace {
const WCHAR MachineLocationKey[] = u"SOFTWARE\\Pelam\\Lumavault Client\\Location";
// The primary language (low 10 bits of a language id) of English.
constexpr WORD LangEnglish = 0x09;
}

ExternalLibrary::ExternalLibrary(const WCHAR* path) : LastError(0), Module(NULL)
{
    Wide_CopyN(path, MAX_PATH, LibraryPath);
}

ExternalLibrary::~ExternalLibrary() { ExternalLibrary::Free(); }

int ExternalLibrary::Load()
{
    if (Module != NULL)
        return 1;
    Module = LoadLibraryW(LibraryPath);
    if (Module == NULL) {
        LastError = (int)GetLastError();
        return 0;
    }
    return 1;
}

void ExternalLibrary::Free()
{
    if (Module != NULL)
        FreeLibrary(Module);
    Module = NULL;
}

HMODULE ExternalLibrary::GetHandle()
{
    Load();
    return Module;
}

HMODULE ExternalLibrary::Detach()
{
    HMODULE Held = Module;
    Module = NULL;
    return Held;
}

LvsupSatelliteLibrary::LvsupSatelliteLibrary(LvsupCore* core) : LVClientLibrary(core), ResourceModule(NULL), LanguageId(0)
{
}

void LvsupSatelliteLibrary::Unload()
{
    ResourceModule = Core->ModuleInstance;
    ExternalLibrary::Free();
}

int LvsupSatelliteLibrary::LoadForModule(const char* libraryTag)
{
    if (Module != NULL) {
        LastError = ERROR_ALREADY_EXISTS;
        return 1;
    }
    ResourceModule = Core->ModuleInstance;
    LVClientRegistryKey Settings(u"LvOstra\\Settings", *Core);
    LanguageId = (WORD)Settings.QueryDword(u"LangId", 0);

    WCHAR Programs[MAX_PATH];
    RegistryKey Location(HKEY_LOCAL_MACHINE, MachineLocationKey);
    if (Location.QueryString(u"Programs", MAX_PATH, Programs) != ERROR_SUCCESS) {
        LastError = SatelliteNoProgramsFolder;
        return 0;
    }
    Path_StripTrailingBackslash(Programs);

    Utf8GlobalWide Tag(libraryTag);
    WCHAR Path[MAX_PATH];
    int Written = LanguageId != 0
                      ? WString_FormatBuffer(Path, MAX_PATH, u"%s\\%04X\\%sSatellite.dll", Programs,
                                             (UINT)LanguageId, Utf8_ToGlobalWide(Tag))
                      : WString_FormatBuffer(Path, MAX_PATH, u"%s\\%sSatellite.dll", Programs, Utf8_ToGlobalWide(Tag));
    int Missing = LanguageId == 0                      ? SatelliteMissingNeutral
                  : (LanguageId & 0x3FF) == LangEnglish ? SatelliteMissingEnglish
                                                        : SatelliteMissingLanguage;
    // A path that does not fit is no file: a cut one could name another.
    if (Written < 0) {
        LastError = Missing;
        return 0;
    }
    // Only the product's own folder: no relative Programs folder (which the
    // current directory would complete) and no tag that climbs out of it.
    WCHAR Full[MAX_PATH];
    if (!Path_IsFullPath(Programs) || !Path_Canonical(Path, Full, MAX_PATH) || !Path_IsUnder(Full, Programs)) {
        LastError = ERROR_BAD_PATHNAME;
        return 0;
    }
    if (!File_Exists(Full)) {
        LastError = Missing;
        return 0;
    }
    wcscpy(LibraryPath, Full);
    if (!Load())
        return 0;
    ResourceModule = Module;
    return 1;
}
