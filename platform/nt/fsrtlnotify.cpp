// The notify package: records hang on the caller's list head through a
// link at their start, so the caller's list is the one truth of what is
// watched; everything else is private to this file.
#include "ntfsrtl.h"
#include "ntio.h"
#include "ntrtl.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// Pairs waiting directory-change requests with the changes reported by name. The first call for a
// context makes a record of its directory and filter; later requests queue on that record, and a
// report gives the oldest one the change. When nothing waits, the change is only remembered as
// missed, and the next request is told to enumerate the directory again. Cleanup removes records
// and ends their queued requests. Requests are picked under the sync object's lock but completed
// after its release, since completion runs callbacks that may call back in and the lock is not
// recursive.
struct _REAL_NOTIFY_SYNC {
    std::mutex Lock;
};

namespace {

struct NotifyRecord {
    LIST_ENTRY Link;
    PVOID FsContext;
    std::vector<WCHAR> Directory;
    ULONG Filter;
    BOOLEAN Missed;  // a change came while no request waited
    std::vector<PIRP> Waiting;
};

// The cast holds only while Link is the first member of NotifyRecord.
NotifyRecord* RecordOf(PLIST_ENTRY Link) { return reinterpret_cast<NotifyRecord*>(Link); }

// FsContext is the key of a record. The caller holds the lock, and must keep holding it while it
// uses the result.
NotifyRecord* Find(PLIST_ENTRY List, PVOID FsContext)
{
    for (PLIST_ENTRY L = List->Flink; L != List; L = L->Flink)
        if (RecordOf(L)->FsContext == FsContext)
            return RecordOf(L);
    return NULL;
}

void Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    // The status goes in first, because completing may free the request; nothing here touches it
    // afterwards.
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

// One entry into the request's buffer; STATUS_NOTIFY_ENUM_DIR when it does not fit.
void CompleteWithChange(PIRP Irp, ULONG Action, const WCHAR* Name, ULONG NameBytes)
{
    ULONG Length = IoGetCurrentIrpStackLocation(Irp)->Parameters.NotifyDirectory.Length;
    PVOID Buffer = Irp->MdlAddress != NULL ? MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority)
                                           : Irp->UserBuffer;
    // The fixed part is three ULONGs, 12 bytes, so a five-character name of 10 bytes needs 22. The
    // name carries no terminator; FileNameLength bounds it.
    ULONG Needed = (ULONG)offsetof(FILE_NOTIFY_INFORMATION, FileName) + NameBytes;
    if (Buffer == NULL || Length < Needed) {
        Complete(Irp, STATUS_NOTIFY_ENUM_DIR, 0);
        return;
    }
    auto* Info = static_cast<PFILE_NOTIFY_INFORMATION>(Buffer);
    Info->NextEntryOffset = 0;
    Info->Action = Action;
    Info->FileNameLength = NameBytes;
    memcpy(Info->FileName, Name, NameBytes);
    Complete(Irp, STATUS_SUCCESS, Needed);
}

bool EqualIgnoringCase(const WCHAR* A, const WCHAR* B, size_t Count)
{
    for (size_t i = 0; i < Count; i++)
        if (RtlUpcaseUnicodeChar(A[i]) != RtlUpcaseUnicodeChar(B[i]))
            return false;
    return true;
}

// The requests to complete are taken out under the lock and completed after it.
void CleanupRecord(PLIST_ENTRY Link, std::vector<PIRP>* Ended)
{
    // Both the record and the link inside it are gone on return, so a caller walking the list has
    // to start again from the head.
    NotifyRecord* R = RecordOf(Link);
    RemoveEntryList(&R->Link);
    Ended->insert(Ended->end(), R->Waiting.begin(), R->Waiting.end());
    delete R;
}

void EndAll(const std::vector<PIRP>& Ended)
{
    for (PIRP Irp : Ended)
        Complete(Irp, STATUS_NOTIFY_CLEANUP, 0);
}

}

// The pointer is NULL when memory runs out. The other routines lock through it, so the caller has
// to test it first.
VOID FsRtlNotifyInitializeSync(PNOTIFY_SYNC* NotifySync) { *NotifySync = new (std::nothrow) _REAL_NOTIFY_SYNC; }

VOID FsRtlNotifyUninitializeSync(PNOTIFY_SYNC* NotifySync)
{
    delete *NotifySync;
    *NotifySync = NULL;
}

