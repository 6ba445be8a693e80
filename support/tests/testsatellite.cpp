// A satellite resource library for the core's tests: its texts are those
// of testsatellite.rc, the module has no code of its own.
#include "win32/win32.h"
