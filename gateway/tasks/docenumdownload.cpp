/*
 * Downloads item trees below one local root, one file at a time. SetItems must come before Start;
 * ProcessStartItems then makes a CDocEnum for each starting item, and Walk follows it, making
 * folders and starting a request for each file or mail message it does not skip. A started request
 * returns LVOSTR_INPROG up to Start's caller, and its OnComplete later finishes the file and
 * resumes the same walk through Continue. What must last between files therefore lies in members:
 * m_current (local folder), m_remotePath (server path), m_localPath (target file) and the values
 * KeepCurrent stores.
 */
#include "gateway/tasks/docenumdownload.h"

#include "gateway/http/accessdata.h"
#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/tasks/listcollection.h"
#include "gateway/objects/lvobjdownload.h"
#include "gateway/objects/lvobjnonfile.h"
#include "gateway/base/lvostatus.h"
#include "gateway/tasks/mailmessagefile.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/safepath.h"

#include "lvgateway.h"

#include <new>

namespace {

// MAX_PATH less the terminating zero; lengths are compared without the zero.
constexpr int PathLimit = 259;
constexpr DWORD AccessFlag_CheckHandle = 0x10;
constexpr LONG StatusDownloadCommand = 11;
constexpr LONG ReportedKeptFile = 3;
constexpr int SkippedCode = 183;
const WCHAR* const CreatorName = u"LVGateway";
const WCHAR* const MailObjectFile = u"obj.dat";

// Texts of the string table.
constexpr UINT CaptionLine1Text = 2390, CaptionLine2Text = 2391, ItemTargetText = 2392;
constexpr UINT ObjectLoadText = 2458;
constexpr UINT SendingText = 2478, SentText = 2479, ClosingText = 2480;
constexpr UINT ReceivingText = 2537, ConnectingText = 2538;
constexpr UINT SystemErrorText = 2568;
constexpr UINT FileNameTooLongText = 2700, FolderNameTooLongText = 2701, NoSubfolderText = 2702;
constexpr UINT MailPropertiesText = 2902;
constexpr UINT GatewayTitleText = 2389;
constexpr UINT FileLoadStatusText = 2476;

// A folder path longer than this leaves no room for a further folder.
constexpr int FolderPathLimit = 255;
// What the resolver's Rename is told of the dialog to show.
constexpr LONG RenameStatusKind = 3;

// The resolver's answers that decide here.
constexpr LONG ResolveKeep = 1, ResolveReplaceAll = 3, ResolveRename = 4, ResolveCancel = 5,
               ResolveCreateFileError = 6, ResolveLocked = 7;

WString ResourceText(UINT id)
{
    WString Text;
    Text.LoadModuleResourceText(id);
    return Text;
}

int MessageBox(const WCHAR* text, UINT flags)
{
    WString Title = ResourceText(GatewayTitleText);
    // A box without an owner window could open behind others, so it is made topmost.
    return MessageBoxW(GetActiveWindow(), text, Title.GetText(),
                       flags | (GetActiveWindow() == NULL ? MB_TOPMOST : 0));
}

// ERROR_SUCCESS when path is a folder and no link, else why not.
DWORD FolderError(const std::u16string& path)
{
    DWORD Attributes = GetFileAttributesW(path.c_str());
    // A failed call must not look like success, so a last error of 0 is replaced.
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_PATH_NOT_FOUND;
    // A link counts as an error because files written through it would land outside the root.
    if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY) || (Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

BOOL IsRealFolder(const std::u16string& path) { return FolderError(path) == ERROR_SUCCESS; }

// The extension of a name: its last "." part, none for a leading dot.
std::u16string ExtensionOf(const std::u16string& name)
{
    size_t Dot = name.rfind(u'.');
    // "a.tar.gz" gives ".gz".
    return Dot != std::u16string::npos && Dot > 0 ? name.substr(Dot) : std::u16string();
}

// The status-UI argument of the resolver's Rename: the dialog kind and
// the window that owns it.
VARIANT RenameStatusUI()
{
    VARIANT UI;
    VariantInit(&UI);
    // Without memory the variant stays empty, and Rename is called with that. The caller clears
    // the result, which frees the array.
    SAFEARRAY* Array = SafeArrayCreateVector(VT_I4, 0, 2);
    if (Array == NULL)
        return UI;
    LONG Values[2] = {RenameStatusKind, (LONG)(LONG_PTR)GetActiveWindow()};
    for (LONG Index = 0; Index < 2; Index++)
        SafeArrayPutElement(Array, &Index, &Values[Index]);
    UI.vt = VT_ARRAY | VT_I4;
    UI.parray = Array;
    return UI;
}

}  // namespace

// Shortens a name so that folder, backslash and name make at most 259 characters, keeping the
// extension. With a folder of 250 characters Room is 8, and "longname.txt" becomes "long.txt".
// FALSE, with the name unchanged, when not even one character before the extension would fit.
BOOL LocalPath_FitName(const std::u16string& folder, std::u16string& name)
{
    // The comparison comes first because the subtraction is unsigned and would wrap for a long
    // folder.
    size_t Room = PathLimit > (int)folder.size() + 1 ? PathLimit - folder.size() - 1 : 0;
    if (name.size() <= Room)
        return TRUE;
    std::u16string Extension = ExtensionOf(name);
    if (Room <= Extension.size())
        return FALSE;
    name = name.substr(0, Room - Extension.size()) + Extension;
    return TRUE;
}

namespace {

DWORD CheckModifiedSetting()
{
    return LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"CheckModifiedOnDownload", 1);
}

DATE OleDateOfDosTime(DWORD time)
{
    // 0 means no time and stays 0, as does a value that cannot be converted. Otherwise the low
    // word is the DOS date and the high word the time.
    if (time == 0)
        return 0;
    FILETIME File;
    SYSTEMTIME System;
    DATE Date = 0;
    if (DosDateTimeToFileTime((WORD)(time & 0xFFFF), (WORD)(time >> 16), &File) && FileTimeToSystemTime(&File, &System))
        SystemTimeToVariantTime(&System, &Date);
    return Date;
}

}  // namespace

