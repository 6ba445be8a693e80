/*
 * Tells the user, on a thread of its own, that a file could not be checked in, and offers to save
 * the work copy left in the temp folder. The constructor copies the event and Start launches the
 * thread, whose Run reads the server's name, builds the message and looks for the work copy. If
 * one is found, SaveAs repeats the save dialog until the copy is stored or the dialog ends without
 * a choice. The dialog's event handler turns down folders on a mapped drive. Run finishes by
 * handing the object back to its host, which may delete it.
 */
#include "reflector/checkinalert.h"

#include "reflector/k2udriver.h"
#include "reflector/k2uevents.h"
#include "reflector/k2usupport.h"
#include "reflector/protoframe.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"

#include "lvservermap.h"
#include "ole/olecontrol.h"
#include "shell/qisearch.h"
#include "win32/win32window.h"

#include <new>

namespace {
// IStore::Find: by the map's handle, without a blank server for a miss.
constexpr LONG FindByMapHandle = (LONG)0x80000020;
// IServer::Options bit under which Name reads the display name.
constexpr LONG OptionDisplayName = 0x800000;
// IServer::ConnectionParam that holds a map's drive letter.
constexpr LONG ParamDriveLetter = 31;
// The boxes have no owner window, so the system-modal style keeps them on top of other windows.
constexpr UINT AlertBox = MB_SYSTEMMODAL | MB_ICONWARNING;

DWORD AlertThread(LPVOID parameter)
{
    // COM is set up for this thread because both the map store and the save dialog are created on
    // it.
    CoInitialize(NULL);
    ((PlvCheckinFailureAlertUI*)parameter)->Run();
    CoUninitialize();
    return 0;
}

// A component of the work copy's path that names no other folder.
bool IsPlainComponent(const WCHAR* text)
{
    // An empty text is refused as well, so a server name that could not be read makes FindWork
    // report no work instead of probing a shortened path.
    if (text == NULL || *text == 0 || wcscmp(text, u".") == 0 || wcscmp(text, u"..") == 0)
        return false;
    // A separator would add a level to the path, and a colon could name a drive or a stream: "a\b"
    // and "c:x" are refused, "Docs-7" passes.
    for (const WCHAR* C = text; *C != 0; C++)
        if (*C == u'\\' || *C == u'/' || *C == u':')
            return false;
    return true;
}

WString LoadText(UINT id)
{
    WString Text;
    k2uLoadText(id, Text);
    return Text;
}
}

PlvCheckinFailureAlertUI::PlvCheckinFailureAlertUI(ProtoFrame* host, const PlvK2UEvent* event)
    : Host(host), Event(NULL), m_thread(NULL)
{
    // The path follows the event's head, so the copy spans the head plus the text and its NUL. The
    // thread works on this copy and does not depend on how long the caller keeps its event.
    const WCHAR* Path = k2uEventPath(event);
    SIZE_T Bytes = PLV_K2U_EVENT_HEAD + (wcslen(Path) + 1) * sizeof(WCHAR);
    Event = (PlvK2UEvent*)LocalAlloc(LPTR, Bytes);
    if (Event != NULL)
        memcpy(Event, event, Bytes);
}

PlvCheckinFailureAlertUI::~PlvCheckinFailureAlertUI()
{
    // The thread may be the one deleting: its handle goes, the thread stays.
    if (m_thread != NULL)
        CloseHandle(m_thread);
    if (Event != NULL)
        LocalFree(Event);
}

BOOL PlvCheckinFailureAlertUI::Start()
{
    // The constructor cannot report a failed allocation, so it shows up here as a failed start.
    if (Event == NULL)
        return FALSE;
    m_thread = CreateThread(NULL, 0, AlertThread, this, 0, NULL);
    return m_thread != NULL;
}

