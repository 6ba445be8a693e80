// The per-module root object of the support library: what the string,
// registry and time classes read of it. Every user-mode module carries its
// own instance (the library is linked into each module).
#pragma once

#include "win32/win32.h"

// The one-entry cache of the last string-table text loaded.
struct ResStringCache {
    UINT Id;
    UINT Capacity;    // characters
    WCHAR* Buffer;    // heap, owned by the core
};

class LvsupCore {
public:
    LvsupCore();
    ~LvsupCore();
    LvsupCore(const LvsupCore&) = delete;
    LvsupCore& operator=(const LvsupCore&) = delete;

    ResStringCache StringCache;
    // GetVersion() as recorded when the module initialises the library;
    // 0 until then.
    DWORD WindowsVersion;
    // Root of every client registry key built on this core.
    HKEY UserRootKey;
    // The module's own instance, and the module its texts come from (the
    // module itself until a satellite library is loaded).
    HMODULE ModuleInstance;
    HMODULE ResourceModule;
};

// This module's core.
extern LvsupCore LvsupModuleCore;
