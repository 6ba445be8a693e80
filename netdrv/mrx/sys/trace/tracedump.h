// Data dumps in the trace log and troubleshoot journals. A text dump is a
// header line followed by the raw data; a hex dump a header and rows of 16
// bytes. A journal entry is one small text file in a kind-specific subfolder
// of the log folder. Passwords (the content of <password> elements) and the
// values of Authorization and Proxy-Authorization headers are masked in
// every trace line, every dump and every journal text before anything is
// written; a text that needs masking but cannot be copied is dropped.
#pragma once

#include "nt/nt.h"
#include "crt/crt.h"

struct AString;

// Replaces a masked secret.
#define LOG_MASK_TEXT "*******"

// ---- Text dumps ----
// Writes when the trace switch is at least Level, the category passes and a
// log file name exists.
void Log_TextDump(ULONG Category, ULONG LevelWord, ULONG Level, PCSTR Title, PCVOID Data, ULONG Length);
// Enabled: the level word must be at least 1 and Level at most 2.
void Log_DumpData(BOOLEAN Enabled, ULONG Category, ULONG LevelWord, ULONG Level, PCSTR Title, PCVOID Data,
                  ULONG Length);
// Hide: a "text/xml" body is dumped with its password element masked, any
// other body as "[Intentionally Hidden Content Data]".
void Log_HttpBody(ULONG Category, ULONG LevelWord, ULONG Level, BOOLEAN Hide, PCANSI_STRING ContentType,
                  PCSTR Title, PCVOID Body, ULONG Length);
// Replaces the content of the first element of that name (or of its CDATA
// section) by LOG_MASK_TEXT; FALSE, with the text unchanged, when the
// element is missing or memory is short.
BOOLEAN Log_MaskXmlElement(PCSTR ElementName, AString* Text);
// A masked copy of Data into a new pool block (tag PvMs) when it holds a
// secret: TRUE with *Masked set (free it with Pool_Free); TRUE with *Masked
// NULL when nothing needs masking; FALSE when memory is short.
BOOLEAN Log_MaskSecrets(PCSTR Data, ULONG Length, PCHAR* Masked, PULONG MaskedLength);

// ---- Hex dumps ----
// Returns non-zero to go on.
typedef ULONG (*LOG_DUMP_SINK)(ULONG Category, ULONG LevelWord, PCSTR Text, ULONG Length, PVOID Context);
// Importance 3 needs trace level 1, importance 0 trace level 4. Returns the
// result of the last sink call, or 0.
ULONG Log_DataDump(ULONG Category, ULONG Importance, ULONG Level, PCSTR Title, PCVOID Data, ULONG Length);
ULONG Log_HexDumpToSink(ULONG Category, ULONG LevelWord, PCSTR Title, PCVOID Data, ULONG Length, BOOLEAN WithRows,
                        ULONG MaxRows, LOG_DUMP_SINK Sink, PVOID SinkContext);
// The sink of the dumps: appends to the AString given as context (when not
// NULL) and writes the text as one trace line without an added line end.
ULONG Log_WriteDumpLine(ULONG Category, ULONG LevelWord, PCSTR Text, ULONG Length, PVOID Context);
