/*
 * Checks offline copies back in to the server, one document or a whole folder tree at a time. Both
 * commands first get a logged-on server, then look up the server item linked to the selection. A
 * selection without one, or whose item the server reports as gone, gets a new server item in a
 * folder the user picks. Upload or creation comes before linking, because the linked local name is
 * built from the server's handles. The folder command then collects the entries that differ and
 * uploads them in turn behind a progress dialog.
 */
#include "shellext/offlinecheckin.h"

#include "shellext/checkinforms.h"
#include "shellext/commandshared.h"
#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/itemhelpers.h"
#include "shellext/offlinebinding.h"
#include "shellext/offlinelist.h"
#include "shellext/serverresolve.h"
#include "shellext/shellpidl.h"
#include "shellext/shextmodule.h"
#include "shellext/sourceitem.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/resstring.h"
#include "support/safepath.h"
#include "support/texthelpers.h"

#include "shell/progressdialog.h"

namespace {

// ORed into an item's current gateway mode, so bits that are already set survive. The file command
// does this before LVLoadProps and LVUpload.
constexpr LONG UploadGatewayMode = 0x10001;
// This and the next constant are bits of the RunCheckinUI preference: 0x10000 skips the form for
// linked documents and the folder comment dialog, 0x1 skips the form for new documents. The sign
// bit of the same value is tested after an upload.
constexpr DWORD NoForm = 0x10000;
constexpr DWORD NoNewDocumentForm = 0x1;
constexpr LONG StatusNoServer = -300;
constexpr LONG StatusServerError = -400;
constexpr LONG ErrorGone = 404;
constexpr UINT CaptionFileCheckin = 560;
constexpr UINT CaptionFolderCheckin = 561;
constexpr UINT TextChooseFolder = 413;
constexpr UINT TextFileGone = 414;
constexpr UINT TextFailed = 415;
constexpr UINT TextFolderGone = 417;
constexpr UINT TextUnlocked = 418;
constexpr UINT TextNoAccess = 420;
constexpr UINT TextNested = 421;
constexpr UINT TextRenameFailed = 1148;
constexpr UINT TextComparing = 1173;
constexpr UINT TextInSync = 1174;
constexpr UINT TextNoOfflineFiles = 1175;
constexpr UINT TextCheckingIn = 1176;
constexpr UINT TextAskShare = 1177;
constexpr UINT TextNoWrite = 1178;
constexpr UINT TitleCheckin = 1179;
constexpr UINT TextFolderExists = 1180;
constexpr UINT TextFileExists = 1181;
constexpr UINT TextNoHandle = 1182;
constexpr int CommentEdit = 1017;

// Falls back to 0 when the key cannot be opened; with 0 no skip bit is set, so the forms appear.
DWORD RunCheckinUI()
{
    PlvSettingsKey Key = OpenPreferencesKey(u"OfflineFiles");
    return Key.Open(KEY_READ) == ERROR_SUCCESS ? Key.QueryDword(u"RunCheckinUI", 0) : 0;
}

int Ask(HWND owner, UINT text, UINT caption, UINT type)
{
    PlvMessageboxCaption Caption(caption);
    return MessageBoxW(owner, TResString(text).GetText(), Caption.GetText(), type);
}

void Warn(HWND owner, const WCHAR* text) { MessageBoxW(owner, text, TResString(99).GetText(), MB_ICONWARNING); }

// The selection's server map, logged on.
HRESULT LoggedOnServer(const WCHAR* selection, LvComPtr<IServer>& server)
{
    if (FAILED(OpenServerStoreEntry(selection, TRUE, server.Put())))
        return E_INVALIDARG;
    // A logon counts only when the call succeeds and its own result is 0. Each kind of failure
    // reaches the caller as E_INVALIDARG.
    LONG LoggedOn = 0, Result = 0;
    if (SUCCEEDED(server->get_IsLoggedOn(&LoggedOn)) && LoggedOn != 0)
        return S_OK;
    return SUCCEEDED(server->Logon(&Result)) && Result == 0 ? S_OK : E_INVALIDARG;
}

// Returns a pointer into the argument, so the path must outlive the result. A path without a
// backslash comes back whole, and one that ends in a backslash gives an empty string.
const WCHAR* LastComponent(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

// The upload's failure: the error report's description, or the status.
void ShowUploadFailure(HWND owner, IItemObj* item, LONG status, HRESULT hr)
{
    TResString Text(TextFailed);
    LvBstr Description;
    LvComPtr<IDispatch> Report;
    if (SUCCEEDED(item->get_ErrorReportObject(Report.Put())) && Report)
        Dispatch_GetStringProperty(Report.Get(), u"Description", Description.Put());
    WString Detail;
    // A missing report and an empty description are handled alike: the message then shows the
    // upload status in decimal and the HRESULT in hex.
    if (Description.Get() != NULL && Description.Get()[0] != 0)
        Detail.Assign(Description.Get());
    else
        Detail.Format(u"LVOSTR status code %d\nProcessing result code 0x%X", (int)status, (unsigned)hr);
    Text.Append(Detail.GetText());
    Warn(owner, Text.GetText());
}

// The offline folder of the server: <offline root><server name>.
BOOL ServerOfflineFolder(IServer* server, std::u16string& folder)
{
    LvBstr Name;
    WCHAR Safe[MAX_PATH];
    // The order matters: the root is loaded into folder first and the safe server name is appended
    // to it. The result has no trailing backslash, so callers add one before a file name. On
    // FALSE, folder may already hold the root.
    if (!LoadOfflineFilesRoot(folder) || FAILED(ReadServerName(server, Name.Put())) || Name.Get() == NULL ||
        !LocalName_SafeComponent(Name.Get(), Safe, MAX_PATH))
        return FALSE;
    folder += Safe;
    return TRUE;
}

// The server folder the user chooses for a new document or collection,
// resolved to its item.
HRESULT ChooseServerFolder(HWND owner, IServer* server, std::u16string& path, IItemObj** folder)
{
    BrowseForServerFolderState State;
    BrowseForServerFolder_Init(State, server, owner);
    HRESULT Hr = BrowseForServerFolder(State, TResString(TextChooseFolder).GetText());
    // Copied out before the state is released, and also when the dialog failed, so path is set on
    // either outcome.
    path = State.result;
    BrowseForServerFolder_Release(State);
    LV_RETURN_IF_FAILED(Hr);
    return ResolveServerObject(TRUE, path.c_str(), folder);
}

// The new document's item under the chosen folder: a name clash with a
// folder refuses, one with a file checks in a version of it after the
// user's OK; else the form (unless the user's setting skips it) or a new
// item made here, so that the upload always has one.
HRESULT NewDocumentItem(HWND owner, IServer* server, const WCHAR* name, const std::u16string& localPath,
                        DWORD runCheckinUI, LvComPtr<IItemObj>& item)
{
    std::u16string FolderPath;
    LvComPtr<IItemObj> Folder;
    LV_RETURN_IF_FAILED(ChooseServerFolder(owner, server, FolderPath, Folder.Put()));
    std::u16string Target = FolderPath + u"\\" + name;
    DWORD Attributes = GetFileAttributesW(Target.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out before the directory bit
    // is tested; otherwise a free name would look like a folder.
    if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Warn(owner, TResString(TextFolderExists).GetText());
        return E_ABORT;
    }
    LvBstr Name(name), Path(localPath.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if (MessageBoxW(owner, TResString(TextFileExists).GetText(), TResString(99).GetText(),
                        MB_ICONWARNING | MB_OKCANCEL) != IDOK)
            return E_ABORT;
        // The existing server document becomes the item, so the upload adds to it instead of
        // creating a second one with the same name.
        HRESULT Hr = ResolveServerObject(TRUE, Target.c_str(), item.Put());
        if (FAILED(Hr)) {
            Warn(owner, TResString(TextNoHandle).GetText());
            return Hr;
        }
        item->put_Title(Name.Get());
        item->put_Filename(Name.Get());
        item->put_Name(Path.Get());
        return CheckinWithForm(owner, server, localPath.c_str(), item.Get());
    }
    // Bit 0 decides: with a setting of 0 or 0x10000 the form runs and supplies the item, with 0x1
    // the code below creates it in the chosen folder.
    if (!(runCheckinUI & NoNewDocumentForm))
        return RunDocCheckin(owner, server, Folder.Get(), name, localPath.c_str(), item.Put());
    // Without the form the item is made here; the upload would otherwise
    // have none.
    LvBstr Class(u"File");
    LvComPtr<IDispatch> Created;
    LV_RETURN_IF_FAILED(Folder->CreateObject(Class.Get(), Created.Put()));
    LV_RETURN_IF_FAILED(Created.As(IID_IItemObj, &item));
    LONG Mode = 0;
    item->get_LVGatewayMode(&Mode);
    item->put_LVGatewayMode(Mode | UploadGatewayMode);
    return S_OK;
}

// A file that is not read-only must open for writing and deletion alone.
HRESULT CheckLocalAccess(HWND owner, const std::u16string& path)
{
    // A read-only file skips the probe, since opening it for writing would be refused whatever its
    // state. A missing file goes on to CreateFileW, which fails and produces the message.
    DWORD Attributes = GetFileAttributesW(path.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_READONLY))
        return S_OK;
    // Share mode 0 makes the open fail while another handle to the file is open. The handle is
    // closed at once, so this is a test at one moment and does not hold the file for the upload.
    HANDLE File = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (File != INVALID_HANDLE_VALUE) {
        CloseHandle(File);
        return S_OK;
    }
    // Read right after the failed open, because later calls can overwrite the thread's last error.
    DWORD Error = GetLastError();
    WString Reason;
    FormatSystemError(Error, Reason);
    TResString Text(0);
    Text.Format(TextNoAccess, (int)Error, Reason.GetText() != NULL ? Reason.GetText() : u"");
    Warn(owner, Text.GetText());
    return E_ACCESSDENIED;
}

}  // namespace

