#include "shellext/offlinecommands.h"

#include "shellext/commandshared.h"
#include "shellext/driveobject.h"
#include "shellext/itemhelpers.h"
#include "shellext/offlinelist.h"
#include "shellext/offlineserver.h"

#include "support/bstring.h"
#include "support/resstring.h"
#include "support/safepath.h"

#include "nt/ntfile.h"

namespace {

constexpr UINT TextPropsFailed = 411;
constexpr UINT TextDownloadFailed = 412;
constexpr UINT TextServerNewer = 423;
constexpr UINT TextClientNewer = 424;
constexpr UINT CaptionCopyExists = 425;
constexpr UINT CaptionOfflineFailed = 583;
constexpr LONGLONG TimeUnit = 3000000000LL;    // 300 s in 100 ns
constexpr int NameChars = MAX_PATH;

LONGLONG Ticks(const FILETIME& time) { return (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime); }

// The text as one safe component of a local path; FALSE when it does not fit.
BOOL SafeComponent(const WCHAR* text, std::u16string& out)
{
    WCHAR Name[NameChars];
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

HRESULT ServerNameOf(IItemObj* item, LvBstr& name)
{
    LvComPtr<IDispatch> Object;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(item->get_Server(Object.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Object.Get());
    LV_RETURN_IF_FAILED(Object->QueryInterface(IID_IServer, Server.PutVoid()));
    return Server->get_Name(name.Put());
}

const WCHAR* LastComponent(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

}  // namespace

HRESULT CmdIncludeFileOffline(HWND owner, IItemObj* item, const WCHAR* selection, std::u16string* outDrivePath)
{
    const WCHAR* Slash = wcsrchr(selection, u'\\');
    if (Slash == NULL)
        return E_UNEXPECTED;
    std::u16string Folder(selection, (size_t)(Slash - selection)), FolderHandle;
    if (GetObjectHandles(Folder.c_str(), FolderHandle, NULL) != S_OK)
        return E_UNEXPECTED;
    LvBstr Parent(FolderHandle.c_str());
    item->put_ParentHandle(Parent.Get());
    return CmdGetLatestVersion(owner, item, selection, outDrivePath);
}

HRESULT CmdGetLatestVersion(HWND owner, IItemObj* item, const WCHAR* selection, std::u16string* outDrivePath)
{
    const WCHAR* Name = LastComponent(selection);
    LvBstr Handle, Parent, Server;
    item->get_Handle(Handle.Put());
    item->get_ParentHandle(Parent.Put());
    if (Handle.Get() == NULL || Handle.Get()[0] == 0 || Parent.Get() == NULL || Parent.Get()[0] == 0)
        return E_HANDLE;
    std::u16string Root, SafeServer, SafeHandle, SafeParent, SafeName;
    if (FAILED(ServerNameOf(item, Server)) || !LoadOfflineFilesRoot(Root) || !SafeComponent(Server.Get(), SafeServer) ||
        !SafeComponent(Handle.Get(), SafeHandle) || !SafeComponent(Parent.Get(), SafeParent) ||
        !SafeComponent(Name, SafeName))
        return E_ACCESSDENIED;
    std::u16string Folder = Root + SafeServer;
    CreateDirectoryW(Root.c_str(), NULL);
    CreateDirectoryW(Folder.c_str(), NULL);
    std::u16string Storage = OfflineStorageName(SafeHandle, SafeParent, SafeName);
    std::u16string Local = Folder + u"\\" + Storage, Download = Folder + u"\\~" + Storage;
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
    if (GetFileSizeAndTimes(Local.c_str(), &LocalSize, &LocalCreated, &LocalWritten) == S_OK) {
        LONGLONG ServerUnit = Ticks(ServerModified) / TimeUnit, LocalUnit = Ticks(LocalWritten) / TimeUnit;
        if (ServerUnit != LocalUnit) {
            TResString Question(0);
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
    DeleteFileW(Download.c_str());
    LvBstr Target(Download.c_str());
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
    SetFileAttributesW(Local.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(Download.c_str(), Local.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(Download.c_str());
        return E_FAIL;
    }
    SetFileAttributesW(Local.c_str(), Locked ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
    SetFileTimes(Local.c_str(), &ServerCreated, &ServerModified);
    if (outDrivePath != NULL)
        *outDrivePath = u"\\\\PLV@" + std::u16string(Server.Get()) + u"\\Offline Files\\" + SafeName;
    PlvOfflineFileList::Global().Add(SafeName.c_str(), Handle.Get(), Parent.Get(), Server.Get());
    return S_OK;
}
