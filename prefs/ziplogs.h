// The collection of the drive's log files into one zip archive in the
// temporary folder: the driver's log folder at the top, the client
// libraries' logs under "LVClient".
#pragma once

#include "win32/win32.h"

void ZipLogs(HWND Dialog);
