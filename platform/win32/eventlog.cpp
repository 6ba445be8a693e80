// The event-log calls (win32evtlog.h) over the log files of the platform
// (fs/eventlogfile.h); backup files are read and written through the file
// calls, so they take Windows paths.
#include "win32evtlog.h"

#include "win32int.h"

#include "security/securityint.h"

namespace {

// The most bytes one read may ask for; ReadEventLogW refuses a larger count before it looks at the
// log.
constexpr DWORD MaxRead = 0x7FFFF;

// What an event-log handle stands for. An empty Log selects Backup as the source of the records;
// otherwise the log is read afresh for each call and Backup stays empty.
struct EventLogObject : Win32Object {
    std::u16string Log;                 // a log of this machine; empty for a backup file
    std::vector<unsigned char> Backup;  // a backup file's records
    // Cleared again when the log is emptied, so that the next sequential read starts from an end
    // of the log.
    bool Positioned = false;            // a read set the sequential position
    // A number and not an offset, since offsets in a log read afresh may have moved. The 64 bits
    // let the step past the highest or below the lowest 32-bit number be held without wrapping.
    int64_t Next = 0;                   // the record number a sequential read starts at
};

// Sets the last error itself, so callers just return FALSE. The shared pointer keeps the object
// alive through the call even if the handle is closed meanwhile.
std::shared_ptr<EventLogObject> ObjectOf(HANDLE Log)
{
    auto Object = Win32Handle_GetAs<EventLogObject>(Log);
    if (Object == nullptr)
        Win32_Fail(ERROR_INVALID_HANDLE);
    return Object;
}

// Only a NULL or empty name counts as this machine; its own name spelled out is refused too.
bool LocalMachine(LPCWSTR Server)
{
    if (Server == NULL || Server[0] == 0)
        return true;
    Win32_Fail(RPC_S_SERVER_UNAVAILABLE);
    return false;
}

// The offsets of the records in Bytes, which hold only well-formed ones.
std::vector<size_t> RecordOffsets(const std::vector<unsigned char>& Bytes)
{
    std::vector<size_t> Offsets;
    uint32_t Length;
    // Records lie end to end, so each length leads to the next one: lengths 100 and 120 give the
    // offsets 0 and 100. The walk ends at the first place that holds no well-formed record, the
    // end of the bytes included.
    for (size_t At = 0; plvfs::EventRecord_Check(Bytes.data() + At, Bytes.size() - At, Length); At += Length)
        Offsets.push_back(At);
    return Offsets;
}

// The handle's records at this moment.
bool Records(const EventLogObject& Object, std::vector<unsigned char>& Bytes)
{
    if (Object.Log.empty()) {
        Bytes = Object.Backup;
        return true;
    }
    NTSTATUS Status = plvfs::EventLog_Read(Object.Log, Bytes);
    return Status == STATUS_SUCCESS || Win32_FailStatus(Status);
}

const EVENTLOGRECORD* At(const std::vector<unsigned char>& Bytes, size_t Offset)
{
    // Offset must come from RecordOffsets on the same bytes, or be 0 when they are known to hold a
    // record. The pointer lasts only as long as Bytes is left unchanged.
    return (const EVENTLOGRECORD*)(Bytes.data() + Offset);
}

bool ReadFileWhole(LPCWSTR Path, std::vector<unsigned char>& Bytes)
{
    HANDLE File = CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    Bytes.clear();
    unsigned char Chunk[65536];
    DWORD Read = 0;
    BOOL Ok;
    // ReadFile reports the end of the file as success with no bytes, so the loop ends with Ok true
    // there and false on an error.
    while ((Ok = ReadFile(File, Chunk, sizeof Chunk, &Read, NULL)) && Read != 0)
        Bytes.insert(Bytes.end(), Chunk, Chunk + Read);
    // Taken before CloseHandle, which may change the last error.
    DWORD Error = GetLastError();
    CloseHandle(File);
    return Ok || Win32_Fail(Error);
}

// Never replaces a file: CREATE_NEW fails on an existing name, and only a file made here is
// deleted when the write fails.
BOOL WriteNewFile(LPCWSTR Path, const std::vector<unsigned char>& Bytes)
{
    if (Path == NULL || Path[0] == 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? Win32_Fail(ERROR_ALREADY_EXISTS) : FALSE;
    DWORD Written = 0;
    // No records still make a backup, an empty file, which OpenBackupEventLogW accepts.
    BOOL Ok = Bytes.empty() || (WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL) &&
                                Written == Bytes.size());
    // A short write may leave no error behind, so one is supplied.
    DWORD Error = Ok ? ERROR_SUCCESS : GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    CloseHandle(File);
    if (!Ok) {
        DeleteFileW(Path);
        return Win32_Fail(Error);
    }
    return TRUE;
}

}  // namespace

HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName)
{
    if (!LocalMachine(lpUNCServerName))
        return NULL;
    std::string Path;
    NTSTATUS Status = lpSourceName != NULL ? plvfs::EventLogPath(lpSourceName, Path) : STATUS_OBJECT_NAME_INVALID;
    // The path is looked up only to check the name. Any other status lets the open succeed, and
    // trouble with the log itself shows when its records are read.
    if (Status == STATUS_OBJECT_NAME_INVALID) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto Object = std::make_unique<EventLogObject>();
    Object->Log = lpSourceName;
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL)
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    return Handle;
}

HANDLE OpenBackupEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpFileName)
{
    if (!LocalMachine(lpUNCServerName))
        return NULL;
    if (lpFileName == NULL || lpFileName[0] == 0) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto Object = std::make_unique<EventLogObject>();
    if (!ReadFileWhole(lpFileName, Object->Backup))
        return NULL;
    // Whole becomes the end of the last well-formed record and must equal the file's size. Records
    // of 100 and 120 bytes give 220; a file of 230 bytes leaves 10 that belong to no record and is
    // refused as corrupt.
    size_t Whole = 0;
    for (size_t Offset : RecordOffsets(Object->Backup))
        Whole = Offset + At(Object->Backup, Offset)->Length;
    if (Whole != Object->Backup.size()) {
        Win32_Fail(ERROR_EVENTLOG_FILE_CORRUPT);
        return NULL;
    }
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL)
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    return Handle;
}

BOOL CloseEventLog(HANDLE hEventLog)
{
    // Looked up by type first, so a handle of another kind is refused and stays open.
    if (ObjectOf(hEventLog) == nullptr)
        return FALSE;
    Win32Handle_Close(hEventLog);
    return TRUE;
}

BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded)
{
    auto Object = ObjectOf(hEventLog);
    if (Object == nullptr)
        return FALSE;
    // Exactly one flag of each pair must be set: both together equal neither value and are refused
    // below, like none.
    const DWORD How = dwReadFlags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
    const DWORD Way = dwReadFlags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
    if ((dwReadFlags & ~(How | Way)) != 0 || (How != EVENTLOG_SEQUENTIAL_READ && How != EVENTLOG_SEEK_READ) ||
        (Way != EVENTLOG_FORWARDS_READ && Way != EVENTLOG_BACKWARDS_READ) || pnBytesRead == NULL ||
        pnMinNumberOfBytesNeeded == NULL || (lpBuffer == NULL && nNumberOfBytesToRead != 0) ||
        nNumberOfBytesToRead > MaxRead)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    *pnBytesRead = 0;
    *pnMinNumberOfBytesNeeded = 0;
    std::vector<unsigned char> Bytes;
    if (!Records(*Object, Bytes))
        return FALSE;
    std::vector<size_t> Offsets = RecordOffsets(Bytes);
    const bool Forwards = Way == EVENTLOG_FORWARDS_READ;

    // The index of the first record to read, or Offsets.size() for none.
    size_t First = Offsets.size();
    if (How == EVENTLOG_SEQUENTIAL_READ && !Object->Positioned) {
        if (!Offsets.empty())
            First = Forwards ? 0 : Offsets.size() - 1;
    } else {
        // Both are record numbers, not indexes. Numbers may start above 1, so the record is
        // searched for.
        int64_t Wanted = How == EVENTLOG_SEEK_READ ? (int64_t)dwRecordOffset : Object->Next;
        for (size_t i = 0; i < Offsets.size(); i++)
            if (At(Bytes, Offsets[i])->RecordNumber == Wanted)
                First = i;
        if (First == Offsets.size() && How == EVENTLOG_SEEK_READ)
            return Win32_Fail(ERROR_INVALID_PARAMETER);
    }
    if (First == Offsets.size())
        return Win32_Fail(ERROR_HANDLE_EOF);

    DWORD Filled = 0;
    int64_t Last = 0;
    // Whole records only. With 250 bytes of room and records of 100, 120 and 80, the first two
    // fill 220 and the third does not fit the 30 left.
    for (size_t i = First; i < Offsets.size(); i = Forwards ? i + 1 : i - 1) {
        const EVENTLOGRECORD* Record = At(Bytes, Offsets[i]);
        if (Record->Length > nNumberOfBytesToRead - Filled)
            break;
        memcpy((unsigned char*)lpBuffer + Filled, Record, Record->Length);
        Filled += Record->Length;
        Last = Record->RecordNumber;
        // The index is unsigned, so a backwards read must stop here before it steps below 0.
        if (i == 0 && !Forwards)
            break;
    }
    // Not even the first record fits. The caller learns its size, and the position stays for a
    // second try.
    if (Filled == 0) {
        *pnMinNumberOfBytesNeeded = At(Bytes, Offsets[First])->Length;
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *pnBytesRead = Filled;
    // A seek read moves the sequential position too: after records 5 to 7 forwards the next is 8,
    // after 7 to 5 backwards it is 4.
    Object->Positioned = true;
    Object->Next = Forwards ? Last + 1 : Last - 1;
    return TRUE;
}

BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, PDWORD NumberOfRecords)
{
    auto Object = ObjectOf(hEventLog);
    if (Object == nullptr)
        return FALSE;
    if (NumberOfRecords == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::vector<unsigned char> Bytes;
    if (!Records(*Object, Bytes))
        return FALSE;
    *NumberOfRecords = (DWORD)RecordOffsets(Bytes).size();
    return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE hEventLog, PDWORD OldestRecord)
{
    auto Object = ObjectOf(hEventLog);
    if (Object == nullptr)
        return FALSE;
    if (OldestRecord == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::vector<unsigned char> Bytes;
    if (!Records(*Object, Bytes))
        return FALSE;
    *OldestRecord = Bytes.empty() ? 0 : At(Bytes, 0)->RecordNumber;
    return TRUE;
}

BOOL BackupEventLogW(HANDLE hEventLog, LPCWSTR lpBackupFileName)
{
    auto Object = ObjectOf(hEventLog);
    if (Object == nullptr)
        return FALSE;
    std::vector<unsigned char> Bytes;
    // The records are read first, so a failure there creates no file.
    return Records(*Object, Bytes) && WriteNewFile(lpBackupFileName, Bytes);
}

BOOL ClearEventLogW(HANDLE hEventLog, LPCWSTR lpBackupFileName)
{
    auto Object = ObjectOf(hEventLog);
    if (Object == nullptr)
        return FALSE;
    if (Object->Log.empty())
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (!Security_IsElevated())
        return Win32_Fail(ERROR_ACCESS_DENIED);
    // The callback can only answer true or false, so the Win32 error of the backup file is carried
    // out here.
    DWORD SaveError = ERROR_SUCCESS;
    std::function<bool(const std::vector<unsigned char>&)> Save;
    if (lpBackupFileName != NULL)
        Save = [&](const std::vector<unsigned char>& Bytes) {
            if (WriteNewFile(lpBackupFileName, Bytes))
                return true;
            SaveError = GetLastError();
            return false;
        };
    NTSTATUS Status = plvfs::EventLog_Clear(Object->Log, Save);
    // Checked before Status, so the caller sees why the backup file failed.
    if (SaveError != ERROR_SUCCESS)
        return Win32_Fail(SaveError);
    if (Status != STATUS_SUCCESS)
        return Win32_FailStatus(Status);
    Object->Positioned = false;
    return TRUE;
}
