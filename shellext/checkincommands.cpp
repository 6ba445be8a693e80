/*
 * Runs the two check-in commands that put files onto the drive, one for a new version of an
 * existing document and one for documents added to a folder. Both refuse a read-only server first,
 * let a form fill the items, put them in a collection, write its property side files and hand it
 * to CopyCollection. The side files must exist before the shell copy starts and are deleted on
 * both the failing and the normal path. Cancelling is kept apart from failure, so only a real copy
 * error brings up a message.
 */
#include "shellext/checkincommands.h"

#include "shellext/checkinforms.h"
#include "shellext/commandshared.h"
#include "shellext/contextmenu.h"
#include "shellext/drivercalls.h"
#include "shellext/drivepaths.h"
#include "shellext/filecollection.h"
#include "shellext/itemgrants.h"
#include "shellext/itemhelpers.h"
#include "shellext/newversiondialog.h"
#include "shellext/serverresolve.h"
#include "shellext/shextmodule.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "shell/fileoperation.h"

namespace {

constexpr DWORD WriteProtected = 19;    // ERROR_WRITE_PROTECT
// The HRESULT form of Win32 error 19: facility 7 in the high word and 0x13, which is 19, in the
// low word.
constexpr HRESULT ReadOnlyServer = (HRESULT)0x80070013;
constexpr UINT TextPropsFailed = 570;
constexpr UINT CaptionCheckinFailed = 571;
constexpr UINT TextReplaceExisting = 534;
constexpr UINT TextTypeChange = 1212;
// SHFileOperationW has result codes of its own beside the Win32 ones, so a cancel can arrive as
// this or as ERROR_CANCELLED.
constexpr int OperationCancelled = 117;    // DE_OPCANCELLED

void ShowReadOnly(HWND owner)
{
    WString Text;
    FormatSystemError(WriteProtected, Text);
    MessageBoxW(owner, Text.GetText(), TResString(99).GetText(), MB_ICONWARNING);
}

// The folder (or document) the copy goes into, for the driver's notice.
void ReportChange(IServer* server, IItemObj* target, BOOL begin, LONG count)
{
    // The zeros stand when target is NULL: the driver then gets number 0 and type 0 with the
    // server's id.
    LONG Map = 0, Number = 0, Type = 0;
    server->get_InstanceId(&Map);
    if (target != NULL) {
        target->get_HandleNum(&Number);
        target->get_TypeNum(&Type);
    }
    DriverReportChange((ULONG)Map, Number, Type, begin, count);
}

// The extension of the path's last component: from its last dot, none
// when it holds a blank or nothing follows the dot.
std::u16string ExtensionOf(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    // Looking only past the last backslash keeps a dot in a folder name out: "C:\v1.2\readme"
    // gives nothing, "C:\v1.2\a.doc" gives ".doc" with its dot.
    const WCHAR* Last = Slash != NULL ? Slash + 1 : path;
    const WCHAR* Dot = wcsrchr(Last, u'.');
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL)
        return std::u16string();
    return Dot;
}

}  // namespace

// The collection's files copied to target under the suspended editor
// tracking, the side files deleted after: the file operation's result.
int CopyCollection(LvFileCollection& collection, const WCHAR* target, IServer* server, IItemObj* folder,
                   BOOL* aborted)
{
    WCHAR* Sources = collection.BuildSourceList();
    // pTo must end in two nulls. The appended one is the first and the terminator of c_str() is
    // the second.
    std::u16string To = std::u16string(target) + u'\0';
    SHFILEOPSTRUCTW Operation = {};
    Operation.wFunc = FO_COPY;
    Operation.pFrom = Sources;
    Operation.pTo = To.c_str();
    // The shell replaces existing files without asking, so a command that wants the user's consent
    // has to get it before this call.
    Operation.fFlags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
    ReportChange(server, folder, TRUE, (LONG)collection.Count());
    int Result = Sources != NULL ? SHFileOperationW(&Operation) : ERROR_FILE_NOT_FOUND;
    // The end is reported whatever the copy gave, even with no source list, so each begin notice
    // has its matching end.
    ReportChange(server, folder, FALSE, (LONG)collection.Count());
    collection.DeleteTempFiles();
    if (Sources != NULL)
        LocalFree(Sources);
    *aborted = Operation.fAnyOperationsAborted;
    // A result of 0 does not mean that everything was copied. The user can stop part of the
    // operation, which shows only in *aborted.
    return Result;
}

void ShowCopyFailure(HWND owner, int result)
{
    WString Text;
    MapCommandMessage(result, Text);
    PlvMessageboxCaption Caption(CaptionCheckinFailed);
    MessageBoxW(owner, Text.GetText(), Caption.GetText(), MB_ICONWARNING);
}