int PlvCheckinFailureAlertUI::Box(const WCHAR* text, UINT type)
{
    // The temporary text returned by LoadText lives until the whole call has returned, so its
    // pointer holds while the box is open.
    return MessageBoxW(NULL, text, LoadText(K2UTEXT_PRODUCT).GetText(), type);
}

void PlvCheckinFailureAlertUI::ReadServer(WString& className)
{
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())))
        return;
    LONG Loaded = -1;
    LvComPtr<IServer> Server;
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    // The map is looked up by the handle that came with the event. If the store does not load or
    // has no such map, ServerName and className stay empty and Run goes on with that.
    Criterion.lVal = (LONG)Event->MapHandle;
    if (Store->Load(&Loaded) == S_OK && Loaded == 0 &&
        Store->Find(&Criterion, FindByMapHandle, Server.Put()) == S_OK && Server) {
        LONG Options = 0;
        LvBstr Name;
        // The display name is read by switching an option of the server object for a moment; the
        // former options are put back even when reading the name fails.
        if (SUCCEEDED(Server->get_Options(&Options)) && SUCCEEDED(Server->put_Options(Options | OptionDisplayName))) {
            if (SUCCEEDED(Server->get_Name(Name.Put())) && Name.Get() != NULL)
                ServerName.Assign(Name.Get());
            Server->put_Options(Options);
        }
        Name.Reset();
        Host->EnumerateCustomClasses(Server.Get(), (ULONG)(Event->Value3 >> 32), 0, className);
        Server.Reset();
    }
}

void PlvCheckinFailureAlertUI::Run()
{
    const WCHAR* Path = k2uEventPath(Event);
    FileName.Assign(k2uLastComponent(Path));
    WString ClassName;
    ReadServer(ClassName);
    ULONG ParentClass = (ULONG)(Event->Value3 >> 32);
    // Without a class name the folder is named by the class number in its text form.
    if (ClassName.IsEmpty())
        ClassName.Assign(LVXITEM_NumericHandleOfCustomClass((int)ParentClass, ItemNoId).FormatStatic());
    // Value3 holds two numbers: the upper 32 bits are the parent class, the lower 32 the number
    // after the dash. With 0x0000012C00000007 the class is 300 and the number 7, so a class named
    // "Docs" gives "Docs-7".
    Destination.Format(u"%s-%d", ClassName.GetText(), (int)(ULONG)Event->Value3);
    WString Error;
    if (Event->Value2 != 0)
        k2uStatusCodeName((NTSTATUS)Event->Value2, Error);
    else
        k2uLoadText(K2UTEXT_UNKNOWNERROR, Error);
    const WCHAR* Name = k2uLastComponent(Path);
    // For "a\b\c.txt" the name starts at 4, so the folder is the first 3 characters, "a\b". A path
    // without a folder would give a length of -1, hence the test.
    WString Folder(Path, Name > Path ? (int)(Name - Path - 1) : 0);
    WString Format = LoadText(K2UTEXT_CHECKINFAILURE), Text;
    // The loaded text must take four strings in this order: file, server, folder, error.
    Text.Format(Format.GetText(), FileName.GetText(), ServerName.GetText(), Folder.GetText(), Error.GetText());
    WString Work;
    if (FindWork(Work)) {
        Text.Append(LoadText(K2UTEXT_OFFERRESCUE).GetText());
        // With this bit set the box has only an OK button and the save dialog follows in any case;
        // otherwise Cancel leaves the work copy where it is.
        if ((Event->Kind & K2UEVT_CODE_SAVE_AT_ONCE) != 0) {
            Box(Text.GetText(), AlertBox | MB_OK);
            SaveAs(Work.GetText());
        } else if (Box(Text.GetText(), AlertBox | MB_OKCANCEL) == IDOK) {
            SaveAs(Work.GetText());
        }
    } else {
        Box(Text.GetText(), AlertBox | MB_OK);
    }
    // This must stay the last step: the host may delete the object here, so no member may be used
    // afterwards.
    Host->RemoveModelessDialog(this);
}