CDocEnumDownloader::CDocEnumDownloader(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner,
                                       CGatewaySettings* settings)
    : CLvEnumTask(accessData, user, owner, settings)
{
    progressTextId = FileLoadStatusText;
    m_localPath[0] = 0;
    m_checkModified = CheckModifiedSetting() != 0;
}

CDocEnumDownloader::~CDocEnumDownloader()
{
    delete m_walk;
    delete m_ownProgress;
}

// Stores the root and the starting items for Start. The root loses its trailing backslash because
// each later path is made by adding "\" and a name, and the walk compares m_current with it to see
// when it is back at the top. 0 for an unusable root or when the items cannot be stored.
int CDocEnumDownloader::SetItems(const WCHAR* root, const BYTE* items, int count, BOOL nameOption)
{
    WCHAR Full[MAX_PATH];
    if (root == NULL || !Path_Canonical(root, Full, MAX_PATH))
        return 0;
    Path_StripTrailingBackslash(Full);
    for (WCHAR* P = Full; *P != 0; P++)
        *P = towupper(*P);
    m_root = Full;
    m_nameOption = nameOption;
    return m_startItems.Fill(items, count, nameOption);
}

// LVOSTR_INPROG means that a request is running and the rest follows from OnComplete. Any other
// result means that nothing is left running, be it a failure or that there was nothing to
// download.
int CDocEnumDownloader::Start(const WCHAR* url, int type, int number, BOOL prompt)
{
    int Status = Begin(url, type, number);
    if (Status != LVOSTR_SUCCESS)
        return Status;
    m_prompt = prompt;
    InitProgressTexts();
    m_startItems.Rewind();
    return ProcessStartItems();
}

void CDocEnumDownloader::InitProgressTexts()
{
    if (progressDialog == NULL)
        return;
    WString Host = ServerHost();
    progressDialog->SetCaptionLine1(CaptionLine1Text);
    progressDialog->SetCaptionLine2(CaptionLine2Text);
    if (targetNumber != 0)
        progressDialog->SetItemTarget(ItemTargetText, targetType, targetNumber, WString_Text(Host));
    else
        progressDialog->SetServerFolderTarget(WString_Text(Host));
    if (progressDialog->ProgressLog() != NULL)
        progressDialog->ProgressLog()->SetLevelCount(0, m_startItems.Count());
}

// NULL when memory is short; OnStart then goes on without a log of its own.
CProgressLog* CDocEnumDownloader::MakeProgressLog() { return new (std::nothrow) CProgressLog2(1); }

int CDocEnumDownloader::ShowNotAccessible(const WCHAR* path, DWORD error)
{
    settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
    WCHAR* System = NULL;
    WString Reason;
    // The system allocates the text, which LocalFree releases. An error without a system text is
    // shown by its number.
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL, error, 0, (LPWSTR)&System,
                       0, NULL) != 0 &&
        System != NULL)
        Reason.Assign(System);
    else
        Reason.FormatResource(SystemErrorText, (int)error);
    if (System != NULL)
        LocalFree(System);
    WString Text;
    Text.Format(u"%s is not accessible.\n\n%s", path, WString_Text(Reason));
    // A drive that is not ready may be made ready: it can be tried again.
    return MessageBox(Text.GetText(), (error == ERROR_NOT_READY ? MB_RETRYCANCEL : MB_OK) | MB_ICONWARNING);
}

