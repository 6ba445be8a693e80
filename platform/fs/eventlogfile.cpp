// The event-log files (eventlogfile.h). Writers and clears take the file's
// lock exclusively and readers take it shared, so a reader never sees half
// a record.
#include "eventlogfile.h"

#include "sharedfolder.h"

#include "nt/ntstatus.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plvfs {

namespace {

// Each record repeats its Length in its last four bytes, so the newest record can be found by
// stepping back from the end of the file.
constexpr size_t ClosingLength = sizeof(uint32_t);

// Goes through memcpy because the byte pointer carries no promise of alignment for a uint32_t.
uint32_t Word(const unsigned char* At)
{
    uint32_t Value;
    memcpy(&Value, At, sizeof Value);
    return Value;
}

void AppendText(std::vector<unsigned char>& Out, const std::u16string& Text)
{
    // The terminating zero that c_str() supplies is copied too, so "AB" adds 6 bytes and the next
    // text can follow directly.
    const auto* Bytes = (const unsigned char*)Text.c_str();
    Out.insert(Out.end(), Bytes, Bytes + (Text.size() + 1) * sizeof(char16_t));
}

// Whether a zero-terminated UTF-16 text starts at Offset and ends before End;
// End is then moved past it.
bool TextWithin(const unsigned char* Record, size_t& Offset, size_t End)
{
    // Steps by whole UTF-16 units, so two zero bytes that belong to neighbouring units are not
    // taken for a terminator.
    for (; Offset + sizeof(char16_t) <= End; Offset += sizeof(char16_t))
        if (Record[Offset] == 0 && Record[Offset + 1] == 0) {
            // Offset now stands on the first byte after the terminator, so repeated calls walk
            // through adjacent texts.
            Offset += sizeof(char16_t);
            return true;
        }
    return false;
}

// Owns a descriptor and closes it on every return path, which also gives up the flock taken
// through it.
struct Fd {
    int Value = -1;
    ~Fd()
    {
        if (Value >= 0)
            close(Value);
    }
};

bool ReadAll(int File, std::vector<unsigned char>& Bytes)
{
    struct stat St;
    if (fstat(File, &St) != 0 || !S_ISREG(St.st_mode))
        return false;
    Bytes.resize((size_t)St.st_size);
    size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t N = pread(File, Bytes.data() + Done, Bytes.size() - Done, (off_t)Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Done += (size_t)N;
    }
    // A file that ended before the size fstat gave leaves only the bytes really read.
    Bytes.resize(Done);
    return true;
}

// The number of the newest record at the file's end, 0 for none.
uint32_t NewestNumber(int File)
{
    struct stat St;
    if (fstat(File, &St) != 0 || St.st_size < (off_t)(sizeof(EVENTLOGRECORD) + ClosingLength))
        return 0;
    unsigned char Tail[ClosingLength];
    if (pread(File, Tail, sizeof Tail, St.st_size - (off_t)sizeof Tail) != (ssize_t)sizeof Tail)
        return 0;
    // With a 200-byte file whose last word is 80, the newest record's header is expected at byte
    // 120 and must itself give the length 80.
    uint32_t Length = Word(Tail);
    // The upper bound keeps the offset of the header read below from going negative.
    if (Length < sizeof(EVENTLOGRECORD) + ClosingLength || Length > (uint64_t)St.st_size)
        return 0;
    EVENTLOGRECORD Head;
    if (pread(File, &Head, sizeof Head, St.st_size - (off_t)Length) != (ssize_t)sizeof Head ||
        Head.Length != Length || Head.Reserved != EVENTLOG_RECORD_SIGNATURE)
        return 0;
    return Head.RecordNumber;
}

}  // namespace

