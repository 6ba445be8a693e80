/*
 * Takes a document for editing from first check to running editor. CmdCheckoutAndEdit refuses
 * early when the server is read-only, the file cannot be queried, someone else holds it or the
 * user lacks the write grant, and then sets the private attribute, which is the lock. With the
 * lock held it makes an offline copy or clears a leftover owner file, and launches the editor on
 * the copy or the original. The lock must come before these steps, and a failed copy or launch has
 * to undo it. Last, the process id and path go to the reflector window as one flat byte record in
 * a WM_COPYDATA message.
 */
#include "shellext/checkout.h"

#include "shellext/commandshared.h"
#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/itemgrants.h"
#include "shellext/offlinecommands.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "lvservermap.h"
#include "shell/shell.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT CaptionProduct = 99;
constexpr UINT TextLockedByOther = 539;
constexpr UINT TextNoWriteGrant = 540;
constexpr UINT CaptionAttributes = 576;
constexpr UINT CaptionLock = 577;
constexpr UINT CaptionCheckout = 580;
constexpr UINT TextEditorNotStarted = 1165;
// HRESULT form of Windows error 19 (0x13), the same error whose system text the read-only message
// shows.
constexpr HRESULT ServerReadOnly = (HRESULT)0x80070013;
// The event part runs from AlertEventSize to the end of the fixed bytes, 1344 - 1248 = 96, and the
// path's characters are added to it.
constexpr DWORD AlertEventBase = 96;
constexpr int DdeFailed = 29;
constexpr int DdeBusy = 30;

// The launch failure's text by its SE_ERR code.
const struct {
    int code;
    UINT text;
} LaunchTexts[] = {{2, 1154},  {3, 1155},  {5, 1156},  {8, 1157}, {26, 1159},
                   {27, 1160}, {28, 1161}, {31, 1164}, {32, 1158}};

// Entries keep their dot because Extension returns the dot as well.
const WCHAR DefaultPrepTypes[] = u".docx;.xlsx;.pptx;.doc;.xls;.ppt";
const WCHAR LocationKey[] = u"Software\\Pelam\\Lumavault Client\\Location";

std::u16string SystemText(DWORD code)
{
    WString Text;
    FormatSystemError(code, Text);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

// Searching from the last backslash keeps a dot in a folder name out: "P:\a.b\file" gives NULL.
// The result points into the caller's path, so it lives no longer than that string.
const WCHAR* Extension(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    const WCHAR* Dot = wcsrchr(Slash != NULL ? Slash : path, u'.');
    return Dot;
}

// Whether the ";"-separated list holds the entry, without case.
BOOL ListHolds(const std::u16string& list, const WCHAR* entry)
{
    size_t Start = 0;
    // A list that ends in ";" brings Start to exactly size(), where substr still works and yields
    // an empty item, which is skipped.
    while (Start <= list.size()) {
        size_t End = list.find(u';', Start);
        std::u16string Item = list.substr(Start, End == std::u16string::npos ? End : End - Start);
        if (!Item.empty() && _wcsicmp(Item.c_str(), entry) == 0)
            return TRUE;
        if (End == std::u16string::npos)
            break;
        Start = End + 1;
    }
    return FALSE;
}

// The default value of an HKEY_CLASSES_ROOT key: 1 non-empty, 0 empty, -1 missing.
int ClassValue(const std::u16string& key, std::u16string* value)
{
    // A failed query of whatever cause counts as missing, and HasEditVerb relies on missing and
    // empty being told apart.
    RegistryKey Key(HKEY_CLASSES_ROOT, key.c_str());
    WCHAR Text[MAX_PATH] = {};
    if (Key.QueryString(NULL, MAX_PATH, Text) != ERROR_SUCCESS)
        return -1;
    if (value != NULL)
        *value = Text;
    return Text[0] != 0 ? 1 : 0;
}

// The record must already reach 4 bytes past the offset; memcpy spares the byte buffer any
// alignment demand.
void Put32(std::vector<BYTE>& record, size_t at, ULONG value) { memcpy(&record[at], &value, 4); }
void PutText(std::vector<BYTE>& record, size_t at, const std::u16string& text)
{
    // No terminator is written: the record starts zero-filled, and the bytes after the text end
    // it.
    memcpy(&record[at], text.data(), text.size() * sizeof(WCHAR));
}

// Server name, product, object and path of the alert; FALSE when the path
// names no drive object.
BOOL FillAlertTarget(std::vector<BYTE>& record, const WCHAR* path)
{
    PutText(record, AlertProduct, u"Lumavault");
    // A "*" path is not looked up, so the server name and the object and type numbers stay zero.
    if (path[0] == u'*') {
        PutText(record, AlertPath, path);
        return TRUE;
    }
    DriveObjectInfo Info = {};
    std::u16string Server, Rest;
    if (QueryDriveObjectInfo(&Info, path, NULL) != S_OK ||
        !GetUncRemoteName(NULL, path, &Rest, &Server, TRUE, FALSE, TRUE))
        return FALSE;
    PutText(record, AlertServerName, Server);
    Put32(record, AlertObjectNumber, Info.objectNumber);
    Put32(record, AlertTypeNumber, Info.typeNumber);
    PutText(record, AlertPath, Rest);
    return TRUE;
}

void ShowLaunchFailure(HWND owner, const WCHAR* path, int code)
{
    // These two DDE codes show no message, but the caller still gives the lock back and returns
    // the error.
    if (code == DdeFailed || code == DdeBusy)
        return;
    std::u16string Reason;
    for (const auto& Row : LaunchTexts)
        if (Row.code == code)
            Reason = TResString(Row.text).GetText();
    if (Reason.empty()) {
        WCHAR Text[40];
        // A code without a row appears as a padded hexadecimal number: in a 64-bit process 33
        // becomes SE_ERR_0000000000000021, well within the 40 characters.
        _snwprintf(Text, 40, u"SE_ERR_%p", (void*)(INT_PTR)code);
        Reason = Text;
    }
    TResString Message(0);
    Message.Format(TextEditorNotStarted, path, Reason.c_str(), code);
    MessageBoxW(owner, Message.GetText(), PlvMessageboxCaption(CaptionCheckout).GetText(), MB_OK);
}

}  // namespace

