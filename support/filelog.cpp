/*
 * Keeps the shared text log of created files: it appends records, deletes the files that records
 * name, compacts the log and tells whether a path is recorded. Adding formats one line and appends
 * it under CFileLogLock. The other jobs load the whole file into one block and walk it with
 * FirstRecord and NextRecord. The CFileInfo objects they get are views into that block, so a field
 * swap or a deletion mark changes only the loaded text until Compact writes a new file from it.
 * CCheckFileLog holds the lock just while it loads its snapshot and then answers from memory.
 */
#include "support/filelog.h"

#include "support/fileutil.h"
#include "support/texthelpers.h"
#include "support/treedeleter.h"
#include "support/wstring.h"

#include <new>

namespace {
// The Global prefix puts the name in the namespace that all sessions of the machine share, so
// processes of different logon sessions meet on one mutex.
const WCHAR LogLockName[] = u"Global\\LvFileCreationLog";
// The field names are part of the file format. AddRecord's format string and the pattern in
// Normalise spell them out again, so all of them must change together.
const char PathField[] = "<PATH=";
const char CreatorField[] = "<CREATER=";
const char SwappedTag[] = "LVCMS";
// Counts the terminating NUL: a creator of 80 characters or more does not fit, and GetCreator then
// gives NULL.
constexpr int CreatorChars = 80;
// A log larger than this is not read whole.
constexpr LONGLONG MaxLogBytes = 0x40000000;
// The status character after "<<": '+' for a live record, '-' for a deleted one.
constexpr int StatusOffset = 1;

// The first occurrence of a narrow pattern in [from, end), or NULL.
const char* FindIn(const char* from, const char* end, const char* pattern)
{
    SIZE_T N = strlen(pattern);
    // Testing P + N against the end keeps memcmp inside the range, so the text needs no terminator
    // and a range shorter than the pattern finds nothing.
    for (const char* P = from; P + N <= end; P++)
        if (memcmp(P, pattern, N) == 0)
            return P;
    return NULL;
}

// The value of a field of a record: after its name up to the next ">".
bool FieldValue(const char* text, int length, const char* field, const char*& value, int& valueLength)
{
    const char* End = text + length;
    const char* Start = FindIn(text, End, field);
    if (Start == NULL)
        return false;
    // In "<PATH=C:\a.txt>" the value starts behind the six characters of the name and has length
    // 8. It points into the record and is not terminated.
    value = Start + strlen(field);
    const char* Close = FindIn(value, End, ">");
    if (Close == NULL)
        return false;
    valueLength = (int)(Close - value);
    return true;
}

const WCHAR* FieldText(const char* text, int length, const char* field, WCHAR* out, int capacity)
{
    const char* Value;
    int ValueLength;
    if (out == NULL || capacity <= 0 || !FieldValue(text, length, field, Value, ValueLength))
        return NULL;
    // MultiByteToWideChar fails on a length of zero, so an empty field is answered here as an
    // empty string and stays distinct from a missing one.
    if (ValueLength == 0) {
        out[0] = 0;
        return out;
    }
    // The first call only measures. Given an explicit length the conversion writes no terminator,
    // hence the place kept free for it.
    int Chars = MultiByteToWideChar(CP_ACP, 0, Value, ValueLength, NULL, 0);
    if (Chars <= 0 || Chars > capacity - 1)
        return NULL;
    MultiByteToWideChar(CP_ACP, 0, Value, ValueLength, out, Chars);
    out[Chars] = 0;
    return out;
}

// A drive path (C:\...) or a UNC path: a logged path that is relative
// names nothing for sure.
bool IsRooted(const WCHAR* path)
{
    // The tests run from left to right and stop at the first mismatch, so a short string is not
    // read past its NUL. "C:a.txt" fails because it depends on the drive's current directory.
    return (path[0] != 0 && path[1] == u':' && path[2] == u'\\') || (path[0] == u'\\' && path[1] == u'\\');
}

// A logged path in its full form; false for a relative one or one too long.
bool RecordFullPath(CFileInfo& record, WCHAR* full)
{
    WCHAR Path[MAX_PATH];
    return record.GetPath(Path, MAX_PATH) != NULL && IsRooted(Path) && Path_Canonical(Path, full, MAX_PATH);
}

// The creator filter: its items as they were split, leading blanks kept.
class CreatorFilter : public StrValueEnumerator {
public:
    explicit CreatorFilter(const WCHAR* text) : StrValueEnumerator(u';', text) {}

