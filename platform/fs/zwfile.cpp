// Zw file routines: handles of the shared table over opens of the file-name core.
#include "nt/ntfile.h"
#include "nt/ntio.h"
#include "nt/ntke.h"
#include "nt/ntrtl.h"
#include "nt/ntsec.h"
#include "nt/rtlpriv.h"

#include "fs/fsmap.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace {

// Carries out the kernel-style file calls on top of plvfs::File, with one FileObject behind a
// handle. An open goes through plvfs::Open, wraps the resulting file in a new FileObject and hands
// out its handle; later calls take a FileRef on that handle, which keeps the object alive until
// they return. The object's mutex covers the file position and the listing state, so transfers and
// listings through one handle run one after another. Results mostly leave through Complete, which
// fills the I/O status block as well as returning the status. The entry points at the end wrap the
// work in Guarded, which turns a std::exception into a status.
struct FileObject {
    plvfs::File* File;
    bool Synchronous;
    std::mutex Lock;    // the file object's lock: position and listing state
};

// Counterpart of the placement new in OpenOrCreateFile: it runs the destructor explicitly and does
// not free the memory, which came from NtObject_Create.
void DeleteFileObject(PVOID Object)
{
    auto* F = (FileObject*)Object;
    // File is a raw pointer released from a unique_ptr at open time, so the FileObject destructor
    // would not delete it.
    delete F->File;
    F->~FileObject();
}

// The same descriptor has to be given to NtObject_Create and NtHandle_Reference, because it ties
// an object to its type and its delete routine.
const NT_OBJECT_TYPE FileObjectType = {"File", DeleteFileObject};

// Holds a reference on a handle's file object for the time of one call.
class FileRef {
public:
    // Stores the object only on success, so the destructor gives back exactly what was taken. Call
    // it at most once per FileRef: a second success would overwrite the pointer whose reference is
    // still owed.
    NTSTATUS Take(HANDLE Handle)
    {
        PVOID Object;
        NTSTATUS Status = NtHandle_Reference(Handle, &FileObjectType, &Object);
        if (NT_SUCCESS(Status))
            m_object = (FileObject*)Object;
        return Status;
    }
    ~FileRef()
    {
        // Still null when Take failed or was not called, as for the root of an open without a
        // RootDirectory.
        if (m_object != NULL)
            NtObject_Dereference(m_object);
    }
    FileObject* operator->() const { return m_object; }
    FileObject* Get() const { return m_object; }

private:
    FileObject* m_object = NULL;
};

// Length counts bytes and no terminator is expected: a Length of 10 gives a view of 5 characters.
// A missing string or buffer becomes an empty view. The view borrows the caller's buffer and must
// not outlive it.
std::u16string_view ViewOf(PCUNICODE_STRING S)
{
    return S == NULL || S->Buffer == NULL ? std::u16string_view() : std::u16string_view(S->Buffer, S->Length / sizeof(WCHAR));
}

// Writes four consecutive LARGE_INTEGERs from Out on. Callers pass the address of a CreationTime
// field, so this depends on the structure holding its creation, access, write and change times
// side by side in that order.
void CopyTimes(const plvfs::Times& T, LARGE_INTEGER* Out)
{
    Out[0].QuadPart = T.creation;
    Out[1].QuadPart = T.lastAccess;
    Out[2].QuadPart = T.lastWrite;
    Out[3].QuadPart = T.change;
}

// The name of an open as the volume sees it: "\Logs\x.log" (the drive's root is "\").
std::u16string VolumeName(const plvfs::File& F)
{
    std::string Path = F.LinuxPath();
    std::string Root = plvfs::RootFolder();
    // Skips the root folder and two more characters, the slash and a one-character drive folder.
    // With the root "/r", the path "/r/c/Logs/x.log" is cut after 4 characters, leaving
    // "/Logs/x.log"; "/r/c" itself is not longer than 4 and leaves nothing.
    std::string Rest = Path.size() > Root.size() + 2 ? Path.substr(Root.size() + 2) : std::string();
    for (auto& C : Rest)
        if (C == '/')
            C = '\\';
    if (Rest.empty())
        Rest = "\\";
    // The first conversion has no destination and only reports the size in bytes; the second fills
    // a string of that size. Bytes is halved for the string because it counts bytes, not
    // characters.
    ULONG Bytes = 0;
    RtlUTF8ToUnicodeN(NULL, 0, &Bytes, Rest.data(), (ULONG)Rest.size());
    std::u16string Out(Bytes / sizeof(WCHAR), u'\0');
    RtlUTF8ToUnicodeN((PWSTR)Out.data(), Bytes, &Bytes, Rest.data(), (ULONG)Rest.size());
    return Out;
}