BOOL PlvCheckinFailureAlertUI::FindWork(WString& path)
{
    WCHAR Temp[MAX_PATH] = {};
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    DWORD Attributes = Length > 0 && Length < MAX_PATH ? GetFileAttributesW(Temp) : INVALID_FILE_ATTRIBUTES;
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it has to be ruled out
    // before that bit is tested.
    bool Folder = Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (Length > 0 && Temp[Length - 1] == u'\\')
        Temp[Length - 1] = 0;
    // A server "Main" with destination "Docs-7" and file "a.txt" gives LVDrive\Main\Docs-7\a.txt
    // below the temp folder.
    path.Format(u"%s\\LVDrive\\%s\\%s\\%s", Temp, ServerName.GetText(), Destination.GetText(), FileName.GetText());
    // The names come from the server: none may lead out of the work folder.
    bool Plain = IsPlainComponent(ServerName.GetText()) && IsPlainComponent(Destination.GetText()) &&
                 IsPlainComponent(FileName.GetText());
    DWORD Found = Folder && Plain ? GetFileAttributesW(path.GetText()) : INVALID_FILE_ATTRIBUTES;
    if (Found != INVALID_FILE_ATTRIBUTES && (Found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Host->LogFormat(K2ULOG_RESULT, u"Work found for failed check-in: '%s'", path.GetText());
        return TRUE;
    }
    Host->LogFormat(K2ULOG_RESULT, u"Work not found for failed check-in: '%s'", path.GetText());
    return FALSE;
}

int PlvCheckinFailureAlertUI::SaveAs(const WCHAR* workPath)
{
    WCHAR Target[MAX_PATH] = {};
    // Target first holds the bare file name as a suggestion and then receives the full path
    // chosen. After a failed attempt the dialog starts again with the last name chosen.
    wcsncpy(Target, FileName.GetText(), MAX_PATH - 1);
    for (;;) {
        if (ShowSaveFailedCheckinDialog(Target) != S_OK) {
            Host->LogText(K2ULOG_RESULT, u"User canceled saving of failed check-in");
            return 0;
        }
        // The dialog asked before a file there is replaced. The work copy
        // goes only once the target holds it.
        if (MoveFileExW(workPath, Target, MOVEFILE_REPLACE_EXISTING))
            break;
        // The move is asked for without permission to copy, so it fails when the target is on
        // another volume; copying and then deleting covers that case.
        if (CopyFileW(workPath, Target, FALSE)) {
            DeleteFileW(workPath);
            break;
        }
        // The error is fetched before any other call can change it, and it is that of the copy,
        // not of the move. After the message the loop shows the dialog again.
        DWORD Error = GetLastError();
        WCHAR System[512] = {};
        // System messages may contain inserts such as %1, for which no arguments are given, so
        // they must be ignored.
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, Error, 0, System, 512, NULL);
        WString Format = LoadText(K2UTEXT_COPYFAILED), Text;
        Text.Format(Format.GetText(), System, workPath, Target);
        MessageBoxW(NULL, Text.GetText(), LoadText(K2UTEXT_PRODUCT).GetText(), MB_TOPMOST | MB_ICONWARNING);
    }
    Host->LogFormat(K2ULOG_RESULT, u"User saved failed check-in as '%s'", Target);
    return 1;
}

BOOL BuildSaveFileTypes(const WCHAR* extension, WString& friendlyName)
{
    WString Key;
    if (extension == NULL || *extension == 0 || !Key.Format(u".%s", extension))
        return FALSE;
    WCHAR ClassName[256] = {};
    // Two default values are followed: for "txt" the key ".txt" names a class such as "txtfile",
    // and that class's key holds the text shown to users. If either is missing or empty,
    // friendlyName is left as it was.
    RegistryKey Extension(HKEY_CLASSES_ROOT, Key.GetText());
    if (Extension.QueryString(NULL, 256, ClassName) != ERROR_SUCCESS || ClassName[0] == 0)
        return FALSE;
    WCHAR Friendly[256] = {};
    RegistryKey Class(HKEY_CLASSES_ROOT, ClassName);
    if (Class.QueryString(NULL, 256, Friendly) != ERROR_SUCCESS || Friendly[0] == 0)
        return FALSE;
    return friendlyName.Assign(Friendly);
}