// Takes the starting items one after the other. m_startItems keeps its place, so when a walk
// leaves with LVOSTR_INPROG, Continue can call this again later and gets the following item.
// LVOSTR_SUCCESS means that no item is left.
int CDocEnumDownloader::ProcessStartItems()
{
    for (;;) {
        const WCHAR* Title = NULL;
        DWORD Number = 0, Time = 0;
        int Type = 0, Kind = 0, Size = 0;
        const WCHAR* Name = m_startItems.Next(&Title, &Number, &Type, &Kind, &Size, &Time);
        if (Name == NULL)
            return LVOSTR_SUCCESS;
        // Each starting item begins in the download root, which must be a
        // folder and no link.
        for (DWORD Error; (Error = FolderError(m_root)) != ERROR_SUCCESS;)
            if (settings->NoErrorDialog || ShowNotAccessible(m_root.c_str(), Error) != IDRETRY)
                return LVOSTR_E_BADDIR;
        m_current = m_root;
        delete m_walk;
        m_walk = NULL;
        // With m_prompt set the listings are to be fresh: this one is cleared here, and Walk tells
        // Next not to use the cache.
        if (m_prompt && Kind == ItemClassCollection)
            DirCache_Clear(Type, (int)Number, serverUrl.GetText(), NULL);
        // The title stands in for an empty local name.
        m_walk = new (std::nothrow) CDocEnum(Name[0] != 0 ? Name : Title, Number, Type, Kind, Size, Time,
                                             m_keepClassNames);
        if (m_walk == NULL)
            return LVOSTR_E_SYSRES;
        m_walk->Attach(this, accessData, settings, progressDialog);
        // Both paths start over with each item: m_current at the root, the server path empty.
        m_remotePath.clear();
        int Status = Walk();
        if (Status != LVOSTR_SUCCESS)
            return Status;
    }
}

int CDocEnumDownloader::TellLevels()
{
    CProgressLog* Dialog = progressDialog != NULL ? progressDialog->ProgressLog() : NULL;
    for (CProgressLog* Log : {Dialog, m_ownProgress}) {
        if (Log == NULL)
            continue;
        Log->SetLevelCount(m_walk->progressLevel, m_walk->progressCount);
        Log->SetLevelPosition(m_walk->progressLevel, m_walk->progressIndex);
    }
    return 0;
}

// Keeps the item for the code that runs after Walk has returned. OnComplete has no other source
// for its kind, number, type and time, and EnterFolder reads m_kind from here as well.
void CDocEnumDownloader::KeepCurrent(int kind, DWORD number, int type, int size, DWORD time)
{
    m_kind = kind;
    m_number = number;
    m_type = type;
    m_size = size;
    m_time = time;
}

// Follows the walk until a request is running, an error occurs or the walk ends. It can be entered
// again at any point between two items, because m_walk keeps the position. The normal end returns
// the 0 that Next left in Error.
int CDocEnumDownloader::Walk()
{
    for (;;) {
        int Kind, Error, Type, Size;
        DWORD Number, Time;
        const WCHAR* Name = m_walk->Next(&Kind, &Error, &Number, &Type, &Size, &Time, progressDialog, !m_prompt);
        if (Name == NULL)
            return Error;
        KeepCurrent(Kind, Number, Type, Size, Time);
        TellLevels();
        int Status = LVOSTR_SUCCESS;
        if (Kind == ItemClassCollection || Kind == ItemClassWorkspace) {
            Status = EnterCollection(Name, Type, Number);
            if (Status != LVOSTR_SUCCESS)
                return Status;
            // The server path follows the walk: at ".." the path "A\B" becomes "A", and "A"
            // becomes empty. A workspace adds nothing, since CDocEnum does not list it and no ".."
            // would take its name off again.
            if (Number == CDocEnum::ParentEntry) {
                size_t Slash = m_remotePath.rfind(u'\\');
                m_remotePath.erase(Slash == std::u16string::npos ? 0 : Slash);
            } else if (Kind == ItemClassCollection) {
                if (!m_remotePath.empty())
                    m_remotePath += u'\\';
                m_remotePath += Name;
            }
            continue;
        }
        // Other kinds have no local form and are passed over before any path is built.
        if (Kind != ItemClassFile && Kind != ItemClassMailMessage)
            continue;
        m_itemName = Name;
        Status = BuildLocalPath(Name, Kind, Number);
        // A mail message is not asked about: its local path is a folder of its own, which
        // DownloadItem accepts when it exists.
        if (Status == LVOSTR_SUCCESS && Kind == ItemClassFile)
            Status = DecideExisting(Name);
        if (Status == LVOSTR_E_SKIP) {
            // BuildLocalPath has already added the name to m_remotePath. LeaveItem takes it off
            // and lists the kept file as handled.
            LeaveItem(0);
            continue;
        }
        // DownloadItem does not return LVOSTR_SUCCESS, so the loop ends here with one request
        // running or with an error.
        if (Status == LVOSTR_SUCCESS)
            Status = DownloadItem(Kind, Number, Name, Size, 0);
        if (Status != LVOSTR_SUCCESS)
            return Status;
    }
}

