// The client's help topics, opened in its HTML help file.
#pragma once

#include "win32/win32.h"

// Opens topic Topic (0 to 30; another number opens the general topic 0)
// of the help file in the help folder for the owner window; the help
// viewer's answer.
HWND ShowHelpTopic(HWND Owner, int Topic);
