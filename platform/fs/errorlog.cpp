// The I/O error log: packets kept for tests, written as readable lines and
// appended to the System event log as records of the writing driver.
#include "nt/nterrlog.h"
#include "nt/ntio.h"
#include "nt/ntke.h"
#include "nt/ntrtl.h"
#include "nt/nttest.h"

#include "fs/eventlogfile.h"
#include "fs/fsmap.h"
#include "fs/sharedfolder.h"
#include "nt/ntstatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr ULONG ErrorLogTag = 0x6F496C45;    // "ElIo"
constexpr LONGLONG EpochDelta = 116444736000000000LL;

// Each entry keeps its size and the object it was allocated for in front of the packet.
struct alignas(16) EntryPrefix {
    PVOID IoObject;
    UCHAR Size;
};

constexpr SHORT IoTypeDevice = 3;
constexpr SHORT IoTypeDriver = 4;
const char16_t DriverPrefix[] = u"\\Driver\\";
// Severity in the top two bits of the message id.
constexpr ULONG SeverityError = 3;
constexpr ULONG SeverityWarning = 2;

EntryPrefix* PrefixOf(PVOID Entry) { return (EntryPrefix*)Entry - 1; }

std::mutex LogLock;
std::vector<std::vector<UCHAR>> Written;

void ResetErrorLog()
{
    std::lock_guard<std::mutex> Guard(LogLock);
    Written.clear();
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetErrorLog); }
} RegisterResetAtLoad;

std::string Utf8Of(PCWCH Text, ULONG Characters)
{
    ULONG Bytes = 0;
    RtlUnicodeToUTF8N(NULL, 0, &Bytes, Text, Characters * sizeof(WCHAR));
    std::string Out(Bytes, '\0');
    RtlUnicodeToUTF8N(Out.data(), Bytes, &Bytes, Text, Characters * sizeof(WCHAR));
    return Out;
}

// The packet's strings. Offsets and counts come from the driver and are read only inside the entry.
std::vector<std::u16string> PacketStrings(const UCHAR* Entry, ULONG Size)
{
    IO_ERROR_LOG_PACKET P = {};
    memcpy(&P, Entry, Size < sizeof(P) ? Size : sizeof(P));
    std::vector<std::u16string> Strings;
    ULONG Offset = P.StringOffset;
    for (USHORT i = 0; i < P.NumberOfStrings && Offset + sizeof(WCHAR) <= Size; i++) {
        std::u16string Text;
        while (Offset + sizeof(WCHAR) <= Size) {
            WCHAR C;
            memcpy(&C, Entry + Offset, sizeof(C));
            Offset += sizeof(WCHAR);
            if (C == 0)
                break;
            Text += C;
        }
        Strings.push_back(std::move(Text));
    }
    return Strings;
}

// One line per packet. Offsets and counts come from the driver and are read only inside the entry.
std::string FormatLine(const UCHAR* Entry, ULONG Size)
{
    IO_ERROR_LOG_PACKET P = {};
    memcpy(&P, Entry, Size < sizeof(P) ? Size : sizeof(P));
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    time_t Seconds = (time_t)((Now.QuadPart - EpochDelta) / 10000000);
    tm Utc;
    gmtime_r(&Seconds, &Utc);
    char Head[256];
    snprintf(Head, sizeof(Head),
             "%04d-%02d-%02d %02d:%02d:%02d GMT ErrorCode=0x%08X FinalStatus=0x%08X Category=%u UniqueValue=0x%X "
             "Sequence=%u MajorFunction=%u Retry=%u IoControlCode=0x%X",
             Utc.tm_year + 1900, Utc.tm_mon + 1, Utc.tm_mday, Utc.tm_hour, Utc.tm_min, Utc.tm_sec,
             (unsigned)P.ErrorCode, (unsigned)P.FinalStatus, P.EventCategory, P.UniqueErrorValue, P.SequenceNumber,
             P.MajorFunctionCode, P.RetryCount, P.IoControlCode);
    std::string Line = Head;
    ULONG DumpStart = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    if (P.DumpDataSize != 0 && DumpStart < Size) {
        ULONG DumpBytes = P.DumpDataSize < Size - DumpStart ? P.DumpDataSize : Size - DumpStart;
        Line += " Dump=";
        for (ULONG i = 0; i < DumpBytes; i++) {
            char Hex[3];
            snprintf(Hex, sizeof(Hex), "%02X", Entry[DumpStart + i]);
            Line += Hex;
        }
    }
    std::vector<std::u16string> Strings = PacketStrings(Entry, Size);
    for (size_t i = 0; i < Strings.size(); i++)
        Line += " String" + std::to_string(i + 1) + "=\"" + Utf8Of(Strings[i].data(), (ULONG)Strings[i].size()) + "\"";
    for (auto& C : Line)
        if (C == '\r' || C == '\n')
            C = ' ';
    return Line + "\n";
}