// Copies a name after a fixed part; a name that does not fit is cut and the answer is STATUS_BUFFER_OVERFLOW.
NTSTATUS CopyName(const std::u16string& Name, PUCHAR Base, ULONG NameOffset, ULONG Length, PULONG Used)
{
    ULONG Bytes = (ULONG)(Name.size() * sizeof(WCHAR));
    // Length must be at least NameOffset, or this unsigned subtraction wraps to a huge room. The
    // callers make sure of it with their minimum length checks.
    ULONG Room = Length - NameOffset;
    // A cut is rounded down to an even count so that no half character is copied. With 7 bytes of
    // room, a name of 5 characters (10 bytes) is cut to 6 bytes, three characters.
    ULONG Copied = Bytes <= Room ? Bytes : Room & ~1u;
    memcpy(Base + NameOffset, Name.data(), Copied);
    *Used = NameOffset + Copied;
    return Copied == Bytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// Turns the caller's offset into a real position or one of the markers plvfs::File understands. A
// missing offset means the current position, which is accepted only on a handle opened for
// synchronous I/O.
NTSTATUS ResolveOffset(const FileObject& F, PLARGE_INTEGER ByteOffset, bool Write, int64_t* Offset)
{
    // The special offsets have a HighPart of -1, which makes QuadPart negative, so they must be
    // recognised before the test that refuses negative offsets.
    if (ByteOffset == NULL || (ByteOffset->HighPart == -1 && ByteOffset->LowPart == FILE_USE_FILE_POINTER_POSITION)) {
        if (!F.Synchronous)
            return STATUS_INVALID_PARAMETER;
        *Offset = plvfs::File::CurrentPosition;
    } else if (ByteOffset->HighPart == -1 && ByteOffset->LowPart == FILE_WRITE_TO_END_OF_FILE) {
        // Appending makes sense for a write only; a read with this marker is refused.
        if (!Write)
            return STATUS_INVALID_PARAMETER;
        *Offset = plvfs::File::EndOfFile;
    } else if (ByteOffset->QuadPart < 0) {
        return STATUS_INVALID_PARAMETER;
    } else {
        *Offset = ByteOffset->QuadPart;
    }
    return STATUS_SUCCESS;
}

// Writes through IoStatusBlock without a check, so callers must have refused a null block first.
// Returning the status lets a caller finish with a single return statement.
NTSTATUS Complete(PIO_STATUS_BLOCK IoStatusBlock, NTSTATUS Status, ULONG_PTR Information)
{
    IoStatusBlock->Status = Status;
    IoStatusBlock->Information = Information;
    return Status;
}

// NameOffset is where the name starts in a record, while FixedSize is the whole structure with its
// one-character name and padding. For FILE_NAMES_INFORMATION these are 12 and 16. FixedSize serves
// as the smallest accepted buffer, NameOffset places and measures the records.
struct DirClass {
    ULONG NameOffset;
    ULONG FixedSize;
};

// Returns false for a class that lists no directory entries and leaves Out untouched, so the
// caller must not use it then.
bool DirClassOf(FILE_INFORMATION_CLASS Class, DirClass* Out)
{
    switch (Class) {
    case FileDirectoryInformation:
        *Out = {offsetof(FILE_DIRECTORY_INFORMATION, FileName), sizeof(FILE_DIRECTORY_INFORMATION)};
        return true;
    case FileFullDirectoryInformation:
        *Out = {offsetof(FILE_FULL_DIR_INFORMATION, FileName), sizeof(FILE_FULL_DIR_INFORMATION)};
        return true;
    case FileIdFullDirectoryInformation:
        *Out = {offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName), sizeof(FILE_ID_FULL_DIR_INFORMATION)};
        return true;
    case FileBothDirectoryInformation:
        *Out = {offsetof(FILE_BOTH_DIR_INFORMATION, FileName), sizeof(FILE_BOTH_DIR_INFORMATION)};
        return true;
    case FileIdBothDirectoryInformation:
        *Out = {offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName), sizeof(FILE_ID_BOTH_DIR_INFORMATION)};
        return true;
    case FileNamesInformation:
        *Out = {offsetof(FILE_NAMES_INFORMATION, FileName), sizeof(FILE_NAMES_INFORMATION)};
        return true;
    default:
        return false;
    }
}

// The fixed part of one directory record (every class shares the head up to FileNameLength).
void FillDirRecord(FILE_INFORMATION_CLASS Class, PUCHAR Record, const plvfs::DirEntry& E)
{
    // The length of the full name, even if CopyName later cuts it, so the caller can work out how
    // large a buffer the record needs.
    ULONG NameBytes = (ULONG)(E.name.size() * sizeof(WCHAR));
    // This class has no times, sizes or attributes, so its FileNameLength lies at another offset
    // and the cast below would write to the wrong places.
    if (Class == FileNamesInformation) {
        ((PFILE_NAMES_INFORMATION)Record)->FileNameLength = NameBytes;
        return;
    }
    auto* D = (PFILE_DIRECTORY_INFORMATION)Record;
    CopyTimes(E.info.times, &D->CreationTime);
    D->EndOfFile.QuadPart = E.info.endOfFile;
    D->AllocationSize.QuadPart = E.info.allocationSize;
    D->FileAttributes = E.info.attributes;
    D->FileNameLength = NameBytes;
    // File ids lie behind the shared head, at an offset that depends on the class, hence the
    // separate casts. Fields not set here, such as the short name, keep the zeros
    // QueryDirectoryFile wrote beforehand.
    if (Class == FileIdFullDirectoryInformation)
        ((PFILE_ID_FULL_DIR_INFORMATION)Record)->FileId.QuadPart = (LONGLONG)E.info.fileId;
    if (Class == FileIdBothDirectoryInformation)
        ((PFILE_ID_BOTH_DIR_INFORMATION)Record)->FileId.QuadPart = (LONGLONG)E.info.fileId;
}

}

