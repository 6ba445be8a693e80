// Whether the user's default web browser is the system's own.
#pragma once

#include "win32/win32.h"

// The current default of the URL protocol "http" (effective level, else
// the machine's when the user has none), upper-cased: with ".EXE" in it
// whether it names "IEXPLORE", otherwise whether it holds "IE". Every
// failure gives 0.
BOOL IsDefaultBrowserIE();