HRESULT ShowSaveFailedCheckinDialog(WCHAR* path)
{
    const WCHAR* Name = k2uLastComponent(path);
    // The extension: after the last dot, none when the dot ends the name or
    // the extension holds a blank.
    const WCHAR* Dot = wcsrchr(Name, u'.');
    WString Extension;
    if (Dot != NULL && Dot[1] != 0 && wcschr(Dot, u' ') == NULL)
        Extension.Assign(Dot + 1);
    LvComPtr<IFileSaveDialog> Dialog;
    HRESULT Hr = CoCreateInstance(CLSID_FileSaveDialog, NULL, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                  Dialog.PutVoid());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<CDialogEventHandler> Events;
    Events.Attach(new (std::nothrow) CDialogEventHandler);
    DWORD Cookie = 0;
    if (!Events || FAILED(Hr = Dialog->Advise(Events.Get(), &Cookie)))
        return !Events ? E_OUTOFMEMORY : Hr;
    FILEOPENDIALOGOPTIONS Options = 0;
    // Adding to the present options keeps the dialog's defaults, among them the question before a
    // file is replaced, on which SaveAs relies.
    if (SUCCEEDED(Dialog->GetOptions(&Options)))
        Dialog->SetOptions(Options | FOS_FORCEFILESYSTEM);
    // These strings own the text that Types points to, so they are declared here and not inside
    // the block that fills them.
    WString AllName, AllPattern, Friendly, FriendlyName, FriendlyPattern;
    WString AllLabel = LoadText(K2UTEXT_ALLFILES), All = LoadText(K2UTEXT_ALLPATTERN);
    AllName.Format(u"%s (*.%s)", AllLabel.GetText(), All.GetText());
    AllPattern.Format(u"*.%s", All.GetText());
    COMDLG_FILTERSPEC Types[2] = {{AllName.GetText(), AllPattern.GetText()}, {NULL, NULL}};
    UINT TypeCount = 1;
    if (!Extension.IsEmpty() && BuildSaveFileTypes(Extension.GetText(), Friendly)) {
        FriendlyName.Format(u"%s (*.%s)", Friendly.GetText(), Extension.GetText());
        FriendlyPattern.Format(u"*.%s", Extension.GetText());
        Types[1] = {FriendlyName.GetText(), FriendlyPattern.GetText()};
        TypeCount = 2;
    }
    Dialog->SetFileTypes(TypeCount, Types);
    // The index counts from 1, so "all files" is preselected even when the file's own type is
    // listed.
    Dialog->SetFileTypeIndex(1);
    Dialog->SetFileName(Name);
    if (!Extension.IsEmpty())
        Dialog->SetDefaultExtension(Extension.GetText());
    Hr = Dialog->Show(NULL);
    if (Hr == S_OK) {
        LvComPtr<IShellItem> Item;
        LPWSTR Chosen = NULL;
        Hr = Dialog->GetResult(Item.Put());
        if (SUCCEEDED(Hr))
            Hr = Item->GetDisplayName(SIGDN_FILESYSPATH, &Chosen);
        // The caller's buffer must hold MAX_PATH characters. A longer choice is reported as an
        // error and leaves path unchanged.
        if (SUCCEEDED(Hr) && wcslen(Chosen) < MAX_PATH)
            wcscpy(path, Chosen);
        else if (SUCCEEDED(Hr))
            Hr = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        CoTaskMemFree(Chosen);
    }
    Dialog->Unadvise(Cookie);
    return Hr;
}

