// Driver-wide settings. Each variable holds the value of the service
// Parameters key that it is named after, or its built-in default when the
// value is absent; SETPARAM replaces them at run time. Readers take them
// without a lock: a change takes effect for the next use.
#pragma once

#include "nt/nt.h"

// "EventLogOptions": trace switch and dump threshold (bits 0-2), troubleshoot
// journals (bit 3), full hex dumps at level 3 (bit 8), capture mode (bit 9),
// system event log (bit 16). Default 0.
extern ULONG PlvEventLogOptions;
// "TroubleshootOptions": trace level (low byte), category mask (bits 16-31).
// Default 0.
extern ULONG PlvTroubleshootOptions;
// "TraceLogBufferSize": bytes of the trace ring; 0 appends every line to the
// file directly. Default 65,536.
extern ULONG PlvTraceLogBufferSize;
// "LogFormatOptions": hex-dump row limit (bits 0-15), any-byte text column
// (bit 16). Default 0.
extern ULONG PlvLogFormatOptions;
// "LogFolder": folder of the trace log and the journals, NUL-terminated;
// empty by default.
constexpr ULONG PLV_LOG_FOLDER_CHARS = 260;
extern WCHAR PlvLogFolder[PLV_LOG_FOLDER_CHARS];

constexpr ULONG PLV_DEFAULT_TRACE_LOG_BUFFER_SIZE = 65536;
