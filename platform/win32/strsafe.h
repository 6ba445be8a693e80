// The bounded string routines' result codes.
#pragma once

#include "win32/win32.h"

// The destination was too small: the text was cut (and still terminated).
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