// Makes the collection's folder and moves m_current into it, or moves it one folder up for "..".
// The loop tries again with the same name after Retry and with a new one after a rename. Each
// round checks length and root anew, so a name the user typed passes the same tests as the
// server's.
int CDocEnumDownloader::EnterCollection(const WCHAR* name, int type, DWORD number)
{
    state = StateFolder;
    if (number == CDocEnum::ParentEntry) {
        // Never above the root: a walk that would leave it stops.
        if (_wcsicmp(m_current.c_str(), m_root.c_str()) == 0)
            return LVOSTR_E_BADDIR;
        m_current.erase(m_current.rfind(u'\\'));
        return LVOSTR_SUCCESS;
    }
    // Listed before the folder is made, so a collection whose folder fails is among the handled
    // items too.
    handledItems.Add(m_remotePath.empty() ? NULL : m_remotePath.c_str(), type, (int)number, 0);
    WCHAR Safe[MAX_PATH];
    // The name comes from the server and has to be a single path component before it is joined to
    // m_current.
    if (!LocalName_SafeComponent(name, Safe, PathLimit + 1))
        return LVOSTR_E_BADDIR;
    std::u16string Component = Safe;
    for (;;) {
        std::u16string Folder = m_current + u"\\" + Component;
        DWORD Error = ERROR_SUCCESS;
        // A folder path past the limit is refused as Windows refuses it.
        if (Folder.size() > PathLimit)
            Error = ERROR_FILENAME_EXCED_RANGE;
        else if (!Path_StaysUnder(Folder.c_str(), m_root.c_str()))
            return LVOSTR_E_BADDIR;
        else if (!CreateDirectoryW(Folder.c_str(), NULL))
            Error = GetLastError();
        // ERROR_ALREADY_EXISTS is also what a plain file of that name gives; EnterFolder checks
        // for that.
        if (Error == ERROR_SUCCESS || Error == ERROR_ALREADY_EXISTS)
            return EnterFolder(Folder, Error == ERROR_SUCCESS, type, number);
        if (settings->NoErrorDialog)
            return LVOSTR_E_BADDIR;
        settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
        // A missing path is handled like one that is too long, by asking for a shorter name. For
        // other errors the user may only try the same name again.
        if (Error != ERROR_PATH_NOT_FOUND && Error != ERROR_FILENAME_EXCED_RANGE) {
            if (ShowNotAccessible(m_current.c_str(), Error) != IDRETRY)
                return LVOSTR_E_BADDIR;
            continue;
        }
        WString Text;
        // What is left for the name: with 200 characters in m_current the text offers 55.
        int Room = FolderPathLimit - (int)m_current.size();
        if (Room <= 0) {
            Text.FormatResource(NoSubfolderText, Component.c_str());
            MessageBox(Text.GetText(), MB_OK | MB_ICONWARNING);
            return LVOSTR_E_BADDIR;
        }
        Text.FormatResource(FolderNameTooLongText, Room, Component.c_str());
        if (MessageBox(Text.GetText(), MB_OKCANCEL | MB_ICONWARNING) != IDOK)
            return LVOSTR_E_CANCEL;
        std::u16string NewName;
        int Status = AskNewName(ItemClassCollection, Component.c_str(), NewName);
        if (Status != LVOSTR_SUCCESS)
            return Status;
        if (!LocalName_SafeComponent(NewName.c_str(), Safe, PathLimit + 1))
            return LVOSTR_E_BADDIR;
        Component = Safe;
    }
}

// Moves into a folder that was made or found. One that was found must be a real folder. With
// m_prompt its files are left for DecideExisting to ask about, and only the cached listing goes;
// without it the files of earlier downloads are removed first.
int CDocEnumDownloader::EnterFolder(const std::u16string& folder, BOOL created, int type, DWORD number)
{
    if (!created) {
        if (!IsRealFolder(folder))
            return LVOSTR_E_BADDIR;
        if (m_prompt) {
            DirCache_Clear(type, (int)number, serverUrl.GetText(), NULL);
        } else {
            // What earlier downloads made there goes; the user's own files stay.
            int Failures = 0;
            LvsupModuleCore.DeleteFolderFiles(folder.c_str(), &Failures, TRUE, TRUE);
        }
    }
    // A workspace is not walked into: its folder is made, the walk stays here.
    if (m_kind == ItemClassWorkspace)
        return LVOSTR_SUCCESS;
    // Set last, so that a failure leaves m_current at the parent folder.
    m_current = folder;
    return LVOSTR_SUCCESS;
}