namespace {
// The file-system identity of the calling thread switched to a user for one
// open: fsuid, fsgid and no supplementary groups. Raw system calls, because
// the C library would change every thread of the process.
class AsUser {
public:
    // Each early return leaves Switched_ false, and Ready then decides from the other members
    // whether the open may proceed. The identity belongs to the thread, so the object must be
    // destroyed on the thread that created it.
    explicit AsUser(ULONG Uid) : Uid_(Uid)
    {
        passwd Entry, *Found = NULL;
        char Scratch[1024];
        // getpwuid_r returns 0 for an unknown user and reports him through a null Found, so both
        // have to be tested. Nothing has been changed yet at this point.
        if (getpwuid_r(Uid, &Entry, Scratch, sizeof Scratch, &Found) != 0 || Found == NULL)
            return;
        // The old groups are saved before they are dropped, since the destructor needs them. A
        // process without the privilege to set groups fails at setgroups and leaves here with its
        // identity unchanged.
        Groups_ = (int)syscall(SYS_getgroups, (int)(sizeof Saved_ / sizeof Saved_[0]), Saved_);
        if (Groups_ < 0 || syscall(SYS_setgroups, 0, NULL) != 0)
            return;
        // Set as soon as the groups are gone, so that the destructor restores them even when a
        // later step does not take.
        Dropped_ = true;
        // setfsgid and setfsuid return the previous id whether or not they succeed, so the result
        // is kept for restoring and says nothing about success.
        OldGid_ = (gid_t)syscall(SYS_setfsgid, Found->pw_gid);
        OldUid_ = (uid_t)syscall(SYS_setfsuid, Uid);
        // An id of -1 is invalid and changes nothing, but the call still returns the id in force.
        // Comparing both answers is how the switch is confirmed.
        Switched_ = (uid_t)syscall(SYS_setfsuid, (uid_t)-1) == Uid && (gid_t)syscall(SYS_setfsgid, (gid_t)-1) == Found->pw_gid;
    }
    // Undoes the steps in reverse order and only those that were reached: an old id of -1 means
    // its switch was not tried, and the groups are put back only if they were dropped.
    ~AsUser()
    {
        if (OldUid_ != (uid_t)-1)
            syscall(SYS_setfsuid, OldUid_);
        if (OldGid_ != (gid_t)-1)
            syscall(SYS_setfsgid, OldGid_);
        if (Dropped_)
            syscall(SYS_setgroups, Groups_, Saved_);
    }
    // The open may go ahead: the switch took, or (a process that may not
    // switch) the process is the user.
    bool Ready() const { return Switched_ || (!Dropped_ && geteuid() == Uid_); }

private:
    ULONG Uid_;
    uid_t OldUid_ = (uid_t)-1;
    gid_t OldGid_ = (gid_t)-1;
    // With more than 256 groups getgroups fails instead of cutting the list, and the constructor
    // stops before changing anything.
    gid_t Saved_[256];
    // Can be -1 after a failed getgroups; the destructor uses it only when Dropped_ is set, which
    // rules that out.
    int Groups_ = 0;
    // Dropped_ without Switched_ is a switch that stopped half way. Ready then answers no, even if
    // the process runs as the wanted user.
    bool Dropped_ = false;
    bool Switched_ = false;
};

// Works in two stages: plvfs::Open yields the file, then a FileObject and a handle are built
// around it. The unique_ptr owns the file up to release(), so a return before that closes it;
// afterwards it belongs to the FileObject and goes with DeleteFileObject.
NTSTATUS OpenOrCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                          PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                          ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (FileHandle == NULL || IoStatusBlock == NULL || ObjectAttributes == NULL ||
        ObjectAttributes->ObjectName == NULL)
        return STATUS_INVALID_PARAMETER;
    *FileHandle = NULL;
    // Extended attributes at create time are not used by the system.
    if (EaBuffer != NULL && EaLength != 0)
        return STATUS_NOT_SUPPORTED;
    const ULONG SyncOptions = CreateOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT);
    // A synchronous open must ask for SYNCHRONIZE, and the generic rights and MAXIMUM_ALLOWED are
    // accepted in its place. FILE_SYNCHRONOUS_IO_NONALERT with FILE_READ_DATA alone is refused,
    // with GENERIC_READ it passes. Asking for both synchronous modes at once is refused as well.
    const ACCESS_MASK Synchronize = SYNCHRONIZE | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
    if (SyncOptions == (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT) ||
        (SyncOptions != 0 && !(DesiredAccess & Synchronize)) || (ShareAccess & ~FILE_SHARE_VALID_FLAGS))
        return Complete(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    // The length is in bytes, and ViewOf would quietly drop an odd one: 11 bytes would become a
    // name of 5 characters.
    if (ObjectAttributes->ObjectName->Length % sizeof(WCHAR) != 0)
        return Complete(IoStatusBlock, STATUS_OBJECT_NAME_INVALID, 0);

    // Declared at function level so that the directory a relative name starts from stays
    // referenced until the open is over.
    FileRef Root;
    if (ObjectAttributes->RootDirectory != NULL) {
        NTSTATUS Status = Root.Take(ObjectAttributes->RootDirectory);
        if (!NT_SUCCESS(Status))
            return Complete(IoStatusBlock, Status, 0);
    }
    plvfs::CreateParams Params;
    Params.desiredAccess = DesiredAccess;
    Params.fileAttributes = FileAttributes;
    Params.shareAccess = ShareAccess;
    Params.disposition = CreateDisposition;
    Params.options = CreateOptions;
    std::unique_ptr<plvfs::File> File;
    uint32_t Information = 0;
    NTSTATUS Status;
    ULONG Uid = 0;
    SECURITY_SUBJECT_CONTEXT Subject;
    SeCaptureSubjectContext(&Subject);
    // The open is made as the caller's user only if the attributes ask for an access check and the
    // token yields a uid; Uid has no meaning otherwise. The token is read before the captured
    // subject context is released.
    BOOLEAN ForUser = (ObjectAttributes->Attributes & OBJ_FORCE_ACCESS_CHECK) &&
                      NtSec_TokenUid(SeQuerySubjectContextToken(&Subject), &Uid);
    SeReleaseSubjectContext(&Subject);
    Params.ownerOnly = ForUser || NtSec_DescriptorIsPrivate(ObjectAttributes->SecurityDescriptor);
    if (ForUser) {
        // The block limits the switched identity to the open itself: the destructor restores the
        // thread before the object and handle are made. If the switch did not take, the open is
        // denied instead of being tried under the identity of the process.
        AsUser Identity(Uid);
        Status = !Identity.Ready() ? STATUS_ACCESS_DENIED
                                   : plvfs::Open(Root.Get() != NULL ? Root->File : NULL,
                                                 ViewOf(ObjectAttributes->ObjectName), Params, File, Information);
    } else {
        Status = plvfs::Open(Root.Get() != NULL ? Root->File : NULL, ViewOf(ObjectAttributes->ObjectName), Params,
                             File, Information);
    }
    // Information is passed on for a failed open too, so whatever the core reported there reaches
    // the caller.
    if (!NT_SUCCESS(Status))
        return Complete(IoStatusBlock, Status, Information);

    auto* Object = (FileObject*)NtObject_Create(&FileObjectType, sizeof(FileObject));
    if (Object == NULL)
        return Complete(IoStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);
    // NtObject_Create supplies memory, not a constructed object. The mutex has to be constructed
    // here before another thread can reach the object through its handle.
    new (Object) FileObject();
    Object->File = File.release();
    // Either synchronous mode counts. ResolveOffset reads this flag to decide whether the handle
    // may use the file position.
    Object->Synchronous = SyncOptions != 0;
    Status = NtHandle_Insert(Object, FileHandle);
    if (!NT_SUCCESS(Status)) {
        *FileHandle = NULL;
        return Complete(IoStatusBlock, Status, 0);
    }
    return Complete(IoStatusBlock, STATUS_SUCCESS, Information);
}
}    // namespace

