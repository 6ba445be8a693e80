// The driver's event-log export (eventlogreader.h).
#include "prefs/eventlogreader.h"

#include "prefs/eventnames.h"
#include "support/regkey.h"
#include "win32/win32window.h"

#include <cstdarg>
#include <cwchar>

namespace {

// Exports the records of one event source, newest first, from a live log or an archive into a new
// UTF-16 text file. Open creates the file and opens the log and must succeed before
// ExportEventLogText, which writes the header and walks the record numbers downwards. ReadRecord
// fetches each record into m_record, RecordFits checks its bounds, and only then do the formatting
// methods read it. These build their result in m_text, which they share, so each text is written
// before the next method replaces it.
constexpr LONGLONG EpochDelta = 116444736000000000LL;
constexpr LONGLONG TicksPerSecond = 10000000;
// A driver's error-log packet, and so an entry's data, is at most this
// long; its fixed part runs up to the dump.
constexpr DWORD PacketMax = 240;
// The dump begins here; the Packet constructor reads fields up to byte 32 and skips the eight
// bytes between.
constexpr DWORD PacketHeader = 40;
// The size of the buffer in FormatEventMessage. A longer message makes FormatMessageW return 0,
// and the fallback text is used instead.
constexpr DWORD MessageChars = 256;
constexpr DWORD DriverIoControlEvent = 0x402A001B;
constexpr DWORD LocalStorageNotFound = 0xC00000BE;

std::u16string Printf(const WCHAR* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    WString Out;
    Out.FormatV(Format, Arguments);
    va_end(Arguments);
    // A string cannot be built from a null pointer, hence the empty literal.
    return Out.GetText() != NULL ? Out.GetText() : u"";
}

std::u16string DateText(const SYSTEMTIME& T)
{
    return Printf(u"%d/%d/%d-%.2d:%.2d:%.2d", T.wMonth, T.wDay, T.wYear, T.wHour, T.wMinute, T.wSecond);
}

// Seconds since 1970 as this computer's local time.
SYSTEMTIME LocalTimeOf(DWORD Seconds)
{
    ULARGE_INTEGER Ticks;
    // The widening comes before the multiplication, since the product soon exceeds 32 bits: 86400
    // seconds are already 864000000000 ticks. Adding the delta moves the start from 1970 to the
    // 1601 of FILETIME.
    Ticks.QuadPart = (ULONGLONG)Seconds * TicksPerSecond + EpochDelta;
    FILETIME Utc = {Ticks.LowPart, Ticks.HighPart}, Local;
    SYSTEMTIME Out = {};
    FileTimeToLocalFileTime(&Utc, &Local);
    FileTimeToSystemTime(&Local, &Out);
    return Out;
}

// The decimal number at Text (stops at the first non-digit), as atoi reads it.
USHORT NumberAt(const WCHAR* Text)
{
    int Sign = 1;
    if (*Text == u'-' || *Text == u'+')
        Sign = *Text++ == u'-' ? -1 : 1;
    int Value = 0;
    for (; *Text >= u'0' && *Text <= u'9'; Text++)
        Value = Value * 10 + (*Text - u'0');
    // A negative number wraps: "-60" returns 65476, which ParseArchiveName casts back to SHORT to
    // get -60.
    return (USHORT)(Sign * Value);
}

// The first of the two spellings of a marker in Path, or NULL; Text is where its value begins.
const WCHAR* FindMarker(const WCHAR* Path, const WCHAR* Lower, const WCHAR* Upper)
{
    const WCHAR* At = wcsstr(Path, Lower);
    if (At == NULL)
        At = wcsstr(Path, Upper);
    // The length of Lower serves for both spellings, so they must be equally long. Mixed case,
    // such as "_Lvd", is not found.
    return At != NULL ? At + wcslen(Lower) : NULL;
}

// The highest insert (%1 to %99) a message text names.
size_t HighestInsert(const std::u16string& Text)
{
    size_t Highest = 0;
    for (size_t i = 0; i + 1 < Text.size(); i++) {
        if (Text[i] != u'%')
            continue;
        // Stepping onto the second character consumes it, so "%%1" is an escaped percent sign
        // followed by a digit, not an insert. At most two digits are taken: "%2 of %10" gives 10.
        WCHAR C = Text[++i];
        if (C < u'1' || C > u'9')
            continue;
        size_t Number = C - u'0';
        if (i + 1 < Text.size() && Text[i + 1] >= u'0' && Text[i + 1] <= u'9')
            Number = Number * 10 + (Text[++i] - u'0');
        Highest = Number > Highest ? Number : Highest;
    }
    return Highest;
}

// The fields of a driver's packet at the start of an entry's data.
struct Packet {
    UCHAR MFC;
    UCHAR RC;
    USHORT DLEN;
    USHORT Strings;
    USHORT StringOffset;
    USHORT CAT;
    ULONG EC;
    ULONG UE;
    ULONG ST;
    ULONG SEQ;
    ULONG IOC;
    // Points into the record's buffer, so a Packet may be used only while m_record is unchanged.
    const BYTE* DD;

