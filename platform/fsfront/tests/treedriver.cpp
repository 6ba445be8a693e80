// The tree driver: one lock over the tree and the log; requests complete
// on the sending thread.
#include "treedriver.h"

#include "iomgr/iomgr.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <cstring>
#include <map>
#include <set>

namespace treedriver {
namespace {

// A byte-range lock of one file object and key.
struct Range {
    // Compared by pointer, and together with Key it says whose lock this is. Cleanup of the file
    // object drops its ranges whatever their key.
    PFILE_OBJECT Owner;
    ULONG Key;
    LONGLONG Offset;
    LONGLONG Length;
    bool Exclusive;
};

// Start, AddFolder and AddFile fill the first members by position (path, folder, data,
// attributes), so their order must stay and new fields belong after them.
struct Node {
    std::u16string Path;    // as created
    bool Folder = false;
    std::string Data;
    // Zero means no attribute is set; queries and listings then report FILE_ATTRIBUTE_NORMAL in
    // its place.
    ULONG Attributes = 0;
    FILE_BASIC_INFORMATION Times{};
    std::set<ULONG> Denied;
    bool ForProcess = false;
    bool Gate = false;
    std::map<std::string, std::pair<std::string, std::string>> Eas;    // by upper-cased name: name, value
    std::vector<Range> Locks;
};

// One open: the node's key and the listing's position.
struct OpenState {
    // A key and not a pointer, because Remove or another open may erase the node. Dispatch looks
    // it up again for each request.
    std::u16string Key;
    // Index into the sorted children of the folder, which each listing request collects afresh.
    size_t Next = 0;
    size_t NextEa = 0;
    bool DeleteOnCleanup = false;
};

struct ControlAnswer {
    NTSTATUS Status;
    std::string Output;
    ULONG_PTR Information;
};

// Guards the tree, the answers, the log and the counters below. It is not recursive, so the
// helpers called from Dispatch rely on it being held and do not take it.
std::mutex Lock;
std::map<ULONG, ControlAnswer> Answers;
std::condition_variable GateChanged;
std::map<std::u16string, Node> Tree;
std::vector<Seen> Entries;
size_t Opens = 0;
// ReadsInGate counts the gate reads now waiting. MostInGate is its peak and falls back only in
// Start, so once two reads have met, later gate reads pass without waiting.
int ReadsInGate = 0;
int MostInGate = 0;
DRIVER_OBJECT Driver;
PDEVICE_OBJECT Device;
UNICODE_STRING Name{};
const WCHAR NameText[] = u"\\Device\\FsFrontTree";

// Upper-cases the path so that lookups ignore case: \PLV@srv\share is stored under \PLV@SRV\SHARE.
// The spelling as created lives on in the node's Path.
std::u16string Key(std::u16string_view Path)
{
    std::u16string K(Path);
    for (WCHAR& C : K)
        C = RtlUpcaseUnicodeChar(C);
    return K;
}

// \A\B gives \A, and \A gives an empty string. Start puts no node under the empty key, so creating
// a new top-level name fails the parent check.
std::u16string ParentOf(const std::u16string& K) { return K.substr(0, K.rfind(u'\\')); }

std::u16string LeafOf(const std::u16string& P) { return P.substr(P.rfind(u'\\') + 1); }

// Length counts bytes and the buffer need not end in a zero, hence the division and the explicit
// count.
std::u16string Text(PCUNICODE_STRING S) { return std::u16string(S->Buffer, S->Length / sizeof(WCHAR)); }

// Takes the last sub-authority of the user's SID as the uid. The SID has 8 bytes of header and
// then 4 per sub-authority, so with two of them the last one starts at 8 + 4 * 1 = 12. If the
// token query fails, Uid stays 0.
void Caller(Seen* S)
{
    SECURITY_SUBJECT_CONTEXT Subject;
    SeCaptureSubjectContext(&Subject);
    PVOID Info = NULL;
    if (NT_SUCCESS(SeQueryInformationToken(SeQuerySubjectContextToken(&Subject), TokenUser, &Info))) {
        auto* Sid = (SID*)((TOKEN_USER*)Info)->User.Sid;
        memcpy(&S->Uid, (PUCHAR)Sid + 8 + 4 * (Sid->SubAuthorityCount - 1), 4);
        ExFreePool(Info);
    }
    SeReleaseSubjectContext(&Subject);
    S->ProcessId = (ULONG)(ULONG_PTR)PsGetCurrentProcessId();
}

// A request with an MDL carries its buffer as locked pages, which need a system address; otherwise
// the pointer in the request is used directly.
PVOID UserBuffer(PIRP Irp)
{
    return Irp->MdlAddress != NULL ? MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority)
                                   : Irp->UserBuffer;
}

// The map is sorted, so if anything lies below K, the first key after K plus a backslash starts
// with that prefix. The backslash keeps a sibling such as \AB from counting as a child of \A.
bool HasChildren(const std::u16string& K)
{
    auto It = Tree.upper_bound(K + u"\\");
    return It != Tree.end() && It->first.compare(0, K.size() + 1, K + u"\\") == 0;
}

// The order of the checks decides which status a caller sees: denial comes before everything else,
// and a name collision before a folder or file mismatch. Only a successful create leaves an
// OpenState behind.
NTSTATUS Create(PIO_STACK_LOCATION Sp, Seen* S, ULONG_PTR* Info)
{
    // The top 8 bits hold the disposition and the low 24 the create options: 0x02000040 is
    // disposition 2 (FILE_CREATE) with option 0x40 (FILE_NON_DIRECTORY_FILE).
    ULONG Options = Sp->Parameters.Create.Options;
    S->Disposition = Options >> 24;
    S->Options = Options & FILE_VALID_OPTION_FLAGS;
    S->Access = Sp->Parameters.Create.SecurityContext->DesiredAccess;
    std::u16string K = Key(S->Name);
    auto It = Tree.find(K);
    if (It != Tree.end() && It->second.ForProcess)
        PsNoteAnswerForProcess();
    if (It != Tree.end() && It->second.Denied.count(S->Uid) != 0)
        return STATUS_ACCESS_DENIED;
    if (It == Tree.end()) {
        // Checked before the disposition, so a missing parent folder is told apart from a missing
        // last name.
        if (Tree.count(ParentOf(K)) == 0)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        if (S->Disposition == FILE_OPEN || S->Disposition == FILE_OVERWRITE)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        Node N;
        N.Path = S->Name;
        N.Folder = (S->Options & FILE_DIRECTORY_FILE) != 0;
        N.Attributes =
            N.Folder ? FILE_ATTRIBUTE_DIRECTORY : (Sp->Parameters.Create.FileAttributes & ~FILE_ATTRIBUTE_NORMAL);
        It = Tree.emplace(K, N).first;
        *Info = FILE_CREATED;
    } else {
        Node& N = It->second;
        if (S->Disposition == FILE_CREATE)
            return STATUS_OBJECT_NAME_COLLISION;
        if (N.Folder && (S->Options & FILE_NON_DIRECTORY_FILE))
            return STATUS_FILE_IS_A_DIRECTORY;
        if (!N.Folder && (S->Options & FILE_DIRECTORY_FILE))
            return STATUS_NOT_A_DIRECTORY;
        *Info = FILE_OPENED;
        // Only the data is dropped; attributes, times and EAs of the node stay as they were.
        if (S->Disposition == FILE_OVERWRITE || S->Disposition == FILE_OVERWRITE_IF) {
            N.Data.clear();
            *Info = FILE_OVERWRITTEN;
        }
    }
    // The file object carries this state until IRP_MJ_CLOSE deletes it and lowers Opens again.
    Sp->FileObject->FsContext2 = new OpenState{K};
    Opens++;
    return STATUS_SUCCESS;
}

// A gate read waits with the lock released, so the other read can come in.
NTSTATUS ReadWrite(PIRP Irp, PIO_STACK_LOCATION Sp, Node& N, Seen* S, ULONG_PTR* Info,
                   std::unique_lock<std::mutex>& Held)
{
    bool Read = Sp->MajorFunction == IRP_MJ_READ;
    S->Length = Read ? Sp->Parameters.Read.Length : Sp->Parameters.Write.Length;
    S->Offset = Read ? Sp->Parameters.Read.ByteOffset.QuadPart : Sp->Parameters.Write.ByteOffset.QuadPart;
    auto* Buffer = (char*)UserBuffer(Irp);
    if (!Read) {
        // A write past the end grows the file, and the gap reads as zeros: 4 bytes at offset 10 of
        // a 6-byte file give 14 bytes, with 6 to 9 zero.
        if (N.Data.size() < (size_t)S->Offset + S->Length)
            N.Data.resize((size_t)S->Offset + S->Length);
        memcpy(N.Data.data() + S->Offset, Buffer, S->Length);
        *Info = S->Length;
        return STATUS_SUCCESS;
    }
    if (N.Gate) {
        ReadsInGate++;
        // The peak must be raised before the notify and the wait. The second read makes it 2,
        // which wakes the first and lets the second through its own wait at once.
        MostInGate = std::max(MostInGate, ReadsInGate);
        GateChanged.notify_all();
        // Tests the peak and not the current count, since the read that wakes first has already
        // lowered ReadsInGate when the other looks. After 5 seconds the read goes on alone. N must
        // stay in the tree during the wait; changes to other nodes do not move it.
        GateChanged.wait_for(Held, std::chrono::seconds(5), [] { return MostInGate >= 2; });
        ReadsInGate--;
    }
    // Covers every read of an empty file too. A read that starts inside the data is cut at its
    // end: offset 8, length 10 in 12 bytes returns 4.
    if ((size_t)S->Offset >= N.Data.size())
        return STATUS_END_OF_FILE;
    size_t Count = std::min<size_t>(S->Length, N.Data.size() - (size_t)S->Offset);
    memcpy(Buffer, N.Data.data() + S->Offset, Count);
    *Info = Count;
    return STATUS_SUCCESS;
}

NTSTATUS QueryFile(PIRP Irp, PIO_STACK_LOCATION Sp, Node& N, Seen* S, ULONG_PTR* Info)
{
    S->Class = Sp->Parameters.QueryFile.FileInformationClass;
    S->Length = Sp->Parameters.QueryFile.Length;
    PVOID Out = Irp->AssociatedIrp.SystemBuffer;
    // A buffer that is too short fails this test as well and ends in the same status as an unknown
    // class.
    if (S->Class == FileBasicInformation && S->Length >= sizeof(FILE_BASIC_INFORMATION)) {
        auto* B = (PFILE_BASIC_INFORMATION)Out;
        *B = N.Times;
        B->FileAttributes = N.Attributes != 0 ? N.Attributes : FILE_ATTRIBUTE_NORMAL;
        *Info = sizeof *B;
        return STATUS_SUCCESS;
    }
    if (S->Class == FileStandardInformation && S->Length >= sizeof(FILE_STANDARD_INFORMATION)) {
        auto* St = (PFILE_STANDARD_INFORMATION)Out;
        *St = FILE_STANDARD_INFORMATION{};
        St->EndOfFile.QuadPart = (LONGLONG)N.Data.size();
        // Rounds up to whole 4096-byte units: 5000 bytes give 9095 / 4096 = 2 units, so 8192, and
        // an empty file gives 0.
        St->AllocationSize.QuadPart = (LONGLONG)(N.Data.size() + 4095) / 4096 * 4096;
        St->NumberOfLinks = 1;
        St->Directory = N.Folder;
        *Info = sizeof *St;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_INFO_CLASS;
}

// Takes the open and not just the node, because a rename changes the open's key and a delete
// request is marked on the open.
NTSTATUS SetFile(PIRP Irp, PIO_STACK_LOCATION Sp, OpenState* O, Seen* S)
{
    // Cannot throw: Dispatch has found this key under the same hold of the lock.
    Node& N = Tree.at(O->Key);
    S->Class = Sp->Parameters.SetFile.FileInformationClass;
    S->Length = Sp->Parameters.SetFile.Length;
    S->Replace = Sp->Parameters.SetFile.ReplaceIfExists;
    PVOID In = Irp->AssociatedIrp.SystemBuffer;
    switch (S->Class) {
    case FileBasicInformation: {
        S->Basic = *(PFILE_BASIC_INFORMATION)In;
        // A time of zero means leave it alone, so only the nonzero ones are copied.
        LARGE_INTEGER* To[] = {&N.Times.CreationTime, &N.Times.LastAccessTime, &N.Times.LastWriteTime,
                               &N.Times.ChangeTime};
        const LARGE_INTEGER From[] = {S->Basic.CreationTime, S->Basic.LastAccessTime, S->Basic.LastWriteTime,
                                      S->Basic.ChangeTime};
        for (int i = 0; i < 4; i++)
            if (From[i].QuadPart != 0)
                *To[i] = From[i];
        // Zero leaves the attributes unchanged, while FILE_ATTRIBUTE_NORMAL alone clears them. The
        // folder bit follows the node and cannot be set or removed here.
        if (S->Basic.FileAttributes != 0)
            N.Attributes =
                (S->Basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | (N.Folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
        return STATUS_SUCCESS;
    }
    case FileEndOfFileInformation:
        S->Offset = ((PFILE_END_OF_FILE_INFORMATION)In)->EndOfFile.QuadPart;
        N.Data.resize((size_t)S->Offset);
        return STATUS_SUCCESS;
    case FileDispositionInformation:
        if (N.Folder && HasChildren(O->Key))
            return STATUS_DIRECTORY_NOT_EMPTY;
        // Nothing is erased yet: the node goes at this open's cleanup, and a later request with
        // DeleteFile false withdraws the mark.
        O->DeleteOnCleanup = ((PFILE_DISPOSITION_INFORMATION)In)->DeleteFile;
        return STATUS_SUCCESS;
    case FileRenameInformation: {
        auto* R = (PFILE_RENAME_INFORMATION)In;
        S->Target.assign(R->FileName, R->FileNameLength / sizeof(WCHAR));
        std::u16string K = Key(S->Target);
        if (Tree.count(ParentOf(K)) == 0)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        // The test against the open's own key lets a rename that changes only the case through, as
        // both spellings have the same key.
        if (Tree.count(K) != 0 && K != O->Key && !R->ReplaceIfExists)
            return STATUS_OBJECT_NAME_COLLISION;
        // Copied first because N refers into the tree and is gone after the erase. The erase comes
        // before the insert so that a case-only rename, where both keys are equal, does not delete
        // its own result.
        Node Moved = N;
        Moved.Path = S->Target;
        Tree.erase(O->Key);
        Tree[K] = Moved;
        // Without this the open would look under the old key and its next request would not find
        // the moved node.
        O->Key = K;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
}

NTSTATUS QueryDirectory(PIRP Irp, PIO_STACK_LOCATION Sp, OpenState* O, Seen* S, ULONG_PTR* Info)
{
    S->Class = Sp->Parameters.QueryDirectory.FileInformationClass;
    S->Length = Sp->Parameters.QueryDirectory.Length;
    if (S->Class != FileIdBothDirectoryInformation)
        return STATUS_INVALID_INFO_CLASS;
    if (Sp->Flags & SL_RESTART_SCAN)
        O->Next = 0;
    // Direct children only, in the order of their upper-cased names, which is what gives Next a
    // stable meaning from one call to the next while the folder does not change.
    std::vector<const Node*> Children;
    for (auto& [K, N] : Tree)
        if (K.size() > O->Key.size() && ParentOf(K) == O->Key)
            Children.push_back(&N);
    auto* Out = (PUCHAR)UserBuffer(Irp);
    ULONG At = 0;
    PFILE_ID_BOTH_DIR_INFORMATION Last = NULL;
    while (O->Next < Children.size()) {
        const Node* N = Children[O->Next];
        std::u16string Leaf = LeafOf(N->Path);
        ULONG Size = (ULONG)(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) + Leaf.size() * sizeof(WCHAR));
        // Entries start on 8-byte boundaries: one that ends at 110 is followed by one at (110 + 7)
        // & ~7 = 112.
        ULONG Start = (At + 7) & ~7u;
        // Next still points at the entry that did not fit, so the following call begins with it.
        if (Start + Size > S->Length)
            break;
        auto* E = (PFILE_ID_BOTH_DIR_INFORMATION)(Out + Start);
        // Noted only for entries that really go into this answer.
        if (N->ForProcess)
            PsNoteAnswerForProcess();
        // Also zeroes NextEntryOffset, which marks the end of the chain unless a later entry is
        // linked to this one.
        memset(E, 0, Size);
        E->LastWriteTime = N->Times.LastWriteTime;
        E->EndOfFile.QuadPart = (LONGLONG)N->Data.size();
        E->FileAttributes = N->Attributes != 0 ? N->Attributes : FILE_ATTRIBUTE_NORMAL;
        E->FileNameLength = (ULONG)(Leaf.size() * sizeof(WCHAR));
        memcpy(E->FileName, Leaf.data(), E->FileNameLength);
        if (Last != NULL)
            Last->NextEntryOffset = (ULONG)((PUCHAR)E - (PUCHAR)Last);
        Last = E;
        At = Start + Size;
        O->Next++;
    }
    // Nothing was written: either the listing is finished (or the folder empty), or the buffer
    // cannot hold even the next single entry.
    if (Last == NULL)
        return O->Next < Children.size() ? STATUS_BUFFER_TOO_SMALL : STATUS_NO_MORE_FILES;
    *Info = At;
    return STATUS_SUCCESS;
}

// EA names match without regard to case. The cast to unsigned char is needed because toupper is
// undefined for negative values other than EOF.
std::string EaKey(std::string Name)
{
    for (char& C : Name)
        C = (char)toupper((unsigned char)C);
    return Name;
}

// What the log keeps of an EA request's entry: header, a short name, and
// the start of its value.
constexpr ULONG EaEntryBytes = 24;

// Appends one FILE_FULL_EA_INFORMATION entry at the next 4-byte boundary;
// FALSE when it does not fit in Length.
bool PutEa(PUCHAR Out, ULONG Length, ULONG* At, PFILE_FULL_EA_INFORMATION* Last, const std::string& Name,
           const std::string& Value)
{
    // The header takes 8 bytes, so name AB with value xyz takes 8 + 2 + 1 + 3 = 14, and the next
    // entry starts at 16.
    ULONG Start = (*At + 3) & ~3u;
    ULONG Size = (ULONG)(offsetof(FILE_FULL_EA_INFORMATION, EaName) + Name.size() + 1 + Value.size());
    // Returns before it touches the buffer, At or Last, so the caller can still report the entries
    // already placed.
    if (Start + Size > Length)
        return false;
    auto* E = (PFILE_FULL_EA_INFORMATION)(Out + Start);
    memset(E, 0, Size);
    E->EaNameLength = (UCHAR)Name.size();
    E->EaValueLength = (USHORT)Value.size();
    memcpy(E->EaName, Name.c_str(), Name.size() + 1);
    memcpy(E->EaName + Name.size() + 1, Value.data(), Value.size());
    if (*Last != NULL)
        (*Last)->NextEntryOffset = (ULONG)((PUCHAR)E - (PUCHAR)*Last);
    *Last = E;
    *At = Start + Size;
    return true;
}

// The named EAs of the list (a missing one with no value), or the next
// ones of the file as far as they fit.
NTSTATUS QueryEa(PIRP Irp, PIO_STACK_LOCATION Sp, Node& N, OpenState* O, Seen* S, ULONG_PTR* Info)
{
    S->Length = Sp->Parameters.QueryEa.Length;
    auto* Out = (PUCHAR)UserBuffer(Irp);
    // Must come before the first PutEa, which writes its output over this same buffer.
    S->EaEntry.assign((const char*)Out, std::min<ULONG>(S->Length, EaEntryBytes));
    ULONG At = 0;
    PFILE_FULL_EA_INFORMATION Last = NULL;
    if (Sp->Parameters.QueryEa.EaList != NULL) {
        auto* Get = (PFILE_GET_EA_INFORMATION)Sp->Parameters.QueryEa.EaList;
        for (;;) {
            std::string Name(Get->EaName, Get->EaNameLength);
            S->Eas.push_back(Name);
            auto It = N.Eas.find(EaKey(Name));
            // With a list it is all or nothing: one entry that does not fit fails the request, and
            // Info stays 0 even if earlier entries were written.
            if (!PutEa(Out, S->Length, &At, &Last, Name, It != N.Eas.end() ? It->second.second : ""))
                return STATUS_BUFFER_OVERFLOW;
            if (Get->NextEntryOffset == 0)
                break;
            Get = (PFILE_GET_EA_INFORMATION)((PUCHAR)Get + Get->NextEntryOffset);
        }
        *Info = At;
        return STATUS_SUCCESS;
    }
    // A file without EAs gets its own status, distinct from a scan that has run through them all.
    if (N.Eas.empty())
        return STATUS_NO_EAS_ON_FILE;
    if (Sp->Flags & SL_RESTART_SCAN)
        O->NextEa = 0;
    auto It = N.Eas.begin();
    // EAs may have been removed since the last call, so the position is capped to keep the
    // iterator from passing the end.
    std::advance(It, std::min(O->NextEa, N.Eas.size()));
    for (; It != N.Eas.end(); ++It, O->NextEa++)
        if (!PutEa(Out, S->Length, &At, &Last, It->second.first, It->second.second))
            break;
    // As in QueryDirectory, nothing written means either the end of the scan or a buffer too small
    // for the next entry.
    if (Last == NULL)
        return It == N.Eas.end() ? STATUS_NO_MORE_EAS : STATUS_BUFFER_OVERFLOW;
    *Info = At;
    return STATUS_SUCCESS;
}

NTSTATUS SetEa(PIRP Irp, PIO_STACK_LOCATION Sp, Node& N, Seen* S)
{
    S->Length = Sp->Parameters.SetEa.Length;
    auto* E = (PFILE_FULL_EA_INFORMATION)UserBuffer(Irp);
    S->EaEntry.assign((const char*)E, std::min<ULONG>(S->Length, EaEntryBytes));
    for (;;) {
        // The name field may be padded with zeros that align the value.
        std::string Name(E->EaName, strnlen(E->EaName, E->EaNameLength));
        // Skips the full EaNameLength and not the trimmed name: for AB padded to 4 bytes, the
        // value starts at 4 + 1 = 5.
        std::string Value(E->EaName + E->EaNameLength + 1, E->EaValueLength);
        S->Eas.push_back(Name);
        // An empty value deletes the EA. Otherwise the entry replaces any of the same name in
        // another case and keeps the new spelling.
        if (Value.empty())
            N.Eas.erase(EaKey(Name));
        else
            N.Eas[EaKey(Name)] = {Name, Value};
        if (E->NextEntryOffset == 0)
            return STATUS_SUCCESS;
        E = (PFILE_FULL_EA_INFORMATION)((PUCHAR)E + E->NextEntryOffset);
    }
}

// Compares distances instead of end offsets, so a range near the top of LONGLONG does not
// overflow. For a lock at 10 of length 5, offset 14 overlaps (4 < 5) and 15 does not.
bool Overlap(const Range& A, LONGLONG Offset, LONGLONG Length)
{
    return Offset >= A.Offset ? Offset - A.Offset < A.Length : A.Offset - Offset < Length;
}

// Locks as the redirector library keeps them: an exclusive lock overlaps
// nothing, a shared one no other owner's exclusive lock; unlocks name the
// exact range.
NTSTATUS LockControl(PIO_STACK_LOCATION Sp, Node& N, Seen* S)
{
    S->Offset = Sp->Parameters.LockControl.ByteOffset.QuadPart;
    S->LockLength = Sp->Parameters.LockControl.Length->QuadPart;
    S->Key = Sp->Parameters.LockControl.Key;
    Range Wanted{Sp->FileObject, S->Key, S->Offset, S->LockLength, (Sp->Flags & SL_EXCLUSIVE_LOCK) != 0};
    auto Mine = [&](const Range& R) { return R.Owner == Wanted.Owner && R.Key == Wanted.Key; };
    switch (Sp->MinorFunction) {
    case IRP_MN_LOCK:
        // A conflict fails at once; no lock request waits here. An exclusive request also collides
        // with the same owner's own ranges.
        for (const Range& Held : N.Locks)
            if (Overlap(Held, Wanted.Offset, Wanted.Length) &&
                (Wanted.Exclusive || (Held.Exclusive && !Mine(Held))))
                return STATUS_LOCK_NOT_GRANTED;
        // Equal shared ranges are stored once per request, so each needs its own unlock.
        N.Locks.push_back(Wanted);
        return STATUS_SUCCESS;
    case IRP_MN_UNLOCK_SINGLE:
        for (auto It = N.Locks.begin(); It != N.Locks.end(); ++It)
            if (Mine(*It) && It->Offset == Wanted.Offset && It->Length == Wanted.Length) {
                // The erase invalidates the iterator, so the loop must end here; it also drops
                // just one of several equal ranges.
                N.Locks.erase(It);
                return STATUS_SUCCESS;
            }
        return STATUS_RANGE_NOT_LOCKED;
    case IRP_MN_UNLOCK_ALL:
    case IRP_MN_UNLOCK_ALL_BY_KEY: {
        bool ByKey = Sp->MinorFunction == IRP_MN_UNLOCK_ALL_BY_KEY;
        // Succeeds even if the file object holds no lock.
        std::erase_if(N.Locks, [&](const Range& R) { return R.Owner == Wanted.Owner && (!ByKey || R.Key == S->Key); });
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Buffers as the I/O manager lays them out for the code's method.
NTSTATUS Control(PIRP Irp, PIO_STACK_LOCATION Sp, Seen* S, ULONG_PTR* Info)
{
    const auto& P = Sp->Parameters.DeviceIoControl;
    S->Code = P.IoControlCode;
    S->Length = P.InputBufferLength;
    S->OutputLength = P.OutputBufferLength;
    ULONG Method = METHOD_FROM_CTL_CODE(P.IoControlCode);
    // METHOD_NEITHER passes the caller's own input pointer; the other methods have the input in
    // the system buffer.
    auto* In = (const char*)(Method == METHOD_NEITHER ? P.Type3InputBuffer : Irp->AssociatedIrp.SystemBuffer);
    auto* Out = (char*)(Method == METHOD_BUFFERED ? Irp->AssociatedIrp.SystemBuffer : UserBuffer(Irp));
    // Logged before the answer is copied, because with METHOD_BUFFERED input and output share one
    // buffer.
    if (In != NULL)
        S->Input.assign(In, P.InputBufferLength);
    auto It = Answers.find(P.IoControlCode);
    if (It == Answers.end())
        return STATUS_INVALID_DEVICE_REQUEST;
    // The copy is capped by the caller's buffer, but Information is reported as configured, so the
    // two may differ.
    size_t Copy = std::min<size_t>(It->second.Output.size(), P.OutputBufferLength);
    if (Copy != 0)
        memcpy(Out, It->second.Output.data(), Copy);
    *Info = It->second.Information;
    return It->second.Status;
}

// Runs each request under the lock, logs it with its final status whether it succeeded or not, and
// then completes it. Helpers fill in the log entry as they parse, so a failed request still shows
// the parameters read up to that point.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp)
{
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    Seen S;
    S.Major = Sp->MajorFunction;
    S.Minor = Sp->MinorFunction;
    S.Flags = Sp->Flags;
    S.Name = Text(&Sp->FileObject->FileName);
    S.File = Sp->FileObject;
    Caller(&S);
    ULONG_PTR Info = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    std::unique_lock<std::mutex> Held(Lock);
    auto* O = (OpenState*)Sp->FileObject->FsContext2;
    // Stays NULL for a create, which has no open yet, and for an open whose node has been erased.
    Node* N = O != NULL && Tree.count(O->Key) != 0 ? &Tree.at(O->Key) : NULL;
    // Cleanup and close must go through without a node, or the open of a deleted file would never
    // be freed.
    if (S.Major != IRP_MJ_CREATE && S.Major != IRP_MJ_CLOSE && S.Major != IRP_MJ_CLEANUP && N == NULL) {
        Status = STATUS_FILE_DELETED;
    } else {
        switch (S.Major) {
        case IRP_MJ_CREATE:
            Status = Create(Sp, &S, &Info);
            break;
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
            Status = ReadWrite(Irp, Sp, *N, &S, &Info, Held);
            break;
        case IRP_MJ_QUERY_INFORMATION:
            Status = QueryFile(Irp, Sp, *N, &S, &Info);
            break;
        case IRP_MJ_SET_INFORMATION:
            Status = SetFile(Irp, Sp, O, &S);
            break;
        case IRP_MJ_QUERY_VOLUME_INFORMATION: {
            S.Class = Sp->Parameters.QueryVolume.FsInformationClass;
            auto* F = (PFILE_FS_FULL_SIZE_INFORMATION)Irp->AssociatedIrp.SystemBuffer;
            if (S.Class != FileFsFullSizeInformation || Sp->Parameters.QueryVolume.Length < sizeof *F) {
                Status = STATUS_INVALID_INFO_CLASS;
                break;
            }
            *F = FILE_FS_FULL_SIZE_INFORMATION{{.QuadPart = 1000}, {.QuadPart = 300}, {.QuadPart = 400}, 8, 512};
            Info = sizeof *F;
            break;
        }
        case IRP_MJ_DIRECTORY_CONTROL:
            Status = QueryDirectory(Irp, Sp, O, &S, &Info);
            break;
        case IRP_MJ_QUERY_EA:
            Status = QueryEa(Irp, Sp, *N, O, &S, &Info);
            break;
        case IRP_MJ_SET_EA:
            Status = SetEa(Irp, Sp, *N, &S);
            break;
        case IRP_MJ_LOCK_CONTROL:
            Status = LockControl(Sp, *N, &S);
            break;
        // The data lives only in the tree, so there is nothing to write out.
        case IRP_MJ_FLUSH_BUFFERS:
            break;
        case IRP_MJ_FILE_SYSTEM_CONTROL:
        case IRP_MJ_DEVICE_CONTROL:
            Status = Control(Irp, Sp, &S, &Info);
            break;
        case IRP_MJ_CLEANUP:
            // Locks go before the node may be erased below, since N is invalid after that.
            if (N != NULL)
                std::erase_if(N->Locks, [&](const Range& R) { return R.Owner == Sp->FileObject; });
            if (O != NULL && O->DeleteOnCleanup)
                Tree.erase(O->Key);
            break;
        case IRP_MJ_CLOSE:
            // A file object without an OpenState, such as one whose create failed, was never
            // counted.
            Opens -= O != NULL ? 1 : 0;
            delete O;
            Sp->FileObject->FsContext2 = NULL;
            break;
        default:
            Status = STATUS_INVALID_DEVICE_REQUEST;
        }
    }
    S.Status = Status;
    // Added when the work is done, so the log is in order of finishing and a read held at a gate
    // appears after requests that overtook it.
    Entries.push_back(S);
    // Released before completion, so that whatever completion runs may send a new request to this
    // driver or call the functions below.
    Held.unlock();
    return IoCompleteWithStatus(Irp, Status, Info);
}

}  // namespace

// Resets all state from an earlier run and creates the device. Call it before adding nodes,
// because it empties the tree.
void Start()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Tree.clear();
    Entries.clear();
    Answers.clear();
    Opens = 0;
    ReadsInGate = MostInGate = 0;
    Driver = DRIVER_OBJECT{};
    // The bound is inclusive: the table has IRP_MJ_MAXIMUM_FUNCTION + 1 slots.
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        Driver.MajorFunction[i] = Dispatch;
    // Name only points at NameText, so that text must outlive every use of DeviceName.
    RtlInitUnicodeString(&Name, NameText);
    IoCreateDevice(&Driver, 0, &Name, FILE_DEVICE_NETWORK_FILE_SYSTEM, FILE_REMOTE_DEVICE, FALSE, &Device);
    Node Share;
    Share.Path = u"\\PLV@srv\\share";
    Share.Folder = true;
    Share.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    // The level above the share needs a node of its own, since creates and renames look for the
    // parent.
    Tree[Key(u"\\PLV@srv")] = Node{u"\\PLV@srv", true, "", FILE_ATTRIBUTE_DIRECTORY};
    Tree[Key(Share.Path)] = Share;
}

void Stop()
{
    if (Device != NULL)
        IoDeleteDevice(Device);
    // Makes a second Stop harmless. The tree and the log stay readable until the next Start.
    Device = NULL;
}

PCUNICODE_STRING DeviceName() { return &Name; }

void AddFolder(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Replaces any node already under this key, along with its EAs, locks and denials.
    Tree[Key(Path)] = Node{Path, true, "", FILE_ATTRIBUTE_DIRECTORY};
}

void AddFile(const std::u16string& Path, const std::string& Data, ULONG Attributes, LONGLONG WriteTime)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Node N{Path, false, Data, Attributes};
    N.Times.LastWriteTime.QuadPart = WriteTime;
    N.Times.LastAccessTime.QuadPart = WriteTime;
    Tree[Key(Path)] = N;
}

void Remove(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Opens of the file stay open, but their later requests other than cleanup and close get
    // STATUS_FILE_DELETED. A path that does not exist is ignored.
    Tree.erase(Key(Path));
}

void DenyTo(const std::u16string& Path, ULONG Uid)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // The path must exist, or at() throws std::out_of_range. The denial is checked only on create,
    // so opens already made keep working.
    Tree.at(Key(Path)).Denied.insert(Uid);
}

void AnswerForProcess(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Tree.at(Key(Path)).ForProcess = true;
}

void MakeGate(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Tree.at(Key(Path)).Gate = true;
}

int MostReadsAtOnce()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return MostInGate;
}

void AddEa(const std::u16string& Path, const std::string& Name, const std::string& Value)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Stores an empty value as it is, unlike a set request, where it deletes the EA.
    Tree.at(Key(Path)).Eas[EaKey(Name)] = {Name, Value};
}

std::vector<std::pair<std::string, std::string>> EasOf(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    std::vector<std::pair<std::string, std::string>> Out;
    for (auto& [K, Ea] : Tree.at(Key(Path)).Eas)
        Out.push_back(Ea);
    return Out;
}

void AnswerControl(ULONG Code, NTSTATUS Status, const std::string& Output, ULONG_PTR Information)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Answers[Code] = ControlAnswer{Status, Output, Information};
}

bool Exists(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Tree.count(Key(Path)) != 0;
}

std::string DataOf(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto It = Tree.find(Key(Path));
    // A missing file and an empty one both give an empty string; Exists tells them apart.
    return It != Tree.end() ? It->second.Data : std::string();
}

ULONG AttributesOf(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // The stored value, so a plain file gives 0 where a query through the driver reports
    // FILE_ATTRIBUTE_NORMAL.
    return Tree.at(Key(Path)).Attributes;
}

FILE_BASIC_INFORMATION TimesOf(const std::u16string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Tree.at(Key(Path)).Times;
}

size_t OpenCount()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Opens;
}

std::vector<Seen> Log()
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Returns a copy, which the caller can walk while further requests are being logged.
    return Entries;
}

void ClearLog()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Entries.clear();
}

}  // namespace treedriver
