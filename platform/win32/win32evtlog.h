// The event log: the logs of this machine (the System log holds what
// drivers write through the I/O error log) and backup files of them, both
// files of EVENTLOGRECORDs (fs/eventlogfile.h). Only the local machine
// (lpUNCServerName NULL or empty; others RPC_S_SERVER_UNAVAILABLE).
#pragma once

#include "win32.h"

#include "fs/eventlogfile.h"

#define EVENTLOG_SEQUENTIAL_READ 0x0001
#define EVENTLOG_SEEK_READ 0x0002
#define EVENTLOG_FORWARDS_READ 0x0004
#define EVENTLOG_BACKWARDS_READ 0x0008

#define ERROR_EVENTLOG_FILE_CORRUPT 1500L
#define RPC_S_SERVER_UNAVAILABLE 1722L

// A log of this machine by its name (letters and digits); a log nobody
// wrote yet is empty. Reads see what is written after the open.
HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
// A backup file, read whole at the open: a file whose records are not all
// well-formed gives ERROR_EVENTLOG_FILE_CORRUPT.
HANDLE OpenBackupEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpFileName);
BOOL CloseEventLog(HANDLE hEventLog);
// Exactly one of SEQUENTIAL and SEEK, and one of FORWARDS and BACKWARDS. A
// seek read starts at the record numbered dwRecordOffset
// (ERROR_INVALID_PARAMETER when there is none); a sequential one where the
// last read ended, the first from the oldest (forwards) or the newest
// (backwards) record. As many whole records as fit the buffer (at most
// 0x7FFFF bytes) are copied in the direction read; when the first does not
// fit, ERROR_INSUFFICIENT_BUFFER with its length in
// *pnMinNumberOfBytesNeeded. ERROR_HANDLE_EOF past the last record.
BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded);
BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, PDWORD NumberOfRecords);
// 0 for an empty log.
BOOL GetOldestEventLogRecord(HANDLE hEventLog, PDWORD OldestRecord);
// Writes the log's records to a new file (ERROR_ALREADY_EXISTS when the
// file exists).
BOOL BackupEventLogW(HANDLE hEventLog, LPCWSTR lpBackupFileName);
// Administrators only (an elevated caller; others ERROR_ACCESS_DENIED, and
// nothing is backed up). With lpBackupFileName the log is first backed up
// to it, and a failed backup leaves the log as it was. A backup file's
// handle gives ERROR_INVALID_HANDLE.
BOOL ClearEventLogW(HANDLE hEventLog, LPCWSTR lpBackupFileName);