int SendCopyDataToWindow(const void* record, HWND target, DWORD length, HWND sender)
{
    if (target == NULL)
        return 0;
    // Header and payload share one block, which may be a local because SendMessageW returns after
    // the receiver has handled the message.
    std::vector<BYTE> Block(sizeof(COPYDATASTRUCT) + length);
    auto* Copy = (COPYDATASTRUCT*)Block.data();
    Copy->dwData = PlvCopyDataAlert;
    Copy->cbData = length;
    Copy->lpData = Block.data() + sizeof(COPYDATASTRUCT);
    memcpy(Copy->lpData, record, length);
    SendMessageW(target, WM_COPYDATA, (WPARAM)sender, (LPARAM)Copy);
    // The receiver's answer is not looked at: 1 means that there was a window to send to.
    return 1;
}

HRESULT PostToReflector(const WCHAR* path, HWND owner, DWORD processId, ULONG mapId)
{
    size_t PathChars = wcslen(path);
    std::vector<BYTE> Record;
    try {
        // For a path of 20 characters the record is 1344 + 40 = 1384 bytes and the event size 96 +
        // 40 = 136. Zero filling matters, as unset fields and text ends depend on it.
        Record.assign(AlertFixedBytes + 2 * PathChars, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Put32(Record, AlertEventSize, (ULONG)(AlertEventBase + 2 * PathChars));
    Put32(Record, AlertChangeCode, AlertCheckedOut);
    Put32(Record, AlertProcessId, processId);
    Put32(Record, AlertMapId, mapId);
    if (!FillAlertTarget(Record, path))
        return E_INVALIDARG;
    // The reflector's window is message-only: FindWindowW would not see it.
    HWND Reflector = FindWindowExW(HWND_MESSAGE, NULL, PLV_REFLECTOR_CLASS, PLV_REFLECTOR_TITLE);
    // With no reflector window the handle is NULL, the send returns 0 and the result is E_FAIL.
    return SendCopyDataToWindow(Record.data(), Reflector, (DWORD)Record.size(), owner) ? S_OK : E_FAIL;
}

BOOL HasEditVerb(const WCHAR* path)
{
    const WCHAR* Ext = Extension(path);
    if (Ext == NULL)
        return FALSE;
    std::u16string Choice = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
    Choice += Ext;
    Choice += u"\\UserChoice";
    RegistryKey UserChoice(HKEY_CURRENT_USER, Choice.c_str());
    WCHAR ProgId[MAX_PATH + 1] = {};
    // A user choice without an edit command does not settle the matter; the extension's own class
    // is asked next.
    if (UserChoice.QueryString(u"ProgID", MAX_PATH + 1, ProgId) == ERROR_SUCCESS && ProgId[0] != 0 &&
        ClassValue(std::u16string(ProgId) + u"\\shell\\edit\\command", NULL) == 1)
        return TRUE;
    std::u16string Class;
    if (ClassValue(Ext, &Class) != 1)
        return FALSE;
    int Edit = ClassValue(Class + u"\\shell\\edit\\command", NULL);
    // An edit key that exists with an empty command answers FALSE here. The ForceEditVerb list is
    // consulted just when the key is missing (-1).
    if (Edit >= 0)
        return Edit == 1;
    PlvSettingsKey WebCheckout = OpenCommonSettingsKey(u"WebCheckout");
    WCHAR Forced[257] = {};
    return WebCheckout.QueryString(u"ForceEditVerb", 257, Forced) == ERROR_SUCCESS && ListHolds(Forced, Ext);
}

BOOL IsCheckoutRedirected()
{
    PlvSettingsKey Offline = OpenPreferencesKey(u"OfflineFiles");
    return Offline.QueryDword(u"RedirectCheckout", 0) != 0;
}

HRESULT PrepareCheckoutWorkFile(IItemObj* item, const WCHAR* selection)
{
    const WCHAR* Ext = Extension(selection);
    // The result 1 is S_FALSE, so a caller testing with SUCCEEDED sees "nothing to do" as success.
    if (Ext == NULL)
        return 1;
    PlvSettingsKey Console = OpenPreferencesKey(u"Console");
    // Bit 0 of the flags switches this preparation off.
    if (Console.QueryDword(u"WorkareaCleanupFlags", 0) & 1)
        return 1;
    WCHAR Types[MAX_PATH + 1] = {};
    // A list that cannot be read is replaced by the default, copied with its terminator; a
    // readable but empty list matches no type.
    if (Console.QueryString(u"CheckoutPrepFileTypes", MAX_PATH + 1, Types) != ERROR_SUCCESS)
        memcpy(Types, DefaultPrepTypes, sizeof DefaultPrepTypes);
    if (!ListHolds(Types, Ext))
        return 1;
    LvComPtr<IDispatch> ServerObject;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(item->get_Server(ServerObject.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, ServerObject.Get());
    LV_RETURN_IF_FAILED(ServerObject->QueryInterface(IID_IServer, Server.PutVoid()));
    LvBstr ServerName;
    LV_RETURN_IF_FAILED(Server->get_Name(ServerName.Put()));
    const WCHAR* Slash = wcsrchr(selection, u'\\');
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, Slash);
    std::u16string Folder(selection, (size_t)(Slash - selection)), FolderHandle;
    LV_RETURN_IF_FAILED(GetObjectHandles(Folder.c_str(), FolderHandle, NULL));
    RegistryKey Location(HKEY_CURRENT_USER, LocationKey);
    WCHAR WorkFiles[MAX_PATH] = {};
    // An empty folder is refused too, since the name built below would otherwise start at the root
    // of the current drive.
    if (Location.QueryString(u"WorkFiles", MAX_PATH, WorkFiles) != ERROR_SUCCESS || WorkFiles[0] == 0)
        return E_UNEXPECTED;
    std::u16string Work = std::u16string(WorkFiles) + u"\\" + (ServerName.Get() != NULL ? ServerName.Get() : u"");
    // Extension searched from the last backslash, so Ext lies behind Slash and the length cannot
    // go below zero.
    std::u16string Base(Slash + 1, (size_t)(Ext - Slash - 1));
    std::vector<std::u16string> Candidates = {Base};
    // Owner files may drop the first two characters of the name: "Report.docx" is looked for as
    // "~$Report.docx", then as "~$port.docx". Below three characters nothing would remain of the
    // stem.
    if (Base.size() >= 3)
        Candidates.push_back(Base.substr(2));
    for (const std::u16string& Stem : Candidates) {
        std::u16string Owner = Work + u"\\[" + FolderHandle + u"]~$" + Stem + Ext;
        if (GetFileAttributesW(Owner.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        // The first candidate that exists decides the result. A file held open without delete
        // sharing stays, and its error is returned.
        return DeleteFileW(Owner.c_str()) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT CmdCheckoutAndEdit(HWND owner, IItemObj* item, const WCHAR* path)
{
    if (IsItemServerReadOnly(item)) {
        MessageBoxW(owner, SystemText(19).c_str(), TResString(CaptionProduct).GetText(), MB_ICONWARNING);
        return ServerReadOnly;
    }
    DWORD Attributes = GetFileAttributesW(path);
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        // The error is saved before the message box, whose calls could overwrite it.
        DWORD Error = GetLastError();
        MessageBoxW(owner, SystemText(Error).c_str(), PlvMessageboxCaption(CaptionAttributes).GetText(), MB_OK);
        return (HRESULT)Error;
    }
    // A read-only attribute alone does not stop the check-out; there must be a lock holder as
    // well, who is asked for just on read-only files.
    if ((Attributes & FILE_ATTRIBUTE_READONLY) && GetLockHolder(path) != 0) {
        MessageBoxW(owner, TResString(TextLockedByOther).GetText(), PlvMessageboxCaption(CaptionCheckout).GetText(),
                    MB_OKCANCEL);
        return S_OK;
    }
    if (!UserHasWriteGrant(item)) {
        MessageBoxW(owner, TResString(TextNoWriteGrant).GetText(), PlvMessageboxCaption(CaptionCheckout).GetText(),
                    MB_OK);
        return (HRESULT)ERROR_PRIVILEGE_NOT_HELD;
    }
    // Takes the lock. A later exit that fails must set the attribute back to 0, or the document
    // stays locked with no editor open.
    HRESULT Locked = SetPrivateAttribute(path, 1);
    if (Locked != S_OK) {
        MessageBoxW(owner, SystemText((DWORD)Locked).c_str(), PlvMessageboxCaption(CaptionLock).GetText(), MB_OK);
        return Locked;
    }
    // The editor opens Target, while the lock, the verb lookup and the alert keep using the drive
    // path.
    std::u16string Target = path;
    if (IsCheckoutRedirected()) {
        std::u16string LocalCopy;
        HRESULT Included = CmdIncludeFileOffline(owner, item, path, &LocalCopy);
        if (Included != S_OK) {
            SetPrivateAttribute(path, 0);
            return Included;
        }
        Target = LocalCopy;
    } else {
        // The check-out goes on whatever the preparation found.
        PrepareCheckoutWorkFile(item, path);
    }
    SHELLEXECUTEINFOW Execute = {};
    Execute.cbSize = sizeof Execute;
    // Asks for the process handle, which the alert needs for its process id and which this
    // function must then close.
    Execute.fMask = SEE_MASK_NOCLOSEPROCESS;
    Execute.hwnd = owner;
    Execute.lpVerb = HasEditVerb(path) ? u"edit" : u"open";
    Execute.lpFile = Target.c_str();
    Execute.nShow = SW_SHOW;
    if (!ShellExecuteExW(&Execute)) {
        // Saved first, because showing the failure and releasing the lock may change the last
        // error.
        DWORD Error = GetLastError();
        ShowLaunchFailure(owner, Target.c_str(), (int)(INT_PTR)Execute.hInstApp);
        // An editor that never ran leaves the document to others again.
        SetPrivateAttribute(path, 0);
        return (HRESULT)Error;
    }
    LONG MapId = 0;
    item->get_LVServerMapId(&MapId);
    // The handle can be NULL after a successful launch, for instance when a running program takes
    // the document; the id is then 0. The result is ignored, so a missing reflector does not undo
    // the check-out.
    PostToReflector(path, owner, Execute.hProcess != NULL ? GetProcessId(Execute.hProcess) : 0, (ULONG)MapId);
    if (Execute.hProcess != NULL)
        CloseHandle(Execute.hProcess);
    return S_OK;
}