// Lays out header, source, computer, strings, data, padding and closing length in that order. The
// header's room is reserved first and filled in near the end, because its offsets and Length are
// known only once the rest is in place.
std::vector<unsigned char> EventRecord_Build(const EventRecordParts& Parts, uint32_t RecordNumber)
{
    std::vector<unsigned char> Out(sizeof(EVENTLOGRECORD));
    AppendText(Out, Parts.Source);
    AppendText(Out, Parts.Computer);
    EVENTLOGRECORD Head = {};
    Head.StringOffset = (uint32_t)Out.size();
    for (const std::u16string& Text : Parts.Strings)
        AppendText(Out, Text);
    Head.DataOffset = (uint32_t)Out.size();
    Head.DataLength = (uint32_t)Parts.Data.size();
    Out.insert(Out.end(), Parts.Data.begin(), Parts.Data.end());
    // Pads with zeros to a multiple of four, which EventRecord_Check demands of Length: 101 bytes
    // become 104, and Length is then 108.
    Out.resize((Out.size() + 3) & ~(size_t)3);
    Head.Length = (uint32_t)(Out.size() + ClosingLength);
    Head.Reserved = EVENTLOG_RECORD_SIGNATURE;
    Head.RecordNumber = RecordNumber;
    Head.TimeGenerated = Parts.TimeGenerated;
    Head.TimeWritten = Parts.TimeGenerated;
    Head.EventID = Parts.EventId;
    Head.EventType = Parts.EventType;
    Head.NumStrings = (uint16_t)Parts.Strings.size();
    Head.EventCategory = Parts.Category;
    // No user SID is stored: its length stays 0 and its offset merely points at the data, which
    // passes the range check.
    Head.UserSidOffset = Head.DataOffset;
    memcpy(Out.data(), &Head, sizeof Head);
    Out.insert(Out.end(), (const unsigned char*)&Head.Length, (const unsigned char*)&Head.Length + ClosingLength);
    return Out;
}

// Checks the one record at the start of Bytes, with Left bytes available; Length is set only on
// success.
bool EventRecord_Check(const unsigned char* Bytes, size_t Left, uint32_t& Length)
{
    if (Left < sizeof(EVENTLOGRECORD) + ClosingLength)
        return false;
    EVENTLOGRECORD Head;
    memcpy(&Head, Bytes, sizeof Head);
    // The order matters: Length is checked against its minimum and Left before it is used to
    // locate the closing word.
    if (Head.Reserved != EVENTLOG_RECORD_SIGNATURE || Head.Length < sizeof(EVENTLOGRECORD) + ClosingLength ||
        Head.Length > Left || Head.Length % 4 != 0 || Word(Bytes + Head.Length - ClosingLength) != Head.Length)
        return false;
    // Texts, SID and data must all end before the closing length.
    const size_t Body = Head.Length - ClosingLength;
    size_t At = sizeof(EVENTLOGRECORD);
    // The two texts directly behind the header are the source and the computer.
    if (!TextWithin(Bytes, At, Body) || !TextWithin(Bytes, At, Body))
        return false;
    // Subtracting instead of adding avoids 32-bit wraparound: offset 0xFFFFFFFC plus length 8
    // would come out as 4 and look valid.
    if (Head.UserSidLength > Body || Head.UserSidOffset > Body - Head.UserSidLength)
        return false;
    if (Head.DataLength > Body || Head.DataOffset > Body - Head.DataLength)
        return false;
    At = Head.StringOffset;
    for (uint16_t i = 0; i < Head.NumStrings; i++)
        if (!TextWithin(Bytes, At, Body))
            return false;
    Length = Head.Length;
    return true;
}

std::u16string ComputerName()
{
    char Host[256] = {};
    if (gethostname(Host, sizeof Host - 1) != 0 || Host[0] == 0)
        return u"LOCALHOST";
    std::u16string Name;
    // Keeps the host name up to its first dot, at most 15 characters, with ASCII letters in upper
    // case: "web-1.example" gives "WEB-1".
    for (const char* C = Host; *C != 0 && *C != '.' && Name.size() < 15; C++)
        Name += (char16_t)(*C >= 'a' && *C <= 'z' ? *C - 32 : (unsigned char)*C);
    return Name;
}

