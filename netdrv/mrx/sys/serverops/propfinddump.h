// HTTP dumps for troubleshooting: with EventLogOptions EVENTLOG_HTTP_DUMPS
// each PROPFIND exchange is appended to its own text file in the HttpDump
// subfolder of the log folder (which must exist): the connection
// parameters, the request flags, the request and the reply. Credentials and
// session cookies never reach the file: the values of Authorization,
// Proxy-Authorization, Cookie and Set-Cookie are LOG_MASK_TEXT, and the
// bodies pass the trace log's secret masking. A dump never changes the
// status of the command that wrote it.
#pragma once

#include "nt/nt.h"
#include "plvhttpclient.h"

// 0 when written or when the file cannot be opened; STATUS_SHARED_IRQ_BUSY
// above passive level; STATUS_INVALID_PARAMETER without a log folder;
// STATUS_LOG_FILE_FULL when a write fails.
NTSTATUS PlvHttpDump_Write(HttpExchange* Exchange);
// The dump file's path: "\DosDevices\" + LogFolder + "\HttpDump\QNV_" +
// host + "_" + command path + "[HHMM-SSmmm].log", every character a file
// name may not hold replaced by "_"; and the local time text of the dump.
BOOLEAN PlvHttpDump_OpenFile(HttpExchange* Exchange, UString* Path, AString* TimeText);
// A header set: the first line, then CR LF, name, ": ", value per field,
// then CR LF, CR LF; secret values masked. FALSE when a write fails.
BOOLEAN PlvHttpDump_WriteHeaders(HANDLE File, HttpHeaderSet* Set);