VOID FsRtlNotifyFullChangeDirectory(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext,
                                    PSTRING FullDirectoryName, BOOLEAN WatchTree, BOOLEAN, ULONG CompletionFilter,
                                    PIRP NotifyIrp, PVOID, PVOID)
{
    NT_ASSERT(!WatchTree);
    bool EnumDir = false;
    {
        std::lock_guard<std::mutex> Guard(NotifySync->Lock);
        NotifyRecord* R = Find(NotifyList, FsContext);
        if (R == NULL) {
            // The braces zero Filter and Missed, so a new record starts with no missed change.
            R = new (std::nothrow) NotifyRecord{};
            if (R == NULL) {
                EnumDir = NotifyIrp != NULL;
            } else {
                R->FsContext = FsContext;
                const WCHAR* Name = reinterpret_cast<const WCHAR*>(FullDirectoryName->Buffer);
                // The name is copied, so the caller's string need not outlive the call. Directory
                // and filter are set only here; later calls for the same context leave them as
                // they are.
                R->Directory.assign(Name, Name + FullDirectoryName->Length / sizeof(WCHAR));
                R->Filter = CompletionFilter;
                InsertTailList(NotifyList, &R->Link);
            }
        }
        // A call without a request only sets up the record, and changes from then on count as
        // missed.
        if (R != NULL && NotifyIrp != NULL) {
            if (R->Missed) {
                R->Missed = FALSE;
                EnumDir = true;
            } else {
                // Marked before the lock is released: once queued, the request may be completed by
                // another thread at any moment.
                IoMarkIrpPending(NotifyIrp);
                R->Waiting.push_back(NotifyIrp);
            }
        }
    }
    if (EnumDir) {
        // The caller answers STATUS_PENDING for every request it hands over.
        IoMarkIrpPending(NotifyIrp);
        Complete(NotifyIrp, STATUS_NOTIFY_ENUM_DIR, 0);
    }
}

VOID FsRtlNotifyFullReportChange(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PSTRING FullTargetName,
                                 USHORT TargetNameOffset, PSTRING, PSTRING, ULONG FilterMatch, ULONG Action, PVOID)
{
    const WCHAR* Full = reinterpret_cast<const WCHAR*>(FullTargetName->Buffer);
    size_t FullCount = FullTargetName->Length / sizeof(WCHAR);
    // The offset is in bytes. For "\dir\a.txt" an offset of 10 gives NameAt 5 and a parent of 4
    // characters, "\dir"; for "\a.txt" an offset of 2 gives NameAt 1 and the parent "\".
    size_t NameAt = TargetNameOffset / sizeof(WCHAR);
    if (NameAt > FullCount)
        return;
    // The parent ends before the separator in front of the name (a root parent is "\").
    size_t ParentCount = NameAt > 1 ? NameAt - 1 : NameAt;
    struct Due {
        PIRP Irp;
        size_t NameAt;
    };
    std::vector<Due> Ready;
    {
        std::lock_guard<std::mutex> Guard(NotifySync->Lock);
        for (PLIST_ENTRY L = NotifyList->Flink; L != NotifyList; L = L->Flink) {
            NotifyRecord* R = RecordOf(L);
            if ((R->Filter & FilterMatch) == 0)
                continue;
            size_t DirCount = R->Directory.size();
            // The whole parent must match, so a change in a subfolder does not reach a record for
            // the folder above.
            if (DirCount != ParentCount || !EqualIgnoringCase(R->Directory.data(), Full, DirCount))
                continue;
            if (R->Waiting.empty()) {
                R->Missed = TRUE;
                continue;
            }
            // One change uses up one request per record, oldest first.
            Ready.push_back({R->Waiting.front(), NameAt});
            R->Waiting.erase(R->Waiting.begin());
        }
    }
    // The names still point into the caller's buffer, which must stay valid until this loop ends.
    for (const Due& D : Ready)
        CompleteWithChange(D.Irp, Action, Full + D.NameAt, (ULONG)((FullCount - D.NameAt) * sizeof(WCHAR)));
}

VOID FsRtlNotifyCleanup(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext)
{
    std::vector<PIRP> Ended;
    {
        std::lock_guard<std::mutex> Guard(NotifySync->Lock);
        NotifyRecord* R = Find(NotifyList, FsContext);
        if (R != NULL)
            CleanupRecord(&R->Link, &Ended);
    }
    EndAll(Ended);
}

VOID FsRtlNotifyCleanupAll(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList)
{
    std::vector<PIRP> Ended;
    {
        std::lock_guard<std::mutex> Guard(NotifySync->Lock);
        while (!IsListEmpty(NotifyList))
            CleanupRecord(NotifyList->Flink, &Ended);
    }
    EndAll(Ended);
}
