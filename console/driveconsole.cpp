/*
 * Stands in for the main window as the ProtoFrame of a command-line run: what would be logged or
 * shown there goes to standard output as UTF-8. It starts and stops the reflector through an
 * optional control part and encrypts or decrypts text through the driver calls. The frame
 * operations that need the window program are answered with fixed values at the end, so that
 * shared code can run against this frame. AttachConsoleStreams belongs before the first output and
 * DetachConsoleStreams after the last.
 */
#include "console/driveconsole.h"

#include "console/driverservice.h"
#include "support/narrowstring.h"
#include "support/wstring.h"
#include "win32/win32console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

DriveUiConsole::DriveUiConsole(const std::function<std::unique_ptr<DriveUiControlPart>(ProtoFrame*)>& MakeControl)
    : Mrx(this), OwnConsole(FALSE)
{
    // An empty function leaves Control null, which OnStartup and OnShutdown allow for. The factory
    // receives this frame while its constructor is still running, so it should keep the pointer
    // rather than call through it.
    if (MakeControl)
        Control = MakeControl(this);
}

DriveUiConsole::~DriveUiConsole() = default;

void DriveUiConsole::AttachConsoleStreams()
{
    // Prefers the console of the parent process, so that output lands where the command was typed.
    // A new one is made only when attaching fails, and OwnConsole records that case.
    OwnConsole = AttachConsole(ATTACH_PARENT_PROCESS) ? FALSE : AllocConsole();
    // Without buffering, text appears at once and standard output and error keep their order.
    for (FILE* Stream : {stdout, stdin, stderr})
        setvbuf(Stream, NULL, _IONBF, 0);
}

void DriveUiConsole::DetachConsoleStreams()
{
    // Flushed before the console is let go, after which pending text would have nowhere to go.
    fflush(stdout);
    fflush(stderr);
    FreeConsole();
}

void DriveUiConsole::Print(const WCHAR* Text)
{
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text, -1, NULL, 0, NULL, NULL);
    // The count includes the terminator: "ab" gives 3, an empty text 1 and a failed conversion 0,
    // so nothing is printed up to 1.
    if (Bytes <= 1)
        return;
    std::string Narrow(Bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, Narrow.data(), Bytes, NULL, NULL);
    // Written with fputs and not as a format, so percent signs in the text come out unchanged.
    fputs(Narrow.c_str(), stdout);
}

HWND DriveUiConsole::GetWindowHandle() { return NULL; }
void DriveUiConsole::Alert(const WCHAR*, const WCHAR*, const BYTE*) {}

int DriveUiConsole::ShowMessage(const WCHAR* Text, UINT Type)
{
    Print(Text);
    Print(u"\n");
    // The value of IDCANCEL: code that asks a question gets a refusal, as nobody can answer here.
    return 2;
}

void DriveUiConsole::LogText(DWORD Event, const WCHAR* Text)
{
    Print(Text);
    Print(u"\n");
}

void DriveUiConsole::LogFormat(DWORD Event, const WCHAR* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    WString Line;
    int Made = Line.FormatV(Format, Arguments);
    va_end(Arguments);
    // When formatting yields nothing, the line break below is still printed, so each call gives a
    // line.
    if (Made)
        Print(Line.GetText());
    Print(u"\n");
}

void DriveUiConsole::LogTextDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines)
{
    WString Line;
    // Prints label and length only, not the bytes themselves; LogHexDump ends here too.
    if (Line.Format(u"*** %s (%d bytes)\n", Label ? Label : u"", (int)Length))
        Print(Line.GetText());
}

void DriveUiConsole::LogHexDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines)
{
    LogTextDump(Event, Label, Bytes, Length, Lines);
}

HRESULT DriveUiConsole::TextCall(const WCHAR* Text, WString& Out, BOOL Encrypt)
{
    AString Answer;
    HRESULT Result = Encrypt ? MrxEncryptText(Text ? Text : u"", Answer) : MrxDecryptText(Text ? Text : u"", Answer);
    WString Line;
    // Out is assigned on success only; after a failure it keeps its earlier content and the error
    // code is printed instead. A null Text is treated as empty.
    if (SUCCEEDED(Result)) {
        Out.AssignAnsi(Answer.GetText() ? Answer.GetText() : "");
        Line.Format(u"%s\n", Out.GetText() ? Out.GetText() : u"");
    } else {
        Line.Format(Encrypt ? u"Encryption failed: error code 0x%X\n" : u"Decryption failed: error code 0x%X\n",
                    Result);
    }
    Print(Line.GetText() ? Line.GetText() : u"");
    return Result;
}

HRESULT DriveUiConsole::DecryptText(const WCHAR* Text, WString& Out)
{
    return TextCall(Text, Out, FALSE);
}

HRESULT DriveUiConsole::EncryptText(const WCHAR* Text, WString& Out)
{
    return TextCall(Text, Out, TRUE);
}

