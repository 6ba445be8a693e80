/*
 * Carries out the user's commands on offline items: deleting the local copy, cutting its server
 * link, deleting the linked server item or going to it. Each command first turns the selection or
 * server item into a list entry, asks for the local or server path it needs, and then acts on disk
 * through the file functions or the shell. The deletion of a server item can go on into one of the
 * two local deletions, which look the entry up again from the same selection. Message boxes are
 * shown with the list's lock released.
 */
#include "shellext/offlineremove.h"

#include "shellext/commandshared.h"
#include "shellext/offlinebinding.h"
#include "shellext/serverresolve.h"
#include "shellext/shellpidl.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "shell/fileoperation.h"
#include "shell/shell.h"

#include <string>
#include <vector>

namespace {

constexpr UINT CaptionProduct = 99;
constexpr UINT TextConfirmServerDelete = 409;
constexpr UINT TextServerDeleteFailed = 410;
constexpr UINT TextAlsoDeleteOffline = 416;
constexpr UINT TextLinkRemoved = 419;
constexpr UINT TextLinkedItemGone = 422;
constexpr UINT CaptionFolderRemoveFailed = 573;
constexpr UINT TextNestedLink = 1170;
constexpr UINT TextServerFileMissing = 1171;
constexpr UINT TextNoLinkedItem = 1183;
constexpr int OperationCancelled = 117;    // DE_OPCANCELLED

int Ask(HWND owner, const std::u16string& text, UINT type)
{
    return MessageBoxW(owner, text.c_str(), TResString(CaptionProduct).GetText(), type);
}


// The entry of an offline item's path, or of the handle the drive reports for it.
PlvOfflineEntryRef EntryOfSelection(const WCHAR* selection)
{
    // The path is tried first, and the handle lookup runs only when the path has no entry.
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(selection);
    return Entry != nullptr ? Entry : OfflineEntryFromServerPath(selection);
}

// The shell's deletion of a path: its result code and whether the user stopped it.
int ShellDelete(const std::u16string& path, BOOL* aborted)
{
    // SHFileOperationW reads pFrom as a list of names ended by an empty one, so the path needs two
    // terminating zeros. With a single one the shell would read on past the buffer.
    std::vector<WCHAR> From(path.begin(), path.end());
    From.push_back(0);
    From.push_back(0);
    SHFILEOPSTRUCTW Operation = {};
    Operation.wFunc = FO_DELETE;
    Operation.pFrom = From.data();
    // FOF_ALLOWUNDO is not set, so nothing is asked to go to the recycle bin, and the shell's own
    // confirmation is off. Callers that want a question must ask it before.
    Operation.fFlags = FOF_NOCONFIRMATION;
    int Result = SHFileOperationW(&Operation);
    *aborted = Operation.fAnyOperationsAborted;
    return Result;
}

// A cancel can show up in three ways: the aborted flag, even with result 0, the shell's own code
// 117, or the Win32 code ERROR_CANCELLED.
BOOL Cancelled(int result, BOOL aborted) { return aborted || result == OperationCancelled || result == ERROR_CANCELLED; }

std::u16string Text(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }

std::u16string FolderOf(const std::u16string& path)
{
    // The result has no trailing backslash: "L:\srv\docs\a.txt" gives "L:\srv\docs". A path
    // without any backslash gives an empty text.
    size_t Slash = path.rfind(u'\\');
    return Slash != std::u16string::npos ? path.substr(0, Slash) : std::u16string();
}

}  // namespace

HRESULT CmdDeleteOfflineFile(const WCHAR* selection)
{
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(selection);
    if (Entry == nullptr)
        return E_INVALIDARG;
    std::u16string Local;
    if (FAILED(OfflineEntry_GetLocalPath(*Entry, Local)))
        return E_ACCESSDENIED;
    // DeleteFileW refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesW(Local.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(Local.c_str()))
        return E_ACCESSDENIED;
    PlvOfflineFileList::Global().Remove(Entry);
    return S_OK;
}

