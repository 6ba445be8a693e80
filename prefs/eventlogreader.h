// The export of the driver's event-log entries as a readable UTF-16 text
// file: the live System log or an archived log file, newest entry first,
// each with its time, number, type, message text, the driver's packet
// decoded into named fields, and a hexadecimal dump of its data. One
// reader per export: the caller sets ArchivePath (empty: the live log),
// opens, exports once and deletes it.
#pragma once

#include "support/fileholder.h"
#include "support/wstring.h"

#include <string>
#include <vector>

class EventLogReader {
public:
    // With Decode, each entry's packet is decoded as well.
    explicit EventLogReader(BOOL Decode);
    ~EventLogReader();
    EventLogReader(const EventLogReader&) = delete;
    EventLogReader& operator=(const EventLogReader&) = delete;

    // The product version, time zone and time bias that an archive's file
    // name carries ("_lvd1.6.0.b12", "_tzName.", "_tb-60").
    void ParseArchiveName();
    // Creates the output file anew (never over an existing file) and opens
    // the log or the archive. 1 on success; else 0 after the system's text
    // of the error was shown.
    int Open(const WCHAR* LogName, const WCHAR* OutputPath);
    // Writes the entries of Source newer than Since (a local time; NULL
    // for all); the number written. An entry whose data overruns itself or
    // a driver's packet is left out.
    int ExportEventLogText(const WCHAR* Source, const SYSTEMTIME* Since);

    // The current record's message text (from Module, then the system);
    // its length, 0 for none.
    int FormatEventMessage(HMODULE Module);
    // The hexadecimal dump of the current record's data; its length.
    int FormatEventData();
    // The current record's packet decoded into one or two lines; its length.
    int DescribeDriverEvent();
    // What the last three produced.
    const std::u16string& Text() const { return m_text; }

    // The archive's full path; empty for the live log.
    WCHAR ArchivePath[MAX_PATH];
    WString ArchiveZone;
    USHORT Version[4];    // major, minor, revision, build
    SHORT ArchiveBias;
    DWORD LastError;

private:
    bool ReadRecord(DWORD Number);
    bool RecordFits() const;
    void Write(const std::u16string& Text);
    std::u16string ZoneText();
    std::vector<std::u16string> Strings() const;

    BOOL m_decode;
    LvFileHandle m_output;
    LvEventLogHandle m_log;
    DWORD m_recordCount;
    DWORD m_oldestRecord;
    WString m_logName;
    std::vector<BYTE> m_record;    // the current record, empty for none
    std::u16string m_text;
};
