// Server calls: "\PLV@server" names only, each with a context of its own
// (the users of a server name are kept in their map sessions).
#include "netroot.h"

#include "mrxentry.h"
#include "proclist.h"
#include "pool.h"
#include "servermap.h"
#include "trace.h"

namespace {

constexpr ULONG SrvCallPrefixChars = 5;  // "\PLV@"
// The server call's names are compared ignoring case.
constexpr ULONG SrvCallCaseInsensitiveNames = 0x4 | 0x8;

VOID CreateSrvCallWorker(PVOID Context)
{
    SrvCall_Create(static_cast<PMRX_SRVCALL_CALLBACK_CONTEXT>(Context));
}

}  // namespace

BOOLEAN PlvMRx_InSystemProcess()
{
    return (ULONG_PTR)PsGetCurrentProcessId() == PLV_SYSTEM_PROCESS_ID;
}

NTSTATUS SrvCall_CheckContext(PMRX_SRVCALL_CALLBACK_CONTEXT Callback)
{
    return Callback->SrvCalldownStructure->RxContext != NULL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS SrvCall_Create(PMRX_SRVCALL_CALLBACK_CONTEXT Callback)
{
    PMRX_SRVCALLDOWN_STRUCTURE Calldown = Callback->SrvCalldownStructure;
    PMRX_SRV_CALL SrvCall = Calldown->SrvCall;
    PCUNICODE_STRING Name = SrvCall->pSrvCallName;
    NTSTATUS Status = STATUS_BAD_NETWORK_PATH;
    // No server map can hold a longer name, so none of them is the driver's.
    if (Name != NULL && SrvCall_IsPlvName(Name->Buffer, Name->Length) &&
        Name->Length / sizeof(WCHAR) - SrvCallPrefixChars <= PLV_SERVER_NAME_MAX_CHARS)
        Status = SrvCall_CheckContext(Callback);
    if (Status == STATUS_SUCCESS && SrvCall->Context == NULL) {
        auto Context = static_cast<PlvSrvCallContext*>(Pool_AllocNonPaged(PLV_SRVCALL_CONTEXT_SIZE));
        if (Context == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            Context->RecordSize = PLV_SRVCALL_CONTEXT_SIZE;
            Callback->RecommunicateContext = Context;
        }
    }
    PlvLog_Printf(TRACE_DEV_IOCTL, 3, "SrvCall_Create: %wZ Status=%X", Name, Status);
    Callback->Status = Status;
    Calldown->CallBack(Callback);
    return Status;
}

NTSTATUS PlvMRxCreateSrvCall(PMRX_SRV_CALL SrvCall, PMRX_SRVCALL_CALLBACK_CONTEXT Callback)
{
    if (PlvMRx_InSystemProcess())
        return SrvCall_Create(Callback);
    NTSTATUS Status = RxDispatchToWorkerThread(PlvRxDeviceObject, CriticalWorkQueue, CreateSrvCallWorker, Callback);
    if (NT_SUCCESS(Status))
        return STATUS_PENDING;
    // RDBSS waits for the call-back, so a call that could not be posted
    // reports its failure through it too.
    Callback->Status = Status;
    Callback->SrvCalldownStructure->CallBack(Callback);
    return Status;
}

NTSTATUS PlvMRxSrvCallWinnerNotify(PMRX_SRV_CALL SrvCall, BOOLEAN, PVOID RecommunicateContext)
{
    SrvCall->Flags |= SrvCallCaseInsensitiveNames;
    if (SrvCall->Context == NULL)
        SrvCall->Context = RecommunicateContext;
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxFinalizeSrvCall(PMRX_SRV_CALL SrvCall, BOOLEAN)
{
    if (SrvCall->Context != NULL) {
        Pool_Free(SrvCall->Context);
        SrvCall->Context = NULL;
    }
    return STATUS_SUCCESS;
}
