// System threads over pthreads, object references, process and thread
// notifications, and the calling process's image name.
#include "ntdispatch.h"
#include "guard.h"
#include "identity.h"
#include "nttest.h"
#include "ntrtl.h"

#include <pthread.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr ULONG SystemProcessId = 4;
constexpr size_t MaxNotifyRoutines = 64;

// The body of a thread's object: what PKTHREAD and PETHREAD point at.
struct ThreadObject {
    DISPATCHER_HEADER Header;    // signalled when the thread ends
    NTSTATUS ExitStatus;
    ULONG ThreadId;
    PKSTART_ROUTINE Routine;
    PVOID Context;
};

NT_OBJECT_TYPE ThreadObjectType = {"Thread", NULL};
POBJECT_TYPE ThreadTypePointer = &ThreadObjectType;

thread_local ThreadObject* CurrentSystemThread;

struct StartBlock {
    ThreadObject* Thread;
    std::mutex Lock;
    std::condition_variable Started;
    bool Running = false;
};

std::mutex NotifyLock;
std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> ProcessRoutines;
std::vector<PCREATE_THREAD_NOTIFY_ROUTINE> ThreadRoutines;
// Notifications running their copies of the routine lists, and the signal
// that none is: a removal returns only once no call of the routine it took
// out can still be running, so its driver may free what the routine uses.
size_t NotifyCalls;
std::condition_variable NotifyIdle;

// Under NotifyLock: the removal waits for the calls already under way.
void WaitForNotifyCalls(std::unique_lock<std::mutex>& Guard)
{
    NotifyIdle.wait(Guard, [] { return NotifyCalls == 0; });
}

// Runs Body outside the lock, counted as a notification under way.
template <class Call>
void RunNotifyCalls(std::unique_lock<std::mutex>& Guard, Call&& Body)
{
    NotifyCalls++;
    Guard.unlock();
    Body();
    Guard.lock();
    if (--NotifyCalls == 0)
        NotifyIdle.notify_all();
}
std::map<ULONG, std::u16string> InjectedImageNames;

void ResetThreads()
{
    std::lock_guard<std::mutex> Guard(NotifyLock);
    ProcessRoutines.clear();
    ThreadRoutines.clear();
    InjectedImageNames.clear();
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetThreads); }
} RegisterResetAtLoad;

ULONG IdOf(HANDLE Id) { return (ULONG)(ULONG_PTR)Id; }

// Runs Call in the context of ProcessId on this thread, then restores the thread's own ids.
template <typename F> void InProcess(ULONG ProcessId, F Call)
{
    ULONG OldProcess = IdOf(PsGetCurrentProcessId());
    ULONG OldThread = IdOf(PsGetCurrentThreadId());
    NtTest_SetCurrentIds(ProcessId, OldThread);
    Call();
    NtTest_SetCurrentIds(OldProcess, OldThread);
}

void EndThread(ThreadObject* T, NTSTATUS ExitStatus)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    PsHost_NotifyThread(SystemProcessId, T->ThreadId, FALSE);
    T->ExitStatus = ExitStatus;
    CurrentSystemThread = NULL;
    Dispatcher_Signal(&T->Header);
    NtObject_Dereference(T);
}

void* ThreadMain(void* Argument)
{
    auto* Start = (StartBlock*)Argument;
    ThreadObject* T = Start->Thread;
    CurrentSystemThread = T;
    T->ThreadId = (ULONG)syscall(SYS_gettid);
    {
        std::lock_guard<std::mutex> Guard(Start->Lock);
        Start->Running = true;
        Start->Started.notify_one();
    }
    PsHost_NotifyThread(SystemProcessId, T->ThreadId, TRUE);
    T->Routine(T->Context);
    EndThread(T, STATUS_SUCCESS);
    return NULL;
}

std::u16string FromUtf8(const std::string& Text)
{
    ULONG Bytes = 0;
    RtlUTF8ToUnicodeN(NULL, 0, &Bytes, Text.data(), (ULONG)Text.size());
    std::u16string Out(Bytes / sizeof(WCHAR), u'\0');
    RtlUTF8ToUnicodeN((PWSTR)Out.data(), Bytes, &Bytes, Text.data(), (ULONG)Text.size());
    return Out;
}

