// The formatter engine shared by the run time's printf family and the
// safe-string routines. Writes at most Capacity characters (no terminator)
// and returns the full length of the output, whether it fitted or not.
#pragma once

#include "crt/crt.h"

SIZE_T Crt_Format(char* Buffer, SIZE_T Capacity, const char* Format, va_list Args);
SIZE_T Crt_Format(WCHAR* Buffer, SIZE_T Capacity, const WCHAR* Format, va_list Args);
