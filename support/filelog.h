// The file-creation log: the text file LvFileCreation.log in the log folder
// (LvsupFileCreationLog::GetPath), shared by every process of the client. A
// component that creates a local file for the user records it with one
// line in the ANSI code page:
//
//   <<+> <TIME=%d/%d %d:%d:%d> <PATH=%s> <CREATER=%s>>
//
// (month, day, hour, minute and second of the UTC time, the full path, the
// creator's name). "-" in place of "+" marks a record deleted. One writer
// puts its tag "LVCMS" in the path field and the path in the creator field;
// readers swap the two back (CFileInfo::Normalise).
//
// Every reader and writer holds CFileLogLock while it opens, reads or
// writes the log: a compaction deletes the file and writes it again, and
// records appended meanwhile would be lost.
#pragma once

#include "support/lvsupcore.h"
#include "support/valueenum.h"

// The log's named mutex kept made for many locks: a task that records a
// file after each download makes it once instead of once per record (each
// making and closing is some twenty system calls). It stays the same object
// for every process that opens the name meanwhile. One thread at a time.
class CFileLogMutex {
public:
    CFileLogMutex() : m_mutex(NULL) {}
    ~CFileLogMutex();
    CFileLogMutex(const CFileLogMutex&) = delete;
    CFileLogMutex& operator=(const CFileLogMutex&) = delete;

    // The mutex, made at the first call that can; NULL while it cannot.
    HANDLE Get();

private:
    HANDLE m_mutex;
};

// The lock across processes on the log, taken by the constructor (it waits
// as long as another holder keeps it): through the kept mutex when one is
// given, else through one made for this lock alone.
class CFileLogLock {
public:
    explicit CFileLogLock(CFileLogMutex* kept = NULL);
    ~CFileLogLock();
    CFileLogLock(const CFileLogLock&) = delete;
    CFileLogLock& operator=(const CFileLogLock&) = delete;

    BOOL IsHeld() const { return m_held; }

private:
    CFileLogMutex m_own;    // made for this lock alone when none is kept
    HANDLE m_mutex;
    BOOL m_held;
};

// One record, a view into a log's content: from the second "<" of its "<<"
// up to and including the first ">" of its ">>".
class CFileInfo {
public:
    CFileInfo(char* text, int length) : Text(text), Length(length) {}
    virtual ~CFileInfo() = default;

    // The field in UTF-16; NULL when the field or its closing ">" is missing
    // or the value does not fit in capacity - 1 characters (a cut path
    // would name another file).
    const WCHAR* GetPath(WCHAR* out, int capacity) const;
    const WCHAR* GetCreator(WCHAR* out, int capacity) const;
    void MarkDeleted();
    BOOL IsMarkedDeleted() const;
    // With check, an existing file answers 0 (even when marked) and a
    // missing one is marked; then whether the record is marked.
    BOOL IsDeleted(BOOL check);
    // A record "<PATH=LVCMS> <CREATER=path>" becomes "<PATH=path>
    // <CREATER=LVCMS>" in place; 1 when rewritten.
    int Normalise();

    char* Text;    // not owned
    int Length;
};

// The log file and its whole content as read at once. The caller holds
// CFileLogLock.
class CFileLog {
public:
    // path: LogPathChars or more characters, owned by the caller; filled
    // from the log folder when empty.
    explicit CFileLog(WCHAR* path);
    virtual ~CFileLog();
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    // For reading, or for reading and appending (the file is made when
    // missing); 1 when it opened.
    int Open(BOOL append);
    void Close();
    // Reads the whole file into a zero-terminated block; the bytes read.
    DWORD Load();
    // The 1-based position of the first record, 0 when there is none; with
    // reload the content is read first.
    int FirstRecord(BOOL reload);
    // The record at or after the position (owned by the caller), the
    // position moved to the next one (0 when none follows); NULL and 0 when
    // no complete record follows.
    CFileInfo* NextRecord(int& position);
    // Appends the record's line; 1 when it was written.
    int WriteRecord(const CFileInfo& record);
    // Writes the log again with each record normalised and without those
    // marked deleted (IsDeleted(check)); 1 on success (also for an empty
    // log), 0 when the log is missing or the new one cannot be written, which
    // leaves the old one as it was.
    int Compact(BOOL check);

    const WCHAR* GetLogPath() const { return m_path; }

protected:
    WCHAR* m_path;
    HANDLE m_file;
    char* m_content;    // GlobalAlloc block of the file size + 1
    DWORD m_length;
};

// A snapshot of the log for questions about single paths.
class CCheckFileLog : public CFileLog {
public:
    // creators: ";"-separated creator names that a record must carry to
    // count (none: every record counts). Without a readable log the path is
    // empty and every path counts as not logged.
    explicit CCheckFileLog(const WCHAR* creators);
    ~CCheckFileLog() override;

    // 1 when a counted record holds the path (the full forms compared,
    // ignoring case); the record goes to *record, or is dropped without one.
    int FindPath(const WCHAR* path, CFileInfo** record);

private:
    StrValueEnumerator* m_filter;
    WCHAR m_work[MAX_PATH];
    WCHAR m_ownPath[MAX_PATH];
};