NTSTATUS ImageNameOf(ULONG ProcessId, std::u16string& Name)
{
    {
        std::lock_guard<std::mutex> Guard(NotifyLock);
        auto It = InjectedImageNames.find(ProcessId);
        if (It != InjectedImageNames.end()) {
            Name = It->second;
            return STATUS_SUCCESS;
        }
    }
    if (ProcessId == SystemProcessId) {
        Name.clear();
        return STATUS_SUCCESS;
    }
    // A caller asks for the length, then the name, and several checks of
    // one request ask again: the answer is kept for this thread's request.
    thread_local ULONGLONG KeptTurn;
    thread_local ULONG KeptProcess;
    thread_local std::u16string KeptName;
    if (KeptTurn != 0 && KeptTurn == NtPlatform_RequestorTurn() && KeptProcess == ProcessId) {
        Name = KeptName;
        return STATUS_SUCCESS;
    }
    char Path[PATH_MAX];
    ssize_t N = readlink(("/proc/" + std::to_string(ProcessId) + "/exe").c_str(), Path, sizeof(Path));
    if (N < 0)
        return errno == ENOENT ? STATUS_PROCESS_IS_TERMINATING : STATUS_ACCESS_DENIED;
    std::string Windows = "\\Device\\HarddiskVolume1" + std::string(Path, (size_t)N);
    for (auto& C : Windows)
        if (C == '/')
            C = '\\';
    Name = FromUtf8(Windows);
    KeptName = Name;
    KeptProcess = ProcessId;
    KeptTurn = NtPlatform_RequestorTurn();
    return STATUS_SUCCESS;
}

}

POBJECT_TYPE* PsThreadType = &ThreadTypePointer;

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (ThreadHandle == NULL || StartRoutine == NULL)
        return STATUS_INVALID_PARAMETER;
    *ThreadHandle = NULL;
    auto* T = (ThreadObject*)NtObject_Create(&ThreadObjectType, sizeof(ThreadObject));
    if (T == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Dispatcher_Initialize(&T->Header, DispatcherThread, 0);
    T->Routine = StartRoutine;
    T->Context = StartContext;
    // One reference for the handle (the creator's), one for the running thread.
    NtObject_Reference(T);
    NTSTATUS Status = NtHandle_Insert(T, ThreadHandle);
    if (!NT_SUCCESS(Status)) {
        NtObject_Dereference(T);
        *ThreadHandle = NULL;
        return Status;
    }
    StartBlock Start;
    Start.Thread = T;
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED);
    pthread_t Thread;
    int Error = pthread_create(&Thread, &Attributes, ThreadMain, &Start);
    pthread_attr_destroy(&Attributes);
    if (Error != 0) {
        ZwClose(*ThreadHandle);
        *ThreadHandle = NULL;
        NtObject_Dereference(T);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The start block lives on this stack, so the creator waits until the thread has taken what it needs.
    std::unique_lock<std::mutex> Guard(Start.Lock);
    Start.Started.wait(Guard, [&] { return Start.Running; });
    if (ClientId != NULL) {
        ClientId->UniqueProcess = (HANDLE)(ULONG_PTR)SystemProcessId;
        ClientId->UniqueThread = (HANDLE)(ULONG_PTR)T->ThreadId;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus)
{
    ThreadObject* T = CurrentSystemThread;
    if (T == NULL)
        return STATUS_INVALID_PARAMETER;
    EndThread(T, ExitStatus);
    pthread_exit(NULL);
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation)
{
    if (Object == NULL)
        return STATUS_INVALID_PARAMETER;
    *Object = NULL;
    NTSTATUS Status = NtHandle_Reference(Handle, ObjectType, Object);
    if (NT_SUCCESS(Status) && HandleInformation != NULL) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = DesiredAccess;
    }
    return Status;
}

void ObReferenceObject(PVOID Object) { NtObject_Reference(Object); }

void ObDereferenceObject(PVOID Object) { NtObject_Dereference(Object); }

NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    std::unique_lock<std::mutex> Guard(NotifyLock);
    if (Remove) {
        for (auto It = ProcessRoutines.begin(); It != ProcessRoutines.end(); ++It)
            if (*It == NotifyRoutine) {
                ProcessRoutines.erase(It);
                WaitForNotifyCalls(Guard);
                return STATUS_SUCCESS;
            }
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    if (NotifyRoutine == NULL || ProcessRoutines.size() >= MaxNotifyRoutines)
        return STATUS_INVALID_PARAMETER;
    return NtPlatform_Guard([&] {
        ProcessRoutines.push_back(NotifyRoutine);
        return STATUS_SUCCESS;
    });
}

NTSTATUS PsSetCreateThreadNotifyRoutine(PCREATE_THREAD_NOTIFY_ROUTINE NotifyRoutine)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    std::lock_guard<std::mutex> Guard(NotifyLock);
    if (NotifyRoutine == NULL)
        return STATUS_INVALID_PARAMETER;
    if (ThreadRoutines.size() >= MaxNotifyRoutines)
        return STATUS_INSUFFICIENT_RESOURCES;
    return NtPlatform_Guard([&] {
        ThreadRoutines.push_back(NotifyRoutine);
        return STATUS_SUCCESS;
    });
}