void PlvOfflineVersionCommentDlg::OnOK()
{
    // Holds 1023 characters and the terminator; longer text is cut off. It is read here because
    // the edit control no longer exists once DoModal has returned.
    WCHAR Text[1024] = {};
    GetDlgItemTextW(m_window, CommentEdit, Text, 1024);
    comment = Text;
    EndDialog(IDOK);
}

// Linked and new documents take separate paths up to the upload and share the rest. NewDocument
// can change to TRUE midway, when the server answers that the linked item is gone, so the code
// below tests it again instead of relying on the first lookup.
HRESULT CmdCheckinOfflineFile(HWND owner, const WCHAR* selection)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(LoggedOnServer(selection, Server));
    std::u16string Folder;
    if (!ServerOfflineFolder(Server.Get(), Folder))
        return E_INVALIDARG;
    const WCHAR* Name = LastComponent(selection);
    DWORD Settings = RunCheckinUI();
    LvComPtr<IItemObj> Item;
    std::u16string Storage;
    // Any failure of the lookup makes this a new document, and Storage is then not used.
    BOOL NewDocument = FAILED(OpenOfflineItem(selection, Item.Put(), NULL, &Storage));
    UncPath Components(selection);
    // A linked copy lies on disk under its storage name, such as "[handle@parent]a.txt", while a
    // new one still has the plain name "a.txt" from the selection.
    std::u16string LocalPath = Folder + u"\\" + (NewDocument ? std::u16string(Name) : Storage);
    VARIANT_BOOL LockedBefore = VARIANT_FALSE;
    // A new document must lie directly in the share, as LocalPath is built from its last component
    // alone. With server and share as the first two components, "dir\a.txt" below the share makes
    // four, so it is refused and the message names the third, "dir".
    if (NewDocument && Components.CountComponents() > 3) {
        TResString Text(0);
        UncPath Walk(selection);
        const WCHAR* Top = NULL;
        for (int I = 0; I < 3; I++)
            Top = Walk.NextComponent();
        Text.Format(TextNested, Top != NULL ? Top : u"");
        Warn(owner, Text.GetText());
        return E_UNEXPECTED;
    }
    if (NewDocument) {
        LV_RETURN_IF_FAILED(CheckLocalAccess(owner, LocalPath));
    } else {
        LONG Mode = 0, Status = 0;
        Item->get_LVGatewayMode(&Mode);
        Item->put_LVGatewayMode(Mode | UploadGatewayMode);
        Item->LVLoadProps(&Status);
        LONG Error = 0;
        Item->get_LVErrorCode(&Error);
        // Both values are needed: the status says that the server answered with an error, and the
        // code 404 that the item is gone. Any other nonzero status ends the command below.
        if (Status == StatusServerError && Error == ErrorGone) {
            if (Ask(owner, TextFileGone, CaptionFileCheckin, MB_ICONQUESTION | MB_YESNO) != IDYES)
                return E_ABORT;
            LvBstr Handle, ServerName;
            Item->get_Handle(Handle.Put());
            ReadServerName(Server.Get(), ServerName.Put());
            // The old entry is dropped by its handle and server name before the item is released,
            // since the handle is read from that item.
            PlvOfflineFileList::Global().RemoveByHandle(Handle.Get(), ServerName.Get());
            NewDocument = TRUE;
            // NewDocumentItem fills this pointer again, so the item that is gone must be let go
            // first.
            Item.Reset();
        } else if (Status != 0) {
            return E_FAIL;
        } else {
            Item->get_IsLocked(&LockedBefore);
            // Checking in without holding the lock needs the user's consent. LockedBefore also
            // decides how the item is locked after the upload.
            if (LockedBefore == VARIANT_FALSE &&
                Ask(owner, TextUnlocked, CaptionFileCheckin, MB_ICONQUESTION | MB_YESNO) != IDYES)
                return E_ABORT;
            LvBstr Path(LocalPath.c_str());
            Item->put_Name(Path.Get());
            // A return of 0 from the form ends the command before anything is uploaded. The local
            // path is set on the item first, so it is in place when the form opens.
            if (!(Settings & NoForm) && OpenDocCheckinUI(Item.Get(), owner) == 0)
                return E_ABORT;
        }
    }
    if (NewDocument)
        LV_RETURN_IF_FAILED(NewDocumentItem(owner, Server.Get(), Name, LocalPath, Settings, Item));
    // Title and file name get the plain name, and only Name gets the local path. The
    // "[handle@parent]" prefix of a linked copy therefore stays out of the title on the server.
    LvBstr Title(Name), Path(LocalPath.c_str());
    Item->put_Title(Title.Get());
    Item->put_Filename(Title.Get());
    Item->put_Name(Path.Get());
    LONG Status = 0;
    HRESULT Hr = Item->LVUpload(&Status);
    // Failure can show in the status or in the HRESULT, so both are tested; a nonzero status with
    // a successful HRESULT is returned as E_FAIL.
    if (Status != 0 || FAILED(Hr)) {
        ShowUploadFailure(owner, Item.Get(), Status, Hr);
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    LONG Lock = 0;
    // An item that was locked before is locked again. Otherwise the sign bit of the setting
    // decides: 0x80000000 is negative as a LONG and skips the call, while 0 or 0x10000 lets it
    // run.
    if (LockedBefore != VARIANT_FALSE)
        Item->LVLock(TRUE, &Lock);
    else if ((LONG)Settings >= 0)
        Item->LVLock(-1, &Lock);
    LONG Reloaded = 0;
    // Loads the properties again after upload and locking, before the dates and the lock state are
    // read from the item below.
    Item->LVLoadProps(&Reloaded);
    FILETIME Created = {}, Modified = {};
    SYSTEMTIME When = {};
    // The copy's times follow the server's, so the walk sees it in sync.
    if (SUCCEEDED(ReadCreatedDate(Item.Get(), &When)) && SystemTimeToFileTime(&When, &Created) &&
        SUCCEEDED(ReadModifiedDate(Item.Get(), &When)) && SystemTimeToFileTime(&When, &Modified))
        SetFileTimes(LocalPath.c_str(), &Created, &Modified);
    VARIANT_BOOL Locked = VARIANT_FALSE;
    Item->get_IsLocked(&Locked);
    std::u16string FinalPath = LocalPath;
    if (NewDocument) {
        // Linked only now that the server holds the document.
        LvComPtr<IDispatch> ServerObject;
        Server->QueryInterface(IID_IDispatch, ServerObject.PutVoid());
        // On success the file has moved to its linked name, so FinalPath must follow or the
        // attributes below would go to a path that no longer exists. If the link fails, the file
        // keeps LocalPath.
        if (LinkOfflineItem(Item.Get(), ServerObject.Get())) {
            LvBstr Handle, Parent;
            Item->get_Handle(Handle.Put());
            Item->get_ParentHandle(Parent.Put());
            FinalPath = Folder + u"\\" + OfflineStorageName(Handle.Get(), Parent.Get(), Name);
        }
    } else if (PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(selection)) {
        PlvOfflineFileList& List = PlvOfflineFileList::Global();
        // The entry is shared through the global list, so its flags are cleared under the list's
        // lock. The lookup is done before the lock is taken.
        List.Lock();
        Entry->SyncFlags = 0;
        List.Unlock();
    }
    // The local copy is writable only while the document is locked. The call replaces the whole
    // attribute set, so others such as hidden are lost.
    SetFileAttributesW(FinalPath.c_str(), Locked != VARIANT_FALSE ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
    return Hr;
}

// Returns 1, a success code, when the user declines to check in the whole share or when no entry
// needs it; cancelling later gives E_ABORT. For a single folder the first half makes sure that it
// exists on the server and is linked, and the second half handles its contents.
HRESULT CmdCheckinOfflineFolder(HWND owner, const WCHAR* selection)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(LoggedOnServer(selection, Server));
    const WCHAR* Tail = IsOfflineFilesPath(selection);
    // A tail of "" or "\" means the share itself, and so does a path for which no tail is
    // returned.
    BOOL Share = Tail == NULL || Tail[0] == 0 || (Tail[0] == u'\\' && Tail[1] == 0);
    std::u16string Name = Share ? u"Offline Files" : LastComponent(selection), ServerPath;
    LvComPtr<IItemObj> Item;
    LvComPtr<IDispatch> ServerObject;
    Server->QueryInterface(IID_IDispatch, ServerObject.PutVoid());
    if (!Share) {
        if (FAILED(OpenOfflineItem(selection, Item.Put(), &ServerPath, NULL))) {
            UncPath Components(selection);
            // Only a folder directly in the share can be created as a new collection; for a deeper
            // one the message names its top-level folder, as in the file command.
            if (Components.CountComponents() > 3) {
                UncPath Walk(selection);
                const WCHAR* Top = NULL;
                for (int I = 0; I < 3; I++)
                    Top = Walk.NextComponent();
                TResString Text(0);
                Text.Format(TextNested, Top != NULL ? Top : u"");
                Warn(owner, Text.GetText());
                return E_UNEXPECTED;
            }
            LvBstr Class(u"Collection");
            LvComPtr<IDispatch> Created;
            LV_RETURN_IF_FAILED(Server->CreateObject(Class.Get(), Created.Put()));
            LV_RETURN_IF_FAILED(Created.As(IID_IItemObj, &Item));
            LvBstr Title(Name.c_str());
            Item->put_Title(Title.Get());
        } else {
            LONG Status = 0, Error = 0;
            Item->LVLoadProps(&Status);
            Item->get_LVErrorCode(&Error);
            if (Status == StatusServerError && Error == ErrorGone) {
                if (Ask(owner, TextFolderGone, CaptionFolderCheckin, MB_ICONQUESTION | MB_YESNO) != IDYES)
                    return E_ABORT;
                // Unlinking comes before the handle number is cleared, because the linked name to
                // be renamed contains the handle.
                if (!UnlinkOfflineItem(Item.Get(), ServerObject.Get())) {
                    Ask(owner, TextRenameFailed, CaptionFolderCheckin, MB_ICONWARNING);
                    return E_UNEXPECTED;
                }
                // Zero sends the item through the creation branch below, which gives it a new
                // parent and links it again.
                Item->put_HandleNum(0);
            } else if (Status == StatusNoServer) {
                PlvMessageboxCaption Caption(CaptionFolderCheckin);
                MessageBoxW(owner, u"Network connection could not be established, or the server could not be reached.",
                            Caption.GetText(), MB_OK);
                return E_FAIL;
            } else if (Status != 0) {
                return E_FAIL;
            }
        }
        LONG Mode = 0;
        Item->get_LVGatewayMode(&Mode);
        Item->put_LVGatewayMode(Mode | UploadGatewayMode);
        LONG Number = 0;
        Item->get_HandleNum(&Number);
        // Zero stands for a folder that is not on the server yet, either newly made above or reset
        // after the server reported it gone.
        if (Number == 0) {
            LvComPtr<IItemObj> Target;
            std::u16string TargetPath;
            LV_RETURN_IF_FAILED(ChooseServerFolder(owner, Server.Get(), TargetPath, Target.Put()));
            std::u16string Handle;
            if (FAILED(GetObjectHandles(TargetPath.c_str(), Handle, NULL)) || Handle.empty())
                return E_UNEXPECTED;
            LvBstr Parent(Handle.c_str());
            Item->put_ParentHandle(Parent.Get());
            LONG Created = 0;
            // The outcome is judged by the status alone. The parent handle has to be set before
            // this call, as it places the collection in the chosen folder.
            Item->LVCreate(&Created);
            if (Created != 0) {
                Warn(owner, TResString(TextNoWrite).GetText());
                return E_FAIL;
            }
            if (!LinkOfflineItem(Item.Get(), ServerObject.Get())) {
                Ask(owner, TextRenameFailed, CaptionFolderCheckin, MB_ICONWARNING);
                return E_UNEXPECTED;
            }
            // Replaces a path that was never found or that belonged to the deleted folder, so the
            // tree walk compares with the new location.
            ServerPath = TargetPath + u"\\" + Name;
        }
    } else if (Ask(owner, TextAskShare, CaptionFileCheckin, MB_OKCANCEL) != IDOK) {
        return 1;
    }
    LvComPtr<IProgressDialog> Progress;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ProgressDialog, NULL, CLSCTX_INPROC_SERVER, IID_IProgressDialog, Progress.PutVoid()));
    TResString Title(0);
    Title.Format(TitleCheckin, Name.c_str());
    Progress->SetTitle(Title.GetText());
    Progress->StartProgressDialog(owner, NULL, PROGDLG_NOTIME, NULL);
    Progress->SetLine(1, TResString(TextComparing).GetText(), FALSE, NULL);
    PlvSettingsKey Key = OpenPreferencesKey(u"OfflineFiles");
    WCHAR Subfolders[64] = {};
    // Only the first character counts: "1" turns the exclusion on, "0" leaves it off. Without the
    // key the buffer stays zeroed and the exclusion is off too.
    if (Key.Open(KEY_READ) == ERROR_SUCCESS)
        Key.QueryStringOrEmpty(u"ExcludeSubfolders", 64, Subfolders);
    SourceItem Root;
    Root.Init(Item.Get(), selection, ServerPath.c_str());
    SourceItemList Entries;
    std::vector<std::u16string> Excluded;
    int Looked = 0;
    // Fills Entries with what has to be checked in and Looked with a count that is used only to
    // choose the message when Entries stays empty.
    HRESULT Hr = CheckinFolderTree(owner, &Root, Entries, Progress.Get(), Subfolders[0] != 0 && Subfolders[0] != u'0',
                                   TRUE, &Excluded, &Looked);
    // From StartProgressDialog on, each way out has to stop the progress dialog first, as this one
    // does.
    if (FAILED(Hr) || Entries.empty()) {
        Progress->StopProgressDialog();
        if (FAILED(Hr))
            return Hr;
        PlvMessageboxCaption Caption(CaptionFileCheckin);
        // With no entries, a Looked of 5 reports that all is in sync, and a Looked of 0 that there
        // are no offline files.
        MessageBoxW(owner, TResString(Looked > 0 ? TextInSync : TextNoOfflineFiles).GetText(), Caption.GetText(), MB_OK);
        return 1;
    }
    std::u16string Comment;
    // Asked once, before the first upload; the same comment goes to each file in the list.
    // Cancelling here leaves the listed entries unsent.
    if (!(RunCheckinUI() & NoForm)) {
        PlvOfflineVersionCommentDlg Dialog(PlvShextModule.instance, owner);
        if (Dialog.DoModal() != IDOK) {
            Progress->StopProgressDialog();
            return E_ABORT;
        }
        Comment = Dialog.comment;
    }
    // Reset because the loop runs only while Hr is exactly S_OK; another success code left by the
    // walk would keep it from starting.
    Hr = S_OK;
    DWORD Total = (DWORD)Entries.size();
    for (DWORD I = 0; I < Total && Hr == S_OK; I++) {
        SourceItem& Entry = *Entries[I];
        // Set before the work on the entry, so it counts finished ones: with 4 entries the bar
        // shows 0, 1, 2 and 3 of 4.
        Progress->SetProgress(I, Total);
        LONG Status = 0;
        if (!Entry.IsFolder()) {
            Progress->SetLine(1, TResString(TextCheckingIn).GetText(), FALSE, NULL);
            Progress->SetLine(2, Entry.findData.cFileName, TRUE, NULL);
            // An empty comment is not written, so the item keeps the one it has.
            if (!Comment.empty()) {
                LvBstr Text(Comment.c_str());
                Entry.serverItem->put_Comment(Text.Get());
            }
            Hr = Entry.Upload(&Status);
        } else {
            LONG Number = 0;
            Entry.serverItem->get_HandleNum(&Number);
            // A folder that already has a number exists on the server and needs no call; Status
            // and Hr then keep their success values.
            if (Number == 0)
                Hr = Entry.serverItem->LVCreate(&Status);
        }
        // The first failure ends the run. Entries before it stay checked in, as nothing is rolled
        // back.
        if (Status != 0 || FAILED(Hr)) {
            ShowUploadFailure(owner, Entry.serverItem.Get(), Status, Hr);
            Hr = FAILED(Hr) ? Hr : E_FAIL;
            break;
        }
        if (!Entry.IsFolder())
            Entry.SetFileTimeAttributes();
        // Cancelling is noticed only between entries, so the upload in progress is completed
        // first.
        if (Progress->HasUserCancelled())
            Hr = E_ABORT;
    }
    Progress->StopProgressDialog();
    return Hr;
}