    // Data must hold at least PacketHeader bytes; RecordFits checks that before it builds one. The
    // fields are copied out because the data may start at any address, aligned or not.
    explicit Packet(const BYTE* Data)
    {
        MFC = Data[0];
        RC = Data[1];
        memcpy(&DLEN, Data + 2, 2);
        memcpy(&Strings, Data + 4, 2);
        memcpy(&StringOffset, Data + 6, 2);
        memcpy(&CAT, Data + 8, 2);
        memcpy(&EC, Data + 12, 4);
        memcpy(&UE, Data + 16, 4);
        memcpy(&ST, Data + 20, 4);
        memcpy(&SEQ, Data + 24, 4);
        memcpy(&IOC, Data + 28, 4);
        DD = Data + PacketHeader;
    }
    // The first u32 of the dump, of what the dump holds of it.
    ULONG DD0() const
    {
        // A dump shorter than four bytes leaves the upper bytes zero: the two bytes 34 12 give
        // 0x1234.
        ULONG Value = 0;
        memcpy(&Value, DD, DLEN < 4 ? DLEN : 4);
        return Value;
    }
    // The dump as 8-bit text of the system code page, up to its first zero.
    std::u16string Text() const
    {
        DWORD Length = 0;
        while (Length < DLEN && DD[Length] != 0)
            Length++;
        // MultiByteToWideChar treats a length of 0 as an error, so an empty dump ends here.
        if (Length == 0)
            return u"";
        std::u16string Out(Length, u'\0');
        int Made = MultiByteToWideChar(CP_ACP, 0, (const char*)DD, (int)Length, Out.data(), (int)Length);
        Out.resize(Made > 0 ? (size_t)Made : 0);
        return Out;
    }
};

// Lo and Hi split a value that packs two numbers: 0x0003FFFE gives 0xFFFE, which is -2 once cast
// to SHORT, and 3.
USHORT Lo(ULONG Value) { return (USHORT)(Value & 0xFFFF); }
USHORT Hi(ULONG Value) { return (USHORT)(Value >> 16); }

}  // namespace

EventLogReader::EventLogReader(BOOL Decode)
    : ArchivePath(), Version{1, 5, 2, 30}, ArchiveBias(0), LastError(0), m_decode(Decode), m_recordCount(0), m_oldestRecord(0)
{
}

EventLogReader::~EventLogReader() = default;

