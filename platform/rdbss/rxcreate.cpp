// The name table and the lifetimes of RDBSS's records: create, cleanup and
// close, and the finalization of server calls, net roots and V_NET_ROOTs.
#include "rxpriv.h"

#include <cstring>
#include <string_view>

namespace {

// Each device object carries one mini-redirector's dispatch table. Its entries may be NULL, so the
// callers below test a routine before calling it.
PMINIRDR_DISPATCH DispatchOf(PRDBSS_DEVICE_OBJECT Rx) { return Rx->Dispatch; }

// A zeroed record of Size bytes followed by the mini-redirector's extension
// (when the registration manages this kind) and NameBytes of name.
PVOID NewRecord(SIZE_T Size, NODE_TYPE_CODE Type, ULONG ExtensionFlag, ULONG ExtensionSize, PRDBSS_DEVICE_OBJECT Rx,
                USHORT NameBytes, PVOID* Extension, PWCH* Name)
{
    // The extension is rounded up to a multiple of 8, so a size of 20 takes (20 + 7) & ~7 = 24
    // bytes. Without ExtensionFlag in MRxFlags no room is set aside and Extension comes back NULL.
    ULONG Managed = (DispatchOf(Rx)->MRxFlags & ExtensionFlag) ? (ExtensionSize + 7) & ~7u : 0;
    // Record, extension and name share one allocation, so a single free of the record releases all
    // three. The name must never be freed by itself.
    auto* Block = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, Size + Managed + NameBytes, RxTagRecord);
    if (Block == NULL)
        return NULL;
    auto* Head = (MRX_NORMAL_NODE_HEADER*)Block;
    Head->NodeTypeCode = Type;
    // Counts the fixed structure only, not the extension or the name behind it.
    Head->NodeByteSize = (SHORT)Size;
    // The first reference belongs to whoever asked for the record. A table that keeps the record
    // as well takes a second one.
    Head->NodeReferenceCount = 1;
    *Extension = Managed != 0 ? Block + Size : NULL;
    if (Name != NULL)
        *Name = (PWCH)(Block + Size + Managed);
    return Block;
}

// Joins A and B in Storage, which must have room for both: callers size it through NewRecord's
// NameBytes. The result has no terminating null, so readers must go by Length.
void SetName(UNICODE_STRING& Field, PWCH Storage, std::u16string_view A, std::u16string_view B = {})
{
    // An empty view may have no data at all, which memcpy must not see.
    if (!A.empty())
        memcpy(Storage, A.data(), A.size() * sizeof(WCHAR));
    if (!B.empty())
        memcpy(Storage + A.size(), B.data(), B.size() * sizeof(WCHAR));
    Field.Buffer = Storage;
    Field.Length = Field.MaximumLength = (USHORT)((A.size() + B.size()) * sizeof(WCHAR));
}

// Compares without regard to case, one UTF-16 unit at a time. The lengths are compared first, so
// the loop can index B with A's positions.
bool SameText(std::u16string_view A, std::u16string_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); i++)
        if (RtlUpcaseUnicodeChar(A[i]) != RtlUpcaseUnicodeChar(B[i]))
            return false;
    return true;
}

}  // namespace

std::u16string_view RxpView(PCUNICODE_STRING S)
{
    // Length counts bytes and the view counts characters: a Length of 20 gives 10. The view
    // borrows the string's buffer and is valid only as long as that buffer is.
    return S->Buffer != NULL ? std::u16string_view(S->Buffer, S->Length / sizeof(WCHAR)) : std::u16string_view();
}

// A prefix must end where a path component ends. \srv\share is a prefix of \srv\share and of
// \srv\share\a, but not of \srv\share2, where the next character is 2 and not a backslash. The
// size test comes first because the later tests index Name by Prefix's length.
bool RxpIsComponentPrefix(std::u16string_view Prefix, std::u16string_view Name)
{
    return Prefix.size() <= Name.size() && SameText(Prefix, Name.substr(0, Prefix.size())) &&
           (Name.size() == Prefix.size() || Name[Prefix.size()] == u'\\');
}