HRESULT CmdRemoveOfflineCopy(HWND owner, IItemObj* item)
{
    LvBstr Handle, ServerName;
    LvComPtr<IDispatch> Object;
    LvComPtr<IServer> Server;
    // The list is searched by handle and server name, so both must be had from the item. The
    // server comes as a plain IDispatch and has to be asked for IServer before its name can be
    // read.
    if (FAILED(item->get_Handle(Handle.Put())) || Handle.Get() == NULL || FAILED(item->get_Server(Object.Put())) ||
        !Object || FAILED(Object->QueryInterface(IID_IServer, Server.PutVoid())) ||
        FAILED(ReadServerName(Server.Get(), ServerName.Put())) || ServerName.Get() == NULL)
        return E_INVALIDARG;
    // No name is given, so the search goes by handle and server.
    PlvOfflineEntryRef Entry = PlvOfflineFileList::Global().Find(NULL, Handle.Get(), ServerName.Get());
    if (Entry == nullptr)
        return E_INVALIDARG;
    std::u16string Plain;
    HRESULT Moved = OfflineEntry_MoveToPlainName(*Entry, &Plain, NULL);
    if (Moved == S_OK) {
        // A folder is left in place even after a Yes. So is a path that cannot be queried:
        // GetFileAttributesW then returns INVALID_FILE_ATTRIBUTES, which has all bits set,
        // including the directory bit.
        if (Ask(owner, TResString(TextLinkRemoved).GetText(), MB_YESNO | MB_DEFBUTTON2) == IDYES &&
            !(GetFileAttributesW(Plain.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
            SetFileAttributesW(Plain.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(Plain.c_str());
        }
    } else if (Moved != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        return E_FAIL;
    }
    PlvOfflineFileList::Global().Remove(Entry);
    return S_OK;
}

HRESULT CmdDeleteOfflineFolder(HWND owner, const WCHAR* selection)
{
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(selection);
    if (Entry == nullptr)
        return E_INVALIDARG;
    std::u16string Local;
    if (FAILED(OfflineEntry_GetLocalPath(*Entry, Local)))
        return E_INVALIDARG;
    BOOL Aborted = FALSE;
    int Result = ShellDelete(Local, &Aborted);
    // Both values are needed, since the shell can return 0 although the user stopped the operation
    // halfway. The entry then stays, as part of the folder may still be there.
    if (Result == 0 && !Aborted) {
        PlvOfflineFileList::Global().Remove(Entry);
        return S_OK;
    }
    if (Cancelled(Result, Aborted))
        return E_ABORT;
    WString Message;
    MapCommandMessage(Result, Message);
    MessageBoxW(owner, Message.GetText(), PlvMessageboxCaption(CaptionFolderRemoveFailed).GetText(), MB_OK);
    return E_ACCESSDENIED;
}

HRESULT CmdRemoveServerLink(HWND owner, const WCHAR* selection)
{
    PlvOfflineEntryRef Entry = EntryOfSelection(selection);
    if (Entry == nullptr)
        return 1;
    std::u16string ServerPath;
    // The path itself is not used. The query is a condition: when it fails, its error is returned
    // and the link is left uncut.
    LV_RETURN_IF_FAILED(OfflineEntry_GetServerPath(*Entry, ServerPath));
    HRESULT Result = OfflineEntry_Unlink(Entry);
    // Only the unlink's refusal gets this message, because the same code from the path query has
    // already returned above.
    if (Result == E_ACCESSDENIED)
        MessageBoxW(owner, TResString(TextNestedLink).GetText(), NULL, MB_OK);
    return Result;
}

HRESULT CmdDeleteLinkedServerItem(HWND owner, const WCHAR* selection, BOOL isFolder)
{
    PlvOfflineEntryRef Entry = EntryOfSelection(selection);
    if (Entry == nullptr)
        return E_INVALIDARG;
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    // The name, handle and parent are copied under the lock, because a rescan could change the
    // fields while the questions below are open.
    List.Lock();
    std::u16string Name = Entry->Name, Handle = Entry->Handle, Parent = Entry->ParentHandle;
    List.Unlock();
    TResString Failed(0);
    // Built once for both failure messages below, each of which appends its own reason.
    Failed.Format(TextServerDeleteFailed, Name.c_str(), Handle.c_str());
    std::u16string ServerPath;
    HRESULT Found = OfflineEntry_GetServerPath(*Entry, ServerPath);
    if (FAILED(Found)) {
        MessageBoxW(owner, (Text(Failed) + TResString(TextServerFileMissing).GetText()).c_str(),
                    TResString(CaptionProduct).GetText(), MB_ICONWARNING);
        OfflineEntry_Unlink(Entry);
        return Found;
    }
    std::u16string Folder = FolderOf(ServerPath);
    TResString Question(0);
    Question.Format(TextConfirmServerDelete, Name.c_str(), Handle.c_str(), Folder.c_str(), Parent.c_str());
    if (Ask(owner, Text(Question), MB_ICONQUESTION | MB_YESNO) != IDYES)
        return E_ABORT;
    // The shell's deletion, which takes a read-only document as well.
    BOOL Aborted = FALSE;
    int Result = ShellDelete(ServerPath, &Aborted);
    if (Result != 0 || Aborted) {
        WString Reason;
        FormatSystemError((DWORD)Result, Reason);
        MessageBoxW(owner, (Text(Failed) + Text(Reason)).c_str(), TResString(CaptionProduct).GetText(),
                    MB_ICONWARNING);
        return S_OK;
    }
    // The server item is gone by now, and the answer decides only about the copy. On Yes the local
    // deletion's result becomes this command's result.
    if (Ask(owner, TResString(TextAlsoDeleteOffline).GetText(), MB_ICONQUESTION | MB_YESNO) == IDYES)
        return isFolder ? CmdDeleteOfflineFolder(owner, selection) : CmdDeleteOfflineFile(selection);
    // The copy stays, but its server item no longer exists, so the link is cut.
    OfflineEntry_Unlink(Entry);
    return 1;
}

HRESULT CmdGoToServerItem(HWND owner, const WCHAR* selection, BOOL openFolder)
{
    PlvOfflineEntryRef Entry = EntryOfSelection(selection);
    if (Entry == nullptr) {
        Ask(owner, TResString(TextNoLinkedItem).GetText(), MB_ICONWARNING);
        return E_INVALIDARG;
    }
    std::u16string ServerPath;
    HRESULT Found = OfflineEntry_GetServerPath(*Entry, ServerPath);
    if (Found == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        // The tests run from left to right, so the copy is renamed only after OK, and the entry is
        // removed only after a successful rename. A Transient entry stays in the list even when
        // the rename worked, and the query's failure is returned.
        if (Ask(owner, TResString(TextLinkedItemGone).GetText(), MB_ICONWARNING | MB_OKCANCEL) == IDOK &&
            OfflineEntry_MoveToPlainName(*Entry, NULL, NULL) == S_OK && !Entry->Transient) {
            PlvOfflineFileList::Global().Remove(Entry);
            return S_OK;
        }
        return Found;
    }
    LV_RETURN_IF_FAILED(Found);
    ShellPidlPath Folder, Item;
    LV_RETURN_IF_FAILED(ParseShellDisplayName(Folder, ServerPath.c_str(), Item));
    if (!openFolder) {
        // The selection is passed as an array of item lists relative to the folder, so the item's
        // own short list is used here and not the whole path.
        LPCITEMIDLIST Selected = Item.List();
        return SHOpenFolderAndSelectItems(Folder.List(), 1, &Selected, 0);
    }
    // SEE_MASK_IDLIST needs one list from the desktop down, so the folder's list and the item's
    // are joined. Whole must live until ShellExecuteExW returns, as Execute only points into it.
    ShellPidlPath Whole;
    LV_RETURN_IF_FAILED(Whole.SetFromList(Folder.List()));
    LV_RETURN_IF_FAILED(Whole.Append(Item.List()));
    SHELLEXECUTEINFOW Execute = {};
    Execute.cbSize = sizeof Execute;
    Execute.fMask = SEE_MASK_IDLIST;
    Execute.hwnd = owner;
    Execute.lpVerb = u"open";
    Execute.lpIDList = (void*)Whole.List();
    Execute.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&Execute) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}
