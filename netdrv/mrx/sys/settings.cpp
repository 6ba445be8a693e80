/*
 * Defines the settings' storage; variables without an initializer start at zero.
 */
#include "settings.h"

ULONG PlvEventLogOptions;
ULONG PlvTroubleshootOptions;
ULONG PlvTraceLogBufferSize = PLV_DEFAULT_TRACE_LOG_BUFFER_SIZE;
ULONG PlvLogFormatOptions;
WCHAR PlvLogFolder[PLV_LOG_FOLDER_CHARS];
