// Upper-casing of texts with the system's own table (not the locale's), as
// user32's CharUpperBuffW does.
#pragma once

#include "win32.h"

// Upper-cases cchLength characters in place; returns cchLength.
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