void EventLogReader::ParseArchiveName()
{
    const WCHAR* Path = ArchivePath;
    // "x_lvd1.5.2.b30_tzCET.evt" gives 1, 5, 2 and 30. Each part is looked for only after the one
    // before; a first or second number of 0 ends the search, and the parts not reached keep the
    // constructor's defaults.
    if (const WCHAR* At = FindMarker(Path, u"_lvd", u"_LVD")) {
        Version[0] = NumberAt(At);
        const WCHAR* Dot = Version[0] != 0 ? wcschr(At, u'.') : NULL;
        if (Dot != NULL) {
            Version[1] = NumberAt(Dot + 1);
            Dot = Version[1] != 0 ? wcschr(Dot + 1, u'.') : NULL;
        }
        if (Dot != NULL) {
            Version[2] = NumberAt(Dot + 1);
            if (const WCHAR* Build = wcsstr(Dot + 1, u".b"))
                Version[3] = NumberAt(Build + 2);
        }
    }
    if (const WCHAR* At = FindMarker(Path, u"_tz", u"_TZ")) {
        const WCHAR* Dot = wcschr(At, u'.');
        // The zone name runs up to the next dot, which normally starts the extension, or to the
        // end of the path.
        ArchiveZone.AssignCount(At, Dot != NULL ? (int)(Dot - At) : (int)wcslen(At));
    }
    if (const WCHAR* At = FindMarker(Path, u"_tb", u"_TB"))
        ArchiveBias = (SHORT)NumberAt(At);
}

int EventLogReader::Open(const WCHAR* LogName, const WCHAR* OutputPath)
{
    // A new file only: an existing one (or a link an attacker put there) is never written through.
    m_output.Reset(CreateFileW(OutputPath, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL));
    if (m_output.IsValid()) {
        // ArchivePath decides the source and so must be set before this call: empty means the live
        // log of this computer, otherwise the archive is opened and LogName serves only for the
        // registry lookup during the export.
        m_log.Reset(ArchivePath[0] == 0 ? OpenEventLogW(NULL, LogName) : OpenBackupEventLogW(NULL, ArchivePath));
        if (m_log.Get() != NULL) {
            // The name is kept only when both the count and the oldest number are known. An empty
            // m_logName makes ExportEventLogText skip the message file and the record loop, so the
            // file gets its header and "(No event)".
            if (GetNumberOfEventLogRecords(m_log.Get(), &m_recordCount) &&
                GetOldestEventLogRecord(m_log.Get(), &m_oldestRecord))
                m_logName.Assign(LogName);
            return 1;
        }
    }
    // Taken before any further call can replace the thread's error code.
    LastError = GetLastError();
    WCHAR* Message = NULL;
    // The system allocates the text, which LocalFree releases below. Inserts are ignored because
    // no arguments are supplied for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                   LastError, LANG_USER_DEFAULT, (LPWSTR)&Message, 0, NULL);
    MessageBoxW(NULL, Message != NULL ? Message : u"", NULL, MB_OK);
    LocalFree(Message);
    return 0;
}

void EventLogReader::Write(const std::u16string& Text)
{
    DWORD Written;
    // The size is in bytes, and no terminator or line end is added; callers put "\r\n" into the
    // text themselves.
    WriteFile(m_output.Get(), Text.data(), (DWORD)(Text.size() * sizeof(WCHAR)), &Written, NULL);
}

std::u16string EventLogReader::ZoneText()
{
    // The text only labels the header. For an archive it comes from the file name, while the times
    // of the records are still shown in this computer's zone.
    if (ArchivePath[0] == 0) {
        TIME_ZONE_INFORMATION Zone = {};
        DWORD Id = GetTimeZoneInformation(&Zone);
        // TIME_ZONE_ID_UNKNOWN is also returned for a zone without daylight time, whose standard
        // name is valid.
        if (Id == TIME_ZONE_ID_UNKNOWN || Id == TIME_ZONE_ID_STANDARD)
            return Zone.StandardName;
        if (Id == TIME_ZONE_ID_DAYLIGHT)
            return Zone.DaylightName;
        return u"Time Zone Unknown";
    }
    if (!ArchiveZone.IsEmpty())
        return ArchiveZone.GetText();
    return ArchiveBias != 0 ? Printf(u"Bias=%d", ArchiveBias) : u"UTC";
}

