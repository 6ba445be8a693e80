// The event logs: <root>/eventlog/<log name>, a file of EVENTLOGRECORDs
// back to back, the oldest first. The kernel's error log appends to the
// System log; the Win32 event-log calls read, back up and clear the files.
// A log belongs to root (or to the root's owner) and every user may read
// it. Record numbers run from 1 and start again at 1 after a clear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _EVENTLOGRECORD {
    uint32_t Length;          // the whole record, its closing copy of Length included
    uint32_t Reserved;        // EVENTLOG_RECORD_SIGNATURE
    uint32_t RecordNumber;
    uint32_t TimeGenerated;   // seconds since 1970-01-01 UTC
    uint32_t TimeWritten;
    uint32_t EventID;
    uint16_t EventType;
    uint16_t NumStrings;
    uint16_t EventCategory;
    uint16_t ReservedFlags;
    uint32_t ClosingRecordNumber;
    uint32_t StringOffset;    // from the record's start, the strings back to back, each ending in a zero
    uint32_t UserSidLength;
    uint32_t UserSidOffset;
    uint32_t DataLength;
    uint32_t DataOffset;
    // Then the source name and the computer name (UTF-16, each ending in a
    // zero), the strings, the data, padding to 4 bytes and Length again.
} EVENTLOGRECORD, *PEVENTLOGRECORD;
static_assert(sizeof(EVENTLOGRECORD) == 56 && offsetof(EVENTLOGRECORD, EventType) == 24 &&
              offsetof(EVENTLOGRECORD, StringOffset) == 36 && offsetof(EVENTLOGRECORD, DataOffset) == 52);

#define EVENTLOG_RECORD_SIGNATURE 0x654C664CU    // "LfLe"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

namespace plvfs {

using Status = int32_t;    // an NTSTATUS value

struct EventRecordParts {
    uint32_t EventId = 0;
    uint16_t EventType = 0;
    uint16_t Category = 0;
    uint32_t TimeGenerated = 0;
    std::u16string Source;
    std::u16string Computer;
    std::vector<std::u16string> Strings;
    std::vector<unsigned char> Data;
};

// The record of the parts under RecordNumber.
std::vector<unsigned char> EventRecord_Build(const EventRecordParts& Parts, uint32_t RecordNumber);
// Whether Bytes (Left of them) start with a whole, well-formed record: its
// length, signature and closing length, and names, strings and data inside
// it. Its length then goes to Length.
bool EventRecord_Check(const unsigned char* Bytes, size_t Left, uint32_t& Length);

// The machine's name as records and GetComputerNameW give it: the host name
// up to its first dot, upper-cased, at most 15 characters.
std::u16string ComputerName();

// <root>/eventlog/<Log>; STATUS_OBJECT_NAME_INVALID for a name other than
// letters and digits.
Status EventLogPath(const std::u16string& Log, std::string& Path);
// Appends a record to the log, numbered one past its newest record.
Status EventLog_Append(const std::u16string& Log, const EventRecordParts& Parts);
// The log's well-formed records from the oldest on (a missing file is an
// empty log); reading stops at the first record that is not whole.
Status EventLog_Read(const std::u16string& Log, std::vector<unsigned char>& Bytes);
// Empties the log; STATUS_ACCESS_DENIED for a caller who may not write it.
// Save, when set, is first given the records under the log's lock, so no
// record comes between; when it returns false the log stays as it was
// (STATUS_UNSUCCESSFUL).
Status EventLog_Clear(const std::u16string& Log,
                      const std::function<bool(const std::vector<unsigned char>&)>& Save = nullptr);

}  // namespace plvfs