namespace {

bool SameLuid(const LUID& A, const LUID& B) { return A.LowPart == B.LowPart && A.HighPart == B.HighPart; }

void Reference(MRX_NORMAL_NODE_HEADER* Node) { InterlockedIncrement(&Node->NodeReferenceCount); }
// InterlockedDecrement returns the new count, so exactly one of several racing callers sees zero
// and goes on to free the record.
bool Dereference(MRX_NORMAL_NODE_HEADER* Node) { return InterlockedDecrement(&Node->NodeReferenceCount) == 0; }

// ---- Releasing records: each routine drops one reference ----
void ReleaseSrvCall(PSRV_CALL SrvCall)
{
    // The table holds a reference of its own, so a count of zero means that the server call has
    // already left the table.
    if (!Dereference(SrvCall))
        return;
    PMINIRDR_DISPATCH D = DispatchOf(SrvCall->RxDeviceObject);
    // Status stays STATUS_UNSUCCESSFUL until FindOrBuildSrvCall succeeds, so the mini-redirector
    // is asked to finalize only a server call whose construction was completed.
    if (D->MRxFinalizeSrvCall != NULL && NT_SUCCESS(SrvCall->Status))
        D->MRxFinalizeSrvCall(SrvCall, TRUE);
    ExFreePoolWithTag(SrvCall, RxTagRecord);
}

// Finalize is FALSE for a net root that the mini-redirector never managed to build. Its memory and
// its hold on the server call are then released without MRxFinalizeNetRoot.
void ReleaseNetRoot(PNET_ROOT NetRoot, BOOLEAN Finalize)
{
    if (!Dereference(NetRoot))
        return;
    // Read before the free below. The net root's own reference keeps the server call, and the
    // dispatch table reached through it, valid until the last line.
    auto SrvCall = (PSRV_CALL)NetRoot->pSrvCall;
    PMINIRDR_DISPATCH D = DispatchOf(SrvCall->RxDeviceObject);
    BOOLEAN Force = TRUE;
    if (Finalize && D->MRxFinalizeNetRoot != NULL)
        D->MRxFinalizeNetRoot(NetRoot, &Force);
    ExFreePoolWithTag(NetRoot, RxTagRecord);
    ReleaseSrvCall(SrvCall);
}

void ReleaseVNetRoot(PV_NET_ROOT VNetRoot, BOOLEAN Finalize)
{
    if (!Dereference(VNetRoot))
        return;
    // The V_NET_ROOT owns one reference to its net root, given back only after the finalize
    // routine has run, so that routine can still follow pNetRoot.
    auto NetRoot = (PNET_ROOT)VNetRoot->pNetRoot;
    PMINIRDR_DISPATCH D = DispatchOf(NetRoot->pSrvCall->RxDeviceObject);
    BOOLEAN Force = TRUE;
    if (Finalize && D->MRxFinalizeVNetRoot != NULL)
        D->MRxFinalizeVNetRoot(VNetRoot, &Force);
    ExFreePoolWithTag(VNetRoot, RxTagRecord);
    ReleaseNetRoot(NetRoot, TRUE);
}

void ReleaseFcb(PRDBSS_DEVICE_OBJECT Rx, PFCB Fcb)
{
    // The FCB table holds no reference, unlike the other tables. The last release must therefore
    // drop the count and unlink the FCB under one hold of the lock; otherwise FindFcb could find
    // an FCB whose count is already zero and hand it out.
    ExAcquireFastMutex(&Rx->TableLock);
    bool Last = Dereference(Fcb);
    if (Last) {
        RemoveEntryList(&Fcb->TableLink.Link);
        InterlockedDecrement((LONG volatile*)&Fcb->pNetRoot->NumberOfFcbs);
    }
    ExReleaseFastMutex(&Rx->TableLock);
    if (!Last)
        return;
    // From here on the FCB can't be found by name, so the mini-redirector's routine runs without
    // the table lock, which is a fast mutex and should not be held across such a call.
    if (DispatchOf(Rx)->MRxDeallocateForFcb != NULL)
        DispatchOf(Rx)->MRxDeallocateForFcb(Fcb);
    auto NetRoot = (PNET_ROOT)Fcb->pNetRoot;
    RxpFreeAllLocks(Fcb);
    ExFreePoolWithTag(Fcb, RxTagRecord);
    // Gives back the reference that FindOrAddFcb took when it inserted the FCB. It comes last
    // because the steps above still use the net root.
    ReleaseNetRoot(NetRoot, TRUE);
}

void ReleaseSrvOpen(PRDBSS_DEVICE_OBJECT Rx, PSRV_OPEN SrvOpen)
{
    if (!Dereference(SrvOpen))
        return;
    // Both pointers are saved before the free. The SRV_OPEN owns one reference to its FCB and one
    // to its V_NET_ROOT, handed to it by RxpCommonCreate.
    auto Fcb = (PFCB)SrvOpen->pFcb;
    auto VNetRoot = (PV_NET_ROOT)SrvOpen->pVNetRoot;
    InterlockedDecrement((LONG volatile*)&Fcb->pNetRoot->NumberOfSrvOpens);
    ExFreePoolWithTag(SrvOpen, RxTagRecord);
    ReleaseFcb(Rx, Fcb);
    ReleaseVNetRoot(VNetRoot, TRUE);
}

void ReleaseFobx(PRDBSS_DEVICE_OBJECT Rx, PFOBX Fobx)
{
    if (!Dereference(Fobx))
        return;
    // Called while the FOBX still holds its SRV_OPEN, so the mini-redirector can reach the open,
    // the FCB and the net root from it.
    if (DispatchOf(Rx)->MRxDeallocateForFobx != NULL)
        DispatchOf(Rx)->MRxDeallocateForFobx(Fobx);
    auto SrvOpen = (PSRV_OPEN)Fobx->pSrvOpen;
    InterlockedDecrement((LONG volatile*)&((PV_NET_ROOT)SrvOpen->pVNetRoot)->NumberOfFobxs);
    if (Fobx->UnicodeQueryTemplate.Buffer != NULL)
        ExFreePoolWithTag(Fobx->UnicodeQueryTemplate.Buffer, RxTagRecord);
    ExFreePoolWithTag(Fobx, RxTagRecord);
    // Undoes the reference taken in RxCreateNetFobx. After a successful create this is usually the
    // release that takes down the SRV_OPEN, and through it the FCB and V_NET_ROOT references.
    ReleaseSrvOpen(Rx, SrvOpen);
}

// ---- Construction ----
VOID SrvCallDone(PMRX_SRVCALL_CALLBACK_CONTEXT Context)
{
    PMRX_SRVCALLDOWN_STRUCTURE Calldown = Context->SrvCalldownStructure;
    // The count must change before the event is set: the calldown lives on the waiter's stack and
    // may be gone as soon as the waiter wakes.
    Calldown->NumberRemaining--;
    KeSetEvent(&Calldown->FinishEvent, IO_NO_INCREMENT, FALSE);
}

VOID NetRootDone(PMRX_CREATENETROOT_CONTEXT Context) { KeSetEvent(&Context->FinishEvent, IO_NO_INCREMENT, FALSE); }

// The server call named Server (\server), from the table or built; a
// reference for the caller. Called with the construction lock held.
NTSTATUS FindOrBuildSrvCall(PRX_CONTEXT RxContext, std::u16string_view Server, PSRV_CALL* Found)
{
    // The table lock is dropped between the search and the insertion, because the mini-redirector
    // is called and waited for in between. The construction lock is what keeps two creates from
    // building the same server twice.
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    ExAcquireFastMutex(&Rx->TableLock);
    for (PLIST_ENTRY E = Rx->SrvCallTable.Flink; E != &Rx->SrvCallTable; E = E->Flink) {
        // The list links RX_TABLE_ENTRY members. Record leads from the entry back to the structure
        // that contains it.
        auto S = (PSRV_CALL)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
        if (SameText(RxpView(&S->Name), Server)) {
            // Referenced before the lock is dropped, so the record can't be freed between finding
            // it and returning it.
            Reference(S);
            ExReleaseFastMutex(&Rx->TableLock);
            *Found = S;
            return STATUS_SUCCESS;
        }
    }
    ExReleaseFastMutex(&Rx->TableLock);
    PVOID Extension;
    PWCH Name;
    auto S = (PSRV_CALL)NewRecord(sizeof(SRV_CALL), RDBSS_NTC_SRVCALL, RDBSS_MANAGE_SRV_CALL_EXTENSION,
                                  DispatchOf(Rx)->MRxSrvCallSize, Rx, (USHORT)(Server.size() * sizeof(WCHAR)),
                                  &Extension, &Name);
    if (S == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    S->Context = Extension;
    S->RxDeviceObject = Rx;
    SetName(S->Name, Name, Server);
    S->pSrvCallName = &S->Name;
    // Marks the server call as unfinished until the mini-redirector has accepted it.
    S->Status = STATUS_UNSUCCESSFUL;
    
    PMINIRDR_DISPATCH D = DispatchOf(Rx);
    MRX_SRVCALLDOWN_STRUCTURE Calldown{};
    // A notification event stays set, so a callback made from inside MRxCreateSrvCall, before the
    // wait starts, is not lost.
    KeInitializeEvent(&Calldown.FinishEvent, NotificationEvent, FALSE);
    InitializeListHead(&Calldown.SrvCalldownList);
    Calldown.RxContext = RxContext;
    Calldown.SrvCall = S;
    Calldown.CallBack = SrvCallDone;
    Calldown.NumberRemaining = Calldown.NumberToWait = 1;
    PMRX_SRVCALL_CALLBACK_CONTEXT Callback = &Calldown.CallbackContexts[0];
    Callback->SrvCalldownStructure = &Calldown;
    Callback->RxDeviceObject = Rx;
    // Preset to a failure, so a mini-redirector that calls back without storing a status doesn't
    // produce a usable server call.
    Callback->Status = STATUS_BAD_NETWORK_PATH;
    NTSTATUS Status = STATUS_BAD_NETWORK_PATH;
    if (D->MRxCreateSrvCall != NULL) {
        // The return value is ignored and the result is taken from the callback's Status. The wait
        // has no timeout, so the mini-redirector must call back on failure too, or the create
        // hangs with the construction lock held.
        D->MRxCreateSrvCall(S, Callback);
        KeWaitForSingleObject(&Calldown.FinishEvent, Executive, KernelMode, FALSE, NULL);
        Status = Callback->Status;
    }
    if (NT_SUCCESS(Status) && D->MRxSrvCallWinnerNotify != NULL)
        Status = D->MRxSrvCallWinnerNotify(S, TRUE, Callback->RecommunicateContext);
    if (!NT_SUCCESS(Status)) {
        // Nothing else has a reference yet and the record is in no table, so it is freed directly.
        ExFreePoolWithTag(S, RxTagRecord);
        return Status;
    }
    S->Status = STATUS_SUCCESS;
    Calldown.BestFinisher = Rx;
    // The count is now 2: one reference for the table and one for the caller.
    Reference(S);    // the table's
    ExAcquireFastMutex(&Rx->TableLock);
    S->TableLink.Record = S;
    InsertTailList(&Rx->SrvCallTable, &S->TableLink.Link);
    ExReleaseFastMutex(&Rx->TableLock);
    *Found = S;
    return STATUS_SUCCESS;
}

// The V_NET_ROOT of the logon whose net root names the start of Path
// (\server\share...), with the drive form's Prefix; a reference for the
// caller, NULL when none.
PV_NET_ROOT FindVNetRoot(PRDBSS_DEVICE_OBJECT Rx, std::u16string_view Prefix, std::u16string_view Path,
                         const LUID& LogonId)
{
    // The first match in table order wins. A plain name has an empty Prefix, and a stored
    // \;X:...\srv\share can't be the start of \srv\share\a, so plain names never pick up a drive's
    // connection. A name with a drive form needs the same drive form in the stored name.
    PV_NET_ROOT Found = NULL;
    ExAcquireFastMutex(&Rx->TableLock);
    for (PLIST_ENTRY E = Rx->VNetRootTable.Flink; E != &Rx->VNetRootTable && Found == NULL; E = E->Flink) {
        auto V = (PV_NET_ROOT)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
        std::u16string_view Name = RxpView(&V->PrefixName);
        if (SameLuid(V->LogonId, LogonId) && Name.size() >= Prefix.size() &&
            SameText(Name.substr(0, Prefix.size()), Prefix) &&
            RxpIsComponentPrefix(Name.substr(Prefix.size()), Path)) {
            // Taken under the table lock, as RxFinalizeConnection may unlink this entry and drop
            // the table's reference as soon as the lock is free.
            Reference(V);
            Found = V;
        }
    }
    ExReleaseFastMutex(&Rx->TableLock);
    return Found;
}

// The net root named NetRootName under SrvCall, from the table or new (then
// inserted); a reference for the caller.
PNET_ROOT FindOrAddNetRoot(PRDBSS_DEVICE_OBJECT Rx, PSRV_CALL SrvCall, std::u16string_view NetRootName, bool* Added)
{
    *Added = false;
    ExAcquireFastMutex(&Rx->TableLock);
    for (PLIST_ENTRY E = Rx->NetRootTable.Flink; E != &Rx->NetRootTable; E = E->Flink) {
        auto N = (PNET_ROOT)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
        // The same share name may exist under several servers' records, so the server call is
        // compared as well as the text.
        if (N->pSrvCall == SrvCall && SameText(RxpView(&N->Name), NetRootName)) {
            Reference(N);
            ExReleaseFastMutex(&Rx->TableLock);
            return N;
        }
    }
    ExReleaseFastMutex(&Rx->TableLock);
    PVOID Extension;
    PWCH Name;
    auto N = (PNET_ROOT)NewRecord(sizeof(NET_ROOT), RDBSS_NTC_NETROOT, RDBSS_MANAGE_NET_ROOT_EXTENSION,
                                  DispatchOf(Rx)->MRxNetRootSize, Rx, (USHORT)(NetRootName.size() * sizeof(WCHAR)),
                                  &Extension, &Name);
    if (N == NULL)
        return NULL;
    N->Context = Extension;
    N->pSrvCall = SrvCall;
    // The net root's own hold on its server, given back by ReleaseNetRoot. The caller keeps its
    // reference and must still release it.
    Reference(SrvCall);
    SetName(N->Name, Name, NetRootName);
    N->pNetRootName = &N->Name;
    // A starting value that stands unless the mini-redirector changes it.
    N->Type = NET_ROOT_DISK;
    // The net root enters the table before the mini-redirector has built it. Added tells the
    // caller that it must take the entry out again if the build fails.
    Reference(N);    // the table's
    ExAcquireFastMutex(&Rx->TableLock);
    N->TableLink.Record = N;
    InsertTailList(&Rx->NetRootTable, &N->TableLink.Link);
    ExReleaseFastMutex(&Rx->TableLock);
    *Added = true;
    return N;
}

void RemoveFromTable(PRDBSS_DEVICE_OBJECT Rx, PLIST_ENTRY Link)
{
    ExAcquireFastMutex(&Rx->TableLock);
    RemoveEntryList(Link);
    // A link that points to itself reads as an empty list, and removing it again does no harm,
    // whereas the stale pointers left by RemoveEntryList would damage the neighbours.
    InitializeListHead(Link);
    ExReleaseFastMutex(&Rx->TableLock);
}

// Builds the V_NET_ROOT of LogonId for NetRoot through MRxCreateVNetRoot;
// a reference for the caller. Takes over the caller's reference to NetRoot,
// and on failure takes a net root that the create added out of the table.
// Called with the construction lock held.
NTSTATUS BuildVNetRoot(PRX_CONTEXT RxContext, PNET_ROOT NetRoot, bool NetRootAdded, std::u16string_view Prefix,
                       const LUID& LogonId, PV_NET_ROOT* Built)
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    PVOID Extension;
    PWCH Name;
    // A view into the net root's own storage, copied into the new record by SetName below. The net
    // root must stay referenced until then.
    std::u16string_view NetRootName = RxpView(&NetRoot->Name);
    auto V = (PV_NET_ROOT)NewRecord(sizeof(V_NET_ROOT), RDBSS_NTC_V_NETROOT, RDBSS_MANAGE_V_NET_ROOT_EXTENSION,
                                    DispatchOf(Rx)->MRxVNetRootSize, Rx,
                                    (USHORT)((Prefix.size() + NetRootName.size()) * sizeof(WCHAR)), &Extension, &Name);
    if (V == NULL) {
        // A net root added by this create has two references, the table's and the caller's. Both
        // are dropped here with Finalize FALSE, taking the count from 2 to 0. A net root found in
        // the table loses only the caller's.
        if (NetRootAdded) {
            RemoveFromTable(Rx, &NetRoot->TableLink.Link);
            ReleaseNetRoot(NetRoot, FALSE);
        }
        ReleaseNetRoot(NetRoot, !NetRootAdded);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    V->Context = Extension;
    V->pNetRoot = NetRoot;    // takes over the caller's reference
    V->LogonId = LogonId;
    // Only the drive form, with or without a letter, gives a non-empty Prefix. A plain
    // \server\share path makes an implicit connection.
    V->IsExplicitConnection = !Prefix.empty();
    SetName(V->PrefixName, Name, Prefix, NetRootName);
    
    RxContext->Create.pVNetRoot = V;
    RxContext->Create.pNetRoot = NetRoot;
    RxContext->Create.pSrvCall = NetRoot->pSrvCall;
    MRX_CREATENETROOT_CONTEXT Create{};
    Create.RxContext = RxContext;
    Create.pVNetRoot = V;
    // Both statuses start as failures, so a missing MRxCreateVNetRoot, or a callback that sets
    // neither, ends as STATUS_BAD_NETWORK_NAME.
    Create.VirtualNetRootStatus = Create.NetRootStatus = STATUS_BAD_NETWORK_NAME;
    Create.Callback = NetRootDone;
    KeInitializeEvent(&Create.FinishEvent, NotificationEvent, FALSE);
    PMINIRDR_DISPATCH D = DispatchOf(Rx);
    if (D->MRxCreateVNetRoot != NULL) {
        D->MRxCreateVNetRoot(&Create);
        // Create is on this stack and the wait has no timeout, so the mini-redirector must run the
        // callback exactly once, whatever the outcome.
        KeWaitForSingleObject(&Create.FinishEvent, Executive, KernelMode, FALSE, NULL);
    }
    // A failed net root takes precedence. The V_NET_ROOT's status counts only when the net root
    // itself succeeded.
    NTSTATUS Status = !NT_SUCCESS(Create.NetRootStatus) ? Create.NetRootStatus : Create.VirtualNetRootStatus;
    V->ConstructionStatus = Status;
    if (!NT_SUCCESS(Status)) {
        // A net root this create added and could not build leaves the table.
        if (NetRootAdded) {
            RemoveFromTable(Rx, &NetRoot->TableLink.Link);
            ReleaseNetRoot(NetRoot, FALSE);
        }
        // The V_NET_ROOT was never in the table and has one reference, so it is freed directly.
        // That skips ReleaseVNetRoot, so the net root reference it had taken over is dropped by
        // hand on the next line.
        ExFreePoolWithTag(V, RxTagRecord);
        ReleaseNetRoot(NetRoot, !NetRootAdded);
        // The context must not keep a pointer to the record just freed.
        RxContext->Create.pVNetRoot = NULL;
        return Status;
    }
    // Two references from here: the table's, dropped by RxFinalizeConnection or RxpFinalizeTable,
    // and the caller's.
    Reference(V);    // the table's
    ExAcquireFastMutex(&Rx->TableLock);
    V->TableLink.Record = V;
    InsertTailList(&Rx->VNetRootTable, &V->TableLink.Link);
    ExReleaseFastMutex(&Rx->TableLock);
    *Built = V;
    return STATUS_SUCCESS;
}

// The drive form \;X:<16 hex digits>, or \;<16 hex digits> of a connection
// without a drive: its length (0 for a plain name) and logon id.
NTSTATUS ParseDrivePrefix(std::u16string_view Name, size_t* Length, LUID* LogonId)
{
    *Length = 0;
    // A plain name is not an error. Length 0 with LogonId left alone tells FindOrBuildConnection
    // to ask for the caller's own logon id.
    if (Name.size() < 2 || Name[0] != u'\\' || Name[1] != u';')
        return STATUS_SUCCESS;
    // The search starts at 1 to pass the leading backslash. In \;Z:000000010000abcd\srv\share it
    // finds index 20, which becomes the prefix length, and the rest starts with the backslash of
    // \srv.
    size_t End = Name.find(u'\\', 1);
    std::u16string_view Part = Name.substr(0, End);
    // A part of 20 characters with a colon at index 3 has its digits from index 4. Otherwise they
    // must start at index 2, which makes the part 18 characters long.
    size_t Digits = Part.size() == 4 + 16 && Part[3] == u':' ? 4 : 2;
    // A prefix with no path behind it is refused, as is one with any other number of digits.
    if (End == std::u16string_view::npos || Part.size() != Digits + 16)
        return STATUS_OBJECT_NAME_INVALID;
    ULONGLONG Id = 0;
    for (size_t i = Digits; i < Part.size(); i++) {
        WCHAR C = Part[i];
        int Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'a' && C <= u'f' ? C - u'a' + 10
                  : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
        if (Digit < 0)
            return STATUS_OBJECT_NAME_INVALID;
        // Exactly 16 digits of 4 bits fill the 64-bit value, so nothing is shifted out.
        Id = Id << 4 | (ULONG)Digit;
    }
    // For the digits 000000010000abcd, LowPart becomes 0xabcd and HighPart 1.
    LogonId->LowPart = (ULONG)Id;
    LogonId->HighPart = (LONG)(Id >> 32);
    *Length = End;
    return STATUS_SUCCESS;
}

NTSTATUS CallerLogonId(PRX_CONTEXT RxContext, LUID* LogonId)
{
    // The access state that came with the create describes who is opening the file, so it is
    // preferred. The current thread's subject is used only when the request carries none.
    PIO_SECURITY_CONTEXT Security = RxContext->CurrentIrpSp->Parameters.Create.SecurityContext;
    if (Security != NULL && Security->AccessState != NULL)
        return SeQueryAuthenticationIdToken(SeQuerySubjectContextToken(&Security->AccessState->SubjectSecurityContext),
                                            LogonId);
    SECURITY_SUBJECT_CONTEXT Subject;
    // The captured context holds references to tokens, so the id is read before the release, and
    // the release happens whether or not the query worked. The branch above releases nothing,
    // because that context belongs to the access state.
    SeCaptureSubjectContext(&Subject);
    NTSTATUS Status = SeQueryAuthenticationIdToken(SeQuerySubjectContextToken(&Subject), LogonId);
    SeReleaseSubjectContext(&Subject);
    return Status;
}

// The full name of the create: the file object's, after its related open's
// V_NET_ROOT and path when it has one. In pool; the caller frees it.
NTSTATUS FullName(PRX_CONTEXT RxContext, UNICODE_STRING* Name)
{
    PFILE_OBJECT File = RxContext->CurrentIrpSp->FileObject;
    std::u16string_view Own = RxpView(&File->FileName), Before, Middle;
    PFILE_OBJECT Related = File->RelatedFileObject;
    if (Related != NULL) {
        auto Fcb = (PFCB)Related->FsContext;
        // A related open must be a file on a connection. The device itself and tree connections
        // use the device FCB and have no FOBX from which to take a path.
        if (Fcb == NULL || RxpIsDeviceFcb(Fcb) || Related->FsContext2 == NULL)
            return STATUS_INVALID_PARAMETER;
        auto SrvOpen = (PSRV_OPEN)((PFOBX)Related->FsContext2)->pSrvOpen;
        Before = RxpView(&((PV_NET_ROOT)SrvOpen->pVNetRoot)->PrefixName);
        Middle = RxpView(&Fcb->PrivateAlreadyPrefixedName);
    }
    // A relative name normally lacks the leading backslash. With PrefixName \srv\share, a path of
    // \dir and the name a.txt, one is put in to give \srv\share\dir\a.txt. An empty name reopens
    // the related file's own path and gets none.
    bool Separator = Related != NULL && !Own.empty() && Own[0] != u'\\';
    size_t Chars = Before.size() + Middle.size() + (Separator ? 1 : 0) + Own.size();
    // Length is a USHORT count of bytes, so 0xFFFE, or 32767 characters, is the largest even value
    // it can hold.
    if (Chars * sizeof(WCHAR) > 0xFFFE)
        return STATUS_OBJECT_NAME_INVALID;
    auto Buffer = (PWCH)ExAllocatePoolWithTag(NonPagedPool, Chars * sizeof(WCHAR) + sizeof(WCHAR), RxTagRecord);
    if (Buffer == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    size_t At = 0;
    for (auto Piece : {Before, Middle, Separator ? std::u16string_view(u"\\") : std::u16string_view(), Own}) {
        if (!Piece.empty())
            memcpy(Buffer + At, Piece.data(), Piece.size() * sizeof(WCHAR));
        At += Piece.size();
    }
    Name->Buffer = Buffer;
    Name->Length = (USHORT)(Chars * sizeof(WCHAR));
    Name->MaximumLength = (USHORT)(Name->Length + sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// The V_NET_ROOT a create's name reaches, found or built, with the rest of
// the name below its net root; a reference for the caller.
NTSTATUS FindOrBuildConnection(PRX_CONTEXT RxContext, std::u16string_view Name, PV_NET_ROOT* Found,
                               std::u16string_view* Rest)
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    size_t PrefixLength;
    LUID LogonId{};
    NTSTATUS Status = ParseDrivePrefix(Name, &PrefixLength, &LogonId);
    if (!NT_SUCCESS(Status))
        return Status;
    // Only a name without the drive form gets here with length 0. The drive form carries its own
    // logon id, which is used in place of the caller's.
    if (PrefixLength == 0 && !NT_SUCCESS(Status = CallerLogonId(RxContext, &LogonId)))
        return Status;
    std::u16string_view Prefix = Name.substr(0, PrefixLength), Path = Name.substr(PrefixLength);
    // For the path \srv\share\a the search from index 1 finds 4, so Server is \srv with its
    // leading backslash.
    size_t ServerEnd = Path.find(u'\\', 1);
    std::u16string_view Server = Path.substr(0, ServerEnd);
    // Refuses a path without a server name. For \\srv the search stops at index 1 and Server is a
    // single backslash, too short to pass.
    if (Path.size() < 2 || Path[0] != u'\\' || Server.size() < 2)
        return STATUS_OBJECT_NAME_INVALID;

    // Held across the search and the whole construction, so that two creates can't build the same
    // connection. No path may return before the KeSetEvent that frees it, which is why failures
    // below only set Status.
    KeWaitForSingleObject(&Rx->ConstructionLock, Executive, KernelMode, FALSE, NULL);
    PV_NET_ROOT V = FindVNetRoot(Rx, Prefix, Path, LogonId);
    bool Built = V == NULL;
    if (V == NULL) {
        PSRV_CALL SrvCall = NULL;
        Status = FindOrBuildSrvCall(RxContext, Server, &SrvCall);
        if (NT_SUCCESS(Status)) {
            // Borrows the path's characters without copying. The mini-redirector is expected to
            // answer with a net root name that points into this same buffer.
            UNICODE_STRING FilePath{(USHORT)(Path.size() * sizeof(WCHAR)), (USHORT)(Path.size() * sizeof(WCHAR)),
                                    (PWCH)Path.data()};
            UNICODE_STRING NetRootName{}, RestOfName{};
            if (DispatchOf(Rx)->MRxExtractNetRootName != NULL)
                DispatchOf(Rx)->MRxExtractNetRootName(&FilePath, SrvCall, &NetRootName, &RestOfName);
            // Comparing data pointers proves that the name starts at the path's first character.
            // It must also be longer than the server part. A missing MRxExtractNetRootName leaves
            // the name empty, which fails the length test.
            std::u16string_view Share = RxpView(&NetRootName);
            // The name the mini-redirector picked must be a start of the path.
            if (Share.size() <= Server.size() || Share.data() != Path.data() || !RxpIsComponentPrefix(Share, Path)) {
                Status = STATUS_BAD_NETWORK_PATH;
            } else {
                bool Added;
                PNET_ROOT NetRoot = FindOrAddNetRoot(Rx, SrvCall, Share, &Added);
                Status = NetRoot == NULL ? STATUS_INSUFFICIENT_RESOURCES
                                         : BuildVNetRoot(RxContext, NetRoot, Added, Prefix, LogonId, &V);
            }
            // A net root that was built holds its own reference to the server call. If the build
            // failed, the table's reference still keeps the server for a later create.
            ReleaseSrvCall(SrvCall);
        }
    }
    KeSetEvent(&Rx->ConstructionLock, IO_NO_INCREMENT, FALSE);
    if (!NT_SUCCESS(Status))
        return Status;
    // Counted once for a connection that this create built, not when an existing one is found.
    // RxFinalizeConnection and RxpFinalizeTable make the opposite call when they remove it.
    if (Built)
        RxpConnectionCounted(V, true);
    *Found = V;
    *Rest = Path.substr(V->pNetRoot->pNetRootName->Length / sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// The net root's FCB for Path in the table, referenced; NULL when there is
// none. The caller holds the table lock.
PFCB FindFcb(PRDBSS_DEVICE_OBJECT Rx, PNET_ROOT NetRoot, std::u16string_view Path)
{
    for (PLIST_ENTRY E = Rx->FcbTable.Flink; E != &Rx->FcbTable; E = E->Flink) {
        auto F = (PFCB)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
        // The comparison ignores case, so \Dir\A and \dir\a under one net root share an FCB, which
        // keeps the spelling of the create that made it.
        if (F->pNetRoot == NetRoot && SameText(RxpView(&F->PrivateAlreadyPrefixedName), Path)) {
            Reference(F);
            return F;
        }
    }
    return NULL;
}

// The net root's FCB for Path, found or new; a reference for the caller.
// One name has one FCB: a create that built one while another create of
// the name added its own takes that one instead.
PFCB FindOrAddFcb(PRDBSS_DEVICE_OBJECT Rx, PV_NET_ROOT V, std::u16string_view Path)
{
    auto NetRoot = (PNET_ROOT)V->pNetRoot;
    ExAcquireFastMutex(&Rx->TableLock);
    PFCB Found = FindFcb(Rx, NetRoot, Path);
    ExReleaseFastMutex(&Rx->TableLock);
    if (Found != NULL)
        return Found;
    PVOID Extension;
    PWCH Name;
    auto F = (PFCB)NewRecord(sizeof(FCB), RDBSS_NTC_FCB, RDBSS_MANAGE_FCB_EXTENSION, DispatchOf(Rx)->MRxFcbSize, Rx,
                             (USHORT)(Path.size() * sizeof(WCHAR)), &Extension, &Name);
    if (F == NULL)
        return NULL;
    F->Context = Extension;
    F->pNetRoot = NetRoot;
    F->VNetRoot = V;
    SetName(F->PrivateAlreadyPrefixedName, Name, Path);
    F->Header.NodeTypeCode = RDBSS_NTC_FCB;
    F->Header.NodeByteSize = (SHORT)sizeof(FCB);
    InitializeListHead(&F->ByteRangeLocks);
    ExInitializeFastMutex(&F->HeaderResource);
    // A synchronization event that starts signalled works as a free lock: one wait passes and
    // resets it.
    KeInitializeEvent(&F->OpenCloseLock, SynchronizationEvent, TRUE);
    ExAcquireFastMutex(&Rx->TableLock);
    // The table lock was not held during the allocation, so another create may have inserted the
    // name since the first search. Searching again under the same hold as the insertion keeps one
    // FCB per name.
    Found = FindFcb(Rx, NetRoot, Path);
    if (Found == NULL) {
        // Taken only by the FCB that goes into the table. The one that lost the race owns nothing
        // but its memory and can simply be freed.
        Reference(NetRoot);
        F->TableLink.Record = F;
        InsertTailList(&Rx->FcbTable, &F->TableLink.Link);
        InterlockedIncrement((LONG volatile*)&NetRoot->NumberOfFcbs);
    }
    ExReleaseFastMutex(&Rx->TableLock);
    if (Found == NULL)
        return F;
    ExFreePoolWithTag(F, RxTagRecord);
    return Found;
}

// The lock has no owner and is not recursive: a thread that takes it twice waits for itself. It is
// held across the mini-redirector's create, cleanup and close routines, so those must not take it
// again.
void LockFcb(PFCB Fcb) { KeWaitForSingleObject(&Fcb->OpenCloseLock, Executive, KernelMode, FALSE, NULL); }
void UnlockFcb(PFCB Fcb) { KeSetEvent(&Fcb->OpenCloseLock, IO_NO_INCREMENT, FALSE); }

// A tree connect opens the connection, not a file of it: as in RDBSS the
// mini-redirector's create is not called, and the open is one of the device
// FCB that holds the V_NET_ROOT (its reference taken over) in FsContext2.
NTSTATUS OpenTreeConnection(PRDBSS_DEVICE_OBJECT Rx, PFILE_OBJECT File, PV_NET_ROOT V, std::u16string_view Rest)
{
    // The connect may name the net root itself, with or without a trailing backslash, but nothing
    // below it.
    if (!Rest.empty() && Rest != u"\\") {
        // The caller has already given its reference away, so the failure path has to drop it
        // here.
        ReleaseVNetRoot(V, TRUE);
        return STATUS_OBJECT_NAME_INVALID;
    }
    File->FsContext = &Rx->DeviceFcb;
    File->FsContext2 = V;
    // RxpCommonClose undoes this, and uses a non-NULL FsContext2 to tell a tree connection from a
    // plain open of the device.
    InterlockedIncrement(&Rx->DeviceFcb.NodeReferenceCount);
    // The connect's own handle counts as an open. RxFinalizeConnection allows for it by accepting
    // one.
    V->NumberOfOpens++;
    return STATUS_SUCCESS;
}

}  // namespace

PMRX_FOBX RxCreateNetFobx(PRX_CONTEXT RxContext, PMRX_SRV_OPEN MrxSrvOpen)
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    PVOID Extension;
    auto Fobx = (PFOBX)NewRecord(sizeof(FOBX), RDBSS_NTC_FOBX, RDBSS_MANAGE_FOBX_EXTENSION, DispatchOf(Rx)->MRxFobxSize,
                                 Rx, 0, &Extension, NULL);
    if (Fobx == NULL)
        return NULL;
    Fobx->Context = Extension;
    Fobx->pSrvOpen = MrxSrvOpen;
    // The FOBX keeps its SRV_OPEN alive until ReleaseFobx. RxpCommonCreate relies on this when it
    // gives up its own reference.
    Reference((PSRV_OPEN)MrxSrvOpen);
    Fobx->AssociatedFileObject = RxContext->pRelevantFileObject;
    InterlockedIncrement((LONG volatile*)&MrxSrvOpen->pVNetRoot->NumberOfFobxs);
    // RxpCommonCreate looks at this field after MRxCreate, and builds a FOBX itself only if the
    // mini-redirector has not done so.
    RxContext->pFobx = Fobx;
    return Fobx;
}

VOID RxFinishFcbInitialization(PMRX_FCB Fcb, NODE_TYPE_CODE StorageType, PFCB_INIT_PACKET InitPacket)
{
    Fcb->StorageType = StorageType;
    // Without a packet only the storage type is set, and the attributes and sizes keep their
    // values. With one, all four pointers read below must be valid.
    if (InitPacket == NULL)
        return;
    Fcb->Attributes = *InitPacket->pAttributes;
    Fcb->Header.AllocationSize = *InitPacket->pAllocationSize;
    Fcb->Header.FileSize = *InitPacket->pFileSize;
    Fcb->Header.ValidDataLength = *InitPacket->pValidDataLength;
}

NTSTATUS RxFinalizeConnection(PMRX_NET_ROOT NetRoot, PMRX_V_NET_ROOT VNetRoot, BOOLEAN ForceFilesClosed)
{
    auto V = (PV_NET_ROOT)VNetRoot;
    if (V == NULL || V->pNetRoot != NetRoot)
        return STATUS_INVALID_PARAMETER;
    PRDBSS_DEVICE_OBJECT Rx = ((PSRV_CALL)NetRoot->pSrvCall)->RxDeviceObject;
    ExAcquireFastMutex(&Rx->TableLock);
    // Removal leaves the link pointing to itself, so an empty link means that the connection is
    // already gone. A second call then gets STATUS_CONNECTION_DISCONNECTED and doesn't drop the
    // table's reference twice.
    bool InTable = !IsListEmpty(&V->TableLink.Link);
    // With a tree connection's handle and one open file, NumberOfOpens is 2 and an unforced call
    // answers STATUS_FILES_OPEN. With the handle alone it is 1 and the removal goes ahead.
    bool Busy = !ForceFilesClosed && V->NumberOfOpens > 1;
    if (InTable && !Busy) {
        RemoveEntryList(&V->TableLink.Link);
        InitializeListHead(&V->TableLink.Link);
    }
    ExReleaseFastMutex(&Rx->TableLock);
    if (!InTable)
        return STATUS_CONNECTION_DISCONNECTED;
    if (Busy)
        return STATUS_FILES_OPEN;
    // Must come before the release, which may free the V_NET_ROOT.
    RxpConnectionCounted(V, false);
    // Open files hold references of their own, so after a forced removal the record lives on until
    // they close, while new creates no longer find it.
    ReleaseVNetRoot(V, TRUE);    // the table's
    return STATUS_SUCCESS;
}

VOID RxReferenceNetFcb(PMRX_FCB Fcb) { Reference(Fcb); }
VOID RxDereferenceNetFcb(PMRX_FCB Fcb)
{
    // The device is reached through the net root and server call, which the FCB's reference to its
    // net root keeps alive.
    ReleaseFcb(((PSRV_CALL)Fcb->pNetRoot->pSrvCall)->RxDeviceObject, (PFCB)Fcb);
}
VOID RxReferenceSrvCall(PMRX_SRV_CALL SrvCall) { Reference(SrvCall); }
VOID RxDereferenceSrvCall(PMRX_SRV_CALL SrvCall) { ReleaseSrvCall((PSRV_CALL)SrvCall); }

NTSTATUS RxpCommonCreate(PRX_CONTEXT RxContext)
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    PIO_STACK_LOCATION Sp = RxContext->CurrentIrpSp;
    PFILE_OBJECT File = Sp->FileObject;
    RxContext->InformationToReturn = FILE_OPENED;
    // The device itself, opened by its own name.
    if (File->FileName.Length == 0 && File->RelatedFileObject == NULL) {
        // Such an open has no FOBX and no connection. The NULL in FsContext2 tells close that
        // there is no V_NET_ROOT to release.
        File->FsContext = &Rx->DeviceFcb;
        File->FsContext2 = NULL;
        InterlockedIncrement(&Rx->DeviceFcb.NodeReferenceCount);
        return STATUS_SUCCESS;
    }
    PIO_SECURITY_CONTEXT Security = Sp->Parameters.Create.SecurityContext;
    NT_CREATE_PARAMETERS& P = RxContext->Create.NtCreateParameters;
    P.DesiredAccess = Security != NULL ? Security->DesiredAccess : 0;
    P.AllocationSize = RxContext->CurrentIrp->Overlay.AllocationSize;
    P.FileAttributes = Sp->Parameters.Create.FileAttributes;
    P.ShareAccess = Sp->Parameters.Create.ShareAccess;
    // Options packs two values: the top 8 bits are the disposition and the rest are option flags.
    // 0x01000040 splits into disposition 1, FILE_OPEN, and option 0x40, FILE_NON_DIRECTORY_FILE.
    P.Disposition = Sp->Parameters.Create.Options >> 24;
    P.CreateOptions = Sp->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
    P.SecurityContext = Security;
    RxContext->Create.EaBuffer = RxContext->CurrentIrp->AssociatedIrp.SystemBuffer;
    RxContext->Create.EaLength = Sp->Parameters.Create.EaLength;
    // A default that the mini-redirector may replace during MRxCreate. It is what the caller gets
    // in InformationToReturn, on success and on failure.
    RxContext->Create.ReturnedCreateInformation = FILE_OPENED;

    NTSTATUS Status = FullName(RxContext, &RxContext->Create.CanonicalNameBuffer);
    if (!NT_SUCCESS(Status))
        return Status;
    PV_NET_ROOT V = NULL;
    std::u16string_view Rest;
    Status = FindOrBuildConnection(RxContext, RxpView(&RxContext->Create.CanonicalNameBuffer), &V, &Rest);
    if (NT_SUCCESS(Status) && (P.CreateOptions & FILE_CREATE_TREE_CONNECTION) != 0) {
        ExFreePoolWithTag(RxContext->Create.CanonicalNameBuffer.Buffer, RxTagRecord);
        RxContext->Create.CanonicalNameBuffer = UNICODE_STRING{};
        return OpenTreeConnection(Rx, File, V, Rest);
    }
    // Fcb, V and SrvOpen are non-NULL while this routine owes a release for them. Ownership that
    // moves elsewhere is shown by setting the variable to NULL, and the failure branch releases
    // whatever is left.
    PFCB Fcb = NULL, Locked = NULL;
    PSRV_OPEN SrvOpen = NULL;
    if (NT_SUCCESS(Status)) {
        RxContext->Create.pVNetRoot = V;
        RxContext->Create.pNetRoot = V->pNetRoot;
        RxContext->Create.pSrvCall = V->pNetRoot->pSrvCall;
        Fcb = FindOrAddFcb(Rx, V, Rest);
        PVOID Extension = NULL;
        if (Fcb != NULL)
            SrvOpen = (PSRV_OPEN)NewRecord(sizeof(SRV_OPEN), RDBSS_NTC_SRVOPEN, RDBSS_MANAGE_SRV_OPEN_EXTENSION,
                                           DispatchOf(Rx)->MRxSrvOpenSize, Rx, 0, &Extension, NULL);
        // Covers a failed FCB as well as a failed SRV_OPEN, since the second is attempted only
        // when the first exists.
        if (SrvOpen == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            // The SRV_OPEN takes over the references to its FCB and V_NET_ROOT.
            SrvOpen->Context = Extension;
            SrvOpen->pFcb = Fcb;
            SrvOpen->pVNetRoot = V;
            SrvOpen->pAlreadyPrefixedName = &Fcb->PrivateAlreadyPrefixedName;
            SrvOpen->DesiredAccess = P.DesiredAccess;
            SrvOpen->ShareAccess = P.ShareAccess;
            SrvOpen->CreateOptions = P.CreateOptions;
            InterlockedIncrement((LONG volatile*)&Fcb->pNetRoot->NumberOfSrvOpens);
            // From here ReleaseSrvOpen gives back both references. Leaving the variables set would
            // release them a second time on failure.
            Fcb = NULL;
            V = NULL;
            RxContext->pFcb = SrvOpen->pFcb;
            RxContext->pRelevantSrvOpen = SrvOpen;
            RxContext->pFobx = NULL;
            // Remembers the FCB for unlocking, separately from Fcb, which now stands for a
            // reference still owed.
            Locked = (PFCB)SrvOpen->pFcb;
            LockFcb(Locked);
            Status = DispatchOf(Rx)->MRxCreate != NULL ? DispatchOf(Rx)->MRxCreate(RxContext) : STATUS_NOT_IMPLEMENTED;
            // A FOBX made by the mini-redirector is kept. Failing to allocate one turns a
            // successful create into a failure, since cleanup and close need it.
            if (NT_SUCCESS(Status) && RxContext->pFobx == NULL && RxCreateNetFobx(RxContext, SrvOpen) == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (NT_SUCCESS(Status)) {
        auto Fobx = (PFOBX)RxContext->pFobx;
        // The SRV_OPEN has two references here, its first one and the FOBX's, so this release
        // leaves 1 and can't free it. Closing the FOBX drops the last.
        ReleaseSrvOpen(Rx, SrvOpen);    // the FOBX holds it now
        File->FsContext = SrvOpen->pFcb;
        File->FsContext2 = Fobx;
        // OpenCount falls at close and UncleanCount already at cleanup, so between the two an FCB
        // can have opens but no unclean ones.
        InterlockedIncrement((LONG volatile*)&SrvOpen->pFcb->OpenCount);
        InterlockedIncrement((LONG volatile*)&SrvOpen->pFcb->UncleanCount);
        SrvOpen->OpenCount++;
        SrvOpen->UncleanFobxCount++;
        ((PV_NET_ROOT)SrvOpen->pVNetRoot)->NumberOfOpens++;
        UnlockFcb(Locked);
        RxContext->InformationToReturn = RxContext->Create.ReturnedCreateInformation;
    } else {
        // The release of the open may free the FCB.
        if (Locked != NULL)
            UnlockFcb(Locked);
        // Drops the FOBX's reference to the SRV_OPEN. The next release then drops the create's
        // own, and with it those to the FCB and V_NET_ROOT.
        if (RxContext->pFobx != NULL)
            ReleaseFobx(Rx, (PFOBX)RxContext->pFobx);
        if (SrvOpen != NULL)
            ReleaseSrvOpen(Rx, SrvOpen);
        // Still set only when the SRV_OPEN could not be allocated, so that nothing took the
        // reference over. The same holds for V below.
        if (Fcb != NULL)
            ReleaseFcb(Rx, Fcb);
        if (V != NULL)
            ReleaseVNetRoot(V, TRUE);
        // The records may have been freed, so the context must not lead later code to them.
        RxContext->pFobx = NULL;
        RxContext->pFcb = NULL;
        RxContext->pRelevantSrvOpen = NULL;
        RxContext->InformationToReturn = RxContext->Create.ReturnedCreateInformation;
    }
    ExFreePoolWithTag(RxContext->Create.CanonicalNameBuffer.Buffer, RxTagRecord);
    RxContext->Create.CanonicalNameBuffer = UNICODE_STRING{};
    return Status;
}

NTSTATUS RxpCommonCleanup(PRX_CONTEXT RxContext)
{
    if (RxpIsDeviceFcb(RxContext->pFcb))
        return STATUS_SUCCESS;
    auto Fobx = (PFOBX)RxContext->pFobx;
    // The CleanedUp test makes a second cleanup fail before it can lower the unclean counts again.
    if (Fobx == NULL || Fobx->CleanedUp)
        return STATUS_INVALID_PARAMETER;
    PMINIRDR_DISPATCH D = DispatchOf(RxContext->RxDeviceObject);
    LockFcb((PFCB)RxContext->pFcb);
    // A failure here is reported at the end but doesn't stop the cleanup: locks and counts are
    // dealt with in any case.
    NTSTATUS Status = D->MRxCleanupFobx != NULL ? D->MRxCleanupFobx(RxContext) : STATUS_SUCCESS;
    Fobx->CleanedUp = TRUE;
    RxpReleaseFileLocks(RxContext->RxDeviceObject, (PFCB)RxContext->pFcb, RxContext->pRelevantFileObject);
    InterlockedDecrement((LONG volatile*)&RxContext->pFcb->UncleanCount);
    Fobx->pSrvOpen->UncleanFobxCount--;
    UnlockFcb((PFCB)RxContext->pFcb);
    RxContext->pRelevantFileObject->Flags |= FO_CLEANUP_COMPLETE;
    return Status;
}

NTSTATUS RxpCommonClose(PRX_CONTEXT RxContext)
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    PFILE_OBJECT File = RxContext->pRelevantFileObject;
    if (RxpIsDeviceFcb(RxContext->pFcb)) {
        // The device FCB is part of the device object, so its count is only lowered and nothing is
        // freed at zero.
        InterlockedDecrement(&Rx->DeviceFcb.NodeReferenceCount);
        if (auto V = (PV_NET_ROOT)File->FsContext2) {
            // Undoes OpenTreeConnection. The count is lowered first because the release may free
            // the V_NET_ROOT.
            V->NumberOfOpens--;
            ReleaseVNetRoot(V, TRUE);
        }
    } else {
        auto Fobx = (PFOBX)RxContext->pFobx;
        if (Fobx == NULL)
            return STATUS_INVALID_PARAMETER;
        auto SrvOpen = Fobx->pSrvOpen;
        auto Fcb = (PFCB)SrvOpen->pFcb;
        LockFcb(Fcb);
        InterlockedDecrement((LONG volatile*)&Fcb->OpenCount);
        ((PV_NET_ROOT)SrvOpen->pVNetRoot)->NumberOfOpens--;
        // The server-side open is closed with its last handle. The FOBX and the FCB lock are still
        // held, so the mini-redirector can use both records through the context.
        if (--SrvOpen->OpenCount == 0) {
            SrvOpen->Flags |= SRVOPEN_FLAG_CLOSED;
            if (DispatchOf(Rx)->MRxCloseSrvOpen != NULL)
                DispatchOf(Rx)->MRxCloseSrvOpen(RxContext);
        }
        UnlockFcb(Fcb);
        ReleaseFobx(Rx, Fobx);    // may free the FCB
    }
    // The records may be gone, so the file object is left with no pointers to them.
    File->FsContext = File->FsContext2 = NULL;
    return STATUS_SUCCESS;
}

void RxpFinalizeTable(PRDBSS_DEVICE_OBJECT Rx)
{
    // Dependents go first: releasing the V_NET_ROOTs gives back their references to net roots, and
    // those in turn theirs to server calls. FCBs are not drained here, since they leave their
    // table with their last reference.
    for (PLIST_ENTRY Table : {&Rx->VNetRootTable, &Rx->NetRootTable, &Rx->SrvCallTable}) {
        for (;;) {
            ExAcquireFastMutex(&Rx->TableLock);
            // One entry is taken per hold of the lock and released after it is dropped, so the
            // mini-redirector's finalize routines never run under the fast mutex.
            PLIST_ENTRY E = IsListEmpty(Table) ? NULL : RemoveHeadList(Table);
            if (E != NULL)
                InitializeListHead(E);
            ExReleaseFastMutex(&Rx->TableLock);
            if (E == NULL)
                break;
            PVOID Record = CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
            if (Table == &Rx->VNetRootTable) {
                // Pairs with the count made when the connection was built, and comes before the
                // release that may free the record.
                RxpConnectionCounted((PV_NET_ROOT)Record, false);
                ReleaseVNetRoot((PV_NET_ROOT)Record, TRUE);
            }
            else if (Table == &Rx->NetRootTable)
                ReleaseNetRoot((PNET_ROOT)Record, TRUE);
            else
                ReleaseSrvCall((PSRV_CALL)Record);
        }
    }
}