BOOL IsMappedDriveLetter(WCHAR letter)
{
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())))
        return FALSE;
    BOOL Mapped = FALSE;
    LONG Loaded = -1, Result = 0;
    if (Store->Load(&Loaded) == S_OK && Loaded == 0 && SUCCEEDED(Store->Reset(&Result))) {
        LvComPtr<IServer> Server;
        while (!Mapped && Store->Next(&Result, Server.Put()) == S_OK && Server) {
            LONG Letter = 0;
            // The parameter is taken as a character code and compared without case, so 80 ('P')
            // and 112 ('p') both match drive P.
            Mapped = SUCCEEDED(Server->get_ConnectionParam(ParamDriveLetter, &Letter)) &&
                     towupper((WCHAR)Letter) == towupper(letter);
        }
    }
    return Mapped;
}

BOOL IsPlvUncFolder(const WCHAR* path)
{
    if (path == NULL || wcslen(path) < 3)
        return FALSE;
    // The prefix is 6 characters long, two backslashes and "PLV@", and its case is ignored.
    if (_wcsnicmp(path, u"\\\\PLV@", 6) == 0)
        return TRUE;
    if (path[1] != u':')
        return FALSE;
    WCHAR Root[4] = {path[0], u':', u'\\', 0};
    // The drive type is asked first, so the map store is loaded only for remote drives; an
    // ordinary network drive fails the second test.
    return GetDriveTypeW(Root) == DRIVE_REMOTE && IsMappedDriveLetter(path[0]);
}

HRESULT CDialogEventHandler::QueryInterface(REFIID riid, void** ppv)
{
    // QISearch walks the table up to the NULL entry and answers IUnknown with the first interface
    // listed.
    static const QITAB Table[] = {QITABENT(CDialogEventHandler, IFileDialogEvents), {NULL, 0}};
    return QISearch(this, Table, riid, ppv);
}

ULONG CDialogEventHandler::AddRef() { return (ULONG)InterlockedIncrement(&m_references); }

ULONG CDialogEventHandler::Release()
{
    LONG Left = InterlockedDecrement(&m_references);
    if (Left == 0)
        delete this;
    // The count is returned from the local variable, because the object may already be deleted.
    return (ULONG)Left;
}

HRESULT CDialogEventHandler::OnFileOk(IFileDialog*) { return S_OK; }

HRESULT CDialogEventHandler::OnFolderChanging(IFileDialog* pfd, IShellItem* psiFolder)
{
    LPWSTR Path = NULL;
    // A folder without a file-system path is allowed.
    if (psiFolder == NULL || FAILED(psiFolder->GetDisplayName(SIGDN_FILESYSPATH, &Path)) || Path == NULL)
        return S_OK;
    BOOL OnDrive = IsPlvUncFolder(Path);
    CoTaskMemFree(Path);
    if (!OnDrive)
        return S_OK;
    HWND Owner = NULL;
    LvComPtr<IOleWindow> Window;
    if (pfd != NULL && SUCCEEDED(pfd->QueryInterface(IID_IOleWindow, Window.PutVoid()))) {
        Window->GetWindow(&Owner);
        Window.Reset();
    }
    MessageBoxW(Owner, LoadText(K2UTEXT_NOTONDRIVE).GetText(), LoadText(K2UTEXT_PRODUCT).GetText(),
                MB_OK | MB_ICONERROR);
    // A failure code stops the dialog from entering the folder, so the user stays where they were
    // and can pick another.
    return E_FAIL;
}

HRESULT CDialogEventHandler::OnFolderChange(IFileDialog*) { return S_OK; }

HRESULT CDialogEventHandler::OnSelectionChange(IFileDialog*) { return S_OK; }

HRESULT CDialogEventHandler::OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) { return S_OK; }

HRESULT CDialogEventHandler::OnTypeChange(IFileDialog*) { return S_OK; }

// The response is left at its default, so the dialog itself asks whether to replace an existing
// file.
HRESULT CDialogEventHandler::OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) { return S_OK; }
