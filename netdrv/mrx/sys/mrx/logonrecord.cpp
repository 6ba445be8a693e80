#include "logonrecord.h"

#include "pool.h"

namespace {

// The request's name list (the system's EA name records): next-entry offset
// (4), name length (1), the name.
constexpr ULONG ListNameAt = 5;
// An answer entry (the system's full EA record): next-entry offset (4),
// flags (1), name length (1), value length (2), the name and its NUL, the
// value.
constexpr ULONG EntryNameAt = 8;
constexpr ULONG NameChars = sizeof PLV_LOGON_STATUS_EA - 1;
constexpr ULONG ValueAt = PLV_LOGON_EA_VALUE_AT;
static_assert(ValueAt == EntryNameAt + NameChars + 1, "both names are as long");
// LV.LogonStatus's value is the status; LV.LogonResult's the status, the
// flags, the data length and the data (the ADDCONN answer's layout).
constexpr ULONG ResultHeadBytes = PLV_LOGON_RESULT_HEAD_BYTES;
// Room a name needs before its entry is written, as callers of these names
// size their buffers.
constexpr ULONG MinimumRemaining = 12;
constexpr ULONG StatusNeeds = 31;
constexpr ULONG ResultNeeds = PLV_LOGON_RESULT_NEEDS;
constexpr ULONG MaxNames = 16;

PlvLogonRecord* RecordOf(PMRX_V_NET_ROOT VNetRoot)
{
    auto* Record = VNetRoot != NULL ? static_cast<PlvLogonRecord*>(VNetRoot->Context2) : NULL;
    return Record != NULL && Record->NodeTypeCode == PLV_NTC_LOGON_RECORD && Record->NodeByteSize == sizeof *Record
               ? Record
               : NULL;
}

void Put16(PUCHAR At, USHORT Value) { RtlCopyMemory(At, &Value, sizeof Value); }
void Put32(PUCHAR At, ULONG Value) { RtlCopyMemory(At, &Value, sizeof Value); }

// One answer entry at Entry for a name of the list; its size in *Size.
NTSTATUS FillEntry(const PlvLogonRecord* Record, const UCHAR* Name, ULONG Length, PUCHAR Entry, ULONG Remaining,
                   PULONG Size)
{
    BOOLEAN Status = Length == NameChars && RtlCompareMemory(Name, PLV_LOGON_STATUS_EA, NameChars) == NameChars;
    BOOLEAN Result = Length == NameChars && RtlCompareMemory(Name, PLV_LOGON_RESULT_EA, NameChars) == NameChars;
    if (!Status && !Result)
        return STATUS_INVALID_PARAMETER;
    if ((Status && Remaining < StatusNeeds) || (Result && Remaining < ResultNeeds))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG Data = 0;
    if (Result)
        Data = Record->DataLength < Remaining - ResultNeeds ? Record->DataLength : Remaining - ResultNeeds;
    ULONG ValueBytes = Status ? sizeof(ULONG) : ResultHeadBytes + Data;
    RtlZeroMemory(Entry, ValueAt);
    Entry[5] = (UCHAR)NameChars;
    Put16(Entry + 6, (USHORT)ValueBytes);
    RtlCopyMemory(Entry + EntryNameAt, Status ? PLV_LOGON_STATUS_EA : PLV_LOGON_RESULT_EA, NameChars);
    Put32(Entry + ValueAt, (ULONG)Record->LogonStatus);
    if (Result) {
        Put32(Entry + ValueAt + 4, Record->StatusFlags);
        Put16(Entry + ValueAt + 8, (USHORT)Data);
        if (Data != 0)
            RtlCopyMemory(Entry + ValueAt + ResultHeadBytes, Record->Data, Data);
    }
    *Size = ValueAt + ValueBytes;
    return STATUS_SUCCESS;
}

}  // namespace