// Asks for another name through the conflict resolver. An item object carries the question and the
// answer: its Name is what is shown, its Title what the user typed. newName is set only on
// LVOSTR_SUCCESS.
int CDocEnumDownloader::AskNewName(int type, const WCHAR* name, std::u16string& newName)
{
    LvComPtr<INameConflictResolver> Resolver = NameConflictResolver_Get(settings);
    if (!Resolver)
        return LVOSTR_E_SYSRES;
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())) || !Item)
        return LVOSTR_E_SYSRES;
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", type);
    ItemLibrary_PutText(Item.Get(), u"Name", name);
    VARIANT UI = RenameStatusUI();
    LONG Action = 0;
    HRESULT Hr = S_OK;
    // The user is asked until he answers; an empty answer beeps.
    while (SUCCEEDED(Hr = Resolver->Rename(Item.Get(), UI, &Action)) && Action == 0)
        MessageBeep(MB_OK);
    // The variant serves each round of the loop and is freed once here.
    VariantClear(&UI);
    std::u16string Title;
    if (SUCCEEDED(Hr) && Action == ResolveRename)
        Title = WString_Text(ItemLibrary_GetText(Item.Get(), u"Title"));
    Item.Reset();
    Resolver.Reset();
    if (FAILED(Hr))
        return LVOSTR_E_FAIL;
    // Any answer but a new name stops here: going on would put the
    // collection's contents in the wrong folder.
    if (Action != ResolveRename || Title.empty())
        return LVOSTR_E_CANCEL;
    newName = Title;
    return LVOSTR_SUCCESS;
}

// Builds m_localPath for the item and adds its name to m_remotePath. Each success must be followed
// by one LeaveItem before the next item, or the server path keeps the name. A mail message is
// named by its handle, so its title plays no part in the path.
int CDocEnumDownloader::BuildLocalPath(const WCHAR* name, int kind, DWORD number)
{
    // The root itself is allowed apart from the other test, which is meant for paths below it.
    if (_wcsicmp(m_current.c_str(), m_root.c_str()) != 0 && !Path_StaysUnder(m_current.c_str(), m_root.c_str()))
        return LVOSTR_E_BADDIR;
    WString Handle;
    if (kind == ItemClassMailMessage) {
        LVXITEM_NumericHandleOfCustomClass Text(m_type, number);
        Handle.Assign(Text.FormatStatic());
    }
    WCHAR Safe[MAX_PATH];
    if (!LocalName_SafeComponent(kind == ItemClassMailMessage ? Handle.GetText() : name, Safe, MAX_PATH))
        return LVOSTR_E_BADDIR;
    std::u16string Component = Safe;
    // After this the joined path has at most 259 characters and fits with its zero.
    if (!LocalPath_FitName(m_current, Component))
        return LVOSTR_E_BADDIR;
    std::u16string Path = m_current + u"\\" + Component;
    if (!Path_StaysUnder(Path.c_str(), m_root.c_str()))
        return LVOSTR_E_BADDIR;
    // copy writes no terminating zero, so the next line sets it.
    Path.copy(m_localPath, Path.size());
    m_localPath[Path.size()] = 0;
    if (!m_remotePath.empty())
        m_remotePath += u'\\';
    // The local name is added, which may have been shortened or changed from the server's.
    m_remotePath += Component;
    state = StateDocument;
    return LVOSTR_SUCCESS;
}

// Asks the resolver what to do about m_localPath, giving it the server item's size and time to
// compare with the local file. The return value says whether the question could be put; the answer
// itself is in *result.
int CDocEnumDownloader::AskLocalName(INameConflictResolver* resolver, LONG* result)
{
    LvBstr Path(m_localPath);
    NAMECONFRES Result = NAMECONFRES_NONE;
    HRESULT Hr = resolver->ResolveLocalName(Path.Get(), m_size, OleDateOfDosTime(m_time), 0, !settings->NoErrorDialog,
                                            m_prompt, m_checkModified, &Result);
    LVX_ERRDISP Shown = ERRDISP_NONE;
    if (SUCCEEDED(Hr) && SUCCEEDED(resolver->get_ErrorDisplayType(&Shown)))
        settings->ErrorDisplayStatus = Shown;
    *result = (LONG)Result;
    return FAILED(Hr) ? LVOSTR_E_FAIL : LVOSTR_SUCCESS;
}

