/*
 * Brings documents and folders from the server drive into the local offline library, where an item
 * lies under a storage name that carries its handle and its parent's handle. Both include commands
 * first put the handle of the folder above the selection on the item, because it becomes part of
 * that name. A document is downloaded under a temporary name beside its copy and then moved over
 * it. A folder is copied by the shell under its plain name and renamed afterwards. The browse
 * command resolves the user's choice and hands it to one of these two, and new links are added to
 * the global offline list.
 */
#include "shellext/offlinecommands.h"

#include "shellext/commandshared.h"
#include "shellext/driveobject.h"
#include "shellext/itemhelpers.h"
#include "shellext/offlinelist.h"
#include "shellext/offlineserver.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/resstring.h"
#include "support/texthelpers.h"
#include "support/safepath.h"

#include "nt/ntfile.h"
#include "shell/fileoperation.h"
#include "shell/namespace.h"
#include "shell/shellfolder.h"

#include <vector>

namespace {

constexpr UINT TextPropsFailed = 411;
constexpr UINT TextDownloadFailed = 412;
constexpr UINT TextServerNewer = 423;
constexpr UINT TextClientNewer = 424;
constexpr UINT CaptionCopyExists = 425;
constexpr UINT CaptionOfflineFailed = 583;
// Times are divided by this before they are compared, so 12:01 and 12:04 fall in the same unit and
// count as equal, while 12:04 and 12:06 do not.
constexpr LONGLONG TimeUnit = 3000000000LL;    // 300 s in 100 ns
constexpr int NameChars = MAX_PATH;
constexpr UINT CaptionFolderCopyFailed = 572;
constexpr UINT TextRelinkFailed = 1166;
constexpr UINT TextPlainFolderExists = 1167;
constexpr UINT TextLinkFailed = 1168;
constexpr UINT TextChooseItem = 1169;
constexpr int OperationCancelled = 117;    // DE_OPCANCELLED
// Files can be chosen as well as folders, but nothing outside the file system, and the dialog
// cannot create folders.
constexpr UINT BrowseFlags = BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON | BIF_BROWSEINCLUDEFILES;

// Joins the two halves into one count of 100 ns ticks; the high half is widened before the shift,
// which would otherwise lose its bits.
LONGLONG Ticks(const FILETIME& time) { return (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime); }

// The text as one safe component of a local path; FALSE when it does not fit.
BOOL SafeComponent(const WCHAR* text, std::u16string& out)
{
    WCHAR Name[NameChars];
    // NULL is treated as an empty text, so a BSTR that was never filled can be passed in; the
    // helper decides whether the text is usable.
    if (!LocalName_SafeComponent(text != NULL ? text : u"", Name, NameChars))
        return FALSE;
    out = Name;
    return TRUE;
}

std::u16string TimeText(const FILETIME& time)
{
    SYSTEMTIME System = {};
    std::u16string Text;
    FileTimeToSystemTime(&time, &System);
    FormatDateTime(System, Text);
    return Text;
}

// Goes from the item to its server through IDispatch; a call that succeeds but yields no object is
// turned into E_FAIL before the pointer is used.
HRESULT ServerNameOf(IItemObj* item, LvBstr& name)
{
    LvComPtr<IDispatch> Object;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(item->get_Server(Object.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Object.Get());
    LV_RETURN_IF_FAILED(Object->QueryInterface(IID_IServer, Server.PutVoid()));
    return ReadServerName(Server.Get(), name.Put());
}

// The server logged on unless it is: 0, or the logon's failure.
HRESULT EnsureLoggedOn(IServer* server)
{
    LONG LoggedOn = 0, Result = 0;
    // A failed query counts as not logged on, so the logon is tried anyway.
    if (SUCCEEDED(server->get_IsLoggedOn(&LoggedOn)) && LoggedOn != 0)
        return S_OK;
    HRESULT Hr = server->Logon(&Result);
    // The logon reports in two ways: the call itself can fail, or it can succeed with a nonzero
    // result, which becomes E_FAIL.
    return FAILED(Hr) ? Hr : Result == 0 ? S_OK : E_FAIL;
}

const WCHAR* LastComponent(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

// The failed rename's code and system text in the message of id.
void ShowRenameFailure(HWND owner, UINT id, DWORD error)
{
    // The caller passes in the error code because the calls made here to build the message could
    // change GetLastError.
    WString Reason;
    FormatSystemError(error, Reason);
    TResString Message(0);
    Message.Format(id, (int)error, Reason.GetText() != NULL ? Reason.GetText() : u"");
    MessageBoxW(owner, Message.GetText(), TResString(99).GetText(), MB_ICONWARNING);
}

// The folder's handle from the driver as the item's parent handle.
HRESULT TakeContainerHandle(IItemObj* item, const WCHAR* selection)
{
    const WCHAR* Slash = wcsrchr(selection, u'\\');
    if (Slash == NULL)
        return E_UNEXPECTED;
    // For L:\Docs\Plan.txt the folder asked about is L:\Docs; the trailing backslash is left out.
    std::u16string Folder(selection, (size_t)(Slash - selection)), FolderHandle;
    LV_RETURN_IF_FAILED(GetObjectHandles(Folder.c_str(), FolderHandle, NULL));
    LvBstr Parent(FolderHandle.c_str());
    return item->put_ParentHandle(Parent.Get());
}

}  // namespace

HRESULT CmdIncludeFolderOffline(HWND owner, IItemObj* item, const WCHAR* selection)
{
    // This must come before get_ParentHandle below, since the parent handle set here goes into the
    // storage name and the list entry.
    LV_RETURN_IF_FAILED(TakeContainerHandle(item, selection));
    LvBstr Handle, Parent, Server;
    item->get_Handle(Handle.Put());
    item->get_ParentHandle(Parent.Put());
    std::u16string Root, SafeServer, SafeHandle, SafeParent, SafeName;
    // The order matters: ServerNameOf fills Server, which a later test in the same condition turns
    // into a path component.
    if (FAILED(ServerNameOf(item, Server)) || !LoadOfflineFilesRoot(Root) || !SafeComponent(Server.Get(), SafeServer) ||
        !SafeComponent(Handle.Get(), SafeHandle) || !SafeComponent(Parent.Get(), SafeParent) ||
        !SafeComponent(LastComponent(selection), SafeName))
        return E_ACCESSDENIED;
    // Root already ends in a backslash, so the server's component is appended directly.
    std::u16string Folder = Root + SafeServer;
    // The offline folders are the drive's to make, not this command's.
    DWORD Existing = GetFileAttributesW(Folder.c_str());
    if (Existing == INVALID_FILE_ATTRIBUTES || !(Existing & FILE_ATTRIBUTE_DIRECTORY))
        return E_ACCESSDENIED;
    // With handle h1, parent p1 and name Plans, the linked folder is [h1@p1]Plans and the plain
    // one is Plans, both in the server's folder.
    std::u16string Linked = Folder + u"\\" + OfflineStorageName(SafeHandle, SafeParent, SafeName);
    std::u16string Plain = Folder + u"\\" + SafeName;
    if (!Path_StaysUnder(Linked.c_str(), Root.c_str()) || !Path_StaysUnder(Plain.c_str(), Root.c_str()))
        return E_ACCESSDENIED;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    // The lookup goes by handle and server; since a handle is given, the name plays no part in it.
    PlvOfflineEntryRef Existed = List.Find(SafeName.c_str(), Handle.Get(), Server.Get());
    if (Existed != nullptr) {
        // The copy merges into the existing one under its plain name.
        if (!MoveFileW(Linked.c_str(), Plain.c_str())) {
            ShowRenameFailure(owner, TextRelinkFailed, GetLastError());
            return E_FAIL;
        }
    } else if (GetFileAttributesW(Plain.c_str()) != INVALID_FILE_ATTRIBUTES &&
               MessageBoxW(owner, TResString(TextPlainFolderExists).GetText(), TResString(99).GetText(), MB_YESNO) !=
                   IDYES) {
        return E_ABORT;
    }
    // SHFileOperationW reads lists of paths that end with an empty string, so each path gets two
    // zeros. The target is the server's folder, and the copy appears in it under the source's own
    // name.
    std::vector<WCHAR> From(selection, selection + wcslen(selection)), To(Folder.begin(), Folder.end());
    From.insert(From.end(), {0, 0});
    To.insert(To.end(), {0, 0});
    SHFILEOPSTRUCTW Copy = {};
    Copy.wFunc = FO_COPY;
    Copy.pFrom = From.data();
    Copy.pTo = To.data();
    // The shell answers its own prompts with yes, so a merge into an existing folder overwrites
    // files of the same name without asking.
    Copy.fFlags = FOF_NOCONFIRMATION;
    int Result = SHFileOperationW(&Copy);
    // The shell can return 0 although the user stopped part of the work, so the abort flag is
    // tested too.
    BOOL Done = Result == 0 && !Copy.fAnyOperationsAborted;
    // Whatever the copy left, the folder goes back under its linked name
    // when it had one: a failed copy keeps the link.
    if (Done || Existed != nullptr) {
        if (!MoveFileW(Plain.c_str(), Linked.c_str())) {
            ShowRenameFailure(owner, TextLinkFailed, GetLastError());
            return E_FAIL;
        }
        // An entry that already existed stays in the list as it is; only a first complete copy is
        // added.
        if (Done && Existed == nullptr)
            List.Add(SafeName.c_str(), Handle.Get(), Parent.Get(), Server.Get());
    }
    // A cancel by the user is not reported as an error, whether it shows in the abort flag or in
    // the result code.
    if (!Done && !Copy.fAnyOperationsAborted && Result != OperationCancelled && Result != ERROR_CANCELLED) {
        WString Message;
        MapCommandMessage(Result, Message);
        MessageBoxW(owner, Message.GetText(), PlvMessageboxCaption(CaptionFolderCopyFailed).GetText(), MB_ICONWARNING);
    }
    return S_OK;
}

HRESULT CmdGetFileFromServer(HWND owner, const WCHAR* selection)
{
    LvComPtr<IServer> Server;
    // The server entry is opened from the selection first, and the logon comes before the name is
    // read and the share is browsed.
    if (FAILED(OpenServerStoreEntry(selection, TRUE, Server.Put())) || FAILED(EnsureLoggedOn(Server.Get())))
        return E_INVALIDARG;
    LvBstr Name;
    LV_RETURN_IF_FAILED(ReadServerName(Server.Get(), Name.Put()));
    std::u16string Share = u"\\\\PLV@" + std::u16string(Name.Get() != NULL ? Name.Get() : u"") + u"\\Home";
    LPITEMIDLIST Root = NULL;
    LV_RETURN_IF_FAILED(SHParseDisplayName(Share.c_str(), NULL, &Root, 0, NULL));
    WCHAR DisplayName[520] = {};
    BROWSEINFOW Info = {};
    Info.hwndOwner = owner;
    Info.pidlRoot = Root;
    Info.pszDisplayName = DisplayName;
    TResString Title(TextChooseItem);
    Info.lpszTitle = Title.GetText();
    Info.ulFlags = BrowseFlags;
    LPITEMIDLIST Chosen = SHBrowseForFolderW(&Info);
    // The dialog uses the root while it runs, so it is freed only after the dialog returns.
    CoTaskMemFree(Root);
    WCHAR Path[MAX_PATH * 2] = {};
    // Chosen is NULL after a cancel; that case and an item without a path both end in E_ABORT
    // below.
    BOOL HasPath = Chosen != NULL && SHGetPathFromIDListW(Chosen, Path);
    CoTaskMemFree(Chosen);
    if (!HasPath)
        return E_ABORT;
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(ResolveServerObject(TRUE, Path, Item.Put()));
    return IsCollectionOrWorkspace(Item.Get()) ? CmdIncludeFolderOffline(owner, Item.Get(), Path)
                                               : CmdIncludeFileOffline(owner, Item.Get(), Path, NULL);
}

HRESULT CmdIncludeFileOffline(HWND owner, IItemObj* item, const WCHAR* selection, std::u16string* outDrivePath)
{
    // Whatever the reason for the failure, the caller sees E_UNEXPECTED, unlike the folder
    // command, which passes the original code on.
    if (FAILED(TakeContainerHandle(item, selection)))
        return E_UNEXPECTED;
    return CmdGetLatestVersion(owner, item, selection, outDrivePath);
}

HRESULT CmdGetLatestVersion(HWND owner, IItemObj* item, const WCHAR* selection, std::u16string* outDrivePath)
{
    const WCHAR* Name = LastComponent(selection);
    LvBstr Handle, Parent, Server;
    item->get_Handle(Handle.Put());
    item->get_ParentHandle(Parent.Put());
    // Both handles are needed to build the storage name, so an item without either one is refused
    // before anything is created on disk.
    if (Handle.Get() == NULL || Handle.Get()[0] == 0 || Parent.Get() == NULL || Parent.Get()[0] == 0)
        return E_HANDLE;
    std::u16string Root, SafeServer, SafeHandle, SafeParent, SafeName;
    if (FAILED(ServerNameOf(item, Server)) || !LoadOfflineFilesRoot(Root) || !SafeComponent(Server.Get(), SafeServer) ||
        !SafeComponent(Handle.Get(), SafeHandle) || !SafeComponent(Parent.Get(), SafeParent) ||
        !SafeComponent(Name, SafeName))
        return E_ACCESSDENIED;
    std::u16string Folder = Root + SafeServer;
    // The results are not looked at, because the folders usually exist already; the attribute test
    // below decides whether the folder is there.
    CreateDirectoryW(Root.c_str(), NULL);
    CreateDirectoryW(Folder.c_str(), NULL);
    std::u16string Storage = OfflineStorageName(SafeHandle, SafeParent, SafeName);
    // The temporary name is the storage name with a tilde in front. It lies in the same folder, so
    // the final move is a rename on one volume, and a folder scan skips it because it does not
    // start with a bracket.
    std::u16string Local = Folder + u"\\" + Storage, Download = Folder + u"\\~" + Storage;
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass as a directory, hence the second
    // test.
    if (!(GetFileAttributesW(Folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY) ||
        GetFileAttributesW(Folder.c_str()) == INVALID_FILE_ATTRIBUTES ||
        !Path_StaysUnder(Local.c_str(), Root.c_str()) || !Path_StaysUnder(Download.c_str(), Root.c_str()))
        return E_ACCESSDENIED;

    LONG Status = 0;
    if (FAILED(item->LVLoadProps(&Status)) || Status != 0) {
        TResString Message(0);
        Message.Format(TextPropsFailed, selection, Handle.Get());
        MessageBoxW(owner, Message.GetText(), PlvMessageboxCaption(CaptionOfflineFailed).GetText(), MB_ICONWARNING);
        return E_FAIL;
    }
    FILETIME ServerCreated = {}, ServerModified = {};
    Item_GetTimeUtc(item, TRUE, &ServerCreated);
    Item_GetTimeUtc(item, FALSE, &ServerModified);
    LONG Length = 0;
    VARIANT_BOOL Locked = VARIANT_FALSE;
    item->get_Length(&Length);
    item->get_IsLocked(&Locked);

    ULONGLONG LocalSize;
    FILETIME LocalCreated, LocalWritten;
    // Without a local copy there is nothing to lose, so the question is skipped and the download
    // starts at once.
    if (GetFileSizeAndTimes(Local.c_str(), &LocalSize, &LocalCreated, &LocalWritten) == S_OK) {
        LONGLONG ServerUnit = Ticks(ServerModified) / TimeUnit, LocalUnit = Ticks(LocalWritten) / TimeUnit;
        if (ServerUnit != LocalUnit) {
            TResString Question(0);
            // The later unit picks the text: server unit 8 against local unit 7 says that the
            // server is newer, 7 against 8 that the local copy is.
            Question.Format(ServerUnit > LocalUnit ? TextServerNewer : TextClientNewer,
                            TimeText(ServerModified).c_str(), TimeText(LocalWritten).c_str(), (int)Length,
                            (int)(DWORD)LocalSize);
            if (MessageBoxW(owner, Question.GetText(), TResString(CaptionCopyExists).GetText(),
                            MB_ICONQUESTION | MB_YESNO) != IDYES)
                return E_ABORT;
        }
    }

    // The download goes beside the copy; the copy is replaced only once the
    // server's bytes are all there, so a failure loses no offline edit.
    SetFileAttributesW(Download.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A leftover from an earlier attempt has to go, or the existence test after the download could
    // accept its old bytes. Its attributes are reset first because a read-only file cannot be
    // deleted.
    DeleteFileW(Download.c_str());
    LvBstr Target(Download.c_str());
    // The item's name is set to the full temporary path before LVDownload is called.
    item->put_Name(Target.Get());
    Status = 0;
    if (FAILED(item->LVDownload(0, &Status)) || Status != 0 ||
        GetFileAttributesW(Download.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(Download.c_str());
        TResString Message(0);
        Message.Format(TextDownloadFailed, selection, Handle.Get());
        MessageBoxW(owner, Message.GetText(), PlvMessageboxCaption(CaptionOfflineFailed).GetText(), MB_ICONWARNING);
        return E_FAIL;
    }
    // An unlocked document's copy is left read-only by an earlier run, and MoveFileExW does not
    // replace a read-only file.
    SetFileAttributesW(Local.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(Download.c_str(), Local.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(Download.c_str());
        return E_FAIL;
    }
    // A copy is writable only while the document is locked on the server; otherwise it is marked
    // read-only against edits.
    SetFileAttributesW(Local.c_str(), Locked ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
    // The copy takes over the server's times, so the next run finds equal units and asks nothing
    // unless one side has changed since.
    SetFileTimes(Local.c_str(), &ServerCreated, &ServerModified);
    if (outDrivePath != NULL)
        *outDrivePath = u"\\\\PLV@" + std::u16string(Server.Get()) + u"\\Offline Files\\" + SafeName;
    // Add leaves the list alone when the handle is already known for this server, so a repeated
    // update makes no second entry.
    PlvOfflineFileList::Global().Add(SafeName.c_str(), Handle.Get(), Parent.Get(), Server.Get());
    return S_OK;
}
