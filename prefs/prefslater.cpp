// The parts of the program not built yet (prefslater.h): each refuses.
#include "prefs/prefslater.h"

int ReviewServerProxySettings(HWND) { return 1; }