    bool Holds(const WCHAR* creator) const
    {
        // The items lie one behind the other, each with its own NUL. The whole name must match,
        // ignoring case, unlike the case-sensitive prefix in DeleteLoggedFiles.
        const WCHAR* Item = m_items;
        for (int i = 0; i < m_count; i++, Item += wcslen(Item) + 1)
            if (_wcsicmp(Item, creator) == 0)
                return true;
        return false;
    }
};
}

CFileLogMutex::~CFileLogMutex()
{
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
}

HANDLE CFileLogMutex::Get()
{
    // Opens the mutex if another process has already made it. It is created unowned because
    // ownership comes only from the wait in CFileLogLock.
    if (m_mutex == NULL)
        m_mutex = CreateMutexW(NULL, FALSE, LogLockName);
    return m_mutex;
}

CFileLogLock::CFileLogLock(CFileLogMutex* kept) : m_mutex(kept != NULL ? kept->Get() : NULL), m_held(FALSE)
{
    // Reached without a kept mutex, and also when the kept one could not be made.
    if (m_mutex == NULL)
        m_mutex = m_own.Get();
    // Abandoned by a holder that ended without releasing it, the mutex is
    // this thread's all the same; the log is whole (a compaction replaces
    // it in one step), so the lock is held and released as any other.
    if (m_mutex != NULL) {
        DWORD Wait = WaitForSingleObject(m_mutex, INFINITE);
        m_held = Wait == WAIT_OBJECT_0 || Wait == WAIT_ABANDONED_0;
    }
}

CFileLogLock::~CFileLogLock()
{
    // Only the owning thread can release a mutex, so a lock must end on the thread that took it.
    // This body runs before m_own is destroyed, so the handle is still open here.
    if (m_held)
        ReleaseMutex(m_mutex);
}

int LvsupFileCreationLog::Add(const WCHAR* path, const WCHAR* creator, BOOL onlyNew, CFileLogMutex* lock)
{
    // With onlyNew, call this before creating the file: one that already exists is not recorded
    // and counts as success. A folder of that name does not stop the record.
    if (onlyNew && path != NULL) {
        DWORD Attributes = GetFileAttributesW(path);
        if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return 1;
    }
    return AddRecord(path, creator, lock);
}

int LvsupFileCreationLog::AddRecord(const WCHAR* path, const WCHAR* creator, CFileLogMutex* lock)
{
    // Angle brackets delimit fields and records, so one inside a value would end it early for the
    // readers.
    if (path == NULL || creator == NULL || wcschr(path, u'<') || wcschr(path, u'>') || wcschr(creator, u'<') ||
        wcschr(creator, u'>'))
        return 0;
    WString Path(path), Creator(creator);
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    // Measures the line, newline included but without the NUL. The second call must use the same
    // format and arguments to fit the block.
    int Length = _snprintf(NULL, 0, "<<+> <TIME=%d/%d %d:%d:%d> <PATH=%s> <CREATER=%s>>\n", Now.wMonth, Now.wDay,
                           Now.wHour, Now.wMinute, Now.wSecond, Path.GetNarrow(), Creator.GetNarrow());
    char* Line = (char*)Memory_AllocZero((SIZE_T)Length + 1);
    if (Line == NULL)
        return 0;
    _snprintf(Line, (SIZE_T)Length + 1, "<<+> <TIME=%d/%d %d:%d:%d> <PATH=%s> <CREATER=%s>>\n", Now.wMonth, Now.wDay,
              Now.wHour, Now.wMinute, Now.wSecond, Path.GetNarrow(), Creator.GetNarrow());
    // Declared before Log so that it is destroyed after it: the file is closed before the next
    // process gets the lock.
    CFileLogLock Lock(lock);
    CFileLog Log(LogPath);
    int Result = 0;
    if (Lock.IsHeld() && Log.Open(TRUE)) {
        // The view leaves out the first "<" and the closing ">" and newline, three characters in
        // all, which WriteRecord puts back.
        CFileInfo Record(Line + 1, Length - 3);
        Result = Log.WriteRecord(Record);
    }
    free(Line);
    return Result;
}

int LvsupFileCreationLog::Compact(BOOL check)
{
    CFileLogLock Lock;
    CFileLog Log(LogPath);
    if (!Lock.IsHeld() || !Log.Open(FALSE))
        return 0;
    return Log.Compact(check);
}

