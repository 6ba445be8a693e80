/*
 * Gathers the files and folders of a local tree that need checking in and handles each one's link
 * to the server. CheckinFolderTree makes a SourceItem per directory entry, ties it to its existing
 * server item or to a new one created through the parent, and lists new entries and files newer
 * than the server's. Upload sends one item, and SetFileTimeAttributes brings the local file in
 * line with the server's dates and lock. These two and IsServerCurrent use serverItem without a
 * check, so it must be opened or created first.
 */
#include "shellext/sourceitem.h"

#include "shellext/commandshared.h"
#include "shellext/drivepaths.h"
#include "shellext/offlinebinding.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/resstring.h"

namespace {

constexpr LONG UploadGatewayMode = 0x10001;
constexpr LONG OptionsReadDates = (LONG)0x80000010;
constexpr LONG OptionsAfterDates = 0x40000010;
// Returned by LoadServerProps when no server item can be opened. It is nonzero like the failing
// load statuses, so a caller's single test against 0 covers both.
constexpr LONG NotLinked = -221;
constexpr UINT CaptionScanCancelled = 584;
constexpr UINT CaptionCheckin = 560;
constexpr UINT TextUnlockedCheckin = 418;
constexpr UINT TextFileLine = 1149;
constexpr int ExcludedChars = 256;

// Gives 0 for no item as well as for an item without a number; the callers take 0 as not yet on
// the server.
LONG HandleNumOf(IItemObj* item)
{
    LONG Number = 0;
    if (item != NULL)
        item->get_HandleNum(&Number);
    return Number;
}

// The item's server date read with the dates' options, as a file time.
BOOL ReadServerTime(IItemObj* item, HRESULT (IItemObj::*get)(DATE*), FILETIME* time)
{
    item->put_Options(OptionsReadDates);
    DATE Date = 0;
    HRESULT Hr = (item->*get)(&Date);
    // Set before the result is checked, so a failed read also leaves the item with
    // OptionsAfterDates.
    item->put_Options(OptionsAfterDates);
    SYSTEMTIME System = {};
    return SUCCEEDED(Hr) && VariantTimeToSystemTime(Date, &System) && SystemTimeToFileTime(&System, time);
}

// Joins the two halves into one count of 100-nanosecond units, so that times compare as plain
// integers: high 1 and low 5 give 4294967301.
LONGLONG Ticks(const FILETIME& time) { return (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime); }

}  // namespace

void SourceItem::Init(IItemObj* item, const WCHAR* source, const WCHAR* target)
{
    findData = {};
    findData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    sourcePath = source != NULL ? source : u"";
    targetPath = target != NULL ? target : u"";
    size_t Slash = sourcePath.rfind(u'\\');
    std::u16string Last = Slash == std::u16string::npos ? sourcePath : sourcePath.substr(Slash + 1);
    // Copies at most MAX_PATH - 1 characters into the zeroed findData, so the name stays
    // terminated. C:\Work\Plans gives Plans; a path ending in a backslash gives an empty name.
    wcsncpy(findData.cFileName, Last.c_str(), MAX_PATH - 1);
    serverItem.Assign(item);
    parentItem.Reset();
    locked = 0;
}

void SourceItem::InitFromFind(IItemObj* item, const WIN32_FIND_DATAW& found, const WCHAR* parentSource,
                              const WCHAR* parentTarget)
{
    findData = found;
    sourcePath = parentSource;
    if (sourcePath.empty() || sourcePath.back() != u'\\')
        sourcePath += u'\\';
    sourcePath += found.cFileName;
    targetPath = std::u16string(parentTarget) + u"\\" + found.cFileName;
    serverItem.Assign(item);
    locked = 0;
}

void SourceItem::Release()
{
    serverItem.Reset();
    parentItem.Reset();
    sourcePath.clear();
    targetPath.clear();
}

HRESULT SourceItem::OpenLinkedItem()
{
    // The 1 is a success code meaning that the item was already there, so the method can be called
    // again at no cost.
    if (serverItem)
        return 1;
    // A parent without a number is itself new on the server, so nothing below it is looked up. The
    // failure makes EnsureServerItem create an item instead.
    if (parentItem && HandleNumOf(parentItem.Get()) == 0)
        return E_FAIL;
    LV_RETURN_IF_FAILED(OpenOfflineItem(sourcePath.c_str(), serverItem.Put(), NULL, NULL));
    LONG Mode = 0;
    serverItem->get_LVGatewayMode(&Mode);
    serverItem->put_LVGatewayMode(Mode | UploadGatewayMode);
    return S_OK;
}