NTSTATUS PsRemoveCreateThreadNotifyRoutine(PCREATE_THREAD_NOTIFY_ROUTINE NotifyRoutine)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    std::unique_lock<std::mutex> Guard(NotifyLock);
    for (auto It = ThreadRoutines.begin(); It != ThreadRoutines.end(); ++It)
        if (*It == NotifyRoutine) {
            ThreadRoutines.erase(It);
            WaitForNotifyCalls(Guard);
            return STATUS_SUCCESS;
        }
    return STATUS_PROCEDURE_NOT_FOUND;
}

void PsHost_NotifyProcess(ULONG ParentId, ULONG ProcessId, BOOLEAN Create)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    // Copied into fixed room: a notification cannot fail.
    PCREATE_PROCESS_NOTIFY_ROUTINE Routines[MaxNotifyRoutines];
    std::unique_lock<std::mutex> Guard(NotifyLock);
    size_t Count = ProcessRoutines.size();
    std::copy(ProcessRoutines.begin(), ProcessRoutines.end(), Routines);
    RunNotifyCalls(Guard, [&] {
        InProcess(Create ? ParentId : ProcessId, [&] {
            for (size_t i = 0; i < Count; i++)
                Routines[i]((HANDLE)(ULONG_PTR)ParentId, (HANDLE)(ULONG_PTR)ProcessId, Create);
        });
    });
}

void PsHost_NotifyThread(ULONG ProcessId, ULONG ThreadId, BOOLEAN Create)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    // Copied into fixed room: a notification cannot fail.
    PCREATE_THREAD_NOTIFY_ROUTINE Routines[MaxNotifyRoutines];
    std::unique_lock<std::mutex> Guard(NotifyLock);
    size_t Count = ThreadRoutines.size();
    std::copy(ThreadRoutines.begin(), ThreadRoutines.end(), Routines);
    RunNotifyCalls(Guard, [&] {
        InProcess(ProcessId, [&] {
            for (size_t i = 0; i < Count; i++)
                Routines[i]((HANDLE)(ULONG_PTR)ProcessId, (HANDLE)(ULONG_PTR)ThreadId, Create);
        });
    });
}

void NtTest_SetProcessImageName(ULONG ProcessId, PCWSTR ImageFileName)
{
    std::lock_guard<std::mutex> Guard(NotifyLock);
    if (ImageFileName == NULL)
        InjectedImageNames.erase(ProcessId);
    else
        InjectedImageNames[ProcessId] = ImageFileName;
}

NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (ProcessHandle != NtCurrentProcess())
        return STATUS_INVALID_HANDLE;
    if (ProcessInformationClass != ProcessImageFileName)
        return STATUS_INVALID_INFO_CLASS;
    std::u16string Name;
    NTSTATUS Status = NtPlatform_Guard([&] { return ImageNameOf(IdOf(PsGetCurrentProcessId()), Name); });
    if (!NT_SUCCESS(Status))
        return Status;
    ULONG Bytes = (ULONG)(Name.size() * sizeof(WCHAR));
    if (Bytes + sizeof(WCHAR) > MAXUSHORT)
        return STATUS_NAME_TOO_LONG;
    ULONG Needed = (ULONG)sizeof(UNICODE_STRING) + Bytes + (ULONG)sizeof(WCHAR);
    if (ReturnLength != NULL)
        *ReturnLength = Needed;
    if (ProcessInformation == NULL || ProcessInformationLength < Needed)
        return STATUS_INFO_LENGTH_MISMATCH;
    auto* Out = (PUNICODE_STRING)ProcessInformation;
    Out->Length = (USHORT)Bytes;
    Out->MaximumLength = (USHORT)(Bytes + sizeof(WCHAR));
    Out->Buffer = (PWCH)(Out + 1);
    memcpy(Out->Buffer, Name.data(), Bytes);
    Out->Buffer[Name.size()] = 0;
    return STATUS_SUCCESS;
}

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName)
{
    static const struct {
        std::u16string_view Name;
        PVOID Address;
    } Exports[] = {
        {u"ZwQueryInformationProcess", (PVOID)&ZwQueryInformationProcess},
    };
    if (SystemRoutineName == NULL || SystemRoutineName->Buffer == NULL)
        return NULL;
    std::u16string_view Wanted(SystemRoutineName->Buffer, SystemRoutineName->Length / sizeof(WCHAR));
    for (const auto& E : Exports)
        if (E.Name == Wanted)
            return E.Address;
    return NULL;
}
