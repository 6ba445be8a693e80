// Warnings of the server-map library that the user should see, shown by
// the drive console as alerts; dropped without a trace when the console
// does not run or the texts do not fit its record.
#pragma once

#include "com/com.h"

void LvAlertConsole(const WCHAR* text, const WCHAR* caption);
