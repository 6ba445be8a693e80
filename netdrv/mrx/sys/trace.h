// The driver's trace log: a category bit and a level word with every line.
#pragma once

#include "nt/nt.h"

void PlvLog_Printf(ULONG Category, ULONG Level, const char* Format, ...);
void PlvLog_Text(ULONG Category, ULONG Level, const char* Text);
