#include "console/driverservice.h"

#include "console/oserror.h"

#include "support/wstring.h"

#include "svc/svc.h"

const WCHAR ReflectorWindowClass[] = u"PLVK2UMessageWnd";
const WCHAR ReflectorWindowTitle[] = u"Lumavault Drive Reflector";

namespace {
const WCHAR ServiceName[] = u"PLVMRX";
const WCHAR ReflectorImage[] = u"plvk2u.exe";
constexpr DWORD ReflectorIdleMs = 60000;

// Logs "<step> failed: code <n>; <system text>" for Error; returns it.
DWORD LogStepFailure(ProtoFrame* Frame, const WCHAR* Step, DWORD Error)
{
    TOSErrorString Text(Error);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"%s failed: code %d; %s", Step, Error, Text.GetText());
    return Error;
}

// The manager's open failed with Error: logged with the caller's elevation
// state. Only a refusal (5) of an administrator without elevation is
// helped: the console is re-run elevated with "-a -sc <Command>"; true when
// that was launched.
bool RerunRefusedElevated(ProtoFrame* Frame, DWORD Error, const WCHAR* Command)
{
    TOSErrorString Text(Error);
    BOOL Filtered = (Frame->GetFlags() & DRVUIFLAG_ADMINNOTELEVATED) != 0;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"OpenSCManager failed: code %d; %s; UAC=%d", Error, Text.GetText(),
                     Filtered ? 1 : 0);
    if (Error != ERROR_ACCESS_DENIED || !Filtered)
        return false;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"RunAsAdmin: executing -sc %s", Command);
    WString Parameters;
    Parameters.Format(u"-a -sc %s", Command);
    return Frame->RunElevated(Parameters.GetText()) != FALSE;
}
// How long an elevated start is given to bring the service up before the
// console runs its start-up, and how long a stop may take.
constexpr DWORD ElevatedStartWaitMs = 5000;
constexpr DWORD StopWaitMs = 20000;
constexpr DWORD StatePollMs = 50;
constexpr HRESULT TypeDllFunctionNotFound = (HRESULT)0x8002802F;    // TYPE_E_DLLFUNCTIONNOTFOUND

// Closes the manager's handles on every way out.
struct ServiceHandles {
    SC_HANDLE Manager = NULL;
    SC_HANDLE Service = NULL;
    ~ServiceHandles()
    {
        if (Service != NULL)
            CloseServiceHandle(Service);
        if (Manager != NULL)
            CloseServiceHandle(Manager);
    }
};

// The state of the service as a manager opened for queries sees it; 0
// when it cannot be read.
DWORD QueryState()
{
    ServiceHandles H;
    H.Manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    if (H.Manager != NULL)
        H.Service = OpenServiceW(H.Manager, ServiceName, SERVICE_QUERY_STATUS);
    SERVICE_STATUS Status = {};
    if (H.Service == NULL || !QueryServiceStatus(H.Service, &Status))
        return 0;
    return Status.dwCurrentState;
}

// The reflector's idle wait runs on a thread of its own, so that the main
// thread goes on answering its messages meanwhile. Both sides hold a
// reference; the last one closes the process handle.
struct IdleWaitState {
    HANDLE Process;
    LONG References;
};

void ReleaseIdleWait(IdleWaitState* state)
{
    if (InterlockedDecrement(&state->References) == 0) {
        CloseHandle(state->Process);
        delete state;
    }
}

DWORD IdleWaitThread(LPVOID parameter)
{
    IdleWaitState* State = (IdleWaitState*)parameter;
    WaitForInputIdle(State->Process, ReflectorIdleMs);
    ReleaseIdleWait(State);
    return 0;
}

// Waits until the thread has ended, dispatching the main thread's messages
// meanwhile; a WM_QUIT ends the wait and is posted again for the loop.
void PumpUntilEnded(HANDLE thread)
{
    for (;;) {
        DWORD Woken = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
        if (Woken != WAIT_OBJECT_0 + 1)
            return;
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            if (Message.message == WM_QUIT) {
                PostQuitMessage((int)Message.wParam);
                return;
            }
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
}

// The new reflector's input-idle wait, bounded by the thread's own wait.
void AwaitInputIdle(HANDLE process)
{
    IdleWaitState* State = new IdleWaitState{process, 2};
    HANDLE Thread = CreateThread(NULL, 0, IdleWaitThread, State, 0, NULL);
    if (Thread == NULL) {
        ReleaseIdleWait(State);
        ReleaseIdleWait(State);
        return;
    }
    PumpUntilEnded(Thread);
    CloseHandle(Thread);
    ReleaseIdleWait(State);
}
}

DriverServiceControl::DriverServiceControl(ProtoFrame* frame) : ReflectorWindow(NULL), Frame(frame) {}

HWND DriverServiceControl::FindReflectorWindow()
{
    // The reflector's window is message-only: FindWindowW never sees it.
    ReflectorWindow = FindWindowExW(HWND_MESSAGE, NULL, ReflectorWindowClass, ReflectorWindowTitle);
    return ReflectorWindow;
}

DWORD DriverServiceControl::ServiceStateWait(DWORD wanted)
{
    DWORD Bound = wanted == SERVICE_STOPPED ? StopWaitMs : ElevatedStartWaitMs;
    DWORD State = QueryState();
    for (DWORD Waited = 0; State != wanted && Waited < Bound; Waited += StatePollMs) {
        Sleep(StatePollMs);
        State = QueryState();
    }
    return State;
}