// FILE_OPEN makes this succeed for an existing file only, so no attributes or allocation size are
// needed. Exceptions are dealt with by the guard in ZwCreateFile.
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions)
{
    return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, NULL, 0, ShareAccess, FILE_OPEN,
                        OpenOptions, NULL, 0);
}

namespace {
// Reads and writes share everything but the direction.
NTSTATUS TransferFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PIO_STATUS_BLOCK IoStatusBlock,
                      PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, bool Write)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    // The transfer is complete when the call returns, so a request to be told later through an
    // event or an APC is refused.
    if (IoStatusBlock == NULL || Event != NULL || ApcRoutine != NULL)
        return STATUS_INVALID_PARAMETER;
    FileRef F;
    NTSTATUS Status = F.Take(FileHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    int64_t Offset;
    // May run before the lock is taken: it reads only the Synchronous flag, which is fixed at
    // open. The current position is passed on as a marker, not as a number that could be outdated
    // by the time the lock is held.
    Status = ResolveOffset(*F.Get(), ByteOffset, Write, &Offset);
    if (!NT_SUCCESS(Status))
        return Complete(IoStatusBlock, Status, 0);
    // Held for the whole transfer, so that two threads using the position of one handle cannot mix
    // their reads and writes.
    std::lock_guard<std::mutex> Guard(F->Lock);
    // Reported whatever the status is, so Read and Write have to set it on failure too.
    uint32_t Transferred;
    Status = Write ? F->File->Write(Offset, Buffer, Length, Transferred)
                   : F->File->Read(Offset, Buffer, Length, Transferred);
    return Complete(IoStatusBlock, Status, Transferred);
}
}    // namespace

