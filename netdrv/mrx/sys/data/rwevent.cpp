// Usage events of reads and writes.
#include "rwevent.h"

#include "eventlog.h"
#include "openfile.h"
#include "settings.h"

// Writes one system-log event for a read or write request, built from the request's parameters and
// its open, and does nothing when either option is off or there is no open.
void PlvMRxRw_UsageEvent(PCWSTR Label, NTSTATUS Status, PRX_CONTEXT RxContext, ULONG Value,
                         const NTSTATUS* Status2)
{
    if ((PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) == 0 || (PlvTroubleshootOptions & TROUBLESHOOT_TRACE_LEVEL) == 0)
        return;
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    if (Open == NULL)
        return;
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    // Pointers are cut to their low 32 bits, so 0xFFFF800012345678 becomes 0x12345678 and two
    // requests may share a value.
    ULONG Context = (ULONG)(ULONG_PTR)RxContext;
    ULONG FileObject = (ULONG)(ULONG_PTR)RxContext->pRelevantFileObject;
    ULONG Version = (ULONG)(Open->VersionNumber & 0xFF);
    ULONG Process = (ULONG)Open->ProcessId;
    // Status2 is dereferenced only in the branch that prints ST2. The arguments must keep the
    // order of the format, where LEN is the byte count over the file size.
    if (Status2 != NULL)
        PLVSYSLOGPRINTF(Label, Status, Context, Version, Value, Process, FileObject,
                        "FL=%X OFS=%I64X LEN=%X/%I64X ATTR=%X ST2=%X; %S", RxContext->Flags, P.ByteOffset,
                        P.ByteCount, Open->StandardInfo.EndOfFile.QuadPart, Open->BasicInfo.FileAttributes, *Status2,
                        Open->ObjectHandle);
    else
        PLVSYSLOGPRINTF(Label, Status, Context, Version, Value, Process, FileObject,
                        "FL=%X OFS=%I64X LEN=%X/%I64X ATTR=%X; %S", RxContext->Flags, P.ByteOffset, P.ByteCount,
                        Open->StandardInfo.EndOfFile.QuadPart, Open->BasicInfo.FileAttributes, Open->ObjectHandle);
}