HRESULT SourceItem::EnsureServerItem(SourceItem* parent)
{
    if (parent == NULL || !parent->serverItem)
        return E_INVALIDARG;
    // Kept even when the item opens, because Upload takes the parent's handle from it if the item
    // has no parent number.
    parentItem = parent->serverItem;
    HRESULT Hr = OpenLinkedItem();
    if (SUCCEEDED(Hr))
        return Hr;
    // Reached when no linked item could be opened. The new object is prepared with class, mode and
    // title here; the upload itself is left to Upload.
    LvBstr Class(IsFolder() ? u"Collection" : u"File");
    LvComPtr<IDispatch> Created;
    LV_RETURN_IF_FAILED(parentItem->CreateObject(Class.Get(), Created.Put()));
    LV_RETURN_IF_FAILED(Created.As(IID_IItemObj, &serverItem));
    LONG Mode = 0;
    serverItem->get_LVGatewayMode(&Mode);
    serverItem->put_LVGatewayMode(Mode | UploadGatewayMode);
    LvBstr Title(findData.cFileName);
    serverItem->put_Title(Title.Get());
    return S_OK;
}

LONG SourceItem::LoadServerProps(HWND owner)
{
    if (FAILED(OpenLinkedItem()))
        return NotLinked;
    LONG Status = 0;
    serverItem->LVLoadProps(&Status);
    if (Status != 0) {
        // Status -300 shows text 1145, -400 shows 1146 and any other failure 1147. The status is
        // returned after the message, so the caller need not report it again.
        UINT Text = Status == -300 ? 1145 : Status == -400 ? 1146 : 1147;
        PlvMessageboxCaption Caption(CaptionScanCancelled);
        MessageBoxW(owner, TResString(Text).GetText(), Caption.GetText(), MB_OK);
        return Status;
    }
    VARIANT_BOOL Locked = VARIANT_FALSE;
    serverItem->get_IsLocked(&Locked);
    locked = Locked != VARIANT_FALSE;
    LvBstr Name(findData.cFileName), Path(sourcePath.c_str());
    serverItem->put_Filename(Name.Get());
    serverItem->put_Name(Path.Get());
    return 0;
}

BOOL SourceItem::IsServerCurrent()
{
    if (!ReadServerTime(serverItem.Get(), &IItemObj::get_TimeModified, &serverTime))
        return FALSE;
    localTime = findData.ftLastWriteTime;
    // Equal times count as current. When the server date cannot be read the answer is FALSE, so
    // the file is treated as needing a check-in.
    return Ticks(serverTime) >= Ticks(localTime);
}

HRESULT SourceItem::Upload(LONG* result)
{
    *result = 0;
    LONG ParentNumber = 0;
    serverItem->get_ParentHandleNum(&ParentNumber);
    // The parent's handle is read now and not when the item was made, because a new parent gets
    // its handle later. Parents must therefore be uploaded before their children, which is the
    // order CheckinFolderTree lists them in.
    if (ParentNumber == 0 && parentItem) {
        LvBstr Parent;
        parentItem->get_Handle(Parent.Put());
        serverItem->put_ParentHandle(Parent.Get());
    }
    LvBstr Name(findData.cFileName), Path(sourcePath.c_str());
    serverItem->put_Filename(Name.Get());
    serverItem->put_Name(Path.Get());
    HRESULT Hr = serverItem->LVUpload(result);
    // The lock is taken again only after a successful upload of an item that was locked when its
    // properties were loaded.
    if (Hr == S_OK && *result == 0 && locked) {
        LONG Relocked = 0;
        Hr = serverItem->LVLock(TRUE, &Relocked);
    }
    return Hr;
}

HRESULT SourceItem::SetFileTimeAttributes()
{
    LONG Status = 0;
    serverItem->LVLoadProps(&Status);
    if (Status != 0)
        return E_FAIL;
    VARIANT_BOOL Locked = VARIANT_FALSE;
    serverItem->get_IsLocked(&Locked);
    locked = Locked != VARIANT_FALSE;
    FILETIME Created = {}, Modified = {};
    if (ReadServerTime(serverItem.Get(), &IItemObj::get_TimeCreated, &Created) &&
        ReadServerTime(serverItem.Get(), &IItemObj::get_TimeModified, &Modified))
        SetFileTimes(sourcePath.c_str(), &Created, &Modified);
    // An unlocked file becomes read-only and a locked one writable. Either value replaces the
    // whole attribute set, so a hidden mark, for instance, is lost.
    SetFileAttributesW(sourcePath.c_str(), locked ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
    return S_OK;
}

BOOL IsExcludedOfflineFileType(const WCHAR* path, std::vector<std::u16string>* cache)
{
    if (cache->empty()) {
        WCHAR Text[ExcludedChars + 1] = {};
        PlvSettingsKey Key = OpenPreferencesKey(u"OfflineFiles");
        if (Key.Open(KEY_READ) == ERROR_SUCCESS)
            Key.QueryStringOrEmpty(u"ExcludedFileTypes", ExcludedChars + 1, Text);
        // An entry that matches nothing keeps an empty setting from being read again.
        cache->push_back(u"");
        std::u16string All = Text;
        // The <= lets the text after a trailing comma, which is empty, pass through harmlessly.
        // For " .tmp, bak" the entries are tmp and bak: blanks are trimmed first, then one leading
        // dot.
        for (size_t At = 0; At <= All.size();) {
            size_t Comma = All.find(u',', At);
            std::u16string Each = All.substr(At, Comma == std::u16string::npos ? std::u16string::npos : Comma - At);
            while (!Each.empty() && Each.front() == u' ')
                Each.erase(0, 1);
            while (!Each.empty() && Each.back() == u' ')
                Each.pop_back();
            if (!Each.empty() && Each.front() == u'.')
                Each.erase(0, 1);
            if (!Each.empty())
                cache->push_back(Each);
            if (Comma == std::u16string::npos)
                break;
            At = Comma + 1;
        }
    }
    const WCHAR* Slash = wcsrchr(path, u'\\');
    const WCHAR* Last = Slash != NULL ? Slash + 1 : path;
    const WCHAR* Dot = wcsrchr(Last, u'.');
    // Only the part after the last dot counts: a.tar.gz is tested as gz. A name with no dot, a
    // final dot or a blank in its extension is not excluded.
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL)
        return FALSE;
    for (const std::u16string& Each : *cache)
        if (!Each.empty() && _wcsicmp(Each.c_str(), Dot + 1) == 0)
            return TRUE;
    return FALSE;
}