namespace {
// Runs two switches over the class: the first refuses unknown classes and sets the smallest length
// and the access needed, the second fills the buffer. A new class belongs in both; added to the
// first alone, it would succeed with a buffer of zeros.
NTSTATUS QueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                              ULONG Length, FILE_INFORMATION_CLASS FileInformationClass)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (IoStatusBlock == NULL || FileInformation == NULL)
        return STATUS_INVALID_PARAMETER;
    FileRef F;
    NTSTATUS Status = F.Take(FileHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    plvfs::File& File = *F->File;
    const bool CanReadAttributes = (File.GrantedAccess() & FILE_READ_ATTRIBUTES) != 0;

    ULONG Needed;
    // Set for the classes that return times or attributes, which need FILE_READ_ATTRIBUTES on the
    // handle. The others, such as the standard or position class, answer without it.
    bool NeedsAttributeAccess = false;
    switch (FileInformationClass) {
    case FileBasicInformation:
        Needed = sizeof(FILE_BASIC_INFORMATION);
        NeedsAttributeAccess = true;
        break;
    case FileStandardInformation:
        Needed = sizeof(FILE_STANDARD_INFORMATION);
        break;
    case FileInternalInformation:
        Needed = sizeof(FILE_INTERNAL_INFORMATION);
        break;
    case FileEaInformation:
        Needed = sizeof(FILE_EA_INFORMATION);
        break;
    case FileAccessInformation:
        Needed = sizeof(FILE_ACCESS_INFORMATION);
        break;
    case FilePositionInformation:
        Needed = sizeof(FILE_POSITION_INFORMATION);
        break;
    case FileModeInformation:
        Needed = sizeof(FILE_MODE_INFORMATION);
        break;
    case FileAlignmentInformation:
        Needed = sizeof(FILE_ALIGNMENT_INFORMATION);
        break;
    case FileNameInformation:
        // Covers the fixed structure only, 8 bytes with the name starting at 4. A longer name is
        // not refused for its length but cut by CopyName.
        Needed = sizeof(FILE_NAME_INFORMATION);
        break;
    case FileAllInformation:
        Needed = sizeof(FILE_ALL_INFORMATION);
        NeedsAttributeAccess = true;
        break;
    case FileNetworkOpenInformation:
        Needed = sizeof(FILE_NETWORK_OPEN_INFORMATION);
        NeedsAttributeAccess = true;
        break;
    case FileAttributeTagInformation:
        Needed = sizeof(FILE_ATTRIBUTE_TAG_INFORMATION);
        NeedsAttributeAccess = true;
        break;
    case FileEndOfFileInformation:
        // A set-only class; the system's callers fall back to FileStandardInformation on this answer.
        return Complete(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    default:
        return Complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    }
    if (Length < Needed)
        return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
    if (NeedsAttributeAccess && !CanReadAttributes)
        return Complete(IoStatusBlock, STATUS_ACCESS_DENIED, 0);

    plvfs::FileInfo Info;
    Status = File.Query(Info);
    if (!NT_SUCCESS(Status))
        return Complete(IoStatusBlock, Status, 0);
    // Read under the lock because a transfer on another thread may be moving it; the lock is
    // released again before the buffer is filled.
    int64_t Position;
    {
        std::lock_guard<std::mutex> Guard(F->Lock);
        Position = File.Position();
    }
    // Keeps only the open options that describe the I/O mode; others the file was opened with,
    // such as FILE_DIRECTORY_FILE, are masked out.
    const ULONG Mode = File.Options() & (FILE_WRITE_THROUGH | FILE_SEQUENTIAL_ONLY | FILE_NO_INTERMEDIATE_BUFFERING |
                                         FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_DELETE_ON_CLOSE);
    // Shared by the single classes and FileAllInformation, so both report the same values.
    auto FillBasic = [&](PFILE_BASIC_INFORMATION B) {
        CopyTimes(Info.times, &B->CreationTime);
        B->FileAttributes = Info.attributes;
    };
    auto FillStandard = [&](PFILE_STANDARD_INFORMATION S) {
        S->AllocationSize.QuadPart = Info.allocationSize;
        S->EndOfFile.QuadPart = Info.endOfFile;
        S->NumberOfLinks = Info.links;
        S->DeletePending = Info.deletePending;
        S->Directory = Info.directory;
    };
    // Fields with no source here, such as the reparse tag, and the padding read as zero. The
    // length check above guarantees that Needed bytes are there.
    memset(FileInformation, 0, Needed);
    ULONG Used = Needed;
    switch (FileInformationClass) {
    case FileBasicInformation:
        FillBasic((PFILE_BASIC_INFORMATION)FileInformation);
        break;
    case FileStandardInformation:
        FillStandard((PFILE_STANDARD_INFORMATION)FileInformation);
        break;
    case FileInternalInformation:
        ((PFILE_INTERNAL_INFORMATION)FileInformation)->IndexNumber.QuadPart = (LONGLONG)Info.fileId;
        break;
    // The zeroed EaSize is the whole answer: there are no extended attributes, which matches their
    // refusal at create time.
    case FileEaInformation:
        break;
    case FileAccessInformation:
        ((PFILE_ACCESS_INFORMATION)FileInformation)->AccessFlags = File.GrantedAccess();
        break;
    case FilePositionInformation:
        ((PFILE_POSITION_INFORMATION)FileInformation)->CurrentByteOffset.QuadPart = Position;
        break;
    case FileModeInformation:
        ((PFILE_MODE_INFORMATION)FileInformation)->Mode = Mode;
        break;
    // The zeroed value is FILE_BYTE_ALIGNMENT, meaning that buffers need no special alignment.
    case FileAlignmentInformation:
        break;
    case FileNameInformation: {
        std::u16string Name = VolumeName(File);
        ((PFILE_NAME_INFORMATION)FileInformation)->FileNameLength = (ULONG)(Name.size() * sizeof(WCHAR));
        // Replaces Used with the bytes really written. For "\Logs" in a large enough buffer that
        // is 4 + 10 = 14; for "\" it is 6, less than the structure's 8.
        Status = CopyName(Name, (PUCHAR)FileInformation, offsetof(FILE_NAME_INFORMATION, FileName), Length, &Used);
        break;
    }
    case FileAllInformation: {
        auto* A = (PFILE_ALL_INFORMATION)FileInformation;
        FillBasic(&A->BasicInformation);
        FillStandard(&A->StandardInformation);
        A->InternalInformation.IndexNumber.QuadPart = (LONGLONG)Info.fileId;
        A->AccessInformation.AccessFlags = File.GrantedAccess();
        A->PositionInformation.CurrentByteOffset.QuadPart = Position;
        A->ModeInformation.Mode = Mode;
        std::u16string Name = VolumeName(File);
        A->NameInformation.FileNameLength = (ULONG)(Name.size() * sizeof(WCHAR));
        // The name offset is counted from the start of the whole structure, so the base is
        // FileInformation and not the embedded NameInformation.
        Status = CopyName(Name, (PUCHAR)FileInformation, offsetof(FILE_ALL_INFORMATION, NameInformation.FileName),
                          Length, &Used);
        break;
    }
    case FileNetworkOpenInformation: {
        auto* N = (PFILE_NETWORK_OPEN_INFORMATION)FileInformation;
        CopyTimes(Info.times, &N->CreationTime);
        N->AllocationSize.QuadPart = Info.allocationSize;
        N->EndOfFile.QuadPart = Info.endOfFile;
        N->FileAttributes = Info.attributes;
        break;
    }
    case FileAttributeTagInformation:
        ((PFILE_ATTRIBUTE_TAG_INFORMATION)FileInformation)->FileAttributes = Info.attributes;
        break;
    default:
        break;
    }
    return Complete(IoStatusBlock, Status, Used);
}
}    // namespace