int LvsupFileCreationLog::DeleteLoggedFiles(const WCHAR* creatorPrefix, const WCHAR* folder, int* failures, BOOL tree,
                                            BOOL compact)
{
    WCHAR Folder[MAX_PATH];
    if (folder == NULL || folder[0] == 0 || !Path_Canonical(folder, Folder, MAX_PATH))
        return 0;
    CFileLogLock Lock;
    CFileLog Log(LogPath);
    // Without the lock or an existing log nothing is deleted, not even the tree.
    if (!Lock.IsHeld() || !Log.Open(FALSE))
        return 0;
    int Marked = 0;
    int Position = Log.FirstRecord(TRUE);
    while (Position != 0) {
        CFileInfo* Record = Log.NextRecord(Position);
        if (Record == NULL)
            break;
        // Must come before the fields are read, or a swapped record would show its tag as the
        // path.
        Record->Normalise();
        WCHAR Creator[CreatorChars], Full[MAX_PATH];
        // The prefix is compared with case. Given a prefix, a record whose creator cannot be read
        // is left alone.
        bool Counted = creatorPrefix == NULL ||
                       (Record->GetCreator(Creator, CreatorChars) != NULL &&
                        wcsncmp(Creator, creatorPrefix, wcslen(creatorPrefix)) == 0);
        if (Counted && RecordFullPath(*Record, Full) && Path_IsUnder(Full, Folder)) {
            DWORD Attributes = GetFileAttributesW(Full);
            // DeleteFileW refuses a read-only file, so the attribute is cleared first.
            if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesW(Full, Attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
            // A file that is already gone also has its record marked. Other errors keep the record
            // and add to the failures, but leave the result at 1.
            if (DeleteFileW(Full) || GetLastError() == ERROR_FILE_NOT_FOUND) {
                Record->MarkDeleted();
                Marked++;
            } else if (failures != NULL) {
                (*failures)++;
            }
        }
        // Frees only the view. The mark stays in the loaded content, where the compaction below
        // finds it.
        delete Record;
    }
    int Result = 1;
    if (tree) {
        DirectoryTreeDeleter Deleter;
        Result = Deleter.DeleteTree(Folder, Folder, failures, FALSE);
    }
    // Passing FALSE drops just the marked records, without testing on disk whether the others'
    // files exist.
    if (Marked != 0 && compact)
        Log.Compact(FALSE);
    return Result;
}

int LvsupFileCreationLog::DeleteFolderFiles(const WCHAR* folder, int* failures, BOOL tree, BOOL compact)
{
    return DeleteLoggedFiles(NULL, folder, failures, tree, compact);
}

const WCHAR* CFileInfo::GetPath(WCHAR* out, int capacity) const
{
    return FieldText(Text, Length, PathField, out, capacity);
}

const WCHAR* CFileInfo::GetCreator(WCHAR* out, int capacity) const
{
    return FieldText(Text, Length, CreatorField, out, capacity);
}

void CFileInfo::MarkDeleted()
{
    // The text starts with the second "<" of the record, so index 1 is the status character.
    if (Length > StatusOffset)
        Text[StatusOffset] = '-';
}

BOOL CFileInfo::IsMarkedDeleted() const { return Length > StatusOffset && Text[StatusOffset] == '-'; }

BOOL CFileInfo::IsDeleted(BOOL check)
{
    if (check) {
        WCHAR Path[MAX_PATH];
        if (GetPath(Path, MAX_PATH) != NULL && File_Exists(Path))
            return FALSE;
        // A record whose path is missing or too long for the buffer is marked here too.
        MarkDeleted();
    }
    return IsMarkedDeleted();
}

int CFileInfo::Normalise()
{
    static const char Swapped[] = "<PATH=LVCMS> <CREATER=";
    const char* End = Text + Length;
    char* Start = (char*)FindIn(Text, End, Swapped);
    if (Start == NULL)
        return 0;
    char* Value = Start + strlen(Swapped);
    char* Close = (char*)FindIn(Value, End, ">");
    // The creator field must end the record.
    if (Close == NULL || Close != End - 1)
        return 0;
    int ValueLength = (int)(Close - Value);
    // The path moves 16 bytes towards the front, so a longer one overlaps its old place, which
    // memcpy does not allow. The copy also survives the overwriting of the old text.
    char* Saved = (char*)Memory_AllocZero((SIZE_T)ValueLength + 1);
    if (Saved == NULL)
        return 0;
    memcpy(Saved, Value, (SIZE_T)ValueLength);
    // Both forms have the same length: 22 characters before the value and 1 after it become 6
    // before and 17 after. The record therefore keeps its Length and its neighbours are untouched.
    char* P = Start + strlen(PathField);
    memcpy(P, Saved, (SIZE_T)ValueLength);
    P += ValueLength;
    memcpy(P, "> ", 2);
    P += 2;
    memcpy(P, CreatorField, strlen(CreatorField));
    P += strlen(CreatorField);
    memcpy(P, SwappedTag, strlen(SwappedTag));
    P += strlen(SwappedTag);
    *P = '>';
    free(Saved);
    return 1;
}

// The path buffer is kept, not copied, so it must outlive this object.
CFileLog::CFileLog(WCHAR* path) : m_path(path), m_file(INVALID_HANDLE_VALUE), m_content(NULL), m_length(0) {}

CFileLog::~CFileLog()
{
    Close();
    if (m_content != NULL)
        GlobalFree(m_content);
}

int CFileLog::Open(BOOL append)
{
    if (m_path == NULL)
        return 0;
    LvsupFileCreationLog::GetPath(m_path, FALSE);
    if (m_path[0] == 0)
        return 0;
    Close();
    // Sharing leaves out deletion, so while this handle is open the log cannot be replaced.
    // Compact therefore closes its handles before the move.
    m_file = CreateFileW(m_path, append ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, append ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    return m_file != INVALID_HANDLE_VALUE ? 1 : 0;
}

void CFileLog::Close()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

DWORD CFileLog::Load()
{
    if (m_content != NULL)
        GlobalFree(m_content);
    m_content = NULL;
    m_length = 0;
    LARGE_INTEGER Size, Start = {};
    // The size limit also keeps each offset within the int positions that FirstRecord and
    // NextRecord use.
    if (m_file == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_file, &Size) || Size.QuadPart > MaxLogBytes ||
        !SetFilePointerEx(m_file, Start, NULL, FILE_BEGIN))
        return 0;
    m_content = (char*)GlobalAlloc(GPTR, (SIZE_T)Size.QuadPart + 1);
    if (m_content == NULL)
        return 0;
    DWORD Read = 0;
    if (!ReadFile(m_file, m_content, (DWORD)Size.QuadPart, &Read, NULL))
        Read = 0;
    m_content[Read] = 0;
    m_length = Read;
    return Read;
}

int CFileLog::FirstRecord(BOOL reload)
{
    if (reload && Load() == 0)
        return 0;
    if (m_content == NULL)
        return 0;
    const char* First = FindIn(m_content, m_content + m_length, "<<");
    // Positions are offsets plus one, which leaves 0 free to mean that there is no record.
    return First != NULL ? (int)(First - m_content) + 1 : 0;
}

CFileInfo* CFileLog::NextRecord(int& position)
{
    Sleep(0);
    const char* End = m_content + m_length;
    if (m_content == NULL || position <= 0 || (DWORD)position > m_length) {
        position = 0;
        return NULL;
    }
    char* Start = (char*)FindIn(m_content + position - 1, End, "<<");
    const char* Close = Start != NULL ? FindIn(Start + 2, End, ">>") : NULL;
    if (Close == NULL) {
        position = 0;
        return NULL;
    }
    // In "<<+>>", a newline and "<<->>", position 1 gives the view "<+>" of length 3. The next
    // "<<" is at offset 6, so the position becomes 7.
    const char* Next = FindIn(Close + 2, End, "<<");
    position = Next != NULL ? (int)(Next - m_content) + 1 : 0;
    return new (std::nothrow) CFileInfo(Start + 1, (int)(Close - Start));
}

int CFileLog::WriteRecord(const CFileInfo& record)
{
    LARGE_INTEGER Zero = {};
    if (m_file == INVALID_HANDLE_VALUE || !SetFilePointerEx(m_file, Zero, NULL, FILE_END))
        return 0;
    // Three more bytes than the view: the outer "<", the outer ">" and the newline.
    SIZE_T Bytes = (SIZE_T)record.Length + 3;
    char* Line = (char*)Memory_AllocZero(Bytes);
    if (Line == NULL)
        return 0;
    Line[0] = '<';
    memcpy(Line + 1, record.Text, (SIZE_T)record.Length);
    Line[Bytes - 2] = '>';
    Line[Bytes - 1] = '\n';
    DWORD Written = 0;
    BOOL Ok = WriteFile(m_file, Line, (DWORD)Bytes, &Written, NULL);
    free(Line);
    return Ok && Written != 0 ? 1 : 0;
}

int CFileLog::Compact(BOOL check)
{
    // Content already loaded is used as it stands, so marks set by DeleteLoggedFiles take effect.
    // Reading the file again here would lose them.
    if (m_content == NULL && Load() == 0)
        return 1;
    // A return of 0 after this point leaves the log closed, with the content still loaded.
    Close();
    // The compacted log is written beside the old one and replaces it in one
    // step, so a failure on the way leaves the old log whole: a lost log
    // would count every file as unlogged, and the clean-up deletes those.
    static const WCHAR Suffix[] = u".new";
    SIZE_T Length = wcslen(m_path);
    // Sized for the longest path accepted below plus the suffix and its NUL.
    WCHAR Temp[LogPathChars + sizeof Suffix / sizeof(WCHAR)];
    if (Length >= LogPathChars)
        return 0;
    memcpy(Temp, m_path, Length * sizeof(WCHAR));
    memcpy(Temp + Length, Suffix, sizeof Suffix);
    DeleteFileW(Temp);    // left by a compaction that failed
    CFileLog Fresh(Temp);
    if (!Fresh.Open(TRUE))
        return 0;
    int Written = 1;
    int Position = FirstRecord(FALSE);
    while (Position != 0 && Written) {
        CFileInfo* Record = NextRecord(Position);
        if (Record == NULL)
            break;
        Record->Normalise();
        if (!Record->IsDeleted(check))
            Written = Fresh.WriteRecord(*Record);
        delete Record;
    }
    // The new file must be closed before it can be renamed over the log.
    Fresh.Close();
    if (!Written || !MoveFileExW(Temp, m_path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(Temp);
        return 0;
    }
    // The old content no longer matches the file. The new log is opened for appending, and that
    // outcome is the result.
    GlobalFree(m_content);
    m_content = NULL;
    m_length = 0;
    return Open(TRUE);
}

// The base gets the address of m_ownPath before that member is filled, which works because its
// constructor only stores the pointer.
CCheckFileLog::CCheckFileLog(const WCHAR* creators) : CFileLog(m_ownPath), m_filter(NULL)
{
    m_ownPath[0] = 0;
    m_work[0] = 0;
    LvsupFileCreationLog::GetPath(m_ownPath, FALSE);
    if (creators != NULL)
        m_filter = new (std::nothrow) CreatorFilter(creators);
    CFileLogLock Lock;
    if (!Lock.IsHeld() || !Open(FALSE)) {
        // The empty path is the sign by which FindPath knows that there is no log.
        m_ownPath[0] = 0;
        return;
    }
    Load();
    // Closing lets other processes compact the log while the snapshot lives. Records they add
    // later are not seen here.
    Close();
}

CCheckFileLog::~CCheckFileLog() { delete m_filter; }

int CCheckFileLog::FindPath(const WCHAR* path, CFileInfo** record)
{
    if (record != NULL)
        *record = NULL;
    WCHAR Wanted[MAX_PATH];
    if (m_ownPath[0] == 0 || path == NULL || !Path_Canonical(path, Wanted, MAX_PATH))
        return 0;
    int Position = FirstRecord(FALSE);
    while (Position != 0) {
        CFileInfo* Record = NextRecord(Position);
        if (Record == NULL)
            break;
        Record->Normalise();
        WCHAR Creator[CreatorChars];
        // A creator that is missing or too long counts as a match, so doubt leaves the path
        // logged.
        bool Counted = m_filter == NULL || Record->GetCreator(Creator, CreatorChars) == NULL ||
                       static_cast<CreatorFilter*>(m_filter)->Holds(Creator);
        // m_work is scratch space of the object and Normalise edits the shared content, so two
        // threads must not query one snapshot together.
        if (Counted && RecordFullPath(*Record, m_work) && _wcsicmp(m_work, Wanted) == 0) {
            if (record != NULL)
                *record = Record;
            else
                delete Record;
            return 1;
        }
        delete Record;
    }
    return 0;
}
