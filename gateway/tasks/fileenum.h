// The local side of a bulk upload: the list of the entries the caller
// chose (each with its texts and its target on the server), the walk of
// one entry's folder tree on a worker thread of its own, and the items of
// all walks with their sizes and states for the overall progress.
//
// A walk hands its items over one at a time and waits between them, so
// that the caller can create a folder's collection on the server before
// the folder's contents are walked. Exactly two threads touch a walk: the
// worker writes every field the caller reads before it sets "ready" and
// touches none again until "next" is set; the target Continue writes is
// read by the worker after its wait. No lock is needed beyond the events.
#pragma once

#include "support/objcollection.h"
#include "support/wstring.h"

#include "com/com.h"

#include <string>
#include <vector>

// What a walk leaves out: a path that reaches this many characters.
constexpr size_t FileEnum_PathLimit = 260;

// The entries of a bulk upload: ten NUL-terminated texts each, back to back
// (path, title, summary, description, keywords, base type, item type,
// handle number, parent type, parent number; the numbers in decimal).
class CFileListEnum {
public:
    // From count packed item records back to back; a record of item type 0
    // becomes a document (3) when its path names a file, else a collection
    // (2), and is changed so. FALSE when memory is short.
    BOOL Fill(DWORD count, BYTE* first);
    // Rewinds; the entry count.
    DWORD Reset();
    // The next entry's path with its texts and numbers, or NULL at the end
    // (the outputs then cleared).
    const WCHAR* Next(const WCHAR** title, const WCHAR** summary, const WCHAR** description, const WCHAR** keywords,
                      int* baseType, int* itemType, int* number, int* parentType, int* parentNumber);

private:
    std::u16string m_entries;
    size_t m_position = 0;
    DWORD m_count = 0;
};

// One item of a walk as the caller gets it.
struct FileEnumItem {
    WCHAR Path[FileEnum_PathLimit] = {};
    BOOL IsFile = FALSE;
    DWORD Size = 0;
    WORD TargetType = 0;
    DWORD TargetNumber = 0;
};

class CFileEnum {
public:
    // In folder mode the four events are made; a root that names a file is
    // handed over alone, without a thread.
    CFileEnum(int targetType, int targetNumber, const WCHAR* rootPath, BOOL skipRoot);
    // A walk still running is stopped and waited for.
    ~CFileEnum();
    CFileEnum(const CFileEnum&) = delete;
    CFileEnum& operator=(const CFileEnum&) = delete;

    // Takes the filter appended to each folder's path ("\*.*" by default);
    // FALSE when the worker cannot be started.
    BOOL Start(const WCHAR* fileFilter);
    // A folder just handed over gets its contents' target; the walker goes on.
    void Continue(int targetType, int targetNumber);
    // The next item's path, or NULL when the walk ended or failed.
    const WCHAR* GetNext(DWORD* size, BOOL* isFile, int* targetType, int* targetNumber);

    // 0, -1 (a wait failed), -2 (stopped) or the search's C runtime error.
    int Result() const { return m_result; }
    BOOL IsSingleFile() const { return m_singleFile; }
    // The paths left out because they reach FileEnum_PathLimit characters
    // (a folder's: its contents could not be walked), in walk order; the
    // caller reads them after GetNext.
    const std::vector<std::u16string>& TooLongPaths() const { return m_tooLong; }

private:
    static DWORD WalkerThread(LPVOID parameter);
    int Walk(const WCHAR* path, int targetType, int targetNumber);
    // Hands the current item over and waits for the caller's Continue.
    int HandOver();

    WCHAR m_root[FileEnum_PathLimit] = {};
    BOOL m_singleFile = FALSE;
    BOOL m_skipRoot = FALSE;
    WString m_filter;
    FileEnumItem m_item;
    std::vector<std::u16string> m_tooLong;
    int m_result = 0;
    DWORD m_delivered = 0;
    HANDLE m_next = NULL, m_ready = NULL, m_stop = NULL, m_done = NULL;
    HANDLE m_thread = NULL;
};

// One walked item for the overall progress.
class CFileSystemItem final : public IUnknown {
public:
    CFileSystemItem(int type, int number, DWORD size, const WCHAR* path);
    CFileSystemItem(const CFileSystemItem&) = delete;
    CFileSystemItem& operator=(const CFileSystemItem&) = delete;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    static constexpr int Waiting = 0, Uploading = 1, Done = 2;
    int state = Waiting;
    WORD type;
    DWORD number;
    DWORD size;
    WString path;

private:
    ~CFileSystemItem() = default;
    LONG m_references = 1;
};

typedef CObjCollection<CFileSystemItem> CFileSystemItems;