namespace {
// Checks class and length in a first switch and applies the change in a second, so a new class
// needs a case in both. Apart from the allocation class, rights are not checked here but left to
// the methods of plvfs::File.
NTSTATUS SetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                            FILE_INFORMATION_CLASS FileInformationClass)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (IoStatusBlock == NULL || FileInformation == NULL)
        return STATUS_INVALID_PARAMETER;
    FileRef F;
    NTSTATUS Status = F.Take(FileHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    plvfs::File& File = *F->File;
    ULONG Needed;
    switch (FileInformationClass) {
    case FileBasicInformation:
        Needed = sizeof(FILE_BASIC_INFORMATION);
        break;
    case FilePositionInformation:
    // The structures of these three classes each consist of a single LARGE_INTEGER.
    case FileEndOfFileInformation:
    case FileAllocationInformation:
        Needed = sizeof(LARGE_INTEGER);
        break;
    case FileDispositionInformation:
        Needed = sizeof(FILE_DISPOSITION_INFORMATION);
        break;
    case FileRenameInformation:
        Needed = sizeof(FILE_RENAME_INFORMATION);
        break;
    default:
        return Complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    }
    if (Length < Needed)
        return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);

    switch (FileInformationClass) {
    case FileBasicInformation: {
        auto* B = (PFILE_BASIC_INFORMATION)FileInformation;
        plvfs::Times T;
        T.creation = B->CreationTime.QuadPart;
        T.lastAccess = B->LastAccessTime.QuadPart;
        T.lastWrite = B->LastWriteTime.QuadPart;
        T.change = B->ChangeTime.QuadPart;
        Status = File.SetBasic(T, B->FileAttributes);
        break;
    }
    case FilePositionInformation: {
        LONGLONG Offset = ((PFILE_POSITION_INFORMATION)FileInformation)->CurrentByteOffset.QuadPart;
        if (Offset < 0) {
            Status = STATUS_INVALID_PARAMETER;
            break;
        }
        // Keeps the position from changing in the middle of a transfer on another thread.
        std::lock_guard<std::mutex> Guard(F->Lock);
        File.SetPosition(Offset);
        break;
    }
    case FileEndOfFileInformation:
        Status = File.SetEndOfFile(((PFILE_END_OF_FILE_INFORMATION)FileInformation)->EndOfFile.QuadPart);
        break;
    case FileAllocationInformation: {
        // Space is not reserved ahead; a smaller allocation cuts the file.
        LONGLONG Size = ((PFILE_ALLOCATION_INFORMATION)FileInformation)->AllocationSize.QuadPart;
        plvfs::FileInfo Info;
        // Checked here because a size at or above the end of the file calls nothing that changes
        // the file, and would otherwise succeed without write access. For a file of 100 bytes, a
        // size of 40 cuts it to 40, while 4096 leaves it at 100.
        if (!(File.GrantedAccess() & FILE_WRITE_DATA))
            Status = STATUS_ACCESS_DENIED;
        else if (Size < 0)
            Status = STATUS_INVALID_PARAMETER;
        else if (NT_SUCCESS(Status = File.Query(Info)) && Size < Info.endOfFile)
            Status = File.SetEndOfFile(Size);
        break;
    }
    case FileDispositionInformation:
        Status = File.SetDeletePending(((PFILE_DISPOSITION_INFORMATION)FileInformation)->DeleteFile != FALSE);
        break;
    case FileRenameInformation: {
        auto* R = (PFILE_RENAME_INFORMATION)FileInformation;
        // The name length comes from the caller and must fit in the buffer behind the fixed part.
        // With 8-byte handles the name starts at 20, so a Length of 30 allows 10 bytes, five
        // characters. The subtraction cannot wrap, since Length is at least the size of the
        // structure.
        if (R->FileNameLength % sizeof(WCHAR) != 0 ||
            R->FileNameLength > Length - offsetof(FILE_RENAME_INFORMATION, FileName)) {
            Status = STATUS_INVALID_PARAMETER;
            break;
        }
        std::u16string_view NewName(R->FileName, R->FileNameLength / sizeof(WCHAR));
        // Lives until the end of this case, so the target directory stays referenced during the
        // rename. Without a RootDirectory it stays empty and a null root is passed.
        FileRef Root;
        if (R->RootDirectory != NULL && !NT_SUCCESS(Status = Root.Take(R->RootDirectory)))
            break;
        Status = File.Rename(Root.Get() != NULL ? Root->File : NULL, NewName, R->ReplaceIfExists != FALSE);
        break;
    }
    default:
        break;
    }
    return Complete(IoStatusBlock, Status, 0);
}
}    // namespace