void LogonRecord_Attach(PMRX_V_NET_ROOT VNetRoot, NTSTATUS LogonStatus, const PlvMapSession* Session)
{
    if (VNetRoot == NULL || VNetRoot->Context2 != NULL)
        return;
    auto* Record = static_cast<PlvLogonRecord*>(Pool_Alloc(sizeof(PlvLogonRecord), PLV_TAG_MISC));
    if (Record == NULL)
        return;
    Record->NodeTypeCode = PLV_NTC_LOGON_RECORD;
    Record->NodeByteSize = sizeof *Record;
    Record->LogonStatus = LogonStatus;
    if (Session != NULL) {
        Record->StatusFlags = Session->NetworkStatusFlags;
        ULONG Length = Session->ErrorText.Buffer != NULL ? Session->ErrorText.Length : 0;
        if (Length > MAXUSHORT)
            Length = MAXUSHORT;
        // Without memory for the text the record still says how the login went.
        Record->Data = Length != 0 ? static_cast<PUCHAR>(Pool_Duplicate(Session->ErrorText.Buffer, Length, PLV_TAG_MISC))
                                   : NULL;
        Record->DataLength = Record->Data != NULL ? (USHORT)Length : 0;
    }
    VNetRoot->Context2 = Record;
}

void LogonRecord_Free(PMRX_V_NET_ROOT VNetRoot)
{
    PlvLogonRecord* Record = RecordOf(VNetRoot);
    if (Record == NULL)
        return;
    VNetRoot->Context2 = NULL;
    if (Record->Data != NULL) {
        RtlZeroMemory(Record->Data, Record->DataLength);
        Pool_Free(Record->Data);
    }
    Pool_Free(Record);
}

const PlvLogonRecord* LogonRecord_OfFile(PFILE_OBJECT File)
{
    auto* VNetRoot = File != NULL ? static_cast<PMRX_V_NET_ROOT>(File->FsContext2) : NULL;
    if (VNetRoot == NULL || VNetRoot->NodeTypeCode != RDBSS_NTC_V_NETROOT)
        return NULL;
    return RecordOf(VNetRoot);
}

NTSTATUS PlvDevQueryLogonStatusEa(PIRP Irp)
{
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    const PlvLogonRecord* Record = LogonRecord_OfFile(Sp->FileObject);
    if (Record == NULL)
        return STATUS_NOT_IMPLEMENTED;
    auto* Out = static_cast<PUCHAR>(Irp->MdlAddress != NULL
                                        ? MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority)
                                        : Irp->UserBuffer);
    ULONG Length = Out != NULL ? Sp->Parameters.QueryEa.Length : 0;
    const auto* List = static_cast<const UCHAR*>(Sp->Parameters.QueryEa.EaList);
    ULONG ListLength = List != NULL ? Sp->Parameters.QueryEa.EaListLength : 0;
    NTSTATUS Status = ListLength == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    ULONG At = 0, Used = 0;
    PUCHAR Previous = NULL;
    ULONG PreviousSize = 0;
    for (ULONG Names = 0; NT_SUCCESS(Status) && At < ListLength && Names < MaxNames; Names++) {
        if (ListLength - At < ListNameAt || ListLength - At - ListNameAt < List[At + 4]) {
            Status = STATUS_EA_LIST_INCONSISTENT;
            break;
        }
        ULONG Next;
        RtlCopyMemory(&Next, List + At, sizeof Next);
        // The entry after the previous one starts on a 4-byte boundary; the
        // padding is charged too, so nothing lands past the buffer.
        ULONG Start = Previous == NULL ? 0 : Used + ((PreviousSize + 3) & ~3u) - PreviousSize;
        if (Start > Length || Length - Start < MinimumRemaining) {
            Status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        ULONG Size = 0;
        Status = FillEntry(Record, List + At + ListNameAt, List[At + 4], Out + Start, Length - Start, &Size);
        if (!NT_SUCCESS(Status))
            break;
        if (Previous != NULL) {
            Put32(Previous, (ULONG)(Out + Start - Previous));
            RtlZeroMemory(Out + Used, Start - Used);
        }
        Previous = Out + Start;
        PreviousSize = Size;
        Used = Start + Size;
        if (Next == 0)
            break;
        if (Next < ListNameAt + List[At + 4] || Next > ListLength - At || (Next & 3) != 0) {
            Status = STATUS_EA_LIST_INCONSISTENT;
            break;
        }
        At += Next;
    }
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = NT_SUCCESS(Status) ? Used : 0;
    return Status;
}