// The event source of a device or driver object: the driver's name without "\\Driver\\"; empty for none.
std::u16string SourceOf(PVOID IoObject)
{
    if (IoObject == NULL)
        return {};
    PDRIVER_OBJECT Driver = NULL;
    SHORT Type = *(const SHORT*)IoObject;
    if (Type == IoTypeDevice)
        Driver = ((PDEVICE_OBJECT)IoObject)->DriverObject;
    else if (Type == IoTypeDriver)
        Driver = (PDRIVER_OBJECT)IoObject;
    if (Driver == NULL || Driver->DriverName.Buffer == NULL)
        return {};
    std::u16string Name(Driver->DriverName.Buffer, Driver->DriverName.Length / sizeof(WCHAR));
    const std::u16string Prefix = DriverPrefix;
    return Name.compare(0, Prefix.size(), Prefix) == 0 ? Name.substr(Prefix.size()) : std::u16string();
}

// The record of a packet: the packet up to the end of its dump as data; as
// strings the source (insertion %1), then the packet's own strings, which
// the driver's messages insert from %2 on.
plvfs::EventRecordParts RecordOf(const UCHAR* Entry, ULONG Size, const std::u16string& Source)
{
    IO_ERROR_LOG_PACKET P = {};
    memcpy(&P, Entry, Size < sizeof(P) ? Size : sizeof(P));
    plvfs::EventRecordParts Parts;
    Parts.EventId = (ULONG)P.ErrorCode;
    ULONG Severity = (ULONG)P.ErrorCode >> 30;
    Parts.EventType = Severity == SeverityError     ? EVENTLOG_ERROR_TYPE
                      : Severity == SeverityWarning ? EVENTLOG_WARNING_TYPE
                                                    : EVENTLOG_INFORMATION_TYPE;
    Parts.Category = P.EventCategory;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    Parts.TimeGenerated = (ULONG)((Now.QuadPart - EpochDelta) / 10000000);
    Parts.Source = Source;
    Parts.Computer = plvfs::ComputerName();
    Parts.Strings.push_back(Source);
    for (std::u16string& Text : PacketStrings(Entry, Size))
        Parts.Strings.push_back(std::move(Text));
    ULONG DataEnd = offsetof(IO_ERROR_LOG_PACKET, DumpData) + P.DumpDataSize;
    Parts.Data.assign(Entry, Entry + (DataEnd < Size ? DataEnd : Size));
    return Parts;
}

// The log folder is root's (or a root's owner's) alone; the file is never
// written through a link.
void AppendToLogFile(const std::string& Line)
{
    std::string Folder;
    if (plvfs::SharedFolder("log", Folder) != STATUS_SUCCESS)
        return;
    int Fd = plvfs::AppendToSharedFile(Folder + "/eventlog.txt", 0644);
    if (Fd < 0)
        return;
    ssize_t Ignored = write(Fd, Line.data(), Line.size());
    (void)Ignored;
    close(Fd);
}

}

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize)
{
    NT_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    if (EntrySize > ERROR_LOG_MAXIMUM_SIZE)
        return NULL;
    // Never smaller than the fixed packet, so every field can be written.
    SIZE_T Body = EntrySize > sizeof(IO_ERROR_LOG_PACKET) ? EntrySize : sizeof(IO_ERROR_LOG_PACKET);
    auto* Prefix = (EntryPrefix*)ExAllocatePoolWithTag(NonPagedPool, sizeof(EntryPrefix) + Body, ErrorLogTag);
    if (Prefix == NULL)
        return NULL;
    Prefix->IoObject = IoObject;
    Prefix->Size = EntrySize;
    return Prefix + 1;
}

void IoWriteErrorLogEntry(PVOID ElEntry)
{
    NT_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    NT_ASSERT(ElEntry != NULL);
    ULONG Size = PrefixOf(ElEntry)->Size;
    try {
        std::vector<UCHAR> Copy((const UCHAR*)ElEntry, (const UCHAR*)ElEntry + Size);
        std::string Line = FormatLine(Copy.data(), Size);
        std::u16string Source = SourceOf(PrefixOf(ElEntry)->IoObject);
        std::lock_guard<std::mutex> Guard(LogLock);
        AppendToLogFile(Line);
        // A packet of no driver has no source to file it under.
        if (!Source.empty())
            plvfs::EventLog_Append(u"System", RecordOf(Copy.data(), Size, Source));
        Written.push_back(std::move(Copy));
    } catch (const std::exception&) {
        // Without memory to keep it the packet is lost, as one is when the log is full.
    }
    IoFreeErrorLogEntry(ElEntry);
}

void IoFreeErrorLogEntry(PVOID ElEntry)
{
    NT_ASSERT(ElEntry != NULL);
    ExFreePoolWithTag(PrefixOf(ElEntry), ErrorLogTag);
}

ULONG NtTest_ErrorLogCount()
{
    std::lock_guard<std::mutex> Guard(LogLock);
    return (ULONG)Written.size();
}

ULONG NtTest_ErrorLogEntry(ULONG Index, PVOID Buffer, ULONG BufferSize)
{
    std::lock_guard<std::mutex> Guard(LogLock);
    if (Index >= Written.size())
        return 0;
    const auto& Entry = Written[Index];
    memcpy(Buffer, Entry.data(), Entry.size() < BufferSize ? Entry.size() : BufferSize);
    return (ULONG)Entry.size();
}