namespace {
// Packs as many entries as fit into the buffer, each record pointing to the next. The place in the
// listing is kept in plvfs::File: CurrentEntry looks at an entry without using it up and NextEntry
// moves on, so an entry that does not fit is returned by the following call.
NTSTATUS QueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PIO_STATUS_BLOCK IoStatusBlock,
                            PVOID FileInformation, ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                            BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName, BOOLEAN RestartScan)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (IoStatusBlock == NULL || FileInformation == NULL || Event != NULL || ApcRoutine != NULL)
        return STATUS_INVALID_PARAMETER;
    FileRef F;
    NTSTATUS Status = F.Take(FileHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    DirClass Class;
    if (!DirClassOf(FileInformationClass, &Class))
        return Complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    // Guarantees that the fixed part of the first record fits, which the clearing and CopyName
    // below rely on.
    if (Length < Class.FixedSize)
        return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
    plvfs::File& File = *F->File;
    if (!File.IsDirectory())
        return Complete(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    if (!(File.GrantedAccess() & FILE_LIST_DIRECTORY))
        return Complete(IoStatusBlock, STATUS_ACCESS_DENIED, 0);

    // The place in the listing is shared by all users of the handle, so it is locked for the whole
    // loop and not for single entries.
    std::lock_guard<std::mutex> Guard(F->Lock);
    auto* Buffer = (PUCHAR)FileInformation;
    ULONG Used = 0;
    ULONG Previous = 0;
    bool First = true;
    while (true) {
        plvfs::DirEntry E;
        // Pattern and restart apply to the first entry of the call only. Passing the restart again
        // would return the same entry on every turn.
        Status = File.CurrentEntry(First ? ViewOf(FileName) : std::u16string_view(), First && RestartScan, E);
        if (!NT_SUCCESS(Status)) {
            // Running out of entries after at least one record is a success. The status that ends
            // the listing is reported only when the call has nothing to return.
            if (!First)
                Status = STATUS_SUCCESS;
            break;
        }
        // Records start at multiples of 8, as their 64-bit fields require: after 75 used bytes the
        // next one starts at 80.
        ULONG Start = First ? 0 : (Used + 7) & ~7u;
        ULONG Bytes = (ULONG)(E.name.size() * sizeof(WCHAR));
        // A later record must fit with its full name, or it is left for the next call. Start is
        // compared first because rounding can take it past Length, and the unsigned subtraction
        // would then wrap.
        if (!First && (Start > Length || Length - Start < Class.NameOffset + Bytes))
            break;
        // This also sets the offset to the next record to zero, which marks the record as the last
        // until another one is linked to it.
        memset(Buffer + Start, 0, Class.NameOffset);
        FillDirRecord(FileInformationClass, Buffer + Start, E);
        ULONG End;
        Status = CopyName(E.name, Buffer + Start, Class.NameOffset, Length - Start, &End);
        // Every class begins with NextEntryOffset, so the link can be written without knowing the
        // class. It is a distance from the previous record, and is written only once the new
        // record is in place.
        if (!First)
            ((PULONG)(Buffer + Previous))[0] = Start - Previous;
        Used = Start + End;
        if (Status == STATUS_BUFFER_OVERFLOW)
            break;    // the first record alone does not fit; it stays for the next call
        // Reached only after the name was copied whole, so a cut entry is not lost.
        File.NextEntry();
        Previous = Start;
        First = false;
        if (ReturnSingleEntry)
            break;
    }
    // A cut first record still counts its bytes, because the caller can use its fixed part and the
    // full name length; other failures report 0.
    return Complete(IoStatusBlock, Status, NT_SUCCESS(Status) || Status == STATUS_BUFFER_OVERFLOW ? Used : 0);
}
}    // namespace