// Lets the user name the file anew, then asks the resolver about the new path. That answer goes to
// *result and may again be ResolveRename, in which case DecideExisting calls this once more.
// m_localPath and m_remotePath change only after the new name has passed each test.
int CDocEnumDownloader::RenameLocalFile(INameConflictResolver* resolver, LONG* result)
{
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())) || Item.Get() == NULL)
        return LVOSTR_E_SYSRES;
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", ItemClassFile);
    ItemLibrary_PutText(Item.Get(), u"Name", m_localPath);
    std::u16string OldPath = m_localPath;
    std::u16string OldExtension = ExtensionOf(Path_FileName(m_localPath));
    VARIANT UI = RenameStatusUI();
    int Status = LVOSTR_SUCCESS;
    for (;;) {
        LONG Action = 0;
        HRESULT Hr;
        // The user is asked until he answers; an empty answer beeps.
        while (SUCCEEDED(Hr = resolver->Rename(Item.Get(), UI, &Action)) && Action == 0)
            MessageBeep(MB_OK);
        if (FAILED(Hr)) {
            Status = LVOSTR_E_FAIL;
            break;
        }
        // Any other answer decides as the resolver's result would.
        if (Action != ResolveRename) {
            *result = Action;
            break;
        }
        WString Title = ItemLibrary_GetText(Item.Get(), u"Title");
        WCHAR Safe[MAX_PATH];
        std::u16string Name;
        if (!Title.IsEmpty() && LocalName_SafeComponent(Title.GetText(), Safe, MAX_PATH))
            Name = Safe;
        // A name typed without an extension gets the old one: "report" for "old.txt" becomes
        // "report.txt".
        if (!Name.empty() && ExtensionOf(Name).empty())
            Name += OldExtension;
        if (Name.empty() || m_current.size() + 1 + Name.size() > PathLimit) {
            // The room told to the user leaves out the extension: with 240 characters in m_current
            // and ".txt" it is 259 - 240 - 1 - 4 = 14.
            int Room = PathLimit - (int)m_current.size() - 1 - (int)OldExtension.size();
            WString Text;
            Text.FormatResource(FileNameTooLongText, Room > 0 ? Room : 0);
            MessageBox(Text.GetText(), MB_OK | MB_ICONWARNING);
            // Emptied so that the refused title cannot be taken for the next answer.
            ItemLibrary_PutText(Item.Get(), u"Title", u"");
            continue;
        }
        std::u16string Path = m_current + u"\\" + Name;
        if (!Path_StaysUnder(Path.c_str(), m_root.c_str())) {
            Status = LVOSTR_E_BADDIR;
            break;
        }
        Path.copy(m_localPath, Path.size());
        m_localPath[Path.size()] = 0;
        size_t Slash = m_remotePath.rfind(u'\\');
        // Only the last part is replaced: "A\old.txt" becomes "A\new.txt". The folder part and its
        // backslash stay.
        m_remotePath.erase(Slash == std::u16string::npos ? 0 : Slash + 1);
        m_remotePath += Name;
        Status = AskLocalName(resolver, result);
        break;
    }
    VariantClear(&UI);
    return Status;
}

// Decides whether the file may be downloaded when its local path is taken. LVOSTR_SUCCESS means go
// on, with m_localPath perhaps renamed; LVOSTR_E_SKIP makes Walk pass to the next item; anything
// else ends the whole task.
int CDocEnumDownloader::DecideExisting(const WCHAR* name)
{
    // Nothing is asked when the path is free, or once the user has chosen to replace all files.
    if (m_replaceAll || GetFileAttributesW(m_localPath) == INVALID_FILE_ATTRIBUTES)
        return LVOSTR_SUCCESS;
    LvComPtr<INameConflictResolver> Resolver = NameConflictResolver_Get(settings);
    if (!Resolver)
        return LVOSTR_E_SYSRES;
    LONG Result = 0;
    int Status = AskLocalName(Resolver.Get(), &Result);
    // A new name, asked about again; without dialogs the file is
    // downloaded over the old one.
    while (Status == LVOSTR_SUCCESS && Result == ResolveRename && !settings->NoErrorDialog)
        Status = RenameLocalFile(Resolver.Get(), &Result);
    Resolver.Reset();
    if (Status != LVOSTR_SUCCESS)
        return Status;
    switch (Result) {
    case ResolveKeep:
        // Reported as handled: the local file stays as it is.
        if (owner != NULL) {
            // The owner gets a status and a closing event as for a real transfer, though no
            // request was made.
            owner->OnStatus(StatusDownloadCommand, ObjectLoadText, name, m_number, m_type, ReportedKeptFile);
            owner->OnClosed(LVOSTR_E_SKIP, SkippedCode);
        }
        return LVOSTR_E_SKIP;
    case ResolveReplaceAll:
        m_replaceAll = TRUE;
        return LVOSTR_SUCCESS;
    case ResolveCancel:
        return LVOSTR_E_CANCEL;
    case ResolveCreateFileError:
        return LVOSTR_E_CREATEFILE;
    case ResolveLocked:
        return LVOSTR_E_LOCALLOCK;
    // Each remaining answer means download over the file, also ResolveRename when dialogs are off.
    default:
        return LVOSTR_SUCCESS;
    }
}

// Hands the target to the request by way of the settings' File, so m_localPath must be final
// before this is called.
void CDocEnumDownloader::SetResultPath(int)
{
    LvBstr Path(m_localPath);
    settings->put_File(Path.Get());
}