Status EventLogPath(const std::u16string& Log, std::string& Path)
{
    if (Log.empty())
        return STATUS_OBJECT_NAME_INVALID;
    std::string Name;
    for (char16_t C : Log) {
        // Only ASCII letters and digits pass, so a log name cannot hold a slash or dot and lead
        // out of the folder.
        if (!((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9')))
            return STATUS_OBJECT_NAME_INVALID;
        Name += (char)C;
    }
    std::string Folder;
    Status S = SharedFolder("eventlog", Folder);
    if (S == STATUS_SUCCESS)
        Path = Folder + "/" + Name;
    return S;
}

Status EventLog_Append(const std::u16string& Log, const EventRecordParts& Parts)
{
    std::string Path;
    Status S = EventLogPath(Log, Path);
    if (S != STATUS_SUCCESS)
        return S;
    Fd File{AppendToSharedFile(Path, 0644, true)};
    if (File.Value < 0)
        return STATUS_ACCESS_DENIED;
    // The lock must be held before the newest number is read, or two writers could give their
    // records the same number.
    if (flock(File.Value, LOCK_EX) != 0)
        return StatusOfErrno(errno);
    std::vector<unsigned char> Record = EventRecord_Build(Parts, NewestNumber(File.Value) + 1);
    ssize_t Written = write(File.Value, Record.data(), Record.size());
    if (Written == (ssize_t)Record.size())
        return STATUS_SUCCESS;
    // A short write would leave a torn record behind the good ones.
    int Error = Written < 0 ? errno : ENOSPC;
    struct stat St;
    // Under the exclusive lock the partial bytes are the file's last ones: if 30 of 80 bytes went
    // behind 1000, the file is cut from 1030 back to 1000.
    if (Written > 0 && fstat(File.Value, &St) == 0 && ftruncate(File.Value, St.st_size - Written) != 0)
        Error = errno;
    return StatusOfErrno(Error);
}

namespace {

// The whole records of an open log file; the caller holds its lock.
bool ReadRecords(int File, std::vector<unsigned char>& Bytes)
{
    if (!ReadAll(File, Bytes))
        return false;
    size_t At = 0;
    uint32_t Length;
    // Stops at the first record that fails the check, or when no bytes are left; anything behind
    // that point is dropped, as no record boundary is known there.
    while (EventRecord_Check(Bytes.data() + At, Bytes.size() - At, Length))
        At += Length;
    Bytes.resize(At);
    return true;
}

}  // namespace

Status EventLog_Read(const std::u16string& Log, std::vector<unsigned char>& Bytes)
{
    Bytes.clear();
    std::string Path;
    Status S = EventLogPath(Log, Path);
    // A log whose folder or file does not exist yet reads as empty, not as an error.
    if (S == STATUS_OBJECT_NAME_NOT_FOUND)
        return STATUS_SUCCESS;
    if (S != STATUS_SUCCESS)
        return S;
    Fd File{open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (File.Value < 0)
        return errno == ENOENT ? STATUS_SUCCESS : StatusOfErrno(errno);
    if (flock(File.Value, LOCK_SH) != 0 || !ReadRecords(File.Value, Bytes))
        return StatusOfErrno(errno);
    return STATUS_SUCCESS;
}

// Save receives the whole records while the exclusive lock is held, so no append can slip in
// between saving and emptying. It must not read or append to the same log itself, since its own
// flock would wait for this one.
Status EventLog_Clear(const std::u16string& Log, const std::function<bool(const std::vector<unsigned char>&)>& Save)
{
    std::string Path;
    Status S = EventLogPath(Log, Path);
    if (S == STATUS_OBJECT_NAME_NOT_FOUND && !Save)
        return STATUS_SUCCESS;
    if (S != STATUS_SUCCESS && S != STATUS_OBJECT_NAME_NOT_FOUND)
        return S;
    Fd File{S == STATUS_SUCCESS ? open(Path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1};
    std::vector<unsigned char> Bytes;
    // errno is looked at only when open was really tried; a missing folder or file goes on with no
    // records, so Save still runs and gets an empty list.
    if (File.Value < 0 && S == STATUS_SUCCESS && errno != ENOENT)
        return StatusOfErrno(errno);
    if (File.Value >= 0 && (flock(File.Value, LOCK_EX) != 0 || !ReadRecords(File.Value, Bytes)))
        return StatusOfErrno(errno);
    // A refusal by Save leaves the log as it was.
    if (Save && !Save(Bytes))
        return STATUS_UNSUCCESSFUL;
    // The emptied file stays in place, and the next append finds no newest record and numbers from
    // 1 again.
    if (File.Value >= 0 && ftruncate(File.Value, 0) != 0)
        return StatusOfErrno(errno);
    return STATUS_SUCCESS;
}

}  // namespace plvfs
