// Notable events of the driver go to the system event log as I/O error-log
// packets of at most 240 bytes: a message id of the driver's message table
// (facility 0x2A), a category, a few numbers, an optional dump block and one
// optional insertion string ("%2" of the message). Every event needs bit 16
// of EventLogOptions; nothing here reports failure, and an event that cannot
// be allocated or fitted is dropped.
#pragma once

#include "nt/nt.h"

// ---- Message ids: severity, facility 0x2A, code ----
constexpr NTSTATUS PLVMSG_REDIRECTOR_STARTED = (NTSTATUS)0x402A0006;
constexpr NTSTATUS PLVMSG_REDIRECTOR_STOPPED = (NTSTATUS)0x402A0007;
constexpr NTSTATUS PLVMSG_OFFLINE_DISCONNECT = (NTSTATUS)0x402A0009;
constexpr NTSTATUS PLVMSG_PROXY_CHANGED = (NTSTATUS)0x402A000C;
constexpr NTSTATUS PLVMSG_AUTOSAVE_ASSOCIATION_FAILED = (NTSTATUS)0x402A000E;
constexpr NTSTATUS PLVMSG_UPLOAD_COMPLETED = (NTSTATUS)0x402A000F;
constexpr NTSTATUS PLVMSG_DEBUG_OUTPUT = (NTSTATUS)0x402A0010;
constexpr NTSTATUS PLVMSG_SINGLE_QUERY_COMPLETED = (NTSTATUS)0x402A0019;
constexpr NTSTATUS PLVMSG_DIRECTORY_QUERY_COMPLETED = (NTSTATUS)0x402A001A;
constexpr NTSTATUS PLVMSG_IO_CONTROL = (NTSTATUS)0x402A001B;
constexpr NTSTATUS PLVMSG_UPLOAD_CONTROL = (NTSTATUS)0x402A001C;
constexpr NTSTATUS PLVMSG_CACHE_QUERY_STATUS = (NTSTATUS)0x402A001D;
constexpr NTSTATUS PLVMSG_SITEMINDER_CHALLENGE = (NTSTATUS)0x402A001F;
constexpr NTSTATUS PLVMSG_HTTP_POSTPROCESS_COMPLETED = (NTSTATUS)0x402A0020;
constexpr NTSTATUS PLVMSG_EXPIRED_SESSION_UNRECOVERED = (NTSTATUS)0x402A0022;
constexpr NTSTATUS PLVMSG_LOW_STACK = (NTSTATUS)0x802A0001;
constexpr NTSTATUS PLVMSG_ENUMERATION_CAPACITY_EXCEEDED = (NTSTATUS)0x802A0008;
constexpr NTSTATUS PLVMSG_OBSOLETE_WORK_NOT_DELETED = (NTSTATUS)0x802A000A;
constexpr NTSTATUS PLVMSG_OBSOLETE_FILE_TIMEOUT = (NTSTATUS)0x802A000B;
constexpr NTSTATUS PLVMSG_SOCKET_ROUTINE_FAILED = (NTSTATUS)0x802A000D;
constexpr NTSTATUS PLVMSG_BUFFER_FILE_NOT_CREATED = (NTSTATUS)0x802A0011;
constexpr NTSTATUS PLVMSG_BUFFER_FILE_NOT_OPENED = (NTSTATUS)0x802A0012;
constexpr NTSTATUS PLVMSG_BUFFER_FILE_NOT_WRITTEN = (NTSTATUS)0x802A0013;
constexpr NTSTATUS PLVMSG_BUFFER_FILE_NOT_READ = (NTSTATUS)0x802A0014;
constexpr NTSTATUS PLVMSG_SID_NOT_FOUND = (NTSTATUS)0x802A0015;
constexpr NTSTATUS PLVMSG_LOGON_USER_LOOKUP_FAILED = (NTSTATUS)0x802A0016;
constexpr NTSTATUS PLVMSG_USER_CREDENTIAL_LOOKUP_FAILED = (NTSTATUS)0x802A0017;
constexpr NTSTATUS PLVMSG_SHARE_INIT_FAILED = (NTSTATUS)0x802A0018;
constexpr NTSTATUS PLVMSG_RANGE_HEADER_INCONSISTENT = (NTSTATUS)0x802A001E;
constexpr NTSTATUS PLVMSG_HTTP_DATA_CORRUPTION = (NTSTATUS)0x802A0021;
constexpr NTSTATUS PLVMSG_CONNECT_RETRIED = (NTSTATUS)0x802A0023;
constexpr NTSTATUS PLVMSG_CONNECT_NO_ADDRESS = (NTSTATUS)0xC02A0002;
constexpr NTSTATUS PLVMSG_CONNECT_FAILED = (NTSTATUS)0xC02A0003;
constexpr NTSTATUS PLVMSG_SSL_CONNECT_FAILED = (NTSTATUS)0xC02A0004;
constexpr NTSTATUS PLVMSG_LOGON_FAILED = (NTSTATUS)0xC02A0005;

