// The outside check-in program: PLVCHKIN.exe of the product's program
// folder gets the check-in request as a file, asks the user and leaves its
// answer in a second file. The files lie in the user's own exchange folder
// (0700, the files 0600): the request holds the session token.
#include "reflector/checkinreply.h"
#include "reflector/k2ureflector.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/comptr.h"
#include "support/privatesecurity.h"
#include "support/regkey.h"
#include "support/wstring.h"

namespace {

// The low four bits of ControlFlags are the show command for ShellExecuteExW. With 0x1001 the
// program starts with show command 1 and the request file is kept; with 0x3000 these bits are 0
// and the program is not used.
constexpr DWORD ControlShowMask = 0xF;
constexpr DWORD ControlKeepRequest = 0x1000;
constexpr DWORD ControlKeepReply = 0x2000;
// The HRESULT form of Win32 error 3, path not found.
constexpr HRESULT NoExchangeFolder = (HRESULT)0x80070003;
// Ten polls make a second, which the division by 10 in the watch loop's log line relies on.
constexpr DWORD PollMilliseconds = 100;
constexpr int ProgramsChars = 260;

// The program, its flags and folder as the settings give them; FALSE when
// the outside program is not to be used.
BOOL ReadProgramSettings(DWORD* ControlFlags, WString& Program)
{
    RegistryKey Preferences(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin");
    // The user's preference turns the outside program off only with an explicit 0; a missing key
    // or value counts as 1.
    DWORD Flash = 1;
    if (Preferences.Open(KEY_READ) == ERROR_SUCCESS)
        Flash = Preferences.QueryDword(u"FlashTaskbar", 1);
    if (Flash == 0)
        return FALSE;
    // A value of another type counts as missing.
    RegistryKey CheckinUI(HKEY_LOCAL_MACHINE,
                          u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration\\CheckinUI");
    DWORD Flags = 0;
    if (CheckinUI.QueryValue(u"ControlFlags", &Flags) != ERROR_SUCCESS || (Flags & ControlShowMask) == 0)
        return FALSE;
    WCHAR Folder[ProgramsChars] = {};
    RegistryKey Installer(HKEY_LOCAL_MACHINE, u"Software\\Pelam\\LumavaultDrive\\Installer");
    if (Installer.Open(KEY_READ) != ERROR_SUCCESS ||
        Installer.QueryString(u"Programs", ProgramsChars, Folder) != ERROR_SUCCESS || Folder[0] == 0)
        return FALSE;
    Program.Assign(Folder);
    // Folder was found to be non-empty above, so the index cannot fall below 0. "C:\Tools" and
    // "C:\Tools\" both give "C:\Tools\PLVCHKIN.exe".
    if (Folder[wcslen(Folder) - 1] != u'\\')
        Program.Append(u"\\");
    Program.Append(u"PLVCHKIN.exe");
    *ControlFlags = Flags;
    return TRUE;
}

// "<temp>LVDrive\~exchkin~", made the user's own when missing; FALSE when
// there is no temporary folder or the folder cannot be made.
BOOL MakeExchangeFolder(WString& Folder, PrivateSecurity& Security)
{
    if (!Security.Ready())
        return FALSE;
    WCHAR Temp[MAX_PATH + 1] = {};
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    // When the buffer is too small, GetTempPathW returns the length it needs, so a value above
    // MAX_PATH means that Temp holds no path.
    if (Length == 0 || Length > MAX_PATH)
        return FALSE;
    Folder.Assign(Temp);
    // CreateDirectoryW makes just the last part of a path, so the levels are made in turn: "C:\T\"
    // gives "C:\T\LVDrive", then "C:\T\LVDrive\~exchkin~". GetTempPathW ends its path with a
    // backslash, so the first part has none.
    for (const WCHAR* Part : {u"LVDrive", u"\\~exchkin~"}) {
        Folder.Append(Part);
        if (!CreateDirectoryW(Folder.GetText(), Security.Attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
            return FALSE;
    }
    return TRUE;
}

DWORD WriteDataFile(const WString& Path, const void* Data, DWORD Length, PrivateSecurity& Security)
{
    // Share mode 0 keeps others from opening the file until it is fully written and closed.
    HANDLE File = CreateFileW(Path.GetText(), GENERIC_WRITE, 0, Security.Attributes(), CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Written = 0;
    BOOL Ok = WriteFile(File, Data, Length, &Written, NULL) && Written == Length;
    // Taken before CloseHandle, which may change the thread's last error.
    DWORD Error = Ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(File);
    // A short write can fail without setting an error code; ERROR_WRITE_FAULT then keeps the
    // caller from taking it for success.
    return Ok ? ERROR_SUCCESS : (Error != ERROR_SUCCESS ? Error : ERROR_WRITE_FAULT);
}

// At most Room bytes of the file; a missing file reads as empty.
DWORD ReadDataFile(const WString& Path, BYTE* Data, DWORD Room, DWORD* Read)
{
    *Read = 0;
    HANDLE File = CreateFileW(Path.GetText(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        // The program may end without leaving an answer. That is no error here: Read stays 0 and
        // the caller treats it as a cancel.
        return Error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : Error;
    }
    BOOL Ok = ReadFile(File, Data, Room, Read, NULL);
    DWORD Error = Ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(File);
    return Error;
}

}  // namespace

// Returns 1, with nothing touched, when the settings rule the outside program out. S_OK means that
// the program ran and its reply was dealt with, be it an answer or a cancel, and Status tells
// which. A failure code means that the exchange itself broke down.
HRESULT k2uReflector::RunCheckinDialogEx(ULONG Kind, IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                                         ULONG StatusHint)
{
    DWORD ControlFlags = 0;
    WString Program;
    if (!ReadProgramSettings(&ControlFlags, Program))
        return 1;
    // The zeros stay in the file name and the arguments when the parent offers no IItemObj.
    LONG Instance = 0, Type = 0, Handle = 0;
    Server->get_InstanceId(&Instance);
    LvComPtr<IItemObj> Item;
    if (SUCCEEDED(Parent->QueryInterface(IID_IItemObj, Item.PutVoid())) && Item) {
        Item->get_TypeNum(&Type);
        Item->get_HandleNum(&Handle);
    }
    PrivateSecurity Security;
    WString Folder;
    if (!MakeExchangeFolder(Folder, Security))
        return NoExchangeFolder;
    WString DataPath;
    // The tick count keeps repeated check-ins into one parent apart. Instance 0x1A, type 0, handle
    // 2000 and tick count 0x5F give the name "1A~0-7D0@5F".
    DataPath.Format(u"%s\\%X~%X-%X@%X", Folder.GetText(), (unsigned)Instance, (unsigned)Type, (unsigned)Handle,
                    (unsigned)GetTickCount());
    WString Arguments;
    // Type and handle are decimal here but hexadecimal in the file name, so handle 2000 appears as
    // "/ob=0-2000". The data path goes without an extension, and in quotes because a temporary
    // path may contain spaces.
    Arguments.Format(u"/f=0x%X /t=%d /sm=0x%X /ob=%d-%d /rs=0x%X /dp=\"%s\"", (unsigned)ControlFlags, (int)Kind,
                     (unsigned)Instance, (int)Type, (int)Handle, (unsigned)StatusHint, DataPath.GetText());
    m_host->LogFormat(K2ULOG_RESULT, u"RunCheckinDialogEx starting: \"%s\" %s", Program.GetText(), Arguments.GetText());
    WString RequestFile, ReplyFile;
    RequestFile.Format(u"%s.reqdata", DataPath.GetText());
    ReplyFile.Format(u"%s.respdata", DataPath.GetText());
    ULONG Room = PLV_K2U_REFLECTOR_BUFFER - PLV_K2U_REQUEST_PAYLOAD;
    // Size comes from the request itself, so it is capped at the buffer space behind the payload's
    // start; a larger value would read past the buffer.
    DWORD Error = WriteDataFile(RequestFile, Request, Request->Size < Room ? Request->Size : Room, Security);
    if (Error != ERROR_SUCCESS) {
        m_host->LogFormat(K2ULOG_RESULT, u"Datafile_WriteData failed (RES=%d)", (int)Error);
        DeleteFileW(RequestFile.GetText());
        return E_ACCESSDENIED;
    }
    SHELLEXECUTEINFOW Execute = {};
    Execute.cbSize = sizeof Execute;
    // SEE_MASK_NOCLOSEPROCESS hands back the process handle that the watch loop waits on and that
    // must be closed here.
    Execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_WAITFORINPUTIDLE;
    Execute.lpFile = Program.GetText();
    Execute.lpParameters = Arguments.GetText();
    Execute.nShow = (int)(ControlFlags & ControlShowMask);
    if (!ShellExecuteExW(&Execute)) {
        m_host->LogFormat(K2ULOG_RESULT, u"ShellExecute failed (RES=%d)", (int)GetLastError());
        DeleteFileW(RequestFile.GetText());
        return E_FAIL;
    }
    // ShellExecuteExW can succeed without giving a process handle. There would be nothing to wait
    // for, so the request file is removed and the call fails.
    if (Execute.hProcess == NULL) {
        m_host->LogText(K2ULOG_RESULT, u"ShellExecute failed (no process handle)");
        DeleteFileW(RequestFile.GetText());
        return E_HANDLE;
    }
    m_host->LogFormatA(K2ULOG_RESULT, "Entering process watch loop (handle %p)", Execute.hProcess);
    ULONG Polls = 0;
    // Blocks this thread until the program ends, with no upper limit. Any wait result other than a
    // timeout leaves the loop; 25 polls are logged as 2 seconds.
    while (WaitForSingleObject(Execute.hProcess, PollMilliseconds) == WAIT_TIMEOUT)
        Polls++;
    CloseHandle(Execute.hProcess);
    m_host->LogFormat(K2ULOG_RESULT, u"Existed process watch loop (%d seconds)", (int)(Polls / 10));
    PlvK2UResponse* Resp = Response();
    DWORD Read = 0;
    // The reply lands directly in the response's data area, so it is checked in place afterwards
    // and wiped there if refused.
    Error = ReadDataFile(ReplyFile, ResponseData(), PLV_K2U_REFLECTOR_BUFFER, &Read);
    // Done before the read's error is looked at, so the request file goes on both paths.
    if (!(ControlFlags & ControlKeepRequest))
        DeleteFileW(RequestFile.GetText());
    if (Error != ERROR_SUCCESS) {
        m_host->LogFormat(K2ULOG_RESULT, u"Datafile_ReadData failed (RES=%d)", (int)Error);
        if (!(ControlFlags & ControlKeepReply))
            DeleteFileW(ReplyFile.GetText());
        return E_ACCESSDENIED;
    }
    Resp->ServerMap.SysuserId = m_setup.SysuserId;
    if (!(ControlFlags & ControlKeepReply))
        DeleteFileW(ReplyFile.GetText());
    // A reply whose lengths disagree with its bytes is no answer.
    if (Read != 0 && k2uCheckinReplyIsSound(ResponseData(), Read)) {
        m_host->LogText(K2ULOG_RESULT, u"RunCheckinDialogEx completed");
        Resp->DataLength = Read < PLV_K2U_CHECKIN_ANSWER_MIN ? PLV_K2U_CHECKIN_ANSWER_MIN : Read;
        Resp->Status = 0;
    } else {
        m_host->LogText(K2ULOG_RESULT, u"RunCheckinDialogEx cancelled");
        // Clears just the bytes that were read, so nothing of a refused reply stays in the
        // response. A missing or empty reply has Read 0 and ends here too, as a cancel.
        memset(ResponseData(), 0, Read);
        Resp->DataLength = 0;
        Resp->Status = StatusHint == (ULONG)K2USTATUS_PROCESS_IS_TERMINATING ? K2USTATUS_CANCELLED : K2USTATUS_PENDING;
    }
    return S_OK;
}
