// The local file enumeration of a bulk upload: the entry list made from
// packed item records, the walker thread and its hand-over protocol, and
// the counted items of the overall progress.
#include "gateway/tasks/fileenum.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"

#include <cstring>
#include <new>

namespace {

// Properties of an entry's record.
constexpr DWORD IdTitle = 0x2;
constexpr DWORD IdSummary = 0x4;
constexpr DWORD IdDescription = 0x8;
constexpr DWORD IdKeywords = 0x10;
constexpr DWORD IdLocalPath = 0x80000002;    // the item's Name
constexpr int EntryTexts = 10;
// The C runtime's errors of a failed folder search.
constexpr int CrtNoEntry = 2;
constexpr int CrtAccess = 13;

// A path that cannot be queried is neither folder nor file here. INVALID_FILE_ATTRIBUTES has every
// bit set, so the directory bit alone would call it a folder.
BOOL IsFolder(const WCHAR* path)
{
    DWORD Attributes = GetFileAttributesW(path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

BOOL IsFile(const WCHAR* path)
{
    DWORD Attributes = GetFileAttributesW(path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A NULL text still adds its terminator: a missing field would shift every later field that Next
// reads.
void AppendText(std::u16string& out, const WCHAR* text)
{
    out.append(text != NULL ? text : u"");
    out.push_back(u'\0');
}

void AppendNumber(std::u16string& out, long long value)
{
    std::string Digits = std::to_string(value);
    out.append(Digits.begin(), Digits.end());
    out.push_back(u'\0');
}

}  // namespace

// Copies each record's texts and numbers into one buffer, so the records are not needed
// afterwards.
BOOL CFileListEnum::Fill(DWORD count, BYTE* first)
{
    m_entries.clear();
    m_position = 0;
    m_count = 0;
    BYTE* Record = first;
    try {
        for (DWORD Index = 0; Record != NULL && Index < count; Index++) {
            // A size of 0 would keep the loop on the same record, and one below the header could
            // not hold the fields read further down.
            DWORD Size = LvxInfoBlock_Size(Record);
            if (Size < LvxHeaderSize)
                return FALSE;
            WString Texts[5];
            const DWORD Ids[5] = {IdLocalPath, IdTitle, IdSummary, IdDescription, IdKeywords};
            for (int Text = 0; Text < 5; Text++)
                LvxInfo_GetPropertyText(Record, Ids[Text], Texts[Text]);
            int Type = Lvx_Get16(Record + LvxAtClass);
            if (Type == 0) {
                // A path that names nothing reachable also becomes a collection, since IsFile
                // fails for it. The result is written back, so the caller's records must be
                // writable.
                Type = IsFile(Texts[0].GetText()) ? ItemClassFile : ItemClassCollection;
                Lvx_Put16(Record + LvxAtClass, (WORD)Type);
            }
            for (const WString& Text : Texts)
                AppendText(m_entries, Text.GetText());
            AppendNumber(m_entries, LvxInfo_ItemKind(Record));
            AppendNumber(m_entries, Type);
            AppendNumber(m_entries, Lvx_Get32(Record + LvxAtId));
            // Local entries go into collections.
            AppendNumber(m_entries, ItemClassCollection);
            AppendNumber(m_entries, Lvx_Get32(Record + LvxAtFirstParent));
            m_count++;
            Record += Size;
        }
    } catch (const std::bad_alloc&) {
        m_entries.clear();
        m_count = 0;
        return FALSE;
    }
    return TRUE;
}

DWORD CFileListEnum::Reset()
{
    m_position = 0;
    return m_count;
}

// Every output pointer must be valid, for all are cleared first. The returned texts point into
// m_entries and last until the next Fill.
const WCHAR* CFileListEnum::Next(const WCHAR** title, const WCHAR** summary, const WCHAR** description,
                                 const WCHAR** keywords, int* baseType, int* itemType, int* number, int* parentType,
                                 int* parentNumber)
{
    const WCHAR** Texts[] = {title, summary, description, keywords};
    int* Numbers[] = {baseType, itemType, number, parentType, parentNumber};
    for (const WCHAR** Text : Texts)
        *Text = NULL;
    for (int* Number : Numbers)
        *Number = 0;
    if (m_position >= m_entries.size())
        return NULL;
    const WCHAR* Fields[EntryTexts];
    // Each step moves past the text and its NUL: a path of 7 characters at position 0 puts the
    // title at position 8. An empty text moves by 1.
    for (int Field = 0; Field < EntryTexts; Field++) {
        Fields[Field] = m_entries.c_str() + m_position;
        m_position += wcslen(Fields[Field]) + 1;
    }
    for (int Text = 0; Text < 4; Text++)
        *Texts[Text] = Fields[1 + Text];
    for (int Number = 0; Number < 5; Number++)
        *Numbers[Number] = _wtoi(Fields[5 + Number]);
    return Fields[0];
}

CFileEnum::CFileEnum(int targetType, int targetNumber, const WCHAR* rootPath, BOOL skipRoot)
    : m_skipRoot(skipRoot)
{
    m_item.TargetType = (WORD)targetType;
    m_item.TargetNumber = (DWORD)targetNumber;
    // A path of 260 characters or more leaves m_root empty, which Start answers with FALSE.
    if (rootPath != NULL && wcslen(rootPath) < FileEnum_PathLimit)
        wcscpy(m_root, rootPath);
    m_singleFile = IsFile(m_root);
    if (m_singleFile)
        return;
    m_next = CreateEventW(NULL, FALSE, FALSE, NULL);
    m_ready = CreateEventW(NULL, FALSE, TRUE, NULL);
    m_stop = CreateEventW(NULL, FALSE, FALSE, NULL);
    m_done = CreateEventW(NULL, FALSE, FALSE, NULL);
}

CFileEnum::~CFileEnum()
{
    if (m_thread != NULL) {
        // Stop is set before next, so that a worker released from its wait finds it at its next
        // hand-over and unwinds.
        SetEvent(m_stop);
        SetEvent(m_next);
        WaitForSingleObject(m_done, INFINITE);
        // The worker sets done as its last act; its end is waited for too.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    for (HANDLE Event : {m_next, m_ready, m_stop, m_done})
        if (Event != NULL)
            CloseHandle(Event);
}

BOOL CFileEnum::Start(const WCHAR* fileFilter)
{
    if (!m_filter.Assign(fileFilter != NULL ? fileFilter : u""))
        return FALSE;
    m_delivered = 0;
    if (m_singleFile) {
        wcscpy(m_item.Path, m_root);
        m_item.IsFile = TRUE;
        HANDLE File = CreateFileW(m_root, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (File != INVALID_HANDLE_VALUE) {
            m_item.Size = GetFileSize(File, NULL);
            CloseHandle(File);
        }
        return TRUE;
    }
    if (m_root[0] == 0 || m_next == NULL || m_ready == NULL || m_stop == NULL || m_done == NULL)
        return FALSE;
    ResetEvent(m_ready);
    ResetEvent(m_stop);
    ResetEvent(m_done);
    m_thread = CreateThread(NULL, 0, WalkerThread, this, 0, NULL);
    return m_thread != NULL;
}

void CFileEnum::Continue(int targetType, int targetNumber)
{
    // Before the first hand-over the worker owns the item.
    if (m_delivered == 0)
        return;
    // A file keeps its own target, as the worker reads an answer only after a folder's hand-over.
    if (!m_item.IsFile) {
        m_item.TargetType = (WORD)targetType;
        m_item.TargetNumber = (DWORD)targetNumber;
    }
    if (m_next != NULL)
        SetEvent(m_next);
}

// In folder mode this blocks until the worker has an item or has ended. Continue must come between
// two calls, or the worker keeps waiting for next and this wait never returns. The path points
// into m_item and holds until Continue.
const WCHAR* CFileEnum::GetNext(DWORD* size, BOOL* isFile, int* targetType, int* targetNumber)
{
    if (m_singleFile) {
        if (m_delivered > 0)
            return NULL;
    } else {
        if (m_thread == NULL)
            return NULL;
        HANDLE Events[] = {m_ready, m_done};
        DWORD Woken = WaitForMultipleObjects(2, Events, FALSE, INFINITE);
        if (Woken != WAIT_OBJECT_0) {
            if (Woken == WAIT_OBJECT_0 + 1) {
                // The worker has ended; its last act was to set done.
                WaitForSingleObject(m_thread, INFINITE);
                CloseHandle(m_thread);
                m_thread = NULL;
            }
            return NULL;
        }
        // A path left out as too long no longer stops the walk: it is
        // reported through TooLongPaths and the others are still handed over.
        if (m_result != 0)
            return NULL;
    }
    *size = m_item.Size;
    *isFile = m_item.IsFile;
    *targetType = (short)m_item.TargetType;
    *targetNumber = (int)m_item.TargetNumber;
    m_delivered++;
    return m_item.Path;
}

DWORD CFileEnum::WalkerThread(LPVOID parameter)
{
    auto* Walk = static_cast<CFileEnum*>(parameter);
    int Result = Walk->Walk(Walk->m_root, (short)Walk->m_item.TargetType, (int)Walk->m_item.TargetNumber);
    // The result is stored before done is set, so whoever the event wakes reads the final value.
    Walk->m_result = Result;
    SetEvent(Walk->m_done);
    return (DWORD)Result;
}

int CFileEnum::HandOver()
{
    if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
        m_result = -2;
        return m_result;
    }
    // Next is cleared before ready is set: a leftover signal must not answer this item, and
    // clearing it later could wipe out the caller's real answer.
    ResetEvent(m_next);
    SetEvent(m_ready);
    if (WaitForSingleObject(m_next, INFINITE) != WAIT_OBJECT_0)
        m_result = -1;
    return m_result;
}

// Goes depth first: hands over the path, then, for a folder, takes the target from the answer and
// calls itself for each entry found. A result other than 0 ends all levels.
int CFileEnum::Walk(const WCHAR* path, int targetType, int targetNumber)
{
    m_item.TargetType = (WORD)targetType;
    m_item.TargetNumber = (DWORD)targetNumber;
    m_item.IsFile = !IsFolder(path);
    if (m_item.Path != path)
        wcscpy(m_item.Path, path);
    // The flag serves the root alone, so it is cleared before any recursion. A skipped root folder
    // is not handed over, and its contents keep the target given to the constructor.
    BOOL SkipRoot = m_skipRoot;
    m_skipRoot = FALSE;
    BOOL IsFileItem = m_item.IsFile;
    if (!(SkipRoot && !IsFileItem)) {
        int Result = HandOver();
        if (IsFileItem || Result != 0)
            return Result;
    }
    // The caller may have changed the target while the walker waited.
    int ContentsType = (short)m_item.TargetType, ContentsNumber = (int)m_item.TargetNumber;
    WCHAR Folder[FileEnum_PathLimit];
    wcscpy(Folder, path);
    size_t FolderChars = wcslen(Folder);
    // With the 4 characters of "\*.*", a folder of 255 gives 259 and fits with its NUL; one of 256
    // gives 260 and is left out. The 0 lets the siblings go on.
    if (FolderChars + (size_t)m_filter.GetLength() >= FileEnum_PathLimit) {
        m_tooLong.push_back(Folder);
        return 0;
    }
    WCHAR Pattern[FileEnum_PathLimit];
    wcscpy(Pattern, Folder);
    wcscat(Pattern, m_filter.IsEmpty() ? u"" : m_filter.GetText());
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW(Pattern, &Found);
    if (Search == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        // No match counts as an empty folder; other errors end the whole walk.
        if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_NO_MORE_FILES)
            return 0;
        return Error == ERROR_ACCESS_DENIED ? CrtAccess : CrtNoEntry;
    }
    int Result = 0;
    do {
        size_t NameChars = wcslen(Found.cFileName);
        // This drops "." and "..", which would make the recursion endless, and with them any other
        // name that ends in a period. Continue jumps to the loop's condition, so the search still
        // advances.
        if (NameChars == 0 || Found.cFileName[NameChars - 1] == u'.')
            continue;
        if (FolderChars + 1 + NameChars >= FileEnum_PathLimit) {
            std::u16string Long(Folder);
            Long.append(u"\\").append(Found.cFileName);
            m_tooLong.push_back(Long);
            continue;
        }
        WCHAR Child[FileEnum_PathLimit];
        wcscpy(Child, Folder);
        wcscat(Child, u"\\");
        wcscat(Child, Found.cFileName);
        // Walk fills the other fields but not the size. The worker may write here because the last
        // hand-over was answered.
        m_item.Size = Found.nFileSizeLow;
        // The target comes from this level's locals, since deeper folders overwrite m_item: after
        // a subfolder sent to collection 51, the next file of a folder with target 50 still goes
        // to 50.
        Result = Walk(Child, ContentsType, ContentsNumber);
    } while (Result == 0 && FindNextFileW(Search, &Found));
    FindClose(Search);
    return Result;
}

CFileSystemItem::CFileSystemItem(int type, int number, DWORD size, const WCHAR* path)
    : type((WORD)type), number((DWORD)number), size(size)
{
    this->path.Assign(path);
}

HRESULT CFileSystemItem::QueryInterface(REFIID riid, void** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (riid != IID_IUnknown)
        return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG CFileSystemItem::AddRef() { return (ULONG)InterlockedIncrement(&m_references); }

ULONG CFileSystemItem::Release()
{
    // The count is kept in a local because the object may be gone when it is returned.
    LONG Left = InterlockedDecrement(&m_references);
    if (Left == 0)
        delete this;
    return (ULONG)Left;
}
