// Libraries loaded by path at run time, and the module's satellite
// resource library in the client's Programs folder.
#pragma once

#include "win32/win32.h"

// A library loaded by path at run time; the destructor frees it.
class ExternalLibrary {
public:
    // The path is copied whole (callers pass at most MAX_PATH - 1 characters).
    explicit ExternalLibrary(const WCHAR* path = NULL);
    virtual ~ExternalLibrary();
    ExternalLibrary(const ExternalLibrary&) = delete;
    ExternalLibrary& operator=(const ExternalLibrary&) = delete;

    // 1 at once when a module is held; else LoadLibraryW of the path, 0
    // with its error kept in LastError when that fails.
    virtual int Load();
    virtual void Free();
    // The module, loaded first when none is held; NULL when that fails.
    virtual HMODULE GetHandle();
    // The module, which the library then forgets without freeing it.
    virtual HMODULE Detach();

    int LastError;
    WCHAR LibraryPath[MAX_PATH];
    HMODULE Module;
};

// Binds one export of a loaded library to a function pointer; false when
// the library lacks it.
template <typename F> bool BindExport(HMODULE module, const char* name, F& slot)
{
    slot = (F)GetProcAddress(module, name);
    return slot != NULL;
}

class LvsupCore;

// A library of the client's Programs folder.
class LVClientLibrary : public ExternalLibrary {
public:
    explicit LVClientLibrary(LvsupCore* core) : Core(core) {}

    LvsupCore* Core;    // not owned
};

// Why a satellite library was not loaded, in LastError (or a Win32 error).
constexpr int SatelliteNoProgramsFolder = -1;
constexpr int SatelliteMissingNeutral = -4;
constexpr int SatelliteMissingEnglish = -5;
constexpr int SatelliteMissingLanguage = -6;

// The module's satellite resource library, in the machine's Programs
// folder: "<LangId as %04X>\<tag>Satellite.dll" there, or
// "<tag>Satellite.dll" without a language.
class LvsupSatelliteLibrary : public LVClientLibrary {
public:
    explicit LvsupSatelliteLibrary(LvsupCore* core);

    // Loads the satellite of a library tag (UTF-8): 1 when it is loaded (or
    // already was: LastError ERROR_ALREADY_EXISTS), else 0 with the reason
    // in LastError. Only a file inside the machine's Programs folder is
    // loaded: a path that leaves it, or a Programs folder that is not a full
    // path, gives ERROR_BAD_PATHNAME.
    int LoadForModule(const char* libraryTag);
    // The resource module falls back to the core's own module, then the
    // library is freed.
    void Unload();
    void Free() override { Unload(); }

    // The module's own instance until a satellite is loaded, then the satellite.
    HMODULE ResourceModule;
    WORD LanguageId;
};
