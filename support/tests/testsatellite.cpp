// A satellite resource library for the core's tests: a string table only.
#include "win32/win32.h"

namespace {
const WIN32_STRING_RESOURCE Strings[] = {
    {2400, u"Verbindung wird hergestellt"},
};
}

WIN32_EXPORT const WIN32_STRING_TABLE Win32ModuleStringTable = {Strings, 1};