// Creates the request for one item and starts it. Names, target and progress are set before
// Execute, since the request's events may use them. LVOSTR_INPROG leaves the request in the member
// until CompleteDownload deletes it.
int CDocEnumDownloader::DownloadItem(int kind, DWORD number, const WCHAR* name, int size, int version)
{
    WString Display;
    CLvObjFileDownloader* Request;
    if (kind == ItemClassMailMessage) {
        // Each mail message gets its own folder. One that exists is used again if it is a real
        // folder and not a file or a link.
        if (!CreateDirectoryW(m_localPath, NULL) &&
            (GetLastError() != ERROR_ALREADY_EXISTS || !IsRealFolder(m_localPath)))
            return LVOSTR_E_BADDIR;
        std::u16string Folder = m_localPath;
        std::u16string Target = Folder + u"\\" + MailObjectFile;
        // The folder was fitted without its file. "\obj.dat" takes 8 characters more, so the
        // folder may have 251 at most.
        if (Target.size() > PathLimit)
            return LVOSTR_E_BADDIR;
        Target.copy(m_localPath, Target.size());
        m_localPath[Target.size()] = 0;
        LVXITEM_NumericHandleOfCustomClass Handle(m_type, number);
        Display.FormatResource(MailPropertiesText, Handle.FormatStatic());
        Request = new (std::nothrow) CLvObjMailMessageDownloader(accessData, this, settings, 0);
    } else {
        Display.Assign(name);
        Request = new (std::nothrow) CLvObjFileDownloader(accessData, this, settings);
    }
    if (Request == NULL)
        return LVOSTR_E_SYSRES;
    request = Request;
    SetResultPath(version);
    Request->SetTarget(Display.GetText(), size);
    if (progressDialog != NULL) {
        progressDialog->SetSecondLine(Display.GetText());
        progressDialog->StartProgress(size, 0);
    }
    if (m_ownProgress != NULL)
        m_ownProgress->StartItem(size, 0);
    // The version travels in the low bits of the flags; the mask keeps it from setting others.
    DWORD Flags = (DWORD)version & Download_VersionMask;
    if (accessData->flags & AccessFlag_CheckHandle)
        Flags |= Download_CheckHandle;
    int Result = Request->Execute(serverUrl.GetText(), kind, (int)number, Flags);
    // Anything but LVOSTR_INPROG ends the request here. An immediate LVOSTR_SUCCESS becomes
    // LVOSTR_E_FAIL, because Walk would loop on after it without LeaveItem and the item's name
    // would stay in m_remotePath.
    if (Result != LVOSTR_INPROG) {
        delete request;
        request = NULL;
        return Result == LVOSTR_SUCCESS ? LVOSTR_E_FAIL : Result;
    }
    return LVOSTR_INPROG;
}

// Lists the item as handled and takes its name off the server path: "A\f.txt" is recorded and "A"
// remains. The order matters, since the record needs the full path.
void CDocEnumDownloader::LeaveItem(int version)
{
    handledItems.Add(m_remotePath.c_str(), m_type, (int)m_number, version);
    size_t Slash = m_remotePath.rfind(u'\\');
    m_remotePath.erase(Slash == std::u16string::npos ? 0 : Slash);
}

void CDocEnumDownloader::OnStart(LONG startInfo)
{
    if (progressDialog != NULL)
        progressDialog->FormatStatusText(ConnectingText, WString_Text(ServerHost()));
    CLvEnumTask::OnStart(startInfo);
    // This log is made once, at the first request that starts with the setting on, and then serves
    // all later files.
    if (m_ownProgress == NULL && settings->NormalizeNotifiedProgress) {
        m_ownProgress = MakeProgressLog();
        if (m_ownProgress != NULL) {
            if (m_walk != NULL) {
                // The walk may already be some levels deep, so the levels above the current one
                // are filled in first; TellLevels sets the current one.
                for (int Level = 0; Level < m_walk->progressLevel; Level++) {
                    m_ownProgress->SetLevelCount(Level, m_walk->LevelCount(Level));
                    m_ownProgress->SetLevelPosition(Level, 0);
                }
                TellLevels();
            } else {
                m_ownProgress->SetLevelCount(0, m_startItems.Count());
                m_ownProgress->SetLevelPosition(0, 0);
            }
            // A size that is not known is given as -1, not as 0.
            m_ownProgress->StartItem(m_size > 0 ? m_size : -1, 0);
        }
    }
}

void CDocEnumDownloader::OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber,
                                  LONG itemType, LONG reserved)
{
    if (owner != NULL)
        owner->OnStatus(commandId, actionTextId, name, handleNumber, itemType, reserved);
}

void CDocEnumDownloader::OnClosed(int status, int code)
{
    if (owner != NULL)
        owner->OnClosed(status, code);
}