namespace {
NTSTATUS FlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (IoStatusBlock == NULL)
        return STATUS_INVALID_PARAMETER;
    FileRef F;
    NTSTATUS Status = F.Take(FileHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    return Complete(IoStatusBlock, F->File->Flush(), 0);
}

// Answers from statvfs on the path of the open file, so the numbers describe the Linux file system
// that holds it. Class and length are checked before the handle, so a bad class is reported even
// for a bad handle.
NTSTATUS QueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                    ULONG Length, FS_INFORMATION_CLASS FsInformationClass)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (IoStatusBlock == NULL || FsInformation == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG Needed;
    switch (FsInformationClass) {
    case FileFsSizeInformation:
        Needed = sizeof(FILE_FS_SIZE_INFORMATION);
        break;
    case FileFsFullSizeInformation:
        Needed = sizeof(FILE_FS_FULL_SIZE_INFORMATION);
        break;
    default:
        return Complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    }
    if (Length < Needed)
        return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
    FileRef F;
    NTSTATUS Status = F.Take(FileHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    struct statvfs Disk;
    if (statvfs(F->File->LinuxPath().c_str(), &Disk) != 0)
        return Complete(IoStatusBlock, STATUS_UNSUCCESSFUL, 0);
    // f_bfree counts all free blocks, f_bavail those open to unprivileged users. The full-size
    // class reports both; the plain one has a single field for free space and gets the available
    // count.
    LONGLONG Total = (LONGLONG)Disk.f_blocks, Free = (LONGLONG)Disk.f_bfree, Available = (LONGLONG)Disk.f_bavail;
    // statvfs counts blocks in units of f_frsize. Treating a unit as one sector of that size keeps
    // the product right: 1000 blocks of 4096 bytes come out as 1000 * 1 * 4096.
    ULONG Sector = (ULONG)Disk.f_frsize;
    if (FsInformationClass == FileFsSizeInformation) {
        auto* Info = (PFILE_FS_SIZE_INFORMATION)FsInformation;
        Info->TotalAllocationUnits.QuadPart = Total;
        Info->AvailableAllocationUnits.QuadPart = Available;
        Info->SectorsPerAllocationUnit = 1;
        Info->BytesPerSector = Sector;
    } else {
        auto* Info = (PFILE_FS_FULL_SIZE_INFORMATION)FsInformation;
        Info->TotalAllocationUnits.QuadPart = Total;
        Info->CallerAvailableAllocationUnits.QuadPart = Available;
        Info->ActualAvailableAllocationUnits.QuadPart = Free;
        Info->SectorsPerAllocationUnit = 1;
        Info->BytesPerSector = Sector;
    }
    return Complete(IoStatusBlock, STATUS_SUCCESS, Needed);
}
}    // namespace

// Deletes by opening the file with DELETE access, marking it for deletion and closing the handle.
// Sharing everything keeps this open from excluding other users of the file by its own share mode.
NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes)
{
    NT_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (ObjectAttributes == NULL || ObjectAttributes->ObjectName == NULL)
        return STATUS_INVALID_PARAMETER;
    HANDLE Handle;
    IO_STATUS_BLOCK Iosb;
    NTSTATUS Status = ZwCreateFile(&Handle, DELETE, ObjectAttributes, &Iosb, NULL, 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, NULL, 0);
    if (!NT_SUCCESS(Status))
        return Status;
    FILE_DISPOSITION_INFORMATION Disposition = {TRUE};
    Status = ZwSetInformationFile(Handle, &Iosb, &Disposition, sizeof(Disposition), FileDispositionInformation);
    // Closed whether or not the marking worked; the caller gets the status of the marking.
    ZwClose(Handle);
    return Status;
}

// ---- Entry points: the work above, guarded ----

namespace {
// Driver code knows no exceptions: a failure of the library underneath fails
// the call and its I/O status, as an exhausted pool would.
template <typename Work> NTSTATUS Guarded(PIO_STATUS_BLOCK IoStatusBlock, Work&& Body) noexcept
{
    // When a handler runs, the locals of the body are already destroyed: file references are
    // dropped, locks released and a switched thread identity restored. The function is noexcept,
    // so an exception not derived from std::exception would end the process.
    try {
        return Body();
    } catch (const std::exception&) {
        // Complete writes through the pointer, so without a status block the status can only be
        // returned.
        if (IoStatusBlock == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        return Complete(IoStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
}
}    // namespace

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength)
{
    return Guarded(IoStatusBlock, [&] {
        return OpenOrCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize,
                                FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer, EaLength);
    });
}

// ApcContext and Key are not passed on; a call with an APC routine is refused in TransferFile, so
// the context has no use.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key)
{
    return Guarded(IoStatusBlock, [&] {
        return TransferFile(FileHandle, Event, ApcRoutine, IoStatusBlock, Buffer, Length, ByteOffset, false);
    });
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key)
{
    return Guarded(IoStatusBlock, [&] {
        return TransferFile(FileHandle, Event, ApcRoutine, IoStatusBlock, Buffer, Length, ByteOffset, true);
    });
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass)
{
    return Guarded(IoStatusBlock, [&] {
        return QueryInformationFile(FileHandle, IoStatusBlock, FileInformation, Length, FileInformationClass);
    });
}

NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass)
{
    return Guarded(IoStatusBlock, [&] {
        return SetInformationFile(FileHandle, IoStatusBlock, FileInformation, Length, FileInformationClass);
    });
}

NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan)
{
    return Guarded(IoStatusBlock, [&] {
        return QueryDirectoryFile(FileHandle, Event, ApcRoutine, IoStatusBlock, FileInformation, Length,
                                  FileInformationClass, ReturnSingleEntry, FileName, RestartScan);
    });
}

NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock)
{
    return Guarded(IoStatusBlock, [&] { return FlushBuffersFile(FileHandle, IoStatusBlock); });
}

NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass)
{
    return Guarded(IoStatusBlock, [&] {
        return QueryVolumeInformationFile(FileHandle, IoStatusBlock, FsInformation, Length, FsInformationClass);
    });
}