DWORD DriverServiceControl::StartMrxService()
{
    Frame->LogText(DRVUILOG_PROGRAM, u"Starting PLVMRX.");
    DWORD Flags = Frame->GetFlags();
    ServiceHandles H;
    H.Manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (H.Manager == NULL) {
        DWORD Error = GetLastError();
        if (!RerunRefusedElevated(Frame, Error, u"start"))
            return Error;
        Frame->ModifyFlags(DRVUIFLAG_DRIVERUNAVAILABLE, 0);
        if ((Flags & DRVUIFLAG_DRIVESSTARTED) == 0) {
            ServiceStateWait(SERVICE_RUNNING);
            Frame->LogText(DRVUILOG_PROGRAM, u"StartService (as admin) succeeded.");
            Frame->OnStartup(0);
        }
        return ERROR_SUCCESS;
    }
    H.Service = OpenServiceW(H.Manager, ServiceName, SERVICE_ALL_ACCESS);
    if (H.Service == NULL)
        return LogStepFailure(Frame, u"OpenService", GetLastError());
    if (!StartServiceW(H.Service, 0, NULL))
        return LogStepFailure(Frame, u"StartService", GetLastError());
    Frame->ModifyFlags(DRVUIFLAG_DRIVERUNAVAILABLE, 0);
    Frame->LogText(DRVUILOG_PROGRAM, u"StartService succeeded.");
    Frame->OnStartup(0);
    return ERROR_SUCCESS;
}

DWORD DriverServiceControl::StopMrxService()
{
    Frame->LogText(DRVUILOG_PROGRAM, u"Stopping PLVMRX.");
    ServiceHandles H;
    H.Manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (H.Manager == NULL) {
        DWORD Error = GetLastError();
        return RerunRefusedElevated(Frame, Error, u"stop") ? ERROR_SUCCESS : Error;
    }
    Frame->OnShutdown();
    H.Service = OpenServiceW(H.Manager, ServiceName, SERVICE_ALL_ACCESS);
    if (H.Service == NULL)
        return LogStepFailure(Frame, u"OpenService", GetLastError());
    SERVICE_STATUS Status = {};
    if (!ControlService(H.Service, SERVICE_CONTROL_STOP, &Status))
        return LogStepFailure(Frame, u"SERVICE_CONTROL_STOP", GetLastError());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SERVICE_CONTROL_STOP succeeded (status code %d).", Status.dwCurrentState);
    // A start right after must not find the old host still ending.
    if (ServiceStateWait(SERVICE_STOPPED) != SERVICE_STOPPED)
        return LogStepFailure(Frame, u"SERVICE_CONTROL_STOP", ERROR_SERVICE_REQUEST_TIMEOUT);
    return ERROR_SUCCESS;
}

DWORD DriverServiceControl::StartReflectorProcess()
{
    if (FindReflectorWindow() != NULL) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"K2U already running: HWND=%p", ReflectorWindow);
        return ERROR_SUCCESS;
    }
    WString Path;
    Frame->GetProgramsFolder(Path);
    int Length = Path.GetLength();
    if (Length == 0 || Path.GetText()[Length - 1] != u'\\')
        Path.Append(u"\\");
    Path.Append(ReflectorImage);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Starting K2U: %s", Path.GetText());

    // The program is named twice, as the application and quoted as the
    // command line's first token, so that a blank in the folder cannot
    // start another program; the console's handles stay its own.
    WString CommandLine;
    CommandLine.Format(u"\"%s\"", Path.GetText());
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESHOWWINDOW;
    Startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION Process = {};
    DWORD Started = GetTickCount();
    DWORD Old = Frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, DRVUIFLAG_DRIVERCALL);
    if (!CreateProcessW(Path.GetText(), (LPWSTR)CommandLine.GetText(), NULL, NULL, FALSE, 0, NULL, NULL, &Startup,
                        &Process)) {
        DWORD Error = GetLastError();
        Frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, Old);
        ReflectorWindow = NULL;
        return Error;
    }
    CloseHandle(Process.hThread);
    AwaitInputIdle(Process.hProcess);
    Frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, Old);
    FindReflectorWindow();
    Frame->LogFormat(DRVUILOG_PROGRAM, u"K2U started (%dmsec): ProcessHandle=%p, HWND=%p", GetTickCount() - Started,
                     Process.hProcess, ReflectorWindow);
    return ERROR_SUCCESS;
}

int DriverServiceControl::StopReflectorProcess()
{
    if (FindReflectorWindow() == NULL)
        return 0;
    PostMessageW(ReflectorWindow, WM_CLOSE, 0, 0);
    return 1;
}

int DriverServiceControl::FixupNetProviderOrder(int fromCommandLine)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"FixupNetProviderOrder");
    if ((Frame->GetFlags() & DRVUIFLAG_ADMINNOTELEVATED) != 0) {
        if (fromCommandLine) {
            Frame->LogText(DRVUILOG_PROGRAM, u"Requires admin privilege");
            return 12;
        }
        if (!Frame->RunElevated(u"-fixnetproviderorder")) {
            Frame->LogText(DRVUILOG_PROGRAM, u"ReRunAsAdmin failed");
            return 5;
        }
    }
    HMODULE Provider = LoadLibraryW(u"PLVNP.DLL");
    if (Provider == NULL) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"PLVNP.DLL not found: error=%d", GetLastError());
        return 3;
    }
    typedef DWORD (*SetupProviderOrderFn)(ULONG);
    SetupProviderOrderFn Setup = (SetupProviderOrderFn)GetProcAddress(Provider, "PLVNPSetupProviderOrder");
    int Result = Setup != NULL ? (int)Setup(0) : (int)TypeDllFunctionNotFound;
    FreeLibrary(Provider);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"PLVNPSetupProviderOrder returned %d", Result);
    return Result;
}