bool DriveUi_IsSystemAccount()
{
    char Name[40] = {};
    DWORD Size = sizeof Name;
    // A name that does not fit in the 40 bytes makes the call fail and counts as an ordinary user.
    if (!GetUserNameA(Name, &Size))
        return false;
    return strcasecmp(Name, "SYSTEM") == 0 || std::strcmp(Name, "root") == 0;
}

int DriveUiConsole::OnStartup(int Argument)
{
    // An elevated "-sc start" runs as the system account here, which has no
    // reflector of its own: the user's console starts his on the code 9
    // this run posts it.
    if (DriveUi_IsSystemAccount())
        return 0;
    // Without a control part the run reports ERROR_FILE_NOT_FOUND, that is 2, just as if starting
    // had failed with that code.
    DWORD Error = Control ? Control->StartReflectorProcess() : ERROR_FILE_NOT_FOUND;
    if (Error != 0) {
        WString Line;
        Line.Format(u"Kernel Reflector failed to start: ErrorCode=%d\n", (int)Error);
        Print(Line.GetText());
    }
    return (int)Error;
}

void DriveUiConsole::OnShutdown()
{
    // A missing control part and a reflector that was not stopped give the same message.
    if (Control && Control->StopReflectorProcess())
        Print(u"Kernel Reflector stopped.\n");
    else
        Print(u"Kernel Reflector was not running.\n");
}

// From here on come the operations this frame does not carry out. E_NOTIMPL lets a caller see that
// nothing was done, while the few S_OK answers let it carry on.
HRESULT DriveUiConsole::UpdateMrxParam(ULONG, ULONG, ULONG, const void*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::GetMrxParam(ULONG, ULONG*, const WCHAR*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::ToggleMrxParam(ULONG) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxCreateFileMap(ULONG, const WCHAR*, const WCHAR*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxCreateFolderMap(ULONG, const WCHAR*, const WCHAR*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxUpdateServerMap(IServer*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxUpdateClassSchema(IServer*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxUpdateServerMapFlags(IServer*, ULONG, ULONG, ULONG, ULONG*, BOOL) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxClearCredCache(IServer*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::MrxCacheFsPath(IServer*, IDispatch*, BOOL, const WCHAR*, const WCHAR*, const WCHAR*)
{
    return E_NOTIMPL;
}
HRESULT DriveUiConsole::MrxLoadSysCred(WCHAR*, ULONG) { return E_NOTIMPL; }
HRESULT DriveUiConsole::GetCustomClassName(IServer*, ULONG, ULONG, WString&) { return E_NOTIMPL; }
HRESULT DriveUiConsole::RefreshServerMapSettings(IServer*) { return S_OK; }
HRESULT DriveUiConsole::GetAccountNames(WCHAR*, ULONG, WCHAR*, ULONG) { return E_NOTIMPL; }
HRESULT DriveUiConsole::FindServerMapByName(const char*, IServer**) { return E_NOTIMPL; }
int DriveUiConsole::FindConnectedDriveLetter(const WCHAR*, const WCHAR*, ULONG) { return 0; }
int DriveUiConsole::GetDriveState(WCHAR) { return 0; }
HRESULT DriveUiConsole::FillServerMapRecord(IServer*, PlvServerMap*) { return E_NOTIMPL; }
HRESULT DriveUiConsole::CreateServerStoreObject(IStore**) { return E_NOTIMPL; }
HRESULT DriveUiConsole::AddServerSpecialFolders(IServer*) { return S_OK; }
int DriveUiConsole::OpenServerItem(IServer*, BOOL, const WCHAR*) { return 0; }
BOOL DriveUiConsole::OnCopyData(HWND, const COPYDATASTRUCT*) { return FALSE; }
void DriveUiConsole::DeferDriveMount(IServer*, ULONG) {}
void DriveUiConsole::RemoveDeferredMount(IServer*) {}
BOOL DriveUiConsole::IsDriveMountDeferred(IServer*) { return FALSE; }
void DriveUiConsole::MoveServerToOfflineList(ULONG) {}
HRESULT DriveUiConsole::QueryLVAutoLogin(LogonRecord*) { return E_NOTIMPL; }
void DriveUiConsole::ExportSslCertificates() {}
int DriveUiConsole::GetServerCertMap(IServer*) { return 1; }
void DriveUiConsole::EnableSkipSSLCertVerifyOption(BOOL) {}
// Callers must be ready for a null SID string.
const WCHAR* DriveUiConsole::GetUserSidString() { return NULL; }
HRESULT DriveUiConsole::EnsureDriveMount(IStore*, IServer*, int*) { return E_NOTIMPL; }
// TRUE means that the delay has expired, so nothing waits here. Neither count is written; callers
// have to initialise them, as StartupDelayAlertDlg::UpdateText does.
BOOL DriveUiConsole::GetStartDelayStatus(int*, int*) { return TRUE; }
int DriveUiConsole::GetStartDelaySeconds() { return 0; }
void DriveUiConsole::SetStartDelay(int) {}
// Lock and Unlock do nothing, so code running on this frame gets no mutual exclusion from them.
void DriveUiConsole::Lock() {}
void DriveUiConsole::Unlock() {}
