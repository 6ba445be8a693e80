// The driver's trace log: every line carries a category word and a level
// word. A line is written only when the trace switch (EventLogOptions bits
// 0-2) is on, its category passes the mask of TroubleshootOptions bits 16-31,
// a log file name exists and the caller runs at PASSIVE_LEVEL; so a holder of
// PlvGlobalLock (APC_LEVEL) writes nothing. Lines go into the ring buffer of
// the trace writer (tracering.h) or, with a ring size of 0, straight into the
// log file. No entry point reports failure: a line that cannot be written is
// dropped.
#pragma once

#include "nt/nt.h"
#include "crt/crt.h"

// Category word: one bit per box of the preferences utility's category list
// (bits 0-15); a call that fits two boxes passes the OR of both.
constexpr ULONG TRACE_WORK_LIST = 0x0001;        // "Work List"; never passes
constexpr ULONG TRACE_TRANSPORT = 0x0002;        // "Transport": sockets, TLS, proxy tunnel, HTTP, server requests
constexpr ULONG TRACE_SYSTEM_FILE = 0x0004;      // "System file": local file-system helpers
constexpr ULONG TRACE_CRYPTO_AUTH = 0x0008;      // "Crypto/auth": NTLM messages, certificates
constexpr ULONG TRACE_WORK_FILE = 0x0010;        // "Work file": application rules, work-file freshness
constexpr ULONG TRACE_WORK_MANAGEMENT = 0x0020;  // "Work mngmt"
constexpr ULONG TRACE_DIR_MANAGEMENT = 0x0040;   // "Dir mngmt": directory cache, queries, change polling
constexpr ULONG TRACE_UTILITY = 0x0080;          // "Utility"; never passes on its own
constexpr ULONG TRACE_CRED_CACHE = 0x0100;       // "Cred cache": proxy credentials
constexpr ULONG TRACE_SERVER_MAP = 0x0200;       // "Server map"
constexpr ULONG TRACE_REFLECTION = 0x0400;       // "Reflection"
constexpr ULONG TRACE_TIME_MEASUREMENT = 0x0800; // "Time measurement"
constexpr ULONG TRACE_DEV_IRP = 0x1000;          // "Dev IRP"; never passes
constexpr ULONG TRACE_DEV_IOCTL = 0x2000;        // "Dev IOCTL": connection control codes, net roots, EAs
constexpr ULONG TRACE_USER_MODE = 0x4000;        // "User mode": chosen by user mode (DEBUGPRINT)
constexpr ULONG TRACE_NP = 0x8000;               // "NP": as TRACE_USER_MODE
// Categories outside this mask never produce a line.
constexpr ULONG TRACE_CATEGORY_PASS_MASK = 0xFFFF & ~(TRACE_WORK_LIST | TRACE_UTILITY | TRACE_DEV_IRP);
// Level word: the line level written after "L"; the journal kind (1..4); a
// GMT date line before the trace line.
constexpr ULONG TRACE_LEVEL_LINE_MASK = 0xF;
constexpr ULONG TRACE_LEVEL_JOURNAL_MASK = 0x70000000;
constexpr ULONG TRACE_LEVEL_JOURNAL_SHIFT = 28;
constexpr ULONG TRACE_LEVEL_DATE_LINE = 0x80000000;
// Log_GetOutputMode: the trace file, the only output there is.
constexpr ULONG TRACE_OUTPUT_FILE = 2;

// The full name of the log file; empty while there is no trace log.
constexpr ULONG TRACE_LOG_FILE_CHARS = 260;
extern WCHAR PlvLogFileName[TRACE_LOG_FILE_CHARS];

// The troubleshoot journals as the trace log reaches them: the journal module
// (a layer above) sets the routine at driver entry; while it is NULL no
// journal entry is written.
struct PlvTraceServices {
    void (*JournalVPrintf)(ULONG LevelWord, PCSTR Format, va_list Args);
};
extern PlvTraceServices PlvTraceHooks;

// ---- Entry points ----
// Writes the journal entry first when journals are on and the level word
// names a kind, then the trace line.
void PlvLog_Printf(ULONG Category, ULONG Level, const char* Format, ...);
void PLVLOGPRINTF(ULONG Category, ULONG Level, PCSTR Format, va_list Args);
void PlvLog_Text(ULONG Category, ULONG Level, const char* Text);
// Callers skip building costly texts when this is FALSE.
BOOLEAN Log_IsCategoryOn(ULONG Category);
// TRACE_OUTPUT_FILE when Log_IsCategoryOn, else 0.
ULONG Log_GetOutputMode(ULONG Category);
// Prefix, the name, text and the parent name as one line; a name of a
// backslash and a raw 16-byte GUID is written as the braced GUID, any other
// name as UTF-8.
void Log_PathEntry(ULONG Category, ULONG Level, PCSTR Prefix, PCUNICODE_STRING Name, PCSTR Text,
                   PCUNICODE_STRING ParentName);

// ---- Lines and routing ----
// The prefix "P%X-T%X@%I64X[E%X-L%d-C%d] " and the text as one line; TRUE
// when the ring or the file took it. Every line is formed here, so secrets
// are masked here (Log_MaskSecrets, tracedump.h) and no caller can forget;
// a line that needs masking but cannot be copied is dropped.
BOOLEAN TraceLog_WriteLine(ULONG Category, ULONG Level, PCSTR Text, ULONG Length, BOOLEAN AddLineEnd);
// Into the ring ("\n" as line end) or, with a ring size of 0, the file
// ("\r\n"); nothing while the log is suspended.
BOOLEAN TraceLog_Write(PCSTR Text, ULONG Length, PCSTR Text2, ULONG Length2, BOOLEAN AddLineEnd);
// Length -1 runs to the NUL. The global log file (and any file in capture
// mode) goes through TraceLog_Write; another file is appended to directly.
BOOLEAN TraceLog_WriteToFile(PCWSTR FileName, PCSTR Text, LONG Length, BOOLEAN AddLineEnd);
// The unbuffered append, serialised across threads by the device state's
// direct-append busy flag.
BOOLEAN TraceLog_AppendToFile(PCWSTR FileName, PCSTR Text, ULONG Length, PCSTR Text2, ULONG Length2,
                              BOOLEAN AddLineEnd);
// Folder + "\" + "<base>(MM-DD-hh-mm).<extension>" (local time) into Out; a
// drive-letter folder gets "\DosDevices\" in front. The length in characters,
// 0 (and an empty Out) when the folder is empty or the name would not fit.
ULONG TraceLog_BuildFileName(PCWSTR Folder, PCWSTR BaseName, PCWSTR Extension, PWCHAR Out, ULONG OutCharacters);

// TRUE when the text is not empty and its last character is a line feed;
// Length -1 runs to the NUL.
BOOLEAN Str_EndsWithNewline(PCSTR Text, LONG Length);

// ---- Log callbacks of the socket and TLS layer (TRACE_TRANSPORT) ----
// The data as one level-1 trace line without an added line end.
void Psock_LogCallbackData(ULONG Context, PCVOID Data, ULONG Length);
void Psock_LogCallbackText(ULONG Context, PCSTR Text);
void Psock_LogCallbackPrintf(ULONG Context, PCSTR Format, va_list Args);
// A hex dump of importance 0: only at trace level 4.
void Psock_LogCallbackHex(ULONG Level, PCSTR Title, PCVOID Data, ULONG Length);
