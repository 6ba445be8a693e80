// Dispatcher objects, waits, system threads, process and thread
// notifications and process information of the kernel stand-in.
// Waits and delays use the real monotonic clock, whatever offset the
// system time carries; an absolute time-out is measured against the system
// time once, when the wait starts.
#pragma once

#include "handle.h"
#include "ntdef.h"
#include "ntke.h"
#include "ntstatus.h"

typedef CHAR KPROCESSOR_MODE;
#define KernelMode 0
#define UserMode 1
typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

typedef enum _KWAIT_REASON : int {
    Executive = 0,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive,
} KWAIT_REASON;

typedef enum _WAIT_TYPE : int {
    WaitAll = 0,
    WaitAny = 1,
} WAIT_TYPE;

typedef enum _EVENT_TYPE : int {
    NotificationEvent = 0,
    SynchronizationEvent = 1,
} EVENT_TYPE;

// The head of every object a thread can wait on.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Reserved1;
    volatile LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;
static_assert(sizeof(DISPATCHER_HEADER) == 24);

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;
static_assert(sizeof(KEVENT) == 24);

// Storage a caller may lend to a wait on more than THREAD_WAIT_OBJECTS objects.
typedef struct _KWAIT_BLOCK {
    UCHAR Opaque[48];
} KWAIT_BLOCK, *PKWAIT_BLOCK;
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

// Notification timers. A relative due time (negative) counts on the
// interrupt clock, an absolute one (positive) is a system time converted to
// it when set; either way NtTest_AdvanceClock makes a timer due sooner, while
// the time-outs of the waits keep to the real clock. No DPC runs (Dpc must
// be NULL). TRUE when the timer was set before.
typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULONGLONG DueTime;  // interrupt time
    LONG Set;
} KTIMER, *PKTIMER;
void KeInitializeTimer(PKTIMER Timer);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PVOID Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);

// Events may be set, reset and read up to DISPATCH_LEVEL.
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
void KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

// Timeout: NULL waits for ever, negative is relative, positive is an absolute
// system time, 0 only tests. A wait that may block asserts above APC_LEVEL.
// Alertable waits are never alerted: the stand-in queues no APCs.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
// WaitAny answers STATUS_WAIT_0 + the index of the object that ended the
// wait (the lowest index when several are signalled); WaitAll STATUS_SUCCESS.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// ---- Threads ----
typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD;
typedef struct _ETHREAD ETHREAD, *PETHREAD;
typedef VOID (*PKSTART_ROUTINE)(PVOID StartContext);

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;
static_assert(sizeof(CLIENT_ID) == 16);

#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

// Object types as ObReferenceObjectByHandle takes them (*PsThreadType).
typedef NT_OBJECT_TYPE OBJECT_TYPE, *POBJECT_TYPE;
extern POBJECT_TYPE* PsThreadType;

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

// A system thread runs in the System process (4) at PASSIVE_LEVEL. Its object
// is signalled when it ends; ZwClose of the handle does not end it.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; returns only when the caller is not one (STATUS_INVALID_PARAMETER).
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
void ObReferenceObject(PVOID Object);
void ObDereferenceObject(PVOID Object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject

// ---- Process and thread notifications (fired by the host, see PsHost_*) ----
typedef VOID (*PCREATE_PROCESS_NOTIFY_ROUTINE)(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create);
typedef VOID (*PCREATE_THREAD_NOTIFY_ROUTINE)(HANDLE ProcessId, HANDLE ThreadId, BOOLEAN Create);
// At most 64 of each kind (STATUS_INVALID_PARAMETER / STATUS_INSUFFICIENT_RESOURCES beyond);
// removing one that is not registered gives STATUS_PROCEDURE_NOT_FOUND.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove);
NTSTATUS PsSetCreateThreadNotifyRoutine(PCREATE_THREAD_NOTIFY_ROUTINE NotifyRoutine);
NTSTATUS PsRemoveCreateThreadNotifyRoutine(PCREATE_THREAD_NOTIFY_ROUTINE NotifyRoutine);

// The host reports processes and threads it sees come and go. Each routine
// runs on the calling thread at PASSIVE_LEVEL in the context of the process
// concerned (the creator for a new process, the process itself otherwise).
// System threads report their own start and end.
void PsHost_NotifyProcess(ULONG ParentId, ULONG ProcessId, BOOLEAN Create);
void PsHost_NotifyThread(ULONG ProcessId, ULONG ThreadId, BOOLEAN Create);

// The calling thread's identity while it runs a request for a caller: the
// Linux user Uid (its token's user, and the logon session of that uid) and
// the caller's process and thread ids. PsHost_SetSystem goes back to the
// host's own identity, SYSTEM in the System process.
void PsHost_SetRequestor(ULONG Uid, ULONG ProcessId, ULONG ThreadId);
void PsHost_SetSystem();
// A driver whose answer to the request it serves on this thread holds for
// the requestor's process alone (a rule by its image, an editing session of
// its own) says so, so that the host keeps the answer for nobody else.
// PsHost_TakeAnswerForProcess tells the host whether the thread's driver
// said so since the last take or PsHost_SetRequestor, and clears it.
void PsNoteAnswerForProcess();
BOOLEAN PsHost_TakeAnswerForProcess();
// The logon session a user's requests carry: one per uid.
ULONGLONG PsHost_LogonIdOfUid(ULONG Uid);

// ---- Process information ----
#define NtCurrentProcess() ((HANDLE)(LONG_PTR)-1)
#define ZwCurrentProcess() NtCurrentProcess()

typedef enum _PROCESSINFOCLASS : int {
    ProcessBasicInformation = 0,
    ProcessImageFileName = 27,
} PROCESSINFOCLASS;

// Only the current process (NtCurrentProcess()) and ProcessImageFileName:
// a UNICODE_STRING followed by its text, "\Device\HarddiskVolume1\..." with
// the executable's path (empty for the System process). A buffer too small
// gives STATUS_INFO_LENGTH_MISMATCH and the size needed in ReturnLength.
NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength);
typedef NTSTATUS (*PZW_QUERY_INFORMATION_PROCESS)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// The kernel's exported routines that drivers look up at run time by name;
// NULL for a name it does not export.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);