int ConfirmFileTypeChange(const WCHAR* source, const WCHAR* target)
{
    std::u16string From = ExtensionOf(source), To = ExtensionOf(target);
    // Two files without an extension do not count as equal and bring up the question. The
    // comparison is exact, so "a.doc" to "b.doc" passes at once while "a.doc" to "b.DOC" asks.
    if (From.size() > 1 && To.size() > 1 && From == To)
        return 1;
    TResString Text(0);
    Text.Format(TextTypeChange, source, target);
    return MessageBoxW(NULL, Text.GetText(), TResString(99).GetText(),
                       MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES
               ? 1
               : 0;
}

HRESULT CmdCheckinNewVersion(PLvContextMenuImpl* menu, HWND owner, IItemObj* item)
{
    if (IsItemServerReadOnly(item)) {
        ShowReadOnly(owner);
        return ReadOnlyServer;
    }
    PlvSettingsKey Checkin = OpenPreferencesKey(u"Checkin");
    // With the setting on, the dialog does the whole command. A key that can't be opened or a
    // value of 0 leads to the form below.
    if (Checkin.Open(KEY_READ) == ERROR_SUCCESS && Checkin.QueryDword(u"LegacyVersionBrowseAndCheckin", 0) != 0) {
        NewVersionDialog Dialog(PlvShextModule.instance, owner, item);
        return Dialog.DoModal() == IDOK ? S_OK : E_ABORT;
    }
    LvComPtr<IServer> Server;
    if (FAILED(GetItemServer(item, Server.Put())))
        return E_UNEXPECTED;
    HRESULT Hr = CheckinWithForm(owner, Server.Get(), NULL, item);
    // Compared with S_OK and not tested with FAILED, because 1 means another program took the
    // check-in over and nothing may be copied here.
    if (Hr != S_OK)
        return Hr;
    LvComPtr<IDispatch> FolderObject;
    LvComPtr<IItemObj> Folder;
    // The parent only serves the driver's notice. Without it Folder stays NULL and the copy still
    // goes on.
    if (SUCCEEDED(item->get_ParentItemObject(FolderObject.Put())) && FolderObject)
        FolderObject.As(IID_IItemObj, &Folder);
    LvFileCollection Collection;
    Collection.Init(NULL, NULL, FALSE);
    Collection.Add(item);
    Hr = Collection.WritePropertyFiles();
    if (FAILED(Hr)) {
        // CopyCollection, which otherwise deletes the side files, is not reached on this path.
        Collection.DeleteTempFiles();
        MessageBoxW(owner, TResString(TextPropsFailed).GetText(), TResString(99).GetText(), MB_ICONWARNING);
        return Hr;
    }
    BOOL Aborted = FALSE;
    int Result = CopyCollection(Collection, menu->firstItem.GetText(), Server.Get(), Folder.Get(), &Aborted);
    if (Result == 0)
        return Aborted ? E_ABORT : S_OK;
    if (Result == OperationCancelled || Result == ERROR_CANCELLED)
        return E_ABORT;
    ShowCopyFailure(owner, Result);
    return E_FAIL;
}

HRESULT CmdCheckinDocuments(PLvContextMenuImpl* menu, HWND owner, IServer* server, IItemObj* folder)
{
    if (IsServerReadOnly(server)) {
        ShowReadOnly(owner);
        return ReadOnlyServer;
    }
    LvComPtr<IEnumObj> Items;
    // A cancelled form, nothing to add and a failure all end the command with 0.
    if (RunAddFileForm(owner, server, folder, Items.Put()) != S_OK)
        return S_OK;
    const WCHAR* Target = menu->firstItem.GetText();
    DroppedSourceItems Present;
    EnumerateFolderFiles(Target, Present);
    LvFileCollection Collection;
    Collection.Init(NULL, NULL, FALSE);
    std::vector<LvComPtr<IItemObj>> Replaced;
    for (const LvComPtr<IItemObj>& Item : EnumItems(Items.Get())) {
        LvBstr Name;
        Item->get_Name(Name.Put());
        CheckinItem* Entry = NULL;
        // A picked file whose name is already in the folder takes the handle of that entry and is
        // listed in Replaced as well as in the collection. With five files picked and two present,
        // the collection holds five and the question names two.
        if (Name.Get() != NULL && FindSourceItem(Name.Get(), Present, &Entry) >= 0) {
            LvBstr Handle(Entry->handle.c_str());
            Item->put_Handle(Handle.Get());
            Replaced.push_back(Item);
        }
        Collection.Add(Item.Get());
    }
    if (!Replaced.empty()) {
        TResString Question(0);
        Question.Format(TextReplaceExisting, (int)Replaced.size());
        // Any answer but Yes drops the whole command, the new files included. No side file has
        // been written yet, so there is nothing to clean up.
        if (MessageBoxW(owner, Question.GetText(), TResString(99).GetText(), MB_YESNO) != IDYES)
            return E_ABORT;
        // Must come before WritePropertyFiles, since the dialog step puts the comment on the items
        // whose properties are written there.
        HRESULT Hr = OpenVersionCheckinUI(Replaced, owner, server);
        if (Hr != S_OK)
            return Hr;
    }
    HRESULT Hr = Collection.WritePropertyFiles();
    if (FAILED(Hr)) {
        Collection.DeleteTempFiles();
        MessageBoxW(owner, TResString(TextPropsFailed).GetText(), TResString(99).GetText(), MB_ICONWARNING);
        return Hr;
    }
    BOOL Aborted = FALSE;
    int Result = CopyCollection(Collection, Target, server, folder, &Aborted);
    // A copy error is shown here and not returned.
    if (Result != 0 && Result != OperationCancelled && Result != ERROR_CANCELLED)
        ShowCopyFailure(owner, Result);
    return S_OK;
}
