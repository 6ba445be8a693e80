// Until the trace settings exist the trace switch is off, and with the switch
// off no line is written at all.
#include "trace.h"

void PlvLog_Printf(ULONG Category, ULONG Level, const char* Format, ...) {}

void PlvLog_Text(ULONG Category, ULONG Level, const char* Text) {}
