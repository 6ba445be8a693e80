/*
 * Locks or unlocks the files of a menu selection, on the server drive or as offline copies.
 * CmdLockUnlock judges by the first path: drive paths and a lone offline file go one by one
 * through LockFilesWithProgress and LockUnlockOne, while other offline selections are collected
 * into one list and run under one progress dialog. Both routes change the server lock through
 * LockDriveFile or UnlockDriveFile. A drive run passes one LockState along: its counters decide
 * between a closing message and a skip question, and its ignore flag carries the user's answer to
 * later files.
 */
#include "shellext/lockunlock.h"

#include "shellext/checkout.h"
#include "shellext/commandshared.h"
#include "shellext/contextmenu.h"
#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/offlinebinding.h"
#include "shellext/offlinelist.h"
#include "shellext/serverresolve.h"
#include "shellext/shextmodule.h"
#include "shellext/sourceitem.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "shell/progressdialog.h"

namespace {

// The loops go on only while the answer is Done, so a file that is skipped has to answer Done as
// well.
constexpr DWORD Done = 0;
constexpr DWORD Cancelled = 1223;           // ERROR_CANCELLED
constexpr DWORD NoProgressDialog = 4301;    // the run's answer when the shell has no progress dialog
constexpr DWORD Unreachable = 65;           // ERROR_NETWORK_ACCESS_DENIED
// From here to TextOfflineFailed these are string resource ids. Where a lock and an unlock variant
// exist, the lock flag or the calling function picks one.
constexpr UINT TextLockedByOther = 1112;
constexpr UINT TextLockPermission = 532;
constexpr UINT TextLockSkip = 533;
constexpr UINT CaptionLockFailed = 577;
constexpr UINT CaptionUnlockFailed = 578;
constexpr UINT TextOfflineLockUnreachable = 537;
constexpr UINT TextOfflineUnlockUnreachable = 538;
constexpr UINT CaptionOfflineLock = 581;
constexpr UINT CaptionOfflineUnlock = 582;
constexpr UINT TitleLockOffline = 1150;
constexpr UINT TitleUnlockOffline = 1151;
constexpr UINT LineLockOffline = 1152;
constexpr UINT LineUnlockOffline = 1153;
constexpr UINT TextOfflineFailed = 415;
// Put into the entry's SyncFlags while LockOrUnlockOffline changes the copy's attributes, and set
// back to 0 afterwards.
constexpr ULONG OfflineLocking = 0x10003;
constexpr ULONG OfflineUnlocking = 3;

// The last-file message and the skip question of an unlock failure.
struct UnlockTexts {
    DWORD code;
    UINT last, skip;
};
// The row with code 0 is the fallback and must stay last, because UnlockTextsOf names it by index
// 2. Code 5 (access denied) has no row of its own and so gets 1113 and 1114.
const UnlockTexts UnlockMessages[] = {{1314, 1115, 1116}, {2, 1117, 1118}, {0, 1113, 1114}};

const UnlockTexts& UnlockTextsOf(DWORD code)
{
    for (const UnlockTexts& Each : UnlockMessages)
        if (Each.code == code)
            return Each;
    return UnlockMessages[2];
}

int Show(HWND owner, UINT textId, const WCHAR* path, UINT captionId, UINT type)
{
    TResString Text(0);
    Text.Format(textId, path);
    PlvMessageboxCaption Caption(captionId);
    return MessageBoxW(owner, Text.GetText(), Caption.GetText(), type);
}

// A code for which no system text is found gives an empty box; NULL is not handed on as the text.
void ShowError(HWND owner, DWORD code, UINT captionId)
{
    WString Text;
    FormatSystemError(code, Text);
    PlvMessageboxCaption Caption(captionId);
    MessageBoxW(owner, Text.GetText() != NULL ? Text.GetText() : u"", Caption.GetText(), MB_ICONWARNING);
}

// Facility 7 is FACILITY_WIN32. 0x80070005 shifted by 16 and masked gives 7 and counts; E_FAIL,
// 0x80004005, gives 0 and does not. The mask also drops the sign bits that the shift brings in.
BOOL IsWin32Failure(HRESULT result) { return FAILED(result) && ((result >> 16) & 0x1FFF) == 7; }

// The Windows code of SetPrivateAttribute's answer.
DWORD CodeOf(HRESULT result)
{
    // 0x80070005 becomes 5, which the callers can compare with ERROR_ACCESS_DENIED. Another
    // failure is kept whole, matches none of their codes and ends in ShowError.
    return IsWin32Failure(result) ? HRESULT_CODE(result) : (DWORD)result;
}

// The user's answer to a skip question: 0 to go on (ignoring further
// problems on Yes), or the code that stops the run.
DWORD AskSkip(HWND owner, UINT textId, const WCHAR* path, UINT captionId, LockState* state, DWORD stopCode)
{
    int Answer = Show(owner, textId, path, captionId, MB_YESNOCANCEL | MB_ICONWARNING);
    if (Answer == IDCANCEL)
        return stopCode;
    // No skips just this file, and the next problem asks again. Cancel has returned before the
    // flag is touched.
    state->ignorePermissionErrors = Answer == IDYES ? 1 : 0;
    return Done;
}

const WCHAR* FileNameOf(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

BOOL IsExistingFile(const WCHAR* path)
{
    // A pattern names no single file, so it is turned down without a lookup. A missing path and a
    // folder answer FALSE below.
    if (wcschr(path, u'*') != NULL || wcschr(path, u'?') != NULL)
        return FALSE;
    DWORD Attributes = GetFileAttributesW(path);
    return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The server lock changes first, and the copy's attributes follow only when that answered Done.
// The one exception is an unreachable server, where the user may agree to change the attributes
// alone.
DWORD LockOrUnlockOffline(HWND owner, const WCHAR* path, BOOL lock)
{
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(path);
    if (!Entry)
        return 2;
    std::u16string ServerPath;
    HRESULT Hr = OfflineEntry_GetServerPath(*Entry, ServerPath);
    if (FAILED(Hr)) {
        // 10050 to 11100 takes in the Winsock errors, such as 10060 for a connection that timed
        // out, and these count as an unreachable server. Other failures answer 3 without a
        // question.
        DWORD Code = HRESULT_CODE(Hr);
        if (!IsWin32Failure(Hr) || Code < 10050 || Code > 11100)
            return 3;
        int Answer = Show(owner, lock ? TextOfflineLockUnreachable : TextOfflineUnlockUnreachable, path,
                          lock ? CaptionOfflineLock : CaptionOfflineUnlock, MB_OKCANCEL | MB_ICONWARNING);
        // OK changes the copy alone. The answer is Unreachable for both buttons, because the
        // server's lock has not changed.
        if (Answer == IDOK)
            SetFileAttributesW(path, lock ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
        return Unreachable;
    }
    // The NULL state means no counting and no skip question for a single copy.
    DWORD Result = lock ? LockDriveFile(ServerPath.c_str(), owner, NULL)
                        : UnlockDriveFile(owner, ServerPath.c_str(), NULL);
    if (Result != Done)
        return Result;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    List.Lock();
    // The flags mark the entry for the length of the attribute change. They are written under the
    // list's lock, which is released while the file system works. The reset below has to run after
    // a failed change too, or the entry would stay marked.
    Entry->SyncFlags = lock ? OfflineLocking : OfflineUnlocking;
    List.Unlock();
    // The error is fetched at once, since the calls that follow may replace it.
    if (!SetFileAttributesW(path, lock ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY))
        Result = GetLastError();
    List.Lock();
    Entry->SyncFlags = 0;
    List.Unlock();
    return Result;
}


// The linked files below an offline folder item, walked depth first.
HRESULT CollectLinkedFiles(HWND owner, SourceItem* folder, SourceItemList& list)
{
    std::u16string Pattern = folder->sourcePath + u"\\*.*";
    WIN32_FIND_DATAW Found = {};
    HANDLE Find = FindFirstFileW(Pattern.c_str(), &Found);
    // A folder that cannot be listed counts as empty, so the walk goes on with its neighbours.
    if (Find == INVALID_HANDLE_VALUE)
        return S_OK;
    HRESULT Result = S_OK;
    do {
        std::u16string Name = Found.cFileName;
        BOOL Folder = (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The dot test keeps the walk out of . and .., which would recurse without end, and out of
        // other folders whose name starts with a dot. The continue jumps to the loop's condition,
        // so the next entry is still fetched.
        if ((Found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) || (Folder && Name[0] == u'.'))
            continue;
        auto Entry = std::make_unique<SourceItem>();
        Entry->InitFromFind(NULL, Found, folder->sourcePath.c_str(), folder->sourcePath.c_str());
        // Items at the share's top have no parent item: only their own link counts.
        if (FAILED(Entry->EnsureServerItem(folder)))
            Entry->OpenLinkedItem();
        // Number stays 0 when no server item was found; such a file has nothing to lock on the
        // server and is left out.
        LONG Number = 0;
        if (Entry->serverItem)
            Entry->serverItem->get_HandleNum(&Number);
        // A folder is walked whatever its number. Entry has to live until the call returns,
        // because the files below resolve their server item through it.
        if (Folder)
            Result = CollectLinkedFiles(owner, Entry.get(), list);
        else if (Number != 0)
            list.push_back(std::move(Entry));
    } while (SUCCEEDED(Result) && FindNextFileW(Find, &Found));
    FindClose(Find);
    return Result;
}

HRESULT CollectOfflineLockTargets(SourceItemList& list, const WCHAR* path, HWND owner)
{
    const WCHAR* Tail = IsOfflineFilesPath(path);
    auto Root = std::make_unique<SourceItem>();
    // No tail, or one of a single character, is taken as a folder without a server item of its
    // own, and the tree below it is collected.
    if (Tail == NULL || wcslen(Tail) <= 1) {
        Root->Init(NULL, path, path);
        return CollectLinkedFiles(owner, Root.get(), list);
    }
    LvComPtr<IItemObj> Item;
    std::u16string Storage;
    LV_RETURN_IF_FAILED(OpenOfflineItem(path, Item.Put(), NULL, &Storage));
    // The find data is kept with the item because the progress dialog later shows its file name.
    WIN32_FIND_DATAW Found = {};
    HANDLE Find = FindFirstFileW(path, &Found);
    if (Find == INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    FindClose(Find);
    Root->Init(Item.Get(), path, Storage.c_str());
    Root->findData = Found;
    if (!Root->IsFolder()) {
        list.push_back(std::move(Root));
        return S_OK;
    }
    return CollectLinkedFiles(owner, Root.get(), list);
}

void ShowOfflineFailure(HWND owner, DWORD code)
{
    WString Reason;
    FormatSystemError(code, Reason);
    TResString Text(TextOfflineFailed);
    Text.Append(Reason.GetText() != NULL ? Reason.GetText() : u"");
    MessageBoxW(owner, Text.GetText(), TResString(99).GetText(), MB_ICONWARNING);
}

// Each collected copy's server file locked or unlocked, the copy made
// writable or read-only: 0, E_ABORT when cancelled, or the failure.
HRESULT LockOfflineFilesWithProgress(HWND owner, const SourceItemList& list, BOOL lock)
{
    LvComPtr<IProgressDialog> Progress;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ProgressDialog, NULL, CLSCTX_INPROC_SERVER, IID_IProgressDialog, Progress.PutVoid()));
    Progress->SetTitle(TResString(lock ? TitleLockOffline : TitleUnlockOffline).GetText());
    Progress->StartProgressDialog(owner, NULL, PROGDLG_NOTIME, NULL);
    DWORD Count = (DWORD)list.size();
    Progress->SetProgress(0, Count);
    HRESULT Result = S_OK;
    // The first failure or a cancel ends the loop; files handled before that stay changed.
    for (DWORD I = 0; I < Count && Result == S_OK; I++) {
        const SourceItem& Each = *list[I];
        Progress->SetLine(1, TResString(lock ? LineLockOffline : LineUnlockOffline).GetText(), FALSE, NULL);
        Progress->SetLine(2, Each.findData.cFileName, TRUE, NULL);
        // The lock belongs to the linked server file, which the drive
        // shows under its server path; the copy itself is no server object.
        std::u16string ServerPath;
        LvComPtr<IItemObj> Linked;
        // 3 stands for a copy whose linked item cannot be opened; neither lock function is called
        // then.
        DWORD Code = FAILED(OpenOfflineItem(Each.sourcePath.c_str(), Linked.Put(), &ServerPath, NULL)) ? 3
                     : lock ? LockDriveFile(ServerPath.c_str(), owner, NULL)
                            : UnlockDriveFile(owner, ServerPath.c_str(), NULL);
        if (Code == Done &&
            !SetFileAttributesW(Each.sourcePath.c_str(), lock ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY))
            Code = GetLastError();
        if (Code != Done) {
            ShowOfflineFailure(owner, Code);
            Result = HRESULT_FROM_WIN32(Code);
        } else if (Progress->HasUserCancelled()) {
            // The cancel button is read after a file is finished, so a cancel falls between two
            // files and not between a lock and its attributes.
            Result = E_ABORT;
        }
        Progress->SetProgress(I + 1, Count);
    }
    Progress->StopProgressDialog();
    return Result;
}

HRESULT LockOfflineSelection(PLvContextMenuImpl* menu, HWND owner, BOOL lock)
{
    SourceItemList Targets;
    CollectOfflineLockTargets(Targets, menu->firstItem.GetText(), owner);
    for (const std::u16string& Path : menu->moreItems)
        CollectOfflineLockTargets(Targets, Path.c_str(), owner);
    // The whole selection shares one list, so one dialog and one count cover it. With nothing to
    // lock no dialog appears.
    if (!Targets.empty())
        LockOfflineFilesWithProgress(owner, Targets, lock);
    return S_OK;
}

}  // namespace

DWORD LockDriveFile(const WCHAR* path, HWND owner, LockState* state)
{
    // Counted before the outcome is known, so done already includes this file when it is compared
    // with total below.
    if (state != NULL)
        state->done++;
    LvComPtr<IServer> Server;
    ULONG Holder = GetLockHolder(path);
    if (Holder != 0) {
        // A file the same user already holds goes on and is locked again. If the server cannot be
        // opened, User stays 0, which differs from the nonzero Holder, and the file counts as held
        // by someone else.
        LONG User = 0;
        if (SUCCEEDED(OpenServerStoreEntry(path, FALSE, Server.Put())))
            Server->get_UserHandle(&User);
        if (Holder != (ULONG)User) {
            MessageBoxW(owner, TResString(TextLockedByOther).GetText(), TResString(99).GetText(), MB_ICONWARNING);
            // Done, so that a file held by another user does not stop the rest of the run.
            return Done;
        }
    }
    DWORD Code = CodeOf(SetPrivateAttribute(path, 1));
    if (Code == 0) {
        // Another program than the shell holds the file now: the reflector
        // keeps track of it.
        if (!(PlvShextModule.flags & (PlvShextHostExplorer | PlvShextHostIExplore))) {
            // The holder check above may have opened the server already; it is then used again.
            if (!Server)
                OpenServerStoreEntry(path, FALSE, Server.Put());
            LONG Map = 0;
            if (Server)
                Server->get_InstanceId(&Map);
            PostToReflector(path, owner, GetCurrentProcessId(), (ULONG)Map);
        }
        return Done;
    }
    if (Code == ERROR_INVALID_PARAMETER && IsDesktopIni(path))
        return Done;
    if (Code == ERROR_INVALID_PARAMETER || Code == ERROR_ACCESS_DENIED) {
        // Without a state, or once the user chose to ignore further problems, the refusal counts
        // as done.
        if (state == NULL || state->ignorePermissionErrors)
            return Done;
        // On the last expected file there is nothing left to skip to, so a plain message replaces
        // the question. With total 3, the second file asks (done 2) and the third shows the
        // message (done 3).
        if (state->done >= state->total) {
            Show(owner, TextLockPermission, path, CaptionLockFailed, MB_OK | MB_ICONWARNING);
            return ERROR_ACCESS_DENIED;
        }
        return AskSkip(owner, TextLockSkip, path, CaptionLockFailed, state, ERROR_ACCESS_DENIED);
    }
    ShowError(owner, Code, CaptionLockFailed);
    return Code;
}

DWORD UnlockDriveFile(HWND owner, const WCHAR* path, LockState* state)
{
    if (state != NULL)
        state->done++;
    // A file without a lock holder needs no call and counts as done.
    if (GetLockHolder(path) == 0)
        return Done;
    DWORD Code = CodeOf(SetPrivateAttribute(path, 0));
    if (Code == 0)
        return Done;
    if (Code == ERROR_INVALID_PARAMETER && IsDesktopIni(path))
        return Done;
    if (Code == ERROR_INVALID_PARAMETER || Code == ERROR_FILE_NOT_FOUND || Code == ERROR_ACCESS_DENIED ||
        Code == ERROR_PRIVILEGE_NOT_HELD) {
        if (state == NULL || state->ignorePermissionErrors)
            return Done;
        const UnlockTexts& Texts = UnlockTextsOf(Code);
        // The same last-file rule as in LockDriveFile, but the code that stops the run is the one
        // received, not a fixed ERROR_ACCESS_DENIED.
        if (state->total > state->done)
            return AskSkip(owner, Texts.skip, path, CaptionUnlockFailed, state, Code);
        Show(owner, Texts.last, path, CaptionUnlockFailed, MB_OK | MB_ICONWARNING);
        return Code;
    }
    ShowError(owner, Code, CaptionUnlockFailed);
    return Code;
}

DWORD LockOfflineFile(HWND owner, const WCHAR* path) { return LockOrUnlockOffline(owner, path, TRUE); }

DWORD UnlockOfflineFile(HWND owner, const WCHAR* path) { return LockOrUnlockOffline(owner, path, FALSE); }

DWORD LockUnlockOne(const WCHAR* path, LockState* state, HWND owner, BOOL lock)
{
    // Offline copies get no state: they do not advance done, and the skip choice does not reach
    // them.
    if (IsOfflineFilesPath(path) != NULL)
        return lock ? LockOfflineFile(owner, path) : UnlockOfflineFile(owner, path);
    return lock ? LockDriveFile(path, owner, state) : UnlockDriveFile(owner, path, state);
}

DWORD CollectFolderFiles(const WCHAR* folder, std::vector<std::u16string>& files)
{
    std::u16string Pattern = std::u16string(folder) + u"\\*";
    WIN32_FIND_DATAW Found = {};
    HANDLE Find = FindFirstFileW(Pattern.c_str(), &Found);
    // An unreadable subfolder ends the whole collection with its error; paths gathered before it
    // stay in files.
    if (Find == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Result = Done;
    do {
        std::u16string Name = Found.cFileName;
        if (Name == u"." || Name == u".." || (Found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN))
            continue;
        std::u16string Path = std::u16string(folder) + u"\\" + Name;
        if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Result = CollectFolderFiles(Path.c_str(), files);
        else
            files.push_back(Path);
    } while (Result == Done && FindNextFileW(Find, &Found));
    FindClose(Find);
    return Result;
}

DWORD LockFilesWithProgress(const WCHAR* path, LockState* state, HWND owner, BOOL lock)
{
    if (IsExistingFile(path))
        return LockUnlockOne(path, state, owner, lock);
    TFilenameString Folder(path);
    if (!Folder.IsDirectory())
        return Done;
    // CmdLockUnlock counted the folder as one entry, and its files now take that place. One file
    // plus a folder with three files starts with total 2, drops to 1 here and rises to 4 below,
    // before the folder's first file is handled.
    state->total--;
    std::vector<std::u16string> Files;
    DWORD Result = CollectFolderFiles(path, Files);
    if (Result != Done)
        return Result;
    LvComPtr<IProgressDialog> Progress;
    if (FAILED(CoCreateInstance(CLSID_ProgressDialog, NULL, CLSCTX_INPROC_SERVER, IID_IProgressDialog,
                                Progress.PutVoid())))
        return NoProgressDialog;
    Progress->SetTitle(lock ? u"Locking files" : u"Unlocking files");
    Progress->StartProgressDialog(owner, NULL, PROGDLG_NOTIME, NULL);
    state->total = (SHORT)(state->total + (SHORT)Files.size());
    DWORD Count = (DWORD)Files.size();
    for (DWORD I = 0; I < Count && Result == Done; I++) {
        const std::u16string& File = Files[I];
        std::u16string Parent = File.substr(0, File.rfind(u'\\'));
        std::u16string Name = FileNameOf(File.c_str());
        size_t Dot = Name.rfind(u'.');
        // The extension is cut for display only: plan.txt shows as plan. A name whose only dot
        // comes first, such as .profile, stays whole.
        if (Dot != std::u16string::npos && Dot > 0)
            Name.resize(Dot);
        Progress->SetLine(1, Parent.c_str(), TRUE, NULL);
        Progress->SetLine(2, Name.c_str(), TRUE, NULL);
        Progress->SetProgress(I, Count);
        Result = LockUnlockOne(File.c_str(), state, owner, lock);
        // A file's own error wins over a cancel made at the same time.
        if (Result == Done && Progress->HasUserCancelled())
            Result = Cancelled;
    }
    if (Result == Done)
        Progress->SetProgress(Count, Count);
    Progress->StopProgressDialog();
    return Result;
}

HRESULT CmdLockUnlock(PLvContextMenuImpl* menu, HWND owner, BOOL lock)
{
    const WCHAR* First = menu->firstItem.GetText() != NULL ? menu->firstItem.GetText() : u"";
    // The first path decides the route for the whole selection.
    BOOL Offline = IsOfflineFilesPath(First) != NULL;
    if (!Offline || (IsExistingFile(First) && menu->moreItems.empty())) {
        // The ignore choice comes from the menu object and is written back after the run, so it
        // outlasts this command. The total starts with one entry per selected path; folders
        // correct it later.
        LockState State = {(LONG)menu->lockingIgnoresPermError, (SHORT)(menu->moreItems.size() + 1), 0};
        DWORD Result = LockFilesWithProgress(First, &State, owner, lock);
        for (size_t I = 0; I < menu->moreItems.size() && Result == Done; I++)
            Result = LockFilesWithProgress(menu->moreItems[I].c_str(), &State, owner, lock);
        menu->lockingIgnoresPermError = (DWORD)State.ignorePermissionErrors;
        return Result == Done ? S_OK : HRESULT_FROM_WIN32(Result);
    }
    return LockOfflineSelection(menu, owner, lock);
}