HRESULT CheckinFolderTree(HWND owner, SourceItem* folder, SourceItemList& list, IProgressDialog* progress,
                          BOOL excludeSubfolders, BOOL exclusionsOn, std::vector<std::u16string>* cache,
                          int* counter)
{
    std::u16string Pattern = folder->sourcePath;
    if (Pattern.empty() || Pattern.back() != u'\\')
        Pattern += u'\\';
    Pattern += u"*.*";
    if (Pattern.size() > MAX_PATH)
        return E_FAIL;
    WIN32_FIND_DATAW Found = {};
    HANDLE Find = FindFirstFileW(Pattern.c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE)
        return E_FAIL;
    HRESULT Result = S_OK;
    do {
        std::u16string Name = Found.cFileName;
        BOOL Folder = (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // In this do-while, continue goes to the loop condition and so on to the next entry.
        // Folders whose names start with a dot are skipped before counting, while hidden and
        // excluded entries are counted first.
        if (Name == u"." || Name == u".." || (Folder && (excludeSubfolders || Name[0] == u'.')))
            continue;
        (*counter)++;
        if (progress != NULL)
            progress->SetLine(2, Name.c_str(), TRUE, NULL);
        if ((Found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) ||
            (!Folder && exclusionsOn && IsExcludedOfflineFileType(Name.c_str(), cache)))
            continue;
        auto Entry = std::make_unique<SourceItem>();
        Entry->InitFromFind(NULL, Found, folder->sourcePath.c_str(), folder->targetPath.c_str());
        // The result is not needed, since the next line decides. If a new item was created,
        // OpenLinkedItem returns 1 and its number 0 leads to the branch for new entries. If the
        // folder has no server item, nothing was done here and OpenLinkedItem looks the path up
        // itself.
        Entry->EnsureServerItem(folder);
        if (SUCCEEDED(Entry->OpenLinkedItem()) && HandleNumOf(Entry->serverItem.Get()) != 0) {
            if (Entry->LoadServerProps(owner) != 0) {
                Result = E_ACCESSDENIED;
            } else if (Folder) {
                // A linked folder is walked but not listed, as it already exists on the server.
                Result = CheckinFolderTree(owner, Entry.get(), list, progress, excludeSubfolders, exclusionsOn,
                                           cache, counter);
            } else if (!Entry->IsServerCurrent()) {
                // A locked file is listed without asking. For an unlocked one, No skips just this
                // file, while Cancel ends the whole walk with E_ABORT.
                int Answer = IDYES;
                if (!Entry->locked) {
                    TResString Question(TextUnlockedCheckin), Line(0);
                    Line.Format(TextFileLine, Name.c_str());
                    Question.Append(Line.GetText());
                    PlvMessageboxCaption Caption(CaptionCheckin);
                    Answer = MessageBoxW(owner, Question.GetText(), Caption.GetText(), MB_YESNOCANCEL | MB_ICONQUESTION);
                }
                if (Answer == IDCANCEL)
                    Result = E_ABORT;
                else if (Answer == IDYES)
                    list.push_back(std::move(Entry));
            }
        } else if (folder->serverItem) {
            // The pointer is taken before the move, which empties Entry. The list owns the object
            // from then on, and pushing the folder before walking it puts it ahead of its
            // children.
            SourceItem* Added = Entry.get();
            list.push_back(std::move(Entry));
            if (Folder)
                Result = CheckinFolderTree(owner, Added, list, progress, excludeSubfolders, exclusionsOn, cache,
                                           counter);
        } else if (Folder) {
            // Neither this folder nor its parent is on the server, so it is not listed, but linked
            // entries may still lie deeper.
            Result = CheckinFolderTree(owner, Entry.get(), list, progress, excludeSubfolders, exclusionsOn, cache,
                                       counter);
        }
        if (SUCCEEDED(Result) && progress != NULL && progress->HasUserCancelled())
            Result = E_ABORT;
    } while (SUCCEEDED(Result) && FindNextFileW(Find, &Found));
    FindClose(Find);
    return Result;
}
