// plvsvctest: a test program that re-runs itself elevated through the
// shell's "runas", as the console does, and controls the driver service.
//
//   plvsvctest scm            opens the service control manager with all
//                             access; prints "scm 0" or "scm ERROR"
//   plvsvctest runas ARGS     starts itself with ARGS through "runas",
//                             waits for it and prints "runas OK error E
//                             result R" and "exit CODE"
//   plvsvctest sc start|stop  starts PLVMRX, or stops it and waits until it
//                             has stopped; ends with 0 or the error
//   plvsvctest admin          ends with 0 when it runs as an administrator
//                             with the full token, else 1
//   plvsvctest env NAME       ends with 0 when the variable NAME is unset
#include "security/security.h"
#include "svc/svc.h"
#include "win32/win32.h"

#include <cstdio>
#include <string>

namespace {
constexpr DWORD StopWaitMs = 20000;
constexpr DWORD StopPollMs = 50;

int Scm()
{
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    printf("scm %u\n", Manager != nullptr ? 0u : GetLastError());
    if (Manager != nullptr)
        CloseServiceHandle(Manager);
    return 0;
}

int RunAs(const std::u16string& Parameters)
{
    WCHAR Self[MAX_PATH];
    GetModuleFileNameW(nullptr, Self, MAX_PATH);
    SHELLEXECUTEINFOW E = {};
    E.cbSize = sizeof E;
    E.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    E.lpVerb = u"runas";
    E.lpFile = Self;
    E.lpParameters = Parameters.c_str();
    E.nShow = SW_HIDE;
    BOOL Done = ShellExecuteExW(&E);
    printf("runas %d error %u result %lld\n", Done, Done ? 0u : GetLastError(), (long long)(LONG_PTR)E.hInstApp);
    if (!Done)
        return 0;
    DWORD Code = 0xDEAD;
    WaitForSingleObject(E.hProcess, 60000);
    GetExitCodeProcess(E.hProcess, &Code);
    printf("exit %u\n", Code);
    CloseHandle(E.hProcess);
    return 0;
}

int Control(const std::u16string& What)
{
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (Manager == nullptr)
        return (int)GetLastError();
    SC_HANDLE Service = OpenServiceW(Manager, u"PLVMRX", SERVICE_ALL_ACCESS);
    DWORD Error = Service != nullptr ? ERROR_SUCCESS : GetLastError();
    SERVICE_STATUS Status = {};
    if (Error == ERROR_SUCCESS && What == u"start" && !StartServiceW(Service, 0, nullptr))
        Error = GetLastError();
    if (Error == ERROR_SUCCESS && What == u"stop") {
        if (!ControlService(Service, SERVICE_CONTROL_STOP, &Status))
            Error = GetLastError();
        for (DWORD Waited = 0; Error == ERROR_SUCCESS && Status.dwCurrentState != SERVICE_STOPPED;
             Waited += StopPollMs) {
            if (Waited >= StopWaitMs || !QueryServiceStatus(Service, &Status)) {
                Error = ERROR_SERVICE_REQUEST_TIMEOUT;
                break;
            }
            Sleep(StopPollMs);
        }
    }
    if (Service != nullptr)
        CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
    return (int)Error;
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::u16string Line = lpCmdLine;
    if (Line == u"scm")
        return Scm();
    if (Line.rfind(u"runas ", 0) == 0)
        return RunAs(Line.substr(6));
    if (Line == u"sc start" || Line == u"sc stop")
        return Control(Line.substr(3));
    if (Line == u"admin")
        return IsUserAnAdmin() ? 0 : 1;
    if (Line.rfind(u"env ", 0) == 0) {
        WCHAR Value[16];
        return GetEnvironmentVariableW(Line.substr(4).c_str(), Value, 16) == 0 ? 0 : 1;
    }
    printf("usage: plvsvctest scm | runas ARGS | sc start|stop | admin | env NAME\n");
    return 2;
}