void CDocEnumDownloader::OnStatusValues(LONG value1, LONG value2)
{
    if (owner != NULL)
        owner->OnStatusValues(value1, value2);
}

void CDocEnumDownloader::OnTransfer(LONG total, LONG done, LONG* cancel)
{
    if (progressDialog != NULL) {
        progressDialog->SetIconForDirection(TRUE);
        // The text changes once everything has been sent.
        progressDialog->SetStatusTextById(done < total ? SendingText : SentText);
    }
    CLvEnumTask::OnTransfer(total, done, cancel);
}

void CDocEnumDownloader::OnProgress(LONG total, LONG done, LONG* cancel)
{
    if (progressDialog != NULL) {
        progressDialog->SetIconForDirection(FALSE);
        // Kilobytes are rounded up: 1 and 1024 bytes both show 1, and 1025 show 2.
        progressDialog->FormatStatusText(ReceivingText, (unsigned)((done + 1023) / 1024));
        progressDialog->ReportBytes((ULONGLONG)done);
    }
    // With a log of its own the owner hears a percentage out of 100, and not the bytes of the
    // single file. When the log reports no update, or there is no owner, the base class handles
    // the event.
    if (m_ownProgress != NULL && m_ownProgress->UpdateBytes((ULONGLONG)done) && owner != NULL)
        owner->OnProgress(100, m_ownProgress->percent, cancel);
    else
        CLvEnumTask::OnProgress(total, done, cancel);
}

// Ends one file, not the task: the result is stored first, then the walk goes on. The code is
// passed by address because building the mail file may replace it.
void CDocEnumDownloader::OnComplete(int status, int code)
{
    status = CompleteDownload(status, &code);
    Continue(status, code);
}

// Finishes the progress step, records the file, builds the mail file if wanted, frees the request
// and sets the file's time. It returns the status Continue is to act on, which differs from the
// one given only when the mail file could not be built.
int CDocEnumDownloader::CompleteDownload(int status, int* code)
{
    if (progressDialog != NULL) {
        if (progressDialog->ProgressLog() != NULL)
            progressDialog->ProgressLog()->FinishStep(0);
        progressDialog->SetStatusTextById(ClosingText);
    }
    if (m_ownProgress != NULL)
        m_ownProgress->FinishStep(0);
    BOOL Mail = m_kind == ItemClassMailMessage;
    if (status == LVOSTR_SUCCESS) {
        LvsupModuleCore.Add(m_localPath, CreatorName, FALSE, &m_fileLogLock);
        // Only on success: a failed download ends the task, and its item is not listed as handled.
        LeaveItem(0);
        if (Mail && m_buildMailFile) {
            WString Path;
            Path.Assign(m_localPath);
            // This needs the request, so it runs before the delete below. The cast holds because
            // DownloadItem makes this class for each mail message, and m_kind has not changed
            // since.
            int Built = BuildMailMessageFile(static_cast<CLvObjMailMessageDownloader*>(request), Path,
                                             settings->NoErrorDialog || settings->Silent);
            if (Built != 0) {
                status = LVOSTR_E_CMDPROCESSING;
                *code = Built;
            }
        }
    }
    // The request must be gone before Continue, whose walk stores the next one in the same member.
    delete request;
    request = NULL;
    if (status == LVOSTR_SUCCESS && m_time != 0 && !Mail) {
        FILETIME Time;
        // Opened for its attributes only, and without following a link. If it cannot be opened the
        // download still counts as done, just with another time.
        HANDLE File = CreateFileW(m_localPath, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (File != INVALID_HANDLE_VALUE) {
            if (DosDateTimeToFileTime((WORD)(m_time & 0xFFFF), (WORD)(m_time >> 16), &Time)) {
                FILETIME Universal;
                // DOS times are local while SetFileTime takes universal time.
                LocalFileTimeToFileTime(&Time, &Universal);
                SetFileTime(File, &Universal, &Universal, &Universal);
            }
            CloseHandle(File);
        }
    }
    return status;
}

// Takes up the walk after a finished file. LVOSTR_INPROG means that the next request runs and its
// OnComplete leads back here. LVOSTR_SUCCESS means that this starting item is done, and
// ProcessStartItems goes on with the following one. End is reached with a failure or when nothing
// is left.
void CDocEnumDownloader::Continue(int status, int code)
{
    if (status == LVOSTR_SUCCESS) {
        int Next = Walk();
        if (Next == LVOSTR_INPROG)
            return;
        if (Next == LVOSTR_SUCCESS) {
            delete m_walk;
            m_walk = NULL;
            Next = ProcessStartItems();
            if (Next == LVOSTR_INPROG)
                return;
        }
        status = Next;
        // The code belonged to the finished file; an error from the walk has none of its own. A
        // failed download skips this and keeps its code.
        code = 0;
    }
    End(status, code);
}

void CDocEnumDownloader::End(int status, int code) { Finish(status, code); }
