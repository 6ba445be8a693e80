// The manager's and services' handles over the Services key (svc.h).
#include "svcint.h"

#include "security/securityint.h"
#include "win32/win32int.h"

namespace {
// The rights that need no elevation. The opens mask the request with the complement:
// SERVICE_QUERY_STATUS | SERVICE_START is 0x0014, and taking out the service set 0x0085 leaves
// 0x0010, so that open needs an elevated caller.
constexpr DWORD ManagerReadAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
constexpr DWORD ServiceReadAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE;
constexpr DWORD StopWaitHint = 10000;

struct ServiceManager : Win32Object {
    DWORD Access = 0;
};

struct Service : Win32Object {
    std::u16string Name;    // as the key spells it
    // The rights granted at open. Later calls test these and do not ask about elevation again, so
    // a handle keeps what it was given.
    DWORD Access = 0;
    // Read once at open, 0 when the key has no usable value; a later change of the key shows only
    // in handles opened after it.
    DWORD Type = 0;
};

const std::u16string ServicesKey = u"SYSTEM\\CurrentControlSet\\services\\";

bool ReadDword(HKEY Key, LPCWSTR Name, DWORD& Value)
{
    // Size goes in as the room in Value and comes back as the stored length, so both it and the
    // type are tested after the call. Value may have been overwritten even when the result is
    // false.
    DWORD Type = 0, Size = sizeof Value;
    return RegQueryValueExW(Key, Name, nullptr, &Type, (LPBYTE)&Value, &Size) == ERROR_SUCCESS &&
           Type == REG_DWORD && Size == sizeof Value;
}

// The shared pointer keeps the object alive for the whole call, even if another thread closes the
// handle meanwhile.
template <typename T> std::shared_ptr<T> ObjectOf(SC_HANDLE Handle) { return Win32Handle_GetAs<T>((HANDLE)Handle); }

void Fill(const Service& S, const SvcState& State, SERVICE_STATUS& Status)
{
    // Clears the exit codes and the checkpoint too, which stay 0 in every state.
    Status = {};
    Status.dwServiceType = S.Type;
    Status.dwCurrentState = State.State;
    Status.dwControlsAccepted = State.State == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    Status.dwWaitHint = State.State == SERVICE_STOP_PENDING ? StopWaitHint : 0;
}
}

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess)
{
    // An empty machine name passes like a null one, but an empty database name is refused. When
    // both are wrong, the machine name decides the error.
    if ((lpMachineName != nullptr && *lpMachineName != 0) ||
        (lpDatabaseName != nullptr && _wcsicmp(lpDatabaseName, u"ServicesActive") != 0)) {
        Win32_Fail(lpMachineName != nullptr && *lpMachineName != 0 ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((dwDesiredAccess & ~ManagerReadAccess) != 0 && !Security_IsElevated()) {
        Win32_Fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto M = std::make_unique<ServiceManager>();
    M->Access = dwDesiredAccess;
    HANDLE Handle = Win32Handle_Insert(std::move(M));
    if (Handle == nullptr)
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    return (SC_HANDLE)Handle;
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess)
{
    if (ObjectOf<ServiceManager>(hSCManager) == nullptr) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A backslash would reach below the services key and open a service's subkey as if it were a
    // service.
    if (lpServiceName == nullptr || *lpServiceName == 0 || wcschr(lpServiceName, u'\\') != nullptr) {
        Win32_Fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    HKEY Key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (ServicesKey + lpServiceName).c_str(), 0, KEY_READ, &Key) !=
        ERROR_SUCCESS) {
        Win32_Fail(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto S = std::make_unique<Service>();
    S->Name = lpServiceName;
    // Drops whatever a failed read left. A service without a Type can still be opened and queried,
    // but StartServiceW refuses it.
    if (!ReadDword(Key, u"Type", S->Type))
        S->Type = 0;
    // Closed before the rights check so that no return below leaks the key.
    RegCloseKey(Key);
    if ((dwDesiredAccess & ~ServiceReadAccess) != 0 && !Security_IsElevated()) {
        Win32_Fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    S->Access = dwDesiredAccess;
    HANDLE Handle = Win32Handle_Insert(std::move(S));
    if (Handle == nullptr)
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    return (SC_HANDLE)Handle;
}

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors)
{
    (void)dwNumServiceArgs;
    (void)lpServiceArgVectors;
    auto S = ObjectOf<Service>(hService);
    if (S == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if ((S->Access & SERVICE_START) == 0)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    if ((S->Type != SERVICE_KERNEL_DRIVER && S->Type != SERVICE_FILE_SYSTEM_DRIVER) ||
        _wcsicmp(S->Name.c_str(), SvcDriverService) != 0)
        return Win32_Fail(ERROR_NOT_SUPPORTED);
    HKEY Key;
    // Opened anew because the key may have changed or gone since the handle was opened; Start and
    // ImagePath are those of now.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (ServicesKey + S->Name).c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return Win32_Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    DWORD Start = 0, Type = 0, Size = 0;
    // A missing or malformed Start does not count as disabled.
    bool Disabled = ReadDword(Key, u"Start", Start) && Start == SERVICE_DISABLED;
    // With no data buffer the query gives only type and size. An empty string still stores its
    // two-byte terminator, so only a larger size counts as a path.
    bool HasImage = RegQueryValueExW(Key, u"ImagePath", nullptr, &Type, nullptr, &Size) == ERROR_SUCCESS &&
                    (Type == REG_SZ || Type == REG_EXPAND_SZ) && Size > sizeof(WCHAR);
    RegCloseKey(Key);
    if (Disabled)
        return Win32_Fail(ERROR_SERVICE_DISABLED);
    if (!HasImage)
        return Win32_Fail(ERROR_PATH_NOT_FOUND);
    // Blocks while the host comes up, for up to about 30 seconds. Whether it already runs is
    // decided in there under the state lock, so two starters cannot both launch one.
    DWORD Error = Svc_StartHost(S->Name);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus)
{
    auto S = ObjectOf<Service>(hService);
    if (S == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpServiceStatus == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (dwControl != SERVICE_CONTROL_STOP && dwControl != SERVICE_CONTROL_INTERROGATE)
        return Win32_Fail(ERROR_INVALID_SERVICE_CONTROL);
    DWORD Needed = dwControl == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE;
    if ((S->Access & Needed) == 0)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    SvcState State = Svc_Query(S->Name);
    // Interrogating a stopped service fails here as well, not just stopping it.
    if (State.State == SERVICE_STOPPED)
        return Win32_Fail(ERROR_SERVICE_NOT_ACTIVE);
    // While a stop is already pending no second request is sent; the caller gets the pending
    // status and TRUE.
    if (dwControl == SERVICE_CONTROL_STOP && State.State == SERVICE_RUNNING) {
        DWORD Error = Svc_StopHost(S->Name);
        if (Error != ERROR_SUCCESS)
            return Win32_Fail(Error);
        // Read again so the caller sees the effect of the stop: stop pending, or stopped if the
        // host has already ended.
        State = Svc_Query(S->Name);
    }
    Fill(*S, State, *lpServiceStatus);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus)
{
    auto S = ObjectOf<Service>(hService);
    if (S == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpServiceStatus == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if ((S->Access & SERVICE_QUERY_STATUS) == 0)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    Fill(*S, Svc_Query(S->Name), *lpServiceStatus);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded)
{
    auto S = ObjectOf<Service>(hService);
    if (S == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (InfoLevel != SC_STATUS_PROCESS_INFO)
        return Win32_Fail(ERROR_INVALID_LEVEL);
    if (pcbBytesNeeded == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size, 36, is set before this test, so a call with a null buffer learns it from
    // the failure, whatever rights the handle has.
    if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS))
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    if ((S->Access & SERVICE_QUERY_STATUS) == 0)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    // One query supplies both state and process id, so the two belong together.
    SvcState State = Svc_Query(S->Name);
    SERVICE_STATUS Status;
    Fill(*S, State, Status);
    SERVICE_STATUS_PROCESS Out = {};
    // SERVICE_STATUS matches the first 28 bytes of the larger structure, seven DWORDs in the same
    // order; the service flags stay 0.
    memcpy(&Out, &Status, sizeof Status);
    Out.dwProcessId = State.ProcessId;
    memcpy(lpBuffer, &Out, sizeof Out);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject)
{
    auto Object = Win32Handle_Get((HANDLE)hSCObject);
    // Refuses handles of other kinds, so a file handle passed by mistake stays open. A service
    // object holds no link to its manager, so the two may be closed in either order.
    if (std::dynamic_pointer_cast<ServiceManager>(Object) == nullptr &&
        std::dynamic_pointer_cast<Service>(Object) == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Win32Handle_Close((HANDLE)hSCObject);
    return TRUE;
}