// Category of the debug-output event.
constexpr ULONG PLVMSG_CATEGORY_DEBUG = 7;
// Fixed part of a packet in front of the dump and the string (up to the
// first dump word), and the largest packet the I/O manager takes.
constexpr ULONG SYSLOG_PACKET_HEADER = 44;
constexpr ULONG SYSLOG_PACKET_MAX = 240;
static_assert(SYSLOG_PACKET_HEADER == FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData) + sizeof(ULONG) &&
              SYSLOG_PACKET_MAX == ERROR_LOG_MAXIMUM_SIZE);

// The driver's message table (one language block): the text of a message
// id, ending in "\r\n"; NULL for an id the table lacks. The module carries
// the same table as its message table (nt/ntmsgtable.h), which the service's
// set-up names as the event source's EventMessageFile.
PCSTR SysLog_MessageText(NTSTATUS MessageId);

// ---- Writers: the eight leading values go to the packet as they are (the
// major function and retry count as their low byte) ----
// The common writer. Dump may be NULL; Insertion may be NULL (no string).
void SysLog_WriteEntry(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                       ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                       PCVOID Dump, ULONG DumpLength, PCUNICODE_STRING Insertion);

// The wrappers return at once above APC_LEVEL. A dump text is written as
// narrow text of the ANSI code page; an empty or absent one gives no dump.
void SysLog_WriteEntryUniStr(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                             ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                             PCUNICODE_STRING DumpText, PCUNICODE_STRING Insertion);
void SysLog_WriteEntryWide(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                           ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                           PCWSTR DumpText, PCUNICODE_STRING Insertion);
void SysLog_WriteEntryWide2(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                            ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                            PCWSTR DumpText, PCWSTR Insertion);
void SysLog_WriteEntryUniStr2(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                              ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                              PCUNICODE_STRING DumpText, PCWSTR Insertion);
void SysLog_WriteEntryData(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                           ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                           PCVOID Dump, ULONG DumpLength, PCWSTR Insertion);
// Insertion is UTF-8; an empty text gives an empty string.
void SysLog_WriteEntryText(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                           ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                           PCVOID Dump, ULONG DumpLength, PCSTR Insertion);

// ---- The "Debug output" event (PLVMSG_DEBUG_OUTPUT, category 7) with a
// routine name as the insertion string. Only at PASSIVE_LEVEL, and only
// while the trace level (low byte of TroubleshootOptions) is not 0. ----
void SysLog_WriteNamedEvent(PCWSTR RoutineName, NTSTATUS FinalStatus, ULONG UniqueValue, ULONG MajorFunction,
                            ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode, PCVOID Dump,
                            ULONG DumpLength);
// The dump is the formatted text; a text the formatter cut short is still written.
void PLVSYSLOGPRINTF(PCWSTR RoutineName, NTSTATUS FinalStatus, ULONG UniqueValue, ULONG MajorFunction,
                     ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode, PCSTR Format, ...);