bool EventLogReader::ReadRecord(DWORD Number)
{
    m_record.clear();
    DWORD Read = 0, Needed = 0;
    const DWORD Flags = EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ;
    BYTE Probe;
    // A read with no room is meant to fail and report the record's size in Needed; any other
    // outcome counts as a failure.
    if (ReadEventLogW(m_log.Get(), Flags, Number, &Probe, 0, &Read, &Needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        LastError = GetLastError();
        return false;
    }
    // With exactly the needed size, the buffer has room for this one record and none of its
    // neighbours.
    m_record.assign(Needed, 0);
    if (!ReadEventLogW(m_log.Get(), Flags, Number, m_record.data(), Needed, &Read, &Needed)) {
        LastError = GetLastError();
        m_record.clear();
        return false;
    }
    LastError = 0;
    return true;
}

// Whether the record's strings and data lie inside it and its data, when
// there is any, holds one whole packet of a driver: dump and string offset
// inside the data and inside the largest packet there is.
bool EventLogReader::RecordFits() const
{
    if (m_record.size() < sizeof(EVENTLOGRECORD))
        return false;
    const auto* Record = (const EVENTLOGRECORD*)m_record.data();
    // The smaller of the bytes read and the length the record claims bounds all the checks that
    // follow.
    const size_t Size = m_record.size() < Record->Length ? m_record.size() : Record->Length;
    size_t At = Record->StringOffset;
    // Walks over each string to its double zero byte. A string that reaches Size without one, or a
    // start beyond Size, rejects the record.
    for (USHORT i = 0; i < Record->NumStrings; i++) {
        while (At + sizeof(WCHAR) <= Size && (m_record[At] != 0 || m_record[At + 1] != 0))
            At += sizeof(WCHAR);
        if (At + sizeof(WCHAR) > Size)
            return false;
        At += sizeof(WCHAR);
    }
    // Checking the length first keeps the subtraction from wrapping, and comparing this way avoids
    // a sum that could overflow. With Size 100 and 40 bytes of data, the offset may be at most 60.
    if (Record->DataLength > Size || Record->DataOffset > Size - Record->DataLength)
        return false;
    if (Record->DataLength == 0)
        return true;
    if (Record->DataLength < PacketHeader || Record->DataLength > PacketMax)
        return false;
    Packet P(m_record.data() + Record->DataOffset);
    // With 48 bytes of data the dump may claim at most 8, so DD0 and Text stay inside the record.
    return P.DLEN <= Record->DataLength - PacketHeader && (P.Strings == 0 || P.StringOffset <= PacketMax);
}

std::vector<std::u16string> EventLogReader::Strings() const
{
    // Expects a record that RecordFits has accepted; the result has one entry for each of its
    // strings, empty ones included, so the positions match the insert numbers.
    const auto* Record = (const EVENTLOGRECORD*)m_record.data();
    std::vector<std::u16string> Out;
    size_t At = Record->StringOffset;
    for (USHORT i = 0; i < Record->NumStrings; i++) {
        std::u16string Text;
        for (; At + sizeof(WCHAR) <= m_record.size(); At += sizeof(WCHAR)) {
            WCHAR C;
            memcpy(&C, m_record.data() + At, sizeof C);
            if (C == 0)
                break;
            Text += C;
        }
        At += sizeof(WCHAR);
        // A text of several lines is cut at its first line feed.
        size_t Feed = Text.find(u'\n');
        Out.push_back(Feed == std::u16string::npos ? Text : Text.substr(0, Feed));
    }
    return Out;
}

int EventLogReader::FormatEventMessage(HMODULE Module)
{
    m_text.clear();
    const auto* Record = (const EVENTLOGRECORD*)m_record.data();
    // A record without strings gets no message, and the caller then writes just the line end.
    if (Record->NumStrings == 0)
        return 0;
    std::vector<std::u16string> Texts = Strings();
    // With a module, its message table is searched first and the system's after it; without one,
    // only the system's.
    const DWORD From = (Module != NULL ? FORMAT_MESSAGE_FROM_HMODULE : 0) | FORMAT_MESSAGE_FROM_SYSTEM;
    WCHAR Message[MessageChars] = {};
    // Inserts the record does not carry are empty: the array always holds
    // every insert the message names.
    DWORD Length = FormatMessageW(From | FORMAT_MESSAGE_IGNORE_INSERTS, Module, Record->EventID, 0, Message,
                                  MessageChars, NULL);
    if (Length != 0) {
        // The first pass left the insert marks in the text, so they can be counted here. If the
        // message names %3 and the record has one string, two empty ones are added.
        size_t Inserts = HighestInsert(Message);
        while (Texts.size() < Inserts)
            Texts.push_back(u"");
        // FormatMessageW takes one pointer per insert and is given no count, so a short array
        // would be read past its end. The pointers refer to Texts, which must not change until the
        // call returns.
        std::vector<ULONG_PTR> Arguments;
        for (const std::u16string& Text : Texts)
            Arguments.push_back((ULONG_PTR)Text.c_str());
        Length = FormatMessageW(From | FORMAT_MESSAGE_ARGUMENT_ARRAY, Module, Record->EventID, 0, Message,
                                MessageChars, (va_list*)Arguments.data());
    }
    // Reached with 0 when either pass failed. The fallbacks bring their own line end, since the
    // caller adds none after a message.
    if (Length != 0)
        m_text = Message;
    else if (Record->EventID == LocalStorageNotFound && Record->NumStrings == 2)
        m_text = Printf(u"Local storage not found for '%s'.\r\n", Texts[1].c_str());
    else
        m_text = Printf(u"(%08X)\r\n", Record->EventID);
    return (int)m_text.size();
}

int EventLogReader::FormatEventData()
{
    m_text.clear();
    const auto* Record = (const EVENTLOGRECORD*)m_record.data();
    const BYTE* Data = m_record.data() + Record->DataOffset;
    // Dumps the entire data, fixed part included, in rows of 16 bytes: offset, hex values, then
    // characters. 40 bytes give the rows 0000, 0010 and 0020, the last with 8 bytes.
    for (DWORD Line = 0; Line < Record->DataLength; Line += 16) {
        DWORD Count = Record->DataLength - Line < 16 ? Record->DataLength - Line : 16;
        m_text += Printf(u"\t%.4x: ", Line);
        for (DWORD i = 0; i < Count; i++)
            m_text += Printf(u"%.2x ", Data[Line + i]);
        m_text += u"  ";
        // Only printable ASCII is shown as it is; a dot stands for every other byte, so control
        // characters cannot break up the rows.
        for (DWORD i = 0; i < Count; i++)
            m_text += Data[Line + i] >= 0x20 && Data[Line + i] <= 0x7E ? (WCHAR)Data[Line + i] : u'.';
        m_text += u"\r\n";
    }
    return (int)m_text.size();
}

int EventLogReader::DescribeDriverEvent()
{
    m_text.clear();
    const auto* Record = (const EVENTLOGRECORD*)m_record.data();
    // RecordFits lets a record without data pass, so this test must come before the Packet is
    // built.
    if (Record->DataLength == 0)
        return 0;
    const Packet P(m_record.data() + Record->DataOffset);
    const std::u16string Text = P.Text();
    // T borrows from Text, which therefore has to live as long as the switch uses it.
    const WCHAR* T = Text.c_str();
    switch (Record->EventID) {
    case 0x402A000C:
        m_text = Printf(u"\tRETRY=%d, EC=%08X, UE=%d, ST=%X, SVRMAP=%X\r\n", P.RC, P.EC, P.UE, P.ST, P.SEQ);
        break;
    case 0x402A000E:
        m_text = Printf(u"\tDirCacheLevel=%d, ST=%X, AutosaveIndex=%d, Process=%s\r\n", P.UE, P.ST, P.RC, T);
        break;
    case 0x402A000F:
        m_text = Printf(u"\tHTTPCode=%d, ST=%X, Retries=%d, DT=%d ms, Handle=%s\r\n", P.UE, P.ST, P.RC, P.SEQ, T);
        break;
    case 0x402A0010:
        m_text = Printf(u"\tFN=DBG, ST=%X, DD=%X, BD1=%X, BD2=%X, PID=%X, FO=%X\r\n", P.ST, P.UE, P.MFC, P.RC, P.SEQ,
                        P.IOC);
        break;
    case 0x402A0019:
        // The layout depends on the category and, for category 2, on RC. A category other than 1
        // and 2 leaves m_text empty, so the method returns 0 and the caller writes no description
        // line.
        if (P.CAT == 2 && P.RC != 0)
            m_text = Printf(u"\tFN=QUERYALL, Flags=%X, ST=%X, Scope=%s%d, CacheLevel=%d, FileId=%d, Search=%s\r\n",
                            P.IOC, P.ST, CacheScopeName((SHORT)Lo(P.UE)), (int)(SHORT)Lo(P.UE), Hi(P.UE), P.SEQ, T);
        else if (P.CAT == 2)
            m_text = Printf(u"\tFN=QUERYONE, Flags=%X, ST=%X, ST2=%X, FileId=%d, Search=%s\r\n", P.IOC, P.ST, P.UE,
                            P.SEQ, T);
        else if (P.CAT == 1)
            m_text = Printf(u"\tFN=QUERYCHILD, ST=%X, SocketError=%d, Retries=%d, ATTR=%u, CacheLevel=%d, Parent=%s\r\n",
                            P.ST, P.UE, P.RC, P.SEQ, P.IOC, T);
        break;
    case 0x402A001A:
        m_text = Printf(u"\tFN=QUERYDIR, Flags=%X, ST=%X, Index=%d, CacheLevel=%d, FileId=%d, Enum=%d, Search=%s\r\n",
                        P.IOC, P.ST, (int)(SHORT)Lo(P.UE), Hi(P.UE), P.SEQ, P.RC, T);
        break;
    case 0x402A001C:
        if (P.MFC == 0)
            m_text = Printf(u"\tCTL=OPEN, OPT=%X, EOF=%u, Filename=%s\r\n", P.UE, P.IOC, T);
        else if (P.MFC == 2)
            m_text = Printf(u"\tCTL=CLOSE, JOB=%X, ST=%X, InProg=%d, Sent=%d, EOF=%u, Filename=%s\r\n", P.UE, P.ST, P.RC,
                            P.SEQ, P.IOC, T);
        break;
    case 0x402A001F:
        m_text = Printf(u"\tFN=%s/%s, AUTH-REASON=%s, GATEWAY-STATUS=0x%X\r\n", RequestKindName(P.MFC), T,
                        AuthResultName(P.UE), P.ST);
        break;
    case 0x402A0020:
        m_text = Printf(u"\tFN=%s/%s, HTTP-RESULT=%d, GATEWAY-STATUS=0x%X\r\n\tAUTH-TRIES=%d, AUTH-METHOD=0x%X, "
                        u"RESP-PROCESS-ERROR=%d, HTTP-COOKIE=%d\r\n",
                        RequestKindName(P.MFC), T, P.UE, P.ST, P.RC, P.SEQ, Lo(P.IOC), Hi(P.IOC));
        break;
    case 0x802A0001:
        m_text = Printf(u"\tStackLeft=%lu\r\n", P.DD0());
        break;
    case 0x802A0008:
        // The dump's length tells the two layouts apart: exactly four bytes means a single query
        // index, anything else a count.
        m_text = P.DLEN == 4 ? Printf(u"\tQueryIndex=%d, ST=%X, SideBuffer=%d\r\n", P.UE, P.ST, P.SEQ)
                             : Printf(u"\tQueryCount=%d, ST=%X, SEQ=%d\r\n", P.UE, P.ST, P.SEQ);
        break;
    case 0x802A000A:
        m_text = Printf(u"\tST=%X, FILE=%s\r\n", P.UE, T);
        break;
    case 0x802A000B:
        m_text = Printf(u"\tJobStatus=%d, ST=%X\r\n", P.UE, P.ST);
        break;
    case 0x802A000D:
        m_text = Printf(u"\tSocketError=%d, ST=%X\r\n", P.UE, P.ST);
        break;
    case 0x802A0011:
    case 0x802A0013:
        m_text = Printf(u"\tIoStatus=%X, ST=%X, Block=%d, Bytes=%d\r\n", P.UE, P.ST, P.SEQ, P.RC);
        break;
    case 0x802A0012:
        m_text = Printf(u"\tIoStatus=%X, ST=%X, Block=%d\r\n", P.UE, P.ST, P.SEQ);
        break;
    case 0x802A001E:
        // The two lowest bits of SEQ are separate flags: 2 prints 0 after the CRLF value and 1
        // after the LF value.
        m_text = Printf(u"\tRANGE-OFFSET=%lu, LENGTH=%lu (REQ=%lu), CRLF=%d-%d LF=%d-%d, HANDLE=%s\r\n", P.IOC, P.ST,
                        P.UE, P.MFC, P.SEQ & 1, P.RC, (P.SEQ >> 1) & 1, T);
        break;
    case LocalStorageNotFound:
        // Only the low 16 bits of the dump's first value are printed.
        m_text = Printf(u"\tST=%X, ShareType=%d\r\n", P.ST, P.DD0() & 0xFFFF);
        break;
    case 0xC02A0002:
    case 0xC02A0003:
        m_text = Printf(u"\tSocketError=%d, Host=%s\r\n", P.UE, T);
        break;
    case 0xC02A0004:
        m_text = Printf(u"\tK=0x%X, I=%d, VERIFY=%d\r\n", P.UE, P.ST, P.DD0());
        break;
    case 0xC02A0005:
        // UE carries two lengths: 0x00080005 prints as 5/8.
        m_text = Printf(u"\tUSERLEN=%d/%d, ST=%X, SEQ=%d, AccessFlags=%X\r\n", Lo(P.UE), Hi(P.UE), P.ST, P.SEQ, P.DD0());
        break;
    default: {
        std::u16string Code = Printf(u"%X", P.IOC);
        // IOC is looked up as a control code only for this one EC value. Without a name, the bare
        // hexadecimal number is printed.
        const WCHAR* Name = P.EC == DriverIoControlEvent ? IoctlName(P.IOC) : NULL;
        if (Name != NULL)
            Code += std::u16string(u" (") + Name + u")";
        m_text = Printf(u"\tFN=%d, RETRY=%d, EC=%08X, UE=%d, ST=%X, SEQ=%d, IOC=%s\r\n", P.MFC, P.RC, P.EC, P.UE, P.ST,
                        P.SEQ, Code.c_str());
        break;
    }
    }
    return (int)m_text.size();
}

int EventLogReader::ExportEventLogText(const WCHAR* Source, const SYSTEMTIME* Since)
{
    LvModuleHandle Module;
    if (!m_logName.IsEmpty()) {
        WString KeyPath;
        KeyPath.Format(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s\\%s", m_logName.GetText(), Source);
        RegistryKey Key(HKEY_LOCAL_MACHINE, KeyPath.GetText());
        WCHAR MessageFile[MAX_PATH] = {};
        // The file is needed only for its message table, so it is mapped without running its entry
        // point or loading its imports. If it is missing, Module stays empty and
        // FormatEventMessage turns to the system's messages.
        if (Key.QueryString(u"EventMessageFile", MAX_PATH, MessageFile) == ERROR_SUCCESS && MessageFile[0] != 0)
            Module.Reset(LoadLibraryExW(MessageFile, NULL, DONT_RESOLVE_DLL_REFERENCES));
    }
    // The byte order mark must be the first thing written, so that readers recognise the file as
    // UTF-16.
    Write(u"\xFEFF");
    std::u16string Named = Source;
    if (ArchivePath[0] != 0) {
        const WCHAR* Slash = wcsrchr(ArchivePath, u'\\');
        Named = Slash != NULL ? Slash + 1 : ArchivePath;
    }
    Write(Printf(u"LVDRIVE: %d.%d.%d b%d\r\nSOURCE: %s\r\n", Version[0], Version[1], Version[2], Version[3],
                 Named.c_str()));

    // 0 lets every record through, as no TimeGenerated lies below it.
    DWORD Limit = 0;
    std::u16string Date = u"(all events)";
    if (Since != NULL) {
        SYSTEMTIME Utc;
        FILETIME Time;
        TzSpecificLocalTimeToSystemTime(NULL, Since, &Utc);
        SystemTimeToFileTime(&Utc, &Time);
        ULARGE_INTEGER Ticks = {{Time.dwLowDateTime, Time.dwHighDateTime}};
        // A time up to 1970 becomes 0 instead of wrapping to a huge limit. One minute after the
        // epoch is 600000000 ticks beyond the delta and gives 60.
        Limit = Ticks.QuadPart > (ULONGLONG)EpochDelta ? (DWORD)((Ticks.QuadPart - EpochDelta) / TicksPerSecond) : 0;
        // Built from Limit rather than from Since, so the header names the limit in whole seconds
        // that the loop applies.
        Date = DateText(LocalTimeOf(Limit));
    }
    Write(Printf(u"SINCE: %s (%s)\r\n", Date.c_str(), ZoneText().c_str()));

    int Written = 0;
    // With 101 as the oldest number and 50 records, the newest is 150. For an empty log the value
    // means nothing, and the loop condition tests the count before using it.
    const DWORD Newest = m_oldestRecord + m_recordCount - 1;
    for (DWORD Number = Newest; !m_logName.IsEmpty() && m_recordCount != 0 && Number >= m_oldestRecord; Number--) {
        if (!ReadRecord(Number))
            break;
        const auto* Record = (const EVENTLOGRECORD*)m_record.data();
        // The source name directly follows the fixed part of the record, and the computer name
        // follows the source name's terminator.
        const WCHAR* RecordSource = (const WCHAR*)(m_record.data() + sizeof(EVENTLOGRECORD));
        if (_wcsicmp(RecordSource, Source) == 0) {
            // Going from new to old, the first record of this source before the limit ends the
            // export, as the remaining ones are taken to be older still.
            if (Record->TimeGenerated < Limit)
                break;
            // The formatting methods below trust the record's offsets, so this check has to come
            // first. A record that fails it is left out and not counted.
            if (RecordFits()) {
                // The heading waits for the first record written, because the workstation's name
                // is taken from that record.
                if (Written == 0)
                    Write(Printf(u"WORKSTATION: %s\r\n\r\nTIME\tEVENT-DATA\tRECORD\tEVENT-TYPE\tEVENT-MESSAGE\r\n\r\n",
                                 RecordSource + wcslen(RecordSource) + 1));
                Write(DateText(LocalTimeOf(Record->TimeGenerated)) +
                      Printf(u"\t%lu\t%s", Record->RecordNumber, EventTypeName(Record->EventType)));
                // The condition is evaluated first, so m_text already holds the message when it is
                // appended.
                Write(FormatEventMessage(Module.Get()) != 0 ? u"\t" + m_text : u"\r\n");
                if (m_decode && DescribeDriverEvent() != 0)
                    Write(m_text);
                if (FormatEventData() != 0)
                    Write(m_text);
                Write(u"\r\n");
                Written++;
            }
        }
        // Number is unsigned: going below 0 would wrap to the largest value and the loop would
        // never end.
        if (Number == 0)
            break;
    }
    m_record.clear();
    if (Written == 0)
        Write(u"(No event)\r\n");
    return Written;
}
